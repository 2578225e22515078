// The audio engine inside the running window on a media made by ffmpeg: an audio-only media is
// reported finished once, after its last block has played and the device's queue has emptied;
// switching the audio stream plays the new stream again from its packet cache.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "engine/mci_audio_preview_engine.h"
#include "engine/pulse_clock.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "platform/posix/capture_audio_device.h"
#include "platform/posix/null_audio_device.h"
#include "support/engine_test_support.h"
#include "support/media_input_fixtures.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using test::TTestWindow;

using test::WaitUntil;

class MciAudioPlayback : public ::testing::Test {
 protected:
  // Four seconds of 44.1 kHz stereo s16 in two tracks: +0.25 and -0.25 full scale.
  static void SetUpTestSuite() {
    test::EnsureFFmpeg();
    dir_ = test::TempDir("mci_audio_playback_" + std::to_string(getpid()));
    file_ = (dir_ / "two_tracks.mka").string();
    ASSERT_TRUE(test::MakeWithFfmpeg(
        "-f lavfi -i 'aevalsrc=0.25|0.25:s=44100:d=4' -f lavfi -i 'aevalsrc=-0.25|-0.25:s=44100:d=4' "
        "-map 0:a -map 1:a -c:a pcm_s16le",
        file_));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    t_.w->SetAudioEngineFactory([this](TBaseZelPreviewWindow& w, TAudioEngine) {
      auto d = std::make_unique<TCaptureAudioDevice>([c = t_.clock] { return c->Now(); },
                                                     TAudioDeviceCaps{2, false});
      dev_ = d.get();
      auto e = std::make_unique<TMCIAudioPreviewEngine>(w, std::move(d));
      engine_ = e.get();
      return e;
    });
    t_.w->Setaudio_engine(AUDIO_ENGINE_MCI);
    t_.w->SetReal_time(true);
  }

  // Plays the media with a cache of that many seconds; the clock moves only once the post
  // thread has filled the engine's buffers.
  void Play(float cache) {
    t_.w->SetCache_duration(cache);
    media_ = std::make_shared<TFFmpegInputFileCluster>();
    media_->Add_file(file_, 0);
    ASSERT_EQ(t_.w->AddToPlayback(media_), 0);
    ASSERT_TRUE(t_.w->Start());
    ASSERT_TRUE(t_.clock->WaitForSleeper());
    ASSERT_TRUE(Buffered(std::min(cache, 3.999f)));
  }
  void TearDown() override { t_.w->Stop_Immediate(); }
  bool Buffered(float seconds) {
    return WaitUntil([&] { return engine_->Getbuffered_duration() >= seconds; });
  }

  // Moves the clock on in 10 ms steps until done() or seconds have passed; the device reports
  // what it played after each step. Each step first waits for the post thread to have filled
  // the engine up to its cache (it then waits for room) or to have read the media to its end,
  // and for the feeder to fill the device's ring (or to have nothing whole to send), so runs
  // repeat whatever the threads' speeds: a post thread kept off the processor for the few
  // milliseconds the whole run takes must not leave the media unfinished.
  template <class F>
  bool Run(double seconds, F done) {
    for (int i = 0; i < int(seconds * 100); ++i) {
      t_.Process();
      if (done()) return true;
      WaitUntil([&] { return !engine_->PostAllow().IsSet() || media_->state() == DECSTAT_END; });
      WaitUntil([&] {
        return dev_->QueuedBlocks() >= TMCIAudioPreviewEngine::kBlockSlots || !engine_->FullBlockWaiting();
      });
      if (!t_.clock->Advance(0.01)) return false;
      dev_->Service();
    }
    t_.Process();
    return done();
  }
  int Finished() const { return t_.log.count(PBE_PLAYBACK_FINISHED); }
  int Frames(int16_t value) const {
    const std::vector<int16_t> s = dev_->RecordedAs<int16_t>();
    int n = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) n += s[i] == value && s[i + 1] == value;
    return n;
  }

  static inline std::filesystem::path dir_;
  static inline std::string file_;
  TTestWindow t_;
  TCaptureAudioDevice* dev_ = nullptr;
  TMCIAudioPreviewEngine* engine_ = nullptr;
  std::shared_ptr<TFFmpegInputFileCluster> media_;
};

TEST_F(MciAudioPlayback, AnAudioOnlyMediaFinishesOnceAfterTheDeviceQueueEmptied) {
  int queued_at_finish = -1, recorded_at_finish = -1;
  t_.w->OnMediaPlaybackStop = [&](auto&, const IMultimediaFilePtr& m) {
    t_.log.events.push_back(PBE_PLAYBACK_FINISHED);
    EXPECT_EQ(m, media_);
    queued_at_finish = dev_->QueuedBlocks();
    recorded_at_finish = int(dev_->Recorded().size() / 4);
  };
  Play(5);  // the whole media in the engine before the clock moves
  const double start = t_.clock->Now();
  ASSERT_TRUE(Run(10, [&] { return Finished() > 0; }));
  EXPECT_GE(t_.clock->Now() - start, 4.0);  // not before the media has been played
  EXPECT_EQ(queued_at_finish, 0);
  EXPECT_EQ(recorded_at_finish, 4 * 44100);
  EXPECT_EQ(Frames(8192), 4 * 44100);  // the first track only, every frame once
  EXPECT_EQ(media_->outstanding_count(), 0);
  Run(1, [] { return false; });
  EXPECT_EQ(Finished(), 1);
  EXPECT_EQ(t_.log.count(PBE_PLAYBACK_STARTED), 1);
}

TEST_F(MciAudioPlayback, SwitchingTheStreamPlaysTheNewOneFromItsCache) {
  Play(2);
  const bool ok = Run(2, [&] { return t_.w->Sync() == sync_audio && t_.w->PlayPosition() >= 0.3; });
  ASSERT_TRUE(ok) << t_.w->PlayPosition();
  const double at = t_.w->PlayPosition();
  EXPECT_EQ(Frames(-8192), 0);
  const IMultimediaStreamPtr second = media_->streams()->getstream_by_type(AVMEDIA_TYPE_AUDIO, 1);
  ASSERT_NE(second, nullptr);
  second->Setselected(true);
  ASSERT_EQ(engine_->playback_stream(), second);
  ASSERT_TRUE(Buffered(1.5f));  // replayed from the cache
  // The first track's blocks went with the reset; the second plays from just after the
  // position: from its cache up to where reading had come, then on to its end. Without the
  // cache it would start where reading had come, two seconds of cache ahead.
  ASSERT_TRUE(Run(20, [&] { return Finished() > 0; }));
  EXPECT_NEAR(Frames(-8192), (4.0 - at - 0.1) * 44100, 0.07 * 44100) << "switched at " << at;
  EXPECT_EQ(Finished(), 1);
}

// A stream switch can come while the post thread holds a unit of the old stream it has taken
// but not yet queued: that unit is dropped with the blocks the switch clears. Let through, it
// would play a moment of the old stream on the freshly reset device, and the new stream,
// starting a sequence of its own, would wait at the device for that stray block to play out.
// Here the switch is made from inside the post thread's conversion of such a unit.
TEST_F(MciAudioPlayback, AUnitOfTheOldStreamTakenBeforeTheSwitchIsDropped) {
  std::atomic<bool> hold{false}, switched{false};
  std::atomic<int> first_track{-1};
  IMultimediaStreamPtr second;
  t_.w->OnAudioProcessing = [&](const IMultimediaStreamPtr&, const TAudioSampleBase*, TAudioSampleBase*&,
                                bool&) {
    if (!hold.exchange(false)) return;
    second->Setselected(true);
    first_track = Frames(8192);
    switched = true;
  };
  Play(2);
  ASSERT_TRUE(Run(2, [&] { return t_.w->Sync() == sync_audio && t_.w->PlayPosition() >= 0.3; }));
  EXPECT_EQ(Frames(-8192), 0);
  second = media_->streams()->getstream_by_type(AVMEDIA_TYPE_AUDIO, 1);
  ASSERT_NE(second, nullptr);
  hold = true;
  for (int i = 0; i < 200 && !switched; ++i) {
    ASSERT_TRUE(t_.clock->Advance(0.01));
    dev_->Service();
    WaitUntil([&] { return switched || !engine_->PostAllow().IsSet(); });
  }
  ASSERT_TRUE(switched) << "the post thread never took another unit of the first track";
  ASSERT_EQ(engine_->playback_stream(), second);
  // The clock stands still: the second track reaches the device all the same.
  EXPECT_TRUE(WaitUntil([&] { return Frames(-8192) > 0; }))
      << "the device holds " << dev_->QueuedBlocks() << " block(s), " << engine_->BlocksInPlaybuff()
      << " of them counted as sent";
  EXPECT_EQ(Frames(8192), first_track);
  ASSERT_TRUE(Run(20, [&] { return Finished() > 0; }));
  EXPECT_EQ(Frames(8192), first_track);
  EXPECT_EQ(Finished(), 1);
}

// The volume scales what goes to the device from the next block on: the first second at full
// level, the rest at a quarter; nothing is lost or played twice.
TEST_F(MciAudioPlayback, TheVolumeScalesTheBlocksSentFromThenOn) {
  Play(5);  // the whole media buffered: the clock never outruns the decoder
  ASSERT_TRUE(Run(1, [&] { return dev_->Recorded().size() >= 44100 * 4; }));
  engine_->SetVolume(0.25);
  EXPECT_EQ(engine_->Volume(), 0.25);
  ASSERT_TRUE(Run(10, [&] { return Finished() > 0; }));
  const int full = Frames(8192), quarter = Frames(2048);
  EXPECT_GE(full, 44100);
  EXPECT_GT(quarter, 44100);
  EXPECT_EQ(full + quarter, 4 * 44100);
  engine_->SetVolume(7);  // a factor above 1 would clip: held at 1
  EXPECT_EQ(engine_->Volume(), 1.0);
}

// A sound device that takes audio fifty times faster than it could play it, as a plug-in over a
// null sink does: its position runs on a clock of its own, and a thread of its own reports the
// blocks that clock has passed.
class TFastAudioDevice : public TNullAudioDevice {
 public:
  static constexpr double kSpeed = 50;
  TFastAudioDevice()
      : TNullAudioDevice([start = Seconds()] { return (Seconds() - start) * kSpeed; },
                         TAudioDeviceCaps{2, false}),
        FThread([this] {
          while (!FStop) {
            Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TFastAudioDevice() override {
    FStop = true;
    FThread.join();
  }

 private:
  static double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class TNoCanvas : public IVideoCanvas {
 public:
  void DrawPicture(const TZelPictureBase&) override {}
};

// This test measures wall time: not playing faster than real time is the behaviour itself.
TEST(MciAudioPacing, ADeviceFasterThanRealTimeIsPacedByTheWallClock) {
  test::EnsureFFmpeg();
  const auto dir = test::TempDir("mci_audio_pacing_" + std::to_string(getpid()));
  const std::string clip = (dir / "eight_seconds.mkv").string();
  ASSERT_TRUE(test::MakeWithFfmpeg(
      "-f lavfi -i testsrc=size=320x180:rate=25:duration=8 -f lavfi -i sine=sample_rate=48000:duration=8 "
      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a pcm_s16le",
      clip));
  const int frames = test::FfprobeCounts(clip).at(0);
  ASSERT_EQ(frames, 200);
  test::TCaptureLog log;
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  {
    TNoCanvas canvas;
    TBaseZelPreviewWindow w(ui, std::make_shared<TMonotonicPulseClock>());
    w.SetAudioEngineFactory([](TBaseZelPreviewWindow& window, TAudioEngine) {
      return std::make_unique<TMCIAudioPreviewEngine>(window, std::make_unique<TFastAudioDevice>());
    });
    w.Setaudio_engine(AUDIO_ENGINE_MCI);
    w.SetReal_time(true);
    w.Setvideo_engine(VIDEO_ENGINE_GDI);
    w.Setvideo_refresh_rate(25);
    w.SetDisplaySize(320, 180);
    w.RepaintCanvas = &canvas;
    std::atomic<bool> finished{false};
    w.OnMediaPlaybackStop = [&](auto&, const IMultimediaFilePtr&) { finished = true; };
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file(clip, 0);
    ASSERT_EQ(w.AddToPlayback(media), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.Start());
    WaitUntil(
        [&] {
          ui->ProcessQueued();
          return finished.load();
        },
        std::chrono::milliseconds(5));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(finished) << "the clip did not end within the bound of a state wait";
    // Unpaced, the clip is used up in a quarter of a second with nearly every picture skipped;
    // paced, it lasts its 8 s (here 8.0 to 8.1 s with one or two skipped). A loaded or
    // instrumented machine can only make it later: how much later is no part of the pacing,
    // and the one bound there is that of the wait above.
    EXPECT_GE(took, 7.5);
    const TGdiPreviewEngine& v = static_cast<TGdiPreviewEngine&>(w.VideoEngine());
    EXPECT_EQ(v.Received_Frames(), frames);
    EXPECT_LE(v.Skipped_Frames(), frames / 10);
    w.Stop_Immediate();
    w.RemoveFromPlayback(nullptr);
  }
  ui->Shutdown();
  int paced = 0;
  for (const auto& line : log.lines) paced += line.second.find("faster than real time") != std::string::npos;
  EXPECT_EQ(paced, 1) << "logged once";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel
