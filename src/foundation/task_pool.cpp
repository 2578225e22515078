#include "foundation/task_pool.h"

#include <pthread.h>
#include <sched.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>

#include "foundation/cpu_info.h"
#include "foundation/log_file.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

// The pool whose dispatcher or worker runs on this thread, if any.
thread_local const void* tOwnPool = nullptr;

// The processors the process may run on, in ascending order, for pinning; empty when unknown.
// Never destroyed: workers of a pool that lives until exit read it while statics go away.
const std::vector<int>& AffinityProcessors() {
  static const std::vector<int>* const cpus = [] {
    auto* list = new std::vector<int>;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
      for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) list->push_back(i);
    return list;
  }();
  return *cpus;
}

// Worker i runs on the i-th processor of the process's mask; a failed call leaves the
// worker unpinned.
void PinCurrentThread(int index) {
  const std::vector<int>& cpus = AffinityProcessors();
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[static_cast<size_t>(index) % cpus.size()], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void LogTaskFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    AddLogException(e);
  } catch (...) {
    AddLogMessage(LK_ERROR, "Task raised an unknown exception");
  }
}

using Clock = std::chrono::steady_clock;

// A thread that sleeps takes long to wake, tens of microseconds on a virtual machine, so a
// thread waiting for work in progress or about to come looks for it a while first: a short
// look in a tight loop, then, up to a longer deadline, between yields of its processor to
// whatever else is ready to run there.
constexpr auto kShortLook = std::chrono::microseconds(30);
constexpr auto kLongLook = std::chrono::microseconds(200);

// True once ready() holds; false when `until` passed first.
template <class F>
bool LookFor(const F& ready, Clock::time_point start, Clock::time_point until) {
  const Clock::time_point spin_until = start + kShortLook;
  for (Clock::time_point now = start;; now = Clock::now()) {
    if (now < spin_until) {
      for (int i = 0; i < 64; ++i) {
        if (ready()) return true;
        _mm_pause();
      }
    } else {
      if (ready()) return true;
      std::this_thread::yield();
    }
    if (now >= until) return ready();
  }
}

}  // namespace

int UsableProcessorCount() {
  const uint32_t n = CpuInfo().ProcessCpuCount;  // 1 when the mask could not be read
  return n == 0 ? 1 : static_cast<int>(std::min<uint32_t>(n, INT32_MAX));
}

int TaskPoolThreadCountFor(int processors, int cap) {
  processors = std::max(processors, 1);
  return (cap <= 0 || cap > processors) ? processors : cap;
}

int TaskPoolThreadCount() {
  return TaskPoolThreadCountFor(UsableProcessorCount(), TASK_POOL_THREAD_CAP);
}

// ---------------------------------------------------------------------------------------
// Tasks

TBaseTask::TBaseTask(int id, int count, TTaskProcRec proc)
    : Fid(id), FCount(count), FCompleted(true, false), FProc(std::move(proc)) {}

std::string TBaseTask::getname() const {
  std::lock_guard g(FLock);
  return Fname;
}

void TBaseTask::setname(const std::string& name) {
  std::lock_guard g(FLock);
  Fname = name;
}

bool TBaseTask::completed() {
  return waitfor(0) == TWaitResult::wrSignaled;
}

TWaitResult TBaseTask::waitfor(uint32_t TimeOutMs) {
  return FCompleted.WaitFor(TimeOutMs);
}

void TBaseTask::execute() {
  try {
    if (FProc) FProc(*this, Fid, FCount);
  } catch (...) {
    {
      std::lock_guard g(FLock);
      if (!FError) FError = std::current_exception();
    }
    // Logged before completion, so whoever waits for the task finds the record.
    LogTaskFailure(std::current_exception());
  }
  FCompleted.SetEvent();
}

TTaskArray TBaseTask::tasks() {
  return {shared_from_this()};
}

std::exception_ptr TBaseTask::error() const {
  std::lock_guard g(FLock);
  return FError;
}

TSlicedTask::TSlicedTask(int nb_split, TTaskProcRec proc) : FCount(std::max(nb_split, 0)) {
  FSubTasks.reserve(static_cast<size_t>(FCount));
  for (int i = 0; i < FCount; ++i) FSubTasks.push_back(std::make_shared<TBaseTask>(i, FCount, proc));
}

std::string TSlicedTask::getname() const {
  std::lock_guard g(FLock);
  return Fname;
}

void TSlicedTask::setname(const std::string& name) {
  std::lock_guard g(FLock);
  Fname = name;
}

bool TSlicedTask::completed() {
  return waitfor(0) == TWaitResult::wrSignaled;
}

TWaitResult TSlicedTask::waitfor(uint32_t TimeOutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeOutMs);
  for (const ITaskRef& sub : FSubTasks) {
    uint32_t left = TimeOutMs;
    if (TimeOutMs != INFINITE_WAIT) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = static_cast<uint32_t>(std::max<int64_t>(ms, 0));
    }
    const TWaitResult r = sub->waitfor(left);
    if (r != TWaitResult::wrSignaled) return r;
  }
  return TWaitResult::wrSignaled;
}

void TSlicedTask::execute() {
  for (const ITaskRef& sub : FSubTasks) sub->execute();
}

std::exception_ptr TSlicedTask::error() const {
  for (const ITaskRef& sub : FSubTasks)
    if (std::exception_ptr e = sub->error()) return e;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Slice runs: a few fixed slots that callers open and workers help to drain. A caller owns a
// slot from opening to closing it; workers enter a slot only while it is open and the caller
// waits for them to leave before it reuses the slot, so nothing of a run outlives its call.

struct TTaskPool::TSliceBoard {
  static constexpr int kSlots = 4;  // runs at once; a caller finding none free runs alone

  struct TSlot {
    std::atomic<bool> owned{false};   // a caller holds the slot
    std::atomic<bool> open{false};    // workers may take slices
    std::atomic<int> helpers{0};      // workers inside the slot
    std::atomic<int> next{0};         // the next slice to take
    std::atomic<int> left{0};         // slices not yet finished
    std::atomic<int> count{0};        // written only while closed and without helpers
    std::atomic<int> max_helpers{0};  // workers that may take slices; the same
    TSliceProc proc;
    std::mutex lock;  // guards error
    std::exception_ptr error;

    void Drain() {
      for (;;) {
        const int b = next.fetch_add(1, std::memory_order_relaxed);
        if (b >= count.load(std::memory_order_relaxed)) return;
        try {
          proc(b);
        } catch (...) {
          std::lock_guard g(lock);
          if (!error) error = std::current_exception();
        }
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_all();
      }
    }
  };
  TSlot slots[kSlots];

  // An open run with slices nobody has taken yet and room for another worker (one that finds
  // none goes on looking, or sleeps, instead of entering and leaving in a loop).
  bool AnyOpen() const {
    for (const TSlot& s : slots)
      if (s.open.load(std::memory_order_seq_cst) &&
          s.next.load(std::memory_order_relaxed) < s.count.load(std::memory_order_relaxed) &&
          s.helpers.load(std::memory_order_relaxed) < s.max_helpers.load(std::memory_order_relaxed))
        return true;
    return false;
  }

  TSlot* Acquire() {
    for (TSlot& s : slots) {
      bool expected = false;
      if (!s.owned.load(std::memory_order_relaxed) &&
          s.owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return &s;
    }
    return nullptr;
  }

  // Workers: every open slot, until no slice is left to take.
  void Help() {
    for (TSlot& s : slots) {
      if (!s.open.load(std::memory_order_relaxed)) continue;
      // One over the run's number of workers leaves at once.
      const int before = s.helpers.fetch_add(1, std::memory_order_seq_cst);
      if (s.open.load(std::memory_order_seq_cst) && before < s.max_helpers.load(std::memory_order_relaxed))
        s.Drain();
      s.helpers.fetch_sub(1, std::memory_order_release);
    }
  }

  // Callers: the slot's slices on this thread too, then wait for the rest.
  static std::exception_ptr Run(TSlot& s) {
    s.Drain();
    // What is left is at most a slice per worker, already running: look before sleeping.
    const Clock::time_point now = Clock::now();
    LookFor([&] { return s.left.load(std::memory_order_acquire) == 0; }, now, now + kLongLook);
    for (int l; (l = s.left.load(std::memory_order_acquire)) != 0;) s.left.wait(l, std::memory_order_acquire);
    s.open.store(false, std::memory_order_seq_cst);
    // A worker that entered late finds nothing to take and leaves at once.
    while (s.helpers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    std::exception_ptr error;
    {
      std::lock_guard g(s.lock);
      error.swap(s.error);
    }
    s.proc = {};
    s.owned.store(false, std::memory_order_release);
    return error;
  }
};

// ---------------------------------------------------------------------------------------
// The running pool: queue, free-worker semaphore, workers and dispatcher. Built whole before
// the pool publishes it and torn down whole after the pool has withdrawn it.

class TTaskPool::TThreadedExecutor {
 public:
  TThreadedExecutor(TRunning& pool, const TTaskPool* owner, int index);
  ~TThreadedExecutor() { Terminate(); }

  // Takes the task when no other is in hand.
  bool Exec(const ITaskRef& Task);
  // Has the worker look at the slice board, unless it is looking already.
  // True when this call woke it (a worker is woken once however many callers try).
  bool WakeIfAsleep() {
    if (!FSleeping.load(std::memory_order_seq_cst) || !FSleeping.exchange(false, std::memory_order_seq_cst))
      return false;
    FStart.SetEvent();
    return true;
  }
  // Stops the worker once it has finished what it holds, and waits for its thread.
  void Terminate();

 private:
  void Execute(const TTaskPool* owner);
  // Returns when there may be something to do: an open slice run, a task or the stop.
  void Idle();
  bool HasWork() const {
    return FBoard.AnyOpen() || FPending.load(std::memory_order_acquire) ||
           FTerminated.load(std::memory_order_acquire);
  }

  TRunning& FPool;
  TSliceBoard& FBoard;
  std::mutex FLock;  // guards FTask
  ITaskRef FTask;    // the task in hand, or null
  TEvent FStart;     // auto reset: a task is in hand or the worker is to stop
  const int FIndex;  // 0-based worker number
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FPending{false};   // a task was handed over and not yet taken
  std::atomic<bool> FSleeping{false};  // waiting on FStart: slice runs must set it
  bool FRunsClose = false;             // the worker's last wait for work was short
  std::thread FThread;
};

struct TTaskPool::TRunning {
  TRunning(const TTaskPool* owner, int nb_thread);
  ~TRunning();

  void Dispatch(const TTaskPool* owner);
  void SendTaskToExecutor(const ITaskRef& Task);
  void ReleaseExecutor() { FTaskRunning.Release(1); }
  // Wakes up to n sleeping workers for a slice run (those still looking find it themselves).
  void WakeHelpers(int n) {
    for (int i = 0; i < nb_thread && n > 0; ++i)
      if (FExecutors[static_cast<size_t>(i)]->WakeIfAsleep()) --n;
  }
  // Lets every queued task run, then stops the dispatcher and the workers.
  void Stop();

  const int nb_thread;
  TThreadedQueueLinkedList<ITaskRef> FTasks;  // waiting for a worker; null asks the dispatcher to stop
  TSemaphore FTaskRunning;                    // free workers
  std::atomic<uint32_t> FCurrentExecutor{0};  // round-robin counter
  std::vector<std::unique_ptr<TThreadedExecutor>> FExecutors;
  std::thread FDispatcher;
  bool FStopped = false;
  std::atomic<int> FWaiting{0};  // tasks queued and not yet in a worker's hands
};

TTaskPool::TThreadedExecutor::TThreadedExecutor(TRunning& pool, const TTaskPool* owner, int index)
    : FPool(pool), FBoard(*owner->FBoard), FStart(false, false), FIndex(index) {
  FThread = std::thread([this, owner] {
    InstallCrashStack();
    Execute(owner);
  });
}

bool TTaskPool::TThreadedExecutor::Exec(const ITaskRef& Task) {
  {
    std::lock_guard g(FLock);
    if (FTask) return false;
    FTask = Task;
    FPending.store(true, std::memory_order_release);
  }
  FStart.SetEvent();
  return true;
}

void TTaskPool::TThreadedExecutor::Idle() {
  // Slice runs often follow one another closely (the bands of one picture, then of the next
  // one's). A worker whose last wait was short looks long, so that runs coming one after
  // another find it awake; runs far apart (a picture per displayed frame) cost it only the
  // short look.
  const Clock::time_point start = Clock::now();
  const bool found =
      LookFor([this] { return HasWork(); }, start, start + (FRunsClose ? kLongLook : kShortLook));
  if (!found) {
    // Either a caller opening a run afterwards sees this flag and sets the event, or the
    // check below sees its run.
    FSleeping.store(true, std::memory_order_seq_cst);
    if (!HasWork() && FStart.WaitFor(INFINITE_WAIT) != TWaitResult::wrSignaled)
      RaiseAssertion("Start bug", __FILE__, __LINE__);
    FSleeping.store(false, std::memory_order_relaxed);
  }
  FRunsClose = Clock::now() - start < kLongLook;
}

void TTaskPool::TThreadedExecutor::Execute(const TTaskPool* owner) {
  tOwnPool = owner;
  PinCurrentThread(FIndex);
  for (;;) {
    Idle();
    FBoard.Help();
    ITaskRef task;
    {
      std::lock_guard g(FLock);
      task = FTask;
      FPending.store(false, std::memory_order_relaxed);
    }
    if (task) {
      RunTask(task);
      task.reset();
      {
        std::lock_guard g(FLock);
        FTask.reset();
      }
      // Only now: the free-worker count never exceeds the workers with nothing in hand.
      FPool.ReleaseExecutor();
    }
    if (FTerminated.load()) break;
  }
}

void TTaskPool::TThreadedExecutor::Terminate() {
  if (!FThread.joinable()) return;
  FTerminated.store(true);
  FStart.SetEvent();
  FThread.join();
}

TTaskPool::TRunning::TRunning(const TTaskPool* owner, int nb_thread_)
    : nb_thread(nb_thread_), FTaskRunning(nb_thread_, nb_thread_) {
  FExecutors.reserve(static_cast<size_t>(nb_thread));
  for (int i = 0; i < nb_thread; ++i)
    FExecutors.push_back(std::make_unique<TThreadedExecutor>(*this, owner, i));
  FDispatcher = std::thread([this, owner] { Dispatch(owner); });
}

TTaskPool::TRunning::~TRunning() {
  Stop();
}

void TTaskPool::TRunning::Dispatch(const TTaskPool* owner) {
  tOwnPool = owner;
  for (;;) {
    ITaskRef task;
    if (FTasks.Dequeue(task, INFINITE_WAIT) != TWaitResult::wrSignaled) {
      AddLogMessage(LK_ERROR, "Dequeue error signaled");
      break;
    }
    if (!task) break;
    SendTaskToExecutor(task);
  }
}

void TTaskPool::TRunning::SendTaskToExecutor(const ITaskRef& Task) {
  if (FTaskRunning.WaitFor(INFINITE_WAIT) != TWaitResult::wrSignaled)
    RaiseAssertion("Couldn't send to task executor", __FILE__, __LINE__);
  for (;;) {
    const uint32_t n = ++FCurrentExecutor;
    if (FExecutors[(n - 1) % static_cast<uint32_t>(nb_thread)]->Exec(Task)) {
      FWaiting.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
  }
}

void TTaskPool::TRunning::Stop() {
  if (FStopped) return;
  FStopped = true;
  // The stop request goes behind every task queued so far, so all of them reach a worker.
  FTasks.Enqueue(nullptr);
  if (FDispatcher.joinable()) FDispatcher.join();
  // Should the dispatcher have left early, what it left behind runs here rather than
  // leaving its waiters hanging.
  ITaskRef left;
  while (FTasks.Dequeue(left, 0) == TWaitResult::wrSignaled)
    if (left) RunTask(left);
  // Every worker free again means every task handed out has completed.
  for (int i = 0; i < nb_thread; ++i) FTaskRunning.WaitFor(INFINITE_WAIT);
  for (auto& executor : FExecutors) executor->Terminate();
  FExecutors.clear();
}

// ---------------------------------------------------------------------------------------
// The pool

TTaskPool::TTaskPool(int anb_thread)
    : FBoard(std::make_unique<TSliceBoard>()),
      Fnb_thread(anb_thread > 0 ? anb_thread : TaskPoolThreadCount()) {}

TTaskPool::~TTaskPool() {
  ClosePool();
}

void TTaskPool::RunTask(const ITaskRef& task) {
  // Our own tasks never raise; one of another kind might.
  try {
    task->execute();
  } catch (...) {
    LogTaskFailure(std::current_exception());
  }
}

bool TTaskPool::OnOwnWorker() const {
  return tOwnPool == this;
}

bool TTaskPool::Started() const {
  std::shared_lock g(FStateLock);
  return FRunning != nullptr;
}

int TTaskPool::WaitingTasks() const {
  std::shared_lock g(FStateLock);
  return FRunning ? FRunning->FWaiting.load(std::memory_order_relaxed) : 0;
}

bool TTaskPool::DoInit() {
  std::unique_lock g(FStateLock);
  if (!FRunning) FRunning = std::make_unique<TRunning>(this, Fnb_thread);
  return true;
}

void TTaskPool::ClosePool() {
  ZEL_ASSERT(!OnOwnWorker(), "The task pool cannot be closed from its own threads");
  std::lock_guard closing(FCloseLock);
  std::unique_ptr<TRunning> running;
  {
    std::unique_lock g(FStateLock);
    running = std::move(FRunning);
  }
  // Producers that queued before this point are done queuing; new ones start a fresh pool.
  if (running) running->Stop();
}

void TTaskPool::Setnb_thread(int value) {
  std::unique_lock g(FStateLock);
  if (!FRunning) Fnb_thread = value > 0 ? value : TaskPoolThreadCount();
}

int TTaskPool::Getnb_thread() const {
  std::shared_lock g(FStateLock);
  return Fnb_thread;
}

bool TTaskPool::AddTask(ITaskRef aTask) {
  return AddTasks({std::move(aTask)});
}

bool TTaskPool::AddTasks(const TTaskArray& aTasks) {
  // A null task would stop the dispatcher and strand everything queued after it.
  if (std::any_of(aTasks.begin(), aTasks.end(), [](const ITaskRef& t) { return !t; })) return false;
  for (;;) {
    {
      std::shared_lock g(FStateLock);
      if (FRunning) {
        FRunning->FWaiting.fetch_add(int(aTasks.size()), std::memory_order_relaxed);
        for (const ITaskRef& t : aTasks) FRunning->FTasks.Enqueue(t);
        return true;
      }
    }
    DoInit();
  }
}

void TTaskPool::RunOrWait(const ITaskRef& task, bool async) {
  if (!async && OnOwnWorker()) {
    for (const ITaskRef& t : task->tasks()) RunTask(t);
    return;
  }
  AddTasks(task->tasks());
  if (!async) task->waitfor(INFINITE_WAIT);
}

ITaskRef TTaskPool::ScheduleTask(TTaskProcRec proc, bool async) {
  ITaskRef task = std::make_shared<TBaseTask>(0, 1, std::move(proc));
  RunOrWait(task, async);
  return task;
}

ITaskRef TTaskPool::ScheduleSlicedTask(TTaskProcRec proc, int nb_slice, bool async) {
  if (nb_slice <= 0) nb_slice = Getnb_thread();
  ITaskRef task = std::make_shared<TSlicedTask>(nb_slice, std::move(proc));
  RunOrWait(task, async);
  return task;
}

std::exception_ptr TTaskPool::RunSlices(int count, TSliceProc slice) {
  if (count <= 0 || !slice) return nullptr;
  // The caller and up to nb_thread - 1 workers: as many threads as the pool has workers.
  const int helpers = std::min(count, Getnb_thread()) - 1;
  TSliceBoard::TSlot* s = helpers > 0 ? FBoard->Acquire() : nullptr;
  if (!s) {
    // One slice, a pool of one, or every slot taken: this thread runs them all.
    std::exception_ptr error;
    for (int b = 0; b < count; ++b) try {
        slice(b);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    return error;
  }
  s->count.store(count, std::memory_order_relaxed);
  s->proc = slice;
  s->next.store(0, std::memory_order_relaxed);
  s->left.store(count, std::memory_order_relaxed);
  s->max_helpers.store(helpers, std::memory_order_relaxed);
  s->open.store(true, std::memory_order_seq_cst);
  for (;;) {
    {
      std::shared_lock g(FStateLock);
      if (FRunning) {
        FRunning->WakeHelpers(helpers);
        break;
      }
    }
    DoInit();
  }
  return TSliceBoard::Run(*s);
}

ITaskPool& GlobalTaskPool() {
  // The log's lock must outlive the pool: workers may log while the pool stops at exit.
  ProcessLog();
  static TTaskPool pool(0);
  return pool;
}

}  // namespace zel
