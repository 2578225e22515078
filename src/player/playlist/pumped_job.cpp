#include "player/playlist/pumped_job.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/termination_request.h"

namespace zel {
namespace {

struct TJob {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Over = false;            // under Lock: the work returned
  bool Stop = false;            // under Lock: the caller stopped the wait and left
  bool Asked = false;           // under Lock: the work waits for the pump's answer
  int64_t Done = 0, Total = 0;  // under Lock: the last progress the work told
  std::exception_ptr Error;     // the work's, read once Over
};

// How often the caller's pump runs while the work tells nothing.
constexpr auto kWaitStep = std::chrono::milliseconds(10);
// Work over within this runs no pump of its own: a local list is read before the window would
// run its events anyway.
constexpr auto kPumpAfter = std::chrono::milliseconds(50);

}  // namespace

bool RunWithPump(std::function<void(const TLoadPump& pump)> work, const TLoadPump& pump, bool answerEach) {
  auto job = std::make_shared<TJob>();
  std::thread([job, work = std::move(work), answerEach]() mutable {
    // The process waits a while for work left behind as it ends.
    const TLeftWork left;
    // A reader may tell every line of a long list: within a step of the last answer, what it
    // tells is only kept for the caller's next pump.
    std::chrono::steady_clock::time_point answered{};
    const TLoadPump told = [j = job.get(), &answered, answerEach](int64_t done, int64_t total) {
      std::unique_lock lock(j->Lock);
      if (j->Stop) return false;
      j->Done = done;
      j->Total = total;
      if (!answerEach && std::chrono::steady_clock::now() - answered < kWaitStep) return true;
      j->Asked = true;
      j->Changed.notify_all();
      j->Changed.wait(lock, [&] { return !j->Asked || j->Stop; });
      answered = std::chrono::steady_clock::now();
      return !j->Stop;
    };
    try {
      work(told);
    } catch (...) {
      job->Error = std::current_exception();
    }
    work = nullptr;  // what it held goes here, while counted
    {
      std::lock_guard lock(job->Lock);
      job->Over = true;
    }
    job->Changed.notify_all();
    job.reset();
  }).detach();

  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(job->Lock);
  for (;;) {
    if (job->Over) {
      if (job->Error) std::rethrow_exception(job->Error);
      return true;
    }
    // The work's own call, else the window's turn while the work tells nothing.
    const bool asked = job->Asked;
    if (pump && (asked || std::chrono::steady_clock::now() - start >= kPumpAfter)) {
      // Between the work's calls it is not done, whatever it told last.
      const int64_t done = job->Done, total = asked ? job->Total : std::max(job->Total, done + 1);
      lock.unlock();
      const bool goOn = pump(done, total);
      lock.lock();
      if (asked) job->Asked = false;
      if (!goOn) job->Stop = true;
      job->Changed.notify_all();
      if (!goOn) return false;
    } else if (asked) {
      job->Asked = false;  // no pump: the work goes on
      job->Changed.notify_all();
    }
    job->Changed.wait_for(lock, kWaitStep, [&] { return job->Over || job->Asked; });
  }
}

}  // namespace zel
