// The close saves what the user keeps before the stop of playback, whichever road it takes. The
// stop waits for the post thread, which a decoder that does not return may hold: here its pictures
// are held at a gate (picture_gate.h) that the test opens only once the saves are on the disk, or
// at the bound of a state wait. A read of the film that has not returned (a share gone, a disk
// asleep; read_gate.h) is left to end by itself: the close does not wait for it at all.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/base_zel_preview_window.h"
#include "picture_gate.h"
#include "platform/posix/registry.h"
#include "platform/posix/registry_store.h"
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
// last files written while the stop still waits on the post thread; after a close, at once. A
// read that waits holds neither the saves nor the window's end.
TEST(FrmMainClose, SavesWhatTheUserKeepsBeforeTheStopThatWaits) {
  PrepareRealPlaying();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  // A file of its own: nothing else in the process reads it.
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "close_held_reads";
  fs::create_directories(dir);
  const std::string film = (dir / "film.mkv").string();
  fs::copy_file(PlayerClips().Path("long.mkv"), film, fs::copy_options::overwrite_existing);
  TReadGate& reads = TReadGate::Instance();
  TPictureGate pictures;
  struct TOpenAtTheEnd {
    TPictureGate& pictures;
    ~TOpenAtTheEnd() {  // a failed test leaves nothing waiting
      TReadGate::Instance().Open();
      pictures.Open();
    }
  } openAtTheEnd{pictures};

  enum class EHold { Picture, Read };
  struct TCase {
    const char* Name;
    EHold Hold;
    bool Closed;
  };
  for (const TCase& c : {TCase{"a picture held, closed, then destroyed", EHold::Picture, true},
                         TCase{"a picture held, destroyed without a close", EHold::Picture, false},
                         TCase{"a read held, closed, then destroyed", EHold::Read, true}}) {
    SCOPED_TRACE(c.Name);
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
    const std::string lastFiles = LastFilesFileName(Stored()->AppDataPath());
    fs::remove(lastFiles);

    TLockedLog log;
    auto w = std::make_unique<TPlayerWindow>();
    pictures.Follow(*w->w);
    w->Play({film});
    ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + film + "'", LK_INFO); }));
    if (c.Hold == EHold::Read) {
      reads.Close(film);
      ASSERT_TRUE(reads.WaitForAHeldRead()) << "the engine never read the film again";
    } else {
      pictures.Close();
      ASSERT_TRUE(pictures.WaitForAHeldPicture()) << "the engine delivered no picture of the film";
    }
    const ino_t settingsBefore = Inode(RegistryFile());
    ASSERT_NE(settingsBefore, 0u);
    const auto saved = [&] { return Inode(RegistryFile()) != settingsBefore && fs::exists(lastFiles); };

    if (c.Closed) {
      (*w)->close();
      EXPECT_TRUE(saved()) << "the close did not save at once";
    }
    std::atomic<bool> ended{false}, savedWhileHeld{false}, readWaitedFor{false};
    std::thread opener([&] {
      savedWhileHeld = WaitUntil(saved, std::chrono::milliseconds(5));
      if (c.Hold == EHold::Read && !WaitUntil([&] { return ended.load(); }, std::chrono::milliseconds(5)))
        readWaitedFor = true;
      reads.Open();
      pictures.Open();
    });
    w.reset();  // a held picture: the stop waits until the opener opens the gate
    ended = true;
    opener.join();
    EXPECT_TRUE(savedWhileHeld) << "nothing was saved while the stop waited";
    EXPECT_FALSE(readWaitedFor) << "the window's end waited for the held read";
    EXPECT_EQ(LoadLastFiles(Stored()->AppDataPath()), std::vector<std::string>{film});
  }
}

// The close writes its small saves first: the resume points and the settings, a few kilobytes,
// are whole on the disk before the last files, which a long list makes megabytes that a slow
// home may not take within the close's bound, are begun. Seen from the settings' write, held
// at its rename by the store's hook.
TEST(FrmMainClose, WritesTheResumePointsAndTheSettingsBeforeTheLastFiles) {
  FreshStore();
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
  const std::string data = Stored()->AppDataPath();
  const std::string lastFiles = LastFilesFileName(data), resume = AutoResumeFileName(data);
  fs::remove(lastFiles);
  fs::remove(resume);

  auto w = std::make_unique<TPlayerWindow>();
  struct TSeen {
    int settingsWrites = 0;
    bool resumeWritten = false, lastFilesBegun = true;
  } seen;
  const std::shared_ptr<TRegistryStore> store = RegistryStore(HKEY_CURRENT_USER);
  store->SetCommitHook([&](TCommitStage stage) {
    if (stage != csTempWritten || seen.settingsWrites++ > 0) return;
    seen.resumeWritten = fs::exists(resume);
    seen.lastFilesBegun = fs::exists(lastFiles) || fs::exists(lastFiles + ".tmp");
  });
  (*w)->close();
  store->SetCommitHook({});
  w.reset();
  ASSERT_GE(seen.settingsWrites, 1) << "the close did not write the settings";
  EXPECT_TRUE(seen.resumeWritten) << "the settings were written before the resume points";
  EXPECT_FALSE(seen.lastFilesBegun) << "the last files were written before the settings";
  EXPECT_TRUE(fs::exists(lastFiles));
}

}  // namespace
}  // namespace zel::test
