/*
 * Registers the published properties of the four settings classes and holds their few longer
 * methods. A property with a setter is tied to its private field and that setter, while a plain
 * member such as SectionCut or HitTolerance is registered directly. Where a last value is given,
 * it repeats the field's initial value in the header, so the two have to be changed together.
 */
#include "widgets/zel_section_bar_colors.h"

namespace zel {

void TZelSectionBarColors::Publish(TPublisher<TZelSectionBarColors>& p) {
  using C = TZelSectionBarColors;
  p.Prop("Background", &C::FBackground, &C::SetBackground, clBtnFace)
      .Prop("ColorTo", &C::FColorTo, &C::SetColorTo, clSilver)
      .Prop("Cursor", &C::FCursor, &C::SetCursor, clMaroon)
      .Prop("OutOfRange", &C::FOutOfRange, &C::SetOutOfRange, clBlack)
      .Prop("Section", &C::FSection, &C::SetSection, clGreen)
      .Prop("SectionCut", &C::SectionCut)
      .Prop("SectionCutSelected", &C::FSectionCutSelected, &C::SetSectionCutSelected, clYellow)
      .Prop("SectionSelected", &C::FSectionSelected, &C::SetSectionSelected, clOlive)
      .Prop("SectionHover", &C::FSectionHover, &C::SetSectionHover, clLime)
      .Prop("Slider", &C::FSlider, &C::SetSlider, clBlue)
      .Prop("SliderBorderColor", &C::SliderBorderColor)
      .Prop("SliderCut", &C::FSliderCut, &C::SetSliderCut, clRed);
}

// A target of another class is passed on to the base. The two plain colours are copied first
// because they notify nobody: when the setters below announce a change, the target already holds
// them.
void TZelSectionBarColors::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelSectionBarColors*>(&dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->SectionCut = SectionCut;
  d->SliderBorderColor = SliderBorderColor;
  d->SetBackground(FBackground);
  d->SetColorTo(FColorTo);
  d->SetCursor(FCursor);
  d->SetOutOfRange(FOutOfRange);
  d->SetSection(FSection);
  d->SetSectionCutSelected(FSectionCutSelected);
  d->SetSectionSelected(FSectionSelected);
  d->SetSectionHover(FSectionHover);
  d->SetSlider(FSlider);
  d->SetSliderCut(FSliderCut);
}

void TZelSectionBarSlider::Publish(TPublisher<TZelSectionBarSlider>& p) {
  using C = TZelSectionBarSlider;
  p.Prop("HeightTop", &C::FHeightTop, &C::SetHeightTop, 10)
      .Prop("HeightBottom", &C::FHeightBottom, &C::SetHeightBottom, 20)
      .Prop("ShowTop", &C::FShowTop, &C::SetShowTop, true)
      .Prop("ShowBottom", &C::FShowBottom, &C::SetShowBottom, true)
      .Prop("Width", &C::FWidth, &C::SetWidth, 1)
      .Prop("HitTolerance", &C::HitTolerance)
      .Prop("ShowNudgeButtons", &C::FShowNudgeButtons, &C::SetShowNudgeButtons, npNowhere)
      .Prop("NudgeSize", &C::FNudgeSize, &C::SetNudgeSize, 10.0)
      .Prop("ShowTimes", &C::FShowTimes, &C::SetShowTimes, false);
}

// Resets rectangles only; the visible, hovered and nudge-enabled flags keep their values.
void TZelSectionBarSlider::ClearHandle(bool left) {
  if (left) {
    RectLeft = RectLeftFlag = RectLeftLowerNudge = RectLeftUpperNudge = kNoCursorRect;
  } else {
    RectRight = RectRightFlag = RectRightLowerNudge = RectRightUpperNudge = kNoCursorRect;
  }
}

void TZelSectionCursor::Publish(TPublisher<TZelSectionCursor>& p) {
  using C = TZelSectionCursor;
  p.Prop("Visible", &C::FVisible, &C::SetVisible, false)
      .Prop("Width", &C::FWidth, &C::SetWidth, 3)
      .Prop("ShowCutGuideLines", &C::FShowCutGuideLines, &C::SetShowCutGuideLines, false)
      .Prop("ShowNudges", &C::ShowNudges)
      .Prop("ShowBottomTime", &C::FShowBottomTime, &C::SetShowBottomTime, false)
      .Prop("ShowBottomNudges", &C::FShowBottomNudges, &C::SetShowBottomNudges, false)
      .Prop("Position", &C::FPosition, &C::SetPosition);
}

// The comparison uses the requested value, before clamping. With a range end of 100 and the cursor
// on it, a request for 120 is clamped to 100 and still notifies. Without FClamp the value is
// stored as given.
void TZelSectionCursor::SetPosition(double v) {
  if (v == FPosition) return;
  FPosition = FClamp ? FClamp(v) : v;
  Changed();
}

// The two setters refuse a value outside their limits instead of clamping it: a ScrollSpeed of 101
// leaves the old speed in place.
void TZelSectionScroll::Publish(TPublisher<TZelSectionScroll>& p) {
  using C = TZelSectionScroll;
  p.Prop("AutoScroll", &C::AutoScroll)
      .Prop("ScrollSpeed", &C::FScrollSpeed, &C::SetScrollSpeed, 5)
      .Prop("ScrollThreshold", &C::FScrollThreshold, &C::SetScrollThreshold, 20);
}

}  // namespace zel
