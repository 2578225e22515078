#pragma once
// The user-interface dispatcher on Qt's event loop: posted callbacks run on the thread of the
// application object as queued events; a sent callback from another thread waits for its run.
// Callbacks still queued when the dispatcher goes are dropped, and waiting senders released.
//
// Threads: create and destroy on the user-interface thread (after the application object
// exists); Post, Send and IsUiThread from any thread.

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/rtl/ui_dispatcher.h"

namespace zel {

class TQtUiDispatcher : public IUiDispatcher {
 public:
  TQtUiDispatcher();
  ~TQtUiDispatcher() override;

  bool Post(TUiCallback callback) override;
  bool Send(TUiCallback callback) override;
  bool IsUiThread() const override;

 private:
  struct TShared;
  std::shared_ptr<TShared> FShared;  // also held by queued callbacks
};

}  // namespace zel
