/*
 * Runs callbacks from other threads on the UI thread. Queue stores a callback and posts a wake-up
 * event to a QObject target, whose event handler then empties the queue through RunQueued. Post
 * returns at once, while Send waits on a state object shared with its callback. Shutdown refuses
 * new work, drops what is queued and releases the waiting senders.
 */
#include "platform/qt/qt_ui_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <condition_variable>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {
const QEvent::Type kWakeUp = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// Lives in the thread that constructs the dispatcher, and Qt delivers its events there; IsUiThread
// compares with that same thread.
class TQtUiDispatcher::TTarget : public QObject {
 public:
  explicit TTarget(TQtUiDispatcher& owner) : FOwner(owner) {}
  bool event(QEvent* e) override {
    bool wakeUp;
    {
      // Taken before the event is looked at: it was made under this lock on another thread.
      std::lock_guard g(FOwner.FLock);
      wakeUp = e->type() == kWakeUp;
    }
    if (!wakeUp) return QObject::event(e);
    FOwner.RunQueued();
    return true;
  }

 private:
  TQtUiDispatcher& FOwner;
};

struct TQtUiDispatcher::TSendState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;  // ran, or the dispatcher stopped
  bool Ran = false;
  std::exception_ptr Error;
};

TQtUiDispatcher::TQtUiDispatcher() : FTarget(std::make_unique<TTarget>(*this)) {}

// Shutdown comes first, so that no thread can still post to the target when it is destroyed.
TQtUiDispatcher::~TQtUiDispatcher() {
  Shutdown();
  FTarget.reset();  // its pending wake-up events go with it
}

bool TQtUiDispatcher::IsUiThread() const {
  return QThread::currentThread() == FTarget->thread();
}

bool TQtUiDispatcher::Queue(TUiCallback callback) {
  // The stop test and the post share one lock, so nothing is posted once Shutdown has set
  // FStopped.
  std::lock_guard g(FLock);
  if (FStopped) return false;
  FQueue.push_back(std::move(callback));
  QCoreApplication::postEvent(FTarget.get(), new QEvent(kWakeUp));
  return true;
}

void TQtUiDispatcher::RunQueued() {
  for (;;) {
    TUiCallback cb;
    {
      std::lock_guard g(FLock);
      if (FQueue.empty()) return;
      cb = std::move(FQueue.front());
      FQueue.pop_front();
    }
    // Called without the lock, so the callback may itself Post. One event may run several
    // callbacks: after three quick posts the first event can run all three, and the other two find
    // the queue empty.
    cb();
  }
}

bool TQtUiDispatcher::Post(TUiCallback callback) {
  return Queue([this, cb = std::move(callback)] {
    try {
      cb();
    } catch (const std::exception& e) {
      std::function<void(const std::exception&)> handler;
      {
        std::lock_guard g(FLock);
        handler = FExceptionHandler;
      }
      // Nobody waits for a posted callback: the application's handler, else the log.
      if (handler)
        handler(e);
      else
        AddLogException(e);
    }
  });
}

bool TQtUiDispatcher::Send(TUiCallback callback) {
  // Waiting here for its own queue would block the UI thread forever, so the callback runs
  // directly, ahead of any already queued.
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
    // Registered before queueing, so a Shutdown at any later moment finds this sender and wakes
    // it.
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
    state->Error = std::move(error);  // one owner at a time: the sender takes it under the lock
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
    error = std::move(state->Error);
  }
  {
    std::lock_guard g(FLock);
    FWaiting.erase(state);
  }
  if (error) std::rethrow_exception(error);
  return ran;
}

int TQtUiDispatcher::WaitingSenders() const {
  std::lock_guard g(FLock);
  return int(FWaiting.size());
}

void TQtUiDispatcher::SetExceptionHandler(std::function<void(const std::exception&)> handler) {
  std::lock_guard g(FLock);
  FExceptionHandler = std::move(handler);
}

void TQtUiDispatcher::Shutdown() {
  std::deque<TUiCallback> dropped;
  {
    std::lock_guard g(FLock);
    FStopped = true;
    dropped.swap(FQueue);
    for (const auto& s : FWaiting) {
      // Locks are taken in the order FLock, then the state's lock; Send releases the state's lock
      // before it takes FLock again.
      std::lock_guard sg(s->Lock);
      s->Finished = true;
      s->Done.notify_all();
    }
  }
  // Dropped outside the lock: a callback's captures may take other locks when destroyed.
}

}  // namespace zel
