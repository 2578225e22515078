/*
 * Fits a picture into a target in three stages: the scale mode picks a size, the alignment picks a
 * position, and clipping trims the overhang. Only the width and height of R pass from the first
 * stage to the second. Src may be cropped on the way, so a caller that reuses it for another
 * placement must restore it first, or the crops add up.
 */
#include "engine/align_scale_rect.h"

#include <cmath>

namespace zel {

namespace {
// Halves go to the even neighbour.
int32_t RoundEven(double x) {
  // nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives
  // 4.
  return static_cast<int32_t>(std::nearbyint(x));
}

// Which column and row of the target an alignment names: 0 first, 1 middle, 2 last, 3 custom.
void AlignCell(TAlignMode a, int& column, int& row) {
  if (a == amCustom) {
    column = row = 3;
    return;
  }
  // Relies on the nine fixed modes being numbered row by row: 5 gives column 2, row 1.
  const int i = static_cast<int>(a);
  column = i % 3;
  row = i / 3;
}
}  // namespace

void AlignScaleRect(TRect& Src, const TRect& Dst, TScaleMode Scale, double AspectRatio, TAlignMode Align,
                    int Left, int Top, TRect& R) {
  if (Src.IsEmpty() || Dst.IsEmpty()) {
    R = TRect{};
    return;
  }
  if (AspectRatio == 0) AspectRatio = double(Src.Width()) / Src.Height();
  // Above 1 the target is wider than the picture: 1920x1080 with a 4:3 picture gives 1.333, so
  // letterbox makes R 1440 wide.
  const double d = (double(Dst.Width()) / Dst.Height()) / AspectRatio;
  switch (Scale) {
    case smNone:
      R = Src;
      break;
    case smStretch:
      R = Dst;
      break;
    case smLetterBox:
      if (d > 1)
        R = TRect{Dst.Left, Dst.Top, Dst.Left + RoundEven(Dst.Width() / d), Dst.Top + Dst.Height()};
      else
        R = TRect{Dst.Left, Dst.Top, Dst.Left + Dst.Width(), Dst.Top + RoundEven(Dst.Height() * d)};
      break;
    case smPanScan:
      R = Dst;
      if (d > 1) {
        // Half the surplus comes off each side: 576 rows at d = 1.333 keep 432, so c is 72.
        const int32_t c = (Src.Height() - RoundEven(Src.Height() / d)) / 2;
        Src.Top += c;
        Src.Bottom -= c;
      } else {
        const int32_t c = (Src.Width() - RoundEven(Src.Width() * d)) / 2;
        Src.Left += c;
        Src.Right -= c;
      }
      break;
  }
  const int32_t w = R.Width(), h = R.Height();
  int column, row;
  AlignCell(Align, column, row);
  const int32_t x = column == 0   ? Dst.Left
                    : column == 1 ? (Dst.Width() - w) / 2 + Dst.Left
                    : column == 2 ? Dst.Width() - w + Dst.Left
                                  : Dst.Left + Left;
  const int32_t y = row == 0   ? Dst.Top
                    : row == 1 ? (Dst.Height() - h) / 2 + Dst.Top
                    : row == 2 ? Dst.Height() - h + Dst.Top
                               : Dst.Top + Top;
  R = TRect{x, y, x + w, y + h};

  // Clip each side in turn, cropping the source in proportion at the sizes of that step.
  if (R.Left < 0 && R.Width() > 0) {
    // Src must change before R.Left, because the ratio needs the unclipped width. A 1000-wide
    // unscaled picture centred on 800 starts at -100 and loses 100 columns here, then 100 on the
    // right.
    Src.Left += RoundEven(double(-R.Left) * Src.Width() / R.Width());
    R.Left = 0;
  }
  if (R.Right > Dst.Right && R.Width() > 0) {
    Src.Right -= RoundEven(double(R.Right - Dst.Right) * Src.Width() / R.Width());
    R.Right = Dst.Right;
  }
  if (R.Top < 0 && R.Height() > 0) {
    Src.Top += RoundEven(double(-R.Top) * Src.Height() / R.Height());
    R.Top = 0;
  }
  if (R.Bottom > Dst.Bottom && R.Height() > 0) {
    Src.Bottom -= RoundEven(double(R.Bottom - Dst.Bottom) * Src.Height() / R.Height());
    R.Bottom = Dst.Bottom;
  }
}

}  // namespace zel
