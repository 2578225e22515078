/*
 * Drives the section bar through its public calls and through synthesized Qt mouse, wheel, key and
 * tool-tip events, then checks the resulting sections, zoom window, cursor and callbacks. A test
 * builds a fixture around a shown bar, whose handlers turn callbacks into short strings, and reads
 * the timeline back as a list of spans to compare in one go. Painting is part of the protocol: the
 * places that react to the pointer are taken from the last paint, so a change of sections, slider
 * or cursor is followed by a paint before input is aimed at it. Setup raises callbacks too, so the
 * log is cleared before the part whose events are compared.
 */
#include "widgets/zel_section_bar.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolTip>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/exception.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// A section's times and kind copied out by value, so a whole timeline compares with one EXPECT_EQ.
// The defaulted comparison is exact on the doubles, which suits the whole-number times expected
// here.
struct TSpan {
  double in, out;
  ESectionKind kind;
  bool operator==(const TSpan&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of TSpan.
// A failed comparison then prints "cut 200..400" instead of raw bytes.
void PrintTo(const TSpan& s, std::ostream* os) {
  *os << (s.kind == skKeep ? "keep " : s.kind == skCut ? "cut " : "other ") << s.in << ".." << s.out;
}

// A shown bar of 1000 x 60 pixels over 0..Max (one unit per pixel at 0..1000 and level 1), its
// strips 10 and 20 high: the sections row spans y 10..39. Events are recorded in order.
struct TBar {
  // Members are initialised in declaration order, so this has to stay above bar. The comma
  // expression runs TestApp() for its effect and stores true.
  bool app = (TestApp(), true);  // before the first widget
  TZelSectionBar bar;
  std::vector<std::string> events;
  static constexpr int kRow = 25;  // a y inside the sections row

  // The handlers capture this and so write into the very object they were set up in. A test that
  // assigns its own handler replaces the logging one, and that callback then no longer appears in
  // events.
  explicit TBar(double max = 1000, double min = 0) {
    bar.resize(1000, 60);
    bar.SetMax(max);
    bar.SetMin(min);
    // The bool reference is left as the bar passes it, which lets the change through; a test that
    // wants a refusal assigns a handler that sets it to false.
    bar.OnSectionChanging = [this](TZelSectionBarBase*, TZelSection*, double in, double out,
                                   EMouseDragState st, bool&) { Log("changing", in, out, st); };
    // A null section is logged as -1..-1, which lies outside the ranges used here and so cannot
    // pass for a real section.
    bar.OnSectionChanged = [this](TZelSectionBarBase*, TZelSection* s, EMouseDragState st) {
      Log("changed", s ? s->GetTimeIn() : -1, s ? s->GetTimeOut() : -1, st);
    };
    bar.OnSectionSelected = [this](TZelSectionBarBase*, TZelSection* s) {
      events.push_back(s ? "selected " + Num(s->GetTimeIn()) : "selected none");
    };
    bar.OnFlagClicked = [this](TZelSectionBarBase*, TZelSection*, bool left) {
      events.push_back(left ? "flag left" : "flag right");
    };
    bar.OnCusorManuallyChanging = [this](TZelSectionBarBase*, double t) {
      events.push_back("cursor changing " + Num(t));
    };
    bar.OnCusorManuallyChanged = [this](TZelSectionBarBase*, double t) {
      events.push_back("cursor changed " + Num(t));
    };
    bar.show();
    // The first paint lays out the hit areas, so a test can send input straight after
    // construction.
    Paint();
  }
  // %g drops trailing zeros, so 250.0 becomes "250" and the expected strings stay short. It keeps
  // six significant digits: 1000000 would come out as "1e+06".
  static std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  // The table is indexed by the value of the drag state, so its order has to follow the
  // enumerators of EMouseDragState. A new enumerator needs an entry at the same place, or the
  // labels shift or the read runs past the end.
  void Log(const char* what, double in, double out, EMouseDragState st) {
    static const char* names[] = {"idle", "left", "right", "section", "bar", "cursor"};
    events.push_back(std::string(what) + " " + names[st] + " " + Num(in) + ".." + Num(out));
  }
  // grab() renders the widget at once into a pixmap, which is dropped; what counts is that the
  // paint code has run, without waiting for the event loop.
  void Paint() { (void)bar.grab(); }
  std::vector<TSpan> Spans() const {
    std::vector<TSpan> r;
    for (int i = 0; i < bar.Sections().Count(); ++i) {
      const TZelSection* s = bar.Sections().Items(i);
      r.push_back({s->GetTimeIn(), s->GetTimeOut(), s->GetKind()});
    }
    return r;
  }
  // keep 0..200, cut 200..400, keep 400..Max with the cut one edited.
  void ThreeSections() {
    // Reset leaves one keep section over the whole range, and the cut splits it in three. The
    // events raised on the way are cleared last, so a test sees just those of its own input.
    bar.Reset();
    bar.AddCut(200, 400);
    Paint();
    events.clear();
  }
  void Press(QPoint p, Qt::KeyboardModifiers m = {}) { QTest::mousePress(&bar, Qt::LeftButton, m, p); }
  // The event is built by hand because QTest::mouseMove takes neither modifiers nor held buttons.
  // The button that caused the event is NoButton, as for every Qt move; the held button comes from
  // pressed, and that is what tells a drag from a hover.
  void Move(QPoint p, Qt::KeyboardModifiers m = {}) {
    QMouseEvent e(QEvent::MouseMove, p, bar.mapToGlobal(p), Qt::NoButton,
                  pressed ? Qt::LeftButton : Qt::NoButton, m);
    QApplication::sendEvent(&bar, &e);
  }
  // Hovers and paints first, because parts such as the cursor's nudges appear only under the
  // pointer. The pointer then jumps the whole way in a single move, which is why a drag is
  // expected to log one "changing" and one "changed". The closing paint brings the hit areas up to
  // date for the next input.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers m = {}) {
    Move(from, m);
    Paint();
    Press(from, m);
    pressed = true;
    Move(to, m);
    pressed = false;
    QTest::mouseRelease(&bar, Qt::LeftButton, m, to);
    Paint();
  }
  // Raised by Drag just around its dragging move and read by Move; a hover sent at another time
  // therefore carries no button.
  bool pressed = false;
};

using Events = std::vector<std::string>;

TEST(ZelSectionBar, ZoomLevelAndCentreAreKeptInRange) {
  struct TCase {
    double max, center, level;
    double wantCenter, wantLevel;
  } cases[] = {
      {100, 50, 5, 50, 1},         // above 1
      {100, 50, 0.001, 50, 0.01},  // below 0.01
      {100, 10, 0.5, 25, 0.5},     // window 0..50: the centre moves up to 25
      {100, 95, 0.5, 75, 0.5},     // and down at the other end
  };
  for (const TCase& c : cases) {
    TBar b(c.max);
    SCOPED_TRACE(testing::Message() << "centre " << c.center << " level " << c.level);
    // The level goes first because the room for the centre depends on it. At level 1 the window
    // fills 0..100 and just the centre 50 fits; at 0.5 it is 50 wide and the centre can lie in
    // 25..75.
    b.bar.SetZoomLevel(c.level);
    b.bar.SetZoomCenter(c.center);
    EXPECT_DOUBLE_EQ(b.bar.ZoomLevel(), c.wantLevel);
    EXPECT_DOUBLE_EQ(b.bar.ZoomCenter(), c.wantCenter);
    EXPECT_GE(b.bar.ZoomLowerBound(), 0);
    EXPECT_LE(b.bar.ZoomUpperBound(), c.max);
  }
  TBar b(100);
  // The span 10..30 is 0.2 of the range, and the margin of 0.1 widens it by a tenth to 0.22. The
  // product is not exact in binary, hence the tolerance.
  b.bar.SetZoomRange(10, 30, 0.1);
  EXPECT_DOUBLE_EQ(b.bar.ZoomCenter(), 20);
  EXPECT_NEAR(b.bar.ZoomLevel(), 0.22, 1e-12);
}

TEST(ZelSectionBar, MappingRoundsToNearestWithTiesToEven) {
  struct TCase {
    double max;  // on 1000 pixels: units per pixel = max / 1000
    int x;
    double time;  // ZoomPixelToTime(x)
  } toTime[] = {
      {300, 1, 0}, {300, 2, 1}, {300, 3, 1},  // 0.3 per pixel: neighbours give the same whole time
      {500, 1, 0},                            // 0.5: a tie goes to the even 0
      {500, 3, 2},                            // 1.5 to 2
      {500, 5, 2},                            // 2.5 to 2
  };
  for (const auto& c : toTime) {
    TBar b(c.max);
    SCOPED_TRACE(testing::Message() << "max " << c.max << " x " << c.x);
    EXPECT_EQ(b.bar.ZoomPixelToTime(c.x), c.time);
  }
  // The quotients are 0.5, 1.5, 2.5 and 3.5, so the ties go to 0, 2, 2 and 4. The time 2000 maps
  // to 1000, one past the last pixel, so the end of the range is not clamped to the widget.
  struct TPix {
    double t;
    int x;
  } toPixel[] = {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {2000, 1000}};  // 2 units per pixel
  TBar b(2000);
  for (const auto& c : toPixel) EXPECT_EQ(b.bar.ZoomTimeToPixel(c.t), c.x) << "t " << c.t;
}

TEST(ZelSectionBar, SectionEditsKeepTheTimelineWhole) {
  {  // The cut is marked from the start to a cursor left of it.
    TBar b;
    b.bar.Reset();
    b.bar.TrackCursor().SetPosition(500);
    // Without an argument the cut starts at the cursor, here 500. The cursor then goes to 300, and
    // ending the cut has to put the two ends in order, giving 300..500.
    b.bar.StartCutSection();
    EXPECT_TRUE(b.bar.CutInProgress());
    b.bar.TrackCursor().SetPosition(300);
    b.bar.EndCutSection();
    EXPECT_FALSE(b.bar.CutInProgress());
    EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 300, skKeep}, {300, 500, skCut}, {500, 1000, skKeep}}));
    EXPECT_EQ(b.bar.EditedSection().TimeIn(), 300);
  }
  {  // Deleting a keep section between two cuts leaves one cut over all three.
    TBar b;
    b.bar.Reset();
    b.bar.AddCut(100, 200);
    b.bar.AddCut(300, 400);
    ASSERT_EQ(b.Spans().size(), 5u);
    int deleted = 0;
    b.bar.OnSectionDeleted = [&](TZelSectionBarBase*) { ++deleted; };
    // Index 2 is the keep section 200..300. Turning it into a cut makes it touch cuts on both
    // sides, and the three merge into 100..400, so five sections become three, with a single
    // deleted callback.
    b.bar.DeleteSection(2);
    EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 100, skKeep}, {100, 400, skCut}, {400, 1000, skKeep}}));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(b.bar.EditedSection().Section(), nullptr);
    b.bar.OnSectionDeleting = [](TZelSectionBarBase*, TZelSection*, bool& accept) { accept = false; };
    // Index 1 is the merged cut 100..400, a valid target, so it is the handler's refusal alone
    // that keeps the three sections.
    b.bar.DeleteSection(1);
    EXPECT_EQ(b.Spans().size(), 3u) << "a refused delete changes nothing";
    b.bar.DeleteSection(7);  // outside the collection: nothing
    EXPECT_EQ(b.Spans().size(), 3u);
  }
}

// Starting from the given level, the window grows by 0.05 at a time until the section fits. A
// section of 100..480 needs 0.38 of the range, so 0.35 is still too narrow and 0.4 is the first
// level that holds it.
TEST(ZelSectionBar, CenterOnSectionWidensInSteps) {
  struct TCase {
    double in, out, startLevel;
    double wantLevel;
  } cases[] = {
      {100, 480, 0.1, 0.4},  // 380 wide: 0.1 + 6 x 0.05
      {450, 550, 0.1, 0.1},  // already fits
      {-50, 600, 0.1, 1},    // reaches before Min: stops at the whole range
      {0, 1000, 0.3, 1},     // the whole range
  };
  for (const TCase& c : cases) {
    TBar b;
    SCOPED_TRACE(testing::Message() << c.in << ".." << c.out);
    b.bar.SetZoomLevel(c.startLevel);
    TZelSection free;  // outside any collection: its times are taken as given
    free.SetTime(c.in, c.out);
    b.bar.CenterOnSection(&free, cpStart);
    // The level is a sum of several steps of 0.05, which are not exact in binary, hence the
    // tolerance.
    EXPECT_NEAR(b.bar.ZoomLevel(), c.wantLevel, 1e-9);
    EXPECT_EQ(b.bar.TrackCursor().Position(), c.in);
    // At level 1 the window cannot grow further, and a start of -50 lies outside it, so the bounds
    // are compared just for the cases that fit.
    if (c.wantLevel < 1) {
      EXPECT_LE(b.bar.ZoomLowerBound(), c.in);
      EXPECT_GE(b.bar.ZoomUpperBound(), c.out);
    }
  }
}

TEST(ZelSectionBar, WrapperFillsUpToTheRangeEnds) {
  TBar b(100);
  b.bar.Reset();
  b.bar.EditedSection().SetSection(b.bar.Sections().First());
  // Moving the start from 0 to 10 would leave 0..10 uncovered. The gap is filled with a section of
  // the opposite kind, a cut, so the timeline still runs from 0 to 100.
  b.bar.EditedSection().SetTimeIn(10);
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 10, skCut}, {10, 100, skKeep}}));
  EXPECT_EQ(b.bar.EditedSection().Kind(), skKeep) << "the keep section stays edited";
  // The new end lies beyond Max and is cut back to 100.
  b.bar.EditedSection().SetTimeOut(150);
  EXPECT_EQ(b.bar.EditedSection().TimeOut(), 100);
  // Read without a selection: defaults, no exception.
  b.bar.EditedSection().SetSection(nullptr);
  EXPECT_EQ(b.bar.EditedSection().TimeIn(), 0);
  EXPECT_EQ(b.bar.EditedSection().Kind(), skOther);
  EXPECT_EQ(b.bar.EditedSection().NextSection(), nullptr);
}

// HardCutSet gives the edited cut new ends and makes the neighbours give way: what lies inside the
// new span disappears, and what is partly covered is shortened.
TEST(ZelSectionBar, HardCutSetMakesRoom) {
  struct TCase {
    const char* what;
    std::vector<std::pair<double, double>> cuts;  // added in order on 0..100; the last is edited
    bool editKeep;                                // edit the first (keep) section instead
    double newIn, newOut;
    std::vector<TSpan> want;
    int changed;  // OnSectionChanged calls
    EMouseDragState state;
  };
  // The expected state tells which ends differ from before. Going from 10..30 to 20..40 moves both
  // and reports a section drag; 10..20 to 10..70 moves the end and reports right; 40..80 to 30..80
  // reports left. The 10..70 case removes two sections and shortens a third, yet one callback is
  // expected.
  const TCase cases[] = {
      {"reversed ends",
       {{10, 30}},
       false,
       40,
       20,
       {{0, 20, skKeep}, {20, 40, skCut}, {40, 100, skKeep}},
       1,
       mdsDragSection},
      // keep 0..10 | cut 10..20 | keep 20..30 | cut 30..40 | keep 40..100
      {"sections inside go, a start moves",
       {{30, 40}, {10, 20}},
       false,
       10,
       70,
       {{0, 10, skKeep}, {10, 70, skCut}, {70, 100, skKeep}},
       1,
       mdsDragRight},
      {"only the start",
       {{40, 80}},
       false,
       30,
       80,
       {{0, 30, skKeep}, {30, 80, skCut}, {80, 100, skKeep}},
       1,
       mdsDragLeft},
      {"a keep section is left alone",
       {{50, 80}},
       true,
       20,
       40,
       {{0, 50, skKeep}, {50, 80, skCut}, {80, 100, skKeep}},
       0,
       mdsIdle},
  };
  for (const TCase& c : cases) {
    TBar b(100);
    SCOPED_TRACE(c.what);
    b.bar.Reset();
    for (const auto& [in, out] : c.cuts) b.bar.AddCut(in, out);
    if (c.editKeep) b.bar.EditedSection().SetSection(b.bar.Sections().First());
    std::vector<EMouseDragState> states;
    // Assigned after the cuts are added, so the count covers the HardCutSet call alone.
    b.bar.OnSectionChanged = [&](TZelSectionBarBase*, TZelSection*, EMouseDragState st) {
      states.push_back(st);
    };
    b.bar.EditedSection().HardCutSet(c.newIn, c.newOut);
    ASSERT_EQ(int(states.size()), c.changed);
    // With no callback expected the vector is empty, and reading its first element would be
    // undefined.
    if (c.changed) {
      EXPECT_EQ(int(states[0]), int(c.state));
    }
    EXPECT_EQ(b.Spans(), c.want);
  }
}

// A wheel notch is 120 units. Zooming in multiplies the level by 0.95 and zooming out by 1.05, so
// a notch in and a notch out do not cancel: 0.9025 becomes 0.947625, not 0.95.
TEST(ZelSectionBar, WheelZoomsAroundTheCursorAndSeeks) {
  TBar b;
  b.bar.WheelFunction = wfZoom;
  SendWheel(b.bar, 120);
  EXPECT_DOUBLE_EQ(b.bar.ZoomLevel(), 0.95);
  SendWheel(b.bar, 60);  // half a notch: nothing yet
  EXPECT_DOUBLE_EQ(b.bar.ZoomLevel(), 0.95);
  // The second half completes the notch begun by the first: 60 + 60 = 120, and 0.95 x 0.95 =
  // 0.9025.
  SendWheel(b.bar, 60);
  EXPECT_DOUBLE_EQ(b.bar.ZoomLevel(), 0.9025);
  SendWheel(b.bar, -120);
  EXPECT_DOUBLE_EQ(b.bar.ZoomLevel(), 0.9025 * 1.05);
  b.bar.WheelFunction = wfSeek;
  const double before = b.bar.TrackCursor().Position();
  // Two notches back in one event move the cursor by 20, ten units for each notch.
  SendWheel(b.bar, -240);
  EXPECT_EQ(b.bar.TrackCursor().Position(), before - 20);
  EXPECT_EQ(b.events.back(), "cursor changed " + TBar::Num(before - 20));
  int wheels = 0;
  b.bar.OnMouseWheel = [&](TZelSectionBarBase*, QWheelEvent*) { ++wheels; };
  SendWheel(b.bar, 120);
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(b.bar.TrackCursor().Position(), before - 20) << "an assigned handler replaces the seek";
}

TEST(ZelSectionBar, CursorIsKeptInViewAtOneFifth) {
  TBar b;
  b.bar.SetZoomLevel(0.5);
  b.bar.SetZoomCenter(500);  // window 250..750
  int scrolls = 0;
  b.bar.OnScroll = [&](TZelSectionBarBase*) { ++scrolls; };
  // In the window 250..750 the time 300 sits at one tenth of the width. The window shifts so that
  // it sits at one fifth: 300 - 0.2 x 500 = 200.
  b.bar.TrackCursor().SetPosition(300);
  EXPECT_DOUBLE_EQ(b.bar.ZoomLowerBound(), 200);
  EXPECT_DOUBLE_EQ((300 - b.bar.ZoomLowerBound()) / (b.bar.ZoomUpperBound() - b.bar.ZoomLowerBound()), 0.2);
  EXPECT_EQ(scrolls, 2);                 // the centre's own and the keep-in-view one
  b.bar.TrackCursor().SetPosition(500);  // inside the middle: nothing moves
  EXPECT_DOUBLE_EQ(b.bar.ZoomLowerBound(), 200);
  b.bar.TrackCursor().SetPosition(2000);  // beyond Max: clamped, window at the end
  EXPECT_EQ(b.bar.TrackCursor().Position(), 1000);
  EXPECT_DOUBLE_EQ(b.bar.ZoomUpperBound(), 1000);
}

// The cut 200..400 is edited: its left handle is pixel 199, its right one pixel 400.
TEST(ZelSectionBar, HandlesDragFromTwoPixelsWithoutNudgeButtons) {
  // A precondition for the flag case: nudge buttons in the top strip would compete with the flag
  // for the press at y 5.
  ASSERT_EQ(TZelSectionBarSlider().ShowNudgeButtons(), npNowhere);
  struct TCase {
    const char* what;
    QPoint from, to;
    Events want;
    std::vector<TSpan> spans;
    // Value for Slider().HitTolerance. The one-pixel cases use 2, so the release points 198 and
    // 401 still fall on the widened handles and count as a click on the flag.
    int tolerance = 0;
  } cases[] = {
      // A tolerance of 2 widens the handles outward to 197..199 and 400..402.
      {"left by 1 pixel: a click on the handle",
       {199, TBar::kRow},
       {198, TBar::kRow},
       {"flag left"},
       {{0, 200, skKeep}, {200, 400, skCut}, {400, 1000, skKeep}},
       2},
      {"left by 50",
       {199, TBar::kRow},
       {149, TBar::kRow},
       {"changing left 149..400", "changed left 149..400"},
       {{0, 149, skKeep}, {149, 400, skCut}, {400, 1000, skKeep}}},
      {"right by 1 pixel",
       {400, TBar::kRow},
       {401, TBar::kRow},
       {"flag right"},
       {{0, 200, skKeep}, {200, 400, skCut}, {400, 1000, skKeep}},
       2},
      {"right by 50",
       {400, TBar::kRow},
       {450, TBar::kRow},
       {"changing right 200..450", "changed right 200..450"},
       {{0, 200, skKeep}, {200, 450, skCut}, {450, 1000, skKeep}}},
      {"by the flag in the top strip",
       {195, 5},
       {145, 5},
       {"changing left 145..400", "changed left 145..400"},
       {{0, 145, skKeep}, {145, 400, skCut}, {400, 1000, skKeep}}},
  };
  // The dragged end takes the time under the pointer, not its old time plus the distance. Grabbing
  // pixel 199 and moving 50 to the left therefore puts the start at 149 rather than 150, and
  // dragging the flag from 195 to 145 puts it at 145.
  for (const TCase& c : cases) {
    TBar b;
    SCOPED_TRACE(c.what);
    // Set before ThreeSections, whose paint lays out the hit areas with it.
    b.bar.Slider().HitTolerance = c.tolerance;
    b.ThreeSections();
    b.Drag(c.from, c.to);
    EXPECT_EQ(b.events, c.want);
    EXPECT_EQ(b.Spans(), c.spans);
  }
}

// Tries the left handle, the right handle and the whole section in turn. Since a refused drag
// changes nothing, the later ones can still aim at the original pixels.
TEST(ZelSectionBar, RefusedChangeLeavesTheSection) {
  TBar b;
  b.ThreeSections();
  b.bar.OnSectionChanging = [](TZelSectionBarBase*, TZelSection*, double, double, EMouseDragState,
                               bool& accept) { accept = false; };
  b.Drag({199, TBar::kRow}, {100, TBar::kRow});
  b.Drag({400, TBar::kRow}, {600, TBar::kRow});
  b.Drag({300, TBar::kRow}, {350, TBar::kRow}, Qt::ShiftModifier);
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 200, skKeep}, {200, 400, skCut}, {400, 1000, skKeep}}));
}

TEST(ZelSectionBar, ShiftDragMovesTheWholeSection) {
  TBar b;
  b.ThreeSections();
  // A whole-section drag goes by distance, unlike a handle drag: 50 pixels to the right turn
  // 200..400 into 250..450. The length stays 200, the left neighbour grows and the right one
  // shrinks.
  b.Drag({300, TBar::kRow}, {350, TBar::kRow}, Qt::ShiftModifier);
  EXPECT_EQ(b.events, (Events{"changing section 250..450", "changed section 250..450"}));
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 250, skKeep}, {250, 450, skCut}, {450, 1000, skKeep}}));

  // The only section of a range from 100: the ends open within Min..Max, never at 0.
  TBar r(1000, 100);
  r.bar.Reset();
  r.Paint();
  r.events.clear();
  // The single section already fills 100..1000, so a move to the left has no room there. The exact
  // inner times are left open; what has to hold is that the timeline still starts at 100 and ends
  // at 1000.
  r.Drag({500, TBar::kRow}, {400, TBar::kRow}, Qt::ShiftModifier);
  ASSERT_FALSE(r.Spans().empty());
  EXPECT_EQ(r.Spans().front().in, 100);
  EXPECT_EQ(r.Spans().back().out, 1000);
  for (const TSpan& s : r.Spans()) EXPECT_GE(s.in, 100);
  ASSERT_GE(r.events.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // times after it open.
  EXPECT_EQ(r.events.back().rfind("changed section", 0), 0u);
}

TEST(ZelSectionBar, ViewPansWithThePointer) {
  TBar b;
  b.bar.SetZoomLevel(0.5);
  b.bar.SetZoomCenter(500);
  // With no section under the pointer a plain drag takes hold of the view. 50 pixels at half a
  // unit each are 25 units, so the window goes from 250..750 to 225..725.
  b.Drag({500, TBar::kRow}, {450, TBar::kRow});
  EXPECT_DOUBLE_EQ(b.bar.ZoomCenter(), 475);  // 50 pixels of 0.5 units, following the pointer
  EXPECT_TRUE(b.Spans().empty());
}

TEST(ZelSectionBar, CursorDragsAndNudges) {
  TBar b;
  b.bar.TrackCursor().SetVisible(true);
  b.bar.TrackCursor().SetPosition(500);
  b.bar.TrackCursor().ShowNudges = true;
  b.Paint();
  b.events.clear();
  b.Drag({500, TBar::kRow}, {600, TBar::kRow});
  EXPECT_EQ(b.events, (Events{"cursor changing 600", "cursor changed 600"}));
  // Hovering the grab shows its nudges; the left one steps back by NudgeSize.
  b.Move({600, TBar::kRow});
  b.Paint();
  // Taken by value, since later paints lay the rectangles out again. kNoCursorRect marks a nudge
  // that is not shown, and its middle would be no place to click.
  const TRect left = b.bar.TrackCursor().RectLeftNudge;
  ASSERT_FALSE(left == kNoCursorRect);
  b.events.clear();
  const QPoint onLeft((left.Left + left.Right) / 2, TBar::kRow);
  b.Move(onLeft);
  b.Paint();
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, onLeft);
  // From 600 one step of 10 gives 590. A nudge reports only the finished change, whereas the drag
  // above also logged "cursor changing".
  EXPECT_EQ(b.events, (Events{"cursor changed 590"}));
}

TEST(ZelSectionBar, EditPastTheWindowScrollsIt) {
  TBar b;
  b.bar.SetZoomLevel(0.5);
  b.bar.SetZoomCenter(500);  // 250..750, half a unit per pixel
  b.bar.Reset();
  b.bar.AddCut(300, 400);
  b.Paint();
  // The cut's start is looked up rather than written as a number, because it depends on the zoom
  // window. The left handle is the pixel just before it, hence x - 1 below.
  const int x = b.bar.ZoomTimeToPixel(300);
  // Pixel 0 stands for 250 when the drag gets there, so the start becomes 250. Touching the edge
  // also scrolls the window further left, and the cursor is put at its new centre.
  b.Drag({x - 1, TBar::kRow}, {0, TBar::kRow});
  EXPECT_LT(b.bar.ZoomLowerBound(), 250);
  EXPECT_EQ(b.bar.EditedSection().TimeIn(), 250);
  EXPECT_DOUBLE_EQ(b.bar.TrackCursor().Position(), b.bar.ZoomCenter());
}

TEST(ZelSectionBar, KeysCycleInsertAndDelete) {
  TBar b;
  b.ThreeSections();
  b.bar.setFocus();
  auto editedIn = [&] { return b.bar.EditedSection().TimeIn(); };
  QTest::keyClick(&b.bar, Qt::Key_Right);
  EXPECT_EQ(editedIn(), 400);
  QTest::keyClick(&b.bar, Qt::Key_Right);  // past the last: cycles to the first
  EXPECT_EQ(editedIn(), 0);
  QTest::keyClick(&b.bar, Qt::Key_Left);  // before the first: cycles to the last
  EXPECT_EQ(editedIn(), 400);
  b.bar.SetEditKeepSections(false);
  // With keep sections left out of the cycle, going left from 400 skips to the cut at 200, the one
  // cut there is.
  QTest::keyClick(&b.bar, Qt::Key_Left);
  EXPECT_EQ(editedIn(), 200) << "only cut sections are editable";
  b.bar.SetEditKeepSections(true);

  b.bar.TrackCursor().SetPosition(600);
  QTest::keyClick(&b.bar, Qt::Key_Insert);  // the default cut: 180 from the cursor
  EXPECT_EQ(
      b.Spans(),
      (std::vector<TSpan>{
          {0, 200, skKeep}, {200, 400, skCut}, {400, 600, skKeep}, {600, 780, skCut}, {780, 1000, skKeep}}));
  EXPECT_EQ(editedIn(), 600);
  // Once 600..780 is kept again it merges with the keep sections on both sides, so five sections
  // become three and the selection, whose section is gone, is cleared.
  QTest::keyClick(&b.bar, Qt::Key_Delete);  // the cut becomes kept again
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 200, skKeep}, {200, 400, skCut}, {400, 1000, skKeep}}));
  EXPECT_EQ(b.bar.EditedSection().Section(), nullptr);
}

TEST(ZelSectionBar, HintsNameWhatIsUnderThePointer) {
  TBar b;
  b.ThreeSections();
  b.bar.TrackCursor().SetVisible(true);
  b.bar.TrackCursor().SetPosition(700);
  b.bar.TrackCursor().ShowNudges = true;
  b.bar.Slider().SetShowNudgeButtons(npTop);
  // The cursor's nudges are laid out only while its grab is hovered, so the pointer has to be
  // there for the paint that precedes reading their rectangles.
  b.Move({700, TBar::kRow});
  b.Paint();
  const TZelSectionCursor& c = b.bar.TrackCursor();
  const TZelSectionBarSlider& sl = b.bar.Slider();
  auto mid = [](const TRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); };
  struct TCase {
    QPoint p;
    EUnderMouse um;
    const char* text;
  } cases[] = {
      {mid(c.RectGrab), umCursor, "Click and drag to move"},
      {mid(c.RectLeftNudge), umCursorNudgeLeft, "Click to move the cursor one step left"},
      {mid(c.RectRightNudge), umCursorNudgeRight, "Click to move the cursor one step right"},
      {{199, TBar::kRow}, umSliderLeft, "Drag to move the left slider"},
      {{400, TBar::kRow}, umSliderRight, "Drag to move the right slider"},
      {mid(sl.RectLeftLowerNudge), umSliderNudgeMinus, "Click to move the slider one step left"},
      {mid(sl.RectRightUpperNudge), umSliderNudgePlus, "Click to move the slider one step right"},
      {{300, TBar::kRow}, umSelectedSection, "Section you are currently editing"},
      {{100, TBar::kRow}, umKeepSection, "Green sections will be kept in the final project"},
      {{100, 50}, umNothing, ""},  // the bottom strip
  };
  // Both calls take the point as an argument and the pointer does not move, so the hovered cursor
  // keeps its nudges for the later cases.
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(b.bar.WhatsUnderMouse(t.p), t.um);
    EXPECT_EQ(b.bar.HintAt(t.p), t.text);
  }
  // With the first section edited, the cut 200..400 stops being the selected one, and the same
  // point now gets the hint for cut sections.
  b.bar.EditedSection().SetSection(b.bar.Sections().First());
  EXPECT_EQ(b.bar.HintAt({300, TBar::kRow}), "Red sections will be be removed");
  // Through the tool-tip request.
  QHelpEvent help(QEvent::ToolTip, QPoint(300, TBar::kRow), b.bar.mapToGlobal(QPoint(300, TBar::kRow)));
  QApplication::sendEvent(&b.bar, &help);
  EXPECT_EQ(QToolTip::text(), "Red sections will be be removed");
  // The tool tip is shared by the whole application, so it is taken down before other tests run.
  QToolTip::hideText();
}

TEST(ZelSectionBar, NudgeButtonsMoveTheEnds) {
  TBar b;
  b.ThreeSections();
  b.bar.Slider().SetShowNudgeButtons(npTop);
  b.Paint();
  const TZelSectionBarSlider& sl = b.bar.Slider();
  // The trailing paint moves the button rectangles along with the ends, so the next click, which
  // reads them afresh, aims at the right place.
  auto click = [&](const TRect& r) {
    const QPoint p((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    b.Move(p);
    QTest::mouseClick(&b.bar, Qt::LeftButton, {}, p);
    b.Paint();
  };
  // The lower nudge of the left handle takes the start from 200 to 190, and the upper one of the
  // right handle takes the end from 400 to 410. The second pair of events already shows the start
  // at 190.
  click(sl.RectLeftLowerNudge);
  click(sl.RectRightUpperNudge);
  EXPECT_EQ(b.events, (Events{"changing left 190..400", "changed left 190..400", "changing right 190..410",
                              "changed right 190..410"}));
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 190, skKeep}, {190, 410, skCut}, {410, 1000, skKeep}}));
}

// While a cut is marked, its start handle drags and nudges the start.
TEST(ZelSectionBar, PendingCutStartMoves) {
  TBar b;
  b.bar.Reset();
  b.bar.TrackCursor().SetPosition(600);
  // An explicit start of 300 overrides the cursor's 600, so the pending cut spans 300..600 and its
  // handle is pixel 299.
  b.bar.StartCutSection(300);
  b.bar.Slider().SetShowNudgeButtons(npTop);
  b.Paint();
  b.bar.OnSingleSliderChanged = [&](TZelSectionBarBase*, double t) {
    b.events.push_back("single " + TBar::Num(t));
  };
  b.bar.OnSingleSliderChanging = [&](TZelSectionBarBase*, double t, bool& allow) { allow = t >= 200; };
  b.events.clear();
  b.Drag({299, TBar::kRow}, {250, TBar::kRow});
  EXPECT_EQ(b.bar.StartCutPosition(), 250);
  b.Drag({249, TBar::kRow}, {100, TBar::kRow});  // refused below 200
  EXPECT_EQ(b.bar.StartCutPosition(), 250);
  // Only 250 is ever reported: the refused 100 never reaches OnSingleSliderChanged.
  EXPECT_EQ(b.events, (Events{"single 250", "single 250"}));
  const TRect minus = b.bar.Slider().RectLeftLowerNudge;
  // The buttons were placed in the top strip, y 0..9, so y 5 hits them. One step takes the start
  // from 250 to 240, which the handler still allows.
  QTest::mouseClick(&b.bar, Qt::LeftButton, {}, QPoint((minus.Left + minus.Right) / 2, 5));
  EXPECT_EQ(b.bar.StartCutPosition(), 240);
  b.bar.EndCutSection();
  EXPECT_EQ(b.Spans(), (std::vector<TSpan>{{0, 240, skKeep}, {240, 600, skCut}, {600, 1000, skKeep}}));
}

TEST(ZelSectionBar, PointerShapesFollowWhatIsUnder) {
  TBar b;
  b.ThreeSections();
  b.bar.Slider().SetShowNudgeButtons(npTop);
  b.bar.TrackCursor().SetVisible(true);
  b.bar.TrackCursor().SetPosition(700);
  b.Paint();
  const TRect plus = b.bar.Slider().RectLeftUpperNudge;
  struct TCase {
    QPoint p;
    Qt::KeyboardModifiers mods;
    Qt::CursorShape shape;
  } cases[] = {
      {{199, TBar::kRow}, {}, Qt::SizeHorCursor},                       // a handle
      {{700, TBar::kRow}, {}, Qt::SizeHorCursor},                       // the cursor's grab
      {{(plus.Left + plus.Right) / 2, 5}, {}, Qt::PointingHandCursor},  // an enabled nudge
      {{100, TBar::kRow}, Qt::ShiftModifier, Qt::SizeAllCursor},        // Shift over a section
      {{101, TBar::kRow}, {}, Qt::ArrowCursor},                         // plain section
      {{100, 50}, Qt::ShiftModifier, Qt::ArrowCursor},                  // Shift in the bottom strip
  };
  // The cases share one bar, so a shape must be replaced when the pointer moves on: the plain
  // section has to bring back the arrow after the four-way shape set with Shift.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x() << "," << c.p.y());
    b.Move(c.p, c.mods);
    EXPECT_EQ(b.bar.cursor().shape(), c.shape);
  }
}

// A section of another kind is drawn in fuchsia and refused by the edits, never raising out of
// painting or input.
TEST(ZelSectionBar, OtherKindIsDrawnAndRefusedQuietly) {
  TBar b;
  b.bar.Reset();
  b.bar.AddCut(200, 400);
  // Changes the kind on the section itself, which gets a kind past the bar that its own edits
  // refuse to handle.
  b.bar.Sections().Items(1)->SetKind(skOther);
  const QImage img = Render(b.bar, 1);
  const QColor fuchsia = ToQColor(clFuchsia);
  bool found = false;
  // Looks down the middle of the section for one pixel close to fuchsia, the three channel
  // differences adding up to at most 12. One hit is enough, as shading may change the colour from
  // row to row.
  for (int y = 12; y < 38 && !found; ++y) {
    const QColor c(img.pixel(300, y));
    found = std::abs(c.red() - fuchsia.red()) + std::abs(c.green() - fuchsia.green()) +
                std::abs(c.blue() - fuchsia.blue()) <=
            12;
  }
  EXPECT_TRUE(found);
  b.bar.EditedSection().SetSection(b.bar.Sections().Items(1));
  b.bar.setFocus();
  QTest::keyClick(&b.bar, Qt::Key_Delete);  // flipping an other section is refused inside
  EXPECT_EQ(b.bar.Sections().Items(1)->GetKind(), skOther);
  b.Drag({300, TBar::kRow}, {350, TBar::kRow}, Qt::ShiftModifier);  // not editable: no section drag
  EXPECT_EQ(b.Spans()[1], (TSpan{200, 400, skOther}));
  EXPECT_THROW(b.bar.DeleteSection(1), EZelException);  // the programmatic call still asserts
}

TEST(ZelSectionBar, DoubleClickCentresAndRightButtonSelects) {
  TBar b;
  b.ThreeSections();
  b.bar.SetZoomLevel(0.1);
  b.bar.SetZoomCenter(500);  // 450..550, inside the keep section 400..1000
  QTest::mouseDClick(&b.bar, Qt::LeftButton, {}, QPoint(500, TBar::kRow));
  EXPECT_EQ(b.bar.EditedSection().TimeIn(), 400);
  EXPECT_EQ(b.bar.TrackCursor().Position(), 400);
  EXPECT_LE(b.bar.ZoomLowerBound(), 400);
  EXPECT_GE(b.bar.ZoomUpperBound(), 1000);
  // The release after a double click only clears the lock: it selects nothing.
  b.bar.EditedSection().SetSection(b.bar.Sections().First());
  QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(500, TBar::kRow));
  EXPECT_EQ(b.bar.EditedSection().TimeIn(), 0);
  b.Paint();
  // The double click changed the zoom, so the pixel for 700 is worked out anew.
  const int x = b.bar.ZoomTimeToPixel(700);
  QTest::mousePress(&b.bar, Qt::RightButton, {}, QPoint(x, TBar::kRow));
  // Checked before the release, so it is the press of the right button that selects.
  EXPECT_EQ(b.bar.EditedSection().TimeIn(), 400);
  QTest::mouseRelease(&b.bar, Qt::RightButton, {}, QPoint(x, TBar::kRow));

  TBar empty;  // no section there: the cursor goes to the time at the point, the view follows
  empty.bar.SetZoomLevel(0.5);
  // At level 0.5 the window is 250..750, so pixel 800 stands for 250 + 800 x 0.5 = 650. The window
  // around 650 is 400..900 and fits the range, so the centre is not clamped.
  QTest::mouseDClick(&empty.bar, Qt::LeftButton, {}, QPoint(800, TBar::kRow));
  EXPECT_EQ(empty.bar.TrackCursor().Position(), 650);
  EXPECT_EQ(empty.bar.ZoomCenter(), 650);
}

// Shared ownership: the bar keeps an outside collection alive after its owner lets it go.
TEST(ZelSectionBar, OutsideCollectionOutlivesItsOwner) {
  TBar b;
  b.bar.TqMode = true;
  auto outside = std::make_shared<TZelSectionCollection>(nullptr, TZelSection::StaticClassInfo(), 0, 500);
  outside->AddSection(0, 500, skKeep);
  outside->AddCut(100, 200);
  b.bar.SetSections(outside);
  EXPECT_EQ(b.bar.Max(), 500);
  // From here the bar holds the last reference; the paint and the drag below would touch freed
  // memory if it kept a plain pointer.
  outside.reset();
  b.Paint();
  b.Drag({150, TBar::kRow}, {300, TBar::kRow}, Qt::ShiftModifier);
  EXPECT_EQ(b.bar.Sections().Count(), 3);
  // The bar's own collection was never filled in this test, as Reset was not called, so it is
  // empty.
  b.bar.SetSections(nullptr);  // back to the own collection
  EXPECT_EQ(b.bar.Sections().Count(), 0);
}

// Every drag on a bar without sections ends cleanly and changes nothing.
TEST(ZelSectionBar, DragsOnAnEmptyBar) {
  TBar b;
  b.bar.TrackCursor().SetVisible(true);
  b.bar.TrackCursor().SetPosition(500);
  b.Paint();
  // Both edges, the cursor's place, the top and bottom strips and the plain row. Moving 60 pixels
  // from 0 or 999 also takes the pointer outside the bar, to -60 and 1059, in the middle of a
  // drag.
  const QPoint points[] = {{0, 5}, {199, TBar::kRow}, {500, TBar::kRow}, {900, 50}, {999, TBar::kRow}};
  for (const QPoint& p : points)
    for (const auto mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
      b.Drag(p, p + QPoint(-60, 0), mods);
      b.Drag(p, p + QPoint(60, 0), mods);
    }
  EXPECT_TRUE(b.Spans().empty());
}

}  // namespace
}  // namespace zel
