#pragma once
// The player's Qt application object: every exception that leaves an event handler is caught
// here and handed to the application-wide exception handler (the main window's), so the event
// loop goes on. Without a handler the exception is logged. User-interface thread.

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace zel {

// Sender: the class name of the object whose handler raised.
using TAppExceptionHandler = std::function<void(const std::string& Sender, const std::exception& E)>;

class TZelApplication : public QApplication {
 public:
  TZelApplication(int& argc, char** argv);
  ~TZelApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // The handler of exceptions that reach the application; empty: they are logged.
  void SetExceptionHandler(TAppExceptionHandler handler) { FHandler = std::move(handler); }
  // Hands an exception to the handler (or the log); used for callbacks run outside an event.
  void HandleException(const std::string& Sender, const std::exception& E);

  static TZelApplication* Instance();

 private:
  TAppExceptionHandler FHandler;
};

}  // namespace zel
