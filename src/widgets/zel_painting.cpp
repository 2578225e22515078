#include "widgets/zel_painting.h"

#include <QFontMetrics>
#include <QLinearGradient>

namespace zel {

QColor Lighter(TColor c, int n) {
  return ToQColor(ColorAdjustLuma(c, n, true));
}

void Gradient(QPainter& p, const QRect& r, const QColor& a, const QColor& b, bool vertical) {
  if (r.isEmpty()) return;
  QLinearGradient g(r.topLeft(), vertical ? QPointF(r.left(), r.top() + r.height())
                                          : QPointF(r.left() + r.width(), r.top()));
  g.setColorAt(0, a);
  g.setColorAt(1, b);
  p.fillRect(r, g);
}

void HatchFill(QPainter& p, const QRect& r, const QColor& back, const QColor& line, Qt::BrushStyle hatch) {
  if (r.isEmpty()) return;
  p.fillRect(r, back);
  // Hatch patterns are laid in device pixels: at scale 2 the lines stay one device pixel wide,
  // which reads as a finer hatch, and stay crisp.
  p.fillRect(r, QBrush(line, hatch));
}

QFont FontFittingHeight(QFont font, int limit) {
  int size = 2;
  for (; size < 400; ++size) {
    font.setPixelSize(size + 1);
    if (QFontMetrics(font).height() > limit) break;
  }
  font.setPixelSize(size);
  return font;
}

}  // namespace zel
