#include "foundation/termination_request.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zel {
namespace {

// Lock-free, so that a signal handler may store into it.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// What the taker and the program share. Never destroyed: a signal may come while the program's
// statics are being destroyed.
struct TShared {
  std::mutex Lock;  // all below
  std::condition_variable Changed;
  std::function<void(int)> Answer;
  std::vector<int> Kept;                                            // signals taken before an answer was set
  std::optional<std::chrono::steady_clock::time_point> AnsweredAt;  // a signal first reached the answer
  std::function<void(int)> Step;
  bool StepRuns = false;
  bool ClosingSteps = false;
};

TShared& Shared() {
  static TShared* shared = new TShared;
  return *shared;
}

// Runs the program's saving step, bounded, and ends the process as a clean close ends it.
[[noreturn]] void ForcedEnd(int sig) {
  TShared& s = Shared();
  std::unique_lock lock(s.Lock);
  const auto until = std::chrono::steady_clock::now() + kForcedEndStepBound;
  if (s.Step) {
    s.StepRuns = true;
    // On a thread of its own: a step held up (a lock the stuck thread holds) cannot hold the end.
    std::thread([&s, step = s.Step, sig] {
      step(sig);
      std::lock_guard done(s.Lock);
      s.StepRuns = false;
      s.Changed.notify_all();
    }).detach();
    s.Changed.wait_until(lock, until, [&s] { return !s.StepRuns; });
  } else {
    s.Changed.wait_until(lock, until, [&s] { return !s.ClosingSteps; });
  }
  _exit(0);
}

// The thread that ran main (the window thread), whose processor time tells a start that goes
// on, however slowly, from one held in a call that does not return.
clockid_t gMainClock = CLOCK_THREAD_CPUTIME_ID;
bool gMainClockKnown = false;

std::chrono::nanoseconds MainThreadTime() {
  timespec t{};
  if (!gMainClockKnown || clock_gettime(gMainClock, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Hands sig to the answer; true when there was one, else it is kept for the answer to come.
bool Deliver(int sig) {
  TShared& s = Shared();
  std::function<void(int)> answer;
  {
    std::lock_guard g(s.Lock);
    if (!s.Answer) {
      s.Kept.push_back(sig);
      return false;
    }
    answer = s.Answer;
    if (!s.AnsweredAt) s.AnsweredAt = std::chrono::steady_clock::now();
  }
  answer(sig);
  return true;
}

void TakerLoop() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(100);
  const sigset_t set = TerminationSignals();
  TShared& s = Shared();
  bool armed = false;
  int first = 0;
  Clock::time_point signalAt, movedAt;
  std::chrono::nanoseconds movedFrom{};
  for (;;) {
    int sig = 0;
    if (!armed) {
      if (sigwait(&set, &sig) != 0) continue;
    } else {
      const timespec wait{0, long(std::chrono::nanoseconds(kTick).count())};
      sig = sigtimedwait(&set, nullptr, &wait);
    }
    const auto now = Clock::now();
    if (sig > 0) {
      NoteTerminationRequest();
      if (!armed) {
        armed = true;
        first = sig;
        signalAt = movedAt = now;
        movedFrom = MainThreadTime();
      }
      Deliver(sig);
    }
    if (!armed) continue;
    std::optional<Clock::time_point> answeredAt;
    {
      std::lock_guard g(s.Lock);
      answeredAt = s.AnsweredAt;
    }
    if (answeredAt) {
      // The window has it: its close is bounded from then on.
      if (now - *answeredAt >= kForcedEndAfter) ForcedEnd(first);
      continue;
    }
    // The start has not reached the window's answer yet: it is given its time while it goes on.
    if (const auto t = MainThreadTime(); t - movedFrom >= kStartMoving) {
      movedFrom = t;
      movedAt = now;
    }
    if ((now - signalAt >= kForcedEndAfter && now - movedAt >= kStartHeld) || now - signalAt >= kForcedEndCap)
      ForcedEnd(first);
  }
}

struct TLeftWorkCount {
  std::mutex Lock;
  std::condition_variable Ended;
  int Count = 0;  // under Lock
};

// Never destroyed: work left running may end while the process's destructors run.
TLeftWorkCount& LeftWorkCount() {
  static auto* count = new TLeftWorkCount;
  return *count;
}

}  // namespace

void NoteTerminationRequest() {
  gTerminationRequested.store(true, std::memory_order_relaxed);
}

bool TerminationRequested() {
  return gTerminationRequested.load(std::memory_order_relaxed);
}

void TakeTerminationSignals() {
  static std::once_flag started;
  std::call_once(started, [] {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    gMainClockKnown = pthread_getcpuclockid(pthread_self(), &gMainClock) == 0;
    // Started with the signals blocked, as every later thread is.
    std::thread(TakerLoop).detach();
  });
}

void SetTerminationAnswer(std::function<void(int sig)> answer) {
  TShared& s = Shared();
  std::vector<int> kept;
  {
    std::lock_guard g(s.Lock);
    s.Answer = answer;
    if (answer) kept.swap(s.Kept);
    if (!kept.empty() && !s.AnsweredAt) s.AnsweredAt = std::chrono::steady_clock::now();
  }
  for (const int sig : kept) answer(sig);
}

void SetForcedEndStep(std::function<void(int sig)> step) {
  TShared& s = Shared();
  std::unique_lock lock(s.Lock);
  s.Changed.wait(lock, [&s] { return !s.StepRuns; });
  s.Step = std::move(step);
}

void ClearForcedEndStep() {
  TShared& s = Shared();
  std::unique_lock lock(s.Lock);
  // A step under way ends the process when it is done: this never returns then.
  s.Changed.wait(lock, [&s] { return !s.StepRuns; });
  s.Step = nullptr;
  s.ClosingSteps = true;
}

void ClosingStepsDone() {
  TShared& s = Shared();
  std::lock_guard g(s.Lock);
  s.ClosingSteps = false;
  s.Changed.notify_all();
}

TLeftWork::TLeftWork() {
  TLeftWorkCount& c = LeftWorkCount();
  std::lock_guard lock(c.Lock);
  ++c.Count;
}

TLeftWork::~TLeftWork() {
  TLeftWorkCount& c = LeftWorkCount();
  std::lock_guard lock(c.Lock);
  if (--c.Count == 0) c.Ended.notify_all();
}

bool WaitForLeftWork(std::chrono::milliseconds bound) {
  TLeftWorkCount& c = LeftWorkCount();
  std::unique_lock lock(c.Lock);
  return c.Ended.wait_for(lock, bound, [&] { return c.Count == 0; });
}

}  // namespace zel
