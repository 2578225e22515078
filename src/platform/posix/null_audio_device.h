#pragma once
// A device that plays nothing at real speed: queued frames are consumed as a clock moves on,
// blocks are reported done when the clock passes their end, and playing stops when the queue
// runs dry (an underrun), as a sound card would.
//
// The clock is the seam for tests: without one the device reads CLOCK_MONOTONIC and a thread
// of its own reports finished blocks; given a clock, nothing runs by itself and Service reports
// what that clock has played, so a test moves time and the device exactly together.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/audio_device.h"

namespace zel {

class TNullAudioDevice : public IAudioDevice {
 public:
  using TClock = std::function<double()>;  // seconds on a monotonic line

  explicit TNullAudioDevice(TClock clock = nullptr, TAudioDeviceCaps caps = {8, true});
  ~TNullAudioDevice() override;

  std::string Name() const override { return "null"; }
  TAudioDeviceCaps Probe() override { return FCaps; }
  bool Open(const TAudioDeviceFormat& format, TAudioBlockDone done) override;
  void Close() override;
  bool IsOpen() const override;
  bool Write(const void* data, int frames, uint64_t tag) override;
  bool Pause() override;
  bool Restart() override;
  void Reset() override;
  bool Position(int64_t& frames) override;

  // Reports the blocks played by now; returns how many.
  int Service();
  TAudioDeviceFormat Format() const;
  int QueuedBlocks() const;
  // The device's own thread sleeps with no deadline, as it does while nothing plays (paused,
  // closed or run dry) until a write, a restart or the end wakes it.
  bool Idle() const;

 protected:
  // Sees every block written, before it is queued; on the writing thread.
  virtual void OnWrite(const TAudioDeviceFormat& format, const void* data, int frames) {}
  // Sees every Open.
  virtual void OnOpen(const TAudioDeviceFormat& format) {}

 private:
  struct TBlock {
    uint64_t tag;
    int64_t end;  // frames since Open or Reset
  };
  double Now() const;
  int64_t PlayedLocked(double now);
  void TakeFinishedLocked(int64_t played, std::vector<uint64_t>& done);
  void TakeAllLocked(std::vector<uint64_t>& done);
  void Report(const std::vector<uint64_t>& done);
  void ThreadLoop();

  const TClock FClock;
  const TAudioDeviceCaps FCaps;
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::condition_variable FReported;  // a report in flight has returned
  TAudioDeviceFormat FFormat;
  TAudioBlockDone FDone;
  int FReporting = 0;  // reports calling FDone outside the lock
  bool FOpen = false;
  bool FPaused = false;
  bool FRunning = false;  // frames are being consumed now
  bool FStop = false;
  bool FIdle = false;  // the thread waits with no deadline
  std::deque<TBlock> FBlocks;
  int64_t FWritten = 0;  // frames queued since Open or Reset
  int64_t FBase = 0;     // frames played when FStart was taken
  double FStart = 0;     // clock seconds
  std::thread FThread;   // only with the monotonic clock
};

}  // namespace zel
