#include "platform/qt/display_end.h"

#include <signal.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/rtl/log_base.h"

namespace zel {
namespace {

struct TDisplayEnd {
  std::mutex Lock;
  std::function<void()> Answer;  // under Lock
  std::thread::id WindowThread;
  QtMessageHandler Previous = nullptr;
};

// Never destroyed: Qt may still warn while the program's statics are destroyed.
TDisplayEnd& DisplayEnd() {
  static auto* state = new TDisplayEnd;
  return *state;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  TDisplayEnd& d = DisplayEnd();
  d.Previous(type, context, text);
  const std::string line = text.toStdString();
  if (!IsDisplayEndWarning(line)) return;
  std::function<void()> answer;
  {
    std::lock_guard g(d.Lock);
    answer = d.Answer;
  }
  if (!answer) return;
  AddLogMessage(LK_ERROR, line);
  // Qt hands a message that its handler gives on the same thread to the standard error
  // instead, so the answer's own steps cannot run it again.
  if (std::this_thread::get_id() == d.WindowThread) return answer();
  // Qt ends the process from here when this returns, in the middle of the window thread's
  // work. The window thread answers instead; the signal arms the forced end for a window
  // thread that waits on this one.
  kill(getpid(), SIGTERM);
  for (;;) pause();
}

}  // namespace

bool IsDisplayEndWarning(std::string_view text) {
  for (const std::string_view end : {"The X11 connection broke", "The Wayland connection broke",
                                     "The Wayland connection experienced a fatal error"})
    if (text.starts_with(end)) return true;
  return false;
}

void AnswerTheDisplaysEnd(std::function<void()> answer) {
  TDisplayEnd& d = DisplayEnd();
  static std::once_flag installed;
  std::call_once(installed, [&d] {
    d.WindowThread = std::this_thread::get_id();
    d.Previous = qInstallMessageHandler(OnQtMessage);
  });
  std::lock_guard g(d.Lock);
  d.Answer = std::move(answer);
}

}  // namespace zel
