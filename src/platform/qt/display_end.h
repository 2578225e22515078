#pragma once
// The end of the display the windows show on: the X server or the Wayland compositor gone, as
// at a logout that ends the session's display together with the player. Qt's platform plugin
// then ends the process at once (exit or _exit with status 1, right after its warning), from
// the thread that saw the end, in the middle of whatever that thread did. Here the display's
// end is a close: Qt's warning is seen first, and the program's answer (what the user keeps
// saved, the log closed) runs before Qt ends the process.
//
// The answer runs on the window thread, where Qt's own event handling sees the end. Another
// thread that sees it first (a driver's call on the display) leaves the answer to the window
// thread, whose next pass of the events sees the end too, and never returns to Qt: it asks for
// the close as a termination signal does, so that a window thread held up (joining that very
// thread) is still ended by the forced end of a close.

#include <functional>
#include <string_view>

namespace zel {

// From now on, Qt's warning of the display's end, seen on the calling thread (the window
// thread), runs answer once; answer ends the process and never returns to Qt. Every message
// still goes on to the handler that was there before. Null: nothing is answered any more.
void AnswerTheDisplaysEnd(std::function<void()> answer);

// Whether text is one of Qt's warnings of the display's end.
bool IsDisplayEndWarning(std::string_view text);

}  // namespace zel
