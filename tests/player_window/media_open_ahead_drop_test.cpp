// An open ahead dropped while FFmpeg reads its file reads no more of it: the open is told to
// stop, and ends at its next read, however long the file would take to open (a file of endless
// tags, a disk that answers slowly). The reads of one file are held at a gate here (see
// read_gate.h), so that the open stands in a read when it is dropped whatever the machine's speed.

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
#include "read_gate.h"
#include "support/fixture_clips.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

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
