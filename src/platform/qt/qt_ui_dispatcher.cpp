#include "platform/qt/qt_ui_dispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <exception>

namespace zel {

struct TQtUiDispatcher::TShared {
  std::mutex lock;
  std::condition_variable done;
  bool stopped = false;
  std::unique_ptr<QObject> context;  // lives on the UI thread; queued calls die with it
};

TQtUiDispatcher::TQtUiDispatcher() : FShared(std::make_shared<TShared>()) {
  FShared->context = std::make_unique<QObject>();
  if (QCoreApplication::instance()) FShared->context->moveToThread(QCoreApplication::instance()->thread());
}

TQtUiDispatcher::~TQtUiDispatcher() {
  {
    std::lock_guard g(FShared->lock);
    FShared->stopped = true;
  }
  FShared->done.notify_all();
  FShared->context.reset();  // drops the queued calls
}

bool TQtUiDispatcher::IsUiThread() const {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool TQtUiDispatcher::Post(TUiCallback callback) {
  std::lock_guard g(FShared->lock);
  if (FShared->stopped || !FShared->context) return false;
  return QMetaObject::invokeMethod(FShared->context.get(), std::move(callback), Qt::QueuedConnection);
}

bool TQtUiDispatcher::Send(TUiCallback callback) {
  if (IsUiThread()) {
    callback();
    return true;
  }
  struct TCall {
    bool ran = false;
    std::exception_ptr error;
  };
  auto call = std::make_shared<TCall>();
  auto shared = FShared;
  const bool posted = Post([shared, call, callback = std::move(callback)] {
    try {
      callback();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard g(shared->lock);
      call->ran = true;
    }
    shared->done.notify_all();
  });
  if (!posted) return false;
  std::unique_lock g(shared->lock);
  shared->done.wait(g, [&] { return call->ran || shared->stopped; });
  if (!call->ran) return false;
  if (call->error) std::rethrow_exception(call->error);
  return true;
}

}  // namespace zel
