/*
 * Turns clip-information files into block objects and back, and keeps them in a searchable
 * collection. Loading by path checks the clip file and its stream file, notes names and size, then
 * hands the opened stream to the second Load, which fills FHex and lets ReadBlocks parse it.
 * Saving runs Build first, which writes the blocks into the same FHex and fills in the header
 * addresses last. Both directions set the start-address members. The collection adds clips through
 * LoadClip and searches them one by one.
 */
#include "bluray/hd_clip_information_file.h"

#include "bluray/hd_assign.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_truncated.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "foundation/various_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
// Two texts of 4 bytes, five addresses of 4 bytes and 12 reserved bytes: 8 + 20 + 12 = 40.
constexpr uint64_t kHeaderSize = 40;
}  // namespace

uint16_t THdClipInformationFile::Load(const std::string& fileName, bool readEPMap) {
  if (!LongFileExists(fileName)) return hdrClipInfMissing;
  // The name must be set before the stream is parsed, because the 3D lookup searches the list for
  // it. It stays set even when the stream file turns out to be missing.
  FClipInfFileName = RemoveExtension(ExtractFileNamePart(fileName));
  FOriginalStructurePath = GetIndexFilePath(fileName);
  // The derived path may differ in case from the one on disk. ResolveHdPath answers with an empty
  // text when nothing matches, and then no open is tried.
  const std::string streamPath = ResolveHdPath(ClipInfToStreamPath(fileName));
  auto streamFile = streamPath.empty() ? nullptr : TZelFileStream::Create_to_read(streamPath);
  if (!streamFile || !streamFile->Opened()) return hdrStreamFileMissing;
  // Keeps the path of the clip-information file itself; FileSize() derives the stream path from
  // it, and FindByLocation compares against it.
  FSourceM2TSLocation = fileName;
  FFileSize = streamFile->GetSize();
  auto file = TZelFileStream::Create_to_read(fileName);
  if (!file || !file->Opened()) return hdrClipInfMissing;
  return Load(*file, readEPMap);
}

uint16_t THdClipInformationFile::Load(TStream& stream, bool readEPMap) {
  if (!FHex.LoadFrom(stream)) return hdrMalformed;
  // Without a list FIs3D keeps the value it had.
  if (F3DFileList) FIs3D = FStructureIs3D && F3DFileList->IndexOf(FClipInfFileName) >= 0;
  try {
    return ReadBlocks(readEPMap);
  } catch (const EHdTruncated&) {
    return hdrMalformed;
  }
}

uint16_t THdClipInformationFile::ReadBlocks(bool readEPMap) {
  THexFileBuffer& r = FHex;
  if (r.ReadText(4) != "HDMV") return hdrClipInfWrongType;
  FTypeIndicator = "HDMV";
  FTypeIndicator2 = r.ReadText(4);
  FSequenceInfoStartAddress = r.ReadLongWord();
  FProgramInfoStartAddress = r.ReadLongWord();
  FCPIStartAddress = r.ReadLongWord();
  FClipMarkStartAddres = r.ReadLongWord();
  FExtensionDataStartAddress = r.ReadLongWord();
  r.SkipBits(12 * 8);

  // Blocks follow each other in this order and never overlap: each starts at or after the end
  // of the block before it (an address of 0 means the block is absent).
  uint16_t result = hdrOk;
  // Starting at the end of the header keeps the first address from pointing back into the header.
  uint64_t previousEnd = kHeaderSize;
  r.EnterBlock(kHeaderSize, previousEnd);
  FblkClipInfo.Read(r);
  if (FSequenceInfoStartAddress != 0) {
    r.EnterBlock(FSequenceInfoStartAddress, previousEnd);
    FblkSequenceInfo.Read(r);
  }
  if (FProgramInfoStartAddress != 0) {
    r.EnterBlock(FProgramInfoStartAddress, previousEnd);
    // An unknown coding type does not stop the load: the result is remembered while the later
    // blocks are read.
    if (!FblkProgramInfo.Read(r)) result = hdrClipInfUnknownCoding;
  }
  if (FCPIStartAddress != 0) {
    r.EnterBlock(FCPIStartAddress, previousEnd);
    FblkCPI.Read(r, readEPMap);
  }
  if (FClipMarkStartAddres != 0) {
    r.EnterBlock(FClipMarkStartAddres, previousEnd);
    FblkClipMark.Read(r);
  }
  if (FExtensionDataStartAddress == 0) return result;
  // The extension data is not entered through EnterBlock, so its order is tested here; Load turns
  // the exception into hdrMalformed.
  if (FExtensionDataStartAddress < previousEnd) throw EHdTruncated();
  TClipInfoExtensionData& ext = FClipInfoExtensionData;
  const uint16_t read = ext.ReadBlocks(r, FExtensionDataStartAddress, "CLEX", ext.blkClipInfoExtensionData,
                                       hdrOk, hdrClipInfOtherExtension);
  if (read != hdrOk) return read;
  return result;
}

// The coding types are tested before BeginWrite, so a refusal leaves the buffer as it was. The
// addresses are unknown until the blocks are written, hence five placeholders that are patched at
// the end.
bool THdClipInformationFile::Build() {
  if (!FblkProgramInfo.AllCodingTypesKnown()) return false;
  THexFileBuffer& w = FHex;
  w.BeginWrite();
  w.WriteText("HDMV");
  w.WriteFixedText(FTypeIndicator2, 4);
  // Filled in the order in which ReadBlocks reads the addresses; the array of addresses below must
  // keep that same order.
  uint32_t addressAt[5];
  for (uint32_t& at : addressAt) at = w.WritePlaceholder();
  w.WriteZeroBits(12 * 8);
  FblkClipInfo.Write(w);
  FSequenceInfoStartAddress = w.WritePosition();
  FblkSequenceInfo.Write(w);
  FProgramInfoStartAddress = w.WritePosition();
  FblkProgramInfo.Write(w);
  FCPIStartAddress = w.WritePosition();
  FblkCPI.Write(w);
  FClipMarkStartAddres = w.WritePosition();
  FblkClipMark.Write(w);
  // Zero tells ReadBlocks that there is no extension data. The four blocks before it are written
  // unconditionally and so get a real address.
  FExtensionDataStartAddress = 0;
  if (FClipInfoExtensionData.ExtDataEntries().Count() > 0) {
    FExtensionDataStartAddress = w.WritePosition();
    FClipInfoExtensionData.Write(w);
  }
  const uint32_t addresses[5] = {FSequenceInfoStartAddress, FProgramInfoStartAddress, FCPIStartAddress,
                                 FClipMarkStartAddres, FExtensionDataStartAddress};
  for (int i = 0; i < 5; ++i) w.PatchLongWord(addressAt[i], addresses[i]);
  return true;
}

uint16_t THdClipInformationFile::save(TStream& stream) {
  if (!Build()) return hdrClipInfUnknownCodingOnSave;
  // A failed write gives the same code as a missing file.
  return FHex.SaveTo(stream) ? hdrOk : hdrClipInfMissing;
}

uint16_t THdClipInformationFile::save(const std::string& path) {
  if (!Build()) return hdrClipInfUnknownCodingOnSave;
  return SaveHexFileBuffer(FHex, path) ? hdrOk : hdrClipInfMissing;
}

bool THdClipInformationFile::probe(const std::string& path) {
  auto file = TZelFileStream::Create_to_read(path);
  return file && file->Opened() && probe(*file);
}

bool THdClipInformationFile::probe(TStream& stream) {
  char head[8] = {};
  stream.Read(head, 8);  // missing bytes stay zero and fail the test
  // Both texts are stored even when the test then fails, so a probe overwrites the type and
  // version this object held.
  FTypeIndicator.assign(head, 4);
  FTypeIndicator2.assign(head + 4, 4);
  return IsClipInfHeader(FTypeIndicator, FTypeIndicator2);
}

void THdClipInformationFile::Set3DFileList(const TStringList* list, bool structureIs3D) {
  F3DFileList = list;
  FStructureIs3D = structureIs3D;
}

int64_t THdClipInformationFile::FileSize() {
  // Here -1 means not yet known. Once set, by Load, SetFileSize or this search, the size stays
  // even if the source location is changed later.
  if (FFileSize == -1) FFileSize = FileSizeByName(ResolveHdPath(ClipInfToStreamPath(FSourceM2TSLocation)));
  return FFileSize;
}

std::string THdClipInformationFile::strFileSize() {
  return BytesToSizeText(FileSize());
}

int64_t THdClipInformationFile::DurationInMicroseconds() const {
  if (FblkSequenceInfo.Count() == 0) return 0;
  const TSTCSequence* s = FblkSequenceInfo.Items(0);
  // One tick of 45 kHz is 200/9 microseconds: 45000 ticks × 200 / 9 = 1000000, one second.
  // Widening before the subtraction lets an end before the start give a negative value, and
  // multiplying first keeps the fraction until the division.
  return (int64_t{s->PresentationEndTime} - int64_t{s->PresentationStartTime}) * 200 / 9;
}

void THdClipInformationFile::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const THdClipInformationFile*>(&source);
  // A source of another class is left to the base class. For a clip, the start addresses are not
  // copied, since Build sets them anew.
  if (!src) return THDCItemHexFileReader::Assign(source);
  FTypeIndicator = src->FTypeIndicator;
  FTypeIndicator2 = src->FTypeIndicator2;
  FClipInfFileName = src->FClipInfFileName;
  FSourceM2TSLocation = src->FSourceM2TSLocation;
  FOriginalStructurePath = src->FOriginalStructurePath;
  FblkClipInfo.Assign(src->FblkClipInfo);
  FblkClipMark.Assign(src->FblkClipMark);
  FblkCPI.Assign(src->FblkCPI);
  FblkProgramInfo.Assign(src->FblkProgramInfo);
  FblkSequenceInfo.Assign(src->FblkSequenceInfo);
  FClipInfoExtensionData.Assign(src->FClipInfoExtensionData);
}

// Compares with exact case and returns the first match, so a later clip of the same name is not
// found this way.
THdClipInformationFile* THDClipInfCollection::FindByClipInfFileName(const std::string& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->ClipInfFileName() == Value) return GetItem(i);
  return nullptr;
}

THdClipInformationFile* THDClipInfCollection::FindByLocation(const std::string& iSourceLocationPath) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->SourceM2TSLocation() == iSourceLocationPath) return GetItem(i);
  return nullptr;
}

// A clip whose load failed for another reason, such as a missing stream file, stays in the
// collection and is returned; callers must look at result and not only at the pointer.
THdClipInformationFile* THDClipInfCollection::LoadClip(const std::string& fileName, bool readEPMap,
                                                       uint16_t& result) {
  THdClipInformationFile* clip = add();
  result = clip->Load(fileName, readEPMap);
  if (result != hdrClipInfWrongType) return clip;
  Delete(clip->Index());
  return nullptr;
}

}  // namespace zel
