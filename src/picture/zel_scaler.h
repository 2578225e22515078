#pragma once
// The scaler front end: the one object through which the video output, the image filter
// chain and the player scale and convert pictures. A scaler is made for a pair of picture
// geometries and a scaler type from the scaler table, and picks a provider (scaler_provider.h):
// the system's own kernels (resampler context and colour converters), the maker's scaler
// library, or swscale through the FFmpeg binding's run-time tables. A library that is missing
// gives way to the own kernel its table row names; a pair the own provider cannot do (formats
// deeper than 8 bits, formats without an own converter, formats without a row in the
// pixel-format table) goes to swscale with the nearest swscale kernel.
//
// Threads: a scaler is used by one thread at a time; the own provider spreads one picture over
// the global task pool and waits before returning. The scaler table is constant.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rtl/string_list.h"
#include "picture/resampler_context.h"
#include "picture/resampling_kernels.h"
#include "picture/zel_picture_base.h"

namespace zel {

class IScalerProvider;

enum EScalerProvider : uint8_t { SCALER_PROVIDER_ZEL, SCALER_PROVIDER_IPP, SCALER_PROVIDER_SWS };

enum EScaler : uint8_t {
  SCALER_ZEL_BOX,
  SCALER_ZEL_FASTBOX,
  SCALER_ZEL_LINEAR,
  SCALER_ZEL_FASTLINEAR,
  SCALER_ZEL_COSINE,
  SCALER_ZEL_SPLINE,
  SCALER_ZEL_MITCHELL,
  SCALER_ZEL_CUBIC,
  SCALER_ZEL_HERMITE,
  SCALER_ZEL_LANCZOS,
  SCALER_ZEL_GAUSSIAN,
  SCALER_ZEL_BLACKMAN,
  SCALER_ZEL_HANN,
  SCALER_ZEL_HAMMING,
  SCALER_ZEL_SINSH,
  SCALER_IPP_NN,
  SCALER_IPP_LINEAR,
  SCALER_IPP_CUBIC,
  SCALER_IPP_BSPLINE,
  SCALER_IPP_CATMULLROM,
  SCALER_IPP_B05C03,
  SCALER_IPP_SUPER,
  SCALER_IPP_LANCZOS,
  SCALER_SWS_FAST_BILINEAR,
  SCALER_SWS_BILINEAR,
  SCALER_SWS_BICUBIC,
  SCALER_SWS_X,
  SCALER_SWS_POINT,
  SCALER_SWS_AREA,
  SCALER_SWS_BICUBLIN,
  SCALER_SWS_GAUSS,
  SCALER_SWS_SINC,
  SCALER_SWS_LANCZOS,
  SCALER_SWS_SPLINE,
};
constexpr int SCALER_COUNT = SCALER_SWS_SPLINE + 1;

struct TScalerInformation {
  const char* shortname;
  const char* name;
  int32_t code;  // own kernel code, the library's interpolation code or the swscale flag
  EScalerProvider provider;
  EScaler alternative;  // own scaler used when the provider's library is missing
  bool omp;
};

// The row of a scaler (an out-of-range value gives row 0).
const TScalerInformation& ScalerInfo(EScaler s);
// Own kernels always; library scalers when the maker's library is loaded; swscale scalers when
// the FFmpeg binding has libswscale loaded.
bool ScalerAvailable(EScaler s);
// Probes both libraries: 2 when the maker's library is loaded, 4 when swscale is.
int ProbeScalerLibraries();
// Releases the maker's library; the next probe loads it again. Call while no scaler of the
// library's rows exists.
void ReleaseScalerLibraries();

class TZelScaler {
 public:
  // Records with only size and format; rectangles are the whole pictures; no clipping.
  TZelScaler(int src_width, int src_height, EPixelFormat src_pix, int dst_width, int dst_height,
             EPixelFormat dst_pix, EScaler Interpolation, const TStringList* Params = nullptr);
  // Geometry (and planes) of the records; rectangles are the pictures' bounds; no clipping.
  TZelScaler(const TZelPictureBase& Src, const TZelPictureBase& Dst, EScaler Interpolation,
             const TStringList* Params = nullptr);
  // The given rectangles, clipped to the pictures.
  TZelScaler(const TZelPictureBase& Src, const TRect& SrcRect, const TZelPictureBase& Dst,
             const TRect& DstRect, EScaler Interpolation, const TStringList* Params = nullptr);
  // A source given by its FFmpeg pixel-format number, for decoder formats without a row in the
  // pixel-format table (12-bit YUV and the like); such sources are scaled by swscale.
  static std::unique_ptr<TZelScaler> FromAvFormat(int src_width, int src_height, int src_av_pix,
                                                  int dst_width, int dst_height, EPixelFormat dst_pix,
                                                  EScaler Interpolation);
  ~TZelScaler();
  TZelScaler(const TZelScaler&) = delete;
  TZelScaler& operator=(const TZelScaler&) = delete;

  // Chooses the provider and builds what it needs; the result is also Initialized().
  bool Init();
  bool Initialized() const { return FInitialized; }

  // Scales one picture. nullptr uses the records given at creation; otherwise the record's
  // planes and line sizes replace the creation record's (size, format, master alpha and
  // blending mode stay the creation record's). False when nothing was drawn (not initialised,
  // a record without a first plane, a provider failure).
  bool scale(const TZelPictureBase* src = nullptr, const TZelPictureBase* dst = nullptr);

  bool Equal(const TZelScaler& A) const;

  const TRect& SrcRect() const { return FSrcRect; }
  const TRect& DstRect() const { return FDstRect; }
  // The scaler in use (a missing library's row is replaced by its alternative).
  EScaler Scaler() const { return FScaler; }
  EScalerProvider Provider() const { return FProvider; }
  // swscale flags in use when the provider is swscale.
  int SwsFlags() const { return FSwsFlags; }
  // The own provider's resampler context (its bands, once a picture has been scaled), or null.
  const TResampler_Context* ResamplerContext() const;
  TResampler_Context* ResamplerContext();

 private:
  TZelScaler() = default;
  void Setup(const TZelPictureBase& Src, const TRect& SrcRect, const TZelPictureBase& Dst,
             const TRect& DstRect, EScaler Interpolation, const TStringList* Params, bool Clip);

  TZelPictureBase FSrc, FDst;    // geometry, and planes when given at creation (views)
  int FSrcAv = -1, FDstAv = -1;  // FFmpeg pixel-format numbers of the two formats
  TRect FSrcRect, FDstRect;
  EScaler FScaler = SCALER_ZEL_FASTLINEAR;
  EScalerProvider FProvider = SCALER_PROVIDER_ZEL;
  std::unique_ptr<TStringList> FParams;  // own copy
  bool FCheck_Clipping = false;
  bool FInitialized = false;
  std::unique_ptr<IScalerProvider> FImpl;  // the chosen provider, null until Init succeeds
  int FSwsFlags = 0;
};

}  // namespace zel
