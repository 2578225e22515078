/*
 * Binds the cell address table, the VOBU address map and the time map of a DVD IFO file to raw
 * bytes, and lays out new ones. SetTableBase checks that each header, count and offset lies inside
 * the available bytes before using it, and sets the table size only after that. AllocFor goes the
 * other way, computing the size from the entry counts and storing the matching end address. An end
 * address is the offset of the last byte, so it is one less than the size it describes.
 */
#include "dvd/address_tables.h"

#include "dvd/ifo_part.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {
// A table whose extent its end address gives: the header fits, the end address lies inside
// the block and leaves room for the header.
void CheckExtent(const TIfoPart& T, int64_t EndOffset, int64_t HeaderSize, const char* Table) {
  // The end address field itself has to be inside the block before GetDWords may read it.
  if (!T.Fits(0, EndOffset + 4)) Raise<EIfoError>(std::string(Table) + ": header past the end of the file");
  const uint32_t e = T.GetDWords(EndOffset);
  // Widened to 64 bits because an end address of ffffffff plus 1 would wrap to 0 in 32 bits and
  // pass the test.
  if (uint64_t{e} + 1 > T.Available())
    Raise<EIfoError>(Format("%s: end address %.8x lies past the %d bytes of the file",
                            {Table, e, static_cast<int64_t>(T.Available())}));
  // For an 8-byte header, end address 7 is the smallest accepted and means a table without
  // entries; 6 describes 7 bytes and is refused.
  if (int64_t{e} + 1 < HeaderSize)
    Raise<EIfoError>(
        Format("%s: end address %.8x lies before the %d bytes of the header", {Table, e, HeaderSize}));
}
}  // namespace

void TCell_Address_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  // Clears the size first, so an empty table or an exception from the check does not leave the
  // size of an earlier block behind.
  SetTableSize(0);
  if (Empty()) return;
  CheckExtent(*this, 4, 8, "C_ADT");
  SetTableSize(EndAddressTableSize(EndAddress()));
}

void TCell_Address_Table::AllocFor(int NCells) {
  // Each cell entry takes 12 bytes after the 8-byte header, so 3 cells request 44. Allocation must
  // come first, since the end address is derived from TableSize().
  AllocTable(12 * NCells + 8);
  SetEndAddress(static_cast<uint32_t>(TableSize() - 1));
}

void TVOBU_Address_Map::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  SetTableSize(0);
  if (Empty()) return;
  CheckExtent(*this, 0, 4, "VOBU_ADMAP");
  SetTableSize(EndAddressTableSize(EndAddress()));
}

int32_t TVOBU_Address_Map::Count() const {
  if (Empty()) return 0;
  // The size in bytes divided by 4 gives the 32-bit words, and one of them is the end address. End
  // address 23 means 24 bytes, 6 words and 5 entries.
  return static_cast<int32_t>(((uint64_t{EndAddress()} + 1) >> 2) - 1);
}

int TVOBU_Address_Map::IndexOf(uint32_t VobuSector) const {
  // Searches from the end, so if a sector occurs twice the higher index is returned. An empty map
  // gives -1.
  for (int i = Count() - 1; i >= 0; --i)
    if (VOBUStartingSectorWithinVob(i) == VobuSector) return i;
  return -1;
}

void TVOBU_Address_Map::AllocFor(int NumberOfvobu) {
  AllocTable(4 * NumberOfvobu + 4);
  SetEndAddress(static_cast<uint32_t>(TableSize() - 1));
}

void TTime_Map::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  SetTableSize(0);
  if (Empty()) return;
  static constexpr const char* kTable = "VTS_TMAPTI";
  // Each check covers just what the next read needs: the header before the chain count, the
  // pointers before the offsets, and a map's 4 bytes before its entry count.
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int chains = NumberOfProgramChains();
  Require(Fits(0, 8 + 4 * int64_t{chains}), kTable, Format("%d map pointers do not fit the file", {chains}));
  // The size is rebuilt from the counts. Two chains with 3 and 5 entries need 16 bytes for header
  // and pointers, then 16 and 24 for the maps, 56 in all.
  int64_t size = 4 * int64_t{chains} + 8;
  for (int p = 0; p < chains; ++p) {
    const int64_t map = OffsetToVTS_TMAP(p);
    Require(Fits(map, 4), kTable, Format("map %d at offset %d lies outside the file", {p, map}));
    const int entries = NumberOfEntries(p);
    Require(Fits(map, 4 + 4 * int64_t{entries}), kTable,
            Format("%d entries of map %d do not fit the file", {entries, p}));
    size += 4 * int64_t{entries} + 4;
  }
  const uint32_t e = EndAddress();
  // An end address beyond the rebuilt size is tolerated if it is still inside the file, and is
  // lowered to the last used byte. A smaller one must match exactly: for 56 bytes only 55 passes
  // the assertion.
  if (e >= size) {
    if (uint64_t{e} + 1 > Available)
      Raise<EIfoError>(Format("%s: end address %.8x lies past the %d bytes of the file",
                              {kTable, e, static_cast<int64_t>(Available)}));
    SetEndAddress(static_cast<uint32_t>(size - 1));
  } else {
    ZEL_ASSERT(int64_t{e} + 1 == size, Format("Time Map: End address %d doesn't match table size %d", {e, size}));
  }
  // Rounds up to whole sectors: with 2048-byte sectors, 56 bytes become 2048 and 2049 become 4096.
  SetTableSize(static_cast<int32_t>((size + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE * DVD_SECTOR_SIZE));
}

TDateTime TTime_Map::TimeAtSector(int32_t Sector) const {
  if (Empty()) return 0;
  const int chains = NumberOfProgramChains();
  for (int p = 0; p < chains; ++p) {
    // Each map is scanned from sector 0 again; the first map with an entry beyond Sector supplies
    // the answer.
    int64_t prev = 0;
    const int entries = NumberOfEntries(p);
    for (int e = 0; e < entries; ++e) {
      const int64_t s = static_cast<int32_t>(SectorOffsetOfNearestVOBU(p, e));
      if (s > Sector) {
        // Protects the division below, whose divisor is s - prev.
        if (s == prev) return 0;  // a first entry of 0 before a negative sector
        const double seconds = TimeUnit(p) * (static_cast<double>(Sector - prev) / static_cast<double>(s - prev) + e - 1);
        // TDateTime counts in days, so 43200 seconds become 0.5.
        return seconds / 86400.0;
      }
      prev = s;
    }
  }
  // No map has an entry beyond the sector.
  return 0;
}

void TTime_Map::AllocFor(std::span<const int> Entries) {
  const int chains = static_cast<int>(Entries.size());
  int64_t size = 4 * int64_t{chains} + 8;
  for (int n : Entries) size += 4 * int64_t{n} + 4;
  AllocTable(static_cast<int32_t>(size));
  SetNumberOfProgramChains(static_cast<uint16_t>(chains));
  SetEndAddress(static_cast<uint32_t>(size - 1));
  int64_t map = 4 * int64_t{chains} + 8;
  for (int p = 0; p < chains; ++p) {
    // The offset goes in before the entry count, because the count is stored in the map that the
    // offset points to. For 3 and 5 entries the maps start at 16 and 32. Chain and entry counts
    // must fit 16 bits.
    SetOffsetToVTS_TMAP(p, static_cast<uint32_t>(map));
    SetNumberOfEntries(p, static_cast<uint16_t>(Entries[static_cast<size_t>(p)]));
    map += 4 * int64_t{Entries[static_cast<size_t>(p)]} + 4;
  }
}

}  // namespace zel
