#pragma once
// The player's playlist files: its own XML format ".QarPlaylist" (written and read here) and
// M3U lists (through TM3U). Readers build a new playlist and hand it over only when the file
// was read, so a broken or foreign file leaves the current playlist as it was. Each reader
// returns the texts the main window shows to the user (every one is logged here too).
// UI thread.

#include <memory>
#include <string>
#include <vector>

#include "player/playlist/load_pump.h"
#include "player/playlist/qar_simple_play_item.h"

namespace zel {

// Versions older than this wrote playlists we no longer read.
inline constexpr const char* kQarPlaylistMinVersion = "0.2.1.391";

// Who writes and who reads: the application's title (root element, "AppName") and version.
struct TPlaylistApp {
  std::string Title;
  std::string Version;
};

// The outcome of reading a playlist file.
struct TPlaylistLoad {
  bool Read = false;                                // the file was read; Playlist holds what it gave
  std::unique_ptr<TqarSmplItmCollection> Playlist;  // the items whose files exist
  std::vector<std::string> AddedFiles;              // their full paths, in order
  std::vector<std::string> Messages;                // for the user, in order
  bool Stopped = false;                             // the pump stopped the load; nothing read
};

// ".QarPlaylist" or ".m3u" (letter case ignored) stay; any other name gets ".QarPlaylist".
std::string PlaylistSaveName(const std::string& chosen);

// Writes ".QarPlaylist", replacing the file atomically; the playlist's Title becomes the
// file name without extension. False with a reason in err when writing failed.
bool SaveQarPlaylist(const std::string& path, TqarSmplItmCollection& playlist, const TPlaylistApp& app,
                     std::string& err);
// By the name: ".m3u" through TM3U (path, name and length of each item), else ".QarPlaylist".
bool SavePlaylistFile(const std::string& path, TqarSmplItmCollection& playlist, const TPlaylistApp& app,
                      std::string& err);

// Reads a ".QarPlaylist": refused when missing, not XML, written by another application or by
// a version older than kQarPlaylistMinVersion. Items whose file is gone are dropped, each with
// "File not found: " and its path (the log sums a long run of them up; the messages hold the
// first ones and the last). Time in proportion to the items. The file is parsed on a thread of
// its own while pump runs (once at least, with nothing done of a total 0).
TPlaylistLoad LoadXmlPlaylist(const std::string& path, const TPlaylistApp& app, const TLoadPump& pump = {});
// Reads an M3U list: local entries become items, internet addresses are logged and skipped.
TPlaylistLoad LoadM3UPlaylist(const std::string& path, const TLoadPump& pump = {});
// By the upper-cased extension: ".QARPLAYLIST" or ".M3U"; anything else is not read. pump
// runs after each step of the load (see load_pump.h). A playlist read names path as its source
// list.
TPlaylistLoad OpenPlaylistFile(const std::string& path, const TPlaylistApp& app, const TLoadPump& pump = {});

}  // namespace zel
