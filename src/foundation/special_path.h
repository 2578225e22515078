#pragma once
// Where the player's files live: location kinds mapped onto the XDG folders, and the folders
// themselves. The maker's folder of application data is $XDG_DATA_HOME/zel (logs, font
// cache, product data), common application data is $XDG_CACHE_HOME/zel, and the files that
// lie beside the executable on other systems ("Lang", sounds) come from the read-only share
// folder. Any thread may call these; nothing here is cached but the share folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

enum Tspecial_Path : uint8_t {
  SP_NONE,             // the current directory
  SP_EXELOCATION,      // the read-only share folder (GetShareDir)
  SP_MYDOCUMENTS,      // the user's documents folder (GetDocumentsDir)
  SP_COMMONDOCUMENTS,  // no shared documents folder here: empty path
  SP_APPDATA,          // GetMakerAppDataDir
  SP_COMMONAPPDATA,    // GetCommonAppDataDir
  SP_WINDOWS,          // no such folder here: empty path
  SP_SYSTEM,           // no such folder here: empty path
  SP_ABSOLUTE,         // SubFolder is the whole folder
};

// Base folder of the kind, "/", SubFolder, "/" (never doubled), FileName. SubFolder may use
// "\" as on other systems; it becomes "/". For the two application-data kinds the base is
// already the maker's folder, so a leading sub-folder "ZEL" (any case) names that same
// folder and is dropped. Kinds without a folder here, an unknown kind, or a base that cannot
// be found give an empty text, never a path in the file-system root.
std::string BuildSpecialPath(Tspecial_Path Location, std::string_view SubFolder, std::string_view FileName);

// Inserts Suffix before the extension of the file-name part of Path, or appends it when the
// file name has none; a dot in a folder name or at the start of a file name is not an
// extension. "/logs/x.crash.log" + "_PID12" gives "/logs/x.crash_PID12.log".
std::string InsertBeforeExtension(std::string_view Path, std::string_view Suffix);

// $XDG_DATA_HOME, else ~/.local/share (the user's application-data folder).
std::string GetAppDataDir();
// GetAppDataDir() + "/zel": the maker's folder.
std::string GetMakerAppDataDir();
// $XDG_CACHE_HOME/zel, else ~/.cache/zel.
std::string GetCommonAppDataDir();
// XDG_DOCUMENTS_DIR of the user-dirs.dirs file, else ~/Documents.
std::string GetDocumentsDir();
// The fontconfig folders, system ones first.
std::vector<std::string> GetFontsDirs();
// The read-only data of the program: the source tree's share folder when the executable lies
// in the build tree it was built in (wherever that is) or in the source tree, else share/zel-media-player
// beside the executable's prefix (bin/../share) when it exists, else the install prefix's folder.
const std::string& GetShareDir();

// The rules behind the functions above, apart from the process state, for tests.
std::string ResolveShareDir(const std::string& ExePath, const std::string& BuildTree,
                            const std::string& BuildShareDir, const std::string& InstallShareDir);
// The documents folder named by the text of a user-dirs.dirs file; empty when not named.
std::string ParseUserDirsDocuments(std::string_view Text, const std::string& Home);

}  // namespace zel
