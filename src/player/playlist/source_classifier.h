#pragma once
// What a set of opened paths is as a whole: a Blu-ray or AVCHD structure, a DVD-Video
// structure, one playlist file, or plain media files. Every way of opening something in the
// main window (dialogs, drops, a forwarded command line, the last files) classifies its paths
// with ClassifyWithPump, off the window's thread (a list, a disc image or a folder may lie on a
// share that stopped answering); the load action then reads the kind and paths it leaves.
// TSourceClassifier: one thread at a time; ClassifyWithPump: any caller.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "player/playlist/load_pump.h"
#include "player/playlist/path_looks.h"

namespace zel {

enum EVideoKind : uint8_t { vkNone, vkHdStructure, vkDvd, vkPlaylist, vkPgFile, vkExtPlaylist };

class TSourceClassifier {
 public:
  // Search limits: a structure search enters at most kStructureSearchLimit - 1 folders, the
  // search for plain files under a dropped folder at most kFileSearchLimit - 1.
  static constexpr int kStructureSearchLimit = 100;
  static constexpr int kFileSearchLimit = 5;

  // Fills FSrcPaths and FSrcFileFormat from the paths; true when something loadable was
  // found. Paths that are neither files nor folders are logged and ignored. A structure
  // found in a folder wins over plain files dropped with it. A termination request stops the
  // walk of a long list early: false then, with StoppedEarly set.
  bool ClassifySources(const std::vector<std::string>& inputs);
  // Sorts existing files: a playlist file, a ".TXTQAR" list of paths, a Blu-ray index file,
  // a disc image or "VIDEO_TS.IFO" replace what came before and end the walk; plain media
  // files are collected. Lists naming each other are followed once each.
  void ClassifyFiles(std::vector<std::string> files);
  // Looks for a DVD, then a Blu-ray structure below folder, else for plain files in it.
  void ClassifyFolder(const std::string& folder);

  std::vector<std::string> FSrcPaths;  // the pending source paths
  EVideoKind FSrcFileFormat = vkNone;  // their kind
  // The ".TXTQAR" list that was the whole input when FSrcPaths are its files: classifying it
  // again gives them. Empty for any other input.
  std::string FSrcList;
  std::string Description;  // the verdict, translated, for the drop target
  // The last classification was cut short by a termination request: it found nothing, and
  // the inputs are still to be loaded.
  bool StoppedEarly = false;
  // Called every thousand files or so of a long walk with the files looked at and their number,
  // on the walk's thread; false stops the walk as a termination request does.
  std::function<bool(int64_t done, int64_t total)> Pump;
  // Why an input was refused (a list too large to read, a path that is not there), translated
  // for the user: the first reason of the last classification; empty when none.
  std::string Refusal;

 private:
  // Logs text with path and keeps it translated as the refusal unless one is kept already.
  void Refuse(const char* text, const std::string& path);
  void SetVerdict(EVideoKind kind, std::vector<std::string> paths, const char* description);

  std::set<std::string> FVisitedLists;  // ".TXTQAR" lists already followed
};

// Classifies inputs into sources on a thread of its own, which owns its classifier and its copy
// of the inputs, while pump runs on the caller's thread (with the walk's progress, and every few
// milliseconds while a read is held); sources gets the outcome once the walk ended. A pump that
// stops the wait (the window is closing) leaves the walk to end on its own, its outcome dropped:
// sources then found nothing and says StoppedEarly, as when the walk was cut short, and the
// caller keeps the inputs. False when nothing loadable was found or the walk was stopped.
bool ClassifyWithPump(TSourceClassifier& sources, std::vector<std::string> inputs, const TLoadPump& pump);

// What paths dragged over the window may be, from what is known of them (their extensions, and
// looks, one a path, that tell whether each is a file or a folder), never looking at or reading
// a file: vkNone when none of them is something the player takes (subtitle files only when
// subtitlesTaken), with description the text the drag shows. A path whose look is plUnknown (not
// answered yet, or a share that does not answer) is guessed from its name: a folder when it has
// no extension, else a file. The load classifies them for good.
EVideoKind GuessSourceKind(const std::vector<std::string>& paths, const std::vector<EPathLook>& looks,
                           bool subtitlesTaken, std::string& description);

// Whether every path names a subtitle file (".SRT", ".SUB", ".IDX", ".ASS", ".SSA"): such a
// drop is added to the playing item instead of replacing the playlist.
bool AllSourcesAreSubtitles(const std::vector<std::string>& paths);

// The report of a failed load, chosen by the kind of the source that failed (not by what was
// loaded before): the Blu-ray text for a Blu-ray source, none for a DVD or a playlist file
// (their loaders reported why already), else "No playable media found in selection.". Template texts are
// filled with the first path. Texts are translated.
std::string FailedLoadReport(EVideoKind failedKind, const std::string& firstPath);
// The same report as one plain line of the log, the path as it is; nothing for a DVD.
void LogFailedLoad(EVideoKind failedKind, const std::string& firstPath);

}  // namespace zel
