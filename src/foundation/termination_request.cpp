#include "foundation/termination_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/rtl/atomic_file.h"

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
  std::optional<std::chrono::steady_clock::time_point> SavedAt;     // the close saved what the user keeps
  std::function<void(const TForcedEndCut&)> Step;
  bool StepRuns = false;
  bool ClosingSteps = false;
};

TShared& Shared() {
  static TShared* shared = new TShared;
  return *shared;
}

// Where the program's close stands, as the taker judges it.
struct TCloseFacts {
  std::optional<TForcedEndClock::time_point> AnsweredAt;
  std::optional<TForcedEndClock::time_point> SavedAt;
};

TCloseFacts CloseFacts() {
  TShared& s = Shared();
  std::lock_guard g(s.Lock);
  return {s.AnsweredAt, s.SavedAt};
}

// The thread that ran main (the window thread), whose motion tells a close that goes on,
// however slowly, from one held in a call that does not return.
int gWindowThread = 0;
// The forced end's step's thread, once it runs.
std::atomic<int> gStepThread{0};
// The taker's inputs: the termination signals still pending (signalfd), and a pipe with the
// number of each signal a thread took by the handler, and a 0 when the close has saved (a wake).
int gSignalFd = -1;
int gWake[2] = {-1, -1};
// The process that takes the signals; a child started from it runs the handler only until its
// program replaces it.
pid_t gTaker = 0;

// The termination signals stay unblocked in every thread but the taker's, so that every program
// started from any of them (QProcess, Qt's own starts of the desktop's programs, the double fork
// of a detached start) begins with them unblocked: a mask is inherited across exec, a handler is
// not. The kernel hands such a signal to a thread of its choice, which runs this. Writes the
// signal's number for the taker (async-signal-safe); a signal that finds the chosen thread held in
// the kernel waits there, and the taker's signalfd takes it all the same.
void TerminationSignalHandler(int sig) {
  const int saved = errno;
  if (getpid() == gTaker) {
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(gWake[1], &number, 1);
  } else {
    // A child between its start and its exec: the signal is its own, with its default effect
    // once this returns (the signal is blocked until then).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(sig, &standard, nullptr);
    kill(getpid(), sig);
  }
  errno = saved;
}

// The close's own saves under way (those of the window thread and of the forced end's step), as
// the taker follows them: their progress, and the processor time their threads spend.
class TSaveWatch {
 public:
  // Sets f's save facts at f.Now.
  void Look(TForcedEndFacts& f) {
    f.SaveUnderWay = false;
    std::map<int, TThreadMotion> seen;
    for (const TSaver& saver : SavesUnderWay()) {
      if (saver.Thread != gWindowThread && saver.Thread != gStepThread.load()) continue;
      auto it = FMotions.find(saver.Thread);
      TThreadMotion motion = it != FMotions.end() ? it->second : TThreadMotion(saver.Thread, saver.Since);
      motion.Moving(f.Now);
      const auto at = std::max(saver.ProgressAt, motion.MovedAt());
      f.SaveProgressAt = f.SaveUnderWay ? std::max(f.SaveProgressAt, at) : at;
      f.SaveUnderWay = true;
      seen.emplace(saver.Thread, motion);
    }
    FMotions.swap(seen);
  }

 private:
  std::map<int, TThreadMotion> FMotions;
};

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
    if (!s.AnsweredAt) s.AnsweredAt = TForcedEndClock::now();
  }
  answer(sig);
  return true;
}

// What the forced end cuts now, the close asked by sig: the saves under way, which are cut. A
// close whose saves began once its window took the signal told of it in the log already.
TForcedEndCut CutNow(int sig, const TForcedEndFacts& facts) {
  TForcedEndCut cut;
  cut.Saved = facts.SavedAt.has_value();
  bool told = false;
  for (const TSaver& saver : SavesUnderWay()) {
    if (saver.Thread == gWindowThread && facts.AnsweredAt && saver.Since >= *facts.AnsweredAt) told = true;
    if (!saver.File.empty() && std::find(cut.Files.begin(), cut.Files.end(), saver.File) == cut.Files.end())
      cut.Files.push_back(saver.File);
  }
  // Their writers stop at their next piece, so that the step's own save has their disk.
  CutSavesUnderWay(0);
  cut.Signal = cut.Saved || told ? 0 : sig;
  return cut;
}

// Runs the program's saving step and ends the process as a clean close ends it, when
// ForcedEndDue says so: the step done, or its bound passed while no save of the close moves on.
[[noreturn]] void ForcedEnd(int sig, TForcedEndFacts facts, TSaveWatch& saves) {
  TForcedEndCut cut = CutNow(sig, facts);
  TShared& s = Shared();
  std::unique_lock lock(s.Lock);
  facts.StepAt = TForcedEndClock::now();
  if (s.Step) {
    s.StepRuns = true;
    // On a thread of its own: a step held up (a lock the stuck thread holds) cannot hold the end.
    std::thread([&s, step = s.Step, cut = std::move(cut)] {
      gStepThread = int(gettid());
      step(cut);
      std::lock_guard done(s.Lock);
      s.StepRuns = false;
      s.Changed.notify_all();
    }).detach();
  }
  const auto done = [&s] { return !s.StepRuns && !s.ClosingSteps; };
  for (;;) {
    s.Changed.wait_for(lock, std::chrono::milliseconds(100), done);
    facts.StepDone = done();
    lock.unlock();
    facts.Now = TForcedEndClock::now();
    saves.Look(facts);
    lock.lock();
    if (ForcedEndDue(facts)) break;
  }
  lock.unlock();
  // The temporary files of the saves cut go, so that none is left beside the file it was to
  // replace; on a thread of its own, as their disk may not answer.
  struct TRemoval {
    std::mutex Lock;
    std::condition_variable Done;
    bool Removed = false;
  };
  const auto removal = std::make_shared<TRemoval>();
  std::thread([removal] {
    RemoveTemporariesOfSavesUnderWay();
    std::lock_guard g(removal->Lock);
    removal->Removed = true;
    removal->Done.notify_all();
  }).detach();
  std::unique_lock waiting(removal->Lock);
  removal->Done.wait_for(waiting, kForcedEndStepBound, [&] { return removal->Removed; });
  _exit(0);
}

// The signals that came; none when the wait ended for another reason.
std::vector<int> TakenSignals() {
  std::vector<int> taken;
  signalfd_siginfo info{};
  while (read(gSignalFd, &info, sizeof info) == ssize_t(sizeof info)) taken.push_back(int(info.ssi_signo));
  unsigned char numbers[64];
  for (ssize_t n; (n = read(gWake[0], numbers, sizeof numbers)) > 0;)
    for (ssize_t i = 0; i < n; ++i)
      if (numbers[i] != 0) taken.push_back(numbers[i]);
  return taken;
}

void TakerLoop() {
  // Looks ten times a second once armed; asleep until a signal or the close's saves before.
  constexpr int kTickMs = 100;
  TForcedEndFacts facts;
  int first = 0;
  std::optional<TThreadMotion> window;
  TSaveWatch saves;
  for (;;) {
    pollfd fds[2] = {{gSignalFd, POLLIN, 0}, {gWake[0], POLLIN, 0}};
    const bool armed = facts.SignalAt || CloseFacts().SavedAt;
    if (poll(fds, 2, armed ? kTickMs : -1) < 0 && errno != EINTR) continue;
    facts.Now = TForcedEndClock::now();
    for (const int sig : TakenSignals()) {
      NoteTerminationRequest();
      if (!facts.SignalAt) {
        facts.SignalAt = facts.Now;
        first = sig;
        window.emplace(gWindowThread);
      }
      Deliver(sig);
    }
    const TCloseFacts close = CloseFacts();
    if (!facts.SignalAt && !close.SavedAt) continue;
    facts.AnsweredAt = close.AnsweredAt;
    facts.SavedAt = close.SavedAt;
    if (window) {
      window->Moving(facts.Now);
      facts.WindowMovedAt = window->MovedAt();
    } else {
      facts.WindowMovedAt = facts.Now;
    }
    saves.Look(facts);
    // A close that saved ends as the rest of the close cut short, whatever asked for it: the
    // signal's line was written when it came.
    if (ForcedEndDue(facts)) ForcedEnd(facts.SavedAt ? 0 : first, facts, saves);
  }
}

// What a thread has run and waited to run so far, and whether it runs now; nullopt when /proc
// does not say.
struct TThreadLook {
  std::chrono::nanoseconds RanAndWaited{};
  bool Runnable = false;  // it runs, or waits for a processor, now
};

std::optional<TThreadLook> LookAt(int thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  TThreadLook look;
  bool known = false;
  if (FILE* f = std::fopen((task + "/schedstat").c_str(), "re")) {
    unsigned long long ran = 0, waited = 0;
    if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) {
      look.RanAndWaited = std::chrono::nanoseconds(ran + waited);
      known = true;
    }
    std::fclose(f);
  }
  if (FILE* f = std::fopen((task + "/stat").c_str(), "re")) {
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The state follows the name's closing parenthesis; user and system time are fields 14 and
    // 15, in clock ticks: the processor time where the scheduler's own counts are not kept.
    if (const char* p = std::strrchr(buf, ')'); p && p[1] == ' ') {
      look.Runnable = p[2] == 'R';
      if (!known) {
        unsigned long long user = 0, system = 0;
        if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) ==
            2) {
          const long hz = sysconf(_SC_CLK_TCK);
          look.RanAndWaited =
              std::chrono::nanoseconds((user + system) * 1'000'000'000ULL / (hz > 0 ? hz : 100));
          known = true;
        }
      }
    }
  }
  if (!known) return std::nullopt;
  return look;
}

}  // namespace

bool ForcedEndDue(const TForcedEndFacts& f) {
  // A save of the close moves on while bytes reach its file, or its thread builds its text.
  const bool saveMoves = f.SaveUnderWay && f.Now - f.SaveProgressAt < kSaveStuckAfter;
  const std::optional<TForcedEndClock::time_point> from = f.SignalAt ? f.SignalAt : f.SavedAt;
  const bool pastBound = from && f.Now - *from >= kCloseBound;
  if (f.StepAt) {
    if (f.StepDone) return true;
    return f.Now - *f.StepAt >= kForcedEndStepBound && (!saveMoves || pastBound);
  }
  if (!from) return false;
  // Whatever the close does then, the rest of its bound is the step's.
  if (f.Now - *from >= kCloseBound - kForcedEndStepShare) return true;
  // A save decides by its progress alone, before the close's saves ended as after.
  if (f.SaveUnderWay) return !saveMoves;
  if (f.SavedAt) return f.Now - *f.SavedAt >= kRestOfCloseBound;
  const auto sinceSignal = f.Now - *f.SignalAt;
  // A start that has not reached the window's answer is given a bounded time.
  if (!f.AnsweredAt) return sinceSignal >= kUnansweredBound;
  // A window thread that stands still makes no progress towards the saves.
  return sinceSignal >= kRestOfCloseBound && f.Now - f.WindowMovedAt >= kWindowStillAfter;
}

TThreadMotion::TThreadMotion(int thread, TForcedEndClock::time_point from)
    : FThread(thread), FMovedAt(from) {}

bool TThreadMotion::Moving(TForcedEndClock::time_point now) {
  const std::optional<TThreadLook> look = LookAt(FThread);
  if (look) {
    if (FFrom.count() < 0) FFrom = look->RanAndWaited;
    // The scheduler adds a thread's wait for a processor only once it gets one: a thread
    // starved for seconds shows no count, only its state.
    if (look->Runnable || look->RanAndWaited - FFrom >= kWindowMotionLeast) {
      FFrom = look->RanAndWaited;
      FMovedAt = now;
    }
  }
  return now - FMovedAt < kWindowStillAfter;
}

namespace {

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
    // A write to a pipe or a socket whose reader has gone (the display's connection once its
    // server has ended, a pipe its reader closed) fails with EPIPE, which the writer handles,
    // instead of ending the process in the middle of its close.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = TerminationSignals();
    // Blocked while the taker starts, which keeps them blocked: it takes them through its
    // signalfd alone. (They may be blocked already, held from before main.)
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    gWindowThread = int(gettid());
    gTaker = getpid();
    gSignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (pipe2(gWake, O_NONBLOCK | O_CLOEXEC) != 0) gWake[0] = gWake[1] = -1;
    struct sigaction handler {};
    handler.sa_handler = TerminationSignalHandler;
    handler.sa_mask = set;
    handler.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &handler, nullptr);
    std::thread(TakerLoop).detach();
    // This thread, every thread it starts and every program they start: unblocked. A signal that
    // came meanwhile is handed over now.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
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

void NoteCloseSaved() {
  TShared& s = Shared();
  {
    std::lock_guard g(s.Lock);
    if (s.SavedAt) return;
    s.SavedAt = TForcedEndClock::now();
  }
  // The taker sleeps without a deadline until it is armed.
  const unsigned char wake = 0;
  if (gWake[1] >= 0) {
    [[maybe_unused]] const ssize_t n = write(gWake[1], &wake, 1);
  }
}

void SetForcedEndStep(std::function<void(const TForcedEndCut& cut)> step) {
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

bool WaitForLeftWork() {
  const std::optional<TForcedEndClock::time_point> saved = CloseFacts().SavedAt;
  const auto until = (saved ? *saved : TForcedEndClock::now()) + kRestOfCloseBound;
  TLeftWorkCount& c = LeftWorkCount();
  std::unique_lock lock(c.Lock);
  return c.Ended.wait_until(lock, until, [&] { return c.Count == 0; });
}

}  // namespace zel
