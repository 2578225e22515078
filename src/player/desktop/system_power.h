#pragma once
// Powering the computer off, restarting, suspending, hibernating and logging the user off, as
// asked of logind on the system bus: the first four without interactive authorisation (logind
// refuses rather than asking), log off by ending the caller's own session. A refusal or a
// missing service is logged and answered false. UI thread (the calls block for a short time).

#include <QDBusConnection>
#include <QString>

namespace zel {

class TSystemPower {
 public:
  TSystemPower();  // the process's system bus
  explicit TSystemPower(const QDBusConnection& systemBus);

  bool PowerOff() { return CallManager(QStringLiteral("PowerOff")); }
  bool Reboot() { return CallManager(QStringLiteral("Reboot")); }
  bool Suspend() { return CallManager(QStringLiteral("Suspend")); }
  bool Hibernate() { return CallManager(QStringLiteral("Hibernate")); }
  // Terminates the session this process belongs to (XDG_SESSION_ID, else logind's "auto").
  bool LogOff();

 private:
  // The power calls take one argument, "interactive", always false: a count-down's end must
  // not stop at a password prompt.
  bool CallManager(const QString& method, const QVariantList& args = {false});

  QDBusConnection FSystemBus;
};

}  // namespace zel
