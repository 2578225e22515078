#pragma once
// Runs work in parallel on a fixed set of worker threads, one per usable processor and at
// most 8. A task runs its procedure once; a sliced task runs it once per slice with the
// slice's index, so that a picture can be cut into bands and every band processed on its own
// worker. The process shares one pool (GlobalTaskPool); it starts its threads with the first
// task and stops them in ClosePool.
//
// Sliced picture work that must not allocate per frame goes through RunSlices instead: the
// calling thread and idle workers share a fixed slot of the pool, no task object is made and
// no worker thread is started or stopped between runs. Idle workers look for runs a while
// before they sleep, longer while runs come closely one after another.
//
// Threads: tasks may be added, waited for and the pool closed from any thread outside the
// pool. A synchronous schedule made from one of the pool's own workers runs the work on that
// worker, as waiting for a free worker could wait for ever. A procedure that raises is
// logged; its task is still completed and keeps the error.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/rtl/sync.h"
#include "foundation/threaded_queue.h"

namespace zel {

// A callable borrowed for the length of a call: two pointers, no copy of the callable and no
// allocation. Whatever it refers to must outlive every call made through it.
template <class Sig>
class TBorrowedProc;
template <class R, class... A>
class TBorrowedProc<R(A...)> {
 public:
  TBorrowedProc() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TBorrowedProc>>>
  TBorrowedProc(const F& f)  // NOLINT: converts like std::function
      : FObject(&f), FCall([](const void* o, A... a) -> R { return (*static_cast<const F*>(o))(a...); }) {}
  explicit operator bool() const { return FCall != nullptr; }
  R operator()(A... a) const { return FCall(FObject, a...); }

 private:
  const void* FObject = nullptr;
  R (*FCall)(const void*, A...) = nullptr;
};
using TSliceProc = TBorrowedProc<void(int slice)>;

class ITask;
using ITaskRef = std::shared_ptr<ITask>;
using TTaskArray = std::vector<ITaskRef>;
// (the task being run, the slice index from 0, the number of slices)
using TTaskProcRec = std::function<void(ITask& task, int id, int count)>;

class ITask {
 public:
  virtual ~ITask() = default;
  virtual std::string getname() const = 0;
  virtual void setname(const std::string& name) = 0;
  // The work has run (or raised).
  virtual bool completed() = 0;
  virtual int getid() const = 0;
  virtual int getcount() const = 0;
  // Milliseconds; INFINITE_WAIT waits for ever.
  virtual TWaitResult waitfor(uint32_t TimeOutMs) = 0;
  // Runs the work on the calling thread and completes the task. A procedure that raises is
  // logged and its exception kept (error()); execute itself does not raise.
  virtual void execute() = 0;
  // What the pool queues: the task itself, or the slices of a sliced task.
  virtual TTaskArray tasks() = 0;
  // The first exception a procedure of this task raised, or null.
  virtual std::exception_ptr error() const = 0;
};

class TBaseTask : public ITask, public std::enable_shared_from_this<TBaseTask> {
 public:
  TBaseTask(int id, int count, TTaskProcRec proc);

  std::string getname() const override;
  void setname(const std::string& name) override;
  bool completed() override;
  int getid() const override { return Fid; }
  int getcount() const override { return FCount; }
  TWaitResult waitfor(uint32_t TimeOutMs) override;
  void execute() override;
  TTaskArray tasks() override;
  std::exception_ptr error() const override;

 private:
  mutable std::mutex FLock;  // guards Fname and FError
  std::string Fname;
  const int Fid;      // slice index handed to the procedure
  const int FCount;   // slice count handed to the procedure
  TEvent FCompleted;  // manual reset; set once the procedure has returned or raised
  TTaskProcRec FProc;
  std::exception_ptr FError;
};

class TSlicedTask : public ITask {
 public:
  TSlicedTask(int nb_split, TTaskProcRec proc);

  std::string getname() const override;
  void setname(const std::string& name) override;
  bool completed() override;
  int getid() const override { return 0; }
  int getcount() const override { return FCount; }
  // Waits for every slice; wrTimeout when any is still running at the deadline.
  TWaitResult waitfor(uint32_t TimeOutMs) override;
  // Runs every slice in order; a slice that raises does not stop the others.
  void execute() override;
  TTaskArray tasks() override { return FSubTasks; }
  std::exception_ptr error() const override;

 private:
  mutable std::mutex FLock;
  std::string Fname;
  const int FCount;      // number of slices
  TTaskArray FSubTasks;  // one TBaseTask per slice, in slice order
};

class ITaskPool {
 public:
  virtual ~ITaskPool() = default;
  virtual bool DoInit() = 0;
  virtual void ClosePool() = 0;
  virtual void Setnb_thread(int value) = 0;
  virtual int Getnb_thread() const = 0;
  virtual bool AddTask(ITaskRef aTask) = 0;
  virtual bool AddTasks(const TTaskArray& aTasks) = 0;
  virtual ITaskRef ScheduleTask(TTaskProcRec proc, bool async) = 0;
  virtual ITaskRef ScheduleSlicedTask(TTaskProcRec proc, int nb_slice, bool async) = 0;
  // Runs slice(0) .. slice(count - 1) on the calling thread and up to nb_thread - 1 idle
  // workers (as many threads as the pool has workers, the caller included: a pool of one
  // leaves the caller alone), each taking the next slice nobody has started (a worker slow to
  // wake holds up nothing), and returns once all have run, with the first exception a slice
  // raised. Allocates nothing once the pool runs; may be called from any thread, a worker of
  // the pool included.
  virtual std::exception_ptr RunSlices(int count, TSliceProc slice) = 0;
};

constexpr int TASK_POOL_THREAD_CAP = 8;

// Processors in the process's affinity mask (1 when it cannot be read), from the processor
// record.
int UsableProcessorCount();
// The worker count for a processor count under a cap: the count, unless a cap above 0 is
// lower.
int TaskPoolThreadCountFor(int processors, int cap);
// min(usable processors, 8).
int TaskPoolThreadCount();

class TTaskPool : public ITaskPool {
 public:
  // anb_thread above 0 fixes the worker count, otherwise TaskPoolThreadCount. Starts nothing.
  explicit TTaskPool(int anb_thread = 0);
  ~TTaskPool() override;
  TTaskPool(const TTaskPool&) = delete;
  TTaskPool& operator=(const TTaskPool&) = delete;

  // Starts the dispatcher and the workers once; true.
  bool DoInit() override;
  // Stops the pool after every task queued so far has run, so no waiter is left hanging.
  // The next task starts the pool again.
  void ClosePool() override;
  // Only while the pool is not started.
  void Setnb_thread(int value) override;
  int Getnb_thread() const override;
  bool AddTask(ITaskRef aTask) override;
  bool AddTasks(const TTaskArray& aTasks) override;
  ITaskRef ScheduleTask(TTaskProcRec proc, bool async) override;
  // nb_slice 0 (or below) means nb_thread slices.
  ITaskRef ScheduleSlicedTask(TTaskProcRec proc, int nb_slice, bool async) override;
  std::exception_ptr RunSlices(int count, TSliceProc slice) override;

  bool Started() const;
  // Tasks queued and not yet handed to a worker (those the stop runs itself stay counted): a
  // figure for diagnostics and tests, stale as soon as it is read.
  int WaitingTasks() const;

 private:
  class TThreadedExecutor;
  struct TRunning;
  struct TSliceBoard;

  static void RunTask(const ITaskRef& task);
  bool OnOwnWorker() const;
  void RunOrWait(const ITaskRef& task, bool async);

  mutable std::shared_mutex FStateLock;  // shared: queuing; exclusive: start, stop, resize
  std::mutex FCloseLock;                 // one ClosePool at a time, each returning once stopped
  std::unique_ptr<TSliceBoard> FBoard;   // slice runs; outlives every set of workers
  std::unique_ptr<TRunning> FRunning;    // published only once fully built
  int Fnb_thread;
};

// The process's pool, created on first use; its threads start with the first task.
ITaskPool& GlobalTaskPool();

}  // namespace zel
