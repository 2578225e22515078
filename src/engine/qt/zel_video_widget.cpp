#include "engine/qt/zel_video_widget.h"

#include <QChildEvent>
#include <QPainter>
#include <QResizeEvent>
#include <utility>

#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "engine/qt/x11_video_window.h"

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
    if (PresentsDirectly()) {
      PresentNow(std::exchange(FPictureUpdate, QRect()));
      if (PresentsDirectly()) return;
      FPictureUpdate = QRect();  // refused on the way: Qt paints all from now on
    }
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
  if (FX11Window) FX11Window->OnExposed = nullptr;
  FWindow.SetVideoEngineFactory(nullptr);
  // The engine may outlive the widget; it must not draw into the window going with it.
  if (auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(&FWindow.VideoEngine())) gl->SetSurface(nullptr);
}

void TZelVideoWidget::SyncSurface() {
  // The engine's window covers the widget while that engine plays; otherwise the widget
  // paints (the logo, the layers shown while stopped).
  if (FGLContainer) {
    const auto* gl = dynamic_cast<const TOpenGLPreviewEngine*>(&FWindow.VideoEngine());
    FGLContainer->setVisible(gl && gl->Started() && gl->Active());
  }
  const bool direct = DirectWanted();
  if (direct && !FX11Container) {
    FX11Window = new TX11VideoWindow;
    FX11Window->OnExposed = [this] {
      if (PresentsDirectly()) PresentNow(QRect());
    };
    FX11Container = QWidget::createWindowContainer(FX11Window, this);
    FX11Container->setAttribute(Qt::WA_TransparentForMouseEvents);
    FX11Container->setGeometry(rect());
  }
  if (FX11Container && FX11Container->isVisible() != direct) {
    FX11Container->setVisible(direct);
    // What Qt holds of the widget is older than the pictures the window showed.
    if (!direct) update();
  }
}

bool TZelVideoWidget::SoftwareVideoShown() const {
  const TBasePreviewEngine& engine = FWindow.VideoEngine();
  return isVisible() && FWindow.Enabled() && !dynamic_cast<const TOpenGLPreviewEngine*>(&engine) &&
         engine.Started() && engine.Active();
}

bool TZelVideoWidget::DirectWanted() const {
  return SoftwareVideoShown() && !FX11Refused && !DrawnOver() && devicePixelRatio() == 1 &&
         TX11VideoWindow::Supported();
}

bool TZelVideoWidget::ShowsAtOnce() const {
  // Qt shows what the widget paints only with the rest of the window, when all of it is
  // painted; beneath the pictures' own window, not at all. A picture sent to that window is
  // on the screen as soon as the server has it.
  return FPresentArea || !DirectWanted();
}

void TZelVideoWidget::WaitShown() {
  // What Qt paints is shown when Qt flushes the window, which the widget cannot wait for.
  if (FPresentArea) FX11Window->WaitShown();
}

bool TZelVideoWidget::PresentsDirectly() const {
  // Until its window is on the screen Qt goes on painting the pictures under it.
  return FX11Container && FX11Container->isVisible() && FX11Window->Exposed();
}

bool TZelVideoWidget::DrawnOver() const {
  for (const QObject* child : children()) {
    const auto* w = qobject_cast<const QWidget*>(child);
    if (w && w != FGLContainer && w != FX11Container && !w->isWindow() && w->isVisible()) return true;
  }
  const QWidget* top = window();
  const QRect video(mapTo(top, QPoint()), size());
  for (const QPointer<QWidget>& o : FOverlays)
    if (o && o->isVisible() && o->window() == top &&
        QRect(o->mapTo(top, QPoint()), o->size()).intersects(video))
      return true;
  return false;
}

void TZelVideoWidget::WatchOverlay(QWidget* overlay) {
  if (!overlay) return;
  for (const QPointer<QWidget>& o : FOverlays)
    if (o == overlay) return;
  FOverlays.emplace_back(overlay);
  overlay->installEventFilter(this);
  SyncSurface();
}

void TZelVideoWidget::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool TZelVideoWidget::eventFilter(QObject* watched, QEvent* event) {
  // A child or an overlay shown, hidden or moved may now cover the video, or no longer.
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
      if (watched != FX11Container && watched != FGLContainer) SyncSurface();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TZelVideoWidget::PresentNow(const QRect& area) {
  if (!FX11Window->Exposed()) return;  // presented when it comes on the screen
  FPresentArea = &area;
  FWindow.Paint(this);
  FPresentArea = nullptr;
}

TOpenGLVideoWindow* TZelVideoWidget::OpenGLSurface() {
  if (!FGLWindow) {
    FGLWindow = new TOpenGLVideoWindow;
    // A start held for its first picture draws it as soon as the window is on the screen,
    // not a frame period later on the next pulse. What a menu or a box covered of the window
    // is lost when it goes: drawn again, also while paused, when no new picture comes.
    FGLWindow->OnExposed = [this] {
      if (auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(&FWindow.VideoEngine()))
        gl->WindowExposed();
      else
        FWindow.WakePulse();
    };
    FGLContainer = QWidget::createWindowContainer(FGLWindow, this);
    // A native window of its own, made before it is first shown. Qt moves native widgets along
    // when one of their ancestors becomes native later (the bars made native over the picture
    // in full screen do that to the panel around the video), but not a window embedded in an
    // alien container: the engine's window stayed under the panel's new window, which hid it.
    FGLContainer->setAttribute(Qt::WA_DontCreateNativeAncestors);  // the panels stay as they are
    FGLContainer->setAttribute(Qt::WA_NativeWindow);
    FGLContainer->setGeometry(rect());
    FGLContainer->hide();
  }
  return FGLWindow;
}

void TZelVideoWidget::resizeEvent(QResizeEvent* event) {
  for (QWidget* c : {FGLContainer, FX11Container})
    if (c) c->setGeometry(0, 0, event->size().width(), event->size().height());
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

uint8_t* TZelVideoWidget::PictureMemory(int width, int height, int& linesize) {
  // Presenting, the engine draws its back buffer straight into the memory the server reads.
  return FPresentArea ? FX11Window->PictureMemory(width, height, linesize) : nullptr;
}

void TZelVideoWidget::DrawPicture(const TZelPictureBase& bgra) {
  if (FPresentArea) {
    // The picture alone when only it changed; all when it landed elsewhere or something came
    // over the pads with it.
    QRect area = *FPresentArea;
    if (!area.isEmpty() && ToQRect(FWindow.VideoEngine().PictureArea()) != area) area = QRect();
    if (!FX11Window->Present(bgra, area)) {
      FX11Refused = true;
      SyncSurface();
    }
    return;
  }
  if (!FPainter || bgra.pixel_format != PFMT_BGRA32 || bgra.is_empty()) return;
  // A view of the back buffer; BGRA in memory is Qt's 32-bit RGB on little-endian machines.
  const QImage image(bgra.data[0], bgra.width, bgra.height, bgra.linesize[0], QImage::Format_RGB32);
  FPainter->drawImage(0, 0, image);
}

}  // namespace zel
