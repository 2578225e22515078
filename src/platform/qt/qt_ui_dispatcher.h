#pragma once
// The UI dispatcher of a Qt application: callbacks run on the thread of the object it was
// created on (the thread running the application's event loop). Sent callbacks from other
// threads wait until the loop has run them, or until Shutdown.

#include <QObject>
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
  // Refuses further callbacks and releases waiting senders (their callbacks may not run).
  void Shutdown();

 private:
  struct TSendState;
  bool Queue(TUiCallback callback);

  std::unique_ptr<QObject> FTarget;  // lives on the UI thread; queued calls run in its context
  mutable std::mutex FLock;
  bool FStopped = false;
  std::set<std::shared_ptr<TSendState>> FWaiting;
};

}  // namespace zel
