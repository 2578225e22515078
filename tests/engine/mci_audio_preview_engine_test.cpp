// The audio engine on a capturing device whose clock the test moves: exactly the samples
// posted reach the device in 64 ms blocks, the block timings give the clock, planar float
// passes through the player's audio chain in the processing hook, and units the engine cannot
// take are refused while it goes on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/gp_audio_filter.h"
#include "engine/mci_audio_preview_engine.h"
#include "platform/posix/capture_audio_device.h"
#include "support/engine_test_support.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using test::TTestWindow;

IMultimediaStreamPtr HandAudioStream() {
  test::EnsureFFmpeg();
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_AUDIO);
  return std::make_shared<TMultimediaStream>(p);
}

// An engine on a capturing device whose clock is dev_now, in a running window whose own clock
// stands still, so that only the test pulses the engine.
struct AudioRig {
  TTestWindow t;
  double dev_now = 0;                  // seconds of the device's clock
  TCaptureAudioDevice* dev = nullptr;  // owned by the engine
  TMCIAudioPreviewEngine* engine = nullptr;
  IMultimediaStreamPtr stream = HandAudioStream();

  explicit AudioRig(TAudioDeviceCaps caps = {2, false}) {
    t.w->SetAudioEngineFactory([this, caps](TBaseZelPreviewWindow& w, TAudioEngine) {
      auto d = std::make_unique<TCaptureAudioDevice>([this] { return dev_now; }, caps);
      dev = d.get();
      auto e = std::make_unique<TMCIAudioPreviewEngine>(w, std::move(d));
      engine = e.get();
      return e;
    });
    t.w->Setaudio_engine(AUDIO_ENGINE_MCI);
    t.w->SetReal_time(true);
    t.w->SetCache_duration(30);  // the test posts without waiting for room
    engine->Setplayback_stream(stream);
    EXPECT_TRUE(t.w->Start());
    // The window's own pulse thread then sleeps for good: only the test pulses the engine.
    EXPECT_TRUE(t.clock->WaitForSleeper());
  }
  ~AudioRig() { t.w->Stop_Immediate(); }

  // Posts frames of an interleaved (or planar) format at ts as one decoded unit.
  template <class T>
  bool Post(int32_t format, int channels, int rate, const std::vector<T>& samples, double ts,
            const IMultimediaStreamPtr& s = nullptr) {
    const IMultimediaStreamPtr& st = s ? s : stream;
    TPreviewParam* p = nullptr;
    st->lock_params(p);
    p->aud.free(true);
    p->aud.sample_format = format;
    p->aud.sample_rate = rate;
    p->aud.channel_count = channels;
    p->aud.channel_layout = channels == 2 ? 3 : 0;
    const int frames = int(samples.size()) / channels;
    std::vector<const uint8_t*> planes;
    if (SampleFormatInfo(format).planar)
      for (int c = 0; c < channels; ++c)
        planes.push_back(reinterpret_cast<const uint8_t*>(samples.data() + size_t(c) * frames));
    else
      planes.push_back(reinterpret_cast<const uint8_t*>(samples.data()));
    EXPECT_TRUE(p->aud.add_samples(planes.data(), frames));
    p->pkt_decoded = true;
    st->unlock_params();
    st->Setzerobased_ts(ts);
    return engine->Post(st);
  }

  // Moves the device's clock to seconds and lets it report the blocks played.
  void PlayTo(double seconds) {
    dev_now = seconds;
    dev->Service();
  }
  bool Pulse(ESyncSource& sync, double& ts) {
    sync = sync_none;
    ts = std::numeric_limits<double>::quiet_NaN();
    return engine->DoPulse(sync, ts);
  }
};

std::vector<int16_t> Ramp(int values, int start) {
  std::vector<int16_t> v(values);
  for (int i = 0; i < values; ++i) v[i] = int16_t((start + i) * 7);
  return v;
}

constexpr int kBlock44k = 2848;  // 64 ms at 44100 Hz rounded up to 32 frames

TEST(MciAudioEngine, TheDeviceReceivesExactlyTheSamplesPostedInWholeBlocks) {
  AudioRig rig;
  std::vector<int16_t> all;
  for (int i = 0; i < 10; ++i) {  // 10000 frames: three whole blocks and a part
    const std::vector<int16_t> unit = Ramp(2 * 1000, i * 2000);
    ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, unit, 1.0 + i * 1000 / 44100.0));
    all.insert(all.end(), unit.begin(), unit.end());
  }
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 3; }));
  EXPECT_EQ(rig.engine->WaitingBlocks(), 1);  // the part waits to be filled
  EXPECT_EQ(rig.dev->RecordedAs<int16_t>(),
            std::vector<int16_t>(all.begin(), all.begin() + 2 * 3 * kBlock44k));
  EXPECT_THAT(rig.dev->Opens(), ::testing::ElementsAre(TAudioDeviceFormat{44100, 2, false}));
  const std::vector<TBlockTiming> timings = rig.engine->SentTimings();
  ASSERT_EQ(timings.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(timings[i].start_Sample, i * kBlock44k);
    EXPECT_EQ(timings[i].end_Sample, (i + 1) * kBlock44k);
    EXPECT_DOUBLE_EQ(timings[i].original_ts, 1.0 + i * kBlock44k / 44100.0);
  }

  // Once the device has played everything, the part is sent as it is.
  rig.PlayTo(1.0);
  EXPECT_EQ(rig.dev->QueuedBlocks(), 0);
  ESyncSource sync;
  double ts;
  rig.Pulse(sync, ts);
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 1; }));
  EXPECT_EQ(rig.dev->RecordedAs<int16_t>(), all);
}

TEST(MciAudioEngine, S32IsConvertedAndAFormatChangeStartsANewDeviceSequence) {
  AudioRig rig;
  const std::vector<int32_t> s32{0x12345678, -0x12345678, INT32_MAX, INT32_MIN};
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S32, 2, 48000, s32, 0.0));
  ESyncSource sync;
  double ts;
  rig.Pulse(sync, ts);  // nothing at the device: the part goes
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 1; }));
  // A new rate: the device is drained and opened again for the new format.
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, std::vector<int16_t>{5, 6}, 0.1));
  rig.PlayTo(1.0);
  ASSERT_TRUE(test::WaitUntil([&] {
    rig.Pulse(sync, ts);
    return rig.dev->Opens().size() == 2 && rig.dev->QueuedBlocks() == 1;
  }));
  EXPECT_THAT(rig.dev->RecordedAs<int16_t>(), ::testing::ElementsAre(0x1234, -0x1235, 32767, -32768, 5, 6));
  EXPECT_THAT(rig.dev->Opens(), ::testing::ElementsAre(TAudioDeviceFormat{48000, 2, false},
                                                       TAudioDeviceFormat{44100, 2, false}));
}

TEST(MciAudioEngine, TheBlockTimingsGiveTheClock) {
  AudioRig rig;
  // Two blocks' worth at 5 s, then the media jumps to 9 s: the clock follows the timings.
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * kBlock44k, 0), 5.0));
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * kBlock44k, 0), 9.0));
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 2; }));

  ESyncSource sync;
  double ts;
  rig.PlayTo(0.05);
  EXPECT_FALSE(rig.Pulse(sync, ts));  // no block has finished yet: no clock
  EXPECT_EQ(sync, sync_none);

  rig.PlayTo((kBlock44k + 441) / 44100.0);
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_EQ(sync, sync_audio);
  EXPECT_DOUBLE_EQ(ts, 9.0 + 441 / 44100.0);
  EXPECT_EQ(rig.engine->SentTimings().size(), 1u);

  rig.PlayTo(10);  // everything played: the last end, then starving
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_DOUBLE_EQ(ts, 9.0 + kBlock44k / 44100.0);
  EXPECT_FALSE(rig.Pulse(sync, ts));

  // A flush forgets the device's blocks and timings, and the clock waits for new ones.
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * kBlock44k, 0), 12.0));
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 1; }));
  rig.engine->DoFlush();
  EXPECT_EQ(rig.dev->QueuedBlocks(), 0);
  EXPECT_TRUE(rig.engine->SentTimings().empty());
  EXPECT_EQ(rig.engine->BlocksInPlaybuff(), 0);
}

TEST(MciAudioEngine, PlanarFloatPassesThroughThePlayersChainInTheHook) {
  AudioRig rig(TAudioDeviceCaps{2, true});
  TGpAudioFilter chain;
  chain.SetSampleRate(48000);
  chain.SetOutputChannels(2);
  TAudioSampleBase view;
  rig.t.w->OnAudioProcessing = [&](const IMultimediaStreamPtr&, const TAudioSampleBase* src,
                                   TAudioSampleBase*& dst, bool& use) {
    view.map(*src, false);
    dst = chain.process(view);
    use = dst != nullptr;
  };
  const int frames = 1024;
  std::vector<float> planar(2 * frames);
  for (int i = 0; i < frames; ++i) {
    planar[i] = 0.25f;           // left plane
    planar[frames + i] = -0.5f;  // right plane
  }
  int posted = 0;
  for (int i = 0; i < 8; ++i, posted += frames)
    ASSERT_TRUE(rig.Post(SAMPLE_FMT_FLTP, 2, 48000, planar, i * 0.02));
  ESyncSource sync;
  double ts;
  rig.Pulse(sync, ts);
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() > 0; }));
  ASSERT_THAT(rig.dev->Opens(), ::testing::ElementsAre(TAudioDeviceFormat{48000, 2, true}));
  const std::vector<float> got = rig.dev->RecordedAs<float>();
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), size_t(2 * posted));
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    ASSERT_FLOAT_EQ(got[i], 0.25f) << i;
    ASSERT_FLOAT_EQ(got[i + 1], -0.5f) << i;
  }
}

TEST(MciAudioEngine, UnitsItCannotTakeAreRefusedAndTheEngineGoesOn) {
  AudioRig rig;
  const std::vector<float> planar(2 * 100, 0.5f);
  const std::vector<double> dbl(2 * 100, 0.5);
  EXPECT_FALSE(rig.Post(SAMPLE_FMT_FLTP, 2, 44100, planar, 0.0));  // no chain in the hook
  EXPECT_FALSE(rig.Post(SAMPLE_FMT_DBL, 2, 44100, dbl, 0.0));
  EXPECT_FALSE(
      rig.Post(SAMPLE_FMT_S16, 3, 44100, std::vector<int16_t>(300, 1), 0.0));  // 3 to 3 on 2 channels
  EXPECT_EQ(rig.engine->WaitingBlocks(), 0);
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, std::vector<int16_t>{1, 2, 3, 4}, 0.0));
  ESyncSource sync;
  double ts;
  rig.Pulse(sync, ts);
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 1; }));
  EXPECT_THAT(rig.dev->RecordedAs<int16_t>(), ::testing::ElementsAre(1, 2, 3, 4));
}

TEST(MciAudioEngine, ChannelModesAreBoundByTheDeviceAndAChangeStartsANewSequence) {
  AudioRig rig;  // a stereo device
  rig.t.w->SetAudioChannelMode(ACM_6CH);
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, std::vector<int16_t>{100, -100}, 0.0));
  EXPECT_FALSE(rig.Post(SAMPLE_FMT_S16, 2, 44100, std::vector<int16_t>{1, 1}, 0.1, HandAudioStream()))
      << "a stream that is not the engine's";
  ESyncSource sync;
  double ts;
  rig.Pulse(sync, ts);
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 1; }));
  rig.t.w->SetAudioChannelMode(ACM_MONO);
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, std::vector<int16_t>{100, 50}, 0.1));
  rig.PlayTo(1.0);
  ASSERT_TRUE(test::WaitUntil([&] {
    rig.Pulse(sync, ts);
    return rig.dev->Opens().size() == 2 && rig.dev->QueuedBlocks() == 1;
  }));
  EXPECT_THAT(rig.dev->Opens(), ::testing::ElementsAre(TAudioDeviceFormat{44100, 2, false},
                                                       TAudioDeviceFormat{44100, 1, false}));
  EXPECT_THAT(rig.dev->RecordedAs<int16_t>(), ::testing::ElementsAre(100, -100, 75));
}

// A paused player's feeder has nothing to do: it sleeps with no deadline, on a part block, on a
// full device and on a device it must drain, and only what changes its work wakes it.
TEST(MciAudioEngine, TheFeederSleepsUntilABlockFillsASlotFreesOrTheDeviceDrains) {
  AudioRig rig;
  ESyncSource sync;
  double ts;
  // The resume wakes the window's pulse thread: it has pulsed and sleeps again before the
  // device's clock moves, so that it never sees the device run ahead of the window's clock
  // (which stands still here) and hold the blocks back.
  const auto resume = [&] {
    const int waits = rig.t.clock->Waits();
    ASSERT_TRUE(rig.t.w->Resume());
    ASSERT_TRUE(test::WaitUntil([&] { return rig.t.clock->Waits() > waits; }));
    ASSERT_TRUE(rig.t.clock->WaitForSleeper());
  };
  // A part block: nothing to send until it fills.
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * 100, 0), 0.0));
  ASSERT_TRUE(test::WaitUntil([&] { return rig.engine->FeederAsleep(); }));
  EXPECT_EQ(rig.dev->QueuedBlocks(), 0);

  // Paused with nine blocks: eight fill the device and the ninth waits for a slot.
  ASSERT_TRUE(rig.t.w->Pause());
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * (9 * kBlock44k - 100), 200), 100 / 44100.0));
  ASSERT_TRUE(test::WaitUntil([&] {
    return rig.engine->FeederAsleep() && rig.dev->QueuedBlocks() == 8 && rig.engine->WaitingBlocks() == 1;
  }));
  rig.PlayTo(5.0);  // a paused device plays nothing
  EXPECT_EQ(rig.dev->QueuedBlocks(), 8);
  EXPECT_EQ(rig.engine->WaitingBlocks(), 1);

  // Resumed (the feeder looks and sleeps again: the device is still full), the first block
  // played frees the slot the ninth goes to.
  int sleeps = rig.engine->FeederSleeps();
  resume();
  ASSERT_TRUE(
      test::WaitUntil([&] { return rig.engine->FeederAsleep() && rig.engine->FeederSleeps() > sleeps; }));
  rig.PlayTo(5.0 + (kBlock44k + 1) / 44100.0);
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->Recorded().size() == size_t(9 * kBlock44k * 4); }));
  EXPECT_EQ(rig.engine->WaitingBlocks(), 0);

  // A new rate while paused: the feeder sleeps until the blocks at the device have played.
  ASSERT_TRUE(rig.t.w->Pause());
  sleeps = rig.engine->FeederSleeps();
  ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 48000, std::vector<int16_t>(2 * 3072, 9), 1.0));
  ASSERT_TRUE(
      test::WaitUntil([&] { return rig.engine->FeederAsleep() && rig.engine->FeederSleeps() > sleeps; }));
  EXPECT_EQ(rig.dev->Opens().size(), 1u);
  EXPECT_EQ(rig.engine->BlocksInPlaybuff(), 8);
  sleeps = rig.engine->FeederSleeps();
  resume();
  ASSERT_TRUE(
      test::WaitUntil([&] { return rig.engine->FeederAsleep() && rig.engine->FeederSleeps() > sleeps; }));
  rig.PlayTo(10.0);
  ASSERT_TRUE(test::WaitUntil([&] {
    rig.Pulse(sync, ts);
    return rig.dev->Opens().size() == 2 && rig.dev->QueuedBlocks() == 1;
  }));
  EXPECT_EQ(rig.dev->Opens().back(), (TAudioDeviceFormat{48000, 2, false}));
  // The engine stops (the rig's end) with its feeder asleep.
  ASSERT_TRUE(test::WaitUntil([&] { return rig.engine->FeederAsleep(); }));
}

// A device found to consume faster than real time is paced by the wall clock while it stays
// open. Closed and opened again (here for another rate; the next media does the same) it may
// reach another sink: one that keeps time gives the clock again, even though its own clock
// runs a little ahead of the wall clock, as a sound card's may. Paced still, the clock would
// follow the wall clock and leave the sound ahead of the picture by the drift.
TEST(MciAudioEngine, PacingEndsWhenTheDeviceIsClosed) {
  AudioRig rig;
  ESyncSource sync;
  double ts;
  // 44.1 kHz: the device takes 0.4 s of audio while the window's clock stands still.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * kBlock44k, 0), i * kBlock44k / 44100.0));
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 8; }));
  rig.PlayTo(0.4);
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_NEAR(ts, 0.0, 1e-9) << "paced: the clock waits for the wall clock";

  // Another rate: the device is closed once the wall clock has caught up with what it played,
  // and opened at 48 kHz.
  const int kBlock48k = 3072;
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 48000, std::vector<int16_t>(2 * kBlock48k, 9), 10.0 + i * 0.064));
  rig.PlayTo(1.0);
  ASSERT_TRUE(rig.t.clock->Advance(1.0));
  ASSERT_TRUE(test::WaitUntil([&] {
    rig.Pulse(sync, ts);
    return rig.dev->Opens().size() == 2 && rig.dev->QueuedBlocks() == 8;
  }));
  ASSERT_EQ(rig.dev->Opens().back(), (TAudioDeviceFormat{48000, 2, false}));

  // It now plays in real time by its own clock, half a percent faster than the wall clock. The
  // device's clock moves first in each step, so that the window's pulse thread, woken by its
  // own clock, never sees the device lag behind.
  double dev = 1.0;
  for (int step = 0; step < 9; ++step) {
    dev += 0.1 * 1.005;
    rig.PlayTo(dev);
    ASSERT_TRUE(rig.t.clock->Advance(0.1));
    rig.Pulse(sync, ts);
    ASSERT_TRUE(
        test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 8 || rig.engine->WaitingBlocks() == 0; }));
  }
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_EQ(sync, sync_audio);
  int64_t pos = 0;
  ASSERT_TRUE(rig.dev->Position(pos));
  EXPECT_EQ(pos, std::llround((dev - 1.0) * 48000));
  EXPECT_NEAR(ts, 10.0 + double(pos) / 48000, 1e-9) << "the clock follows the device";
}

// A device that takes everything at once, paused while the window's clock runs on (a landing's
// first picture being made with the start held) and resumed: the clock starts where it stood,
// not ahead by the time spent paused.
TEST(MciAudioEngine, APauseGivesADeviceRunningAheadNoLead) {
  AudioRig rig;
  ESyncSource sync;
  double ts;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(rig.Post(SAMPLE_FMT_S16, 2, 44100, Ramp(2 * kBlock44k, 0), 30.0 + i * kBlock44k / 44100.0));
  ASSERT_TRUE(test::WaitUntil([&] { return rig.dev->QueuedBlocks() == 8; }));
  ASSERT_TRUE(rig.engine->Pause());
  ASSERT_TRUE(rig.t.clock->Advance(2.0));
  ASSERT_TRUE(rig.engine->Resume());
  rig.PlayTo(0.4);  // all of it, the moment it resumed
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_NEAR(ts, 30.0, 1e-9) << "the clock ran ahead by the pause";
  ASSERT_TRUE(rig.t.clock->Advance(0.1));
  ASSERT_TRUE(rig.Pulse(sync, ts));
  EXPECT_NEAR(ts, 30.1, 1e-3) << "paced by the wall clock from the resume";
}

TEST(MciAudioEngine, AcceptsS16AndS32AtTheListedRatesWithOneToEightChannels) {
  AudioRig rig;
  struct Row {
    int32_t format;
    int channels, rate;
    bool accepted;
  } rows[] = {
      {SAMPLE_FMT_S16, 2, 44100, true},  {SAMPLE_FMT_S32, 8, 192000, true},
      {SAMPLE_FMT_S16, 1, 4000, true},   {SAMPLE_FMT_FLTP, 2, 48000, false},
      {SAMPLE_FMT_FLT, 2, 48000, false}, {SAMPLE_FMT_S16, 9, 48000, false},
      {SAMPLE_FMT_S16, 0, 48000, false}, {SAMPLE_FMT_S16, 2, 44000, false},
  };
  for (const Row& r : rows) {
    const IMultimediaStreamPtr s = HandAudioStream();
    TPreviewParam* p = nullptr;
    s->lock_params(p);
    p->aud.sample_format = r.format;
    p->aud.channel_count = r.channels;
    p->aud.sample_rate = r.rate;
    s->unlock_params();
    EXPECT_EQ(rig.engine->Accept(s), r.accepted) << r.format << " " << r.channels << " " << r.rate;
  }
  EXPECT_FALSE(rig.engine->Accept(test::HandVideoStream()));
}

TEST(MciAudioEngine, TheFactoryMakesTheEngineOnlyForItsKind) {
  TTestWindow t;
  EXPECT_EQ(CreateAudioEngine(*t.w, AUDIO_ENGINE_NONE), nullptr);
  EXPECT_EQ(CreateAudioEngine(*t.w, AUDIO_ENGINE_DIRECTSOUND), nullptr);
  const std::unique_ptr<TBasePreviewEngine> e = CreateAudioEngine(*t.w, AUDIO_ENGINE_MCI);
  EXPECT_NE(dynamic_cast<TMCIAudioPreviewEngine*>(e.get()), nullptr);
}

}  // namespace
}  // namespace zel
