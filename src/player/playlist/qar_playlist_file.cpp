#include "player/playlist/qar_playlist_file.h"

#include <filesystem>
#include <memory>

#include "foundation/custom_log.h"
#include "foundation/localiser.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "player/common/player_xml_file.h"
#include "player/playlist/m3u_playlist.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/pumped_job.h"

namespace zel {
namespace {

std::string UpperExtension(const std::string& path) {
  return AsciiUpperCase(std::filesystem::path(path).extension().string());
}

std::string RootName(const std::string& title) {
  std::string root = title;
  for (char& c : root)
    if (c == ' ') c = '_';
  return root;
}

void WriteList(pugi::xml_node parent, const char* name, const std::vector<std::string>& items) {
  pugi::xml_node list = parent.append_child(name);
  for (size_t i = 0; i < items.size(); ++i)
    list.append_child(("Item" + std::to_string(i)).c_str()).text().set(items[i].c_str());
  list.append_child("Count").text().set(int(items.size()));
}

std::vector<std::string> ReadList(pugi::xml_node list) {
  std::vector<std::string> items;
  for (pugi::xml_node item : IndexedChildren(list, "Item")) items.emplace_back(item.child_value());
  return items;
}

bool ReadBool(std::string_view text) {
  const std::string up = AsciiUpperCase(text);
  return up == "TRUE" || up == "YES" || up == "Y";
}

// The user is told what the log says, in the language in use.
void RefuseInvalid(TPlaylistLoad& r, const std::string& path) {
  AddLogFormatted(LK_ERROR, "Invalid playlist: %s", {path});
  r.Messages.push_back(SafeFormat(TranslateInCodeString("Invalid playlist: %s"), {path}));
}

// The user is shown the first missing files and the last one; the log sums up the rest.
constexpr size_t kMissingFilesShown = 100;

// The items whose files exist go to the result; the others are reported and dropped, all in
// one pass. Their files are looked for off this thread (a share may not answer): an item whose
// look did not answer is kept, to say it cannot be reached when played. pump gets the items
// looked at as done, after the first items of the load.
bool KeepExistingItems(TPlaylistLoad& r, const TLoadPump& pump, int64_t before, int64_t total) {
  std::vector<std::string> paths;
  paths.reserve(size_t(r.Playlist->Count()));
  for (int i = 0; i < r.Playlist->Count(); ++i) paths.push_back(r.Playlist->GetItem(i).FullPath());
  const TPathLooks looks = LookAtPaths(std::move(paths), pump, before, total);
  if (looks.Stopped) return false;
  size_t missing = 0, at = 0;
  std::string lastMissing;
  r.Playlist->DeleteWhere([&](const TqarSimplePlayItem& item) {
    const EPathLook look = looks.Looks[at++];
    const std::string& path = item.FullPath();
    if (look == plFile || look == plUnknown) {
      r.AddedFiles.push_back(path);
      return false;
    }
    AddLogFormatted(LK_ERROR, "File not found: %s", {path});
    if (++missing <= kMissingFilesShown)
      r.Messages.push_back(SafeFormat(TranslateInCodeString("File not found: %s"), {path}));
    else
      lastMissing = path;
    return true;
  });
  if (!lastMissing.empty())
    r.Messages.push_back(SafeFormat(TranslateInCodeString("File not found: %s"), {lastMissing}));
  EndRepeatedLogLines();
  return true;
}

// A ".QarPlaylist" read and parsed, and its items found: the work of seconds for a list of
// hundreds of thousands of items, done off the window's thread.
struct TParsedList {
  pugi::xml_document Doc;
  bool Found = false;  // the path names a regular file
  bool Parsed = false;
  std::string Error;                  // when not parsed: the parser's finding
  pugi::xml_node Root;                // the application's element, when there is one
  std::vector<pugi::xml_node> Items;  // the items of its "Playlist", in order
};

// The list at path looked for, read and parsed on a thread of its own (its share may not answer)
// while pump runs; null when the pump stopped the load first (the parse is then left to end on
// its own). The pump runs at least once.
std::shared_ptr<TParsedList> ParseWithPump(const std::string& path, const std::string& rootName,
                                           const TLoadPump& pump) {
  auto parse = std::make_shared<TParsedList>();
  const bool ended = RunWithPump(
      [parse, path, rootName](const TLoadPump& told) {
        if (!told(0, 0)) return;
        TParsedList& list = *parse;
        std::error_code ec;
        list.Found = std::filesystem::is_regular_file(path, ec);
        if (!list.Found) return;
        list.Parsed = LoadPlayerXml(path, list.Doc, list.Error);
        if (list.Parsed) {
          list.Root = list.Doc.child(rootName.c_str());
          list.Items = IndexedChildren(list.Root.child("Playlist"), "Item");
        }
      },
      pump);
  return ended ? parse : nullptr;
}

// A load the pump stopped: nothing of it is kept.
TPlaylistLoad Stopped() {
  TPlaylistLoad r;
  r.Stopped = true;
  return r;
}

}  // namespace

std::string PlaylistSaveName(const std::string& chosen) {
  const std::string ext = UpperExtension(chosen);
  return ext == ".QARPLAYLIST" || ext == ".M3U" ? chosen : chosen + ".QarPlaylist";
}

bool SaveQarPlaylist(const std::string& path, TqarSmplItmCollection& playlist, const TPlaylistApp& app,
                     std::string& err) {
  playlist.Title = std::filesystem::path(path).stem().string();
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(RootName(app.Title).c_str());
  root.append_child("AppName").text().set(app.Title.c_str());
  root.append_child("AppVersion").text().set(app.Version.c_str());
  root.append_child("AppMinVersion").text().set(kQarPlaylistMinVersion);
  pugi::xml_node list = root.append_child("Playlist");
  for (int i = 0; i < playlist.Count(); ++i) {
    const TqarSimplePlayItem& item = playlist.GetItem(i);
    pugi::xml_node e = list.append_child(("Item" + std::to_string(i)).c_str());
    e.append_child("Corrupted").text().set(item.Corrupted ? "TRUE" : "FALSE");
    e.append_child("Duration").text().set(FloatToXmlHex(item.Duration).c_str());
    e.append_child("FullPath").text().set(item.FullPath().c_str());
    e.append_child("MediaKind").text().set(MediaKindName(item.MediaKind));
    e.append_child("name").text().set(item.name.c_str());
    WriteList(e, "PrivateStr", item.PrivateStr);
    WriteList(e, "SttFiles", item.SttFiles);
  }
  list.append_child("Count").text().set(playlist.Count());
  list.append_child("Title").text().set(playlist.Title.c_str());
  return SavePlayerXml(path, doc, err, faDocument);
}

bool SavePlaylistFile(const std::string& path, TqarSmplItmCollection& playlist, const TPlaylistApp& app,
                      std::string& err) {
  if (UpperExtension(path) != ".M3U") return SaveQarPlaylist(path, playlist, app, err);
  TM3U list(path);
  for (int i = 0; i < playlist.Count(); ++i) {
    const TqarSimplePlayItem& item = playlist.GetItem(i);
    list.Add(item.FullPath(), item.name, item.Duration);
  }
  if (list.Save()) return true;
  err = "cannot write \"" + path + "\"";
  return false;
}

TPlaylistLoad LoadXmlPlaylist(const std::string& path, const TPlaylistApp& app, const TLoadPump& pump) {
  TPlaylistLoad r;
  // The window's events run while the file is looked for and parsed.
  const std::shared_ptr<TParsedList> parse = ParseWithPump(path, RootName(app.Title), pump);
  if (!parse) return Stopped();
  const TParsedList& parsed = *parse;
  if (!parsed.Found) {
    AddLogFormatted(LK_ERROR, "Playlist not found: %s", {path});
    r.Messages.push_back(SafeFormat(TranslateInCodeString("Playlist not found: %s"), {path}));
    return r;
  }
  if (!parsed.Parsed) {
    // The reason stays in the log: it names the parser's finding, in its words.
    AddLogFormatted(LK_ERROR, "Unexpected error while loading playlist: %s (%s)", {path, parsed.Error});
    r.Messages.push_back(
        SafeFormat(TranslateInCodeString("Unexpected error while loading playlist: %s"), {path}));
    return r;
  }
  const pugi::xml_node root = parsed.Root;
  const std::string name = AsciiLowerCase(root.child_value("AppName"));
  const std::string title = AsciiLowerCase(app.Title);
  if (!root || name.empty() ||
      (name.find(title) == std::string::npos && title.find(name) == std::string::npos)) {
    RefuseInvalid(r, path);
    return r;
  }
  if (CompareVersionStrings(kQarPlaylistMinVersion, root.child_value("AppVersion")) > 0) {
    AddLogFormatted(LK_ERROR, "Playlist: %s is from an older version", {path});
    r.Messages.push_back(SafeFormat(TranslateInCodeString("Playlist: %s is from an older version"), {path}));
    return r;
  }
  AddLogFormatted(LK_INFO, "Loading playlist: %s", {path});
  r.Playlist = std::make_unique<TqarSmplItmCollection>();
  const std::vector<pugi::xml_node>& items = parsed.Items;
  // Two steps an item: reading it, then looking for its file.
  const int64_t total = 2 * int64_t(items.size());
  int64_t done = 0;
  for (pugi::xml_node e : items) {
    if (pump && !pump(++done, total)) return Stopped();
    TqarSimplePlayItem& item = r.Playlist->Add();
    item.Corrupted = ReadBool(e.child_value("Corrupted"));
    item.Duration = FloatFromXmlHex(e.child_value("Duration"), -1);
    item.SetFullPath(e.child_value("FullPath"));
    EMediaKind kind;
    if (MediaKindFromName(e.child_value("MediaKind"), kind)) item.MediaKind = kind;
    if (e.child("name")) item.name = e.child_value("name");
    item.PrivateStr = ReadList(e.child("PrivateStr"));
    item.SttFiles = ReadList(e.child("SttFiles"));
  }
  if (!KeepExistingItems(r, pump, done, total)) return Stopped();
  r.Read = true;
  return r;
}

TPlaylistLoad LoadM3UPlaylist(const std::string& path, const TLoadPump& pump) {
  TPlaylistLoad r;
  AddLogFormatted(LK_INFO, "Loading playlist: %s", {path});
  // Reading the list fills the first half of the progress, making the items the second.
  const TLoadPump first = [&](int64_t done, int64_t total) { return !pump || pump(done, 2 * total); };
  // Read off this thread: the list may lie on a share that stopped answering. The read owns its
  // list until it ended.
  auto read = std::make_shared<TM3U>();
  auto loaded = std::make_shared<int>(-1);
  if (!RunWithPump([read, loaded, path](const TLoadPump& told) { *loaded = read->Load(path, told); }, first))
    return Stopped();
  const TM3U& list = *read;
  if (*loaded <= 0) {
    if (list.Stopped) return Stopped();
    RefuseInvalid(r, path);
    return r;
  }
  r.Playlist = std::make_unique<TqarSmplItmCollection>();
  const int64_t entries = int64_t(list.Entries.size());
  int64_t done = entries;
  for (const TM3UEntry& e : list.Entries) {
    if (pump && !pump(++done, 2 * entries)) return Stopped();
    if (!e.IsLocal()) {
      AddLogFormatted(LK_ERROR, "Unable to load file from internet: %s", {e.Path});
      continue;
    }
    r.AddedFiles.push_back(r.Playlist->Add(e.Title, e.Path, e.Length).FullPath());
  }
  EndRepeatedLogLines();
  r.Read = true;
  return r;
}

TPlaylistLoad OpenPlaylistFile(const std::string& path, const TPlaylistApp& app, const TLoadPump& pump) {
  const std::string ext = UpperExtension(path);
  TPlaylistLoad r;
  if (ext == ".QARPLAYLIST")
    r = LoadXmlPlaylist(path, app, pump);
  else if (ext == ".M3U")
    r = LoadM3UPlaylist(path, pump);
  else
    RefuseInvalid(r, path);
  // Loading the file again gives these items: it stands for them until they change.
  if (r.Read && r.Playlist) r.Playlist->SetSourceList(path);
  return r;
}

}  // namespace zel
