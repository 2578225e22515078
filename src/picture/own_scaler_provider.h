#pragma once
// The scaler provider over the system's own kernels: the two-pass resampler for sizes and the
// colour converters for formats (see scaler_provider.h).

#include <memory>

#include "picture/color_converters.h"
#include "picture/resampler_context.h"
#include "picture/resampling_kernels.h"
#include "picture/scaler_provider.h"

namespace zel {

class TOwnScalerProvider : public IScalerProvider {
 public:
  // Made by CreateOwnScalerProvider, which checks Ready().
  TOwnScalerProvider(const TScalerSetup& setup, int code);
  bool Ready() const { return FReady; }

  EScalerProvider Kind() const override { return SCALER_PROVIDER_ZEL; }
  // Assertions and errors nobody here can handle propagate; a band that runs out of memory or
  // fails a conversion is logged and gives false.
  bool Scale(const TZelPictureBase& src, const TZelPictureBase& dst) override;

  // Bands of `height` lines for a conversion without scaling: whole 4-line blocks (every
  // chroma layout's), BandCountFor's count or the fewer the rounding leaves, 1 for a pool of
  // one; their height in *band_lines when given.
  static int ConversionBands(int height, int* band_lines = nullptr);

  // The resampler context (its bands, once a picture has been scaled), or null when the pair
  // only converts.
  const TResampler_Context* ResamplerContext() const { return FZelCtx.get(); }
  TResampler_Context* ResamplerContext() { return FZelCtx.get(); }

 private:
  TRect FSrcRect, FDstRect;
  bool FNeedConversion = false;
  bool FNeedRescale = false;
  bool FReady = false;
  std::unique_ptr<TColorConverterBase> FCSC;
  TZelPictureBase FTempScaled;  // destination-rectangle-sized picture in the source format, owned
  std::unique_ptr<TZelKernelBase> FKernel;
  std::unique_ptr<TResampler_Context> FZelCtx;
};

}  // namespace zel
