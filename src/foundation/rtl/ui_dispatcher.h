#pragma once
// Hands work to the user-interface thread. Engine and worker threads never touch windows:
// they post (or, outside the engine, send) a callback that runs on the UI thread.
// Callbacks own what they carry (values, shared pointers); they never hold raw pointers to
// objects that may be gone by the time the UI thread runs them.
//
// Threads: Post and Send from any thread. The process-wide dispatcher is set once by the
// application (Qt) or by a test, and read from any thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zel {

using TUiCallback = std::function<void()>;

class IUiDispatcher {
 public:
  virtual ~IUiDispatcher() = default;
  // Queues the callback for the UI thread and returns at once; false when the dispatcher
  // no longer runs callbacks (the callback is then dropped).
  virtual bool Post(TUiCallback callback) = 0;
  // Runs the callback on the UI thread and returns when it has run: at once when called on
  // the UI thread, otherwise after waiting for the UI thread. An exception raised by the
  // callback reaches the caller. False when the dispatcher stopped before running it.
  virtual bool Send(TUiCallback callback) = 0;
  virtual bool IsUiThread() const = 0;
};

// The process-wide dispatcher; empty until the application or a test sets one.
void SetUiDispatcher(std::shared_ptr<IUiDispatcher> dispatcher);
// Removes the dispatcher only when it is the one installed.
void ClearUiDispatcher(const IUiDispatcher* dispatcher);
std::shared_ptr<IUiDispatcher> UiDispatcher();

// Installs a dispatcher (or none) for its own life and then puts back the one it replaced,
// so that a test leaves the process as it found it even when it stops early. When another
// dispatcher was installed meanwhile and is still in place, that one stays.
class TUiDispatcherScope {
 public:
  explicit TUiDispatcherScope(std::shared_ptr<IUiDispatcher> dispatcher);
  ~TUiDispatcherScope();
  TUiDispatcherScope(const TUiDispatcherScope&) = delete;
  TUiDispatcherScope& operator=(const TUiDispatcherScope&) = delete;

  const std::shared_ptr<IUiDispatcher>& Installed() const { return FInstalled; }

 private:
  std::shared_ptr<IUiDispatcher> FInstalled;
  std::shared_ptr<IUiDispatcher> FPrevious;
};

// A dispatcher that queues callbacks until the UI thread asks for them with ProcessQueued.
// Tests use it in place of an event loop; its UI thread is the thread that created it
// unless SetUiThread says otherwise.
class TQueuedUiDispatcher : public IUiDispatcher {
 public:
  TQueuedUiDispatcher();
  // Stops: queued callbacks are dropped and waiting senders return false.
  ~TQueuedUiDispatcher() override;

  bool Post(TUiCallback callback) override;
  bool Send(TUiCallback callback) override;
  bool IsUiThread() const override;

  void SetUiThread(std::thread::id id);
  std::thread::id UiThread() const;

  // On the UI thread: runs the callbacks queued so far, in order, and returns how many ran.
  // Callbacks queued while they run wait for the next call. A sent callback that raises
  // hands the exception to its sender; a posted one stops the run and the exception leaves
  // ProcessQueued, the callbacks after it staying queued.
  int ProcessQueued();
  // Waits until at least one callback is queued; false on timeout (milliseconds).
  bool WaitForQueued(uint32_t timeoutMs);
  // Callbacks waiting to run.
  size_t QueuedCount() const;
  // Drops what is queued, releases waiting senders and refuses further callbacks.
  void Shutdown();

 private:
  struct TSendState;
  struct TItem {
    TUiCallback callback;
    std::shared_ptr<TSendState> send;  // set for Send from another thread
  };

  mutable std::mutex FLock;
  std::condition_variable FQueued;
  std::deque<TItem> FItems;
  std::thread::id FUiThread;
  bool FStopped = false;
};

}  // namespace zel
