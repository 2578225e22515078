#pragma once
// A smooth picture with the character of a photograph for the scaler tests: soft shapes,
// gradients and textures of several scales, no detail finer than a few pixels, so that
// kernels of the same family agree on it as they do on real footage.

#include <cmath>
#include <cstdint>
#include <cstdlib>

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

// The natural picture with the detail of a real photograph laid over it: hard-edged discs
// and bars, lines one and two pixels wide, and a fine grain, all inside studio range.
inline double DetailedValue(double x, double y, int w, int h, int c) {
  double s = NaturalValue(x, y, w, h, c);
  const double u = x / w, v = y / h;
  for (int k = 0; k < 6; ++k) {  // discs with sharp rims
    const double cx = 0.1 + 0.16 * k, cy = 0.25 + 0.1 * ((k * 5 + c) % 6), r = 0.03 + 0.01 * (k % 3);
    if ((u - cx) * (u - cx) * w * w + (v - cy) * (v - cy) * w * w < r * r * w * w) s += k % 2 ? 0.3 : -0.3;
  }
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  if (ix % 37 == 0 || iy % 41 == 0) s += 0.35;        // one-pixel lines
  if (ix % 53 < 2 && iy > h / 3) s -= 0.35;           // two-pixel lines
  if ((ix / 7 + iy / 5) % 11 == 0 && v > 0.6) s += 0.2;  // a small checker of bars
  const uint32_t grain = (static_cast<uint32_t>(ix) * 73856093u) ^ (static_cast<uint32_t>(iy) * 19349663u) ^
                         (static_cast<uint32_t>(c) * 83492791u);
  s += ((grain % 1000) / 1000.0 - 0.5) * 0.06;
  return std::fmin(1.0, std::fmax(0.0, s));
}

// Fills a YUV 4:2:0 picture (studio range) with the detailed picture.
inline void FillDetailed(TZelPictureBase& p) {
  const int w = p.width, h = p.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.data[0][y * p.linesize[0] + x] = static_cast<uint8_t>(24 + 200 * DetailedValue(x, y, w, h, 0) + 0.5);
  for (int n = 1; n <= 2; ++n)
    for (int y = 0; y < p.plane_height(n); ++y)
      for (int x = 0; x < p.plane_width(n); ++x)
        p.data[n][y * p.linesize[n] + x] =
            static_cast<uint8_t>(40 + 176 * DetailedValue(2 * x, 2 * y, w, h, n) + 0.5);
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
