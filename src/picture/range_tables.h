#pragma once
// Studio/full range lookup tables and the picture helpers built on them: level conversion of
// full-range YUV to studio range, band copies between pictures of one format, and moving an
// alpha plane in and out of 32-bit pixels. Tables are read-only; any thread may call, each
// on its own band.

#include <cstdint>

namespace zel {

class TZelPictureBase;

struct TRangeTables {
  uint8_t YFullToStudio[256];
  uint8_t CFullToStudio[256];
  uint8_t YStudioToFull[256];
  uint8_t CStudioToFull[256];
};
const TRangeTables& RangeTables();

// Eight words of 512 (the start of four chroma sums), then eight words of 255.
alignas(16) extern const uint16_t SimdConstants[16];

// Maps lines StartLine .. StartLine + StripeSize - 1 of a full-range src to studio range in
// dst (same size; layout taken from dst). False for a packed dst layout it does not know.
bool ConvertYUVLevels(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine, int StripeSize);

// Copies lines StartLine .. StartLine + StripeSize - 1 of every plane present in both
// pictures, each plane by its own bytes per line; false when the formats differ.
bool CopyPicturePlanes(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine, int StripeSize);

// Byte i of a plane line to byte 4i of a pixel line (offset by the caller to the alpha byte),
// and back.
void AlphaScatter(const uint8_t* plane, uint8_t* pixels, int count);
void AlphaGather(const uint8_t* pixels, uint8_t* plane, int count);

}  // namespace zel
