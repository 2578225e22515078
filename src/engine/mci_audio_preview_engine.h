#pragma once
// The audio engine: plays the selected audio stream on a sound device (IAudioDevice) and is the
// master clock while it plays. The post thread converts decoded samples into 64 ms blocks of
// the device's format; a feeder thread of the engine hands full blocks to the device through a
// ring of 8; on every pulse the device's position in frames is mapped back, through the
// timings of the blocks sent, to a media time.
//
// Post takes interleaved u8, s16, s32 and float; planar float (AAC) reaches it only through the
// window's OnAudioProcessing hook (the player's audio chain gives interleaved float). A unit it
// cannot convert is refused with a debug trace, and the post thread goes on.
//
// Threads: Post on the post thread, DoPulse on the pulse thread, the rest on the user-interface
// thread; the device reports finished blocks on its own thread. Locks: the list lock (blocks
// waiting), the device lock (device calls), the slot lock (blocks at the device), each taken
// alone or in that order.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio_holder.h"
#include "engine/base_preview_engine.h"
#include "foundation/rtl/sync.h"
#include "foundation/threaded_queue.h"
#include "platform/posix/audio_device.h"

namespace zel {

// One block written to the device, in device order.
struct TBlockTiming {
  int32_t sample_rate = 0;
  int64_t start_Sample = 0;  // frames since the device was last reset
  int64_t end_Sample = 0;
  double original_ts = 0;  // seconds, media time of start_Sample
};

class TMCIAudioPreviewEngine : public TBasePreviewEngine {
 public:
  static constexpr int kBlockSlots = 8;

  // device: null plays nothing (the engine then posts nothing and never sets the clock).
  TMCIAudioPreviewEngine(TBaseZelPreviewWindow& window, IAudioDevicePtr device);
  ~TMCIAudioPreviewEngine() override;

  void Setplayback_stream(const IMultimediaStreamPtr& stream) override;
  void DoFlush() override;
  void SetRealTime(bool value) override;
  bool DoPulse(ESyncSource& sync, double& ts) override;
  uint32_t Getbuffered_size() override;
  float Getbuffered_duration() override;
  bool Start() override;
  bool Pause() override;
  bool Resume() override;
  bool Stop(bool flush) override;
  bool Accept(const IMultimediaStreamPtr& stream) override;
  bool Post(const IMultimediaStreamPtr& stream) override;

  // The device's capabilities, probed once at creation.
  TAudioDeviceCaps DeviceCaps() const { return FDevCaps; }
  int BlocksInPlaybuff() const { return FBlocks_In_Playbuff.load(); }
  int WaitingBlocks();
  // A full block waits for the feeder.
  bool FullBlockWaiting();
  // Set while Post may store another unit; reset while the engine holds its cache's worth.
  TEvent& PostAllow() { return FPost_Allow; }
  // The timings of the blocks at the device, oldest first (a copy).
  std::vector<TBlockTiming> SentTimings();
  // The volume: a factor from 0 to 1 on every sample sent to the device from now on (blocks
  // already at the device keep theirs). Any thread.
  void SetVolume(double gain);
  double Volume() const { return FVolume.load(); }
  // The feeder sleeps with no deadline: it has nothing to do until a block fills, a slot frees,
  // the blocks are cleared, the engine resumes or stops, each of which wakes it. FeederSleeps
  // counts the times it has gone to sleep.
  bool FeederAsleep() const { return FFeederAsleep.load(); }
  int FeederSleeps() const { return FFeederSleeps.load(); }

 private:
  void ClearFrames();
  void ResetDevice();
  bool EnsureFeeder();
  void StopFeeder(bool flush);
  void FeederLoop();
  void FeederSleep();
  bool DrainAndClose();
  void BlockDone(uint64_t slot);
  // The accounting of a block the device has played (or dropped).
  void ReleaseBlock(TAudioHolderPtr block);
  // Blocks held back by the pacing whose end lies at or before upto (frames) are released.
  void ReleaseDeferred(int64_t upto);
  // The device's position as the clock takes it (under the device lock): a device
  // that runs ahead of the wall clock by more than a small bound is paced by the wall clock.
  int64_t PacedPosition(int64_t pos, int rate);
  // Ends the pacing of a device just closed (under the device lock).
  void ForgetPacing();
  // Marks the last waiting block full so the feeder sends it.
  void SendPartialBlock();

  IAudioDevicePtr FDevice;
  TAudioDeviceCaps FDevCaps;
  bool FMCI_Available = false;
  bool FFloat_audio = false;

  std::mutex FFramesLock;
  std::deque<TAudioHolderPtr> FAudioFrames;  // filled or being filled, not yet sent; oldest first
  // The stream whose units the blocks take (frames lock). A switch changes it as it clears the
  // blocks, before the playback stream changes after the device's reset.
  IMultimediaStreamPtr FQueueStream;
  TThreadedQueueNoWait<TBlockTiming> FSent;
  std::atomic<int64_t> Finput_sample{0};  // frames posted since the device was last reset
  // A seek's flush was made: the first unit posted after it may start after the place the
  // clock stands at, which its lead-in of silence then fills.
  std::atomic<bool> FLeadInDue{false};

  std::recursive_mutex Fmci_lock;  // around every device call
  std::mutex FSlotLock;
  std::array<TAudioHolderPtr, kBlockSlots> FSlots;  // blocks at the device, by write tag
  TSemaphore FMci_Sem{kBlockSlots, kBlockSlots};    // free slots
  std::atomic<int> FBlocks_In_Playbuff{0};
  std::atomic<double> FPrepared_Duration{0};  // seconds at the device
  std::atomic<int> FSample_rate{0};

  std::thread FMciThread;
  std::atomic<bool> FFeederStop{false};
  std::atomic<bool> FFeederRunning{false};
  TEvent FFeederWake{false, false};  // auto reset: block full, block done, blocks cleared, resume, stop
  std::atomic<bool> FFeederAsleep{false};
  std::atomic<int> FFeederSleeps{0};
  bool FWaveOutEnabled = true;  // feeder thread only

  TEvent FPost_Allow{true, true};
  std::mutex FPrevLock;
  IMultimediaStreamPtr Fprev_stream;  // post thread
  int32_t Rec_format = -1, Rec_rate = 0, Rec_channels = 0;
  uint64_t Rec_layout = 0;
  int Rec_out_channels = 0;  // a new channel mode also starts a new sequence

  std::atomic<int> FPulse_Lock{0};      // 0 after a reset, 1 once a block played since, 2 while switching
  std::atomic<double> FPulse_Start{0};  // seconds of the window's clock: no clock before
  std::atomic<double> FVolume{1.0};     // factor on the samples, 0 to 1

  // Pacing of a device that consumes faster than real time (a plug-in over a null sink): the
  // clock and the release of the blocks follow the wall clock instead of the device, until the
  // device is closed.
  double FPaceWall = kNoPaceAnchor;  // device lock: window clock seconds of the anchor
  int64_t FPacePos = 0;              // device lock: device frames at the anchor
  std::atomic<bool> FPacing{false};
  bool FPaceLogged = false;           // device lock
  std::atomic<int64_t> FPacedPos{0};  // frames: the last position the clock took while pacing
  std::vector<uint64_t> FDeferred;    // slots played by the device, not yet by the clock (slot lock)
  static constexpr double kNoPaceAnchor = -1;
};

// The window's audio engine factory (TBaseZelPreviewWindow::SetAudioEngineFactory): the
// audio engine on the player's sound device (CreateAudioDevice) for AUDIO_ENGINE_MCI, none (the
// null engine) for the other kinds.
std::unique_ptr<TBasePreviewEngine> CreateAudioEngine(TBaseZelPreviewWindow& window, TAudioEngine kind);

}  // namespace zel
