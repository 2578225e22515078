#pragma once
// A smooth picture with the character of a photograph for the scaler tests: soft shapes,
// gradients and textures of several scales, no detail finer than a few pixels, so that
// kernels of the same family agree on it as they do on real footage.

#include <cmath>
#include <cstdint>

#include "picture/zel_picture_base.h"

namespace zel {

// Luma-like value in 0..1 at (x, y) of a w x h picture; c selects one of three channels.
inline double NaturalValue(double x, double y, int w, int h, int c) {
  const double u = x / w, v = y / h;
  double s = 0.45 + 0.25 * std::sin(2.1 * u * 6.2832 + 0.7 * c) * std::cos(1.3 * v * 6.2832 - 0.4 * c);
  s += 0.12 * std::sin((u * 9.0 + v * 5.0) * 6.2832 + c);          // a texture of medium scale
  s += 0.05 * std::sin((u * 31.0 - v * 23.0) * 6.2832 + 2.0 * c);  // fine, still several pixels wide
  for (int k = 0; k < 4; ++k) {                                    // soft blobs
    const double cx = 0.2 + 0.2 * k, cy = 0.3 + 0.15 * ((k * 7 + c) % 4);
    const double d2 = (u - cx) * (u - cx) * 16.0 + (v - cy) * (v - cy) * 25.0;
    s += (k % 2 ? 0.18 : -0.15) * std::exp(-d2 * 3.0);
  }
  return std::fmin(1.0, std::fmax(0.0, s));
}

// Fills a YUV 4:2:0 picture (studio range) with the natural picture.
inline void FillNatural(TZelPictureBase& p) {
  const int w = p.width, h = p.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.data[0][y * p.linesize[0] + x] = static_cast<uint8_t>(24 + 200 * NaturalValue(x, y, w, h, 0) + 0.5);
  for (int n = 1; n <= 2; ++n)
    for (int y = 0; y < p.plane_height(n); ++y)
      for (int x = 0; x < p.plane_width(n); ++x)
        p.data[n][y * p.linesize[n] + x] =
            static_cast<uint8_t>(40 + 176 * NaturalValue(2 * x + 0.5, 2 * y + 0.5, w, h, n) + 0.5);
}

// Fills a 32-bit BGRA picture (alpha 255).
inline void FillNaturalBgra(TZelPictureBase& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = p.data[0] + y * p.linesize[0] + 4 * x;
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint8_t>(255 * NaturalValue(x, y, p.width, p.height, c) + 0.5);
      px[3] = 255;
    }
}

}  // namespace zel
