// Whole playbacks of ffmpeg-made numbered clips, headless: a manual clock moved on only while
// the video engine's queue is full (or the media ended), a queued dispatcher and a canvas that
// reads the number each painted picture carries. Every picture is either drawn or skipped, the
// drawn numbers increase, each media is reported finished once; paused steps and seeks; a stop
// while the post thread waits for room.

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "ffmpeg/options.h"
#include "foundation/rtl/log_base.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/multimedia_stream.h"
#include "media/own_components.h"
#include "picture/image_filters.h"
#include "support/engine_test_support.h"
#include "support/fixture_clips.h"
#include "support/jump_clips.h"
#include "support/media_input_fixtures.h"
#include "support/state_wait.h"
#include "support/turned_clips.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TTestWindow;

// The engine's clips, made once per process.
const test::TFixtureClips& Clips() {
  static const test::TFixtureClips c = [] {
    test::EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
    return test::TFixtureClips("engine", test::TempDir("engine_clips"));
  }();
  return c;
}

// Reads the clips' pictures as they are painted: the number in the top half, the white bottom.
class TNumberCanvas : public IVideoCanvas {
 public:
  std::vector<int> numbers;  // of each paint, in order
  std::vector<bool> white;
  int width = 0, height = 0;
  std::vector<uint8_t> last;  // the last painted BGRA picture, packed

  void DrawPicture(const TZelPictureBase& p) override {
    width = p.width;
    height = p.height;
    auto px = [&](int x, int y) { return p.data[0] + size_t(y) * p.linesize[0] + size_t(x) * 4; };
    int n = 0;
    for (int c = 0; c < 16; ++c) n = n * 2 + (px((2 * c + 1) * p.width / 32, p.height / 4)[1] > 128 ? 1 : 0);
    numbers.push_back(n);
    white.push_back(px(p.width / 2, 3 * p.height / 4)[1] > 128);
    last.resize(size_t(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
      std::copy(px(0, y), px(0, y) + p.width * 4, &last[size_t(y) * p.width * 4]);
  }
};

// A media that counts its seeks, and the units asked of it before each seek.
class TSeekCountingCluster : public TFFmpegInputFileCluster {
 public:
  std::atomic<int> seeks{0};
  std::atomic<int> decodes{0};           // calls of decode_packet
  std::atomic<int> decodes_at_seek{-1};  // decodes when the last seek came
  std::atomic<double> read_to{0};        // the demultiplexer's time after the last decode_packet
  std::mutex hold_lock;
  std::condition_variable hold_released;
  bool hold = false;           // under hold_lock
  bool hold_reads = false;     // under hold_lock
  bool reads_stopped = false;  // under hold_lock
  std::atomic<bool> in_read{false};
  EDecoderStatus seek(double position) override {
    ++seeks;
    decodes_at_seek = decodes.load();
    {
      std::unique_lock l(hold_lock);
      hold_released.wait(l, [&] { return !hold; });
    }
    return TFFmpegInputFileCluster::seek(position);
  }
  // While held, a seek waits in the post thread before it is made.
  void Hold(bool on) {
    {
      std::lock_guard l(hold_lock);
      hold = on;
    }
    hold_released.notify_all();
  }
  // While held, a read waits until the media's reads are stopped, as FFmpeg's reader waits
  // for its interrupt in a read through a missing stretch of a file; then it ends the media.
  void HoldReads(bool on) {
    {
      std::lock_guard l(hold_lock);
      hold_reads = on;
    }
    hold_released.notify_all();
  }
  void stop_reads(bool stopped) override {
    {
      std::lock_guard l(hold_lock);
      reads_stopped = stopped;
    }
    hold_released.notify_all();
    TFFmpegInputFileCluster::stop_reads(stopped);
  }
  EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) override {
    ++decodes;
    {
      std::unique_lock l(hold_lock);
      if (hold_reads) {
        in_read = true;
        hold_released.wait(l, [&] { return reads_stopped || !hold_reads; });
        in_read = false;
        if (reads_stopped) return DECSTAT_END;
      }
    }
    const EDecoderStatus status = TFFmpegInputFileCluster::decode_packet(stream);
    read_to = demux_ts();  // on the thread that reads: safe to read from another
    return status;
  }
};

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it has settled at want (a thread being joined may still be listed for
// a moment), or the last count at the bound of a state wait.
int SettledThreadCount(int want) {
  int n = 0;
  test::WaitUntil([&] { return (n = ThreadCount()) == want; }, std::chrono::milliseconds(1));
  return n;
}

struct TPlayer {
  TTestWindow t;
  TNumberCanvas canvas;
  std::shared_ptr<TSeekCountingCluster> media = std::make_shared<TSeekCountingCluster>();
  int index = -9;

  explicit TPlayer(const std::string& path) : TPlayer(path, 0, false) {}
  // threads > 0: the media as the player makes it, its decoders on that many threads and its
  // files opened before the engine takes it; ahead: its first video stream's decoder started
  // on the first pictures meanwhile, as for the file of the player's command line.
  TPlayer(const std::string& path, int threads, bool ahead) {
    TBaseZelPreviewWindow& w = *t.w;
    w.SetReal_time(true);
    w.Setvideo_engine(VIDEO_ENGINE_GDI);
    w.Setvideo_refresh_rate(25);
    w.SetDisplaySize(320, 180);
    w.RepaintCanvas = &canvas;
    if (threads > 0) {
      TFFOptions options;
      options.add("threads=" + std::to_string(threads));
      media->Setoptions(options);
    }
    media->Add_file(path, 0);
    if (threads > 0) {
      EXPECT_EQ(media->open(), 1);
    }
    if (ahead) {
      const IMultimediaStreamPtr video = media->streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
      EXPECT_GT(media->decode_ahead(video, 48, size_t(8) << 20), 0);
    }
    index = w.AddToPlayback(media);
  }
  ~TPlayer() {
    t.w->Stop_Immediate();
    t.w->RemoveFromPlayback(nullptr);
  }
  TBaseZelPreviewWindow& w() { return *t.w; }
  bool video() { return w().VideoEngine().Active(); }
  // The post thread has served every step and seek asked of it, and the engines hold what
  // they can take (or the media has nothing more to give).
  bool Full() {
    const TSeekState s = w().SeekState();
    if (w().NextImagePending() || s == ssRequested || s == ssNotified) return false;
    return (video() && !t.Gdi().PostAllow().IsSet()) || media->state() == DECSTAT_END ||
           media->state() == DECSTAT_CRASH;
  }
  // Waits (real time) until full, then moves the clock on by one step and runs the events.
  void Step(double seconds = 0.01) {
    ASSERT_TRUE(test::WaitUntil([&] { return Full(); })) << "the engines' queues did not fill";
    ASSERT_TRUE(t.clock->Advance(seconds));
    t.Process();
  }
  // Steps until pred holds or the clock went on by max seconds; true when pred held.
  template <class Pred>
  bool StepUntil(Pred pred, double max) {
    for (double s = 0; s < max; s += 0.01) {
      if (pred()) return true;
      Step();
      if (HasFailure()) return false;
    }
    return pred();
  }
  static bool HasFailure() { return ::testing::Test::HasFatalFailure(); }
  int last_number() const { return canvas.numbers.empty() ? -1 : canvas.numbers.back(); }
};

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Clips().Missing()) GTEST_SKIP() << Clips().Log();
    ASSERT_TRUE(fs::exists(Clips().Path("av.mp4"))) << Clips().Log();
  }
};

// The process log's records of the video engine's counters, from any thread.
struct TCounterLines : ILogTarget {
  std::mutex lock;
  std::vector<std::string> lines;
  TCounterLines() { SetProcessLog(this); }
  ~TCounterLines() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind, const std::string& text) override {
    std::lock_guard g(lock);
    if (text.rfind("Video engine:", 0) == 0) lines.push_back(text);
  }
  void AddException(const std::exception&) override {}
  std::vector<std::string> Lines() {
    std::lock_guard g(lock);
    return lines;
  }
};

TEST_F(Playback, WholeClipsArePlayedInOrderAndReportedFinishedOnce) {
  const int frames = test::FfprobeCounts(Clips().Path("video.mp4")).at(0);
  ASSERT_EQ(frames, 250);
  for (const char* name : {"av.mp4", "video.mp4", "audio.m4a"}) {
    SCOPED_TRACE(name);
    TCounterLines counters;
    TPlayer p(Clips().Path(name));
    ASSERT_EQ(p.index, 0);
    ASSERT_TRUE(p.w().Start());
    EXPECT_FALSE(p.w().Start());
    ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
    // A little longer: nothing more is reported.
    for (int i = 0; i < 50; ++i) p.Step();
    EXPECT_EQ(p.t.log.count(PBE_START), 1);
    EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_STARTED), 1);
    EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);
    ASSERT_EQ(p.t.log.finished.size(), 1u);
    EXPECT_EQ(p.t.log.finished[0], p.media);
    EXPECT_EQ(p.media->outstanding_count(), 0);
    if (std::string(name) == "audio.m4a") {
      EXPECT_TRUE(counters.Lines().empty()) << "no video, no counters: " << counters.Lines()[0];
      // No video: whatever the window painted is its stopped picture, of one colour (a numbered
      // picture has both bright and dark marks, and picture 0 a white bottom under dark marks).
      EXPECT_FALSE(p.video());
      for (size_t i = 0; i < p.canvas.numbers.size(); ++i)
        EXPECT_TRUE(p.canvas.numbers[i] == 0xFFFF ? bool(p.canvas.white[i])
                                                  : p.canvas.numbers[i] == 0 && !p.canvas.white[i])
            << "a video picture was painted: " << p.canvas.numbers[i];
      continue;
    }
    TGdiPreviewEngine& v = p.t.Gdi();
    EXPECT_EQ(v.Received_Frames(), frames);
    EXPECT_EQ(v.Played_Frames() + v.Skipped_Frames(), frames);
    EXPECT_GT(v.Played_Frames(), frames * 9 / 10);
    // The end of the file is logged once with the engine's own counters of it.
    const std::vector<std::string> lines = counters.Lines();
    ASSERT_EQ(lines.size(), 1u);
    int drawn = -1, skipped = -1, late = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "Video engine: %d pictures drawn, %d skipped, %d late", &drawn,
                          &skipped, &late),
              3)
        << lines[0];
    EXPECT_EQ(drawn, v.Played_Frames());
    EXPECT_EQ(skipped, v.Skipped_Frames());
    EXPECT_EQ(late, v.Late_Frames());
    EXPECT_LE(late, drawn);
    ASSERT_FALSE(p.canvas.numbers.empty());
    EXPECT_EQ(p.canvas.numbers.front(), 0);
    EXPECT_EQ(p.canvas.numbers.back(), frames - 1);
    EXPECT_TRUE(std::is_sorted(p.canvas.numbers.begin(), p.canvas.numbers.end()));
    // The white bottom comes with the whole seconds' pictures only.
    for (size_t i = 0; i < p.canvas.numbers.size(); ++i)
      EXPECT_EQ(p.canvas.white[i], p.canvas.numbers[i] % 25 == 0) << p.canvas.numbers[i];
    // The clock stops once the last picture has been shown: within a few pulses of its time.
    EXPECT_GE(p.w().PlayPosition(), (frames - 1) / 25.0);
    EXPECT_LE(p.w().PlayPosition(), (frames - 1) / 25.0 + 0.1);
  }
}

// The media of the player's command line, its video decoder started on the first pictures before
// the engine took it, plays as one made fresh: every picture reaches the engine once, drawn or
// skipped, in order from the first; the sound takes the same packets and makes the same frames.
TEST_F(Playback, AMediaDecodedAheadPlaysAsOneMadeFresh) {
  constexpr int kFrames = 250;
  struct TPlay {
    int received = 0, shown = 0;
    std::vector<int> numbers;
    int sound_packets = 0, sound_frames = 0;
  };
  const auto play = [](bool ahead) {
    TPlay out;
    TPlayer p(Clips().Path("av.mp4"), 4, ahead);
    EXPECT_TRUE(p.w().Start());
    EXPECT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
    out.received = p.t.Gdi().Received_Frames();
    out.shown = p.t.Gdi().Played_Frames() + p.t.Gdi().Skipped_Frames();
    out.numbers = p.canvas.numbers;
    const IMultimediaStreamPtr sound = p.media->streams()->getstream_by_type(AVMEDIA_TYPE_AUDIO, 0);
    TMultimediaStream& s = *dynamic_cast<IMultimediaStreamRef&>(*sound).GetObject();
    out.sound_packets = s.nb_submitted_packets();
    out.sound_frames = s.nb_decoded_frames();
    return out;
  };
  const TPlay fresh = play(false);
  const TPlay ahead = play(true);
  EXPECT_EQ(fresh.received, kFrames);
  EXPECT_EQ(ahead.received, kFrames);
  EXPECT_EQ(ahead.shown, kFrames);
  ASSERT_FALSE(ahead.numbers.empty());
  EXPECT_EQ(ahead.numbers.front(), 0);
  EXPECT_EQ(ahead.numbers.back(), kFrames - 1);
  EXPECT_TRUE(std::is_sorted(ahead.numbers.begin(), ahead.numbers.end()));
  EXPECT_GT(fresh.sound_packets, 0);
  EXPECT_EQ(ahead.sound_packets, fresh.sound_packets);
  EXPECT_EQ(ahead.sound_frames, fresh.sound_frames);
}

TEST_F(Playback, PausedStepsAndSeeks) {
  TPlayer p(Clips().Path("video.mp4"));
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 50; }, 5.0));
  ASSERT_TRUE(p.w().Pause());
  p.Step();
  const int paused_at = p.last_number();

  // One picture on.
  ASSERT_TRUE(p.w().next_image());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() != paused_at; }, 1.0))
      << "state " << p.w().SeekState() << " queued " << p.t.Gdi().QueuedCount() << " sync " << p.w().Sync()
      << " paints " << p.canvas.numbers.size() << " picked " << p.t.Gdi().Getsource_ts(1) << " clock "
      << p.w().sync_time() << " position " << p.w().PlayPosition() << " skipped "
      << p.t.Gdi().Skipped_Frames() << " played " << p.t.Gdi().Played_Frames() << " paused at " << paused_at;
  EXPECT_EQ(p.last_number(), paused_at + 1);
  // The step moved the position to that picture's time: where picture 0 lies on the media's
  // time line (B-frames put it a little after 0).
  const double origin = p.w().PlayPosition() - (paused_at + 1) / 25.0;
  EXPECT_GE(origin, 0);
  EXPECT_LT(origin, 0.2);

  // Forward among the buffered pictures (a full queue holds the picture shown and at least two
  // more): no media seek. A position set while the picture step is still being finished is
  // ignored, so wait until seeks are taken again.
  const int ahead = 2;
  ASSERT_TRUE(p.StepUntil([&] { return p.w().SeekState() == ssArmed; }, 1.0)) << p.w().SeekState();
  const int seeks = p.media->seeks;
  p.w().SetPlayPosition(origin + (paused_at + 1 + ahead) / 25.0 + 0.001);
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() == paused_at + 1 + ahead; }, 1.0))
      << p.last_number() << " paused at " << paused_at << " state " << p.w().SeekState() << " queued "
      << p.t.Gdi().QueuedCount() << " sync " << p.w().Sync() << " paints " << p.canvas.numbers.size()
      << " position " << p.w().PlayPosition() << " origin " << origin;
  EXPECT_EQ(p.media->seeks, seeks);
  EXPECT_EQ(p.w().SeekState(), ssArmed);

  // Backward: the media is sought.
  p.w().SetPlayPosition(origin + 1.0 - 0.002);  // the first picture at or after the target
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() == 25; }, 2.0)) << p.last_number();
  EXPECT_EQ(p.media->seeks, seeks + 1);
  EXPECT_NEAR(p.w().PlayPosition(), origin + 1.0, 3e-3);

  // Resumed, the pictures go on in order from there.
  ASSERT_TRUE(p.w().Resume());
  const size_t from = p.canvas.numbers.size();
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 60; }, 3.0));
  std::vector<int> after(p.canvas.numbers.begin() + long(from), p.canvas.numbers.end());
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front(), 25);
  EXPECT_LE(after.front(), 27);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
}

// Paused, the position is reported once, and again only when a picture step moves it: nothing
// runs while nothing moves, and the bar still follows every step.
TEST_F(Playback, APausedPlaybackReportsItsPositionOnceAndAgainWhenAStepMovesIt) {
  TPlayer p(Clips().Path("video.mp4"));
  std::vector<float> reports;
  p.w().OnPlaying = [&](auto&, float position, float) { reports.push_back(position); };
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 20; }, 5.0));
  ASSERT_TRUE(p.w().Pause());
  ASSERT_TRUE(p.StepUntil([&] { return p.w().SeekState() == ssArmed; }, 1.0));
  // The pause's report comes within an interval; after it, two seconds without one.
  p.StepUntil([] { return false; }, 0.3);
  ASSERT_FALSE(reports.empty());
  EXPECT_FLOAT_EQ(reports.back(), float(p.w().PlayPosition()));
  reports.clear();
  const int waits = p.t.clock->Waits();
  p.StepUntil([] { return false; }, 2.0);
  EXPECT_TRUE(reports.empty()) << reports.size() << " reports while nothing moved";
  EXPECT_EQ(p.t.clock->Waits(), waits) << "the pulse thread ran while nothing moved";

  const int paused_at = p.last_number();
  const float paused_position = float(p.w().PlayPosition());
  ASSERT_TRUE(p.w().next_image());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() != paused_at; }, 1.0));
  ASSERT_TRUE(p.StepUntil([&] { return p.w().SeekState() == ssArmed; }, 1.0));
  p.StepUntil([] { return false; }, 0.3);
  ASSERT_FALSE(reports.empty()) << "the step's position was not reported";
  EXPECT_FLOAT_EQ(reports.back(), float(p.w().PlayPosition()));
  EXPECT_GT(reports.back(), paused_position);
  const size_t after_step = reports.size();
  p.StepUntil([] { return false; }, 1.0);
  EXPECT_EQ(reports.size(), after_step) << "reports went on after the step";
}

// Accurate seeks into the middle of a group of pictures with B-frames: the pictures before the
// target are decoded only as far as later ones need them, and the picture shown is still the
// one at the target; past the target every picture is decoded again.
TEST_F(Playback, AccurateSeeksLandOnTheirPictureInsideAGroupWithBFrames) {
  TPlayer p(Clips().Path("video.mp4"));
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 5; }, 5.0));
  ASSERT_TRUE(p.w().Pause());
  p.Step();
  const int paused_at = p.last_number();
  ASSERT_TRUE(p.w().next_image());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() == paused_at + 1; }, 1.0));
  const double origin = p.w().PlayPosition() - (paused_at + 1) / 25.0;
  // Each target lies past what the queue holds (its time bound is a fraction of a second).
  for (const int n : {99, 45, 110, 160}) {  // forward past the queue, back, forward, forward
    SCOPED_TRACE(n);
    ASSERT_TRUE(p.StepUntil([&] { return p.w().SeekState() == ssArmed; }, 1.0));
    const int seeks = p.media->seeks;
    p.w().SetPlayPosition(origin + n / 25.0 - 0.002);
    ASSERT_TRUE(p.StepUntil([&] { return p.media->seeks > seeks && p.w().SeekState() == ssArmed; }, 2.0));
    ASSERT_TRUE(p.StepUntil([&] { return p.last_number() == n; }, 1.0)) << p.last_number();
  }
  // Resumed, every picture after the last target is shown in order.
  ASSERT_TRUE(p.w().Resume());
  const size_t from = p.canvas.numbers.size();
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 175; }, 3.0));
  for (size_t i = from + 1; i < p.canvas.numbers.size(); ++i)
    EXPECT_LE(p.canvas.numbers[i] - p.canvas.numbers[i - 1], 1) << "a picture was left out";
  EXPECT_EQ(p.t.Gdi().Skipped_Frames(), 0);
}

// The sound engine of a window without sound, whose flush on the thread that armed it runs a
// test's hook once (the post thread flushes the engines too, when a seek lands).
struct TFlushHookEngine : TBasePreviewEngine {
  using TBasePreviewEngine::TBasePreviewEngine;
  std::function<void()> on_flush;  // set before the window starts
  std::atomic<std::thread::id> armed{};
  void DoFlush() override {
    TBasePreviewEngine::DoFlush();
    std::thread::id self = std::this_thread::get_id();
    if (armed.compare_exchange_strong(self, std::thread::id()) && on_flush) on_flush();
  }
};

// A jump asked while playing, the post thread holding a decoded picture that waits for room.
// The engines are flushed with the request standing: the pulse presents nothing more of the old
// place (not the picture the flush lets through either), and the post thread serves the seek
// next rather than decoding on there. The sound engine's flush is held until that picture has
// been queued and the pulse its arrival woke has run: engines flushed before the request would
// present it then.
TEST_F(Playback, AFlushingSeekPresentsNothingMoreOfTheOldPlaceAndDecodesNoFurther) {
  TPlayer p(Clips().Path("video.mp4"));
  TBaseZelPreviewWindow& w = p.w();
  TFlushHookEngine* sound = nullptr;
  w.SetAudioEngineFactory([&](TBaseZelPreviewWindow& win, TAudioEngine) {
    auto e = std::make_unique<TFlushHookEngine>(win);
    sound = e.get();
    return e;
  });
  w.Setaudio_engine(AUDIO_ENGINE_MCI);
  ASSERT_NE(sound, nullptr);
  TGdiPreviewEngine& v = p.t.Gdi();
  // Of each jump: the clock's pulses when it was asked; then, from the hook, whether the held
  // picture reached the queue and what the pulse had picked by the end of the flush.
  int waits = 0;
  bool held = false;
  double picked_meanwhile = -1;
  sound->on_flush = [&] {
    // The flush let the held picture through: it reaches the queue, and wakes the pulse.
    held = test::WaitUntil([&] { return v.QueuedCount() > 0; });
    // The pulse may be held by the seek's lock and never pick: these two are bounded looks,
    // not waits for a state that must come.
    test::WaitUntil([&] { return p.t.clock->Waits() > waits; }, std::chrono::microseconds(200),
                    std::chrono::milliseconds(1000));
    p.t.clock->WaitForSleeper(1000);
    picked_meanwhile = v.Getsource_ts(1);
  };
  ASSERT_TRUE(w.Start());
  struct TJump {
    int from, to;  // picture numbers: playing on past from, then to the picture to
  };
  for (const TJump j : {TJump{40, 160}, TJump{180, 70}}) {
    SCOPED_TRACE(j.to);
    ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= j.from && w.SeekState() == ssArmed; }, 10.0));
    ASSERT_NO_FATAL_FAILURE(p.Step());  // full again
    // The post thread has decoded its next unit and waits for room with it (its decode may
    // still run when the queue is full again).
    ASSERT_TRUE(test::WaitUntil([&] { return w.PostWaiting(); })) << "the post thread holds no unit";
    const int shown = p.last_number();
    const double picked = v.Getsource_ts(1);
    const double origin = picked - shown / 25.0;  // where picture 0 lies on the media's line
    waits = p.t.clock->Waits();
    held = false;
    picked_meanwhile = -1;
    const int decodes = p.media->decodes;
    const int seeks = p.media->seeks;
    const size_t painted = p.canvas.numbers.size();
    sound->armed = std::this_thread::get_id();
    w.SetPlayPosition(origin + j.to / 25.0 - 0.002, true);
    EXPECT_EQ(sound->armed.load(), std::thread::id()) << "the request flushed no engine";
    EXPECT_TRUE(held) << "the post thread held no picture";
    EXPECT_EQ(picked_meanwhile, picked) << "a picture of the old place was presented after the request";
    ASSERT_TRUE(p.StepUntil([&] { return p.media->seeks > seeks && p.last_number() == j.to; }, 3.0))
        << p.last_number();
    EXPECT_EQ(p.media->decodes_at_seek, decodes) << "the post thread decoded on before seeking";
    // Painted since the request: the picture shown (again), then the landing.
    std::vector<int> since(p.canvas.numbers.begin() + long(painted), p.canvas.numbers.end());
    since.erase(std::remove(since.begin(), since.end(), shown), since.end());
    ASSERT_FALSE(since.empty());
    EXPECT_EQ(since.front(), j.to);
  }
}

// Paused, with seeks not served while paused: the request waits for the resume, and meanwhile
// the post thread must not decode on past the queue's bound (a film would fill the memory).
TEST_F(Playback, APausedSeekThatWaitsKeepsTheQueueBounded) {
  TPlayer p(Clips().Path("video.mp4"));
  p.w().SetSeek_in_pause(false);
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.last_number() >= 10; }, 5.0));
  ASSERT_TRUE(p.w().Pause());
  p.w().SetPlayPosition(1.0);
  ASSERT_EQ(p.w().SeekState(), ssRequested);
  // The pictures of 25 a second spanning the queue's bound, the one that finds it full, and one
  // the post thread may have decoded and handed on as the pulse drew the queue's front. The
  // bound grows by how far the media's video runs ahead of its sound (a film with B-frames
  // decodes its pictures ahead of their times): the larger of the last two readings of it.
  int excess = INT_MIN, queued_then = 0, allowed_then = 0;
  double advance_before = 0, most_advance = 0;
  // 10 s of pulses, each leaving the post thread time to run ahead if it were free to.
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(p.t.clock->Advance(0.04));
    p.t.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int queued = p.t.Gdi().QueuedCount();
    const double advance = std::max(0.0, p.w().Video_advance());
    const int allowed =
        int((TGdiPreviewEngine::kQueueSeconds + std::max(advance, advance_before)) * 25 + 1e-9) + 3;
    advance_before = advance;
    most_advance = std::max(most_advance, advance);
    if (queued - allowed > excess)
      std::tie(excess, queued_then, allowed_then) = std::tuple(queued - allowed, queued, allowed);
  }
  EXPECT_LE(excess, 0) << queued_then << " queued where " << allowed_then << " were allowed";
  EXPECT_LT(most_advance, 1.0) << "the video ran far ahead of its sound";
  EXPECT_EQ(p.w().SeekState(), ssRequested) << "the seek waits for the resume";
  EXPECT_NE(p.media->state(), DECSTAT_END) << "the file was not decoded to its end";
  // Resumed, the seek is served.
  ASSERT_TRUE(p.w().Resume());
  for (int i = 0; i < 5000 && !(p.media->seeks.load() >= 1 && p.w().SeekState() == ssArmed); ++i) {
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    p.t.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(p.media->seeks.load(), 1);
  EXPECT_EQ(p.w().SeekState(), ssArmed);
}

TEST_F(Playback, StopImmediateWhileThePostThreadWaitsForRoom) {
  TPlayer p(Clips().Path("av.mp4"));
  // Counted with the media open: its reads run on a thread of its own, which lives with it.
  const int threads = ThreadCount();
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(test::WaitUntil([&] { return !p.t.Gdi().PostAllow().IsSet() && p.w().PostWaiting(); },
                              std::chrono::milliseconds(1)));
  // The test holds the clock: no picture is presented and the room the post thread waits for
  // never comes. A stop that waited for that room would not return; past the bound of a state
  // wait the watcher frees the post thread itself, so that this is reported, not hung.
  const int drawn = p.t.Gdi().Played_Frames();
  const int skipped = p.t.Gdi().Skipped_Frames();
  std::atomic<bool> returned{false}, freed{false};
  std::thread watcher([&] {
    if (test::WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(1))) return;
    freed = true;
    p.w().unblock(false);
  });
  const bool stopped = p.w().Stop_Immediate();
  returned = true;
  watcher.join();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(freed) << "the stop waited for room that only the held clock could make";
  EXPECT_FALSE(p.w().PostWaiting());
  EXPECT_EQ(p.t.Gdi().Played_Frames(), drawn) << "a picture was presented to make room";
  EXPECT_EQ(p.t.Gdi().Skipped_Frames(), skipped) << "a picture was dropped to make room";
  EXPECT_EQ(SettledThreadCount(threads), threads);
  p.t.Process();
  EXPECT_EQ(p.t.log.count(PBE_STOP), 1);
}

// A read that takes minutes (FFmpeg's reader searching a missing stretch of a file through for
// its next unit) ends at a stop: the stop answers at once, and lets the media's reads go again.
TEST_F(Playback, AStopEndsAReadUnderWay) {
  TPlayer p(Clips().Path("av.mp4"));
  p.media->HoldReads(true);
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(test::WaitUntil([&] { return p.media->in_read.load(); }, std::chrono::milliseconds(1)));
  // Past the bound of a state wait the watcher lets the read go itself, so that a stop that
  // waits for it is reported, not hung.
  std::atomic<bool> returned{false}, freed{false};
  std::thread watcher([&] {
    if (test::WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(1))) return;
    freed = true;
    p.media->HoldReads(false);
  });
  const bool stopped = p.w().Stop_Immediate();
  returned = true;
  watcher.join();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(freed) << "the stop waited for the read";
  std::lock_guard l(p.media->hold_lock);
  EXPECT_FALSE(p.media->reads_stopped) << "the media's reads stayed stopped after the stop";
}

// The next media started in the same window reads from its own beginning at once: until its first
// picture starts the clock, the position is not the end of the media before (which the window's
// reports would give the new title's seek bar, or a stop store as its resume point).
TEST_F(Playback, ANewStartReadsItsOwnBeginningBeforeItsFirstPicture) {
  TPlayer p(Clips().Path("video.mp4"));
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
  ASSERT_GT(p.w().PlayPosition(), 9.5);
  ASSERT_TRUE(p.w().Stop_Immediate());
  p.w().RemoveFromPlayback(nullptr);
  p.media = std::make_shared<TSeekCountingCluster>();
  p.media->Add_file(Clips().Path("video.mp4"), 0);
  ASSERT_EQ(p.w().AddToPlayback(p.media), 0);
  const int drawn = p.t.Gdi().Played_Frames();
  ASSERT_TRUE(p.w().Start());
  std::vector<double> before_first;  // positions read until the first picture is drawn
  for (int i = 0; i < 1000 && p.t.Gdi().Played_Frames() == drawn; ++i) {
    before_first.push_back(p.w().PlayPosition());
    p.Step();
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_GT(p.t.Gdi().Played_Frames(), drawn) << "the new start drew no picture";
  ASSERT_FALSE(before_first.empty());
  for (double at : before_first) EXPECT_LT(at, 0.1) << "the position before the first picture";
  ASSERT_TRUE(p.StepUntil([&] { return p.w().PlayPosition() >= 0.5; }, 5.0));
  EXPECT_LT(p.w().PlayPosition(), 1.0);
}

TEST_F(Playback, DamagedCopiesPlayToTheirEnd) {
  const std::vector<uint8_t> bytes = test::ReadWholeFile(Clips().Path("video.mkv"));
  ASSERT_GT(bytes.size(), 1000u);
  const size_t size = bytes.size();
  struct TCase {
    const char* name;
    size_t from, to;  // damaged bytes
  };
  for (const TCase& c : {TCase{"cut at 60 %", size * 6 / 10, size},
                         TCase{"a tenth zeroed", size * 45 / 100, size * 55 / 100}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + long(c.from));
    if (c.to < size) {
      damaged.resize(c.to, 0);
      damaged.insert(damaged.end(), bytes.begin() + long(c.to), bytes.end());
    }
    const fs::path path =
        test::TempDir("engine_damaged") / (std::string(c.to < size ? "zeroed" : "cut") + ".mkv");
    test::WriteWholeFile(path, damaged);
    TPlayer p(path.string());
    ASSERT_EQ(p.index, 0);
    ASSERT_TRUE(p.w().Start());
    ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
    for (int i = 0; i < 20; ++i) p.Step();
    EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);
    TGdiPreviewEngine& v = p.t.Gdi();
    EXPECT_EQ(v.Played_Frames() + v.Skipped_Frames(), v.Received_Frames());
    ASSERT_FALSE(p.canvas.numbers.empty());
    EXPECT_EQ(p.canvas.numbers.front(), 0);
    EXPECT_TRUE(std::is_sorted(p.canvas.numbers.begin(), p.canvas.numbers.end()));
    // Whole pictures only: every painted number is one of the clip's.
    for (int n : p.canvas.numbers) EXPECT_LT(n, 250);
    if (c.to < size) {
      EXPECT_GE(p.canvas.numbers.back(), 240) << "plays on after the damage";
    }
  }
}

// H.264 with B-frames starts with packets that carry no decoding time; with the file's clock far
// from zero their pictures must still come on the media's line, or the engine waits for them.
TEST_F(Playback, VideoOnlyClipsWithBFramesAndAStartOffsetShowTheirPictures) {
  for (const char* offset : {"1.4", "100"}) {
    for (const char* ext : {"mkv", "mp4"}) {
      const fs::path path = test::TempDir("engine_offset") / (std::string("offset_") + offset + "." + ext);
      SCOPED_TRACE(path.filename().string());
      ASSERT_TRUE(test::MakeWithFfmpeg(std::string("-f lavfi -i testsrc=size=64x48:rate=25 -t 3 -c:v libx264 "
                                                   "-preset veryfast -x264-params bframes=2:b-adapt=0 "
                                                   "-pix_fmt yuv420p -output_ts_offset ") +
                                           offset,
                                       path));
      const int frames = test::FfprobeCounts(path.string()).at(0);
      TPlayer p(path.string());
      ASSERT_EQ(p.index, 0);
      ASSERT_TRUE(p.w().Start());
      ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
      TGdiPreviewEngine& v = p.t.Gdi();
      EXPECT_EQ(v.Received_Frames(), frames);
      EXPECT_LE(v.Skipped_Frames(), 3);
      EXPECT_GE(v.Played_Frames(), frames - 3);
      // The clock ran over the clip's own length, not the file's clock.
      EXPECT_LE(p.w().PlayPosition(), frames / 25.0 + 0.1);
    }
  }
}

// A recording whose clock jumps from 10 s to 5000 s: the container announces 4993 s; once the
// whole file has been read the length the window reports (the seek bar's) is the true one.
TEST_F(Playback, TheLengthOfARecordingWhoseClockJumpsIsTheOneItsReadingFinds) {
  const fs::path dir = test::TempDir("engine_jump");
  std::vector<uint8_t> joined;
  for (const char* offset : {"10", "5000"}) {
    const fs::path part = dir / (std::string("part") + offset + ".ts");
    ASSERT_TRUE(test::MakeWithFfmpeg(std::string("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                                                 "sine=sample_rate=48000 -t 3 -c:v mpeg2video -b:v 200k "
                                                 "-c:a mp2 -b:a 64k -f mpegts -output_ts_offset ") +
                                         offset,
                                     part));
    const std::vector<uint8_t> bytes = test::ReadWholeFile(part);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  const fs::path path = dir / "jump.ts";
  test::WriteWholeFile(path, joined);
  TPlayer p(path.string());
  ASSERT_EQ(p.index, 0);
  EXPECT_GT(p.w().PlayDuration(), 4000) << "the container's announced length at first";
  ASSERT_TRUE(p.w().Start());
  ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
  EXPECT_NEAR(p.w().PlayDuration(), 6.02, 0.04);
  EXPECT_NEAR(p.media->duration(), 6.02, 0.04);
  EXPECT_GE(p.t.Gdi().Played_Frames(), 140);
}

// Its true length comes soon after the start, not once the end has been read: a walk through the
// file finds it meanwhile; the reading takes the walk's map, so a seek to the middle of that
// length lands in the middle of the media and it plays on to its end.
TEST_F(Playback, TheTrueLengthOfARecordingWhoseClockJumpsComesSoonAfterTheStart) {
  const auto clips = test::MakeJumpClips(test::TempDir("engine_walk"));
  ASSERT_EQ(clips.size(), 2u) << "ffmpeg could not make the clips";
  for (const test::TJumpClip& clip : clips) {
    SCOPED_TRACE(clip.name);
    struct TWalkLog : ILogTarget {
      std::mutex lock;
      int walked = 0;  // lines of a walk that read the file through
      void AddLog(TLog_Kind, const std::string& text) override {
        std::lock_guard g(lock);
        walked += text.find("\"" + name + "\" read through") != std::string::npos;
      }
      void AddException(const std::exception&) override {}
      std::string name;
      int Walked() {
        std::lock_guard g(lock);
        return walked;
      }
    } log;
    log.name = clip.name;
    SetProcessLog(&log);
    TPlayer p(clip.path);
    ASSERT_EQ(p.index, 0);
    EXPECT_GT(p.w().PlayDuration(), clip.claimed) << "the container's claim at first";
    const bool walked = test::WaitUntil([&] { return log.Walked() == 1; });
    ClearProcessLog(&log);
    ASSERT_TRUE(walked);
    ASSERT_TRUE(p.w().Start());
    ASSERT_TRUE(p.StepUntil([&] { return p.w().PlayDuration() < 60; }, 0.5)) << p.w().PlayDuration();
    EXPECT_NEAR(p.w().PlayDuration(), clip.length, 0.02);
    EXPECT_LT(p.w().PlayPosition(), 0.6);
    const double middle = p.w().PlayDuration() / 2;
    p.w().SetPlayPosition(middle, true);
    ASSERT_TRUE(p.StepUntil(
        [&] { return p.w().SeekState() == ssArmed && std::abs(p.w().PlayPosition() - middle) < 0.3; }, 2.0))
        << p.w().PlayPosition();
    const int before = p.t.Gdi().Played_Frames();
    ASSERT_TRUE(p.StepUntil([&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }, 20.0));
    // The second half's pictures, at 25 a second.
    EXPECT_NEAR(p.t.Gdi().Played_Frames() - before, (clip.length - middle) * 25, 12);
    EXPECT_NEAR(p.w().PlayDuration(), clip.length, 0.02);
  }
}

TEST_F(Playback, UnreadableFileIsRefused) {
  const fs::path bad = test::TempDir("engine_bad") / "garbage.mp4";
  {
    std::ofstream f(bad, std::ios::binary);
    for (int i = 0; i < 5000; ++i) f.put(char(i * 37));
  }
  struct TLogRecords : ILogTarget {
    std::vector<std::string> lines;  // warnings and errors
    void AddLog(TLog_Kind kind, const std::string& text) override {
      if (kind >= LK_WARNING && kind <= LK_CRITICAL) lines.push_back(text);
    }
    void AddException(const std::exception& e) override { lines.push_back(e.what()); }
  } records;
  TTestWindow t;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(bad.string(), 0);
  SetProcessLog(&records);
  EXPECT_EQ(t.w->AddToPlayback(media), -1);
  ClearProcessLog(&records);
  // One record says what failed, naming the file; FFmpeg's own words on it may stand beside.
  const auto naming = std::count_if(records.lines.begin(), records.lines.end(), [](const std::string& l) {
    return l.find("garbage.mp4") != std::string::npos;
  });
  EXPECT_EQ(naming, 1);
  for (const std::string& l : records.lines)
    EXPECT_TRUE(l.find("garbage.mp4") != std::string::npos || l.rfind("[", 0) == 0) << l;
  EXPECT_EQ(t.w->PlaybackCount(), 0);
  ASSERT_TRUE(t.w->Start());  // nothing to play: only the pulse thread, and it stops
  EXPECT_TRUE(t.w->Stop_Immediate());
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

long ResidentKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The thread count once it has stayed the same for 50 ms: a thread of the first cycle still
// being joined would otherwise be counted as one that lives on (seen on a loaded machine).
int StableThreadCount() {
  int n = ThreadCount(), same = 0;
  test::WaitUntil(
      [&] {
        const int m = ThreadCount();
        same = m == n ? same + 1 : 0;
        n = m;
        return same >= 50;
      },
      std::chrono::milliseconds(1));
  return n;
}

TEST_F(Playback, ThousandOpenSeekStopCyclesLeakNeitherMemoryNorThreads) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.SetReal_time(true);
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  w.SetCache_duration(0.2f);  // a few pictures per cycle keep the cycles short
  // Counted after the first cycle: process-wide threads that start once (the task pool's, a
  // sanitizer's own) belong to no cycle.
  int threads = -1;
  long at100 = 0;
  for (int cycle = 1; cycle <= 1000; ++cycle) {
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file(Clips().Path("video.mp4"), 0);
    ASSERT_EQ(w.AddToPlayback(media), 0) << cycle;
    ASSERT_TRUE(w.Start()) << cycle;
    w.SetPlayPosition(cycle % 9);
    for (int i = 0; i < 2000 && (w.SeekState() != ssSuccess && w.SeekState() != ssArmed); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(w.Stop_Immediate()) << cycle;
    ASSERT_EQ(w.RemoveFromPlayback(nullptr), 0) << cycle;
    t.Process();
    if (cycle == 1) threads = StableThreadCount();
    ASSERT_EQ(SettledThreadCount(threads), threads) << cycle;
    if (cycle == 100) at100 = ResidentKiB();
  }
  const long at1000 = ResidentKiB();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizers keep shadow memory and histories that grow with the work done; there the
  // leak checker of AddressSanitizer stands in for this count.
  return;
#endif
  EXPECT_LT(at1000 - at100, 8 * 1024) << at100 << " KiB at cycle 100, " << at1000 << " KiB at 1000";
  std::printf("resident memory: %ld KiB at cycle 100, %ld KiB at cycle 1000\n", at100, at1000);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The first picture of a clip as ffmpeg decodes it, in BGRA.
std::vector<uint8_t> FfmpegFirstPictureBgra(const std::string& path) {
  const std::string out = (test::TempDir("engine_ref") / "first.bgra").string();
  int status = 0;
  test::RunCommand("ffmpeg -nostdin -v error -y -i " + test::Quote(path) +
                       " -frames:v 1 -f rawvideo -pix_fmt bgra " + test::Quote(out) + " 2>&1",
                   &status);
  if (status != 0) return {};
  return test::ReadWholeFile(out);
}

// Peak signal-to-noise ratio of the colour channels of two BGRA pictures, decibels.
double PsnrBgr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (n == 0) return 0;
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

TEST_F(Playback, DeepAndInterlacedPicturesAreDrawnAsFfmpegDecodesThem) {
  struct TClip {
    const char* name;
    int width, height;
  };
  for (const TClip& c : {TClip{"hevc10.mkv", 320, 180}, TClip{"interlaced.mpg", 352, 288}}) {
    SCOPED_TRACE(c.name);
    TPlayer p(Clips().Path(c.name));
    ASSERT_EQ(p.index, 0);
    p.w().Setvideo_scale(smNone);
    p.w().SetDisplaySize(c.width, c.height);
    ASSERT_TRUE(p.w().Start());
    ASSERT_TRUE(p.StepUntil([&] { return !p.canvas.numbers.empty(); }, 2.0));
    ASSERT_EQ(p.canvas.width, c.width);
    ASSERT_EQ(p.canvas.height, c.height);
    const std::vector<uint8_t> ref = FfmpegFirstPictureBgra(Clips().Path(c.name));
    ASSERT_EQ(ref.size(), p.canvas.last.size());
    const double psnr = PsnrBgr(p.canvas.last, ref);
    EXPECT_GE(psnr, 35.0);
    std::printf("%s: PSNR %.2f dB against ffmpeg's BGRA decode\n", c.name, psnr);
  }
}

// A clip whose display matrix turns it is shown turned, as ffprobe's angle says (counter-
// clockwise) and as FFmpeg's and other players show it: in a square window a 16:9 clip turned
// a quarter is drawn 9:16, and its red top-left quadrant lies in the corner it was turned to.
// The user's own turn (the player's chain) adds to the file's.
TEST_F(Playback, AClipIsShownTurnedAsItsDisplayMatrixSays) {
  const fs::path dir = test::TempDir("engine_turned");
  struct TCase {
    const char* tag;      // the stream's rotate tag, which ffmpeg writes as the display matrix
    int ffprobe;          // the angle ffprobe reads back
    EImageRotation user;  // the turn of the player's chain
    std::string red;      // where the red quadrant is shown
    bool upright;         // shown 16:9
    const char* pix_fmt = "yuv420p";
  };
  const TCase cases[] = {
      {"90", 90, ROTATE_NONE, "bottom left", false},
      {"180", -180, ROTATE_NONE, "bottom right", true},
      {"270", -90, ROTATE_NONE, "top right", false},
      {"-90", -90, ROTATE_NONE, "top right", false},
      // The user's quarter turn to the left undoes the file's to the right.
      {"270", -90, ROTATE_LEFT, "top left", true},
      {"90", 90, ROTATE_LEFT, "bottom right", true},
      // A phone's 10-bit video.
      {"270", -90, ROTATE_NONE, "top right", false, "yuv420p10le"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("rotate=") + c.tag + " user " + std::to_string(int(c.user)) + " " + c.pix_fmt);
    const std::string path = test::MakeTurnedClip(dir, c.tag, c.pix_fmt);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(test::FfprobeRotation(path), c.ffprobe);
    if (c.user == ROTATE_NONE) {
      EXPECT_EQ(test::CornerAfterTurn(c.ffprobe), c.red);
    }
    TZidoreDeImageFilter chain;  // outlives the player's threads
    chain.rotate()->Setrotation(c.user);
    TPlayer p(path);
    ASSERT_EQ(p.index, 0);
    p.w().OnVideoProcessing = [&chain](const IMultimediaStreamPtr&, const TZelPictureBase& src,
                                       TZelPictureBase& dst, bool& render_time) {
      if (render_time) chain.process(src, nullptr, dst);
    };
    p.w().SetDisplaySize(320, 320);
    ASSERT_TRUE(p.w().Start());
    ASSERT_TRUE(p.StepUntil([&] { return !p.canvas.numbers.empty(); }, 2.0));
    ASSERT_EQ(p.canvas.width, 320);
    ASSERT_EQ(p.canvas.height, 320);
    const test::TPaintedTurn t = test::ReadPaintedTurn(p.canvas.last.data(), 320, 320, 320 * 4);
    EXPECT_EQ(t.red, c.red);
    // 320x180 or 180x320, centred.
    EXPECT_NEAR(t.width, c.upright ? 320 : 180, 2) << "the picture is " << t.width << "x" << t.height;
    EXPECT_NEAR(t.height, c.upright ? 180 : 320, 2) << "the picture is " << t.width << "x" << t.height;
  }
}

}  // namespace
}  // namespace zel

#include "audio/gp_audio_filter.h"
#include "engine/mci_audio_preview_engine.h"
#include "platform/posix/capture_audio_device.h"

namespace zel {
namespace {

// Sound and picture together: the clip's audio carries a 10 ms burst at each whole second and
// its video a white bottom on each whole second's picture. Played headless with the audio engine
// on a capturing device (audio is the master clock) and the clock moved in 10 ms steps, the
// clock time at which each burst leaves the device and the clock time at which the white
// picture is painted lie within 40 ms of each other.

// A capturing device that notes how much it had recorded at each reset: what was recorded after
// the last one is what it plays from there on.
struct TResetMarkingDevice : TCaptureAudioDevice {
  using TCaptureAudioDevice::TCaptureAudioDevice;
  std::atomic<size_t> recorded_at_reset{0};  // bytes
  std::atomic<int> resets{0};
  void Reset() override {
    recorded_at_reset = Recorded().size();
    ++resets;
    TCaptureAudioDevice::Reset();
  }
};

// The audio engine on a capturing device that plays by the test's clock, put into a player
// whose media is then added again (the engines change only while nothing is queued).
struct TSound {
  TResetMarkingDevice* dev = nullptr;
  TMCIAudioPreviewEngine* audio = nullptr;
  TGpAudioFilter chain;
  TAudioSampleBase view;

  // threads > 0: the media's decoders on that many threads, as the player opens it.
  void Attach(TPlayer& p, const std::string& path, int threads = 0) {
    TBaseZelPreviewWindow& w = p.w();
    w.RemoveFromPlayback(nullptr);
    w.SetAudioEngineFactory([&](TBaseZelPreviewWindow& win, TAudioEngine) {
      auto d = std::make_unique<TResetMarkingDevice>([c = p.t.clock] { return c->Now(); },
                                                     TAudioDeviceCaps{2, true});
      dev = d.get();
      auto e = std::make_unique<TMCIAudioPreviewEngine>(win, std::move(d));
      audio = e.get();
      return e;
    });
    w.Setaudio_engine(AUDIO_ENGINE_MCI);
    // AAC decodes to planar float: the player's chain makes it interleaved, as in the player.
    chain.SetSampleRate(48000);
    chain.SetOutputChannels(2);
    w.OnAudioProcessing = [this](const IMultimediaStreamPtr&, const TAudioSampleBase* src,
                                 TAudioSampleBase*& dst, bool& use) {
      view.map(*src, false);
      dst = chain.process(view);
      use = dst != nullptr;
    };
    p.media = std::make_shared<TSeekCountingCluster>();
    if (threads > 0) {
      TFFOptions options;
      options.add("threads=" + std::to_string(threads));
      p.media->Setoptions(options);
    }
    p.media->Add_file(path, 0);
    ASSERT_EQ(w.AddToPlayback(p.media), 0);
    ASSERT_NE(audio, nullptr);
  }
  // Waits (real time) until the post thread waits for room in either engine (or the media
  // ended) and the device holds every whole block there is for it.
  void Settle(TPlayer& p) {
    TBaseZelPreviewWindow& w = p.w();
    ASSERT_TRUE(test::WaitUntil([&] {
      const TSeekState s = w.SeekState();
      const bool settled = !w.NextImagePending() && s != ssRequested && s != ssNotified;
      const bool waits = !p.t.Gdi().PostAllow().IsSet() || !audio->PostAllow().IsSet() ||
                         p.media->state() == DECSTAT_END || p.media->state() == DECSTAT_CRASH;
      const bool fed =
          dev->QueuedBlocks() >= TMCIAudioPreviewEngine::kBlockSlots || !audio->FullBlockWaiting();
      return settled && waits && fed;
    })) << "the engines did not fill";
  }
};

// A read that takes long in the middle of a play (a stretch of a file searched through for its
// next unit): once the pictures and the sound that came have been played, the clock stands until
// more comes, rather than run on past what has not been read yet; once the read comes back the
// play goes on from there to its end. Without sound, no picture is passed over.
struct TLongReadCase {
  const char* Name;
  const char* Clip;
  bool Sound;  // on a capturing device, the master of the clock while it plays
};

class LongRead : public Playback, public ::testing::WithParamInterface<TLongReadCase> {};

TEST_P(LongRead, TheClockStandsUntilMoreComes) {
  TSound sound;  // outlives the player's threads
  TPlayer p(Clips().Path(GetParam().Clip));
  if (GetParam().Sound) {
    ASSERT_NO_FATAL_FAILURE(sound.Attach(p, Clips().Path(GetParam().Clip)));
  }
  TBaseZelPreviewWindow& w = p.w();
  TGdiPreviewEngine& v = p.t.Gdi();
  // One step of the clock; settled: once the engines hold what they can take.
  const auto step = [&](bool settled) {
    if (settled && GetParam().Sound) {
      ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    } else if (settled) {
      ASSERT_TRUE(test::WaitUntil([&] { return p.Full(); }));
    }
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    if (GetParam().Sound) sound.dev->Service();
    p.t.Process();
  };
  ASSERT_TRUE(w.Start());
  while (w.PlayPosition() < 4.0 && p.t.clock->Now() < 200) ASSERT_NO_FATAL_FAILURE(step(true));
  ASSERT_GE(w.PlayPosition(), 4.0);
  const double held_at = w.PlayPosition();
  const int skipped = v.Skipped_Frames();
  p.media->HoldReads(true);
  // The read comes once the engines have room again.
  while (!p.media->in_read && p.t.clock->Now() < 200) ASSERT_NO_FATAL_FAILURE(step(false));
  ASSERT_TRUE(p.media->in_read);
  // Five seconds of the clock with nothing read: what came before is played out in the first
  // (the sound's cache of two seconds at most), and the clock stands through the last.
  for (int i = 0; i < 400; ++i) ASSERT_NO_FATAL_FAILURE(step(false));
  const double stood = w.PlayPosition();
  for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(step(false));
  EXPECT_EQ(w.PlayPosition(), stood) << "the clock ran on with nothing read";
  EXPECT_LT(stood, held_at + 3.0);
  EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 0);
  p.media->HoldReads(false);
  while (p.t.log.count(PBE_PLAYBACK_FINISHED) == 0 && p.t.clock->Now() < 300)
    ASSERT_NO_FATAL_FAILURE(step(true));
  ASSERT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);
  EXPECT_EQ(p.last_number(), 249);
  EXPECT_NEAR(w.PlayPosition(), 249 / 25.0, 0.15);
  if (!GetParam().Sound) {
    EXPECT_EQ(v.Skipped_Frames(), skipped) << "pictures read after the wait were passed over";
  }
}

INSTANTIATE_TEST_SUITE_P(Playback, LongRead,
                         ::testing::Values(TLongReadCase{"PictureAlone", "video.mp4", false},
                                           TLongReadCase{"PictureAndSound", "av.mp4", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first picture waits for the painter (the user-interface thread is busy for half a
// second): the clock stands at that picture and the sound waits with it, so no picture is
// skipped at the start, and the sound starts with the first painted picture.
TEST_F(Playback, NoPictureIsSkippedAtTheStartWhileTheFirstWaitsToBePainted) {
  TSound sound;  // outlives the player's threads
  TPlayer p(Clips().Path("av.mp4"));
  ASSERT_NO_FATAL_FAILURE(sound.Attach(p, Clips().Path("av.mp4")));
  TBaseZelPreviewWindow& w = p.w();
  TGdiPreviewEngine& v = p.t.Gdi();
  ASSERT_TRUE(w.Start());
  for (int i = 0; i < 50; ++i) {  // nothing painted meanwhile
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
  }
  EXPECT_TRUE(w.StartHeld());
  EXPECT_EQ(v.Played_Frames(), 0);
  EXPECT_EQ(v.Skipped_Frames(), 0);
  int64_t frames = -1;
  EXPECT_TRUE(!sound.dev->Position(frames) || frames == 0)
      << frames << " frames played before the first picture";
  EXPECT_LT(w.sync_time(), 0.2) << "the clock stands at the first picture";

  // Painted: the clock and the sound start from it.
  p.t.Process();
  ASSERT_EQ(p.last_number(), 0);
  EXPECT_EQ(v.Played_Frames(), 1);
  for (int i = 0; i < 300 && p.last_number() < 50; ++i) {
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
    p.t.Process();
  }
  ASSERT_GE(p.last_number(), 50);
  EXPECT_FALSE(w.StartHeld());
  EXPECT_EQ(w.Sync(), sync_audio) << "the sound took the clock over";
  EXPECT_EQ(v.Skipped_Frames(), 0);
  EXPECT_TRUE(std::is_sorted(p.canvas.numbers.begin(), p.canvas.numbers.end()));
  for (size_t i = 1; i < p.canvas.numbers.size(); ++i)
    EXPECT_LE(p.canvas.numbers[i] - p.canvas.numbers[i - 1], 1) << "a picture was left out";
}

// A transport stream of 2 s of picture and a minute of sound, sought to 0:30 while playing: no
// picture follows the target, and the sound plays from it at once. The start held for the
// first picture after the seek waited its whole bound for a picture that could not come, the
// post thread waiting for room in the sound's queue meanwhile.
TEST_F(Playback, ASeekPastTheLastPicturePlaysTheSoundAtOnce) {
  const fs::path path = test::TempDir("engine_ts_sound_tail") / "va.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -f lavfi -i sine=duration=60 "
      "-c:v libx264 -pix_fmt yuv420p -c:a mp2 -f mpegts",
      path));
  TSound sound;  // outlives the player's threads
  TPlayer p(path.string());
  ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path.string()));
  TBaseZelPreviewWindow& w = p.w();
  const auto step = [&] {
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
    p.t.Process();
  };
  ASSERT_TRUE(w.Start());
  for (int i = 0; i < 300 && w.PlayPosition() < 0.5; ++i) ASSERT_NO_FATAL_FAILURE(step());
  ASSERT_GE(w.PlayPosition(), 0.5);
  constexpr double kTarget = 30;
  w.SetPlayPosition(kTarget);
  // The clock moves once the post thread has handed over what follows the seek and waits for
  // room. Settled engines do not say so: on a loaded machine the post thread was still decoding
  // the unit after the one that filled the sound's queue, and the steps taken meanwhile ran the
  // held start to its bound.
  ASSERT_TRUE(test::WaitUntil([&] { return w.SeekState() == ssArmed && w.PostWaiting(); }))
      << "the post thread did not fill the sound's queue after the seek";
  int steps = 0;  // of 10 ms on the clock, from the seek until the sound has played 0.5 s
  for (; steps < 500 && !(w.SeekState() == ssArmed && w.PlayPosition() >= kTarget + 0.5); ++steps)
    ASSERT_NO_FATAL_FAILURE(step());
  EXPECT_EQ(w.SeekState(), ssArmed);
  EXPECT_GE(w.PlayPosition(), kTarget + 0.5);
  EXPECT_LE(steps, 100) << "the clock stood " << (steps - 50) * 0.01 << " s at the target";
  std::printf("the sound played 0.5 s after %.2f s of the clock\n", steps * 0.01);
  EXPECT_LT(w.PlayPosition(), kTarget + 1.5) << "the sound did not play from the target";
  EXPECT_FALSE(w.StartHeld());
}

// A canvas that tells each picture's number as it is painted.
struct TTimedCanvas : TNumberCanvas {
  std::function<void(int)> on_paint;
  void DrawPicture(const TZelPictureBase& pict) override {
    TNumberCanvas::DrawPicture(pict);
    on_paint(numbers.back());
  }
};

TEST_F(Playback, BurstsAndWhitePicturesMeetWithin40ms) {
  TSound sound;  // outlives the player's threads
  TPlayer p(Clips().Path("av.mp4"));
  TBaseZelPreviewWindow& w = p.w();
  ASSERT_NO_FATAL_FAILURE(sound.Attach(p, Clips().Path("av.mp4")));
  TResetMarkingDevice* dev = sound.dev;
  // Paint times on the clock, by picture number.
  std::map<int, double> painted;
  TTimedCanvas canvas;
  canvas.on_paint = [&](int n) { painted.emplace(n, p.t.clock->Now()); };
  w.RepaintCanvas = &canvas;
  ASSERT_TRUE(w.Start());

  // (clock, frames the device has played) after each step.
  std::vector<std::pair<double, int64_t>> played;
  for (int i = 0; i < 1200 && p.t.log.count(PBE_PLAYBACK_FINISHED) == 0; ++i) {
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    dev->Service();
    p.t.Process();
    int64_t frames = 0;
    if (dev->Position(frames)) played.emplace_back(p.t.clock->Now(), frames);
  }
  ASSERT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);

  // The bursts' first frames in what the device received (48 kHz stereo float).
  const std::vector<float> rec = dev->RecordedAs<float>();
  std::vector<int64_t> bursts;
  int64_t quiet = 48000;  // frames of silence before the current one
  for (size_t f = 0; f * 2 < rec.size(); ++f) {
    const bool loud = std::fabs(rec[2 * f]) > 0.2f;
    if (loud && quiet > 24000) bursts.push_back(int64_t(f));
    quiet = loud ? 0 : quiet + 1;
  }
  ASSERT_GE(bursts.size(), 9u) << rec.size() / 2 << " frames received";
  // The clock time at which the device had played past a frame.
  auto consumed = [&](int64_t frame) {
    for (const auto& [clock, frames] : played)
      if (frames > frame) return clock;
    return -1.0;
  };
  double worst = 0;
  for (size_t s = 0; s < bursts.size() && s < 10; ++s) {
    SCOPED_TRACE("second " + std::to_string(s));
    const auto white = painted.find(int(s) * 25);
    ASSERT_NE(white, painted.end());
    const double heard = consumed(bursts[s]);
    ASSERT_GE(heard, 0);
    EXPECT_LT(std::fabs(heard - white->second), 0.040) << "heard " << heard << " seen " << white->second;
    worst = std::max(worst, std::fabs(heard - white->second));
  }
  std::printf("largest offset between burst and white picture: %.1f ms\n", worst * 1000);
}

// The engine clips' pictures: the frame's number in binary in the top half, the bottom half white
// on each whole second.
constexpr char kNumberedLuma[] =
    "if(lt(Y,H/2),255*mod(floor(N/pow(2,15-floor(X*16/W))),2),255*eq(mod(N,25),0))";

// Two recordings joined: the same 3 s transport stream written twice in one file, so the clock
// runs from 1.4 s to 4.4 s and then steps back by less than 3 s to 1.4 s. The whole 6 s play on
// one rising line: every picture drawn in the order of the file (0 to 74 twice), and each
// second's burst of sound heard with its white picture, the second recording's as the first's.
TEST_F(Playback, ARecordingJoinedToItselfPlaysBothCopiesInOrder) {
  const fs::path dir = test::TempDir("engine_joined");
  const fs::path part = dir / "part.ts";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      std::string("-f lavfi -i \"color=black:size=320x180:rate=25:duration=3,format=yuv420p,geq=lum='") +
          kNumberedLuma +
          "':cb=128:cr=128\" -f lavfi -i "
          "\"aevalsrc='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=3\" "
          "-c:v libx264 -preset veryfast -crf 12 -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k -f mpegts",
      part));
  const std::vector<uint8_t> once = test::ReadWholeFile(part);
  std::vector<uint8_t> joined = once;
  joined.insert(joined.end(), once.begin(), once.end());
  const fs::path path = dir / "joined.ts";
  test::WriteWholeFile(path, joined);
  ASSERT_EQ(test::FfprobeCounts(path.string()).at(0), 150);

  TSound sound;  // outlives the player's threads
  TPlayer p(path.string());
  ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path.string()));
  TBaseZelPreviewWindow& w = p.w();
  // Each paint's number and clock, in order.
  std::vector<std::pair<int, double>> painted;
  TTimedCanvas canvas;
  canvas.on_paint = [&](int n) { painted.emplace_back(n, p.t.clock->Now()); };
  w.RepaintCanvas = &canvas;
  ASSERT_TRUE(w.Start());
  std::vector<std::pair<double, int64_t>> played;  // (clock, frames the device has played)
  for (int i = 0; i < 1200 && p.t.log.count(PBE_PLAYBACK_FINISHED) == 0; ++i) {
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
    p.t.Process();
    int64_t frames = 0;
    if (sound.dev->Position(frames)) played.emplace_back(p.t.clock->Now(), frames);
  }
  ASSERT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);

  TGdiPreviewEngine& v = p.t.Gdi();
  EXPECT_EQ(v.Received_Frames(), 150);
  EXPECT_GE(v.Played_Frames(), 145) << v.Skipped_Frames() << " skipped";
  EXPECT_NEAR(w.PlayPosition(), 6.0, 0.25) << "the clock ran over both copies";
  // Two rising runs of numbers, the second from the first copy's start again.
  size_t turn = 0;
  for (size_t i = 1; i < painted.size(); ++i)
    if (painted[i].first < painted[i - 1].first) {
      EXPECT_EQ(turn, 0u) << "a second turn back at paint " << i;
      turn = i;
    }
  ASSERT_GT(turn, 0u) << "the second copy was never shown";
  EXPECT_EQ(painted[turn - 1].first, 74);
  EXPECT_EQ(painted[turn].first, 0);
  // The white pictures in order of painting: 0, 25, 50 of each copy.
  std::vector<double> whites;  // when each was first painted
  for (size_t i = 0; i < painted.size(); ++i)
    if (painted[i].first % 25 == 0 && (i == 0 || painted[i - 1].first != painted[i].first))
      whites.push_back(painted[i].second);
  ASSERT_EQ(whites.size(), 6u);
  const std::vector<float> rec = sound.dev->RecordedAs<float>();
  std::vector<int64_t> bursts;
  int64_t quiet = 48000;
  for (size_t f = 0; f * 2 < rec.size(); ++f) {
    const bool loud = std::fabs(rec[2 * f]) > 0.2f;
    if (loud && quiet > 24000) bursts.push_back(int64_t(f));
    quiet = loud ? 0 : quiet + 1;
  }
  ASSERT_EQ(bursts.size(), 6u) << rec.size() / 2 << " frames received";
  auto consumed = [&](int64_t frame) {
    for (const auto& [clock, frames] : played)
      if (frames > frame) return clock;
    return -1.0;
  };
  // Each copy lasts 3.09 s on the line (its sound ends last), and its sound starts 0.06 s after
  // its pictures: the sound plays on over that gap at the join, so the first white picture after
  // it comes up to that much after its burst.
  for (size_t s = 0; s < 6; ++s) {
    SCOPED_TRACE("second " + std::to_string(s));
    const double heard = consumed(bursts[s]);
    EXPECT_NEAR(heard, whites[s], s == 3 ? 0.065 : 0.04);
    if (s > 0) {
      EXPECT_NEAR(whites[s] - whites[s - 1], s == 3 ? 1.09 : 1.0, 0.05) << "a second of the line, on time";
    }
  }
}

// Two parts of H.264 with two B-frames between references, cut from one numbered 4 s clip, joined
// into one MP4 by FFmpeg's concat reader without re-encoding: the pictures 0 to 99 on one line,
// each part's first pictures stamped before its key frame. Played with its sound, every picture
// is painted, in order, none more than one frame period (and a step of the clock) after the one
// before it, across the join
// as anywhere else.
TEST_F(Playback, TwoPartsWithBFramesJoinedIntoOneMp4PlayWithoutAHole) {
  const fs::path dir = test::TempDir("engine_joined_mp4");
  const std::string source =
      std::string("-f lavfi -i \"color=black:size=320x180:rate=25:duration=4,format=yuv420p,geq=lum='") +
      kNumberedLuma + "':cb=128:cr=128\" -f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=4\" ";
  const std::string coding =
      "-c:v libx264 -preset veryfast -x264-params bframes=2:b-adapt=0:keyint=25:scenecut=0 -pix_fmt yuv420p "
      "-c:a aac ";
  ASSERT_TRUE(test::MakeWithFfmpeg(source + "-t 2 " + coding, dir / "part1.mp4"));
  ASSERT_TRUE(test::MakeWithFfmpeg(source + "-ss 2 -t 2 " + coding, dir / "part2.mp4"));
  {
    std::ofstream list(dir / "parts.txt");
    list << "file '" << (dir / "part1.mp4").string() << "'\nfile '" << (dir / "part2.mp4").string() << "'\n";
  }
  const fs::path path = dir / "joined.mp4";
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f concat -safe 0 -i " + test::Quote((dir / "parts.txt").string()) + " -c copy", path));
  ASSERT_EQ(test::FfprobeCounts(path.string()).at(0), 100);

  TSound sound;  // outlives the player's threads
  TPlayer p(path.string());
  ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path.string()));
  TBaseZelPreviewWindow& w = p.w();
  std::vector<std::pair<int, double>> painted;  // each paint's number and place on the media's line
  TTimedCanvas canvas;
  canvas.on_paint = [&](int n) { painted.emplace_back(n, w.PlayPosition()); };
  w.RepaintCanvas = &canvas;
  ASSERT_TRUE(w.Start());
  for (int i = 0; i < 1200 && p.t.log.count(PBE_PLAYBACK_FINISHED) == 0; ++i) {
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
    p.t.Process();
  }
  ASSERT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1);
  TGdiPreviewEngine& v = p.t.Gdi();
  EXPECT_EQ(v.Received_Frames(), 100);
  EXPECT_EQ(v.Skipped_Frames(), 0);
  // Each picture's first paint, in order. The first is painted as soon as it is there (the clock
  // waits for it), so the time from it to the second is not a frame's.
  std::vector<std::pair<int, double>> first;
  for (const auto& [n, at] : painted)
    if (first.empty() || first.back().first != n) first.emplace_back(n, at);
  std::string shown;
  for (size_t i = 1; i < first.size(); ++i)
    if (first[i].first != first[i - 1].first + 1 || (i > 1 && first[i].second - first[i - 1].second > 0.06))
      shown += std::to_string(first[i - 1].first) + " at " + std::to_string(first[i - 1].second) +
               " s, then " + std::to_string(first[i].first) + " at " + std::to_string(first[i].second) +
               " s\n";
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().first, 0);
  EXPECT_EQ(first.back().first, 99);
  EXPECT_EQ(first.size(), 100u) << shown;
  EXPECT_TRUE(shown.empty()) << "pictures left out or late:\n" << shown;
}

// Stills over 30 s of sound (numbered as the engine clips' pictures), decoded on eight threads as
// the player decodes: each still is painted at its own time after the first, on the clock the
// user watches by, none passed over. Two seconds apart, one intra picture each, in four
// containers. Three seconds apart as x264 codes a slide show by default, in Matroska: the
// encoder's look-ahead holds the pictures until its end, so the muxer writes 20 s of sound before
// the first still; with B-frames, the decoder hands a still out only once two later ones went in,
// and the container has no decoding times (FFmpeg guesses the frame rate 1000/1, its time base).
// A still decoded a period or two before its time fills the queue of pictures, and the sound,
// not decoded meanwhile, runs out: the clock stands and every later still comes late.
TEST_F(Playback, StillsSecondsApartArePaintedAtTheirTimeOnEightDecoderThreads) {
  const fs::path dir = test::TempDir("engine_stills");
  struct TCase {
    const char* name;
    int period;          // seconds between stills
    const char* coding;  // of pictures and sound
    double late;         // seconds a still may come after its time
  };
  for (const TCase& c : {TCase{"stills_ac3.mkv", 2, "-preset ultrafast -g 1 -bf 0 -c:a ac3 -b:a 128k", 0.5},
                         TCase{"stills_aac.mp4", 2, "-preset ultrafast -g 1 -bf 0 -c:a aac", 0.5},
                         TCase{"stills_aac.ts", 2, "-preset ultrafast -g 1 -bf 0 -c:a aac", 0.5},
                         TCase{"stills_ac3.ts", 2, "-preset ultrafast -g 1 -bf 0 -c:a ac3 -b:a 128k", 0.5},
                         TCase{"slides.mkv", 3, "-x264-params scenecut=0:b-adapt=0 -c:a aac", 0.2},
                         TCase{"slides_bf0.mkv", 3, "-bf 0 -c:a aac", 0.2}}) {
    SCOPED_TRACE(c.name);
    const int stills = 30 / c.period;
    const fs::path path = dir / c.name;
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i \"color=black:size=320x180:rate=1/" + std::to_string(c.period) +
            ":duration=30,format=yuv420p,geq=lum='" + kNumberedLuma +
            "':cb=128:cr=128\" -f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=30\" -c:v libx264 "
            "-pix_fmt yuv420p " +
            c.coding,
        path));
    ASSERT_EQ(test::FfprobeCounts(path.string()).at(0), stills);
    TSound sound;  // outlives the player's threads
    TPlayer p(path.string());
    ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path.string(), 8));
    TBaseZelPreviewWindow& w = p.w();
    // Each still's first paint on the clock.
    std::map<int, double> first;
    TTimedCanvas canvas;
    canvas.on_paint = [&](int n) { first.emplace(n, p.t.clock->Now()); };
    w.RepaintCanvas = &canvas;
    ASSERT_TRUE(w.Start());
    for (int i = 0; i < 4000 && p.t.log.count(PBE_PLAYBACK_FINISHED) == 0; ++i) {
      ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
      ASSERT_TRUE(p.t.clock->Advance(0.01));
      sound.dev->Service();
      p.t.Process();
    }
    // Seconds since the first still was painted.
    const double start = first.empty() ? 0 : first.begin()->second;
    std::string shown;
    for (const auto& [n, at] : first)
      shown += std::to_string(n) + " at " + std::to_string(at - start) + " s\n";
    EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1) << "clock at " << w.PlayPosition() << "\n" << shown;
    EXPECT_EQ(p.t.Gdi().Received_Frames(), stills);
    EXPECT_EQ(p.t.Gdi().Skipped_Frames(), 0) << shown;
    // Every still is painted, each first at its time or a little after.
    EXPECT_EQ(first.size(), size_t(stills)) << shown;
    ASSERT_EQ(first.count(0), 1u) << shown;
    double latest = 0;
    for (const auto& [n, at] : first) {
      SCOPED_TRACE("still " + std::to_string(n));
      EXPECT_GE(at - start, double(c.period) * n - 0.05) << shown;
      EXPECT_LE(at - start, double(c.period) * n + c.late) << shown;
      latest = std::max(latest, at - start - double(c.period) * n);
    }
    std::printf("%s: %d of %d stills painted, the latest %.2f s after its time\n", c.name, int(first.size()),
                stills, latest);
  }
}

// x264 as a user codes a slide show, its B-frames kept whatever the stills hold.
constexpr char kSlideBFrames[] = "-x264-params scenecut=0:b-adapt=0";

// A slide show as users make one (an output rate of one still per period), its stills numbered
// as the engine clips' pictures: length seconds of stills, coded as coding says, with sound
// seconds of sound from the start (0: none). Coding that names no video codec, sound codec or
// output rate of its own gets x264, AAC and one still per period.
bool MakeSlideShow(const fs::path& path, int period, int length, const std::string& coding, int sound) {
  const auto says = [&](const char* option) { return coding.find(option) != std::string::npos; };
  const std::string rate = "1/" + std::to_string(period);
  return test::MakeWithFfmpeg(
      "-f lavfi -i \"color=black:size=320x180:rate=" + rate + ":duration=" + std::to_string(length) +
          ",format=yuv420p,geq=lum='" + kNumberedLuma + "':cb=128:cr=128\" " +
          (sound ? "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)':s=48000:d=" + std::to_string(sound) + "\" " +
                       (says("-c:a ") ? "" : "-c:a aac ")
                 : "-an ") +
          (says("-c:v ") ? "" : "-c:v libx264 -pix_fmt yuv420p ") + (says("-r ") ? "" : "-r " + rate + " ") +
          coding,
      path);
}

// MJPEG in AVI as users make a slide show, one still per period; with sound, 16-bit PCM.
constexpr char kSlideMjpeg[] = "-c:v mjpeg";
constexpr char kSlideMjpegPcm[] = "-c:v mjpeg -c:a pcm_s16le";
// MPEG-2 stills in a transport stream at a coded rate of 25 pictures a second, each still's time
// kept: the decoding times a still before the presentation times (the first shown at 6.4 s), and
// every picture said to last 1/25 s.
constexpr char kSlideMpeg2Ts[] = "-c:v mpeg2video -r 25 -fps_mode passthrough";

// The length ffprobe reads in a file's header, seconds.
double ProbedLength(const fs::path& path) {
  const std::vector<std::string> lines = test::Ffprobe("-show_entries format=duration", path.string());
  return lines.empty() ? -1 : std::atof(lines[0].c_str());
}

// Numbered stills as users make slide shows (an output rate of one still per period), watched on
// the seek bar: each still is first painted when the bar reads its time, none is passed over,
// and the bar's length is the show's. Without sound the clock runs by itself from the first
// picture. Matroska gives its first pictures no decoding time (FFmpeg guesses them from the
// fourth on), and x264's B-frames put the first decoding time of an MP4 two stills before the
// first still is shown; with sound, the sound starts with the first still. The last still is
// shown its period, also after a sound that ended before it, and also when it lasts longer than
// ten seconds. The bar reads the show's length from the first still on, also where B-frames put
// the first decoding time stills of ten seconds and more before the first still. Behind 40 s of
// sound in MP4 the decoder gives up the last two stills only when drained at the file's end,
// which the reading, paced by the sound, must reach before their times. MPEG-2 stills in a
// transport stream say each picture lasts 1/25 s and have no length in a header: the bar's
// length is the one ffprobe reads, to the last still's start and a little more, and the last
// still is still shown its period.
TEST_F(Playback, SlideShowsPaintEachStillWhenTheSeekBarReadsItsTime) {
  const fs::path dir = test::TempDir("engine_slide_shows");
  struct TCase {
    const char* name;
    int period;  // seconds between stills
    int length;  // seconds
    const char* coding;
    int sound;                // seconds of sound from the start, 0 for none
    bool told_short = false;  // ffprobe's length ends inside the last still, not after it
  };
  for (const TCase& c :
       {TCase{"quiet.mkv", 2, 20, "-bf 0", 0}, TCase{"quiet_bframes.mkv", 5, 40, kSlideBFrames, 0},
        TCase{"quiet_bf0.mp4", 2, 20, "-bf 0", 0}, TCase{"quiet_bframes.mp4", 5, 40, kSlideBFrames, 0},
        TCase{"sound_bframes.mp4", 3, 30, kSlideBFrames, 30}, TCase{"short_sound.mkv", 2, 12, "-bf 0", 5},
        TCase{"long_stills.mkv", 15, 60, kSlideBFrames, 0},
        TCase{"long_stills.mp4", 15, 60, kSlideBFrames, 0},
        TCase{"longer_stills.mp4", 30, 90, kSlideBFrames, 0},
        TCase{"sound_bframes_5s.mp4", 5, 40, kSlideBFrames, 40},
        TCase{"mpeg2.ts", 5, 40, kSlideMpeg2Ts, 0, true}}) {
    SCOPED_TRACE(c.name);
    const int stills = c.length / c.period;
    const fs::path path = dir / c.name;
    ASSERT_TRUE(MakeSlideShow(path, c.period, c.length, c.coding, c.sound));
    ASSERT_EQ(test::FfprobeCounts(path.string()).at(0), stills);
    // Where ffprobe's length ends inside the last still, it adds to the still's start a while
    // of its own guess (1/4 s, from a rate it measures over the stills), the bar the 1/25 s the
    // stream tells: they agree within the difference.
    const double probed = ProbedLength(path), length_slack = c.told_short ? 0.25 : 0.05;
    if (c.told_short) {
      ASSERT_GT(probed, c.length - c.period);
      ASSERT_LT(probed, c.length - c.period + 1.0);
    } else {
      ASSERT_NEAR(probed, c.length, 0.05);
    }
    TSound sound;  // outlives the player's threads
    TPlayer p(path.string(), 8, false);
    if (c.sound) {
      ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path.string(), 8));
    }
    TBaseZelPreviewWindow& w = p.w();
    // Each still's first paint, as the seek bar reads then, and the bar's length at the first.
    std::map<int, double> first;
    double first_length = -1;
    TTimedCanvas canvas;
    canvas.on_paint = [&](int n) {
      if (first.empty()) first_length = w.PlayDuration();
      first.emplace(n, w.PlayPosition());
    };
    w.RepaintCanvas = &canvas;
    ASSERT_TRUE(w.Start());
    const auto finished = [&] { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; };
    if (c.sound) {
      for (int i = 0; i < (c.length + 10) * 100 && !finished(); ++i) {
        ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
        ASSERT_TRUE(p.t.clock->Advance(0.01));
        sound.dev->Service();
        p.t.Process();
      }
    } else {
      p.StepUntil(finished, c.length + 10);
      ASSERT_FALSE(p.HasFailure());
    }
    std::string shown;
    for (const auto& [n, at] : first) shown += std::to_string(n) + " at " + std::to_string(at) + " s\n";
    EXPECT_EQ(p.t.log.count(PBE_PLAYBACK_FINISHED), 1) << "the bar at " << w.PlayPosition() << "\n" << shown;
    EXPECT_NEAR(first_length, probed, length_slack) << "the bar's length at the first still";
    EXPECT_NEAR(w.PlayDuration(), probed, length_slack) << "the bar's length";
    // The last still is shown for its whole period: the show ends when the bar reads the show's
    // length (past the bar's, where that ends inside the last still).
    EXPECT_NEAR(w.PlayPosition(), c.length, 0.2) << "the bar at the end\n" << shown;
    EXPECT_EQ(p.t.Gdi().Skipped_Frames(), 0) << shown;
    EXPECT_EQ(first.size(), size_t(stills)) << shown;
    double latest = 0;
    for (const auto& [n, at] : first) {
      SCOPED_TRACE("still " + std::to_string(n));
      EXPECT_GE(at, double(c.period) * n - 0.05) << shown;
      EXPECT_LE(at, double(c.period) * n + 0.2) << shown;
      latest = std::max(latest, std::abs(at - double(c.period) * n));
    }
    std::printf("%s: %d of %d stills painted, the farthest %.2f s from its time on the bar\n", c.name,
                int(first.size()), stills, latest);
  }
}

// A player of a slide show, with or without its sound, stepped on the manual clock.
struct TShowPlayer {
  TSound sound;              // outlives the player's threads
  std::vector<int> painted;  // the number of each paint, in order
  TTimedCanvas canvas;       // outlives the player
  TPlayer p;
  bool with_sound;

  TShowPlayer(const fs::path& path, bool sounding) : p(path.string(), 8, false), with_sound(sounding) {
    if (with_sound) sound.Attach(p, path.string(), 8);
    canvas.on_paint = [this](int n) { painted.push_back(n); };
    p.w().RepaintCanvas = &canvas;
  }
  TBaseZelPreviewWindow& w() { return p.w(); }
  int last() const { return painted.empty() ? -1 : painted.back(); }
  bool finished() { return p.t.log.count(PBE_PLAYBACK_FINISHED) > 0; }
  void Step() {
    if (!with_sound) return p.Step();
    ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
    ASSERT_TRUE(p.t.clock->Advance(0.01));
    sound.dev->Service();
    p.t.Process();
  }
  // Steps until pred holds or the clock went on by max seconds; true when pred held.
  template <class Pred>
  bool StepUntil(Pred pred, double max) {
    for (double s = 0; s < max; s += 0.01) {
      if (pred()) return true;
      Step();
      if (TPlayer::HasFailure()) return false;
    }
    return pred();
  }
};

// Exact seeks into slide shows of 5 s stills, playing and paused: the still whose time covers
// the target is painted and the bar reads the target (at 28.0 the still of 25 s, not the one of
// 30 s). A seek into the last still shows it for the rest of its time: the show ends when the
// bar reads its length, as long after the landing (or the resume) as was left of the still.
// Without sound in Matroska, with B-frames in MP4, and with sound and B-frames in Matroska, where
// the still of 35 s comes out of the decoder only when it is drained at the file's end. MJPEG in
// AVI, with and without PCM sound, where the first seek after the start is the one that counts;
// and MPEG-2 stills in a transport stream whose first still is shown at 6.4 s, its decoding
// times a still before, each picture said to last 1/25 s.
TEST_F(Playback, AnExactSeekInASlideShowShowsTheStillThatCoversItsTime) {
  const fs::path dir = test::TempDir("engine_slide_show_seeks");
  constexpr int kPeriod = 5, kLength = 40, kStills = kLength / kPeriod;
  struct TCase {
    const char* name;
    const char* coding;
    bool sound;
  };
  for (const TCase& c :
       {TCase{"quiet.mkv", "-bf 0", false}, TCase{"quiet_bframes.mp4", kSlideBFrames, false},
        TCase{"sound_bframes.mkv", kSlideBFrames, true}, TCase{"mjpeg.avi", kSlideMjpeg, false},
        TCase{"mjpeg_pcm.avi", kSlideMjpegPcm, true}, TCase{"mpeg2.ts", kSlideMpeg2Ts, false}}) {
    const fs::path path = dir / c.name;
    ASSERT_TRUE(MakeSlideShow(path, kPeriod, kLength, c.coding, c.sound ? kLength : 0));
    for (const bool paused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (paused ? ", paused" : ", playing"));
      TShowPlayer show(path, c.sound);
      ASSERT_FALSE(TPlayer::HasFailure());
      TBaseZelPreviewWindow& w = show.w();
      ASSERT_TRUE(w.Start());
      ASSERT_TRUE(show.StepUntil([&] { return show.last() == 0; }, 5.0));
      if (paused) {
        ASSERT_TRUE(w.Pause());
      }
      for (const double target : {28.0, 12.5, 31.0, 36.0}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(show.StepUntil([&] { return w.SeekState() == ssArmed; }, 1.0));
        const size_t before = show.painted.size();
        w.SetPlayPosition(target);
        const int wanted = int(target) / kPeriod;
        const bool landed = show.StepUntil(
            [&] { return w.SeekState() == ssArmed && show.painted.size() > before && show.last() == wanted; },
            3.0);
        std::string seen;
        for (size_t i = before; i < show.painted.size() && i < before + 20; ++i)
          seen += std::to_string(show.painted[i]) + " ";
        ASSERT_TRUE(landed) << "the bar at " << w.PlayPosition()
                            << ", stills painted since the seek: " << seen;
        EXPECT_GE(w.PlayPosition(), target - 0.01);
        EXPECT_LE(w.PlayPosition(), target + (paused ? 0.01 : 0.2));
        std::printf("%s, %s: a seek to %.1f paints the still of %d s with the bar at %.3f\n", c.name,
                    paused ? "paused" : "playing", target, show.last() * kPeriod, w.PlayPosition());
      }
      // In the last still, 4 s of it left: it stays that long.
      if (paused) {
        ASSERT_TRUE(w.Resume());
      }
      const double from = w.PlayPosition(), at = show.p.t.clock->Now();
      ASSERT_TRUE(show.StepUntil([&] { return show.finished(); }, kLength - from + 5.0));
      EXPECT_NEAR(show.p.t.clock->Now() - at, kLength - from, 0.3) << "the last still's rest";
      EXPECT_NEAR(w.PlayPosition(), kLength, 0.2) << "the bar at the end";
      EXPECT_EQ(show.last(), kStills - 1);
    }
  }
}

// A slide show read to its end, its last still on screen: a seek back flushes what was queued,
// and until the post thread has made it nothing of the media is left to show. The pulses that
// come meanwhile (a loaded machine gives them time) must not take that for the media's end:
// the seek lands, and the show plays on from the still that covers the target.
TEST_F(Playback, ASeekBackFromTheEndOfAShowReadToItsEndIsNotTakenForItsEnd) {
  const fs::path dir = test::TempDir("engine_slide_show_seek_back");
  const fs::path path = dir / "quiet.mkv";
  ASSERT_TRUE(MakeSlideShow(path, 2, 20, "-bf 0", 0));
  TShowPlayer show(path, false);
  TBaseZelPreviewWindow& w = show.w();
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(show.StepUntil([&] { return w.PlayPosition() >= 18.6; }, 25.0));
  ASSERT_EQ(show.last(), 9);
  ASSERT_TRUE(show.StepUntil([&] { return w.SeekState() == ssArmed; }, 1.0));
  show.p.media->Hold(true);
  const int seeks = show.p.media->seeks;
  w.SetPlayPosition(5.0, true);  // as the window asks, the queues flushed
  ASSERT_TRUE(test::WaitUntil([&] { return show.p.media->seeks > seeks; })) << "the seek was not taken";
  // The seek is held before it is made: a second of pulses meanwhile. The post thread makes the
  // seek under the playback list's lock, which the end's look takes too: a pulse that comes once
  // the post thread has the seek waits for it (so the clock's steps are bounded looks here), and
  // only a pulse that comes first, before the post thread woke, meets the emptied queues. The
  // request wakes the pulse at once: on a quiet machine it comes first.
  for (int i = 0; i < 10; ++i) {
    show.p.t.clock->Advance(0.1, 200);
    show.p.t.Process();
  }
  EXPECT_FALSE(show.finished()) << "ended while the seek was under way";
  show.p.media->Hold(false);
  ASSERT_TRUE(show.StepUntil([&] { return w.SeekState() == ssArmed && show.last() == 2; }, 3.0))
      << "the still painted: " << show.last();
  EXPECT_NEAR(w.PlayPosition(), 5.0, 0.2);
  EXPECT_FALSE(show.finished());
}

// Sought back while paused, a slide show lands on a still painted while paused: the start held
// for it is released then, and the clock runs from the first pulse after the resume. No pulse
// runs between that paint and the resume (the window's pulses held meanwhile, as a loaded
// machine may hold the pulse thread, and the resume's own comes while they are held): the
// landing's still stays the rest of its while from the resume, and the next one is painted when
// the bar reads its time.
TEST_F(Playback, AShowSoughtWhilePausedPlaysOnFromTheLandingPaintedBeforeTheResume) {
  const fs::path path = test::TempDir("engine_slide_show_paused_landing") / "quiet.mkv";
  ASSERT_TRUE(MakeSlideShow(path, 5, 40, "-bf 0", 0));
  TShowPlayer show(path, false);
  TBaseZelPreviewWindow& w = show.w();
  bool hold = false;  // the pulses are held once the landing's still is painted
  show.canvas.on_paint = [&](int n) {
    show.painted.push_back(n);
    if (hold && n == 0) {
      hold = false;
      w.SetEnabled(false);
    }
  };
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(show.StepUntil([&] { return w.PlayPosition() >= 11.0; }, 15.0));
  ASSERT_TRUE(w.Pause());
  ASSERT_TRUE(show.StepUntil([&] { return w.SeekState() == ssArmed; }, 1.0));
  hold = true;
  w.SetPlayPosition(2.5);  // back: the media is sought, and the start held for the landing
  ASSERT_TRUE(show.StepUntil([&] { return !w.Enabled(); }, 3.0)) << "the landing was not painted";
  ASSERT_FALSE(w.StartHeld()) << "the paint released the start";
  ASSERT_TRUE(w.Resume());
  w.SetEnabled(true);
  const double at = show.p.t.clock->Now();
  ASSERT_TRUE(show.StepUntil([&] { return show.last() == 1; }, 5.0))
      << "the bar at " << w.PlayPosition() << ", the still painted: " << show.last();
  EXPECT_NEAR(w.PlayPosition(), 5.0, 0.2);
  EXPECT_NEAR(show.p.t.clock->Now() - at, 2.5, 0.2) << "the clock ran from the resume";
}

// Paused inside its last still for 6 s, a slide show keeps the rest of that still's time: it
// ends when the bar reads its length, as long after the resume as was left of the still.
TEST_F(Playback, APauseInTheLastStillKeepsTheRestOfItsTime) {
  const fs::path dir = test::TempDir("engine_slide_show_pause");
  struct TCase {
    const char* name;
    int period, length;
    const char* coding;
    double pause_at;  // seconds on the bar
  };
  for (const TCase& c :
       {TCase{"quiet.mkv", 2, 20, "-bf 0", 18.6}, TCase{"quiet_bframes.mp4", 5, 20, kSlideBFrames, 16.0}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    ASSERT_TRUE(MakeSlideShow(path, c.period, c.length, c.coding, 0));
    TShowPlayer show(path, false);
    TBaseZelPreviewWindow& w = show.w();
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(show.StepUntil([&] { return w.PlayPosition() >= c.pause_at; }, c.length + 5.0));
    ASSERT_EQ(show.last(), c.length / c.period - 1);
    ASSERT_TRUE(w.Pause());
    for (int i = 0; i < 600; ++i) ASSERT_NO_FATAL_FAILURE(show.Step());
    EXPECT_FALSE(show.finished()) << "ended while paused";
    const double from = w.PlayPosition(), at = show.p.t.clock->Now();
    ASSERT_TRUE(w.Resume());
    ASSERT_TRUE(show.StepUntil([&] { return show.finished(); }, c.length - from + 5.0));
    EXPECT_NEAR(show.p.t.clock->Now() - at, c.length - from, 0.3) << "the last still's rest after the resume";
    EXPECT_NEAR(w.PlayPosition(), c.length, 0.2) << "the bar at the end";
  }
}

// Plays the numbered film at 25 pictures a second from its start, then seeks it exactly while
// paused: the seek bar reads the time of the picture painted.
void WatchTheBarAgainstThePictures(const fs::path& path) {
  TPlayer p(path.string(), 8, false);
  TBaseZelPreviewWindow& w = p.w();
  // Each paint's picture and the bar's reading then.
  std::vector<std::pair<int, double>> painted;
  TTimedCanvas canvas;
  canvas.on_paint = [&](int n) { painted.emplace_back(n, w.PlayPosition()); };
  w.RepaintCanvas = &canvas;
  const auto last = [&] { return painted.empty() ? -1 : painted.back().first; };
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(p.StepUntil([&] { return last() >= 50; }, 5.0));
  ASSERT_EQ(painted.front().first, 0);
  // Played, the bar reads within a picture's time (and a step of the clock) after the picture's.
  std::string off;
  for (const auto& [n, at] : painted)
    if (at < n / 25.0 - 0.002 || at > n / 25.0 + 0.05)
      off += "picture " + std::to_string(n) + " at " + std::to_string(at) + " s\n";
  EXPECT_TRUE(off.empty()) << off;
  ASSERT_TRUE(w.Pause());
  p.Step();
  for (const int n : {250, 37, 180, 0}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(p.StepUntil([&] { return w.SeekState() == ssArmed; }, 1.0));
    const int seeks = p.media->seeks;
    w.SetPlayPosition(n / 25.0);
    ASSERT_TRUE(p.StepUntil([&] { return p.media->seeks > seeks && w.SeekState() == ssArmed; }, 2.0));
    EXPECT_TRUE(p.StepUntil([&] { return last() == n; }, 1.0))
        << "the bar at " << w.PlayPosition() << " shows picture " << last();
    EXPECT_NEAR(w.PlayPosition(), n / 25.0, 0.002);
  }
}

// Films at 25 pictures a second coded by x264 with its default B-frames, in MP4 (decoding times
// before the first picture's) and in Matroska (none for the first pictures): the seek bar reads
// the time of the picture painted, from the first picture on, while playing and after exact
// seeks (the picture of 10 s at 10.000 s).
TEST_F(Playback, TheSeekBarReadsThePaintedPicturesTimeInFilmsWithBFrames) {
  const fs::path dir = test::TempDir("engine_bar_bframes");
  for (const char* name : {"film.mp4", "film.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    ASSERT_TRUE(test::MakeWithFfmpeg(std::string("-f lavfi -i \"color=black:size=320x180:rate=25:duration=12,"
                                                 "format=yuv420p,geq=lum='") +
                                         kNumberedLuma +
                                         "':cb=128:cr=128\" -c:v libx264 -preset veryfast -pix_fmt yuv420p",
                                     path));
    ASSERT_EQ(test::FfprobeCounts(path.string()).at(0), 300);
    WatchTheBarAgainstThePictures(path);
  }
}

// Ogg clips of 2.9 s made here: Theora pictures numbered as the engine clips' with Vorbis sound,
// and the sound alone in Vorbis and in Opus, a 10 ms burst at each half second. The Ogg muxer
// makes pages of about a second, so each stream's last page runs from about 2.0 s to the end.
const fs::path& OggClips() {
  static const fs::path dir = [] {
    fs::path d = test::TempDir("engine_ogg");
    const std::string video =
        "-f lavfi -i \"color=black:size=320x180:rate=25:duration=2.9,format=yuv420p,geq=lum='" +
        std::string(kNumberedLuma) + "':cb=128:cr=128\"";
    const std::string sound =
        "-f lavfi -i \"aevalsrc='if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=2.9\"";
    EXPECT_TRUE(test::MakeWithFfmpeg(video + " " + sound + " -c:v libtheora -q:v 8 -g 25 -c:a libvorbis",
                                     d / "av.ogv"));
    EXPECT_TRUE(test::MakeWithFfmpeg(sound + " -c:a libvorbis", d / "audio.ogg"));
    EXPECT_TRUE(test::MakeWithFfmpeg(sound + " -c:a libopus", d / "audio.opus"));
    return d;
  }();
  return dir;
}

// Exact seeks in Ogg files, once the file has been read past the target (FFmpeg has indexed what
// was read), to a place in the last pages: the first picture after the seek is the one at the
// target, and the sound after it starts at the target, so the burst at 2.5 s follows it after the
// time between them. Sound from the last page's start (2.0 s) stamped as if it lay at the target
// would bring the burst of 2.0 s at once (the sound alone in Vorbis), or be dropped whole as
// lying before the target (in Opus).
TEST_F(Playback, ExactSeeksInOggFilesLandWhereAsked) {
  struct TCase {
    const char* name;
    bool video;
  };
  for (const TCase c : {TCase{"av.ogv", true}, TCase{"audio.ogg", false}, TCase{"audio.opus", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = (OggClips() / c.name).string();
    ASSERT_TRUE(fs::exists(path));
    TSound sound;  // outlives the player's threads
    TPlayer p(path);
    ASSERT_NO_FATAL_FAILURE(sound.Attach(p, path));
    TBaseZelPreviewWindow& w = p.w();
    auto step = [&] {
      ASSERT_NO_FATAL_FAILURE(sound.Settle(p));
      ASSERT_TRUE(p.t.clock->Advance(0.01));
      sound.dev->Service();
      p.t.Process();
    };
    ASSERT_TRUE(w.Start());
    for (int i = 0; i < 300 && !(p.media->read_to > 2.6 && w.SeekState() == ssArmed); ++i)
      ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_GT(p.media->read_to, 2.6) << "the file was not read past the target";
    ASSERT_EQ(w.SeekState(), ssArmed);
    ASSERT_LT(w.PlayPosition(), 2.0);

    const int at = 58;                        // the picture at the target
    const double target = at / 25.0 - 0.002;  // 2.318 s
    const size_t painted = p.canvas.numbers.size();
    const int shown = p.last_number();
    const int seeks = p.media->seeks;
    const int resets = sound.dev->resets;
    w.SetPlayPosition(target, true);
    // Played on until the sound from the target holds 0.4 s and, with pictures, one after the
    // seek has been painted.
    const size_t bytes = 19200 * 2 * sizeof(float);
    auto landed = [&] {
      const bool pictured =
          !c.video || std::any_of(p.canvas.numbers.begin() + long(painted), p.canvas.numbers.end(),
                                  [&](int n) { return n != shown; });
      // The device's reset for the seek comes after the seek is served: the sound counted is
      // the sound since that reset, not since an earlier one.
      return p.media->seeks > seeks && w.SeekState() == ssArmed && pictured && sound.dev->resets > resets &&
             sound.dev->Recorded().size() >= sound.dev->recorded_at_reset + bytes;
    };
    for (int i = 0; i < 300 && !landed(); ++i) ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_GT(p.media->seeks, seeks);
    ASSERT_GT(sound.dev->resets, resets) << "the seek did not reset the device";

    if (c.video) {
      std::vector<int> since(p.canvas.numbers.begin() + long(painted), p.canvas.numbers.end());
      since.erase(std::remove(since.begin(), since.end(), shown), since.end());
      ASSERT_FALSE(since.empty()) << "no picture after the seek";
      EXPECT_EQ(since.front(), at);
    }
    const std::vector<float> rec = sound.dev->RecordedAs<float>();
    const size_t from = sound.dev->recorded_at_reset / sizeof(float);
    ASSERT_GE(rec.size(), from + 19200 * 2) << "the sound after the seek is short";
    int64_t burst = -1;
    for (size_t i = from; i + 1 < rec.size() && burst < 0; i += 2)
      if (std::fabs(rec[i]) > 0.2f) burst = int64_t(i - from) / 2;
    ASSERT_GE(burst, 0) << "no burst in the sound after the seek";
    // Within 30 ms: a packet's length (about 20 ms) and the few milliseconds by which the sound's
    // priming moves the media's time line.
    EXPECT_NEAR(burst / 48000.0, 2.5 - target, 0.03)
        << "the sound after the seek starts at " << 2.5 - burst / 48000.0 << " s";
  }
}

}  // namespace
}  // namespace zel
