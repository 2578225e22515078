/*
 * Wraps Qt's event delivery so that an exception ends at notify and goes on to HandleException,
 * which calls the installed handler or writes the log.
 */
#include "player/desktop/zel_application.h"

#include "foundation/rtl/log_base.h"

namespace zel {

TZelApplication::TZelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TZelApplication::~TZelApplication() = default;

TZelApplication* TZelApplication::Instance() {
  // Null when no application object exists or it is of another class.
  return dynamic_cast<TZelApplication*>(QCoreApplication::instance());
}

bool TZelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleException(receiver ? receiver->metaObject()->className() : "", e);
  } catch (...) {
    // A thrown value of unknown type is wrapped, because the handler takes a std::exception.
    const std::runtime_error unknown("Unknown exception");
    HandleException(receiver ? receiver->metaObject()->className() : "", unknown);
  }
  // After an exception the event is reported as not handled.
  return false;
}

void TZelApplication::HandleException(const std::string& Sender, const std::exception& E) {
  if (!FHandler) {
    AddLogException(E);
    return;
  }
  try {
    FHandler(Sender, E);
  } catch (const std::exception& inner) {
    // The handler itself failed: nothing is left to recover with but the log.
    AddLogException(inner);
  }
}

}  // namespace zel
