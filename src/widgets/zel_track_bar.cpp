/*
 * A slider widget that shows a value range as a horizontal band with marks, zones or a linked
 * bar's sections, a selection band and a cursor. TimeToPosition and PositionToTime convert between
 * values and pixels for painting, hit tests and dragging. Painting also stores FTrackBarRect and
 * FCursorRect, which the mouse and hint code read, so hit tests reflect the last paint. A press
 * picks the drag mode, moves apply it and the release ends it; SetPosition looks at that mode to
 * choose its event. Hints appear while dragging, while hovering over the band, or after a pause
 * elsewhere.
 */
#include "widgets/zel_track_bar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace zel {

namespace {

constexpr int kHintHidePause = 2500;  // ms a hint shown by the pause stays up
// Painting and MarkAt share this value, so the sensitive box matches the drawn pin: a mark at x =
// 100 has its box from 92 to 108.
constexpr int kMarkHalf = 8;          // half the box of a pin

// PaintZones asks only for kinds that it has no case of its own for; a kind that is not a hatch
// yields no brush.
Qt::BrushStyle HatchOf(EtrckSectionDrawKind k) {
  switch (k) {
    case EtrckSectionDrawKind::tsdkHorizontal:
      return Qt::HorPattern;
    case EtrckSectionDrawKind::tsdkVertical:
      return Qt::VerPattern;
    case EtrckSectionDrawKind::tsdkFDiagonal:
      return Qt::FDiagPattern;
    case EtrckSectionDrawKind::tsdkBDiagonal:
      return Qt::BDiagPattern;
    case EtrckSectionDrawKind::tsdkCross:
      return Qt::CrossPattern;
    case EtrckSectionDrawKind::tsdkDiagCross:
      return Qt::DiagCrossPattern;
    default:
      return Qt::NoBrush;
  }
}

Qt::Alignment AlignmentOf(TAlignment a) {
  switch (a) {
    case TAlignment::taLeftJustify:
      return Qt::AlignLeft;
    case TAlignment::taRightJustify:
      return Qt::AlignRight;
    default:
      return Qt::AlignHCenter;
  }
}

// The width is held at zero or more because a zone's rectangle can come out with its right edge
// left of its left edge.
void DrawElided(QPainter& p, const QRect& r, Qt::Alignment align, const QString& text) {
  p.drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine,
             p.fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, r.width())));
}

}  // namespace

// Properties registered without a setter, such as CursorKind, CursorSize or Step, have none to
// request a repaint. SetPosition clamps against Min and Max, which are listed ahead of Position.
void TZelTrackBar::Publish(TPublisher<TZelTrackBar>& p) {
  using C = TZelTrackBar;
  p.Prop("Min", &C::Min, &C::SetMin)
      .Prop("Max", &C::Max, &C::SetMax)
      .Prop("Position", &C::Position, &C::SetPosition)
      .Prop("Step", &C::Step)
      .Prop("AllowOverflow", &C::AllowOverflow, &C::SetAllowOverflow)
      .Prop("Thickness", &C::Thickness, &C::SetThickness)
      .Prop("Offset", &C::Offset, &C::SetOffset)
      .Prop("CursorKind", &C::CursorKind)
      .Prop("CursorSize", &C::CursorSize)
      .Prop("DefaultText", &C::DefaultText)
      .Prop("ShowTrackBarBorder", &C::ShowTrackBarBorder, &C::SetShowTrackBarBorder)
      .Prop("TrackBarBorderPadding", &C::TrackBarBorderPadding, &C::SetTrackBarBorderPadding)
      .Prop("ShyCursor", &C::ShyCursor)
      .Prop("TrackBarMode", &C::TrackBarMode)
      .Prop("Flat", &C::Flat, &C::SetFlat)
      .Prop("Color", &C::Color, &C::SetColor)
      .Prop("FontColor", &C::FontColor, &C::SetFontColor)
      .Prop("Colors", &C::FColors)
      .Prop("Padding", &C::FPadding)
      .Prop("Marks", &C::FMarks)
      .Prop("TrackZones", &C::FTrackZones)
      .Prop("Selection", &C::FSelection)
      .Prop("HintData", &C::FHintData);
}

TZelTrackBar::TZelTrackBar(QWidget* parent)
    : QWidget(parent),
      FColors(std::make_unique<TZelTckBarColors>()),
      FPadding(std::make_unique<TZelPadding>()),
      FTrackZones(std::make_unique<TZelTrackBarZoneCollection>(this)),
      FMarks(std::make_unique<TZelTrackBarMarkCollection>(this)),
      FHintData(std::make_unique<TZelHintData>()),
      FSelection(std::make_unique<TZelTrckBarSelection>()) {
  // The parts only request a repaint. Qt merges several update() calls into one paint event, so
  // changing many settings in a row stays cheap.
  auto repaint = [this] { update(); };
  FColors->FChangeEvent = repaint;
  FPadding->FChangeEvent = repaint;
  FSelection->FChangeEvent = repaint;
  FHintData->FChangeEvent = repaint;
  FTrackZones->FChangeEvent = repaint;
  // Read through a callback and not copied, so a later SetFontColor also reaches the zones that
  // use the default.
  FTrackZones->FDefaultFontColor = [this] { return FFontColor; };
  FMarks->FChangeEvent = [this](TZelTrackBarMark*) { update(); };
  FHintData->Font = font();
  // Counterpart of leaveEvent, which leaves the hint open when the pointer moves onto the hint
  // window; leaving that window then closes it.
  FHintData->HintForm().OnMouseLeave = [this] { HideHintFrame(); };
  // Without tracking, Qt sends move events only while a button is held, and the hover colours and
  // hover hints would not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Promises Qt that each paint covers the whole widget. PaintTrackBar keeps the promise by
  // filling rect() first; without that fill, old pixels would remain.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FHintTimerShow.setSingleShot(true);
  FHintTimerShow.setInterval(style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay));
  FHintTimerHide.setSingleShot(true);
  FHintTimerHide.setInterval(kHintHidePause);
  QObject::connect(&FHintTimerShow, &QTimer::timeout, this, [this] { HintPauseElapsed(); });
  QObject::connect(&FHintTimerHide, &QTimer::timeout, this, [this] { HideHintFrame(); });
}

TZelTrackBar::~TZelTrackBar() {
  // The zones and marks call back into the slider while they are destroyed.
  FMarks->FChangeEvent = nullptr;
  FTrackZones->FChangeEvent = nullptr;
}

QSize TZelTrackBar::sizeHint() const {
  return QSize(150, minimumSizeHint().height());
}

// The height has to hold the tallest of cursor, band and pin box, plus the border on both sides.
// With a cursor of 20, a thickness of 10, a border padding of 2 and no other padding, that is 20 +
// 2 * 3 = 26.
QSize TZelTrackBar::minimumSizeHint() const {
  const int band = std::max({CursorSize, FThickness, 2 * kMarkHalf});
  const int text = CursorKind == ECursorKind::ckText ? fontMetrics().height() : 0;
  return QSize(
      FPadding->Left() + FPadding->Right() + 20,
      std::max(band, text) + 2 * (FTrackBarBorderPadding + 1) + FPadding->Top() + FPadding->Bottom());
}

// --- Properties ---

void TZelTrackBar::SetMin(double v) {
  // The position is not adjusted to the new limit, here or in SetMax. It can lie outside the range
  // until the next SetPosition, and PaintTrackBar clamps it for drawing the cursor.
  if (FMin == v) return;
  FMin = v;
  update();
}

void TZelTrackBar::SetMax(double v) {
  if (FMax == v) return;
  FMax = v;
  update();
}

// OnOverflow is told the current and the requested position before any clamping. The equality test
// looks at the request: with Max = 100 and the position there, a request for 110 ends at 100 again
// and still fires a change event.
void TZelTrackBar::SetPosition(double v) {
  if (v == FPosition) return;
  if (v < FMin || v > FMax) {
    if (OnOverflow) OnOverflow(this, FPosition, v);
    if (!FAllowOverflow) {
      if (v < FMin) v = FMin;
      if (v > FMax) v = FMax;
    }
  }
  FPosition = v;
  // During a cursor drag the change counts as the user's, provided OnUserPosChange is set;
  // otherwise OnPosChange is called. Only one of the two runs for a change.
  if (FDragMode == ETrckDragMode::tdmCursor && OnUserPosChange)
    OnUserPosChange(this);
  else if (OnPosChange)
    OnPosChange(this);
  update();
}

void TZelTrackBar::SetThickness(int v) {
  if (FThickness == v) return;
  FThickness = v;
  update();
}
void TZelTrackBar::SetOffset(int v) {
  if (FOffset == v) return;
  FOffset = v;
  update();
}
void TZelTrackBar::SetShowTrackBarBorder(bool v) {
  if (FShowTrackBarBorder == v) return;
  FShowTrackBarBorder = v;
  update();
}
void TZelTrackBar::SetTrackBarBorderPadding(int v) {
  if (FTrackBarBorderPadding == v) return;
  FTrackBarBorderPadding = v;
  update();
}
void TZelTrackBar::SetFlat(bool v) {
  if (FFlat == v) return;
  FFlat = v;
  update();
}
void TZelTrackBar::SetColor(TColor v) {
  FColor = v;
  update();
}
// While a bar is linked, painting shows its sections in place of the zones, and its zoom window in
// place of the selection's own start and end.
void TZelTrackBar::SetSectionBar(TZelSectionBarBase* v) {
  if (FSectionBar == v) return;
  FSectionBar = v;
  update();
}

void TZelTrackBar::SetFontColor(TColor v) {
  FFontColor = v;
  update();
}

// --- Geometry ---

int TZelTrackBar::UsableWidth() const {
  return width() - FPadding->Right() - FPadding->Left();
}
int TZelTrackBar::CenterLine() const {
  return height() / 2 + FOffset;
}
int TZelTrackBar::MarkLine() const {
  // Marks have their own vertical offset, so they can sit above or below the band without moving
  // the cursor.
  return height() / 2 + FMarks->Offset();
}

// Example: range 0..100, width 220 and padding 10 on both sides leave 200 usable pixels, so time
// 25 gives 25 * 2 + 10 = 60. Fractions are cut off. The result is not limited to the widget, so
// callers clamp the time where that matters. An empty range gives 0, which avoids a division by
// zero.
int TZelTrackBar::TimeToPosition(double Time) const {
  if (FMax - FMin == 0) return 0;
  const long double scale = static_cast<long double>(UsableWidth()) / (FMax - FMin);
  return static_cast<int>(std::trunc((Time - FMin) * scale + FPadding->Left()));
}

// Inverse of TimeToPosition: in the same example, pixel 60 gives 100 / 200 * 50 = 25. A pixel in
// the padding gives a time outside the range, which SetPosition then treats as an overflow. With
// no usable width the answer is 0.0, whatever Min is.
double TZelTrackBar::PositionToTime(int pos) const {
  const int u = UsableWidth();
  if (u == 0) return 0.0;
  return FMin + (FMax - FMin) / u * (pos - FPadding->Left());
}

// --- Hit tests ---

EHintMode TZelTrackBar::HitTest(QPoint p) const {
  // The order decides what wins where things overlap: the cursor first, then marks, zones and the
  // bare band. The cursor and band rectangles are those of the last paint.
  if (RectContains(FCursorRect, p)) return EHintMode::vhmCursor;
  if (MarkAt(p)) return EHintMode::vhmMark;
  if (HintZoneAt(p)) return EHintMode::vhmZone;
  if (RectContains(FTrackBarRect, p)) return EHintMode::vhmTrackBar;
  return EHintMode::vhmHover;
}

TZelTrackBarMark* TZelTrackBar::MarkAt(QPoint p) const {
  const int L = MarkLine();
  // A quick test on the height spares the walk through the marks for most pointer positions. Where
  // boxes overlap, the first mark in the collection wins.
  if (p.y() < L - kMarkHalf || p.y() > L + kMarkHalf) return nullptr;
  for (int i = 0; i < FMarks->Count(); ++i) {
    TZelTrackBarMark* m = FMarks->Items(i);
    const int x = TimeToPosition(m->Position());
    if (RectContains(TRect{x - kMarkHalf, L - kMarkHalf, x + kMarkHalf, L + kMarkHalf}, p)) return m;
  }
  return nullptr;
}

// Zones react in a strip as high as the cursor, not only on the band. With CursorSize = 15 it runs
// from Y - 7 to Y + 8, so an odd size keeps its full height. The first matching zone in collection
// order is returned; the painting priority plays no part.
TZelTrackBarZone* TZelTrackBar::HintZoneAt(QPoint p) const {
  const int Y = CenterLine(), half = CursorSize / 2;
  if (!RectContains(TRect{FPadding->Left(), Y - half, width() - FPadding->Right(), Y - half + CursorSize}, p))
    return nullptr;
  const double t = PositionToTime(p.x());
  for (int i = 0; i < FTrackZones->Count(); ++i) {
    TZelTrackBarZone* z = FTrackZones->Items(i);
    if (!z->HintSensitive) continue;
    bool covers = false;
    // All kinds but tskFree measure their bounds from the current position. At position 50, a
    // tskLeft zone with a left bound of 10 covers 60 up to Max, while a tskFree zone with bounds
    // 10 and 20 covers just 10..20.
    switch (z->Kind()) {
      case ETrckSectionKind::tskLeft:
        covers = FPosition + z->LeftBound() <= t && t <= FMax;
        break;
      case ETrckSectionKind::tskRight:
        covers = FMin <= t && t <= FPosition + z->RightBound();
        break;
      case ETrckSectionKind::tskBoth:
        covers = FPosition + z->LeftBound() <= t && t <= FPosition + z->RightBound();
        break;
      case ETrckSectionKind::tskFree:
        covers = z->LeftBound() <= t && t <= z->RightBound();
        break;
      // This kind depends on where the mouse is and never supplies a zone hint.
      case ETrckSectionKind::tskCursorToMouse:
        break;
    }
    if (covers) return z;
  }
  return nullptr;
}

// --- Marks ---

TZelTrackBarMark* TZelTrackBar::AddMark(double pos) {
  // A mark found at this time is returned as it is: no second one is made, the selection stays and
  // OnMarkAdded does not run.
  if (TZelTrackBarMark* existing = FMarks->FindByTime(pos)) return existing;
  TZelTrackBarMark* m = FMarks->Add();
  m->SetPosition(std::min(std::max(pos, FMin), FMax));
  FMarks->SetSelected(m);
  // Sorted before the event, so the handler sees the mark at its final index. DeleteMarkClosessTo
  // and the limits in mark dragging depend on the order by position.
  FMarks->Sort();
  if (OnMarkAdded) OnMarkAdded(this, m);
  return m;
}

void TZelTrackBar::DeleteMark(int Index) {
  // An index of -1 stands for the selected mark. An index past the end is ignored without an
  // event.
  if (Index == -1 && FMarks->Selected()) Index = FMarks->Selected()->Index();
  if (Index >= FMarks->Count()) return;
  FMarks->Delete(Index);  // a negative index is refused with the list-index error
  if (OnMarkDeleted) OnMarkDeleted(this);
}

void TZelTrackBar::DeleteMarkClosessTo(double pos) {
  const int n = FMarks->Count();
  if (n == 0) return;
  int i = 0;
  // Walks on as long as the next mark is strictly closer, which requires ascending positions. With
  // marks at 10, 40 and 70 and pos = 50 it stops at 40. On a tie, such as pos = 25, the earlier
  // mark goes.
  while (i + 1 < n &&
         std::abs(FMarks->Items(i)->Position() - pos) > std::abs(FMarks->Items(i + 1)->Position() - pos))
    ++i;
  DeleteMark(i);
}

void TZelTrackBar::SetSelectedMark(TZelTrackBarMark* mark) {
  if (FMarks->Selected() == mark) return;
  FMarks->SetSelected(mark);
  if (OnMarkSelected) OnMarkSelected(this, mark);
}

// --- Painting ---

void TZelTrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintTrackBar(painter);
}

// The numbered steps depend on their order: later ones paint over earlier ones, step 4 sets the
// rectangle that the zones fill, and step 7 supplies the height for the bar cursor's inner line.
void TZelTrackBar::PaintTrackBar(QPainter& p) {
  const int W = width(), Y = CenterLine(), L = MarkLine(), CS = CursorSize, T = EffectiveThickness();
  const QPoint P = FPointer;
  // With AllowOverflow the position may lie outside the range; the cursor then waits at the nearer
  // end.
  const double clamped = std::min(std::max(FPosition, FMin), FMax);
  const int K = TimeToPosition(clamped);
  const TZelPadding& pad = *FPadding;
  const TColor BG = FColors->BackGround();

  // 1. Background.
  p.fillRect(rect(), ToQColor(FColor));

  // 2. Marks, under the track band.
  if (FMarks->Visible()) {
    for (int i = 0; i < FMarks->Count(); ++i) {
      const TZelTrackBarMark* m = FMarks->Items(i);
      const int x = TimeToPosition(m->Position());
      const TRect box{x - kMarkHalf, L - kMarkHalf, x + kMarkHalf, L + kMarkHalf};
      EPinPicture pic = EPinPicture::PinEnabled;
      // Disabled outranks selected, and selected outranks hovered. A selected pin changes its
      // picture while it is being dragged.
      if (!m->Enabled())
        pic = EPinPicture::PinDisabled;
      else if (m->GetSelected())
        pic = FDragMode == ETrckDragMode::tdmMark ? EPinPicture::PinMove : EPinPicture::PinSelected;
      else if (RectContains(box, P))
        pic = EPinPicture::PinHover;
      const QIcon& icon = FMarks->Picture(pic);
      if (!icon.isNull()) icon.paint(&p, ToQRect(box));
    }
  }

  // 3. Border.
  if (FShowTrackBarBorder) {
    const int h = std::max(CS / 2, T / 2);
    const TRect b{pad.Left() - FTrackBarBorderPadding, Y - h - FTrackBarBorderPadding - pad.Top(),
                  W - pad.Right() + FTrackBarBorderPadding, Y + h + FTrackBarBorderPadding + pad.Bottom()};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(ToQColor(FColors->Border()));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the antialiased border
    // stays sharp.
    p.drawRoundedRect(QRectF(ToQRect(b)).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.restore();
  }

  // 4. Track band.
  FTrackBarRect = TRect{pad.Left(), Y - T / 2, W - pad.Right(), Y - T / 2 + T};
  // Tested against the band's true size, before step 5 enlarges the stored rectangle. Otherwise
  // the enlarged area would keep itself hovered.
  const bool hovered = RectContains(FTrackBarRect, P);
  TRect R = FTrackBarRect;
  if (FFlat) {
    if (hovered || Dragging()) {
      p.setPen(ToQColor(FColors->CursorOutSide()));
      p.setBrush(ToQColor(BG));
      // QPainter's drawRect adds the pen to the right and bottom, so one pixel is taken off to
      // stay within the band.
      p.drawRect(ToQRect(R).adjusted(0, 0, -1, -1));
      // Zones and sections are painted into the shrunken rectangle and leave the hover frame
      // visible.
      R = TRect{R.Left + 2, R.Top + 1, R.Right - 1, R.Bottom - 1};
    } else {
      p.fillRect(ToQRect(R), ToQColor(BG));
    }
  } else {
    Gradient(p, ToQRect(R), ToQColor(BG), Lighter(BG, 35), true);
  }

  // 5. The hit area grows while hovered or dragged.
  if (hovered || Dragging())
    FTrackBarRect = TRect{FTrackBarRect.Left - 3, FTrackBarRect.Top - 2, FTrackBarRect.Right + 2,
                          FTrackBarRect.Bottom + 2};

  // 6. The linked bar's sections, or the zones.
  if (FSectionBar)
    PaintSections(p, R);
  else if (FTrackZones->Count() > 0)
    PaintZones(p, R, hovered);

  // 7. Selection band.
  int bandTop = R.Top, bandBottom = R.Bottom;
  if (FSelection->Visible()) {
    // A linked section bar shows its zoom window here.
    const double selStart = FSectionBar ? FSectionBar->ZoomLowerBound() : FSelection->SelStart();
    const double selEnd = FSectionBar ? FSectionBar->ZoomUpperBound() : FSelection->SelEnd();
    // Both ends are clamped, so a selection or zoom window reaching past the range is cut off at
    // the band's ends.
    const int x0 = TimeToPosition(std::min(std::max(selStart, FMin), FMax));
    const int x1 = TimeToPosition(std::min(std::max(selEnd, FMin), FMax));
    const int top = height() / 2 + FSelection->Offset() - FSelection->Thickness() / 2;
    const QRect band(x0, top, x1 - x0, FSelection->Thickness());
    if (FFlat)
      p.fillRect(band, ToQColor(FSelection->Color()));
    else
      Gradient(p, band, ToQColor(FSelection->Color()), Lighter(FSelection->Color(), 35), true);
    // The bar cursor draws its inner line between these two values, so it follows the selection
    // band when one is visible.
    bandTop = top;
    bandBottom = top + FSelection->Thickness();
  }

  // 8. Cursor.
  PaintCursor(p, K, bandTop, bandBottom, hovered);
}

void TZelTrackBar::PaintZones(QPainter& p, const TRect& R, bool hovered) {
  const int W = width(), K = TimeToPosition(std::min(std::max(FPosition, FMin), FMax));
  const TZelPadding& pad = *FPadding;
  const QPoint P = FPointer;
  p.save();
  p.setFont(FontFittingHeight(font(), EffectiveThickness() - 2));
  TZelTrackBarZone* z = nullptr;
  // Vip supplies the first zone and NextByPriority the following ones, both through z. Because the
  // step is in the loop header, a continue still moves on to the next zone. A zone visited later
  // covers the earlier ones where they overlap.
  for (bool more = FTrackZones->Vip(z); more; more = FTrackZones->NextByPriority(z)) {
    if (!z->Visible()) continue;
    int left = 0, right = 0;
    switch (z->Kind()) {
      case ETrckSectionKind::tskLeft:
        left = TimeToPosition(FPosition + z->LeftBound()) - pad.Right();
        right = W - pad.Right();
        break;
      case ETrckSectionKind::tskRight:
        left = pad.Left();
        // The extra pixel includes the bound itself, and the maximum stops the right edge from
        // falling left of the band's start.
        right = std::max(TimeToPosition(FPosition + z->RightBound()) + 1, pad.Left());
        break;
      case ETrckSectionKind::tskBoth:
        left = TimeToPosition(FPosition + z->LeftBound());
        right = TimeToPosition(FPosition + z->RightBound()) + 1;
        break;
      case ETrckSectionKind::tskFree:
        // Free bounds are absolute times, so they are clipped to the range here.
        left = TimeToPosition(std::max(z->LeftBound(), FMin));
        right = TimeToPosition(std::min(z->RightBound(), FMax)) + 1;
        break;
      case ETrckSectionKind::tskCursorToMouse:
        if (!hovered) continue;
        // The mouse may be on either side of the cursor, so the edges are put in order first.
        left = std::min(K, P.x());
        right = std::max(K, P.x());
        break;
    }
    if (FFlat && hovered && z->LeftBound() == 0) ++left;
    const QRect zr(left, R.Top, right - left, R.Bottom - R.Top);
    const QColor c = ToQColor(z->Color());
    switch (z->DrawKind()) {
      case EtrckSectionDrawKind::tsdkInherited:
        if (FFlat)
          p.fillRect(zr, c);
        else
          Gradient(p, zr, c, Lighter(z->Color(), 35), true);
        break;
      // Paints no fill, but the caption below is still drawn.
      case EtrckSectionDrawKind::tsdkNone:
        break;
      case EtrckSectionDrawKind::tsdkFlat:
        p.fillRect(zr, c);
        break;
      case EtrckSectionDrawKind::tsdkHorGradient:
        Gradient(p, zr, c, ToQColor(z->EndColor), false);
        break;
      case EtrckSectionDrawKind::tsdkVerGradient:
        Gradient(p, zr, c, ToQColor(z->EndColor), true);
        break;
      default:  // the six hatches: the track colour under lines in the zone's colour
        HatchFill(p, zr, ToQColor(FColors->BackGround()), c, HatchOf(z->DrawKind()));
        break;
    }
    if (z->ShowText() && !z->Text().empty()) {
      // The zone's own font colour (by default the slider's) writes its caption.
      p.setPen(ToQColor(z->FontColor()));
      DrawElided(p, zr, AlignmentOf(z->TextAlignment()), QString::fromStdString(z->Text()));
    }
  }
  p.restore();
}

// Needs a linked section bar; the caller checks for it. Section times are placed on this slider's
// own Min..Max scale, so the bar and the slider have to use the same unit. A kind that is neither
// keep nor cut appears in fuchsia.
void TZelTrackBar::PaintSections(QPainter& p, const TRect& R) {
  const TZelSectionCollection& sections = FSectionBar->Sections();
  const TZelSectionBarColors& colors = FSectionBar->Colors();
  for (int i = 0; i < sections.Count(); ++i) {
    const TZelSection* s = sections.Items(i);
    const TColor c = s->GetKind() == skKeep  ? colors.Section()
                     : s->GetKind() == skCut ? colors.SectionCut
                                             : clFuchsia;
    const int left = TimeToPosition(s->GetTimeIn()), right = TimeToPosition(s->GetTimeOut());
    const QRect r(left, R.Top, right - left, R.Bottom - R.Top);
    if (FFlat)
      p.fillRect(r, ToQColor(c));
    else
      Gradient(p, r, ToQColor(c), Lighter(c, 35), true);
  }
}

// Draws the cursor around pixel K and records its hit area in FCursorRect. The hover test in here
// uses the rectangle about to be drawn, not the one from the previous paint.
void TZelTrackBar::PaintCursor(QPainter& p, int K, int bandTop, int bandBottom, bool hovered) {
  const int Y = CenterLine(), CS = CursorSize, W = width();
  const QPoint P = FPointer;
  const TZelTckBarColors& col = *FColors;
  // Cleared before the early return, so a hidden shy cursor cannot be hit.
  FCursorRect = kNoCursorRect;
  if (ShyCursor && !hovered && !Dragging()) return;
  const int top = Y - CS / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  switch (CursorKind) {
    case ECursorKind::ckNone:
      break;
    case ECursorKind::ckCircle:
    case ECursorKind::ckSquare: {
      const bool circle = CursorKind == ECursorKind::ckCircle;
      const TRect outer{K - CS / 2, top, K + CS / 2 + 1, top + CS};
      // Without an outer colour there is no ring and FCursorRect stays empty, so this cursor is
      // not reported by HitTest. The bar shape follows the same rule.
      if (col.CursorOutSide() != clNone) {
        FCursorRect = outer;
        const bool lit = RectContains(outer, P) || ShyCursor;
        p.setPen(QPen(lit ? Lighter(col.CursorOutSide(), 50) : ToQColor(col.CursorOutSide()), 3));
        p.setBrush(Qt::NoBrush);
        // The pen is 3 wide, so an inset of 1.5 keeps the whole stroke inside the hit rectangle.
        const QRectF r = QRectF(ToQRect(outer)).adjusted(1.5, 1.5, -1.5, -1.5);
        circle ? p.drawEllipse(r) : p.drawRect(r);
      }
      if (col.CursorInside() != clNone) {
        const TRect inner{K - CS / 2 + 2, top + 2, K + CS / 2 - 1, top + CS - 2};
        const bool lit = Dragging() || (!circle && ShyCursor);
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? Lighter(col.CursorInside(), 50) : ToQColor(col.CursorInside()));
        circle ? p.drawEllipse(QRectF(ToQRect(inner))) : p.drawRect(ToQRect(inner));
      }
      break;
    }
    case ECursorKind::ckBar: {
      const TRect outer{K - 2, top, K + 3, top + CS};
      if (col.CursorOutSide() != clNone) {
        FCursorRect = outer;
        const bool lit = RectContains(outer, P) || ShyCursor;
        p.setPen(QPen(lit ? Lighter(col.CursorOutSide(), 50) : ToQColor(col.CursorOutSide()), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(ToQRect(outer)).adjusted(0.5, 0.5, -0.5, -0.5));
      }
      // One pixel wide, with a gap of two pixels to the top and bottom of the band, which is the
      // selection band if that is visible.
      if (col.CursorInside() != clNone)
        p.fillRect(QRect(K, bandTop + 2, 1, bandBottom - bandTop - 4),
                   Dragging() || ShyCursor ? Lighter(col.CursorInside(), -50) : ToQColor(col.CursorInside()));
      break;
    }
    case ECursorKind::ckLine: {
      const TRect line{K, top, K + 2, top + CS};
      const TRect grown{line.Left - 1, line.Top - 1, line.Right + 1, line.Bottom + 2};
      // The hit area is the grown size even when the thin line is drawn. The line therefore does
      // not flicker between the two sizes when the pointer is at its edge.
      FCursorRect = grown;
      QColor fill;
      TRect drawn = grown;
      if ((Dragging() && FMouseDown) || ShyCursor) {
        fill = Lighter(col.CursorOutSide(), 50);
      } else if (RectContains(grown, P)) {
        fill = ToQColor(col.CursorOutSide());
      } else {
        fill = ToQColor(col.CursorInside());
        drawn = line;
      }
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setPen(ToQColor(col.CursorInside()));
      p.setBrush(fill);
      p.drawRect(ToQRect(drawn).adjusted(0, 0, -1, -1));
      break;
    }
    case ECursorKind::ckText: {
      // A copy is handed to OnGetText, so what the handler does to it leaves DefaultText alone.
      std::string text = DefaultText;
      if (OnGetText) OnGetText(this, text);
      const QFont f = FontFittingHeight(font(), CS);
      p.setFont(f);
      const QString s = QString::fromStdString(text);
      const int w = QFontMetrics(f).horizontalAdvance(s);
      const TZelPadding& pad = *FPadding;
      TRect box{K - w / 2 - 1, Y - CS / 2 - 1, K + w / 2 + 1, Y + CS / 2 + 1};
      // Keeps the text inside the padding. With a widget width of 200, no padding and a text width
      // of 40, K = 5 gives a box of -16..26, which moves to 3..43. K = 195 gives 174..216, which
      // moves to 157..197. If the text is too wide for both limits, the right one wins.
      if (box.Left < pad.Left() + 3) {
        box.Left = pad.Left() + 3;
        box.Right = box.Left + w;
      }
      if (box.Right > W - pad.Right() - 3) {
        box.Right = W - pad.Right() - 3;
        box.Left = box.Right - w;
      }
      QColor c = ToQColor(FFontColor);
      if (Dragging())
        c = Lighter(FFontColor, -50);
      else if (RectContains(box, P) || ShyCursor)
        c = Lighter(FFontColor, 50);
      p.setPen(c);
      DrawElided(p, ToQRect(box).adjusted(-1, 0, 1, 0), Qt::AlignHCenter, s);
      FCursorRect = box;
      break;
    }
    // Without a handler nothing is drawn and FCursorRect stays empty.
    case ECursorKind::ckCustom:
      if (OnDrawCursor) OnDrawCursor(this, p, K, CS, FCursorRect);
      break;
  }
  p.restore();
}

// --- Input ---

void TZelTrackBar::mousePressEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  // In other modes the press changes nothing here and is only passed on to OnMouseDown.
  if (e->button() == Qt::LeftButton && TrackBarMode == ETrackBarMode::tbmTrackBar) {
    FMouseDown = true;
    setFocus(Qt::MouseFocusReason);
    FHintTimerShow.stop();
    FHintTimerHide.stop();
    if (FHintShown) HideHintFrame();
    FMouseOriginalPos = pt;
    const int top = CenterLine() - CursorSize / 2;
    // Only the height is tested, so a click anywhere along the strip makes the cursor jump there.
    // This test comes before the marks: a pin that reaches into the strip cannot be picked up from
    // that part.
    if (pt.y() >= top && pt.y() < top + CursorSize) {
      // Runs before the drag mode is set, so from the idle state this first jump is reported
      // through OnPosChange; the moves that follow go to OnUserPosChange if it is set.
      SetPosition(PositionToTime(pt.x()));
      if (FHintData->AllowCursorHint) {
        ShowHintFrame(EHintMode::vhmCursor, nullptr);
        RevealHintFrame();
        MoveHintFrame(EHintMode::vhmCursor, nullptr);
      }
      FDragMode = ETrckDragMode::tdmCursor;
    } else if (FHintData->AllowMarkHint) {
      // Only prepares the hint. It is revealed once the pointer has moved far enough to start
      // dragging the mark.
      if (TZelTrackBarMark* m = MarkAt(pt)) ShowHintFrame(EHintMode::vhmMark, m);
    }
    // Paints at once, unlike update(), so FCursorRect is up to date when OnMouseDown runs.
    repaint();
  }
  if (OnMouseDown) OnMouseDown(this, e);
}

void TZelTrackBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  FPointer = pt;
  // A move event without a change of place would otherwise stop and restart the hint pause. The
  // handler still receives it.
  if (pt == FLastMousePos) {
    if (OnMouseMove) OnMouseMove(this, e);
    return;
  }
  FLastMousePos = pt;
  if (FMouseDown) {
    // A mark drag starts after two pixels, so a slightly shaky click still counts as a click: a
    // move by (1, 1) is about 1.4 and stays idle, while (2, 0) starts the drag.
    if (FDragMode == ETrckDragMode::tdmIdle &&
        std::hypot(pt.x() - FMouseOriginalPos.x(), pt.y() - FMouseOriginalPos.y()) >= 2.0) {
      if (TZelTrackBarMark* m = MarkAt(pt)) {
        FMarks->SetSelected(m);
        FDragMode = ETrckDragMode::tdmMark;
        if (FHintData->AllowMarkHint) RevealHintFrame();
      }
    }
    if (FDragMode == ETrckDragMode::tdmCursor) {
      SetPosition(PositionToTime(pt.x()));
      if (FHintData->AllowCursorHint) MoveHintFrame(EHintMode::vhmCursor, nullptr);
    } else if (FDragMode == ETrckDragMode::tdmMark) {
      TZelTrackBarMark* s = FMarks->Selected();
      TZelTrackBarMark* other = nullptr;
      // With RestrictToAdjacent a mark cannot pass its neighbours: between marks at 20 and 60, a
      // pointer at 75 leaves it at 60. A side without a neighbour is limited by the range itself.
      const double lower = FMarks->RestrictToAdjacent() && s->prev(other) ? other->Position() : FMin;
      const double upper = FMarks->RestrictToAdjacent() && s->next(other) ? other->Position() : FMax;
      const double v = std::min(std::max(PositionToTime(pt.x()), lower), upper);
      s->SetPosition(v);
      // The mode is tdmMark here, so the cursor's change is reported through OnPosChange and not
      // as a user's cursor drag.
      if (FMarks->BindCursor()) SetPosition(v);
      if (FHintData->AllowMarkHint) MoveHintFrame(EHintMode::vhmMark, s);
      if (OnMarkChanging) OnMarkChanging(this, s);
    }
  } else if (FHintData->AllowHoverHint) {
    FHintTimerShow.stop();
    // Over the bare band the hint appears at once and follows the pointer. Over a hint zone or off
    // the band it is hidden and the pause starts anew with each move, so a hint appears there only
    // when the pointer rests.
    if (RectContains(FTrackBarRect, pt) && !HintZoneAt(pt)) {
      if (!FHintShown) {
        ShowHintFrame(EHintMode::vhmTrackBar, nullptr);
        RevealHintFrame();
      }
      MoveHintFrame(EHintMode::vhmTrackBar, nullptr);
    } else {
      if (FHintShown) HideHintFrame();
      FHintTimerShow.start();
    }
  }
  update();
  if (OnMouseMove) OnMouseMove(this, e);
}

// The drag mode is cleared after OnMarkChanged or OnMarkSelected but before OnMouseUp, so a
// handler of the latter finds the slider idle.
void TZelTrackBar::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (e->button() == Qt::LeftButton && TrackBarMode == ETrackBarMode::tbmTrackBar) {
    if (FDragMode == ETrckDragMode::tdmCursor) {
      if (FHintShown) HideHintFrame();
    } else if (FDragMode == ETrckDragMode::tdmMark) {
      if (FHintShown) HideHintFrame();
      if (OnMarkChanged) OnMarkChanged(this, FMarks->Selected());
    } else if (FMarks->Visible()) {
      TZelTrackBarMark* m = MarkAt(pt);
      // A click beside the pins clears the selection, and OnMarkSelected then receives nullptr.
      if (!m || !m->GetSelected()) {
        FMarks->SetSelected(m);
        if (OnMarkSelected) OnMarkSelected(this, m);
      }
    }
    FMouseDown = false;
    FDragMode = ETrckDragMode::tdmIdle;
    update();
  }
  if (OnMouseUp) OnMouseUp(this, e);
}

void TZelTrackBar::enterEvent(QEnterEvent* e) {
  FPointer = e->position().toPoint();
  update();
}

void TZelTrackBar::leaveEvent(QEvent*) {
  // A point far outside the widget, so no rectangle counts as hovered. HintPauseElapsed also reads
  // this value as a sign that the pointer has left.
  FPointer = QPoint(INT_MIN, INT_MIN);
  // When the pointer has only moved onto the hint window, the hint stays; that window's own leave
  // callback closes it.
  if (QApplication::widgetAt(QCursor::pos()) != &FHintData->HintForm()) {
    FHintTimerShow.stop();
    FHintTimerHide.stop();
    if (FHintShown) HideHintFrame();
  }
  update();
}

// A handler replaces the built-in stepping completely. Otherwise each wheel step is a separate
// SetPosition with its own event: three steps up add Step three times. Accepting the event keeps a
// surrounding scroll area from scrolling as well.
void TZelTrackBar::wheelEvent(QWheelEvent* e) {
  if (OnMouseWheel) {
    OnMouseWheel(this, e);
  } else {
    for (int steps = FWheelSteps.Take(*e); steps != 0; steps += steps > 0 ? -1 : 1)
      SetPosition(FPosition + (steps > 0 ? Step : -Step));
  }
  e->accept();
}

// Steps beyond an end are left to SetPosition, which clamps them or allows the overflow. Other
// keys go to the base class, so normal key handling continues.
void TZelTrackBar::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Left)
    SetPosition(FPosition - Step);
  else if (e->key() == Qt::Key_Right)
    SetPosition(FPosition + Step);
  else
    QWidget::keyPressEvent(e);
}

// --- Hints ---

QPoint TZelTrackBar::HintAnchor(EHintMode mode, TPersistent* item) const {
  // Returns widget coordinates, which the callers map to the screen. A mark or zone mode whose
  // item is missing or of another class falls through to the cursor's place.
  switch (mode) {
    case EHintMode::vhmMark:
      if (auto* m = dynamic_cast<TZelTrackBarMark*>(item))
        return QPoint(TimeToPosition(m->Position()), MarkLine() + FHintData->OffsetMarkHint);
      break;
    case EHintMode::vhmZone:
      if (auto* z = dynamic_cast<TZelTrackBarZone*>(item))
        return QPoint(TimeToPosition(z->Center(FMin, FMax)), CenterLine() + FHintData->OffsetCursorHint);
      break;
    case EHintMode::vhmTrackBar:
    case EHintMode::vhmHover:
      return QPoint(FPointer.x(), CenterLine() + FHintData->OffsetCursorHint);
    default:
      break;
  }
  return QPoint(TimeToPosition(FPosition), CenterLine() + FHintData->OffsetCursorHint);
}

// Called before the frame is measured, so a caption or text set by the handler counts towards its
// size.
void TZelTrackBar::FireHint(EHintMode mode, TPersistent* item) {
  if (OnHint) OnHint(this, mode, FHintData->Caption, FHintData->Text, item);
}

// Places the window without showing it; RevealHintFrame does that. FHintShown is therefore true
// even if the hint has no content and stays invisible, which keeps mouse moves from preparing it
// again.
void TZelTrackBar::ShowHintFrame(EHintMode mode, TPersistent* item) {
  if (FHintShown) HideHintFrame();
  FHintShown = true;
  FireHint(mode, item);
  const QRect frame = FHintData->FindHintFrame(mapToGlobal(HintAnchor(mode, item)));
  THintWindow& w = FHintData->HintForm();
  w.HintWidth = frame.width();
  w.setGeometry(frame);
  w.update();
}

void TZelTrackBar::RevealHintFrame() {
  if (FHintData->HasContent()) FHintData->HintForm().show();
}

// Asks the handler again on each call, so a hint can show the changing value during a drag.
void TZelTrackBar::MoveHintFrame(EHintMode mode, TPersistent* item) {
  FireHint(mode, item);
  const QRect frame = FHintData->FindHintFrame(mapToGlobal(HintAnchor(mode, item)));
  THintWindow& w = FHintData->HintForm();
  // The width and left edge follow; the top and height stay where the hint first appeared.
  w.HintWidth = frame.width();
  w.setGeometry(frame.left(), w.y(), frame.width(), w.height());
  w.update();
}

void TZelTrackBar::HideHintFrame() {
  // Hiding never moves the keyboard focus: the user may be typing elsewhere.
  FHintTimerHide.stop();
  FHintData->HintForm().hide();
  FHintShown = false;
}

void TZelTrackBar::HintPauseElapsed() {
  FHintTimerShow.stop();
  // The pointer may have left the widget, or another hint may have come up, while the pause was
  // running.
  if (FHintShown || FPointer.x() == INT_MIN) return;
  FHintShown = true;
  // What lies under the pointer is determined now and not when the pause began, since the position
  // may have changed in between.
  const EHintMode mode = HitTest(FPointer);
  TPersistent* item = nullptr;
  if (mode == EHintMode::vhmMark) item = MarkAt(FPointer);
  if (mode == EHintMode::vhmZone) item = HintZoneAt(FPointer);
  FireHint(mode, item);
  QRect frame;
  if (mode == EHintMode::vhmHover || mode == EHintMode::vhmTrackBar) {
    frame = FHintData->FindHintFrame(mapToGlobal(FPointer));
    frame.translate(frame.width() / 2, frame.height() + 20);  // hangs below and right of the pointer
  } else {
    frame = FHintData->FindHintFrame(mapToGlobal(HintAnchor(mode, item)));
  }
  THintWindow& w = FHintData->HintForm();
  w.HintWidth = frame.width();
  w.setGeometry(frame);
  RevealHintFrame();
  w.update();
  // Only hints shown by the pause close by themselves; those for dragging and for hovering over
  // the band stay until something hides them.
  FHintTimerHide.start();
}

}  // namespace zel
