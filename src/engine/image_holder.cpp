#include "engine/image_holder.h"

#include <algorithm>
#include <cmath>

#include "engine/align_scale_rect.h"
#include "engine/base_zel_preview_window.h"
#include "ffmpeg/loader.h"
#include "media/stream_parameter_block.h"
#include "picture/resampler_context.h"
#include "picture/zel_scaler.h"

namespace zel {

namespace {

// A picture drawn while playing is cut into bands of at least this many pixels for the pool's
// workers: waking them for less costs more than it saves. Playing 720p into an 800x450
// picture, one band instead of fourteen took a ninth off the player's time and a sixth off
// the display server's time for showing the pictures.
constexpr int64_t kMinBandPixels = 256 * 1024;
constexpr int kMinBandLines = 32;

int PlayingBandCount(const TRect& dst) {
  const int width = std::max(dst.Width(), 1);
  const int64_t lines = std::max<int64_t>(kMinBandLines, (kMinBandPixels + width - 1) / width);
  return BandCountFor(dst.Height(), static_cast<int>(lines));
}

}  // namespace

bool TScalerCache::Scale(const TZelPictureBase& Src, const TRect& SrcRect, TZelPictureBase& Dst,
                         const TRect& DstRect) {
  const bool same = FScaler && FW == Src.width && FH == Src.height && FFmt == Src.pixel_format &&
                    FDW == Dst.width && FDH == Dst.height && FDFmt == Dst.pixel_format &&
                    FSrcRect == SrcRect && FDstRect == DstRect;
  if (!same) {
    // Components deeper than 8 bits go to swscale; its fast bilinear kernel loses their chroma
    // precision (33 dB against FFmpeg's own conversion of 10-bit HEVC), its bicubic one not.
    const EScaler kernel = Src.infos().cbits > 8 ? SCALER_SWS_BICUBIC : SCALER_ZEL_FASTLINEAR;
    FScaler = std::make_unique<TZelScaler>(Src, SrcRect, Dst, DstRect, kernel);
    if (!FScaler->Init()) {
      FScaler.reset();
      return false;
    }
    if (TResampler_Context* ctx = FScaler->ResamplerContext()) ctx->SetBandCount(PlayingBandCount(DstRect));
    FW = Src.width, FH = Src.height, FFmt = Src.pixel_format;
    FDW = Dst.width, FDH = Dst.height, FDFmt = Dst.pixel_format;
    FSrcRect = SrcRect, FDstRect = DstRect;
  }
  return FScaler->scale(&Src, &Dst);
}

int TScalerCache::Bands() const {
  const TResampler_Context* ctx = FScaler ? FScaler->ResamplerContext() : nullptr;
  return ctx ? ctx->nb_slice() : 0;
}

TThreadSafeImageHolder::TThreadSafeImageHolder(TBasePreviewEngine& engine, double relative,
                                               const IMultimediaStreamPtr& stream,
                                               const TPreviewParam& params)
    : Fpe(&engine), FStream(stream), FMedia(stream->media()) {
  if (FMedia) FMedia->inc_outstanding();
  TZelPictureBase dst;
  if (engine.PreviewWindow().DoVideoProcessing(stream, params.pict, false, dst)) {
    Fsrc_image.copy(dst);
  } else if (params.frame && params.frame->buf[0] && !params.own_buffer && !params.pict.own_buffer() &&
             params.pict.data[0] == params.frame->data[0] &&
             (FFrame = avutil().av_frame_clone(params.frame)) != nullptr) {
    // A counted frame: its clone shares the planes the block's picture views.
    Fsrc_image = params.pict.View();
    for (const AVBufferRef* b : FFrame->buf)
      if (b) FFrameBytes += uint32_t(b->size);
  } else {
    Fsrc_image.copy(params.pict);
  }
  Fsrc_image.timestamp = stream->zerobased_ts();
  FDisplayTurn = params.display_rotation;
  // The shape it is drawn in: turned a quarter, the sides change places.
  const bool quarter = FDisplayTurn == ROTATE_LEFT || FDisplayTurn == ROTATE_RIGHT;
  FWidth = quarter ? Fsrc_image.height : Fsrc_image.width;
  FHeight = quarter ? Fsrc_image.width : Fsrc_image.height;
  Fpix_fmt = Fsrc_image.ff_pixfmt();
  Fdar = Fsrc_image.display_aspect_ratio();
  if (quarter && Fdar > 0) Fdar = 1 / Fdar;
  if (Fdar == 0 && FHeight > 0) Fdar = double(FWidth) / FHeight;
  Fsource_ts = params.frame_ts();
  FDuration = params.duration > 0 ? params.duration : 0;
  FRelative_ts = relative;
}

TThreadSafeImageHolder::~TThreadSafeImageHolder() {
  if (!Rendered()) Fpe->Add_Skipped(1);
  SetRendered(true);
  Fsrc_image.free(true);
  if (FFrame) avutil().av_frame_free(&FFrame);
}

uint32_t TThreadSafeImageHolder::buffer_size() const {
  return FFrame ? FFrameBytes : uint32_t(std::max(0, Fsrc_image.buffer_size));
}

void TThreadSafeImageHolder::SetRendered(bool flag) {
  int expected = flag ? 0 : 1;
  if (!FRendered.compare_exchange_strong(expected, flag ? 1 : 0)) return;
  if (!FMedia) return;
  if (flag)
    FMedia->dec_outstanding();
  else
    FMedia->inc_outstanding();
}

TZelPictureBase TThreadSafeImageHolder::RenderPicture() {
  TZelPictureBase Src = Fsrc_image.View();
  Fpe->PreviewWindow().DoVideoProcessing(FStream, Fsrc_image, true, Src);
  // After the hook: its deinterlacing needs the lines as they were recorded. Its own turn, the
  // user's, adds to this one.
  Fpe->TurnForDisplay(Src, FDisplayTurn);
  if (!Src.is_empty()) {
    FWidth = Src.width;
    FHeight = Src.height;
    Fdar = Src.display_aspect_ratio();
    if (Fdar == 0 && FHeight > 0) Fdar = double(FWidth) / FHeight;
    Fpix_fmt = Src.ff_pixfmt();
  }
  return Src;
}

void TThreadSafeImageHolder::SetDueOnce(double at) {
  double expected = -1;
  FDueAt.compare_exchange_strong(expected, at);
}

void TThreadSafeImageHolder::MarkDrawn() {
  const double now = Fpe->PreviewWindow().Clock().Now();
  int expected = 0;
  if (FRendered.compare_exchange_strong(expected, 1)) {
    Fpe->Add_Played(1);
    const double due = FDueAt;
    if (due >= 0 && now - due > kLateAfter) Fpe->Add_Late(1);
    if (FMedia) FMedia->dec_outstanding();
    // A start held for this picture is released at once.
    Fpe->PreviewWindow().PictureDrawn();
  }
  FRenderTick = int64_t(std::llround(now * 1e9));
}

void TThreadSafeImageHolder::Render(TZelPictureBase& target, TRect& viewport, TScalerCache& scaler) {
  TBaseZelPreviewWindow& w = Fpe->PreviewWindow();
  const TZelPictureBase Src = RenderPicture();
  if (!Src.is_empty()) {
    TRect src_rect = Src.BoundsRect();
    AlignScaleRect(src_rect, target.BoundsRect(), w.video_scale(), Fdar, w.video_align(), w.video_left(),
                   w.video_top(), viewport);
    if (!viewport.IsEmpty() && !src_rect.IsEmpty()) scaler.Scale(Src, src_rect, target, viewport);
  }
}

}  // namespace zel
