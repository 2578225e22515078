/*
 * Draws a button from its state pictures and turns mouse events into clicks. Two checked flags
 * work together: a press changes only the shown one, while the lasting one changes through
 * SetChecked alone. Release or leaving the button copies the lasting state back, so a click by
 * itself does not toggle it.
 */
#include "widgets/zel_image_button.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace zel {

TZelImageButton::TZelImageButton(QWidget* parent) : QWidget(parent) {
  // Without tracking, moves arrive only while a mouse button is held, and hovering would not show.
  setMouseTracking(true);
  resize(32, 32);
}

void TZelImageButton::SetPicture(EImageButtonPicture which, const QPixmap& picture) {
  FPictures[static_cast<int>(which)] = picture;
  update();
}

void TZelImageButton::SetChecked(bool value) {
  // Both flags are compared because during a press the shown one is already true while the lasting
  // one may still be false.
  if (FChecked == value && FCheckedBeforeDown == value) return;
  FChecked = value;
  FCheckedBeforeDown = value;
  update();
}

EImageButtonPicture TZelImageButton::CurrentPicture() const {
  if (!isEnabled()) return EImageButtonPicture::Disabled;
  if (FChecked) return FOver ? EImageButtonPicture::CheckedOver : EImageButtonPicture::Checked;
  return FOver ? EImageButtonPicture::UncheckedOver : EImageButtonPicture::Unchecked;
}

QSize TZelImageButton::sizeHint() const {
  const QPixmap& p = FPictures[static_cast<int>(EImageButtonPicture::Unchecked)];
  return p.isNull() ? QSize(32, 32) : p.deviceIndependentSize().toSize();
}

void TZelImageButton::paintEvent(QPaintEvent*) {
  const QPixmap& p = Picture(CurrentPicture());
  if (p.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, p);
}

void TZelImageButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  FPressed = true;
  FChecked = true;
  FOver = true;
  update();
}

void TZelImageButton::mouseMoveEvent(QMouseEvent* e) {
  const bool over = rect().contains(e->position().toPoint());
  if (over == FOver) return;
  FOver = over;
  update();
}

void TZelImageButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !FPressed) return;
  FPressed = false;
  // Restored before OnClick runs, so a handler that calls SetChecked has the last word.
  if (FChecked != FCheckedBeforeDown) {
    FChecked = FCheckedBeforeDown;
    update();
  }
  if (rect().contains(e->position().toPoint()) && OnClick) OnClick(this);
}

void TZelImageButton::leaveEvent(QEvent*) {
  FOver = false;
  FChecked = FCheckedBeforeDown;
  update();
}

void TZelImageButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(e);
}

}  // namespace zel
