// A source chosen with nothing playable in it while a file plays: what plays goes on, and the
// user is told in a way that can be read.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "player/main_window/frm_main.h"
#include "player_window.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Answers the folder dialog that comes up with folder, typed into its name line as a user
// would; one still up after 20 s is cancelled and the test fails.
class TFolderDialogAnswer {
 public:
  explicit TFolderDialogAnswer(const std::string& folder) {
    FPoll.setInterval(20);
    QObject::connect(&FPoll, &QTimer::timeout, [this, folder] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      if (!FSince.isValid()) FSince.start();
      if (FSince.hasExpired(20000)) {
        ADD_FAILURE() << "the folder dialog did not take " << folder;
        dialog->reject();
        return;
      }
      ++Shown;
      dialog->setDirectory(QString::fromStdString(folder));
      if (auto* line = dialog->findChild<QLineEdit*>("fileNameEdit"))
        line->setText(QString::fromStdString(folder));
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog makes its own override protected
    });
    FPoll.start();
  }
  int Shown = 0;

 private:
  QTimer FPoll;
  QElapsedTimer FSince;  // since a dialog was first seen
};

TEST(FrmMainNothingPlayable, AnEmptyFolderChosenWhilePlayingLeavesThePlayAloneAndSaysSoReadably) {
  PrepareRealPlaying();
  FreshStore();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  const std::string film = PlayerClips().Path("long.mkv");
  ASSERT_TRUE(fs::exists(film)) << PlayerClips().Log();
  const fs::path empty = RunFolder("nothing playable") / "empty";
  fs::remove_all(empty);
  fs::create_directories(empty);
  // A folder of other files goes the load's way, that finds nothing to add.
  const fs::path notes = RunFolder("nothing playable") / "notes";
  fs::create_directories(notes);
  std::ofstream(notes / "notes.txt") << "not a film\n";

  const std::string next = PlayerClips().Path("a.mkv");
  TLockedLog log;
  TPlayerWindow w;
  w.Play({film, next});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.5; }));
  const QModelIndex playing = w->CurrentNodePlayed();
  ASSERT_TRUE(playing.isValid());
  ASSERT_TRUE(WaitFor([&] { return w->actToolBarNext()->isEnabled(); }));

  {
    TFolderDialogAnswer answer(empty.string());
    EXPECT_FALSE(w->actLoadFolderExecute());
    EXPECT_GT(answer.Shown, 0);
  }
  constexpr auto kNothing = "No playable media found in selection.";
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), kNothing);
  // Shown long enough to be read: a sentence needs more than a glance.
  const auto* hide = w->findChild<QTimer*>("TimerHidePreviewInfo");
  ASSERT_NE(hide, nullptr);
  EXPECT_TRUE(hide->isActive());
  EXPECT_GE(hide->interval(), 5000);

  // The play goes on: its position moves on by a second with the same node playing.
  const double at = w->PW().PlayPosition();
  EXPECT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > at + 1.0 || w->PlayerStatus() != psPlaying; }));
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(w->CurrentNodePlayed(), playing);
  EXPECT_EQ(w->GetPlayerMode(), vkPlaylist);
  ASSERT_NE(w->Playlist(), nullptr);
  EXPECT_EQ(w->Playlist()->Count(), 2);
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), kNothing);
  EXPECT_TRUE(w->actToolBarNext()->isEnabled());

  // The same for a folder of other files: once its load has found nothing, the list's next
  // item is in reach again.
  const int reports = log.Count(kNothing, LK_ERROR);
  EXPECT_EQ(reports, 1);
  {
    TFolderDialogAnswer answer(notes.string());
    w->actLoadFolderExecute();
    EXPECT_GT(answer.Shown, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return log.Count(kNothing, LK_ERROR) > reports; }));
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(w->CurrentNodePlayed(), playing);
  EXPECT_EQ(w->Playlist()->Count(), 2);
  EXPECT_TRUE(w->actToolBarNext()->isEnabled());
}

// A folder with nothing playable handed over by a second start, as the desktop's "open with"
// does, is told as one chosen in the window is; with clips of 2 s the next titles start while
// the report shows, and the report keeps its 8 s before the label comes back to the title.
TEST(FrmMainNothingPlayable, AFolderHandedOverBySecondStartIsReportedAndKeepsItsTime) {
  PrepareRealPlaying();
  FreshStore();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  const fs::path empty = RunFolder("nothing playable") / "handed over";
  fs::remove_all(empty);
  fs::create_directories(empty);
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  TLockedLog log;
  TPlayerWindow w;
  w.Play({a, b, PlayerClips().Path("long.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->CurrentNodePlayed() == w.Node(0); }));

  constexpr auto kNothing = "No playable media found in selection.";
  w->ReceiveForwardedLine({empty.string()});
  ASSERT_TRUE(WaitFor([&] { return log.Has(kNothing, LK_ERROR); }));
  // The label's timer runs the report's time; a title shown meanwhile would restart it with the
  // shorter time of an ordinary text.
  const QTimer* hide = w->findChild<QTimer*>("TimerHidePreviewInfo");
  ASSERT_NE(hide, nullptr);
  constexpr int kReportMs = 8000;
  EXPECT_TRUE(hide->isActive());
  EXPECT_EQ(hide->interval(), kReportMs);
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), kNothing);
  // The next title starts while the report shows (on a machine slow enough for the report's
  // time to pass first, there is nothing to see here), and leaves it shown.
  ASSERT_TRUE(WaitFor([&] { return w->CurrentNodePlayed() == w.Node(1) && w->PlayerStatus() == psPlaying; }));
  if (hide->isActive() && hide->interval() == kReportMs) {
    EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), kNothing);
  }
  // The label comes back to what plays only when the report's time has run out: its timer,
  // still set to the report's time, has ended.
  ASSERT_TRUE(WaitFor([&] { return w->lblD3DInfo()->text().toStdString() != kNothing; }));
  EXPECT_FALSE(hide->isActive());
  EXPECT_EQ(hide->interval(), kReportMs);
  EXPECT_NE(w->lblD3DInfo()->text().toStdString(), "");
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
}

}  // namespace
}  // namespace zel::test
