#pragma once
// The software video engine: decoded pictures wait in a queue; on every pulse the picture due
// at the clock is picked (late ones dropped, the pulse thread asked to wake when the next one
// is due); the user-interface thread then scales it into a BGRA back buffer and shows that on
// the window's canvas. Back-pressure, in time and bytes rather than pictures: the post thread
// stops once the queue spans more than kQueueSeconds (plus how far the media's video runs ahead
// of its sound, which the sound needs decoded) or holds more than kQueueBytes, and goes on below
// kResumeFraction of both.
//
// Threads: Post on the post thread; DoPulse, PickImage and StepToTime on the pulse and post
// threads under the queue lock; Paint on the user-interface thread. The queue lock guards the
// queue and the buffering state; the draw lock the picture handed to the painter.

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>

#include "engine/base_preview_engine.h"
#include "engine/image_holder.h"
#include "foundation/rtl/sync.h"
#include "picture/zel_picture.h"

namespace zel {

class TGdiPreviewEngine : public TBasePreviewEngine {
 public:
  // Enough to ride out a decoding that is late for a moment; the media reads its packets ahead
  // instead (a subtitle muxed behind its pictures is decoded as soon as it is read). Large
  // pictures are held to the byte bound (four or five of 1080p).
  static constexpr double kQueueSeconds = 0.2;
  static constexpr size_t kQueueBytes = size_t(12) << 20;
  static constexpr double kResumeFraction = 0.8;

  explicit TGdiPreviewEngine(TBaseZelPreviewWindow& window);
  ~TGdiPreviewEngine() override;

  bool Paint(IVideoCanvas* canvas) override;
  void Setplayback_stream(const IMultimediaStreamPtr& stream) override;
  void DoFlush() override;
  void SetRealTime(bool value) override;
  void SafeCallback(int64_t data) override;
  bool DoPulse(ESyncSource& sync, double& ts) override;
  void GetVideoSize(int& width, int& height) override;
  TRect GetViewport() override;
  TRect PictureArea() const override { return Started() && Active() ? FPictureArea : TRect{}; }
  void GetBackBufferSize(int& width, int& height) override;
  float Getbuffered_duration() override;
  double LastPictureStart() const override;
  double LastPictureEnd() const override;
  double LastPictureStepEnd() const override;
  bool StepToTime(double& ts) override;
  bool Start() override;
  bool Stop(bool Immediate) override;
  bool Accept(const IMultimediaStreamPtr& stream) override;
  bool Post(const IMultimediaStreamPtr& stream) override;

  // pick: the picture due at ts; may set ts and sync from it.
  void PickImage(ESyncSource& sync, double& ts, TImageHolderPtr& pick);
  void ClearPictures();
  int QueuedCount() override;
  size_t QueuedBytes();
  // Appends a picture as Post does after decoding (real time or not); for Post and tests.
  bool Queue(const TImageHolderPtr& holder);
  TEvent& PostAllow() { return Fpost_allow; }
  // The back buffer as last painted (user-interface thread). Painted into a canvas's memory, it
  // is there as long as the canvas keeps that memory.
  const TZelPicture& BackBuffer() const { return FBackBuffer; }

 protected:
  std::atomic<int> FViewLeft{0}, FViewTop{0}, FViewRight{0}, FViewBottom{0};  // the viewport

 private:
  void DropFront();  // under FPictsLock
  // Whether the queue holds more than fraction of its bounds; under FPictsLock.
  bool QueueAbove(double fraction) const;

  std::mutex FPictsLock;
  std::deque<TImageHolderPtr> FPicts;  // oldest first
  size_t FPictsBytes = 0;              // of the pictures in FPicts; under FPictsLock
  // The gap between the last two pictures queued of the stream, which the last one is shown
  // for when its stream does not tell (NaN while unknown; under FPictsLock), and the time and
  // end of the last one (written under it).
  double FPicturePeriod = std::numeric_limits<double>::quiet_NaN();
  std::atomic<double> FLastPictureStart{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> FLastPictureEnd{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> FLastPictureStepEnd{std::numeric_limits<double>::quiet_NaN()};
  TZelPicture FBackBuffer;  // user-interface thread; its own, or the canvas's memory while painting
  TScalerCache FScaler;     // user-interface thread
  // Where the last paint drew the picture, when nothing else drawn may change with the next
  // one (no subtitle, no layer shown while playing); empty otherwise. User-interface thread.
  TRect FPictureArea;
  struct TDrawData {
    std::mutex protect;
    TImageHolderPtr Img;  // to draw next
    double Ts = 0;        // the clock when it was picked
  } FDrawData;
  TEvent Fpost_allow{true, true};  // manual reset, signalled: the post thread may deliver
};

}  // namespace zel
