#pragma once
// Checks of what a video engine shows, on any 32-bit BGRA picture: the software engine's back
// buffer, the window's stopped picture, or pixels read back from an OpenGL frame buffer
// (glReadPixels with GL_BGRA; rows bottom-up are a view with a negative stride). Each check
// returns an assertion result that names the first pixel that fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/rtl/rect.h"
#include "picture/zel_picture_base.h"

namespace zel::test {

// Bytes B, G, R, A of one pixel.
struct TPixel {
  int B = 0, G = 0, R = 0, A = 255;
  std::string Text() const {
    return "(R " + std::to_string(R) + ", G " + std::to_string(G) + ", B " + std::to_string(B) + ")";
  }
};

inline TPixel Rgb(int r, int g, int b) {
  return TPixel{b, g, r, 255};
}

// A borrowed view of BGRA rows: row y starts at bits + y * stride (stride may be negative).
struct TBgraView {
  const uint8_t* bits = nullptr;
  ptrdiff_t stride = 0;  // bytes
  int width = 0, height = 0;

  static TBgraView Of(const TZelPictureBase& p) {
    return TBgraView{p.data[0], p.linesize[0], p.width, p.height};
  }
  // Rows stored bottom-up, as glReadPixels gives them.
  static TBgraView BottomUp(const uint8_t* bits, int width, int height) {
    return TBgraView{bits + ptrdiff_t(height - 1) * width * 4, -ptrdiff_t(width) * 4, width, height};
  }
  TPixel At(int x, int y) const {
    const uint8_t* p = bits + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4;
    return TPixel{p[0], p[1], p[2], p[3]};
  }
  TRect Bounds() const { return TRect{0, 0, width, height}; }
};

// The colour of over laid on under with opacity alpha (0..255).
inline TPixel Blend(const TPixel& under, const TPixel& over, int alpha) {
  auto mix = [&](int u, int o) { return u + ((o - u) * alpha + 127) / 255; };
  return TPixel{mix(under.B, over.B), mix(under.G, over.G), mix(under.R, over.R), 255};
}

inline bool Near(const TPixel& a, const TPixel& b, int tolerance) {
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
         std::abs(a.B - b.B) <= tolerance;
}

inline std::string RectText(const TRect& r) {
  return "(" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
         std::to_string(r.Bottom) + ")";
}

// Every pixel of rect (clipped to the picture) is colour, within tolerance per channel.
inline ::testing::AssertionResult AreaIs(const TBgraView& v, const TRect& rect, const TPixel& colour,
                                         int tolerance = 0) {
  const TRect r = IntersectRect(rect, v.Bounds());
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      if (!Near(v.At(x, y), colour, tolerance))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") of " << RectText(rect) << " is " << v.At(x, y).Text()
               << ", want " << colour.Text() << " +-" << tolerance;
  if (r.IsEmpty())
    return ::testing::AssertionFailure() << "the area " << RectText(rect) << " is outside the picture";
  return ::testing::AssertionSuccess();
}

// The smallest rectangle holding every pixel of colour (within tolerance); empty when none.
inline TRect BoundsOf(const TBgraView& v, const TPixel& colour, int tolerance = 0) {
  TRect r{v.width, v.height, 0, 0};
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
      if (Near(v.At(x, y), colour, tolerance)) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r.IsEmpty() ? TRect{} : r;
}

// A layer of colour over with opacity alpha lies exactly on layer over a picture of colour
// under: inside, the blend within tolerance; in a frame of two pixels around it, under.
inline ::testing::AssertionResult LayerBlendedAt(const TBgraView& v, const TRect& layer, const TPixel& under,
                                                 const TPixel& over, int alpha, int tolerance) {
  // The outer rows and columns may mix with the neighbours by the scaler's filter.
  const TRect inside{layer.Left + 1, layer.Top + 1, layer.Right - 1, layer.Bottom - 1};
  if (auto r = AreaIs(v, inside, Blend(under, over, alpha), tolerance); !r) return r;
  const TRect frames[] = {{layer.Left - 2, layer.Top - 2, layer.Right + 2, layer.Top - 1},
                          {layer.Left - 2, layer.Bottom + 1, layer.Right + 2, layer.Bottom + 2},
                          {layer.Left - 2, layer.Top, layer.Left - 1, layer.Bottom},
                          {layer.Right + 1, layer.Top, layer.Right + 2, layer.Bottom}};
  for (const TRect& f : frames)
    if (auto r = AreaIs(v, f, under, tolerance); !r) return r << " (around the layer)";
  return ::testing::AssertionSuccess();
}

// The bands of viewport around logo (left, right, above, below) are all fill.
inline ::testing::AssertionResult BandsAre(const TBgraView& v, const TRect& viewport, const TRect& logo,
                                           const TPixel& fill) {
  const TRect bands[] = {{viewport.Left, viewport.Top, logo.Left, viewport.Bottom},
                         {logo.Right, viewport.Top, viewport.Right, viewport.Bottom},
                         {logo.Left, viewport.Top, logo.Right, logo.Top},
                         {logo.Left, logo.Bottom, logo.Right, viewport.Bottom}};
  for (const TRect& b : bands)
    if (!b.IsEmpty())
      if (auto r = AreaIs(v, b, fill); !r) return r << " (a band)";
  return ::testing::AssertionSuccess();
}

}  // namespace zel::test
