#pragma once
// The reads of one file held at a gate that the test opens: a disk or a share that answers
// slowly, or not at all, whatever the machine's speed. Every pread of the test executable
// passes the gate (read_gate.cpp defines it); the file streams read with pread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "support/state_wait.h"

namespace zel::test {

// Holds the reads of one file: each waits until the test lets it through.
class TReadGate {
 public:
  // Whether the read that begins at offset (bytes) is held.
  using THolds = std::function<bool(off_t offset)>;
  static TReadGate& Instance() {
    static TReadGate gate;
    return gate;
  }
  // Holds the reads of the file at path from now on: every one, or those holds names (a part
  // of the file on sectors that answer slowly); the others pass.
  void Close(const std::string& path, THolds holds = {}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::lock_guard lock(FLock);
    FDev = st.st_dev;
    FIno = st.st_ino;
    FHolds = std::move(holds);
    FArmed = true;
    FHeld = FLetThrough = 0;
    FFirstHeldAt = -1;
  }
  // Lets one held read through; the later ones wait.
  void LetOneThrough() {
    std::lock_guard lock(FLock);
    ++FLetThrough;
    FChanged.notify_all();
  }
  // Lets every read through, now and later.
  void Open() {
    std::lock_guard lock(FLock);
    FArmed = false;
    FChanged.notify_all();
  }
  // The reads of the file that came to the gate.
  int Held() {
    std::lock_guard lock(FLock);
    return FHeld;
  }
  // Where the first read held began (bytes); -1 before one was.
  off_t FirstHeldAt() {
    std::lock_guard lock(FLock);
    return FFirstHeldAt;
  }
  // Called before each read of the process, of the bytes from offset on.
  void Pass(int fd, off_t offset) {
    if (!FArmed.load()) return;  // the other tests' reads
    std::unique_lock lock(FLock);
    if (!FArmed) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != FDev || st.st_ino != FIno) return;
    if (FHolds && !FHolds(offset)) return;
    if (FHeld == 0) FFirstHeldAt = offset;
    const int mine = ++FHeld;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return !FArmed || mine <= FLetThrough; });
  }
  // Until a read came to the gate.
  bool WaitForAHeldRead() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kStateDeadline, [&] { return FHeld > 0; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::atomic<bool> FArmed = false;
  dev_t FDev = 0;
  ino_t FIno = 0;
  THolds FHolds;  // null: every read
  int FHeld = 0, FLetThrough = 0;
  off_t FFirstHeldAt = -1;
};

}  // namespace zel::test
