/*
 * Owns the one QApplication of the widget tests: TestApp makes it on first call, and a GoogleTest
 * environment deletes it after the last test. The picture helpers hand over to the shared
 * look-reference functions.
 */
#include "widgets_test_app.h"

#include <gtest/gtest.h>

#include <string>

#include "support/look_reference.h"
#include "widgets/generic_dialog.h"

namespace zel {

namespace {

QApplication* app = nullptr;

// Ends the application before the static destructors run: Qt's thread data is gone by then.
class TWidgetsEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    if (!app) return;
    // The dialog goes first, as a widget must not outlive the QApplication.
    delete &GenericDialog();
    delete app;
    app = nullptr;
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TWidgetsEnvironment);

}  // namespace

QApplication& TestApp() {
  // Static, because QApplication keeps referring to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "test_widgets";
  static char* argv[] = {name, nullptr};
  if (!app) app = new QApplication(argc, argv);
  return *app;
}

QImage Render(QWidget& w, qreal scale) {
  return RenderAtScale(w, scale);
}

double DifferingShare(const QImage& a, const QImage& b) {
  return DifferingPixelShare(a, b);
}

void ExpectMatchesReference(const QImage& image, const QString& name) {
  ExpectMatchesReferenceIn(image, QStringLiteral("widgets"), name);
}

}  // namespace zel
