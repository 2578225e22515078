// An open ahead dropped while FFmpeg reads its file reads no more of it: the open is told to
// stop, and ends at its next read, however long the file would take to open (a file of endless
// tags, a disk that answers slowly). The reads of one file are held at a gate here, so that the
// open stands in a read when it is dropped whatever the machine's speed.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "foundation/termination_request.h"
#include "player/main_window/media_open_ahead.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Holds the reads of one file: each waits until the test lets it through.
class TReadGate {
 public:
  static TReadGate& Instance() {
    static TReadGate gate;
    return gate;
  }
  // Holds the reads of the file at path from now on.
  void Close(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::lock_guard lock(FLock);
    FDev = st.st_dev;
    FIno = st.st_ino;
    FArmed = true;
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
    std::unique_lock lock(FLock);
    if (!FArmed) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != FDev || st.st_ino != FIno) return;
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
  int FHeld = 0, FLetThrough = 0;
};

}  // namespace
}  // namespace zel::test

// Every read of the test's process passes the gate: the file streams read with pread. The
// program's own definition is the one its code and its libraries call.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using TPread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread"));
  zel::test::TReadGate::Instance().Pass(fd);
  return real(fd, buf, count, offset);
}

namespace zel::test {
namespace {

TEST(MediaOpenAheadDrop, ADroppedOpenReadsNoMoreOfItsFile) {
  PrepareRealPlaying();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  // A file of its own: nothing else in the process reads it.
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "open_ahead_drop";
  fs::create_directories(dir);
  const std::string film = (dir / "film.mkv").string();
  fs::copy_file(PlayerClips().Path("a.mkv"), film, fs::copy_options::overwrite_existing);
  TReadGate& gate = TReadGate::Instance();
  gate.Close(film);
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }  // a failed test leaves no read waiting
  } openAtTheEnd;

  TMediaOpenAhead ahead;
  ahead.Start(film, 2);
  ASSERT_TRUE(gate.WaitForAHeldRead()) << "the open never read its file";
  ahead.Drop();
  // The read under way when the open was dropped ends; a read after it would wait for ever.
  gate.LetOneThrough();
  bool ended = false;
  WaitUntil([&] {
    ended = WaitForLeftWork();
    return ended || gate.Held() > 1;
  });
  EXPECT_EQ(gate.Held(), 1) << "the dropped open read on";
  EXPECT_TRUE(ended) << "the dropped open did not end";
}

}  // namespace
}  // namespace zel::test
