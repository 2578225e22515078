#include "player/playlist/source_classifier.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/termination_request.h"
#include "foundation/various_utils.h"
#include "platform/posix/resolve_in_folder.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/pumped_job.h"
#include "player/playlist/text_list_file.h"
#include "streams/image_tree.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string Tr(const char* text) {
  return TranslateInCodeString(text);
}

// The extension of the path's file name as std::filesystem gives it (none for a name that
// only starts with a dot), upper-cased. No path object: a list of a million lines is walked.
std::string UpperExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return AsciiUpperCase(name.substr(dot));
}

// A file named "VIDEO_TS" with any extension, in any letter case.
bool IsVideoTsFile(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name.size() == 8 && AsciiUpperCase(name) == "VIDEO_TS";
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Files below folder matching mask (without case), at most limit - 1 folders searched.
std::vector<std::string> Search(const std::string& folder, const char* mask, int limit,
                                bool recursive = true) {
  TStringList found;
  int counter = 0;
  FindFilesRecursive(found, folder, mask, limit, recursive, 0, "", counter);
  std::vector<std::string> out;
  for (int i = 0; i < found.Count(); ++i) out.push_back(found[i]);
  return out;
}

// The title-set IFO files of a folder tree (or of one folder), in search order.
std::vector<std::string> TitleSetFiles(const std::string& folder, int limit, bool recursive) {
  std::vector<std::string> ifo = Search(folder, "VTS_*.IFO", limit, recursive);
  std::erase_if(ifo, [](const std::string& p) { return UpperExtension(p) != ".IFO"; });
  return ifo;
}

// Drops the special files (FIFOs, sockets, devices) of paths, looked at off this thread: a
// list's line is opened of the player's own accord, and a FIFO there would hold the player. A
// missing file stays, to be shown as one, and so does one whose share does not answer. False
// when the pump stopped the look.
bool DropSpecialFiles(std::vector<std::string>& paths, const TLoadPump& pump) {
  const TPathLooks looks = LookAtPaths(paths, pump);
  if (looks.Stopped) return false;
  size_t kept = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (looks.Looks[i] == plSpecial) {
      AddLogFormatted(LK_ERROR, "Not a regular file, ignored: %s", {paths[i]});
      continue;
    }
    if (kept != i) paths[kept] = std::move(paths[i]);
    ++kept;
  }
  paths.resize(kept);
  return true;
}

}  // namespace

void TSourceClassifier::Refuse(const char* text, const std::string& path) {
  AddLogFormatted(LK_ERROR, text, {path});
  if (Refusal.empty()) Refusal = SafeFormat(Tr(text), {path});
}

void TSourceClassifier::SetVerdict(EVideoKind kind, std::vector<std::string> paths, const char* description) {
  FSrcPaths = std::move(paths);
  FSrcFileFormat = kind;
  Description = Tr(description);
}

bool TSourceClassifier::ClassifySources(const std::vector<std::string>& inputs) {
  FSrcPaths.clear();
  FSrcFileFormat = vkNone;
  FSrcList.clear();
  FVisitedLists.clear();
  StoppedEarly = false;
  Refusal.clear();
  Description = Tr("Checking selected files, please wait ...");
  std::vector<std::string> files, folders;
  // What the inputs are is looked at off this thread: one on a share that does not answer is
  // taken as a file, to say it cannot be reached when played.
  const TPathLooks looks = LookAtPaths(inputs, Pump);
  StoppedEarly = looks.Stopped;
  for (size_t i = 0; i < inputs.size() && !StoppedEarly; ++i) {
    const std::string& p = inputs[i];
    if (looks.Looks[i] == plFile || looks.Looks[i] == plUnknown)
      files.push_back(p);
    else if (looks.Looks[i] == plFolder)
      folders.push_back(p);
    else
      Refuse("Unable to find \"%s\", ignored.", p);
  }
  if (!StoppedEarly && !files.empty()) ClassifyFiles(files);
  for (const std::string& folder : folders)
    if (!StoppedEarly && (FSrcFileFormat == vkNone || FSrcFileFormat == vkPlaylist)) ClassifyFolder(folder);
  if (StoppedEarly) {
    // Half a verdict is none: the caller keeps the inputs themselves.
    FSrcPaths.clear();
    FSrcList.clear();
    FSrcFileFormat = vkNone;
    return false;
  }

  if (FSrcFileFormat == vkHdStructure || FSrcFileFormat == vkDvd || FSrcFileFormat == vkExtPlaylist)
    return !FSrcPaths.empty();
  if (!FSrcPaths.empty() && !DropSpecialFiles(FSrcPaths, Pump)) {
    StoppedEarly = true;
    FSrcPaths.clear();
    FSrcList.clear();
    FSrcFileFormat = vkNone;
    return false;
  }
  if (!FSrcPaths.empty()) {
    FSrcFileFormat = vkPlaylist;
    Description = Tr("Multiple video/audio files");
    if (inputs.size() == 1 && files.size() == 1 && UpperExtension(files.front()) == ".TXTQAR")
      FSrcList = files.front();
    return true;
  }
  FSrcFileFormat = vkNone;
  Description = Tr("Invalid file");
  return false;
}

void TSourceClassifier::ClassifyFiles(std::vector<std::string> files) {
  // A list may name most of a million files and the window runs no events meanwhile: a
  // termination request is looked at every few thousand of them.
  constexpr size_t kTerminationCheck = 4096, kPumpEvery = 1024;
  for (size_t i = 0; i < files.size(); ++i) {
    if ((i % kTerminationCheck == 0 && TerminationRequested()) ||
        (Pump && i > 0 && i % kPumpEvery == 0 && !Pump(int64_t(i), int64_t(files.size())))) {
      StoppedEarly = true;
      return;
    }
    std::string& file = files[i];
    const std::string ext = UpperExtension(file);
    if (ext == ".QARPLAYLIST" || ext == ".M3U") {
      SetVerdict(vkExtPlaylist, {file}, ext == ".M3U" ? "m3u Playlist" : "QAR Playlist");
      return;
    }
    if (ext == ".TXTQAR") {
      // A list naming itself, directly or through others, is followed once.
      std::error_code ec;
      const std::string key = fs::weakly_canonical(file, ec).string();
      if (!FVisitedLists.insert(key).second) {
        AddLogFormatted(LK_ERROR, "List already followed, ignored: %s", {file});
        continue;
      }
      FSrcPaths.clear();
      std::string refusal;
      bool stopped = false;
      files = ReadTextList(std::string(file), &refusal, Pump, &stopped);
      if (Refusal.empty()) Refusal = std::move(refusal);
      if (stopped || TerminationRequested()) {  // the list may have been read only in part
        StoppedEarly = true;
        return;
      }
      FSrcPaths.reserve(files.size());
      i = size_t(-1);  // start again from the list's first line
      continue;
    }
    if (ext == ".BDM" || ext == ".BDMV") {
      SetVerdict(vkHdStructure, {FolderOf(file)}, "Blu-Ray or AVCHD");
      return;
    }
    if (ext == ".ISO") {
      TImageTree tree;
      if (tree.ReadIso(file)) {
        if (tree.FindAnyFileEntry("VIDEO_TS.IFO")) {
          SetVerdict(vkDvd, {file}, "DVD image");
          return;
        }
        if (tree.FindAnyFileEntry("index.bdmv") || tree.FindAnyFileEntry("index.bdm")) {
          SetVerdict(vkHdStructure, {file}, "Blu-Ray or AVCHD image");
          return;
        }
      }
    }
    if (IsVideoTsFile(file)) {
      // The title sets beside this VIDEO_TS file, whichever position it has in the list.
      std::vector<std::string> ifo = TitleSetFiles(FolderOf(file), 0, false);
      if (!ifo.empty()) {
        SetVerdict(vkDvd, std::move(ifo), "DVD");
        return;
      }
    }
    // A plain media file (files is this walk's own copy); DropSpecialFiles looks at it.
    FSrcPaths.push_back(std::move(file));
  }
}

void TSourceClassifier::ClassifyFolder(const std::string& folder) {
  std::vector<std::string> ifo = TitleSetFiles(folder, kStructureSearchLimit, true);
  if (!ifo.empty()) {
    SetVerdict(vkDvd, std::move(ifo), "DVD");
    return;
  }
  std::vector<std::string> index = Search(folder, "index.bdmv", kStructureSearchLimit);
  if (index.empty()) index = Search(folder, "index.bdm", kStructureSearchLimit);
  std::erase_if(index, [](const std::string& p) {
    if (AsciiUpperCase(p).find("/BDMV/BACKUP/INDEX.BDM") != std::string::npos) return true;
    // An index without its movie-object file beside it is no structure.
    const bool longNames = UpperExtension(p) == ".BDMV";
    return ResolveInFolder(FolderOf(p), longNames ? "MovieObject.bdmv" : "MOVIEOBJ.BDM").empty();
  });
  if (!index.empty()) {
    SetVerdict(vkHdStructure, {index.front()}, "Blu-Ray or AVCHD");
    return;
  }
  if (FSrcFileFormat != vkDvd && FSrcFileFormat != vkHdStructure)
    ClassifyFiles(Search(folder, "*", kFileSearchLimit));
}

bool ClassifyWithPump(TSourceClassifier& sources, std::vector<std::string> inputs, const TLoadPump& pump) {
  // The job's own classifier and inputs: the caller's events never reach them.
  auto job = std::make_shared<TSourceClassifier>();
  auto found = std::make_shared<bool>(false);
  const bool ended = RunWithPump(
      [job, found, inputs = std::move(inputs)](const TLoadPump& told) {
        job->Pump = told;
        *found = job->ClassifySources(inputs);
        job->Pump = nullptr;
      },
      pump);
  if (ended) {
    sources = std::move(*job);
  } else {
    // Left to end on its own: nothing of it is taken, as a walk a close cut short.
    sources.FSrcPaths.clear();
    sources.FSrcList.clear();
    sources.FSrcFileFormat = vkNone;
    sources.Refusal.clear();
    sources.Description = Tr("Checking selected files, please wait ...");
    sources.StoppedEarly = true;
    sources.Pump = nullptr;
  }
  if (sources.StoppedEarly) AddLogMessage(LK_INFO, "Sources not read to their end, the window is closing");
  return ended && *found;
}

EVideoKind GuessSourceKind(const std::vector<std::string>& paths, const std::vector<EPathLook>& looks,
                           bool subtitlesTaken, std::string& description) {
  const TExtensionFilter& types = default_extension_filter();
  EVideoKind kind = vkNone;
  description = Tr("Invalid file");
  const auto folder = [&] {
    if (kind != vkNone) return;
    // What the folder holds is looked for once it is dropped.
    kind = vkPlaylist;
    description = Tr("Checking selected files, please wait ...");
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const EPathLook look = i < looks.size() ? looks[i] : plUnknown;
    if (look == plFolder) {
      folder();
      continue;
    }
    if (look != plFile && look != plUnknown) continue;  // what is not there is not taken
    const std::string ext = UpperExtension(p);
    // A playlist file or a structure's index replaces whatever came with it.
    if (const bool m3u = ext == ".M3U"; m3u || ext == ".QARPLAYLIST") {
      description = Tr(m3u ? "m3u Playlist" : "QAR Playlist");
      return vkExtPlaylist;
    }
    if (ext == ".BDM" || ext == ".BDMV") {
      description = Tr("Blu-Ray or AVCHD");
      return vkHdStructure;
    }
    const bool media = types.Matches(p, {EXT_VIDEO, EXT_AUDIO}, nullptr) ||
                       (subtitlesTaken && types.Matches(p, {EXT_SUBTITLES}, nullptr));
    if (media || ext == ".TXTQAR") {
      kind = vkPlaylist;
      description = Tr("Multiple video/audio files");
    } else if (look == plUnknown && ext.empty()) {
      folder();  // folders seldom have an extension, files seldom lack one
    }
  }
  return kind;
}

bool AllSourcesAreSubtitles(const std::vector<std::string>& paths) {
  static const char* const kSubtitles[] = {".SRT", ".SUB", ".IDX", ".ASS", ".SSA"};
  return !paths.empty() && std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
    const std::string ext = UpperExtension(p);
    return std::any_of(std::begin(kSubtitles), std::end(kSubtitles), [&](const char* s) { return ext == s; });
  });
}

namespace {

constexpr const char* kNoHdStructure = "{FileName}No valid Blu-ray/AVCHD structure found in: <br>{FileName}";
constexpr const char* kNothingPlayable = "No playable media found in selection.";

}  // namespace

std::string FailedLoadReport(EVideoKind failedKind, const std::string& firstPath) {
  switch (failedKind) {
    case vkHdStructure:
      // The text goes into a dialog's HTML: the path is escaped.
      return TranslateNamed(kNoHdStructure,
                            {QString::fromStdString(firstPath).toHtmlEscaped().toStdString()});
    case vkDvd:
    case vkExtPlaylist:
      return {};
    default:
      return TranslateInCodeString(kNothingPlayable);
  }
}

void LogFailedLoad(EVideoKind failedKind, const std::string& firstPath) {
  switch (failedKind) {
    case vkHdStructure:
      AddLogComposed(LK_ERROR, kNoHdStructure, {firstPath});
      break;
    case vkDvd:
    case vkExtPlaylist:
      break;
    default:
      AddLogComposed(LK_ERROR, kNothingPlayable, {});
      break;
  }
}

}  // namespace zel
