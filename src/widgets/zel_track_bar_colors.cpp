/*
 * Publishes the named properties of the track bar's colour, padding and selection settings, and
 * copies colours and padding between objects through the setters, so the target announces what
 * changed.
 */
#include "widgets/zel_track_bar_colors.h"

namespace zel {

void TZelTckBarColors::Publish(TPublisher<TZelTckBarColors>& p) {
  using C = TZelTckBarColors;
  // The last argument repeats the field's initialiser in the header; change the two together.
  p.Prop("BackGround", &C::FBackGround, &C::SetBackGround, clBtnFace)
      .Prop("Border", &C::FBorder, &C::SetBorder, clBlack)
      .Prop("CursorInside", &C::FCursorInside, &C::SetCursorInside, clBtnFace)
      .Prop("CursorOutSide", &C::FCursorOutSide, &C::SetCursorOutSide, clBlue);
}

void TZelTckBarColors::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelTckBarColors*>(&dest);
  // The cast gives null for a destination of another class, which is left to the base.
  if (!d) return TPersistent::AssignTo(dest);
  d->SetBackGround(FBackGround);
  d->SetBorder(FBorder);
  d->SetCursorInside(FCursorInside);
  d->SetCursorOutSide(FCursorOutSide);
}

void TZelPadding::Publish(TPublisher<TZelPadding>& p) {
  using C = TZelPadding;
  p.Prop("Left", &C::FLeft, &C::SetLeft, 0)
      .Prop("Top", &C::FTop, &C::SetTop, 0)
      .Prop("Right", &C::FRight, &C::SetRight, 0)
      .Prop("Bottom", &C::FBottom, &C::SetBottom, 0);
}

void TZelPadding::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelPadding*>(&dest);
  if (!d) return TPersistent::AssignTo(dest);
  // Each differing side notifies separately: copying 4, 0, 4, 0 onto zeros notifies twice, for
  // Left and Right.
  d->SetLeft(FLeft);
  d->SetTop(FTop);
  d->SetRight(FRight);
  d->SetBottom(FBottom);
}

void TZelTrckBarSelection::Publish(TPublisher<TZelTrckBarSelection>& p) {
  using C = TZelTrckBarSelection;
  // Neither end is checked against the other, so SelStart may exceed SelEnd between two writes.
  p.Prop("Color", &C::FColor, &C::SetColor, clBlue)
      .Prop("SelEnd", &C::FSelEnd, &C::SetSelEnd, 0.0)
      .Prop("SelStart", &C::FSelStart, &C::SetSelStart, 0.0)
      .Prop("Offset", &C::FOffset, &C::SetOffset, 0)
      .Prop("Visible", &C::FVisible, &C::SetVisible, false)
      .Prop("Thickness", &C::FThickness, &C::SetThickness, 6);
}

}  // namespace zel
