// Reads arbitrary bytes as each of the player's indexed XML lists: a ".QarPlaylist" playlist,
// the resume points "autoresume.xml" and the last files "lastFiles.xml". Whatever "Count" or
// indices a file claims, a reader makes at most one entry per element present (so never more
// than one per four bytes of input) and ends at once. A playlist read or refused says so; the
// resume points and last files a reader keeps write and read back the same.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../temp_folder.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"

namespace {

// The fewest bytes an element takes ("<a/>"): a bound on the entries of any list in the input.
constexpr size_t kMinElementBytes = 4;

bool SamePosition(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  const TTempFolder& folder = FuzzFolder();
  folder.Empty();
  const size_t most = size / kMinElementBytes;
  const std::string in = folder.Path() + "/in", out = folder.Path() + "/out";
  std::filesystem::create_directories(in);
  std::filesystem::create_directories(out);
  for (const char* name : {"l.QarPlaylist", "autoresume.xml", "lastFiles.xml"})
    folder.Write(in + "/" + name, data, size);

  const TPlaylistLoad playlist = LoadXmlPlaylist(in + "/l.QarPlaylist", {"Zel Media Player", "3.1.0.12"});
  if (playlist.Read != (playlist.Playlist != nullptr)) std::abort();
  if (!playlist.Read && playlist.Messages.empty()) std::abort();  // a refusal always says why
  if (playlist.Read && size_t(playlist.Playlist->Count()) > most) std::abort();

  TqarAutoResumeList points;
  if (points.LoadFromIni(in)) {
    if (size_t(points.Count()) > most) std::abort();
    if (!points.SaveToIni(out)) std::abort();
    TqarAutoResumeList back;
    if (!back.LoadFromIni(out) || back.Count() != points.Count()) std::abort();
    for (int i = 0; i < points.Count(); ++i)
      if (back.GetItem(i).FileName != points.GetItem(i).FileName ||
          !SamePosition(back.GetItem(i).Position, points.GetItem(i).Position))
        std::abort();
  }

  const std::vector<std::string> last = LoadLastFiles(in);
  if (last.size() > most) std::abort();
  if (!last.empty()) {
    if (!SaveLastFiles(out, last)) std::abort();
    if (LoadLastFiles(out) != last) std::abort();
  }
  return 0;
}
