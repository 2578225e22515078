#pragma once
// One DVD-Video information file in memory: the video manager's (VIDEO_TS.IFO) or a title
// set's (VTS_nn_0.IFO), or the BUP copy of either. The whole file is one block; its 18 table
// parts are views into it, attached after each load at the sectors the management table
// names.
//
// A file that is too short, has a wrong header, or whose tables do not fit the file or
// contradict themselves is refused: GoodIFO() is false and one error record says why. No
// exception leaves the loaders.

#include <cstdint>
#include <memory>
#include <string>

#include "dvd/address_tables.h"
#include "dvd/ifo_video_attributes.h"
#include "dvd/program_chain_tables.h"
#include "dvd/search_pointer_tables.h"
#include "foundation/rtl/date_time.h"

namespace zel {

class TIfo : public TIfoPart {
 public:
  // Files larger than this are refused: real ones stay far below.
  static constexpr int64_t MAX_IFO_SIZE = 64 << 20;

  TIfo();
  ~TIfo() override;

  // Opens Fn; a file that cannot be opened changes nothing. TsIndex comes from the name in
  // any case ("VTS_03_0.IFO", "vts_03_0.bup": 3; "VIDEO_TS.IFO": 0).
  void LoadFromFile(const std::string& Fn);
  // The whole stream from its position; 0 for a refused file, else the file's size.
  int32_t LoadFromStream(TStream& S) override;
  // The same with IfoSize bytes of a disc image positioned at the file's first byte.
  int32_t LoadFromIsoImageStream(TStream& S, int32_t IfoSize);

  bool GoodIFO() const;
  bool DummyIfo() const { return FDummyIfo; }
  const std::string& FileName() const { return FFileName; }
  uint8_t TsIndex() const { return FTsIndex; }
  void SetTsIndex(uint8_t v) { FTsIndex = v; }

  // Also hands the rate to every table part (not to the chains inside the containers).
  void SetFps(uint8_t Value) override;

  // Count bytes of the set's title VOBs from RelativeSector; answers the bytes read.
  int32_t ReadVOB(int32_t RelativeSector, void* Data, int32_t Count);
  // Not supported: an assertion failure.
  int32_t ReadMenuVOB(int32_t RelativeSector, void* Data, int32_t Count);
  // Sectors of the set's VOBs in folder Path (names in either case) plus its IFO and BUP.
  int32_t TotalDomainSectorSize(const std::string& Path) const;
  // The sector of the VOBU at a time (days) from the domain's VOBU map; 0 for an empty map.
  uint32_t VobuSectorAtTime(bool InMenu, TDateTime TimeStamp) const;
  // The domain's duration (days) from its number of VOBUs.
  TDateTime RoughtDuration() const;

  // Management table.
  std::string Header() const;
  bool VTS() const;
  void SetVTS(bool Value);
  uint32_t LastSector() const { return GetDWords(0x0C); }
  void SetLastSector(uint32_t v) { SetDWords(0x0C, v); }
  uint32_t LastIfoSector() const { return GetDWords(0x1C); }
  void SetLastIfoSector(uint32_t v) { SetDWords(0x1C, v); }
  float VersionNumber() const;
  uint8_t VMGCategory() const { return GetBytes(0x22); }
  void SetVMGCategory(uint8_t v) { SetBytes(0x22, v); }
  uint32_t VTSCategory() const { return GetDWords(0x22); }
  void SetVTSCategory(uint32_t v) { SetDWords(0x22, v); }
  uint8_t VMGRegionMask() const { return GetBytes(0x23); }
  void SetVMGRegionMask(uint8_t v) { SetBytes(0x23, v); }
  uint16_t VMGCategoryWord() const { return GetWords(0x24); }
  void SetVMGCategoryWord(uint16_t v) { SetWords(0x24, v); }
  uint16_t VMGNumberOfVolumes() const { return GetWords(0x26); }
  void SetVMGNumberOfVolumes(uint16_t v) { SetWords(0x26, v); }
  uint16_t VMGVolumeNumber() const { return GetWords(0x28); }
  void SetVMGVolumeNumber(uint16_t v) { SetWords(0x28, v); }
  uint8_t VMGDiscSide() const { return GetBytes(0x2A); }
  void SetVMGDiscSide(uint8_t v) { SetBytes(0x2A, v); }
  uint16_t VMGNumberOfTitleSets() const { return GetWords(0x3E); }
  void SetVMGNumberOfTitleSets(uint16_t v) { SetWords(0x3E, v); }
  std::string VMGProviderID() const;
  void SetVMGProviderID(const std::string& Value);
  uint8_t VMGPOSCode(int Index) const { return GetBytes(0x60 + int64_t{Index}); }
  void SetVMGPOSCode(int Index, uint8_t v) { SetBytes(0x60 + int64_t{Index}, v); }
  uint32_t VMGI_MAT_EndByte() const { return GetDWords(0x80); }
  void SetVMGI_MAT_EndByte(uint32_t v) { SetDWords(0x80, v); }
  uint32_t VTS_MAT_EndByte() const { return GetDWords(0x80); }
  void SetVTS_MAT_EndByte(uint32_t v) { SetDWords(0x80, v); }
  uint32_t FP_PGC_Start() const { return GetDWords(0x84); }
  void SetFP_PGC_Start(uint32_t v) { SetDWords(0x84, v); }
  uint32_t StartSectorOfMenuVob() const { return GetDWords(0xC0); }
  void SetStartSectorOfMenuVob(uint32_t v) { SetDWords(0xC0, v); }
  // Sector pointers; the VMG and VTS names at one offset are one field.
  uint32_t VMG_TT_SRPT_Sector() const { return GetDWords(0xC4); }
  void SetVMG_TT_SRPT_Sector(uint32_t v) { SetDWords(0xC4, v); }
  uint32_t StartSectorOfTitleVob() const { return GetDWords(0xC4); }
  void SetStartSectorOfTitleVob(uint32_t v) { SetDWords(0xC4, v); }
  uint32_t VMGM_PGCI_UT_Sector() const { return GetDWords(0xC8); }
  void SetVMGM_PGCI_UT_Sector(uint32_t v) { SetDWords(0xC8, v); }
  uint32_t VTS_PTT_SRPT_Sector() const { return GetDWords(0xC8); }
  void SetVTS_PTT_SRPT_Sector(uint32_t v) { SetDWords(0xC8, v); }
  uint32_t VMG_PTL_MAIT_Sector() const { return GetDWords(0xCC); }
  void SetVMG_PTL_MAIT_Sector(uint32_t v) { SetDWords(0xCC, v); }
  uint32_t VTS_PGCI_Sector() const { return GetDWords(0xCC); }
  void SetVTS_PGCI_Sector(uint32_t v) { SetDWords(0xCC, v); }
  uint32_t VMG_VTS_ATRT_Sector() const { return GetDWords(0xD0); }
  void SetVMG_VTS_ATRT_Sector(uint32_t v) { SetDWords(0xD0, v); }
  uint32_t VTSM_PGCI_UT_Sector() const { return GetDWords(0xD0); }
  void SetVTSM_PGCI_UT_Sector(uint32_t v) { SetDWords(0xD0, v); }
  uint32_t VMG_TXTDT_MG_Sector() const { return GetDWords(0xD4); }
  void SetVMG_TXTDT_MG_Sector(uint32_t v) { SetDWords(0xD4, v); }
  uint32_t VTS_TMAPTI_Sector() const { return GetDWords(0xD4); }
  void SetVTS_TMAPTI_Sector(uint32_t v) { SetDWords(0xD4, v); }
  uint32_t VMGM_C_ADT_Sector() const { return GetDWords(0xD8); }
  void SetVMGM_C_ADT_Sector(uint32_t v) { SetDWords(0xD8, v); }
  uint32_t VTSM_C_ADT_Sector() const { return GetDWords(0xD8); }
  void SetVTSM_C_ADT_Sector(uint32_t v) { SetDWords(0xD8, v); }
  uint32_t VMGM_VOBU_ADMAP_Sector() const { return GetDWords(0xDC); }
  void SetVMGM_VOBU_ADMAP_Sector(uint32_t v) { SetDWords(0xDC, v); }
  uint32_t VTSM_VOBU_ADMAP_Sector() const { return GetDWords(0xDC); }
  void SetVTSM_VOBU_ADMAP_Sector(uint32_t v) { SetDWords(0xDC, v); }
  uint32_t VTS_C_ADT_Sector() const { return GetDWords(0xE0); }
  void SetVTS_C_ADT_Sector(uint32_t v) { SetDWords(0xE0, v); }
  uint32_t VTS_VOBU_ADMAP_Sector() const { return GetDWords(0xE4); }
  void SetVTS_VOBU_ADMAP_Sector(uint32_t v) { SetDWords(0xE4, v); }

  // The 18 table parts, owned by the file.
  TPGC_Table& FP_PGC_Table() const { return *FFP_PGC_Table; }
  TVMG_PTT_SRPT_Table& VMG_PTT_SRPT() const { return *FVMG_PTT_SRPT; }
  TMenu_Program_Chain_Table& VMGM_PGCI_UT_Table() const { return *FVMGM_PGCI_UT_Table; }
  TVMG_PTL_MAIT_Table& VMG_PTL_MAIT_Table() const { return *FVMG_PTL_MAIT_Table; }
  TVMG_VTS_ATRT_Table& VMG_VTS_ATRT_Table() const { return *FVMG_VTS_ATRT_Table; }
  TVMG_TXTDT_MG_Table& VMG_TXTDT_MG_Table() const { return *FVMG_TXTDT_MG_Table; }
  TCell_Address_Table& VMGM_C_ADT_Table() const { return *FVMGM_C_ADT_Table; }
  TVOBU_Address_Map& VMGM_VOBU_ADMAP_Table() const { return *FVMGM_VOBU_ADMAP_Table; }
  TIFOVideoAttributes& VMG_VOBS_Attributes() const { return *FVMG_VOBS_Attributes; }
  TIFOVideoAttributes& VTSM_VOBS_Attributes() const { return *FVMG_VOBS_Attributes; }
  TVTS_PTT_SRPT_Table& VTS_PTT_SRPT() const { return *FVTS_PTT_SRPT; }
  TTitle_Program_Chain_Table& VTS_PGCI_Table() const { return *FVTS_PGCI_Table; }
  TMenu_Program_Chain_Table& VTSM_PGCI_UT_Table() const { return *FVTSM_PGCI_UT_Table; }
  TTime_Map& VTS_TMAPTI_Table() const { return *FVTS_TMAPTI_Table; }
  TCell_Address_Table& VTSM_C_ADT_Table() const { return *FVTSM_C_ADT_Table; }
  TVOBU_Address_Map& VTSM_VOBU_ADMAP_Table() const { return *FVTSM_VOBU_ADMAP_Table; }
  TCell_Address_Table& VTS_C_ADT_Table() const { return *FVTS_C_ADT_Table; }
  TVOBU_Address_Map& VTS_VOBU_ADMAP_Table() const { return *FVTS_VOBU_ADMAP_Table; }
  TIFOVideoAttributes& VTS_VOBS_Attributes() const { return *FVTS_VOBS_Attributes; }

 private:
  int32_t LoadBlock(TStream& S, int64_t Size);
  void AttachTables();
  // The sector pointer at Offset of the management table, as a byte offset in 64 bits.
  bool AttachAtSector(TIfoPart& Part, int64_t Offset);
  void Refuse(const std::string& Reason);

  std::unique_ptr<TPGC_Table> FFP_PGC_Table;
  std::unique_ptr<TVMG_PTT_SRPT_Table> FVMG_PTT_SRPT;
  std::unique_ptr<TMenu_Program_Chain_Table> FVMGM_PGCI_UT_Table;
  std::unique_ptr<TVMG_PTL_MAIT_Table> FVMG_PTL_MAIT_Table;
  std::unique_ptr<TVMG_VTS_ATRT_Table> FVMG_VTS_ATRT_Table;
  std::unique_ptr<TVMG_TXTDT_MG_Table> FVMG_TXTDT_MG_Table;
  std::unique_ptr<TCell_Address_Table> FVMGM_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVMGM_VOBU_ADMAP_Table;
  std::unique_ptr<TIFOVideoAttributes> FVMG_VOBS_Attributes;
  std::unique_ptr<TVTS_PTT_SRPT_Table> FVTS_PTT_SRPT;
  std::unique_ptr<TTitle_Program_Chain_Table> FVTS_PGCI_Table;
  std::unique_ptr<TMenu_Program_Chain_Table> FVTSM_PGCI_UT_Table;
  std::unique_ptr<TTime_Map> FVTS_TMAPTI_Table;
  std::unique_ptr<TCell_Address_Table> FVTSM_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVTSM_VOBU_ADMAP_Table;
  std::unique_ptr<TCell_Address_Table> FVTS_C_ADT_Table;
  std::unique_ptr<TVOBU_Address_Map> FVTS_VOBU_ADMAP_Table;
  std::unique_ptr<TIFOVideoAttributes> FVTS_VOBS_Attributes;

  std::string FFileName;
  uint8_t FTsIndex = 0;
  bool FDummyIfo = false;
};

}  // namespace zel
