#pragma once
// The destination half of every conversion into 8-bit YUV: a source gives, per line, each
// pixel's unrounded luma and chroma contributions in fixed point; the writer rounds luma once
// per pixel and chroma once per chroma block (the mean of its pixels), then stores the
// samples in the destination's layout (planar, NV12/NV21, packed 4:2:2 / 4:1:1 / AYUV) or
// blends them over what the destination holds, weighted by the source's alpha.
//
// Partial chroma blocks at the right edge and at the bottom of the picture are converted
// from the pixels they have. A band that ends inside a block row elsewhere leaves that block
// row to the band that holds all of it. Read-only after construction; any thread may convert
// its own band, with working lines kept per thread.

#include <cstdint>

#include "picture/pixel_format.h"
#include "picture/yuv_standard.h"

namespace zel {

class TZelPictureBase;

// Fixed-point RGB-to-YUV matrix: coefficients scaled by 2^15, each row's sum exact, so that
// a grey gives chroma 128 and the luma of the range tables.
constexpr int kYuvFixedBits = 15;
struct TYuvCoefficients {
  int32_t Y[3], U[3], V[3];  // per R, G, B
  int32_t YOffset;           // 16 in studio range, 0 in full range
};
TYuvCoefficients YuvCoefficients(TYUVStandard Standard, bool FullScale);

class IYUVLineSource {
 public:
  virtual ~IYUVLineSource() = default;
  // Pixels x0 .. x1 - 1 of line y: luma without its offset, chroma without 128 (both scaled
  // by 2^15), and alpha.
  virtual void Line(int y, int x0, int x1, int32_t* Y, int32_t* U, int32_t* V, uint8_t* A) const = 0;
  // Alpha of pixels x0 .. x1 - 1 of line y.
  virtual void Alpha(int y, int x0, int x1, uint8_t* A) const = 0;
};

// Vector form of a two-line 4:2:0 block row: writes luma of both lines and one chroma row for
// pixel pairs 0 .. pairs - 1 and returns how many pairs it did (the rest is left to the plain
// code).
class IYUV420Rows {
 public:
  virtual ~IYUV420Rows() = default;
  virtual int Rows(int y, uint8_t* Y0, uint8_t* Y1, uint8_t* U, uint8_t* V, int pairs) const = 0;
};

class TYUVBlockWriter {
 public:
  explicit TYUVBlockWriter(EPixelFormat dst, TYUVStandard Standard = YUVSTD_SMPTE_170M);

  bool Valid() const { return FKind != EKind::None; }
  bool FullScale() const { return FFullScale; }
  const TYuvCoefficients& Coefficients() const { return FCoef; }
  // Whether the destination is planar 4:2:0, where IYUV420Rows applies.
  bool Planar420() const { return FKind == EKind::Planar && FBlockW == 2 && FBlockH == 2; }

  // Converts lines [y0, y1) over `width` pixels (both already bounded by the pictures;
  // `bottom` is the last line + 1 both pictures have). With `blend` the samples are laid over
  // the destination's, each weighted by ((main_alpha + 1) * alpha) >> 8.
  void Convert(const IYUVLineSource& src, const IYUV420Rows* rows, const TZelPictureBase& dst, int y0, int y1,
               int bottom, int width, bool blend, uint8_t main_alpha) const;

 private:
  enum class EKind { None, Planar, NV12, NV21, Packed };
  struct TBlockRow;
  // The steps of one block row: samples into the working lines (vector rows first, then the
  // plain code), the blend weights, then the destination's planes.
  void ReadBlockRow(const IYUVLineSource& src, const IYUV420Rows* rows, const TZelPictureBase& dst,
                    TBlockRow& r) const;
  void WriteWeights(TBlockRow& r, uint8_t main_alpha) const;
  void StorePlanar(const TZelPictureBase& dst, const TBlockRow& r) const;
  void StorePacked(const TZelPictureBase& dst, const TBlockRow& r) const;
  void StoreAlpha(const TZelPictureBase& dst, const TBlockRow& r) const;
  EKind FKind = EKind::None;
  EPixelFormat FFormat;
  bool FFullScale = false;
  int FBlockW = 1, FBlockH = 1;
  int FXShift = 0, FYShift = 0;
  TYuvCoefficients FCoef{};
};

}  // namespace zel
