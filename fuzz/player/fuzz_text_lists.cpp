// Reads arbitrary bytes as the player's text lists: an M3U playlist (TM3U) and a ".TXTQAR"
// list of paths. Whatever the bytes, a reader makes at most one entry per line, keeps only
// local entries whose file exists, resolves relative ones beside the list, and stops at once
// when its pump says so, keeping nothing. An M3U list it keeps writes and reads back the same
// entries: paths, titles and lengths.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../temp_folder.h"
#include "player/playlist/m3u_playlist.h"
#include "player/playlist/text_list_file.h"

namespace {

size_t Lines(std::string_view text) {
  size_t n = 1;
  for (char c : text) n += c == '\n' || c == '\r';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  const TTempFolder& folder = FuzzFolder();
  folder.Empty();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A file some entries may name, as written or beside the list.
  folder.Write(folder.File("a.mp4"), "x", 1);
  const std::string list = folder.File("l.m3u");
  folder.Write(list, data, size);

  TM3U m3u;
  const int count = m3u.Load(list);
  if (count != (count < 0 ? -1 : int(m3u.Entries.size())) || m3u.Stopped) std::abort();
  // Entries come from lines of the text as UTF-8, which has at most as many lines as bytes.
  const std::string text = M3UTextToUtf8(std::string(bytes));
  if (count > 0 && size_t(count) > Lines(text)) std::abort();
  for (const TM3UEntry& e : m3u.Entries)
    if (e.IsLocal() && !std::filesystem::is_regular_file(e.Path)) std::abort();

  if (count > 0) {
    const std::string copy = folder.File("o.m3u");
    if (!m3u.Save(copy)) std::abort();
    TM3U back;
    if (back.Load(copy) != count) std::abort();
    for (size_t i = 0; i < back.Entries.size(); ++i) {
      const TM3UEntry& a = m3u.Entries[i];
      const TM3UEntry& b = back.Entries[i];
      if (b.Path != a.Path || b.Title != a.Title || b.Length != a.Length) std::abort();
    }
  }

  // A pump that stops the load at one of its first steps: nothing kept, the stop said.
  const int64_t stopAt = size > 0 ? data[0] % 4 + 1 : 1;
  TM3U stopped;
  int64_t calls = 0, last = 0;
  const int cut = stopped.Load(list, [&](int64_t done, int64_t total) {
    // The steps never go back, nor past their total (a look that waits tells the same again).
    if (done < last || done > total) std::abort();
    last = done;
    return ++calls < stopAt;
  });
  if (cut >= 0 ? stopped.Stopped || cut != count : !stopped.Stopped && count >= 0) std::abort();
  if (stopped.Stopped && (!stopped.Entries.empty() || calls != stopAt)) std::abort();

  const std::vector<std::string> paths = TextListPaths(bytes, folder.Path());
  if (paths.size() > Lines(bytes)) std::abort();
  for (const std::string& p : paths)
    if (p.empty() || p.front() != '/' || p.find('\n') != std::string::npos) std::abort();
  const std::string txt = folder.File("l.txtqar");
  folder.Write(txt, data, size);
  if (ReadTextList(txt) != paths) std::abort();
  return 0;
}
