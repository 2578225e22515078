/*
 * Pins down the arithmetic of TRange and NormalizeZones, whose end positions are inclusive. Merge
 * joins two ranges and NormalizeZones does so over a list, both steered by a magnet that bridges
 * gaps. The tables hold the boundary cases on both sides of each limit.
 */
#include "streams/range.h"

#include <gtest/gtest.h>

#include "streams/skipped_zones_stream.h"

namespace zel {
namespace {

TEST(Range, MergeTable) {
  // The end is inclusive, so a length of 4 - 5 + 1 = 0 makes this empty; {7, 7} holds one byte.
  const TRange empty{5, 4};
  struct Case {
    TRange self, other;
    // Largest gap in bytes that is bridged. Between 9 and 15 lie 10 to 14, five bytes: 5 merges, 4
    // does not. Ranges that touch have a gap of 0 yet need at least 1.
    int32_t magnet;
    bool merged;
    TRange result;
  } cases[] = {
      {{0, 9}, {10, 19}, 0, false, {0, 9}},  // touching needs a magnet
      {{0, 9}, {10, 19}, 1, true, {0, 19}},
      {{10, 19}, {0, 9}, 1, true, {0, 19}},  // either order
      {{0, 9}, {15, 19}, 5, true, {0, 19}},  // a gap of 5 bytes
      {{0, 9}, {15, 19}, 4, false, {0, 9}},
      {{0, 10}, {5, 8}, 0, true, {0, 10}},  // overlap whatever the magnet
      {{5, 8}, {0, 10}, -3, true, {0, 10}},
      {empty, {5, 7}, 0, true, {5, 7}},
      {{5, 7}, empty, 0, true, {5, 7}},
      {{INT64_MAX - 1, INT64_MAX}, {0, 0}, INT32_MAX, false, {INT64_MAX - 1, INT64_MAX}},  // no overflow
      {{0, 0}, {INT64_MAX - 1, INT64_MAX}, INT32_MAX, false, {0, 0}},
  };
  for (const auto& c : cases) {
    TRange r = c.self;
    EXPECT_EQ(r.Merge(c.other, c.magnet), c.merged) << c.self.Start_Pos << ".." << c.self.End_Pos << " + "
                                                    << c.other.Start_Pos << ".." << c.other.End_Pos;
    // Also shows that a refused merge leaves the range as it was.
    EXPECT_EQ(r, c.result);
  }
}

TEST(Range, OneByteRangeIsNotEmptyAndPredicatesAgree) {
  const TRange r{7, 7};
  EXPECT_FALSE(r.Empty());
  EXPECT_TRUE(r.Inside(7));
  // Reads as "6 is before the range", not the other way round.
  EXPECT_TRUE(r.Before(6));
  EXPECT_TRUE(r.After(8));
  EXPECT_FALSE(r.Inside(6) || r.Inside(8));
  EXPECT_TRUE((TRange{8, 7}).Empty());
}

TEST(NormalizeZones, SortsMergesAndDropsEmptyZones) {
  struct Case {
    TRange_Array in;
    int32_t magnet;
    TRange_Array out;
  } cases[] = {
      {{{10, 20}, {0, 5}, {6, 9}}, 0, {{0, 5}, {6, 9}, {10, 20}}},
      {{{10, 20}, {0, 5}, {6, 9}}, 1, {{0, 20}}},
      {{{0, 10}, {5, 8}}, 0, {{0, 10}}},
      {{{0, 10}, {5, 8}}, 100, {{0, 10}}},
      {{{3, 2}}, 0, {}},  // a single empty zone goes
      {{{50, 40}, {0, 1}, {-5, -9}, {30, 31}}, 0, {{0, 1}, {30, 31}}},
      {{}, 0, {}},
  };
  for (auto& c : cases) {
    TRange_Array zones = c.in;
    // The return value is the number of zones left. A zone inside another must not shorten it: {0,
    // 10} and {5, 8} give {0, 10}.
    EXPECT_EQ(NormalizeZones(zones, c.magnet), static_cast<int32_t>(c.out.size()));
    EXPECT_EQ(zones, c.out);
  }
}

}  // namespace
}  // namespace zel
