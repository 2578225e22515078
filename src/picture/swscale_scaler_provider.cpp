// The scaler provider over libswscale, through the FFmpeg binding's run-time table.

#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/loader.h"
#include "picture/scaler_provider.h"

namespace zel {

namespace {

// Holds one swscale context whose sizes, formats and flags are fixed at construction; Scale may
// then run repeatedly on pictures of that geometry.
class TSwscaleScalerProvider : public IScalerProvider {
 public:
  TSwscaleScalerProvider(const TScalerSetup& setup, int flags)
      : FSrcRect(setup.src_rect), FDstRect(setup.dst_rect) {
    // The context is made for the rectangles actually scaled.
    FContext = swscale().sws_getContext(
        FSrcRect.Width(), FSrcRect.Height(), static_cast<AVPixelFormat>(setup.src_av), FDstRect.Width(),
        FDstRect.Height(), static_cast<AVPixelFormat>(setup.dst_av), flags, nullptr, nullptr, nullptr);
  }
  ~TSwscaleScalerProvider() override {
    if (FContext && swscale().sws_freeContext) swscale().sws_freeContext(FContext);
  }
  // A copy would free the same context twice.
  TSwscaleScalerProvider(const TSwscaleScalerProvider&) = delete;
  TSwscaleScalerProvider& operator=(const TSwscaleScalerProvider&) = delete;

  bool Ready() const { return FContext != nullptr; }
  EScalerProvider Kind() const override { return SCALER_PROVIDER_SWS; }

  bool Scale(const TZelPictureBase& src, const TZelPictureBase& dst) override {
    const TRectPlanes s(src, FSrcRect), d(dst, FDstRect);
    // The planes already start at the rectangle's corner, so the slice begins at 0 and spans the
    // rectangle's height. sws_scale returns the number of lines written; zero or a negative error
    // becomes false.
    return swscale().sws_scale(FContext, s.cdata, s.linesize, 0, FSrcRect.Height(), d.data, d.linesize) > 0;
  }

 private:
  TRect FSrcRect, FDstRect;
  SwsContext* FContext = nullptr;  // owned
};

}  // namespace

bool SwscaleScalerAvailable() {
  const TSwscaleApi& api = swscale();
  // The functions are reached through run-time pointers, so a loaded library counts only when all
  // three are present.
  return ffmpeg_lib_loaded(TFFmpegLib::swscale) && api.sws_getContext && api.sws_scale && api.sws_freeContext;
}

bool ProbeSwscaleScaler() {
  load_ffmpeg_swscale();
  return SwscaleScalerAvailable();
}

std::unique_ptr<IScalerProvider> CreateSwscaleScalerProvider(const TScalerSetup& setup, int flags) {
  // Must come before construction, since the constructor calls sws_getContext without testing it.
  if (setup.src_av < 0 || setup.dst_av < 0 || !SwscaleScalerAvailable()) return nullptr;
  auto p = std::make_unique<TSwscaleScalerProvider>(setup, flags);
  // swscale gives a null context for a conversion it cannot set up; the destructor skips it.
  if (!p->Ready()) return nullptr;
  return p;
}

}  // namespace zel
