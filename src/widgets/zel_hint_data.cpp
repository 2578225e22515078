/*
 * Measures, places and paints a hint made of a bold caption, text lines and an optional picture.
 * ContentSize gives the size, FindHintFrame turns it and an anchor into a screen frame, and the
 * window's paint event calls back into WriteHintText. Measuring and painting must use the same
 * fonts, margins and line heights, or text gets cut off.
 */
#include "widgets/zel_hint_data.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cmath>

namespace zel {

namespace {

int HeightOf(const QFontMetrics& fm) {
  return fm.height();
}

// Whole pixels that hold the text as drawn (advances are fractional), so that nothing is elided.
int TextWidth(const QFont& font, const QString& s) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(s)));
}

QFont Bold(QFont f) {
  f.setBold(true);
  return f;
}

// Zero for a point inside r. QRect's right() and bottom() are the last pixels inside: for a screen
// 1920 wide at 0, a point at x 1930 is 11 away, giving 121.
int DistanceSquared(const QRect& r, QPoint p) {
  const int dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
  const int dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
  return dx * dx + dy * dy;
}

}  // namespace

// With anchor (500, 300) and content 100 by 40, the frame starts at (450, 256) and ends 4 pixels
// above the anchor. Without screens it is returned unmoved; of equally near screens the first
// wins.
QRect FindHintFrame(QPoint anchor, QSize content, const std::vector<QRect>& screens) {
  int w = content.width(), h = content.height();
  int left = anchor.x() - w / 2;
  const int bottom = anchor.y() - 4;
  int top = bottom - h;
  const QRect* monitor = nullptr;
  int best = INT_MAX;
  for (const QRect& s : screens) {
    const int d = DistanceSquared(s, QPoint(left, top));
    if (d < best) best = d, monitor = &s;
  }
  if (monitor) {
    const QRect& m = *monitor;
    // The size is capped before the moves, so pushing the frame in from the right edge cannot
    // carry it past the left one.
    w = std::min(w, m.width());
    h = std::min(h, m.height());
    if (top + h > m.top() + m.height()) top = m.top() + m.height() - h;
    if (left + w > m.left() + m.width()) left = m.left() + m.width() - w;
    if (left < m.left()) left = m.left();
    if (bottom < m.top()) top = m.top();
  }
  return QRect(left, top, w, h);
}

// Only a reference to the data is kept, so the data must outlive the window; TZelHintData ensures
// this by owning it. There is no Qt parent that could delete it as well.
THintWindow::THintWindow(TZelHintData& data)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FData(data) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setObjectName("HintForm");
}

void THintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // HintWidth limits only the text; the background still fills the whole window.
  FData.WriteHintText(painter, rect(), HintWidth > 0 ? HintWidth : width());
}

void THintWindow::leaveEvent(QEvent*) {
  if (OnMouseLeave) OnMouseLeave();
}

void TZelHintData::Publish(TPublisher<TZelHintData>& p) {
  using C = TZelHintData;
  p.Prop("Caption", &C::Caption)
      .Prop("Color", &C::Color)
      .Prop("ShowImage", &C::ShowImage)
      .Prop("ImageHeight", &C::ImageHeight)
      .Prop("ImageWidth", &C::ImageWidth)
      .Prop("AllowCursorHint", &C::AllowCursorHint)
      .Prop("AllowHoverHint", &C::AllowHoverHint)
      .Prop("AllowMarkHint", &C::AllowMarkHint)
      .Prop("OffsetCursorHint", &C::OffsetCursorHint)
      .Prop("OffsetMarkHint", &C::OffsetMarkHint)
      .Prop("ColorTo", &C::ColorTo);
}

TZelHintData::TZelHintData() : Font(QApplication::font()) {}
TZelHintData::~TZelHintData() = default;

THintWindow& TZelHintData::HintForm() {
  if (!FHintForm) FHintForm = std::make_unique<THintWindow>(*this);
  return *FHintForm;
}

// A caption 80 wide over two lines, the wider 120, with all heights 16, gives 130 by 58 including
// margins. A 200 by 100 picture makes that 200 by 158: its own margins lie inside ImageWidth and
// ImageHeight.
QSize TZelHintData::ContentSize() const {
  int w = 0, h = 0;
  if (!Caption.empty()) {
    const QFontMetrics bold(Bold(Font));
    w = TextWidth(Bold(Font), QString::fromStdString(Caption));
    h = HeightOf(bold);
  }
  if (!Text.empty()) {
    const QFontMetrics fm(Font);
    for (const std::string& line : Text) w = std::max(w, TextWidth(Font, QString::fromStdString(line)));
    h += HeightOf(fm) * static_cast<int>(Text.size());
  }
  w += 10;
  h += 10;
  if (HasImage()) {
    w = std::max(w, ImageWidth);
    h += ImageHeight;
  }
  return QSize(w, h);
}

QRect TZelHintData::FindHintFrame(QPoint iSrcPos) const {
  std::vector<QRect> screens;
  for (QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
  // Qualified because the member function hides the free one of the same name.
  return zel::FindHintFrame(iSrcPos, ContentSize(), screens);
}

void TZelHintData::WriteHintText(QPainter& painter, QRect client, int iHintWidth) const {
  painter.setFont(Font);
  const QColor back = ToQColor(Color);
  // A one-pixel frame in the text colour around the fill.
  const QColor textColor = QApplication::palette().color(QPalette::ToolTipText);
  painter.fillRect(client, textColor);
  const QRect inner = client.adjusted(1, 1, -1, -1);
  if (ColorTo != clNone) {
    QLinearGradient g(inner.topLeft(), inner.bottomLeft());
    g.setColorAt(0, back);
    g.setColorAt(1, ToQColor(ColorTo));
    painter.fillRect(inner, g);
  } else {
    painter.fillRect(inner, back);
  }
  painter.setPen(textColor);
  const QFontMetrics fm(Font);
  int top = 5, bottom;
  if (HasImage()) {
    painter.drawImage(QRect(5, 5, ImageWidth - 10, ImageHeight - 10), Image);
    top = ImageHeight;
  }
  bottom = top + HeightOf(fm) + (HasImage() ? 5 : 0);
  const int left = 5, right = iHintWidth - 5;
  // Measures with the painter's current font, so the caller must set bold or normal before
  // calling. Text wider than the hint ends in an ellipsis, and the width is kept from going
  // negative.
  auto draw = [&](const QString& s, int y0, int y1) {
    const QRect r(left, y0, std::max(0, right - left), y1 - y0);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(s, Qt::ElideRight, r.width()));
  };
  if (!Caption.empty()) {
    painter.setFont(Bold(Font));
    const int hb = HeightOf(painter.fontMetrics());
    draw(QString::fromStdString(Caption), top, top + hb);
    top += hb;
    // Back to the normal font, which fm and the line steps below are based on.
    painter.setFont(Font);
  }
  for (const std::string& line : Text) {
    bottom = top + HeightOf(fm);
    draw(QString::fromStdString(line), top, bottom);
    top = bottom;
  }
}

}  // namespace zel
