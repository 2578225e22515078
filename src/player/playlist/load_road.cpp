/*
 * Decides what becomes of a pending source and fills the file playlist. ActLoadExecute first tries
 * the paths as subtitles for the playing item; otherwise it opens a load run, empties pending,
 * clears the playlist where a structure comes or goes, and calls the host's loader for the kind. A
 * failure is turned into a text for the host to report. AddFilesToPlayList sorts files by
 * extension and inserts them, and its count feeds PlayingIndexAfterAdd, which keeps the playing
 * index on the same item.
 */
#include "player/playlist/load_road.h"

#include <utility>

#include "foundation/custom_log.h"
#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"

namespace zel {
namespace {

bool IsStructure(EVideoKind k) {
  return k == vkDvd || k == vkHdStructure;
}

// Stops at the first match; an empty list gives false.
bool AnyMediaFile(const std::vector<std::string>& paths) {
  const TExtensionFilter& types = default_extension_filter();
  for (const std::string& p : paths)
    if (types.Matches(p, {EXT_VIDEO, EXT_AUDIO}, nullptr)) return true;
  return false;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ActLoadExecute(ILoadRoadHost& host, TSourceClassifier& pending) {
  // Handled before the load run is opened, so subtitles join the playing item even while a load
  // runs.
  if (host.GetPlayerMode() != vkNone && host.IsNodePlaying() && AllSourcesAreSubtitles(pending.FSrcPaths)) {
    for (const std::string& p : pending.FSrcPaths)
      if (host.AddSubtitleFile(p))
        AddLogComposed(LK_INFO, "{srcName}Auto added subtitle file: '{srcName}'", {p});
    pending.FSrcPaths.clear();
    return true;
  }
  // Opened before pending is touched, so a refused load leaves it whole. The run lasts until the
  // function returns, so requests kept meanwhile are served only after the report and the step
  // buttons.
  const TLoadRun run(host.LoadState());
  if (!run.Started()) return false;
  // Taken, not copied: a list may hold a million paths.
  const std::vector<std::string> paths = std::move(pending.FSrcPaths);
  pending.FSrcPaths.clear();
  const std::string sourceList = std::exchange(pending.FSrcList, {});
  host.EnableStepButtons(false);
  const EVideoKind kind = pending.FSrcFileFormat;
  // Read before ClearPlaylist, which sets the mode to vkNone.
  const EVideoKind mode = host.GetPlayerMode();
  // Files replace a structure only when one of them plays: a folder of other files chosen
  // while a disc plays leaves the disc playing, and is reported as nothing playable.
  const bool nothingForTheStructure = kind == vkPlaylist && IsStructure(mode) && !AnyMediaFile(paths);
  if ((kind == vkPlaylist && IsStructure(mode) && !nothingForTheStructure) || IsStructure(kind))
    host.ClearPlaylist();
  bool ok = false;
  // vkNone falls to the default and leaves ok false; kind itself stays vkPlaylist for the report.
  switch (nothingForTheStructure ? vkNone : kind) {
    case vkHdStructure:
      ok = host.LoadHdStructure(paths);
      break;
    case vkDvd:
      ok = host.LoadDvd(paths);
      break;
    case vkPlaylist:
      ok = host.LoadPlaylist(paths, sourceList);
      break;
    case vkExtPlaylist:
      ok = !paths.empty() && host.OpenPlaylistFile(paths.front());
      break;
    default:
      break;
  }
  if (ok) {
    host.FadeIn();
  } else {
    // Reported by what failed: a structure load cleared the playlist first, so the player
    // mode no longer tells what was asked for.
    const std::string first = paths.empty() ? std::string() : paths.front();
    const std::string text = FailedLoadReport(kind, first);
    if (!text.empty()) {
      LogFailedLoad(kind, first);
      host.ReportLoadFailure(kind, text);
    }
    // What played before plays on: the step buttons follow it again.
    host.EnableStepButtons(true);
  }
  pending.FSrcPaths.clear();
  return ok;
}

int AddFilesToPlayList(TqarSmplItmCollection& playlist, const std::vector<std::string>& files, int position,
                       const TAddFilesProgress& progress, std::vector<std::string>* kept) {
  const TExtensionFilter& types = default_extension_filter();
  const int total = int(files.size());
  int added = 0;
  if (kept) kept->clear();
  for (int step = 1; step <= total; ++step) {
    const std::string& file = files[size_t(step - 1)];
    EMediaKind kind = mkUnknown;
    // Video is tried first: an extension listed under both types counts as video.
    if (types.Matches(file, {EXT_VIDEO}, nullptr))
      kind = mkVideo;
    else if (types.Matches(file, {EXT_AUDIO}, nullptr))
      kind = mkAudio;
    if (kind == mkUnknown) {
      AddLogComposed(LK_ERROR, "{srcName}Unknown file: '{srcName}'", {file});
    } else {
      // Counting added rather than step leaves no gaps: at position 2, three files with the second
      // unknown go to 2 and 3.
      playlist.InsertItem(position < 0 ? playlist.Count() : position + added, FileNameOf(file), kind, -1.0,
                          file);
      if (kept) kept->push_back(file);
      ++added;
    }
    // Asked after the file was handled, so the file of the stopping step stays added.
    if (progress && !progress(step, total)) break;
  }
  EndRepeatedLogLines();
  return added;
}

int PlayingIndexAfterAdd(int playing, int position, int added) {
  // An insert at the playing index itself also pushes the item down: playing 3, position 3, added
  // 2 gives 5, while position 4 leaves 3.
  return playing >= 0 && position >= 0 && position <= playing ? playing + added : playing;
}

std::string AddedFilesText(const std::vector<std::string>& files) {
  if (files.empty()) return {};
  if (files.size() == 1)
    return FormatNamed(TranslateInCodeString("{path}Added file: {path}"), {files.front()});
  const std::string& first = files.front();
  const size_t slash = first.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash);
  return FormatNamed(TranslateInCodeString("{path,count}Added {count} files from: {path}"),
                     {folder, std::to_string(files.size())});
}

}  // namespace zel
