// The main window's actions: their update rules over the window's states, the cycles and looks
// of the repeat, shuffle, pin and mute buttons, play/pause and the main button with the source
// choice, the menus that follow the actions, and the log and hand-off entries.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/custom_log.h"
#include "foundation/log_file.h"
#include "frm_main_test_access.h"
#include "player/desktop/mpris_service.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/windows/frm_source_choice.h"
#include "support/desktop_controls.h"
#include "support/file_log.h"
#include "support/url_catcher.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using A = TfrmMainTestAccess;

// Closes every modal window that comes up (file dialogs, the source choice) and counts them by
// class, so an action that would open one never blocks the test.
class TModalCloser {
 public:
  // Polling works although the test's own code is blocked: a modal window's exec() runs a nested
  // event loop, and this timer keeps firing inside it. The object must therefore exist before the
  // action that opens the window is triggered.
  TModalCloser() {
    FPoll.setInterval(5);
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      QWidget* m = QApplication::activeModalWidget();
      // A window being closed can still be the active modal one at the next tick, 5 ms later;
      // FLast keeps it from being counted twice.
      if (!m || !m->isVisible() || m == FLast) return;
      FLast = m;
      // The class name comes from the meta-object, so a dialog without Q_OBJECT is counted under
      // its nearest base that has one, for example QDialog.
      ++Seen[m->metaObject()->className()];
      // reject() ends the dialog's exec() as a cancel would, so the caller goes on with no file
      // and no choice.
      if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
    });
    FPoll.start();
  }
  // Reading with [] adds a missing class with 0, so a test may compare the count of a class that
  // did not come up.
  std::map<std::string, int> Seen;

 private:
  QTimer FPoll;
  QWidget* FLast = nullptr;
};

// Files named as media in a folder of the test's tree; the playlist needs no real media.
std::vector<std::string> MediaFiles(const char* folder, const std::vector<std::string>& names) {
  // ZEL_TEST_ROOT must be set before this runs, because a path cannot be built from the null that
  // getenv gives otherwise. The folder may already exist: tests call this twice with the same
  // folder and different names.
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / folder;
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (const std::string& n : names) {
    // The stream is a temporary, so the file is closed and on disk at the end of this statement,
    // before its path is handed out.
    std::ofstream(dir / n) << "not media";
    paths.push_back((dir / n).string());
  }
  return paths;
}

// An icon that does not come from the theme has an empty name; that is how a test tells the
// player's own drawings from the theme's.
QString IconName(const QAction* a) {
  return a->icon().name();
}

TEST(FrmMainActions, EveryActionHasANameACategoryAndAnIconThatDraws) {
  FreshStore();
  TWindow w;
  int actions = 0;
  // Direct children only, so that actions owned by the window's child widgets stay out of the
  // count. The menu entries that mirror an action are marked zelMenuEntry and skipped below.
  for (QAction* a : w->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
    if (a->property("zelMenuEntry").toBool()) continue;
    ++actions;
    SCOPED_TRACE(a->objectName().toStdString());
    EXPECT_FALSE(a->objectName().isEmpty());
    // An unset dynamic property gives an invalid QVariant, so this catches an action that was
    // created without a category, while an empty category would pass.
    EXPECT_TRUE(a->property("category").isValid());
    // From the theme, or the player's own drawing where the theme has none.
    EXPECT_FALSE(a->icon().pixmap(16, 16).isNull());
    // One of the two is enough: an action shown as a bare button may have a tool tip and no text.
    EXPECT_FALSE(a->text().isEmpty() && a->toolTip().isEmpty());
  }
  // The count has to be changed together with the window whenever an action is added or removed;
  // it makes sure that the loop above saw the whole set.
  EXPECT_EQ(actions, 34);
  EXPECT_EQ(w->actSavePlayList()->property("category").toString(), "ToolBar");
  EXPECT_EQ(w->actAbout()->property("category").toString(), "?");
  EXPECT_EQ(w->actExtraToolsConvert()->property("category").toString(), "Extra Tools");
  // The two the theme lacks come from the player's own drawings.
  EXPECT_TRUE(IconName(w->actSendReport()).isEmpty());
  EXPECT_FALSE(w->actSendReport()->icon().pixmap(16, 16).isNull());
}

// Each state is made from a fresh window; the expected enabled state of each action follows.
TEST(FrmMainActions, UpdateRulesOverTheWindowsStates) {
  // A state is a name for the trace and a function that brings a fresh window into it. Its index
  // in the states list is the column of the table below, so inserting a state means inserting a
  // value at the same place in each row.
  struct TState {
    const char* name;
    std::function<void(TfrmMain&)> make;
  };
  const auto videos = MediaFiles("rules", {"a.mkv", "b.mkv"});
  const auto songs = MediaFiles("rules", {"a.mp3", "b.mp3"});
  const std::vector<TState> states = {
      {"nothing loaded", [](TfrmMain&) {}},
      {"loading", [](TfrmMain& w) { w.SetIsWorking(true); }},
      {"video playlist, stopped", [&](TfrmMain& w) { ASSERT_TRUE(w.LoadPlaylist(videos)); }},
      {"audio playlist, stopped", [&](TfrmMain& w) { ASSERT_TRUE(w.LoadPlaylist(songs)); }},
      {"video playlist, a video plays",
       [&](TfrmMain& w) {
         // A failed ASSERT in a lambda leaves the lambda only, so the checks of this state still
         // run and report under its name.
         ASSERT_TRUE(w.LoadPlaylist(videos));
         // The node, the status and the media kind are set by hand, since the files hold no media
         // that could play. This is the one state with a playing video node, hence the single 1 in
         // the row of actAddPgStream.
         w.SetCurrentNodePlayed(w.vtV2SorterResult()->model()->index(0, 0));
         A::SetPlayerStatus(w, psPlaying);
         A::SetMediaKind(w, mkVideo);
       }},
      {"DVD structure", [](TfrmMain& w) { A::SetPlayerMode(w, vkDvd); }},
      {"full screen while loading",
       [](TfrmMain& w) {
         // Loading and full screen together show which rule wins: the open actions go off as they
         // do while loading, while actToggleFullScreen stays on, so that the user can still leave
         // full screen.
         A::SetFullScreenFlag(w, true);
         w.SetIsWorking(true);
       }},
  };
  // Columns in the order of the states.
  const std::vector<std::pair<const char*, std::vector<int>>> table = {
      {"ActLoad", {1, 0, 1, 1, 1, 1, 0}},
      {"actOpenFile", {1, 0, 1, 1, 1, 1, 0}},
      {"actLoadFolder", {1, 0, 1, 1, 1, 1, 0}},
      {"actSavePlayList", {0, 0, 1, 1, 1, 0, 0}},
      {"actMainButtonClick", {1, 0, 1, 1, 1, 1, 0}},
      {"actSwitchPlayPauseStatus", {1, 0, 1, 1, 1, 1, 0}},
      {"actRepeatModeChange", {0, 0, 1, 1, 1, 0, 0}},
      {"ActToggleShuffle", {0, 0, 1, 1, 1, 0, 0}},
      {"actDelete", {0, 0, 1, 1, 1, 1, 0}},  // a load selects the first node
      {"actPinSideBar", {1, 0, 1, 1, 1, 1, 0}},
      {"actToggleFullScreen", {0, 0, 0, 0, 1, 0, 1}},
      {"actMuteVolume", {1, 1, 1, 1, 1, 1, 1}},
      {"actAddPgStream", {0, 0, 0, 0, 1, 0, 0}},  // needs a video node that plays
      {"ActShowSettings", {1, 1, 1, 1, 1, 1, 1}},
      {"actCheckForUpdate", {1, 0, 1, 1, 1, 1, 0}},
      {"actOpenLogFile", {1, 1, 1, 1, 1, 1, 1}},
      {"actFileExit", {1, 1, 1, 1, 1, 1, 1}},
      {"actExtraToolsBackup", {0, 0, 1, 1, 1, 1, 0}},
      {"actExtraToolsConvert", {0, 0, 1, 0, 1, 1, 0}},
  };
  // Each state gets a fresh store and a fresh window, so that neither saved settings nor the
  // playlist of the state before can influence the result.
  for (size_t s = 0; s < states.size(); ++s) {
    SCOPED_TRACE(states[s].name);
    FreshStore();
    TWindow w;
    states[s].make(*w.w);
    // The update is called directly instead of waiting for the idle pass, so the rules have run
    // when the table is read.
    w->UpdateActions();
    for (const auto& [name, enabled] : table) {
      // The lookup is by object name and case counts: ActLoad and actOpenFile differ in their
      // first letter. A missing action ends the test here, as the next line would use a null
      // pointer.
      auto* a = w->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
      ASSERT_NE(a, nullptr) << name;
      // For example, "video playlist, stopped" is column 2, so actToggleFullScreen must be off
      // there; its row has a 1 only in column 4 (a video plays) and column 6 (full screen while
      // loading).
      EXPECT_EQ(a->isEnabled(), enabled[s] != 0) << name;
    }
    EXPECT_EQ(w->actToggleFullScreen()->isChecked(), w->IsFullScreen());
    // The full-screen flag and the working state are taken back before w goes out of scope, so
    // that the window is not destroyed in a state that was set by hand.
    A::SetFullScreenFlag(*w.w, false);
    w->SetIsWorking(false);
  }
}

TEST(FrmMainActions, TheStepActionsAreLeftToThePlaylistsStepping) {
  FreshStore();
  TWindow w;
  // Next and previous are set to opposite values, then swapped. An update rule that wrote a fixed
  // value to either of them would be seen in one of the two rounds.
  for (bool on : {true, false}) {
    w->actToolBarNext()->setEnabled(on);
    w->actToolBarPrevious()->setEnabled(!on);
    w->UpdateActions();
    QTest::qWait(10);  // and the idle pass
    EXPECT_EQ(w->actToolBarNext()->isEnabled(), on);
    EXPECT_EQ(w->actToolBarPrevious()->isEnabled(), !on);
  }
}

TEST(FrmMainActions, TheSideBarEntryNamesWhatItDoesForTheSource) {
  FreshStore();
  TWindow w;
  w->UpdateActions();
  EXPECT_EQ(w->actShowSidePanel()->text(), "Show playlist (Ctrl-L)");
  // Setting the mode does not change the text by itself; the update that follows works it out from
  // the mode.
  A::SetPlayerMode(*w.w, vkDvd);
  w->UpdateActions();
  EXPECT_EQ(w->actShowSidePanel()->text(), "Show menu (Ctrl-L)");
  auto* entry = w->findChild<QAction*>("Showplaylist1", Qt::FindDirectChildrenOnly);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), "Show menu (Ctrl-L)");  // the menu entry follows its action
}

TEST(FrmMainActions, RepeatShufflePinAndMuteCycleThroughTheirLooks) {
  FreshStore();
  TWindow w;
  // The repeat and shuffle actions are off without a playlist, and trigger() on a disabled QAction
  // does nothing. So a playlist is loaded and the update is run before the first press.
  ASSERT_TRUE(w->LoadPlaylist(MediaFiles("looks", {"a.mkv"})));
  w->UpdateActions();
  struct TStep {
    ERepeatMode mode;
    const char* icon;
    const char* hint;
  };
  // A fresh store starts at rmNone, so three presses go through all, one and back to none. The
  // expected values are in the order of the presses and cannot be rearranged.
  for (const TStep& s : {TStep{rmAll, "media-playlist-repeat-symbolic", "Repeat all"},
                         TStep{rmOne, "media-playlist-repeat-song-symbolic", "Repeat one"},
                         TStep{rmNone, "media-playlist-consecutive-symbolic", "No repeat"}}) {
    w->actRepeatModeChange()->trigger();
    EXPECT_EQ(w->RepeatMode(), s.mode);
    EXPECT_EQ(IconName(w->actRepeatModeChange()), s.icon);
    EXPECT_EQ(w->actRepeatModeChange()->toolTip(), s.hint);
  }
  w->ActToggleShuffle()->trigger();
  EXPECT_TRUE(w->ShuffleMode());
  EXPECT_EQ(IconName(w->ActToggleShuffle()), "media-playlist-shuffle-symbolic");
  // The shuffle and pin hints name what the next press will do, whereas the repeat hint names the
  // mode that is on now.
  EXPECT_EQ(w->ActToggleShuffle()->toolTip(), "De-Activate random playback");
  w->ActToggleShuffle()->trigger();
  EXPECT_FALSE(w->ShuffleMode());
  EXPECT_EQ(w->ActToggleShuffle()->toolTip(), "Activate random playback");

  w->actPinSideBar()->trigger();
  EXPECT_TRUE(w->IsSidePanelPinned());
  EXPECT_EQ(w->actPinSideBar()->toolTip(), "Unpin the side bar");
  w->actPinSideBar()->trigger();
  EXPECT_FALSE(w->IsSidePanelPinned());
  EXPECT_EQ(w->actPinSideBar()->toolTip(), "Pin the side bar");

  // Mute keeps the volume bar where it was; the button shows the state.
  w->tbVolume()->SetPosition(40);
  // Mute is switched on by the button and off by the action below, which shows that both work on
  // the same state.
  w->btnMute()->click();
  EXPECT_TRUE(w->Muted());
  EXPECT_EQ(w->btnMute()->icon().name(), "audio-volume-muted-symbolic");
  EXPECT_EQ(w->tbVolume()->Position(), 40);
  w->actMuteVolume()->trigger();
  EXPECT_FALSE(w->Muted());
  EXPECT_EQ(w->btnMute()->icon().name(), "audio-volume-high-symbolic");
  EXPECT_EQ(w->tbVolume()->Position(), 40);
}

TEST(FrmMainActions, PlayPauseSwitchesPlayingAndPausedWithThePlayButtonsLook) {
  FreshStore();
  TWindow w;
  // The status is set by hand with no media loaded. Play/pause looks at this status to choose
  // between pausing, resuming and acting as the main button.
  A::SetPlayerStatus(*w.w, psPlaying);
  w->actSwitchPlayPauseStatus()->trigger();
  EXPECT_EQ(w->PlayerStatus(), psPaused);
  EXPECT_EQ(w->btnPlay()->icon().name(), "media-playback-start-symbolic");
  w->actSwitchPlayPauseStatus()->trigger();
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(w->btnPlay()->icon().name(), "media-playback-pause-symbolic");
  // The main button does the same while something plays.
  w->btnPlay()->click();
  EXPECT_EQ(w->PlayerStatus(), psPaused);
}

// Stopped with nothing loaded, play/pause (a media key, the desktop's controls, the tree's key)
// acts as the play button: the source choice, never the "Wrong case value" assertion.
TEST(FrmMainActions, PlayPauseWhileStoppedActsAsTheMainButton) {
  FreshStore();
  int asked = 0;
  bool secondaryWhileAsked = false;
  TfrmMain* window = nullptr;
  TMainWindowStart start;
  // window is still null while this lambda is built. It is captured by reference, so the chooser
  // sees the pointer that is filled in once the TWindow exists.
  start.ChooseSource = [&](QWidget* owner) {
    ++asked;
    secondaryWhileAsked = owner == window && window->SecondaryFormVisible();
    // Cancelling leaves the window stopped with nothing loaded, so the second call below starts
    // from the same state and must ask again; that makes asked 2.
    return TfrmChooseFormat::kCancel;
  };
  TWindow w(std::move(start));
  window = w.w.get();
  TLogCapture log;
  // The first call goes through the action, as a key or a menu does; the second calls the handler
  // directly, past the action's enabled state.
  w->actSwitchPlayPauseStatus()->trigger();
  w->actSwitchPlayPauseStatusExecute();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(secondaryWhileAsked);
  EXPECT_FALSE(w->SecondaryFormVisible());
  EXPECT_EQ(w->PlayerStatus(), psStopped);
  for (const auto& [kind, text] : log.lines)
    EXPECT_EQ(text.find("Wrong case value"), std::string::npos) << text;
}

TEST(FrmMainActions, TheSourceChoicesAnswerRunsItsOpenAction) {
  struct TCase {
    int answer;
    const char* action;  // nullptr: none runs
  };
  for (const TCase& c : {TCase{TfrmChooseFormat::kOpenStructure, "actLoadFolder"},
                         TCase{TfrmChooseFormat::kOpenFile, "actOpenFile"},
                         TCase{TfrmChooseFormat::kLoadPlaylist, "actLoadPlaylist"},
                         TCase{TfrmChooseFormat::kCancel, nullptr}}) {
    SCOPED_TRACE(c.answer);
    FreshStore();
    TMainWindowStart start;
    start.ChooseSource = [&](QWidget*) { return c.answer; };
    TWindow w(std::move(start));
    std::vector<std::string> ran;
    // The three open actions are all watched and the whole list is compared, so an answer that ran
    // a second action, or the wrong one, would fail too.
    for (QAction* a : {w->actLoadFolder(), w->actOpenFile(), w->actLoadPlaylist()})
      QObject::connect(a, &QAction::triggered, [&ran, a] { ran.push_back(a->objectName().toStdString()); });
    // It has to be in place before the click, which returns only after the dialog that the action
    // opens has been closed.
    TModalCloser closer;  // each action's dialog is cancelled
    w->btnPlay()->click();
    EXPECT_EQ(ran, c.action ? std::vector<std::string>{c.action} : std::vector<std::string>{});
    EXPECT_EQ(closer.Seen["QFileDialog"], c.action ? 1 : 0);
    // The dialog was cancelled, so running the action must not have changed the player's mode.
    EXPECT_EQ(w->GetPlayerMode(), vkNone);
  }
}

TEST(FrmMainActions, TheSourceChoiceWindowReturnsTheCodeOfEachButton) {
  FreshStore();
  TWindow w;
  struct TCase {
    const char* name;
    std::function<void(TfrmChooseFormat&)> press;
    int result;
  };
  // The results are literal numbers, so renumbering what a button returns fails here. The close
  // box and Escape must give the same result as Cancel.
  const std::vector<TCase> cases = {
      {"Open Blu-ray / DVD", [](TfrmChooseFormat& f) { QTest::mouseClick(f.btnStructure, Qt::LeftButton); },
       1},
      {"Open Multimedia File", [](TfrmChooseFormat& f) { QTest::mouseClick(f.btnFile, Qt::LeftButton); }, 6},
      {"Load Playlist", [](TfrmChooseFormat& f) { QTest::mouseClick(f.btnPlaylist, Qt::LeftButton); }, 12},
      {"Cancel", [](TfrmChooseFormat& f) { QTest::mouseClick(f.btnCancel, Qt::LeftButton); }, 2},
      {"close box", [](TfrmChooseFormat& f) { QTest::mouseClick(f.btnClose, Qt::LeftButton); }, 2},
      {"Escape", [](TfrmChooseFormat& f) { QTest::keyClick(&f, Qt::Key_Escape); }, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmChooseFormat form(w.w.get());
    QRect placed;
    // exec() below blocks, so the press is queued first and runs inside exec()'s event loop. With
    // the form as its context, the call is dropped should the form be gone by then.
    QTimer::singleShot(0, &form, [&] {
      ASSERT_TRUE(WaitFor([&] { return form.isVisible(); }));
      // The place is read before the press, while the window is still shown; the press ends
      // exec().
      placed = form.frameGeometry();
      c.press(form);
    });
    EXPECT_EQ(form.exec(), c.result);
    // The rule in numbers, for the check at the end of this test: x is 100 + (800 - 310) / 2 =
    // 345; y is 50 + (565 - 272) / 2 - 15, where 146.5 is cut to 146, so 181.
    EXPECT_EQ(placed.topLeft(), TfrmChooseFormat::PlaceOver(w->frameGeometry(), form.size()));
  }
  // Centred, 15 pixels above the centre.
  EXPECT_EQ(TfrmChooseFormat::PlaceOver(QRect(100, 50, 800, 565), QSize(310, 272)), QPoint(345, 181));
}

TEST(FrmMainActions, TheSourceChoicesCloseBoxOpensNothing) {
  FreshStore();
  TWindow w;
  std::map<std::string, int> seen;
  bool secondary = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (!m || !m->isVisible()) return;
    // A window is counted at each tick that finds it open, perhaps more than once; the check below
    // therefore asks for at least 1 and not for exactly 1.
    ++seen[m->metaObject()->className()];
    // qobject_cast needs a meta-object of the class itself, which the source choice lacks, so the
    // type is found with dynamic_cast. Other dialogs are rejected below, so that a wrongly opened
    // one fails the test instead of blocking it.
    if (auto* f = dynamic_cast<TfrmChooseFormat*>(m)) {
      // This can be seen only while the choice is open; after the click the flag must be down
      // again, which is checked at the end.
      secondary = w->SecondaryFormVisible();
      f->btnClose->click();
    } else if (auto* d = qobject_cast<QDialog*>(m)) {
      d->reject();
    }
  });
  poll.start();
  w->btnPlay()->click();  // the real window
  poll.stop();
  EXPECT_GE(seen["QDialog"], 1);  // the source choice (a dialog without a meta-object of its own)
  EXPECT_EQ(seen.count("QFileDialog"), 0u);
  EXPECT_TRUE(secondary);
  EXPECT_FALSE(w->SecondaryFormVisible());
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
}

TEST(FrmMainActions, MenuEntriesFollowTheirActionsAndTheHandOffsOpenTheProductPage) {
  FreshStore();
  TWindow w;
  auto entry = [&](const char* name) { return w->findChild<QAction*>(name, Qt::FindDirectChildrenOnly); };
  // Each name is asserted once here, so the lines below can use the result of entry() without a
  // null check.
  for (const char* name : {"mnOpenBluRay", "mnLoadVideoFile", "mnLoadPlaylist", "Addsubtitle",
                           "Showplaylist1", "Fullscreen1", "mnBackup", "mnConvert", "mnSettings",
                           "mnCheckforupdate", "mnOpenLogFile", "mnSendReport", "mnAbout", "mnExit"})
    ASSERT_NE(entry(name), nullptr) << name;
  EXPECT_EQ(entry("mnLoadVideoFile")->text(), "Open file");
  EXPECT_EQ(entry("mnOpenBluRay")->text(), "Open Blu-Ray/DVD");
  EXPECT_FALSE(entry("mnBackup")->isEnabled());
  EXPECT_FALSE(entry("mnConvert")->isEnabled());
  ASSERT_TRUE(w->LoadPlaylist(MediaFiles("handoff", {"a film.mkv"})));
  w->UpdateActions();
  EXPECT_TRUE(entry("mnBackup")->isEnabled());
  EXPECT_TRUE(entry("mnConvert")->isEnabled());
  // Worked out once a change: a song added, then deleted again, is followed at the next update.
  ASSERT_TRUE(w->LoadPlaylist(MediaFiles("handoff", {"a song.mp3"})));
  w->UpdateActions();
  EXPECT_TRUE(entry("mnBackup")->isEnabled());
  // The second load was added to the first: the list now holds the film in row 0 and the song in
  // row 1. One audio item is enough to turn converting off, while the backup stays on.
  EXPECT_FALSE(entry("mnConvert")->isEnabled());
  QItemSelectionModel* sel = w->vtV2SorterResult()->selectionModel();
  // A load selects the first node. Without this the film would be selected along with the song and
  // both would be deleted.
  sel->clearSelection();
  sel->select(w->PlaylistModel()->RootNode(1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  w->actDelete()->trigger();
  // The film alone is left, so the next update must turn converting on again; a result remembered
  // from before the deletion would leave it off.
  ASSERT_EQ(w->Playlist()->Count(), 1);
  w->UpdateActions();
  EXPECT_TRUE(entry("mnConvert")->isEnabled());
  // While a load changes the playlist it is handed to no sibling program.
  w->SetIsWorking(true);
  w->UpdateActions();
  EXPECT_FALSE(entry("mnLoadVideoFile")->isEnabled());
  EXPECT_FALSE(entry("mnBackup")->isEnabled());
  EXPECT_FALSE(entry("mnConvert")->isEnabled());
  // The settings do not depend on the playlist, so their entry stays on during the load.
  EXPECT_TRUE(entry("mnSettings")->isEnabled());
  w->SetIsWorking(false);
  w->UpdateActions();
  EXPECT_TRUE(entry("mnConvert")->isEnabled());
  // No sibling program is installed: the entries open its product page.
  TUrlCatcher pages(QStringLiteral("https"));
  // Both web schemes are caught and their counts are added, so the check holds whichever of them
  // the page uses: two entries, two pages.
  TUrlCatcher plain(QStringLiteral("http"));
  entry("mnBackup")->trigger();
  entry("mnConvert")->trigger();
  EXPECT_EQ(pages.Urls.size() + plain.Urls.size(), 2u);

  // The tree's pop-up menu holds the tree's actions in four groups.
  ASSERT_NE(w->TreePopupMenu(), nullptr);
  // A separator is written as "-", so that one comparison covers the order of the actions and the
  // bounds of the groups.
  std::vector<std::string> names;
  for (QAction* a : w->TreePopupMenu()->actions())
    names.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"ActPopUpPlay", "ActPopUpPlayFromTheBegining", "-",
                                             "actOpenFile", "actLoadPlaylist", "actSavePlayList", "-",
                                             "actToolBarMoveUp", "actToolBarMoveDown", "-", "actDelete"}));
  EXPECT_EQ(w->vtV2SorterResult()->contextMenuPolicy(), Qt::CustomContextMenu);
}

// A playlist of the named files in the tree; playing records what the window plays, and the
// play answers psPlaying (and marks the node) only while plays is set.
struct TPlaylistWindow {
  // The three members that the fake play uses are declared before w: they are ready when the
  // window is built, and still there while it is destroyed.
  std::vector<std::string> files;
  std::vector<std::string> played;
  bool plays = false;
  TWindow w{PlayingStart()};
  explicit TPlaylistWindow(const std::vector<std::string>& names) {
    files = MediaFiles("playlist", names);
    EXPECT_TRUE(w->LoadPlaylist(files));
    // A load starts its first item, which the fake play records. The record is emptied so that a
    // test sees just what its own steps play.
    played.clear();
  }
  TMainWindowStart PlayingStart() {
    TMainWindowStart start;
    // The lambda keeps this, so a TPlaylistWindow has to stay where it was built and must not be
    // copied or moved.
    start.FakePlayFileNode = [this](TfrmMain& window, const QModelIndex& node) {
      played.push_back(window.PlaylistModel()->Item(node)->FullPath());
      if (!plays) return psStopped;
      window.SetCurrentNodePlayed(node);
      return psPlaying;
    };
    return start;
  }
  // The index is asked for anew at each use, because an index kept from before a move or a
  // deletion could point to another row.
  QModelIndex Node(int row) const { return w->PlaylistModel()->RootNode(row); }
  void Select(const std::vector<int>& rows) const {
    QItemSelectionModel* sel = w->vtV2SorterResult()->selectionModel();
    sel->clearSelection();
    for (int r : rows) sel->select(Node(r), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The last row given gets the focus; NoUpdate moves the focus without touching the selection
    // just made. With no rows the focus stays where it was, and a test that wants none has to
    // clear it itself.
    if (!rows.empty()) sel->setCurrentIndex(Node(rows.back()), QItemSelectionModel::NoUpdate);
    // The tree's actions follow the selection only at an update, and a trigger() on an action that
    // is still off would be lost.
    w->UpdateActions();
  }
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& n : w->vtV2SorterResult()->selectionModel()->selectedRows())
      rows.push_back(n.row());
    // selectedRows() promises no order, so the rows are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The names are read from the playlist and not from the tree's model; tests compare the model's
  // row count separately, to see that the two stay in step.
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (int i = 0; i < w->Playlist()->Count(); ++i)
      out.push_back(fs::path(w->Playlist()->GetItem(i).FullPath()).filename());
    return out;
  }
};

TEST(FrmMainActions, DeleteSelectsTheNodeAfterTheDeletedOnesOrTheOneBefore) {
  struct TCase {
    const char* name;
    std::vector<int> rows;
    int playing;  // -1: nothing plays
    std::vector<std::string> left;
    // With -1 the selection is not checked at all.
    int selected;
    int current;  // the node that plays afterwards, -1: none
    bool stopped;
  };
  // Deleting rows 3 and 4 of five leaves nothing after them, so row 2 before them is selected.
  // Deleting the playing row 2 stops the player, and d.mkv, which moves up into row 2, becomes the
  // current node. Deleting row 0 while row 3 plays lets it play on, now as row 2. When the playing
  // last row goes, no current node is left.
  const TCase cases[] = {
      {"the last two of five", {3, 4}, -1, {"a.mkv", "b.mkv", "c.mkv"}, 2, -1, false},
      {"the first two", {0, 1}, -1, {"c.mkv", "d.mkv", "e.mkv"}, 0, -1, false},
      {"the playing one", {2}, 2, {"a.mkv", "b.mkv", "d.mkv", "e.mkv"}, 2, 2, true},
      {"one above the playing one", {0}, 3, {"b.mkv", "c.mkv", "d.mkv", "e.mkv"}, 0, 2, false},
      {"the playing last one", {4}, 4, {"a.mkv", "b.mkv", "c.mkv", "d.mkv"}, -1, -1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore();
    TPlaylistWindow p({"a.mkv", "b.mkv", "c.mkv", "d.mkv", "e.mkv"});
    if (c.playing >= 0) {
      p.w->SetCurrentNodePlayed(p.Node(c.playing));
      A::SetPlayerStatus(*p.w.w, psPlaying);
    }
    p.Select(c.rows);
    // Asserted first, because triggering a disabled action does nothing and the failures below
    // would then say nothing about deleting.
    ASSERT_TRUE(p.w->actDelete()->isEnabled());
    p.w->actDelete()->trigger();
    EXPECT_EQ(p.Left(), c.left);
    EXPECT_EQ(p.w->PlaylistModel()->RootCount(), int(c.left.size()));
    if (c.selected >= 0) {
      EXPECT_EQ(p.SelectedRows(), std::vector<int>{c.selected});
    }
    EXPECT_EQ(p.w->CurrentNodePlayed().isValid() ? p.w->CurrentNodePlayed().row() : -1, c.current);
    // Where no node was playing, the expected status is psStopped before and after; a deletion
    // that spares the playing node must leave psPlaying.
    EXPECT_EQ(p.w->PlayerStatus(), c.stopped ? psStopped : (c.playing >= 0 ? psPlaying : psStopped));
  }
  // Deleting everything empties the player.
  FreshStore();
  TPlaylistWindow p({"a.mkv", "b.mkv"});
  p.Select({0, 1});
  p.w->actDelete()->trigger();
  EXPECT_EQ(p.w->Playlist(), nullptr);
  EXPECT_EQ(p.w->GetPlayerMode(), vkNone);
  EXPECT_EQ(p.w->PlaylistModel()->RootCount(), 0);
}

TEST(FrmMainActions, TheTreeActionsFollowTheFocusedAndSelectedNodes) {
  FreshStore();
  TPlaylistWindow p({"a.mkv", "b.mkv", "c.mkv"});
  struct TCase {
    std::vector<int> rows;
    bool up, down, remove, play;
  };
  // The first row cannot go up and the last of three cannot go down. With two rows selected both
  // moves are off, while deleting and playing stay on.
  for (const TCase& c : {TCase{{}, false, false, false, false}, TCase{{0}, false, true, true, true},
                         TCase{{1}, true, true, true, true}, TCase{{2}, true, false, true, true},
                         TCase{{0, 1}, false, false, true, true}}) {
    SCOPED_TRACE(c.rows.size());
    p.Select(c.rows);
    // Select() leaves the old focus when it gets no rows, and the play actions go by the focused
    // node, so the focus is removed here too.
    if (c.rows.empty())
      p.w->vtV2SorterResult()->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    p.w->UpdateActions();
    EXPECT_EQ(p.w->actToolBarMoveUp()->isEnabled(), c.up);
    EXPECT_EQ(p.w->actToolBarMoveDown()->isEnabled(), c.down);
    EXPECT_EQ(p.w->actDelete()->isEnabled(), c.remove);
    EXPECT_EQ(p.w->ActPopUpPlay()->isEnabled(), c.play);
    EXPECT_EQ(p.w->ActPopUpPlayFromTheBeginning()->isEnabled(), c.play);
  }
  // Row 1 goes up to give b, a, c, then down twice: a, b, c and then a, c, b. The moved node keeps
  // selection and focus, so b.mkv is the one moved each time. The updates in between are needed
  // because in row 0 only the move down is on.
  p.Select({1});
  p.w->actToolBarMoveUp()->trigger();
  EXPECT_EQ(p.Left(), (std::vector<std::string>{"b.mkv", "a.mkv", "c.mkv"}));
  p.w->UpdateActions();
  p.w->actToolBarMoveDown()->trigger();
  p.w->UpdateActions();
  p.w->actToolBarMoveDown()->trigger();
  EXPECT_EQ(p.Left(), (std::vector<std::string>{"a.mkv", "c.mkv", "b.mkv"}));
  // "Play" plays the focused node.
  p.Select({0});
  p.w->ActPopUpPlay()->trigger();
  EXPECT_EQ(p.played, std::vector<std::string>{p.files[0]});
}

TEST(FrmMainActions, PlayFromTheBeginningSeeksThePlayingNodeAndForgetsAnothersResumePoint) {
  FreshStore();
  TPlaylistWindow p({"a.mkv", "b.mkv"});
  // From here on the fake play marks the node as played and answers psPlaying, so the next "Play"
  // leaves a.mkv as the playing node.
  p.plays = true;
  p.Select({0});
  p.w->ActPopUpPlay()->trigger();
  ASSERT_EQ(p.w->CurrentNodePlayed().row(), 0);
  // Emptied so that the check after the next trigger shows whether that trigger alone played
  // something.
  p.played.clear();
  // Both files get a resume point. a.mkv plays, so starting it over is a seek and its point stays;
  // b.mkv does not, so it is played anew and its point must be gone.
  p.w->ResumeList().Add(p.files[1], 42.0f);
  p.w->ResumeList().Add(p.files[0], 12.0f);
  p.w->UpdateActions();
  p.w->ActPopUpPlayFromTheBeginning()->trigger();
  EXPECT_TRUE(p.played.empty());  // no restart of the media
  EXPECT_EQ(p.w->lblD3DInfo()->text(), "Playing from the beginning");
  p.Select({1});
  p.w->ActPopUpPlayFromTheBeginning()->trigger();
  EXPECT_EQ(p.played, std::vector<std::string>{p.files[1]});
  EXPECT_EQ(p.w->ResumeList().GetItemByFileName(p.files[1]), nullptr);
  EXPECT_NE(p.w->ResumeList().GetItemByFileName(p.files[0]), nullptr);
}

TEST(FrmMainActions, TheMainButtonWhileStoppedPlaysTheFocusedNodeElseTheFirst) {
  FreshStore();
  // plays stays false, so the fake play answers psStopped and each click finds the player stopped
  // again, instead of pausing what the last click started.
  TPlaylistWindow p({"a.mkv", "b.mkv", "c.mkv"});
  p.Select({1});
  p.w->btnPlay()->click();
  EXPECT_EQ(p.played, std::vector<std::string>{p.files[1]});
  p.played.clear();
  // clear() removes the focus as well as the selection; clearSelection() would keep row 1 focused,
  // and the button would play it again.
  p.w->vtV2SorterResult()->selectionModel()->clear();
  p.w->btnPlay()->click();
  EXPECT_EQ(p.played, std::vector<std::string>{p.files[0]});
  EXPECT_EQ(p.SelectedRows(), std::vector<int>{0});
  // In random order the random list's first entry plays.
  p.w->ActToggleShuffle()->trigger();
  ASSERT_TRUE(p.w->ShuffleMode());
  p.played.clear();
  p.w->btnPlay()->click();
  ASSERT_EQ(p.played.size(), 1u);
  // The random order differs from run to run, so the expected file is taken from the window's own
  // random list and not written here.
  EXPECT_EQ(p.played[0], p.w->PlaylistModel()->Item(p.w->FirstRandomNode())->FullPath());
}

TEST(FrmMainActions, OpenLogFileSavesTheLogAndOpensIt) {
  FreshStore();
  TWindow w;
  EXPECT_FALSE(w->actOpenLogFileExecute());  // no log: nothing opens
  const std::string file = (fs::path(std::getenv("ZEL_TEST_ROOT")) / "open-log.log").string();
  TFileLog log(file, "a line before the log is opened");
  // The window keeps a plain pointer to the log. log is declared after w and so destroyed before
  // it, which is why the pointer is set back to null at the end of the test.
  w->Log = &log.log;
  TUrlCatcher files(QStringLiteral("file"));
  w->actOpenLogFile()->trigger();
  ASSERT_EQ(files.Urls.size(), 1u);
  EXPECT_EQ(files.Urls[0], QUrl::fromLocalFile(QString::fromStdString(file)).toString().toStdString());
  // The file is read back because opening it proves nothing about its contents: the line written
  // earlier must have reached the disk.
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("a line before the log is opened"), std::string::npos);
  w->Log = nullptr;
}

// What plays, as the seek bar sees it: a seek moves the position and is recorded.
struct TPlayingClip : TfrmMain::ISeekTarget {
  // Both are seconds, while the bus counts microseconds: a duration of 100 is read there as
  // 100000000.
  double position = 5, duration = 100;
  std::vector<float> seeks;
  // The state and the two answers below are constant, so when the desktop sees that seeking is
  // off, that comes from the window and not from this clip.
  EPlayerState State() override { return psPlaying; }
  bool SeekAllowed() override { return true; }
  bool Running() override { return true; }
  double Position() override { return position; }
  double Duration() override { return duration; }
  void Seek(float s) override {
    // A relative seek starts from position, so it has to move along with the record for the next
    // step to start at the right place.
    seeks.push_back(s);
    position = s;
  }
};

// The desktop's media controls on a private session bus, driven by playerctl and busctl:
// seeking and the settings the desktop may write, each read back from the window and the bus.
class FrmMainMpris : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing below can work without the private bus, so the set-up ends here if it did not start.
    ASSERT_TRUE(desktop.buses.Ok());
    FreshStore();
    TMainWindowStart start;
    start.SeekTarget = &clip;
    // Playing always succeeds here, so that a load is enough to bring the window to psPlaying.
    start.FakePlayFileNode = [](TfrmMain& window, const QModelIndex& node) {
      window.SetCurrentNodePlayed(node);
      return psPlaying;
    };
    w = std::make_unique<TWindow>(std::move(start));
    (*w)->StartMpris(desktop.address);
    ASSERT_TRUE((*w)->Mpris() && (*w)->Mpris()->Registered());
  }
  // The window holds a pointer to clip, which is declared after w and would be destroyed first.
  // Resetting w here ends the window while the clip and the buses still exist.
  void TearDown() override { w.reset(); }
  TfrmMain& W() { return *w->w; }
  // The playlist's first item plays.
  void Play() {
    ASSERT_TRUE(W().LoadPlaylist(MediaFiles("mpris", {"a.mkv", "b.mkv"})));
    W().UpdateActions();
    ASSERT_EQ(desktop.Playerctl({"status"}), "Playing");
  }
  // No output gives -1, which cannot be mistaken for position or volume 0.
  double Number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }
  // The values of the signals dbus-monitor printed, by their first argument's line.
  static std::vector<std::string> Arguments(const QString& monitored, const QString& member) {
    // dbus-monitor prints a header line with the member's name and the arguments on the lines
    // below it. The line after a matching header is taken, so a Seeked to 30 s gives "int64
    // 30000000". A header that is the last line so far is left out until its argument has arrived.
    std::vector<std::string> out;
    const QStringList lines = monitored.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].contains("member=" + member)) out.push_back(lines[i + 1].trimmed().toStdString());
    return out;
  }

  TDesktopControls desktop;
  std::unique_ptr<TWindow> w;
  TPlayingClip clip;
};

TEST_F(FrmMainMpris, PositionSeeksWithinTheTrackAndAnnouncesEachJump) {
  // The monitor listens before anything plays, so the first jump cannot be missed.
  TBusMonitor monitor(desktop, "type='signal',member='Seeked'");
  ASSERT_TRUE(monitor.Ready);
  Play();
  EXPECT_EQ(desktop.Property("CanSeek"), "b true");
  // The length of 100 seconds in microseconds.
  EXPECT_EQ(Number(desktop.Playerctl({"metadata", "mpris:length"})), 100e6);

  desktop.Playerctl({"position", "30"});
  EXPECT_EQ(clip.seeks, std::vector<float>{30});
  // playerctl adds the time since it read the position while playing.
  EXPECT_NEAR(Number(desktop.Playerctl({"position"})), 30, 0.5);
  // The clip stands at 30, so 10 back is 20. The next step, 50 back from 20, would be -30 and is
  // held at 0.
  desktop.Playerctl({"position", "10-"});  // relative: Seek
  EXPECT_NEAR(Number(desktop.Playerctl({"position"})), 20, 0.5);
  desktop.Playerctl({"position", "50-"});  // before the start: the start
  EXPECT_EQ(clip.seeks, (std::vector<float>{30, 20, 0}));

  // SetPosition beyond the end, before the start or for a track that no longer plays: nothing.
  const auto trackId = [&] {
    // The track's id is printed in quotes, which must go before it can be sent back as an object
    // path.
    return QString::fromStdString(desktop.Playerctl({"metadata", "mpris:trackid"})).remove('\'');
  };
  const QString track = trackId();
  ASSERT_TRUE(track.startsWith("/org/zel/track/")) << track.toStdString();
  // Of the four calls three must do nothing: one microsecond past the 100 seconds, one before the
  // start, and a track that is not playing. The last is valid, so exactly one seek, to 40, is
  // added.
  desktop.Call("SetPosition", {"ox", track, "100000001"});
  desktop.Call("SetPosition", {"ox", track, "-1"});
  desktop.Call("SetPosition", {"ox", "/org/zel/track/999999", "40000000"});
  desktop.Call("SetPosition", {"ox", track, "40000000"});
  EXPECT_EQ(clip.seeks, (std::vector<float>{30, 20, 0, 40}));

  // A Seek past the end is the next item, not a seek.
  ASSERT_EQ(W().CurrentNodePlayed().row(), 0);
  // The clip stands at 40 and 61 seconds more would be 101, past its end at 100. So the window
  // goes on to row 1 and the number of recorded seeks stays at 4.
  desktop.Call("Seek", {"x", "61000000"});
  EXPECT_EQ(W().CurrentNodePlayed().row(), 1);
  EXPECT_EQ(clip.seeks.size(), 4u);
  EXPECT_NE(trackId(), track) << "the next item is a new track";
  EXPECT_TRUE(trackId().startsWith("/org/zel/track/"));

  // Nothing seeks while stopped.
  W().StopPreview(STOP_STOPPED);
  W().UpdateActions();
  // The clip itself still answers that seeking is allowed; the window's stopped state decides.
  EXPECT_EQ(desktop.Property("CanSeek"), "b false");
  desktop.Playerctl({"position", "30"});
  EXPECT_EQ(clip.seeks.size(), 4u);

  // A jump the window makes itself (the seek bar, the wheel, a resume point) is announced too.
  W().SeekTo(12.5f);

  // The signals arrive through another process, so they are waited for. The exact comparison that
  // follows also catches a surplus: the refused calls and the step to the next item must announce
  // nothing.
  EXPECT_TRUE(PumpUntil([&] { return Arguments(monitor.Read(), "Seeked").size() >= 5; }));
  EXPECT_EQ(Arguments(monitor.Read(), "Seeked"),
            (std::vector<std::string>{"int64 30000000", "int64 20000000", "int64 0", "int64 40000000",
                                      "int64 12500000"}));
}

TEST_F(FrmMainMpris, LoopAndShuffleMirrorTheRepeatAndShuffleButtons) {
  // Without a playlist the buttons are off, and so is writing them.
  desktop.Playerctl({"loop", "Track"});
  // These two writes must be ignored as the disabled buttons would be; the desktop must still read
  // "None" and not the value it tried to write.
  desktop.Playerctl({"shuffle", "On"});
  EXPECT_EQ(W().RepeatMode(), rmNone);
  EXPECT_FALSE(W().ShuffleMode());
  EXPECT_EQ(desktop.Playerctl({"loop"}), "None");

  Play();
  // Started after Play(), so that property changes caused by the load are not counted at the end.
  TBusMonitor monitor(desktop, "type='signal',member='PropertiesChanged'");
  ASSERT_TRUE(monitor.Ready);
  struct TCase {
    const char* loop;
    ERepeatMode mode;
    const char* icon;
  } const cases[] = {{"Track", rmOne, "media-playlist-repeat-song-symbolic"},
                     {"Playlist", rmAll, "media-playlist-repeat-symbolic"},
                     {"None", rmNone, "media-playlist-consecutive-symbolic"}};
  // Every value differs from the one before it, starting at rmNone, so each of the three writes is
  // a real change and is announced once.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.loop);
    desktop.Playerctl({"loop", c.loop});
    EXPECT_EQ(W().RepeatMode(), c.mode);
    EXPECT_EQ(IconName(W().actRepeatModeChange()), c.icon);
    EXPECT_EQ(desktop.Playerctl({"loop"}), c.loop);
  }
  // The button's cycle reaches the desktop; a name the interface lacks changes nothing.
  W().actRepeatModeChange()->trigger();
  // The cycle goes on from rmNone, the last value written above, so one press gives repeat all,
  // which the desktop calls "Playlist".
  EXPECT_EQ(desktop.Playerctl({"loop"}), "Playlist");
  desktop.SetProperty("LoopStatus", "s", "Sometimes");
  EXPECT_EQ(W().RepeatMode(), rmAll);

  desktop.Playerctl({"shuffle", "On"});
  EXPECT_TRUE(W().ShuffleMode());
  EXPECT_EQ(IconName(W().ActToggleShuffle()), "media-playlist-shuffle-symbolic");
  EXPECT_EQ(desktop.Playerctl({"shuffle"}), "On");
  desktop.Playerctl({"shuffle", "On"});  // the same again: no change to announce
  W().ActToggleShuffle()->trigger();
  EXPECT_EQ(desktop.Playerctl({"shuffle"}), "Off");

  // One announcement per real change: three loop writes, the cycle, shuffle on and off.
  const auto count = [&](const char* name) {
    // The name is searched with the quotes and type that dbus-monitor prints, so each announced
    // change of the property counts once.
    return monitor.Read().count(QString("string \"%1\"").arg(name));
  };
  // Turning shuffle off was the last change. Signals of one sender arrive in order, so once the
  // second Shuffle is here the LoopStatus ones are too, and their number is final.
  EXPECT_TRUE(PumpUntil([&] { return count("Shuffle") >= 2; }));
  EXPECT_EQ(count("LoopStatus"), 4);
  EXPECT_EQ(count("Shuffle"), 2);
}

TEST_F(FrmMainMpris, VolumeIsTheVolumeBarClampedToItsRange) {
  // The desktop's 1.0 is 100 on the bar, so 0.5 must set 50, and 80 on the bar must be read as
  // 0.8.
  desktop.Playerctl({"volume", "0.5"});
  EXPECT_EQ(W().tbVolume()->Position(), 50);
  EXPECT_DOUBLE_EQ(Number(desktop.Playerctl({"volume"})), 0.5);
  W().tbVolume()->SetPosition(80);  // the bar reaches the desktop
  EXPECT_DOUBLE_EQ(Number(desktop.Playerctl({"volume"})), 0.8);

  // 7 would be 700 on the bar; it is held at the bar's maximum, and the desktop must read the held
  // value back, not 7.
  desktop.SetProperty("Volume", "d", "7");
  EXPECT_EQ(W().tbVolume()->Position(), W().tbVolume()->Max());
  EXPECT_DOUBLE_EQ(Number(desktop.Playerctl({"volume"})), W().tbVolume()->Max() / 100);
  desktop.SetProperty("Volume", "d", "-0.5");
  EXPECT_EQ(W().tbVolume()->Position(), 0);
  desktop.SetProperty("Volume", "s", "loud");  // the wrong type: refused
  EXPECT_EQ(W().tbVolume()->Position(), 0);

  // Muted reads as silence; a volume from the desktop unmutes at that volume.
  W().tbVolume()->SetPosition(40);
  W().btnMute()->click();
  ASSERT_TRUE(W().Muted());
  EXPECT_DOUBLE_EQ(Number(desktop.Playerctl({"volume"})), 0);
  // 0.4 is where the bar already stands, so its position does not change. The write must unmute
  // all the same, which a handler that waits for the bar to change would miss.
  desktop.Playerctl({"volume", "0.4"});
  EXPECT_FALSE(W().Muted());
  EXPECT_EQ(W().tbVolume()->Position(), 40);
}

TEST_F(FrmMainMpris, OpenUriPlaysALocalFileAndRefusesOtherSchemes) {
  // Folder and file name contain spaces, which must survive the way through the URL and the bus;
  // the path is compared in full below.
  const std::string file = MediaFiles("mpris open", {"c d.mkv"})[0];
  desktop.Call("OpenUri", {"s", "https://example.org/c.mkv"});
  EXPECT_NE(desktop.LastExitCode, 0);
  EXPECT_NE(desktop.LastError.find("Only local files open here"), std::string::npos) << desktop.LastError;
  // Gives an open that was wrongly accepted the time to act, since an accepted one is carried out
  // after the call; checking at once could pass too early.
  QTest::qWait(50);
  EXPECT_EQ(W().Playlist(), nullptr);
  desktop.Playerctl({"open", QUrl::fromLocalFile(QString::fromStdString(file)).toString()});
  // The call may return before the file is loaded, so the playing node is waited for.
  ASSERT_TRUE(WaitFor([&] { return W().CurrentNodePlayed().isValid(); }));
  ASSERT_NE(W().Playlist(), nullptr);
  ASSERT_EQ(W().Playlist()->Count(), 1);
  EXPECT_EQ(W().Playlist()->GetItem(0).FullPath(), file);
  EXPECT_EQ(desktop.Playerctl({"status"}), "Playing");
}

TEST_F(FrmMainMpris, TheRootInterfaceNamesThePlayerRaisesAndQuitsIt) {
  // busctl prints the type before the value: s for a string, b for a boolean, as for a list of
  // strings led by its length. The expected texts include it.
  const auto root = [&](const char* name) { return desktop.Property(name, "org.mpris.MediaPlayer2"); };
  EXPECT_EQ(root("DesktopEntry"), "s \"zel-media-player\"");
  EXPECT_EQ(root("CanQuit"), "b true");
  EXPECT_EQ(root("CanRaise"), "b true");
  EXPECT_EQ(root("SupportedUriSchemes"), "as 1 \"file\"");
  // The types of the file table's video and audio entries, each once.
  const QString types = QString::fromStdString(root("SupportedMimeTypes"));
  // The quotes belong to the pattern, so that a longer type with the same beginning is not counted
  // as this one.
  for (const char* type : {"\"video/x-matroska\"", "\"audio/mpeg\"", "\"video/mp4\""})
    EXPECT_EQ(types.count(type), 1) << type;
  EXPECT_FALSE(types.contains("image/")) << "the association lists hold video and audio only";
  // Every property the introspection names is answered, the three writable ones marked so.
  const QString introspection = QString::fromStdString(
      desktop.Run("busctl", {"--address=" + desktop.address, "introspect", TMprisService::kBaseName,
                             TMprisService::kObjectPath, "org.mpris.MediaPlayer2.Player"}));
  for (const char* name : {".Volume", ".LoopStatus", ".Shuffle"}) {
    // value(0) gives an empty string when no line matches, so a missing property fails the check
    // below instead of reading past the list.
    const QString line = introspection.split('\n').filter(name).value(0);
    EXPECT_TRUE(line.contains("writable")) << line.toStdString();
  }
  EXPECT_FALSE(introspection.split('\n').filter(".Metadata").value(0).contains("writable"));

  desktop.Call("Quit", {}, "org.mpris.MediaPlayer2");
  // Quit is seen here as the window closing. The object itself is owned by the fixture and lives
  // on, so Raise can show the same window again.
  EXPECT_TRUE(WaitFor([&] { return !W().isVisible(); }));
  desktop.Call("Raise", {}, "org.mpris.MediaPlayer2");
  EXPECT_TRUE(W().isVisible());
}

}  // namespace
}  // namespace zel::test
