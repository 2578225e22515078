/*
 * Exercises a stream that lays zones over a source: reads inside a zone are generated, by a fill
 * value or an event, and writes there are dropped, while other bytes go to or come from the
 * source. Source failures are covered by generated bytes too. The last test reaches the same zone
 * list through the IZones view, where the magnet decides which zones are joined.
 */
#include "streams/skipped_zones_stream.h"

#include <gtest/gtest.h>

#include "fault_stream.h"
#include "streams/zel_istream.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

TEST(SkippedZonesStream, ZoneIsFilledAndTheRestComesFromTheSource) {
  TMemoryStream src(Pattern(100, 1));
  TSkipped_zones_Stream s(Borrowing(src), {{10, 19}});
  s.SetFillValue(0x1AB);  // only the low byte counts
  std::vector<uint8_t> got(120, 0);
  // Asks for 120 bytes of a 100-byte source: the count stops at the end of the stream and zones do
  // not extend it.
  EXPECT_EQ(s.Read(got.data(), 120), 100);
  got.resize(100);
  std::vector<uint8_t> expected = Pattern(100, 1);
  // Zone {10, 19} includes its end, so the iterator range stops at 20.
  std::fill(expected.begin() + 10, expected.begin() + 20, 0xAB);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s.Read(got.data(), 1), 0);  // at the end
}

TEST(SkippedZonesStream, EventSuppliesZoneBytesWithTheirPositions) {
  TMemoryStream src(Pattern(40));
  TSkipped_zones_Stream s(Borrowing(src), {{30, 34}, {5, 6}});
  std::vector<int64_t> asked;
  s.OnGetData = [&](TSkipped_zones_Stream&, int64_t pos, void* buffer, int32_t size) {
    asked.push_back(pos);
    asked.push_back(size);
    std::memset(buffer, 0xEE, static_cast<size_t>(size));
  };
  s.Seek(4, TSeekOrigin::soBeginning);
  uint8_t b[30];
  EXPECT_EQ(s.Read(b, 30), 30);  // 4 ... 33
  // Zones given out of order are visited by position, one call for each stretch. The read covers 4
  // to 33, so of zone 30 to 34 only 4 bytes are asked for.
  EXPECT_EQ(asked, (std::vector<int64_t>{5, 2, 30, 4}));
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 0xEE);
  EXPECT_EQ(b[3], 7);
  // Index 26 is position 4 + 26 = 30, the first byte of the second zone.
  EXPECT_EQ(b[26], 0xEE);
}

TEST(SkippedZonesStream, FailedOrShortSourceReadsAreGeneratedNeverNegative) {
  struct Case {
    const char* name;
    int64_t failFrom, shortFrom;
  } cases[] = {{"failing source", 20, INT64_MAX}, {"short source", INT64_MAX, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFaultStream src(Pattern(50));
    src.FailFrom = c.failFrom;
    src.ShortFrom = c.shortFrom;
    // With no zones, the fill from byte 20 on can come only from the source falling short.
    TSkipped_zones_Stream s(Borrowing(src), {});
    s.SetFillValue(0x55);
    std::vector<uint8_t> got(50);
    EXPECT_EQ(s.Read(got.data(), 50), 50);
    std::vector<uint8_t> expected = Pattern(50);
    std::fill(expected.begin() + 20, expected.end(), 0x55);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.GetPosition(), 50);
  }
}

TEST(SkippedZonesStream, WriteSkipsZonesAndCanGrowTheSource) {
  TMemoryStream src(std::vector<uint8_t>(10, 0));
  TSkipped_zones_Stream s(Borrowing(src), {{3, 4}});
  const std::vector<uint8_t> data = Pattern(14, 100);
  // Skipped bytes count as written: 14 is returned although 2 of them never reach the source,
  // which grows from 10 to 14 bytes.
  EXPECT_EQ(s.Write(data.data(), 14), 14);
  std::vector<uint8_t> expected = data;
  expected[3] = expected[4] = 0;  // the zone kept the source's bytes
  EXPECT_EQ(src.Data(), expected);
}

TEST(SkippedZonesStream, ZonesViewCopiesRangesAndAddsWithTheMagnet) {
  auto intf = std::make_shared<TZelIStream>(Owning(std::make_unique<TSkipped_zones_Stream>(
      Owning(std::make_unique<TMemoryStream>(Pattern(100))), TRange_Array{{0, 1}, {10, 11}, {20, 21}})));
  std::shared_ptr<IZones> zones = intf->Zones();
  ASSERT_NE(zones, nullptr);
  EXPECT_EQ(zones->GetZone_Count(), 3);
  struct Case {
    int32_t first, count, answer;
    // The answer is the smaller of count and zones from first on: first 1, count 10 gives 3 - 1 =
    // 2, and first 5 gives 3 - 5 = -2. A negative first gives 0.
    size_t copied;
  } cases[] = {{0, 3, 3, 3}, {1, 10, 2, 2}, {3, 1, 0, 0}, {5, 1, -2, 0}, {-1, 2, 0, 0}, {0, -4, -4, 0}};
  for (const auto& c : cases) {
    // Starts with a stray entry to show that the output is cleared even when nothing is copied.
    TRange_Array out{{99, 99}};
    EXPECT_EQ(zones->GetZones(c.first, c.count, out), c.answer) << c.first << "," << c.count;
    EXPECT_EQ(out.size(), c.copied);
  }
  TRange r{7, 7};
  EXPECT_FALSE(zones->GetZone(3, r));
  // A failed GetZone leaves the caller's range untouched.
  EXPECT_EQ(r, (TRange{7, 7}));
  // The whole list is merged again: gaps of 8 bytes stay apart with a magnet of 7, 4 do not.
  zones->SetMagnet_size(7);
  zones->AddZone({26, 27});
  EXPECT_EQ(zones->GetZone_Count(), 3);
  ASSERT_TRUE(zones->GetZone(2, r));
  EXPECT_EQ(r, (TRange{20, 27}));
  // Changing the magnet does not merge by itself; the zones join at the next real addition.
  zones->SetMagnet_size(8);
  zones->AddZones(nullptr, 0);
  EXPECT_EQ(zones->GetZone_Count(), 3);  // no addition, no new merge
  zones->AddZone({36, 36});              // 8 bytes after 20..27
  // Gaps of 8 bytes now all fit the magnet, so the older zones join along with the new one.
  EXPECT_EQ(zones->GetZone_Count(), 1);

  // The view keeps its stream alive.
  intf.reset();
  EXPECT_EQ(zones->GetZone_Count(), 1);
  // A stream without zones gives a null view, so callers must check for it.
  EXPECT_EQ(std::make_shared<TZelIStream>(Owning(std::make_unique<TMemoryStream>()))->Zones(), nullptr);
}

}  // namespace
}  // namespace zel
