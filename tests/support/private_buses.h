#pragma once
// Two private D-Bus daemons for tests: one stands in for the session bus, one for the system
// bus, and python3-dbusmock serves the desktop's services on them. Nothing of the machine's
// own buses is touched. Owns its processes; they end with the object.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include "support/state_wait.h"

namespace zel {

class TPrivateBuses {
 public:
  TPrivateBuses() {
    FSessionAddress = StartDaemon();
    FSystemAddress = StartDaemon();
  }
  ~TPrivateBuses() {
    QDBusConnection::disconnectFromBus(FSystemAddress);
    QDBusConnection::disconnectFromBus(FSessionAddress);
    for (auto it = FProcesses.rbegin(); it != FProcesses.rend(); ++it) {
      (*it)->terminate();
      if (!(*it)->waitForFinished(3000)) (*it)->kill();
      (*it)->waitForFinished(3000);
    }
  }

  bool Ok() const { return !FSessionAddress.isEmpty() && !FSystemAddress.isEmpty(); }
  // Each daemon's address is unique, so it names the connection to it.
  QDBusConnection System() const { return QDBusConnection::connectToBus(FSystemAddress, FSystemAddress); }
  QDBusConnection Session() const { return QDBusConnection::connectToBus(FSessionAddress, FSessionAddress); }

  // Starts python3-dbusmock with `args` (e.g. --template logind) on the system or session bus
  // and waits until `name` is owned there. `logFile`, when given, receives its method calls.
  bool StartMock(bool systemBus, const QString& name, const QStringList& args, const QString& logFile = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FSessionAddress);
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FSystemAddress);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    DieWithTheTest(*p);
    QStringList all{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                    systemBus ? QStringLiteral("--system") : QStringLiteral("--session")};
    if (!logFile.isEmpty()) all << QStringLiteral("-l") << logFile;
    all << args;
    // The system's interpreter: it is the one the Debian package installs dbusmock for.
    p->start(QStringLiteral("/usr/bin/python3"), all);
    if (!p->waitForStarted(test::kStateDeadlineMs)) return false;
    FProcesses.push_back(std::move(p));
    QDBusConnection bus = systemBus ? System() : Session();
    return test::WaitUntil([&] { return bool(bus.interface()->isServiceRegistered(name)); },
                           std::chrono::milliseconds(20));
  }

  // A screen saver (org.freedesktop.ScreenSaver on the session bus) whose calls go to
  // logFile; Inhibit answers the cookie kSaverCookie, GetActive false.
  static constexpr uint kSaverCookie = 4711;
  bool StartScreenSaverMock(const QString& logFile) {
    const QString name = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    if (!StartMock(false, name, {name, path, name}, logFile)) return false;
    const QStringList methods[] = {
        {QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
         QStringLiteral("ret = %1").arg(kSaverCookie)},
        {QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(), QString()},
        {QStringLiteral("GetActive"), QString(), QStringLiteral("b"), QStringLiteral("ret = False")},
        {QStringLiteral("SetActive"), QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("ret = True")},
        {QStringLiteral("SimulateUserActivity"), QString(), QString(), QString()},
    };
    for (const QStringList& m : methods) {
      QDBusMessage add = QDBusMessage::createMethodCall(
          name, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
      add.setArguments({QString(), m[0], m[1], m[2], m[3]});
      if (Session().call(add).type() != QDBusMessage::ReplyMessage) return false;
    }
    return true;
  }
  // The calls a mock logged, without their time stamps: "Inhibit \"a\" \"b\"", "UnInhibit 4711".
  static QStringList MockCalls(const QString& logFile) {
    QFile f(logFile);
    QStringList calls;
    if (!f.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const qsizetype space = line.indexOf(' ');
      if (space > 0) calls << QString::fromUtf8(line.mid(space + 1));
    }
    return calls;
  }

 private:
  // A test that dies (a failed assertion in a child, a sanitizer's abort) takes its daemons with
  // it: left alive they would hold the test runner's output pipe open and stall the whole run.
  static void DieWithTheTest(QProcess& p) {
    p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
  }

  QString StartDaemon() {
    auto p = std::make_unique<QProcess>();
    DieWithTheTest(*p);
    p->start(QStringLiteral("dbus-daemon"),
             {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!p->waitForStarted(test::kStateDeadlineMs)) return {};
    test::WaitUntil(
        [&] {
          if (p->canReadLine()) return true;
          p->waitForReadyRead(100);
          return false;
        },
        std::chrono::microseconds(0));
    QString address = QString::fromUtf8(p->readLine()).trimmed();
    FProcesses.push_back(std::move(p));
    return address;
  }

  QString FSessionAddress;
  QString FSystemAddress;
  std::vector<std::unique_ptr<QProcess>> FProcesses;
};

}  // namespace zel
