#pragma once
// Work that may read files on a share that stopped answering (a list, a disc image, a folder
// search), run on a thread of its own while the caller waits with its pump running: the window's
// thread never waits on such a read, and its events (a close among them) run meanwhile. The work
// owns what it works on; the caller takes what it made only once it ended. A wait the pump stops
// leaves the work to end on its own, counted as work left running (TLeftWork), what it made
// dropped with it: a close is never held by a read that does not return.
//
// Threads: any caller; the work runs on a thread of its own.

#include <functional>

#include "player/playlist/load_pump.h"

namespace zel {

// Runs work on a thread of its own and waits for its end. The caller's pump runs meanwhile on
// the caller's thread: for the calls work makes of the pump it is handed, with the same done and
// total (work waits for the answer of its first call and of one every few milliseconds, and
// gets false once the caller stopped), and every few milliseconds while work makes none (a read
// held), with the last progress told (a total above done: the work is not over). False when the pump stopped
// the wait: work is left then. An exception of work is thrown again on the caller's thread. answerEach: work
// waits for the answer of each of its calls (work that tells a few steps, each of which the caller shows at
// once).
bool RunWithPump(std::function<void(const TLoadPump& pump)> work, const TLoadPump& pump,
                 bool answerEach = false);

}  // namespace zel
