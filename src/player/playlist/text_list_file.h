#pragma once
// ".TXTQAR" lists: a text file naming one media file (or another list) a line. Lines end at
// LF or CR LF; blank lines are skipped; a line that is not an absolute path names a file
// beside the list. Lists larger than kMaxTextListBytes are not read.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr uintmax_t kMaxTextListBytes = 4u << 20;

// Called now and then while a long list is read, with the bytes read and the list's size; the
// window's events run there. False stops the reading.
using TTextListPump = std::function<bool(int64_t done, int64_t total)>;

// The paths of the text of a list lying in folder (with or without its final slash). A
// termination request, or a pump that answers false, stops the reading early with the paths
// read so far; stopped (when given) tells whether it was.
std::vector<std::string> TextListPaths(std::string_view text, const std::string& folder,
                                       const TTextListPump& pump = {}, bool* stopped = nullptr);
// The paths of the list file at path; none, with a log line, when it is too large or
// unreadable, the line then also given translated in refusal when one is asked for. pump and
// stopped as above.
std::vector<std::string> ReadTextList(const std::string& path, std::string* refusal = nullptr,
                                      const TTextListPump& pump = {}, bool* stopped = nullptr);

}  // namespace zel
