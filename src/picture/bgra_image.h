#pragma once
// A plain owned 32-bit BGRA image: the drawing target of pictures (in place of a device
// context) and the bitmap that pictures are saved through. Rows are top-down, 4 bytes per
// pixel, 16-byte aligned. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

// How an image is composed when a picture maps it (blend: per-pixel alpha, transparent:
// master alpha only, custom: additive).
enum TDrawMode : int32_t { dmOpaque, dmBlend, dmTransparent, dmCustom };

class TBgraImage {
 public:
  TBgraImage() = default;
  TBgraImage(int width, int height);  // cleared to 0; empty when the size is refused
  TBgraImage(TBgraImage&&) noexcept = default;
  TBgraImage& operator=(TBgraImage&&) noexcept = default;

  // Resizes and clears; false (and empty) for negative or too large sizes.
  bool SetSize(int width, int height);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Stride() const { return FWidth * 4; }  // bytes per row
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  uint8_t* Bits() { return FBits.get(); }
  const uint8_t* Bits() const { return FBits.get(); }
  uint8_t* ScanLine(int y) { return FBits.get() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* ScanLine(int y) const { return FBits.get() + static_cast<size_t>(y) * Stride(); }
  uint32_t Pixel(int x, int y) const;  // 0xAARRGGBB
  void Clear(uint32_t color);

  // Writes a 32-bit BMP file (bottom-up rows, alpha in the fourth byte). False when the file
  // cannot be written; a partly written file is removed.
  bool SaveToFile(const std::string& path) const;

  uint8_t MasterAlpha = 255;
  TDrawMode DrawMode = dmOpaque;

 private:
  struct TFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, TFree> FBits;
  int FWidth = 0;
  int FHeight = 0;
};

}  // namespace zel
