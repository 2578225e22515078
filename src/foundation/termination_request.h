#pragma once
// A note that the program was asked to end (a termination signal). The signal taker sets it;
// long walks on the window thread, which run no events while they work, look at it now and
// then and stop early so that the close the event loop would start is not held up. Setting
// and reading it are async-signal-safe.
//
// The termination signals (SIGTERM, SIGINT, SIGHUP: a logout, a kill from a shell, Ctrl+C) are
// taken by one thread of their own from the first line of main on, whatever the other threads
// do meanwhile: a signal that comes while the program starts waits for the program's answer to
// it, and a program that cannot give that answer in time (its window thread held in a call that
// does not return) still ends cleanly, its log saved and no crash log left.
//
// The forced end: a close saves what the user keeps first (NoteCloseSaved says it is done),
// then the process ends within kForcedEndAfter of that, whatever the rest of the close waits
// on. Before the saves, a close is cut only when its window thread makes no progress: it
// neither ran nor waited for a processor (it sits in a call that does not return); a close
// that merely runs slowly on a loaded machine is given its time. A save under way
// (TSaveUnderWay) is never cut while its thread moves. The forced end then runs its step (the
// log's close) and ends the process with status 0.
//
// Work left running: a worker that may sit in a library call that never returns (an open that
// FFmpeg cannot cut) is never joined. While it runs it holds a TLeftWork; the end of the
// process waits for such work until the close's bound only.

#include <chrono>
#include <functional>
#include <optional>

namespace zel {

void NoteTerminationRequest();
bool TerminationRequested();

using TForcedEndClock = std::chrono::steady_clock;

// The one bound of a close: the process ends within it of the close's saves, or, after a
// signal, of the moment the window thread stood still.
constexpr std::chrono::milliseconds kForcedEndAfter{2300};
// A thread stands still when it ran and waited to run for less than kStartMoving in the last
// kStartHeld.
constexpr std::chrono::milliseconds kStartMoving{30};
constexpr std::chrono::milliseconds kStartHeld{1000};
// A start that has not reached the window's answer yet ends kForcedEndCap after the signal at
// the latest, however it goes; the same bound holds a save waiting on a disk that does not
// answer.
constexpr std::chrono::milliseconds kForcedEndCap{10000};
// How long the forced end waits for its step (ForcedEndStep) before it ends the process anyway,
// unless the step is saving and moving.
constexpr std::chrono::milliseconds kForcedEndStepBound{500};

// What the forced end is judged on, at one look of the signals' thread.
struct TForcedEndFacts {
  TForcedEndClock::time_point Now;
  std::optional<TForcedEndClock::time_point> SignalAt;    // the first termination signal taken
  std::optional<TForcedEndClock::time_point> AnsweredAt;  // a signal first reached the answer
  std::optional<TForcedEndClock::time_point> SavedAt;     // the close saved what the user keeps
  TForcedEndClock::time_point WindowMovedAt;              // the window thread last moved
  bool SaveMoving = false;                                // a save under way whose thread moves
};
// Whether the forced end comes now.
bool ForcedEndDue(const TForcedEndFacts& f);

// Whether a thread of this process (its kernel id) moves: it ran or waited for a processor
// since the last look, or it runs, waits for a processor or waits on a disk at the look. Looked at through
// /proc; its processor time alone where that does not tell.
class TThreadMotion {
 public:
  explicit TThreadMotion(int thread);
  // Takes a look at now; true while the thread moved within kStartHeld of now.
  bool Moving(TForcedEndClock::time_point now);
  TForcedEndClock::time_point MovedAt() const { return FMovedAt; }

 private:
  int FThread;
  std::chrono::nanoseconds FFrom{-1};  // ran and waited, at FMovedAt
  TForcedEndClock::time_point FMovedAt;
};

// Blocks the termination signals in the calling thread, so that every thread started after
// inherits the block, and starts the thread that takes them. The first line of main, before any
// thread starts. Once only; later calls do nothing.
void TakeTerminationSignals();

// The program's answer to a termination signal (its window closes as its close button closes
// it), called with the signal's number for each signal taken, on the taker's thread or, for
// signals taken before it was set, here at once. Null: signals are kept until one is set.
void SetTerminationAnswer(std::function<void(int sig)> answer);

// The close has saved what the user keeps: from now on the process ends within kForcedEndAfter,
// however the close was asked (a signal, the window, the desktop's Quit). Once; later calls do
// nothing.
void NoteCloseSaved();

// What the forced end saves before it ends the process (the log of the session), called with the
// signal's number when it cuts a close before its saves, 0 when it cuts the rest of a close that
// saved (however it was asked for), on a thread of its own, bounded by
// kForcedEndStepBound. Null: nothing to save. Clearing it waits for a step under way;
// ClearForcedEndStep says that the caller's own closing steps run now, which the forced end then
// waits for (as long as the step's bound) rather than ending the process in their middle, until
// ClosingStepsDone.
void SetForcedEndStep(std::function<void(int sig)> step);
void ClearForcedEndStep();
void ClosingStepsDone();

// Counts the work it is held by while it lives. Any thread.
class TLeftWork {
 public:
  TLeftWork();
  ~TLeftWork();
  TLeftWork(const TLeftWork&) = delete;
  TLeftWork& operator=(const TLeftWork&) = delete;
};

// Whether every TLeftWork ended within the close's bound (kForcedEndAfter after its saves, or
// from now when it saved nothing); at once when none runs.
bool WaitForLeftWork();

}  // namespace zel
