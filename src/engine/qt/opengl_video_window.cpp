/*
 * Turns Qt's expose events into a thread-readable flag and a callback.
 */
#include "engine/qt/opengl_video_window.h"

#include <QExposeEvent>

namespace zel {

TOpenGLVideoWindow::TOpenGLVideoWindow() {
  setSurfaceType(QSurface::OpenGLSurface);
}

void TOpenGLVideoWindow::exposeEvent(QExposeEvent* event) {
  // Stored before OnExposed runs, so a pulse it wakes sees the new state.
  FExposed = isExposed();
  QWindow::exposeEvent(event);
  if (FExposed && OnExposed) OnExposed();
}

}  // namespace zel
