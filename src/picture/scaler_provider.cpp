/*
 * Settles which back end does a scaling job and builds it. ChooseScalerProvider resolves the
 * scaler to a table row, and the row's provider field selects the factory; only rows of the own
 * kernels are checked against the formats and may be moved to swscale. TRectPlanes is the helper
 * that turns a picture and a rectangle into plane pointers.
 */
#include "picture/scaler_provider.h"

#include <fmt/format.h>

#include <array>

#include "ffmpeg/ffmpeg_headers.h"
#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

// The swscale kernel nearest to each own kernel, for pairs the own kernels cannot do.
constexpr std::array<int, ZEL_KERNEL_COUNT> kOwnToSws = {
    SWS_AREA,    SWS_POINT,   SWS_BILINEAR, SWS_BILINEAR, SWS_BICUBIC, SWS_BICUBIC, SWS_BICUBIC, SWS_BICUBIC,
    SWS_BICUBIC, SWS_LANCZOS, SWS_GAUSS,    SWS_LANCZOS,  SWS_LANCZOS, SWS_LANCZOS, SWS_LANCZOS,
};

}  // namespace

TRectPlanes::TRectPlanes(const TZelPictureBase& p, const TRect& r) {
  TZelPictureBase v = p.View();
  // The offset is applied to the view, so the caller's record keeps its own plane pointers.
  if (v.pixel_format != PFMT_NONE) v.PixelOffset(r.Left, r.Top);
  for (int n = 0; n < 4; ++n) {
    cdata[n] = v.data[n];
    data[n] = v.data[n];
    linesize[n] = v.linesize[n];
  }
}

TScalerChoice ChooseScalerProvider(EScaler asked, const TScalerSetup& setup) {
  TScalerChoice c{asked, nullptr, SCALER_PROVIDER_ZEL, 0};
  // From here on c.scaler names the row used, which may differ from the one asked for.
  if (!ScalerAvailable(c.scaler)) c.scaler = ScalerInfo(c.scaler).alternative;
  const TScalerInformation& row = ScalerInfo(c.scaler);
  c.kind = row.provider;
  switch (row.provider) {
    case SCALER_PROVIDER_IPP:
      c.sws_flags = row.code;
      c.provider = CreateMakerScalerProvider(setup, row.code);
      break;
    case SCALER_PROVIDER_SWS:
      c.sws_flags = row.code;
      c.provider = CreateSwscaleScalerProvider(setup, row.code);
      break;
    case SCALER_PROVIDER_ZEL:
      if (OwnScalerCanDo(setup)) {
        c.provider = CreateOwnScalerProvider(setup, row.code);
      } else if (SwscaleScalerAvailable()) {
        // Formats the own converters or kernels do not handle go to swscale.
        c.kind = SCALER_PROVIDER_SWS;
        // For own rows the code is an index into kOwnToSws, so the array must keep the order of
        // the kernel codes.
        c.sws_flags = kOwnToSws[static_cast<size_t>(row.code)] | SWS_ACCURATE_RND;
        c.provider = CreateSwscaleScalerProvider(setup, c.sws_flags);
      } else {
        // The provider stays null while kind still says ZEL, so callers must test the pointer.
        AddLogFormatted(LK_WARNING, "No scaler for %s to %s",
                        {PixelFormatInfo(setup.src.pixel_format).name, PixelFormatInfo(setup.dst.pixel_format).name});
      }
      break;
  }
  return c;
}

}  // namespace zel
