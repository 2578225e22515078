/*
 * Keeps the state that the engines share: the stream being presented, the start and pause flags,
 * the counters and the timestamps of posted units. Post maps stream times onto a relative line
 * that runs on across flushes and discontinuities, using an anchor pair and the last posted pair.
 * TurnForDisplay stands apart and rotates a picture just before it is drawn.
 */
#include "engine/base_preview_engine.h"

#include <cmath>

#include "engine/base_zel_preview_window.h"
#include "foundation/various_utils.h"
#include "picture/image_filters.h"

namespace zel {

namespace {
// Starts at 1 because the window's message handler takes values from 1 up as engine ids, and zero
// or negative ones as playback events.
std::atomic<uint64_t> NextEngineId{1};
}

TBasePreviewEngine::TBasePreviewEngine(TBaseZelPreviewWindow& window)
    : FPreviewWindow(window), FRealTime(window.Real_time()), FId(NextEngineId++) {
  for (auto& t : Fsource_ts) t = 0;
  for (auto& t : Frelative_ts) t = 0;
}

TBasePreviewEngine::~TBasePreviewEngine() = default;

void TBasePreviewEngine::TurnForDisplay(TZelPictureBase& picture, EImageRotation rotation) {
  if (rotation == ROTATE_NONE || picture.is_empty() || picture.pixel_format == FDisplayTurnRefused) return;
  if (!FDisplayTurn) FDisplayTurn = std::make_unique<Trotate_filter>();
  // Set only when it changes: setting it drops the filter's picture.
  if (FDisplayTurnSet != rotation) FDisplayTurn->Setrotation(rotation);
  FDisplayTurnSet = rotation;
  // The filter works on a second view, so picture is replaced only on success; after a failure its
  // pixel format is remembered and not tried again until another format is refused.
  TZelPictureBase turned = picture.View();
  if (FDisplayTurn->process(turned, nullptr) == prOk)
    picture = turned.View();
  else
    FDisplayTurnRefused = picture.pixel_format;
}

IMultimediaStreamPtr TBasePreviewEngine::playback_stream() const {
  std::lock_guard g(FStreamLock);
  // The copy is made under the lock and holds its own reference, so the stream outlives a change
  // of playback_stream while the caller uses it.
  return Fplayback_stream;
}

bool TBasePreviewEngine::Paint(IVideoCanvas*) {
  return Active() && Started();
}

void TBasePreviewEngine::Setplayback_stream(const IMultimediaStreamPtr& stream) {
  std::lock_guard g(FStreamLock);
  if (Fplayback_stream != stream) Fplayback_stream = stream;
}

void TBasePreviewEngine::DoFlush() {
  // Only the anchor is given up: the relative times stay, and the next unit with a timestamp
  // continues from them.
  FPostReceived = 0;
}

void TBasePreviewEngine::SetRealTime(bool value) {
  FRealTime = value;
}

void TBasePreviewEngine::GetVideoSize(int& width, int& height) {
  width = height = 0;
}

void TBasePreviewEngine::GetBackBufferSize(int& width, int& height) {
  width = height = 0;
}

bool TBasePreviewEngine::Start() {
  int expected = 0;
  return FStarted.compare_exchange_strong(expected, 1);
}

bool TBasePreviewEngine::Pause() {
  int expected = 0;
  return FPaused.compare_exchange_strong(expected, 1);
}

bool TBasePreviewEngine::Resume() {
  int expected = 1;
  return FPaused.compare_exchange_strong(expected, 0);
}

bool TBasePreviewEngine::Stop(bool) {
  int expected = 1;
  return FStarted.compare_exchange_strong(expected, 0);
}

bool TBasePreviewEngine::Post(const IMultimediaStreamPtr& stream) {
  if (!stream || stream != playback_stream()) return false;
  const double ts = stream->zerobased_ts();
  // FPostReceived is left alone here, so the first unit that does have a timestamp still sets the
  // anchor.
  if (std::isnan(ts)) {
    // A unit without timestamp lasts one unit.
    Fsource_ts[2] = Fsource_ts[2] + FPostFrame_duration;
    Frelative_ts[2] = Frelative_ts[2] + FPostFrame_duration;
    return true;
  }
  const bool first = FPostReceived.exchange(1) == 0;
  if (first || stream->discontinuous()) {
    // The relative line continues one unit after the last posted one.
    Fsource_ts[0] = ts;
    Frelative_ts[0] = Frelative_ts[2] + FPostFrame_duration;
  } else {
    // Must come before Fsource_ts[2] is overwritten below, as it still holds the previous unit's
    // time.
    FPostFrame_duration = ts - Fsource_ts[2];
  }
  Fsource_ts[2] = ts;
  // Units at 5.00 and 5.04 s get 0 and 0.04; after a flush, one at 20.00 is anchored at 0.04 +
  // 0.04 and gets 0.08.
  Frelative_ts[2] = Frelative_ts[0] + ts - Fsource_ts[0];
  return true;
}

void TBasePreviewEngine::Add_Played(int NPlayed) {
  FPlayed_Frames += NPlayed;
}

void TBasePreviewEngine::Add_Skipped(int NSkip) {
  // The atomic += returns the new total, so the logged number includes this call's frames even
  // when another thread adds at the same time.
  const int total = FSkipped_Frames += NSkip;
  DebugOutFmt("Skip %d frame(s) - %d skipped", {NSkip, total});
}

}  // namespace zel
