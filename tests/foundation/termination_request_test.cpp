// The forced end of a close: when it comes, judged from the close's facts, and how a thread's
// motion is told from a thread held in a call that does not return.
#include "foundation/termination_request.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/rtl/atomic_file.h"
#include "support/state_wait.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Clock = TForcedEndClock;

TEST(ForcedEndRule, ComesOnlyForACloseThatSavedOrStandsStill) {
  const Clock::time_point t0{};
  using Ms = std::optional<std::chrono::milliseconds>;
  struct TCase {
    const char* what;
    Ms signal, answered, saved;  // after t0
    std::chrono::milliseconds now, windowMoved;
    Ms saveProgress;  // a save of the close under way: its last progress
    Ms step;          // the forced end began its step
    bool stepDone;
    bool due;
  };
  const auto ms = [](int v) { return std::chrono::milliseconds(v); };
  const TCase cases[] = {
      {"nothing asked", {}, {}, {}, ms(60000), ms(0), {}, {}, false, false},
      {"a save without a close: not the close's to judge",
       {},
       {},
       {},
       ms(60000),
       ms(0),
       ms(0),
       {},
       false,
       false},
      {"saved, within the bound", {}, {}, ms(0), ms(2299), ms(2299), {}, {}, false, false},
      {"saved, the bound passed: whatever the rest waits on",
       {},
       {},
       ms(0),
       ms(2300),
       ms(2300),
       {},
       {},
       false,
       true},
      {"saved, the bound passed, the log's save gets bytes to its file",
       {},
       {},
       ms(0),
       ms(9000),
       ms(0),
       ms(7100),
       {},
       false,
       false},
      {"saved, the log's save got nothing for 2 s",
       {},
       {},
       ms(0),
       ms(9000),
       ms(9000),
       ms(7000),
       {},
       false,
       true},
      {"saved, a save moving on past the close's bound",
       {},
       {},
       ms(0),
       ms(25000),
       ms(0),
       ms(24990),
       {},
       false,
       true},
      {"signal answered, the window moves on slowly",
       ms(0),
       ms(0),
       {},
       ms(21900),
       ms(21850),
       {},
       {},
       false,
       false},
      {"signal answered, the window moves on, into the step's share of the close's bound",
       ms(0),
       ms(100),
       {},
       ms(22000),
       ms(21990),
       {},
       {},
       false,
       true},
      {"signal answered, a save moving on, before the step's share",
       ms(0),
       ms(0),
       {},
       ms(21999),
       ms(21990),
       ms(21990),
       {},
       false,
       false},
      {"signal answered, a save moving on, into the step's share: cut, whatever it writes",
       ms(0),
       ms(0),
       {},
       ms(22000),
       ms(21990),
       ms(21990),
       {},
       false,
       true},
      {"signal answered, the window stands still", ms(0), ms(0), {}, ms(2300), ms(1300), {}, {}, false, true},
      {"signal answered, the window stands still, not yet the bound",
       ms(0),
       ms(0),
       {},
       ms(2200),
       ms(0),
       {},
       {},
       false,
       false},
      {"signal answered, a save gets bytes to its file while its thread waits",
       ms(0),
       ms(0),
       {},
       ms(8000),
       ms(0),
       ms(6500),
       {},
       false,
       false},
      {"signal answered, a save got nothing to its file for 2 s: a disk that does not answer",
       ms(0),
       ms(0),
       {},
       ms(2100),
       ms(2100),
       ms(100),
       {},
       false,
       true},
      {"signal answered, a save just begun, the window thread held",
       ms(0),
       ms(0),
       {},
       ms(3000),
       ms(0),
       ms(2900),
       {},
       false,
       false},
      {"signal, the start goes on, past its bound", ms(0), {}, {}, ms(10000), ms(9990), {}, {}, false, true},
      {"signal, the start goes on, before its bound",
       ms(0),
       {},
       {},
       ms(9990),
       ms(9980),
       {},
       {},
       false,
       false},
      {"signal answered and saved: the saves' bound",
       ms(0),
       ms(0),
       ms(5000),
       ms(7300),
       ms(7290),
       {},
       {},
       false,
       true},
      {"the step runs, within its bound", ms(0), ms(0), ms(100), ms(2799), ms(0), {}, ms(2400), false, false},
      {"the step done", ms(0), ms(0), ms(100), ms(2450), ms(0), {}, ms(2400), true, true},
      {"the step past its bound", ms(0), ms(0), ms(100), ms(2900), ms(0), {}, ms(2400), false, true},
      {"the step past its bound, its save gets bytes to the log", ms(0), ms(0), ms(100), ms(6000), ms(0),
       ms(5000), ms(2400), false, false},
      {"the step past its bound, its save stuck", ms(0), ms(0), ms(100), ms(6000), ms(0), ms(3000), ms(2400),
       false, true},
      {"the step past its bound and the close's, its save moving on", ms(0), ms(0), ms(100), ms(25000), ms(0),
       ms(24990), ms(24000), false, true},
      {"a cut close's step, its save moving on within the close's bound",
       ms(0),
       ms(0),
       {},
       ms(24990),
       ms(0),
       ms(24980),
       ms(22000),
       false,
       false},
      {"a cut close's step, its save stuck",
       ms(0),
       ms(0),
       {},
       ms(24990),
       ms(0),
       ms(22500),
       ms(22000),
       false,
       true},
  };
  for (const TCase& c : cases) {
    TForcedEndFacts f;
    f.Now = t0 + c.now;
    if (c.signal) f.SignalAt = t0 + *c.signal;
    if (c.answered) f.AnsweredAt = t0 + *c.answered;
    if (c.saved) f.SavedAt = t0 + *c.saved;
    f.WindowMovedAt = t0 + c.windowMoved;
    f.SaveUnderWay = c.saveProgress.has_value();
    if (c.saveProgress) f.SaveProgressAt = t0 + *c.saveProgress;
    if (c.step) f.StepAt = t0 + *c.step;
    f.StepDone = c.stepDone;
    EXPECT_EQ(ForcedEndDue(f), c.due) << c.what;
  }
}

// A thread parked until told, and the kernel's id of it.
class TParkedThread {
 public:
  TParkedThread()
      : FThread([this] {
          Id = int(gettid());
          std::unique_lock lock(FLock);
          FStarted = true;
          FChanged.notify_all();
          FChanged.wait(lock, [this] { return FLet; });
        }) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FStarted; });
  }
  ~TParkedThread() {
    {
      std::lock_guard g(FLock);
      FLet = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  int Id = 0;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStarted = false;
  bool FLet = false;
  std::thread FThread;
};

// The display's server ends while the player writes to it: the write fails and the close goes
// on to save. Run in a process of its own, as the signals are the process's.
TEST(TerminationSignals, AWriteThatLostItsReaderFailsAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TakeTerminationSignals();
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(2);
        close(fds[0]);
        const bool failed = write(fds[1], "x", 1) == -1 && errno == EPIPE;
        std::_Exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The signal comes to a thread held in the kernel where no signal but a kill wakes it (as a
// write on a hard network mount whose server is gone holds it): the taker answers it all the
// same. Here the thread waits for a child that shares its memory, which sends the signal and
// ends once the answer came.
std::atomic<int> gAnswered{0};
std::atomic<bool> gAnsweredWhileHeld{false};

int SignalTheHeldParent(void*) {
  syscall(SYS_kill, getppid(), SIGTERM);
  gAnsweredWhileHeld = test::WaitUntil([] { return gAnswered.load() != 0; }, 1ms);
  syscall(SYS_exit, 0);
  return 0;
}

TEST(TerminationSignals, ASignalIsAnsweredWhileTheThreadItCameToIsHeldInTheKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TakeTerminationSignals();
        SetTerminationAnswer([](int sig) { gAnswered = sig; });
        alignas(16) static char stack[64 * 1024];
        const int child = clone(SignalTheHeldParent, stack + sizeof stack, CLONE_VM | CLONE_VFORK, nullptr);
        std::_Exit(child > 0 && gAnsweredWhileHeld && gAnswered == SIGTERM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child started from the process that has not replaced itself by its program yet (a QProcess
// between its fork and its exec) runs the process's handler: a termination signal sent to it
// ends it, as it would end the program it was to become, and never reaches the process.
TEST(TerminationSignals, AChildThatHasNotStartedItsProgramEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TakeTerminationSignals();
        const pid_t child = fork();
        if (child == 0)
          for (;;) pause();
        SetTerminationAnswer([child](int) {
          kill(child, SIGKILL);
          std::_Exit(3);
        });
        kill(child, SIGTERM);
        int status = 0;
        const bool ended = test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 1ms);
        if (!ended) {
          kill(child, SIGKILL);
          waitpid(child, &status, 0);
        }
        std::_Exit(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadMotion, AThreadParkedInAWaitStandsStillAndOneThatRunsMoves) {
  TParkedThread parked;
  std::atomic<int> spinnerId{0};
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    spinnerId = int(gettid());
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  ASSERT_TRUE(test::WaitUntil([&] { return spinnerId.load() != 0; }));

  const Clock::time_point start = Clock::now();
  TThreadMotion still(parked.Id);
  TThreadMotion running(spinnerId.load());
  // Looks as the signals' thread takes them, until the parked thread's last motion lies a
  // whole kWindowStillAfter behind.
  bool stood = false;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const Clock::time_point now = Clock::now();
        running.Moving(now);
        stood = !still.Moving(now);
        return stood;
      },
      10ms));
  EXPECT_LE(still.MovedAt() - start, 50ms) << "a parked thread was seen to move";
  // The spinning thread ran or waited for a processor all along: it was seen moving at the
  // last look but one at most.
  EXPECT_TRUE(running.Moving(Clock::now()));
  EXPECT_GE(running.MovedAt() - start, kWindowStillAfter - 100ms);
  stop = true;
  spinner.join();
}

// A thread starved of processors (a loaded machine, a low priority) is no thread held: it
// waits to run, and that counts as motion.
TEST(ThreadMotion, AThreadThatOnlyWaitsForAProcessorMoves) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  std::atomic<bool> stop{false};
  std::atomic<int> starvedId{0};
  std::vector<std::thread> hogs;
  std::thread starved([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    [[maybe_unused]] const int niced = nice(19);
    starvedId = int(gettid());
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  for (int i = 0; i < 3; ++i)
    hogs.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  ASSERT_TRUE(test::WaitUntil([&] { return starvedId.load() != 0; }));
  TThreadMotion motion(starvedId.load());
  const Clock::time_point start = Clock::now();
  bool moving = true;
  while (moving && Clock::now() - start < 3 * kWindowStillAfter) {
    std::this_thread::sleep_for(100ms);
    moving = motion.Moving(Clock::now());
  }
  stop = true;
  starved.join();
  for (std::thread& h : hogs) h.join();
  EXPECT_TRUE(moving) << "a starved thread was taken for one held";
}

TEST(SaveUnderWay, NamesTheSavingThreadWhileItLivesNestedOrNot) {
  const int self = int(gettid());
  const auto saving = [self] {
    for (const TSaver& s : SavesUnderWay())
      if (s.Thread == self) return true;
    return false;
  };
  EXPECT_FALSE(saving());
  {
    const TSaveUnderWay outer;
    EXPECT_TRUE(saving());
    { const TSaveUnderWay inner; }
    EXPECT_TRUE(saving()) << "an inner save's end ended the outer one";
  }
  EXPECT_FALSE(saving());
}

}  // namespace
}  // namespace zel
