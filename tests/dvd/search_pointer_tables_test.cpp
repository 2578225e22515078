// Title and chapter search pointers, parental masks and the title-set attribute copies.
#include "dvd/ifo_error.h"
#include "dvd/search_pointer_tables.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>

#include "ifo_test_support.h"

namespace zel {
namespace {

using test::PutBE;
using test::TOwned;

// Builds a title table with a 2-byte count at 0 and a 4-byte end address at 4, both big-endian,
// and zeros elsewhere. End and Size are set freely so that tests can make them disagree with n.
std::vector<uint8_t> Titles(int n, uint32_t End, size_t Size = 2048) {
  std::vector<uint8_t> b(Size, 0);
  PutBE(b, 0, static_cast<uint64_t>(n), 2);
  PutBE(b, 4, End, 4);
  return b;
}

// A table of n titles ends at 8 + 12 * n - 1, so 3 titles end at 43. That end is kept, and 2047,
// the end of the padded sector, is corrected to 43. An end of 30 is too small for 3 titles and
// raises an assertion instead.
TEST(TitleSearchPointers, EndAddress) {
  TOwned<TVMG_PTT_SRPT_Table> kept(Titles(3, 43));
  EXPECT_EQ(kept.EndAddress(), 43u);
  EXPECT_EQ(kept.TableSize(), 2048);
  TOwned<TVMG_PTT_SRPT_Table> rewritten(Titles(3, 2047));
  EXPECT_EQ(rewritten.EndAddress(), 43u);
  EXPECT_EQ(rewritten.FBytes[7], 43);  // in the block
  try {
    TOwned<TVMG_PTT_SRPT_Table> bad(Titles(3, 30));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("VMG_PTT_SRPT: Inconsistent end address 0000001E for the number of titles 3"),
              std::string::npos)
        << e.what();
  }
  // The last byte of the block is 2047, so an end of 2048 lies one past it.
  EXPECT_THROW(TOwned<TVMG_PTT_SRPT_Table>(Titles(3, 2048)), EIfoError);       // past the file
  // The end fits the count, 8 + 12 * 200 - 1 = 2407, but the block has only 2048 bytes.
  EXPECT_THROW(TOwned<TVMG_PTT_SRPT_Table>(Titles(200, 2407, 2048)), EIfoError);  // titles past it
}

TEST(TitleSearchPointers, Allocfor) {
  TVMG_PTT_SRPT_Table t(nullptr);
  t.Allocfor(2);
  ASSERT_EQ(t.TableSize(), 32);
  const std::vector<uint8_t> bytes(t.TableBase(), t.TableBase() + 32);
  // Two titles take 8 + 2 * 12 = 32 bytes, so the end is 0x1F. The seventh byte of each entry is
  // the title set number, here 1 and 2.
  const std::vector<uint8_t> expected = {0, 2, 0, 0, 0, 0, 0, 0x1F,  //
                                         0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0,
                                         0, 1, 0, 1, 0, 0, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  t.SetTitleSetStartingSector(1, 0x12345);
  EXPECT_EQ(t.TitleSetStartingSector(1), 0x12345u);
  EXPECT_THROW(t.VideoTitleSetNumber(2), EIfoError);
}

TEST(ChapterSearchPointers, AllocForAndRead) {
  TVTS_PTT_SRPT_Table t(nullptr);
  t.AllocFor(1, 4);
  // 8 bytes of header, one 4-byte offset and 4 parts of 4 bytes make 28; the parts start at 12.
  ASSERT_EQ(t.TableSize(), 28);
  EXPECT_EQ(t.NumberOfTitles(), 1);
  EXPECT_EQ(t.EndAddress(), 27u);
  EXPECT_EQ(t.OffsetToPTTForTitle(0), 12u);
  EXPECT_EQ(t.NumberOfParts(), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t.PGCN(k), 1);
    EXPECT_EQ(t.PGN(k), k + 1);
  }
  std::vector<uint8_t> bytes(t.TableBase(), t.TableBase() + 28);
  TOwned<TVTS_PTT_SRPT_Table> r(bytes);
  EXPECT_EQ(r.TableSize(), 2048);
  EXPECT_EQ(r.PGN(3), 4);
  EXPECT_THROW(r.PGN(4), EIfoError);
  // Each case spoils one field: an end one past 27, an end inside the header, an offset beyond the
  // table, and 9 titles whose offsets alone would need 8 + 36 = 44 bytes.
  for (auto [at, value, width] : {std::tuple{4, 28u, 4}, {4, 6u, 4}, {8, 100u, 4}, {0, 9u, 2}}) {
    std::vector<uint8_t> b = bytes;
    PutBE(b, at, value, width);
    EXPECT_THROW(TOwned<TVTS_PTT_SRPT_Table> x(b), EIfoError) << at << " " << value;
  }
}

TEST(ParentalManagement, MasksByLevelAndTitleSet) {
  // One country, 2 title sets: rows for levels 8 .. 1 of 3 masks each.
  std::vector<uint8_t> b(16 + 48, 0);
  PutBE(b, 0, 1, 2);
  PutBE(b, 2, 2, 2);
  // The 8 * 3 masks of 2 bytes take 48 bytes from 16 on, so the end is 16 + 48 - 1 = 63.
  PutBE(b, 4, 63, 4);
  b[8] = 'u';
  b[9] = 's';
  PutBE(b, 12, 16, 2);
  PutBE(b, 16 + 2 * 2, 0x8001, 2);           // level 8, title set 2
  // Rows are 6 bytes and run from level 8 down, so level 1 is row 7: 16 + 42 = byte 58.
  PutBE(b, 16 + 6 * 7 + 2 * 0, 0x0003, 2);  // level 1, the video manager
  TOwned<TVMG_PTL_MAIT_Table> t(b);
  EXPECT_EQ(t.CountryCode(0), "us");
  EXPECT_EQ(t.ParentalMask(0, 2, 8), 0x8001);
  EXPECT_EQ(t.ParentalMask(0, 0, 1), 0x0003);
  EXPECT_EQ(t.ParentalMask(0, 1, 5), 0);
  EXPECT_THROW(t.ParentalMask(0, 3, 1), EIfoError);
  EXPECT_THROW(t.ParentalMask(0, 0, 9), EIfoError);
  EXPECT_THROW(t.ParentalMask(1, 0, 1), EIfoError);
  PutBE(b, 12, 17, 2);  // the masks run past the table
  EXPECT_THROW(TOwned<TVMG_PTL_MAIT_Table> x(b), EIfoError);
}

TEST(TitleSetAttributes, AllocForCopiesEachSet) {
  TIfo a, b;
  TMemoryStream sa(test::BuildTitleSet(true)), sb(test::BuildTitleSet(false));
  a.LoadFromStream(sa);
  b.LoadFromStream(sb);
  ASSERT_TRUE(a.GoodIFO());
  ASSERT_TRUE(b.GoodIFO());
  // Set before AllocFor, which copies the category into the table.
  a.SetVTSCategory(0x01020304);
  TIfo* sets[] = {&a, &b};
  TVMG_VTS_ATRT_Table t(nullptr);
  t.AllocFor(sets);
  // 8 bytes of header and two 4-byte offsets make 16. Each set adds 776 bytes, its end address,
  // category and 768 attribute bytes: 16 + 2 * 776 = 1568.
  ASSERT_EQ(t.TableSize(), 1568);
  EXPECT_EQ(t.EndAddress(), 1567u);
  EXPECT_EQ(t.NumberOfTitleSets(), 2);
  EXPECT_EQ(t.OffsetToVTS_ATRT(0), 16u);
  EXPECT_EQ(t.OffsetToVTS_ATRT(1), 792u);
  EXPECT_EQ(t.VTS_ATRT_EndAddress(1), 775u);
  EXPECT_EQ(t.VTS_CAT(0), 0x01020304u);
  EXPECT_EQ(std::memcmp(t.CopyOfVTSAttributes(1), b.TableBase() + 0x100, 768), 0);
  EXPECT_EQ(t.CopyOfVTSAttributes(0)[0x100], 0x5C);  // PAL title attributes at 0x200 of the file

  std::vector<uint8_t> bytes(t.TableBase(), t.TableBase() + 1568);
  TOwned<TVMG_VTS_ATRT_Table> r(bytes);
  EXPECT_EQ(r.VTS_CAT(0), 0x01020304u);
  // Moves the second set's offset from 792 to 793, so its copy would end at 1568, one past the
  // table's end.
  PutBE(bytes, 12, 793, 4);
  EXPECT_THROW(TOwned<TVMG_VTS_ATRT_Table> x(bytes), EIfoError);
}

}  // namespace
}  // namespace zel
