// A disc is read off the window's thread: a Blu-ray folder (with its library metadata and
// pictures), a DVD folder and a DVD image on a share. The window's thread touches none of the
// disc's paths while it loads (read_gate.h notes its touches), and when the share stops
// answering (the gate holds every look and read of the disc's files) the window runs its events
// meanwhile: once the share answers the disc loads as it would have, and a close ends the
// window at once with its settings saved, the read left to end on its own. Should the window
// wait for a held read, a watcher lets it go once a state wait's bound has passed, and the case
// fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc_test_support.h"
#include "engine/base_zel_preview_window.h"
#include "foundation/termination_request.h"
#include "player/discs/disc_tree_model.h"
#include "player/windows/frm_progress.h"
#include "read_gate.h"
#include "support/state_wait.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// A share's folder of its own for a case; nothing held nor watched once it goes.
struct TShare {
  fs::path dir;
  explicit TShare(const std::string& name)
      : dir(fs::path(std::getenv("ZEL_TEST_ROOT")) / "disc_thread" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TShare() {
    TReadGate::Instance().StopWatching();
    TReadGate::Instance().Open();
    fs::remove_all(dir);
  }
};

struct TDiscCase {
  const char* Name;
  EVideoKind Kind;
  // Writes the disc onto the share; answers what the user opens.
  std::function<std::string(const fs::path& share)> Make;
  const char* DiscName;  // the tree's disc node
  int LogoWidth;         // the logo the disc's largest picture makes; 0: none
};

const std::vector<TDiscCase>& Cases() {
  static const std::vector<TDiscCase> cases = {
      {"a Blu-ray folder", vkHdStructure,
       [](const fs::path& share) {
         TDiscs& discs = TDiscs::Get();
         const fs::path folder = share / "movie";
         WriteTableDisc(folder, discs.clip, discs.specs.at("movie"), false);
         WriteMetadata(folder, "eng", "The film", {"small.png", "large.png"});
         WritePicture(folder / "BDMV" / "META" / "DL" / "small.png", 40);
         WritePicture(folder / "BDMV" / "META" / "DL" / "large.png", 120);
         return folder.string();
       },
       "The film", 120},
      {"a DVD folder", vkDvd,
       [](const fs::path& share) {
         fs::copy(fs::path(DvdTitleDiscs()) / "film", share / "film", fs::copy_options::recursive);
         return (share / "film" / "VIDEO_TS").string();
       },
       "film", 0},
      {"a DVD image", vkDvd,
       [](const fs::path& share) {
         fs::copy_file(fs::path(DvdTitleDiscs()) / "film.iso", share / "film.iso");
         return (share / "film.iso").string();
       },
       "film", 0},
  };
  return cases;
}

// Every path of the share, the share itself among them.
std::vector<std::string> SharePaths(const fs::path& share) {
  std::vector<std::string> paths{share.string()};
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(share))
    paths.push_back(e.path().string());
  return paths;
}

// The disc shows as it did when it was read on the window's thread.
void ExpectLoaded(TfrmMain& w, const TDiscCase& c) {
  ASSERT_EQ(w.GetPlayerMode(), c.Kind);
  EXPECT_FALSE(w.ProgressWindow().isVisible());
  EXPECT_TRUE(w.isEnabled());
  TDiscTreeModel& m = *w.DiscModel();
  EXPECT_EQ(NodeText(m.index(0, 0)).toStdString(), c.DiscName);
  EXPECT_TRUE(w.windowTitle().endsWith(QString(": ") + c.DiscName));
  EXPECT_TRUE(m.FirstTitle().isValid());
  std::vector<QModelIndex> titles;
  PlayableTitles(m, {}, titles);
  EXPECT_FALSE(titles.empty());
  EXPECT_EQ(w.PW().logo().image().width(), c.LogoWidth) << "the largest picture is the logo";
}

// The texts of the DVD discriminator's steps the log got, in order.
std::vector<std::string> AnalyserSteps(TThreadLog& log) {
  std::lock_guard g(log.lock);
  std::vector<std::string> steps;
  for (const auto& [kind, text] : log.lines)
    if (text.rfind("DVD content analyser step", 0) == 0) steps.push_back(text);
  return steps;
}

TEST(FrmMainDiscThread, ADiscLoadsWithoutTheWindowsThreadTouchingIt) {
  int n = 0;
  for (const TDiscCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    FreshStore();
    const TShare share("touch " + std::to_string(n++));
    const std::string opened = c.Make(share.dir);
    TAllDialogs dialogs;
    TThreadLog log;
    TWindow w;
    TReadGate::Instance().WatchTouches(share.dir.string());
    // Handed over by a second start: classified, then loaded, from the window's loop.
    w->ReceiveForwardedLine({opened});
    EXPECT_TRUE(WaitFor([&] { return w->GetPlayerMode() == c.Kind && !w->IsWorking(); }));
    TReadGate::Instance().StopWatching();
    EXPECT_EQ(TReadGate::Instance().Touches(), std::vector<std::string>{})
        << "the window's thread touched the disc";
    ExpectLoaded(*w.w, c);
    if (c.Kind == vkDvd) {
      // Each step's text logged once, in order (the last step tells its end too).
      std::vector<std::string> steps;
      for (const char* step : {"1", "2", "3", "4", "5", "6", "7", "7"})
        steps.push_back(std::string("DVD content analyser step ") + step);
      EXPECT_EQ(AnalyserSteps(log), steps);
    }
  }
}

TEST(FrmMainDiscThread, TheWindowAnswersWhileTheDiscsShareDoesNot) {
  int n = 0;
  for (const bool close : {false, true}) {
    for (const TDiscCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.Name) +
                   (close ? ", the window closed while held" : ", the share answering"));
      FreshStore();
      const TShare share("held " + std::to_string(n++));
      const std::string opened = c.Make(share.dir);
      TAllDialogs dialogs;
      {
        TWindow w;
        // Classified while the share answered; it stops answering before the load.
        ASSERT_TRUE(w->PendingSource().ClassifySources({opened}));
        ASSERT_EQ(w->PendingSource().FSrcFileFormat, c.Kind);
        // As the folder dialog keeps the user's choice: the close saves it.
        w->Settings().LastVideoStructurePath = share.dir.string();
        TReadGate::Instance().CloseWithLooks(SharePaths(share.dir));
        const auto probe = std::make_shared<TGateProbe>();
        if (close) probe->OnHeld = [window = w.w.get()] { window->close(); };
        TGateWatcher watcher;
        ProbeGate(probe);
        QMetaObject::invokeMethod(
            w.w.get(), [&] { w->ActLoadExecute(); }, Qt::QueuedConnection);
        if (close)
          EXPECT_TRUE(WaitFor([&] { return !w->isVisible() && !w->IsWorking(); }));
        else
          EXPECT_TRUE(WaitFor([&] { return w->GetPlayerMode() == c.Kind && !w->IsWorking(); }));
        probe->Over = true;
        EXPECT_FALSE(watcher.End()) << "the window waited for the held read";
        EXPECT_TRUE(probe->RanWhileHeld) << "no event of the window ran while the read was held";
        if (close) {
          EXPECT_EQ(w->GetPlayerMode(), vkNone);
          EXPECT_EQ(w->V2Sorter(), nullptr);
          EXPECT_EQ(w->DvdSorter(), nullptr);
          EXPECT_FALSE(w->ProgressWindow().isVisible());
          EXPECT_EQ(Stored()->LastVideoStructurePath, share.dir.string()) << "the close saved no settings";
        } else {
          ExpectLoaded(*w.w, c);
        }
      }
      // The window is gone; the share answers again, and the read left behind ends.
      TReadGate::Instance().Open();
      EXPECT_TRUE(WaitUntil([] { return WaitForLeftWork(); }));
    }
  }
}

}  // namespace
}  // namespace zel::test
