/*
 * Owns the pixels of one 32-bit image and writes them out as a BMP file. Resizing drops the old
 * block first and records the new sides last, so a refused size leaves an empty image. Pixel
 * access and saving go through ScanLine, whose rows start at the top, while the file stores them
 * from the bottom.
 */
#include "picture/bgra_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {
// Bounds the memory of one image (also keeps BMP sizes inside 32 bits).
constexpr int kMaxSide = 32767;
constexpr int64_t kMaxBytes = int64_t{1} << 30;

void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

void TBgraImage::TFree::operator()(uint8_t* p) const {
  std::free(p);
}

TBgraImage::TBgraImage(int width, int height) {
  SetSize(width, height);
}

bool TBgraImage::SetSize(int width, int height) {
  FBits.reset();
  FWidth = FHeight = 0;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return false;
  // 64-bit product: 32767 x 32767 x 4 is 4294705156, past the limit although each side passes.
  int64_t bytes = int64_t{width} * height * 4;
  if (bytes > kMaxBytes) return false;
  // A zero side succeeds but leaves both sides 0: 0x5 ends as 0x0.
  if (bytes == 0) return true;
  void* p = nullptr;
  if (posix_memalign(&p, 16, static_cast<size_t>(bytes) + 16) != 0) return false;
  std::memset(p, 0, static_cast<size_t>(bytes) + 16);
  FBits.reset(static_cast<uint8_t*>(p));
  FWidth = width;
  FHeight = height;
  return true;
}

uint32_t TBgraImage::Pixel(int x, int y) const {
  uint32_t v;
  std::memcpy(&v, ScanLine(y) + 4 * x, 4);
  return v;
}

void TBgraImage::Clear(uint32_t color) {
  for (int y = 0; y < FHeight; ++y)
    for (int x = 0; x < FWidth; ++x) std::memcpy(ScanLine(y) + 4 * x, &color, 4);
}

bool TBgraImage::SaveToFile(const std::string& path) const {
  const uint32_t imageBytes = static_cast<uint32_t>(FWidth) * static_cast<uint32_t>(FHeight) * 4;
  uint8_t header[54] = {'B', 'M'};
  PutLE(header + 2, 54 + imageBytes, 4);
  PutLE(header + 10, 54, 4);
  PutLE(header + 14, 40, 4);
  PutLE(header + 18, static_cast<uint32_t>(FWidth), 4);
  // A positive height announces the bottom row first, which the loop below follows.
  PutLE(header + 22, static_cast<uint32_t>(FHeight), 4);
  PutLE(header + 26, 1, 2);
  PutLE(header + 28, 32, 2);
  PutLE(header + 34, imageBytes, 4);
  PutLE(header + 38, 2835, 4);  // 72 dpi
  PutLE(header + 42, 2835, 4);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  for (int y = FHeight - 1; ok && y >= 0; --y)
    ok = std::fwrite(ScanLine(y), 1, static_cast<size_t>(Stride()), f) == static_cast<size_t>(Stride());
  // Buffered bytes may reach the disk only in fclose, so its failure counts too.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace zel
