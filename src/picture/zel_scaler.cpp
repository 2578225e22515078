#include "picture/zel_scaler.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/task_pool.h"

namespace zel {

namespace {

constexpr int kMinConversionSlice = 128;

constexpr std::array<TScalerInformation, SCALER_COUNT> kScalers = {{
    {"Box (ZEL)", "Box (ZEL)", 0, SCALER_PROVIDER_ZEL, SCALER_ZEL_BOX, false},
    {"Fast Box (ZEL)", "Fast Box (ZEL)", 1, SCALER_PROVIDER_ZEL, SCALER_ZEL_FASTBOX, false},
    {"Linear (ZEL)", "Linear (ZEL)", 2, SCALER_PROVIDER_ZEL, SCALER_ZEL_LINEAR, false},
    {"Fast linear (ZEL)", "Fast linear (ZEL)", 3, SCALER_PROVIDER_ZEL, SCALER_ZEL_FASTLINEAR, false},
    {"Cosine (ZEL)", "Cosine (ZEL)", 4, SCALER_PROVIDER_ZEL, SCALER_ZEL_COSINE, false},
    {"Spline (ZEL)", "Spline (ZEL)", 5, SCALER_PROVIDER_ZEL, SCALER_ZEL_SPLINE, false},
    // Mitchell builds its own kernel (code 6).
    {"Mitchell (ZEL)", "Mitchell (ZEL)", 6, SCALER_PROVIDER_ZEL, SCALER_ZEL_MITCHELL, false},
    {"Cubic (ZEL)", "Cubic (ZEL)", 7, SCALER_PROVIDER_ZEL, SCALER_ZEL_CUBIC, false},
    {"Hermite (ZEL)", "Hermite (ZEL)", 8, SCALER_PROVIDER_ZEL, SCALER_ZEL_HERMITE, false},
    {"Lanczos (ZEL)", "Windowed sinc Lanczos (ZEL)", 9, SCALER_PROVIDER_ZEL, SCALER_ZEL_LANCZOS, false},
    {"Gaussian (ZEL)", "Windowed sinc Gaussian (ZEL)", 10, SCALER_PROVIDER_ZEL, SCALER_ZEL_GAUSSIAN, false},
    {"Blackman (ZEL)", "Windowed sinc Blackman (ZEL)", 11, SCALER_PROVIDER_ZEL, SCALER_ZEL_BLACKMAN, false},
    {"Hann (ZEL)", "Windowed sinc Hann (ZEL)", 12, SCALER_PROVIDER_ZEL, SCALER_ZEL_HANN, false},
    {"Hamming (ZEL)", "Windowed sinc Hamming (ZEL)", 13, SCALER_PROVIDER_ZEL, SCALER_ZEL_HAMMING, false},
    {"SinSh (ZEL)", "Hyperbolic sine (ZEL)", 14, SCALER_PROVIDER_ZEL, SCALER_ZEL_SINSH, false},
    {"Nearest Neighbour (IPP)", "Nearest Neighbour (Intel Performance Primitives)", 1, SCALER_PROVIDER_IPP,
     SCALER_ZEL_FASTBOX, false},
    {"Linear (IPP)", "Linear (Intel Performance Primitives)", 2, SCALER_PROVIDER_IPP, SCALER_ZEL_FASTLINEAR,
     false},
    {"Cubic (IPP)", "Cubic (Intel Performance Primitives)", 4, SCALER_PROVIDER_IPP, SCALER_ZEL_CUBIC, false},
    {"Cubic (IPP)", "Cubic 2 parameters (B=1, C=0) (Intel Performance Primitives)", 5, SCALER_PROVIDER_IPP,
     SCALER_ZEL_SPLINE, false},
    // Catmull-Rom is the cubic kernel with coefficient -0.5.
    {"Catmullrom (IPP)", "Catmullrom (cubic) 2 parameters (B=0, C=1/2) (Intel Performance Primitives)", 6,
     SCALER_PROVIDER_IPP, SCALER_ZEL_CUBIC, false},
    {"Cubic B05 C03 (IPP)", "Cubic 2 parameters (B=1/2, C=3/10) (Intel Performance Primitives)", 7,
     SCALER_PROVIDER_IPP, SCALER_ZEL_HERMITE, false},
    {"Super (IPP)", "Super downsampler (Intel Performance Primitives)", 8, SCALER_PROVIDER_IPP,
     SCALER_ZEL_LANCZOS, false},
    {"Lanczos (IPP)", "Lanczos (Intel Performance Primitives)", 16, SCALER_PROVIDER_IPP, SCALER_ZEL_LANCZOS,
     false},
    {"Fast bilinear (SWS)", "Fast bilinear (GNU Libswscale)", 1, SCALER_PROVIDER_SWS, SCALER_ZEL_FASTLINEAR,
     false},
    {"Bilinear (SWS)", "Bilinear (GNU Libswscale)", 2, SCALER_PROVIDER_SWS, SCALER_ZEL_LINEAR, false},
    {"Bicubic (SWS)", "Bicubic (GNU Libswscale)", 4, SCALER_PROVIDER_SWS, SCALER_ZEL_CUBIC, false},
    {"Experimental (SWS)", "Experimental (GNU Libswscale)", 8, SCALER_PROVIDER_SWS, SCALER_ZEL_COSINE, false},
    {"Point (SWS)", "Point (GNU Libswscale)", 16, SCALER_PROVIDER_SWS, SCALER_ZEL_FASTBOX, false},
    {"Area (SWS)", "Area (GNU Libswscale)", 32, SCALER_PROVIDER_SWS, SCALER_ZEL_BOX, false},
    {"Bicublin (SWS)", "Bicubic Y, Bilinear UV (GNU Libswscale)", 64, SCALER_PROVIDER_SWS, SCALER_ZEL_LINEAR,
     false},
    {"Gaussian (SWS)", "Gaussian (GNU Libswscale)", 128, SCALER_PROVIDER_SWS, SCALER_ZEL_GAUSSIAN, false},
    {"Sinc (SWS)", "Sinc (GNU Libswscale)", 256, SCALER_PROVIDER_SWS, SCALER_ZEL_BLACKMAN, false},
    {"Lanczos (SWS)", "Lanczos (GNU Libswscale)", 512, SCALER_PROVIDER_SWS, SCALER_ZEL_LANCZOS, false},
    {"Spline (SWS)", "Spline (GNU Libswscale)", 1024, SCALER_PROVIDER_SWS, SCALER_ZEL_SPLINE, false},
}};

// The swscale kernel nearest to each own kernel, for pairs the own provider cannot do.
constexpr std::array<int, ZEL_KERNEL_COUNT> kOwnToSws = {
    SWS_AREA,    SWS_POINT,   SWS_BILINEAR, SWS_BILINEAR, SWS_BICUBIC, SWS_BICUBIC, SWS_BICUBIC, SWS_BICUBIC,
    SWS_BICUBIC, SWS_LANCZOS, SWS_GAUSS,    SWS_LANCZOS,  SWS_LANCZOS, SWS_LANCZOS, SWS_LANCZOS,
};

// The maker's scaler library: swscale's calling convention under its own names.
using TZelsGetContext = void* (*)(int, int, int, int, int, int, int, void*, void*, const double*);
using TZelsScale = int (*)(void*, const uint8_t* const*, const int*, int, int, uint8_t* const*, const int*);
using TZelsFreeContext = void (*)(void*);

struct TMakerLibrary {
  std::once_flag probed;
  void* handle = nullptr;
  TZelsGetContext getContext = nullptr;
  TZelsScale scale = nullptr;
  TZelsFreeContext freeContext = nullptr;
  void* resizeBitmap32omp = nullptr;  // resolved, never called
};

TMakerLibrary& Maker() {
  static TMakerLibrary lib;
  return lib;
}

bool ProbeMaker() {
  TMakerLibrary& m = Maker();
  std::call_once(m.probed, [&m] {
    m.handle = dlopen("libzelscaler.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) return;
    auto bind = [&m](const char* name) {
      void* p = dlsym(m.handle, name);
      if (!p) RaiseAssertion(fmt::format("libzelscaler.so.1 has no {}", name), __FILE__, __LINE__);
      return p;
    };
    m.freeContext = reinterpret_cast<TZelsFreeContext>(bind("zels_freeContext"));
    m.getContext = reinterpret_cast<TZelsGetContext>(bind("zels_getContext"));
    m.scale = reinterpret_cast<TZelsScale>(bind("zels_scale"));
    m.resizeBitmap32omp = bind("ResizeBitmap32omp");
  });
  return m.handle != nullptr;
}

bool SwscaleLoaded() {
  const TSwscaleApi& api = swscale();
  return ffmpeg_lib_loaded(TFFmpegLib::swscale) && api.sws_getContext && api.sws_scale && api.sws_freeContext;
}

}  // namespace

const TScalerInformation& ScalerInfo(EScaler s) {
  return kScalers[static_cast<size_t>(s) < kScalers.size() ? s : 0];
}

bool ScalerAvailable(EScaler s) {
  switch (ScalerInfo(s).provider) {
    case SCALER_PROVIDER_ZEL:
      return true;
    case SCALER_PROVIDER_IPP:
      return ProbeMaker();
    case SCALER_PROVIDER_SWS:
      return SwscaleLoaded();
  }
  return false;
}

int ProbeScalerLibraries() {
  return (ProbeMaker() ? 2 : 0) | (SwscaleLoaded() ? 4 : 0);
}

void ReleaseScalerLibraries() {
  TMakerLibrary& m = Maker();
  if (m.handle) dlclose(m.handle);
  m.handle = nullptr;
  m.getContext = nullptr;
  m.scale = nullptr;
  m.freeContext = nullptr;
  m.resizeBitmap32omp = nullptr;
}

// --- Construction ------------------------------------------------------------------------

TZelScaler::TZelScaler(int src_width, int src_height, EPixelFormat src_pix, int dst_width, int dst_height,
                       EPixelFormat dst_pix, EScaler Interpolation, const TStringList* Params) {
  TZelPictureBase s, d;
  s.width = src_width, s.height = src_height, s.pixel_format = src_pix;
  d.width = dst_width, d.height = dst_height, d.pixel_format = dst_pix;
  Setup(s, s.BoundsRect(), d, d.BoundsRect(), Interpolation, Params, false);
  Init();
}

TZelScaler::TZelScaler(const TZelPictureBase& Src, const TZelPictureBase& Dst, EScaler Interpolation,
                       const TStringList* Params) {
  Setup(Src, Src.BoundsRect(), Dst, Dst.BoundsRect(), Interpolation, Params, false);
  Init();
}

TZelScaler::TZelScaler(const TZelPictureBase& Src, const TRect& SrcRect, const TZelPictureBase& Dst,
                       const TRect& DstRect, EScaler Interpolation, const TStringList* Params) {
  Setup(Src, SrcRect, Dst, DstRect, Interpolation, Params, true);
  Init();
}

std::unique_ptr<TZelScaler> TZelScaler::FromAvFormat(int src_width, int src_height, int src_av_pix,
                                                     int dst_width, int dst_height, EPixelFormat dst_pix,
                                                     EScaler Interpolation) {
  std::unique_ptr<TZelScaler> s(new TZelScaler());
  TZelPictureBase src, dst;
  src.width = src_width, src.height = src_height, src.pixel_format = PixelFormatFromAv(src_av_pix);
  dst.width = dst_width, dst.height = dst_height, dst.pixel_format = dst_pix;
  s->Setup(src, src.BoundsRect(), dst, dst.BoundsRect(), Interpolation, nullptr, false);
  s->FSrcAv = src_av_pix;
  s->Init();
  return s;
}

void TZelScaler::Setup(const TZelPictureBase& Src, const TRect& SrcRect, const TZelPictureBase& Dst,
                       const TRect& DstRect, EScaler Interpolation, const TStringList* Params, bool Clip) {
  FSrc = Src.View();
  FDst = Dst.View();
  FSrcAv = Src.infos().ff_pixfmt;
  FDstAv = Dst.infos().ff_pixfmt;
  FSrcRect = SrcRect;
  FDstRect = DstRect;
  FScaler = static_cast<size_t>(Interpolation) < kScalers.size() ? Interpolation : SCALER_ZEL_FASTLINEAR;
  if (Params) {
    FParams = std::make_unique<TStringList>();
    FParams->Assign(*Params);
  }
  FCheck_Clipping = Clip;
}

TZelScaler::~TZelScaler() {
  FreeContexts();
}

void TZelScaler::FreeContexts() {
  if (Fsws_context && swscale().sws_freeContext) swscale().sws_freeContext(Fsws_context);
  Fsws_context = nullptr;
  if (Fipp_context && Maker().freeContext) Maker().freeContext(Fipp_context);
  Fipp_context = nullptr;
}

// --- Provider choice ---------------------------------------------------------------------

bool TZelScaler::OwnCanDo() const {
  const EPixelFormat sf = FSrc.pixel_format, df = FDst.pixel_format;
  if (sf == PFMT_NONE || df == PFMT_NONE) return false;
  if (Fneed_pix_conversion) {
    std::unique_ptr<TColorConverterBase> c = TColorConverters::Converter(sf, df);
    if (!c || !c->Ready()) return false;
  }
  if (Fneed_rescale) return TResampler_Context::CanRescale(sf);
  if (Fsimple_move) return IsPlanarYuv8(sf) || IsBytePacked(PixelFormatInfo(sf));
  return true;
}

bool TZelScaler::Init() {
  FreeContexts();
  FInitialized = false;
  FCSC.reset();
  FZelCtx.reset();
  FKernel.reset();
  FTempScaled.free(true);

  if (FCheck_Clipping && !ClipScaledRects(FSrcRect, FDstRect, FSrc.BoundsRect(), FDst.BoundsRect()))
    return false;
  if (FSrcRect.IsEmpty() || FDstRect.IsEmpty()) return false;
  Fneed_pix_conversion = FSrc.pixel_format != FDst.pixel_format || FSrcAv != FDstAv;
  Fneed_rescale = SizesDiffer(FSrcRect, FDstRect);
  Fsimple_move = !Fneed_pix_conversion && !Fneed_rescale;

  if (!ScalerAvailable(FScaler)) FScaler = ScalerInfo(FScaler).alternative;
  const TScalerInformation& row = ScalerInfo(FScaler);
  FProvider = row.provider;
  switch (FProvider) {
    case SCALER_PROVIDER_IPP:
      FInitialized = InitLibrary(false, row.code);
      break;
    case SCALER_PROVIDER_SWS:
      FInitialized = InitLibrary(true, row.code);
      break;
    case SCALER_PROVIDER_ZEL:
      if (OwnCanDo()) {
        FInitialized = InitOwn();
      } else if (SwscaleLoaded()) {
        // Formats the own converters or kernels do not handle go to swscale.
        FProvider = SCALER_PROVIDER_SWS;
        FInitialized = InitLibrary(true, kOwnToSws[static_cast<size_t>(row.code)] | SWS_ACCURATE_RND);
      } else {
        AddLogMessage(LK_WARNING,
                      fmt::format("No scaler for {} to {}", PixelFormatInfo(FSrc.pixel_format).name,
                                  PixelFormatInfo(FDst.pixel_format).name));
      }
      break;
  }
  return FInitialized;
}

bool TZelScaler::InitLibrary(bool sws, int flags) {
  if (FSrcAv < 0 || FDstAv < 0) return false;
  FSwsFlags = flags;
  // Contexts are made for the rectangles actually scaled.
  const int sw = FSrcRect.Width(), sh = FSrcRect.Height(), dw = FDstRect.Width(), dh = FDstRect.Height();
  if (sws) {
    Fsws_context =
        swscale().sws_getContext(sw, sh, static_cast<AVPixelFormat>(FSrcAv), dw, dh,
                                 static_cast<AVPixelFormat>(FDstAv), flags, nullptr, nullptr, nullptr);
    return Fsws_context != nullptr;
  }
  Fipp_context = Maker().getContext(sw, sh, FSrcAv, dw, dh, FDstAv, flags, nullptr, nullptr, nullptr);
  return Fipp_context != nullptr;
}

bool TZelScaler::InitOwn() {
  const EPixelFormat sf = FSrc.pixel_format, df = FDst.pixel_format;
  if (Fneed_pix_conversion) {
    FCSC = TColorConverters::Converter(sf, df);
    if (!FCSC || !FCSC->Ready()) return false;
    if (Fneed_rescale && !FTempScaled.alloc(FDstRect.Width(), FDstRect.Height(), sf, FSrc.has_alpha_plane()))
      return false;
  }
  if (Fneed_rescale) {
    FKernel = CreateZelKernel(ScalerInfo(FScaler).code);
    if (!FKernel) return false;
    FKernel->SetParameters(FParams.get());
    const TRect into = Fneed_pix_conversion ? FTempScaled.BoundsRect() : FDstRect;
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, into, FKernel.get());
  } else if (Fsimple_move) {
    FZelCtx = std::make_unique<TResampler_Context>(FSrcRect, FDstRect);
  }
  return !FZelCtx || !FZelCtx->Empty();
}

// --- Scaling -----------------------------------------------------------------------------

bool TZelScaler::scale(const TZelPictureBase* src, const TZelPictureBase* dst) {
  if (!FInitialized) return false;
  TZelPictureBase s = FSrc.View(), d = FDst.View();
  if (src) {
    s.data = src->data;
    s.linesize = src->linesize;
    s.read_only = src->read_only;
  }
  if (dst) {
    d.data = dst->data;
    d.linesize = dst->linesize;
    d.read_only = dst->read_only;
  }
  if (!s.data[0] || !d.data[0] || s.linesize[0] == 0 || d.linesize[0] == 0) return false;
  if (d.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  return FProvider == SCALER_PROVIDER_ZEL ? ScaleOwn(s, d) : ScaleLibrary(s, d);
}

bool TZelScaler::ScaleLibrary(const TZelPictureBase& src, const TZelPictureBase& dst) {
  TZelPictureBase s = src.View(), d = dst.View();
  if (s.pixel_format != PFMT_NONE) s.PixelOffset(FSrcRect.Left, FSrcRect.Top);
  if (d.pixel_format != PFMT_NONE) d.PixelOffset(FDstRect.Left, FDstRect.Top);
  const uint8_t* const sp[4] = {s.data[0], s.data[1], s.data[2], s.data[3]};
  uint8_t* const dp[4] = {d.data[0], d.data[1], d.data[2], d.data[3]};
  if (Fsws_context)
    return swscale().sws_scale(Fsws_context, sp, s.linesize.data(), 0, FSrcRect.Height(), dp,
                               d.linesize.data()) > 0;
  if (Fipp_context)
    return Maker().scale(Fipp_context, sp, s.linesize.data(), 0, FSrcRect.Height(), dp, d.linesize.data()) >
           0;
  return false;
}

bool TZelScaler::ScaleOwn(const TZelPictureBase& src, const TZelPictureBase& dst) {
  if (Fneed_rescale && Fneed_pix_conversion) {
    TZelPictureBase out = dst.View();
    out.ShrinkToRect(FDstRect);
    const TZelPictureBase temp = FTempScaled.View();
    return FZelCtx->Scale(src, temp,
                          [&](int, int, int start, int count) { FCSC->Convert(temp, out, start, count); });
  }
  if (FZelCtx) return FZelCtx->Scale(src, dst);

  // Conversion only, in slices of at least 128 lines on the pool.
  TZelPictureBase s = src.View(), d = dst.View();
  s.ShrinkToRect(FSrcRect);
  d.ShrinkToRect(FDstRect);
  const int height = d.height;
  const int n = std::min(GlobalTaskPool().Getnb_thread(), height / kMinConversionSlice);
  if (n < 2) {
    FCSC->Convert(s, d, 0, height);
    return true;
  }
  const int h = (height / n + 3) / 4 * 4;
  const std::exception_ptr error = RunBands(n, [&](int a) {
    const int start = a * h;
    if (start < height) FCSC->Convert(s, d, start, std::min(h, height - start));
  });
  if (!error) return true;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    AddLogMessage(LK_ERROR, fmt::format("Picture conversion failed: {}", e.what()));
  } catch (...) {
    AddLogMessage(LK_ERROR, "Picture conversion failed");
  }
  return false;
}

bool TZelScaler::Equal(const TZelScaler& A) const {
  if (FSrc.pixel_format != A.FSrc.pixel_format || FDst.pixel_format != A.FDst.pixel_format ||
      FSrcAv != A.FSrcAv || FDstAv != A.FDstAv || !(FSrcRect == A.FSrcRect) || !(FDstRect == A.FDstRect) ||
      FScaler != A.FScaler)
    return false;
  if (FParams && A.FParams) return FParams->ToVector() == A.FParams->ToVector();
  return true;
}

}  // namespace zel
