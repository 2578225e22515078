// What the user opens is read off the window's thread: a text list, an M3U list, a folder
// searched, a disc image, whose share stopped answering (read_gate.h holds the reads, and for
// some the stats and opens, of a file there). The window runs its events while the read is held;
// once the share answers, the load ends as it would have. A close while the read is held ends
// the window at once and keeps what was opened for the next start, as a close that cuts a long
// load short. Should the window wait for the held read, a watcher lets it go once a state wait's
// bound has passed, and the case fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "engine/base_zel_preview_window.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/tags/id3v2_tag.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

using zel_test::TaggedSong;

std::string DataFolder() {
  return std::string(std::getenv("XDG_DATA_HOME")) + "/zel/ZelMediaPlayer/" +
         std::to_string(ZEL_VERSION_MAJOR);
}

// The files of a case: a local song, and on the share what names it.
struct TShare {
  fs::path dir;
  std::string song;
  explicit TShare(const std::string& name) : dir(fs::path(std::getenv("HOME")) / "classify_thread" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir / "share" / "folder");
    song = TaggedSong(dir / "song.mp3", "Song", 61000);
  }
  ~TShare() { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir / "share" / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The window of a case: nothing really plays, the rows played are kept.
struct TClassifyWindow : TNotedPlayWindow {
  mutable TLockedLog log;  // the reads log from their threads
};

// What the user opens, how, and what the share holds.
struct TRoute {
  const char* Name;
  // Makes the case's files; the path opened.
  std::function<std::string(const TShare&)> Make;
  // The file on the share whose reads are held, and whether its stats and opens are too.
  std::function<std::string(const TShare&, const std::string& opened)> Held;
  bool HoldLooks;
  // The reads held before the one the route reads the source with: the look at what the opened
  // path is, which is held too when looks are, and answers unknown after its bound.
  int HeldBefore;
  // How the user opens it.
  std::function<void(TfrmMain&, const std::string& opened)> Open;
  // Whether the load ended as it does when nothing is held.
  std::function<bool(const TClassifyWindow&, const TShare&)> Ended;
};

bool PlaysTheSong(const TClassifyWindow& w, const TShare& s) {
  return w.Paths() == std::vector<std::string>{s.song} && w.played == std::vector<std::string>{s.song};
}

const std::vector<TRoute>& Routes() {
  static const std::vector<TRoute> routes{
      {"a text list handed over", [](const TShare& s) { return s.Write("list.txtqar", s.song + "\n"); },
       [](const TShare&, const std::string& opened) { return opened; }, true, 1,
       [](TfrmMain& w, const std::string& opened) { w.ReceiveForwardedLine({opened}); }, PlaysTheSong},
      {"an M3U list handed over", [](const TShare& s) { return s.Write("list.m3u", s.song + "\n"); },
       [](const TShare&, const std::string& opened) { return opened; }, true, 1,
       [](TfrmMain& w, const std::string& opened) { w.ReceiveForwardedLine({opened}); }, PlaysTheSong},
      // The folder holds no structure: its files are searched, and its list followed.
      {"a folder chosen to load",
       [](const TShare& s) {
         s.Write("folder/list.txtqar", s.song + "\n");
         return (s.dir / "share" / "folder").string();
       },
       [](const TShare&, const std::string& opened) { return opened + "/list.txtqar"; }, true, 0,
       [](TfrmMain& w, const std::string& opened) {
         w.actLoadFolderExecute(
             [opened](QWidget*, const QString&) { return QString::fromStdString(opened); });
       },
       PlaysTheSong},
      // Its file system is read to know whether it is a disc; it is none, and plays as a file.
      {"a disc image chosen to open",
       [](const TShare& s) { return s.Write("disc.iso", std::string(64 * 1024, '\0')); },
       [](const TShare&, const std::string& opened) { return opened; }, false, 0,
       [](TfrmMain& w, const std::string& opened) {
         w.actOpenFileExecute([opened](QWidget*, const QString&, const QStringList&) {
           return QStringList{QString::fromStdString(opened)};
         });
       },
       [](const TClassifyWindow& w, const TShare& s) {
         const std::vector<std::string> image{(s.dir / "share" / "disc.iso").string()};
         return w.Paths() == image && w.played == image &&
                w.log.Has("No ISO 9660 or UDF file system found", LK_ERROR);
       }},
  };
  return routes;
}

// What the window did, for a case that failed.
std::string Told(TClassifyWindow& w) {
  std::string out = "playlist:";
  for (const std::string& p : w.Paths()) out += " " + p;
  out += "\nplayed:";
  for (const std::string& p : w.played) out += " " + p;
  std::lock_guard lock(w.log.lock);
  for (const auto& [kind, text] : w.log.lines) out += "\n" + std::to_string(int(kind)) + " " + text;
  return out;
}

TEST(FrmMainClassifyThread, TheWindowAnswersWhileWhatWasOpenedIsHeldOnItsShare) {
  int n = 0;
  for (const bool close : {false, true}) {
    for (const TRoute& r : Routes()) {
      SCOPED_TRACE(std::string(r.Name) +
                   (close ? ", the window closed while held" : ", the share answering"));
      FreshStore();
      fs::remove(LastFilesFileName(DataFolder()));
      Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
      const TShare share("case " + std::to_string(n++));
      const std::string opened = r.Make(share);
      TReadGate& gate = TReadGate::Instance();
      struct TOpenAtTheEnd {
        ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
      } openAtTheEnd;
      {
        TClassifyWindow w;
        const std::string held = r.Held(share, opened);
        if (r.HoldLooks)
          gate.CloseWithLooks(held);
        else
          gate.Close(held);
        const auto probe = std::make_shared<TGateProbe>();
        probe->HeldBefore = r.HoldLooks ? r.HeldBefore : 0;
        if (close) probe->OnHeld = [window = &*w] { window->close(); };
        TGateWatcher watcher;
        ProbeGate(probe);
        // As the user's action comes: from the window's loop.
        QMetaObject::invokeMethod(
            &*w, [&] { r.Open(*w, opened); }, Qt::QueuedConnection);
        if (close)
          EXPECT_TRUE(WaitFor([&] { return !(*w).isVisible() && !(*w).IsWorking(); }));
        else
          EXPECT_TRUE(WaitFor([&] { return r.Ended(w, share); }));
        probe->Over = true;
        EXPECT_FALSE(watcher.End()) << "the window waited for the held read";
        EXPECT_TRUE(probe->RanWhileHeld) << "no event of the window ran while the read was held";
        if (close) {
          EXPECT_TRUE(w.Paths().empty());
          EXPECT_TRUE(w.played.empty());
          EXPECT_TRUE(w.log.Has("Loading stopped, the window is closing", LK_INFO));
        } else {
          EXPECT_TRUE(r.Ended(w, share)) << Told(w);
        }
      }
      if (close) {
        // The window is gone, the read still held: what was opened loads at the next start.
        EXPECT_EQ(LoadLastFiles(DataFolder()), std::vector<std::string>{opened});
      }
      gate.Open();
      EXPECT_TRUE(WaitFor([] { return !LookLeftUnanswered(); }));
    }
  }
}

}  // namespace
}  // namespace zel::test
