// The UDF and ISO 9660 decoders one by one, on arbitrary bytes: file entries, allocation
// extents, file identifiers, descriptor tags, CS0 texts and timestamps, and ISO volume
// descriptors with their search; plus the ISO name rules on arbitrary names. First byte: which
// decoder; the rest is its input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/stream.h"
#include "streams/image_error.h"
#include "streams/iso_volume_descriptor.h"
#include "streams/udf_descriptors.h"

namespace {

void FileEntry(const uint8_t* p, size_t n) {
  zel::TUdfFileEntry e;
  try {
    zel::DecodeFileEntry(p, n, 3, e);
    if (e.Embedded && e.Data.size() > n) std::abort();
    // Every extent comes from a descriptor inside the entry: never more than it can hold.
    if (e.Extents.size() > n / 8) std::abort();
  } catch (const zel::EImageError&) {
  }
  int64_t length = 0;
  zel::TOn_Media_File_Time times;
  zel::Tfile_fragments fragments;
  uint32_t id = 0;
  uint16_t links = 0;
  bool dir = false;
  try {
    zel::ReadFileEntry(p, n, length, times, fragments, id, links, dir);
    if (length < 0) std::abort();
  } catch (const zel::EImageError&) {
  }
}

void AllocationExtent(const uint8_t* p, size_t n) {
  for (bool longAds : {false, true}) {
    zel::TUdfFileEntry e;
    try {
      zel::DecodeAllocationExtent(p, n, 3, longAds, e);
      if (e.Extents.size() > n / 8) std::abort();
    } catch (const zel::EImageError&) {
    }
  }
}

void FileIdentifiers(const uint8_t* p, size_t n) {
  // A folder's content: identifiers one after another.
  size_t at = 0;
  zel::TUdfFileIdentifier fid;
  while (at < n && zel::DecodeFileIdentifier(p + at, n - at, fid)) {
    if (fid.Size == 0 || fid.Size > n - at) std::abort();
    at += fid.Size;
  }
}

void Texts(const uint8_t* p, size_t n) {
  (void)zel::CheckDescriptorTag(p, n);
  (void)zel::DecodeCs0(p, n);
  if (n >= 1 && n <= 256) (void)zel::DecodeDString(p, static_cast<int>(n));
  if (n >= 12) {
    int32_t offset = 0;
    (void)zel::DecodeUdfTimestamp(p, offset);
    if (offset < -2048 || offset > 2047) std::abort();
  }
  const std::string_view name(reinterpret_cast<const char*>(p), n);
  const std::string text = zel::DecodeCs0(p, n);
  for (int mode = 0; mode <= 4; ++mode) {
    for (bool file : {false, true}) {
      const std::string iso = zel::IsoNameOfMode(text, file, mode);
      // 8.3 or 31 characters, whatever the name.
      if (iso.size() > (mode <= 1 ? 12u : 31u)) std::abort();
    }
  }
  uint8_t field[64] = {};
  const int used = zel::EncodeCs0(field, sizeof field, text);
  if (used < 0 || used > static_cast<int>(sizeof field)) std::abort();
  (void)zel::Latin1ToUtf8(name);
  (void)zel::Utf8ToLatin1(name);
}

void Volume(const uint8_t* p, size_t n) {
  std::vector<uint8_t> sector(2048, 0);
  std::copy(p, p + std::min<size_t>(n, 2048), sector.begin());
  zel::TIsoVD vd(sector.data());
  (void)vd.GetSystemIdentifier();
  (void)vd.GetVolumeIdentifier();
  (void)vd.GetVolumeSetId();
  (void)vd.GetPublisherId();
  (void)vd.GetDataPreparerId();
  (void)vd.GetApplicationId();
  (void)vd.GetCopyrightFileId();
  (void)vd.GetAbstractFileId();
  (void)vd.GetBibliographicFileId();
  (void)vd.GetVolCreationDateTime();
  (void)vd.GetVolModificationDateTime();
  (void)vd.GetVolExpirationDateTime();
  (void)vd.GetVolEffectiveDateTime();
  (void)vd.GetTimeBiais();
  (void)vd.GetJolietLevel();
  (void)vd.GetDirRecordForRootDirectory();

  // The search over the whole input as an image, with each sector size a disc may have.
  for (int32_t sectorSize : {2048, 2336, 2352}) {
    zel::TMemoryStream image(std::vector<uint8_t>(p, p + n));
    zel::TIsoVD found;
    found.PhysicalSectorSize = sectorSize;
    for (int index = 0; index < 3; ++index) {
      if (!found.SearchIsoVolume(image, index)) break;
      const int64_t at = image.GetPosition();
      if (at < 0 || at > image.GetSize()) std::abort();
      if (found.ReadFromStream(image) && image.GetPosition() != at + 2048) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the bytes given, so that a read past them is caught.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  switch (data[0] % 5) {
    case 0:
      FileEntry(p, n);
      break;
    case 1:
      AllocationExtent(p, n);
      break;
    case 2:
      FileIdentifiers(p, n);
      break;
    case 3:
      Texts(p, n);
      break;
    default:
      Volume(p, n);
      break;
  }
  return 0;
}
