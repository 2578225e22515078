#include "engine/qt/zel_video_widget.h"

#include <QPainter>
#include <QResizeEvent>
#include <utility>

#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"

namespace zel {

namespace {

QRect ToQRect(const TRect& r) {
  return r.IsEmpty() ? QRect() : QRect(r.Left, r.Top, r.Width(), r.Height());
}

}  // namespace

TZelVideoWidget::TZelVideoWidget(TBaseZelPreviewWindow& window, QWidget* parent)
    : QWidget(parent), FWindow(window) {
  // The video covers the whole widget: Qt need not erase under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FWindow.OnRepaint = [this] {
    SyncSurface();
    // A new picture in the place of the last one: the pads around it are left as they are,
    // so that the window system copies the picture alone to the screen.
    FPictureUpdate = ToQRect(FWindow.TakeRepaintArea());
    if (FPictureUpdate.isEmpty())
      update();
    else
      update(FPictureUpdate);
  };
  FWindow.RepaintCanvas = nullptr;
  FWindow.SetVideoEngineFactory(
      [this](TBaseZelPreviewWindow& w, TVideoEngine kind) -> std::unique_ptr<TBasePreviewEngine> {
        if (kind != VIDEO_ENGINE_OPENGL) {
          if (FGLContainer) FGLContainer->hide();
          return nullptr;
        }
        auto engine = std::make_unique<TOpenGLPreviewEngine>(w, OpenGLSurface());
        FGLContainer->show();  // makes the native window while the widget is shown
        return engine;
      });
}

TZelVideoWidget::~TZelVideoWidget() {
  FWindow.OnRepaint = nullptr;
  FWindow.SetVideoEngineFactory(nullptr);
  // The engine may outlive the widget; it must not draw into the window going with it.
  if (auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(&FWindow.VideoEngine())) gl->SetSurface(nullptr);
}

void TZelVideoWidget::SyncSurface() {
  if (!FGLContainer) return;
  // The engine's window covers the widget while that engine plays; otherwise the widget
  // paints (the logo, the layers shown while stopped).
  const auto* gl = dynamic_cast<const TOpenGLPreviewEngine*>(&FWindow.VideoEngine());
  FGLContainer->setVisible(gl && gl->Started() && gl->Active());
}

TOpenGLVideoWindow* TZelVideoWidget::OpenGLSurface() {
  if (!FGLWindow) {
    FGLWindow = new TOpenGLVideoWindow;
    // A start held for its first picture draws it as soon as the window is on the screen,
    // not a frame period later on the next pulse.
    FGLWindow->OnExposed = [this] { FWindow.WakePulse(); };
    FGLContainer = QWidget::createWindowContainer(FGLWindow, this);
    FGLContainer->setGeometry(rect());
    FGLContainer->hide();
  }
  return FGLWindow;
}

void TZelVideoWidget::resizeEvent(QResizeEvent* event) {
  if (FGLContainer) FGLContainer->setGeometry(0, 0, event->size().width(), event->size().height());
  FWindow.SetDisplaySize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

void TZelVideoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  FPainter = &painter;
  const bool shown = FWindow.Paint(this);
  FPainter = nullptr;
  if (!shown) {
    const TColor c = ColorToRGB(FWindow.pad_color());  // R in the low byte
    painter.fillRect(rect(), QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  }
  // The picture landed elsewhere, or a subtitle or layer came with it: the rest follows.
  const QRect asked = std::exchange(FPictureUpdate, QRect());
  if (!asked.isEmpty() && ToQRect(FWindow.VideoEngine().PictureArea()) != asked) update();
}

void TZelVideoWidget::DrawPicture(const TZelPictureBase& bgra) {
  if (!FPainter || bgra.pixel_format != PFMT_BGRA32 || bgra.is_empty()) return;
  // A view of the back buffer; BGRA in memory is Qt's 32-bit RGB on little-endian machines.
  const QImage image(bgra.data[0], bgra.width, bgra.height, bgra.linesize[0], QImage::Format_RGB32);
  FPainter->drawImage(0, 0, image);
}

}  // namespace zel
