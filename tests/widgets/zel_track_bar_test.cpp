#include "foundation/rtl/exception.h"
#include "widgets/zel_track_bar.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <string>
#include <vector>

#include "support/state_wait.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// A shown bar of a given size and range; painted once so that its hit areas exist.
struct TBar {
  bool app = (TestApp(), true);  // before the first widget
  TZelTrackBar bar;
  TBar(int w, int h, double min, double max, double pos, int padL = 5, int padR = 5) {
    bar.resize(w, h);
    bar.Padding().SetLeft(padL);
    bar.Padding().SetRight(padR);
    bar.SetMin(min);
    bar.SetMax(max);
    bar.SetPosition(pos);
    bar.HintData().AllowCursorHint = false;
    bar.show();
    Paint();
  }
  void Paint() { (void)bar.grab(); }
};

TEST(ZelTrackBar, MapsValuesToPixelsAndBack) {
  struct TCase {
    int width, padL, padR;
    double min, max, t;
    int pixel;       // TimeToPosition(t)
    int x;           // a pixel
    double timeAtX;  // PositionToTime(x)
  } cases[] = {
      {110, 5, 5, 0, 100, 50, 55, 55, 50},      // plain
      {110, 5, 5, 0, 100, 0, 5, 5, 0},          // the left end sits on the padding
      {110, 5, 5, 0, 100, 100, 105, 0, -5},     // the left padding maps below Min
      {200, 0, 0, -1, 1, -0.999, 0, 100, 0},    // truncation toward zero
      {10, 5, 5, 10, 20, 17, 5, 7, 0.0},        // usable width 0: Padding.Left, and time 0 (not Min)
      {110, 5, 5, 3, 3, 3, 0, 60, 3},           // Max = Min: pixel 0 (not Padding.Left), time Min
      {110, 5, 5, 0, 100, 250, 255, 105, 100},  // no clamping in the mapping itself
  };
  for (const TCase& c : cases) {
    TBar b(c.width, 20, c.min, c.max, c.min, c.padL, c.padR);
    SCOPED_TRACE(testing::Message() << "width " << c.width << " range " << c.min << ".." << c.max);
    EXPECT_EQ(b.bar.TimeToPosition(c.t), c.pixel);
    EXPECT_DOUBLE_EQ(b.bar.PositionToTime(c.x), c.timeAtX);
  }
}

// Which of the zone colour and the track colour a hatched zone shows, row by row and column by
// column: the lines of each hatch show in the picture.
TEST(ZelTrackBar, ZonesDrawTheirHatchesOverTheTrackColour) {
  const struct {
    EtrckSectionDrawKind kind;
    bool uniformRows, uniformColumns;  // every row (column) in one colour
  } cases[] = {
      {EtrckSectionDrawKind::tsdkFlat, true, true},
      {EtrckSectionDrawKind::tsdkHorizontal, true, false},
      {EtrckSectionDrawKind::tsdkVertical, false, true},
      {EtrckSectionDrawKind::tsdkFDiagonal, false, false},
      {EtrckSectionDrawKind::tsdkBDiagonal, false, false},
      {EtrckSectionDrawKind::tsdkCross, false, false},
      {EtrckSectionDrawKind::tsdkDiagCross, false, false},
  };
  for (const auto& c : cases) {
    TBar b(200, 40, 0, 100, 0, 0, 0);
    b.bar.CursorKind = ECursorKind::ckNone;
    b.bar.SetThickness(30);
    b.bar.Colors().SetBackGround(clWhite);
    TZelTrackBarZone* z = b.bar.TrackZones().Add();
    z->SetLeftBound(25);
    z->SetRightBound(75);
    z->SetColor(clBlue);
    z->SetDrawKind(c.kind);
    z->SetVisible(true);
    const QImage image = b.bar.grab().toImage();
    const QRect area(60, 10, 80, 20);  // inside the zone (x 50..150) and the band (rows 5..34)
    int blue = 0, white = 0;
    bool rowsUniform = true, columnsUniform = true;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor px = image.pixelColor(x, y);
        blue += px == QColor(Qt::blue);
        white += px == QColor(Qt::white);
        rowsUniform = rowsUniform && px == image.pixelColor(area.left(), y);
        columnsUniform = columnsUniform && px == image.pixelColor(x, area.top());
      }
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(blue + white, area.width() * area.height());  // only the two colours
    EXPECT_GT(blue, 0);
    EXPECT_EQ(white > 0, c.kind != EtrckSectionDrawKind::tsdkFlat);
    EXPECT_EQ(rowsUniform, c.uniformRows);
    EXPECT_EQ(columnsUniform, c.uniformColumns);
    EXPECT_EQ(image.pixelColor(30, 20), QColor(Qt::white));  // left of the zone: the track
  }
}

TEST(ZelTrackBar, ATextCursorNearEitherEndStaysThreePixelsInsideThePadding) {
  for (const double pos : {0.0, 50.0, 100.0}) {
    TBar b(200, 30, 0, 100, pos);
    b.bar.CursorKind = ECursorKind::ckText;
    b.bar.CursorSize = 14;
    b.bar.DefaultText = "00:00:00";
    b.Paint();
    const TRect box = b.bar.CursorRect();
    EXPECT_GE(box.Left, 5 + 3) << pos;
    EXPECT_LE(box.Right, 200 - 5 - 3) << pos;
    if (pos == 0) {
      EXPECT_EQ(box.Left, 8);
    } else if (pos == 100) {
      EXPECT_EQ(box.Right, 192);
    } else {
      EXPECT_NEAR((box.Left + box.Right) / 2.0, 100, 1);
    }
  }
}

TEST(ZelTrackBar, PositionClampsFiresOverflowAndSkipsEqualValues) {
  TBar b(200, 20, 0, 100, 50);
  std::vector<std::string> log;
  b.bar.OnPosChange = [&](TZelTrackBar*) { log.push_back("pos " + std::to_string(int(b.bar.Position()))); };
  b.bar.OnOverflow = [&](TZelTrackBar*, double old, double& v) {
    log.push_back("over " + std::to_string(int(old)));
  };
  b.bar.SetPosition(50);   // equal: nothing
  b.bar.SetPosition(150);  // clamped to 100
  b.bar.SetPosition(150);  // clamped again to the same value: the events fire all the same
  b.bar.SetPosition(-5);
  EXPECT_EQ(log,
            (std::vector<std::string>{"over 50", "pos 100", "over 100", "pos 100", "over 100", "pos 0"}));
  // A handler may substitute a value, which is still clamped; AllowOverflow keeps it.
  b.bar.OnOverflow = [](TZelTrackBar*, double, double& v) { v = 300; };
  b.bar.SetPosition(-1);
  EXPECT_EQ(b.bar.Position(), 100);
  b.bar.SetAllowOverflow(true);
  b.bar.OnOverflow = nullptr;
  b.bar.SetPosition(120);
  EXPECT_EQ(b.bar.Position(), 120);
  // A bar whose Min exceeds its Max ends at Max.
  b.bar.SetAllowOverflow(false);
  b.bar.SetMin(60);
  b.bar.SetMax(40);
  b.bar.SetPosition(10);
  EXPECT_EQ(b.bar.Position(), 40);
}

TEST(ZelTrackBar, HitTestsFindCursorMarkZoneTrackAndHover) {
  // 200 x 30, padding 5: usable 190 px for 0..100; circle cursor of 10 at 50 (x 100, rows 10..19).
  TBar b(200, 30, 0, 100, 50);
  b.bar.AddMark(20);  // x 43, box 35..50 x 7..22
  TZelTrackBarZone* quiet = b.bar.TrackZones().Add();
  quiet->SetKind(ETrckSectionKind::tskFree);
  quiet->SetLeftBound(60);
  quiet->SetRightBound(100);
  TZelTrackBarZone* zone = b.bar.TrackZones().Add();
  zone->SetLeftBound(70);
  zone->SetRightBound(90);
  zone->HintSensitive = true;
  b.Paint();
  ASSERT_EQ(b.bar.CursorRect(), (TRect{95, 10, 106, 20}));
  ASSERT_EQ(b.bar.TrackBarRect(), (TRect{5, 12, 195, 18}));
  const struct {
    QPoint p;
    EHintMode mode;
  } cases[] = {
      {{100, 15}, EHintMode::vhmCursor},   {{105, 19}, EHintMode::vhmCursor},
      {{106, 15}, EHintMode::vhmTrackBar},  // right edge of the cursor box is outside
      {{43, 15}, EHintMode::vhmMark},      {{35, 7}, EHintMode::vhmMark},
      {{50, 15}, EHintMode::vhmMark},      {{51, 15}, EHintMode::vhmTrackBar},  // right edge of the mark box
      {{43, 23}, EHintMode::vhmHover},                                          // below the mark box
      {{157, 15}, EHintMode::vhmZone},      // t = 80, in the sensitive zone
      {{130, 14}, EHintMode::vhmTrackBar},  // t = 65.8: only the zone that does not answer hints
      {{157, 21}, EHintMode::vhmHover},     // under the cursor row, off the track
      {{2, 15}, EHintMode::vhmHover},       // the padding
  };
  for (const auto& c : cases) EXPECT_EQ(b.bar.HitTest(c.p), c.mode) << c.p.x() << "," << c.p.y();
}

TEST(ZelTrackBar, AClickFiresPosChangeBeforeMouseDownTheDragUserPosChangeTheReleaseOnlyMouseUp) {
  TBar b(200, 30, 0, 100, 50);
  std::vector<std::string> log;
  b.bar.OnPosChange = [&](TZelTrackBar*) { log.push_back("pos"); };
  b.bar.OnUserPosChange = [&](TZelTrackBar*) { log.push_back("user"); };
  b.bar.OnMouseDown = [&](TZelTrackBar*, QMouseEvent*) { log.push_back("down"); };
  b.bar.OnMouseUp = [&](TZelTrackBar*, QMouseEvent*) { log.push_back("up"); };
  QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(24, 15));
  EXPECT_DOUBLE_EQ(b.bar.Position(), 10);
  QTest::mouseMove(&b.bar, QPoint(43, 15));
  EXPECT_DOUBLE_EQ(b.bar.Position(), 20);
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(43, 15));
  EXPECT_EQ(log, (std::vector<std::string>{"pos", "down", "user", "up"}));
  EXPECT_EQ(b.bar.DragMode(), ETrckDragMode::tdmIdle);

  // Without OnUserPosChange the drag fires OnPosChange; a click in the padding clamps to Min.
  log.clear();
  b.bar.OnUserPosChange = nullptr;
  QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(1, 15));
  EXPECT_DOUBLE_EQ(b.bar.Position(), 0);
  QTest::mouseMove(&b.bar, QPoint(62, 15));
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(62, 15));
  EXPECT_EQ(log, (std::vector<std::string>{"pos", "down", "pos", "up"}));

  // A press off the cursor row changes nothing.
  log.clear();
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(150, 2));
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up"}));
}

TEST(ZelTrackBar, AShyCursorShowsOnlyOverTheTrackOrWhileDragged) {
  TBar b(200, 30, 0, 100, 50);
  b.bar.ShyCursor = true;
  b.Paint();
  EXPECT_EQ(b.bar.CursorRect(), kNoCursorRect);
  QTest::mouseMove(&b.bar, QPoint(60, 15));  // on the track band
  b.Paint();
  EXPECT_NE(b.bar.CursorRect(), kNoCursorRect);
  QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(60, 15));
  QTest::mouseMove(&b.bar, QPoint(60, 2));  // off the band, still dragging
  b.Paint();
  EXPECT_NE(b.bar.CursorRect(), kNoCursorRect);
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(60, 2));
  b.Paint();
  EXPECT_EQ(b.bar.CursorRect(), kNoCursorRect);
}

TEST(ZelTrackBar, ProgressModeIgnoresClicksButReportsTheMouse) {
  TBar b(200, 30, 0, 100, 50);
  b.bar.TrackBarMode = ETrackBarMode::tbmProgressBar;
  int downs = 0, ups = 0;
  b.bar.OnMouseDown = [&](TZelTrackBar*, QMouseEvent*) { ++downs; };
  b.bar.OnMouseUp = [&](TZelTrackBar*, QMouseEvent*) { ++ups; };
  QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(24, 15));
  QTest::mouseMove(&b.bar, QPoint(150, 15));
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(150, 15));
  EXPECT_EQ(b.bar.Position(), 50);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
}

// Marks on a line 12 px below the middle, off the cursor row, so that a press there grabs a mark.
struct TMarkedBar : TBar {
  TMarkedBar() : TBar(200, 40, 0, 100, 50) {
    bar.Marks().SetVisible(true);
    bar.Marks().SetOffset(12);  // mark line 32, boxes 24..40
    first = bar.AddMark(20);    // x 43
    second = bar.AddMark(25);   // x 52, 9 px further
    Paint();
  }
  TZelTrackBarMark* first;
  TZelTrackBarMark* second;
};

TEST(ZelTrackBar, DraggingAMarkMovesItAndRestrictToAdjacentStopsAtTheNeighbour) {
  for (const bool restrict : {false, true}) {
    SCOPED_TRACE(restrict ? "restricted" : "free");
    TMarkedBar b;
    b.bar.Marks().SetRestrictToAdjacent(restrict);
    std::vector<std::string> log;
    b.bar.OnMarkChanging = [&](TZelTrackBar*, TZelTrackBarMark* m) {
      log.push_back("changing " + m->Name());
    };
    b.bar.OnMarkChanged = [&](TZelTrackBar*, TZelTrackBarMark* m) { log.push_back("changed " + m->Name()); };
    b.bar.OnPosChange = [&](TZelTrackBar*) { log.push_back("pos"); };
    QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(43, 32));
    QTest::mouseMove(&b.bar, QPoint(44, 32));  // under 2 px: still idle
    EXPECT_EQ(b.bar.DragMode(), ETrckDragMode::tdmIdle);
    QTest::mouseMove(&b.bar, QPoint(45, 32));
    EXPECT_EQ(b.bar.DragMode(), ETrckDragMode::tdmMark);
    QTest::mouseMove(&b.bar, QPoint(119, 32));  // t = 60
    QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(119, 32));
    EXPECT_DOUBLE_EQ(b.first->Position(), restrict ? 25 : 60);
    EXPECT_EQ(b.bar.Position(), 50);  // BindCursor is off
    EXPECT_EQ(log.back(), "changed Chapter 1");
    EXPECT_EQ(std::count(log.begin(), log.end(), "pos"), 0);
  }
}

TEST(ZelTrackBar, BindCursorDragsTheValueWithTheMarkAndClicksSelectMarks) {
  TMarkedBar b;
  b.bar.Marks().SetBindCursor(true);
  std::vector<TZelTrackBarMark*> selected;
  b.bar.OnMarkSelected = [&](TZelTrackBar*, TZelTrackBarMark* m) { selected.push_back(m); };
  QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(52, 32));
  QTest::mouseMove(&b.bar, QPoint(81, 32));  // 2 px away but off any mark: no drag
  EXPECT_EQ(b.bar.DragMode(), ETrckDragMode::tdmIdle);
  QTest::mouseMove(&b.bar, QPoint(55, 32));  // still over the mark: its drag starts
  QTest::mouseMove(&b.bar, QPoint(81, 32));  // t = 40
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(81, 32));
  EXPECT_DOUBLE_EQ(b.second->Position(), 40);
  EXPECT_DOUBLE_EQ(b.bar.Position(), 40);
  EXPECT_EQ(b.bar.SelectedMark(), b.second);
  // A click on the other mark selects it; on the selected one nothing; beside them clears.
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(43, 32));
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(43, 32));
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint(150, 32));
  EXPECT_EQ(selected, (std::vector<TZelTrackBarMark*>{b.first, nullptr}));
  EXPECT_EQ(b.bar.SelectedMark(), nullptr);
}

TEST(ZelTrackBar, EightWheelStepsOf15MakeOneStepAndArrowKeysStep) {
  TBar b(200, 30, 0, 100, 50);
  int changes = 0;
  b.bar.OnPosChange = [&](TZelTrackBar*) { ++changes; };
  for (int i = 0; i < 7; ++i) SendWheel(b.bar, 15);
  EXPECT_EQ(b.bar.Position(), 50);
  SendWheel(b.bar, 15);
  EXPECT_EQ(b.bar.Position(), 60);
  SendWheel(b.bar, -120);
  SendWheel(b.bar, -240);  // one message of two notches makes two steps
  EXPECT_EQ(b.bar.Position(), 30);
  // A change of direction starts the sum afresh.
  SendWheel(b.bar, 100);
  SendWheel(b.bar, -100);
  SendWheel(b.bar, 100);
  EXPECT_EQ(b.bar.Position(), 30);
  EXPECT_EQ(changes, 4);
  // A handler of its own replaces the stepping.
  int handled = 0;
  b.bar.OnMouseWheel = [&](TZelTrackBar*, QWheelEvent*) { ++handled; };
  SendWheel(b.bar, 120);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(b.bar.Position(), 30);

  EXPECT_EQ(b.bar.focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(&b.bar, Qt::Key_Right);
  QTest::keyClick(&b.bar, Qt::Key_Right);
  QTest::keyClick(&b.bar, Qt::Key_Left);
  QTest::keyClick(&b.bar, Qt::Key_Up);  // ignored
  EXPECT_EQ(b.bar.Position(), 40);
}

TEST(ZelTrackBar, MarksAddDeleteAndSort) {
  TBar b(200, 30, 0, 100, 50);
  int added = 0, deleted = 0;
  b.bar.OnMarkAdded = [&](TZelTrackBar*, TZelTrackBarMark*) { ++added; };
  b.bar.OnMarkDeleted = [&](TZelTrackBar*) { ++deleted; };
  TZelTrackBarMark* m30 = b.bar.AddMark(30);
  TZelTrackBarMark* m10 = b.bar.AddMark(10);
  EXPECT_EQ(b.bar.AddMark(30), m30);  // already marked: no new mark, no event
  TZelTrackBarMark* m20 = b.bar.AddMark(20);
  TZelTrackBarMark* m200 = b.bar.AddMark(200);  // clamped to Max
  EXPECT_EQ(added, 4);
  EXPECT_EQ(m200->Position(), 100);
  EXPECT_EQ(b.bar.SelectedMark(), m200);
  std::vector<double> order;
  for (int i = 0; i < b.bar.Marks().Count(); ++i) order.push_back(b.bar.Marks().Items(i)->Position());
  EXPECT_EQ(order, (std::vector<double>{10, 20, 30, 100}));
  EXPECT_EQ(m10->Name(), "Chapter 2");  // named by creation order

  b.bar.DeleteMark(-1);  // the selected one
  EXPECT_EQ(b.bar.SelectedMark(), nullptr);
  b.bar.DeleteMark(7);                             // beyond Count: nothing
  EXPECT_THROW(b.bar.DeleteMark(-1), EListError);  // no selection: the collection refuses -1
  b.bar.DeleteMarkClosessTo(15.0);                 // a tie between 10 and 20 goes to the earlier mark
  EXPECT_EQ(b.bar.Marks().First(), m20);
  b.bar.DeleteMarkClosessTo(b.bar.TimeToPosition(29));  // the pixel overload
  EXPECT_EQ(b.bar.Marks().Count(), 1);
  EXPECT_EQ(b.bar.Marks().First(), m20);
  EXPECT_EQ(deleted, 3);
}

TEST(ZelTrackBarMarks, SortKeepsEqualPositionsInOrderAndChapterDataHearsChanges) {
  TestApp();
  TZelTrackBarMarkCollection marks;
  TZelTrackBarMark* a = marks.Add();
  TZelTrackBarMark* b = marks.Add();
  TZelTrackBarMark* c = marks.Add();
  TZelTrackBarMark* d = marks.Add();
  a->SetPosition(30);
  b->SetPosition(10);
  c->SetPosition(20);
  d->SetPosition(10);
  marks.Sort();
  EXPECT_EQ(marks.Items(0), b);
  EXPECT_EQ(marks.Items(1), d);
  EXPECT_EQ(marks.Items(2), c);
  EXPECT_EQ(marks.Items(3), a);
  EXPECT_EQ(marks.FindByTime(10), b);

  int heard = 0;
  int tag = 0;
  a->ChapterData().AddRef(&tag, [&](void* sender, void* ref) {
    EXPECT_EQ(sender, a);
    ++heard;
  });
  a->SetPosition(31);
  a->SetName("Intro");
  a->SetName("Intro");  // unchanged: silent
  EXPECT_EQ(heard, 2);
  // Copying a mark copies its position, never its registry.
  b->Assign(*a);
  EXPECT_EQ(b->Position(), 31);
  EXPECT_EQ(b->ChapterData().Count(), 0);
  // The pins are drawn from their artwork at any scale: the head of the pin is opaque.
  for (EPinPicture p : {EPinPicture::PinDisabled, EPinPicture::PinEnabled, EPinPicture::PinMove,
                        EPinPicture::PinHover, EPinPicture::PinSelected}) {
    for (const int scale : {1, 2}) {
      const QImage pin = marks.Picture(p).pixmap(QSize(16, 16), scale).toImage();
      ASSERT_EQ(pin.size(), QSize(16, 16) * scale);
      EXPECT_EQ(pin.pixelColor(4 * scale, 6 * scale).alpha(), 255);
      EXPECT_EQ(pin.pixelColor(0, 15 * scale).alpha(), 0);  // beside the point
    }
  }
}

TEST(ZelTrackBarZones, PriorityWalkAndColourCycle) {
  TestApp();
  TZelTrackBarZoneCollection zones;
  TZelTrackBarZone* a = zones.Add();
  TZelTrackBarZone* b = zones.Add();
  TZelTrackBarZone* c = zones.Add();
  a->SetPriority(2);
  b->SetPriority(0);
  c->SetPriority(2);
  std::vector<TZelTrackBarZone*> walk;
  TZelTrackBarZone* z = nullptr;
  for (bool more = zones.Vip(z); more; more = zones.NextByPriority(z)) walk.push_back(z);
  EXPECT_EQ(walk, (std::vector<TZelTrackBarZone*>{b, a, c}));
  EXPECT_EQ(zones.GetFindByPriority(2), c);
  EXPECT_EQ(zones.GetFindByPriority(7), nullptr);
  // A second walk starts afresh.
  ASSERT_TRUE(zones.Vip(z));
  EXPECT_EQ(z, b);

  // New zones: priorities 0, 1, 2... and the 22 colours in turn, EndColor the next one.
  TZelTrackBarZoneCollection cycle;
  std::vector<TZelTrackBarZone*> made;
  for (int i = 0; i < 23; ++i) made.push_back(cycle.Add());
  EXPECT_EQ(made[0]->Color(), 16776810);
  EXPECT_EQ(made[0]->EndColor, 15319207);
  EXPECT_EQ(made[21]->Color(), 6875645);
  EXPECT_EQ(made[21]->EndColor, 16776810);
  EXPECT_EQ(made[22]->Color(), 16776810);
  cycle.Delete(22);
  EXPECT_EQ(cycle.Add()->Priority(), 23);  // counters never go back
  EXPECT_THROW(
      {
        made[0]->SetKind(ETrckSectionKind::tskCursorToMouse);
        made[0]->Center(0, 100);
      },
      EAssertionFailed);
}

TEST(ZelTrackBarHints, FindHintFramePlacesTheFrameOnTheNearestScreen) {
  const std::vector<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const struct {
    QPoint anchor;
    QSize content;
    QRect frame;
  } cases[] = {
      {{960, 500}, {200, 50}, QRect(860, 446, 200, 50)},    // centred above the anchor
      {{1870, 500}, {200, 50}, QRect(1720, 446, 200, 50)},  // 50 px from the right edge: ends on it
      {{20, 500}, {200, 50}, QRect(0, 446, 200, 50)},       // pushed in from the left
      {{500, 2}, {200, 50}, QRect(400, 0, 200, 50)},        // bottom above the screen: top on its top
      {{2500, 500}, {200, 50}, QRect(2400, 446, 200, 50)},  // on the second screen
      {{3150, 500}, {200, 50}, QRect(3000, 446, 200, 50)},  // its right edge
      {{960, 500}, {3000, 50}, QRect(0, 446, 1920, 50)},    // wider than the screen: cut to it
      {{960, 1200}, {200, 50}, QRect(860, 1030, 200, 50)},  // below the screens: kept on the bottom
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindHintFrame(c.anchor, c.content, screens), c.frame) << c.anchor.x() << "," << c.anchor.y();
  EXPECT_EQ(FindHintFrame({10, 10}, {40, 20}, {}), QRect(-10, -14, 40, 20));  // no screens: as computed
}

TEST(ZelTrackBarHints, ContentSizeIsTheTextsPlusTenPixels) {
  TestApp();
  TZelHintData hint;
  hint.Font.setPointSize(8);
  hint.Caption = "Chapter 3";
  hint.Text = {"00:12:30", "a somewhat longer line", "x"};
  QFont bold = hint.Font;
  bold.setBold(true);
  const QFontMetrics fm(hint.Font), bm(bold);
  const int widest = static_cast<int>(
      std::ceil(std::max(QFontMetricsF(bold).horizontalAdvance("Chapter 3"),
                         QFontMetricsF(hint.Font).horizontalAdvance("a somewhat longer line"))));
  EXPECT_EQ(hint.ContentSize(), QSize(widest + 10, bm.height() + 3 * fm.height() + 10));
}

// A bar in a window with an edit field, hints on, with short timers; OnHint names the mode.
struct THintedBar {
  bool app = (TestApp(), true);
  QWidget window;
  QLineEdit* edit;
  TZelTrackBar* bar;
  std::vector<std::string> heard;
  TZelTrackBarMark* mark;
  TZelTrackBarZone* zone;

  THintedBar() {
    TestApp();
    auto* layout = new QVBoxLayout(&window);
    edit = new QLineEdit(&window);
    bar = new TZelTrackBar(&window);
    layout->addWidget(edit);
    layout->addWidget(bar);
    bar->setFixedSize(200, 40);
    bar->Padding().SetLeft(5);
    bar->Padding().SetRight(5);
    bar->SetMax(100);
    bar->SetPosition(50);
    bar->Marks().SetOffset(12);
    mark = bar->AddMark(20);  // x 43, box rows 24..40
    zone = bar->TrackZones().Add();
    zone->SetLeftBound(70);
    zone->SetRightBound(90);
    zone->HintSensitive = true;
    bar->HintData().AllowHoverHint = true;
    bar->HintTimerShow().setInterval(5);
    bar->HintTimerHide().setInterval(30);
    bar->OnHint = [this](TZelTrackBar*, EHintMode mode, std::string& caption, std::vector<std::string>& lines,
                         TPersistent* item) {
      static const char* names[] = {"hover", "cursor", "mark", "zone", "track"};
      caption = names[static_cast<int>(mode)];
      lines = {item == mark ? "the mark" : item == zone ? "the zone" : "no item"};
      heard.push_back(caption);
    };
    window.show();
    (void)bar->grab();
  }
  // Moves the pointer to p and waits for the pause to show a hint.
  void HoverAndWait(QPoint p) {
    QTest::mouseMove(bar, p);
    EXPECT_TRUE(QTest::qWaitFor([this] { return bar->HintShown(); }, test::kStateDeadlineMs));
  }
};

TEST(ZelTrackBarHints, HintsNameTheMarkTheZoneAndTheTrack) {
  THintedBar h;
  h.HoverAndWait(QPoint(43, 32));  // over the mark, off the track band
  EXPECT_EQ(h.bar->HintData().Caption, "mark");
  EXPECT_EQ(h.bar->HintData().Text, std::vector<std::string>{"the mark"});
  EXPECT_TRUE(h.bar->HintData().HintForm().isVisible());
  h.bar->HideHintFrame();

  h.HoverAndWait(QPoint(157, 20));  // in the zone on the track band
  EXPECT_EQ(h.bar->HintData().Caption, "zone");
  EXPECT_EQ(h.bar->HintData().Text, std::vector<std::string>{"the zone"});
  h.bar->HideHintFrame();

  QTest::mouseMove(h.bar, QPoint(120, 20));  // the track: at once, following the pointer
  EXPECT_EQ(h.bar->HintData().Caption, "track");
  EXPECT_TRUE(h.bar->HintData().HintForm().isVisible());
  const QRect first = h.bar->HintData().HintForm().geometry();
  QTest::mouseMove(h.bar, QPoint(135, 19));  // still left of the zone
  const QRect moved = h.bar->HintData().HintForm().geometry();
  EXPECT_EQ(moved.left() - first.left(), 15);
  EXPECT_EQ(moved.top(), first.top());
  EXPECT_EQ(moved.top() + moved.height(), h.bar->mapToGlobal(QPoint(0, 20 - 10 - 4)).y());
  EXPECT_FALSE(QApplication::activeWindow() == &h.bar->HintData().HintForm());
}

TEST(ZelTrackBarHints, HidingAHintLeavesTheFocusWhereItWas) {
  THintedBar h;
  QApplication::setActiveWindow(&h.window);
  h.edit->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window, test::kStateDeadlineMs));
  ASSERT_TRUE(h.edit->hasFocus());
  h.HoverAndWait(QPoint(43, 32));
  ASSERT_TRUE(h.bar->HintShown());
  EXPECT_TRUE(h.edit->hasFocus());                                          // showing took nothing either
  // The hide timer runs out.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !h.bar->HintShown(); }, test::kStateDeadlineMs));
  EXPECT_FALSE(h.bar->HintShown());
  EXPECT_FALSE(h.bar->HintData().HintForm().isVisible());
  EXPECT_TRUE(h.edit->hasFocus());
}

}  // namespace
}  // namespace zel
