#pragma once
// The reads of one stream run on a thread of their own while the reader waits for them, so that
// a reader told to stop answers at once although its read has not returned (a network share
// that answers after seconds or not at all, a disk spinning up). Such a read is left to end by
// itself into a buffer of its own, its bytes dropped; the stream is used again once it has
// ended. The thread ends with its owner, or once a read left running has ended.
//
// Threads: the owner calls from one thread at a time; the read thread is the stream's own.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/rtl/stream.h"

namespace zel {

class TReadThread {
 public:
  // A read left running: stopped answered before it ended.
  static constexpr int32_t kLeft = INT32_MIN;
  using TStopped = std::function<bool()>;

  explicit TReadThread(std::unique_ptr<TStream> stream);
  ~TReadThread();
  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

  // Reads up to count bytes at the stream's position, on the read thread: what Read answered,
  // or kLeft when stopped answered first (looked at every few milliseconds while the read runs,
  // and while a read left earlier still runs).
  int32_t Read(void* buffer, int32_t count, const TStopped& stopped);
  // The stream for the owner's own use (a seek, its size), once no read runs on it; null when
  // stopped answered first.
  TStream* Idle(const TStopped& stopped);

 private:
  struct TShared;
  // The read thread: serves the reads asked of it until its owner has gone and no read runs.
  static void Run(std::shared_ptr<TShared>&& from);
  // Until no read runs; false when stopped answered first. Under the shared lock.
  bool WaitIdle(std::unique_lock<std::mutex>& lock, const TStopped& stopped);
  std::shared_ptr<TShared> F;
};

}  // namespace zel
