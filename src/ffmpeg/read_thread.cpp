#include "ffmpeg/read_thread.h"

#include <chrono>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "foundation/log_file.h"
#include "foundation/termination_request.h"

namespace zel {

struct TReadThread::TShared {
  std::mutex lock;
  std::condition_variable changed;
  std::unique_ptr<TStream> stream;
  int64_t device = -1;          // the stream's file system, -1: unknown
  std::vector<uint8_t> buffer;  // the read's bytes; the read thread's while a read runs
  int32_t want = 0, got = 0;
  bool requested = false, running = false, quit = false, started = false;
  bool left = false;  // the read asked was left running: counted in LeftReadCount
};

namespace {

// How often a reader that waits for a read looks at its stop.
constexpr auto kStopLook = std::chrono::milliseconds(5);

// The reads left running per file system, not returned yet. Never freed: a read left running may
// end after the process's static destructors.
struct TLeftReadCount {
  std::mutex lock;
  std::map<int64_t, int> count;
};
TLeftReadCount& LeftReadCount() {
  static auto* count = new TLeftReadCount;
  return *count;
}

void CountLeftRead(int64_t device, int by) {
  TLeftReadCount& c = LeftReadCount();
  std::lock_guard g(c.lock);
  if ((c.count[device] += by) <= 0) c.count.erase(device);
}

}  // namespace

int TReadThread::LeftReads(int64_t device) {
  TLeftReadCount& c = LeftReadCount();
  std::lock_guard g(c.lock);
  const auto it = c.count.find(device);
  return it == c.count.end() ? 0 : it->second;
}

void TReadThread::Run(std::shared_ptr<TShared>&& from) {
  // Counted while it runs: a close waits its bound for a read left running, then ends the
  // process without the destructors such a read may still be using. Made before the shared
  // state, so that it is freed after it: the stream's close is counted too.
  const TLeftWork left;
  const std::shared_ptr<TShared> s = std::move(from);
  InstallCrashStack();
  std::unique_lock tl(s->lock);
  for (;;) {
    s->changed.wait(tl, [&] { return s->requested || s->quit; });
    if (!s->requested) break;
    s->requested = false;
    s->running = true;
    const int32_t want = s->want;
    tl.unlock();
    int32_t got;
    try {
      got = s->stream->Read(s->buffer.data(), want);
    } catch (...) {
      got = -1;
    }
    tl.lock();
    s->got = got;
    s->running = false;
    if (s->left) {
      s->left = false;
      CountLeftRead(s->device, -1);
    }
    s->changed.notify_all();
  }
  // The owner has gone: its stream is closed here, however long the close waits.
  std::unique_ptr<TStream> stream = std::move(s->stream);
  tl.unlock();
  stream.reset();
}

TReadThread::TReadThread(std::unique_ptr<TStream> stream) : F(std::make_shared<TShared>()) {
  F->device = stream ? stream->DeviceId() : -1;
  F->stream = std::move(stream);
}

TReadThread::~TReadThread() {
  // A stream whose thread runs goes with that thread, after the owner's last use of it and any
  // read left running; one never read goes here.
  std::unique_ptr<TStream> unread;
  std::lock_guard g(F->lock);
  F->quit = true;
  if (!F->started) unread = std::move(F->stream);
  F->changed.notify_all();
}

bool TReadThread::WaitIdle(std::unique_lock<std::mutex>& lock, const TStopped& stopped) {
  while (F->requested || F->running) {
    if (stopped && stopped()) {
      if (!F->left) {
        F->left = true;
        CountLeftRead(F->device, 1);
      }
      return false;
    }
    F->changed.wait_for(lock, kStopLook);
  }
  return true;
}

TStream* TReadThread::Idle(const TStopped& stopped) {
  std::unique_lock l(F->lock);
  return WaitIdle(l, stopped) ? F->stream.get() : nullptr;
}

int32_t TReadThread::Read(void* buffer, int32_t count, const TStopped& stopped) {
  if (count <= 0) return 0;
  std::unique_lock l(F->lock);
  if (!WaitIdle(l, stopped)) return kLeft;
  if (!F->started) {
    // The file system holds as many reads left running as are let wait: this stream's would
    // wait with them, a thread and a file kept for each.
    if (LeftReads(F->device) >= kMaxLeftReads) return kUnreachable;
    try {
      // Detached: it owns the stream with this object, and a read left running keeps both.
      std::thread([s = F]() mutable { Run(std::move(s)); }).detach();
      F->started = true;
    } catch (const std::system_error&) {
      // No thread to be had: the read runs here, as a plain stream's does.
      TStream* s = F->stream.get();
      l.unlock();
      return s->Read(buffer, count);
    }
  }
  if (F->buffer.size() < size_t(count)) F->buffer.resize(size_t(count));
  F->want = count;
  F->requested = true;
  F->changed.notify_all();
  if (!WaitIdle(l, stopped)) return kLeft;
  if (F->got > 0) std::memcpy(buffer, F->buffer.data(), size_t(F->got));
  return F->got;
}

}  // namespace zel
