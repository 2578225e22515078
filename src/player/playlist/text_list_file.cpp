#include "player/playlist/text_list_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/localiser.h"
#include "foundation/rtl/log_base.h"
#include "foundation/termination_request.h"
#include "foundation/various_utils.h"

namespace zel {

std::vector<std::string> TextListPaths(std::string_view text, const std::string& folder,
                                       const TTextListPump& pump, bool* stopped) {
  if (stopped) *stopped = false;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<std::string> paths;
  // One allocation a line: a list may hold most of a million of them.
  paths.reserve(size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  // Most of a million lines take the window's thread a while: its events run every few
  // thousand of them, and a termination request ends the reading early, the lines so far
  // returned (the caller looks at the request too).
  constexpr size_t kPumpEvery = 4096;
  const size_t total = text.size();
  for (size_t lines = 0; !text.empty(); ++lines) {
    if (lines % kPumpEvery == 0 &&
        (TerminationRequested() || (pump && lines > 0 && !pump(int64_t(total - text.size()), int64_t(total))))) {
      if (stopped) *stopped = true;
      break;
    }
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string& path = paths.emplace_back();
    if (line.front() != '/') {
      path.reserve(base.size() + line.size());
      path = base;
    }
    path += line;
  }
  return paths;
}

std::vector<std::string> ReadTextList(const std::string& path, std::string* refusal, const TTextListPump& pump,
                                      bool* stopped) {
  if (stopped) *stopped = false;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxTextListBytes) {
    constexpr const char* kRefused = "List not read, too large or unreadable: %s";
    AddLogFormatted(LK_ERROR, kRefused, {path});
    if (refusal) *refusal = SafeFormat(TranslateInCodeString(kRefused), {path});
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size_t(size), '\0');
  in.read(text.data(), std::streamsize(size));
  text.resize(size_t(in.gcount()));
  const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
  return TextListPaths(text, folder.string(), pump, stopped);
}

}  // namespace zel
