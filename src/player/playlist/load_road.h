#pragma once
// The load action of the main window and the filling of its file playlist: what to do with
// the pending source the classifier left (add subtitles to the playing item, replace or extend
// the playlist, load a structure or a playlist file), refusal while a load runs, and the report
// of a failure by the kind of the source that failed. The main window implements the host and
// calls ActLoadExecute from its load action and its queued load message. UI thread.

#include <functional>
#include <string>
#include <vector>

#include "player/playlist/load_state.h"
#include "player/playlist/qar_simple_play_item.h"
#include "player/playlist/source_classifier.h"

namespace zel {

class ILoadRoadHost {
 public:
  virtual ~ILoadRoadHost() = default;
  virtual EVideoKind GetPlayerMode() const = 0;
  virtual bool IsNodePlaying() const = 0;
  // True once the file joined what plays (false: it did not open, or the play ended meanwhile).
  virtual bool AddSubtitleFile(const std::string& path) = 0;
  // Stops playback, empties the tree and the playlist, player mode vkNone.
  virtual void ClearPlaylist() = 0;
  virtual void EnableStepButtons(bool enabled) = 0;
  // The window's load state: a load runs as one of its runs. While it runs only the load
  // changes the playlist, though it lets the window's events run.
  virtual TLoadState& LoadState() = 0;
  // The loaders; each answers whether the source loaded.
  virtual bool LoadHdStructure(const std::vector<std::string>& paths) = 0;
  virtual bool LoadDvd(const std::vector<std::string>& paths) = 0;
  // sourceList: the text list the paths are the files of, when they are nothing else.
  virtual bool LoadPlaylist(const std::vector<std::string>& paths, const std::string& sourceList) = 0;
  virtual bool OpenPlaylistFile(const std::string& path) = 0;
  virtual void FadeIn() = 0;
  // Logs and shows a failure text (the Blu-ray text in its dialog, others as information).
  virtual void ReportLoadFailure(EVideoKind failedKind, const std::string& text) = 0;
};

// Runs the load of pending (the classifier's kind and paths) as a run of the host's load state
// and clears its paths. Returns false when refused because a load runs (pending then stays for
// the next try) or when the load failed.
bool ActLoadExecute(ILoadRoadHost& host, TSourceClassifier& pending);

// Progress after each file: step from 1, total = the number of files. False stops the adding.
using TAddFilesProgress = std::function<bool(int step, int total)>;

// Adds files of the video or audio types of the file-type table to playlist at position (-1:
// the end), in order; the others are logged as unknown (a long run of them summed up in the
// log). Returns the number added; kept (when given) receives the files added. Stopped by
// progress, the files after its step are neither added nor kept. files is left as it is: a
// load stopped keeps its whole source, and a list of a million paths is not copied at once.
int AddFilesToPlayList(TqarSmplItmCollection& playlist, const std::vector<std::string>& files, int position,
                       const TAddFilesProgress& progress = {}, std::vector<std::string>* kept = nullptr);

// The playing item's index after AddFilesToPlayList put added items at position (-1: the
// end): it moves down by added when they went in front of it. -1 (nothing plays) stays.
int PlayingIndexAfterAdd(int playing, int position, int added);

// The information text after files were added: "Added file: <path>" for one, else
// "Added <count> files from: <folder of the first>". Empty for none.
std::string AddedFilesText(const std::vector<std::string>& files);

}  // namespace zel
