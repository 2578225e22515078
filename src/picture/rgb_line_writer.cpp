/*
 * Packs 0xAARRGGBB words into the bytes of one RGB pixel format. For packed formats the
 * constructor stores, per channel and 8-bit value, the pixel with just that channel set; Line ORs
 * four such entries and stores the low bytes of the result. Planar formats need no tables and get
 * their channels split by shifts. Line depends only on its arguments and on what the constructor
 * set.
 */
#include "picture/rgb_line_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "picture/pixel_layout.h"
#include "picture/yuv_standard.h"
#include "picture/zel_picture_base.h"

namespace zel {

// Line keeps a pixel's first bytes by narrowing the table value, which works only when the first
// byte in memory is the lowest.
static_assert(std::endian::native == std::endian::little, "pixel tables are built for little-endian hosts");

namespace {

constexpr int kShift[4] = {16, 8, 0, 24};

}  // namespace

TRgbLineWriter::TRgbLineWriter(EPixelFormat fmt) : FFormat(fmt) {
  const TPixelFormatInformation& info = PixelFormatInfo(fmt);
  const TPixelLayout& layout = PixelLayout(fmt);
  if (info.color_space != CS_RGB || layout.palette() || !layout.has(0)) return;
  FPlanar = layout.planar();
  FDither = fmt == PFMT_RGB8 || fmt == PFMT_BGR8;
  if (FPlanar) {
    FValid = true;
    return;
  }
  // Bit-stream formats are built as one right-aligned value per pixel and packed later.
  FBits = layout.bitstream() ? layout.comp[0].step : 0;
  for (const TComponentLayout& d : layout.comp)
    if (d.depth) FStride = std::max(FStride, static_cast<int>(d.step));
  if (!FBits && (FStride < 1 || FStride > 8)) return;
  for (int c = 0; c < 4; ++c) {
    // A missing channel keeps a table of zeros, so Line can OR all four without asking which
    // exist.
    if (!layout.has(c)) continue;
    for (int v = 0; v < 256; ++v) {
      uint8_t pixel[10] = {};
      // One byte of room before the pixel: big-endian byte fields count from one byte early.
      WriteSample(layout, c, pixel + 1, 0, NarrowFrom8(static_cast<uint32_t>(v), layout.comp[c].depth));
      uint64_t bytes = 0;
      if (FBits) {
        // WriteSample fills the byte from its high end; with 4 bits, 0xA0 becomes 0x0A.
        bytes = pixel[1] >> (8 - FBits);
      } else {
        std::memcpy(&bytes, pixel + 1, 8);
      }
      FTable[c][v] = bytes;
    }
  }
  FValid = true;
}

void TRgbLineWriter::Line(const TZelPictureBase& dst, int y, int x0, int n, const uint32_t* in) const {
  if (!FValid || n <= 0) return;
  if (FPlanar) {
    const TPixelLayout& layout = PixelLayout(FFormat);
    for (int c = 0; c < 3; ++c) {
      const int p = layout.comp[c].plane;
      uint8_t* line = dst.data[p] + static_cast<std::ptrdiff_t>(y) * dst.linesize[p] + x0;
      for (int i = 0; i < n; ++i) line[i] = static_cast<uint8_t>(in[i] >> kShift[c]);
    }
    if (dst.data[3]) {
      uint8_t* a = dst.data[3] + static_cast<std::ptrdiff_t>(y) * dst.linesize[3] + x0;
      for (int i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(in[i] >> 24);
    }
    return;
  }
  uint8_t* row = dst.data[0] + static_cast<std::ptrdiff_t>(y) * dst.linesize[0];
  const uint64_t* tr = FTable[0].data();
  const uint64_t* tg = FTable[1].data();
  const uint64_t* tb = FTable[2].data();
  const uint64_t* ta = FTable[3].data();
  auto pixel = [&](int i) -> uint64_t {
    uint32_t r = (in[i] >> 16) & 0xFF, g = (in[i] >> 8) & 0xFF, b = in[i] & 0xFF;
    if (FDither) {
      // Three-bit channels step by 32, two-bit ones by 64.
      const int d = DitherMatrices[((y & 7) << 3) | ((x0 + i) & 7)];
      const TPixelLayout& layout = PixelLayout(FFormat);
      // A two-bit channel takes twice the offset of a three-bit one: with d = 20, 100 becomes 140
      // or 120. The clamp also keeps the index inside the 256-entry table, as 250 + 20 would pass
      // its end.
      r = std::min<uint32_t>(255, r + (d << (3 - layout.comp[0].depth)));
      g = std::min<uint32_t>(255, g + (d << (3 - layout.comp[1].depth)));
      b = std::min<uint32_t>(255, b + (d << (3 - layout.comp[2].depth)));
    }
    return tr[r] | tg[g] | tb[b] | ta[in[i] >> 24];
  };
  if (FBits == 4) {
    // Two pixels per byte, the first in the high half.
    uint8_t* p = row + (x0 >> 1);
    int i = 0;
    for (; i + 1 < n; i += 2) *p++ = static_cast<uint8_t>((pixel(i) << 4) | pixel(i + 1));
    if (i < n) *p = static_cast<uint8_t>(pixel(i) << 4);  // the half after the line's end is cleared
    return;
  }
  uint8_t* p = row + static_cast<std::ptrdiff_t>(x0) * FStride;
  switch (FStride) {
    case 1:
      for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(pixel(i));
      break;
    case 2:
      for (int i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(pixel(i));
        std::memcpy(p + 2 * i, &v, 2);
      }
      break;
    case 4:
      for (int i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(pixel(i));
        std::memcpy(p + 4 * i, &v, 4);
      }
      break;
    default:
      for (int i = 0; i < n; ++i) {
        const uint64_t v = pixel(i);
        // Copies exactly FStride bytes, so a 3-byte pixel neither overwrites its neighbour nor
        // runs past the last pixel of the line.
        std::memcpy(p + static_cast<std::ptrdiff_t>(i) * FStride, &v, static_cast<size_t>(FStride));
      }
      break;
  }
}

}  // namespace zel
