#pragma once
// The reads of one file, or of the files of a share, held at a gate that the test opens: a disk
// or a share that answers slowly, or not at all, whatever the machine's speed. Every pread of the
// test executable passes the gate (read_gate.cpp defines it); the file streams read with pread.
// The gate may hold the closes of a file instead: a share whose close waits (a user-space file
// system that flushes on close and no longer answers); it tells the threads they came from. A
// gate closed with its looks held holds the files' stat and open too, as a share that stopped
// answering does. Apart from holding, the gate notes the touches (a stat, an open, a listing, a
// read, a close) of the paths under a folder made from one thread, the window's: the window's
// thread must never touch a share's paths, whether the share answers or not.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    Close(std::vector<std::string>{path}, std::move(holds));
  }
  // Holds the reads of the files at paths from now on: a share that stopped answering.
  void Close(const std::vector<std::string>& paths, THolds holds = {}) {
    std::vector<TFile> files;
    for (const std::string& path : paths) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      files.emplace_back(st.st_dev, st.st_ino);
    }
    std::lock_guard lock(FLock);
    FFiles = std::move(files);
    FHolds = std::move(holds);
    FLooks = false;
    FArmed = true;
    FHeld = FLetThrough = 0;
    FFirstHeldAt = -1;
  }
  // Holds the reads of the file at path from now on, and its stats and opens too.
  void CloseWithLooks(const std::string& path) { CloseWithLooks(std::vector<std::string>{path}); }
  // The same of the files at paths: a share whose every look waits.
  void CloseWithLooks(const std::vector<std::string>& paths) {
    Close(paths);
    std::lock_guard lock(FLock);
    FLooks = true;
  }
  // Holds the closes of the file at path from now on (its reads pass).
  void HoldCloses(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    std::lock_guard lock(FLock);
    FCloseFile = {st.st_dev, st.st_ino};
    FCloseThreads.clear();
    FClosesArmed = true;
  }
  // Lets one held read through; the later ones wait.
  void LetOneThrough() {
    std::lock_guard lock(FLock);
    ++FLetThrough;
    FChanged.notify_all();
  }
  // Lets every read and close through, now and later.
  void Open() {
    std::lock_guard lock(FLock);
    FArmed = false;
    FClosesArmed = false;
    FChanged.notify_all();
  }
  // The reads of the file that came to the gate.
  int Held() {
    std::lock_guard lock(FLock);
    return FHeld;
  }
  // The threads the closes held came from.
  std::vector<std::thread::id> CloseThreads() {
    std::lock_guard lock(FLock);
    return FCloseThreads;
  }
  bool CloseCameFrom(std::thread::id thread) {
    std::lock_guard lock(FLock);
    return std::find(FCloseThreads.begin(), FCloseThreads.end(), thread) != FCloseThreads.end();
  }
  // Where the first read held began (bytes); -1 before one was.
  off_t FirstHeldAt() {
    std::lock_guard lock(FLock);
    return FFirstHeldAt;
  }
  // Called before each read of the process, of the bytes from offset on.
  void Pass(int fd, off_t offset) {
    if (!FArmed.load()) return;  // the other tests' reads
    struct stat st {};
    if (::fstat(fd, &st) == 0) Pass(st, offset, false);
  }
  // Called after each stat or open of the process (look) that found the file st.
  void Look(const struct stat& st) { Pass(st, 0, true); }
  void Pass(const struct stat& st, off_t offset, bool look) {
    if (!FArmed.load()) return;
    std::unique_lock lock(FLock);
    if (!FArmed || (look && !FLooks) || !Holds(FFiles, st)) return;
    if (!look && FHolds && !FHolds(offset)) return;
    if (FHeld == 0) FFirstHeldAt = offset;
    const int mine = ++FHeld;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return !FArmed || mine <= FLetThrough; });
  }
  // Called before each close of the process.
  void PassClose(int fd) {
    if (!FClosesArmed.load()) return;
    std::unique_lock lock(FLock);
    if (!FClosesArmed || !Holds({FCloseFile}, fd)) return;
    FCloseThreads.push_back(std::this_thread::get_id());
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return !FClosesArmed; });
  }
  // Notes, from now on, every touch of folder or a path under it made from the calling thread (the
  // window's, which is the test's); the touches of other threads pass unnoted.
  void WatchTouches(const std::string& folder) {
    std::lock_guard lock(FTouchLock);
    FWatched = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    FWatchedThread = std::this_thread::get_id();
    FTouches.clear();
    FWatching = true;
  }
  void StopWatching() {
    std::lock_guard lock(FTouchLock);
    FWatching = false;
  }
  // The touches noted, each the call's name and its path ("stat /home/u/share/a.mp3").
  std::vector<std::string> Touches() {
    std::lock_guard lock(FTouchLock);
    return FTouches;
  }
  // Called by each touch of the process of the path (absolute, or relative to the folder of dir
  // when given, or the working folder).
  void Touch(const char* call, const char* path, int dir = -1) {
    if (!FWatching.load() || !path || std::this_thread::get_id() != FWatchedThread) return;
    std::string full = path;
    if (!full.empty() && full.front() != '/') {
      const std::string base = dir >= 0 ? FdPath(dir) : WorkingFolder();
      if (!base.empty()) full = base + "/" + full;
    }
    Note(call, full);
  }
  // Called by each touch of an opened file of the process.
  void TouchFd(const char* call, int fd) {
    if (!FWatching.load() || std::this_thread::get_id() != FWatchedThread) return;
    Note(call, FdPath(fd));
  }

  // Until a read came to the gate.
  bool WaitForAHeldRead() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kStateDeadline, [&] { return FHeld > 0; });
  }

 private:
  using TFile = std::pair<dev_t, ino_t>;
  static bool Holds(const std::vector<TFile>& files, const struct stat& st) {
    return std::find(files.begin(), files.end(), TFile{st.st_dev, st.st_ino}) != files.end();
  }
  static bool Holds(const std::vector<TFile>& files, int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && Holds(files, st);
  }

  // The file an opened descriptor names; empty when unknown.
  static std::string FdPath(int fd);
  static std::string WorkingFolder();
  void Note(const char* call, const std::string& path) {
    std::lock_guard lock(FTouchLock);
    // The folder itself is the share's too.
    const bool under = path.compare(0, FWatched.size(), FWatched) == 0 || path + "/" == FWatched;
    if (FWatching && under) FTouches.push_back(std::string(call) + " " + path);
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::atomic<bool> FArmed = false, FClosesArmed = false;
  std::vector<TFile> FFiles;
  THolds FHolds;        // null: every read
  bool FLooks = false;  // the files' stats and opens are held too
  TFile FCloseFile{};
  std::vector<std::thread::id> FCloseThreads;
  int FHeld = 0, FLetThrough = 0;
  off_t FFirstHeldAt = -1;
  std::mutex FTouchLock;
  std::atomic<bool> FWatching = false;
  std::atomic<std::thread::id> FWatchedThread{};
  std::string FWatched;               // the folder watched, with its trailing "/"
  std::vector<std::string> FTouches;  // under FTouchLock
};

// Lets the gate go once a state wait's bound passed without the case's end (End): the window
// waited for what the gate holds, and the case fails on End's answer.
class TGateWatcher {
 public:
  TGateWatcher()
      : FThread([this] {
          if (WaitUntil([this] { return FOver.load(); }, std::chrono::milliseconds(1))) return;
          FFreed = true;
          TReadGate::Instance().Open();
        }) {}
  ~TGateWatcher() { End(); }
  TGateWatcher(const TGateWatcher&) = delete;
  TGateWatcher& operator=(const TGateWatcher&) = delete;
  // Whether the gate had to be let go.
  bool End() {
    FOver = true;
    if (FThread.joinable()) FThread.join();
    return FFreed;
  }

 private:
  std::atomic<bool> FOver{false}, FFreed{false};
  std::thread FThread;
};

// An event of the window's loop, queued again until more reads than HeldBefore wait at the gate:
// it runs then only if the window runs its events while the read waits. It notes that it ran,
// and does OnHeld (the user's close, say), or else lets the share answer.
struct TGateProbe {
  int HeldBefore = 0;
  std::function<void()> OnHeld;
  std::atomic<bool> Over{false}, RanWhileHeld{false};
};
inline void ProbeGate(const std::shared_ptr<TGateProbe>& p) {
  if (p->Over) return;
  if (TReadGate::Instance().Held() > p->HeldBefore) {
    p->RanWhileHeld = true;
    if (p->OnHeld)
      p->OnHeld();
    else
      TReadGate::Instance().Open();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [p] { ProbeGate(p); }, Qt::QueuedConnection);
}

}  // namespace zel::test
