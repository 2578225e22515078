// The side bar's button row (repeat mode, shuffle, pin, previous, play, next), the control
// bar's side-bar button that pins what it shows, a pinned side bar that stays while the
// pointer leaves, and files dragged from another program through the window system onto the
// tree while a clip plays.

#include <gtest/gtest.h>

#include <QProcess>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "fades_test_support.h"
#include "player/main_window/frm_main.h"
#include "player/settings/qar_settings.h"
#include "player_window.h"
#include "widgets/zel_panel.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

QString IconOf(const QToolButton* b) {
  return b->icon().name();
}

TEST(FrmMainSideBar, TheButtonRowShowsEachModeAndRunsItsAction) {
  FreshStore();
  TWindow w;
  const TMediaNames names("sidebar_row");
  ASSERT_TRUE(w->LoadPlaylist({names.Make("a.mkv"), names.Make("b.mkv"), names.Make("c.mkv")}));
  w->UpdateActions();
  // The row lies in the side bar, under the tree.
  for (QToolButton* b : {w->btnPngRepeatModeChange(), w->btnPngActToggleShuffle(), w->btnPngPinSideBar(),
                         w->btnPngToolBarPrevious(), w->btnPngToolBarPlay(), w->btnPngToolBarNext()}) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(w->PanelLeft()->isAncestorOf(b)) << b->objectName().toStdString();
    EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
  }
  EXPECT_GT(w->pnlSideBarButtons()->y(), w->vtV2SorterResult()->y());

  struct TStep {
    ERepeatMode mode;
    const char* icon;
    const char* hint;
  };
  EXPECT_EQ(w->btnPngRepeatModeChange()->toolTip(), "No repeat");
  for (const TStep& s : {TStep{rmAll, "media-playlist-repeat-symbolic", "Repeat all"},
                         TStep{rmOne, "media-playlist-repeat-song-symbolic", "Repeat one"},
                         TStep{rmNone, "media-playlist-consecutive-symbolic", "No repeat"}}) {
    w->btnPngRepeatModeChange()->click();
    EXPECT_EQ(w->RepeatMode(), s.mode);
    EXPECT_EQ(IconOf(w->btnPngRepeatModeChange()), s.icon);
    EXPECT_EQ(w->btnPngRepeatModeChange()->toolTip(), s.hint);
  }
  // A mode set from elsewhere (the desktop's controls) shows on the button too.
  w->SetRepeatMode(rmOne);
  EXPECT_EQ(IconOf(w->btnPngRepeatModeChange()), "media-playlist-repeat-song-symbolic");
  w->SetRepeatMode(rmNone);

  // Shuffle and pin show pressed while on, with the hint of what a click does then.
  w->btnPngActToggleShuffle()->click();
  EXPECT_TRUE(w->ShuffleMode());
  EXPECT_TRUE(w->btnPngActToggleShuffle()->isChecked());
  EXPECT_EQ(IconOf(w->btnPngActToggleShuffle()), "media-playlist-shuffle-symbolic");
  EXPECT_EQ(w->btnPngActToggleShuffle()->toolTip(), "De-Activate random playback");
  EXPECT_EQ(w->RandomList().Count(), 3);
  w->btnPngActToggleShuffle()->click();
  EXPECT_FALSE(w->ShuffleMode());
  EXPECT_FALSE(w->btnPngActToggleShuffle()->isChecked());
  EXPECT_EQ(w->btnPngActToggleShuffle()->toolTip(), "Activate random playback");

  w->btnPngPinSideBar()->click();
  EXPECT_TRUE(w->IsSidePanelPinned());
  EXPECT_TRUE(w->btnPngPinSideBar()->isChecked());
  EXPECT_EQ(w->btnPngPinSideBar()->toolTip(), "Unpin the side bar");
  w->btnPngPinSideBar()->click();
  EXPECT_FALSE(w->IsSidePanelPinned());
  EXPECT_FALSE(w->btnPngPinSideBar()->isChecked());
  EXPECT_EQ(w->btnPngPinSideBar()->toolTip(), "Pin the side bar");

  // With no playlist the modes cannot be changed.
  w->ClearPlaylist();
  w->UpdateActions();
  EXPECT_FALSE(w->btnPngRepeatModeChange()->isEnabled());
  EXPECT_FALSE(w->btnPngActToggleShuffle()->isEnabled());
}

TEST(FrmMainSideBar, TheControlBarButtonPinsWhatItShowsAndAPinnedSideBarStaysWhenThePointerLeaves) {
  FreshStore();
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  TFadesWindow w(std::move(start));
  const TMediaNames names("sidebar_pin");
  ASSERT_TRUE(w->LoadPlaylist({names.Make("a.mkv"), names.Make("b.mkv")}));
  TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
  w.SettleRoll();
  if (!w->IsRolled()) {
    w->RollOut();
    w.SettleRoll();
  }
  ASSERT_TRUE(w->IsRolled());
  auto leave = [&] {
    TFadesTestAccess::SetPlaying(*w.w, psPlaying, mkVideo);
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QTest::qWait(30);
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w.w.get(), &e);
    w.SettleRoll();
  };

  // The user's pointer is on the button while it clicks.
  auto clickSideBarButton = [&] {
    QCursor::setPos(w->btnSidePanel()->mapToGlobal(w->btnSidePanel()->rect().center()));
    QTest::qWait(30);
    w->btnSidePanel()->click();
    w.SettleRoll();
  };
  clickSideBarButton();
  EXPECT_FALSE(w->IsRolled());
  EXPECT_TRUE(w->IsSidePanelPinned());
  EXPECT_TRUE(w->btnPngPinSideBar()->isChecked());
  leave();
  EXPECT_FALSE(w->IsRolled()) << "a pinned side bar stays while the pointer is away";
  EXPECT_TRUE(w->PanelLeft()->isVisible());

  // Unpinned with its own button, it goes when the pointer leaves.
  w->btnPngPinSideBar()->click();
  EXPECT_FALSE(w->IsSidePanelPinned());
  leave();
  EXPECT_TRUE(w->IsRolled());

  // Shown and hidden again with the control bar's button: hiding unpins.
  clickSideBarButton();
  ASSERT_FALSE(w->IsRolled());
  clickSideBarButton();
  EXPECT_TRUE(w->IsRolled());
  EXPECT_FALSE(w->IsSidePanelPinned());
  EXPECT_FALSE(w->btnPngPinSideBar()->isChecked());
}

// ---- A drag from another program (XDND), driven by real X input

std::string DragSourceExe() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "zel_drag_source").string();
}

// xdotool on the test's display, the event loop running meanwhile; false when it failed.
bool Xdo(const QStringList& args) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForStarted(kStateDeadlineMs)) return false;
  const bool ended = WaitFor([&] { return p.state() == QProcess::NotRunning; });
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool MoveTo(const QPoint& p) {
  return Xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
}

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

TEST(FrmMainSideBar, FilesDraggedFromAnotherProgramLandOnTheTreeWhileAClipPlays) {
  PrepareRealPlaying();
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  ASSERT_EQ(RunCommand("command -v xdotool >/dev/null && echo yes"), "yes\n") << "xdotool is missing";
  FreshStore();
  const fs::path dir = TempDir("frm_main_side_bar_drag");
  const std::string playing = (dir / "playing.mkv").string();
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=60 -c:v mpeg4 " +
          Quote(playing) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::string> dragged = {(dir / "one.mkv").string(), (dir / "two.mkv").string()};
  for (const std::string& f : dragged) fs::copy_file(playing, f, fs::copy_options::overwrite_existing);

  TLockedLog log;
  TPlayerWindow w;
  w->Settings().AnimationSpeed = 20;
  w->move(0, 0);
  w.Play({playing});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.2; }));
  // The pointer went away to the other program: the unpinned side bar rolled away.
  ASSERT_TRUE(WaitFor([&] { return !w->IsRolling(); }));
  if (!w->IsRolled()) {
    QTest::qWait(150);
    w->RollOut();
  }
  ASSERT_TRUE(WaitFor([&] { return w->IsRolled() && !w->IsRolling(); }));
  ASSERT_FALSE(w->IsSidePanelPinned());

  // The other program's window, well away from the player's.
  const QRect frame = w->frameGeometry();
  const QPoint sourceAt(frame.right() + 40, 100);
  QProcess source;
  QStringList args = {QString::number(sourceAt.x()), QString::number(sourceAt.y())};
  for (const std::string& f : dragged) args << QString::fromStdString(f);
  source.start(QString::fromStdString(DragSourceExe()), args);
  ASSERT_TRUE(source.waitForStarted(kStateDeadlineMs));
  ASSERT_TRUE(WaitFor([&] { return source.readAllStandardOutput().contains("ready"); }));

  const QPoint grab = sourceAt + QPoint(60, 60);
  ASSERT_TRUE(MoveTo(grab));
  ASSERT_TRUE(Xdo({"mousedown", "1"}));
  // The drag crosses the window to its left edge, where the side bar comes in.
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(MoveTo(grab + (w->mapToGlobal(QPoint(5, w->height() / 2)) - grab) * step / 4));
    QTest::qWait(60);
  }
  ASSERT_TRUE(WaitFor([&] { return !w->IsRolled() && !w->IsRolling(); }))
      << "the side bar did not come in for the drag";
  EXPECT_TRUE(w->IsSidePanelPinned());
  // Over the tree, below its only item, and dropped there.
  QWidget* viewport = w->vtV2SorterResult()->viewport();
  const QPoint overTree = viewport->mapToGlobal(QPoint(viewport->width() / 2, viewport->height() - 10));
  ASSERT_TRUE(MoveTo(overTree - QPoint(0, 20)));
  QTest::qWait(60);
  ASSERT_TRUE(MoveTo(overTree));
  QTest::qWait(100);
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  const bool landed = WaitFor([&] { return PlaylistPaths(*w.w).size() == 3; });
  if (!landed) {
    WaitFor([&] { return source.state() == QProcess::NotRunning; });
    ADD_FAILURE() << "source: " << source.readAllStandardOutput().toStdString() << " last "
                  << w->LastMethod().Description << " before " << w->SecondToLastMethod().Description;
    std::lock_guard g(log.lock);
    for (const auto& [k, t] : log.lines) std::printf("LOG %s\n", t.c_str());
  }
  ASSERT_TRUE(landed);
  EXPECT_EQ(PlaylistPaths(*w.w), (std::vector<std::string>{playing, dragged[0], dragged[1]}));
  // What played goes on playing; the side bar stays for more.
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(w->CurrentTitle(), playing);
  EXPECT_FALSE(w->IsRolled());
  // The source stays 5 s after its drop (the receiver fetches the data then), then tells how
  // the drop ended.
  EXPECT_TRUE(WaitFor([&] { return source.state() == QProcess::NotRunning; }));
  EXPECT_EQ(source.exitCode(), 0) << source.readAllStandardOutput().toStdString();
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
}

}  // namespace
}  // namespace zel::test
