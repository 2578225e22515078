#include "widgets/modal_windows.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

bool gClosing = false;

// Closes a modal window or a menu as its close box or Escape would: a dialog is rejected, so
// that its caller reads the answer of a dialog closed without a button.
void CloseLikeItsCloseBox(QWidget& window) {
  if (auto* dialog = qobject_cast<QDialog*>(&window))
    dialog->reject();
  else
    window.close();
}

void CloseOpenOnes() {
  // Each window closed lets the one below it become the active one; one that refuses to
  // close ends the walk rather than being asked forever.
  QWidget* last = nullptr;
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (popup == last) break;
    last = popup;
    popup->close();
  }
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == last) break;
    last = modal;
    AddLogFormatted(LK_INFO, "Closing the modal window \"%s\"", {modal->windowTitle().toStdString()});
    CloseLikeItsCloseBox(*modal);
  }
}

// Closes every modal window that shows from now on, once its own loop runs.
class TLateModalCloser : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || !widget->isModal()) return false;
    QMetaObject::invokeMethod(
        this,
        [window = QPointer<QWidget>(widget)] {
          if (window && window->isVisible()) CloseLikeItsCloseBox(*window);
        },
        Qt::QueuedConnection);
    return false;
  }
};

}  // namespace

void CloseModalWindowsForGood() {
  if (!gClosing) {
    gClosing = true;
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(new TLateModalCloser(app));
  }
  CloseOpenOnes();
}

bool ClosingForGood() {
  return gClosing;
}

}  // namespace zel
