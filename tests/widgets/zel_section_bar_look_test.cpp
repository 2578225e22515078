// The section bar as drawn in its states, at scale factors 1 and 2, compared with the committed
// reference pictures in tests/data/widgets (ZEL_WRITE_WIDGET_REFERENCES=1 rewrites them), and
// pixel probes of its colours where they are painted.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <functional>
#include <memory>

#include "widgets/zel_section_bar.h"
#include "widgets/zel_track_bar.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// 1000 x 60 over 0..1000: one unit per pixel; sections row y 10..39, bottom strip 40..59.
struct TLookBar {
  bool app = (TestApp(), true);
  TZelSectionBar bar;
  TLookBar() {
    bar.resize(1000, 60);
    bar.SetMax(1000);
    bar.show();
  }
  void Sections() {
    bar.Reset();
    bar.AddCut(150, 300);
    bar.AddCut(600, 700);
    bar.EditedSection().SetSection(nullptr);
  }
  void HoverAt(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, bar.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &e);
  }
};

struct TState {
  const char* name;
  std::function<void(TLookBar&)> setUp;
};

const TState kStates[] = {
    {"empty", [](TLookBar&) {}},
    {"sections", [](TLookBar& b) { b.Sections(); }},
    {"edited_top",
     [](TLookBar& b) {
       b.Sections();
       b.bar.EditedSection().SetSection(b.bar.Sections().Items(1));
       b.bar.Slider().SetShowNudgeButtons(npTop);
       b.bar.Slider().SetShowTimes(true);
     }},
    {"edited_bottom",
     [](TLookBar& b) {
       b.Sections();
       b.bar.EditedSection().SetSection(b.bar.Sections().Items(2));
       b.bar.Slider().SetShowNudgeButtons(npBottom);
       b.bar.Slider().SetShowTimes(true);
     }},
    {"hovered",
     [](TLookBar& b) {
       b.Sections();
       b.HoverAt(QPoint(450, 25));
     }},
    {"cut_in_progress",
     [](TLookBar& b) {
       b.Sections();
       b.bar.TrackCursor().SetVisible(true);
       b.bar.TrackCursor().SetPosition(520);
       b.bar.StartCutSection(380);
     }},
    {"cursor",
     [](TLookBar& b) {
       b.Sections();
       b.bar.TrackCursor().SetVisible(true);
       b.bar.TrackCursor().SetPosition(500);
       b.bar.TrackCursor().ShowNudges = true;
       b.bar.TrackCursor().SetShowBottomTime(true);
       b.bar.TrackCursor().SetShowBottomNudges(true);
       (void)b.bar.grab();
       b.HoverAt(QPoint(500, 25));
     }},
    {"zoomed",
     [](TLookBar& b) {
       b.bar.InsertSection(200, 450, 0, skKeep);
       b.bar.InsertSection(450, 520, 1, skCut);
       b.bar.InsertSection(520, 640, 2, skKeep);
       b.bar.SetZoomLevel(0.6);
       b.bar.SetZoomCenter(420);  // window 120..720: uncovered stretches at both ends
     }},
};

TEST(ZelSectionBarLook, StatesMatchTheirReferencePictures) {
  for (const TState& state : kStates) {
    TLookBar b;
    state.setUp(b);
    (void)b.bar.grab();  // hit areas and nudges as the first paint leaves them
    for (const int scale : {1, 2}) {
      const QString name = QStringLiteral("section_%1@%2x.png").arg(state.name).arg(scale);
      SCOPED_TRACE(name.toStdString());
      const QImage image = Render(b.bar, scale);
      ASSERT_EQ(image.size(), QSize(1000 * scale, 60 * scale));
      ExpectMatchesReference(image, name);
    }
  }
}

TEST(ZelSectionBarLook, TrackBarShowsTheLinkedSections) {
  TLookBar b;
  b.Sections();
  b.bar.SetZoomLevel(0.3);
  b.bar.SetZoomCenter(500);
  TZelTrackBar track;
  track.resize(500, 24);
  track.SetMin(0);
  track.SetMax(1000);
  track.SetPosition(500);
  track.SetThickness(10);
  track.Selection().SetVisible(true);
  track.Selection().SetThickness(4);
  track.Selection().SetOffset(8);
  track.SetSectionBar(&b.bar);
  track.show();
  for (const int scale : {1, 2}) {
    const QImage image = Render(track, scale);
    ExpectMatchesReference(image, QStringLiteral("section_linked_track@%1x.png").arg(scale));
    // Keep sections in the keep colour, cut ones in the cut colour, the band over the window.
    const int y = track.CenterLine() * scale;
    auto near = [](QRgb got, TColor want, int tol) {
      const QColor w = ToQColor(want);
      return std::abs(qRed(got) - w.red()) <= tol && std::abs(qGreen(got) - w.green()) <= tol &&
             std::abs(qBlue(got) - w.blue()) <= tol;
    };
    EXPECT_TRUE(near(image.pixel(track.TimeToPosition(50) * scale, y - 1), clGreen, 60));
    EXPECT_TRUE(near(image.pixel(track.TimeToPosition(200) * scale, y - 1), clRed, 60));
    const int bandY = (track.height() / 2 + 8) * scale;
    EXPECT_TRUE(near(image.pixel(track.TimeToPosition(500) * scale, bandY), clBlue, 60));
    EXPECT_FALSE(near(image.pixel(track.TimeToPosition(100) * scale, bandY), clBlue, 60))
        << "the band covers only the zoom window 350..650";
  }
  track.SetSectionBar(nullptr);
}

// The colours of the bar's parts at the places they are painted, at both scales.
TEST(ZelSectionBarLook, ColoursWhereThePartsArePainted) {
  auto near = [](QRgb got, QColor w, int tol) {
    return std::abs(qRed(got) - w.red()) <= tol && std::abs(qGreen(got) - w.green()) <= tol &&
           std::abs(qBlue(got) - w.blue()) <= tol;
  };
  for (const int scale : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    {
      TLookBar b;
      const QImage img = Render(b.bar, scale);
      // Without sections the row is hatched over the out-of-range colour; the strips are not.
      int dark = 0, light = 0;
      for (int x = 100 * scale; x < 140 * scale; ++x) {
        const QRgb px = img.pixel(x, 25 * scale);
        dark += near(px, ToQColor(clBlack), 10);
        light += near(px, Lighter(clBlack, 50), 10);
      }
      EXPECT_GT(dark, 0);
      EXPECT_GT(light, 0);
      EXPECT_EQ(dark + light, 40 * scale);
      EXPECT_TRUE(near(img.pixel(120 * scale, 5 * scale), ToQColor(clBtnFace), 0));
    }
    {
      TLookBar b;
      b.Sections();
      b.bar.EditedSection().SetSection(b.bar.Sections().Items(1));
      b.bar.TrackCursor().SetVisible(true);
      b.bar.TrackCursor().SetPosition(850);
      const QImage img = Render(b.bar, scale);
      const int s = scale;
      // Keep section 0..150: frame lighter(green, -20) on its top row, green at the gradient's end.
      EXPECT_TRUE(near(img.pixel(75 * s, 10 * s), Lighter(clGreen, -20), 2));
      EXPECT_TRUE(near(img.pixel(75 * s, 37 * s - 1), ToQColor(clGreen), 12));
      EXPECT_TRUE(near(img.pixel(75 * s, 12 * s), Lighter(clGreen, -30), 12));
      // The edited cut 150..300: red under a yellow diagonal-cross hatch.
      int red = 0, yellow = 0;
      for (int x = 200 * s; x < 240 * s; ++x) {
        red += near(img.pixel(x, 25 * s), ToQColor(clRed), 0);
        yellow += near(img.pixel(x, 25 * s), ToQColor(clYellow), 0);
      }
      EXPECT_GT(red, 0);
      EXPECT_GT(yellow, 0);
      // Its handles: lighter(SliderCut, -20) on the row, the flag in the top strip left of the left one.
      EXPECT_TRUE(near(img.pixel(149 * s, 25 * s), Lighter(clRed, -20), 2));
      EXPECT_TRUE(near(img.pixel(145 * s, 5 * s), Lighter(clRed, -20), 2));
      // The cursor line in the cursor colour, above its grab.
      EXPECT_TRUE(near(img.pixel(850 * s, 11 * s), ToQColor(clMaroon), 2));
    }
  }
}

}  // namespace
}  // namespace zel
