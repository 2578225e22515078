#include "ffmpeg/read_thread.h"

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
  // A stream opened on the file system asks the waiting owner to look at its stop now
  // (lookAsked), and waits until it has (looked).
  uint64_t lookAsked = 0, looked = 0;
};

namespace {

// How often a reader that waits for a read looks at its stop.
constexpr auto kStopLook = std::chrono::milliseconds(5);
// How long a stream's open waits at most for a waiting reader to look at its stop when asked.
constexpr auto kLookBound = std::chrono::seconds(1);

// The reads left running per file system, not returned yet, and the streams with a read thread.
// Never freed: a read left running may end after the process's static destructors.
struct TLeftReadCount {
  std::mutex lock;  // taken after a stream's lock, never before it
  std::map<int64_t, int> count;
  std::map<const void*, std::pair<int64_t, std::weak_ptr<void>>> threads;  // by shared state: device, state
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
    if (s->left) {
      s->left = false;
      CountLeftRead(s->device, -1);
      // Its bytes are dropped: the stream stands where the reader is, who never got them and
      // reads on from there (FFmpeg's seeks in or near its buffer move no stream).
      if (got > 0) s->stream->Seek(-int64_t(got), TSeekOrigin::soCurrent);
    }
    s->running = false;
    s->changed.notify_all();
  }
  // The owner has gone: its stream is closed here, however long the close waits.
  std::unique_ptr<TStream> stream = std::move(s->stream);
  {
    TLeftReadCount& c = LeftReadCount();
    std::lock_guard g(c.lock);
    c.threads.erase(s.get());
  }
  tl.unlock();
  stream.reset();
}

void TReadThread::LookAtStops(int64_t device) {
  std::vector<std::shared_ptr<TShared>> streams;
  {
    TLeftReadCount& c = LeftReadCount();
    std::lock_guard g(c.lock);
    for (const auto& [key, thread] : c.threads)
      if (thread.first == device)
        if (std::shared_ptr<void> s = thread.second.lock())
          streams.push_back(std::static_pointer_cast<TShared>(s));
  }
  for (const std::shared_ptr<TShared>& s : streams) {
    std::unique_lock l(s->lock);
    if (!(s->requested || s->running) || s->left) continue;
    // The owner waits in WaitIdle, where it looks at once; the bound only keeps an owner whose
    // stop does not answer from holding this open for good.
    const uint64_t asked = ++s->lookAsked;
    s->changed.notify_all();
    s->changed.wait_for(l, kLookBound,
                        [&] { return !(s->requested || s->running) || s->left || s->looked >= asked; });
  }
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
    const uint64_t asked = F->lookAsked;
    const bool stop = stopped && stopped();
    if (stop && !F->left) {
      F->left = true;
      CountLeftRead(F->device, 1);
    }
    if (F->looked != asked) {
      F->looked = asked;
      F->changed.notify_all();  // the open that asked for the look
    }
    if (stop) return false;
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
    // wait with them, a thread and a file kept for each. A stop asked of a read there just
    // before (the user's next item, however fast it comes) counts that read first.
    l.unlock();
    LookAtStops(F->device);
    l.lock();
    if (LeftReads(F->device) >= kMaxLeftReads) return kUnreachable;
    try {
      // Detached: it owns the stream with this object, and a read left running keeps both.
      std::thread([s = F]() mutable { Run(std::move(s)); }).detach();
      F->started = true;
      TLeftReadCount& c = LeftReadCount();
      std::lock_guard g(c.lock);
      c.threads[F.get()] = {F->device, F};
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
