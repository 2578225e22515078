/*
 * Describes, for each pixel format, where every component's bits lie in memory, and reads or
 * writes single samples from that description. PixelLayout picks a row of one constant table;
 * ReadSample and WriteSample turn that row's step, offset, shift and depth into a byte address and
 * a bit position, so both sides share one source of truth. PackedYUVGroup gives byte positions for
 * the packed YUV formats whose pixels share chroma, and BlueAboveRed derives red/blue order from
 * the same table. WidenTo8 and NarrowFrom8 convert sample values between depths. There is no
 * mutable state.
 */
#include "picture/pixel_layout.h"

#include <cstddef>

namespace zel {

namespace {

// Plane -1 and depth 0 mark an absent component; has() tests the depth alone.
constexpr TComponentLayout kNo = {-1, 0, 0, 0, 0};

// Takes plain ints so that table rows stay short; the casts narrow silently, so values must fit
// the 8-bit fields.
constexpr TComponentLayout C(int plane, int step, int offset, int shift, int depth) {
  return {static_cast<int8_t>(plane), static_cast<uint8_t>(step), static_cast<int8_t>(offset),
          static_cast<uint8_t>(shift), static_cast<uint8_t>(depth)};
}

constexpr TPixelLayout Planar8 = {{C(0, 1, 0, 0, 8), C(1, 1, 0, 0, 8), C(2, 1, 0, 0, 8), kNo}, LF_PLANAR};
// The shift is 0, so a sample of fewer than 16 bits sits in the low bits of its 2-byte word: a
// 10-bit sample spans 0..1023 and the upper six bits are unused.
constexpr TPixelLayout Planar16(int depth, bool be) {
  return {{C(0, 2, 0, 0, depth), C(1, 2, 0, 0, depth), C(2, 2, 0, 0, depth), kNo},
          static_cast<uint8_t>(LF_PLANAR | (be ? LF_BE : 0))};
}
// Step is a whole byte at every depth, so a 2-bit index also takes one byte per pixel and lies in
// its low bits. Only the mask in ReadSample changes with depth.
constexpr TPixelLayout Index(int depth) {
  return {{C(0, 1, 0, 0, depth), kNo, kNo, kNo}, LF_PALETTE};
}
constexpr TPixelLayout Rgb(TComponentLayout r, TComponentLayout g, TComponentLayout b,
                           TComponentLayout a = kNo, uint8_t flags = 0) {
  return {{r, g, b, a}, flags};
}

// Copied from FFmpeg 5.1's descriptors (the pixel-format test compares every row that has an
// FFmpeg number with libavutil). Rows without one follow their nearest FFmpeg relative:
// AYUV the component order of AYUV64 (bytes A, Y, U, V), ARGB64 that of RGBA64 rotated, the
// full-range 16-bit planar rows their studio-range twins.
// clang-format off
constexpr TPixelLayout kLayouts[PIXEL_FORMAT_COUNT] = {
    {{kNo, kNo, kNo, kNo}, 0},                                                      // NONE
    Planar8, Planar8, Planar8, Planar8, Planar8, Planar8,                           // YUV420P .. YUV440P
    {{C(0, 1, 0, 0, 8), C(1, 2, 0, 0, 8), C(1, 2, 1, 0, 8), kNo}, LF_PLANAR},       // NV12
    {{C(0, 1, 0, 0, 8), C(1, 2, 1, 0, 8), C(1, 2, 0, 0, 8), kNo}, LF_PLANAR},       // NV21
    {{C(0, 2, 0, 0, 8), C(0, 4, 1, 0, 8), C(0, 4, 3, 0, 8), kNo}, 0},               // YUYV422
    {{C(0, 2, 1, 0, 8), C(0, 4, 0, 0, 8), C(0, 4, 2, 0, 8), kNo}, 0},               // UYVY422
    {{C(0, 4, 1, 0, 8), C(0, 6, 0, 0, 8), C(0, 6, 3, 0, 8), kNo}, 0},               // UYYVYY411
    {{C(0, 4, 1, 0, 8), C(0, 4, 2, 0, 8), C(0, 4, 3, 0, 8), C(0, 4, 0, 0, 8)}, 0},  // AYUV
    Planar16(9, true), Planar16(9, false), Planar16(10, true), Planar16(10, false),  // YUV420P9BE ..
    Planar16(16, true), Planar16(16, false),
    Planar16(9, true), Planar16(9, false), Planar16(10, true), Planar16(10, false),  // YUV422P9BE ..
    Planar16(16, true), Planar16(16, false),
    Planar16(9, true), Planar16(9, false), Planar16(10, true), Planar16(10, false),  // YUV444P9BE ..
    Planar16(16, true), Planar16(16, false),
    Planar8, Planar8, Planar8, Planar8, Planar8,                                    // YUVJ420P .. YUVJ440P
    Planar16(16, true), Planar16(16, false), Planar16(16, true), Planar16(16, false),  // YUVJ422P16BE ..
    Rgb(C(0, 4, 0, 0, 1), C(0, 4, 1, 0, 2), C(0, 4, 3, 0, 1), kNo, LF_BITSTREAM),  // RGB4
    Rgb(C(0, 4, 3, 0, 1), C(0, 4, 1, 0, 2), C(0, 4, 0, 0, 1), kNo, LF_BITSTREAM),  // BGR4
    Rgb(C(0, 1, 0, 3, 1), C(0, 1, 0, 1, 2), C(0, 1, 0, 0, 1)),                     // RGB4_BYTE
    Rgb(C(0, 1, 0, 0, 1), C(0, 1, 0, 1, 2), C(0, 1, 0, 3, 1)),                     // BGR4_BYTE
    Rgb(C(0, 1, 0, 6, 2), C(0, 1, 0, 3, 3), C(0, 1, 0, 0, 3)),                     // RGB8
    Rgb(C(0, 1, 0, 0, 3), C(0, 1, 0, 3, 3), C(0, 1, 0, 6, 2)),                     // BGR8
    Rgb(C(0, 2, -1, 2, 5), C(0, 2, 0, 5, 5), C(0, 2, 0, 0, 5), kNo, LF_BE),        // RGB555BE
    Rgb(C(0, 2, 1, 2, 5), C(0, 2, 0, 5, 5), C(0, 2, 0, 0, 5)),                     // RGB555LE
    Rgb(C(0, 2, 0, 0, 5), C(0, 2, 0, 5, 5), C(0, 2, -1, 2, 5), kNo, LF_BE),        // BGR555BE
    Rgb(C(0, 2, 0, 0, 5), C(0, 2, 0, 5, 5), C(0, 2, 1, 2, 5)),                     // BGR555LE
    Rgb(C(0, 2, -1, 3, 5), C(0, 2, 0, 5, 6), C(0, 2, 0, 0, 5), kNo, LF_BE),        // RGB565BE
    Rgb(C(0, 2, 1, 3, 5), C(0, 2, 0, 5, 6), C(0, 2, 0, 0, 5)),                     // RGB565LE
    Rgb(C(0, 2, 0, 0, 5), C(0, 2, 0, 5, 6), C(0, 2, -1, 3, 5), kNo, LF_BE),        // BGR565BE
    Rgb(C(0, 2, 0, 0, 5), C(0, 2, 0, 5, 6), C(0, 2, 1, 3, 5)),                     // BGR565LE
    Rgb(C(0, 2, -1, 0, 4), C(0, 2, 0, 4, 4), C(0, 2, 0, 0, 4), kNo, LF_BE),        // RGB444BE
    Rgb(C(0, 2, 1, 0, 4), C(0, 2, 0, 4, 4), C(0, 2, 0, 0, 4)),                     // RGB444LE
    Rgb(C(0, 2, 0, 0, 4), C(0, 2, 0, 4, 4), C(0, 2, -1, 0, 4), kNo, LF_BE),        // BGR444BE
    Rgb(C(0, 2, 0, 0, 4), C(0, 2, 0, 4, 4), C(0, 2, 1, 0, 4)),                     // BGR444LE
    Rgb(C(0, 3, 0, 0, 8), C(0, 3, 1, 0, 8), C(0, 3, 2, 0, 8)),                     // RGB24
    Rgb(C(0, 3, 2, 0, 8), C(0, 3, 1, 0, 8), C(0, 3, 0, 0, 8)),                     // BGR24
    Rgb(C(2, 1, 0, 0, 8), C(0, 1, 0, 0, 8), C(1, 1, 0, 0, 8), kNo, LF_PLANAR),     // GBRP
    Rgb(C(0, 4, 1, 0, 8), C(0, 4, 2, 0, 8), C(0, 4, 3, 0, 8), C(0, 4, 0, 0, 8)),  // ARGB32
    Rgb(C(0, 4, 3, 0, 8), C(0, 4, 2, 0, 8), C(0, 4, 1, 0, 8), C(0, 4, 0, 0, 8)),  // ABGR32
    Rgb(C(0, 4, 0, 0, 8), C(0, 4, 1, 0, 8), C(0, 4, 2, 0, 8), C(0, 4, 3, 0, 8)),  // RGBA32
    Rgb(C(0, 4, 2, 0, 8), C(0, 4, 1, 0, 8), C(0, 4, 0, 0, 8), C(0, 4, 3, 0, 8)),  // BGRA32
    Rgb(C(0, 6, 0, 0, 16), C(0, 6, 2, 0, 16), C(0, 6, 4, 0, 16), kNo, LF_BE),      // RGB48BE
    Rgb(C(0, 6, 0, 0, 16), C(0, 6, 2, 0, 16), C(0, 6, 4, 0, 16)),                  // RGB48LE
    Rgb(C(0, 6, 4, 0, 16), C(0, 6, 2, 0, 16), C(0, 6, 0, 0, 16), kNo, LF_BE),      // BGR48BE
    Rgb(C(0, 6, 4, 0, 16), C(0, 6, 2, 0, 16), C(0, 6, 0, 0, 16)),                  // BGR48LE
    Rgb(C(0, 8, 2, 0, 16), C(0, 8, 4, 0, 16), C(0, 8, 6, 0, 16), C(0, 8, 0, 0, 16), LF_BE),  // ARGB64BE
    Rgb(C(0, 8, 2, 0, 16), C(0, 8, 4, 0, 16), C(0, 8, 6, 0, 16), C(0, 8, 0, 0, 16)),         // ARGB64LE
    Rgb(C(0, 8, 0, 0, 16), C(0, 8, 2, 0, 16), C(0, 8, 4, 0, 16), C(0, 8, 6, 0, 16), LF_BE),  // RGBA64BE
    Rgb(C(0, 8, 0, 0, 16), C(0, 8, 2, 0, 16), C(0, 8, 4, 0, 16), C(0, 8, 6, 0, 16)),         // RGBA64LE
    Rgb(C(0, 8, 4, 0, 16), C(0, 8, 2, 0, 16), C(0, 8, 0, 0, 16), C(0, 8, 6, 0, 16), LF_BE),  // BGRA64BE
    Rgb(C(0, 8, 4, 0, 16), C(0, 8, 2, 0, 16), C(0, 8, 0, 0, 16), C(0, 8, 6, 0, 16)),         // BGRA64LE
    {{C(0, 1, 0, 0, 1), kNo, kNo, kNo}, LF_BITSTREAM},                             // MONOWHITE
    {{C(0, 1, 0, 7, 1), kNo, kNo, kNo}, LF_BITSTREAM},                             // MONOBLACK
    {{C(0, 1, 0, 0, 8), kNo, kNo, kNo}, 0},                                        // GRAY8
    {{C(0, 2, 0, 0, 8), kNo, kNo, C(0, 2, 1, 0, 8)}, 0},                           // GRAY8A
    {{C(0, 2, 0, 0, 16), kNo, kNo, kNo}, LF_BE},                                   // GRAY16BE
    {{C(0, 2, 0, 0, 16), kNo, kNo, kNo}, 0},                                       // GRAY16LE
    Index(2), Index(4), Index(8),                                                  // PAL2, PAL4, PAL8
    Index(2), Index(4), Index(8),                                                  // YUVPAL2 .. YUVPAL8
    {{kNo, kNo, kNo, kNo}, 0}, {{kNo, kNo, kNo, kNo}, 0},                          // DXVA2_VLD, HW
};
// clang-format on

// FFmpeg cannot describe UYYVYY411's luma positions in its descriptor, so the groups are
// spelled out; the others match their descriptors (the test checks that).
constexpr TPackedYUVGroup kYUYV = {2, 4, {0, 2, 0, 0}, 1, 3, -1};
// Luma entries beyond the pixel count are filler and must not be read. Here a group has two luma
// samples, at bytes 1 and 3.
constexpr TPackedYUVGroup kUYVY = {2, 4, {1, 3, 0, 0}, 0, 2, -1};
// Four pixels take 6 bytes. Pixel 5 is the second of group 1, so its luma is at byte 6 + 2 = 8 and
// its chroma at bytes 6 and 9.
constexpr TPackedYUVGroup kUYYVYY = {4, 6, {1, 2, 4, 5}, 0, 3, -1};
constexpr TPackedYUVGroup kAYUV = {1, 4, {1, 0, 0, 0}, 2, 3, 0};

// Builds the word from single bytes, so p needs no alignment and the result does not depend on the
// processor's own byte order.
inline uint32_t Load16(const uint8_t* p, bool be) {
  return be ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace

const TPixelLayout& PixelLayout(EPixelFormat fmt) {
  // A value outside the enum gets the empty row, so the returned reference is valid for any input;
  // callers notice through has() being false.
  if (fmt < 0 || fmt >= PIXEL_FORMAT_COUNT) return kLayouts[PFMT_NONE];
  // The row is chosen by enum value alone, so the table's order must follow EPixelFormat exactly.
  // A row left out would still compile: later rows move up and the last one becomes all zeros.
  return kLayouts[fmt];
}

// The result points to constants that live as long as the program, so callers neither free it nor
// copy it.
const TPackedYUVGroup* PackedYUVGroup(EPixelFormat fmt) {
  switch (fmt) {
    case PFMT_YUYV422:
      return &kYUYV;
    case PFMT_UYVY422:
      return &kUYVY;
    case PFMT_UYYVYY411:
      return &kUYYVYY;
    case PFMT_AYUV:
      return &kAYUV;
    default:
      return nullptr;
  }
}

bool BlueAboveRed(EPixelFormat fmt) {
  const TPixelLayout& l = PixelLayout(fmt);
  // Planar and palette formats have no common word in which red and blue could be compared, and
  // formats lacking either component have nothing to compare.
  if (PixelFormatInfo(fmt).color_space != CS_RGB || l.planar() || l.palette() || !l.has(0) || !l.has(2))
    return false;
  const TComponentLayout &r = l.comp[0], &b = l.comp[2];
  // Bit-stream offsets count from the most significant bit.
  if (l.bitstream()) return b.offset < r.offset;
  // Steps above 2 belong to formats with whole bytes or words per component, such as RGB24, where
  // byte offsets already tell the order.
  if (r.step > 2) return false;
  // Bit of the word a component starts at: in a big-endian word the field at offset -1 is the
  // high byte.
  const auto bit = [&](const TComponentLayout& c) { return c.shift + 8 * (l.be() ? -c.offset : c.offset); };
  return bit(b) > bit(r);
}

// Component c must exist in the layout: an absent one has depth 0 and a mask of 0, and the result
// says nothing about the picture.
uint32_t ReadSample(const TPixelLayout& layout, int c, const uint8_t* line, int x) {
  const TComponentLayout& d = layout.comp[c];
  const uint32_t mask = (1u << d.depth) - 1;
  // Positions count in bits from the top of the byte, and the shift field is not used. Green of
  // pixel 1 in BGR4 has skip = 4 + 1 = 5 and depth 2, so byte 0 is shifted right by 8 - 2 - 5 = 1.
  // Only one byte is loaded, which requires that no sample crosses a byte boundary.
  if (layout.bitstream()) {
    const int skip = x * d.step + d.offset;
    const uint8_t* p = line + (skip >> 3);
    return (*p >> (8 - d.depth - (skip & 7))) & mask;
  }
  // The cast widens x before the multiplication, so the byte position is computed in pointer
  // width.
  const uint8_t* p = line + static_cast<std::ptrdiff_t>(x) * d.step + d.offset;
  // A field that fits in one byte is read from that byte alone. In big-endian formats index 1 is
  // the low byte of the word, and offset -1 moves it to the high byte: red of RGB555BE at x = 0
  // reads byte -1 + 1 = 0.
  if (d.shift + d.depth <= 8) return (p[layout.be() ? 1 : 0] >> d.shift) & mask;
  // Fields that straddle both bytes need the whole word: green of RGB565 has shift 5 and depth 6,
  // so it covers bits 5 to 10.
  return (Load16(p, layout.be()) >> d.shift) & mask;
}

// Finds the sample exactly as ReadSample does, so a change to the addressing in one must be made
// in the other. Packed fields are updated by read, modify and write, so components sharing a byte
// or word must not be written from two threads at once.
void WriteSample(const TPixelLayout& layout, int c, uint8_t* line, int x, uint32_t value) {
  const TComponentLayout& d = layout.comp[c];
  const uint32_t mask = (1u << d.depth) - 1;
  // Without this mask, excess high bits of value would be ORed into the neighbouring components.
  value &= mask;
  if (layout.bitstream()) {
    const int skip = x * d.step + d.offset;
    uint8_t* p = line + (skip >> 3);
    const int s = 8 - d.depth - (skip & 7);
    *p = static_cast<uint8_t>((*p & ~(mask << s)) | (value << s));
    return;
  }
  uint8_t* p = line + static_cast<std::ptrdiff_t>(x) * d.step + d.offset;
  if (d.shift + d.depth <= 8) {
    p += layout.be() ? 1 : 0;
    *p = static_cast<uint8_t>((*p & ~(mask << d.shift)) | (value << d.shift));
    return;
  }
  // For green of RGB565 the mask is 63 << 5 = 0x07E0, so red and blue survive in the bits of
  // 0xF81F.
  uint32_t w = (Load16(p, layout.be()) & ~(mask << d.shift)) | (value << d.shift);
  // The bytes must go back in the order Load16 took them, or the preserved bits would change
  // places too.
  if (layout.be()) {
    p[0] = static_cast<uint8_t>(w >> 8);
    p[1] = static_cast<uint8_t>(w);
  } else {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
  }
}

// Expects v to fit in depth bits; at depths of 8 and above the result is not masked.
uint32_t WidenTo8(uint32_t v, int depth) {
  if (depth >= 8) return v >> (depth - 8);
  if (depth <= 0) return 0;
  uint32_t r = 0;
  // Lays copies of v side by side from the top bit down, the last one cut off. For depth 5 the
  // shifts are 3 and -2, so 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. Full scale thus
  // maps to 255, which a plain shift would miss.
  for (int s = 8 - depth; s > -depth; s -= depth) r |= s >= 0 ? v << s : v >> -s;
  return r & 0xFF;
}

uint32_t NarrowFrom8(uint32_t v, int depth) {
  // Truncates rather than rounds: 200 at depth 5 becomes 25. Since WidenTo8 keeps v in the top
  // bits, narrowing its result to the same depth returns v.
  if (depth <= 8) return v >> (8 - depth);
  // Multiplying by 0x101 repeats the byte into 16 bits, so at depth 10 the value 255 gives 65535
  // >> 6 = 1023. Depth must not exceed 16.
  return (v * 0x101u) >> (16 - depth);
}

}  // namespace zel
