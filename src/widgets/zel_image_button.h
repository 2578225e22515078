#pragma once
// A button drawn as one of five pictures by its enabled, checked and mouse-over state. It
// shows its checked pictures while the mouse button is held down on it, and reports clicks.

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace zel {

enum class EImageButtonPicture { Disabled, Checked, Unchecked, CheckedOver, UncheckedOver };

class TZelImageButton : public QWidget {
 public:
  explicit TZelImageButton(QWidget* parent = nullptr);

  void SetPicture(EImageButtonPicture which, const QPixmap& picture);  // copied
  const QPixmap& Picture(EImageButtonPicture which) const { return FPictures[static_cast<int>(which)]; }

  bool Checked() const { return FCheckedBeforeDown; }
  void SetChecked(bool value);
  // The picture the button shows now.
  EImageButtonPicture CurrentPicture() const;

  std::function<void(TZelImageButton*)> OnClick;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  QPixmap FPictures[5];
  bool FOver = false;
  bool FCheckedBeforeDown = false;  // the lasting state
  bool FChecked = false;            // the state shown now
  bool FPressed = false;
};

}  // namespace zel
