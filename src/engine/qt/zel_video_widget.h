#pragma once
// The widget that shows the software video engine's back buffer: it tells the preview window
// its size, repaints when the window asks (the pulse thread picked a new picture), and paints
// the back buffer on the user-interface thread, or the window's stopped picture (logo and
// layers) while no video is shown. Qt's side of the engine; the engine core knows only the
// canvas interface. It also makes the OpenGL engine for the window: that engine draws into a
// native window the widget embeds and shows while that engine plays.
//
// On an X11 display the software engine's pictures go to a native window of their own as well
// (TX11VideoWindow), while nothing of the window is drawn over the video: a child of the
// widget, or a widget given to WatchOverlay, shown across it. Those are drawn by Qt, and may
// let the picture show through, so the widget paints the pictures itself meanwhile. The first
// picture of a start waits for that window to come on the screen: Qt would show it only with
// the rest of the window, later than the clock that starts with it.
//
// Threads: user-interface thread only. The window must outlive the widget.

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "engine/video_canvas.h"

class QPainter;
class QWindow;

namespace zel {

class TOpenGLVideoWindow;
class TX11VideoWindow;

class TZelVideoWidget : public QWidget, public IVideoCanvas {
 public:
  explicit TZelVideoWidget(TBaseZelPreviewWindow& window, QWidget* parent = nullptr);
  ~TZelVideoWidget() override;

  void DrawPicture(const TZelPictureBase& bgra) override;
  uint8_t* PictureMemory(int width, int height, int& linesize) override;
  bool ShowsAtOnce() const override;
  void WaitShown() override;
  // The native window of the OpenGL engine, made on first use.
  TOpenGLVideoWindow* OpenGLSurface();
  // Shows the OpenGL engine's window while that engine plays, and the software engine's while
  // it plays with nothing drawn over it; hides them otherwise.
  void SyncSurface();
  // A widget of the same window that may be placed over the video (a bar in full screen, a
  // panel sliding in): while it is shown across the video, Qt paints the pictures.
  void WatchOverlay(QWidget* overlay);
  // The software engine's pictures go to their own native window now: nothing covers the video
  // and that window is on the screen.
  bool PresentsDirectly() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TBaseZelPreviewWindow& FWindow;
  QPainter* FPainter = nullptr;             // during paintEvent only
  TOpenGLVideoWindow* FGLWindow = nullptr;  // owned by FGLContainer
  QWidget* FGLContainer = nullptr;          // child widget
  QRect FPictureUpdate;                     // the picture's area, when the repaint asked for is of it alone
  TX11VideoWindow* FX11Window = nullptr;    // owned by FX11Container
  QWidget* FX11Container = nullptr;         // child widget
  bool FX11Refused = false;                 // the window or the server cannot take pictures this way
  const QRect* FPresentArea = nullptr;      // during a direct present: the area asked for
  std::vector<QPointer<QWidget>> FOverlays;

  bool SoftwareVideoShown() const;
  // The software engine's pictures are to go to their own window (shown, or coming).
  bool DirectWanted() const;
  bool DrawnOver() const;
  void PresentNow(const QRect& area);
};

}  // namespace zel
