// Program chains and their two containers.
#include "dvd/ifo_error.h"
#include "dvd/program_chain_tables.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>

#include "ifo_test_support.h"

namespace zel {
namespace {

using test::PutBE;
using test::TOwned;

// A chain of 3 programs, 5 cells and 2 pre-commands, all four sub-tables present.
std::vector<uint8_t> ThreeProgramsFiveCells(uint8_t FrameByte) {
  // The block is exactly full: 236 bytes of header, 24 of commands, 4 of program map, 120 of cell
  // playback and 20 of cell position make 404. Any count or offset that grows therefore runs past
  // the end, which the refusal test relies on.
  std::vector<uint8_t> b(404, 0);
  b[2] = 3;
  b[3] = 5;
  b[4] = 0x01;
  b[5] = 0x23;
  b[6] = 0x45;
  // The two top bits give the frame rate and the low six the frames in BCD: 0xC5 is 5 frames at
  // 30, 0x45 is 5 frames at 25.
  b[7] = FrameByte;
  PutBE(b, 228, 236, 2);        // commands: 8 + 2 x 8
  PutBE(b, 236, 2, 2);          // 2 pre-commands
  PutBE(b, 230, 236 + 24, 2);   // program map, 3 bytes rounded to 4
  PutBE(b, 232, 264, 2);        // cell playback, 5 x 24
  PutBE(b, 234, 264 + 120, 2);  // cell position, 5 x 4
  return b;
}

TEST(ProgramChain, SizeAndRateFromTheBlock) {
  TOwned<TPGC_Table> p(ThreeProgramsFiveCells(0xC5));
  EXPECT_EQ(p.TableSize(), 236 + 4 + 120 + 20 + 24);
  EXPECT_EQ(p.Fps(), 30);
  EXPECT_EQ(p.PlaybackTimeAsText(), "01:23:45.05 / (30 fps)");
  // The time is a fraction of a day, so multiplying by 86400 brings it back to seconds.
  EXPECT_NEAR(p.PlaybackTimeAsTime() * 86400, 3600 + 23 * 60 + 45 + 5 / 30.0, 1e-6);
  TOwned<TPGC_Table> q(ThreeProgramsFiveCells(0x45));
  EXPECT_EQ(q.Fps(), 25);
  EXPECT_EQ(q.PlaybackTimeAsText(), "01:23:45.05 / (25 fps)");
  // The flag 00 reads as 25 here (bit 7 clear), unlike the frame accessor.
  TOwned<TPGC_Table> r(ThreeProgramsFiveCells(0x05));
  EXPECT_EQ(r.Fps(), 25);
  // Each cell costs 24 + 4 bytes, the 3 map bytes round up to 4, and the commands need an 8-byte
  // header plus 8 each. A chain with no commands has no command table at all, not even its header.
  EXPECT_EQ(PGCSize(3, 5, 2), 236 + 4 + 140 + 24);
  EXPECT_EQ(PGCSize(0, 0, 0), 236);
}

TEST(ProgramChain, SubTablesOutsideTheBlockAreRefused) {
  struct Case {
    int offset;  // of the field changed
    uint32_t value;
    int width;
  };
  const Case cases[] = {
      {3, 255, 1},       // 255 cells: the cell tables run past the block
      {2, 255, 1},       // 255 programs
      {236, 0xFFFF, 2},  // pre-commands
      {228, 400, 2},     // command table at the block's end
      {232, 0xFFFF, 2},  // cell playback offset
      {234, 400, 2},     // cell position offset
      {230, 0, 2},       // programs without a map
      {232, 0, 2},       // cells without a playback table
  };
  for (const Case& c : cases) {
    // A fresh block for each case keeps the changed field the only fault. The error comes out of
    // the constructor, since TOwned sets the table base there.
    std::vector<uint8_t> b = ThreeProgramsFiveCells(0xC0);
    PutBE(b, static_cast<size_t>(c.offset), c.value, c.width);
    EXPECT_THROW(TOwned<TPGC_Table> p(b), EIfoError) << c.offset;
  }
  std::vector<uint8_t> cut = ThreeProgramsFiveCells(0xC0);
  // One byte less than the fixed header of 236.
  cut.resize(235);
  EXPECT_THROW(TOwned<TPGC_Table> p(cut), EIfoError);
}

TEST(ProgramChain, CellTimesAndSectors) {
  std::vector<uint8_t> b = ThreeProgramsFiveCells(0xC0);
  TOwned<TPGC_Table> p(b);
  const uint8_t times[5][4] = {
      {0x02, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x10, 0xC0}, {0x00, 0x00, 0x20, 0xC0}, {0, 0, 0, 0xD5}, {0, 0, 0, 0x40}};
  // Cell playback entries start at byte 264 and are 24 bytes long, with the time at +4. The five
  // cells last 2 hours, 10 seconds, 20 seconds, 15 frames and nothing.
  for (int i = 0; i < 5; ++i) std::memcpy(p.TableBase() + 264 + 24 * i + 4, times[i], 4);
  // The unit is the microsecond, so 2 hours already exceed what 32 bits can hold.
  EXPECT_EQ(p.CellPlaybackTimeAsAVTimeStamp(0), 7200000000);  // no 32-bit wrap-around
  EXPECT_EQ(p.CellPlaybackTimeAsAVTimeStamp(3), 500000);     // 15 frames at 30
  EXPECT_EQ(p.CellStartTimeAsAvTimeStamp(0), 0);
  EXPECT_EQ(p.CellStartTimeAsAvTimeStamp(-1), 0);
  // A start time is the sum of the cells before it, so the difference is cells 1 and 2: 10 + 20
  // seconds.
  EXPECT_EQ(p.CellStartTimeAsAvTimeStamp(3) - p.CellStartTimeAsAvTimeStamp(1), 30000000);
  EXPECT_EQ(p.CpiCellPlaybackTime(0), 2u * 3600 * 25);
  EXPECT_EQ(p.Fps(), 25);  // the frame accessor re-tunes the chain
  for (int i = 0; i < 5; ++i) {
    // Each cell covers 500 sectors and leaves a gap of 500 before the next, so a sector can lie
    // between cells.
    p.SetCpiFirstVOBUStartSector(i, 1000 * i);
    p.SetCpiLastVOBUEndSector(i, 1000 * i + 499);
  }
  // The end sector belongs to its cell: 2499 is the last of cell 2, and 2500 falls in the gap and
  // gives -1.
  EXPECT_EQ(p.CellIndexOfSector(2499), 2);
  EXPECT_EQ(p.CellIndexOfSector(2500), -1);
  EXPECT_EQ(p.CellIndexOfSector(0), 0);
  p.SetCpiLastVOBUEndSector(4, 0xFFFFFFFF);  // no wrap of the end + 1
  EXPECT_EQ(p.CellIndexOfSector(0xFFFFFFF0), 4);
  p.SetCpiCellType(1, 0);
  p.SetCpiBlockType(1, 2);
  p.SetCpiSeamlessPlayback(1, true);
  // The getter answers the whole byte, not just the type: block type 2 contributes 0x20 and the
  // seamless flag 0x08.
  EXPECT_EQ(p.CpiCellType(1), 0x28);
  p.SetCpiRestricted(1, true);
  EXPECT_EQ(p.TableBase()[264 + 24 + 1], 0x40);
  EXPECT_THROW(p.CpiCellType(-1), EIfoError);
}

TEST(ProgramChain, CommandsAndProgramMap) {
  TOwned<TPGC_Table> p(ThreeProgramsFiveCells(0xC0));
  const uint8_t cmd[8] = {0x30, 0x02, 0, 0, 0, 1, 0, 0};
  // Pre-command 1 lies behind the 8-byte table header and pre-command 0, at byte 252.
  std::memcpy(p.TableBase() + 236 + 8 + 8, cmd, 8);
  EXPECT_EQ(std::memcmp(p.CtPreCommandsbytes(1), cmd, 8), 0);
  uint64_t raw = p.CtPreCommands(1);
  EXPECT_EQ(std::memcmp(&raw, cmd, 8), 0);  // the bytes as they lie in the file
  EXPECT_THROW(p.CtPreCommands(2), EAssertionFailed);
  EXPECT_THROW(p.CtPostCommands(0), EAssertionFailed);
  p.SetCtNumberOfCellCommands(1);
  // The end address is that of the last byte, counted from the command table's start: 8 + 3 x 8
  // bytes end at 31. Setting a command count brings it up to date.
  EXPECT_EQ(p.CtEndAddress(), 8 * 3 + 7);
  p.SetPmEntryCellNumber(4, 5);
  EXPECT_THROW(p.SetPmEntryCellNumber(5, 1), EAssertionFailed);
}

TEST(ProgramChain, Palette) {
  TOwned<TPGC_Table> p(ThreeProgramsFiveCells(0xC0));
  p.SetCLUTAsRGB(0, 0x0000FF);
  // RGB values carry red in the low byte, and a palette entry is 00, Y, Cr, Cb. Pure red thus
  // becomes Y 0x52, Cr 0xEF and Cb 0x5A.
  EXPECT_EQ(p.ColorLookupTable(0), 0x0052EF5Au);
  p.SetColorLookupTable(1, 0x00EB8080);
  // Luma 0xEB with both chroma values at 0x80 is white in video range, and it expands to
  // full-range 0xFF.
  EXPECT_EQ(p.CLUTAsRGB(1), 0xFFFFFFu);
  EXPECT_EQ(p.CLUTAsTRGBA(1), 0xFFFFFFu);
  p.SetColorLookupTable(2, 0x00296EF0);
  EXPECT_EQ(p.CLUTAsRGB(2), 0xFF0000u);   // blue in the third byte
  EXPECT_EQ(p.CLUTAsTBGRA(2), 0x0000FFu);  // blue first
  uint8_t clut[64];
  p.CopyClut(clut);
  // The copy keeps the file's byte order: entry 1 starts at byte 4 with its zero byte, and its
  // luma follows.
  EXPECT_EQ(clut[5], 0xEB);
  EXPECT_THROW(p.ColorLookupTable(16), EIfoError);
}

TEST(ProgramChain, FirstPlayChains) {
  TPGC_Table fp(nullptr);
  fp.BuildNewFirstPlayPGC();
  // One pre-command, no post or cell commands, and an end address of 15 for the 16 bytes of header
  // and command.
  const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F};
  const uint8_t jump[8] = {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(fp.TableBase() + 236, head, 8), 0);
  EXPECT_EQ(std::memcmp(fp.TableBase() + 244, jump, 8), 0);
  EXPECT_EQ(fp.TableBase()[7], 0xC0);
  EXPECT_EQ(fp.OffsetToCommand(), 236);

  std::vector<uint8_t> b(2048, 0);
  // These 16 bytes are the places of pre-commands 1 and 2. Building in place writes only the first
  // command, at 244, and must leave them alone.
  std::fill(b.begin() + 252, b.begin() + 268, 0xEE);
  TOwned<TPGC_Table> in(b);
  in.SetFps(25);
  in.BuildInPlaceFirstPlayPGC(3);
  EXPECT_EQ(in.CtNumberOfPreCommands(), 3);
  EXPECT_EQ(in.CtEndAddress(), 8 * 3 + 7);
  EXPECT_EQ(std::memcmp(in.TableBase() + 244, jump, 8), 0);
  EXPECT_EQ(in.TableBase()[252], 0xEE);  // further pre-commands kept
  EXPECT_EQ(in.TableBase()[7], 0x40);
}

TEST(TitleProgramChains, BuildAndReadBack) {
  TTitle_Program_Chain_Table one(nullptr);
  one.AllocFor(1);
  EXPECT_EQ(one.TableSize(), 286);
  EXPECT_EQ(one.PGCCategory(0), 0x81000000u);
  EXPECT_EQ(one.OffsetToVTS_PGC(0), 16u);
  // The end address is inclusive, so it is the table size less one.
  EXPECT_EQ(one.EndAddress(), 285u);
  ASSERT_EQ(one.Count(), 1);
  TPGC_Table& p = *one.VTS_PGC(0);
  // The single map byte is padded to 2, which puts the playback table at 236 + 2 and the position
  // table 24 bytes further on.
  EXPECT_EQ(p.OffsetToCellPlaybackInfoTable(), 238);
  EXPECT_EQ(p.OffsetToCellPositionInfoTable(), 262);
  EXPECT_EQ(p.PmEntryCellNumber(0), 1);
  EXPECT_EQ(p.CpiCellType(0), 2);
  EXPECT_EQ(p.CpoVobID(0), 1);
  EXPECT_EQ(p.CpoCellID(0), 1);
  EXPECT_THROW(one.VTS_PGC(1), EIfoError);

  // The middle chain has a command but no programs or cells, and the last has no commands. An
  // absent sub-table is marked by offset 0, and the ones after it move up.
  const uint8_t programs[] = {3, 0, 1}, cells[] = {5, 0, 1}, commands[] = {2, 1, 0};
  TTitle_Program_Chain_Table t(nullptr);
  t.AllocFor(3, programs, cells, commands);
  EXPECT_EQ(t.TableSize(), 8 * 3 + 8 + PGCSize(3, 5, 2) + PGCSize(0, 0, 1) + PGCSize(1, 1, 0));
  EXPECT_EQ(t.PGCCategory(1), 0x02000000u);
  EXPECT_EQ(t.VTS_PGC(0)->OffsetToCommand(), 236);
  EXPECT_EQ(t.VTS_PGC(0)->OffsetToProgramMap(), 236 + 24);
  EXPECT_EQ(t.VTS_PGC(1)->OffsetToProgramMap(), 0);
  EXPECT_EQ(t.VTS_PGC(2)->OffsetToCommand(), 0);
  EXPECT_EQ(t.VTS_PGC(2)->OffsetToCellPositionInfoTable(), 238 + 24);

  // Read back from the bytes: the same chains, the size rounded to whole sectors, a larger
  // end address rewritten and a smaller one kept.
  std::vector<uint8_t> bytes(t.TableBase(), t.TableBase() + t.TableSize());
  bytes.resize(4096);
  PutBE(bytes, 4, 3000, 4);
  TOwned<TTitle_Program_Chain_Table> r(bytes);
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(r.TableSize(), 2048);
  // Command tables count the commands they hold, none here: 32 + 388 + 244 + 266 bytes.
  EXPECT_EQ(r.EndAddress(), 929u);
  EXPECT_EQ(r.VTS_PGC(0)->NumberOfCells(), 5);
  EXPECT_EQ(r.VTS_PGC(0)->Parent(), nullptr);
  PutBE(r.FBytes, 4, 20, 4);
  // Setting the base again parses the changed bytes anew; without it the table would not take in
  // the edited end address.
  r.SetTableBase(r.FBytes.data(), r.FBytes.size());
  EXPECT_EQ(r.EndAddress(), 20u);
}

TEST(TitleProgramChains, PointersOutsideTheFileAreRefused) {
  TTitle_Program_Chain_Table t(nullptr);
  t.AllocFor(1);
  std::vector<uint8_t> bytes(t.TableBase(), t.TableBase() + t.TableSize());
  // The offset field of the first chain is at byte 12, after the 8-byte header and the 4-byte
  // category. Offset 100 leaves 186 bytes, fewer than a chain header needs, and 0xFFFFFFFF plus a
  // chain's size would wrap in 32 bits.
  for (uint32_t offset : {286u, 0xFFFFFFFFu, 100u}) {  // past the end; a chain cut short
    std::vector<uint8_t> b = bytes;
    PutBE(b, 12, offset, 4);
    EXPECT_THROW(TOwned<TTitle_Program_Chain_Table> r(b), EIfoError) << offset;
  }
  std::vector<uint8_t> b = bytes;
  // 65535 chains would need 524288 bytes for the header and pointers alone.
  PutBE(b, 0, 0xFFFF, 2);
  EXPECT_THROW(TOwned<TTitle_Program_Chain_Table> r(b), EIfoError);
  b = bytes;
  PutBE(b, 4, 0xFFFFFFFF, 4);  // an end address past the file
  EXPECT_THROW(TOwned<TTitle_Program_Chain_Table> r(b), EIfoError);
}

TEST(MenuProgramChains, BuildShareAndIndex) {
  // The chain arrays run on across the language units: the first 3 entries belong to unit 0, the
  // last 2 to unit 1.
  const uint8_t menus[] = {3, 2}, programs[] = {1, 1, 1, 2, 0}, cells[] = {1, 1, 1, 2, 0},
                commands[] = {1, 0, 0, 0, 3};
  TMenu_Program_Chain_Table m(nullptr);
  m.AllocFor(2, menus, programs, cells, commands);
  const int32_t size = 8 * 2 + 8 + (8 * 3 + 8) + (8 * 2 + 8) + PGCSize(1, 1, 1) + 2 * PGCSize(1, 1, 0) +
                       PGCSize(2, 2, 0) + PGCSize(0, 0, 3);
  EXPECT_EQ(m.TableSize(), size);
  EXPECT_EQ(m.LanguageCode(1), "en");
  EXPECT_EQ(m.MenuExistence(0), 0x80);
  EXPECT_EQ(m.VTSM_PGC_Category_menu_mask(0, 0), 0x83);
  EXPECT_EQ(m.VTSM_PGC_Category_menu_mask(0, 1), 0);
  // A chain's start byte counts from its own language unit, not from the table: here it follows
  // the unit's 8-byte header and two 8-byte pointers.
  EXPECT_EQ(m.VTSM_PGCI_Start_Byte(1, 0), 8u * 2 + 8);
  ASSERT_EQ(m.PGC_Tables_Count(), 5);
  // The flat index adds the chains of earlier units, so unit 1, chain 0 is 3 + 0. Unit 1, chain 2
  // gives 5, one past the last, and trips the assertion below.
  EXPECT_EQ(m.VMGM_PGC(1, 0), m.PGC_Tables(3));
  EXPECT_EQ(m.VMGM_PGC(0, 2), m.PGC_Tables(2));
  try {
    m.VMGM_PGC(1, 2);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("GetVMG_PGC: Index (5) is out of bound (5) - LuIndex 1, PgcIndex 2"),
              std::string::npos);
  }
  // Two pointers to one chain: listed twice, counted once.
  std::vector<uint8_t> bytes(m.TableBase(), m.TableBase() + m.TableSize());
  const uint32_t lu0 = m.OffsetToVTSM_LU(0);
  // Redirects the second pointer of unit 0 to the first chain: 8 bytes of unit header, 8 of the
  // first pointer and 4 of category lead to its start field.
  PutBE(bytes, lu0 + 8 + 8 + 4, m.VTSM_PGCI_Start_Byte(0, 0), 4);
  TOwned<TMenu_Program_Chain_Table> r(bytes);
  ASSERT_EQ(r.PGC_Tables_Count(), 5);
  EXPECT_EQ(r.PGC_Tables(0)->TableBase(), r.PGC_Tables(1)->TableBase());
  // 80 bytes of headers, then 274 + 266 + 294 + 244 for the four distinct chains.
  EXPECT_EQ(r.EndAddress(), 1157u);
  EXPECT_EQ(r.TableSize(), 2048);
}

}  // namespace
}  // namespace zel
