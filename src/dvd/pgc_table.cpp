/*
 * Reads, measures and edits one program chain in place: a fixed header with counts and 16-bit
 * offsets, followed by a command table, a program map and two cell tables. For existing data
 * SetTableBase comes first; it checks the sub-tables against the block and derives the size and
 * frame rate. Accessors then work out positions from the header on each call, so a changed offset
 * or count takes effect at once. New chains go the other way: LayOut or a Build method writes the
 * header fields, and entries are filled afterwards.
 */
#include "dvd/pgc_table.h"

#include <cstring>

#include "dvd/ifo_part.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {
constexpr const char* kTable = "PGC";
constexpr int kCellPlaybackSize = 24;
constexpr int kCellPositionSize = 4;
constexpr int kCommandSize = 8;
// Pre-command 0 of a built first-play chain: jump to title 1.
constexpr uint8_t kJumpToTitle1[kCommandSize] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

// The program map has one byte per program and is padded to an even length: 5 becomes 6, and 6
// stays 6.
int32_t EvenUp(int32_t n) { return (n + 1) & ~1; }

// The frame rate that a time's frame byte flags (bit 7 set: 30, else 25).
int RateOfFrameByte(uint8_t b) { return (b & 0x80) ? 30 : 25; }
}  // namespace

// Gives the same total that LayOut returns, so it can size the block beforehand. For 3 programs,
// 10 cells and 2 commands it is HEADER_SIZE + 4 + 280 + 24.
int32_t PGCSize(uint8_t Programs, uint8_t Cells, uint8_t Commands) {
  return TPGC_Table::HEADER_SIZE + EvenUp(Programs) + (kCellPlaybackSize + kCellPositionSize) * Cells +
         (Commands != 0 ? kCommandSize + kCommandSize * Commands : 0);
}

void TPGC_Table::SetTableBase(uint8_t* Base, size_t Available) {
  TIfoPart::SetTableBase(Base, Available);
  // The size is cleared before the checks, so it stays 0 when the part is detached or a check
  // raises.
  SetTableSize(0);
  if (Empty()) return;
  Require(Fits(0, HEADER_SIZE), kTable, Format("a program chain of %d bytes does not fit the %d bytes left",
                                               {HEADER_SIZE, static_cast<int64_t>(Available)}));
  const int cells = NumberOfCells(), programs = NumberOfPrograms();
  int32_t size = HEADER_SIZE;
  // Each sub-table must lie inside the block, whatever the offsets say.
  const auto sub = [&](uint16_t offset, int64_t bytes, const char* name) {
    // Offset 0 marks an absent sub-table, which adds nothing to the size. The total is the sum of
    // the sub-tables present, so gaps between them are not counted.
    if (offset == 0) return;
    Require(Fits(offset, bytes), kTable,
            Format("%s of %d bytes at offset %d lies outside the %d bytes left",
                   {name, bytes, offset, static_cast<int64_t>(Available)}));
    size += static_cast<int32_t>(bytes);
  };
  sub(OffsetToCellPositionInfoTable(), int64_t{kCellPositionSize} * cells, "cell position table");
  sub(OffsetToCellPlaybackInfoTable(), int64_t{kCellPlaybackSize} * cells, "cell playback table");
  sub(OffsetToProgramMap(), EvenUp(programs), "program map");
  if (const uint16_t ct = OffsetToCommand(); ct != 0) {
    // The first eight bytes hold the three counts, so they must be inside the block before the
    // full length can be worked out from them.
    Require(Fits(ct, 8), kTable, Format("command table at offset %d lies outside the block", {ct}));
    const int64_t n = int64_t{CtNumberOfPreCommands()} + CtNumberOfPostCommands() + CtNumberOfCellCommands();
    sub(ct, kCommandSize * n + 8, "command table");
  }
  // Cells need a playback table, but the position table may be missing; Cpo raises in that case.
  Require(cells == 0 || OffsetToCellPlaybackInfoTable() != 0, kTable,
          Format("%d cells without a cell playback table", {cells}));
  Require(programs == 0 || OffsetToProgramMap() != 0, kTable,
          Format("%d programs without a program map", {programs}));
  SetTableSize(size);
  // Byte 7 is the frame byte of the chain's playback time. StoreFps sets the field without the
  // override that SetFps may have in a table class.
  StoreFps(static_cast<uint8_t>(RateOfFrameByte(GetBytes(7))));
}

int64_t TPGC_Table::Indexed(int64_t First, int64_t Width, int i, int Count) const {
  if (i < 0 || i >= Count) Raise<EIfoError>(Format("PGC: entry %d is outside the %d entries", {i, Count}));
  return First + Width * i;
}

// Rejects a missing table and a negative index. The caller keeps i below NumberOfCells, because At
// checks against the block and not against the cell count.
int64_t TPGC_Table::Cpi(int i) const {
  const uint16_t off = OffsetToCellPlaybackInfoTable();
  Require(off != 0 && i >= 0, kTable, Format("no cell playback entry %d", {i}));
  return off + int64_t{kCellPlaybackSize} * i;
}

int64_t TPGC_Table::Cpo(int i) const {
  const uint16_t off = OffsetToCellPositionInfoTable();
  Require(off != 0 && i >= 0, kTable, Format("no cell position entry %d", {i}));
  return off + int64_t{kCellPositionSize} * i;
}

// Commands of the three kinds lie in one run: pre (0), post (1), then cell (2). With 2 pre and 1
// post commands, cell command 0 is at ct + 8 + 8 * 3.
int64_t TPGC_Table::CommandOffset(int Kind, int i, bool Check) const {
  const uint16_t ct = OffsetToCommand();
  Require(ct != 0, kTable, "no command table");
  const uint16_t counts[3] = {CtNumberOfPreCommands(), CtNumberOfPostCommands(), CtNumberOfCellCommands()};
  // The getters ask for this check and the setters do not, so a command can be stored before its
  // count is raised. The counts of earlier kinds must already be final, as they shift the position
  // of later ones.
  if (Check) ZEL_ASSERT(i >= 0 && i < counts[Kind], "Assertion failure");
  int64_t before = 0;
  for (int k = 0; k < Kind; ++k) before += counts[k];
  return ct + 8 + kCommandSize * (before + i);
}

// Field is the byte offset of one count in the command table, so the table's offset must be set
// first. The end address at ct + 6 is kept in step as the last byte relative to ct: 3 commands
// give 8 * 3 + 7 = 31. Commands already stored are not moved.
void TPGC_Table::SetCommandCount(int Field, uint16_t Value) {
  const uint16_t ct = OffsetToCommand();
  SetWords(ct + Field, Value);
  const uint32_t n = uint32_t{CtNumberOfPreCommands()} + CtNumberOfPostCommands() + CtNumberOfCellCommands();
  SetWords(ct + 6, static_cast<uint16_t>(kCommandSize * n + 7));
}

namespace {
// Copies the bytes in memory order with no big-endian swap, so a command survives a load and store
// unchanged. memcpy also avoids any alignment demand on the offset.
uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
}  // namespace

uint64_t TPGC_Table::CtPreCommands(int i) const { return Load8(At(CommandOffset(0, i, true), 8)); }
uint64_t TPGC_Table::CtPostCommands(int i) const { return Load8(At(CommandOffset(1, i, true), 8)); }
uint64_t TPGC_Table::CtCellCommands(int i) const { return Load8(At(CommandOffset(2, i, true), 8)); }
void TPGC_Table::SetCtPreCommands(int i, uint64_t v) { Store8(At(CommandOffset(0, i, false), 8), v); }
void TPGC_Table::SetCtPostCommands(int i, uint64_t v) { Store8(At(CommandOffset(1, i, false), 8), v); }
void TPGC_Table::SetCtCellCommands(int i, uint64_t v) { Store8(At(CommandOffset(2, i, false), 8), v); }

void TPGC_Table::SetPmEntryCellNumber(int i, uint8_t v) {
  ZEL_ASSERT(i >= 0 && i < NumberOfCells(), "Assertion failure");
  SetBytes(OffsetToProgramMap() + i, v);
}

// Buf must have room for 64 bytes: 16 entries of 4 bytes, in the stored colour form without
// conversion.
void TPGC_Table::CopyClut(void* Buf) const { std::memcpy(Buf, ClutAddress(), 64); }

uint32_t TPGC_Table::CLUTAsRGB(int i) const {
  uint8_t rgb[3];
  YCrCbToRGB(At(Indexed(164, 4, i, 16), 4), rgb);
  // Red goes to the low byte, the layout that SetCLUTAsRGB takes back.
  return rgb[0] | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16);
}

void TPGC_Table::SetCLUTAsRGB(int i, uint32_t Color) { RGBToYCrCb(Color, At(Indexed(164, 4, i, 16), 4)); }

uint32_t TPGC_Table::CLUTAsTBGRA(int i) const {
  uint8_t bgr[3];
  YCrCbToBGR(At(Indexed(164, 4, i, 16), 4), bgr);
  // Blue goes to the low byte here, and the top byte stays 0.
  return bgr[0] | (uint32_t{bgr[1]} << 8) | (uint32_t{bgr[2]} << 16);
}

TDateTime TPGC_Table::PlaybackTimeAsTime() const {
  const uint8_t* t = At(4, 4);
  const int rate = RateOfFrameByte(t[3]);
  // The result is a fraction of a day: 01:30:00 gives 1/24 + 30/1440 = 0.0625. The mask 0x3F
  // removes the rate flag from the frame byte before decoding.
  return BCDToInt(t[0]) / 24.0 + BCDToInt(t[1]) / 1440.0 + BCDToInt(t[2]) / 86400.0 +
         (BCDToInt(t[3] & 0x3F) * 1000.0 / rate) / 86400000.0;
}

std::string TPGC_Table::PlaybackTimeAsText() const {
  const uint8_t* t = At(4, 4);
  // BCD bytes printed in hexadecimal show their decimal digits directly, so 0x59 appears as 59
  // with no conversion.
  return Format("%.2x:%.2x:%.2x.%.2x / (%d fps)", {t[0], t[1], t[2], t[3] & 0x3F, RateOfFrameByte(t[3])});
}

int64_t TPGC_Table::TimeToMicroseconds(const uint8_t* t) {
  // Frames are multiplied before dividing, to keep precision: 15 frames at 30 fps give 500000. The
  // division truncates, so 1 frame gives 33333.
  return BCDToInt(t[0]) * int64_t{3600000000} + BCDToInt(t[1]) * int64_t{60000000} +
         BCDToInt(t[2]) * int64_t{1000000} + BCDToInt(t[3] & 0x3F) * int64_t{1000000} / RateOfFrameByte(t[3]);
}

int64_t TPGC_Table::CellPlaybackTimeAsAVTimeStamp(int Index) const {
  return TimeToMicroseconds(At(Cpi(Index) + 4, 4));
}

// Adds up the cells before Index, so cell 0 starts at 0. Each call walks from the first cell
// again, and the truncation of each cell's frames adds up.
int64_t TPGC_Table::CellStartTimeAsAvTimeStamp(int Index) const {
  int64_t sum = 0;
  for (int i = 0; i < Index; ++i) sum += CellPlaybackTimeAsAVTimeStamp(i);
  return sum;
}

int TPGC_Table::CellIndexOfSector(uint32_t aSector) const {
  const int cells = NumberOfCells();
  // The end sector belongs to the cell, and the first matching cell wins. The + 1 is done in 64
  // bits, because an end of 0xFFFFFFFF would otherwise wrap to 0 and match nothing.
  for (int i = 0; i < cells; ++i)
    if (CpiFirstVOBUStartSector(i) <= aSector && uint64_t{aSector} < uint64_t{CpiLastVOBUEndSector(i)} + 1) return i;
  return -1;
}

void TPGC_Table::BuildNewFirstPlayPGC() {
  AllocTable(DVD_SECTOR_SIZE);
  std::memset(TableBase(), 0, DVD_SECTOR_SIZE);  // a block owned before keeps its bytes otherwise
  SetPlaybackTime(0);
  // The offset has to precede the count, which is stored inside the command table that the offset
  // locates.
  SetOffsetToCommand(HEADER_SIZE);
  SetCtNumberOfPreCommands(1);
  std::memcpy(At(HEADER_SIZE + 8, 8), kJumpToTitle1, 8);
}

// Works on a block that is already attached and changes neither its size nor TableSize. Just
// command 0 is written; with a larger nCmd the other slots keep what the block holds.
void TPGC_Table::BuildInPlaceFirstPlayPGC(uint8_t nCmd) {
  SetPlaybackTime(0);
  SetOffsetToCommand(HEADER_SIZE);
  SetCtNumberOfPreCommands(nCmd);
  std::memcpy(At(HEADER_SIZE + 8, 8), kJumpToTitle1, 8);
}

// Writes the program and cell counts and the offsets, and returns the bytes used; it neither
// allocates nor fills entries, and the command counts are set separately. With 3 programs, 10
// cells and 2 commands, the map is at HEADER_SIZE + 24, playback at + 28, positions at + 268 and
// the end at + 308.
int32_t TPGC_Table::LayOut(uint8_t Programs, uint8_t Cells, uint8_t Commands) {
  SetNumberOfPrograms(Programs);
  SetNumberOfCells(Cells);
  int32_t p = HEADER_SIZE;
  if (Commands != 0) {
    // The casts to 16 bits lose nothing: even with 255 of each kind the sub-tables take 2048 + 256
    // + 7140 = 9444 bytes after the header.
    SetOffsetToCommand(static_cast<uint16_t>(p));
    p += kCommandSize * Commands + 8;
  } else {
    // Absent tables get an explicit 0, which clears an offset left from an earlier layout and is
    // what SetTableBase reads as absent.
    SetOffsetToCommand(0);
  }
  if (Programs != 0) {
    SetOffsetToProgramMap(static_cast<uint16_t>(p));
    p += EvenUp(Programs);
  } else {
    SetOffsetToProgramMap(0);
  }
  if (Cells != 0) {
    SetOffsetToCellPlaybackInfoTable(static_cast<uint16_t>(p));
    SetOffsetToCellPositionInfoTable(static_cast<uint16_t>(p + kCellPlaybackSize * Cells));
    p += (kCellPlaybackSize + kCellPositionSize) * Cells;
  } else {
    SetOffsetToCellPlaybackInfoTable(0);
    SetOffsetToCellPositionInfoTable(0);
  }
  return p;
}

}  // namespace zel
