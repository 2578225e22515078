#pragma once
// The preview window without its widget: the list of media being played and their streams,
// the video, audio and subtitle engines, the post thread (reads and decodes in timestamp
// order, hands each unit to its engine) and the pulse thread (keeps the clock, moves the seek
// state machine, makes the engines output, reports the position and the end of each media).
// Events reach the user-interface thread through a message poster as owned values.
//
// Threads: construct, configure, Start, Stop_Immediate, AddToPlayback, RemoveFromPlayback and
// destroy on the user-interface thread. The post and pulse threads call back into the window
// (post_wait, unblock, Schedule_next_pulse, TriggerNotifyEvent, the processing hooks). Lock
// order: the playback-list lock before the seek lock; engines' own locks are taken alone. No
// engine thread ever waits for the user-interface thread.

#include <any>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base_preview_engine.h"
#include "engine/engine_types.h"
#include "engine/preview_layers.h"
#include "engine/pulse_clock.h"
#include "foundation/message_poster.h"
#include "foundation/rtl/sync.h"
#include "media/media_model.h"
#include "picture/bgra.h"

namespace zel {

class TBaseZelPreviewWindow;
class ISubtitleHolder;
class Tass_renderer;

// One media of the playback list.
class TPlaybackEntry {
 public:
  explicit TPlaybackEntry(IMultimediaFilePtr file) : FPlaybackFile(std::move(file)) {}
  IMultimediaFilePtr FPlaybackFile;  // counted
  std::atomic<EDecoderStatus> Fdecoding_state{DECSTAT_READY};
  std::atomic<int> FPlaying{0};  // produced data since added or sought, end not yet reported
  // The video engine's counters when it started playing, to report its own at its end (set on
  // the post thread, read where the end is seen).
  std::atomic<int> FDrawnBefore{0}, FSkippedBefore{0}, FLateBefore{0};
  // The pulse time by which its last picture has been shown its while, set when everything
  // else of it has been output and moved on by the time spent paused since; NaN before. A
  // clock that stands otherwise (a sound device that stopped at the sound's end) does not hold
  // the end longer.
  std::atomic<double> FLastPictureDue{std::numeric_limits<double>::quiet_NaN()};
  // Decodes one step; true on DECSTAT_READY or DECSTAT_DATA.
  bool decode(IMultimediaStreamPtr& stream);
};

using TNotifyEvent = std::function<void(TBaseZelPreviewWindow& Sender)>;
using TStopEvent = std::function<void(TBaseZelPreviewWindow& Sender, EStopReason Reason)>;
using TPlayingEvent = std::function<void(TBaseZelPreviewWindow& Sender, float position, float Duration)>;
using TSeekingEvent =
    std::function<void(TBaseZelPreviewWindow& Sender, double seek_pos, TSeekStep seek_step)>;
using TWindowStreamEvent =
    std::function<void(TBaseZelPreviewWindow& Sender, const IMultimediaStreamPtr& Stream)>;
using TWindowMediaEvent = std::function<void(TBaseZelPreviewWindow& Sender, const IMultimediaFilePtr& Media)>;
// Makes the audio engine for a value of audio_engine; null keeps the null engine.
using TAudioEngineFactory =
    std::function<std::unique_ptr<TBasePreviewEngine>(TBaseZelPreviewWindow& window, TAudioEngine kind)>;
// Makes the video engine for a value of video_engine; null leaves the choice to the window
// (the software engine for VIDEO_ENGINE_GDI, else the null engine).
using TVideoEngineFactory =
    std::function<std::unique_ptr<TBasePreviewEngine>(TBaseZelPreviewWindow& window, TVideoEngine kind)>;

class TBaseZelPreviewWindow {
 public:
  // dispatcher: where events go (the process-wide one by default); clock: the pulse thread's
  // time (the monotonic clock by default).
  explicit TBaseZelPreviewWindow(std::shared_ptr<IUiDispatcher> dispatcher = UiDispatcher(),
                                 std::shared_ptr<IPulseClock> clock = nullptr);
  virtual ~TBaseZelPreviewWindow();
  TBaseZelPreviewWindow(const TBaseZelPreviewWindow&) = delete;
  TBaseZelPreviewWindow& operator=(const TBaseZelPreviewWindow&) = delete;

  // ---- Playback list
  // -1 when the media cannot be opened for playback, -2 when it cannot be played now.
  int AddToPlayback(const IMultimediaFilePtr& media);
  // Removes the media (every one for null); returns how many remain.
  int RemoveFromPlayback(const IMultimediaFilePtr& media);
  int PlaybackCount();

  // ---- Streams
  bool Accept(const IMultimediaStreamPtr& stream);
  bool Accept(AVStream* av_stream, IMultimediaStreamPtr& stream);
  bool EngineAcceptsStream(TEngineKind Engine, const IMultimediaStreamPtr& stream);
  void reset_streams();
  IMultimediaStreamListPtr streams() const { return FStreams; }

  // ---- Posting (post thread)
  bool Post(const IMultimediaStreamPtr& stream, bool Force = false);
  // Blocks the post thread until wait_obj is set or it is released; false when the unit is to
  // be dropped (or the window does not run).
  bool post_wait(TEvent& wait_obj);
  // The post thread waits in post_wait for room, a decoded unit in hand.
  bool PostWaiting() const { return FPostWaiting.load(); }
  // The post thread is in a media's read (a seek, or the reading and decoding of its next unit)
  // that has not returned: what is played next has not come yet. However long that takes (a
  // network share, a disk spinning up), the player waits for it and has not stalled. Any thread.
  bool ReadUnderWay() const { return FPostReading.load(); }
  // What is played next has not come yet: a read under way, or the clock standing at the end of
  // what has been read and decoded while the media is read on (a decoder slower than the media
  // on a loaded machine, a post thread given room and not run yet). A player that waits for its
  // data has not stalled, however long that takes. Any thread.
  bool WaitsForData() const { return FPostReading.load() || FClockAtReadEdge.load(); }
  void unblock(bool drop);
  void Flush(bool FlushSubtitleBuffer);

  // ---- Transport
  bool Start(bool Seek_reset = true);
  bool Stop_Immediate();
  bool Pause();
  bool Resume();
  bool Running() const { return FRunning.load() != 0; }
  bool Paused() const { return FPaused.load() != 0; }
  bool next_image();
  // A picture step asked and not yet served by the post thread.
  bool NextImagePending() const { return FNext_image.load(); }

  // ---- Seek state machine
  double PlayPosition();
  // The seek request. flush: the video and sound engines drop what they hold as the request is
  // taken, so that the old place stops at once. They are flushed with the request already
  // standing and under the seek lock: the pulse presents nothing until the landing (not the
  // unit the flush lets through, decoded before the seek), and the post thread serves the seek
  // next rather than decoding on. A request not taken flushes nothing.
  void SetPlayPosition(double x, bool flush = false);
  double PlayDuration();
  void SetPlayDuration(double value);
  double PlayOffset();
  void SetPlayOffset(double value);
  bool Seek_pending(float& Seek_to);
  bool Seek_complete(bool seek_success);
  bool GetSeekEnabled();
  void SetSeekEnabled(bool flag);
  bool CanSeek();
  TSeekState SeekState();
  bool Seek_in_pause() const { return FSeek_in_pause.load(); }
  // From a start or a landed seek until the video's first picture has been drawn, the clock
  // stands at that picture and the sound waits, so that no picture is skipped at the start.
  bool StartHeld() const { return FStartHeld.load(); }
  // A picture has been drawn (from the drawing thread): a held start is released at once, so
  // that the sound starts with the picture.
  void PictureDrawn();
  void SetSeek_in_pause(bool v) { FSeek_in_pause = v; }

  // ---- Clock (pulse thread)
  // One pulse at timer time x (seconds); public so that tests can pulse by hand.
  void Pulse(double x);
  void Schedule_next_pulse(int64_t Rel_Time_100ns) { FPulse_Sched = Rel_Time_100ns; }
  int64_t Pulse_Sched() const { return FPulse_Sched.load(); }  // INT64_MIN: nothing asked
  // Runs a pulse now (from any thread): something it outputs or decides has arrived.
  void WakePulse() { FClock->Wake(); }
  ESyncSource Sync() const { return FSync.load(); }
  double sync_time() const { return Fsync_time.load(); }
  IPulseClock& Clock() const { return *FClock; }

  // ---- Events
  bool TriggerNotifyEvent(TPlaybackEvent Pbe, std::any data = {});
  bool TriggerSafeCallback(const TBasePreviewEngine& Origin, int64_t data);
  // The window's picture must be redrawn (from any thread); coalesced until the repaint runs.
  void Invalidate();
  // Only the video engine's picture changed: a new picture of the same size and shape as the
  // one shown (from any thread); coalesced with Invalidate.
  void InvalidatePicture();
  // At the repaint (user-interface thread): the part of the display it must redraw. The video
  // engine's picture area while only pictures changed since the last repaint and the video
  // was painted last; empty for the whole display. Ends the changes it reports.
  TRect TakeRepaintArea();

  // ---- Processing hooks (post thread; video again on the painting thread)
  bool DoVideoProcessing(const IMultimediaStreamPtr& stream, const TZelPictureBase& picture, bool render_time,
                         TZelPictureBase& dst);
  bool DoAudioProcessing(const IMultimediaStreamPtr& stream, const TAudioSampleBase* samples,
                         bool render_time, TAudioSampleBase*& dst);

  // ---- Painting (user-interface thread)
  // Draws the video engine's picture onto the canvas; true when video is shown.
  bool PaintVideo(IVideoCanvas* canvas);
  // Paints the window: the video when it is shown (and the window enabled), otherwise the
  // stopped picture. False when the window has no size yet.
  bool Paint(IVideoCanvas* canvas);
  // The window while it shows no video: the logo over the viewport, then the layers shown
  // while stopped (those aligned on the video on the logo's rectangle). canvas: PFMT_BGRA32.
  void PaintStopped(TZelPictureBase& canvas);
  // The size of the area the video is shown in (the widget's client size), pixels.
  void SetDisplaySize(int width, int height);
  int display_width() const { return FDisplayWidth.load(); }
  int display_height() const { return FDisplayHeight.load(); }

  // ---- Overlay layers and logo (properties written on the user-interface thread)
  TZelPreviewLayers& layers() { return Flayers; }
  TLogo& logo() { return FLogo; }

  // ---- Engines
  TVideoEngine video_engine() const { return Fvideo_engine; }
  void Setvideo_engine(TVideoEngine value);
  // Where engines drawing through a window system come from; set before choosing video_engine.
  void SetVideoEngineFactory(TVideoEngineFactory factory) { FVideoEngineFactory = std::move(factory); }
  TAudioEngine audio_engine() const { return Faudio_engine; }
  void Setaudio_engine(TAudioEngine value);
  // Where audio engines come from; set before choosing audio_engine.
  void SetAudioEngineFactory(TAudioEngineFactory factory) { FAudioEngineFactory = std::move(factory); }
  TBasePreviewEngine& VideoEngine() const { return *FVideo; }
  TBasePreviewEngine& AudioEngine() const { return *FAudio; }
  TBasePreviewEngine& SubtitleEngine() const { return *FSubtitle; }

  // ---- Subtitles
  // The subtitle the subtitle engine wants drawn now (set on the pulse thread, read by the
  // video engine's drawing thread); null when none.
  std::shared_ptr<ISubtitleHolder> GetCurrentSubtitle() const;
  // Replaces the current subtitle when it differs; a change asks for a repaint.
  void SetCurrentSubtitle(const std::shared_ptr<ISubtitleHolder>& holder);
  // The window's libass renderer, made on first use; used by one video engine at a time.
  Tass_renderer& ass_get_renderer();

  // ---- Settings
  float Cache_duration() const { return FCache_duration.load(); }
  // How far the video of the media being read runs ahead of its sound, seconds (post thread).
  double Video_advance() const { return FVideo_advance.load(); }
  void SetCache_duration(float value);
  int Playback_Notify_Interval() const { return FPlayback_Notify_Interval.load(); }
  void SetPlayback_Notify_Interval(int ms) { FPlayback_Notify_Interval = ms; }
  float video_refresh_rate() const { return Fvideo_refresh_rate.load(); }
  void Setvideo_refresh_rate(float hz) { Fvideo_refresh_rate = hz; }
  bool Real_time() const { return FReal_time.load(); }
  void SetReal_time(bool value);
  EAudioChannelMode AudioChannelMode() const { return FAudioChannelMode.load(); }
  void SetAudioChannelMode(EAudioChannelMode v) { FAudioChannelMode = v; }
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool v) { FEnabled = v; }
  TAlignMode video_align() const { return Fvideo_align.load(); }
  void Setvideo_align(TAlignMode v);
  TScaleMode video_scale() const { return Fvideo_scale.load(); }
  void Setvideo_scale(TScaleMode v);
  double video_aspect_ratio() const { return Fvideo_aspect_ratio.load(); }
  void Setvideo_aspect_ratio(double v);
  int video_left() const { return Fvideo_left.load(); }
  int video_top() const { return Fvideo_top.load(); }
  void Setvideo_left(int v);
  void Setvideo_top(int v);
  TColor pad_color() const { return Fpad_color.load(); }
  void Setpad_color(TColor v);

  // ---- Events of the window (run on the user-interface thread)
  TNotifyEvent OnStart, OnPause, OnResume;
  TStopEvent OnStop;
  TPlayingEvent OnPlaying;
  TSeekingEvent OnSeeking;
  TWindowStreamEvent OnStreamAdded, OnStreamRemoved;
  TWindowMediaEvent OnMediaPlaybackStart, OnMediaPlaybackStop;
  TVideoProcessEvent OnVideoProcessing;  // post thread and painting thread
  TAudioProcessEvent OnAudioProcessing;  // post thread
  // Asks the widget to repaint; without one the video is painted onto RepaintCanvas at once
  // (on the user-interface thread).
  std::function<void()> OnRepaint;
  IVideoCanvas* RepaintCanvas = nullptr;  // borrowed

  // Called by the media's streams (through the window's notifier).
  void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t data, bool& flag);

 private:
  class TNotifier;
  TBasePreviewEngine* EngineFor(AVMediaType type) const;
  bool AcceptResult(const IMultimediaStreamPtr& stream);
  void HandleEngineMessage(TMessage& Msg);
  // Repaints now on the user-interface thread: the widget's repaint, or the repaint canvas.
  void Repaint();
  // x: the pulse's time; sync: who runs the clock, which then reads x - Ftime_offset.
  bool CheckPlaybackEnd(double x, ESyncSource sync);
  // How far the clock that runs with the timer may go: no further than what has come. Past the
  // end of the last picture queued, while its media is still being read (a read that takes
  // long, a decoder that gives its last pictures only at the end), it stands until more comes
  // or the media ends, rather than run on to an end not yet read and pass over what then
  // comes; once read to its end, no further than the media's end. Infinite when nothing
  // bounds it.
  // reading: the bound is the end of what has been read so far, the media not read to its end.
  double TimerClockBound(bool& reading);
  // Where the media's last picture queued stops showing (seconds): its end, or the media's when
  // that comes first.
  double LastPictureShownTo(TPlaybackEntry& e) const;
  // Whether the media's last picture is still within its while on the running clock.
  bool LastPictureShowing(TPlaybackEntry& e, double x, ESyncSource sync) const;
  // The clock stood that long (paused): the pulse times by which last pictures are due move on.
  void DelayLastPictureDues(double seconds);
  // The start is held (the audio engine paused) or released (resumed unless the window is).
  void HoldStart();
  void ReleaseStart();
  // One pulse while the start is held (sync and t: the clock it leaves); false when not held.
  bool HeldPulse(double x, ESyncSource& sync, double& t);
  // The media starts (or ends) being played: reports it once, the end with the video engine's
  // counters of it in the log.
  void MediaStarted(TPlaybackEntry& e);
  void MediaFinished(TPlaybackEntry& e);
  bool StartPostThread();
  bool StartPulseThread();
  void StopPostThread();
  void StopPulseThread();
  void PostThreadLoop();
  void PulseThreadLoop();
  // Paused with no step or seek in flight: the pulse thread sleeps until woken (a held start
  // is woken by its first picture, queued or drawn).
  bool IdleWhilePaused();
  // From a seek's request until the pulse takes its landing over.
  bool SeekUnderWay() const;
  // A position report made while paused still tells the position and the length (pulse thread).
  bool PauseReported();
  int64_t PeriodOf100ns() const;

  std::shared_ptr<IUiDispatcher> FDispatcher;
  std::shared_ptr<IPulseClock> FClock;
  std::unique_ptr<TMessagePoster> FMessagePoster;
  TZelPreviewLayers Flayers{this};
  TLogo FLogo{this};
  TZelPicture FStoppedPicture;           // PaintStopped's canvas; user-interface thread
  std::shared_ptr<TNotifier> FNotifier;  // registered with streams and stream lists
  IMultimediaStreamListPtr FStreams;
  std::unique_ptr<TBasePreviewEngine> FVideo, FAudio, FSubtitle;
  TVideoEngine Fvideo_engine = VIDEO_ENGINE_NONE;
  TAudioEngine Faudio_engine = AUDIO_ENGINE_NONE;
  TAudioEngineFactory FAudioEngineFactory;
  TVideoEngineFactory FVideoEngineFactory;

  std::atomic<int> FRunning{0};
  std::atomic<int> FPaused{0};
  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FDestroying{false};
  std::atomic<bool> FReal_time{false};
  std::atomic<float> FCache_duration{2.0f};         // seconds
  std::atomic<double> FVideo_advance{0};            // seconds
  std::atomic<int> FPlayback_Notify_Interval{200};  // milliseconds
  std::atomic<float> Fvideo_refresh_rate{30.0f};    // hertz
  std::atomic<EAudioChannelMode> FAudioChannelMode{ACM_SOURCE};
  std::atomic<TAlignMode> Fvideo_align{amCentered};
  std::atomic<TScaleMode> Fvideo_scale{smLetterBox};
  std::atomic<double> Fvideo_aspect_ratio{0};
  std::atomic<int> Fvideo_left{0}, Fvideo_top{0};
  std::atomic<TColor> Fpad_color{0};  // black
  std::atomic<int> FDisplayWidth{0}, FDisplayHeight{0};
  std::atomic<bool> FRepaintPending{false};
  std::atomic<bool> FRepaintAll{true};  // something besides the video's picture changed
  bool FPaintedVideo = false;           // the last Paint showed the video; user-interface thread
  mutable std::mutex FSubtitleLock;     // guards the two below
  std::shared_ptr<ISubtitleHolder> FCurrent_Subtitle;  // counted
  std::unique_ptr<Tass_renderer> Fass_renderer;        // made on first use

  // Seek state machine, under FSeek_Cs.
  std::recursive_mutex FSeek_Cs;
  std::atomic<TSeekState> FSeek_State{ssArmed};
  std::atomic<double> FSeek_To{0};
  double Fplay_Pos = 0;
  double FPlayOffset = 0;
  std::atomic<double> FPlayDuration{0};
  bool Fseek_ignore = false;
  std::atomic<bool> FSeek_in_pause{true};
  std::atomic<bool> FNext_image{false};

  // The held start.
  std::mutex FStartHeldLock;  // the hold and its release against Pause and Resume
  std::atomic<bool> FStartHeld{false};
  std::atomic<int> FStartHeldDrawn{0};            // the video engine's drawn count when held
  std::atomic<double> FStartHeldSince{0};         // pulse clock seconds
  std::atomic<double> FStartReleasedAt{0};        // pulse clock seconds; NaN once the pulse took it
  std::atomic<bool> FStartReleasedPaused{false};  // released while paused: the clock runs from the resume

  // Clock, pulse thread.
  std::atomic<ESyncSource> FSync{sync_none};
  std::atomic<double> Fsync_time{0};                // seconds on the media's zero-based line
  double Ftime_offset = 0;                          // timer time minus clock, seconds
  std::atomic<int64_t> FPulse_Sched{INT64_MIN};     // 100 ns; INT64_MIN: nothing asked
  int64_t FPulse_duration = 0;                      // 100 ns
  bool FPausedAtLastPulse = false;                  // pulse thread
  std::atomic<double> FLastOnPlayingNotifyTime{0};  // seconds of the pulse clock
  // What the last position report told (pulse thread): made while paused, at this position
  // and length (seconds).
  bool FReportedPaused = false;
  double FReportedPosition = 0, FReportedDuration = 0;

  // Threads.
  std::thread FPost_thread, FPulse_thread;
  std::atomic<bool> FPostRun{false}, FPulseRun{false};
  TEvent FPostDone{true, false}, FPulseDone{true, false};
  TEvent FPost_Drop{false, false};        // auto reset
  TEvent FpostThread_allow{true, false};  // manual reset
  std::atomic<int> FDrop_packet{0};
  std::atomic<bool> FPostWaiting{false};
  std::atomic<bool> FPostReading{false};  // see ReadUnderWay
  std::atomic<bool> FClockAtReadEdge{false};  // the last pulse held the clock there (WaitsForData)

  // Playback list.
  std::recursive_mutex FPlaybackListLock;
  std::vector<std::shared_ptr<TPlaybackEntry>> FPlaybackList;  // shared with the post thread's pass
  // The media of FPlaybackList again, whose reads a stop ends: the post thread may sit in one
  // read for minutes (a missing stretch of a file searched through), and in a seek it holds
  // the list's lock meanwhile.
  std::mutex FReadersLock;
  std::vector<IMultimediaFilePtr> FReaders;  // under FReadersLock
};

}  // namespace zel
