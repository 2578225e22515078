#pragma once
// Where the software video engine's back buffer is shown: the video widget on the user-
// interface thread, or a test's recorder. The engine core knows no window system.

#include "picture/zel_picture_base.h"

namespace zel {

class IVideoCanvas {
 public:
  virtual ~IVideoCanvas() = default;
  // Draws a PFMT_BGRA32 picture at (0, 0); the picture is valid during the call only.
  virtual void DrawPicture(const TZelPictureBase& bgra) = 0;
};

}  // namespace zel
