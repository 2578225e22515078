#include "player/video_engine_choice.h"

#include "engine/base_zel_preview_window.h"
#include "engine/qt/zel_video_widget.h"

namespace zel {

QWidget* CreateVideoEngine(TBaseZelPreviewWindow& Window, bool UseGdi, QWidget* Parent) {
  // The OpenGL engine joins here: when UseGdi is off and a GL context can be made, choose it
  // and return its widget; every other case is the software engine below. Until then the
  // software engine serves both values.
  (void)UseGdi;
  Window.Setvideo_engine(VIDEO_ENGINE_GDI);
  return new TZelVideoWidget(Window, Parent);
}

}  // namespace zel
