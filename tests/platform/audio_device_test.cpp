#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "support/state_wait.h"
#include "foundation/rtl/log_base.h"
#include "platform/posix/alsa_audio_device.h"
#include "platform/posix/audio_device.h"
#include "platform/posix/capture_audio_device.h"
#include "platform/posix/null_audio_device.h"

namespace zel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A clock that moves only when the test moves it.
struct ManualClock {
  double now = 100.0;
  TNullAudioDevice::TClock fn() {
    return [this] { return now; };
  }
};

struct DoneLog {
  std::mutex lock;
  std::vector<uint64_t> tags;
  TAudioBlockDone fn() {
    return [this](uint64_t tag) {
      std::lock_guard g(lock);
      tags.push_back(tag);
    };
  }
  std::vector<uint64_t> get() {
    std::lock_guard g(lock);
    return tags;
  }
};

constexpr TAudioDeviceFormat kStereo1k{1000, 2, false};  // 1000 frames a second: 1 frame per ms

TEST(NullAudioDeviceTest, ConsumesAtTheClocksSpeedAndStopsWhenTheQueueRunsDry) {
  ManualClock clock;
  DoneLog done;
  TNullAudioDevice dev(clock.fn());
  ASSERT_TRUE(dev.Open(kStereo1k, done.fn()));
  std::vector<int16_t> block(2 * 100);
  ASSERT_TRUE(dev.Write(block.data(), 100, 1));
  ASSERT_TRUE(dev.Write(block.data(), 100, 2));

  int64_t pos = -1;
  clock.now += 0.0999;
  EXPECT_EQ(dev.Service(), 0);
  ASSERT_TRUE(dev.Position(pos));
  EXPECT_EQ(pos, 99);
  clock.now += 0.0001;  // exactly the first block's end
  EXPECT_EQ(dev.Service(), 1);
  EXPECT_THAT(done.get(), ElementsAre(1u));

  clock.now += 0.5;  // far past the queue's end: an underrun holds the position at the end
  EXPECT_EQ(dev.Service(), 1);
  ASSERT_TRUE(dev.Position(pos));
  EXPECT_EQ(pos, 200);

  // After the underrun a new block plays from when it arrives, not from the lost time.
  ASSERT_TRUE(dev.Write(block.data(), 100, 3));
  clock.now += 0.05;
  ASSERT_TRUE(dev.Position(pos));
  EXPECT_EQ(pos, 250);
  EXPECT_EQ(dev.Service(), 0);
  clock.now += 0.05;
  EXPECT_EQ(dev.Service(), 1);
  EXPECT_THAT(done.get(), ElementsAre(1u, 2u, 3u));
}

TEST(NullAudioDeviceTest, PauseHoldsThePositionAndResetReportsEveryBlock) {
  ManualClock clock;
  DoneLog done;
  TNullAudioDevice dev(clock.fn());
  ASSERT_TRUE(dev.Open(kStereo1k, done.fn()));
  std::vector<int16_t> block(2 * 100);
  for (uint64_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(dev.Write(block.data(), 100, tag));
  clock.now += 0.03;
  ASSERT_TRUE(dev.Pause());
  clock.now += 10;
  int64_t pos = -1;
  ASSERT_TRUE(dev.Position(pos));
  EXPECT_EQ(pos, 30);
  EXPECT_EQ(dev.Service(), 0);
  ASSERT_TRUE(dev.Restart());
  clock.now += 0.07;
  EXPECT_EQ(dev.Service(), 1);

  dev.Reset();  // the two queued blocks come back before Reset returns
  EXPECT_THAT(done.get(), ElementsAre(1u, 2u, 3u));
  ASSERT_TRUE(dev.Position(pos));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(dev.QueuedBlocks(), 0);

  // Paused before anything is written: blocks wait until Restart.
  ASSERT_TRUE(dev.Pause());
  ASSERT_TRUE(dev.Write(block.data(), 100, 4));
  clock.now += 1;
  EXPECT_EQ(dev.Service(), 0);
  ASSERT_TRUE(dev.Restart());
  clock.now += 0.1;
  EXPECT_EQ(dev.Service(), 1);

  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_FALSE(dev.Position(pos));
  EXPECT_FALSE(dev.Write(block.data(), 100, 5));
}

TEST(NullAudioDeviceTest, RefusesFormatsBeyondItsCapabilities) {
  ManualClock clock;
  TNullAudioDevice dev(clock.fn(), TAudioDeviceCaps{2, false});
  EXPECT_FALSE(dev.Open({48000, 6, false}, nullptr));
  EXPECT_FALSE(dev.Open({48000, 2, true}, nullptr));
  EXPECT_FALSE(dev.Open({0, 2, false}, nullptr));
  EXPECT_TRUE(dev.Open({48000, 2, false}, nullptr));
  EXPECT_EQ(dev.Probe().channel_count, 2);
}

TEST(NullAudioDeviceTest, OnTheMonotonicClockBlocksTakeTheirPlayingTime) {
  DoneLog done;
  TNullAudioDevice dev;
  ASSERT_TRUE(dev.Open({8000, 1, false}, done.fn()));
  std::vector<int16_t> block(80);  // 10 ms
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(dev.Write(block.data(), 80, tag));
  test::WaitUntil([&] { return done.get().size() >= 3; }, std::chrono::milliseconds(2));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_THAT(done.get(), ElementsAre(1u, 2u, 3u));
  EXPECT_GE(elapsed, 0.029);  // consumed at real speed, not at once
}

// Paused, closed or run dry, nothing finishes: the device's thread sleeps with no deadline
// until a write or a restart gives it something to play.
TEST(NullAudioDeviceTest, OnTheMonotonicClockItsThreadSleepsWhileNothingPlays) {
  DoneLog done;
  TNullAudioDevice dev;
  ASSERT_TRUE(test::WaitUntil([&] { return dev.Idle(); })) << "closed";
  ASSERT_TRUE(dev.Open({8000, 1, false}, done.fn()));
  ASSERT_TRUE(dev.Pause());
  std::vector<int16_t> block(80);  // 10 ms
  for (uint64_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(dev.Write(block.data(), 80, tag));
  ASSERT_TRUE(test::WaitUntil([&] { return dev.Idle(); })) << "paused with blocks";
  EXPECT_TRUE(done.get().empty());
  ASSERT_TRUE(dev.Restart());
  ASSERT_TRUE(test::WaitUntil([&] { return done.get().size() == 3 && dev.Idle(); })) << "run dry";
  EXPECT_THAT(done.get(), ElementsAre(1u, 2u, 3u));
  // A write wakes it again.
  ASSERT_TRUE(dev.Write(block.data(), 80, 4));
  ASSERT_TRUE(test::WaitUntil([&] { return done.get().size() == 4; }));
}

// A reader of the position (the engine's clock, every pulse) may be the first to find the
// queue run dry, while the device's thread still reports the block before: the block played
// since is reported all the same, and the thread sleeps only once everything played is.
TEST(NullAudioDeviceTest, OnTheMonotonicClockTheLastBlockIsReportedWhoeverFindsTheQueueRunDry) {
  struct TReports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint64_t> tags;
    bool go = false;
    size_t count() {
      std::lock_guard g(lock);
      return tags.size();
    }
    void release() {
      {
        std::lock_guard g(lock);
        go = true;
      }
      changed.notify_all();
    }
  } reports;
  TNullAudioDevice dev;
  // Whatever fails below, the device's thread is let go before the device is destroyed.
  struct TLetGo {
    TReports& r;
    ~TLetGo() { r.release(); }
  } letGo{reports};
  ASSERT_TRUE(dev.Open({8000, 1, false}, [&](uint64_t tag) {
    std::unique_lock g(reports.lock);
    reports.tags.push_back(tag);
    // The first report holds the device's thread until the reader has found the queue dry.
    if (tag == 1) reports.changed.wait(g, [&] { return reports.go; });
  }));
  std::vector<int16_t> block(800);
  ASSERT_TRUE(dev.Write(block.data(), 80, 1));   // 10 ms
  ASSERT_TRUE(dev.Write(block.data(), 800, 2));  // 100 ms more
  ASSERT_TRUE(test::WaitUntil([&] { return reports.count() >= 1; }));
  // The second block plays out while the first one's report is under way.
  int64_t pos = -1;
  ASSERT_TRUE(test::WaitUntil([&] { return dev.Position(pos) && pos == 880; }));
  reports.release();
  EXPECT_TRUE(test::WaitUntil([&] { return reports.count() == 2 && dev.Idle(); }))
      << "the last block is never reported";
  std::lock_guard g(reports.lock);
  EXPECT_THAT(reports.tags, ElementsAre(1u, 2u));
}

// ALSA's null PCM, where the system's configuration has one: paused, the thread sleeps with
// no deadline and reports nothing; restarted, it plays the blocks out and sleeps again.
TEST(AlsaAudioDeviceTest, ItsThreadSleepsWhilePausedAndOnceEverythingPlayed) {
  std::string error;
  if (!TAlsaAudioDevice::CanOpen("null", error)) GTEST_SKIP() << error;
  DoneLog done;
  TAlsaAudioDevice dev("null");
  ASSERT_TRUE(dev.Open({8000, 1, false}, done.fn()));
  ASSERT_TRUE(dev.Pause());
  std::vector<int16_t> block(80);  // 10 ms
  for (uint64_t tag = 1; tag <= 3; ++tag) ASSERT_TRUE(dev.Write(block.data(), 80, tag));
  ASSERT_TRUE(test::WaitUntil([&] { return dev.Idle(); })) << "paused";
  EXPECT_TRUE(done.get().empty());
  ASSERT_TRUE(dev.Restart());
  ASSERT_TRUE(test::WaitUntil([&] { return done.get().size() == 3 && dev.Idle(); })) << "played out";
  EXPECT_THAT(done.get(), ElementsAre(1u, 2u, 3u));
  ASSERT_TRUE(dev.Write(block.data(), 80, 4));
  ASSERT_TRUE(test::WaitUntil([&] { return done.get().size() == 4; })) << "a write wakes it";
  dev.Close();
}

TEST(CaptureAudioDeviceTest, RecordsEveryFrameWrittenAndEveryOpen) {
  ManualClock clock;
  TCaptureAudioDevice dev(clock.fn());
  ASSERT_TRUE(dev.Open({44100, 2, false}, nullptr));
  const std::vector<int16_t> a{1, -1, 2, -2}, b{32767, -32768};
  ASSERT_TRUE(dev.Write(a.data(), 2, 1));
  ASSERT_TRUE(dev.Write(b.data(), 1, 2));
  EXPECT_THAT(dev.RecordedAs<int16_t>(), ElementsAre(1, -1, 2, -2, 32767, -32768));
  dev.ClearRecorded();
  ASSERT_TRUE(dev.Open({48000, 1, true}, nullptr));
  const std::vector<float> f{0.5f, -0.25f};
  ASSERT_TRUE(dev.Write(f.data(), 2, 3));
  EXPECT_THAT(dev.RecordedAs<float>(), ElementsAre(0.5f, -0.25f));
  EXPECT_THAT(dev.Opens(),
              ElementsAre(TAudioDeviceFormat{44100, 2, false}, TAudioDeviceFormat{48000, 1, true}));
}

struct LogCapture : ILogTarget {
  std::vector<std::string> lines;
  LogCapture() { SetProcessLog(this); }
  ~LogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override { lines.push_back(text); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

TEST(AudioDeviceChoiceTest, APcmThatDoesNotOpenGivesOneLogRecordAndTheNullDevice) {
  LogCapture log;
  IAudioDevicePtr dev = CreateAudioDevice("zel_no_such_pcm");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Name(), "null");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], HasSubstr("zel_no_such_pcm"));
  EXPECT_TRUE(dev->Open({48000, 2, false}, nullptr));
}

}  // namespace
}  // namespace zel
