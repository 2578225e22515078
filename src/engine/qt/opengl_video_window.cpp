#include "engine/qt/opengl_video_window.h"

#include <QExposeEvent>
#include <QHideEvent>

namespace zel {

TOpenGLVideoWindow::TOpenGLVideoWindow() {
  setSurfaceType(QSurface::OpenGLSurface);
}

void TOpenGLVideoWindow::exposeEvent(QExposeEvent* event) {
  FExposed = isExposed();
  if (FExposed) FUnseen = false;
  QWindow::exposeEvent(event);
}

void TOpenGLVideoWindow::hideEvent(QHideEvent* event) {
  FUnseen = true;
  QWindow::hideEvent(event);
}

}  // namespace zel
