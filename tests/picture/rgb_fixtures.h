#pragma once
// Test helpers for the RGB and YUV converters: pictures filled with known colours, the bytes
// of every plane, and one conversion into a freshly allocated picture whose memory starts
// with a known fill (so unwritten bytes show).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture/color_converters.h"
#include "picture/zel_picture_base.h"

namespace zel::test {

// 0xAARRGGBB colours, constant over blocks of `block` x `block` pixels, alpha 255 unless
// `with_alpha`.
inline std::vector<uint32_t> RandomColours(int w, int h, uint32_t seed, int block = 1,
                                           bool with_alpha = false) {
  std::mt19937 gen(seed);
  const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
  std::vector<uint32_t> blocks(static_cast<size_t>(bw) * bh);
  for (uint32_t& c : blocks) c = gen() | (with_alpha ? 0 : 0xFF000000u);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = blocks[(y / block) * bw + x / block];
  return out;
}

// A BGRA32 picture of the given colours; its padding is noise.
inline TZelPictureBase BgraPicture(const std::vector<uint32_t>& colours, int w, int h) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, h, PFMT_BGRA32));
  std::mt19937 gen(99);
  for (int i = 0; i < p.buffer_size; ++i) p.data[0][i] = static_cast<uint8_t>(gen());
  for (int y = 0; y < h; ++y)
    std::memcpy(p.data[0] + y * p.linesize[0], &colours[static_cast<size_t>(y) * w], 4 * w);
  return p;
}

// src converted by the registry's converter into a new picture of fmt (memory filled with
// `fill` first); an empty picture when no ready converter exists.
inline TZelPictureBase ConvertTo(const TZelPictureBase& src, EPixelFormat fmt, uint8_t fill = 0xCD,
                                 bool alpha_plane = false) {
  TZelPictureBase dst;
  auto c = TColorConverters::Converter(src.pixel_format, fmt);
  if (!c || !c->Ready()) return dst;
  EXPECT_TRUE(dst.alloc(src.width, src.height, fmt, alpha_plane));
  std::memset(dst.data[0], fill, static_cast<size_t>(dst.buffer_size));
  if (dst.data[3]) std::memset(dst.data[3], fill, static_cast<size_t>(dst.linesize[3]) * dst.height);
  c->Convert(src, dst, 0, src.height);
  return dst;
}

// The bytes of the pixels of every plane, line by line.
inline std::vector<uint8_t> PlaneBytes(const TZelPictureBase& p) {
  std::vector<uint8_t> out;
  for (int n = 0; n < 4; ++n)
    for (int y = 0; y < p.plane_height(n); ++y) {
      const uint8_t* row = p.data[n] + static_cast<std::ptrdiff_t>(y) * p.linesize[n];
      out.insert(out.end(), row, row + p.plane_bytes(n));
    }
  return out;
}

inline const char* Name(EPixelFormat f) {
  return PixelFormatInfo(f).name.data();
}

}  // namespace zel::test
