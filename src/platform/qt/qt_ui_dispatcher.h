#pragma once
// The UI dispatcher of a Qt application: callbacks run on the thread of the object it was
// created on (the thread running the application's event loop). Sent callbacks from other
// threads wait until the loop has run them, or until Shutdown.
//
// Callbacks wait in a queue of our own under our own lock; Qt's event queue only carries a
// wake-up event. So every hand-over between threads goes through a lock the thread checker
// sees, not only through Qt's internals.

#include <QObject>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "foundation/rtl/ui_dispatcher.h"

namespace zel {

class TQtUiDispatcher : public IUiDispatcher {
 public:
  // Create on the user-interface thread.
  TQtUiDispatcher();
  ~TQtUiDispatcher() override;

  bool Post(TUiCallback callback) override;
  bool Send(TUiCallback callback) override;
  bool IsUiThread() const override;
  // Refuses further callbacks, drops the queued ones and releases waiting senders.
  void Shutdown();
  // Where an exception leaving a posted callback goes, on the UI thread; empty: the log.
  void SetExceptionHandler(std::function<void(const std::exception&)> handler);
  // Threads whose sent callback has not run yet: a figure for diagnostics and tests.
  int WaitingSenders() const;

 private:
  class TTarget;
  struct TSendState;
  bool Queue(TUiCallback callback);
  // On the UI thread: runs the callbacks queued so far.
  void RunQueued();

  std::unique_ptr<TTarget> FTarget;  // lives on the UI thread and receives the wake-up events
  mutable std::mutex FLock;
  bool FStopped = false;
  std::deque<TUiCallback> FQueue;
  std::set<std::shared_ptr<TSendState>> FWaiting;
  std::function<void(const std::exception&)> FExceptionHandler;
};

}  // namespace zel
