// The main window's load road: the data folder, resume points and last files across runs, the
// command line and the open action queued as loads, playlist files opened and saved, and the
// failures reported by the kind of what failed.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "build_info.h"
#include "foundation/special_path.h"
#include "player/desktop/mpris_service.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"
#include "player/windows/frm_wait.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string DataFolder() {
  return std::string(std::getenv("XDG_DATA_HOME")) + "/zel/ZelMediaPlayer/" +
         std::to_string(ZEL_VERSION_MAJOR);
}

// A folder of small files named as media; their contents do not matter to the playlist.
struct TMediaFolder {
  fs::path dir;
  explicit TMediaFolder(const char* name) : dir(fs::path(std::getenv("HOME")) / name) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TMediaFolder() { fs::remove_all(dir); }
  std::string Make(const std::string& file, const std::string& text = "not media") const {
    std::ofstream(dir / file) << text;
    return (dir / file).string();
  }
};

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

bool WaitForPlaylist(const TfrmMain& w, size_t count) {
  return WaitFor([&] { return PlaylistPaths(w).size() == count; });
}

// Drags a file onto target as the window system delivers it, and drops it there.
void DropFile(QWidget& target, const std::string& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &dropped);
}

TEST(FrmMainLoad, TheDataFolderIsTheUsersWithoutAnInstallRecord) {
  FreshStore();
  // This executable is none of the maker's products and nothing is installed: the player's
  // folder all the same, never an empty (working-folder) one.
  EXPECT_EQ(Stored()->AppDataPath(), DataFolder());
  TWindow w;
  EXPECT_EQ(w->AppDataPath(), DataFolder());
}

TEST(FrmMainLoad, ResumePointsSurviveARunWithoutZeroesAndAnEmptiedListStaysEmpty) {
  FreshStore();
  fs::remove_all(DataFolder());
  {
    TqarAutoResumeList before;
    before.Add("/media/a.mkv", 12.5f);
    before.Add("/media/zero.mkv", 0.0f);
    before.Add("/media/b.mkv", 300.0f);
    fs::create_directories(DataFolder());
    ASSERT_TRUE(before.SaveToIni(DataFolder()));
  }
  {
    TWindow w;
    ASSERT_EQ(w->ResumeList().Count(), 2);
    EXPECT_EQ(w->ResumeList().GetItem(0).FileName, "/media/a.mkv");
    EXPECT_EQ(w->ResumeList().GetItem(1).FileName, "/media/b.mkv");
    EXPECT_EQ(w->ResumeList().GetItemByFileName("/media/zero.mkv"), nullptr);
    w->ResumeList().DeleteByName("/media/a.mkv");
  }
  {
    TWindow w;
    ASSERT_EQ(w->ResumeList().Count(), 1);
    EXPECT_FLOAT_EQ(w->ResumeList().GetItem(0).Position, 300.0f);
    w->ResumeList().Clear();
  }
  TqarAutoResumeList after;
  EXPECT_TRUE(after.LoadFromIni(DataFolder()));  // written though empty
  EXPECT_EQ(after.Count(), 0);
}

TEST(FrmMainLoad, TheCommandLineIsLoadedOnTheLoopsNextPassIntoThePlaylist) {
  FreshStore();
  TMediaFolder media("cmdline");
  const std::string a = media.Make("a clip.mkv"), b = media.Make("b song.mp3");
  TLogCapture log;
  TWindow w({a, media.Make("notes.txt"), b});
  ASSERT_TRUE(WaitForPlaylist(*w.w, 2));
  EXPECT_EQ(PlaylistPaths(*w.w), (std::vector<std::string>{a, b}));
  EXPECT_EQ(w->GetPlayerMode(), vkPlaylist);
  EXPECT_EQ(w->Playlist()->GetItem(1).MediaKind, mkAudio);
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), "Added 2 files from: " + media.dir.string());
  // The progress window was put away after the last file.
  EXPECT_FALSE(w->SimpleProgress()->isVisible());
}

TEST(FrmMainLoad, LastFilesAreWrittenAtCloseAndLoadedNextTimeOnlyWhenRemembered) {
  TMediaFolder media("lastfiles");
  const std::string a = media.Make("one.mkv"), b = media.Make("two.mkv");
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember);
    FreshStore();
    fs::remove(LastFilesFileName(DataFolder()));
    Store([&](TqarSettings& s) { s.RememberLastOpenedFiles = remember; });
    {
      TWindow w({a, b});
      ASSERT_TRUE(WaitForPlaylist(*w.w, 2));
    }
    EXPECT_EQ(fs::exists(LastFilesFileName(DataFolder())), remember);
    TWindow next;
    QTest::qWait(50);  // a queued load would have run
    const std::vector<std::string> expected =
        remember ? std::vector<std::string>{a, b} : std::vector<std::string>{};
    EXPECT_EQ(PlaylistPaths(*next.w), expected);
  }
}

// A close asked while a long list loads (as a termination signal asks it) stops the load at
// its next step: nothing of it is shown, the window closes, and what it was loading is kept
// in the last files, so that the next start loads it again.
TEST(FrmMainLoad, ACloseDuringAListLoadStopsItAndKeepsTheSourceForTheNextStart) {
  TMediaFolder media("closinglist");
  const std::string clip = media.Make("a.mkv");
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "a.mkv\n";
  const std::string m3u = media.Make("long.m3u", lines), text = media.Make("long.txtqar", lines);
  const std::string other = media.Make("other.mkv");
  std::vector<std::string> afterOther = std::vector<std::string>(3000, clip);
  afterOther.insert(afterOther.begin(), other);
  struct TCase {
    std::string Source;
    std::vector<std::string> Kept;
    std::vector<std::string> Before;  // the playlist the load began with
  };
  // A text list loaded onto a playlist would have joined it: the playlist and the list's files.
  for (const TCase& c : {TCase{m3u, {m3u}}, TCase{text, {text}}, TCase{text, afterOther, {other}}}) {
    SCOPED_TRACE(c.Source + " after " + std::to_string(c.Before.size()) + " files");
    FreshStore();
    fs::remove(LastFilesFileName(DataFolder()));
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
    TLogCapture log;
    int pumps = 0;
    int64_t done = 0, total = 0;
    TMainWindowStart start;
    start.OnListLoadPump = [&](TfrmMain& window, int64_t d, int64_t t) {
      done = d;
      total = t;
      if (++pumps == 1) window.close();
    };
    {
      TWindow w(std::move(start));
      if (!c.Before.empty()) {
        ASSERT_TRUE(w->LoadPlaylist(c.Before));
      }
      pumps = 0;
      ASSERT_TRUE(w->PendingSource().ClassifySources({c.Source}));
      EXPECT_TRUE(w->ActLoadExecute());
      EXPECT_EQ(pumps, 1) << "the load went on after the close";
      EXPECT_LT(done, total);
      EXPECT_EQ(PlaylistPaths(*w.w), c.Before);
      if (c.Before.empty()) {
        EXPECT_EQ(w->GetPlayerMode(), vkNone);
      }
      EXPECT_FALSE(w->SimpleProgress()->isVisible());
      EXPECT_TRUE(log.Has("Loading stopped, the window is closing", LK_INFO));
      EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); })) << "the close did not follow the load";
    }
    EXPECT_EQ(LoadLastFiles(DataFolder()), c.Kept);
  }
}

// Long lists are read with the window's events running: a text list given on the command line
// (its lines walked one by one) and a playlist file of the player's own format (parsed whole
// first). The window's first pass of events comes while the list is still read, before any of
// its items joined the playlist, and a close there cuts the load short, the list kept for the
// next start.
TEST(FrmMainLoad, AListIsReadWithTheWindowsEventsRunningAndACloseMeanwhileCutsItShort) {
  TMediaFolder media("readlists");
  media.Make("a.mkv");
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "a.mkv\n";
  const std::string text = media.Make("long.txtqar", lines);
  const std::string qar = (media.dir / "long.QarPlaylist").string();
  {
    TqarSmplItmCollection items;
    for (int i = 0; i < 3000; ++i) items.FastAdd("", (media.dir / "a.mkv").string(), -1);
    std::string err;
    ASSERT_TRUE(SaveQarPlaylist(qar, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
  }
  struct TCase {
    const char* name;
    std::string list;
    bool commandLine;      // else opened through the load action
    const char* cutShort;  // the log's word that the reading was cut short
  };
  const TCase cases[] = {
      {"a text list on the command line", text, true, "Sources not read to their end, the window is closing"},
      {"a playlist file opened", qar, false, "Loading stopped, the window is closing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore();
    fs::remove(LastFilesFileName(DataFolder()));
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
    TLogCapture log;
    int pumps = 0;
    size_t itemsAtFirstPump = 0;
    bool parsedAtFirstPump = false;
    TMainWindowStart start;
    if (c.commandLine) start.Arguments = {c.list};
    start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
    start.OnListLoadPump = [&](TfrmMain& window, int64_t, int64_t) {
      if (++pumps > 1) return;
      itemsAtFirstPump = PlaylistPaths(window).size();
      parsedAtFirstPump = log.Has("Loading playlist: " + c.list, LK_INFO);
      window.close();
    };
    {
      TWindow w(std::move(start));
      if (!c.commandLine) {
        ASSERT_TRUE(w->PendingSource().ClassifySources({c.list}));
        EXPECT_TRUE(w->ActLoadExecute());
      }
      ASSERT_GT(pumps, 0) << "the load let no events run";
      EXPECT_EQ(itemsAtFirstPump, 0u) << "the window's events first ran once the list had been read";
      EXPECT_FALSE(parsedAtFirstPump) << "the window's events first ran once the file had been parsed";
      EXPECT_TRUE(log.Has(c.cutShort, LK_INFO));
      EXPECT_TRUE(PlaylistPaths(*w.w).empty());
      EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); })) << "the close did not follow the load";
    }
    EXPECT_EQ(LoadLastFiles(DataFolder()), std::vector<std::string>{c.list});
  }
}

// A list's load lets the window's events run between its items, but only the load changes the
// playlist until it ends: what the user does to the playlist meanwhile is refused (its actions
// are off at once, a drop is not taken) or waits for the load's end (a second start's files).
// The list names unknown files first, so that the user's rows are still the only ones when the
// user acts; the playlist ends as the user had it, with the list's files after it.
TEST(FrmMainLoad, WhileAListLoadsOnlyTheLoadChangesThePlaylist) {
  TMediaFolder media("heldlist");
  const std::string b = media.Make("b.mkv"), c = media.Make("c.mkv"), a = media.Make("a.mkv"),
                    d = media.Make("d.mkv");
  constexpr int kUnknown = 3000, kFiles = 3000;
  std::string lines;
  for (int i = 0; i < kUnknown; ++i) lines += "x.zzz\n";
  for (int i = 0; i < kFiles; ++i) lines += "a.mkv\n";
  const std::string list = media.Make("mixed.txtqar", lines);
  std::vector<std::string> loaded{b, c};
  loaded.insert(loaded.end(), kFiles, a);
  std::vector<std::string> handedOver = loaded;
  handedOver.push_back(d);
  const auto drop = [](QAbstractItemView& tree, const std::string& file) {
    DropFile(*tree.viewport(), file);
  };
  struct TCase {
    const char* name;
    std::vector<int> selected;  // the rows the user selected before the list came
    std::function<void(TfrmMain&)> act;
    const std::vector<std::string>& after;
  } cases[] = {
      {"the Delete key on both rows",
       {0, 1},
       [](TfrmMain& w) { QTest::keyClick(w.vtV2SorterResult(), Qt::Key_Delete); },
       loaded},
      {"Delete of the tree's menu", {0, 1}, [](TfrmMain& w) { w.actDelete()->trigger(); }, loaded},
      {"Move down", {0}, [](TfrmMain& w) { w.actToolBarMoveDown()->trigger(); }, loaded},
      {"a file dropped on the tree", {0, 1}, [&](TfrmMain& w) { drop(*w.vtV2SorterResult(), d); }, loaded},
      {"a second start's file", {0, 1}, [&](TfrmMain& w) { w.ReceiveForwardedLine({d}); }, handedOver},
  };
  const char* const changing[] = {"ActLoad",          "actOpenFile",        "actOpenVideoFile",
                                  "actLoadFolder",    "actLoadPlaylist",    "actSavePlayList",
                                  "actToolBarMoveUp", "actToolBarMoveDown", "actDelete"};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    FreshStore();
    bool armed = false;
    int acted = 0;
    std::vector<std::string> enabled;
    std::vector<std::string> rowsWhenActed;
    TMainWindowStart start;
    // The files are no media: nothing really plays.
    start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
    start.OnListLoadPump = [&](TfrmMain& window, int64_t, int64_t) {
      if (!armed || acted++) return;
      rowsWhenActed = PlaylistPaths(window);
      for (const char* name : changing)
        if (const auto* action = window.findChild<QAction*>(name); action && action->isEnabled())
          enabled.push_back(name);
      k.act(window);
    };
    TWindow w(std::move(start));
    ASSERT_TRUE(w->LoadPlaylist({b, c}));
    QItemSelectionModel* sel = w->vtV2SorterResult()->selectionModel();
    sel->clearSelection();
    for (int row : k.selected)
      sel->select(w->PlaylistModel()->RootNode(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->setCurrentIndex(w->PlaylistModel()->RootNode(k.selected.front()), QItemSelectionModel::NoUpdate);
    // The window idles once, as it does before a list comes, and the load's first item lets
    // its events run (the pump runs them at most every 50 ms).
    QTest::qWait(60);
    ASSERT_TRUE(w->PendingSource().ClassifySources({list}));
    armed = true;
    EXPECT_TRUE(w->ActLoadExecute());
    ASSERT_GT(acted, 0) << "the load let no events run";
    EXPECT_EQ(rowsWhenActed, (std::vector<std::string>{b, c}));
    EXPECT_EQ(enabled, std::vector<std::string>{})
        << "actions that change the playlist were on during the load";
    // Its end gives the actions back at once, before the window next idles.
    EXPECT_TRUE(w->actOpenFile()->isEnabled());
    EXPECT_TRUE(WaitForPlaylist(*w.w, k.after.size()));
    EXPECT_EQ(PlaylistPaths(*w.w), k.after);
    EXPECT_EQ(w->GetPlayerMode(), vkPlaylist);
  }
}

// The desktop's Stop or Pause while an item plays and a long list loads, the list handed over
// by a second start or dropped onto the video: the player reads "Stopped" or "Paused" at once
// and stays so at the load's end, with nothing started by itself, wherever in the load the
// command fell (a text list's walk, after which it is loaded; a playlist file's reading). A
// playlist file takes the playlist's place, which stops what played, paused or not. The
// desktop's Play then plays again: the item the load left focused, or the paused one on.
TEST(FrmMainLoad, TheDesktopsStopOrPauseDuringAListLoadStillHoldsAtTheLoadsEnd) {
  TMediaFolder media("stoppedload");
  const std::string first = media.Make("first.mkv");
  media.Make("a.mkv");
  constexpr size_t kLines = 5000;
  std::string lines;
  for (size_t i = 0; i < kLines; ++i) lines += "a.mkv\n";
  const std::string text = media.Make("long.txtqar", lines);
  const std::string m3u = media.Make("long.m3u", "#EXTM3U\n" + lines);
  struct TCase {
    const char* name;
    std::string list;
    bool dropped;   // onto the video, else handed over
    size_t items;   // in the playlist after the load
    bool replaces;  // the playlist, which stops what played
  } cases[] = {
      {"a text list handed over", text, false, 1 + kLines, false},
      {"a text list dropped onto the video", text, true, 1 + kLines, false},
      {"a playlist file handed over, in place of the playlist", m3u, false, kLines, true},
  };
  for (const EMprisCommand command : {EMprisCommand::Stop, EMprisCommand::Pause}) {
    const bool pause = command == EMprisCommand::Pause;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (pause ? ", paused" : ", stopped"));
      FreshStore();
      std::vector<std::string> played;
      bool armed = false;
      int commands = 0;
      EPlayerState afterCommand = psPlaying;
      TMainWindowStart start;
      // The files are no media: what the window starts is recorded.
      start.FakePlayFileNode = [&](TfrmMain& window, const QModelIndex& node) {
        window.SetCurrentNodePlayed(node);
        played.push_back(window.PlaylistModel()->Item(node)->FullPath());
        return psPlaying;
      };
      start.OnListLoadPump = [&](TfrmMain& window, int64_t, int64_t) {
        if (!std::exchange(armed, false)) return;
        window.Mpris()->OnCommand(command);
        ++commands;
        afterCommand = window.PlayerStatus();
      };
      TWindow w(std::move(start));
      // The desktop's feed without a desktop: the window hands it its state all the same.
      w->StartMpris(
          QString::fromStdString("unix:path=" + std::string(std::getenv("ZEL_TEST_ROOT")) + "/no-bus"));
      ASSERT_NE(w->Mpris(), nullptr);
      ASSERT_TRUE(w->LoadPlaylist({first}));
      ASSERT_EQ(played, std::vector<std::string>{first});
      armed = true;
      if (c.dropped)
        DropFile(*w->VideoWidget(), c.list);
      else
        w->ReceiveForwardedLine({c.list});
      ASSERT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w).size() == c.items && !w->IsWorking(); }));
      // What the load's end handed on is served on the loop's next pass.
      QCoreApplication::sendPostedEvents();
      ASSERT_EQ(commands, 1) << "the load let no events run";
      EXPECT_EQ(int(afterCommand), int(pause ? psPaused : psStopped));
      EXPECT_EQ(played, std::vector<std::string>{first}) << "an item started by itself at the load's end";
      const bool paused = pause && !c.replaces;
      EXPECT_EQ(int(w->PlayerStatus()), int(paused ? psPaused : psStopped));
      w->UpdateActions();
      EXPECT_EQ(int(w->Mpris()->State().Status), int(paused ? TMprisState::Paused : TMprisState::Stopped));
      w->Mpris()->OnCommand(EMprisCommand::Play);
      EXPECT_EQ(played.size(), paused ? 1u : 2u)
          << (paused ? "Play after the load did not go on with the paused item"
                     : "Play after the load started nothing");
      EXPECT_EQ(int(w->PlayerStatus()), int(psPlaying));
    }
  }
}

// A playlist that is what one list file gave, whole and unchanged, is remembered as that file;
// one changed after its load, or holding more than the list, is remembered item by item. The
// next start loads the same items either way.
TEST(FrmMainLoad, AListLoadedWholeIsRememberedAsItselfAndTheNextStartLoadsTheSameItems) {
  TMediaFolder media("rememberedlists");
  const std::string a = media.Make("a.mkv"), b = media.Make("b song.mp3"), c = media.Make("c.mkv");
  media.Make("notes.txt");
  const std::string text = media.Make("l.txtqar", "a.mkv\nnotes.txt\n" + b + "\r\n\nc.mkv\n");
  const std::string m3u = media.Make("l.m3u", "#EXTM3U\na.mkv\nhttp://example.com/x.mp3\nc.mkv\n");
  const std::string qar = (media.dir / "l.QarPlaylist").string();
  {
    TqarSmplItmCollection items;
    for (const std::string& p : {a, (media.dir / "gone.mkv").string(), c}) items.FastAdd("", p, -1);
    std::string err;
    ASSERT_TRUE(SaveQarPlaylist(qar, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
  }
  const auto load = [](const std::string& source) {
    return [source](TfrmMain& w) {
      ASSERT_TRUE(w.PendingSource().ClassifySources({source}));
      ASSERT_TRUE(w.ActLoadExecute());
    };
  };
  const auto deleteFirst = [](TfrmMain& w) {
    QItemSelectionModel* sel = w.vtV2SorterResult()->selectionModel();
    sel->clearSelection();
    sel->select(w.PlaylistModel()->RootNode(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->setCurrentIndex(w.PlaylistModel()->RootNode(0), QItemSelectionModel::NoUpdate);
    w.UpdateActions();
    w.actDelete()->trigger();
  };
  struct TCase {
    const char* name;
    std::function<void(TfrmMain&)> make;
    std::string remembered;  // the list file kept alone; empty: the items
  } cases[] = {
      {"a text list", load(text), text},
      {"an M3U list", load(m3u), m3u},
      {"a playlist file with a file gone", load(qar), qar},
      {"a text list, an item deleted",
       [&](TfrmMain& w) {
         load(text)(w);
         deleteFirst(w);
       },
       ""},
      {"a text list, a file added",
       [&](TfrmMain& w) {
         load(text)(w);
         ASSERT_TRUE(w.LoadPlaylist({a}));
       },
       ""},
      {"a text list joining a playlist",
       [&](TfrmMain& w) {
         ASSERT_TRUE(w.LoadPlaylist({c}));
         load(text)(w);
       },
       ""},
      {"an M3U list, an item deleted",
       [&](TfrmMain& w) {
         load(m3u)(w);
         deleteFirst(w);
       },
       ""},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    FreshStore();
    fs::remove(LastFilesFileName(DataFolder()));
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
    std::vector<std::string> items;
    {
      TWindow w;
      k.make(*w.w);
      items = PlaylistPaths(*w.w);
      ASSERT_FALSE(items.empty());
    }
    EXPECT_EQ(LoadLastFiles(DataFolder()),
              k.remembered.empty() ? items : std::vector<std::string>{k.remembered});
    TWindow next;
    EXPECT_TRUE(WaitForPlaylist(*next.w, items.size()));
    EXPECT_EQ(PlaylistPaths(*next.w), items);
  }
}

TEST(FrmMainLoad, TheOpenActionClassifiesTheChosenFilesQueuesTheLoadAndKeepsTheFolder) {
  FreshStore();
  TMediaFolder media("openfile");
  const std::string a = media.Make("x.mkv"), b = media.Make("y.ogg");
  TWindow w;
  QStringList filters;
  EXPECT_FALSE(
      w->actOpenFileExecute([](QWidget*, const QString&, const QStringList&) { return QStringList(); }));
  ASSERT_TRUE(w->actOpenFileExecute([&](QWidget* owner, const QString&, const QStringList& f) {
    EXPECT_EQ(owner, w.w.get());
    filters = f;
    return QStringList{QString::fromStdString(a), QString::fromStdString(b)};
  }));
  EXPECT_EQ(w->Playlist(), nullptr);  // queued, not run inside the action
  ASSERT_TRUE(WaitForPlaylist(*w.w, 2));
  EXPECT_TRUE(filters.join(' ').contains("*.mkv"));
  EXPECT_TRUE(filters.join(' ').contains("*.mp3"));
  EXPECT_EQ(w->Settings().LastVideoFilePath, media.dir.string());
  EXPECT_EQ(w->Settings().LastAudioFilePath, media.dir.string());
  // Files added while a list is loaded join it.
  const std::string c = media.Make("z.mkv");
  ASSERT_TRUE(w->actOpenVideoFileExecute([&](QWidget*, const QString& start, const QStringList&) {
    EXPECT_EQ(start.toStdString(), media.dir.string());
    return QStringList{QString::fromStdString(c)};
  }));
  ASSERT_TRUE(WaitForPlaylist(*w.w, 3));
}

// Items keep their paths cleaned of "." and ".." steps, and the saved files hold them so; the
// playlist file records the build's version, the one the log and the about box give.
TEST(FrmMainLoad, SavedPlaylistsHoldCleanedPathsAndTheBuildsVersion) {
  FreshStore();
  TMediaFolder media("cleanpaths");
  fs::create_directories(media.dir / "a" / "b");
  const std::string first = media.Make("first.mkv"), second = media.Make("second.mp3");
  const std::string dotted = (media.dir / "a/b/../../first.mkv").string();
  const std::string dots = (media.dir / "a/./b/..//../second.mp3").string();
  TWindow w({dotted, dots});
  ASSERT_TRUE(WaitForPlaylist(*w.w, 2));
  EXPECT_EQ(PlaylistPaths(*w.w), (std::vector<std::string>{first, second}));

  const std::string list = (media.dir / "a" / "list.QarPlaylist").string();
  ASSERT_TRUE(
      w->actSavePlayListExecute([&](QWidget*, const QString&) { return QString::fromStdString(list); }));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(list.c_str()));
  const pugi::xml_node root = doc.first_child();
  EXPECT_STREQ(root.child_value("AppVersion"), ZEL_VERSION_TEXT);
  std::vector<std::string> stored;
  for (pugi::xml_node item : root.child("Playlist").children())
    if (const char* path = item.child_value("FullPath"); *path) stored.push_back(path);
  EXPECT_EQ(stored, (std::vector<std::string>{first, second}));

  // An M3U names the files below its folder relative to it, the others whole.
  const std::string m3u = (media.dir / "list.m3u").string();
  ASSERT_TRUE(
      w->actSavePlayListExecute([&](QWidget*, const QString&) { return QString::fromStdString(m3u); }));
  std::ifstream in(m3u);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("\r\nfirst.mkv\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nsecond.mp3\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(".."), std::string::npos) << text;

  // Both read back as this build wrote them.
  for (const std::string& file : {list, m3u}) {
    TWindow other({file});
    ASSERT_TRUE(WaitForPlaylist(*other.w, 2)) << file;
    EXPECT_EQ(PlaylistPaths(*other.w), (std::vector<std::string>{first, second}));
  }
}

TEST(FrmMainLoad, ASavedPlaylistOpensAgainAndABrokenOneKeepsTheCurrentList) {
  FreshStore();
  TMediaFolder media("saveplaylist");
  const std::vector<std::string> files = {media.Make("first.mkv"), media.Make("second é.mp3")};
  TWindow w(files);
  ASSERT_TRUE(WaitForPlaylist(*w.w, 2));
  for (const char* name : {"list", "list.m3u"}) {
    SCOPED_TRACE(name);
    const std::string chosen = (media.dir / name).string();
    ASSERT_TRUE(
        w->actSavePlayListExecute([&](QWidget*, const QString&) { return QString::fromStdString(chosen); }));
    const std::string written = PlaylistSaveName(chosen);
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(w->Settings().LastPlaylistPath, media.dir.string());

    // Opened again from the command line, and by the open-playlist action.
    TWindow other({written});
    ASSERT_TRUE(WaitForPlaylist(*other.w, 2));
    EXPECT_EQ(PlaylistPaths(*other.w), files);
    other->ClearPlaylist();
    ASSERT_TRUE(other->actLoadPlaylistExecute(
        [&](QWidget*, const QString&) { return QString::fromStdString(written); }));
    EXPECT_EQ(PlaylistPaths(*other.w), files);
  }
  // The playlist dialogs start where the last playlist went.
  QString start;
  EXPECT_FALSE(w->actLoadPlaylistExecute([&](QWidget*, const QString& s) {
    start = s;
    return QString();
  }));
  EXPECT_EQ(start.toStdString(), media.dir.string());

  // A broken file: the list stays, and the user is told.
  const std::string broken = media.Make("broken.QarPlaylist", "<ZelMediaPlayer><Playlist Count=");
  w->PendingSource().FSrcFileFormat = vkExtPlaylist;
  w->PendingSource().FSrcPaths = {broken};
  EXPECT_FALSE(w->ActLoadExecute());
  EXPECT_EQ(PlaylistPaths(*w.w), files);
  EXPECT_EQ(w->GetPlayerMode(), vkPlaylist);
  EXPECT_FALSE(w->lblD3DInfo()->text().isEmpty());
  w->lblD3DInfo()->clear();
  EXPECT_FALSE(
      w->actLoadPlaylistExecute([&](QWidget*, const QString&) { return QString::fromStdString(broken); }));
  EXPECT_EQ(PlaylistPaths(*w.w), files);
  EXPECT_FALSE(w->lblD3DInfo()->text().isEmpty());
}

TEST(FrmMainLoad, ThePlaylistDialogsStartInThePlayersDocumentsFolderAtFirst) {
  FreshStore();
  TWindow w;
  const fs::path own = fs::path(GetDocumentsDir()) / "Zel Media Player";
  fs::remove_all(own);
  QString start;
  EXPECT_FALSE(w->actLoadPlaylistExecute([&](QWidget*, const QString& s) {
    start = s;
    return QString();
  }));
  EXPECT_EQ(start.toStdString(), own.string());
  EXPECT_TRUE(fs::is_directory(own));
}

TEST(FrmMainLoad, FailuresAreReportedByKindAndABusyWindowKeepsThePendingLoad) {
  FreshStore();
  TMediaFolder media("failures");
  TWindow w;
  struct TCase {
    EVideoKind kind;
    std::string path;
    std::string text;
  };
  const std::string folder = media.dir.string();
  for (const TCase& c :
       {TCase{vkHdStructure, folder, "No valid Blu-ray/AVCHD structure found in: <br>" + folder},
        TCase{vkPlaylist, media.Make("readme.txt"), "No playable media found in selection."}}) {
    SCOPED_TRACE(c.text);
    w->lblD3DInfo()->clear();
    w->PendingSource().FSrcFileFormat = c.kind;
    w->PendingSource().FSrcPaths = {c.path};
    // A structure's failure is the error dialog's text; the others are information.
    std::string shown;
    TDialogAnswer answer([&](TfrmGenericDialog& d) {
      shown = d.HtmlLabel()->text().toStdString();
      d.Button(TMsgDlgBtn::mbOK)->click();
    });
    EXPECT_FALSE(w->ActLoadExecute());
    const bool dialog = c.kind == vkHdStructure;
    EXPECT_EQ(answer.Shown, dialog ? 1 : 0);
    if (dialog) {
      EXPECT_NE(shown.find("No valid Blu-ray/AVCHD structure found in:"), std::string::npos) << shown;
      EXPECT_NE(shown.find(folder), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, "");
    }
    EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), dialog ? "" : c.text);
    EXPECT_EQ(w->Playlist(), nullptr);
    EXPECT_FALSE(w->IsWorking());
  }
  const std::string a = media.Make("a.mkv");
  w->PendingSource().FSrcFileFormat = vkPlaylist;
  w->PendingSource().FSrcPaths = {a};
  w->SetIsWorking(true);
  EXPECT_FALSE(w->ActLoadExecute());
  EXPECT_EQ(w->PendingSource().FSrcPaths, std::vector<std::string>{a});
  w->SetIsWorking(false);
  EXPECT_TRUE(w->ActLoadExecute());
  EXPECT_EQ(PlaylistPaths(*w.w), std::vector<std::string>{a});
}

// A source handed over by a second start and refused says why on the info bar, as a list
// opened through the menu does: the reason its reader gave, not a word that fits every case.
TEST(FrmMainLoad, ARefusedSourceHandedOverShowsWhyOnTheInfoBar) {
  FreshStore();
  TMediaFolder media("refusedlists");
  const std::string blank = media.Make("blank.m3u", "\n\n");
  const std::string missing = (media.dir / "missing.txtqar").string();
  std::string lines;
  for (int i = 0; i < 1000000; ++i) lines += "a.mkv\n";
  const std::string big = media.Make("big.txtqar", lines);
  const std::string readme = media.Make("readme.txt");
  const struct {
    std::string source;
    std::string shown;
  } cases[] = {
      {blank, "Invalid playlist: " + blank},
      {missing, "Unable to find \"" + missing + "\", ignored."},
      {big, "List not read, too large or unreadable: " + big},
      {readme, "No playable media found in selection."},
  };
  TWindow w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    w->lblD3DInfo()->clear();
    w->ReceiveForwardedLine({c.source});
    EXPECT_TRUE(WaitFor([&] { return w->lblD3DInfo()->text().toStdString() == c.shown; }))
        << w->lblD3DInfo()->text().toStdString();
    EXPECT_EQ(w->Playlist(), nullptr);
    EXPECT_FALSE(w->IsWorking());
  }
}

}  // namespace
}  // namespace zel::test
