#include "platform/qt/qt_ui_dispatcher.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>

#include "foundation/rtl/log_base.h"

namespace zel {

struct TQtUiDispatcher::TSendState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;  // ran, or the dispatcher stopped
  bool Ran = false;
  std::exception_ptr Error;
};

TQtUiDispatcher::TQtUiDispatcher() : FTarget(std::make_unique<QObject>()) {}

TQtUiDispatcher::~TQtUiDispatcher() {
  Shutdown();
}

bool TQtUiDispatcher::IsUiThread() const {
  return QThread::currentThread() == FTarget->thread();
}

bool TQtUiDispatcher::Queue(TUiCallback callback) {
  std::lock_guard g(FLock);
  if (FStopped) return false;
  return QMetaObject::invokeMethod(FTarget.get(), std::move(callback), Qt::QueuedConnection);
}

bool TQtUiDispatcher::Post(TUiCallback callback) {
  return Queue([cb = std::move(callback)] {
    try {
      cb();
    } catch (const std::exception& e) {
      AddLogException(e);  // nobody waits for a posted callback: the log is where it goes
    }
  });
}

bool TQtUiDispatcher::Send(TUiCallback callback) {
  if (IsUiThread()) {
    {
      std::lock_guard g(FLock);
      if (FStopped) return false;
    }
    callback();
    return true;
  }
  auto state = std::make_shared<TSendState>();
  {
    std::lock_guard g(FLock);
    if (FStopped) return false;
    FWaiting.insert(state);
  }
  const bool queued = Queue([state, cb = std::move(callback)] {
    std::exception_ptr error;
    try {
      cb();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard g(state->Lock);
    state->Error = error;
    state->Ran = true;
    state->Finished = true;
    state->Done.notify_all();
  });
  bool ran = false;
  std::exception_ptr error;
  if (queued) {
    std::unique_lock l(state->Lock);
    state->Done.wait(l, [&] { return state->Finished; });
    ran = state->Ran;
    error = state->Error;
  }
  {
    std::lock_guard g(FLock);
    FWaiting.erase(state);
  }
  if (error) std::rethrow_exception(error);
  return ran;
}

void TQtUiDispatcher::Shutdown() {
  std::lock_guard g(FLock);
  FStopped = true;
  for (const auto& s : FWaiting) {
    std::lock_guard sg(s->Lock);
    s->Finished = true;
    s->Done.notify_all();
  }
}

}  // namespace zel
