#pragma once
// One ISO 9660 volume descriptor (2048 bytes) with typed access to its fields, the search for
// descriptors in plain or raw-sector images, and the conversion of long names to ISO 9660
// identifiers. Texts are UTF-8; 8-bit descriptor texts are Latin-1 (characters above 255 are
// written as "?"). Times are UTC date-time values. One thread at a time per object.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/stream.h"

namespace zel {

enum ISO_CHARSET_COMPLIANCE : uint8_t { ICC_IGNORE_ERRORS, ICC_CORRECT_ERRORS, ICC_FAIL_ON_ERRORS };

using TRootDirRecord = std::array<uint8_t, 34>;

// Latin-1 bytes to UTF-8 and back (characters above 255 become "?").
std::string Latin1ToUtf8(std::string_view bytes);
std::string Utf8ToLatin1(std::string_view text);

class TIsoVD {
 public:
  TIsoVD();
  explicit TIsoVD(const uint8_t* SourceData);

  void Clear();
  // Reads a descriptor at the stream position: true when it carries "CD001"; otherwise the
  // descriptor is zero and the stream is put back.
  bool ReadFromStream(TStream& S);
  // Finds descriptor aVolumeIndex (0 = primary, then boot, supplementary and partition
  // descriptors in order) from ScanFromOffset on, stepping PhysicalSectorSize; the stream is left
  // at the descriptor.
  bool SearchIsoVolume(TStream& S, int aVolumeIndex);
  void BuildEmptyRootDirectoryRecord();

  uint8_t GetVolumeDescriptorType() const { return IsoVD[0]; }
  void SetVolumeDescriptorType(uint8_t v);
  uint8_t GetVolumeDescriptorVersion() const { return IsoVD[6]; }
  void SetVolumeDescriptorVersion(uint8_t v) { IsoVD[6] = v; }
  bool GetBoot() const { return IsoVD[0] == 0; }
  void SetBoot(bool v);

  std::string GetSystemIdentifier() const { return ReadString(8, 32); }
  void SetSystemIdentifier(std::string_view v) { WriteChecked(8, 32, v, false); }
  std::string GetVolumeIdentifier() const { return ReadString(40, 32); }
  void SetVolumeIdentifier(std::string_view v) { WriteChecked(40, 32, v, true); }
  uint32_t GetVolumeSpaceSize() const { return Le32(80); }
  void SetVolumeSpaceSize(uint32_t v) { Both32(80, v); }
  int GetJolietLevel() const;
  void SetJolietLevel(int Level);
  bool GetJoliet() const { return GetJolietLevel() > 0; }
  void SetJoliet(bool v);
  uint16_t GetVolumeSetSize() const { return Le16(120); }
  void SetVolumeSetSize(uint16_t v) { Both16(120, v); }
  uint16_t GetVolumeSequenceNumber() const { return Le16(124); }
  void SetVolumeSequenceNumber(uint16_t v) { Both16(124, v); }
  uint16_t GetLogicalBlockSize() const { return Le16(128); }
  void SetLogicalBlockSize(uint16_t v) { Both16(128, v); }
  uint32_t GetPathTableSize() const { return Le32(132); }
  void SetPathTableSize(uint32_t v) { Both32(132, v); }
  uint32_t GetLPathTableLocation() const { return Le32(140); }
  void SetLPathTableLocation(uint32_t v) { PutLe32(140, v); }
  uint32_t GetOptLPathTableLocation() const { return Le32(144); }
  void SetOptLPathTableLocation(uint32_t v) { PutLe32(144, v); }
  uint32_t GetMPathTableLocation() const { return Be32(148); }
  void SetMPathTableLocation(uint32_t v) { PutBe32(148, v); }
  uint32_t GetOptMPathTableLocation() const { return Be32(152); }
  void SetOptMPathTableLocation(uint32_t v) { PutBe32(152, v); }
  TRootDirRecord GetDirRecordForRootDirectory() const;
  void SetDirRecordForRootDirectory(const TRootDirRecord& r);
  std::string GetVolumeSetId() const { return ReadString(190, 128); }
  void SetVolumeSetId(std::string_view v) { WriteChecked(190, 128, v, true); }
  std::string GetPublisherId() const { return ReadString(318, 128); }
  void SetPublisherId(std::string_view v) { WriteChecked(318, 128, v, false, true); }
  std::string GetDataPreparerId() const { return ReadString(446, 128); }
  void SetDataPreparerId(std::string_view v) { WriteChecked(446, 128, v, false, true); }
  std::string GetApplicationId() const { return ReadString(574, 128); }
  void SetApplicationId(std::string_view v) { WriteChecked(574, 128, v, false); }
  std::string GetCopyrightFileId() const { return ReadString(702, 37); }
  void SetCopyrightFileId(std::string_view v) { WriteChecked(702, 37, v, true); }
  std::string GetAbstractFileId() const { return ReadString(739, 37); }
  void SetAbstractFileId(std::string_view v) { WriteChecked(739, 37, v, false); }
  std::string GetBibliographicFileId() const { return ReadString(776, 37); }
  void SetBibliographicFileId(std::string_view v) { WriteChecked(776, 37, v, false); }
  TDateTime GetVolCreationDateTime() { return ReadDate(813); }
  void SetVolCreationDateTime(TDateTime t) { WriteDate(813, t); }
  TDateTime GetVolModificationDateTime() { return ReadDate(830); }
  void SetVolModificationDateTime(TDateTime t) { WriteDate(830, t); }
  TDateTime GetVolExpirationDateTime() { return ReadDate(847); }
  void SetVolExpirationDateTime(TDateTime t) { WriteDate(847, t); }
  TDateTime GetVolEffectiveDateTime() { return ReadDate(864); }
  void SetVolEffectiveDateTime(TDateTime t) { WriteDate(864, t); }
  uint8_t GetFileStructureVersion() const { return IsoVD[881]; }
  void SetFileStructureVersion(uint8_t v) { IsoVD[881] = v; }
  // Minutes: the creation date's offset byte, or the modification date's when that one is 0.
  int GetTimeBiais() const;
  void SetTimeBiais(int Minutes) { FTimeBiais = static_cast<int8_t>(Minutes / 15); }

  uint8_t* pVd() { return IsoVD.data(); }
  uint8_t* pRoot() { return IsoVD.data() + 156; }
  int32_t PhysicalSectorSize = 2048;     // step between sectors when searching
  int32_t PhysicalSectorOffset = 0;      // kept for the caller
  int32_t ScanFromOffset = 0;            // bytes, where a search starts
  ISO_CHARSET_COMPLIANCE CharsetCompliance = ICC_CORRECT_ERRORS;
  int32_t GetSectorOffset() const { return FSectorOffset; }

  std::array<uint8_t, 2048> IsoVD{};  // the descriptor exactly as on disc

 private:
  uint16_t Le16(int at) const { return static_cast<uint16_t>(IsoVD[at] | (IsoVD[at + 1] << 8)); }
  uint32_t Le32(int at) const;
  uint32_t Be32(int at) const;
  void PutLe32(int at, uint32_t v);
  void PutBe32(int at, uint32_t v);
  void Both16(int at, uint16_t v);
  void Both32(int at, uint32_t v);
  std::string ReadString(int at, int size) const;
  // d-characters when DChars, else a-characters; AlwaysCheck also in a Joliet descriptor.
  void WriteChecked(int at, int size, std::string_view v, bool DChars, bool AlwaysCheck = false);
  TDateTime ReadDate(int at);
  void WriteDate(int at, TDateTime t);

  int32_t FSectorOffset = 0;  // descriptor's offset in the physical sector of the last search
  int8_t FTimeBiais = 0;      // 15-minute steps
};

// ISO 9660 identifiers of files and folders. Mode 0: 8.3 strict; 1: 8.3 relaxed; 2: 31
// characters strict; 3: 31 characters relaxed; 4: 31 characters, bytes kept.
std::string IsoNameOfMode(std::string_view Name, bool IsFile, int Mode);
std::string IsoFileName(std::string_view Name, bool Level1, bool Relaxed);
std::string IsoDirName(std::string_view Name, bool Level1, bool Relaxed);

}  // namespace zel
