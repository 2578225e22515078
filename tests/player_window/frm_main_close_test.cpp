// The close saves what the user keeps before the stop of playback, whichever road it takes: the
// stop waits for the engine's reads of the media, which a share gone or a disk asleep may hold
// for good. Here every read of the film is held at a gate (read_gate.h) that the test opens only
// once the saves are on the disk, or at the bound of a state wait.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/base_zel_preview_window.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/fixture_clips.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Closed first (the close button, a signal, the desktop's Quit), then destroyed as main destroys
// it; or destroyed without a close (its owner let it go). The settings are rewritten and the
// last files written while the stop still waits on the film's reads; after a close, at once.
TEST(FrmMainClose, SavesWhatTheUserKeepsBeforeTheStopThatWaitsOnTheMediasReads) {
  PrepareRealPlaying();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  // A file of its own: nothing else in the process reads it.
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "close_held_reads";
  fs::create_directories(dir);
  const std::string film = (dir / "film.mkv").string();
  fs::copy_file(PlayerClips().Path("long.mkv"), film, fs::copy_options::overwrite_existing);
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }  // a failed test leaves no read waiting
  } openAtTheEnd;

  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed, then destroyed" : "destroyed without a close");
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
    const std::string lastFiles = LastFilesFileName(Stored()->AppDataPath());
    fs::remove(lastFiles);

    TLockedLog log;
    auto w = std::make_unique<TPlayerWindow>();
    w->Play({film});
    ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + film + "'", LK_INFO); }));
    gate.Close(film);
    ASSERT_TRUE(gate.WaitForAHeldRead()) << "the engine never read the film again";
    const ino_t settingsBefore = Inode(RegistryFile());
    ASSERT_NE(settingsBefore, 0u);
    const auto saved = [&] { return Inode(RegistryFile()) != settingsBefore && fs::exists(lastFiles); };

    if (closed) {
      (*w)->close();
      EXPECT_TRUE(saved()) << "the close did not save at once";
    }
    std::atomic<bool> savedWhileHeld{false};
    std::thread opener([&] {
      savedWhileHeld = WaitUntil(saved, std::chrono::milliseconds(5));
      gate.Open();
    });
    w.reset();  // the stop waits for the held read until the opener opens the gate
    opener.join();
    EXPECT_TRUE(savedWhileHeld) << "nothing was saved while the stop waited";
    EXPECT_EQ(LoadLastFiles(Stored()->AppDataPath()), std::vector<std::string>{film});
  }
}

}  // namespace
}  // namespace zel::test
