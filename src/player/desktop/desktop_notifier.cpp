/*
 * Sends a notice as an asynchronous D-Bus call and keeps the id the service answers with, so that
 * the next call can name the notice it replaces.
 */
#include "player/desktop/desktop_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace zel {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

bool TDesktopNotifier::Notify(const QString& summary, const QString& body, int timeoutMs) {
  if (!FBus.isConnected() || !FBus.interface()) return false;
  // Asked without activation: a service that is not running is not started for a notice.
  if (!FBus.interface()->isServiceRegistered(kService).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  call.setAutoStartService(false);
  // Second argument is the id to replace, 0 meaning a new notice; the empty list and map mean no
  // actions and no hints.
  call << AppName << *FLastId << IconName << summary << body << QStringList() << QVariantMap() << timeoutMs;
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [last = FLastId](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint32_t> reply = *w;
    if (!reply.isError()) *last = reply.value();
    w->deleteLater();
  });
  // Says that the call was sent; an error reply only leaves the id unchanged.
  return true;
}

}  // namespace zel
