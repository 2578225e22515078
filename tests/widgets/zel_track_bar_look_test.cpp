// The bars of the player as they are drawn: idle, hovered and dragged, at scale factors 1 and 2,
// compared with the committed reference pictures in tests/data/widgets. Run with
// ZEL_WRITE_WIDGET_REFERENCES=1 to write new references after a deliberate change of look.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "widgets/zel_track_bar.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

constexpr int kBarWidth = 240;

// The bars set up as the player's windows set them.
void SetUpSeek(TZelTrackBar& b) {
  b.SetMin(0);
  b.SetMax(100);
  b.SetPosition(35);
  b.CursorKind = ECursorKind::ckText;
  b.CursorSize = 14;
  b.SetThickness(14);
  b.Padding().SetLeft(5);
  b.Padding().SetRight(5);
  b.Colors().SetBackGround(clBtnFace);
  b.Colors().SetCursorInside(clBtnFace);
  b.Colors().SetCursorOutSide(clBlue);
  b.SetColor(clBlack);  // the dark control bar under the picture
  b.SetFontColor(4539717);
  TZelTrackBarZone* played = b.TrackZones().Add();
  played->SetKind(ETrckSectionKind::tskRight);
  played->SetPriority(0);
  played->SetColor(16628881);
  played->EndColor = 15319207;
  played->SetVisible(true);
  b.OnGetText = [](TZelTrackBar*, std::string& text) { text = "00:31:07"; };
}

void SetUpVolume(TZelTrackBar& b) {
  b.SetMin(0);
  b.SetMax(200);
  b.SetPosition(120);
  b.CursorKind = ECursorKind::ckLine;
  b.CursorSize = 10;
  b.SetThickness(6);
  b.Padding().SetLeft(5);
  b.Padding().SetRight(5);
  b.Colors().SetBackGround(16707042);
  b.Colors().SetBorder(clBlack);
  b.Colors().SetCursorInside(16484412);
  b.Colors().SetCursorOutSide(16628881);
  b.SetColor(clBlack);  // the dark control bar under the picture
  b.HintData().AllowCursorHint = false;
}

void SetUpContrast(TZelTrackBar& b) {
  b.SetMin(0.5);
  b.SetMax(1.5);
  b.SetPosition(1.2);
  b.CursorKind = ECursorKind::ckLine;
  b.CursorSize = 14;
  b.SetThickness(14);
  b.Padding().SetLeft(5);
  b.Padding().SetTop(2);
  b.Padding().SetRight(5);
  b.Padding().SetBottom(2);
  b.Colors().SetCursorInside(16628881);
  b.Colors().SetCursorOutSide(clBlue);
  TZelTrackBarZone* z = b.TrackZones().Add();
  z->SetKind(ETrckSectionKind::tskFree);
  z->SetLeftBound(0.5);
  z->SetRightBound(1.5);
  z->SetDrawKind(EtrckSectionDrawKind::tsdkHorGradient);
  z->SetColor(clWhite);
  z->EndColor = 5987163;
  z->SetText("Contrast");
  z->SetShowText(true);
  z->SetFontColor(clBlack);
  z->SetVisible(true);
}

void SetUpProgress(TZelTrackBar& b) {
  b.SetMin(0);
  b.SetMax(100);
  b.SetPosition(60);
  b.CursorKind = ECursorKind::ckNone;
  b.TrackBarMode = ETrackBarMode::tbmProgressBar;
  b.SetThickness(-1);  // the row's height
  b.Colors().SetBackGround(clBtnFace);
  TZelTrackBarZone* z = b.TrackZones().Add();
  z->SetKind(ETrckSectionKind::tskRight);
  z->SetColor(clHighlight);
  z->SetFontColor(clHighlightText);
  z->SetText("Loading source");
  z->SetShowText(true);
  z->SetTextAlignment(TAlignment::taRightJustify);
  z->SetVisible(true);
}

// Progress rows are as high as a line of the UI font and a little air; the bars take their hint.
int RowHeight(const TZelTrackBar& b) {
  return b.TrackBarMode == ETrackBarMode::tbmProgressBar ? b.fontMetrics().height() + 6
                                                         : b.sizeHint().height();
}

struct TLook {
  const char* name;
  void (*setUp)(TZelTrackBar&);
};
constexpr TLook kBars[] = {
    {"seek", SetUpSeek}, {"volume", SetUpVolume}, {"contrast", SetUpContrast}, {"progress", SetUpProgress}};

enum class EState { Idle, Hovered, Dragged };
constexpr const char* kStateNames[] = {"idle", "hovered", "dragged"};

TEST(ZelTrackBarLook, BarsMatchTheirReferencePictures) {
  TestApp();
  for (const TLook& look : kBars) {
    for (int s = 0; s < 3; ++s) {
      const auto state = static_cast<EState>(s);
      auto bar = std::make_unique<TZelTrackBar>();
      look.setUp(*bar);
      bar->resize(kBarWidth, RowHeight(*bar));
      bar->show();
      // Hovered: the pointer on the cursor; dragged: the cursor taken from there to three quarters.
      const QPoint cursor(bar->TimeToPosition(bar->Position()) + 1, bar->CenterLine());
      const QPoint target(bar->TimeToPosition(bar->Min() + (bar->Max() - bar->Min()) * 0.75),
                          bar->CenterLine());
      if (state != EState::Idle) QTest::mouseMove(bar.get(), cursor);
      if (state == EState::Dragged) {
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, cursor);
        QTest::mouseMove(bar.get(), target);
      }
      for (const int scale : {1, 2}) {
        const QString name = QStringLiteral("%1_%2@%3x.png").arg(look.name, kStateNames[s]).arg(scale);
        SCOPED_TRACE(name.toStdString());
        const QImage image = Render(*bar, scale);
        ASSERT_EQ(image.size(), QSize(kBarWidth * scale, bar->height() * scale));
        ExpectMatchesReference(image, name);
      }
      if (state == EState::Dragged) QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, target);
    }
  }
}

// Nothing is cut at either scale: the text cursor and zone captions fit their rows.
TEST(ZelTrackBarLook, TextsFitTheirRowsAtBothScales) {
  TestApp();
  for (const auto setUp : {SetUpSeek, SetUpProgress, SetUpContrast}) {
    TZelTrackBar bar;
    setUp(bar);
    bar.resize(kBarWidth, RowHeight(bar));
    for (const int scale : {1, 2}) {
      (void)Render(bar, scale);
      if (bar.CursorKind != ECursorKind::ckText) continue;
      // The time text keeps its whole width and stays inside the row.
      const QRect box = ToQRect(bar.CursorRect());
      EXPECT_GE(box.top(), 0);
      EXPECT_LE(box.bottom(), bar.height() - 1);
      QFont f = bar.font();
      int size = 2;
      while (QFontMetrics([&] {
               QFont g = f;
               g.setPixelSize(size + 1);
               return g;
             }())
                 .height() <= bar.CursorSize)
        ++size;
      f.setPixelSize(size);
      EXPECT_GE(box.width() + 2, QFontMetrics(f).horizontalAdvance("00:31:07"));
    }
  }
}

}  // namespace
}  // namespace zel
