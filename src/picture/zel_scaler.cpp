/*
 * Holds the constant scaler table and the front end that turns a pair of picture geometries into a
 * working provider. The constructors and FromAvFormat store views, rectangles and options through
 * Setup, then Init asks ChooseScalerProvider for an implementation and records which scaler,
 * provider and flags came back. scale() then lays the caller's planes over the stored geometry and
 * passes both records to that provider. A failed Init throws nothing here: the object exists but
 * scale() returns false, so callers check Initialized() first.
 */
#include "picture/zel_scaler.h"

#include <array>

#include "foundation/rtl/exception_fwd.h"
#include "picture/own_scaler_provider.h"
#include "picture/scaler_provider.h"

namespace zel {

namespace {

// Rows are found by position, so their order must follow EScaler exactly: SCALER_IPP_NN is 15 and
// must be the sixteenth row. A missing row still compiles, because std::array zero-fills the tail,
// and would leave null names at the end and shift the rows after the gap.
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

}  // namespace

const TScalerInformation& ScalerInfo(EScaler s) {
  return kScalers[static_cast<size_t>(s) < kScalers.size() ? s : 0];
}

// Goes by the provider in the table row, so an out-of-range value is judged as row 0, an own
// kernel, and gives true.
bool ScalerAvailable(EScaler s) {
  switch (ScalerInfo(s).provider) {
    case SCALER_PROVIDER_ZEL:
      return true;
    case SCALER_PROVIDER_IPP:
      return MakerScalerAvailable();
    case SCALER_PROVIDER_SWS:
      return SwscaleScalerAvailable();
  }
  // No table row gets here, as each names one of the three providers above.
  return false;
}

// The results are bits and add up: 6 means both libraries are loaded, 0 neither.
int ProbeScalerLibraries() {
  return (MakerScalerAvailable() ? 2 : 0) | (ProbeSwscaleScaler() ? 4 : 0);
}

void ReleaseScalerLibraries() {
  ReleaseMakerScaler();
}

// --- Construction ------------------------------------------------------------------------

TZelScaler::TZelScaler(int src_width, int src_height, EPixelFormat src_pix, int dst_width, int dst_height,
                       EPixelFormat dst_pix, EScaler Interpolation, const TStringList* Params) {
  // These records have no planes, so scale() must later be given both a source and a destination;
  // with nullptr for either it returns false.
  TZelPictureBase s, d;
  s.width = src_width, s.height = src_height, s.pixel_format = src_pix;
  d.width = dst_width, d.height = dst_height, d.pixel_format = dst_pix;
  Setup(s, s.BoundsRect(), d, d.BoundsRect(), Interpolation, Params, false);
  Init();
}

// The planes are kept as views, so their memory must outlive any scale() call that relies on them
// by passing nullptr.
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
  // The default constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<TZelScaler> s(new TZelScaler());
  TZelPictureBase src, dst;
  src.width = src_width, src.height = src_height, src.pixel_format = PixelFormatFromAv(src_av_pix);
  dst.width = dst_width, dst.height = dst_height, dst.pixel_format = dst_pix;
  s->Setup(src, src.BoundsRect(), dst, dst.BoundsRect(), Interpolation, nullptr, false);
  // Must stand between Setup and Init: Setup fills FSrcAv from the pixel-format table, and Init
  // hands the value to the provider choice. Without it a format that has no table row would lose
  // its FFmpeg number.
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
  // An out-of-range scaler becomes fast linear here, whereas ScalerInfo answers row 0 for the same
  // value.
  FScaler = static_cast<size_t>(Interpolation) < SCALER_COUNT ? Interpolation : SCALER_ZEL_FASTLINEAR;
  if (Params) {
    FParams = std::make_unique<TStringList>();
    FParams->Assign(*Params);
  }
  // Only noted here; the clipping itself happens in Init.
  FCheck_Clipping = Clip;
}

// Defined here rather than in the header, where IScalerProvider is only declared: unique_ptr needs
// the complete type to delete it.
TZelScaler::~TZelScaler() = default;

// The old provider and state are dropped first, so a repeated call that fails leaves the scaler
// uninitialised instead of running on the former provider.
bool TZelScaler::Init() {
  FImpl.reset();
  FInitialized = false;
  FSwsFlags = 0;
  if (FCheck_Clipping && !ClipScaledRects(FSrcRect, FDstRect, FSrc.BoundsRect(), FDst.BoundsRect()))
    return false;
  // Also catches unclipped scalers made with a zero size, whose bounds are empty.
  if (FSrcRect.IsEmpty() || FDstRect.IsEmpty()) return false;
  TScalerSetup setup;
  setup.src = FSrc.View();
  setup.dst = FDst.View();
  setup.src_av = FSrcAv;
  setup.dst_av = FDstAv;
  setup.src_rect = FSrcRect;
  setup.dst_rect = FDstRect;
  setup.params = FParams.get();
  // The choice may differ from the request, so its scaler, kind and flags are stored for the
  // accessors to report what really runs. A null provider means failure.
  TScalerChoice choice = ChooseScalerProvider(FScaler, setup);
  FScaler = choice.scaler;
  FProvider = choice.kind;
  FSwsFlags = choice.sws_flags;
  FImpl = std::move(choice.provider);
  FInitialized = FImpl != nullptr;
  return FInitialized;
}

// --- Scaling -----------------------------------------------------------------------------

bool TZelScaler::scale(const TZelPictureBase* src, const TZelPictureBase* dst) {
  if (!FInitialized) return false;
  // Size and format stay those of creation, so passed planes must cover that size: a scaler made
  // for 640x480 treats any source as 640x480.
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
  // Tested before the read-only check, so a destination without planes gives false rather than an
  // assertion. Negative line sizes pass.
  if (!s.data[0] || !d.data[0] || s.linesize[0] == 0 || d.linesize[0] == 0) return false;
  if (d.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  return FImpl->Scale(s, d);
}

// dynamic_cast of a null pointer yields null, so an uninitialised scaler and a library provider
// both give nullptr.
const TResampler_Context* TZelScaler::ResamplerContext() const {
  const auto* own = dynamic_cast<const TOwnScalerProvider*>(FImpl.get());
  return own ? own->ResamplerContext() : nullptr;
}

TResampler_Context* TZelScaler::ResamplerContext() {
  auto* own = dynamic_cast<TOwnScalerProvider*>(FImpl.get());
  return own ? own->ResamplerContext() : nullptr;
}

// Compares the scaler in use, not the one requested: a library scaler that fell back to an own
// kernel can equal one created with that kernel. Planes take no part.
bool TZelScaler::Equal(const TZelScaler& A) const {
  if (FSrc.pixel_format != A.FSrc.pixel_format || FDst.pixel_format != A.FDst.pixel_format ||
      FSrcAv != A.FSrcAv || FDstAv != A.FDstAv || !(FSrcRect == A.FSrcRect) || !(FDstRect == A.FDstRect) ||
      FScaler != A.FScaler)
    return false;
  if (FParams && A.FParams) return FParams->ToVector() == A.FParams->ToVector();
  return true;
}

}  // namespace zel
