#pragma once
// A note that the program was asked to end (a termination signal). The signal taker sets it;
// long walks on the window thread, which run no events while they work, look at it now and
// then and stop early so that the close the event loop would start is not held up. Setting
// and reading it are async-signal-safe.
//
// The termination signals (SIGTERM, SIGINT, SIGHUP: a logout, a kill from a shell, Ctrl+C) are
// taken by one thread of their own from the first line of main on, whatever the other threads
// do meanwhile: a signal that comes while the program starts waits for the program's answer to
// it, and a program that cannot give that answer in time (its window thread held in a library
// call) still ends cleanly, its log saved and no crash log left.
//
// Work left running: a worker that may sit in a library call that never returns (an open that
// FFmpeg cannot cut) is never joined. While it runs it holds a TLeftWork; the end of the
// process waits for such work a bounded time only, and ends without it once what it saves is
// saved.

#include <chrono>
#include <functional>

namespace zel {

void NoteTerminationRequest();
bool TerminationRequested();

// When the forced end ends the process with status 0: kForcedEndAfter after the first signal
// reached the program's answer (the window's close). Before an answer is set (the program
// starts), kForcedEndAfter after the signal once the window thread is held (its processor time
// went up by less than kStartMoving in the last kStartHeld: a call that does not return), and
// kForcedEndCap after the signal at the latest; a start that goes on, however slowly on a loaded
// machine, reaches the window's close, which saves what it keeps.
constexpr std::chrono::milliseconds kForcedEndAfter{2300};
constexpr std::chrono::milliseconds kStartMoving{30};
constexpr std::chrono::milliseconds kStartHeld{1000};
constexpr std::chrono::milliseconds kForcedEndCap{10000};
// How long the forced end waits for its step (ForcedEndStep) before it ends the process anyway.
constexpr std::chrono::milliseconds kForcedEndStepBound{500};

// Blocks the termination signals in the calling thread, so that every thread started after
// inherits the block, and starts the thread that takes them. The first line of main, before any
// thread starts. Once only; later calls do nothing.
void TakeTerminationSignals();

// The program's answer to a termination signal (its window closes as its close button closes
// it), called with the signal's number for each signal taken, on the taker's thread or, for
// signals taken before it was set, here at once. Null: signals are kept until one is set.
void SetTerminationAnswer(std::function<void(int sig)> answer);

// What the forced end saves before it ends the process (the log of the session), called with the
// signal's number on a thread of its own, bounded by kForcedEndStepBound. Null: nothing to save.
// Clearing it waits for a step under way; ClearForcedEndStep says that the caller's own closing
// steps run now, which the forced end then waits for (as long as the step's bound) rather than
// ending the process in their middle, until ClosingStepsDone.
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

// Whether every TLeftWork ended within bound (at once when none runs).
bool WaitForLeftWork(std::chrono::milliseconds bound);

}  // namespace zel
