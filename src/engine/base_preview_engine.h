#pragma once
// The base of the video, audio and subtitle engines, and the null engine itself: it accepts
// nothing, outputs nothing and reports nothing buffered. Post keeps the timestamp book every
// engine runs before storing a unit.
//
// Threads: Post on the post thread, DoPulse on the pulse thread, Paint and SafeCallback on the
// user-interface thread; Start, Stop, Pause and Resume flip atomic flags and report whether
// they changed them, so a second call is harmless.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/engine_types.h"
#include "engine/video_canvas.h"
#include "foundation/rtl/rect.h"
#include "media/media_model.h"
#include "picture/plane_procs.h"

namespace zel {

class TBaseZelPreviewWindow;
class Trotate_filter;
class TZelPictureBase;

class TBasePreviewEngine {
 public:
  explicit TBasePreviewEngine(TBaseZelPreviewWindow& window);
  virtual ~TBasePreviewEngine();
  TBasePreviewEngine(const TBasePreviewEngine&) = delete;
  TBasePreviewEngine& operator=(const TBasePreviewEngine&) = delete;

  // Names the engine in safe callbacks posted to the user-interface thread; never reused in a
  // process, so a callback for an engine that has been replaced finds nothing.
  uint64_t Id() const { return FId; }

  // Result: video was drawn.
  virtual bool Paint(IVideoCanvas* canvas);
  virtual void Resize(const TRect& bounds) {}
  virtual void Setplayback_stream(const IMultimediaStreamPtr& stream);
  virtual void DoFlush();
  virtual void SetRealTime(bool value);
  // On the user-interface thread, posted by the engine itself through the window.
  virtual void SafeCallback(int64_t data) {}
  virtual bool DoPulse(ESyncSource& sync, double& ts) { return false; }
  virtual void GetVideoSize(int& width, int& height);
  virtual TRect GetViewport() { return TRect{}; }
  // The part of the window that the next picture of the same size and shape changes, as last
  // painted (user-interface thread); empty when it may change more (the whole window).
  virtual TRect PictureArea() const { return TRect{}; }
  virtual void GetBackBufferSize(int& width, int& height);
  virtual uint32_t Getbuffered_size() { return 0; }
  virtual float Getbuffered_duration() { return 0; }  // seconds
  virtual int QueuedCount() { return 0; }             // units waiting to be output
  virtual double Getrelative_ts(int index) const { return Frelative_ts[index].load(); }
  virtual double Getsource_ts(int index) const { return Fsource_ts[index].load(); }
  // The time on the stream's line of the last picture queued, and the time at which it has been
  // shown its while (its stream's duration of it, else the gap to the picture before it); NaN
  // when unknown or no picture waits.
  virtual double LastPictureStart() const { return std::numeric_limits<double>::quiet_NaN(); }
  virtual double LastPictureEnd() const { return std::numeric_limits<double>::quiet_NaN(); }
  // Its start plus the step between the pictures before it; NaN when unknown.
  virtual double LastPictureStepEnd() const { return std::numeric_limits<double>::quiet_NaN(); }
  // ts NaN: one picture step; otherwise the picture due at ts among the buffered ones, shown from ts.
  virtual bool StepToTime(double& ts) { return false; }
  virtual bool Start();
  virtual bool Pause();
  virtual bool Resume();
  virtual bool Stop(bool flush);
  virtual bool Accept(const IMultimediaStreamPtr& stream) { return false; }
  virtual bool Post(const IMultimediaStreamPtr& stream);

  IMultimediaStreamPtr playback_stream() const;
  bool Active() const { return playback_stream() != nullptr; }
  TBaseZelPreviewWindow& PreviewWindow() const { return FPreviewWindow; }
  bool Started() const { return FStarted.load() != 0; }
  bool Paused() const { return FPaused.load() != 0; }
  bool RealTime() const { return FRealTime.load(); }
  int buffering_state() const { return Fbuffering_state.load(); }
  int Received_Frames() const { return FReceived_Frames.load(); }
  int Played_Frames() const { return FPlayed_Frames.load(); }
  int Skipped_Frames() const { return FSkipped_Frames.load(); }
  // Drawn, but later than a picture may be (see TThreadSafeImageHolder::kLateAfter).
  int Late_Frames() const { return FLate_Frames.load(); }
  void Add_Played(int NPlayed);
  void Add_Late(int NLate) { FLate_Frames += NLate; }
  // For every unit destroyed without having been output.
  void Add_Skipped(int NSkip);
  // On the painting thread: turns picture as its stream's display matrix asks, with the image
  // chain's rotate filter; picture then views the filter's own picture, valid until the next
  // turn. A format the filter cannot turn is shown as it is (the filter logs it once).
  void TurnForDisplay(TZelPictureBase& picture, EImageRotation rotation);

 protected:
  TBaseZelPreviewWindow& FPreviewWindow;  // owns the engine
  std::atomic<bool> FRealTime;
  std::atomic<int> Fbuffering_state{0};  // 0 nothing, 1 filling, 2 full
  std::atomic<int> FPostReceived{0};     // 1 after the first Post since a flush
  std::atomic<int> FPaused{0};
  std::atomic<int> FStarted{0};
  double FPostFrame_duration = 0;  // seconds of one posted unit; post thread
  // [0] anchor, [1] being presented (output side), [2] posted last; seconds.
  std::array<std::atomic<double>, 3> Fsource_ts{};
  std::array<std::atomic<double>, 3> Frelative_ts{};
  std::atomic<int> FReceived_Frames{0};
  std::atomic<int> FPlayed_Frames{0};
  std::atomic<int> FSkipped_Frames{0};
  std::atomic<int> FLate_Frames{0};

 private:
  const uint64_t FId;
  std::unique_ptr<Trotate_filter> FDisplayTurn;  // painting thread
  EImageRotation FDisplayTurnSet = ROTATE_NONE;  // the filter's setting
  int FDisplayTurnRefused = -1;                  // the pixel format it could not turn
  mutable std::mutex FStreamLock;
  IMultimediaStreamPtr Fplayback_stream;  // counted; null: inactive
};

}  // namespace zel
