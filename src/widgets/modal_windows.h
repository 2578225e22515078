#pragma once
// A close of the whole player asked from outside (a termination signal at a logout): a modal
// window runs an event loop of its own, and the main window cannot close while one waits for
// an answer nobody will give. Every modal window and open menu is closed as its close box
// would close it, innermost first, so that the loops they run unwind; from then on a modal
// window that opens is closed at once and the message boxes are not shown at all.
// User-interface thread.

namespace zel {

// Closes every modal window and menu open, and those that open later.
void CloseModalWindowsForGood();
// Whether CloseModalWindowsForGood was called: the player is closing; waits meant for the
// user's eyes are skipped.
bool ClosingForGood();

}  // namespace zel
