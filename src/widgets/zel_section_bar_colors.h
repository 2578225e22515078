#pragma once
// The section bar's settings objects: its colour set, the edge handles of the edited section
// ("slider"), the track cursor and the scroll settings. Each writer stores a changed value and
// notifies the bar, which repaints; the hit rectangles are written by the bar's painting.

#include <QFont>
#include <cstdint>
#include <functional>

#include "foundation/rtl/enum_info.h"
#include "widgets/notifying_persistent.h"
#include "widgets/zel_color.h"
#include "widgets/zel_painting.h"

namespace zel {

enum ENudgesPosition : uint8_t { npNowhere, npTop, npBottom };
ZEL_PUBLISHED_ENUM(ENudgesPosition, npNowhere, npTop, npBottom)

class TZelSectionBarColors : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelSectionBarColors, TNotifyingPersistent)
  static void Publish(TPublisher<TZelSectionBarColors>& p);

  TColor Background() const { return FBackground; }
  TColor ColorTo() const { return FColorTo; }
  TColor Cursor() const { return FCursor; }
  TColor OutOfRange() const { return FOutOfRange; }
  TColor Section() const { return FSection; }  // keep sections
  TColor SectionCutSelected() const { return FSectionCutSelected; }
  TColor SectionSelected() const { return FSectionSelected; }
  TColor SectionHover() const { return FSectionHover; }
  TColor Slider() const { return FSlider; }
  TColor SliderCut() const { return FSliderCut; }
  void SetBackground(TColor v) { Store(FBackground, v); }
  void SetColorTo(TColor v) { Store(FColorTo, v); }
  void SetCursor(TColor v) { Store(FCursor, v); }
  void SetOutOfRange(TColor v) { Store(FOutOfRange, v); }
  void SetSection(TColor v) { Store(FSection, v); }
  void SetSectionCutSelected(TColor v) { Store(FSectionCutSelected, v); }
  void SetSectionSelected(TColor v) { Store(FSectionSelected, v); }
  void SetSectionHover(TColor v) { Store(FSectionHover, v); }
  void SetSlider(TColor v) { Store(FSlider, v); }
  void SetSliderCut(TColor v) { Store(FSliderCut, v); }
  // Plain fields: a change shows at the next paint.
  TColor SectionCut = clRed;
  TColor SliderBorderColor = clBlack;

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  TColor FBackground = clBtnFace;
  TColor FColorTo = clSilver;
  TColor FCursor = clMaroon;
  TColor FOutOfRange = clBlack;
  TColor FSection = clGreen;
  TColor FSectionCutSelected = clYellow;
  TColor FSectionSelected = clOlive;
  TColor FSectionHover = clLime;
  TColor FSlider = clBlue;
  TColor FSliderCut = clRed;
};

// The handles on both ends of the edited section, their flags, nudge buttons and time texts.
class TZelSectionBarSlider : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelSectionBarSlider, TNotifyingPersistent)
  static void Publish(TPublisher<TZelSectionBarSlider>& p);

  const QFont& Font() const { return FFont; }
  int HeightTop() const { return FHeightTop; }
  int HeightBottom() const { return FHeightBottom; }
  bool ShowTop() const { return FShowTop; }
  bool ShowBottom() const { return FShowBottom; }
  int Width() const { return FWidth; }
  ENudgesPosition ShowNudgeButtons() const { return FShowNudgeButtons; }
  double NudgeSize() const { return FNudgeSize; }  // the step of every nudge
  bool ShowTimes() const { return FShowTimes; }
  void SetFont(const QFont& v) { Store(FFont, v); }
  void SetHeightTop(int v) { Store(FHeightTop, v); }
  void SetHeightBottom(int v) { Store(FHeightBottom, v); }
  void SetShowTop(bool v) { Store(FShowTop, v); }
  void SetShowBottom(bool v) { Store(FShowBottom, v); }
  void SetWidth(int v) { Store(FWidth, v); }
  void SetShowNudgeButtons(ENudgesPosition v) { Store(FShowNudgeButtons, v); }
  void SetNudgeSize(double v) { Store(FNudgeSize, v); }
  void SetShowTimes(bool v) { Store(FShowTimes, v); }
  int HitTolerance = 0;  // plain: widens the handles' hit rectangles outward

  // Hit areas and states as last painted.
  TRect RectLeft = kNoCursorRect, RectRight = kNoCursorRect;
  TRect RectLeftFlag = kNoCursorRect, RectRightFlag = kNoCursorRect;
  TRect RectLeftText = kNoCursorRect, RectRightText = kNoCursorRect;
  TRect RectLeftLowerNudge = kNoCursorRect, RectLeftUpperNudge = kNoCursorRect;
  TRect RectRightLowerNudge = kNoCursorRect, RectRightUpperNudge = kNoCursorRect;
  bool LeftSliderVisible = false, RightSliderVisible = false;
  bool LeftSliderHovered = false, RightSliderHovered = false;
  bool LeftLowerNudgeEnabled = false, LeftUpperNudgeEnabled = false;
  bool RightLowerNudgeEnabled = false, RightUpperNudgeEnabled = false;

  // Forgets the hit areas of one handle (left or right).
  void ClearHandle(bool left);

 private:
  QFont FFont;
  int FHeightTop = 10;
  int FHeightBottom = 20;
  bool FShowTop = true;
  bool FShowBottom = true;
  int FWidth = 1;
  ENudgesPosition FShowNudgeButtons = npNowhere;
  double FNudgeSize = 10;
  bool FShowTimes = false;
};

// The track cursor: a vertical line with a grab, optional nudge buttons beside the grab and an
// optional time text with its own nudges in the bottom strip.
class TZelSectionCursor : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelSectionCursor, TNotifyingPersistent)
  static void Publish(TPublisher<TZelSectionCursor>& p);

  bool Visible() const { return FVisible; }
  int Width() const { return FWidth; }
  bool ShowCutGuideLines() const { return FShowCutGuideLines; }
  bool ShowBottomTime() const { return FShowBottomTime; }
  bool ShowBottomNudges() const { return FShowBottomNudges; }
  double Position() const { return FPosition; }
  void SetVisible(bool v) { Store(FVisible, v); }
  void SetWidth(int v) { Store(FWidth, v); }
  void SetShowCutGuideLines(bool v) { Store(FShowCutGuideLines, v); }
  void SetShowBottomTime(bool v) { Store(FShowBottomTime, v); }
  void SetShowBottomNudges(bool v) { Store(FShowBottomNudges, v); }
  // Kept within the bar's range.
  void SetPosition(double v);
  // Sets the position without notification (centring on a section).
  void PlacePosition(double v) { FPosition = v; }
  bool ShowNudges = false;  // plain

  TRect RectMain = kNoCursorRect, RectGrab = kNoCursorRect;
  TRect RectLeftNudge = kNoCursorRect, RectRightNudge = kNoCursorRect;
  TRect RectText = kNoCursorRect, RectTextLowerNudge = kNoCursorRect, RectTextUpperNudge = kNoCursorRect;
  bool Hovered = false;

  std::function<double(double)> FClamp;  // set by the bar: its Min..Max

 private:
  bool FVisible = false;
  int FWidth = 3;
  bool FShowCutGuideLines = false;
  bool FShowBottomTime = false;
  bool FShowBottomNudges = false;
  double FPosition = 0;
};

// Scroll settings; only AutoScroll drives behaviour. Its writers notify nobody.
class TZelSectionScroll : public TPersistent {
  ZEL_PERSISTENT(TZelSectionScroll, TPersistent)
  static void Publish(TPublisher<TZelSectionScroll>& p);

  bool AutoScroll = true;
  int ScrollSpeed() const { return FScrollSpeed; }
  int ScrollThreshold() const { return FScrollThreshold; }
  void SetScrollSpeed(int v) {
    if (v >= 0 && v <= 100) FScrollSpeed = v;
  }
  void SetScrollThreshold(int v) {
    if (v >= 0) FScrollThreshold = v;
  }

 private:
  int FScrollSpeed = 5;
  int FScrollThreshold = 20;
};

}  // namespace zel
