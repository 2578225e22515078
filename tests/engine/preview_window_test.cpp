// The preview window's transport and events without media: start and stop reported once,
// position reports while playing and paused, safe callbacks that name their engine by id, the
// engine setters, and the engine base's timestamp book.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "foundation/rtl/exception.h"
#include "support/engine_test_support.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using test::TTestWindow;

TEST(PreviewWindow, StartAndStopAreReportedOnce) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  EXPECT_FALSE(w.Stop_Immediate());  // stopped: nothing
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.Start());
  ASSERT_TRUE(w.Pause());
  EXPECT_FALSE(w.Pause());
  ASSERT_TRUE(w.Stop_Immediate());  // while paused: resumed first
  EXPECT_FALSE(w.Stop_Immediate());
  t.Process();
  EXPECT_EQ(t.log.without(PBE_PLAYING),
            (std::vector<TPlaybackEvent>{PBE_START, PBE_PAUSE, PBE_RESUME, PBE_STOP}));
}

// Playing, the position is reported every interval; paused, once, to show where the pause
// stands, and then no more while nothing moves.
TEST(PreviewWindow, PositionIsReportedEveryIntervalWhilePlayingAndOnceWhenPaused) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(t.clock->WaitForSleeper());
  t.Process();
  t.log.events.clear();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.clock->Advance(0.01));  // one second
  t.Process();
  // Pulses come every 1/30 s: reports at 200 ms steps, within one pulse of each.
  EXPECT_GE(t.log.count(PBE_PLAYING), 4);
  EXPECT_LE(t.log.count(PBE_PLAYING), 5);
  ASSERT_TRUE(w.Pause());
  t.Process();
  t.log.events.clear();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.clock->Advance(0.01));  // two seconds
  t.Process();
  EXPECT_EQ(t.log.count(PBE_PLAYING), 1);
  w.Stop_Immediate();
}

// Paused, the pulse thread runs once more for the pause's position report and then sleeps; a
// resume wakes it at once and it pulses at its period again.
TEST(PreviewWindow, APausedPulseThreadSleepsOnceThePauseIsReported) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.SetReal_time(true);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(t.clock->WaitForSleeper());
  ASSERT_TRUE(w.Pause());
  ASSERT_TRUE(t.clock->Advance(0.05));  // the pulse that sees the pause
  const int before = t.clock->Waits();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.clock->Advance(0.01));  // one second
  const int paused = t.clock->Waits() - before;
  EXPECT_LE(paused, 1) << "no pulse runs while nothing moves, once the pause is reported";
  ASSERT_TRUE(w.Resume());
  ASSERT_TRUE(test::WaitUntil([&] { return t.clock->Waits() > before + paused; })) << "the resume woke it";
  const int resumed = t.clock->Waits();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.clock->Advance(0.01));
  EXPECT_GE(t.clock->Waits() - resumed, 25);
  w.Stop_Immediate();
}

TEST(PreviewWindow, PulsePeriodFollowsTheRefreshRate) {
  for (float rate : {0.0f, 25.0f, 60.0f}) {
    TTestWindow t;
    TBaseZelPreviewWindow& w = *t.w;
    w.Setvideo_refresh_rate(rate);
    w.SetPlayback_Notify_Interval(0);  // one report per pulse
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(t.clock->WaitForSleeper());
    t.Process();
    t.log.events.clear();
    for (int i = 0; i < 4000; ++i) ASSERT_TRUE(t.clock->Advance(0.00025));
    t.Process();
    const int want = rate == 0 ? 30 : int(rate);
    EXPECT_NEAR(t.log.count(PBE_PLAYING), want, 1) << rate;
    w.Stop_Immediate();
  }
}

// Records the safe callbacks it receives.
class TCallbackEngine : public TBasePreviewEngine {
 public:
  TCallbackEngine(TBaseZelPreviewWindow& w, std::vector<int64_t>& calls)
      : TBasePreviewEngine(w), FCalls(calls) {}
  void SafeCallback(int64_t data) override { FCalls.push_back(data); }

 private:
  std::vector<int64_t>& FCalls;
};

TEST(PreviewWindow, SafeCallbacksReachOnlyTheEngineThatAskedWhileItLives) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  std::vector<int64_t> calls;
  w.SetAudioEngineFactory([&](TBaseZelPreviewWindow& win, TAudioEngine) {
    return std::make_unique<TCallbackEngine>(win, calls);
  });
  w.Setaudio_engine(AUDIO_ENGINE_MCI);
  ASSERT_TRUE(w.TriggerSafeCallback(w.AudioEngine(), 7));
  t.Process();
  EXPECT_EQ(calls, std::vector<int64_t>{7});
  // Replaced before the user-interface thread got to it: the callback finds no engine.
  ASSERT_TRUE(w.TriggerSafeCallback(w.AudioEngine(), 8));
  w.Setaudio_engine(AUDIO_ENGINE_DIRECTSOUND);
  t.Process();
  EXPECT_EQ(calls, std::vector<int64_t>{7});
}

TEST(PreviewWindow, EnginesChangeOnlyWhileStopped) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  ASSERT_TRUE(w.Start());
  EXPECT_NO_THROW(w.Setvideo_engine(VIDEO_ENGINE_GDI));
  try {
    w.Setvideo_engine(VIDEO_ENGINE_NONE);
    ADD_FAILURE() << "no exception";
  } catch (const EZelException& e) {
    EXPECT_STREQ(e.what(), "Set engine only possible in the STOPPED state");
  }
  EXPECT_NE(dynamic_cast<TGdiPreviewEngine*>(&w.VideoEngine()), nullptr);
  w.Stop_Immediate();
  w.Setvideo_engine(VIDEO_ENGINE_DIRECT3D);  // not built here: the null engine
  EXPECT_EQ(dynamic_cast<TGdiPreviewEngine*>(&w.VideoEngine()), nullptr);
}

TEST(EngineBase, TimestampBook) {
  TTestWindow t;
  TBasePreviewEngine& e = t.w->VideoEngine();
  const IMultimediaStreamPtr s = test::HandVideoStream(), other = test::HandVideoStream();
  e.Setplayback_stream(s);
  EXPECT_FALSE(e.Post(other));  // not the engine's stream
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TStep {
    double ts;
    bool flush_before;
    double src2, rel2, src0, rel0;
  };
  const TStep steps[] = {
      {5.0, false, 5.0, 0.0, 5.0, 0.0},  // first after start anchors
      {5.04, false, 5.04, 0.04, 5.0, 0.0},
      {nan, false, 5.08, 0.08, 5.0, 0.0},  // no timestamp: one more unit
      {1.0, true, 1.0, 0.12, 1.0, 0.12},   // first after a flush: anchored one unit on
  };
  for (const TStep& st : steps) {
    if (st.flush_before) e.DoFlush();
    s->Setzerobased_ts(st.ts);
    ASSERT_TRUE(e.Post(s));
    EXPECT_NEAR(e.Getsource_ts(2), st.src2, 1e-9) << st.ts;
    EXPECT_NEAR(e.Getrelative_ts(2), st.rel2, 1e-9) << st.ts;
    EXPECT_NEAR(e.Getsource_ts(0), st.src0, 1e-9) << st.ts;
    EXPECT_NEAR(e.Getrelative_ts(0), st.rel0, 1e-9) << st.ts;
  }
}

TEST(EngineBase, CoreTestsLinkNoQt) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE* p = popen(("ldd '" + exe + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  EXPECT_NE(out.find("libc.so"), std::string::npos) << out;
  EXPECT_EQ(out.find("libQt6"), std::string::npos) << out;
}

}  // namespace
}  // namespace zel
