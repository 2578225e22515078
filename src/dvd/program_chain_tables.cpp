/*
 * Reads and builds the two blocks that hold program chains: a title set's flat list and the menu
 * list nested by language unit. Setting a base walks the stored pointers, opens the chains they
 * name over the same block and adds up the bytes found; that sum then settles the end address and
 * gives the table size. Allocation runs the other way: it adds up the sizes first, allocates once,
 * then writes counts, pointers and chains from front to back. Positions count from the table's
 * start, except those of menu chains, which count from their language unit.
 */
#include "dvd/program_chain_tables.h"

#include <unordered_map>

#include "dvd/ifo_part.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {
// Bounds the sum over the language units: one unit's count is a 16-bit field and cannot pass this
// bound alone.
constexpr size_t kMaxMenus = 65535;

// Rounds up to whole sectors: an exact multiple stays as it is, one byte more takes a further
// sector, and 0 stays 0.
int32_t SectorsUp(int64_t size) {
  return static_cast<int32_t>((size + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE * DVD_SECTOR_SIZE);
}
}  // namespace

// A new chain at Offset of Owner's block, its parent the owner's parent; EIfoError when the
// offset lies outside the block.
static std::unique_ptr<TPGC_Table> MakePGC(TIfoPart& Owner, int64_t Offset, const char* Table) {
  // This must come before the subtraction below, which is unsigned and would wrap for an offset
  // past the block.
  if (!Owner.Fits(Offset, 1))
    Raise<EIfoError>(Format("%s: program chain at offset %d lies outside the %d bytes of the table",
                            {Table, Offset, static_cast<int64_t>(Owner.Available())}));
  auto pgc = std::make_unique<TPGC_Table>(Owner.Parent());
  // The chain is given the whole rest of the block, since its length is known only once its own
  // counts and offsets are read.
  pgc->SetTableBase(Owner.TableBase() + Offset, Owner.Available() - static_cast<size_t>(Offset));
  return pgc;
}

// Checks the stored end address against the block and the size counted from the contents:
// past the block the table does not fit; at or past the size it is rewritten to size - 1.
template <class Table>
static void SettleEndAddress(Table& T, int64_t Size, const char* Name) {
  const uint32_t e = T.EndAddress();
  // Widened to 64 bits before adding 1, because an end address of FFFFFFFF would otherwise wrap to
  // 0 and pass.
  if (uint64_t{e} + 1 > T.Available())
    Raise<EIfoError>(Format("%s: end address %.8x lies past the %d bytes of the file",
                            {Name, e, static_cast<int64_t>(T.Available())}));
  // With a counted size of 300, a stored end of 2047 becomes 299, while a stored end of 250 is
  // kept.
  if (e >= Size) T.SetEndAddress(static_cast<uint32_t>(Size - 1));
}

void TTitle_Program_Chain_Table::SetTableBase(uint8_t* Base, size_t Available) {
  // The old chains point into the previous block, so they go before the base changes.
  FPGCs.clear();
  TIfoPart::SetTableBase(Base, Available);
  // The size stays 0 if a check below raises, and for an empty table.
  SetTableSize(0);
  if (Empty()) return;
  static constexpr const char* kTable = "VTS_PGCI";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int n = NumberOfProgramChains();
  // The pointers must fit before the loop reads them; 3 chains need 8 + 3 * 8 = 32 bytes.
  Require(Fits(0, 8 * int64_t{n} + 8), kTable, Format("%d search pointers do not fit the file", {n}));
  int64_t size = 8 * int64_t{n} + 8;
  std::unordered_map<int64_t, std::shared_ptr<TPGC_Table>> byOffset;
  for (int i = 0; i < n; ++i) {
    const int64_t offset = OffsetToVTS_PGC(i);
    std::shared_ptr<TPGC_Table>& chain = byOffset[offset];
    if (!chain) {
      chain = MakePGC(*this, offset, kTable);
      // Counted only when an offset is first met, so pointers that share a chain do not inflate
      // the size.
      size += chain->TableSize();
    }
    FPGCs.push_back(chain);
  }
  SettleEndAddress(*this, size, kTable);
  // The end address keeps the exact byte count, while the table size is rounded up to sectors.
  SetTableSize(SectorsUp(size));
}

TPGC_Table* TTitle_Program_Chain_Table::VTS_PGC(int PCIndex) const {
  if (PCIndex < 0 || PCIndex >= Count()) Raise<EIfoError>(Format("List index out of bounds (%d)", {PCIndex}));
  return FPGCs[static_cast<size_t>(PCIndex)].get();
}

// Opens a chain over the block already allocated and appends it; writing the search pointer is
// left to the caller. The owner's frame rate is set afterwards because setting the base takes the
// rate from the chain's stored playback time.
TPGC_Table* TTitle_Program_Chain_Table::AddPGC(int64_t Offset) {
  FPGCs.push_back(MakePGC(*this, Offset, "VTS_PGCI"));
  TPGC_Table* pgc = FPGCs.back().get();
  pgc->SetFps(Fps());
  return pgc;
}

void TTitle_Program_Chain_Table::AllocFor(int NPgm) {
  FPGCs.clear();
  AllocTable(NPgm * 244 + 42);
  SetNumberOfProgramChains(1);
  SetEndAddress(static_cast<uint32_t>(TableSize() - 1));
  SetPGCCategory(0, 0x81000000);
  // The chain follows the 8-byte header and a single 8-byte search pointer.
  SetOffsetToVTS_PGC(0, 16);
  TPGC_Table* pgc = AddPGC(16);
  pgc->SetNumberOfPrograms(1);
  pgc->SetNumberOfCells(1);
  pgc->SetOffsetToCommand(0);
  // The offsets count from the chain's start: the map follows the 236-byte header and takes 2
  // bytes, the cell's playback entry runs from 238 for 24 bytes, and its position entry starts at
  // 262.
  pgc->SetOffsetToProgramMap(236);
  pgc->SetOffsetToCellPlaybackInfoTable(238);
  pgc->SetOffsetToCellPositionInfoTable(262);
  // Needs the cell count set above, since an index not below that count is refused.
  pgc->SetPmEntryCellNumber(0, 1);
  pgc->SetCpiCellType(0, 2);
  pgc->SetCpoVobID(0, 1);
  pgc->SetCpoCellID(0, 1);
}

// Works in two passes: the first adds up the chain sizes for one allocation, the second places the
// chains. With N = 2 the first chain starts at 8 + 2 * 8 = 24, and the second right after it.
void TTitle_Program_Chain_Table::AllocFor(int N, std::span<const uint8_t> Programs,
                                          std::span<const uint8_t> Cells, std::span<const uint8_t> Commands) {
  ZEL_ASSERT(N >= 0 && Programs.size() >= static_cast<size_t>(N) && Cells.size() >= static_cast<size_t>(N) &&
                 Commands.size() >= static_cast<size_t>(N),
             "Assertion failure");
  int64_t size = 8 * int64_t{N} + 8;
  for (int k = 0; k < N; ++k) size += PGCSize(Programs[k], Cells[k], Commands[k]);
  FPGCs.clear();
  AllocTable(static_cast<int32_t>(size));
  SetNumberOfProgramChains(static_cast<uint16_t>(N));
  SetEndAddress(static_cast<uint32_t>(size - 1));
  int64_t pos = 8 * int64_t{N} + 8;
  for (int k = 0; k < N; ++k) {
    SetPGCCategory(k, k == 0 ? 0x81000000u : static_cast<uint32_t>(k + 1) << 24);
    SetOffsetToVTS_PGC(k, static_cast<uint32_t>(pos));
    pos += AddPGC(pos)->LayOut(Programs[k], Cells[k], Commands[k]);
  }
  // Holds only while PGCSize and LayOut agree on the size of a chain, so a change to one must be
  // matched in the other.
  ZEL_ASSERT(pos == TableSize(), "Assertion failure");
}

void TMenu_Program_Chain_Table::SetTableBase(uint8_t* Base, size_t Available) {
  FPGCs.clear();
  TIfoPart::SetTableBase(Base, Available);
  SetTableSize(0);
  if (Empty()) return;
  static constexpr const char* kTable = "PGCI_UT";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int nlu = NumberOfLanguageUnits();
  Require(Fits(0, 8 * int64_t{nlu} + 8), kTable, Format("%d language units do not fit the file", {nlu}));
  int64_t size = 8 * int64_t{nlu} + 8;
  std::unordered_map<int64_t, std::shared_ptr<TPGC_Table>> byOffset;  // a chain named twice is one chain
  for (int lu = 0; lu < nlu; ++lu) {
    const int64_t off = OffsetToVTSM_LU(lu);
    // The unit's 8-byte header must fit before its menu count is read, and the menu pointers must
    // fit before they are followed.
    Require(Fits(off, 8), kTable, Format("language unit %d at offset %d lies outside the file", {lu, off}));
    const int menus = NumberOfMenus(lu);
    Require(Fits(off, 8 * int64_t{menus} + 8), kTable,
            Format("%d menus of language unit %d do not fit the file", {menus, lu}));
    size += 8 * int64_t{menus} + 8;
    // Real discs list a few hundred menus; the bound keeps a forged table from making millions.
    Require(FPGCs.size() + static_cast<size_t>(menus) <= kMaxMenus, kTable,
            Format("more than %d menu program chains", {static_cast<int64_t>(kMaxMenus)}));
    for (int m = 0; m < menus; ++m) {
      // The start byte counts from the language unit: a unit at 16 with start byte 16 puts the
      // chain at 32 in the table.
      const int64_t offset = off + VTSM_PGCI_Start_Byte(lu, m);
      std::shared_ptr<TPGC_Table>& chain = byOffset[offset];
      if (!chain) {
        chain = MakePGC(*this, offset, kTable);
        size += chain->TableSize();
      }
      FPGCs.push_back(chain);
    }
  }
  SettleEndAddress(*this, size, kTable);
  SetTableSize(SectorsUp(size));
}

TPGC_Table* TMenu_Program_Chain_Table::PGC_Tables(int Index) const {
  if (Index < 0 || Index >= PGC_Tables_Count())
    Raise<EIfoError>(Format("List index out of bounds (%d)", {Index}));
  return FPGCs[static_cast<size_t>(Index)].get();
}

// The chains lie in one flat list, so the menus of the units before are skipped. With units of 3
// and 2 menus, chain 1 of unit 1 is item 3 + 1 = 4. The counts are read from the block on each
// call and must still match the list as it was built.
TPGC_Table* TMenu_Program_Chain_Table::VMGM_PGC(int LuIndex, int PGCIndex) const {
  int64_t index = PGCIndex;
  for (int lu = 0; lu < LuIndex; ++lu) index += NumberOfMenus(lu);
  ZEL_ASSERT(index >= 0 && index < PGC_Tables_Count(),
             Format("GetVMG_PGC: Index (%d) is out of bound (%d) - LuIndex %d, PgcIndex %d",
                    {index, PGC_Tables_Count(), LuIndex, PGCIndex}));
  return FPGCs[static_cast<size_t>(index)].get();
}

// Menus has one count per language unit, while Programs, Cells and Commands have one value per
// chain, running on through the units in order.
void TMenu_Program_Chain_Table::AllocFor(int NLu, std::span<const uint8_t> Menus,
                                         std::span<const uint8_t> Programs, std::span<const uint8_t> Cells,
                                         std::span<const uint8_t> Commands) {
  ZEL_ASSERT(NLu >= 0 && Menus.size() >= static_cast<size_t>(NLu), "Assertion failure");
  size_t chains = 0;
  for (int i = 0; i < NLu; ++i) chains += Menus[i];
  ZEL_ASSERT(Programs.size() >= chains && Cells.size() >= chains && Commands.size() >= chains,
             "Assertion failure");
  int64_t size = 8 * int64_t{NLu} + 8;
  for (int i = 0; i < NLu; ++i) size += 8 * int64_t{Menus[i]} + 8;
  for (size_t k = 0; k < chains; ++k) size += PGCSize(Programs[k], Cells[k], Commands[k]);
  FPGCs.clear();
  AllocTable(static_cast<int32_t>(size));
  SetNumberOfLanguageUnits(static_cast<uint16_t>(NLu));
  SetEndAddress(static_cast<uint32_t>(size - 1));
  int64_t off = 8 * int64_t{NLu} + 8;
  size_t k = 0;
  for (int i = 0; i < NLu; ++i) {
    SetLanguageCode(i, "en");
    SetMenuExistence(i, 0x80);
    // Must precede the menu count and the menu entries, whose setters find the unit through this
    // stored offset.
    SetOffsetToVTSM_LU(i, static_cast<uint32_t>(off));
    SetNumberOfMenus(i, Menus[i]);
    // Position inside the unit, starting after its header and menu pointers; off is the unit's
    // position in the table.
    int64_t pos = 8 * int64_t{Menus[i]} + 8;
    for (int m = 0; m < Menus[i]; ++m, ++k) {
      SetVTSM_PGC_Category_menu_mask(i, m, m == 0 ? 0x83 : 0);
      SetVTSM_PGCI_Start_Byte(i, m, static_cast<uint32_t>(pos));
      FPGCs.push_back(MakePGC(*this, off + pos, "PGCI_UT"));
      TPGC_Table* pgc = FPGCs.back().get();
      pgc->SetFps(Fps());
      pgc->SetPlaybackTime(0);
      pos += pgc->LayOut(Programs[k], Cells[k], Commands[k]);
    }
    // Relative to the unit as well: at this point pos is the unit's full length, which also moves
    // off to the next unit.
    SetEndAddressOfThisLU(i, static_cast<uint32_t>(pos - 1));
    off += pos;
  }
  ZEL_ASSERT(off == TableSize(), "Assertion failure");
}

}  // namespace zel
