/*
 * Tests a pool of worker threads that starts on first use, runs tasks and sliced tasks either
 * synchronously or in the background, and can be closed and used again. Events act as gates that
 * hold workers at a known point, so the checks rest on observed states more than on timing. Calls
 * that could hang run through a helper with a deadline. The recurring rule is that accepted work
 * runs exactly once and reports completion, even when it raises or the pool is closed meanwhile.
 * Slice runs add that the caller takes part itself and that a running pool allocates nothing.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/allocation_counter.h"
#include "support/state_wait.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/task_pool.h"

namespace zel {
namespace {

// Upper limit for waits that are expected to succeed. Waits that are expected to time out use a
// few milliseconds instead, to keep the tests quick.
constexpr uint32_t kPatienceMs = test::kStateDeadlineMs;

// Runs fn on its own thread and reports whether it finished in time; a hung fn is left
// behind (the test has failed by then).
bool FinishesWithin(uint32_t ms, std::function<void()> fn) {
  // The event is shared with the thread because a hung fn may still signal it after this function
  // has returned.
  auto done = std::make_shared<TEvent>(true, false);
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->SetEvent();
  });
  if (done->WaitFor(ms) != TWaitResult::wrSignaled) {
    // Destroying a thread that is neither joined nor detached ends the process, and joining here
    // would hang the test.
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// Collects log records while it exists, registering itself for the whole process on construction
// and withdrawing on destruction. Workers log from their own threads, hence the lock. It should be
// declared before the pool so that it outlives the workers.
class TCaptureLog : public ILogTarget {
 public:
  TCaptureLog() { SetProcessLog(this); }
  ~TCaptureLog() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override {
    std::lock_guard g(FLock);
    FLines.push_back(text);
  }
  void AddException(const std::exception& e) override {
    std::lock_guard g(FLock);
    FLines.push_back(std::string("exception: ") + e.what());
  }
  // Returns a copy made under the lock, so the caller can search it while other threads go on
  // logging.
  std::vector<std::string> Lines() {
    std::lock_guard g(FLock);
    return FLines;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

TEST(TaskPool, ThreadCountIsTheProcessorCountCappedAtEight) {
  // A cap of 0 means no cap, and a processor count of 0 still yields one thread.
  const struct {
    int processors, cap, expected;
  } cases[] = {{12, 8, 8}, {8, 8, 8}, {2, 8, 2}, {1, 8, 1}, {0, 8, 1}, {12, 0, 12}, {3, 4, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(TaskPoolThreadCountFor(c.processors, c.cap), c.expected) << c.processors << " cap " << c.cap;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has.
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&mask));
  EXPECT_EQ(TaskPoolThreadCount(), std::min(CPU_COUNT(&mask), 8));
  EXPECT_EQ(TTaskPool().Getnb_thread(), TaskPoolThreadCount());
  EXPECT_EQ(TTaskPool(3).Getnb_thread(), 3);
}

TEST(TaskPool, SlicedTaskCallsEverySliceOnceWithItsIndexAndCount) {
  for (int threads : {1, 3}) {
    for (int requested : {0, 1, 5, 13}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(requested) + " slices");
      TTaskPool pool(threads);
      // A request for 0 slices means one slice per pool thread.
      const int n = requested == 0 ? threads : requested;
      std::vector<std::atomic<int>> calls(static_cast<size_t>(n));
      std::atomic<int> badCount{0};
      ITaskRef task = pool.ScheduleSlicedTask(
          [&](ITask& t, int id, int count) {
            // Mismatches are counted here and checked after the task has finished. The range test
            // on id keeps a wrong index from writing outside the vector.
            if (count != n || t.getid() != id || t.getcount() != count) ++badCount;
            if (id >= 0 && id < n) ++calls[static_cast<size_t>(id)];
          },
          requested, false);
      EXPECT_TRUE(task->completed());
      EXPECT_EQ(task->getcount(), n);
      EXPECT_EQ(task->tasks().size(), static_cast<size_t>(n));
      EXPECT_EQ(badCount, 0);
      for (int i = 0; i < n; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)], 1) << "slice " << i;
    }
  }
}

TEST(TaskPool, SynchronousScheduleReturnsAfterTheWorkRanOnAWorker) {
  TTaskPool pool(2);
  EXPECT_FALSE(pool.Started());
  std::atomic<bool> ran{false};
  // A plain variable is enough: the synchronous call returns after the work is complete, so the
  // worker's write comes before the read below.
  std::thread::id worker;
  ITaskRef task = pool.ScheduleTask(
      [&](ITask&, int id, int count) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(count, 1);
        // The delay gives a call that returned too early the chance to be noticed through ran.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker = std::this_thread::get_id();
        ran = true;
      },
      false);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task->completed());
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(pool.Started());
}

TEST(TaskPool, AsynchronousScheduleReturnsAtOnce) {
  TTaskPool pool(2);
  TEvent gate(true, false);
  // The wait inside the task has a limit, so a failed check cannot block the worker and the pool's
  // shutdown for good.
  ITaskRef task = pool.ScheduleTask([&](ITask&, int, int) { gate.WaitFor(kPatienceMs); }, true);
  task->setname("gated");
  EXPECT_EQ(task->getname(), "gated");
  EXPECT_FALSE(task->completed());
  // The gate is still closed, so a short wait has to run out; this shows the task is really in
  // progress or queued.
  EXPECT_EQ(task->waitfor(10), TWaitResult::wrTimeout);
  gate.SetEvent();
  EXPECT_EQ(task->waitfor(kPatienceMs), TWaitResult::wrSignaled);
  EXPECT_TRUE(task->completed());
}

TEST(TaskPool, BusyWorkersLeaveFurtherTasksQueuedInOrder) {
  TTaskPool pool(1);
  TEvent gate(true, false);
  TEvent blocking(true, false);
  std::mutex lock;
  std::vector<int> order;
  ITaskRef blocker = pool.ScheduleTask(
      [&](ITask&, int, int) {
        blocking.SetEvent();
        gate.WaitFor(kPatienceMs);
      },
      true);
  TTaskArray queued;
  for (int i = 0; i < 5; ++i) {
    queued.push_back(pool.ScheduleTask(
        [&, i](ITask&, int, int) {
          std::lock_guard g(lock);
          order.push_back(i);
        },
        true));
  }
  // The only worker holds the blocker, and all five wait behind it.
  ASSERT_EQ(blocking.WaitFor(kPatienceMs), TWaitResult::wrSignaled);
  // The count covers queued tasks and leaves out the one being run, so 5 means the blocker holds
  // the worker and nothing else has started.
  ASSERT_TRUE(test::WaitUntil([&] { return pool.WaitingTasks() == 5; }));
  EXPECT_EQ(queued[0]->waitfor(20), TWaitResult::wrTimeout);
  for (const ITaskRef& t : queued) EXPECT_FALSE(t->completed());
  gate.SetEvent();
  for (const ITaskRef& t : queued) ASSERT_EQ(t->waitfor(kPatienceMs), TWaitResult::wrSignaled);
  // With a single worker the order of execution is the order of the queue, so any reordering would
  // show here.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPool, ThreadCountChangesOnlyWhileStopped) {
  TTaskPool pool(2);
  pool.Setnb_thread(3);
  EXPECT_EQ(pool.Getnb_thread(), 3);
  // Asking for 0 slices makes the slice count reveal how many threads the pool uses.
  EXPECT_EQ(pool.ScheduleSlicedTask([](ITask&, int, int) {}, 0, false)->getcount(), 3);
  pool.Setnb_thread(5);  // started: ignored
  EXPECT_EQ(pool.Getnb_thread(), 3);
  pool.ClosePool();
  pool.Setnb_thread(5);
  EXPECT_EQ(pool.Getnb_thread(), 5);
  // Five workers really run: five slices can be in progress at the same time.
  std::atomic<int> inside{0};
  TEvent allIn(true, false);
  ITaskRef task = pool.ScheduleSlicedTask(
      [&](ITask&, int, int) {
        // The increment yields the new value in one step, so exactly one slice sees 5 and opens
        // the event. With four workers the count would stay at 4 and all would wait until the time
        // limit.
        if (++inside == 5) allIn.SetEvent();
        allIn.WaitFor(kPatienceMs);
      },
      0, true);
  EXPECT_EQ(allIn.WaitFor(kPatienceMs), TWaitResult::wrSignaled);
  EXPECT_EQ(task->waitfor(kPatienceMs), TWaitResult::wrSignaled);
}

TEST(TaskPool, CloseThenReuse) {
  TTaskPool pool(2);
  pool.ClosePool();  // never started: nothing to do
  EXPECT_FALSE(pool.Started());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ran{0};
    pool.ScheduleSlicedTask([&](ITask&, int, int) { ++ran; }, 4, false);
    EXPECT_EQ(ran, 4);
    EXPECT_TRUE(pool.Started());
    pool.ClosePool();
    EXPECT_FALSE(pool.Started());
    pool.ClosePool();  // twice is harmless
  }
  // Adding a prepared task directly starts the closed pool as well, just as the Schedule calls do.
  EXPECT_TRUE(pool.AddTask(std::make_shared<TBaseTask>(0, 1, [](ITask&, int, int) {})));
  EXPECT_TRUE(pool.Started());
}

TEST(TaskPool, ClosePoolCompletesQueuedTasksSoNoWaiterHangs) {
  TTaskPool pool(2);
  TEvent gate(true, false);
  std::atomic<int> ran{0};
  // Both workers blocked, further work waiting in the queue.
  TTaskArray all;
  // One blocker per worker, so that everything scheduled after them has to stay in the queue.
  for (int i = 0; i < 2; ++i)
    all.push_back(pool.ScheduleTask(
        [&](ITask&, int, int) {
          gate.WaitFor(kPatienceMs);
          ++ran;
        },
        true));
  for (int i = 0; i < 10; ++i) all.push_back(pool.ScheduleTask([&](ITask&, int, int) { ++ran; }, true));
  std::atomic<bool> syncReturned{false};
  std::thread syncCaller([&] {
    pool.ScheduleSlicedTask([&](ITask&, int, int) { ++ran; }, 3, false);
    syncReturned = true;
  });
  // The close comes while the workers are blocked and the ten tasks and the caller's three
  // slices wait, and the workers go on only once the closer has taken the pool.
  ASSERT_TRUE(test::WaitUntil([&] { return pool.WaitingTasks() == 10 + 3; }));
  std::thread closer([&] { pool.ClosePool(); });
  // Started turns false as soon as the closer has taken the pool, even though both workers are
  // still blocked. Opening the gate earlier could let the queue drain before the close, and
  // nothing would be tested.
  ASSERT_TRUE(test::WaitUntil([&] { return !pool.Started(); }));
  gate.SetEvent();
  // Both joins sit behind the deadline, since a task dropped by the close would leave the
  // synchronous caller waiting for ever.
  ASSERT_TRUE(FinishesWithin(kPatienceMs, [&] {
    closer.join();
    syncCaller.join();
  }));
  EXPECT_TRUE(syncReturned);
  // Two blockers, ten single tasks and three slices make 15, so closing runs the queued work
  // instead of discarding it.
  EXPECT_EQ(ran, 2 + 10 + 3);
  for (const ITaskRef& t : all) EXPECT_TRUE(t->completed());
}

TEST(TaskPool, TaskThatRaisesIsLoggedAndStillCompletes) {
  TCaptureLog log;
  TTaskPool pool(2);
  ITaskRef failed = pool.ScheduleTask([](ITask&, int, int) { throw EZelException("band failed"); }, false);
  EXPECT_TRUE(failed->completed());
  // Must stop the test on failure, because rethrowing a null exception pointer is undefined.
  ASSERT_TRUE(failed->error());
  EXPECT_THROW(std::rethrow_exception(failed->error()), EZelException);

  ITaskRef sliced = pool.ScheduleSlicedTask(
      [](ITask&, int id, int) {
        // A thrown value that is no exception object has no message, so the log gets a fixed text
        // for it. The error of one slice is reported by the whole sliced task.
        if (id == 1) throw 42;  // not even an exception class
      },
      3, false);
  EXPECT_TRUE(sliced->completed());
  EXPECT_TRUE(sliced->error());

  // Run by hand, outside the pool: the same.
  auto direct = std::make_shared<TBaseTask>(0, 1, [](ITask&, int, int) { throw EZelException("by hand"); });
  EXPECT_NO_THROW(direct->execute());
  EXPECT_TRUE(direct->completed());
  EXPECT_TRUE(direct->error());

  // Each record exists by the time its task reports completion.
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "exception: band failed"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "exception: by hand"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Task raised an unknown exception"), lines.end());

  // The workers survive.
  std::atomic<int> ran{0};
  pool.ScheduleSlicedTask([&](ITask&, int, int) { ++ran; }, 4, false);
  EXPECT_EQ(ran, 4);
  ITaskRef fine = pool.ScheduleTask([](ITask&, int, int) {}, false);
  EXPECT_FALSE(fine->error());
}

TEST(TaskPool, SynchronousScheduleFromAWorkerDoesNotDeadlock) {
  TTaskPool pool(1);
  std::atomic<int> inner{0};
  // A deadlock would otherwise stop the whole test program, so the nested schedule runs under the
  // deadline.
  ASSERT_TRUE(FinishesWithin(kPatienceMs, [&] {
    pool.ScheduleTask(
        [&](ITask&, int, int) {
          // The only worker is this one: waiting for a free worker would never end.
          pool.ScheduleSlicedTask([&](ITask&, int, int) { ++inner; }, 3, false);
        },
        false);
  }));
  EXPECT_EQ(inner, 3);
}

TEST(TaskPool, NullTasksAreRefused) {
  TTaskPool pool(1);
  EXPECT_FALSE(pool.AddTask(nullptr));
  // One null entry makes the call return false although the first task is valid.
  EXPECT_FALSE(pool.AddTasks({std::make_shared<TBaseTask>(0, 1, [](ITask&, int, int) {}), nullptr}));
  // The dispatcher still serves later work.
  std::atomic<bool> ran{false};
  pool.ScheduleTask([&](ITask&, int, int) { ran = true; }, false);
  EXPECT_TRUE(ran);
}

TEST(TaskPool, ManyProducersWhileThePoolIsClosedAndRestarted) {
  TTaskPool pool(3);
  constexpr int kProducers = 8, kRounds = 60;
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      TTaskArray mine;
      for (int r = 0; r < kRounds; ++r) {
        // Spreads synchronous and background work over the producers so that both kinds overlap at
        // any time.
        if ((r + p) % 3 == 0) {
          pool.ScheduleSlicedTask([&](ITask&, int, int) { ++ran; }, 4, false);
        } else {
          mine.push_back(pool.ScheduleTask([&](ITask&, int, int) { ++ran; }, true));
          mine.push_back(pool.ScheduleSlicedTask([&](ITask&, int, int) { ++ran; }, 2, true));
        }
      }
      for (const ITaskRef& t : mine) EXPECT_EQ(t->waitfor(kPatienceMs), TWaitResult::wrSignaled);
    });
  std::thread closer([&] {
    while (!stop) {
      // Closing about once a millisecond makes schedules arrive before, during and after a close;
      // each must either join the old run or start the pool again.
      pool.ClosePool();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(FinishesWithin(kPatienceMs, [&] {
    for (auto& t : producers) t.join();
  }));
  // The closer must keep going until the producers are done, or the last rounds would meet a pool
  // that is no longer being closed.
  stop = true;
  closer.join();
  // A synchronous round adds 4 runs, a background round 1 + 2 = 3. Of the 480 rounds 160 are
  // synchronous, so the total is 160 * 4 + 320 * 3 = 1600.
  int expected = 0;
  for (int p = 0; p < kProducers; ++p)
    for (int r = 0; r < kRounds; ++r) expected += (r + p) % 3 == 0 ? 4 : 3;
  EXPECT_EQ(ran, expected);
}

TEST(TaskPool, GlobalPoolIsOneLazilyStartedPool) {
  ITaskPool& pool = GlobalTaskPool();
  EXPECT_EQ(&pool, &GlobalTaskPool());
  EXPECT_EQ(pool.Getnb_thread(), TaskPoolThreadCount());
  std::mutex lock;
  std::set<int> ids;
  pool.ScheduleSlicedTask(
      [&](ITask&, int id, int) {
        std::lock_guard g(lock);
        ids.insert(id);
      },
      0, false);
  // The set holds distinct indexes, so its size equals the thread count only if no slice index was
  // repeated or left out.
  EXPECT_EQ(ids.size(), static_cast<size_t>(pool.Getnb_thread()));
}

// Slice runs: every slice once, the first error back after all ran, idle workers taking part,
// more callers at once than the pool has slots, and no allocation once the pool runs.
TEST(TaskPool, SliceRunsShareSlicesWithWorkersAndAllocateNothing) {
  TTaskPool pool(4);
  for (int count : {0, 1, 2, 7, 30}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    const std::exception_ptr error = pool.RunSlices(count, [&](int b) {
      ++runs[static_cast<size_t>(b)];
      // Raises in the middle and in the last slice. For counts of 1 and 2 both conditions pick the
      // same slice. The run counts below show that an error does not stop the remaining slices.
      if (b == count / 2 || b == count - 1) throw std::runtime_error("slice " + std::to_string(b));
    });
    for (int b = 0; b < count; ++b)
      EXPECT_EQ(runs[static_cast<size_t>(b)].load(), 1) << count << " slices, " << b;
    // A run of 0 slices does nothing and reports no error.
    EXPECT_EQ(error != nullptr, count > 0);
  }

  // Slices long enough for every worker to wake: more than the caller alone takes part, but
  // never more threads than the pool has workers, the caller included (its processors are
  // the pool's). A pool of one leaves the caller alone.
  std::mutex lock;
  std::set<std::thread::id> threads;
  const auto note_thread = [&](int) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    std::lock_guard g(lock);
    threads.insert(std::this_thread::get_id());
  };
  // The result is the first error, so a null pointer, which converts to false, means that every
  // slice succeeded.
  ASSERT_FALSE(pool.RunSlices(200, note_thread));
  EXPECT_GT(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
  {
    TTaskPool one(1);
    // Starts the pool explicitly, so the caller working alone below cannot be explained by a pool
    // that has not started yet.
    one.DoInit();
    threads.clear();
    ASSERT_FALSE(one.RunSlices(20, note_thread));
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }

  std::atomic<long> sum{0};
  const auto slice = [&](int b) { sum += b; };
  // One run before the counter is read, so that anything set up on first use is not charged to the
  // measured runs.
  ASSERT_FALSE(pool.RunSlices(16, slice));
  const long before = zel_test::AllocationCount();
  for (int i = 0; i < 100; ++i) pool.RunSlices(16, slice);
  EXPECT_EQ(zel_test::AllocationCount() - before, 0);
  // Slices 0 to 15 add up to 120, and there are 101 runs: the one before the measurement and the
  // 100 measured.
  EXPECT_EQ(sum.load(), 101 * 120);

  // Twelve callers share four slots; those that find none run their slices alone.
  constexpr int kCallers = 12, kRounds = 50, kSlices = 9;
  // Each caller owns nine counters, from c * 9 onwards. If slices of concurrent callers were mixed
  // up or lost, some counter would differ from 50.
  std::vector<std::atomic<int>> runs(kCallers * kSlices);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r)
        pool.RunSlices(kSlices, [&](int b) { ++runs[static_cast<size_t>(c * kSlices + b)]; });
    });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), kRounds) << i;
}

}  // namespace
}  // namespace zel
