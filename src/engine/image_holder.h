#pragma once
// A decoded picture queued in a video engine, taken over on the post thread (after the window's
// processing hook) and drawn later into the back buffer. A picture that views a decoder frame is
// kept as another reference of that frame, not copied: a 1080p copy per picture cost as much
// CPU as a fifth of its decoding. Other pictures (the hook's, the block's own) are copied. Counts itself
// in its media's outstanding units until drawn or dropped; a picture dropped without having
// been drawn counts as skipped in its engine.
//
// Threads: made on the post thread, picked on the pulse thread, drawn on the user-interface
// thread; the flags are atomic and the picture is only read after construction.

#include <atomic>
#include <memory>

#include "engine/gp_holder.h"
#include "picture/zel_picture_base.h"
#include "picture/zel_scaler.h"

struct AVFrame;

namespace zel {

class TBasePreviewEngine;
struct TPreviewParam;

// Keeps the scaler of the last drawing while the geometry stays the same.
class TScalerCache {
 public:
  // Scales Src's SrcRect into Dst's DstRect; false when nothing was drawn.
  bool Scale(const TZelPictureBase& Src, const TRect& SrcRect, TZelPictureBase& Dst, const TRect& DstRect);
  // The bands the last scaling was cut into for the pool's workers; 0 when it was not ours.
  int Bands() const;

 private:
  std::unique_ptr<TZelScaler> FScaler;
  int FW = 0, FH = 0, FDW = 0, FDH = 0;
  EPixelFormat FFmt = PFMT_NONE, FDFmt = PFMT_NONE;
  TRect FSrcRect, FDstRect;
};

class TThreadSafeImageHolder : public IGpHolder {
 public:
  // Under the stream's parameter lock (params is the stream's block): takes over the current
  // picture; relative: the engine's presentation time of it.
  TThreadSafeImageHolder(TBasePreviewEngine& engine, double relative, const IMultimediaStreamPtr& stream,
                         const TPreviewParam& params);
  ~TThreadSafeImageHolder() override;

  bool Rendered() const override { return FRendered.load() != 0; }
  double source_ts() const override { return Fsource_ts.load(); }
  double relative_ts() const override { return FRelative_ts.load(); }
  // Seconds the picture is shown from source_ts, as its stream tells; 0 when unknown.
  double duration() const { return FDuration; }
  int64_t RenderTick() const override { return FRenderTick.load(); }
  uint32_t buffer_size() const override;
  bool Cancel() const override { return FCancelled.load() != 0; }
  IMultimediaFilePtr media() const override { return FMedia; }
  bool seq_first() const override { return Fseq_first; }
  void SetRendered(bool flag) override;
  void Setsource_ts(double value) override { Fsource_ts = value; }
  void Setrelative_ts(double value) override { FRelative_ts = value; }
  void SetCancel(bool value) override { FCancelled = value ? 1 : 0; }

  int width() const { return FWidth; }
  int height() const { return FHeight; }
  int pix_fmt() const { return Fpix_fmt; }  // FFmpeg's numbering
  float display_aspect_ratio() const { return float(Fdar); }
  const TZelPictureBase& picture() const { return Fsrc_image; }
  // Draws into target by the window's placement settings; viewport: where the picture landed.
  // The caller marks it drawn (MarkDrawn) once the picture went where it is shown.
  void Render(TZelPictureBase& target, TRect& viewport, TScalerCache& scaler);
  // The steps of drawing for engines that draw by other means: the picture to draw (after the
  // window's render-time processing hook, which may replace it; a view of the held picture
  // otherwise), turned as its stream's display matrix asks, with size, aspect and format
  // refreshed from it; then, once drawn, the holder counts as played.
  TZelPictureBase RenderPicture();
  void MarkDrawn();
  // When the picture was due by the pulse clock (seconds); the first pick sets it. Drawn more
  // than kLateAfter after it, the picture counts as late in its engine.
  void SetDueOnce(double at);
  static constexpr double kLateAfter = 0.040;  // seconds, a frame at 25 fps

 private:
  TBasePreviewEngine* Fpe;  // the engine that made it; outlives its holders
  std::atomic<double> Fsource_ts{0};
  std::atomic<double> FRelative_ts{0};
  std::atomic<int> FCancelled{0};
  std::atomic<int> FRendered{0};
  bool Fseq_first = false;
  double FDuration = 0;                       // seconds
  EImageRotation FDisplayTurn = ROTATE_NONE;  // the stream's, when the picture was decoded
  std::atomic<int64_t> FRenderTick{0};
  std::atomic<double> FDueAt{-1};  // pulse clock seconds; -1 until picked
  // Set again by RenderPicture on the painting thread while the pulse thread may read them.
  std::atomic<int> FWidth{0}, FHeight{0};
  std::atomic<double> Fdar{0};
  std::atomic<int> Fpix_fmt{-1};
  IMultimediaStreamPtr FStream;  // counted
  IMultimediaFilePtr FMedia;     // counted; counts this unit as outstanding
  AVFrame* FFrame = nullptr;     // owned reference of the decoder frame Fsrc_image views, or null
  uint32_t FFrameBytes = 0;      // bytes of that frame's buffers
  TZelPictureBase Fsrc_image;    // owns its planes unless FFrame is set
};

using TImageHolderPtr = std::shared_ptr<TThreadSafeImageHolder>;

}  // namespace zel
