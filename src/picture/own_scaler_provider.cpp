/*
 * Scales or converts pictures with the program's own resampler and colour converters.
 * OwnScalerCanDo tests a setup in advance; CreateOwnScalerProvider builds the provider and drops
 * it when it isn't ready, so Scale can count on its parts. The constructor settles the route:
 * resample into a temporary and convert from there, resample or copy through the context, or
 * convert alone in bands. The temporary belongs to the provider, so two Scale calls on one object
 * must not overlap.
 */
#include "picture/own_scaler_provider.h"

#include <algorithm>

#include "foundation/task_pool.h"

namespace zel {

namespace {

constexpr int kMinConversionSlice = 32;

bool NeedConversion(const TScalerSetup& s) {
  return s.src.pixel_format != s.dst.pixel_format || s.src_av != s.dst_av;
}

}  // namespace

bool OwnScalerCanDo(const TScalerSetup& s) {
  const EPixelFormat sf = s.src.pixel_format, df = s.dst.pixel_format;
  if (sf == PFMT_NONE || df == PFMT_NONE) return false;
  const bool convert = NeedConversion(s);
  const bool rescale = SizesDiffer(s.src_rect, s.dst_rect);
  if (convert) {
    std::unique_ptr<TColorConverterBase> c = TColorConverters::Converter(sf, df);
    if (!c || !c->Ready()) return false;
  }
  // Scaling comes before conversion, so it's the source format that the resampler must handle.
  if (rescale) return TResampler_Context::CanRescale(sf);
  if (!convert) return IsPlanarYuv8(sf) || IsBytePacked(PixelFormatInfo(sf));
  return true;
}

std::unique_ptr<IScalerProvider> CreateOwnScalerProvider(const TScalerSetup& setup, int code) {
  auto p = std::make_unique<TOwnScalerProvider>(setup, code);
  if (!p->Ready()) return nullptr;
  return p;
}

TOwnScalerProvider::TOwnScalerProvider(const TScalerSetup& setup, int code)
    : FSrcRect(setup.src_rect), FDstRect(setup.dst_rect) {
  const EPixelFormat sf = setup.src.pixel_format, df = setup.dst.pixel_format;
  FNeedConversion = NeedConversion(setup);
  FNeedRescale = SizesDiffer(FSrcRect, FDstRect);
  if (FNeedConversion) {
    FCSC = TColorConverters::Converter(sf, df);
    if (!FCSC || !FCSC->Ready()) return;
    if (FNeedRescale &&
        !FTempScaled.alloc(FDstRect.Width(), FDstRect.Height(), sf, setup.src.has_alpha_plane()))
      return;
  }
  if (FNeedRescale) {
    FKernel = CreateZelKernel(code);
    if (!FKernel) return;
    FKernel->SetParameters(setup.params);
    const TRect into = FNeedConversion ? FTempScaled.BoundsRect() : FDstRect;
    // The context gets a bare pointer to the kernel. FKernel is declared before FZelCtx, so it is
    // destroyed after it.
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, into, FKernel.get());
  } else if (!FNeedConversion) {
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, FDstRect);
  }
  // A setup that only converts has no context and is ready once its converter is.
  FReady = !FZelCtx || !FZelCtx->Empty();
}

bool TOwnScalerProvider::Scale(const TZelPictureBase& src, const TZelPictureBase& dst) {
  if (FNeedRescale && FNeedConversion) {
    TZelPictureBase out = dst.View();
    out.ShrinkToRect(FDstRect);
    const TZelPictureBase temp = FTempScaled.View();
    // The callback converts `count` lines of the temporary from `start`. The temporary has the
    // size of the destination rectangle, so line numbers match on both sides.
    return FZelCtx->Scale(src, temp,
                          [&](int, int, int start, int count) { FCSC->Convert(temp, out, start, count); });
  }
  if (FZelCtx) return FZelCtx->Scale(src, dst);

  // Conversion only, in bands of at least kMinConversionSlice lines on the pool.
  TZelPictureBase s = src.View(), d = dst.View();
  s.ShrinkToRect(FSrcRect);
  d.ShrinkToRect(FDstRect);
  const int height = d.height;
  int h = height;
  const int n = ConversionBands(height, &h);
  if (n < 2) {
    try {
      FCSC->Convert(s, d, 0, height);
    } catch (...) {
      return BandsSucceeded(std::current_exception(), "Picture conversion");
    }
    return true;
  }
  return BandsSucceeded(RunBands(n,
                                 [&](int a) {
                                   const int start = a * h;
                                   FCSC->Convert(s, d, start, std::min(h, height - start));
                                 }),
                        "Picture conversion");
}

// Rounds the band height up to a multiple of 4, then counts the bands again. For 1080 lines and 8
// bands, 135 becomes 136 and (1080 + 135) / 136 gives 8, the last band having 128 lines.
int TOwnScalerProvider::ConversionBands(int height, int* band_lines) {
  const int n = BandCountFor(height, kMinConversionSlice);
  const int h = n < 2 ? height : ((height + n - 1) / n + 3) / 4 * 4;
  if (band_lines) *band_lines = h;
  return h > 0 ? (height + h - 1) / h : 1;
}

}  // namespace zel
