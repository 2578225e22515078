#pragma once
// Colour-space converters and their registry. A converter is built for one pair of pixel
// formats and converts bands of lines of one picture into another. Converters keep no
// per-call state: one converter may convert disjoint bands of the same pictures on several
// threads at once. The registry is filled on first use and then only read; any thread may ask.

#include <memory>
#include <string>

#include "picture/pixel_format.h"
#include "picture/yuv_standard.h"

namespace zel {

class TZelPictureBase;

class TColorConverterBase {
 public:
  virtual ~TColorConverterBase() = default;

  EPixelFormat src_pix = PFMT_NONE;
  EPixelFormat dst_pix = PFMT_NONE;
  int SrcXShift = 0, SrcYShift = 0, DstXShift = 0, DstYShift = 0;

  // True when the converter has a routine for its pair.
  bool Ready() const { return FConvert != nullptr; }
  // Converts lines StartLine .. StartLine + StripeSize - 1 of src into the same lines of dst,
  // over the common width and within both heights. dst's record is not changed, only the
  // memory its planes point to; a read-only dst raises an assertion.
  void Convert(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine, int StripeSize) const;

 protected:
  TColorConverterBase(EPixelFormat src, EPixelFormat dst);
  // Lines [y0, y1) over `width` pixels; both already bounded by the pictures.
  using TConvertProc = void (*)(const TColorConverterBase& self, const TZelPictureBase& src,
                                const TZelPictureBase& dst, int y0, int y1, int width);
  TConvertProc FConvert = nullptr;
};

// What the registry keeps of a converter class.
struct TColorConverterClass {
  const char* ClassName;
  bool (*CanConvert)(EPixelFormat src, EPixelFormat dst);
  std::unique_ptr<TColorConverterBase> (*Create)(EPixelFormat src, EPixelFormat dst, float brightness,
                                                 float contrast, float saturation, TYUVStandard standard);
};

class TColorConverters {
 public:
  static bool RegisterConverter(const TColorConverterClass& AConverter);
  static bool UnRegisterConverter(const TColorConverterClass& AConverter);
  static bool CanConvert(EPixelFormat Src, EPixelFormat Dst);
  // A new converter of the first registered class that claims the pair, built with
  // brightness 0, contrast 1, saturation 1 and SMPTE 170M; nullptr when none claims it.
  // The result may still not be Ready().
  static std::unique_ptr<TColorConverterBase> Converter(EPixelFormat Src, EPixelFormat Dst);
};

// "Conversion %s -> %s not supported" with the two formats' names.
std::string ConversionNotSupportedText(EPixelFormat src, EPixelFormat dst);

}  // namespace zel
