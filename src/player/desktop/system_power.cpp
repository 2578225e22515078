/*
 * Sends each power request to logind's manager object as one blocking call and reduces the answer
 * to true or false. The public methods differ only in the method name and arguments they give to
 * CallManager.
 */
#include "player/desktop/system_power.h"

#include <QDBusMessage>

#include <cstdlib>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kCallTimeoutMs = 5000;
}  // namespace

TSystemPower::TSystemPower() : TSystemPower(QDBusConnection::systemBus()) {}

TSystemPower::TSystemPower(const QDBusConnection& systemBus) : FSystemBus(systemBus) {}

bool TSystemPower::LogOff() {
  const char* id = std::getenv("XDG_SESSION_ID");
  // An empty XDG_SESSION_ID counts as unset. The explicit list replaces the default argument, as
  // this method takes a session id and no "interactive" flag.
  return CallManager(QStringLiteral("TerminateSession"),
                     QVariantList{QString::fromUtf8(id && *id ? id : "auto")});
}

bool TSystemPower::CallManager(const QString& method, const QVariantList& args) {
  QDBusMessage msg = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, method);
  msg.setArguments(args);
  const QDBusMessage reply = FSystemBus.call(msg, QDBus::Block, kCallTimeoutMs);
  // Errors and a timeout after 5 seconds both arrive as other message types.
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  AddLogFormatted(LK_ERROR, "The system refused %s: %s",
                  {method.toStdString(), reply.errorMessage().toStdString()});
  return false;
}

}  // namespace zel
