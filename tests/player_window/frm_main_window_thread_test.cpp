// The window's thread never touches a path of a share (a stat, an open, a listing, a read, a
// close): a share that stopped answering would freeze the window, and a close meanwhile would
// lose what it saves. read_gate.h notes the touches of the window's thread, and holds other
// threads' looks where a case plays a share that does not answer. Should the window wait for a
// held look, a watcher lets it go once a state wait's bound has passed, and the case fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frm_main_test_access.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/tags/id3v2_tag.h"
#include "read_gate.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

using zel_test::TaggedSong;
using Acc = TfrmMainTestAccess;

// A share's folder of songs, a local song beside it, and nothing missing.
struct TShareFolder {
  fs::path dir, share;
  std::string local, song, other;
  explicit TShareFolder(const std::string& name)
      : dir(fs::path(std::getenv("HOME")) / "window_thread" / name), share(dir / "share") {
    fs::remove_all(dir);
    fs::create_directories(share);
    local = TaggedSong(dir / "local.mp3", "Local song", 61000);
    song = TaggedSong(share / "song.mp3", "Share song", 62000);
    other = TaggedSong(share / "other.mp3", "Other song", 63000);
  }
  ~TShareFolder() {
    TReadGate::Instance().StopWatching();
    TReadGate::Instance().Open();
    fs::remove_all(dir);
  }
};

using TWatcher = TGateWatcher;

// An event of the window's loop that notes whether it ran while a look, held at the gate, was
// still waited for (not left at its bound); it comes again until then, or until over.
struct TProbe {
  std::atomic<bool> over{false}, ranWhileWaited{false};
};
void Probe(const std::shared_ptr<TProbe>& p, const std::function<void()>& onRun = {}) {
  if (p->over) return;
  if (TReadGate::Instance().Held() > 0 && !LookLeftUnanswered()) {
    p->ranWhileWaited = true;
    if (onRun) onRun();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [p, onRun] { Probe(p, onRun); }, Qt::QueuedConnection);
}

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

TMainWindowStart PlayNothing(std::vector<std::string> args) {
  RegisterId3TagClasses();  // as the start-up sequence does
  TMainWindowStart start;
  start.Arguments = std::move(args);
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  return start;
}

// The command line's entries are looked at while the window, shown, runs its events; a close
// meanwhile keeps them, as given, for the next start.
TEST(FrmMainWindowThread, TheCommandLineIsLookedAtWhileTheWindowRunsItsEvents) {
  for (const bool closeMeanwhile : {false, true}) {
    SCOPED_TRACE(closeMeanwhile ? "closed meanwhile" : "left open");
    FreshStore();
    Store([](TqarSettings& settings) { settings.RememberLastOpenedFiles = true; });
    const TShareFolder s(closeMeanwhile ? "command line closed" : "command line");
    TReadGate::Instance().CloseWithLooks(s.song);
    TWatcher watcher;
    TestApp();  // the probe's loop
    const auto probe = std::make_shared<TProbe>();
    TfrmMain* window = nullptr;
    Probe(probe, [&] {
      if (closeMeanwhile && window) window->close();
    });
    TMainWindowStart start = PlayNothing({s.local, s.song});
    auto w = std::make_unique<TfrmMain>(std::move(start));
    window = w.get();
    w->show();
    if (closeMeanwhile) {
      EXPECT_TRUE(WaitFor([&] { return w->isHidden() && !w->IsLaunching(); }));
      EXPECT_FALSE(watcher.End()) << "the window waited for the held look";
      EXPECT_TRUE(probe->ranWhileWaited) << "no event of the window ran while the look was waited for";
      // Saved at the close, the look's entries as they were given; nothing of them judged.
      EXPECT_EQ(LoadLastFiles(w->AppDataPath()), (std::vector<std::string>{s.local, s.song}));
      EXPECT_EQ(w->Playlist(), nullptr);
    } else {
      EXPECT_TRUE(WaitFor([&] { return PlaylistPaths(*w) == std::vector<std::string>{s.local, s.song}; }));
      EXPECT_FALSE(watcher.End()) << "the window waited for the held look";
      EXPECT_TRUE(probe->ranWhileWaited) << "no event of the window ran while the look was waited for";
    }
    probe->over = true;
    TReadGate::Instance().Open();
    EXPECT_TRUE(WaitFor([] { return !LookLeftUnanswered(); }));
    w.reset();
  }
}

struct TDrag {
  QMimeData data;
  explicit TDrag(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data.setUrls(urls);
  }
  bool Enter(QWidget* target) {
    QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
    return e.isAccepted();
  }
  bool Move(QWidget* target) {
    QDragMoveEvent e(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
    return e.isAccepted();
  }
  bool Drop(QWidget* target) {
    QDropEvent e(QPointF(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
    return e.isAccepted();
  }
};

// A drag over the video is answered at once from the names, never from a look on the window's
// thread; what the paths are comes from a look off it and corrects the drag while it lasts.
TEST(FrmMainWindowThread, ADragIsAnsweredFromTheNamesAndCorrectedByALookOffTheWindowsThread) {
  FreshStore();
  const TShareFolder s("drag");
  const std::string missing = (s.share / "gone.mkv").string();
  const fs::path dotted = s.share / "Season.1";
  fs::create_directories(dotted);
  TWindow w(PlayNothing({}));
  QWidget* video = w->VideoWidget();
  struct TCase {
    const char* name;
    std::vector<std::string> paths;
    const char* guessed;  // told at the enter
    const char* looked;   // told once the look answered
    bool taken;           // the drop, once the look answered
  };
  const TCase cases[] = {
      {"a song", {s.song}, "Multiple video/audio files", "Multiple video/audio files", true},
      {"a missing song", {missing}, "Multiple video/audio files", "Invalid file", false},
      {"a folder with an extension",
       {dotted.string()},
       "Invalid file",
       "Checking selected files, please wait ...",
       true},
      {"a folder",
       {s.share.string()},
       "Checking selected files, please wait ...",
       "Checking selected files, please wait ...",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDrag drag(c.paths);
    TReadGate::Instance().WatchTouches(s.share.string());
    // Taken to go on getting the moves, whatever the guess.
    EXPECT_TRUE(drag.Enter(video));
    EXPECT_EQ(w->lblDropInfo()->text().toStdString(), c.guessed);
    EXPECT_TRUE(Acc::DragLookPending(*w.w));
    EXPECT_EQ(drag.Move(video), std::string(c.guessed) != "Invalid file");
    EXPECT_TRUE(WaitFor([&] { return !Acc::DragLookPending(*w.w); }));
    EXPECT_EQ(w->lblDropInfo()->text().toStdString(), c.looked);
    EXPECT_EQ(drag.Move(video), c.taken);
    TReadGate::Instance().StopWatching();
    ASSERT_EQ(TReadGate::Instance().Touches(), std::vector<std::string>{}) << "the window's thread looked";
    QEvent leave(QEvent::DragLeave);
    QCoreApplication::sendEvent(video, &leave);
    EXPECT_FALSE(w->lblDropInfo()->isVisibleTo(video));
  }

  // A share that does not answer: the drag is answered all the same, the drop taken, and the
  // load that follows keeps the song, to say it cannot be reached when played.
  TReadGate::Instance().CloseWithLooks(s.other);
  TWatcher watcher;
  TDrag drag({s.other});
  EXPECT_TRUE(drag.Enter(video));
  EXPECT_EQ(w->lblDropInfo()->text().toStdString(), "Multiple video/audio files");
  EXPECT_TRUE(drag.Move(video));
  EXPECT_TRUE(drag.Drop(video));
  EXPECT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w) == std::vector<std::string>{s.other}; }));
  EXPECT_FALSE(watcher.End()) << "the window waited for the held look";
  TReadGate::Instance().Open();
  EXPECT_TRUE(WaitFor([] { return !LookLeftUnanswered(); }));
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// How a share's paths come to the window, and the playlist they make once loaded.
struct TTouchRoute {
  const char* Name;
  std::function<std::vector<std::string>(const TShareFolder&)> Args;  // the command line; null: none
  std::function<void(TfrmMain&, const TShareFolder&)> Act;            // on the window started; may be null
};

// Drives each route with the share watched: the window's thread touched none of its paths
// from the window's start to the playlist's load.
void ExpectNoTouchOfTheShare(const std::vector<TTouchRoute>& routes) {
  for (const TTouchRoute& r : routes) {
    SCOPED_TRACE(r.Name);
    FreshStore();
    const TShareFolder s(std::string("route ") + std::to_string(&r - routes.data()));
    TReadGate::Instance().WatchTouches(s.share.string());
    TWindow w(PlayNothing(r.Args ? r.Args(s) : std::vector<std::string>{}));
    if (r.Act) r.Act(*w.w, s);
    EXPECT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w) == std::vector<std::string>{s.song, s.other}; }));
    EXPECT_TRUE(WaitFor([&] { return !w->IsWorking(); }));
    TReadGate::Instance().StopWatching();
    EXPECT_EQ(TReadGate::Instance().Touches(), std::vector<std::string>{})
        << "the window's thread touched the share";
  }
}

// Songs of a share, given on the command line, dropped onto the video or handed over by a
// second start, chosen in the open-file dialog, or listed in a playlist file chosen in its
// dialog. A disc and a subtitle file added while a film plays have cases of their own
// (frm_main_disc_thread_test.cpp, frm_main_slow_read_test.cpp).
TEST(FrmMainWindowThread, NoRouteOfAShareTouchesItOnTheWindowsThread) {
  ExpectNoTouchOfTheShare({
      {"the command line",
       [](const TShareFolder& s) {
         return std::vector<std::string>{s.song, s.other};
       },
       nullptr},
      {"a drop onto the video", nullptr,
       [](TfrmMain& w, const TShareFolder& s) {
         TDrag drag({s.song, s.other});
         EXPECT_TRUE(drag.Enter(w.VideoWidget()));
         EXPECT_TRUE(WaitFor([&] { return !Acc::DragLookPending(w); }));
         EXPECT_TRUE(drag.Move(w.VideoWidget()));
         EXPECT_TRUE(drag.Drop(w.VideoWidget()));
       }},
      {"a hand-over", nullptr,
       [](TfrmMain& w, const TShareFolder& s) {
         w.ReceiveForwardedLine({s.song, s.other});
       }},
      // The dialogs start in the share, where the user went last.
      {"the open-file dialog", nullptr,
       [](TfrmMain& w, const TShareFolder& s) {
         w.Settings().LastVideoFilePath = s.share.string();
         QString started;
         EXPECT_TRUE(w.actOpenFileExecute([&](QWidget*, const QString& start, const QStringList&) {
           started = start;
           return QStringList{QString::fromStdString(s.song), QString::fromStdString(s.other)};
         }));
         EXPECT_EQ(started.toStdString(), s.share.string());
       }},
      {"a playlist file chosen in its dialog", nullptr,
       [](TfrmMain& w, const TShareFolder& s) {
         const std::string list = (s.share / "list.m3u").string();
         // Written off the window's thread, which the case watches.
         std::thread([&] { std::ofstream(list) << s.song << "\n" << s.other << "\n"; }).join();
         w.Settings().LastPlaylistPath = s.share.string();
         QString started;
         EXPECT_TRUE(w.actLoadPlaylistExecute([&](QWidget*, const QString& start) {
           started = start;
           return QString::fromStdString(list);
         }));
         EXPECT_EQ(started.toStdString(), s.share.string());
       }},
  });
}

}  // namespace
}  // namespace zel::test
