#pragma once
// Painting helpers shared by the owner-drawn components: colour shading, gradients, hatches,
// fonts fitted to a row, and the rectangle type their hit areas are written in.
// User-interface thread only.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <climits>

#include "foundation/rtl/rect.h"
#include "widgets/zel_color.h"

namespace zel {

// The components' geometry is written in rectangles with exclusive right and bottom edges.
inline bool RectContains(const TRect& r, QPoint p) {
  return r.Contains(p.x(), p.y());
}
inline QRect ToQRect(const TRect& r) {
  return QRect(r.Left, r.Top, r.Width(), r.Height());
}
// The empty hit area: nothing lies inside it.
constexpr TRect kNoCursorRect{-INT_MAX, -INT_MAX, -INT_MAX, -INT_MAX};

// c with its luminance moved by n, as a QColor.
QColor Lighter(TColor c, int n);
// A linear gradient over r from a to b, top to bottom or left to right.
void Gradient(QPainter& p, const QRect& r, const QColor& a, const QColor& b, bool vertical);
// r filled with back, then covered by the hatch lines in line.
void HatchFill(QPainter& p, const QRect& r, const QColor& back, const QColor& line, Qt::BrushStyle hatch);
// The largest pixel size, counting up from 2, whose text height stays within limit.
QFont FontFittingHeight(QFont font, int limit);

}  // namespace zel
