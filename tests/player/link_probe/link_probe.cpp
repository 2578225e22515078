// A stand-in for the player around the single-instance link. As the first instance it prints
// "FIRST" and its own arguments, then every line it is handed, one item per tab-separated
// field: "PENDING" for lines taken at its activation, "LINE" for lines handed over after.
// A second instance forwards its arguments and exits 0, or exits 2 when the hand-over fails;
// without arguments it prints "INDEPENDENT" and exits 0.
//
// A first instance sets its receiver and then activates (takes the queue and ends queueing) at
// once; with ZEL_PROBE_STEPPED set it does each when told, by the line "receiver" and the line
// "activate" on its standard input, so that a test orders them against its senders without
// guessing how long a loaded machine takes to start them.
//
// Environment (milliseconds): ZEL_PROBE_LIFETIME (how long a first instance runs, default
// 20000), ZEL_PROBE_REPLY_WAIT and ZEL_PROBE_CONNECT_ATTEMPTS (a sender's bounds).
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/ui_dispatcher.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/desktop/instance_link.h"

namespace {

int EnvMs(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

void Print(const std::string& tag, const std::vector<std::string>& items) {
  std::string s = tag;
  for (const std::string& i : items) s += "\t" + i;
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

class TPrintingReceiver : public zel::IForwardedLineReceiver {
 public:
  void ReceiveForwardedLine(const zel::TForwardedLine& Line) override { Print("LINE", Line); }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  zel::TLinkTimeouts timeouts;
  timeouts.ReplyWaitMs = EnvMs("ZEL_PROBE_REPLY_WAIT", timeouts.ReplyWaitMs);
  timeouts.ConnectAttempts = EnvMs("ZEL_PROBE_CONNECT_ATTEMPTS", timeouts.ConnectAttempts);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  zel::TInstanceLink link("zel_link_probe", runtime ? runtime : QDir::tempPath().toStdString(), timeouts);

  switch (link.Start(args, QDir::currentPath().toStdString())) {
    case zel::TInstanceRole::irForwarded:
      return 0;
    case zel::TInstanceRole::irForwardFailed:
      return 2;
    case zel::TInstanceRole::irIndependent:
      Print("INDEPENDENT", args);
      return 0;
    case zel::TInstanceRole::irFirst:
      break;
  }
  auto dispatcher = std::make_shared<zel::TQtUiDispatcher>();
  zel::SetUiDispatcher(dispatcher);
  TPrintingReceiver receiver;
  Print("FIRST", args);
  const auto setReceiver = [&] {
    link.SetReceiverWindow(&receiver);
    Print("RECEIVER", {});
  };
  const auto activate = [&] {
    for (const zel::TForwardedLine& line : link.TakePendingLines()) Print("PENDING", line);
    link.SetQueueIncomingLines(false);
    link.FlushPendingLines();
    Print("ACTIVE", {});
  };
  QSocketNotifier steps(STDIN_FILENO, QSocketNotifier::Read);
  std::string input;
  if (std::getenv("ZEL_PROBE_STEPPED")) {
    QObject::connect(&steps, &QSocketNotifier::activated, [&] {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        steps.setEnabled(false);
        return;
      }
      input.append(buf, size_t(n));
      for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
        const std::string step = input.substr(0, end);
        if (step == "receiver") setReceiver();
        if (step == "activate") activate();
      }
    });
  } else {
    steps.setEnabled(false);
    QTimer::singleShot(0, setReceiver);
    QTimer::singleShot(0, activate);
  }
  QTimer::singleShot(EnvMs("ZEL_PROBE_LIFETIME", 20000), &app, &QCoreApplication::quit);
  const int rc = app.exec();
  link.SetReceiverWindow(nullptr);
  dispatcher->Shutdown();
  zel::ClearUiDispatcher(dispatcher.get());
  return rc;
}
