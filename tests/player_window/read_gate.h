#pragma once
// The reads of one file held at a gate that the test opens: a disk or a share that answers
// slowly, or not at all, whatever the machine's speed. Every pread of the test executable
// passes the gate (read_gate.cpp defines it); the file streams read with pread. A gate closed
// with its looks held holds the file's stat and open too, as a share that stopped answering
// does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/state_wait.h"

namespace zel::test {

// Holds the reads of one file: each waits until the test lets it through.
class TReadGate {
 public:
  static TReadGate& Instance() {
    static TReadGate gate;
    return gate;
  }
  // Holds the reads of the file at path from now on; with looks, its stats and opens too.
  void Close(const std::string& path, bool looks = false) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::lock_guard lock(FLock);
    FDev = st.st_dev;
    FIno = st.st_ino;
    FArmed = true;
    FLooks = looks;
    FHeld = FLetThrough = 0;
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
  // Called before each read of the process.
  void Pass(int fd) {
    if (!FArmed.load()) return;  // the other tests' reads
    struct stat st {};
    if (::fstat(fd, &st) == 0) Pass(st, false);
  }
  // Called after each stat or open of the process (look) that found the file st.
  void Pass(const struct stat& st, bool look) {
    if (!FArmed.load()) return;
    std::unique_lock lock(FLock);
    if (!FArmed || (look && !FLooks) || st.st_dev != FDev || st.st_ino != FIno) return;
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
  bool FLooks = false;
  dev_t FDev = 0;
  ino_t FIno = 0;
  int FHeld = 0, FLetThrough = 0;
};

}  // namespace zel::test
