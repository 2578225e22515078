#pragma once
// Where the software video engine's back buffer is shown: the video widget on the user-
// interface thread, or a test's recorder. The engine core knows no window system.

#include <cstdint>

#include "picture/zel_picture_base.h"

namespace zel {

class IVideoCanvas {
 public:
  virtual ~IVideoCanvas() = default;
  // Draws a PFMT_BGRA32 picture at (0, 0); the picture is valid during the call only.
  virtual void DrawPicture(const TZelPictureBase& bgra) = 0;
  // Memory the canvas shows pictures from without copying them: width x height 32-bit BGRA
  // pixels, lines linesize bytes apart, free to be drawn into now. The engine draws its back
  // buffer there and hands it to DrawPicture. The memory stays the canvas's and may be gone
  // after the call to DrawPicture; nullptr when the canvas has none.
  virtual uint8_t* PictureMemory(int width, int height, int& linesize) {
    (void)width, (void)height, (void)linesize;
    return nullptr;
  }
  // Whether a picture drawn now reaches the screen with the draw. False while the pictures' own
  // way to the screen is being readied (its window not on the screen yet) and a draw would
  // only be shown later, with other things: a start held for its first picture waits for it,
  // so that the clock starts with that picture in sight.
  virtual bool ShowsAtOnce() const { return true; }
  // Returns once the last picture drawn is on the screen, as far as the canvas can tell: a start
  // held for that picture runs the clock from then.
  virtual void WaitShown() {}
};

}  // namespace zel
