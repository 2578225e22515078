#pragma once
// Writes 32-bit pixels 0xAARRGGBB into lines of any packed or planar RGB format through the
// format's layout: one table lookup per channel builds the pixel's bytes. The 3:3:2 formats
// are dithered by an ordered matrix keyed by the pixel's position in the picture, so bands
// of one picture written on several threads meet without seams.
// Read-only after construction; any thread may write its own lines.

#include <array>
#include <cstdint>

#include "picture/pixel_format.h"

namespace zel {

class TZelPictureBase;

class TRgbLineWriter {
 public:
  explicit TRgbLineWriter(EPixelFormat fmt);

  // Whether the format can be written (RGB, packed or planar; not palette).
  bool Valid() const { return FValid; }

  // Writes n pixels at x0 .. x0 + n - 1 of line y. Two-pixel bytes (4-bit formats) are
  // written whole, so x0 must be even.
  void Line(const TZelPictureBase& dst, int y, int x0, int n, const uint32_t* in) const;

 private:
  EPixelFormat FFormat;
  bool FValid = false;
  bool FDither = false;
  bool FPlanar = false;
  int FBits = 0;                                      // bit-stream formats: bits per pixel
  int FStride = 0;                                    // bytes per pixel
  std::array<std::array<uint64_t, 256>, 4> FTable{};  // per channel R, G, B, A: the pixel's bytes
};

}  // namespace zel
