#pragma once
// One clip-information file: "*.clpi" in a Blu-ray CLIPINF folder, "*.CPI" in AVCHD. It
// describes one stream file (".m2ts", ".MTS"): its transport stream, time-base sequences,
// program streams with their attributes, entry-point map and extension data. Read whole,
// parsed at a running position; written byte-exact with its addresses patched at the end.
// The version text ("0100", "0200") is kept as read and written back.

#include <cstdint>
#include <string>

#include "bluray/blk_clip_info.h"
#include "bluray/blk_clip_mark.h"
#include "bluray/blk_cpi.h"
#include "bluray/blk_program_info.h"
#include "bluray/blk_sequence_info.h"
#include "bluray/clip_info_extension_data.h"
#include "bluray/hd_result.h"
#include "bluray/hdc_item_hex_file_reader.h"

namespace zel {

class TStream;
class TStringList;

class THdClipInformationFile : public THDCItemHexFileReader {
  ZEL_PERSISTENT(THdClipInformationFile, THDCItemHexFileReader)
  static void Publish(TPublisher<THdClipInformationFile>& p) {
    using C = THdClipInformationFile;
    p.Prop("ClipInfFileName", &C::FClipInfFileName)
        .Prop("blkClipInfo", &C::FblkClipInfo)
        .Prop("blkClipMark", &C::FblkClipMark)
        .Prop("blkCPI", &C::FblkCPI)
        .Prop("blkProgramInfo", &C::FblkProgramInfo)
        .Prop("blkSequenceInfo", &C::FblkSequenceInfo)
        .Prop("ClipInfoExtensionData", &C::FClipInfoExtensionData)
        .Prop("Is3D", &C::FIs3D)
        .Prop("OriginalStructurePath", &C::FOriginalStructurePath)
        .Prop("TypeIndicator", &C::FTypeIndicator)
        .Prop("TypeIndicator2", &C::FTypeIndicator2)
        .Prop("SourceM2TSLocation", &C::FSourceM2TSLocation);
  }

  THdClipInformationFile() = default;

  // Reads the file at fileName. 6: no such file, or it cannot be opened; 7: its stream file
  // (found without regard to case) cannot be opened; otherwise as Load(stream).
  uint16_t Load(const std::string& fileName, bool readEPMap);
  // 0; 21 an address, length or count points inside another block or past the data (or the
  // data is above 64 MiB); 60 not "HDMV" (the object stays intact: its owner removes it from
  // its collection); 63 a stream of an unknown coding type (its bytes kept, loading went on);
  // 64 extension data of another kind, kept whole in its Blob (64 also when 63 happened before). With
  // readEPMap false the entry-point tables are not read. Blocks read before a stop stay in the object.
  uint16_t Load(TStream& stream, bool readEPMap);
  // 0, or 61 (nothing written) when a stream's coding type has no attribute layout.
  uint16_t save(TStream& stream);
  uint16_t save(const std::string& path);
  // The bytes save would write; false (61) as save.
  bool Build();

  // True when the file or stream begins with "HDMV" and four ASCII digits; reads the two texts.
  bool probe(const std::string& path);
  bool probe(TStream& stream);

  // Uses the owning structure's list of clips that have a stereoscopic stream file: the clip
  // is 3D when the structure is and its name is in the list. The list stays borrowed.
  void Set3DFileList(const TStringList* list, bool structureIs3D);

  TblkClipInfo& blkClipInfo() { return FblkClipInfo; }
  TblkClipMark& blkClipMark() { return FblkClipMark; }
  TblkCPI& blkCPI() { return FblkCPI; }
  TblkProgramInfo& blkProgramInfo() { return FblkProgramInfo; }
  TblkSequenceInfo& blkSequenceInfo() { return FblkSequenceInfo; }
  TClipInfoExtensionData& ClipInfoExtensionData() { return FClipInfoExtensionData; }
  const std::string& ClipInfFileName() const { return FClipInfFileName; }
  const std::string& TypeIndicator() const { return FTypeIndicator; }
  const std::string& TypeIndicator2() const { return FTypeIndicator2; }
  void SetTypeIndicator2(const std::string& version) { FTypeIndicator2 = version; }
  void SetClipInfFileName(const std::string& name) { FClipInfFileName = name; }
  const std::string& SourceM2TSLocation() const { return FSourceM2TSLocation; }
  void SetSourceM2TSLocation(const std::string& path) { FSourceM2TSLocation = path; }
  const std::string& OriginalStructurePath() const { return FOriginalStructurePath; }
  // For clip information read from a stream: the structure it belongs to and its stream's size.
  void SetOriginalStructurePath(const std::string& path) { FOriginalStructurePath = path; }
  void SetFileSize(int64_t bytes) { FFileSize = bytes; }
  bool Is3D() const { return FIs3D; }
  uint32_t SequenceInfoStartAddress() const { return FSequenceInfoStartAddress; }
  uint32_t ProgramInfoStartAddress() const { return FProgramInfoStartAddress; }
  uint32_t CPIStartAddress() const { return FCPIStartAddress; }
  uint32_t ClipMarkStartAddress() const { return FClipMarkStartAddres; }
  uint32_t ExtensionDataStartAddress() const { return FExtensionDataStartAddress; }

  // Size of the stream file, found once from SourceM2TSLocation; 0 when it is missing.
  int64_t FileSize();
  std::string strFileSize();
  // (out - in) of the first time-base sequence in microseconds, computed in 64 bits
  // (45 kHz ticks × 200 / 9); 0 without a sequence.
  int64_t DurationInMicroseconds() const;

  // Texts, blocks and the structure path; not the 3D state or the file size.
  void Assign(const TPersistent& source) override;

 private:
  uint16_t ReadBlocks(bool readEPMap);

  const TStringList* F3DFileList = nullptr;  // borrowed from the owning structure
  bool FStructureIs3D = false;
  TblkClipInfo FblkClipInfo;
  TblkClipMark FblkClipMark;
  TblkCPI FblkCPI;
  TblkProgramInfo FblkProgramInfo;
  TblkSequenceInfo FblkSequenceInfo;
  TClipInfoExtensionData FClipInfoExtensionData;
  uint32_t FClipMarkStartAddres = 0;
  uint32_t FCPIStartAddress = 0;
  uint32_t FExtensionDataStartAddress = 0;
  int64_t FFileSize = -1;
  bool FIs3D = false;
  std::string FOriginalStructurePath;
  uint32_t FProgramInfoStartAddress = 0;
  uint32_t FSequenceInfoStartAddress = 0;
  std::string FTypeIndicator = "HDMV";
  std::string FTypeIndicator2 = "0200";
  std::string FClipInfFileName;
  std::string FSourceM2TSLocation;
};

class THDClipInfCollection : public TCollection {
  ZEL_PERSISTENT(THDClipInfCollection, TCollection)
  static void Publish(TPublisher<THDClipInfCollection>& p) { p.template Items<THdClipInformationFile>(); }

  THDClipInfCollection() : TCollection(THdClipInformationFile::StaticClassInfo()) {}

  THdClipInformationFile* add() { return static_cast<THdClipInformationFile*>(TCollection::Add()); }
  THdClipInformationFile* GetItem(int index) const {
    return static_cast<THdClipInformationFile*>(TCollection::GetItem(index));
  }
  THdClipInformationFile* Last() const { return Count() > 0 ? GetItem(Count() - 1) : nullptr; }
  THdClipInformationFile* FindByClipInfFileName(const std::string& Value) const;
  THdClipInformationFile* FindByLocation(const std::string& iSourceLocationPath) const;
  // Adds a clip and loads it; a clip that is not clip information (60) is removed again and
  // the answer is nullptr. result receives the load's result.
  THdClipInformationFile* LoadClip(const std::string& fileName, bool readEPMap, uint16_t& result);
};

}  // namespace zel
