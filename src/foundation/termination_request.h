#pragma once
// A note that the program was asked to end (a termination signal). The signal handler sets it;
// long walks on the window thread, which run no events while they work, look at it now and
// then and stop early so that the close the event loop would start is not held up. Setting
// and reading it are async-signal-safe.

namespace zel {

void NoteTerminationRequest();
bool TerminationRequested();

}  // namespace zel
