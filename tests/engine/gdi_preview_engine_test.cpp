// The software video engine's queue with pictures made by hand: which picture the clock picks,
// late pictures dropped and counted as skipped, the next pulse asked for, the jump over a queue
// far ahead of the clock, back-pressure, one-picture steps and steps to a time.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/engine_test_support.h"

namespace zel {
namespace {

using test::HandPicture;
using test::HandVideoStream;
using test::TTestWindow;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TQueueFixture {
  TTestWindow t;
  IMultimediaStreamPtr stream = HandVideoStream();
  TGdiPreviewEngine* e = nullptr;

  explicit TQueueFixture(bool real_time = true, float cache = 2.0f) {
    t.w->SetReal_time(real_time);
    t.w->SetCache_duration(cache);
    t.w->Setvideo_engine(VIDEO_ENGINE_GDI);
    e = &t.Gdi();
    e->Setplayback_stream(stream);
    e->Start();
  }
  void Queue(std::initializer_list<double> times) {
    for (double ts : times) EXPECT_TRUE(e->Queue(HandPicture(*e, stream, ts)));
  }
  double Pick(ESyncSource& sync, double& ts) {
    TImageHolderPtr pick;
    e->PickImage(sync, ts, pick);
    return pick ? pick->source_ts() : kNaN;
  }
};

TEST(GdiPreviewEngine, PickTable) {
  struct TCase {
    const char* name;
    std::vector<double> queue;
    ESyncSource sync;
    double clock;
    double want_pick;
    int want_skipped;
    int64_t want_sched;  // INT64_MIN: none asked
    bool first_drawn = false;
  };
  const TCase cases[] = {
      {"clock between two pictures keeps the first", {1.0, 1.04}, sync_pulsethread, 1.02, 1.0, 0, 202500},
      {"clock past the second: the first, not drawn yet, is drawn a little late",
       {1.0, 1.04, 1.08},
       sync_pulsethread,
       1.05,
       1.0,
       0,
       50000},
      {"clock past the second: the first, drawn, leaves",
       {1.0, 1.04, 1.08},
       sync_pulsethread,
       1.05,
       1.04,
       0,
       302500,
       true},
      {"clock far past the first drops it; the next, only a little late, is drawn late",
       {1.0, 1.04, 1.08, 1.2},
       sync_pulsethread,
       1.13,
       1.04,
       1,
       50000},
      {"a late picture before an earlier one (out of order) is dropped",
       {1.0, 0.96, 1.08},
       sync_pulsethread,
       1.01,
       0.96,
       1,
       702500},
      {"clock past every picture keeps the last", {1.0, 1.04}, sync_audio, 2.0, 1.04, 1, INT64_MIN},
      {"a queue 7 s ahead jumps to the first picture behind the clock",
       {10.0, 10.04, 3.0, 3.04},
       sync_pulsethread,
       3.02,
       3.0,
       2,
       202500},
      {"a queue far ahead with nothing behind the clock waits",
       {10.0, 10.04},
       sync_pulsethread,
       3.0,
       10.0,
       0,
       70402500},
      {"frozen: nothing moves", {1.0, 1.04}, sync_freeze, 5.0, 1.0, 0, INT64_MIN},
  };
  for (const TCase& c : cases) {
    TQueueFixture f;
    for (double ts : c.queue) f.Queue({ts});
    if (c.first_drawn) {
      ESyncSource s0 = sync_video;
      double t0 = c.queue[0];
      TImageHolderPtr first;
      f.e->PickImage(s0, t0, first);
      first->MarkDrawn();
    }
    ESyncSource sync = c.sync;
    double ts = c.clock;
    EXPECT_DOUBLE_EQ(f.Pick(sync, ts), c.want_pick) << c.name;
    EXPECT_EQ(f.e->Skipped_Frames(), c.want_skipped) << c.name;
    EXPECT_EQ(f.t.w->Pulse_Sched(), c.want_sched) << c.name;
    EXPECT_EQ(sync, c.sync) << c.name;  // a running clock is not taken over by the video
    EXPECT_DOUBLE_EQ(ts, c.clock) << c.name;
  }
}

TEST(GdiPreviewEngine, WithoutClockThePictureSetsIt) {
  TQueueFixture f;
  f.Queue({2.0, 2.04});
  ESyncSource sync = sync_none;
  double ts = kNaN;
  EXPECT_DOUBLE_EQ(f.Pick(sync, ts), 2.0);
  EXPECT_EQ(sync, sync_video);
  EXPECT_DOUBLE_EQ(ts, 2.0);
  // Paused, even the audio's clock does not move the picture; the video's own time is taken.
  f.e->Pause();
  sync = sync_pulsethread;
  ts = 9.0;
  EXPECT_DOUBLE_EQ(f.Pick(sync, ts), 2.0);
  EXPECT_EQ(sync, sync_video);
  EXPECT_DOUBLE_EQ(ts, 2.0);
}

TEST(GdiPreviewEngine, NotRealTimeKeepsTwoPictures) {
  TQueueFixture f(false);
  f.Queue({0.0, 0.04});
  EXPECT_FALSE(f.e->Queue(HandPicture(*f.e, f.stream, 0.08)));
  EXPECT_EQ(f.e->QueuedCount(), 2);
}

// The post thread stops once the queue spans more than its time bound and goes on once it is
// back under the resume fraction of it; the number of pictures does not matter.
TEST(GdiPreviewEngine, BackPressureByTheTimeTheQueueSpans) {
  for (const double step : {0.04, 0.01}) {  // 25 and 100 pictures a second
    SCOPED_TRACE(step);
    TQueueFixture f;
    const double bound = TGdiPreviewEngine::kQueueSeconds;
    const int fit = int(std::floor(bound / step + 1e-9)) + 1;  // spanning the bound exactly
    for (int i = 0; i < fit; ++i) f.Queue({i * step});
    EXPECT_TRUE(f.e->PostAllow().IsSet()) << "a span of the bound is not above it";
    f.Queue({fit * step});
    EXPECT_FALSE(f.e->PostAllow().IsSet());
    // Drawn pictures leave the queue as the clock passes their successors: picture by picture
    // up to picture n, which is then the queue's front.
    ESyncSource sync = sync_pulsethread;
    int at = 0;
    auto play_to = [&](int n) {
      for (; at <= n; ++at) {
        double ts = at * step + step / 4;
        TImageHolderPtr pick;
        f.e->PickImage(sync, ts, pick);
        ASSERT_TRUE(pick);
        ASSERT_DOUBLE_EQ(pick->source_ts(), at * step);
        pick->MarkDrawn();
      }
    };
    const double resume = bound * TGdiPreviewEngine::kResumeFraction;
    // Spanning half a picture more than the resume fraction of the bound: still stopped.
    play_to(fit - int(std::ceil((resume + step / 2) / step)));
    EXPECT_FALSE(f.e->PostAllow().IsSet()) << f.e->QueuedCount();
    EXPECT_EQ(f.e->buffering_state(), 2);
    // Half a picture less: the post thread goes on.
    play_to(fit - int(std::floor((resume - step / 2) / step)));
    EXPECT_TRUE(f.e->PostAllow().IsSet()) << f.e->QueuedCount();
    EXPECT_EQ(f.e->buffering_state(), 1);
  }
}

// Large pictures stop the post thread by their bytes before their time.
TEST(GdiPreviewEngine, BackPressureByBytes) {
  TQueueFixture f;
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_VIDEO);
  p.pict.alloc(1920, 1080, PFMT_YUV420P);
  const size_t bytes = size_t(p.pict.buffer_size);
  ASSERT_GT(bytes, 0u);
  const int fit = int(TGdiPreviewEngine::kQueueBytes / bytes);
  ASSERT_LT(fit * 0.01, TGdiPreviewEngine::kQueueSeconds);
  for (int i = 0; i < fit; ++i) {
    p.pict.timestamp = i * 0.01;
    EXPECT_TRUE(f.e->Queue(std::make_shared<TThreadSafeImageHolder>(*f.e, i * 0.01, f.stream, p)));
  }
  EXPECT_TRUE(f.e->PostAllow().IsSet());
  EXPECT_EQ(f.e->QueuedBytes(), size_t(fit) * bytes);
  EXPECT_TRUE(f.e->Queue(std::make_shared<TThreadSafeImageHolder>(*f.e, fit * 0.01, f.stream, p)));
  EXPECT_FALSE(f.e->PostAllow().IsSet());
  f.e->ClearPictures();
  EXPECT_EQ(f.e->QueuedBytes(), 0u);
  EXPECT_TRUE(f.e->PostAllow().IsSet());
}

TEST(GdiPreviewEngine, StepToTime) {
  struct TCase {
    const char* name;
    std::vector<double> queue;
    double ts;
    bool want;
    double want_ts;
    int want_left;
  };
  const TCase cases[] = {
      {"one picture step", {0.0, 0.04, 0.08}, kNaN, true, 0.04, 2},
      // The picture shown at the time is shown from it (a still seconds long): the clock lands there.
      {"a time between buffered pictures", {0.0, 0.04, 0.08}, 0.05, true, 0.05, 2},
      {"a time past all but the last", {0.0, 0.04, 0.08}, 0.5, false, 0.5, 1},
      {"a time before the queue", {1.0, 1.04}, 0.5, false, 0.5, 2},
      {"a single picture never steps", {0.0}, kNaN, false, kNaN, 1},
  };
  for (const TCase& c : cases) {
    TQueueFixture f;
    for (double ts : c.queue) f.Queue({ts});
    double ts = c.ts;
    EXPECT_EQ(f.e->StepToTime(ts), c.want) << c.name;
    if (std::isnan(c.want_ts))
      EXPECT_TRUE(std::isnan(ts)) << c.name;
    else
      EXPECT_DOUBLE_EQ(ts, c.want_ts) << c.name;
    EXPECT_EQ(f.e->QueuedCount(), c.want_left) << c.name;
    if (c.want && !std::isnan(c.ts)) {
      ESyncSource sync = sync_freeze;
      double at = kNaN;
      EXPECT_DOUBLE_EQ(f.Pick(sync, at), c.want_ts) << c.name << ": the picture landed on";
    }
  }
}

TEST(GdiPreviewEngine, ClearedPicturesCountNeitherAsSkippedNorAsPlayed) {
  TQueueFixture f;
  f.Queue({0.0, 0.04, 0.08});
  f.e->DoFlush();
  EXPECT_EQ(f.e->QueuedCount(), 0);
  EXPECT_EQ(f.e->Skipped_Frames(), 0);
  EXPECT_EQ(f.e->Played_Frames(), 0);
  EXPECT_EQ(f.e->buffering_state(), 0);
}

}  // namespace
}  // namespace zel
