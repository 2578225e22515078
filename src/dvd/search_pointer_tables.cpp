/*
 * Checks and builds the lookup tables of the information files: titles, the chapters of titles,
 * parental masks by country, and copies of title set attributes. Setting a base confirms that the
 * header fits, then that the end address and the stored offsets stay inside their bounds, so that
 * later getters can follow them. The allocating methods size the block from the counts and write
 * the end address as the last byte, one less than the size. Offsets count from the start of the
 * table.
 */
#include "dvd/search_pointer_tables.h"

#include <cstring>

#include "dvd/ifo.h"
#include "dvd/ifo_part.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {
// The end address of a table whose extent it gives: inside the block and not before From.
void CheckEndAddress(const TIfoPart& T, uint32_t End, int64_t From, const char* Table) {
  // The 64-bit sum keeps an end address of FFFFFFFF from wrapping to 0.
  if (uint64_t{End} + 1 > T.Available())
    Raise<EIfoError>(Format("%s: end address %.8x lies past the %d bytes of the file",
                            {Table, End, static_cast<int64_t>(T.Available())}));
  // A table that is only its header passes: with From = 8, an end of 7 is accepted and 6 raises.
  if (int64_t{End} + 1 < From)
    Raise<EIfoError>(
        Format("%s: end address %.8x lies before the %d bytes of the header", {Table, End, From}));
}
}  // namespace

void TVMG_PTT_SRPT_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  SetTableSize(0);
  if (Empty()) return;
  static constexpr const char* kTable = "VMG_PTT_SRPT";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int n = NumberOfTitles();
  const uint32_t e = EndAddress();
  // Last byte of an 8-byte header and 12 bytes per title: 3 titles end at 12 * 3 + 7 = 43.
  const int64_t last = 12 * int64_t{n} + 7;
  Require(Fits(0, last + 1), kTable, Format("%d titles do not fit the file", {n}));
  // An end address that is too large is cut back to the titles, provided it lies inside the block;
  // one that is too small fails the assertion.
  if (e > last) {
    CheckEndAddress(*this, e, last + 1, kTable);
    SetEndAddress(static_cast<uint32_t>(last));
  } else {
    ZEL_ASSERT(e == last, Format("VMG_PTT_SRPT: Inconsistent end address %.8x for the number of titles %d", {e, n}));
  }
  // Read again from the block because the branch above may have rewritten it.
  SetTableSize(EndAddressTableSize(EndAddress()));
}

// Starts title i as the first title of title set i + 1, with one angle and one chapter.
void TVMG_PTT_SRPT_Table::Allocfor(int N) {
  AllocTable(12 * N + 8);
  SetNumberOfTitles(static_cast<uint16_t>(N));
  SetEndAddress(static_cast<uint32_t>(12 * N + 7));
  for (int i = 0; i < N; ++i) {
    SetNumberOfAngles(i, 1);
    SetNumberOfChapters(i, 1);
    SetVideoTitleSetNumber(i, static_cast<uint8_t>(i + 1));
    SetTitleNumberWithinVTS(i, 1);
  }
}

void TVTS_PTT_SRPT_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  SetTableSize(0);
  if (Empty()) return;
  static constexpr const char* kTable = "VTS_PTT_SRPT";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int n = NumberOfTitles();
  const uint32_t e = EndAddress();
  CheckEndAddress(*this, e, 8 + 4 * int64_t{n}, kTable);
  for (int i = 0; i < n; ++i) {
    const uint32_t off = OffsetToPTTForTitle(i);
    // The lower bound keeps chapters clear of the offset list. The upper bound admits the position
    // just past the end, so a last title without chapters is accepted.
    Require(off >= 8 + 4 * int64_t{n} && off <= int64_t{e} + 1, kTable,
            Format("chapters of title %d at offset %d lie outside the table", {i + 1, off}));
  }
  SetTableSize(EndAddressTableSize(e));
}

// Counts the 4-byte chapter entries of the titles together, from what is left after the header and
// the offset list. With 2 titles and an end address of 31, 32 - 8 - 8 = 16 bytes give 4 parts; a
// negative remainder gives 0.
int TVTS_PTT_SRPT_Table::NumberOfParts() const {
  if (Empty()) return 0;
  const int64_t bytes = int64_t{EndAddress()} + 1 - 8 - 4 * int64_t{NumberOfTitles()};
  return bytes > 0 ? static_cast<int>(bytes / 4) : 0;
}

void TVTS_PTT_SRPT_Table::AllocFor(int N, int TTU) {
  AllocTable(4 * N + 4 * TTU + 8);
  SetEndAddress(static_cast<uint32_t>(TableSize() - 1));
  SetNumberOfTitles(static_cast<uint16_t>(N));
  SetOffsetToPTTForTitle(0, static_cast<uint32_t>(4 * N + 8));
  for (int k = 0; k < TTU; ++k) {
    // Part k leads to program k + 1 of chain 1, as both numbers count from 1.
    SetPGCN(k, 1);
    SetPGN(k, static_cast<uint16_t>(k + 1));
  }
}

void TVMG_PTL_MAIT_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  if (Empty()) return;
  static constexpr const char* kTable = "VMG_PTL_MAIT";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int countries = NumberOfCountries();
  CheckEndAddress(*this, EndAddress(), 8 + 8 * int64_t{countries}, kTable);
  // Each country has 8 levels of 2-byte masks, one for each title set and one more for index 0,
  // hence 16 * (sets + 1) bytes.
  const int64_t block = 16 * (int64_t{NumberOfTitleSets()} + 1);
  for (int c = 0; c < countries; ++c)
    Require(Fits(OffsetToPTL_MAIT(c), block), kTable,
            Format("masks of country %d at offset %d lie outside the file", {c, OffsetToPTL_MAIT(c)}));
}

int64_t TVMG_PTL_MAIT_Table::Mask(int c, int vts, int level) const {
  const int sets = NumberOfTitleSets();
  Require(level >= 1 && level <= 8 && vts >= 0 && vts <= sets && c >= 0 && c < NumberOfCountries(),
          "VMG_PTL_MAIT", Format("no mask for country %d, title set %d, level %d", {c, vts, level}));
  // Levels are stored from 8 down to 1, each a row of sets + 1 masks. With 3 sets and the
  // country's masks at 24, level 7 of title set 2 lies at 24 + 2 * 4 * 1 + 2 * 2 = 36.
  return int64_t{OffsetToPTL_MAIT(c)} + 2 * (int64_t{sets} + 1) * (8 - level) + 2 * int64_t{vts};
}

void TVMG_VTS_ATRT_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  if (Empty()) return;
  static constexpr const char* kTable = "VMG_VTS_ATRT";
  Require(Fits(0, 8), kTable, "header past the end of the file");
  const int n = NumberOfTitleSets();
  CheckEndAddress(*this, EndAddress(), 8 + 4 * int64_t{n}, kTable);
  for (int i = 0; i < n; ++i)
    Require(Fits(OffsetToVTS_ATRT(i), ENTRY_SIZE), kTable,
            Format("attributes of title set %d at offset %d lie outside the file", {i + 1, OffsetToVTS_ATRT(i)}));
}

void TVMG_VTS_ATRT_Table::AllocFor(std::span<TIfo* const> IFOList) {
  const int n = static_cast<int>(IFOList.size());
  // Per title set, 4 bytes of offset and 776 of entry: a 4-byte end address, 4 bytes copied from
  // 0x22 and 768 from 0x100 of its information file.
  AllocTable(780 * n + 8);
  SetEndAddress(static_cast<uint32_t>(TableSize() - 1));
  SetNumberOfTitleSets(static_cast<uint16_t>(n));
  for (int i = 0; i < n; ++i) {
    const uint32_t entry = static_cast<uint32_t>(4 * n + 8 + ENTRY_SIZE * i);
    SetOffsetToVTS_ATRT(i, entry);
    // Counted from the start of the entry, not of the table.
    SetVTS_ATRT_EndAddress(i, ENTRY_SIZE - 1);
    // Raw copies keep the stored byte order, so no conversion is needed.
    std::memcpy(At(entry + 4, 4), IFOList[static_cast<size_t>(i)]->At(0x22, 4), 4);
    std::memcpy(At(entry + 8, 768), IFOList[static_cast<size_t>(i)]->At(0x100, 768), 768);
  }
}

}  // namespace zel
