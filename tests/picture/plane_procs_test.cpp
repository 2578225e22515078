/*
 * Tests the line routines held in a TPlaneProcs table and the plane routines beside them. Each
 * supported vector form is run against the plain form on identical random buffers and must leave
 * identical bytes, with one helper driving a lambda per slot over many counts and offsets. Since
 * that shows only agreement, further tests pin down results worked out by hand for some slots. The
 * last ones cover rotation, splitting of interleaved pairs and deinterlacing over whole planes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "picture/plane_procs.h"

namespace zel {
namespace {

// Equal seeds give equal bytes. Every seventh byte cycles through 0, 255 and its random value:
// index 0 holds 0, index 7 holds 255, index 14 is left alone. As 7 and 4 share no factor, the
// extremes reach every byte position of a 32-bit pixel, alpha included.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  // Alpha and mask bytes at the extremes as well as in between.
  for (size_t i = 0; i < n; i += 7) v[i] = (i / 7) % 3 == 0 ? 0 : ((i / 7) % 3 == 1 ? 255 : v[i]);
  return v;
}

const ESimdForm kForms[] = {ESimdForm::SSE2, ESimdForm::SSSE3, ESimdForm::SSE41};
// Counts on both sides of 16, 32 and 128 exercise whole vectors as well as the leftover elements,
// and 0 must write nothing.
const int kCounts[] = {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 33, 64, 100, 129, 300};
const int kOffsets[] = {0, 1, 3};  // unaligned starts

// Runs `body` on a destination filled the same way for the plain and a vector table, and
// expects the same bytes, including untouched bytes beyond the line.
void ExpectSameBytes(const char* slot,
                     const std::function<void(const TPlaneProcs&, uint8_t* dst, int count, int offset)>& body,
                     int bytes_per_element) {
  const TPlaneProcs plain = PlaneProcsFor(ESimdForm::Plain);
  for (ESimdForm form : kForms) {
    // A form the processor lacks is skipped without a failure, so what is covered depends on the
    // machine.
    if (!SimdFormSupported(form)) continue;
    const TPlaneProcs vec = PlaneProcsFor(form);
    for (int count : kCounts)
      for (int offset : kOffsets) {
        // The 64 spare bytes hold the starting offset and leave a tail in which a write past the
        // line shows.
        const size_t size = static_cast<size_t>(count) * bytes_per_element + 64;
        std::vector<uint8_t> a = Random(size, count * 31 + offset), b = a;
        body(plain, a.data() + offset, count, offset);
        body(vec, b.data() + offset, count, offset);
        // A failed assertion leaves only this helper, so the caller goes on to its remaining
        // slots.
        ASSERT_EQ(a, b) << slot << " form " << static_cast<int>(form) << " count " << count << " offset "
                        << offset;
      }
  }
}

TEST(PlaneProcs, EveryVectorFormWritesThePlainBytes) {
  const std::vector<uint8_t> src = Random(4 * 400 + 64, 99), mask = Random(400 + 64, 5);
  // Odd offsets keep the sources unaligned even when the destination starts aligned.
  const uint8_t* s = src.data() + 5;
  const uint8_t* m = mask.data() + 3;
  using P = const TPlaneProcs&;
  // The last argument is the number of destination bytes per counted element, from which the
  // helper sizes its buffers.
  ExpectSameBytes(
      "Copy", [&](P t, uint8_t* d, int n, int) { t.CopyProc(s, d, n); }, 1);
  ExpectSameBytes(
      "Fill16", [&](P t, uint8_t* d, int n, int) { t.Fill16Proc(d, n, 0x12345678); }, 2);
  ExpectSameBytes(
      "Fill24", [&](P t, uint8_t* d, int n, int) { t.Fill24Proc(d, n, 0xAABBCC); }, 3);
  ExpectSameBytes(
      "Fill32", [&](P t, uint8_t* d, int n, int) { t.Fill32Proc(d, n, 0xDEADBEEF); }, 4);
  // The offset serves twice here: it shifts the destination and selects which byte of each pixel
  // receives the alpha, 0, 1 or 3.
  ExpectSameBytes(
      "SetAlpha", [&](P t, uint8_t* d, int n, int o) { t.SetAlphaProc(d, n, o, 0x5A); }, 4);
  ExpectSameBytes(
      "BlendHiAlpha", [&](P t, uint8_t* d, int n, int) { t.BlendHiAlphaProc(s, d, n); }, 4);
  ExpectSameBytes(
      "BlendLoAlpha", [&](P t, uint8_t* d, int n, int) { t.BlendLoAlphaProc(s, d, n); }, 4);
  // Both ends, their neighbours and the middle, where rounding or a shortcut for full and zero
  // alpha would make the forms differ.
  for (int alpha : {0, 1, 128, 254, 255}) {
    ExpectSameBytes(
        "BlendConst", [&](P t, uint8_t* d, int n, int) { t.BlendConstProc(s, d, n, alpha); }, 4);
    ExpectSameBytes(
        "BlendHiMaster", [&](P t, uint8_t* d, int n, int) { t.BlendHiAlphaMasterProc(s, d, n, alpha); }, 4);
    ExpectSameBytes(
        "BlendLoMaster", [&](P t, uint8_t* d, int n, int) { t.BlendLoAlphaMasterProc(s, d, n, alpha); }, 4);
    ExpectSameBytes(
        "ColorMask", [&](P t, uint8_t* d, int n, int) { t.BlendColorMaskProc(m, d, n, 0x00336699, alpha); },
        4);
    ExpectSameBytes(
        "BlendBytes", [&](P t, uint8_t* d, int n, int) { t.BlendBytesProc(s, d, n, alpha); }, 1);
    ExpectSameBytes(
        "MergeMaskMaster", [&](P t, uint8_t* d, int n, int) { t.MergeMaskMasterProc(s, d, n, m, alpha); }, 1);
  }
  ExpectSameBytes(
      "MergeMask", [&](P t, uint8_t* d, int n, int) { t.MergeMaskProc(s, d, n, m); }, 1);
  // Both outputs share one buffer, the second starting 8 bytes after the first ends, so each pair
  // needs two bytes and an overrun lands in the gap.
  ExpectSameBytes(
      "SplitPairs", [&](P t, uint8_t* d, int n, int) { t.SplitPairsProc(s, d, d + n + 8, n); }, 2);
  // The combinations include ones that write nothing, such as 1 and 2; there the vector forms must
  // leave the destination alone too.
  for (int xs : {0, 1, 2, 3})
    for (int ys : {0, 1, 2})
      ExpectSameBytes(
          "SubSample", [&](P t, uint8_t* d, int n, int) { t.SubSampleProc(s, d, n / 4, 400, xs, ys); }, 1);
  // The last range lies beyond what a byte can hold, so the forms must also agree when the limits
  // themselves do not bind within 0..255.
  for (auto [lo, hi] : {std::pair{0, 255}, std::pair{16, 235}, std::pair{-5, 300}})
    ExpectSameBytes(
        "Deinterlace",
        [&](P t, uint8_t* d, int n, int) {
          t.DeinterlaceLineProc(s, s + 400, s + 800, s + 1200, s + 64, d, n, lo, hi);
        },
        1);
}

TEST(PlaneProcs, SlotSemantics) {
  const TPlaneProcs& t = PlaneProcs();
  uint8_t b[16];
  std::memset(b, 0, sizeof b);
  t.Fill16Proc(b, 3, 0xBBBBAAAA);  // low half once, then the whole pattern
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0, 0}));
  std::memset(b, 0, sizeof b);
  // Two pixels with alpha at byte 3 touch only bytes 3 and 7.
  t.SetAlphaProc(b, 2, 3, 7);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 9), (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 7, 0}));

  // Source alpha 0 leaves the destination exactly, alpha 255 gives the source.
  const uint32_t src[2] = {0x00FFFFFF, 0xFF102030};
  uint32_t dst[2] = {0x80808080, 0x80808080};
  t.BlendHiAlphaProc(src, dst, 2);
  EXPECT_EQ(dst[0], 0x80808080u);
  EXPECT_EQ(dst[1], 0xFF102030u);

  struct Sub {
    int xs, ys;
    std::vector<uint8_t> row0, row1;
    int expected;  // -1: nothing written
  };
  // Averages are cut, not rounded: 10 + 20 + 30 + 41 = 101 over 4 gives 25, and 10 + 21 = 31 over
  // 2 gives 15.
  const Sub subs[] = {{1, 1, {10, 20}, {30, 41}, 25},
                      {2, 0, {1, 2, 3, 4}, {}, 2},
                      {1, 2, {9, 9}, {9, 9}, -1},
                      {0, 1, {10}, {21}, 15},
                      {1, 0, {3, 4}, {}, 3}};
  for (const Sub& c : subs) {
    std::vector<uint8_t> rows(32, 0);
    std::copy(c.row0.begin(), c.row0.end(), rows.begin());
    std::copy(c.row1.begin(), c.row1.end(), rows.begin() + 16);
    // The marker value survives only if the routine writes nothing.
    uint8_t out = 0xEE;
    t.SubSampleProc(rows.data(), &out, 1, 16, c.xs, c.ys);
    EXPECT_EQ(out, c.expected < 0 ? 0xEE : c.expected) << c.xs << "," << c.ys;
  }

  // The outer lines are 0 and the inner three 100: (4 + 400 + 200 + 400 - 0 - 0) >> 3 = 125. The
  // second call caps that at 120.
  const uint8_t z[1] = {0}, h[1] = {100};
  uint8_t out = 0;
  t.DeinterlaceLineProc(z, h, h, h, z, &out, 1, 0, 255);
  EXPECT_EQ(out, 125);
  t.DeinterlaceLineProc(z, h, h, h, z, &out, 1, 16, 120);
  EXPECT_EQ(out, 120);
}

TEST(PlaneRoutines, RotatesPlanes) {
  const uint8_t src[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // two lines of three
  struct Case {
    EImageRotation rotation;
    int dst_stride, dst_lines;
    std::string expected;
  };
  // Turning right makes the first column, read upwards, the first line: "da". Turning left starts
  // with the last column read downwards: "cf". Both swap the sides, hence a stride of 2 and three
  // lines.
  const Case cases[] = {{ROTATE_NONE, 3, 2, "abcdef"},
                        {ROTATE_RIGHT, 2, 3, "daebfc"},
                        {ROTATE_LEFT, 2, 3, "cfbead"},
                        {ROTATE_HALF, 3, 2, "fedcba"}};
  for (const Case& c : cases) {
    std::string dst(6, '.');
    // The size passed, 3 by 2, is the source's, also when the rotation swaps the sides.
    EXPECT_TRUE(
        CopyPlaneRotated(src, reinterpret_cast<uint8_t*>(dst.data()), 3, c.dst_stride, 3, 2, c.rotation));
    EXPECT_EQ(dst, c.expected) << c.rotation;
  }
  EXPECT_FALSE(CopyPlaneRotated(nullptr, nullptr, 3, 3, 3, 2, ROTATE_NONE));
}

TEST(PlaneRoutines, SplitsInterleavedPlanes) {
  // Each 8-byte line holds three pairs and two bytes of padding, which must not reach the outputs.
  const uint8_t src[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  uint8_t a[6] = {}, b[6] = {};
  SplitPairsPlane(src, 8, a, 3, b, 3, 3, 2);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 6), (std::vector<uint8_t>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{2, 4, 6, 8, 10, 12}));
}

// Planes of exactly their size: reading a line past the last one is caught by the sanitizer
// build and, here, by the filtered lines' values.
TEST(PlaneRoutines, DeinterlacesEveryHeightWithinThePlane) {
  // Small heights matter most: the filter looks two lines up and down, so here nearly every
  // neighbour falls outside the plane.
  for (int lines = 1; lines <= 9; ++lines) {
    const int width = 19;
    // No expected value exceeds 100, so a byte left at 0xEE always fails.
    std::vector<uint8_t> src(static_cast<size_t>(width) * lines), dst(src.size(), 0xEE);
    for (int y = 0; y < lines; ++y)
      std::fill_n(src.begin() + y * width, width, static_cast<uint8_t>(10 * y + 10));
    DeinterlacePlane(src.data(), width, dst.data(), width, width, lines, 0, 255);
    // Lines outside the plane take the value of the nearest edge line.
    auto line = [&](int y) { return 10 * std::clamp(y, 0, lines - 1) + 10; };
    for (int y = 0; y < lines; ++y) {
      int expected = line(y);
      if (y & 1)
        expected = std::clamp(
            (4 + 4 * line(y - 1) + 2 * line(y) + 4 * line(y + 1) - line(y - 2) - line(y + 2)) >> 3, 0, 255);
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(dst[y * width + x], expected) << lines << " lines, line " << y;
    }
  }
}

}  // namespace
}  // namespace zel
