#include "player/main_window/video_engine_choice.h"

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/zel_video_widget.h"
#include "foundation/rtl/log_base.h"
#include "player/settings/qar_settings.h"

namespace zel {

QWidget* CreateVideoWidget(TBaseZelPreviewWindow& Window, QWidget* Parent) {
  return new TZelVideoWidget(Window, Parent);
}

void SetStartVideoEngine(TBaseZelPreviewWindow& Window, bool UseGdi) {
  // OpenGL unless the software engine is asked for, or OpenGL cannot draw on the engine's
  // threads here; then the software engine serves.
  const std::string unavailable = UseGdi ? std::string() : TOpenGLPreviewEngine::Unavailable();
  if (!UseGdi && !unavailable.empty())
    AddLogFormatted(LK_WARNING, "OpenGL video engine unavailable (%s): the software engine is used",
                    {unavailable});
  Window.Setvideo_engine(!UseGdi && unavailable.empty() ? VIDEO_ENGINE_OPENGL : VIDEO_ENGINE_GDI);
}

std::jthread ProbeOpenGLAhead() {
  TqarSettings stored;
  stored.ReadFromRegistry();  // the defaults where nothing is stored
  if (stored.UseGdi) return {};
  return std::jthread([] { TOpenGLPreviewEngine::Unavailable(); });
}

}  // namespace zel
