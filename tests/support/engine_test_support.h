#pragma once
// Helpers of the engine tests: a window with a queued dispatcher and a manual clock, pictures
// made by hand for the video engine's queue, and a canvas that reads the numbered clips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "engine/gdi_preview_engine.h"
#include "media/multimedia_stream.h"
#include "media/stream_parameter_block.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel::test {

// Events as the user-interface thread receives them, in order.
struct TEventLog {
  std::vector<TPlaybackEvent> events;
  std::vector<IMultimediaFilePtr> finished;
  int count(TPlaybackEvent e) const { return int(std::count(events.begin(), events.end(), e)); }
  std::vector<TPlaybackEvent> without(TPlaybackEvent e) const {
    std::vector<TPlaybackEvent> out;
    for (auto x : events)
      if (x != e) out.push_back(x);
    return out;
  }
  int index(TPlaybackEvent e) const {
    auto it = std::find(events.begin(), events.end(), e);
    return it == events.end() ? -1 : int(it - events.begin());
  }
};

// The test clock's waits end at the same bound as every other wait for a state.
static_assert(TManualPulseClock::kStateBoundMs == kStateDeadlineMs);

// A window whose events run when the test asks, with a clock that moves when the test moves it.
struct TTestWindow {
  std::shared_ptr<TQueuedUiDispatcher> ui = std::make_shared<TQueuedUiDispatcher>();
  std::shared_ptr<TManualPulseClock> clock = std::make_shared<TManualPulseClock>(100.0);
  std::unique_ptr<TBaseZelPreviewWindow> w = std::make_unique<TBaseZelPreviewWindow>(ui, clock);
  TEventLog log;

  TTestWindow() {
    w->OnStart = [this](auto&) { log.events.push_back(PBE_START); };
    w->OnPause = [this](auto&) { log.events.push_back(PBE_PAUSE); };
    w->OnResume = [this](auto&) { log.events.push_back(PBE_RESUME); };
    w->OnStop = [this](auto&, EStopReason) { log.events.push_back(PBE_STOP); };
    w->OnPlaying = [this](auto&, float, float) { log.events.push_back(PBE_PLAYING); };
    w->OnMediaPlaybackStart = [this](auto&, const IMultimediaFilePtr&) {
      log.events.push_back(PBE_PLAYBACK_STARTED);
    };
    w->OnMediaPlaybackStop = [this](auto&, const IMultimediaFilePtr& m) {
      log.events.push_back(PBE_PLAYBACK_FINISHED);
      log.finished.push_back(m);
    };
    w->OnSeeking = [this](auto&, double, TSeekStep s) {
      log.events.push_back(s == seek_requested   ? PBE_SEEK_REQUESTED
                           : s == seek_completed ? PBE_SEEK_SUCCESS
                                                 : PBE_SEEK_FAILED);
    };
  }
  ~TTestWindow() {
    w.reset();
    ui->Shutdown();
  }
  int Process() { return ui->ProcessQueued(); }
  TGdiPreviewEngine& Gdi() { return static_cast<TGdiPreviewEngine&>(w->VideoEngine()); }
};

// A video stream with no input behind it, for pictures queued by hand.
inline IMultimediaStreamPtr HandVideoStream() {
  EnsureFFmpeg();
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_VIDEO);
  return std::make_shared<TMultimediaStream>(p);
}

// A 16x16 grey picture at ts seconds.
inline TImageHolderPtr HandPicture(TBasePreviewEngine& engine, const IMultimediaStreamPtr& stream,
                                   double ts) {
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_VIDEO);
  p.pict.alloc(16, 16, PFMT_YUV420P);
  p.pict.FillYUV(128, 128, 128, 255, false);
  p.pict.timestamp = ts;
  return std::make_shared<TThreadSafeImageHolder>(engine, ts, stream, p);
}

}  // namespace zel::test
