#include "engine/gdi_preview_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/base_zel_preview_window.h"
#include "engine/subtitle_engine.h"
#include "foundation/various_utils.h"
#include "media/stream_parameter_block.h"

namespace zel {

namespace {
// How late a picture not drawn yet may still be drawn rather than skipped, seconds.
constexpr double kShowLateFor = 0.1;
// The pulse period while such a picture waits for the painter, 100 ns.
constexpr int64_t kLateRecheck100ns = 50000;

bool AcceptedFormat(EPixelFormat f) {
  switch (f) {
    case PFMT_YUV420P:
    case PFMT_YUV422P:
    case PFMT_YUV444P:
    case PFMT_YUV410P:
    case PFMT_YUV411P:
    case PFMT_YUV440P:
    case PFMT_YUVJ420P:
    case PFMT_YUVJ422P:
    case PFMT_YUVJ440P:
    case PFMT_RGBA32:
    case PFMT_BGRA32:
      return true;
    default:
      return false;
  }
}
}  // namespace

TGdiPreviewEngine::TGdiPreviewEngine(TBaseZelPreviewWindow& window) : TBasePreviewEngine(window) {}

TGdiPreviewEngine::~TGdiPreviewEngine() {
  ClearPictures();
  std::lock_guard g(FDrawData.protect);
  FDrawData.Img.reset();
}

bool TGdiPreviewEngine::Accept(const IMultimediaStreamPtr& stream) {
  if (!stream || stream->codec_type() != AVMEDIA_TYPE_VIDEO) return false;
  return AcceptedFormat(PixelFormatFromAv(stream->vid_pixel_format())) && stream->vid_width() >= 1 &&
         stream->vid_height() > 0;
}

void TGdiPreviewEngine::Setplayback_stream(const IMultimediaStreamPtr& stream) {
  if (stream != playback_stream()) {
    std::lock_guard g(FPictsLock);
    FPicturePeriod = std::numeric_limits<double>::quiet_NaN();
  }
  TBasePreviewEngine::Setplayback_stream(stream);
  if (!Active()) FPreviewWindow.TriggerNotifyEvent(PBE_REFRESH_DISPLAY);
}

void TGdiPreviewEngine::DoFlush() {
  TBasePreviewEngine::DoFlush();
  ClearPictures();
}

void TGdiPreviewEngine::SetRealTime(bool value) {
  TBasePreviewEngine::SetRealTime(value);
  ClearPictures();
}

bool TGdiPreviewEngine::Start() {
  if (!TBasePreviewEngine::Start()) return false;
  ClearPictures();
  return true;
}

bool TGdiPreviewEngine::Stop(bool Immediate) {
  if (!TBasePreviewEngine::Stop(Immediate)) return false;
  if (Immediate) {
    ClearPictures();
    std::lock_guard g(FDrawData.protect);
    FDrawData.Img.reset();
  }
  return true;
}

void TGdiPreviewEngine::ClearPictures() {
  {
    std::lock_guard g(FPictsLock);
    // Marked drawn: they count neither as outstanding nor as skipped.
    for (auto& h : FPicts) h->SetRendered(true);
    FPicts.clear();
    FPictsBytes = 0;
    FLastPictureStart = std::numeric_limits<double>::quiet_NaN();
    FLastPictureEnd = std::numeric_limits<double>::quiet_NaN();
    FLastPictureStepEnd = std::numeric_limits<double>::quiet_NaN();
    Fbuffering_state = 0;
  }
  {
    std::lock_guard g(FDrawData.protect);
    FDrawData.Ts = 0;
  }
  Fpost_allow.SetEvent();
}

int TGdiPreviewEngine::QueuedCount() {
  std::lock_guard g(FPictsLock);
  return int(FPicts.size());
}

size_t TGdiPreviewEngine::QueuedBytes() {
  std::lock_guard g(FPictsLock);
  return FPictsBytes;
}

void TGdiPreviewEngine::DropFront() {
  FPictsBytes -= std::min<size_t>(FPictsBytes, FPicts.front()->buffer_size());
  FPicts.pop_front();
}

bool TGdiPreviewEngine::QueueAbove(double fraction) const {
  if (FPicts.size() < 3) return false;  // the picture shown, the next, and one decoded
  if (double(FPictsBytes) > fraction * double(kQueueBytes)) return true;
  const double seconds = kQueueSeconds + std::max(0.0, FPreviewWindow.Video_advance());
  return FPicts.back()->source_ts() - FPicts.front()->source_ts() > fraction * seconds;
}

bool TGdiPreviewEngine::Queue(const TImageHolderPtr& holder) {
  std::lock_guard g(FPictsLock);
  // The first picture after a start, a seek or a flush is presented at once, not a pulse
  // period later.
  if (FPicts.empty()) FPreviewWindow.WakePulse();
  // A picture is shown until the next one's time; the last, for its own while as its stream
  // tells (a slide show's still its seconds), else for the gap before it. The gap is kept
  // across a seek, which empties the queue, for a seek to the last picture.
  const double at = holder->source_ts();
  if (!FPicts.empty() && at > FPicts.back()->source_ts()) FPicturePeriod = at - FPicts.back()->source_ts();
  const double shown_for = holder->duration() > 0 ? holder->duration() : FPicturePeriod;
  FLastPictureStart = at;
  FLastPictureEnd = std::isnan(shown_for) ? at : at + shown_for;
  FLastPictureStepEnd = at + FPicturePeriod;
  if (!FRealTime) {
    if (FPicts.size() > 1) return false;
    FPicts.push_back(holder);
    FPictsBytes += holder->buffer_size();
    return true;
  }
  if (!FPicts.empty()) {
    const double last = FPicts.back()->source_ts(), now = holder->source_ts();
    if (last > now) {
      DebugOutFmt("image not sent in order: %.2f mS diff.", {(last - now) * 1000.0});
    } else {
      const double d = (now - last) * 1000.0;
      if (std::fabs(d) < 8 || std::fabs(d) > 110)
        DebugOutFmt("Uncommon time difference between 2 images: %.2f mS mS", {d});
    }
  }
  FPicts.push_back(holder);
  FPictsBytes += holder->buffer_size();
  if (QueueAbove(1.0)) Fpost_allow.ResetEvent();
  return true;
}

bool TGdiPreviewEngine::Post(const IMultimediaStreamPtr& stream) {
  if (!FPreviewWindow.post_wait(Fpost_allow)) return false;
  if (!TBasePreviewEngine::Post(stream)) return false;
  if (stream->decode_internal() != DECSTAT_DATA) return false;
  TPreviewParam* params = nullptr;
  stream->lock_params(params);
  TImageHolderPtr holder;
  bool refused = false;
  try {
    if (!FRealTime) {
      // Not real time: at most two pictures wait; a third is not even copied.
      std::lock_guard g(FPictsLock);
      refused = FPicts.size() > 1;
    }
    if (!refused && params && !params->pict.is_empty())
      holder = std::make_shared<TThreadSafeImageHolder>(*this, Frelative_ts[2].load(), stream, *params);
  } catch (...) {
    stream->unlock_params();
    throw;
  }
  stream->unlock_params();
  if (!holder) return false;
  ++FReceived_Frames;
  return Queue(holder);
}

void TGdiPreviewEngine::PickImage(ESyncSource& sync, double& ts, TImageHolderPtr& pick) {
  pick.reset();
  if (!Active()) return;
  std::lock_guard g(FPictsLock);
  if (FPicts.empty()) return;
  pick = FPicts.front();
  TImageHolderPtr next;
  bool late = false;  // the pick is due since its successor's time
  const bool real_time = FRealTime;
  if (sync != sync_freeze) {
    if (Paused() || FPreviewWindow.Paused() || !real_time || std::isnan(ts)) {
      if (!real_time)
        while (FPicts.size() >= 2 && FPicts.front()->Rendered()) {
          DropFront();
          pick = FPicts.front();
        }
      // The clock goes to a picture not shown yet (a step, a landing); paused within the while
      // of the one shown (a still seconds long), it stays where it stood.
      if (sync != sync_audio) {
        if (!real_time || std::isnan(ts) || !pick->Rendered() || !(ts >= pick->source_ts()))
          ts = pick->source_ts();
        sync = sync_video;
      }
    } else if (sync == sync_none) {
      while (FPicts.size() >= 2 && FPicts.front()->Rendered()) {
        DropFront();
        pick = FPicts.front();
      }
      if (std::isnan(ts) || !pick->Rendered()) {
        ts = pick->source_ts();
        sync = sync_video;
      }
      if (FPicts.size() >= 2) next = FPicts[1];
    } else {
      while (FPicts.size() >= 2) {
        next = FPicts[1];
        if (pick->source_ts() > ts + 6.0) {
          // Far ahead of the clock, as after a jump of the timestamps: skip to the first
          // picture behind the clock.
          size_t found = 0;
          for (size_t i = 1; i < FPicts.size(); ++i)
            if (FPicts[i]->source_ts() < ts) {
              found = i;
              break;
            }
          if (found == 0) break;
          for (size_t i = 0; i < found; ++i) DropFront();
          pick = FPicts.front();
          continue;
        }
        if (next->source_ts() > ts) break;
        // A picture not drawn yet that is only a little late (the threads were held up for a
        // moment) is drawn late rather than skipped; the ones after it then catch up. One out
        // of order (a damaged stretch) is not.
        if (!pick->Rendered() && ts - pick->source_ts() <= kShowLateFor &&
            next->source_ts() > pick->source_ts()) {
          late = true;
          break;
        }
        DropFront();
        pick = FPicts.front();
      }
      if (FPicts.size() < 2) next.reset();
    }
    if (next && !std::isnan(ts)) {
      int64_t wait = int64_t(std::nearbyint((next->source_ts() - ts) * 1e7)) + 2500;
      // While a late picture waits to be painted, the next one is looked at a little later.
      if (late) wait = std::max<int64_t>(wait, kLateRecheck100ns);
      FPreviewWindow.Schedule_next_pulse(wait);
    }
  }
  const size_t n = FPicts.size();
  const bool room = !QueueAbove(kResumeFraction);
  if (room) Fpost_allow.SetEvent();
  if (real_time)
    Fbuffering_state = n < 2 ? 0 : room ? 1 : 2;
  else
    Fbuffering_state = n == 0 ? 0 : 2;
  Fsource_ts[1] = pick->source_ts();
  Frelative_ts[1] = pick->relative_ts();
  // Due when the clock passed its time: now, less how far the clock is past it.
  if (!pick->Rendered() && !std::isnan(ts))
    pick->SetDueOnce(FPreviewWindow.Clock().Now() - std::max(0.0, ts - pick->source_ts()));
}

bool TGdiPreviewEngine::DoPulse(ESyncSource& sync, double& ts) {
  TImageHolderPtr pick;
  PickImage(sync, ts, pick);
  if (!pick) return false;
  if (!pick->Rendered()) {
    bool changed, same_shape;
    {
      std::lock_guard g(FDrawData.protect);
      changed = FDrawData.Img != pick;
      // A picture of another size or shape lands elsewhere in the window.
      const TThreadSafeImageHolder* last = FDrawData.Img.get();
      same_shape = last && last->width() == pick->width() && last->height() == pick->height() &&
                   last->display_aspect_ratio() == pick->display_aspect_ratio();
      FDrawData.Img = pick;
      FDrawData.Ts = ts;
    }
    if (changed) same_shape ? FPreviewWindow.InvalidatePicture() : FPreviewWindow.Invalidate();
  }
  return true;
}

bool TGdiPreviewEngine::StepToTime(double& ts) {
  std::lock_guard g(FPictsLock);
  if (FPicts.size() < 2) return false;
  if (std::isnan(ts)) {
    DropFront();
    ts = FPicts.front()->source_ts();
    return true;
  }
  while (FPicts.size() >= 2) {
    if (FPicts[1]->source_ts() < ts) {
      FPicts.front()->SetRendered(true);
      DropFront();
    } else if (FPicts.front()->source_ts() <= ts) {
      // The picture shown at the target (a still seconds long) is shown from there: the clock
      // lands at the target.
      FPicts.front()->Setsource_ts(ts);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

double TGdiPreviewEngine::LastPictureStart() const {
  return FLastPictureStart.load();
}

double TGdiPreviewEngine::LastPictureEnd() const {
  return FLastPictureEnd.load();
}

double TGdiPreviewEngine::LastPictureStepEnd() const {
  return FLastPictureStepEnd.load();
}

float TGdiPreviewEngine::Getbuffered_duration() {
  std::lock_guard g(FPictsLock);
  if (FPicts.empty()) return 0;
  return float(FPicts.back()->source_ts() - FPicts.front()->source_ts() + 0.03);
}

void TGdiPreviewEngine::GetVideoSize(int& width, int& height) {
  if (Started() && Active()) {
    width = FViewRight - FViewLeft;
    height = FViewBottom - FViewTop;
  } else {
    width = height = 0;
  }
}

TRect TGdiPreviewEngine::GetViewport() {
  return TRect{FViewLeft, FViewTop, FViewRight, FViewBottom};
}

void TGdiPreviewEngine::GetBackBufferSize(int& width, int& height) {
  width = FPreviewWindow.display_width();
  height = FPreviewWindow.display_height();
}

void TGdiPreviewEngine::SafeCallback(int64_t) {
  FPreviewWindow.Paint(FPreviewWindow.RepaintCanvas);
}

bool TGdiPreviewEngine::Paint(IVideoCanvas* canvas) {
  if (!(Started() && Active())) return false;
  TImageHolderPtr img;
  {
    std::lock_guard g(FDrawData.protect);
    img = FDrawData.Img;
  }
  if (!img) return true;
  // A start held for its first picture draws it only where it is seen at once: drawn sooner,
  // the picture would be counted, and the clock and the sound started, before anyone sees it.
  if (canvas && !img->Rendered() && FPreviewWindow.StartHeld() && !canvas->ShowsAtOnce()) return true;
  const int w = (FPreviewWindow.display_width() + 1) & ~1;
  const int h = (FPreviewWindow.display_height() + 1) & ~1;
  if (w <= 0 || h <= 0) return true;
  int shown_linesize = 0;
  if (uint8_t* shown = canvas ? canvas->PictureMemory(w, h, shown_linesize) : nullptr) {
    // Drawn where the canvas shows it from: no copy of a picture that is only shown. The whole
    // of it is drawn below (the picture, the pads, the layers).
    uint8_t* const planes[4] = {shown, nullptr, nullptr, nullptr};
    const int linesizes[4] = {shown_linesize, 0, 0, 0};
    FBackBuffer.FPicture.MapAvPicture(planes, linesizes, w, h, PFMT_BGRA32);
    FBackBuffer.FPicture.read_only = false;
  } else if (!FBackBuffer.own_buffer() || FBackBuffer.width() != w || FBackBuffer.height() != h ||
             FBackBuffer.pixel_format() != PFMT_BGRA32) {
    FBackBuffer.alloc(w, h, PFMT_BGRA32, false, false);
    FBackBuffer.FPicture.FillYUV(16, 128, 128, 255, false);
  }
  TRect view;
  img->Render(FBackBuffer.FPicture, view, FScaler);
  FViewLeft = view.Left, FViewTop = view.Top, FViewRight = view.Right, FViewBottom = view.Bottom;
  const std::shared_ptr<ISubtitleHolder> stt = FPreviewWindow.GetCurrentSubtitle();
  if (stt)
    stt->Render(TSubtitleSource{img->width(), img->height(), img->display_aspect_ratio()}, img->source_ts(),
                view, FBackBuffer.FPicture);
  FBackBuffer.FPicture.FillPaddingColor(view, FPreviewWindow.pad_color(), 255);
  FPreviewWindow.layers().RenderToZelPicture(FBackBuffer.FPicture, view);
  // Only the picture changes from one to the next while nothing else is drawn over the pads:
  // a subtitle or a layer may reach them.
  bool layers = false;
  for (const TZelPreviewLayerPtr& layer : FPreviewWindow.layers().Items())
    layers = layers || layer->Show_When_Playing();
  FPictureArea = stt || layers ? TRect{} : view;
  if (canvas) canvas->DrawPicture(FBackBuffer.FPicture);
  // Drawn once it is on the screen with its subtitle and layers: a start held for it runs the
  // clock from there.
  if (canvas && !img->Rendered() && FPreviewWindow.StartHeld()) canvas->WaitShown();
  img->MarkDrawn();
  return true;
}

}  // namespace zel
