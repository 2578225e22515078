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
// does not return) still ends cleanly, its log saved and no crash log left. The other threads
// leave them unblocked, so that the programs the player starts (a browser, an editor, a helper)
// begin with the default signals, whichever thread and whichever way starts them.
//
// The forced end: a close saves what the user keeps first (NoteCloseSaved says it is done), then
// the rest of the close (the stop of playback, the destructors) has kRestOfCloseBound. A save is
// judged by its progress: the bytes that reached its file and the files it replaced (see
// TSaveUnderWay), and the processor time its thread spends building its text; never by a wait
// on a disk, which a disk that does not answer shows as well as a slow one. A close's save that
// moves on is given its time; one that gets nothing to its file for kSaveStuckAfter is stuck,
// and the close ends. Before its saves, a close is cut when its window thread neither ran nor
// waited for a processor for a while (it sits in a call that does not return). Whatever it
// waits on, a close ends within kCloseBound of its signal: one still under way
// kForcedEndStepShare before that is cut, so that the forced end's step (the log's close) has
// that time on a slow disk too. ForcedEndDue decides, from the facts of one look. The forced
// end then cuts the saves under way (CutSavesUnderWay), runs its step, which names them in the
// log, and ends the process with status 0: every file a save wrote is then whole, or the one it
// was to replace is untouched, and no temporary file is left.
//
// Work left running: a worker that may sit in a library call that never returns (an open that
// FFmpeg cannot cut) is never joined. While it runs it holds a TLeftWork; the end of the
// process waits for such work until the close's bound only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {

void NoteTerminationRequest();
bool TerminationRequested();

using TForcedEndClock = std::chrono::steady_clock;

// The close's outer bound, from its termination signal (a close asked otherwise, from its saves):
// whatever it waits on, the process ends then. A logout's session manager kills what has not
// ended after a while of its own, commonly 30 s or more; within 25 s a close that writes to a slow
// home (tens of megabytes at a few megabytes a second) ends by itself, before such a kill could
// cut a file.
constexpr std::chrono::milliseconds kCloseBound{25000};
// A close's save that got nothing to its file for this long (and whose thread did not run) is
// stuck: a disk, a share that does not answer.
constexpr std::chrono::milliseconds kSaveStuckAfter{2000};
// The rest of a close after its saves; before them, the least time a close whose window thread
// stands still is given after its signal.
constexpr std::chrono::milliseconds kRestOfCloseBound{2300};
// A thread stands still when it ran and waited to run for less than kWindowMotionLeast in the
// last kWindowStillAfter.
constexpr std::chrono::milliseconds kWindowMotionLeast{30};
constexpr std::chrono::milliseconds kWindowStillAfter{1000};
// The last part of the close's bound, the forced end's step's: a close still under way then is
// cut, its log closed within the bound on a slow disk or a starved processor.
constexpr std::chrono::milliseconds kForcedEndStepShare{3000};
// A start that has not reached the window's answer yet ends this long after the signal.
constexpr std::chrono::milliseconds kUnansweredBound{10000};
// The forced end's own step (ForcedEndStep): ended without it past this, unless it moves on.
constexpr std::chrono::milliseconds kForcedEndStepBound{500};

// What the forced end is judged on, at one look of the signals' thread.
struct TForcedEndFacts {
  TForcedEndClock::time_point Now;
  std::optional<TForcedEndClock::time_point> SignalAt;    // the first termination signal taken
  std::optional<TForcedEndClock::time_point> AnsweredAt;  // a signal first reached the answer
  std::optional<TForcedEndClock::time_point> SavedAt;     // the close saved what the user keeps
  TForcedEndClock::time_point WindowMovedAt;              // the window thread last moved
  // The close's own save under way (on the window thread, or the forced end's step), and its
  // last progress (bytes that reached its file, a file replaced, its thread running).
  bool SaveUnderWay = false;
  TForcedEndClock::time_point SaveProgressAt;
  std::optional<TForcedEndClock::time_point> StepAt;  // the forced end began its step
  bool StepDone = false;                              // its step and the close's own steps ended
};
// Before the forced end: whether it begins now. Once it began (StepAt): whether the process ends
// now.
bool ForcedEndDue(const TForcedEndFacts& f);

// Whether a thread of this process (its kernel id) moves: it ran or waited for a processor
// since the last look, or it runs or waits for a processor at the look. A wait on a disk is no
// motion. Looked at through /proc; its processor time alone where that does not tell.
class TThreadMotion {
 public:
  // Taken to have moved at from, until a look tells.
  explicit TThreadMotion(int thread, TForcedEndClock::time_point from = TForcedEndClock::now());
  // Takes a look at now; true while the thread moved within kWindowStillAfter of now.
  bool Moving(TForcedEndClock::time_point now);
  TForcedEndClock::time_point MovedAt() const { return FMovedAt; }

 private:
  int FThread;
  std::chrono::nanoseconds FFrom{-1};  // ran and waited, at FMovedAt
  TForcedEndClock::time_point FMovedAt;
};

// Starts the thread that takes the termination signals, and sets a handler for them that any
// other thread may run, which hands each signal to that thread (a handler, unlike an ignored
// signal or a blocked mask, is not inherited by a program started); then unblocks them in the
// calling thread, which may have held them blocked from before main. A write that has lost its
// reader fails instead of ending the process (SIGPIPE ignored). The first line of main, before
// any thread starts. Once only; later calls do nothing.
void TakeTerminationSignals();

// The program's answer to a termination signal (its window closes as its close button closes
// it), called with the signal's number for each signal taken, on the taker's thread or, for
// signals taken before it was set, here at once. Null: signals are kept until one is set.
void SetTerminationAnswer(std::function<void(int sig)> answer);

// The close has saved what the user keeps: from now on the process ends within
// kRestOfCloseBound, unless a save of the close moves on, however the close was asked (a signal, the window,
// the desktop's Quit). Once; later calls do nothing.
void NoteCloseSaved();

// What the forced end cut.
struct TForcedEndCut {
  int Signal = 0;                  // the termination signal of a close the log has not told of; 0: none
  bool Saved = false;              // the close had saved what the user keeps: the rest of it was cut
  std::vector<std::string> Files;  // the files whose saves were cut, each left as it was
};
// What the forced end saves before it ends the process (the log of the session, saying what was
// cut), on a thread of its own, bounded by kForcedEndStepBound while its save does not move on,
// and by the close's bound. Null: nothing to save. Clearing it waits for a step under way;
// ClearForcedEndStep says that the caller's own closing steps run now, which the forced end then
// waits for (as long as the step's bound) rather than ending the process in their middle, until
// ClosingStepsDone.
void SetForcedEndStep(std::function<void(const TForcedEndCut& cut)> step);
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

// Whether every TLeftWork ended within the rest of the close (kRestOfCloseBound after its saves, or
// from now when it saved nothing); at once when none runs.
bool WaitForLeftWork();

}  // namespace zel
