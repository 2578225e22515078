/*
 * Draws a horizontal bar of keep and cut time sections with a track cursor and draggable handles,
 * and turns mouse, wheel and key input into edits of the section collection. Painting and input
 * depend on each other: a paint works out the hit rectangles of cursor, handles and nudges, stores
 * them in FCursor and FSlider, and the mouse code later tests against them. A left press merely
 * arms the state; enough movement picks a drag mode, further moves apply it, and the release
 * finishes the drag or counts as a click. Interactive edits go to the edited section after a
 * callback that may veto them, then consolidation may replace sections, so the selection is found
 * again by position.
 */
#include "widgets/zel_section_bar.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"

namespace zel {

namespace {

// Compared with >= against the straight-line distance: a move of (1,1) is about 1.41 and still
// counts as a click, a move of (2,0) starts a drag.
constexpr int kDragStart = 2;  // pixels from the press point before a drag starts

// Rounds to nearest, ties to even (the default floating-point rounding), into the int range.
int RoundToPixel(double v) {
  // The clamp must come before the cast, since converting a double outside the int range is
  // undefined. The limit of 1e9 also leaves room for callers to add padding without overflow. Ties
  // go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

}  // namespace

// Entries with a setter are written through it, so its guards and its forwarding to FSections
// apply. Entries bound straight to a member, such as AutoConsolidate or ZoomThreshold, name no
// setter here. The published strings are separate from the C++ names (FCursor goes out as
// "TrackCursor"), so renaming a member need not change them.
void TZelSectionBarBase::Publish(TPublisher<TZelSectionBarBase>& p) {
  using C = TZelSectionBarBase;
  p.Prop("Min", &C::Min, &C::SetMin)
      .Prop("Max", &C::Max, &C::SetMax)
      .Prop("AutoConsolidate", &C::AutoConsolidate)
      .Prop("BoundaryConflictResolution", &C::BoundaryConflictResolution, &C::SetBoundaryConflictResolution)
      .Prop("MinSectionSize", &C::MinSectionSize, &C::SetMinSectionSize)
      .Prop("EditKeepSections", &C::EditKeepSections, &C::SetEditKeepSections)
      .Prop("EditCutSections", &C::EditCutSections, &C::SetEditCutSections)
      .Prop("TqMode", &C::TqMode)
      .Prop("CutDefaultPosition", &C::CutDefaultPosition)
      .Prop("CutDefaultSize", &C::CutDefaultSize)
      .Prop("ZoomCenter", &C::ZoomCenter, &C::SetZoomCenter)
      .Prop("ZoomLevel", &C::ZoomLevel, &C::SetZoomLevel)
      .Prop("ZoomThreshold", &C::ZoomThreshold)
      .Prop("TimeFormatDisplay", &C::TimeFormatDisplay, &C::SetTimeFormatDisplay)
      .Prop("WheelFunction", &C::WheelFunction)
      .Prop("WheelStep", &C::WheelStep)
      .Prop("Colors", &C::FColors)
      .Prop("Slider", &C::FSlider)
      .Prop("Scroll", &C::FScroll)
      .Prop("TrackCursor", &C::FCursor)
      .Prop("Padding", &C::FPadding);
}

// FSections is built from FMin and FMax, so both must be declared ahead of it in the class:
// members are initialized in declaration order, not in the order of this list.
TZelSectionBarBase::TZelSectionBarBase(QWidget* parent)
    : QWidget(parent),
      FBackupSection(std::make_unique<TZelSection>()),
      FColors(std::make_unique<TZelSectionBarColors>()),
      FSlider(std::make_unique<TZelSectionBarSlider>()),
      FSections(std::make_shared<TZelSectionCollection>(nullptr, TZelSection::StaticClassInfo(), FMin, FMax)),
      FScroll(std::make_unique<TZelSectionScroll>()),
      FCursor(std::make_unique<TZelSectionCursor>()),
      FEditedSection(std::make_unique<TZelSectionWrapper>(this)),
      FPadding(std::make_unique<TZelPadding>()) {
  auto repaint = [this] { update(); };
  FColors->FChangeEvent = repaint;
  FSlider->FChangeEvent = repaint;
  FPadding->FChangeEvent = repaint;
  FEditedSection->FChangeEvent = repaint;
  FSections->SetOnChange([this](TZelSectionCollection&) { update(); });
  // The limits go in before Clear, so that the consolidation it sets off already works with them.
  FSections->SetMinSectionSize(FMinSectionSize);
  FSections->SetBoundaryConflictResolution(FBoundaryConflictResolution);
  FSections->Clear();  // consolidating an empty bounded collection covers it with a cut
  FCursor->FClamp = [this](double t) { return Clamp(t); };
  FCursor->FChangeEvent = [this] { KeepCursorInView(); };
  FCursor->PlacePosition(FZoomCenter);
  FSlider->SetFont(font());
  // Without tracking, Qt sends move events only while a button is held. Hover effects, the sticky
  // cursor nudges and the pointer shape all rely on moves that arrive with no button down.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer erases the background before a paint, so PaintSectionBar has to cover the whole
  // widget itself; its first step does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TZelSectionBarBase::~TZelSectionBarBase() {
  // The own collection calls back while its items are freed; an outside one outlives the bar.
  if (FBckSections) FBckSections->SetOnChange(nullptr);
  // After SetSections has swapped in an outside collection, FSections is that one and FBckSections
  // the parked own one, which is why two pointers are visited. The callback set in the constructor
  // captures this and must not be left behind.
  if (FSections) FSections->SetOnChange(nullptr);
}

// The sections row gets the height of two text lines; the strips add their own height, so hiding
// the flags or the bottom texts makes the suggested widget lower.
QSize TZelSectionBarBase::sizeHint() const {
  return QSize(400, TopStrip() + BottomStrip() + 2 * fontMetrics().height());
}

void TZelSectionBarBase::LogOnce(ELogged which, const char* text) const {
  // The enumerator is used as a bit number, so a value of 2 tests bit 4, and enumerators must stay
  // below the bit width of unsigned. One bit covers a whole category: once a handler failure is
  // logged, later failures stay silent even with another text. That keeps an error in painting
  // from filling the log at each repaint.
  const unsigned bit = 1u << which;
  if (FLogged & bit) return;
  FLogged |= bit;
  AddLogFormatted(LK_WARNING, "Section bar: %s", {text});
}

// --- Properties ---

void TZelSectionBarBase::SetMin(double v) {
  // A value that would empty or invert the range is dropped without notice, which keeps FMin below
  // FMax. Moving the whole range therefore needs the right order: from 0..100 to 200..300, call
  // SetMax(300) first, because SetMin(200) would be ignored while the maximum is still 100.
  if (v == FMin || v >= FMax) return;
  FMin = v;
  FSections->SetLowerBound(v);
  // FMin is already stored at this point, as the window check compares against it. The window and
  // the cursor may both lie below the new limit, so both are brought back in.
  ClampZoomWindow();
  FCursor->PlacePosition(Clamp(FCursor->Position()));
  update();
}

void TZelSectionBarBase::SetMax(double v) {
  // Mirror of the check in SetMin: to go down from 200..300 to 0..100, the minimum has to be set
  // first.
  if (v == FMax || v <= FMin) return;
  FMax = v;
  FSections->SetUpperBound(v);
  ClampZoomWindow();
  FCursor->PlacePosition(Clamp(FCursor->Position()));
  update();
}

void TZelSectionBarBase::SetBoundaryConflictResolution(EBoundaryConflictResolution v) {
  FBoundaryConflictResolution = v;
  FSections->SetBoundaryConflictResolution(v);
}

void TZelSectionBarBase::SetMinSectionSize(double v) {
  if (v == FMinSectionSize) return;
  FMinSectionSize = v;
  FSections->SetMinSectionSize(v);
  update();
}

void TZelSectionBarBase::SetEditKeepSections(bool v) {
  if (v == FEditKeepSections) return;
  // Editable reads this flag live. Turning it off takes the handles from a selected keep section
  // at the next paint but does not deselect it.
  FEditKeepSections = v;
  update();
}

void TZelSectionBarBase::SetEditCutSections(bool v) {
  if (v == FEditCutSections) return;
  FEditCutSections = v;
  update();
}

void TZelSectionBarBase::SetTimeFormatDisplay(ETimeDisplayFormat v) {
  if (v == FTimeFormatDisplay) return;
  FTimeFormatDisplay = v;
  update();
}

void TZelSectionBarBase::SetCutInProgress(bool v) {
  // While this is true the pending cut is painted in place of the edited section, and dragging or
  // nudging the left handle moves FStartCutPosition instead of a section end.
  FCutInProgress = v;
  update();
}

void TZelSectionBarBase::SetStartCutPosition(double v) {
  // Stored as given; the drag and nudge paths clamp the value to the range before they call this.
  FStartCutPosition = v;
  update();
}

// In TqMode the bar works directly on the caller's collection, so edits are shared with it, and
// null brings back the bar's own collection. Otherwise the contents are copied into the present
// collection and null changes nothing except the selection.
void TZelSectionBarBase::SetSections(std::shared_ptr<TZelSectionCollection> value) {
  // Holds off painting while the collection and FMin/FMax do not yet belong together.
  Locked = true;
  if (TqMode) {
    if (value) {
      // Parks the own collection only on the first swap. When a second outside collection follows
      // the first, FBckSections still holds the own one and must not be overwritten.
      if (!FBckSections) FBckSections = FSections;
      FSections = std::move(value);
    } else if (FBckSections) {
      FSections = std::move(FBckSections);
      FBckSections.reset();
    }
    // The bounds of the incoming collection win over whatever SetMin and SetMax had stored, so
    // that the mapping and the sections agree.
    FMin = FSections->GetLowerBound();
    FMax = FSections->GetUpperBound();
  } else if (value && value != FSections) {
    FSections->Assign(*value);
    FMin = FSections->GetLowerBound();
    FMax = FSections->GetUpperBound();
  }
  FSections->SetSelected(nullptr);
  Locked = false;
  update();
}

// --- Zoom window ---

void TZelSectionBarBase::SetZoomLevel(double v) {
  if (v == FZoomLevel) return;
  // The level is the share of Min..Max that is visible, so smaller means closer: with a range of
  // 0..1000, level 0.25 shows 250 units. The floor of 0.01 keeps the window from shrinking to
  // nothing, and 1 shows the whole range.
  FZoomLevel = std::clamp(v, 0.01, 1.0);
  // Widening around a centre near a range end pushes an edge of the window outside, so the window
  // is checked before the listener hears of the new scale.
  ClampZoomWindow();
  if (OnScaleChange) OnScaleChange(this);
  update();
}

void TZelSectionBarBase::SetZoomCenter(double v) {
  if (v == FZoomCenter) return;
  FZoomCenter = v;
  // A centre inside the range is not enough, as the edges count: centre 50 in 0..1000 with a
  // window 200 wide would start at -50.
  ClampZoomWindow();
  if (OnScroll) OnScroll(this);
  update();
}

void TZelSectionBarBase::ClampZoomWindow() {
  // A call that arrives while an edge is being corrected returns at once, so one correction cannot
  // start another round of corrections.
  if (FConsolidating) return;
  FConsolidating = true;
  if (ZoomLowerBound() < FMin) SetZoomLowerBound(FMin);
  if (ZoomUpperBound() > FMax) SetZoomUpperBound(FMax);
  FConsolidating = false;
}

// Fits Lower..Upper into view with a margin given as a share of its length, half of it on either
// side. In a range of 0..1000, 400..600 with a margin of 0.1 gives centre 500 and level 0.22, so
// about 390..610 is shown. A margin of -1 asks for the whole range.
void TZelSectionBarBase::SetZoomRange(double Lower, double Upper, double Marging) {
  // Written directly and not through SetZoomCenter, which would clamp the centre against the
  // window size of the old level.
  FZoomCenter = (Lower + Upper) / 2;
  // The first test also guards the division below against an empty range.
  if (FMax != FMin && Marging != -1)
    SetZoomLevel((Upper - Lower) / (FMax - FMin) * (1 + Marging));
  else
    SetZoomLevel(1);
}

void TZelSectionBarBase::ZoomOnPosition(double iZoomLevel, double iPos) {
  // The value -1 stands for the track cursor, which the wheel zoom uses; other positions are
  // clamped to the range. A time of exactly -1 can thus not be passed as a centre.
  FZoomCenter = iPos == -1 ? FCursor->Position() : Clamp(iPos);
  SetZoomLevel(iZoomLevel);
}

// Moves the cursor to the start, end or centre of the section (a position other than cpStart and
// cpEnd means the centre), centres the window on it and widens the window until the section fits.
// In a range of 0..1000 at level 0.1, a section of 400..600 takes steps of 0.05 up to about 0.2. A
// level that already shows the section is left alone.
void TZelSectionBarBase::CenterOnSection(TZelSection* iSection, ECursorPosition CursorPos) {
  if (!iSection) return;
  const double in = iSection->GetTimeIn(), out = iSection->GetTimeOut();
  FCursor->PlacePosition(CursorPos == cpStart ? in : CursorPos == cpEnd ? out : iSection->GetCenter());
  SetZoomCenter(iSection->GetCenter());
  // Level 1 shows the whole range: a section reaching outside Min..Max, or a window a rounding
  // short of the section, must not keep the loop going.
  while (!(ZoomLowerBound() <= in && out <= ZoomUpperBound()) && FZoomLevel < 1)
    SetZoomLevel(std::min(FZoomLevel + 0.05, 1.0));
}

void TZelSectionBarBase::KeepCursorInView() {
  const double pos = FCursor->Position(), lower = ZoomLowerBound(), upper = ZoomUpperBound();
  const double margin = (upper - lower) * ZoomThreshold;
  if (pos < lower + margin) {
    // This comes down to pos - margin: a cursor at 105 in the window 100..200 with a margin of 10
    // puts the lower bound at 95.
    SetZoomLowerBound(lower - (lower + margin - pos));
    if (OnScroll) OnScroll(this);
  } else if (pos > upper - margin) {
    SetZoomUpperBound(upper + (pos - (upper - margin)));
    if (OnScroll) OnScroll(this);
  }
  update();
}

// Lets the window follow an edit of the edited section. It must run after the new times are set,
// because it reads them from the section itself; TimeIn and TimeOut are the times before the edit
// and serve to tell the direction when a whole section is dragged.
void TZelSectionBarBase::AutoScrollAction(EMouseDragState state, double TimeIn, double TimeOut) {
  const TZelSection* S = FEditedSection->Section();
  if (!FScroll->AutoScroll || !S) return;
  const double lower = ZoomLowerBound(), upper = ZoomUpperBound(), span = upper - lower;
  const double in = S->GetTimeIn(), out = S->GetTimeOut();
  bool moved = false;
  switch (state) {
    case mdsDragLeft:
      if (in <= lower) {
        // The window goes a little past the dragged end so that the end stays visible: with a span
        // of 1000 and an end at 480, the lower bound becomes 470.
        SetZoomLowerBound(in - span / 100);
        moved = true;
      } else if (in >= upper) {
        SetZoomUpperBound(in + span / 80);
        moved = true;
      }
      break;
    case mdsDragRight:
      if (out >= upper) {
        SetZoomUpperBound(out + span / 100);
        moved = true;
      } else if (out <= lower) {
        SetZoomLowerBound(out - span / 80);
        moved = true;
      }
      break;
    case mdsDragSection:
      // A section at least as wide as the window cannot have both ends in view, so the zoom is
      // changed to fit it with a tenth to spare.
      if (out - in >= span) {
        SetZoomRange(*S, 0.1);
        return;
      }
      // Scrolls only when the section also moves that way. Without the second test, a section
      // already sticking out on the left would pull the window left while being dragged back to
      // the right.
      if (in < lower && in < TimeIn) {
        SetZoomLowerBound(in - span / 100);
        moved = true;
      } else if (out > upper && out > TimeOut) {
        SetZoomUpperBound(out + span / 100);
        moved = true;
      }
      break;
    default:
      break;
  }
  if (moved)
    FCursor->SetPosition(FZoomCenter);
  else
    update();
}

// --- Mapping and hit tests ---

int TZelSectionBarBase::UsableWidth() const {
  return width() - FPadding->Left() - FPadding->Right();
}

// Linear map from the zoom window to the area between the paddings. With 400 usable pixels, a left
// padding of 10 and 100..200 visible, time 150 lands on pixel 210. Times outside the window give
// pixels outside the row, so callers that need a visible position limit the result themselves.
int TZelSectionBarBase::ZoomTimeToPixel(double t) const {
  const double lower = ZoomLowerBound(), upper = ZoomUpperBound();
  // An empty window would divide by zero.
  if (upper == lower) return 0;
  return RoundToPixel(UsableWidth() * (t - lower) / (upper - lower)) + FPadding->Left();
}

// Inverse of ZoomTimeToPixel, but rounded to whole time units: with 400 usable pixels, a padding
// of 10 and 100..200 visible, pixel 211 is 150.25 and comes back as 150. A time does not survive a
// round trip exactly, and several neighbouring pixels can share one time.
double TZelSectionBarBase::ZoomPixelToTime(int x) const {
  const int U = UsableWidth();
  if (U == 0) return 0;
  const double lower = ZoomLowerBound(), upper = ZoomUpperBound();
  return std::nearbyint(lower + (upper - lower) / U * (x - FPadding->Left()));
}

double TZelSectionBarBase::TimeUnderMouse() const {
  // Asks the system for the pointer instead of using FPointer, so it can be called outside a mouse
  // event.
  return ZoomPixelToTime(mapFromGlobal(QCursor::pos()).x());
}

int TZelSectionBarBase::TopStrip() const {
  // The flag height counts only when the flags are shown. Painting and hit tests both take the
  // edges of the sections row from here and from BottomStrip, so the two cannot drift apart.
  return FPadding->Top() + (FSlider->ShowTop() ? FSlider->HeightTop() : 0);
}

int TZelSectionBarBase::BottomStrip() const {
  return FPadding->Bottom() + (FSlider->ShowBottom() ? FSlider->HeightBottom() : 0);
}

bool TZelSectionBarBase::InSectionsRow(QPoint p) const {
  // Horizontally the row spans the full widget including the side paddings; points there map to
  // times just outside the window.
  return p.y() >= TopStrip() && p.y() < height() - BottomStrip() && p.x() >= 0 && p.x() < width();
}

bool TZelSectionBarBase::Editable(const TZelSection* s) const {
  // Null counts as not editable, and so do kinds other than keep and cut, whatever the flags say.
  if (!s) return false;
  return (s->GetKind() == skKeep && FEditKeepSections) || (s->GetKind() == skCut && FEditCutSections);
}

// Section works both ways: the caller passes the section it holds, gets back the one found, or
// null on a miss, and Changed tells whether they differ. A hit also stores the distance from the
// section's centre in FMouseOffsetToCenter.
bool TZelSectionBarBase::SectionAtPoint(QPoint p, TZelSection*& Section, bool EditableOnly, bool& Changed) {
  TZelSection* hit = nullptr;
  if (InSectionsRow(p)) {
    const double t = ZoomPixelToTime(p.x());
    for (int i = 0; i < FSections->Count(); ++i) {
      TZelSection* s = FSections->Items(i);
      // The scan relies on the sections being in time order: the first one that does not end
      // before t is the only candidate. At a shared border the earlier one wins, so with 0..10 and
      // 10..20, t = 10 finds the first.
      if (s->GetTimeOut() < t) continue;
      if (s->GetTimeIn() <= t && (!EditableOnly || Editable(s))) {
        hit = s;
        FMouseOffsetToCenter = t - s->GetCenter();
      }
      // Stops even when the candidate was refused, so a section that may not be edited is a miss
      // and not a reason to look further right.
      break;
    }
  }
  Changed = hit != Section;
  Section = hit;
  return hit != nullptr;
}

bool TZelSectionBarBase::FindSectionUnderMouse(TZelSection*& Section) {
  bool changed = false;
  return SectionAtPoint(mapFromGlobal(QCursor::pos()), Section, true, changed);
}

// The order of the tests is the priority where areas overlap. The handle areas reach down through
// the sections row, so controls must be asked before sections. VSection is written only once no
// control was hit; before that it keeps the caller's value.
EUnderMouse TZelSectionBarBase::WhatsUnderMouse(QPoint p, TZelSection*& VSection) {
  const TZelSectionCursor& c = *FCursor;
  const TZelSectionBarSlider& sl = *FSlider;
  if (RectContains(c.RectGrab, p)) return umCursor;
  if (RectContains(c.RectLeftNudge, p)) return umCursorNudgeLeft;
  if (RectContains(c.RectRightNudge, p)) return umCursorNudgeRight;
  if (RectContains(sl.RectLeft, p)) return umSliderLeft;
  if (RectContains(sl.RectRight, p)) return umSliderRight;
  if (RectContains(sl.RectLeftLowerNudge, p) || RectContains(sl.RectRightLowerNudge, p))
    return umSliderNudgeMinus;
  if (RectContains(sl.RectLeftUpperNudge, p) || RectContains(sl.RectRightUpperNudge, p))
    return umSliderNudgePlus;
  bool changed = false;
  VSection = nullptr;
  if (!SectionAtPoint(p, VSection, false, changed)) return umNothing;
  // Tested before the kind, so a selected keep section is reported as selected and not as a keep
  // section.
  if (VSection == FEditedSection->Section()) return umSelectedSection;
  switch (VSection->GetKind()) {
    case skKeep:
      return umKeepSection;
    case skCut:
      return umCutSection;
    default:
      return umNothing;
  }
}

EUnderMouse TZelSectionBarBase::WhatsUnderMouse(QPoint p) {
  TZelSection* ignored = nullptr;
  return WhatsUnderMouse(p, ignored);
}

// An empty result means there is nothing to say about the place; event() then falls back to the
// widget's own tooltip.
std::string TZelSectionBarBase::HintAt(QPoint p) {
  switch (WhatsUnderMouse(p)) {
    case umSelectedSection:
      return "Section you are currently editing";
    case umKeepSection:
      return "Green sections will be kept in the final project";
    case umCutSection:
      return "Red sections will be be removed";
    case umCursor:
      return "Click and drag to move";
    case umCursorNudgeLeft:
      return "Click to move the cursor one step left";
    case umCursorNudgeRight:
      return "Click to move the cursor one step right";
    case umSliderLeft:
      return "Drag to move the left slider";
    case umSliderRight:
      return "Drag to move the right slider";
    case umSliderNudgeMinus:
      return "Click to move the slider one step left";
    case umSliderNudgePlus:
      return "Click to move the slider one step right";
    case umNothing:
      break;
  }
  return {};
}

std::string TZelSectionBarBase::GetStrTime(double iTime) const {
  switch (FTimeFormatDisplay) {
    case tdfHHmmSS:
      return SecondsToHMS(iTime);
    case tdMMMss:
      return SecondsToMS(iTime);
  }
  // Reached only when the format matches none of the cases above; the caller still gets a text it
  // can draw.
  LogOnce(lgTimeFormat, "Not yet implemented");
  return "00:00";
}

// --- Sections ---

TZelSection* TZelSectionBarBase::AddCut(double iTimeIn, double iTimeOut) {
  TZelSection* s = FSections->AddCut(iTimeIn, iTimeOut);
  // The new cut is selected before the listener is told, so a handler already finds it as the
  // selection. AddSection does it the other way round.
  FSections->SetSelected(s);
  if (OnCutSectionCreated) OnCutSectionCreated(this, s);
  update();
  return s;
}

// Places a cut relative to the track cursor. With the cursor at 100 and a duration of 20, cpCenter
// cuts 90..110, cpStart 100..120 and cpEnd 80..100. The ends are not clamped here. The guide lines
// in PaintSectionBar repeat this arithmetic and must change along with it.
TZelSection* TZelSectionBarBase::AddCut(ECursorPosition Position, double Duration) {
  const double P = FCursor->Position();
  switch (Position) {
    case cpCenter:
      return AddCut(P - Duration / 2, P + Duration / 2);
    case cpStart:
      return AddCut(P, P + Duration);
    case cpEnd:
      return AddCut(P - Duration, P);
    case cpNone:
      break;
  }
  ZEL_WRONG_CASE();
}

TZelSection* TZelSectionBarBase::AddSection(double iTimeIn, double iTimeOut) {
  TZelSection* s = FSections->AddSection(iTimeIn, iTimeOut, skKeep);
  // With keep sections locked, the new one is neither announced nor selected, since it could not
  // be edited anyway.
  if (FEditKeepSections) {
    if (OnSectionCreated) OnSectionCreated(this, s);
    FSections->SetSelected(s);
  }
  update();
  return s;
}

TZelSection* TZelSectionBarBase::InsertSection(double iTimeIn, double iTimeOut, int index,
                                               ESectionKind Kind) {
  // The caller chooses the index and has to respect time order, which the hit test relies on.
  // Unlike AddCut and AddSection, this selects nothing and calls no listener.
  TZelSection* s = FSections->InsertSection(iTimeIn, iTimeOut, index, Kind);
  update();
  return s;
}

void TZelSectionBarBase::AddCutSections() {
  // The collection reports how many sections it added, so a call that finds no gaps causes no
  // repaint.
  if (FSections->FillGapsWith(skCut) > 0) update();
}

void TZelSectionBarBase::DeleteCutSecions() {
  if (FSections->RemoveSections(skCut) > 0) update();
}

// Deleting means turning the section into the opposite kind and letting consolidation settle it
// with its neighbours, so the time stays covered. An index of -1 stands for the selection, and an
// index out of range is ignored. Silent holds back only the message afterwards; the listener that
// may refuse the deletion is still asked.
void TZelSectionBarBase::DeleteSection(int index, bool SelectOther, bool Silent) {
  if (index == -1) {
    const TZelSection* sel = FSections->Selected();
    if (!sel) return;
    index = sel->Index();
  }
  if (index < 0 || index >= FSections->Count()) return;
  TZelSection* s = FSections->Items(index);
  bool accept = true;
  if (OnSectionDeleting) OnSectionDeleting(this, s, accept);
  if (!accept) return;
  switch (s->GetKind()) {
    case skKeep:
      s->SetKind(skCut);
      break;
    case skCut:
      s->SetKind(skKeep);
      break;
    default:
      ZEL_ASSERT(false, "Wrong case scenarion");
  }
  // The centre is taken now because consolidation may replace s; from there on the place is known
  // by its time and not by the pointer.
  const double centre = s->GetCenter();
  // Dropped before consolidating, so that the selection does not point at a section that may go
  // away.
  FSections->SetSelected(nullptr);
  FSections->FullConsolidation();
  if (!Silent && OnSectionDeleted) OnSectionDeleted(this);
  if (SelectOther) {
    TZelSection* now = FSections->FindFromPosition(centre);
    // PrevSection starts its search from the selection, so the section now covering the old place
    // has to be selected first. If only keeps are editable, a deleted keep has become a cut, and
    // the search goes back to the nearest editable section, wrapping round at the start.
    FSections->SetSelected(now);
    if (now &&
        ((now->GetKind() == skCut && FEditKeepSections) || (now->GetKind() == skKeep && FEditCutSections))) {
      TZelSection* other = nullptr;
      FSections->SetSelected(PrevSection(other, true) ? other : nullptr);
    }
  }
  repaint();
}

// Finds the next editable section after the selection, or the first editable one if nothing is
// selected, and does not select it. With Cycle, a search that runs off the end clears the
// selection and starts again from the first section, so the call can change the selection even
// when it fails. If the selected section is the only editable one, the second round returns it
// again.
bool TZelSectionBarBase::NextSection(TZelSection*& vSection, bool Cycle) {
  for (int round = 0; round < 2; ++round) {
    const TZelSection* sel = FSections->Selected();
    TZelSection* s = sel ? sel->NextSection() : FSections->First();
    while (s && !Editable(s)) s = s->NextSection();
    if (s) {
      vSection = s;
      return true;
    }
    // Without a selection, the first round has already started at the first section, so a second
    // would repeat the same walk.
    if (!Cycle || FSections->Count() == 0 || !sel) break;
    FSections->SetSelected(nullptr);
  }
  vSection = nullptr;
  return false;
}

// Mirror of NextSection: searches towards the start and, with Cycle, goes on from the last
// section. It clears the selection under the same conditions.
bool TZelSectionBarBase::PrevSection(TZelSection*& vSection, bool Cycle) {
  for (int round = 0; round < 2; ++round) {
    const TZelSection* sel = FSections->Selected();
    TZelSection* s = sel ? sel->PreviousSection() : FSections->Last();
    while (s && !Editable(s)) s = s->PreviousSection();
    if (s) {
      vSection = s;
      return true;
    }
    if (!Cycle || FSections->Count() == 0 || !sel) break;
    FSections->SetSelected(nullptr);
  }
  vSection = nullptr;
  return false;
}

// Opens a cut whose other end is still to come; EndCutSection closes it. The selection goes first
// because the left handle now belongs to the cut's start. The flag is set directly, as the call
// below repaints anyway.
void TZelSectionBarBase::StartCutSection(double StartPos) {
  FEditedSection->SetSection(nullptr);
  FCutInProgress = true;
  SetStartCutPosition(StartPos == kAtCursor ? FCursor->Position() : StartPos);
}

void TZelSectionBarBase::EndCutSection(double EndPos) {
  if (EndPos == kAtCursor) EndPos = FCursor->Position();
  // The mode ends before the length is checked, so a cut without length leaves no pending state
  // behind.
  SetCutInProgress(false);
  if (EndPos == FStartCutPosition) return;
  // The end may lie before the start: starting at 80 and ending at 50 cuts 50..80.
  AddCut(std::min(EndPos, FStartCutPosition), std::max(EndPos, FStartCutPosition));
}

// Moves one end of the edited section by one nudge step, following the same path as a drag: ask
// the listener, set the time, consolidate, scroll, report.
void TZelSectionBarBase::Nudge(bool timeIn, bool forward) {
  TZelSection* S = FEditedSection->Section();
  if (!S) return;
  const double N = FSlider->NudgeSize(), in = S->GetTimeIn(), out = S->GetTimeOut();
  double newIn = in, newOut = out;
  if (timeIn)
    newIn = forward ? std::min(in + N, out - 1) : std::max(in - N, FMin);
  else
    newOut = forward ? std::min(out + N, FMax) : std::max(out - N, in + 1);
  const EMouseDragState state = timeIn ? mdsDragLeft : mdsDragRight;
  bool accept = true;
  if (OnSectionChanging) OnSectionChanging(this, S, newIn, newOut, state, accept);
  if (!accept) return;
  if (timeIn)
    FEditedSection->SetTimeIn(newIn);
  else
    FEditedSection->SetTimeOut(newOut);
  if (AutoConsolidate) {
    // S may no longer exist after consolidation, so the section is found again by the middle of
    // its new times. S must not be used below this point.
    const double c = (newIn + newOut) / 2;
    FSections->FullConsolidation();
    FSections->SetSelected(FSections->FindFromPosition(c));
  }
  // The bar counts as being dragged while it scrolls. The state has to be taken back on an
  // exception too, or later painting and input would act as if a drag were still going on.
  FMouseDragState = state;
  try {
    AutoScrollAction(state, in, out);
  } catch (...) {
    FMouseDragState = mdsIdle;
    throw;
  }
  FMouseDragState = mdsIdle;
  if (OnSectionChanged) OnSectionChanged(this, FEditedSection->Section(), state);
}

void TZelSectionBarBase::MoveCursorBy(double d) {
  FCursor->SetPosition(Clamp(FCursor->Position() + d));
  // Reports the position the cursor really has, which at a range limit is less than d away from
  // the old one.
  if (OnCusorManuallyChanged) OnCusorManuallyChanged(this, FCursor->Position());
}

// --- Painting ---

void TZelSectionBarBase::paintEvent(QPaintEvent*) {
  // Nothing may be drawn while SetSections is exchanging the collection; its final update() brings
  // the paint later.
  if (Locked) return;
  QPainter painter(this);
  try {
    PaintSectionBar(painter);
  } catch (const std::exception& e) {
    LogOnce(lgHandlerFailed, e.what());
  }
}

// Tells whether a section is drawn as hovered. During a drag this is the edited section, wherever
// the pointer is. Otherwise it is the editable section under the pointer, unless the cursor grab
// or a handle lies above it there.
bool TZelSectionBarBase::SectionHovered(TZelSection* s) {
  if (FMouseDragState != mdsIdle) return FMouseDown && s == FEditedSection->Section();
  // INT_MIN is what leaveEvent stores when the pointer is outside the widget.
  if (FPointer.x() == INT_MIN || !Editable(s)) return false;
  TZelSection* hit = nullptr;
  bool changed = false;
  if (!SectionAtPoint(FPointer, hit, false, changed) || hit != s) return false;
  const EUnderMouse um = WhatsUnderMouse(FPointer);
  return um != umCursor && um != umSliderLeft && um != umSliderRight &&
         !RectContains(FSlider->RectLeftFlag, FPointer) && !RectContains(FSlider->RectRightFlag, FPointer);
}

void TZelSectionBarBase::PaintButton(QPainter& p, const TRect& r, int arrow, bool enabled,
                                     const QString& text) {
  // Hidden or empty rectangles draw nothing, so callers can pass a nudge without checking whether
  // it is shown.
  if (r == kNoCursorRect || r.Right <= r.Left) return;
  QStyleOptionButton opt;
  opt.initFrom(this);
  opt.rect = ToQRect(r);
  opt.state = QStyle::State_Raised;
  if (enabled) opt.state |= QStyle::State_Enabled;
  style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, &p, this);
  // A text replaces the arrows; the arrow argument is then ignored.
  if (!text.isEmpty()) {
    p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(opt.rect, Qt::AlignCenter, text);
    return;
  }
  // arrow: -1 left, 1 right, 0 both (the grab)
  QStyleOption a = opt;
  const QRect inner = opt.rect.adjusted(1, 1, -1, -1);
  if (arrow == 0) {
    // The second arrow takes the odd pixel: an inner width of 9 splits into 4 and 5.
    a.rect = QRect(inner.left(), inner.top(), inner.width() / 2, inner.height());
    style()->drawPrimitive(QStyle::PE_IndicatorArrowLeft, &a, &p, this);
    a.rect = QRect(inner.left() + inner.width() / 2, inner.top(), inner.width() - inner.width() / 2,
                   inner.height());
    style()->drawPrimitive(QStyle::PE_IndicatorArrowRight, &a, &p, this);
  } else {
    a.rect = inner;
    style()->drawPrimitive(arrow < 0 ? QStyle::PE_IndicatorArrowLeft : QStyle::PE_IndicatorArrowRight, &a, &p,
                           this);
  }
}

void TZelSectionBarBase::PaintSection(QPainter& p, TZelSection* s, int top, int bottom) {
  const double lower = ZoomLowerBound(), upper = ZoomUpperBound();
  // The rectangle is cut to the visible window: a section of 50..150 with 100..200 visible is
  // drawn as 100..150. The draw callbacks get this cut rectangle together with the full times.
  const int x0 = ZoomTimeToPixel(std::max(s->GetTimeIn(), lower));
  const int x1 = ZoomTimeToPixel(std::min(s->GetTimeOut(), upper));
  const QRect r(x0, top, x1 - x0, bottom - top);
  const bool selected = s == FEditedSection->Section();
  const bool hovered = SectionHovered(s);
  // A custom painter replaces the standard look altogether, while OnAfterSectionDraw further down
  // runs in both cases and can add to either.
  if (OnSectionDraw) {
    OnSectionDraw(this, p, r, s, s->GetTimeIn(), s->GetTimeOut(), s->GetKind(), selected, hovered);
  } else {
    // Stays in use for a kind that is neither keep nor cut, which makes such a section stand out
    // on screen.
    TColor c = clFuchsia;
    switch (s->GetKind()) {
      case skKeep:
        c = selected ? FColors->SectionSelected() : FColors->Section();
        break;
      case skCut:
        c = FColors->SectionCut;
        break;
      default:
        LogOnce(lgOtherKindDrawn, "Wrong case");
        break;
    }
    // A selected cut is hatched, but shows the hover gradient when pointed at. While the cursor is
    // hovered or dragged the pointer means the cursor, so the hatching stays.
    const bool cursorBusy = FCursor->Hovered || FMouseDragState == mdsDragCursor;
    if (selected && s->GetKind() == skCut && (!hovered || cursorBusy)) {
      const QRect fill = r.adjusted(1, 0, 0, 0);
      HatchFill(p, fill, ToQColor(FColors->SectionCut), ToQColor(FColors->SectionCutSelected()),
                Qt::DiagCrossPattern);
      p.setPen(Lighter(FColors->SectionCutSelected(), -80));
      p.setBrush(Qt::NoBrush);
      // With a thin pen, drawRect covers one pixel more than the rectangle's width and height,
      // hence the outline is made one smaller here and in the other outlines.
      if (fill.width() > 1) p.drawRect(fill.adjusted(0, 0, -1, -1));
    } else if (r.width() > 0) {
      p.setPen(Lighter(c, -20));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(0, 0, -1, -1));
      const QRect in = r.adjusted(2, 2, -2, -2);
      if (!hovered)
        Gradient(p, in, Lighter(c, -30), ToQColor(c), true);
      else if (FMouseDown)
        Gradient(p, in, ToQColor(c), Lighter(c, 40), true);
      else
        Gradient(p, in, Lighter(c, 40), ToQColor(c), true);
    }
  }
  if (OnAfterSectionDraw)
    OnAfterSectionDraw(this, p, r, s, s->GetTimeIn(), s->GetTimeOut(), s->GetKind(), selected, hovered);
}

// Puts the start and end times below their handles, with a minus and a plus button at the sides in
// npBottom mode, and records text and button rectangles for later clicks.
void TZelSectionBarBase::PaintTimeTexts(QPainter& p, int left, int right) {
  TZelSectionBarSlider& sl = *FSlider;
  const int HB = sl.HeightBottom(), top = height() - BottomStrip(), W = width();
  const bool buttons = sl.ShowNudgeButtons() == npBottom;
  const QFont f = FontFittingHeight(sl.Font(), HB - 2);
  const QFontMetrics fm(f);
  const QString texts[2] = {QString::fromStdString(FEditedSection->StrTimeIn()),
                            QString::fromStdString(FEditedSection->StrTimeOut())};
  const int centres[2] = {left, right};
  int x[2], w[2];
  for (int i = 0; i < 2; ++i) {
    w[i] = fm.horizontalAdvance(texts[i]) + 4 + (buttons ? 2 * HB : 0);
    // Centred below the handle but kept inside the widget; the inner max keeps the clamp limits
    // valid when the block is wider than the widget.
    x[i] = std::clamp(centres[i] - w[i] / 2, 0, std::max(0, W - w[i]));
  }
  if (x[0] + w[0] > x[1]) {  // side by side, meeting midway between the handles
    const int mid = (left + right) / 2;
    // Handles at 100 and 120 with blocks 60 wide would give 70..130 and 90..150, so they are put
    // at 50..110 and 110..170 instead. The limit for the first block also reserves room for the
    // second, so both stay together at the right edge.
    x[0] = std::clamp(mid - w[0], 0, std::max(0, W - w[0] - w[1]));
    x[1] = std::clamp(x[0] + w[0], 0, std::max(0, W - w[1]));
  }
  p.setFont(f);
  for (int i = 0; i < 2; ++i) {
    const bool isLeft = i == 0;
    const TRect block{x[i], top, x[i] + w[i], top + HB};
    const TRect text{block.Left + (buttons ? HB : 0), top, block.Right - (buttons ? HB : 0), top + HB};
    (isLeft ? sl.RectLeftText : sl.RectRightText) = text;
    if (buttons) {
      const TRect minus{block.Left, top, block.Left + HB, top + HB},
          plus{text.Right, top, block.Right, top + HB};
      (isLeft ? sl.RectLeftLowerNudge : sl.RectRightLowerNudge) = minus;
      (isLeft ? sl.RectLeftUpperNudge : sl.RectRightUpperNudge) = plus;
      PaintButton(p, minus, 0, isLeft ? sl.LeftLowerNudgeEnabled : sl.RightLowerNudgeEnabled, "-");
      PaintButton(p, plus, 0, isLeft ? sl.LeftUpperNudgeEnabled : sl.RightUpperNudgeEnabled, "+");
      // PaintButton draws with the same painter, so the label font is set again before the time is
      // written.
      p.setFont(f);
    }
    if (sl.ShowTimes()) {
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(ToQRect(text), Qt::AlignCenter, texts[i]);
    }
  }
}

void TZelSectionBarBase::PaintHandles(QPainter& p, TZelSection* s, int top, int bottom) {
  TZelSectionBarSlider& sl = *FSlider;
  // PaintSectionBar has just marked both handles as hidden, so this has to run before paintHandle
  // below, which reads the visible and enabled flags.
  FEditedSection->UpdateSliderStates();
  const int Wd = sl.Width(), HT = sl.HeightTop(), pT = FPadding->Top(), hitBottom = height() - BottomStrip();
  // The left handle ends at the start time and the right one begins at the end time, so both lie
  // outside the section. The limits keep a handle inside the widget when its time is at or beyond
  // the edge.
  const int left = std::max(ZoomTimeToPixel(s->GetTimeIn()), Wd);
  const int right =
      std::min(ZoomTimeToPixel(s->GetTimeOut()), std::min(ZoomTimeToPixel(FMax), width()) - (Wd + 1));
  // The hit area is wider than the drawn handle on the outer side only: with a width of 6, a
  // tolerance of 3 and left at 100, it runs from 91 to 100. It starts at the top of the widget and
  // so includes the strip above the row.
  sl.RectLeft = TRect{left - Wd - sl.HitTolerance, 0, left, hitBottom};
  sl.RectRight = TRect{right, 0, right + Wd + sl.HitTolerance, hitBottom};
  const bool top_ = sl.ShowNudgeButtons() == npTop;
  // With the nudges on top, a lower and an upper button sit on either side of each handle, and the
  // flag area spans both. In the other modes the flag is a plain grip on the outer side.
  if (top_) {
    sl.RectLeftLowerNudge = TRect{left - Wd - HT, pT, left - Wd, pT + HT};
    sl.RectLeftUpperNudge = TRect{left, pT, left + HT, pT + HT};
    sl.RectLeftFlag = TRect{sl.RectLeftLowerNudge.Left, pT, sl.RectLeftUpperNudge.Right, pT + HT};
    sl.RectRightLowerNudge = TRect{right - HT, pT, right, pT + HT};
    sl.RectRightUpperNudge = TRect{right + Wd, pT, right + Wd + HT, pT + HT};
    sl.RectRightFlag = TRect{sl.RectRightLowerNudge.Left, pT, sl.RectRightUpperNudge.Right, pT + HT};
  } else {
    sl.RectLeftFlag = TRect{left - Wd - HT, pT, left - Wd, pT + HT};
    sl.RectRightFlag = TRect{right + Wd, pT, right + Wd + HT, pT + HT};
  }
  TColor c = clFuchsia;
  switch (s->GetKind()) {
    case skKeep:
      c = FColors->Slider();
      break;
    case skCut:
      c = FColors->SliderCut();
      break;
    default:
      break;
  }
  const QColor fill = Lighter(c, -20), outline = Lighter(c, -80);
  auto paintHandle = [&](bool isLeft) {
    if (!(isLeft ? sl.LeftSliderVisible : sl.RightSliderVisible)) return;
    const int x = isLeft ? left - Wd : right;
    p.fillRect(QRect(x, top, Wd, bottom - top), fill);
    if (sl.ShowTop()) {
      const TRect& flag = isLeft ? sl.RectLeftFlag : sl.RectRightFlag;
      p.fillRect(QRect(x, pT, Wd, top - pT), fill);
      if (top_) {
        PaintButton(p, isLeft ? sl.RectLeftLowerNudge : sl.RectRightLowerNudge, -1,
                    isLeft ? sl.LeftLowerNudgeEnabled : sl.RightLowerNudgeEnabled);
        PaintButton(p, isLeft ? sl.RectLeftUpperNudge : sl.RectRightUpperNudge, 1,
                    isLeft ? sl.LeftUpperNudgeEnabled : sl.RightUpperNudgeEnabled);
      } else {
        p.fillRect(ToQRect(flag), fill);
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawRect(ToQRect(flag).adjusted(0, 0, -1, -1));
      }
    }
  };
  // A hovered or dragged handle lies over the other one.
  sl.LeftSliderHovered = RectContains(sl.RectLeft, FPointer) || RectContains(sl.RectLeftFlag, FPointer);
  sl.RightSliderHovered = RectContains(sl.RectRight, FPointer) || RectContains(sl.RectRightFlag, FPointer);
  const bool leftOnTop = sl.LeftSliderHovered || FMouseDragState == mdsDragLeft;
  // The argument picks the handle, and the first call draws the one that ends up below. That is
  // the left one unless it is hovered or dragged.
  paintHandle(!leftOnTop);
  paintHandle(leftOnTop);
  if (sl.ShowBottom() && (sl.ShowTimes() || sl.ShowNudgeButtons() == npBottom))
    PaintTimeTexts(p, left, right);
}

// Shows an unfinished cut as a hatched stretch between its start and the track cursor, with the
// left handle standing at the start. The right handle is not used in this mode.
void TZelSectionBarBase::PaintPendingCut(QPainter& p, int top, int bottom) {
  TZelSectionBarSlider& sl = *FSlider;
  const int Wd = sl.Width(), x = ZoomTimeToPixel(FStartCutPosition),
            cx = ZoomTimeToPixel(FCursor->Position());
  sl.RectLeft = TRect{x - Wd - sl.HitTolerance, 0, x, height() - BottomStrip()};
  // Must be set here, because the last step of PaintSectionBar clears the areas of a handle that
  // is not visible, and the start could then not be dragged.
  sl.LeftSliderVisible = true;
  sl.LeftLowerNudgeEnabled = FStartCutPosition > FMin;
  sl.LeftUpperNudgeEnabled = FStartCutPosition < FMax;
  // The cursor may be on either side of the start: a start at pixel 200 and a cursor at 150 give a
  // stretch from 150 with a width of 50.
  const QRect stretch(std::min(x, cx), top, std::abs(cx - x), bottom - top);
  HatchFill(p, stretch, ToQColor(FColors->SectionCut), ToQColor(FColors->SectionCutSelected()),
            Qt::DiagCrossPattern);
  if (stretch.width() > 1) {
    p.setPen(ToQColor(FColors->Cursor()));
    p.setBrush(Qt::NoBrush);
    p.drawRect(stretch.adjusted(0, 0, -1, -1));
  }
  const QColor fill = Lighter(FColors->SliderCut(), -20);
  p.fillRect(QRect(x - Wd, FPadding->Top(), Wd, bottom - FPadding->Top()), fill);
  const int HT = sl.HeightTop(), pT = FPadding->Top();
  sl.RectLeftFlag = TRect{x - Wd - HT, pT, x - Wd, pT + HT};
  if (sl.ShowNudgeButtons() == npTop) {
    sl.RectLeftLowerNudge = sl.RectLeftFlag;
    sl.RectLeftUpperNudge = TRect{x, pT, x + HT, pT + HT};
    sl.RectLeftFlag.Right = sl.RectLeftUpperNudge.Right;
  }
  if (!sl.ShowTop()) return;
  if (sl.ShowNudgeButtons() == npTop) {
    PaintButton(p, sl.RectLeftLowerNudge, -1, sl.LeftLowerNudgeEnabled);
    PaintButton(p, sl.RectLeftUpperNudge, 1, sl.LeftUpperNudgeEnabled);
  } else {
    p.fillRect(ToQRect(sl.RectLeftFlag), fill);
    p.setPen(Lighter(FColors->SliderCut(), -80));
    p.setBrush(Qt::NoBrush);
    p.drawRect(ToQRect(sl.RectLeftFlag).adjusted(0, 0, -1, -1));
  }
}

// Decides whether the step buttons beside the cursor grab are shown, and records their rectangles.
// The left rectangle from the last paint serves as memory of whether they were shown, so nothing
// may clear it earlier in the paint while the cursor is visible.
void TZelSectionBarBase::PlaceCursorNudges() {
  TZelSectionCursor& c = *FCursor;
  const bool idle = FMouseDragState == mdsIdle && !FMouseDown;
  const int w = 2 * c.Width() + 8;
  const TRect left{c.RectGrab.Left - 2 - w, c.RectGrab.Top, c.RectGrab.Left - 2, c.RectGrab.Bottom};
  const TRect right{c.RectGrab.Right + 2, c.RectGrab.Top, c.RectGrab.Right + 2 + w, c.RectGrab.Bottom};
  const bool wasShown = !(c.RectLeftNudge == kNoCursorRect);
  bool shown = false;
  if (c.ShowNudges && idle) {
    const TRect band{left.Left, left.Top, right.Right, left.Bottom};
    // They appear when the pointer is on the grab, and then stay while it is anywhere between
    // their outer edges. If the grab alone counted, they would vanish on the way to them, across
    // the gap of two pixels.
    shown = wasShown ? RectContains(band, FPointer) : RectContains(c.RectGrab, FPointer);
  } else if (c.ShowNudges && wasShown) {
    shown = false;
  }
  c.RectLeftNudge = shown ? left : kNoCursorRect;
  c.RectRightNudge = shown ? right : kNoCursorRect;
}

void TZelSectionBarBase::PaintCursor(QPainter& p) {
  TZelSectionCursor& c = *FCursor;
  p.fillRect(ToQRect(c.RectMain), ToQColor(FColors->Cursor()));
  PaintButton(p, c.RectGrab, 0, true);
  PaintButton(p, c.RectLeftNudge, -1, c.Position() > FMin);
  PaintButton(p, c.RectRightNudge, 1, c.Position() < FMax);
  // Cleared before the early return, so that a hidden time text leaves no area that still takes
  // clicks.
  c.RectText = c.RectTextLowerNudge = c.RectTextUpperNudge = kNoCursorRect;
  if (!FSlider->ShowBottom() || !c.ShowBottomTime()) return;
  const int HB = FSlider->HeightBottom(), y = height() - BottomStrip(), W = width();
  const QFont f = FontFittingHeight(FSlider->Font(), HB - 2);
  const QString text = QString::fromStdString(GetStrTime(c.Position()));
  const int tw = QFontMetrics(f).horizontalAdvance(text) + 4, nudges = c.ShowBottomNudges() ? HB : 0;
  const int total = tw + 2 * nudges;
  // Centred below the cursor line and kept inside the widget: with a width of 400 and a block of
  // 60, a cursor at 10 gives 0 and one at 390 gives 340.
  const int x0 = std::clamp(c.RectMain.Left - total / 2, 0, std::max(0, W - total));
  c.RectText = TRect{x0 + nudges, y, x0 + nudges + tw, y + HB};
  if (nudges) {
    c.RectTextLowerNudge = TRect{x0, y, x0 + HB, y + HB};
    c.RectTextUpperNudge = TRect{c.RectText.Right, y, c.RectText.Right + HB, y + HB};
    PaintButton(p, c.RectTextLowerNudge, -1, c.Position() > FMin);
    PaintButton(p, c.RectTextUpperNudge, 1, c.Position() < FMax);
  }
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(ToQRect(c.RectText), Qt::AlignCenter, text);
}

// Paints from back to front and renews the hit areas on the way. The cursor's geometry is settled
// before the sections, because their hover look depends on it, although the cursor itself is drawn
// near the end so that it lies on top.
void TZelSectionBarBase::PaintSectionBar(QPainter& p) {
  const int H = height(), hT = TopStrip(), hB = BottomStrip(), top = hT, bottom = H - hB;
  // W is the right edge of the row and not a width: a padding of 10 and 400 usable pixels give
  // 410.
  const int padL = FPadding->Left(), W = padL + UsableWidth();
  const QColor B = ToQColor(FColors->Background());
  TZelSectionCursor& c = *FCursor;
  TZelSectionBarSlider& sl = *FSlider;

  // 1. Background.
  p.fillRect(rect(), B);

  // 2. Track cursor geometry.
  c.RectMain = c.RectGrab = kNoCursorRect;
  // A visible cursor keeps its nudge rectangles from the last paint here, since PlaceCursorNudges
  // still has to read them.
  if (!c.Visible()) c.RectLeftNudge = c.RectRightNudge = kNoCursorRect;
  if (c.Visible()) {
    // m is the middle of the sections row: a height of 100 with strips of 20 above and 10 below
    // gives 55, halfway between 20 and 90.
    const int X = ZoomTimeToPixel(c.Position()), m = (H + hT - hB) / 2, Wc = c.Width();
    c.RectMain = TRect{X, hT, X + 1, bottom};
    // Symmetric about the line, which is one pixel wide: a cursor width of 3 gives X-5 to X+6, 11
    // pixels in all.
    c.RectGrab = TRect{X - Wc - 2, m - Wc - 2, X + 1 + Wc + 2, m + Wc + 2};
    PlaceCursorNudges();
  }
  // Needs the rectangles placed just above. The grab does not count during other drags, so a
  // handle dragged across it does not light up the cursor.
  c.Hovered =
      c.Visible() && ((RectContains(c.RectGrab, FPointer) &&
                       (FMouseDragState == mdsIdle || FMouseDragState == mdsDragCursor)) ||
                      RectContains(c.RectLeftNudge, FPointer) || RectContains(c.RectRightNudge, FPointer));

  // The handle areas start out empty in each paint. If no handles are painted further down, none
  // from an earlier selection can be grabbed.
  sl.ClearHandle(true);
  sl.ClearHandle(false);
  sl.RectLeftText = sl.RectRightText = kNoCursorRect;
  sl.LeftSliderVisible = sl.RightSliderVisible = false;

  if (FSections->Count() == 0) {
    // 3. Nothing to edit: the whole row is out of range.
    const QRect r(padL, top, W - padL, bottom - top);
    HatchFill(p, r, ToQColor(FColors->OutOfRange()), Lighter(FColors->OutOfRange(), 50), Qt::BDiagPattern);
  } else {
    // 4. Sections, the edited one or the pending cut last.
    const double lower = ZoomLowerBound(), upper = ZoomUpperBound();
    p.fillRect(QRect(padL, top, std::min(ZoomTimeToPixel(FMin), W) - padL, bottom - top), B);
    TZelSection* edited = FEditedSection->Section();
    for (int i = 0; i < FSections->Count(); ++i) {
      TZelSection* s = FSections->Items(i);
      // The edited section is left for later so that its outline and handles lie over its
      // neighbours.
      if (s != edited && s->Intersects(lower, upper)) PaintSection(p, s, top, bottom);
    }
    if (FCutInProgress) {
      PaintPendingCut(p, top, bottom);
    } else if (edited && edited->Intersects(lower, upper)) {
      PaintSection(p, edited, top, bottom);
      if (Editable(edited)) PaintHandles(p, edited, top, bottom);
    }
    const int xMax = std::min(W, ZoomTimeToPixel(FMax));
    // Covers what was drawn beyond the end of the range, for instance by a section or handle that
    // reaches past it.
    p.fillRect(QRect(xMax, top, W - xMax, bottom - top), B);
  }

  // 7. Where AddCut with the defaults would cut.
  if (c.ShowCutGuideLines()) {
    // Has to match the AddCut overload that takes a position and a duration. Values other than
    // cpCenter and cpEnd are drawn like cpStart.
    const double P = c.Position(), S = CutDefaultSize;
    double a = P, b = P + S;
    if (CutDefaultPosition == cpCenter) a = P - S / 2, b = P + S / 2;
    if (CutDefaultPosition == cpEnd) a = P - S, b = P;
    for (const double t : {a, b})
      p.fillRect(QRect(ZoomTimeToPixel(t), top, c.Width(), bottom - top), ToQColor(FColors->SliderCut()));
  }

  // 8. The track cursor.
  if (c.Visible()) PaintCursor(p);

  // 9. Hidden handles leave no hit areas; without nudge buttons only the nudges go.
  for (const bool left : {true, false}) {
    // Comes last because PaintHandles fills in the areas of both handles before it looks at
    // whether they are visible.
    if (!(left ? sl.LeftSliderVisible : sl.RightSliderVisible)) {
      sl.ClearHandle(left);
    } else if (sl.ShowNudgeButtons() == npNowhere) {
      (left ? sl.RectLeftLowerNudge : sl.RectRightLowerNudge) = kNoCursorRect;
      (left ? sl.RectLeftUpperNudge : sl.RectRightUpperNudge) = kNoCursorRect;
    }
  }
}

// --- Input ---
// Every handler logs what goes wrong instead of letting it out: an exception leaving a Qt event
// handler ends the program.

bool TZelSectionBarBase::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    std::string text;
    try {
      text = HintAt(help->pos());
    } catch (const std::exception& ex) {
      // The text stays empty after a failure, so the widget's own tooltip is used below.
      LogOnce(lgHandlerFailed, ex.what());
    }
    if (!text.empty())
      QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
    else if (!toolTip().isEmpty())
      QToolTip::showText(help->globalPos(), toolTip(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(e);
}

void TZelSectionBarBase::SelectEditable(QPoint p) {
  // Starts with the present selection, so that changed means a different section was hit. On a
  // miss the selection stays, although hit is then null.
  TZelSection* hit = FEditedSection->Section();
  bool changed = false;
  if (SectionAtPoint(p, hit, true, changed) && changed) FEditedSection->SetSection(hit);
}

void TZelSectionBarBase::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  try {
    if (e->button() == Qt::LeftButton) {
      FMouseDown = true;
      setFocus(Qt::MouseFocusReason);
      FMouseOriginalPos = p;
      FLastMousePos = p;
      // A press decides nothing yet. Whether it becomes a drag or a click is settled by the moves
      // that follow or by the release.
      FMouseDragState = mdsIdle;
      update();
    } else if (e->button() == Qt::RightButton && !(e->buttons() & Qt::LeftButton)) {
      // The right button selects at once, without waiting for the release, but not while the left
      // button is held, so it cannot change the section in the middle of a drag.
      setFocus(Qt::MouseFocusReason);
      TZelSection* before = FEditedSection->Section();
      SelectEditable(p);
      if (FEditedSection->Section() != before) update();
    }
  } catch (const std::exception& ex) {
    LogOnce(lgHandlerFailed, ex.what());
  }
  if (OnMouseDown) OnMouseDown(this, e);
}

void TZelSectionBarBase::UpdatePointerShape(QPoint p, Qt::KeyboardModifiers mods) {
  const TZelSectionBarSlider& sl = *FSlider;
  const TZelSectionCursor& c = *FCursor;
  // In npTop mode the flag area holds the nudge buttons and must not act as a grip. StartDrag
  // makes the same test; the two have to stay in step, or the pointer would promise a drag that
  // does not start.
  const bool flagsGrab = sl.ShowNudgeButtons() != npTop;
  TZelSection* hit = nullptr;
  bool changed = false;
  Qt::CursorShape shape = Qt::ArrowCursor;
  if ((mods & Qt::ShiftModifier) && SectionAtPoint(p, hit, true, changed)) {
    shape = Qt::SizeAllCursor;
  } else if (RectContains(sl.RectLeft, p) || RectContains(sl.RectRight, p) ||
             (flagsGrab && (RectContains(sl.RectLeftFlag, p) || RectContains(sl.RectRightFlag, p))) ||
             RectContains(c.RectGrab, p)) {
    shape = Qt::SizeHorCursor;
  } else if ((sl.LeftLowerNudgeEnabled && RectContains(sl.RectLeftLowerNudge, p)) ||
             (sl.LeftUpperNudgeEnabled && RectContains(sl.RectLeftUpperNudge, p)) ||
             (sl.RightLowerNudgeEnabled && RectContains(sl.RectRightLowerNudge, p)) ||
             (sl.RightUpperNudgeEnabled && RectContains(sl.RectRightUpperNudge, p)) ||
             (c.Position() > FMin && RectContains(c.RectTextLowerNudge, p)) ||
             (c.Position() < FMax && RectContains(c.RectTextUpperNudge, p))) {
    // Only nudges that can still move something get the hand, so a button at its limit keeps the
    // arrow.
    shape = Qt::PointingHandCursor;
  }
  setCursor(shape);
}

// For a section of 0..100 covering the whole range, opening the end at t = 80 leaves 0..80 and
// adds 80..100 of the other kind. With shift set, t is ignored and the neighbour is one unit long,
// 99..100.
void TZelSectionBarBase::OpenRangeEnd(bool atEnd, double t, bool shift) {
  // The edited section S at a range end gets a neighbour of the other kind there, so that its
  // end can move inward: S's end goes to t and the neighbour covers t to the range end.
  TZelSection* S = FEditedSection->Section();
  if (!S) return;
  if (S->GetKind() != skKeep && S->GetKind() != skCut) {
    LogOnce(lgOpenNextToOther, "Wrong case scenario");
    return;
  }
  const ESectionKind other = S->GetKind() == skKeep ? skCut : skKeep;
  const double lb = FSections->GetLowerBound(), ub = FSections->GetUpperBound();
  if (atEnd) {
    const double from = shift ? ub - 1 : t;
    // Shortened before the neighbour goes in, so the two never overlap. The neighbour is then
    // added at the very end, or at index 0 in the other branch, which keeps the collection in time
    // order.
    S->SetTimeOut(from);
    FSections->InsertSection(from, ub, FSections->Count(), other);
  } else {
    const double to = shift ? lb + 1 : t;
    S->SetTimeIn(to);
    FSections->InsertSection(lb, to, 0, other);
  }
  // The drag has to go on with S and not with the new neighbour.
  FSections->SetSelected(S);
}

// Picks the drag mode from the point p that was pressed, in order of priority: right handle, left
// handle, cursor grab, a section with Shift held, and last the bar itself. If nothing matches, the
// state stays idle and the next move tries again.
void TZelSectionBarBase::StartDrag(QPoint p, Qt::KeyboardModifiers mods) {
  const TZelSectionBarSlider& sl = *FSlider;
  const TZelSectionCursor& c = *FCursor;
  const bool flagsGrab = sl.ShowNudgeButtons() != npTop;
  TZelSection* S = FEditedSection->Section();
  // The press point decides what was grabbed, but a newly opened range end has to go where the
  // pointer is now. After the pointer has left the widget, p stands in for it.
  const double t = Clamp(ZoomPixelToTime(FPointer.x() == INT_MIN ? p.x() : FPointer.x()));
  TZelSection* hit = nullptr;
  bool changed = false;
  if (S && (RectContains(sl.RectRight, p) || (flagsGrab && RectContains(sl.RectRightFlag, p))) &&
      !c.Hovered) {
    FMouseDragState = mdsDragRight;
    // Without a following section the end sits at the end of the range and has nothing to move
    // against, so a neighbour is created first.
    if (!S->NextSection()) OpenRangeEnd(true, t, false);
  } else if ((S || FCutInProgress) &&
             (RectContains(sl.RectLeft, p) || (flagsGrab && RectContains(sl.RectLeftFlag, p))) &&
             !c.Hovered) {
    FMouseDragState = mdsDragLeft;
    if (!FCutInProgress && !S->PreviousSection()) OpenRangeEnd(false, t, false);
  } else if (c.Visible() && RectContains(c.RectGrab, p)) {
    FMouseDragState = mdsDragCursor;
  } else if ((mods & Qt::ShiftModifier) && SectionAtPoint(p, hit, true, changed)) {
    const bool other = hit != S;
    FEditedSection->SetSection(hit);
    FMouseDragState = mdsDragSection;
    // A one-unit section of the other kind opens at a range end, within Min..Max.
    if (!hit->PreviousSection() && FSections->GetLowerBound() < hit->GetTimeOut() - 1)
      OpenRangeEnd(false, 0, true);
    // Evaluated after the left end may have been opened, which moves the start. A section of
    // 0..100 becomes 1..99 between two one-unit neighbours, while in a range of 0..2 the left
    // opening leaves 1..2 and the right one is skipped.
    if (!hit->NextSection() && FSections->GetUpperBound() > hit->GetTimeIn() + 1) OpenRangeEnd(true, 0, true);
    if (other) update();
  } else if (InSectionsRow(p) && c.RectLeftNudge == kNoCursorRect) {
    FMouseDragState = mdsDragBar;
  }
  // The copy is taken after the range ends were opened, so it holds the times the drag really
  // starts from. DragTo measures section drags from it, and the release may restore it.
  if (!FCutInProgress && (FMouseDragState == mdsDragLeft || FMouseDragState == mdsDragRight ||
                          FMouseDragState == mdsDragSection))
    FEditedSection->PutIn(*FBackupSection);
}

void TZelSectionBarBase::DragTo(QPoint p) {
  const double t = Clamp(ZoomPixelToTime(p.x()));
  TZelSection* S = FEditedSection->Section();
  switch (FMouseDragState) {
    case mdsDragLeft:
    case mdsDragRight: {
      const bool left = FMouseDragState == mdsDragLeft;
      // The start of a pending cut is not a section yet, so it has its own listener and needs no
      // edited section.
      if (left && FCutInProgress) {
        bool allow = true;
        if (OnSingleSliderChanging) OnSingleSliderChanging(this, t, allow);
        if (allow) SetStartCutPosition(t);
      } else if (S) {
        const double in = S->GetTimeIn(), out = S->GetTimeOut();
        bool accept = true;
        if (OnSectionChanging)
          OnSectionChanging(this, S, left ? t : in, left ? out : t, FMouseDragState, accept);
        if (!accept) break;
        // The end may be dragged past the other one here; the release sorts that out.
        if (left)
          FEditedSection->SetTimeIn(t);
        else
          FEditedSection->SetTimeOut(t);
        AutoScrollAction(FMouseDragState, in, out);
      }
      break;
    }
    case mdsDragSection: {
      if (!S) break;
      const int U = UsableWidth();
      // Measured from the press point and applied to the backup, not added to the last position,
      // so rounding and refused moves do not pile up. With 1000 units over 500 pixels, a move of
      // 30 pixels is 60 units, and 200..300 becomes 260..360.
      const double d =
          U == 0 ? 0 : (ZoomUpperBound() - ZoomLowerBound()) / U * (p.x() - FMouseOriginalPos.x());
      const double lb = FSections->GetLowerBound(), ub = FSections->GetUpperBound();
      // Each end is limited on its own, so a section pushed against the range end gets shorter but
      // keeps at least one unit: in 0..100, 60..90 moved by 30 becomes 90..100. Dragging back
      // restores the length, since the backup is unchanged.
      const double newIn = std::clamp(FBackupSection->GetTimeIn() + d, lb, std::max(lb, ub - 1));
      const double newOut = std::clamp(FBackupSection->GetTimeOut() + d, std::min(ub, lb + 1), ub);
      const TZelSection* next = S->NextSection();
      const TZelSection* after = next ? next->NextSection() : nullptr;
      const TZelSection* prev = S->PreviousSection();
      const TZelSection* before = prev ? prev->PreviousSection() : nullptr;
      // The section may run over its direct neighbours, but the move is refused if it would pass
      // the far end of the section beyond the neighbour.
      if ((after && after->GetTimeOut() < newOut) || (before && before->GetTimeIn() > newIn)) break;
      const double in = S->GetTimeIn(), out = S->GetTimeOut();
      bool accept = true;
      if (OnSectionChanging) OnSectionChanging(this, S, newIn, newOut, mdsDragSection, accept);
      if (!accept) break;
      FEditedSection->SetTimeIn(newIn);
      FEditedSection->SetTimeOut(newOut);
      AutoScrollAction(mdsDragSection, in, out);
      break;
    }
    case mdsDragBar: {
      if (p.x() == FLastMousePos.x()) break;
      // Taken from the previous move and not from the press, as FZoomCenter has already absorbed
      // the earlier steps.
      FLastDragDelta = p.x() - FLastMousePos.x();
      const int U = UsableWidth();
      SetZoomCenter(U == 0
                        ? (FMax - FMin) / 2
                        : std::clamp(FZoomCenter + (ZoomUpperBound() - ZoomLowerBound()) / U * FLastDragDelta,
                                     FMin, FMax));
      break;
    }
    case mdsDragCursor:
      FCursor->SetPosition(t);
      // Passes on the cursor's own position, read back after the move.
      if (OnCusorManuallyChanging) OnCusorManuallyChanging(this, FCursor->Position());
      break;
    case mdsIdle:
      break;
  }
}

void TZelSectionBarBase::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Stored before anything else, because StartDrag and the hover tests of the next paint read it.
  FPointer = p;
  try {
    if (p != FLastMousePos) {
      if (!FMouseDown) {
        UpdatePointerShape(p, e->modifiers());
        update();
      } else {
        // StartDrag gets the press point, so a handle grabbed at its edge is still recognized
        // after the pointer has moved off it. DragTo then runs in the same event and does nothing
        // if no mode was found.
        if (FMouseDragState == mdsIdle &&
            std::hypot(p.x() - FMouseOriginalPos.x(), p.y() - FMouseOriginalPos.y()) >= kDragStart)
          StartDrag(FMouseOriginalPos, e->modifiers());
        DragTo(p);
      }
      // Updated after DragTo, which needs the old value to work out how far the bar was dragged.
      FLastMousePos = p;
    }
  } catch (const std::exception& ex) {
    LogOnce(lgHandlerFailed, ex.what());
  }
  if (OnMouseMove) OnMouseMove(this, e);
}

// Handles a press and release without a drag. The first match wins, in an order that puts the
// cursor's nudges first and the handles before the section below them.
void TZelSectionBarBase::ClickAt(QPoint p) {
  const TZelSectionCursor& c = *FCursor;
  const TZelSectionBarSlider& sl = *FSlider;
  const double N = sl.NudgeSize();
  TZelSection* hit = FEditedSection->Section();
  bool changed = false;
  if (RectContains(c.RectLeftNudge, p) || RectContains(c.RectRightNudge, p)) {
    MoveCursorBy(RectContains(c.RectLeftNudge, p) ? -N : N);
  } else if (RectContains(sl.RectLeft, p) || RectContains(sl.RectRight, p)) {
    // A click on a handle changes nothing by itself; it is reported together with the side, true
    // for the left one.
    if (OnFlagClicked) OnFlagClicked(this, FEditedSection->Section(), RectContains(sl.RectLeft, p));
  } else if (SectionAtPoint(p, hit, true, changed)) {
    FEditedSection->SetSection(hit);
  } else if ((c.Position() > FMin && RectContains(c.RectTextLowerNudge, p)) ||
             (c.Position() < FMax && RectContains(c.RectTextUpperNudge, p))) {
    MoveCursorBy(RectContains(c.RectTextLowerNudge, p) ? -N : N);
    if (OnCurseNudgeClick) OnCurseNudgeClick(this);
  } else {
    bool nudged = true;
    // The enabled flags are tested along with the areas, so a click on a button at its limit has
    // no effect and is not reported.
    if (sl.LeftLowerNudgeEnabled && RectContains(sl.RectLeftLowerNudge, p)) {
      // During a pending cut the left nudges move its start, which is clamped here because
      // SetStartCutPosition does not do so.
      if (FCutInProgress) {
        SetStartCutPosition(Clamp(FStartCutPosition - N));
        if (OnSingleSliderNudgeClick) OnSingleSliderNudgeClick(this);
      } else {
        NudgeTimeInBack();
      }
    } else if (sl.LeftUpperNudgeEnabled && RectContains(sl.RectLeftUpperNudge, p)) {
      if (FCutInProgress) {
        SetStartCutPosition(Clamp(FStartCutPosition + N));
        if (OnSingleSliderNudgeClick) OnSingleSliderNudgeClick(this);
      } else {
        NudgeTimeInForward();
      }
    } else if (sl.RightLowerNudgeEnabled && RectContains(sl.RectRightLowerNudge, p)) {
      NudgeTimeOutBack();
    } else if (sl.RightUpperNudgeEnabled && RectContains(sl.RectRightUpperNudge, p)) {
      NudgeTimeOutForward();
    } else {
      nudged = false;
    }
    if (nudged && OnCurseNudgeClick) OnCurseNudgeClick(this);
  }
}

void TZelSectionBarBase::FinishDrag(EMouseDragState state) {
  TZelSection* S = FEditedSection->Section();
  if (!S) return;
  // Remembered before consolidation, which may merge or replace the dragged section. Whatever
  // covers this time afterwards becomes the selection, so the listener may get another object than
  // the one that was dragged.
  const double c = S->GetCenter();
  if (AutoConsolidate) FSections->FullConsolidation();
  FSections->SetSelected(FSections->FindFromPosition(c));
  if (OnSectionChanged) OnSectionChanged(this, FEditedSection->Section(), state);
}

void TZelSectionBarBase::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  try {
    if (e->button() == Qt::LeftButton) {
      // Qt sends press, release, double click, release. The last release belongs to the double
      // click and must not be taken as a second click, which could select something else.
      if (FLockSelection) {
        FLockSelection = false;
      } else {
        switch (FMouseDragState) {
          case mdsIdle:
            ClickAt(p);
            break;
          case mdsDragLeft:
          case mdsDragRight:
            if (FMouseDragState == mdsDragLeft && FCutInProgress) {
              if (OnSingleSliderChanged) OnSingleSliderChanged(this, FStartCutPosition);
              break;
            }
            // An end was dragged up to or past the other one. Switching the ends puts them back in
            // order; if the length is still not positive and this is the only section, the times
            // from the start of the drag are restored.
            if (TZelSection* S = FEditedSection->Section(); S && S->GetTimeOut() <= S->GetTimeIn()) {
              FEditedSection->Switch();
              S = FEditedSection->Section();
              if (S && S->GetTimeOut() <= S->GetTimeIn() && FSections->Count() == 1)
                FEditedSection->GetFrom(*FBackupSection);
            }
            FinishDrag(FMouseDragState);
            break;
          case mdsDragSection:
            FinishDrag(FMouseDragState);
            break;
          case mdsDragBar:
            break;
          case mdsDragCursor:
            if (OnCusorManuallyChanged) OnCusorManuallyChanged(this, FCursor->Position());
            break;
        }
      }
      FMouseDown = false;
      // Reset only now, because the branches above still need the mode. The catch block does the
      // same, or the bar would go on dragging with the button up.
      FMouseDragState = mdsIdle;
      update();
    }
  } catch (const std::exception& ex) {
    FMouseDown = false;
    FMouseDragState = mdsIdle;
    LogOnce(lgHandlerFailed, ex.what());
  }
  if (OnMouseUp) OnMouseUp(this, e);
}

// A handler in OnDblClick replaces the standard action. Otherwise an editable section is selected
// and centred with the cursor at its start, and elsewhere in the row the cursor jumps to the point
// and the window is centred on it.
void TZelSectionBarBase::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Set before anything can fail, so the release that follows is swallowed in every case.
  FLockSelection = true;
  FMouseOriginalPos = p;
  try {
    if (OnDblClick) {
      OnDblClick(this);
    } else if (p.y() < height() - BottomStrip() && p.y() >= TopStrip() &&
               !RectContains(FCursor->RectLeftNudge, p) && !RectContains(FCursor->RectRightNudge, p)) {
      TZelSection* hit = FEditedSection->Section();
      bool changed = false;
      if (SectionAtPoint(p, hit, true, changed)) {
        FEditedSection->SetSection(hit);
        CenterOnSection(hit, cpStart);
      } else {
        FCursor->SetPosition(ZoomPixelToTime(p.x()));
        if (OnCusorManuallyChanged) OnCusorManuallyChanged(this, FCursor->Position());
        SetZoomCenter(FCursor->Position());
      }
      if (OnScroll) OnScroll(this);
    }
  } catch (const std::exception& ex) {
    LogOnce(lgHandlerFailed, ex.what());
  }
}

void TZelSectionBarBase::leaveEvent(QEvent*) {
  // INT_MIN marks the pointer as outside. Since it lies in no rectangle, the hover effects
  // disappear with the repaint.
  FPointer = QPoint(INT_MIN, INT_MIN);
  update();
}

void TZelSectionBarBase::wheelEvent(QWheelEvent* e) {
  if (OnMouseWheel) {
    OnMouseWheel(this, e);
  } else {
    try {
      // Counts towards zero from either side and applies the steps singly, so a fast turn adds up:
      // two positive steps take the level from 0.5 to 0.475 and then to 0.45125. Positive steps
      // zoom in, around the track cursor.
      for (int steps = FWheelSteps.Take(*e); steps != 0; steps += steps > 0 ? -1 : 1) {
        if (WheelFunction == wfZoom) {
          ZoomOnPosition(FZoomLevel * (steps > 0 ? 0.95 : 1.05), -1);
        } else {
          FCursor->SetPosition(FCursor->Position() + (steps > 0 ? 1 : -1) * FSlider->NudgeSize());
          if (OnCusorManuallyChanged) OnCusorManuallyChanged(this, FCursor->Position());
        }
      }
    } catch (const std::exception& ex) {
      LogOnce(lgHandlerFailed, ex.what());
    }
  }
  // Accepted in both branches, so a surrounding scroll area does not scroll as well.
  e->accept();
}

void TZelSectionBarBase::keyPressEvent(QKeyEvent* e) {
  try {
    TZelSection* s = nullptr;
    switch (e->key()) {
      case Qt::Key_Shift:
        // Shift changes what a press would do, so the pointer shape is refreshed without waiting
        // for a mouse move. A running drag keeps its shape.
        if (FPointer.x() != INT_MIN && FMouseDragState == mdsIdle)
          UpdatePointerShape(FPointer, e->modifiers());
        break;
      case Qt::Key_Left:
        // Wraps round at the first section; if no section is editable, the selection is cleared.
        FEditedSection->SetSection(PrevSection(s, true) ? s : nullptr);
        break;
      case Qt::Key_Right:
        FEditedSection->SetSection(NextSection(s, true) ? s : nullptr);
        break;
      case Qt::Key_Insert:
        AddCut();
        break;
      case Qt::Key_Delete:
        // Acts on the selection, selects no replacement and does tell the listener.
        DeleteSection(-1, false, false);
        break;
      default:
        // Keys not used here go on to QWidget, which lets the parent widget have them.
        QWidget::keyPressEvent(e);
        return;
    }
  } catch (const std::exception& ex) {
    LogOnce(lgHandlerFailed, ex.what());
  }
}

void TZelSectionBarBase::keyReleaseEvent(QKeyEvent* e) {
  // Goes back to the inherited pointer shape; the next mouse move sets the fitting one.
  if (e->key() == Qt::Key_Shift && FMouseDragState == mdsIdle) unsetCursor();
  QWidget::keyReleaseEvent(e);
}

}  // namespace zel
