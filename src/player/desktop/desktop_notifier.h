#pragma once
// Short notices on the desktop (what starts playing) through the notification service of the
// session bus (org.freedesktop.Notifications). Where no such service runs, nothing is shown
// and nothing is reported: the notice is a courtesy. The call does not wait for the service.
// User-interface thread.

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <memory>

namespace zel {

class TDesktopNotifier {
 public:
  // On the session bus, or another (tests).
  explicit TDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus()) : FBus(std::move(bus)) {}

  // Shows summary and body for timeoutMs; false when no notification service is there.
  bool Notify(const QString& summary, const QString& body, int timeoutMs);
  // The notice's name of the program (its desktop file's name) and its icon name.
  QString AppName = QStringLiteral("zel-media-player");
  QString IconName = QStringLiteral("applications-multimedia");

 private:
  QDBusConnection FBus;
  // The last notice's id: a newer notice replaces it. Shared with the reply's handler, which
  // may outlive this object.
  std::shared_ptr<uint32_t> FLastId = std::make_shared<uint32_t>(0);
};

}  // namespace zel
