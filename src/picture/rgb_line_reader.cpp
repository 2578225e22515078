/*
 * Turns rows of packed, planar, bit-stream, gray and palette pixels into 0xAARRGGBB words. The
 * constructor probes the format's layout with single byte values and keeps what each byte position
 * adds to the pixel. Line then has Bytes bring a row into byte form, ORs the table entries found
 * there and fills the top byte last. Palette formats skip the tables and take their colours from
 * the picture's plane 1.
 */
#include "picture/rgb_line_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

// Channel c (0 R, 1 G, 2 B, 3 A) of a pixel value 0xAARRGGBB sits at this shift.
constexpr int kShift[4] = {16, 8, 0, 24};

}  // namespace

TRgbLineReader::TRgbLineReader(EPixelFormat fmt) : FFormat(fmt) {
  const TPixelFormatInformation& info = PixelFormatInfo(fmt);
  const TPixelLayout& layout = PixelLayout(fmt);
  if ((info.color_space != CS_RGB && info.color_space != CS_GRAY) || !layout.has(0)) return;
  // Palette colours belong to the picture, not the format, so no table can be built here; Line
  // looks them up per picture.
  if (info.pixel_type == PT_PALETTE) {
    FPalette = true;
    FValid = true;
    FStride = 1;
    return;
  }
  const bool gray = info.color_space == CS_GRAY;

  // The byte form: bit-stream pixels unpacked to one byte each (bits right-aligned), planar
  // RGB to one byte per plane, packed pixels as they are.
  std::array<std::array<uint32_t, 256>, 8> share{};
  if (layout.bitstream()) {
    FStride = 1;
    const int bits = layout.comp[0].step;
    for (int v = 0; v < (1 << bits); ++v) {
      // Places the value where the first pixel of a byte sits, so that sample 0 reads it back:
      // with 4 bits, 5 becomes 0x50.
      const uint8_t packed = static_cast<uint8_t>(v << (8 - bits));
      uint32_t p = 0;
      if (gray) {
        uint32_t g = WidenTo8(ReadSample(layout, 0, &packed, 0), layout.comp[0].depth);
        if (fmt == PFMT_MONOWHITE) g = 255 - g;
        p = g * 0x010101u;
      } else {
        for (int c = 0; c < 3; ++c)
          p |= WidenTo8(ReadSample(layout, c, &packed, 0), layout.comp[c].depth) << kShift[c];
      }
      share[0][v] = p;
    }
  } else if (layout.planar()) {
    FStride = 3;
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v)
        share[layout.comp[c].plane][v] |= WidenTo8(static_cast<uint32_t>(v), layout.comp[c].depth)
                                          << kShift[c];
  } else {
    for (const TComponentLayout& d : layout.comp)
      if (d.depth) FStride = std::max(FStride, static_cast<int>(d.step));
    // Leaves the reader invalid when a pixel would not fit the eight rows of share, which would be
    // indexed past their end.
    if (FStride < 1 || FStride > 8) return;
    // Sets one byte of an otherwise zero pixel at a time. ORing the shares gives the full pixel
    // only because widening a channel split over two bytes equals ORing its widened parts; a
    // rounding WidenTo8 would break this.
    for (int k = 0; k < FStride; ++k)
      for (int v = 0; v < 256; ++v) {
        // One byte of room before the pixel: big-endian byte fields count from one byte early.
        uint8_t pixel[10] = {};
        pixel[k + 1] = static_cast<uint8_t>(v);
        const uint8_t* at = pixel + 1;
        uint32_t p = 0;
        if (gray) {
          p = WidenTo8(ReadSample(layout, 0, at, 0), layout.comp[0].depth) * 0x010101u;
        } else {
          for (int c = 0; c < 3; ++c)
            p |= WidenTo8(ReadSample(layout, c, at, 0), layout.comp[c].depth) << kShift[c];
        }
        if (layout.has(3)) p |= WidenTo8(ReadSample(layout, 3, at, 0), layout.comp[3].depth) << 24;
        share[k][v] = p;
      }
  }

  // Keep the positions that carry colour (at most three) and the one that carries alpha.
  for (int k = 0; k < FStride; ++k) {
    bool colour = false, alpha = false;
    for (int v = 0; v < 256; ++v) {
      colour |= (share[k][v] & 0xFFFFFFu) != 0;
      alpha |= (share[k][v] >> 24) != 0;
    }
    if (colour) {
      if (FColourCount == 3) return;  // no format spreads colour over more bytes
      FPos[FColourCount] = k;
      // Drops the alpha bits, so the top byte of a pixel is still zero when Line ORs alpha in.
      for (int v = 0; v < 256; ++v) FShare[FColourCount][v] = share[k][v] & 0xFFFFFFu;
      ++FColourCount;
    }
    if (alpha) {
      FAlphaPos = k;
      for (int v = 0; v < 256; ++v) FAlphaOf[v] = static_cast<uint8_t>(share[k][v] >> 24);
    }
  }
  FValid = FColourCount > 0;
}

const uint8_t* TRgbLineReader::Bytes(const TZelPictureBase& src, int y, int x0, int n,
                                     uint8_t* scratch) const {
  const TPixelLayout& layout = PixelLayout(FFormat);
  const uint8_t* row = src.data[0] + static_cast<std::ptrdiff_t>(y) * src.linesize[0];
  if (FPalette) return row + x0;
  if (layout.bitstream()) {
    const int bits = layout.comp[0].step;
    const int mask = (1 << bits) - 1;
    for (int i = 0; i < n; ++i) {
      // Bit offset of the pixel in the row, highest bits first. With 4 bits, pixel 3 starts at bit
      // 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
      const int skip = (x0 + i) * bits;
      scratch[i] = static_cast<uint8_t>((row[skip >> 3] >> (8 - bits - (skip & 7))) & mask);
    }
    return scratch;
  }
  if (layout.planar()) {
    for (int p = 0; p < 3; ++p) {
      const uint8_t* line = src.data[p] + static_cast<std::ptrdiff_t>(y) * src.linesize[p] + x0;
      // Interleaves by plane number, the order in which the constructor filled share, and uses 3 *
      // n bytes of scratch.
      for (int i = 0; i < n; ++i) scratch[3 * i + p] = line[i];
    }
    return scratch;
  }
  return row + static_cast<std::ptrdiff_t>(x0) * FStride;
}

void TRgbLineReader::Line(const TZelPictureBase& src, int y, int x0, int n, uint32_t* out,
                          uint8_t* scratch) const {
  if (!FValid || n <= 0) return;
  const uint8_t* b = Bytes(src, y, x0, n, scratch);
  if (FPalette) {
    // Masking keeps the index inside the palette: at depth 4, a byte 0x1F reads entry 15.
    const int mask = (1 << PixelLayout(FFormat).comp[0].depth) - 1;
    const uint8_t* pal = src.data[1];
    for (int i = 0; i < n; ++i) {
      if (pal) {
        std::memcpy(&out[i], pal + 4 * (b[i] & mask), 4);
      } else {
        out[i] = 0;
      }
    }
    return;
  }
  const int s = FStride;
  const int p0 = FPos[0], p1 = FPos[1], p2 = FPos[2];
  const uint32_t* t0 = FShare[0].data();
  const uint32_t* t1 = FShare[1].data();
  const uint32_t* t2 = FShare[2].data();
  // FValid guarantees at least one colour position, so the default case means three.
  switch (FColourCount) {
    case 1:
      for (int i = 0; i < n; ++i) out[i] = t0[b[i * s + p0]];
      break;
    case 2:
      for (int i = 0; i < n; ++i) out[i] = t0[b[i * s + p0]] | t1[b[i * s + p1]];
      break;
    default:
      for (int i = 0; i < n; ++i) out[i] = t0[b[i * s + p0]] | t1[b[i * s + p1]] | t2[b[i * s + p2]];
      break;
  }
  if (FAlphaPos >= 0) {
    for (int i = 0; i < n; ++i) out[i] |= uint32_t{FAlphaOf[b[i * s + FAlphaPos]]} << 24;
  } else if (src.data[3]) {
    const uint8_t* a = src.data[3] + static_cast<std::ptrdiff_t>(y) * src.linesize[3] + x0;
    for (int i = 0; i < n; ++i) out[i] |= uint32_t{a[i]} << 24;
  } else {
    // Without an alpha byte or plane the pixel counts as opaque.
    for (int i = 0; i < n; ++i) out[i] |= 0xFF000000u;
  }
}

}  // namespace zel
