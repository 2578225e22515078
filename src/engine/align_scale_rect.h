#pragma once
// Places a picture rectangle in a target rectangle: the one placement routine of the video,
// the overlay layers and the logo. Pure; any thread.

#include "engine/engine_types.h"
#include "foundation/rtl/rect.h"

namespace zel {

// Src: the picture's rectangle, cropped in place when the result leaves Dst (or by pan and
// scan). AspectRatio: display aspect of Src, 0 = Src's own. Left, Top: the offset of amCustom.
// R: where the picture lands inside Dst; all zero when Src or Dst is empty.
void AlignScaleRect(TRect& Src, const TRect& Dst, TScaleMode Scale, double AspectRatio, TAlignMode Align,
                    int Left, int Top, TRect& R);

}  // namespace zel
