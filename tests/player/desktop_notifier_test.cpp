// The desktop's notice of what starts playing: sent to the notification service of the
// session bus (python3-dbusmock's notification daemon on a private bus), and skipped quietly
// where no such service runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "player/desktop/desktop_notifier.h"
#include "support/private_buses.h"
#include "qt_test_app.h"

namespace zel {
namespace {

TEST(DesktopNotifier, ANoticeReachesTheServiceAndIsSkippedWithoutOne) {
  TestApp();
  TPrivateBuses buses;
  ASSERT_TRUE(buses.Ok()) << "dbus-daemon did not start";
  TDesktopNotifier notifier(buses.Session());
  // No service on the bus: nothing is sent, nothing fails.
  EXPECT_FALSE(notifier.Notify("Zel Media Player", "film.mkv", 5000));

  QTemporaryDir dir;
  const QString log = dir.filePath("calls.log");
  ASSERT_TRUE(buses.StartMock(false, QStringLiteral("org.freedesktop.Notifications"),
                              {QStringLiteral("--template"), QStringLiteral("notification_daemon")}, log));
  EXPECT_TRUE(notifier.Notify("Zel Media Player", "film.mkv", 5000));
  // The service writes each call it receives to its log.
  QByteArray calls;
  test::WaitUntil(
      [&] {
        QCoreApplication::processEvents();
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) calls = f.readAll();
        return calls.contains("film.mkv");
      },
      std::chrono::milliseconds(50));
  EXPECT_TRUE(calls.contains("Notify")) << calls.toStdString();
  EXPECT_TRUE(calls.contains("\"Zel Media Player\" \"film.mkv\"")) << calls.toStdString();
  EXPECT_TRUE(calls.contains("5000")) << calls.toStdString();
}

}  // namespace
}  // namespace zel
