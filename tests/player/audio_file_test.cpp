// The event-sound player on a capturing device, with clips made by ffmpeg: what reaches the
// device, the state events on the UI thread, and the hook the settings play their sounds by.
#include "player/desktop/audio_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "audio/resample_filter.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "platform/posix/capture_audio_device.h"
#include "player/settings/zel_settings.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

class AudioFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureFFmpeg();
    Dir = new QTemporaryDir();
    // 440 Hz at 44100 Hz: the chain resamples it to the output rate.
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a libvorbis", Path("sine.ogg")));
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:a libvorbis", Path("long.ogg")));
    ASSERT_TRUE(test::MakeWithFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v mpeg4",
                                     Path("picture.mkv")));
  }
  static void TearDownTestSuite() { delete Dir; }
  static std::string Path(const char* name) { return Dir->filePath(QString::fromUtf8(name)).toStdString(); }

  void SetUp() override {
    auto d = std::make_unique<TCaptureAudioDevice>(nullptr, TAudioDeviceCaps{2, false});
    dev = d.get();
    player = std::make_unique<TAudioFile>(std::move(d));
    player->OnStateChanged = [this](TAudioFile& sender, TPlaySignal s) {
      EXPECT_EQ(&sender, player.get());
      EXPECT_EQ(std::this_thread::get_id(), uiThread) << "state events run on the UI thread";
      events.push_back(s);
    };
  }
  void TearDown() override { player.reset(); }
  // Runs the UI thread's queue until the sound has ended and its events have run.
  bool WaitForEnd() {
    test::WaitUntil(
        [&] {
          ui->ProcessQueued();
          return !player->Playing();
        },
        std::chrono::milliseconds(5));
    ui->ProcessQueued();
    return !player->Playing();
  }
  int64_t RecordedFrames() const { return int64_t(dev->Recorded().size() / 4); }
  // The frames FFmpeg's own tools decode from the file at 48000 Hz stereo. The Vorbis encoder
  // trims its priming at the end, so a one-second clip decodes to slightly under 48000 frames.
  static double FfmpegFrames(const std::string& path) {
    const std::string bytes = test::RunCommand("ffmpeg -nostdin -v error -i " + test::Quote(path) +
                                               " -ar 48000 -ac 2 -f s16le - | wc -c");
    return std::stod(bytes) / 4;
  }

  static inline QTemporaryDir* Dir = nullptr;
  std::shared_ptr<TQueuedUiDispatcher> ui = std::make_shared<TQueuedUiDispatcher>();
  TUiDispatcherScope installed{ui};
  std::thread::id uiThread = std::this_thread::get_id();
  TCaptureAudioDevice* dev = nullptr;
  std::unique_ptr<TAudioFile> player;
  std::vector<TPlaySignal> events;
  std::atomic<double> now{0};  // the clock of a device made by SeekOnceTheRingIsFull
  int64_t SeekOnceTheRingIsFull(double position);
};

TEST_F(AudioFileTest, AOneSecondClipPlaysWholeAt48000StereoS16) {
  const auto start = Clock::now();
  ASSERT_TRUE(player->Play(Path("sine.ogg")));
  EXPECT_EQ(player->FileName(), Path("sine.ogg"));
  EXPECT_NEAR(player->Duration(), 1.0, 0.05);
  ASSERT_TRUE(WaitForEnd());
  // The device plays in real time: the sound ends only once the queued blocks were played.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.9);
  ASSERT_EQ(dev->Opens().size(), 1u);
  EXPECT_EQ(dev->Opens()[0], (TAudioDeviceFormat{48000, 2, false, false}));
  // Every frame, the last partly filled block too, within the resampler's delay.
  const double expected = FfmpegFrames(Path("sine.ogg"));
  EXPECT_NEAR(expected, 48000.0, 256);
  EXPECT_NEAR(double(RecordedFrames()), expected, Tresample_filter::FILTER_SIZE);
  // A sine, not silence: the loudest sample is near the encoder's level.
  int peak = 0;
  for (int16_t v : dev->RecordedAs<int16_t>()) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 3000);
  EXPECT_EQ(events, (std::vector<TPlaySignal>{PS_PLAYSTART, PS_PLAYING, PS_PLAYSTOP}));
  EXPECT_EQ(player->State(), PS_PLAYSTOP);
  EXPECT_EQ(player->FileName(), "");
  EXPECT_GT(player->PlayPosition(), 0.8);
}

TEST_F(AudioFileTest, ASecondPlayStopsTheFirst) {
  ASSERT_TRUE(player->Play(Path("long.ogg")));
  // The first sound is playing and reaches the device before the second is asked for.
  ASSERT_TRUE(test::WaitUntil([&] {
    ui->ProcessQueued();
    return std::count(events.begin(), events.end(), PS_PLAYING) > 0 && RecordedFrames() > 0;
  }));
  ASSERT_TRUE(player->Play(Path("sine.ogg")));
  ui->ProcessQueued();
  // The first sound's stop comes before the second's start; the second may already be playing.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector<TPlaySignal>(events.begin(), events.begin() + 4),
            (std::vector<TPlaySignal>{PS_PLAYSTART, PS_PLAYING, PS_PLAYSTOP, PS_PLAYSTART}));
  for (size_t i = 4; i < events.size(); ++i) EXPECT_EQ(events[i], PS_PLAYING);
  // The first sound was cut: far less than its three seconds reached the device.
  EXPECT_LT(RecordedFrames(), 2 * 48000);
  player->StopAndWait();
  ui->ProcessQueued();
  EXPECT_EQ(events.back(), PS_PLAYSTOP);
  EXPECT_EQ(std::count(events.begin(), events.end(), PS_PLAYSTOP), 2);
  EXPECT_EQ(dev->Opens().size(), 2u);
}

// A stop drops what the device still holds instead of playing it out. The device's clock stands
// still but for one block at a time, played only while the ring is full (the play thread can
// then only wait for room): the stop must come back without the ring having been played, and
// without the close's deadline having to end a wait for blocks that never return.
TEST_F(AudioFileTest, AStopCutsWhatTheDeviceHoldsInsteadOfPlayingItOut) {
  constexpr int kBlockFrames = 4096, kBlocks = 8;
  auto d = std::make_unique<TCaptureAudioDevice>([this] { return now.load(); }, TAudioDeviceCaps{2, false});
  dev = d.get();
  player = std::make_unique<TAudioFile>(std::move(d));
  player->OnStateChanged = [this](TAudioFile&, TPlaySignal s) { events.push_back(s); };
  ASSERT_TRUE(player->Play(Path("long.ogg")));
  ASSERT_TRUE(test::WaitUntil([&] { return RecordedFrames() == kBlocks * kBlockFrames; })) << "the ring did not fill";
  test::TCaptureLog log;
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    player->StopAndWait();
    returned = true;
  });
  EXPECT_TRUE(test::WaitUntil([&] { return player->State() == PS_PLAYSTOP; })) << "no stop was asked";
  int played = 0;  // blocks the clock was moved on by since
  const bool stopped = test::WaitUntil([&] {
    if (returned) return true;
    if (dev->QueuedBlocks() == kBlocks) {
      now = now.load() + double(kBlockFrames) / 48000;
      dev->Service();
      ++played;
    }
    return false;
  });
  // A stop that waits for the whole ring is let go by playing it, so that it is reported, not hung.
  if (!stopped) test::WaitUntil([&] {
    now = now.load() + 0.01;
    dev->Service();
    return returned.load();
  });
  stopper.join();
  EXPECT_TRUE(stopped) << "the stop waited for blocks the held clock never played";
  EXPECT_LT(played, kBlocks) << "the stop played out the ring";
  EXPECT_FALSE(log.Contains("did not return its blocks")) << "the stop waited for the queued blocks";
  EXPECT_FALSE(dev->IsOpen());
  ui->ProcessQueued();
  EXPECT_EQ(events, (std::vector<TPlaySignal>{PS_PLAYSTART, PS_PLAYING, PS_PLAYSTOP}));
}

// The device's clock stands still until the seek is asked, and the seek is asked once the play
// thread has filled the device's ring, so that what was read before it does not depend on how
// late this thread runs; then the clock runs to the end.
int64_t AudioFileTest::SeekOnceTheRingIsFull(double position) {
  constexpr int64_t kRing = 8 * 4096;
  auto d = std::make_unique<TCaptureAudioDevice>([this] { return now.load(); }, TAudioDeviceCaps{2, false});
  dev = d.get();
  player = std::make_unique<TAudioFile>(std::move(d));
  if (!player->Play(Path("long.ogg"))) return -1;
  if (!test::WaitUntil([&] { return RecordedFrames() == kRing; })) return -1;
  player->SetPlayPosition(position);
  test::WaitUntil(
      [&] {
        if (!player->Playing()) return true;
        now = now.load() + 0.01;
        dev->Service();
        ui->ProcessQueued();
        return false;
      },
      std::chrono::milliseconds(1));
  return kRing;
}

// The sound goes on from the place asked for, not from what came after the ring: about the last
// half second of the 3 s follows the ring.
TEST_F(AudioFileTest, ASeekSkipsAhead) {
  const int64_t before = SeekOnceTheRingIsFull(2.5);
  ASSERT_GT(before, 0) << "the ring did not fill";
  ASSERT_FALSE(player->Playing()) << "the sound did not end";
  const int64_t after = RecordedFrames() - before;
  EXPECT_GT(after, 19200);
  // Without the seek, the 2.3 s left after the ring (110 000 frames) would follow.
  EXPECT_LT(after, 48000 + 24000 / 2);
  EXPECT_GT(player->PlayPosition(), 2.4);
}

// By the time of the seek the play thread has read the file's start and on (FFmpeg has indexed
// what was read), and 2.5 s lies in the file's last Ogg page (2.0 s to its end), whose packets
// the container leaves unstamped: the sound after the seek is the half second from 2.5 s to the
// end, within a packet either way and the resampler's delay, and the last position is the end.
TEST_F(AudioFileTest, TheSoundAfterASeekStartsAtThePlaceAskedFor) {
  const int64_t before = SeekOnceTheRingIsFull(2.5);
  ASSERT_GT(before, 0) << "the ring did not fill";
  ASSERT_FALSE(player->Playing()) << "the sound did not end";
  EXPECT_NEAR(double(RecordedFrames() - before), 24000.0, 1024 + Tresample_filter::FILTER_SIZE);
  EXPECT_NEAR(player->PlayPosition(), 3.0, 0.03);
}

TEST_F(AudioFileTest, NothingToPlayOrNothingPlaying) {
  // A file without audio ends at once, with its stop event, and sends nothing.
  ASSERT_TRUE(player->Play(Path("picture.mkv")));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(events.back(), PS_PLAYSTOP);
  EXPECT_EQ(RecordedFrames(), 0);

  // A file that does not open: false, no thread, no event.
  events.clear();
  EXPECT_FALSE(player->Play(Path("missing.ogg")));
  EXPECT_FALSE(player->Playing());
  ui->ProcessQueued();
  EXPECT_TRUE(events.empty());

  // Stopping or seeking with nothing playing changes nothing.
  player->StopAndWait();
  player->SetPlayPosition(5);
  ui->ProcessQueued();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(player->PlayPosition(), 0);
}

TEST_F(AudioFileTest, SettingsPlayTheirEventSoundsThroughIt) {
  TZelSettings settings;
  settings.SetPlaySoundEvents(true);
  ConnectEventSounds(settings, *player);
  int finished = 0;
  settings.OnSoundEventFinished = [&](TZelSettings& s) {
    EXPECT_EQ(&s, &settings);
    ++finished;
  };
  // Waiting: PlayFile returns once the sound has ended (the settings' UI thread pumps Qt's
  // queue; the test's queue runs the state events right after).
  settings.PlayFile(Path("sine.ogg"), true);
  EXPECT_FALSE(player->Playing());
  ui->ProcessQueued();
  EXPECT_EQ(finished, 1);
  EXPECT_NEAR(double(RecordedFrames()), FfmpegFrames(Path("sine.ogg")), Tresample_filter::FILTER_SIZE);
  // A file that cannot play ends at once.
  settings.PlayFile(Path("missing.ogg"), false);
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace zel
