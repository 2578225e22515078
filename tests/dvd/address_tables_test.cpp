// Cell address tables, VOBU maps and time maps.
#include "dvd/address_tables.h"
#include "dvd/ifo_error.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>

#include "ifo_test_support.h"

namespace zel {
namespace {

using test::PutBE;
using test::TOwned;

TEST(CellAddressTable, CountFromTheEndAddress) {
  std::vector<uint8_t> b(2048, 0);
  // The end address is the offset of the last byte, so the table covers 0x3B + 1 = 60 bytes. Less
  // the 8-byte header that leaves 52, room for four cells of 12 bytes. The table size stays that
  // of the whole buffer.
  PutBE(b, 4, 0x3B, 4);
  TOwned<TCell_Address_Table> t(b);
  EXPECT_EQ(t.NumberOfCells(), 4);
  EXPECT_EQ(t.TableSize(), 2048);
  t.SetNumberOfCells(2);
  // Setting the count rewrites the end address: 8 + 2 * 12 - 1 = 31.
  EXPECT_EQ(t.EndAddress(), 31u);
  t.SetVOBIdn(1, 7);
  t.SetCellIdn(1, 3);
  t.SetStartingSectorWithinVOB(1, 0x1000);
  t.SetEndingSectorWithinVOB(1, 0x1FFF);
  // Cell 1 begins at 8 + 12. Its VOB number takes two bytes with the high one first, so 7 lands in
  // the second, and the cell number follows.
  EXPECT_EQ(t.FBytes[8 + 12 + 1], 7);
  EXPECT_EQ(t.FBytes[8 + 12 + 2], 3);
  EXPECT_EQ(t.EndingSectorWithinVOB(1), 0x1FFFu);

  TCell_Address_Table built(nullptr);
  built.AllocFor(3);
  EXPECT_EQ(built.TableSize(), 44);
  EXPECT_EQ(built.EndAddress(), 43u);
  EXPECT_EQ(built.NumberOfCells(), 3);
  EXPECT_EQ(built.NumberOfVOBs(), 0);
  // End addresses that do not fit the file: past it, or too small for the header (the count
  // taken unsigned would then be enormous).
  for (uint32_t end : {2048u, 0xFFFFFFFFu, 0x00200001u, 6u, 0u}) {
    // 2048 is one too many, since the last byte of the buffer has offset 2047.
    PutBE(b, 4, end, 4);
    EXPECT_THROW(TOwned<TCell_Address_Table> x(b), EIfoError) << end;
  }
}

TEST(VobuMap, CountAndIndexOf) {
  std::vector<uint8_t> b(2048, 0);
  // 0x2B + 1 = 44 bytes, less 4 for the end address, leaves ten sectors of 4 bytes.
  PutBE(b, 0, 0x2B, 4);
  for (int i = 0; i < 10; ++i) PutBE(b, 4 + 4 * i, 100 * i, 4);
  PutBE(b, 4 + 4 * 7, 300, 4);  // listed twice
  TOwned<TVOBU_Address_Map> m(b);
  EXPECT_EQ(m.Count(), 10);
  // Entries 3 and 7 both hold 300, and the later one is returned.
  EXPECT_EQ(m.IndexOf(300), 7);
  EXPECT_EQ(m.IndexOf(0), 0);
  EXPECT_EQ(m.IndexOf(250), -1);
  EXPECT_EQ(TVOBU_Address_Map(nullptr).Count(), 0);
  TVOBU_Address_Map built(nullptr);
  built.AllocFor(5);
  EXPECT_EQ(built.TableSize(), 24);
  EXPECT_EQ(built.Count(), 5);
  for (uint32_t end : {2048u, 0xFFFFFFFFu, 2u}) {
    PutBE(b, 0, end, 4);
    EXPECT_THROW(TOwned<TVOBU_Address_Map> x(b), EIfoError) << end;
  }
}

std::unique_ptr<TTime_Map> OneChain(std::initializer_list<uint32_t> sectors, uint8_t unit) {
  auto t = std::make_unique<TTime_Map>(nullptr);
  // AllocFor takes the number of entries of each chain, so one element makes one chain.
  const int entries[] = {static_cast<int>(sectors.size())};
  t->AllocFor(entries);
  t->SetTimeUnit(0, unit);
  int e = 0;
  for (uint32_t s : sectors) t->SetSectorOffsetOfNearestVOBU(0, e++, s);
  return t;
}

TEST(TimeMap, TimeAtSector) {
  const auto owner = OneChain({100, 300, 500}, 10);
  const TTime_Map& t = *owner;
  const struct {
    int32_t sector;
    // Entry 0 counts as time 0, and sectors between entries are interpolated: 400 lies halfway
    // from 300 to 500, so (1 + 0.5) * 10 = 15. Before the first entry the line runs from sector 0
    // at minus one unit, giving -5 for 50. With no entry beyond the sector the result is 0.
    double seconds;
  } cases[] = {{400, 15}, {50, -5}, {600, 0}, {500, 0}, {300, 10}, {100, 0}, {0, -10}, {200, 5}};
  // The result is a fraction of a day, hence the 86400.
  for (const auto& c : cases) EXPECT_NEAR(t.TimeAtSector(c.sector) * 86400, c.seconds, 1e-9) << c.sector;
  EXPECT_EQ(TTime_Map(nullptr).TimeAtSector(5), 0);
  // A later chain is reached when no entry of the first lies beyond the sector.
  TTime_Map two(nullptr);
  const int entries[] = {1, 2};
  two.AllocFor(entries);
  two.SetTimeUnit(0, 4);
  two.SetTimeUnit(1, 2);
  two.SetSectorOffsetOfNearestVOBU(0, 0, 10);
  two.SetSectorOffsetOfNearestVOBU(1, 0, 20);
  two.SetSectorOffsetOfNearestVOBU(1, 1, 40);
  EXPECT_NEAR(two.TimeAtSector(30) * 86400, 2 * (0.5 + 0), 1e-9);
}

TEST(TimeMap, EntriesAndEndAddress) {
  std::vector<uint8_t> b(2048, 0);
  PutBE(b, 0, 1, 2);
  PutBE(b, 4, 27, 4);
  PutBE(b, 8, 12, 4);
  b[12] = 10;
  PutBE(b, 14, 3, 2);
  PutBE(b, 16, 0x8000012C, 4);
  TOwned<TTime_Map> t(b);
  EXPECT_TRUE(t.Discontinuity(0, 0));
  EXPECT_EQ(t.SectorOffsetOfNearestVOBU(0, 0), 300u);
  EXPECT_EQ(t.TableSize(), 2048);
  // Writing the sector clears the discontinuity bit, the top bit of the same entry, so that flag
  // has to be set afterwards.
  t.SetSectorOffsetOfNearestVOBU(0, 0, 301);  // the whole entry
  EXPECT_FALSE(t.Discontinuity(0, 0));
  t.SetDiscontinuity(0, 0, true);
  EXPECT_EQ(t.GetDWords(16), 0x8000012Du);

  PutBE(b, 4, 100, 4);  // past the size: rewritten
  TOwned<TTime_Map> r(b);
  EXPECT_EQ(r.EndAddress(), 27u);
  PutBE(b, 4, 20, 4);
  try {
    TOwned<TTime_Map> bad(b);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Time Map: End address 20 doesn't match table size 28"), std::string::npos)
        << e.what();
  }
  for (auto [at, value, width] : {std::tuple{4, 0xFFFFFFFFu, 4}, {8, 2046u, 4}, {14, 600u, 2}, {0, 600u, 2}}) {
    std::vector<uint8_t> d = b;
    // The buffer still carries the end address 20 from the check above. It is put right first, so
    // that the one damaged field causes the error.
    PutBE(d, 4, 27, 4);
    PutBE(d, at, value, width);
    EXPECT_THROW(TOwned<TTime_Map> x(d), EIfoError) << at;
  }
}

TEST(TimeMap, AllocFor) {
  TTime_Map t(nullptr);
  const int entries[] = {3, 0, 2};
  t.AllocFor(entries);
  // The 8-byte header, three offsets of 4 bytes, then 4 bytes for each chain plus 4 for each
  // entry. A chain without entries still takes its 4 bytes, which moves the next one from 36 to
  // 40.
  EXPECT_EQ(t.TableSize(), 4 * 3 + 8 + 16 + 4 + 12);
  EXPECT_EQ(t.EndAddress(), static_cast<uint32_t>(t.TableSize() - 1));
  EXPECT_EQ(t.OffsetToVTS_TMAP(0), 20u);
  EXPECT_EQ(t.OffsetToVTS_TMAP(1), 36u);
  EXPECT_EQ(t.OffsetToVTS_TMAP(2), 40u);
  EXPECT_EQ(t.NumberOfEntries(2), 2);
  EXPECT_EQ(t.TimeUnit(0), 0);
}

}  // namespace
}  // namespace zel
