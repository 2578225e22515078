/*
 * Keeps the process-wide dispatcher behind a reader-writer lock and implements a dispatcher whose
 * queue is run by hand. Post and Send append items under the queue's lock, and ProcessQueued takes
 * them out and runs them with the lock released. An item from Send also carries a shared state on
 * which the sender sleeps until ProcessQueued or Shutdown finishes it. Once stopped, a dispatcher
 * accepts nothing more.
 */
#include "foundation/rtl/ui_dispatcher.h"

#include <chrono>
#include <shared_mutex>
#include <utility>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {
std::shared_mutex& DispatcherLock() {
  static std::shared_mutex lock;
  return lock;
}
std::shared_ptr<IUiDispatcher>& CurrentDispatcher() {
  static std::shared_ptr<IUiDispatcher> current;
  return current;
}
}  // namespace

void SetUiDispatcher(std::shared_ptr<IUiDispatcher> dispatcher) {
  std::unique_lock g(DispatcherLock());
  CurrentDispatcher() = std::move(dispatcher);
}

void ClearUiDispatcher(const IUiDispatcher* dispatcher) {
  std::shared_ptr<IUiDispatcher> old;  // released outside the lock
  std::unique_lock g(DispatcherLock());
  // The guard is declared after old and so is destroyed first, which is what puts the release
  // outside the lock.
  if (CurrentDispatcher().get() == dispatcher) old = std::move(CurrentDispatcher());
}

std::shared_ptr<IUiDispatcher> UiDispatcher() {
  std::shared_lock g(DispatcherLock());
  // The copy is made under the lock, so the caller's dispatcher stays alive even if another thread
  // replaces it right after.
  return CurrentDispatcher();
}

TUiDispatcherScope::TUiDispatcherScope(std::shared_ptr<IUiDispatcher> dispatcher)
    : FInstalled(std::move(dispatcher)) {
  std::unique_lock g(DispatcherLock());
  FPrevious = std::exchange(CurrentDispatcher(), FInstalled);
}

// The members still hold both dispatchers, so neither ends under the lock.
TUiDispatcherScope::~TUiDispatcherScope() {
  std::unique_lock g(DispatcherLock());
  if (CurrentDispatcher() == FInstalled) CurrentDispatcher() = FPrevious;
}

// What a sender from another thread waits on.
struct TQueuedUiDispatcher::TSendState {
  std::mutex lock;
  std::condition_variable done_cond;
  bool done = false;
  bool ran = false;
  std::exception_ptr error;

  void Finish(bool hasRun, std::exception_ptr e) {
    // Finish must be called for each sent item, run or not, or its sender waits for ever.
    std::lock_guard g(lock);
    done = true;
    ran = hasRun;
    error = std::move(e);
    done_cond.notify_all();
  }
};

TQueuedUiDispatcher::TQueuedUiDispatcher() : FUiThread(std::this_thread::get_id()) {}

TQueuedUiDispatcher::~TQueuedUiDispatcher() {
  Shutdown();
}

bool TQueuedUiDispatcher::Post(TUiCallback callback) {
  std::lock_guard g(FLock);
  if (FStopped) return false;
  FItems.push_back({std::move(callback), nullptr});
  FQueued.notify_all();
  return true;
}

bool TQueuedUiDispatcher::Send(TUiCallback callback) {
  // Queueing here would deadlock: the UI thread would wait for a callback that it alone can run.
  if (IsUiThread()) {
    {
      // The lock ends before the callback runs, because the callback may itself call Post or Send,
      // and the mutex isn't recursive.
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
    FItems.push_back({std::move(callback), state});
    FQueued.notify_all();
  }
  std::unique_lock g(state->lock);
  // From here on only the shared state is used, not the dispatcher's members. The queued item
  // holds its own reference to that state, so Finish can complete even if the sender has already
  // returned.
  state->done_cond.wait(g, [&] { return state->done; });
  // The sender alone owns the exception from here: the UI thread keeps no reference that it
  // could release while the sender still reads it.
  if (std::exception_ptr error = std::exchange(state->error, nullptr)) {
    g.unlock();
    std::rethrow_exception(error);
  }
  return state->ran;
}

bool TQueuedUiDispatcher::IsUiThread() const {
  std::lock_guard g(FLock);
  return std::this_thread::get_id() == FUiThread;
}

void TQueuedUiDispatcher::SetUiThread(std::thread::id id) {
  std::lock_guard g(FLock);
  FUiThread = id;
}

std::thread::id TQueuedUiDispatcher::UiThread() const {
  std::lock_guard g(FLock);
  return FUiThread;
}

int TQueuedUiDispatcher::ProcessQueued() {
  ZEL_ASSERT(IsUiThread(), "Queued callbacks must run on the user-interface thread");
  std::deque<TItem> batch;
  {
    std::lock_guard g(FLock);
    // Taking the whole queue lets callbacks run unlocked, and leaves what they post in FItems for
    // the next call.
    batch.swap(FItems);
  }
  int count = 0;
  while (!batch.empty()) {
    TItem item = std::move(batch.front());
    batch.pop_front();
    std::exception_ptr error;
    try {
      item.callback();
    } catch (...) {
      error = std::current_exception();
    }
    ++count;
    if (item.send) {
      item.send->Finish(true, std::move(error));
    } else if (error) {
      // The rest keeps its place ahead of anything queued meanwhile.
      {
        std::lock_guard g(FLock);
        if (!FStopped) {
          // With A, B and C queued, where A posts D and B raises, the queue ends up as C, D.
          FItems.insert(FItems.begin(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
          batch.clear();
        }
      }
      // The batch still has items only if Shutdown came first. It couldn't see them in FItems, so
      // their senders are released here.
      for (TItem& left : batch)
        if (left.send) left.send->Finish(false, nullptr);
      std::rethrow_exception(error);
    }
  }
  return count;
}

bool TQueuedUiDispatcher::WaitForQueued(uint32_t timeoutMs) {
  std::unique_lock g(FLock);
  return FQueued.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    // Shutdown also ends the wait, and the queue it emptied then makes the result false.
    return !FItems.empty() || FStopped;
  }) && !FItems.empty();
}

size_t TQueuedUiDispatcher::QueuedCount() const {
  std::lock_guard g(FLock);
  return FItems.size();
}

void TQueuedUiDispatcher::Shutdown() {
  std::deque<TItem> dropped;
  {
    std::lock_guard g(FLock);
    FStopped = true;
    // A second call, such as the destructor's after an explicit Shutdown, finds an empty queue and
    // does no harm.
    dropped.swap(FItems);
    FQueued.notify_all();
  }
  for (TItem& item : dropped)
    if (item.send) item.send->Finish(false, nullptr);
  // Callbacks (and what they own) are destroyed here, outside the lock.
}

}  // namespace zel
