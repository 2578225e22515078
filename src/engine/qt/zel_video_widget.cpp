#include "engine/qt/zel_video_widget.h"

#include <QPainter>
#include <QResizeEvent>

namespace zel {

TZelVideoWidget::TZelVideoWidget(TBaseZelPreviewWindow& window, QWidget* parent)
    : QWidget(parent), FWindow(window) {
  // The video covers the whole widget: Qt need not erase under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FWindow.OnRepaint = [this] { update(); };
  FWindow.RepaintCanvas = nullptr;
}

TZelVideoWidget::~TZelVideoWidget() {
  FWindow.OnRepaint = nullptr;
}

void TZelVideoWidget::resizeEvent(QResizeEvent* event) {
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
}

void TZelVideoWidget::DrawPicture(const TZelPictureBase& bgra) {
  if (!FPainter || bgra.pixel_format != PFMT_BGRA32 || bgra.is_empty()) return;
  // A view of the back buffer; BGRA in memory is Qt's 32-bit RGB on little-endian machines.
  const QImage image(bgra.data[0], bgra.width, bgra.height, bgra.linesize[0], QImage::Format_RGB32);
  FPainter->drawImage(0, 0, image);
}

}  // namespace zel
