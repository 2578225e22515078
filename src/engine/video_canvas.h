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
};

}  // namespace zel
