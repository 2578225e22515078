#pragma once
// The widget that shows the software video engine's back buffer: it tells the preview window
// its size, repaints when the window asks (the pulse thread picked a new picture), and paints
// the back buffer on the user-interface thread, or the window's stopped picture (logo and
// layers) while no video is shown. Qt's side of the engine; the engine core knows only the
// canvas interface. It also makes the OpenGL engine for the window: that engine draws into a
// native window the widget embeds and shows while that engine plays.
//
// Threads: user-interface thread only. The window must outlive the widget.

#include <QImage>
#include <QRect>
#include <QWidget>

#include "engine/base_zel_preview_window.h"
#include "engine/video_canvas.h"

class QPainter;
class QWindow;

namespace zel {

class TOpenGLVideoWindow;

class TZelVideoWidget : public QWidget, public IVideoCanvas {
 public:
  explicit TZelVideoWidget(TBaseZelPreviewWindow& window, QWidget* parent = nullptr);
  ~TZelVideoWidget() override;

  void DrawPicture(const TZelPictureBase& bgra) override;
  // The native window of the OpenGL engine, made on first use.
  TOpenGLVideoWindow* OpenGLSurface();
  // Shows the OpenGL engine's window while that engine plays, hides it otherwise.
  void SyncSurface();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TBaseZelPreviewWindow& FWindow;
  QPainter* FPainter = nullptr;             // during paintEvent only
  TOpenGLVideoWindow* FGLWindow = nullptr;  // owned by FGLContainer
  QWidget* FGLContainer = nullptr;          // child widget
  QRect FPictureUpdate;                     // the picture's area, when the repaint asked for is of it alone
};

}  // namespace zel
