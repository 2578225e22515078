#pragma once
// The reads of one stream run on a thread of their own while the reader waits for them, so that
// a reader told to stop answers at once although its read has not returned (a network share
// that answers after seconds or not at all, a disk spinning up). Such a read is left to end by
// itself into a buffer of its own, its bytes dropped and the stream put back where it was; the
// stream is used again once it has ended. The thread ends with its owner, or once a read left running has ended; it frees the
// stream then, so that the file's close (which waits on such a share as its reads do) never runs
// on the owner's thread.
//
// Reads left running are bounded: once kMaxLeftReads of them wait on one file system, a stream of
// that file system gets no thread of its own and its reads fail at once (kUnreachable) until one
// of them has returned. A list on a share that stopped answering then fails item after item
// instead of keeping a thread and a file open for each. A stream's first read has the owners
// waiting on its file system look at their stops before it counts, so that a read stopped just
// before counts as left however fast the next stream comes.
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
  // A read refused: kMaxLeftReads reads left running wait on the stream's file system.
  static constexpr int32_t kUnreachable = INT32_MIN + 1;
  static constexpr int kMaxLeftReads = 4;
  using TStopped = std::function<bool()>;

  explicit TReadThread(std::unique_ptr<TStream> stream);
  // A stream that was never read is freed here; otherwise its thread frees it once no read runs.
  ~TReadThread();
  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

  // Reads up to count bytes at the stream's position, on the read thread: what Read answered,
  // or kLeft when stopped answered first (looked at every few milliseconds while the read runs,
  // and while a read left earlier still runs), or kUnreachable when the thread could not be had.
  int32_t Read(void* buffer, int32_t count, const TStopped& stopped);
  // The stream for the owner's own use (a seek, its size), once no read runs on it; null when
  // stopped answered first.
  TStream* Idle(const TStopped& stopped);

  // The reads left running that have not returned yet on the file system device (as
  // TStream::DeviceId tells it).
  static int LeftReads(int64_t device);

 private:
  struct TShared;
  // The read thread: serves the reads asked of it until its owner has gone and no read runs.
  static void Run(std::shared_ptr<TShared>&& from);
  // Has every owner that waits for a read on the file system device look at its stop once more,
  // and waits until each has: a read whose stop was asked is then counted as left, although its
  // owner's next regular look would come later.
  static void LookAtStops(int64_t device);
  // Until no read runs; false when stopped answered first, and the read is then counted as
  // left. Under the shared lock.
  bool WaitIdle(std::unique_lock<std::mutex>& lock, const TStopped& stopped);
  std::shared_ptr<TShared> F;
};

}  // namespace zel
