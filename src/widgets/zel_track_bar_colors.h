#pragma once
// The track bar's plain settings objects: its colour set, its padding and its selection band.
// Each writer stores a changed value and notifies the slider, which repaints.

#include "widgets/notifying_persistent.h"
#include "widgets/zel_color.h"

namespace zel {

class TZelTckBarColors : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelTckBarColors, TNotifyingPersistent)
  static void Publish(TPublisher<TZelTckBarColors>& p);

  TColor BackGround() const { return FBackGround; }  // the track colour
  TColor Border() const { return FBorder; }          // border and outline pen
  TColor CursorInside() const { return FCursorInside; }
  TColor CursorOutSide() const { return FCursorOutSide; }
  void SetBackGround(TColor v) { Store(FBackGround, v); }
  void SetBorder(TColor v) { Store(FBorder, v); }
  void SetCursorInside(TColor v) { Store(FCursorInside, v); }
  void SetCursorOutSide(TColor v) { Store(FCursorOutSide, v); }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  TColor FBackGround = clBtnFace;
  TColor FBorder = clBlack;
  TColor FCursorInside = clBtnFace;
  TColor FCursorOutSide = clBlue;
};

// Shared with the section bar: Left and Right bound the usable track; Top and Bottom only
// widen the border.
class TZelPadding : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelPadding, TNotifyingPersistent)
  static void Publish(TPublisher<TZelPadding>& p);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Right() const { return FRight; }
  int Bottom() const { return FBottom; }
  void SetLeft(int v) { Store(FLeft, v); }
  void SetTop(int v) { Store(FTop, v); }
  void SetRight(int v) { Store(FRight, v); }
  void SetBottom(int v) { Store(FBottom, v); }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

class TZelTrckBarSelection : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelTrckBarSelection, TNotifyingPersistent)
  static void Publish(TPublisher<TZelTrckBarSelection>& p);

  TColor Color() const { return FColor; }
  double SelStart() const { return FSelStart; }
  double SelEnd() const { return FSelEnd; }
  int Offset() const { return FOffset; }  // shift of the band's centre from the slider's middle
  bool Visible() const { return FVisible; }
  int Thickness() const { return FThickness; }
  void SetColor(TColor v) { Store(FColor, v); }
  void SetSelStart(double v) { Store(FSelStart, v); }
  void SetSelEnd(double v) { Store(FSelEnd, v); }
  void SetOffset(int v) { Store(FOffset, v); }
  void SetVisible(bool v) { Store(FVisible, v); }
  void SetThickness(int v) { Store(FThickness, v); }

 private:
  TColor FColor = clBlue;
  double FSelEnd = 0;
  double FSelStart = 0;
  int FOffset = 0;
  bool FVisible = false;
  int FThickness = 6;
};

}  // namespace zel
