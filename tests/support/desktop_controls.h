#pragma once
// The desktop's side of the media controls for tests: a private session bus (and a system bus
// beside it), playerctl and busctl run against it, and dbus-monitor recording the signals the
// player sends. The outside tools call back into this process, so every wait keeps the event
// loop going.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "player/desktop/mpris_service.h"
#include "support/private_buses.h"
#include "support/state_wait.h"

namespace zel {

// Runs the event loop until done() holds; false when the bound of a state wait passed first.
// The loop waits for events as the application's own does, so what runs when it goes idle runs
// here too.
inline bool PumpUntil(const std::function<bool()>& done) {
  return test::WaitUntil(
      [&] {
        if (done()) return true;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        return false;
      },
      std::chrono::microseconds(0));
}

struct TDesktopControls {
  TPrivateBuses buses;
  QString address;
  TDesktopControls() : address(buses.Session().name()) {}

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    return env;
  }
  // The tool's standard output, trimmed.
  std::string Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    EXPECT_TRUE(PumpUntil([&] { return p.state() == QProcess::NotRunning; })) << program.toStdString();
    LastExitCode = p.exitCode();
    LastError = QString::fromUtf8(p.readAllStandardError()).trimmed().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
  }
  // The last tool's exit code and its error output.
  int LastExitCode = 0;
  std::string LastError;
  std::string Playerctl(const QStringList& args) {
    return Run("playerctl", QStringList{"-p", "zel_media_player"} + args);
  }
  // A property as busctl prints it: "b true", "s \"Track\"".
  std::string Property(const char* name, const char* iface = "org.mpris.MediaPlayer2.Player") {
    return Run("busctl", {"--address=" + address, "--", "get-property", TMprisService::kBaseName,
                          TMprisService::kObjectPath, iface, name});
  }
  // A method call with busctl's argument notation: Call("Seek", {"x", "-5000000"}).
  std::string Call(const char* method, const QStringList& signatureAndArgs,
                   const char* iface = "org.mpris.MediaPlayer2.Player") {
    return Run("busctl", QStringList{"--address=" + address, "--", "call", TMprisService::kBaseName,
                                     TMprisService::kObjectPath, iface, method} +
                             signatureAndArgs);
  }
  void SetProperty(const char* name, const char* signature, const QString& value) {
    Run("busctl", {"--address=" + address, "--", "set-property", TMprisService::kBaseName,
                   TMprisService::kObjectPath, "org.mpris.MediaPlayer2.Player", name, signature, value});
  }
};

// dbus-monitor on the private bus, keeping the signals that match rule; ready once it has
// become a monitor (the bus then tells it that it lost its own name).
class TBusMonitor {
 public:
  TBusMonitor(const TDesktopControls& desktop, const QString& rule) {
    FProcess.setProcessEnvironment(desktop.Environment());
    FProcess.start("dbus-monitor", {"--address", desktop.address, "type='signal',member='NameLost'", rule});
    Ready = PumpUntil([this] { return Read().contains("member=NameLost"); });
  }
  ~TBusMonitor() {
    FProcess.terminate();
    if (!FProcess.waitForFinished(3000)) FProcess.kill();
    FProcess.waitForFinished(3000);
  }
  // All it printed so far.
  const QString& Read() {
    FText += QString::fromUtf8(FProcess.readAllStandardOutput());
    return FText;
  }
  bool Ready = false;

 private:
  QProcess FProcess;
  QString FText;
};

}  // namespace zel
