// The structure progress window on recorded reports: the rows, the overall bar and the taskbar
// values stage by stage, reports it has no row for, totals of 0, the error pause once per
// stage, and reports that arrive through its poster.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bluray/hd_structure.h"
#include "foundation/message_poster.h"
#include "player/windows/frm_progress.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

struct TReport {
  uint8_t stage;
  int32_t state, step;
  int64_t total;
};

struct FrmProgress : ::testing::Test {
  std::unique_ptr<QWidget> owner;
  TfrmProgress* w = nullptr;
  std::vector<int> taskbar;  // completed values as the taskbar got them
  void SetUp() override {
    TestApp();
    owner = std::make_unique<QWidget>();
    owner->resize(800, 565);
    w = new TfrmProgress(owner.get());
    w->Pauses = {0, 0, 0};
    w->SetTaskbarProgress = [this](int state, int completed, int total) {
      EXPECT_EQ(total, 400);
      if (state != 0) taskbar.push_back(completed);
    };
    w->ShowProgress(TfrmProgress::EDiscPicture::dpBluray);
  }
  void Run(const std::vector<TReport>& reports) {
    for (const TReport& r : reports) w->Progress(r.stage, r.state, r.step, r.total);
  }
  std::string RowText(int row) const { return w->Row(row)->TrackZones().Items(0)->Text(); }
  double RowPosition(int row) const { return w->Row(row)->Position(); }
  double StepBound(int row) const { return w->pbStep->TrackZones().Items(row)->RightBound(); }
  bool StepRed(int row) const { return w->pbStep->TrackZones().Items(row)->Color() == clRed; }
  bool RowRed(int row) const { return w->Row(row)->TrackZones().Items(0)->Color() == clRed; }
};

TEST_F(FrmProgress, StagesMoveTheirRowsTheOverallZonesAndTheTaskbar) {
  struct TCase {
    const char* name;
    std::vector<TReport> reports;
    double positions[4];
    const char* texts[4];
    int taskbarLast;
  };
  const TCase cases[] = {
      {"a whole Blu-ray load",
       {{1, 1, 100, 100}, {9, 1, 100, 100}, {2, 1, 3, 6}, {20, 1, 1, 5}, {20, 1, 5, 5}},
       {100, 200, 300, 400},
       {"Media loaded", "Source is OK", "Build OK", "Found features"},
       400},
      {"step 3 of 6 while building",
       {{1, 1, 1, 2}, {2, 1, 3, 6}},
       {100, 200, 250, 300},
       {"Media loaded", "Source is OK", "Building structure", "Looking for features"},
       250},
      {"building first closes loading and checking",
       {{2, 1, 1, 4}},
       {100, 200, 225, 300},
       {"Media loaded", "Source is OK", "Building structure", "Looking for features"},
       225},
      {"a total of 0 is 0 %",
       {{1, 1, 0, 0}, {9, 1, 3, 0}, {2, 1, 5, 0}, {20, 1, 1, 0}},
       {100, 200, 300, 300},
       {"Media loaded", "Source is OK", "Build OK", "Looking for features"},
       300},
      {"loading and the structure's own codes 0 and 6 between",
       {{1, 1, 1, 4}, {0, 1, 1, 1}, {6, 0, 0, 0}, {1, 1, 2, 4}},
       {50, 100, 200, 300},
       {"Loading source", "Checking source", "Building structure", "Looking for features"},
       50},
      {"a search of 80 steps ends without the closing step 5",
       {{20, 1, 80, 80}},
       {100, 200, 300, 400},
       {"Media loaded", "Source is OK", "Build OK", "Looking for features"},
       400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    taskbar.clear();
    w->ShowProgress(TfrmProgress::EDiscPicture::dpBluray);
    Run(c.reports);
    for (int row = 0; row < 4; ++row) {
      EXPECT_EQ(RowPosition(row), c.positions[row]) << row;
      EXPECT_EQ(StepBound(row), c.positions[row]) << row;
      EXPECT_EQ(RowText(row), c.texts[row]) << row;
      EXPECT_FALSE(RowRed(row)) << row;
    }
    ASSERT_FALSE(taskbar.empty());
    EXPECT_EQ(taskbar.back(), c.taskbarLast);
    EXPECT_EQ(w->TaskbarState(), 2);
    EXPECT_EQ(w->ErrorPausesRun(), 0);
  }
  // Only the closing step 5 fills the overall bar.
  EXPECT_EQ(w->pbStep->Position(), 0);
  Run({{20, 1, 5, 5}});
  EXPECT_EQ(w->pbStep->Position(), 400);
}

TEST_F(FrmProgress, AFailedStageTurnsRedKeepsItsErrorTextAndPausesOnce) {
  // Hundreds of missing clips fail the checking stage hundreds of times: one pause.
  Run({{1, 1, 100, 100}});
  for (int i = 1; i <= 300; ++i) Run({{9, 0, i, 300}});
  EXPECT_EQ(w->ErrorPausesRun(), 1);
  EXPECT_TRUE(RowRed(1));
  EXPECT_TRUE(StepRed(1));
  EXPECT_EQ(RowText(1), "Error while checking source");
  EXPECT_EQ(w->TaskbarState(), 4);
  EXPECT_EQ(w->TaskbarValue(), 200);
  EXPECT_FALSE(w->StageOk(1));
  // Closing a failed stage keeps its error text; the next stage goes on normally.
  Run({{2, 1, 1, 2}});
  EXPECT_EQ(RowText(1), "Error while checking source");
  EXPECT_EQ(RowPosition(1), 200);
  EXPECT_EQ(RowText(0), "Media loaded");
  EXPECT_EQ(w->TaskbarState(), 2);
  // A checking report after building began leaves the row where it is but still turns it red.
  Run({{9, 0, 1, 300}});
  EXPECT_EQ(RowPosition(1), 200);
  EXPECT_EQ(w->ErrorPausesRun(), 1);
  // A failure in another stage pauses once more; a failed search shows no "Found features".
  Run({{20, 0, 5, 5}, {20, 0, 5, 5}});
  EXPECT_EQ(w->ErrorPausesRun(), 2);
  EXPECT_EQ(RowText(3), "Error while looking for features");
  EXPECT_EQ(w->pbStep->Position(), 400);
  // The next showing restores the stage texts and colours.
  w->ShowProgress(TfrmProgress::EDiscPicture::dpDvd);
  EXPECT_EQ(RowText(1), "Checking source");
  EXPECT_FALSE(RowRed(1));
  EXPECT_FALSE(StepRed(3));
  EXPECT_EQ(RowPosition(3), 300);
  EXPECT_EQ(w->ErrorPausesRun(), 0);
}

TEST_F(FrmProgress, TheErrorPauseAndTheHidingWaitLetEventsRun) {
  w->Pauses = {60, 0, 60};
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  Run({{1, 0, 1, 1}});
  EXPECT_GT(ticks, 2) << "the error pause blocked the event loop";
  ticks = 0;
  w->HideProgress();
  EXPECT_GT(ticks, 2) << "the wait before hiding blocked the event loop";
  EXPECT_FALSE(w->isVisible());
}

TEST_F(FrmProgress, ReportsPostedToThePosterAreHandledInOrderAndDroppedAfterHiding) {
  auto post = [&](uint8_t stage, int32_t step, int64_t total) {
    auto r = std::make_shared<rStructureProgressMessage>();
    r->type = stage;
    r->state = 1;
    r->step = step;
    r->total = total;
    w->Poster()->Post(WM_STRUCTURE_PROGRESS, 0, 0, std::shared_ptr<const rStructureProgressMessage>(r));
  };
  post(1, 1, 4);
  post(1, 3, 4);
  EXPECT_EQ(RowPosition(0), 0) << "posted, not sent";
  QCoreApplication::processEvents();
  EXPECT_EQ(RowPosition(0), 75);
  // What is still queued when the window hides belongs to a load that ended.
  post(2, 1, 1);
  w->HideProgress();
  QCoreApplication::processEvents();
  EXPECT_EQ(RowPosition(2), 200);
  EXPECT_EQ(w->Poster(), nullptr);
}

TEST_F(FrmProgress, TheWindowIsCentredOnItsOwnerAndEveryStageTextFits) {
  owner->move(100, 80);
  owner->show();
  w->ShowProgress(TfrmProgress::EDiscPicture::dpDvd);
  const QRect o = owner->frameGeometry();
  EXPECT_EQ(w->pos(),
            QPoint(o.left() + (o.width() - w->width()) / 2, o.top() + (o.height() - w->height()) / 2));
  EXPECT_GE(w->width(), 485);
  EXPECT_GE(w->height(), 209);
  EXPECT_FALSE(w->imgDisc->pixmap().isNull());
  const char* longest[] = {"Error while loading source media", "Error while looking for features",
                           "Please wait while loading ..."};
  for (const char* text : longest) {
    EXPECT_LT(w->vtbLoadPrg->fontMetrics().horizontalAdvance(text), w->vtbLoadPrg->width()) << text;
    EXPECT_GE(w->vtbLoadPrg->height(), w->vtbLoadPrg->fontMetrics().height()) << text;
  }
}

}  // namespace
}  // namespace zel::test
