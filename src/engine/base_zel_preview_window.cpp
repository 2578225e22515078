#include "engine/base_zel_preview_window.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "engine/gdi_preview_engine.h"
#include "engine/subtitle_engine.h"
#include "foundation/log_file.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "media/stream_list.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"

namespace zel {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The longest a start is held for a video picture that does not come, seconds.
constexpr double kStartHoldLimit = 2.0;
// How much longer than the clock says a last picture may be waited for, seconds of the pulse.
constexpr double kLastPictureSlack = 0.5;

bool IsEnded(EDecoderStatus s) {
  return s == DECSTAT_CLOSED || s == DECSTAT_CRASH || s == DECSTAT_END;
}
}  // namespace

bool TPlaybackEntry::decode(IMultimediaStreamPtr& stream) {
  const EDecoderStatus s = FPlaybackFile->decode_packet(stream);
  Fdecoding_state = s;
  return s == DECSTAT_READY || s == DECSTAT_DATA;
}

// Registered with streams in place of the window, which is no shared object; cut off when the
// window goes, so a late notification finds nothing. No lock is held while the window runs a
// notification: streams call in under their own locks, and the window calls streams back.
class TBaseZelPreviewWindow::TNotifier : public IMMStreamOperationNotify {
 public:
  explicit TNotifier(TBaseZelPreviewWindow* w) : FWindow(w) {}
  void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t data,
                               bool& flag) override {
    TBaseZelPreviewWindow* w;
    {
      std::lock_guard g(FLock);
      w = FWindow;
      if (!w) return;
      ++FInFlight;
    }
    try {
      w->notify_stream_operation(stream, operation, data, flag);
    } catch (...) {
      Leave();
      throw;
    }
    Leave();
  }
  // Cuts the window off and waits for the notifications it is running.
  void Clear() {
    std::unique_lock g(FLock);
    FWindow = nullptr;
    FIdle.wait(g, [&] { return FInFlight == 0; });
  }

 private:
  void Leave() {
    {
      std::lock_guard g(FLock);
      --FInFlight;
    }
    FIdle.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FIdle;
  TBaseZelPreviewWindow* FWindow;  // borrowed; null once the window is gone
  int FInFlight = 0;               // notifications running in the window
};

TBaseZelPreviewWindow::TBaseZelPreviewWindow(std::shared_ptr<IUiDispatcher> dispatcher,
                                             std::shared_ptr<IPulseClock> clock)
    : FDispatcher(dispatcher), FClock(clock ? std::move(clock) : std::make_shared<TMonotonicPulseClock>()) {
  FMessagePoster = std::make_unique<TMessagePoster>("preview_window", std::move(dispatcher));
  FMessagePoster->SetOnMessage([this](TMessagePoster&, TMessage& m) { HandleEngineMessage(m); });
  FVideo = std::make_unique<TBasePreviewEngine>(*this);
  FAudio = std::make_unique<TBasePreviewEngine>(*this);
  FSubtitle = std::make_unique<TSubtitlePreviewEngine>(*this);
  FStreams = std::make_shared<TMultimediaStreamList>();
  FNotifier = std::make_shared<TNotifier>(this);
}

TBaseZelPreviewWindow::~TBaseZelPreviewWindow() {
  FDestroying = true;
  Stop_Immediate();
  RemoveFromPlayback(nullptr);
  reset_streams();
  FNotifier->Clear();
  FVideo.reset();
  FAudio.reset();
  SetCurrentSubtitle(nullptr);
  FSubtitle.reset();
  Fass_renderer.reset();
  FMessagePoster.reset();
}

std::shared_ptr<ISubtitleHolder> TBaseZelPreviewWindow::GetCurrentSubtitle() const {
  std::lock_guard g(FSubtitleLock);
  return FCurrent_Subtitle;
}

void TBaseZelPreviewWindow::SetCurrentSubtitle(const std::shared_ptr<ISubtitleHolder>& holder) {
  {
    std::lock_guard g(FSubtitleLock);
    if (FCurrent_Subtitle == holder) return;
    FCurrent_Subtitle = holder;
  }
  if (!FDestroying) Invalidate();
}

Tass_renderer& TBaseZelPreviewWindow::ass_get_renderer() {
  std::lock_guard g(FSubtitleLock);
  if (!Fass_renderer) Fass_renderer = std::make_unique<Tass_renderer>(ass_get_lib());
  return *Fass_renderer;
}

// ---- Engines -----------------------------------------------------------------------------------

TBasePreviewEngine* TBaseZelPreviewWindow::EngineFor(AVMediaType type) const {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return FVideo.get();
    case AVMEDIA_TYPE_AUDIO:
      return FAudio.get();
    case AVMEDIA_TYPE_SUBTITLE:
      return FSubtitle.get();
    default:
      return nullptr;
  }
}

void TBaseZelPreviewWindow::Setvideo_engine(TVideoEngine value) {
  if (value == Fvideo_engine) return;
  if (Running()) Raise<EZelException>("Set engine only possible in the STOPPED state");
  // The new engine presents the stream the old one did.
  const IMultimediaStreamPtr stream = FVideo->playback_stream();
  std::unique_ptr<TBasePreviewEngine> e;
  if (FVideoEngineFactory) e = FVideoEngineFactory(*this, value);
  if (!e && value == VIDEO_ENGINE_GDI) e = std::make_unique<TGdiPreviewEngine>(*this);
  if (!e) e = std::make_unique<TBasePreviewEngine>(*this);
  e->Setplayback_stream(stream);
  FVideo = std::move(e);
  Fvideo_engine = value;
}

void TBaseZelPreviewWindow::Setaudio_engine(TAudioEngine value) {
  if (value == Faudio_engine) return;
  if (Running()) Raise<EZelException>("Set engine only possible in the STOPPED state");
  const IMultimediaStreamPtr stream = FAudio->playback_stream();
  std::unique_ptr<TBasePreviewEngine> e;
  if (FAudioEngineFactory) e = FAudioEngineFactory(*this, value);
  if (!e) e = std::make_unique<TBasePreviewEngine>(*this);
  e->Setplayback_stream(stream);
  FAudio = std::move(e);
  Faudio_engine = value;
}

// ---- Settings ----------------------------------------------------------------------------------

void TBaseZelPreviewWindow::SetCache_duration(float value) {
  FCache_duration = value;
  unblock(false);
}

void TBaseZelPreviewWindow::SetReal_time(bool value) {
  if (FReal_time.exchange(value) == value) return;
  FVideo->SetRealTime(value);
  FAudio->SetRealTime(value);
}

void TBaseZelPreviewWindow::Setvideo_align(TAlignMode v) {
  Fvideo_align = v;
  Invalidate();
}
void TBaseZelPreviewWindow::Setvideo_scale(TScaleMode v) {
  Fvideo_scale = v;
  Invalidate();
}
void TBaseZelPreviewWindow::Setvideo_aspect_ratio(double v) {
  Fvideo_aspect_ratio = v;
  Invalidate();
}
void TBaseZelPreviewWindow::Setvideo_left(int v) {
  Fvideo_left = v;
  Invalidate();
}
void TBaseZelPreviewWindow::Setvideo_top(int v) {
  Fvideo_top = v;
  Invalidate();
}
void TBaseZelPreviewWindow::Setpad_color(TColor v) {
  Fpad_color = v;
  Invalidate();
}

void TBaseZelPreviewWindow::SetDisplaySize(int width, int height) {
  FDisplayWidth = width;
  FDisplayHeight = height;
  FVideo->Resize(TRect{0, 0, width, height});
}

// ---- Playback list -----------------------------------------------------------------------------

int TBaseZelPreviewWindow::AddToPlayback(const IMultimediaFilePtr& media) {
  if (!media) return -1;
  std::lock_guard g(FPlaybackListLock);
  if (!media->open_playback()) return -1;  // the input file has logged why
  if (!FPlaybackList.empty() || !Running() || StartPostThread()) {
    FPlaybackList.push_back(std::make_shared<TPlaybackEntry>(media));
    const int index = int(FPlaybackList.size()) - 1;
    {
      std::lock_guard r(FReadersLock);
      FReaders.push_back(media);
    }
    media->streams()->register_streamop_notifier(FNotifier);
    double d = 0;
    for (const auto& e : FPlaybackList) d = std::max(d, e->FPlaybackFile->duration());
    SetPlayDuration(d);
    FpostThread_allow.SetEvent();
    return index;
  }
  media->close_playback();
  return -2;
}

int TBaseZelPreviewWindow::RemoveFromPlayback(const IMultimediaFilePtr& media) {
  std::lock_guard g(FPlaybackListLock);
  for (auto it = FPlaybackList.begin(); it != FPlaybackList.end();) {
    TPlaybackEntry& e = **it;
    if (media && e.FPlaybackFile != media) {
      ++it;
      continue;
    }
    const IMultimediaFilePtr m = e.FPlaybackFile;
    MediaFinished(e);
    const IMultimediaStreamListPtr list = m->streams();
    for (const auto& s : list->items()) {
      s->Setselected(false);
      if (FStreams->Remove_stream(s) >= 0) TriggerNotifyEvent(PBE_STREAM_REMOVED, s);
      s->revoke_notifier(FNotifier);
    }
    list->revoke_streamop_notifier(FNotifier);
    m->close_playback();
    it = FPlaybackList.erase(it);
    std::lock_guard r(FReadersLock);
    std::erase(FReaders, m);
  }
  double d = 0;
  for (const auto& e : FPlaybackList) d = std::max(d, e->FPlaybackFile->duration());
  SetPlayDuration(d);
  return int(FPlaybackList.size());
}

int TBaseZelPreviewWindow::PlaybackCount() {
  std::lock_guard g(FPlaybackListLock);
  return int(FPlaybackList.size());
}

// ---- Streams -----------------------------------------------------------------------------------

bool TBaseZelPreviewWindow::AcceptResult(const IMultimediaStreamPtr& stream) {
  const AVMediaType t = stream->codec_type();
  if (t == AVMEDIA_TYPE_SUBTITLE) return true;
  if (!stream->selected()) return false;
  return t != AVMEDIA_TYPE_AUDIO || Real_time();
}

bool TBaseZelPreviewWindow::Accept(const IMultimediaStreamPtr& stream) {
  if (!stream || !EngineFor(stream->codec_type())) return false;
  if (FStreams->FindOrAdd_stream(stream)) {
    stream->register_notifier(FNotifier);
    TriggerNotifyEvent(PBE_STREAM_ADDED, stream);
  }
  return AcceptResult(stream);
}

bool TBaseZelPreviewWindow::Accept(AVStream* av_stream, IMultimediaStreamPtr& stream) {
  stream.reset();
  if (!av_stream || !av_stream->codecpar) return false;
  const AVMediaType t = av_stream->codecpar->codec_type;
  if (t != AVMEDIA_TYPE_VIDEO && t != AVMEDIA_TYPE_AUDIO && t != AVMEDIA_TYPE_SUBTITLE) return false;
  if (!FStreams->find_stream(av_stream, stream)) {
    if (!FStreams->FindOrAdd_stream(av_stream, stream) || !stream) return false;
    stream->register_notifier(FNotifier);
    TriggerNotifyEvent(PBE_STREAM_ADDED, stream);
  }
  return AcceptResult(stream);
}

bool TBaseZelPreviewWindow::EngineAcceptsStream(TEngineKind Engine, const IMultimediaStreamPtr& stream) {
  switch (Engine) {
    case ekVideo:
      return FVideo->Accept(stream);
    case ekAudio:
      return FAudio->Accept(stream);
    case ekSubtitle:
      return FSubtitle->Accept(stream);
  }
  return false;
}

void TBaseZelPreviewWindow::reset_streams() {
  for (const auto& s : FStreams->items()) s->revoke_notifier(FNotifier);
  FStreams->Clear();
}

void TBaseZelPreviewWindow::notify_stream_operation(const IMultimediaStreamPtr& stream, int operation,
                                                    intptr_t, bool& flag) {
  if (!stream) return;
  TBasePreviewEngine* engine = EngineFor(stream->codec_type());
  if (!engine) return;
  switch (operation) {
    case STREAMOP_ATTACHED:
      Accept(stream);
      if (stream->codec_type() == AVMEDIA_TYPE_AUDIO) stream->Setcache_duration(Cache_duration() + 0.1);
      // The first stream of each kind is selected.
      stream->Setselected(engine->playback_stream() == nullptr);
      break;
    case STREAMOP_SELECTED:
      if (flag) {
        const IMultimediaStreamPtr current = engine->playback_stream();
        if (current && current != stream) current->Setselected(false);
        engine->Setplayback_stream(stream);
        flag = engine->playback_stream() == stream;
      } else if (engine->playback_stream() == stream) {
        engine->Setplayback_stream(nullptr);
      }
      break;
    case STREAMOP_DETACHED:
      if (engine->playback_stream() == stream) engine->Setplayback_stream(nullptr);
      if (FStreams->Remove_stream(stream) >= 0) TriggerNotifyEvent(PBE_STREAM_REMOVED, stream);
      break;
    case STREAMOP_KEEP_COPY:
      flag = stream->codec_type() == AVMEDIA_TYPE_AUDIO;
      break;
    case STREAMOP_DECODE_PACKET:
      flag = stream->codec_type() == AVMEDIA_TYPE_SUBTITLE || engine->playback_stream() == stream;
      break;
    default:
      break;
  }
}

// ---- Posting -----------------------------------------------------------------------------------

bool TBaseZelPreviewWindow::Post(const IMultimediaStreamPtr& stream, bool) {
  if (!Enabled() || !Running() || !Accept(stream)) return false;
  TBasePreviewEngine* engine = EngineFor(stream->codec_type());
  if (!engine || !engine->Post(stream)) return false;
  if (Paused()) WakePulse();  // a paused pulse thread sleeps until something arrives
  return true;
}

bool TBaseZelPreviewWindow::post_wait(TEvent& wait_obj) {
  if (!Running()) return false;
  FPost_Drop.ResetEvent();
  // A stop that came between the check and the reset is seen here; later ones signal again.
  if (!Running()) return false;
  // So is a seek or a picture step asked before the reset: the post thread goes back to its
  // loop to serve it instead of waiting for room that a paused engine never makes. One that
  // waits for the resume (seeks not served while paused) is no reason to go on: the unit waits
  // for room like any other, or the post thread would decode on without bound.
  const TSeekState s = FSeek_State;
  const bool served_now = !(Paused() && !FSeek_in_pause);
  if (served_now && (FNext_image || s == ssRequested || s == ssNotified))
    return FDrop_packet.exchange(0) == 0;
  FPostWaiting = true;
  const int i = TEvent::WaitForAny({&wait_obj, &FPost_Drop}, INFINITE_WAIT);
  FPostWaiting = false;
  if (i == 0) return true;
  return FDrop_packet.exchange(0) == 0;
}

void TBaseZelPreviewWindow::unblock(bool drop) {
  FDrop_packet = drop ? 1 : 0;
  FPost_Drop.SetEvent();
  FpostThread_allow.SetEvent();
}

void TBaseZelPreviewWindow::Flush(bool FlushSubtitleBuffer) {
  FVideo->DoFlush();
  FAudio->DoFlush();
  if (FlushSubtitleBuffer) FSubtitle->DoFlush();
}

// ---- Transport ---------------------------------------------------------------------------------

bool TBaseZelPreviewWindow::Start(bool Seek_reset) {
  int expected = 0;
  if (!FRunning.compare_exchange_strong(expected, 1)) return false;
  if (Seek_reset) {
    std::lock_guard g(FSeek_Cs);
    FSync = sync_none;
    Fsync_time = 0;
    // Until the first picture starts the clock, the position is the new media's beginning, not
    // the end of the one before.
    Fplay_Pos = FPlayOffset;
    if (FSeek_State != ssDisabled) FSeek_State = ssArmed;
  }
  FLastOnPlayingNotifyTime = FClock->Now();
  FVideo->Start();
  FAudio->Start();
  FSubtitle->Start();
  HoldStart();
  if (!StartPulseThread()) {
    FRunning = 0;
    return false;
  }
  TriggerNotifyEvent(PBE_START);
  std::lock_guard g(FPlaybackListLock);
  if (!FPlaybackList.empty() && !StartPostThread()) {
    FRunning = 0;
    return false;
  }
  return true;
}

bool TBaseZelPreviewWindow::Stop_Immediate() {
  int expected = 1;
  if (!FRunning.compare_exchange_strong(expected, 0)) return false;
  if (Paused()) Resume();
  ReleaseStart();
  StopPostThread();
  StopPulseThread();
  FVideo->Stop(true);
  FAudio->Stop(true);
  FSubtitle->Stop(true);
  if (!FDestroying) TriggerNotifyEvent(PBE_STOP);
  reset_streams();
  return true;
}

bool TBaseZelPreviewWindow::Pause() {
  int expected = 0;
  if (!FPaused.compare_exchange_strong(expected, 1)) return false;
  {
    std::lock_guard g(FStartHeldLock);
    FVideo->Pause();
    FAudio->Pause();
    FSubtitle->Pause();
  }
  TriggerNotifyEvent(PBE_PAUSE);
  return true;
}

bool TBaseZelPreviewWindow::Resume() {
  int expected = 1;
  if (!FPaused.compare_exchange_strong(expected, 0)) return false;
  {
    std::lock_guard g(FStartHeldLock);
    FVideo->Resume();
    if (!FStartHeld) FAudio->Resume();  // a held start resumes the sound on its release
    FSubtitle->Resume();
  }
  WakePulse();  // asleep while paused
  TriggerNotifyEvent(PBE_RESUME);
  return true;
}

bool TBaseZelPreviewWindow::next_image() {
  if (!Paused() || !FVideo->Active()) return false;
  {
    std::lock_guard g(FSeek_Cs);
    FNext_image = true;
  }
  unblock(false);
  WakePulse();  // pulses again until the step is served
  return true;
}

// ---- Seek state machine ------------------------------------------------------------------------

double TBaseZelPreviewWindow::PlayPosition() {
  std::lock_guard g(FSeek_Cs);
  // From the request until the pulse takes the landing over, the position is the seek's target:
  // the clock still holds the place left behind, which a reader (a stop storing its resume
  // point) must not see.
  return (SeekUnderWay() ? FSeek_To.load() : Fplay_Pos) - FPlayOffset;
}

void TBaseZelPreviewWindow::SetPlayPosition(double x, bool flush) {
  {
    std::lock_guard g(FSeek_Cs);
    const TSeekState s = FSeek_State;
    if (Fseek_ignore || (s != ssArmed && s != ssRequested)) return;
    if (x > FPlayDuration && Running()) DebugOut("Seek past end");
    FSeek_To = x + FPlayOffset;
    FSeek_State = ssRequested;
    if (flush) {
      FVideo->DoFlush();
      FAudio->DoFlush();
    }
    if (FDispatcher && FDispatcher->IsUiThread()) {
      if (OnSeeking) OnSeeking(*this, FSeek_To, seek_requested);
    } else {
      TriggerNotifyEvent(PBE_SEEK_REQUESTED);
    }
  }
  unblock(false);
  WakePulse();
}

double TBaseZelPreviewWindow::PlayDuration() {
  return FPlayDuration.load();
}

void TBaseZelPreviewWindow::SetPlayDuration(double value) {
  std::lock_guard g(FSeek_Cs);
  FPlayDuration = value;
}

double TBaseZelPreviewWindow::PlayOffset() {
  std::lock_guard g(FSeek_Cs);
  return FPlayOffset;
}

void TBaseZelPreviewWindow::SetPlayOffset(double value) {
  std::lock_guard g(FSeek_Cs);
  FPlayOffset = value;
}

TSeekState TBaseZelPreviewWindow::SeekState() {
  return FSeek_State.load();
}

bool TBaseZelPreviewWindow::Seek_pending(float& Seek_to) {
  if (Paused() && !FSeek_in_pause) return false;
  std::lock_guard g(FSeek_Cs);
  if (FNext_image) {
    FNext_image = false;
    double t = kNaN;
    if (FVideo->StepToTime(t)) {
      FSeek_To = t;
      FSeek_State = ssSuccess;
      FpostThread_allow.SetEvent();
      WakePulse();
    }
    return false;
  }
  const TSeekState s = FSeek_State;
  const bool result = s == ssRequested || s == ssNotified;
  if (!result) return false;
  if (Paused() && FSeek_To > Fplay_Pos) {
    // A forward seek while paused may land among the buffered pictures.
    double t = FSeek_To;
    if (FVideo->StepToTime(t)) {
      FSeek_To = t;
      FSeek_State = ssSuccess;
      FpostThread_allow.SetEvent();
      WakePulse();
      return false;
    }
  }
  Seek_to = float(FSeek_To.load());
  FSeek_State = ssNotified;
  return true;
}

bool TBaseZelPreviewWindow::Seek_complete(bool seek_success) {
  std::lock_guard g(FSeek_Cs);
  const bool result = FSeek_State == ssNotified;
  if (seek_success) {
    if (result) FSeek_State = ssSuccess;
    FVideo->DoFlush();
    FAudio->DoFlush();
    FSubtitle->DoFlush();
    HoldStart();
  } else if (result) {
    FSeek_State = ssFailed;
  }
  WakePulse();
  return result;
}

bool TBaseZelPreviewWindow::GetSeekEnabled() {
  const TSeekState s = FSeek_State;
  return s != ssDisabled && s != ssFailed;
}

void TBaseZelPreviewWindow::SetSeekEnabled(bool flag) {
  std::lock_guard g(FSeek_Cs);
  if (flag) {
    if (FSeek_State == ssDisabled || FSeek_State == ssFailed) FSeek_State = ssArmed;
  } else {
    FSeek_State = ssDisabled;
  }
}

bool TBaseZelPreviewWindow::CanSeek() {
  const TSeekState s = FSeek_State;
  return s == ssArmed || s == ssRequested;
}

// ---- Events ------------------------------------------------------------------------------------

bool TBaseZelPreviewWindow::TriggerNotifyEvent(TPlaybackEvent Pbe, std::any data) {
  if (data.has_value() && FDestroying) return false;
  if (!FMessagePoster) return false;
  FMessagePoster->Post(WM_PREVIEW_ENGINE, uint64_t(-int64_t(Pbe)), 0, std::move(data));
  return true;
}

bool TBaseZelPreviewWindow::TriggerSafeCallback(const TBasePreviewEngine& Origin, int64_t data) {
  if (FDestroying || !FMessagePoster) return false;
  return FMessagePoster->Post(WM_PREVIEW_ENGINE, Origin.Id(), data);
}

void TBaseZelPreviewWindow::Invalidate() {
  FRepaintAll = true;
  InvalidatePicture();
}

void TBaseZelPreviewWindow::InvalidatePicture() {
  if (!FRepaintPending.exchange(true)) TriggerNotifyEvent(PBE_REFRESH_DISPLAY);
}

TRect TBaseZelPreviewWindow::TakeRepaintArea() {
  if (FRepaintAll.exchange(false) || !FPaintedVideo || !FVideo) return TRect{};
  return FVideo->PictureArea();
}

bool TBaseZelPreviewWindow::PaintVideo(IVideoCanvas* canvas) {
  return FVideo && FVideo->Paint(canvas);
}

bool TBaseZelPreviewWindow::Paint(IVideoCanvas* canvas) {
  FPaintedVideo = Enabled() && PaintVideo(canvas);
  if (FPaintedVideo) {
    // Not held while the video is shown: made again when the window next shows no video.
    if (FStoppedPicture.width() > 0) FStoppedPicture.unalloc();
    return true;
  }
  const int w = display_width(), h = display_height();
  if (w <= 0 || h <= 0) return false;
  if (FStoppedPicture.width() != w || FStoppedPicture.height() != h ||
      FStoppedPicture.pixel_format() != PFMT_BGRA32)
    FStoppedPicture.alloc(w, h, PFMT_BGRA32, false, false);
  PaintStopped(FStoppedPicture.FPicture);
  if (canvas) canvas->DrawPicture(FStoppedPicture.FPicture);
  return true;
}

void TBaseZelPreviewWindow::PaintStopped(TZelPictureBase& canvas) {
  const TRect viewport = canvas.BoundsRect();
  // Layers aligned on the video sit on the logo; without a logo, on the whole window.
  const bool logo = FLogo.PaintLogo(canvas, viewport);
  Flayers.RenderToCanvas(canvas, viewport, logo ? FLogo.logo_Rect() : viewport);
}

void TBaseZelPreviewWindow::Repaint() {
  if (OnRepaint)
    OnRepaint();
  else
    Paint(RepaintCanvas);
}

void TBaseZelPreviewWindow::HandleEngineMessage(TMessage& Msg) {
  if (Msg.Msg != WM_PREVIEW_ENGINE) return;
  const int64_t w = int64_t(Msg.WParam);
  if (w >= 1) {
    // A safe callback names its engine by id; one replaced meanwhile is not called.
    for (TBasePreviewEngine* e : {FVideo.get(), FAudio.get(), FSubtitle.get()})
      if (e && e->Id() == uint64_t(w)) e->SafeCallback(Msg.LParam);
    return;
  }
  const auto stream = [&] {
    const auto* p = std::any_cast<IMultimediaStreamPtr>(&Msg.Data);
    return p ? *p : nullptr;
  };
  const auto media = [&] {
    const auto* p = std::any_cast<IMultimediaFilePtr>(&Msg.Data);
    return p ? *p : nullptr;
  };
  switch (TPlaybackEvent((-w) & 0x7F)) {
    case PBE_START:
      if (OnStart) OnStart(*this);
      break;
    case PBE_PAUSE:
      if (OnPause) OnPause(*this);
      break;
    case PBE_RESUME:
      if (OnResume) OnResume(*this);
      break;
    case PBE_END:
      if (FLogo.show_on_end()) Repaint();  // the logo at once
      if (OnStop) OnStop(*this, STOP_END);
      break;
    case PBE_STOP:
      if (FLogo.show_on_stop()) Repaint();  // the logo at once
      if (OnStop) OnStop(*this, STOP_STOPPED);
      break;
    case PBE_ERROR:
      if (FLogo.show_on_error()) Repaint();  // the logo at once
      if (OnStop) OnStop(*this, STOP_ERROR);
      break;
    case PBE_PLAYING:
      if (OnPlaying) {
        const float pos = float(PlayPosition()), dur = float(PlayDuration());
        {
          std::lock_guard g(FSeek_Cs);
          Fseek_ignore = true;
        }
        try {
          OnPlaying(*this, pos, dur);
        } catch (...) {
          std::lock_guard g(FSeek_Cs);
          Fseek_ignore = false;
          throw;
        }
        std::lock_guard g(FSeek_Cs);
        Fseek_ignore = false;
      }
      break;
    case PBE_STREAM_ADDED:
      if (OnStreamAdded) OnStreamAdded(*this, stream());
      break;
    case PBE_STREAM_REMOVED:
      if (OnStreamRemoved) OnStreamRemoved(*this, stream());
      break;
    case PBE_PLAYBACK_STARTED:
      if (OnMediaPlaybackStart) OnMediaPlaybackStart(*this, media());
      break;
    case PBE_PLAYBACK_FINISHED:
      if (OnMediaPlaybackStop) OnMediaPlaybackStop(*this, media());
      break;
    case PBE_SEEK_REQUESTED: {
      std::lock_guard g(FSeek_Cs);
      if (OnSeeking) OnSeeking(*this, FSeek_To, seek_requested);
      break;
    }
    case PBE_SEEK_SUCCESS:
      if (OnSeeking) OnSeeking(*this, PlayPosition(), seek_completed);
      break;
    case PBE_SEEK_FAILED:
      if (OnSeeking) OnSeeking(*this, PlayPosition(), seek_failed);
      break;
    case PBE_REFRESH_DISPLAY:
      FRepaintPending = false;
      Repaint();
      break;
    default:
      break;
  }
}

// ---- Threads -----------------------------------------------------------------------------------

int64_t TBaseZelPreviewWindow::PeriodOf100ns() const {
  float rate = video_refresh_rate();
  if (rate <= 0) rate = 30;
  return int64_t(std::nearbyint(10000000.0 / rate));
}

bool TBaseZelPreviewWindow::StartPostThread() {
  if (FPost_thread.joinable()) return true;
  FPostDone.ResetEvent();
  FPostRun = true;
  try {
    FPost_thread = std::thread([this] {
      InstallCrashStack();  // an overflow in a demultiplexer or decoder still leaves its line
      PostThreadLoop();
      FPostDone.SetEvent();
    });
  } catch (const std::system_error&) {
    FPostRun = false;
    return false;
  }
  return true;
}

bool TBaseZelPreviewWindow::StartPulseThread() {
  if (FPulse_thread.joinable()) return true;
  Ftime_offset = 0;
  FPulseDone.ResetEvent();
  FPulseRun = true;
  try {
    FPulse_thread = std::thread([this] {
      InstallCrashStack();
      PulseThreadLoop();
      FPulseDone.SetEvent();
    });
  } catch (const std::system_error&) {
    FPulseRun = false;
    return false;
  }
  return true;
}

void TBaseZelPreviewWindow::StopPostThread() {
  if (!FPost_thread.joinable()) return;
  FPostRun = false;
  // Ends the read the thread may be in, for as long as it takes to end; the media read again
  // once it has.
  const auto stopReads = [this](bool stopped) {
    std::lock_guard r(FReadersLock);
    for (const auto& m : FReaders) m->stop_reads(stopped);
  };
  stopReads(true);
  // Wakes the thread wherever it waits: for work, or inside an engine for room.
  do {
    FpostThread_allow.SetEvent();
    FPost_Drop.SetEvent();
  } while (FPostDone.WaitFor(2) != TWaitResult::wrSignaled);
  FPost_thread.join();
  stopReads(false);
}

void TBaseZelPreviewWindow::StopPulseThread() {
  if (!FPulse_thread.joinable()) return;
  FPulseRun = false;
  do {
    FClock->Wake();
  } while (FPulseDone.WaitFor(2) != TWaitResult::wrSignaled);
  FPulse_thread.join();
}

void TBaseZelPreviewWindow::PostThreadLoop() {
  double last_ts = 0;  // where the media were last sought to, or the last unit's time
  // Marks the reads of the media on this thread while they run (see ReadUnderWay).
  struct TReading {
    std::atomic<bool>& flag;
    explicit TReading(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~TReading() { flag = false; }
  };
  while (FPostRun) {
    if (FpostThread_allow.WaitFor() != TWaitResult::wrSignaled) break;
    if (!FPostRun) break;
    std::shared_ptr<TPlaybackEntry> chosen;
    {
      std::lock_guard g(FPlaybackListLock);
      float target = 0;
      if (Seek_pending(target)) {
        const TReading reading(FPostReading);
        for (const auto& e : FPlaybackList) {
          e->Fdecoding_state = e->FPlaybackFile->seek(target);
          MediaStarted(*e);
        }
        Seek_complete(true);
        last_ts = target;
      }
      const float cache = Cache_duration();
      double best = 0;
      for (const auto& e : FPlaybackList) {
        const EDecoderStatus s = e->Fdecoding_state;
        if (s == DECSTAT_CRASH || s == DECSTAT_END) continue;
        if (e->FPlaying == 0 && last_ts > 0.9 * cache) {
          // A media joining a running playback starts a little before the position.
          const TReading reading(FPostReading);
          e->Fdecoding_state = e->FPlaybackFile->seek(float(last_ts - 0.9f * cache));
          chosen = e;
          break;
        }
        const double t = e->FPlaybackFile->demux_ts();
        if (!chosen || t < best) {
          chosen = e;
          best = t;
        }
      }
      if (!chosen) {
        // Sleeps until a new media, a seek, a cache change or a stop signals.
        FpostThread_allow.ResetEvent();
        continue;
      }
    }
    IMultimediaStreamPtr stream;
    bool decoded;
    {
      const TReading reading(FPostReading);
      decoded = chosen->decode(stream);
    }
    if (!decoded || chosen->Fdecoding_state != DECSTAT_DATA || !stream) continue;
    const IMultimediaFilePtr& media = chosen->FPlaybackFile;
    SetPlayDuration(media->duration());
    MediaStarted(*chosen);
    const AVMediaType type = stream->codec_type();
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !std::isnan(stream->zerobased_ts()))
      last_ts = stream->zerobased_ts();
    Post(stream, false);
    const double advance = media->video_advance();
    FVideo_advance = advance;
    if (advance > Cache_duration()) SetCache_duration(float(std::min(advance + 5.0, 30.0)));
  }
}

void TBaseZelPreviewWindow::PulseThreadLoop() {
  FSync = sync_none;
  int64_t period = PeriodOf100ns();
  double due = FClock->Now();  // the first pulse at once
  while (FPulseRun) {
    FClock->WaitUntil(due);
    if (!FPulseRun) break;
    const double x = FClock->Now();
    try {
      Pulse(x);
    } catch (const std::exception&) {
      DebugOutFmt("Exception in pulse APC at timer %.3f Sec.", {x});
    }
    const int64_t sched = FPulse_Sched;
    if (IdleWhilePaused()) {
      // Paused with nothing in flight: one position report shows where the pause stands, and
      // nothing runs while nothing moves: asleep until a resume, a seek, a step, a unit posted
      // or a repaint wakes it. Each of those changes what IdleWhilePaused reads before it wakes
      // the thread, and a wake that comes before the sleep ends it at once, so none is lost;
      // a position or a length changed meanwhile is reported at the next interval.
      const int interval = Playback_Notify_Interval();
      due = interval > 0 && !PauseReported() ? FLastOnPlayingNotifyTime + interval / 1000.0
                                             : std::numeric_limits<double>::infinity();
    } else if (Real_time() && !Paused() && sched != INT64_MIN) {
      // The wait counts from the start of the pulse, never beyond 12 periods.
      due = sched < 0 ? x : x + double(std::min(sched, 12 * period)) * 1e-7;
    } else {
      period = PeriodOf100ns();
      due = FClock->Now() + double(period) * 1e-7;
    }
  }
}

bool TBaseZelPreviewWindow::PauseReported() {
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  return FReportedPaused && same(PlayPosition(), FReportedPosition) &&
         same(PlayDuration(), FReportedDuration);
}

bool TBaseZelPreviewWindow::SeekUnderWay() const {
  const TSeekState s = FSeek_State;
  return s == ssRequested || s == ssNotified || s == ssSuccess;
}

bool TBaseZelPreviewWindow::IdleWhilePaused() {
  return Paused() && !FNext_image && !SeekUnderWay();
}

void TBaseZelPreviewWindow::MediaStarted(TPlaybackEntry& e) {
  e.FLastPictureDue = kNaN;
  int expected = 0;
  if (!e.FPlaying.compare_exchange_strong(expected, 1)) return;
  e.FDrawnBefore = FVideo->Played_Frames();
  e.FSkippedBefore = FVideo->Skipped_Frames();
  e.FLateBefore = FVideo->Late_Frames();
  TriggerNotifyEvent(PBE_PLAYBACK_STARTED, e.FPlaybackFile);
}

void TBaseZelPreviewWindow::MediaFinished(TPlaybackEntry& e) {
  if (e.FPlaying.exchange(0) != 1) return;
  const int drawn = FVideo->Played_Frames() - e.FDrawnBefore;
  const int skipped = FVideo->Skipped_Frames() - e.FSkippedBefore;
  const int late = FVideo->Late_Frames() - e.FLateBefore;
  if (drawn > 0 || skipped > 0)
    AddLogFormatted(LK_INFO, "Video engine: %d pictures drawn, %d skipped, %d late", {drawn, skipped, late});
  // Where the clock, and with it the seek bar, came to stand.
  AddLogFormatted(LK_INFO, "Media played to %.2f s of %.2f s", {PlayPosition(), PlayDuration()});
  TriggerNotifyEvent(PBE_PLAYBACK_FINISHED, e.FPlaybackFile);
}

void TBaseZelPreviewWindow::HoldStart() {
  std::lock_guard g(FStartHeldLock);
  FStartHeldDrawn = FVideo->Played_Frames();
  FStartHeldSince = FClock->Now();
  FStartReleasedAt = kNaN;
  FStartReleasedPaused = false;
  FStartHeld = true;
  FAudio->Pause();
}

void TBaseZelPreviewWindow::ReleaseStart() {
  std::lock_guard g(FStartHeldLock);
  if (!FStartHeld.exchange(false)) return;
  // Paused, the clock stands until the resume, which takes it on from there.
  if (Paused()) {
    FStartReleasedPaused = true;
    return;
  }
  FStartReleasedAt = FClock->Now();
  FAudio->Resume();
}

void TBaseZelPreviewWindow::PictureDrawn() {
  if (!FStartHeld || FVideo->Played_Frames() == FStartHeldDrawn) return;
  ReleaseStart();
  WakePulse();  // the clock starts from the picture on the next pulse
}

bool TBaseZelPreviewWindow::HeldPulse(double x, ESyncSource& sync, double& t) {
  if (!FStartHeld) {
    double released = FStartReleasedAt.exchange(kNaN);
    // A start released while paused (its picture drawn, a landing's) runs the clock from the
    // first pulse after the resume: one that comes late must not count its delay as media time
    // and skip pictures.
    if (std::isnan(released) && !Paused() && FStartReleasedPaused.exchange(false)) released = x;
    if (!std::isnan(released) && !std::isnan(t) && sync == sync_none && !Paused()) {
      // Released since the last pulse: the clock runs from the first picture since it was
      // drawn, which stays on screen for its whole time.
      Ftime_offset = released - t;
      t = x - Ftime_offset;
      sync = sync_pulsethread;
    }
    return false;
  }
  const bool video = FVideo->Active(), audio = FAudio->Active();
  // Nothing to wait for: no real time, sound without video, or a picture that does not come:
  // none waits to be drawn and the post thread waits for room in another engine (the sound's,
  // full of what follows a seek past the last picture), which only the clock can make.
  bool release = !Real_time() || (!video && audio) || x - FStartHeldSince >= kStartHoldLimit ||
                 (FPostWaiting && FVideo->QueuedCount() == 0);
  if (!release && video) {
    // The first picture is picked (and drawn, or asked to be) with the clock at its time.
    ESyncSource s = sync_none;
    double first = kNaN;
    if (FVideo->DoPulse(s, first) && !std::isnan(first)) {
      t = first;
      FSubtitle->DoPulse(s, first);
    }
    release = FVideo->Played_Frames() != FStartHeldDrawn;
  }
  sync = sync_none;
  Ftime_offset = x - t;
  if (release) ReleaseStart();
  return true;
}

double TBaseZelPreviewWindow::LastPictureShownTo(TPlaybackEntry& e) const {
  const double start = FVideo->LastPictureStart(), end = FVideo->LastPictureEnd();
  // Never past the media's end, when that lies past the picture's time; but not short of the
  // step its pictures kept (a transport stream's length ends a still's told 1/25 s after it).
  const double length = e.FPlaybackFile->duration();
  if (length > start) return std::min(end, std::max(length, FVideo->LastPictureStepEnd()));
  return end;
}

bool TBaseZelPreviewWindow::LastPictureShowing(TPlaybackEntry& e, double x, ESyncSource sync) const {
  // While the sound runs the clock, its own end paces the media's. Otherwise the pictures or
  // the pulse run it, or will once a held start is released (the picture drawn).
  if (!Real_time() || sync == sync_audio || sync == sync_freeze) return false;
  const IMultimediaStreamPtr video = FVideo->playback_stream();
  if (!video || video->media().get() != e.FPlaybackFile.get()) return false;
  const double start = FVideo->LastPictureStart(), now = x - Ftime_offset;
  const double end = LastPictureShownTo(e);
  if (!(now < end)) return false;
  double due = e.FLastPictureDue;
  // A clock far behind the picture (timestamps that jumped) holds the end no longer than the
  // picture's own while.
  if (std::isnan(due)) e.FLastPictureDue = due = x + std::min(end - now, end - start) + kLastPictureSlack;
  return x < due;
}

void TBaseZelPreviewWindow::DelayLastPictureDues(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard g(FPlaybackListLock);
  for (const auto& e : FPlaybackList) {
    const double due = e->FLastPictureDue;
    if (!std::isnan(due)) e->FLastPictureDue = due + seconds;
  }
}

double TBaseZelPreviewWindow::TimerClockBound(bool& reading) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  reading = false;
  const IMultimediaStreamPtr video = FVideo->playback_stream();
  const double end = FVideo->LastPictureEnd();
  if (!Real_time() || !video || std::isnan(end)) return kNone;
  const IMultimediaFilePtr media = video->media();
  std::lock_guard g(FPlaybackListLock);
  for (const auto& e : FPlaybackList) {
    if (e->FPlaybackFile != media || e->FPlaying == 0) continue;
    // Read to its end, the media's last picture shows until its end, and no time past it: a
    // clock that pulses seconds late (a player that cannot keep up) stands there until the
    // pictures still queued have been drawn or passed over.
    if (IsEnded(e->Fdecoding_state)) return LastPictureShownTo(*e);
    reading = true;
    return end;
  }
  return kNone;
}

bool TBaseZelPreviewWindow::CheckPlaybackEnd(double x, ESyncSource sync) {
  std::lock_guard g(FPlaybackListLock);
  bool result = !FPlaybackList.empty();
  for (const auto& e : FPlaybackList) {
    if (e->FPlaying == 0) continue;
    // Every picture and sample block of it has been output or dropped, and its last picture
    // has been shown its while: a slide show without sound ends a still after its last one.
    // A seek under way holds the end: its flush emptied the queues of a media read to its end,
    // and nothing is posted until the post thread has made it. The state is set before the
    // flush, so it is read after what the flush emptied.
    if (IsEnded(e->Fdecoding_state) && e->FPlaybackFile->outstanding_count() == 0 &&
        !LastPictureShowing(*e, x, sync) && !SeekUnderWay()) {
      MediaFinished(*e);
    } else {
      result = false;
    }
  }
  return result;
}

void TBaseZelPreviewWindow::Pulse(double x) {
  if (!Enabled()) return;
  const double start = FClock->Now();
  FPulse_Sched = INT64_MIN;
  try {
    const bool paused = Paused();
    if (start - FLastOnPlayingNotifyTime >= Playback_Notify_Interval() / 1000.0) {
      FLastOnPlayingNotifyTime = start;
      FReportedPaused = paused;
      FReportedPosition = PlayPosition();
      FReportedDuration = PlayDuration();
      TriggerNotifyEvent(PBE_PLAYING);
    }
    ESyncSource sync = FSync;
    // The end of a media is looked for also while nobody sets the clock: an audio-only media
    // whose device queue ran empty has no clock any more, and must still be reported.
    // The first pulse after a pause continues from where the clock stood: a paused pulse
    // thread sleeps, so the pause's last pulse may lie far back.
    const bool was_paused = FPausedAtLastPulse;
    FPausedAtLastPulse = paused;
    bool at_read_edge = false;
    if (sync == sync_freeze || paused || was_paused) {
      const double offset = x - Fsync_time;
      // The clock stands while paused, and with it the wait for a last picture's while.
      if (paused || was_paused) DelayLastPictureDues(offset - Ftime_offset);
      Ftime_offset = offset;
    } else {
      const bool ended = CheckPlaybackEnd(x, sync);
      if (sync == sync_none || ended) {
        Ftime_offset = x - Fsync_time;
      } else {
        double t = x - Ftime_offset;
        if (sync == sync_pulsethread) {
          bool reading = false;
          const double bound = TimerClockBound(reading);
          at_read_edge = reading && !(t < bound);
          t = std::max(Fsync_time.load(), std::min(t, bound));
        }
        Fsync_time = t;
        Ftime_offset = x - t;
      }
    }
    FClockAtReadEdge = at_read_edge;

    const TSeekState state = FSeek_State;
    if (state == ssRequested || state == ssNotified) {
      Fsync_time = FSeek_To.load();
      // The unit waiting for room is dropped, unless the seek waits for the resume: dropping
      // then would only have the post thread decode the media on to its end.
      if (!(paused && !FSeek_in_pause)) unblock(true);
      FSync = sync_freeze;
    } else {
      if (state == ssSuccess) {
        // Landed: the pictures at the target are presented in this same pulse.
        {
          std::lock_guard g(FSeek_Cs);
          Fplay_Pos = FSeek_To;
          Fsync_time = FSeek_To.load();
          FSeek_State = ssArmed;
        }
        sync = sync_none;
        Ftime_offset = x - Fsync_time;
        TriggerNotifyEvent(PBE_SEEK_SUCCESS);
      }
      if (state == ssFailed) {
        TriggerNotifyEvent(PBE_SEEK_FAILED);
        std::lock_guard g(FSeek_Cs);
        FSeek_State = ssDisabled;
      }
      double t = Fsync_time;
      const bool video = FVideo->Active(), audio = FAudio->Active();
      if (HeldPulse(x, sync, t)) {
        // The clock stands at the first picture until it has been drawn.
      } else if (!video && !audio) {
        sync = sync_none;
      } else if (video && !audio) {
        if (sync == sync_audio) sync = sync_pulsethread;
        if (FVideo->DoPulse(sync, t) && sync == sync_video) {
          sync = sync_pulsethread;
          Ftime_offset = x - t;
        }
        FSubtitle->DoPulse(sync, t);
      } else if (!video && audio) {
        if (!FAudio->DoPulse(sync, t))
          sync = sync_none;
        else if (sync == sync_audio)
          Ftime_offset = x - t;
      } else {
        const bool adp = FAudio->DoPulse(sync, t);
        if (adp) {
          if (sync == sync_audio) Ftime_offset = x - t;  // audio is the master
        } else if (!paused) {
          sync = std::isnan(t) ? sync_none : sync_pulsethread;
        }
        if (FVideo->DoPulse(sync, t) && sync == sync_video) {
          if (!paused) sync = sync_pulsethread;
          Ftime_offset = x - t;
        }
        FSubtitle->DoPulse(sync, t);
      }
      FSync = sync;
      Fsync_time = t;
      if (sync != sync_none && !paused) {
        std::lock_guard g(FSeek_Cs);
        Fplay_Pos = t;
      }
    }
  } catch (...) {
    FPulse_duration = int64_t((FClock->Now() - start) * 1e7);
    throw;
  }
  FPulse_duration = int64_t((FClock->Now() - start) * 1e7);
}

}  // namespace zel

namespace zel {

bool TBaseZelPreviewWindow::DoVideoProcessing(const IMultimediaStreamPtr& stream,
                                              const TZelPictureBase& picture, bool render_time,
                                              TZelPictureBase& dst) {
  if (!OnVideoProcessing) return false;
  bool flag = render_time;
  OnVideoProcessing(stream, picture, dst, flag);
  return flag;
}

bool TBaseZelPreviewWindow::DoAudioProcessing(const IMultimediaStreamPtr& stream,
                                              const TAudioSampleBase* samples, bool render_time,
                                              TAudioSampleBase*& dst) {
  if (!OnAudioProcessing) return false;
  bool flag = render_time;
  OnAudioProcessing(stream, samples, dst, flag);
  return flag;
}

}  // namespace zel
