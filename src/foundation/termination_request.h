#pragma once
// A note that the program was asked to end (a termination signal). The signal handler sets it;
// long walks on the window thread, which run no events while they work, look at it now and
// then and stop early so that the close the event loop would start is not held up. Setting
// and reading it are async-signal-safe.
//
// Work left running: a worker that may sit in a library call that never returns (an open that
// FFmpeg cannot cut) is never joined. While it runs it holds a TLeftWork; the end of the
// process waits for such work a bounded time only, and ends without it once what it saves is
// saved.

#include <chrono>

namespace zel {

void NoteTerminationRequest();
bool TerminationRequested();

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
