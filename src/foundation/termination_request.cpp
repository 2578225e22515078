#include "foundation/termination_request.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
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
  std::vector<int> Kept;  // signals taken before an answer was set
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

void Deliver(int sig) {
  TShared& s = Shared();
  std::function<void(int)> answer;
  {
    std::lock_guard g(s.Lock);
    if (!s.Answer) {
      s.Kept.push_back(sig);
      return;
    }
    answer = s.Answer;
  }
  answer(sig);
}

void TakerLoop() {
  const sigset_t set = TerminationSignals();
  bool armed = false;
  int first = 0;
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    int sig = 0;
    if (!armed) {
      if (sigwait(&set, &sig) != 0) continue;
    } else {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) ForcedEnd(first);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
      sig = sigtimedwait(&set, nullptr, &wait);
      if (sig < 0) continue;  // the deadline passed (EAGAIN) or the wait was interrupted
    }
    NoteTerminationRequest();
    if (!armed) {
      armed = true;
      first = sig;
      deadline = std::chrono::steady_clock::now() + kForcedEndAfter;
    }
    Deliver(sig);
  }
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

}  // namespace zel
