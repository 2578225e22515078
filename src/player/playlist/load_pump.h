#pragma once
// The pump of a long load (a playlist file, the files of a list): the loader calls it after
// each item, with the items done and their total; the caller lets the window's events run now
// and then and shows the progress. False stops the load: the window is closing.

#include <cstdint>
#include <functional>

namespace zel {

using TLoadPump = std::function<bool(int64_t done, int64_t total)>;

}  // namespace zel
