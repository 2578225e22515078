#pragma once
// The converter from every 8-bit YUV layout to packed RGB of 8, 16, 24 and 32 bits and to
// planar GBRP, built on lookup tables: per chroma value a pointer into a clamped table indexed
// by luma. Planar 4:2:0, 4:2:2 and 4:4:4 sources to 32 bits also have vector forms that give
// the same bytes. Tables are read-only after construction: any thread may convert bands.

#include <array>
#include <memory>
#include <vector>

#include "picture/color_converters.h"
#include "picture/plane_procs.h"
#include "picture/yuv_to_rgb_fixed.h"

namespace zel {

class TYUVToRGBTable : public TColorConverterBase {
 public:
  // `upto` caps the vector form (the processor caps it as well); used to compare the forms.
  TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness = 0.0f,
                 float contrast = 1.0f, float saturation = 1.0f, TYUVStandard Standard = YUVSTD_SMPTE_170M,
                 ESimdForm upto = ESimdForm::AVX2);

  static bool CanConvert(EPixelFormat src, EPixelFormat dst);
  static const TColorConverterClass& Class();

  // The vector form the 32-bit lines run in (Plain when there is none for the pair).
  ESimdForm SimdForm() const { return FForm; }
  // Destination pictures of more bytes than this have their vector lines written past the
  // caches, by non-temporal stores; same bytes either way. Set at construction to the size
  // of a core's private cache (L2).
  int64_t StreamThreshold() const { return FStreamBytes; }
  void SetStreamThreshold(int64_t bytes) { FStreamBytes = bytes; }

  // The lookup arrays, read-only: per chroma value the start of the R, G (U part) and B
  // tables, and the G offset of V in bytes.
  const std::array<const uint8_t*, 256>& rV() const { return FrV; }
  const std::array<const uint8_t*, 256>& gU() const { return FgU; }
  const std::array<const uint8_t*, 256>& bU() const { return FbU; }
  const std::array<int32_t, 256>& gV() const { return FgV; }
  // The destination keeps alpha in its first byte.
  bool Alpha_lsb() const { return FAlpha_lsb; }

 private:
  static void ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                           const TZelPictureBase& dst, int y0, int y1, int width);

  std::vector<uint8_t> table_base;                      // the R, G and B value tables
  std::array<const uint8_t*, 256> FrV{}, FgU{}, FbU{};  // into table_base
  std::array<int32_t, 256> FgV{};
  bool FAlpha_lsb = false;
  TYuvToRgbFixed FFixed;
  TYuvRgbLineProc FLine = nullptr;        // vector lines, when the pair has them
  TYuvRgbLineProc FLineStream = nullptr;  // the same with non-temporal stores
  int64_t FStreamBytes = 0;
  ESimdForm FForm = ESimdForm::Plain;
  int FEntry = 0;    // table entry width in bytes: 1, 2 or 4
  int FDstKind = 0;  // how pixels are written (see the .cpp)
  int FSrcKind = 0;  // how a source line is read
};

}  // namespace zel
