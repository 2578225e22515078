#include "platform/posix/null_audio_device.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace zel {

namespace {
double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

TNullAudioDevice::TNullAudioDevice(TClock clock, TAudioDeviceCaps caps)
    : FClock(std::move(clock)), FCaps(caps) {
  if (!FClock) FThread = std::thread([this] { ThreadLoop(); });
}

TNullAudioDevice::~TNullAudioDevice() {
  {
    std::lock_guard g(FLock);
    FStop = true;
  }
  FCond.notify_all();
  if (FThread.joinable()) FThread.join();
  Close();
}

double TNullAudioDevice::Now() const {
  return FClock ? FClock() : MonotonicSeconds();
}

bool TNullAudioDevice::Open(const TAudioDeviceFormat& format, TAudioBlockDone done) {
  if (format.sample_rate <= 0 || format.channel_count <= 0 || format.channel_count > FCaps.channel_count ||
      (format.float_samples && !FCaps.float_samples))
    return false;
  Close();
  OnOpen(format);
  std::lock_guard g(FLock);
  FFormat = format;
  FDone = std::move(done);
  FOpen = true;
  FPaused = FRunning = false;
  FWritten = FBase = 0;
  return true;
}

void TNullAudioDevice::Close() {
  std::vector<uint64_t> done;
  TAudioBlockDone callback;
  {
    std::unique_lock g(FLock);
    if (!FOpen) return;
    TakeAllLocked(done);
    FOpen = false;
    callback = std::move(FDone);
    FDone = nullptr;
    // A report already under way finishes first: once Close returns, the client may be gone.
    if (std::this_thread::get_id() != FThread.get_id()) FReported.wait(g, [this] { return FReporting == 0; });
  }
  if (callback)
    for (uint64_t tag : done) callback(tag);
}

bool TNullAudioDevice::IsOpen() const {
  std::lock_guard g(FLock);
  return FOpen;
}

bool TNullAudioDevice::Write(const void* data, int frames, uint64_t tag) {
  TAudioDeviceFormat format;
  {
    std::lock_guard g(FLock);
    if (!FOpen || frames <= 0) return false;
    format = FFormat;
  }
  OnWrite(format, data, frames);
  {
    std::lock_guard g(FLock);
    if (!FOpen) return false;
    const double now = Now();
    PlayedLocked(now);  // settles an underrun before the queue grows again
    FWritten += frames;
    FBlocks.push_back({tag, FWritten});
    if (!FPaused && !FRunning) {
      FStart = now;
      FRunning = true;
    }
  }
  FCond.notify_all();
  return true;
}

bool TNullAudioDevice::Pause() {
  std::lock_guard g(FLock);
  if (!FOpen) return false;
  FBase = PlayedLocked(Now());
  FRunning = false;
  FPaused = true;
  return true;
}

bool TNullAudioDevice::Restart() {
  {
    std::lock_guard g(FLock);
    if (!FOpen) return false;
    FPaused = false;
    if (FBase < FWritten) {
      FStart = Now();
      FRunning = true;
    }
  }
  FCond.notify_all();
  return true;
}

void TNullAudioDevice::Reset() {
  std::vector<uint64_t> done;
  {
    std::lock_guard g(FLock);
    if (!FOpen) return;
    TakeAllLocked(done);
  }
  Report(done);
}

bool TNullAudioDevice::Position(int64_t& frames) {
  std::lock_guard g(FLock);
  if (!FOpen) return false;
  frames = PlayedLocked(Now());
  return true;
}

int TNullAudioDevice::Service() {
  std::vector<uint64_t> done;
  {
    std::lock_guard g(FLock);
    if (!FOpen) return 0;
    TakeFinishedLocked(PlayedLocked(Now()), done);
  }
  Report(done);
  return static_cast<int>(done.size());
}

TAudioDeviceFormat TNullAudioDevice::Format() const {
  std::lock_guard g(FLock);
  return FFormat;
}

bool TNullAudioDevice::Idle() const {
  std::lock_guard g(FLock);
  return FIdle;
}

int TNullAudioDevice::QueuedBlocks() const {
  std::lock_guard g(FLock);
  return static_cast<int>(FBlocks.size());
}

int64_t TNullAudioDevice::PlayedLocked(double now) {
  if (!FRunning) return FBase;
  // The small allowance keeps a clock moved by exactly a block's duration from falling one
  // frame short through rounding.
  const int64_t p = FBase + static_cast<int64_t>(std::floor((now - FStart) * FFormat.sample_rate + 1e-6));
  if (p < FWritten) return p;
  FBase = FWritten;  // the queue ran dry: nothing plays until the next block
  FRunning = false;
  return FBase;
}

void TNullAudioDevice::TakeFinishedLocked(int64_t played, std::vector<uint64_t>& done) {
  while (!FBlocks.empty() && FBlocks.front().end <= played) {
    done.push_back(FBlocks.front().tag);
    FBlocks.pop_front();
  }
}

void TNullAudioDevice::TakeAllLocked(std::vector<uint64_t>& done) {
  for (const TBlock& b : FBlocks) done.push_back(b.tag);
  FBlocks.clear();
  FWritten = FBase = 0;
  FRunning = false;
}

void TNullAudioDevice::Report(const std::vector<uint64_t>& done) {
  if (done.empty()) return;
  TAudioBlockDone callback;
  {
    std::lock_guard g(FLock);
    callback = FDone;
    if (!callback) return;
    ++FReporting;
  }
  for (uint64_t tag : done) callback(tag);
  {
    std::lock_guard g(FLock);
    --FReporting;
  }
  FReported.notify_all();
}

void TNullAudioDevice::ThreadLoop() {
  std::unique_lock lock(FLock);
  while (!FStop) {
    // What has played is taken in the same hold of the lock in which the thread chooses how to
    // sleep. A position read finds the queue run dry as well and stops the playing, maybe while
    // this thread still reports the block before: a sleep chosen on that state alone would
    // keep the last blocks unreported until the next write.
    std::vector<uint64_t> done;
    if (FOpen) TakeFinishedLocked(PlayedLocked(Now()), done);
    if (!done.empty()) {
      lock.unlock();
      Report(done);
      lock.lock();
      continue;
    }
    if (FOpen && FRunning && !FBlocks.empty()) {
      // Up to the end of the oldest block, looking again at least every 50 ms.
      const double wait =
          std::clamp(FStart + static_cast<double>(FBlocks.front().end - FBase) / FFormat.sample_rate -
                         MonotonicSeconds(),
                     0.0, 0.05);
      FIdle = false;
      FCond.wait_for(lock, std::chrono::duration<double>(wait));
    } else {
      // Paused, closed or dry with everything reported: nothing finishes until a write, a
      // restart or the end wakes it.
      FIdle = true;
      FCond.wait(lock);
      FIdle = false;
    }
  }
}

}  // namespace zel
