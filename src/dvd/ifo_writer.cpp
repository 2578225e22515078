// The writing side of TIfo: new files built from tables in memory, the sector fields patched
// to the files of a folder, and the block written out.
#include <cstring>

#include "dvd/ifo.h"
#include "dvd/title_set_reallocator.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
// Rounds up to whole sectors: 2048 bytes take 1 sector and 2049 take 2. A null table takes none.
// The sum is done in 64 bits so that it cannot overflow.
int64_t SectorsOf(const TIfoPart* Table) {
  return Table ? (int64_t{Table->TableSize()} + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE : 0;
}
}  // namespace

void TIfo::SaveToFile(const std::string& Fn) {
  const std::unique_ptr<TZelFileStream> s = TZelFileStream::Create_to_write(Fn);
  if (!s || !s->Opened())
    Raise<EFileError>(Format("Cannot create file \"%s\". %s", {Fn, ErrnoText(s ? s->OpenError() : 0)}));
  // The stream keeps an existing file's length: the file is emptied first.
  s->SetSize(0);
  // The name is taken over before the write, so after a failed write the object already refers to
  // the new file. ReallocateVTS later finds the folder through this name.
  FFileName = Fn;
  // A short write shows up as a byte count that differs from TableSize.
  if (SaveToStream(*s) != TableSize()) Raise<EInOutError>(Format("Cannot write file \"%s\"", {Fn}));
}

void TIfo::StartNewFile(bool AsVTS) {
  // The parts borrow pointers into the block, so they must let go of it before it is resized.
  DetachParts();
  // AllocTable keeps the first bytes of a block already owned. Shrinking to 0 first makes the new
  // sector all zero, which the builders rely on: a table pointer that is not set must read as 0,
  // meaning absent.
  AllocTable(0);
  AllocTable(DVD_SECTOR_SIZE);
  FDummyIfo = false;
  SetVTS(AsVTS);
}

// Copies a table to the given sector and zeroes the rest of its last sector. The file must already
// have its final size, as a table that runs past the end is cut there.
void TIfo::PlaceTable(const TIfoPart* Table, int64_t Sector) {
  if (!Table || Sector <= 0 || Sector * DVD_SECTOR_SIZE >= TableSize() || Table->TableSize() <= 0) return;
  const int64_t size = Table->TableSize();
  const int64_t at = Sector * DVD_SECTOR_SIZE;
  const int64_t room = std::min<int64_t>(size, TableSize() - at);
  // A table may declare more bytes than its block holds, so just the available ones are copied.
  // With a size of 3000 and 2900 available, 2900 bytes are copied, 100 are zeroed here, and the
  // remaining 1096 up to the sector end are zeroed below.
  const int64_t have = std::min<int64_t>(room, static_cast<int64_t>(Table->Available()));
  uint8_t* dest = At(at, room);
  if (have > 0) std::memcpy(dest, Table->TableBase(), static_cast<size_t>(have));
  if (have < room) std::memset(dest + have, 0, static_cast<size_t>(room - have));
  // The rest of the table's last sector.
  const int64_t end =
      std::min<int64_t>(TableSize(), (at + size + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE * DVD_SECTOR_SIZE);
  if (at + room < end) std::memset(At(at + room, end - at - room), 0, static_cast<size_t>(end - at - room));
}

void TIfo::AllocVTSFromMultiTables(const TVTS_PTT_SRPT_Table* aVTS_PTT_SRPT,
                                   const TTitle_Program_Chain_Table* aVTS_PGCI,
                                   const TMenu_Program_Chain_Table* aVTSM_PGCI_UT,
                                   const TTime_Map* aVTS_TMAPTI, const TCell_Address_Table* aVTSM_C_ADT,
                                   const TVOBU_Address_Map* aVTSM_VOBU_ADMAP,
                                   const TCell_Address_Table* aVTS_C_ADT,
                                   const TVOBU_Address_Map* aVTS_VOBU_ADMAP) {
  // This empties the object's own block, so the source tables must not be parts of this same file.
  StartNewFile(true);
  const std::pair<const TIfoPart*, int64_t> tables[] = {
      {aVTS_PTT_SRPT, 0xC8}, {aVTS_PGCI, 0xCC},        {aVTSM_PGCI_UT, 0xD0}, {aVTS_TMAPTI, 0xD4},
      {aVTSM_C_ADT, 0xD8},   {aVTSM_VOBU_ADMAP, 0xDC}, {aVTS_C_ADT, 0xE0},    {aVTS_VOBU_ADMAP, 0xE4}};
  // Sector 0 is the header. Tables of 3000 and 100 bytes get sectors 1 and 3, which makes a file
  // of 4 sectors whose last sector number is 3.
  int64_t sector = 1;
  for (const auto& [table, pointer] : tables) {
    if (!table) continue;
    SetDWords(pointer, static_cast<uint32_t>(sector));
    sector += SectorsOf(table);
  }
  // Growing keeps the header with the pointers just written, but it can move the block. Copying
  // tables and attaching parts therefore has to wait until after this line.
  AllocTable(static_cast<int32_t>(sector * DVD_SECTOR_SIZE));
  SetLastIfoSector(static_cast<uint32_t>(sector - 1));
  SetBytes(0x21, 0x11);
  SetVTS_MAT_EndByte(2047);
  // The sector is read back from the header. A null table passes 0, which PlaceTable skips.
  for (const auto& [table, pointer] : tables) PlaceTable(table, table ? GetDWords(pointer) : 0);
  FVMG_VOBS_Attributes->SetTableAtOffset(0x100);
  FVTS_VOBS_Attributes->SetTableAtOffset(0x200);
}

void TIfo::AllocVMGFromMultiTables(uint8_t Fp_Cmd_Count, const TVMG_PTT_SRPT_Table* aVMG_PTT_SRPT,
                                   const TVMG_VTS_ATRT_Table* aVMG_VTS_ATRT,
                                   const TCell_Address_Table* aVMG_C_ADT,
                                   const TVOBU_Address_Map* aVMG_VOBU_ADMAP,
                                   const TMenu_Program_Chain_Table* aVMG_PGCI_UT) {
  StartNewFile(false);
  // The order of this list is the physical order of the tables in the file.
  const std::pair<const TIfoPart*, int64_t> tables[] = {{aVMG_PTT_SRPT, 0xC4},
                                                        {aVMG_PGCI_UT, 0xC8},
                                                        {aVMG_VTS_ATRT, 0xD0},
                                                        {aVMG_C_ADT, 0xD8},
                                                        {aVMG_VOBU_ADMAP, 0xDC}};
  int64_t sector = 1;
  for (const auto& [table, pointer] : tables) {
    if (!table) continue;
    SetDWords(pointer, static_cast<uint32_t>(sector));
    sector += SectorsOf(table);
  }
  AllocTable(static_cast<int32_t>(sector * DVD_SECTOR_SIZE));
  SetLastIfoSector(static_cast<uint32_t>(sector - 1));
  SetBytes(0x21, 0x11);
  SetVMGRegionMask(0x40);
  SetVMGNumberOfVolumes(1);
  SetVMGVolumeNumber(1);
  SetVMGDiscSide(1);
  // As many title sets as the attribute table describes.
  SetVMGNumberOfTitleSets(aVMG_VTS_ATRT && !aVMG_VTS_ATRT->Empty() ? aVMG_VTS_ATRT->NumberOfTitleSets() : 1);
  SetVMGProviderID("ZEL SOFTWARE");
  for (const auto& [table, pointer] : tables) PlaceTable(table, table ? GetDWords(pointer) : 0);
  FVMG_VOBS_Attributes->SetTableAtOffset(0x100);
  // The part is attached to the copy inside this file, so later changes to title set sectors, as
  // in ReallocateVTS, reach this file and not the source table.
  if (aVMG_PTT_SRPT) FVMG_PTT_SRPT->SetTableAtOffset(int64_t{VMG_TT_SRPT_Sector()} * DVD_SECTOR_SIZE);
  SetFP_PGC_Start(0x400);
  FFP_PGC_Table->SetFps(Fps());
  FFP_PGC_Table->SetTableAtOffset(0x400);
  // The part was attached while these bytes were still zero, so its TableSize covers the chain's
  // header alone. The end byte below therefore adds the command table's end address, which is 8 *
  // 1 + 7 = 15 for one command.
  FFP_PGC_Table->BuildInPlaceFirstPlayPGC(Fp_Cmd_Count);
  SetVMGI_MAT_EndByte(
      static_cast<uint32_t>(FFP_PGC_Table->TableSize() + FFP_PGC_Table->CtEndAddress() + 0x400));
}

// Compares the sector fields with the files found in the folder of FFileName and patches them in
// memory. The result tells whether anything differed; saving is left to the caller.
bool TIfo::ReallocateVTS() {
  const TTitleSetReAllocator layout(ExtractDirPart(FFileName));
  bool changed = false;
  // Once a field differs every later field is written; before that a start of 0 passes where
  // ZeroAllowed.
  const auto settle = [&changed](uint32_t Is, uint32_t Should, bool ZeroAllowed) {
    // The flag is sticky: after one difference, settle answers true for all later fields, even
    // those that match or hold an allowed 0.
    changed = changed || (Is != Should && !(ZeroAllowed && Is == 0));
    return changed;
  };
  const int n = VTS() ? FTsIndex : 0;
  // The last sector of the information file, counted from the start of its set. The VOBs follow
  // it: with v = 15 the menu starts at 16, and after a menu of 100 sectors the titles start at
  // 116.
  const uint32_t v = static_cast<uint32_t>(layout.LastSectorOfVTSI(n));
  if (settle(LastIfoSector(), v, false)) SetLastIfoSector(v);
  // A start of 0 stands for a VOB that is absent. Without a menu VOB the menu start stays 0
  // rather than pointing at the title VOB; with a VOB present, 0 is a difference, so that a
  // file built from tables gets its starts.
  const bool hasMenu = layout.VTSM_VOBS_Size(n) > 0;
  const uint32_t m = hasMenu ? v + 1 : 0;
  if (settle(StartSectorOfMenuVob(), m, !hasMenu)) SetStartSectorOfMenuVob(m);
  if (VTS()) {
    const uint32_t t = v + 1 + static_cast<uint32_t>(layout.VTSM_VOBS_Size(n));
    const uint32_t l = static_cast<uint32_t>(layout.LastSectorOfVTS(n) - layout.FirstSectorOfVTS(n));
    // The set holds two copies of the information file, v + 1 sectors each, and the menu; anything
    // beyond that is title video. With v = 15 and a menu of 100 sectors, titles exist when the set
    // is longer than 132 sectors.
    const bool hasTitles = int64_t{l} + 1 > 2 * (int64_t{v} + 1) + layout.VTSM_VOBS_Size(n);
    if (settle(StartSectorOfTitleVob(), t, !hasTitles)) SetStartSectorOfTitleVob(t);
    // Called just to record a difference in the result, since the field is written in either case.
    settle(LastSector(), l, false);
    SetLastSector(l);
    return changed;
  }
  const uint32_t l = static_cast<uint32_t>(layout.LastSectorOfVTS(0));
  settle(LastSector(), l, false);
  SetLastSector(l);
  TVMG_PTT_SRPT_Table& titles = *FVMG_PTT_SRPT;
  if (titles.Empty()) return changed;
  for (int i = 0; i < titles.NumberOfTitles(); ++i) {
    const int ts = titles.VideoTitleSetNumber(i);
    // Title sets are located by their sector in the whole layout, not relative to a set as above.
    // A title that names a set beyond the layout gets 0.
    const uint32_t s = ts <= layout.TsCount() ? static_cast<uint32_t>(layout.FirstSectorOfVTS(ts)) : 0;
    settle(titles.TitleSetStartingSector(i), s, false);
    titles.SetTitleSetStartingSector(i, s);
  }
  return changed;
}

}  // namespace zel
