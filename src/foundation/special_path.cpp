/*
 * Builds file paths from a symbolic location, a subfolder that may use backslashes, and a file
 * name. BuildSpecialPath picks the base folder through the XDG helpers, the user's documents
 * setting or the share folder, and joins the parts with single slashes. An empty string means that
 * no folder could be determined, and it is passed on unchanged up to the caller. The share folder
 * is worked out once, from where the executable lies.
 */
#include "foundation/special_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_paths.h"
#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/xdg_folders.h"

namespace zel {

namespace {

// Bounds the memory used for the settings file; GetDocumentsDir ignores what lies beyond it.
constexpr size_t kMaxUserDirsFile = 64 * 1024;

void AppendWithSlash(std::string& path, std::string_view part) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += part;
}

// "ZEL\ThumbsCache\" gives "ZEL/ThumbsCache"; leading and trailing separators go.
std::string HostSubFolder(std::string_view sub) {
  std::string out(sub);
  for (char& c : out)
    if (c == '\\') c = '/';
  size_t b = out.find_first_not_of('/');
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of('/');
  return out.substr(b, e - b + 1);
}

// The application-data kinds already end in the maker's folder.
std::string DropMakerFolder(const std::string& sub) {
  size_t slash = sub.find('/');
  // Without a slash the count is npos and the whole text is compared. "ZEL/ThumbsCache" gives
  // "ThumbsCache" and "zel" gives an empty string, so the folder is not doubled below a base that
  // ends in "/zel".
  std::string_view first = std::string_view(sub).substr(0, slash);
  if (!SameTextAscii(first, "zel")) return sub;
  return slash == std::string::npos ? std::string() : sub.substr(slash + 1);
}

}  // namespace

std::string BuildSpecialPath(Tspecial_Path Location, std::string_view SubFolder, std::string_view FileName) {
  std::string sub = HostSubFolder(SubFolder);
  std::string base;
  switch (Location) {
    case SP_NONE: {
      std::error_code ec;
      // The error_code overload returns an empty path on failure instead of throwing, and the
      // check after the switch turns that into an empty result.
      base = std::filesystem::current_path(ec).string();
      break;
    }
    case SP_EXELOCATION:
      base = GetShareDir();
      break;
    case SP_MYDOCUMENTS:
      base = GetDocumentsDir();
      break;
    case SP_APPDATA:
      base = GetMakerAppDataDir();
      sub = DropMakerFolder(sub);
      break;
    case SP_COMMONAPPDATA:
      base = GetCommonAppDataDir();
      sub = DropMakerFolder(sub);
      break;
    case SP_ABSOLUTE: {
      // The whole folder: keep a leading "/" that HostSubFolder took away.
      std::string whole(SubFolder);
      for (char& c : whole)
        if (c == '\\') c = '/';
      if (whole.empty()) return std::string(FileName);
      AppendWithSlash(whole, FileName);
      return whole;
    }
    case SP_COMMONDOCUMENTS:
    case SP_WINDOWS:
    case SP_SYSTEM:
    default:
      return {};
  }
  // Going on with an empty base would give a relative path, and base.back() is undefined on an
  // empty string.
  if (base.empty()) return {};
  if (!sub.empty()) AppendWithSlash(base, sub);
  if (base.back() != '/') base += '/';
  base += FileName;
  return base;
}

std::string InsertBeforeExtension(std::string_view Path, std::string_view Suffix) {
  size_t nameStart = Path.find_last_of("/\\");
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  size_t dot = Path.rfind('.');
  std::string out(Path);
  // A dot in a folder name or at the start of the file name begins no extension: "/a.b/name" and
  // ".name" get the suffix at the end, while "clip.tar.gz" with "_1" becomes "clip.tar_1.gz".
  if (dot == std::string_view::npos || dot <= nameStart) {
    out += Suffix;
  } else {
    out.insert(dot, Suffix);
  }
  return out;
}

std::string GetAppDataDir() {
  return XdgDataHome();
}

std::string GetMakerAppDataDir() {
  std::string dir = GetAppDataDir();
  // An empty folder stays empty, as adding to it would give "/zel" at the root.
  return dir.empty() ? dir : dir + "/zel";
}

std::string GetCommonAppDataDir() {
  // This lies in the user's cache folder, so callers should expect that its contents may be
  // cleared.
  std::string dir = XdgCacheHome();
  return dir.empty() ? dir : dir + "/zel";
}

std::string ParseUserDirsDocuments(std::string_view Text, const std::string& Home) {
  std::string found;
  ForEachNameValueLine(Text, [&](std::string_view key, std::string_view quoted) {
    if (TrimLeft(key, kBlanks) != "XDG_DOCUMENTS_DIR") return;
    // The value is "$HOME/..." or an absolute path, in double quotes, with "\" escapes.
    if (quoted.size() < 2 || quoted.front() != '"') return;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < quoted.size(); ++i) {
      if (quoted[i] == '\\' && i + 1 < quoted.size()) {
        // An escaped character is taken as it stands, so an escaped quote does not end the value.
        value += quoted[++i];
      } else if (quoted[i] == '"') {
        closed = true;
        break;
      } else {
        value += quoted[i];
      }
    }
    if (!closed) return;
    // The name must end after "$HOME": "$HOME/Docs" with home "/home/u" gives "/home/u/Docs",
    // while "$HOMEDIR/x" falls to the next test and is rejected as not absolute.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (Home.empty()) return;
      value = Home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      return;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    found = value;  // the last line that names it wins, as in the shell
  });
  return found;
}

std::string GetDocumentsDir() {
  std::string home = HomeFolder();
  std::string config = XdgConfigHome();
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
    if (in) {
      std::string text(kMaxUserDirsFile, '\0');
      in.read(text.data(), std::streamsize(text.size()));
      // A file shorter than the buffer sets the stream's fail state, so gcount, not the state,
      // tells how much was read.
      text.resize(size_t(in.gcount()));
      std::string dir = ParseUserDirsDocuments(text, home);
      if (!dir.empty()) return dir;
    }
  }
  return home.empty() ? home : home + "/Documents";
}

std::vector<std::string> GetFontsDirs() {
  // The folders are listed without a check that they exist.
  std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
  std::string data = GetAppDataDir();
  if (!data.empty()) dirs.push_back(data + "/fonts");
  std::string home = HomeFolder();
  if (!home.empty()) dirs.push_back(home + "/.fonts");
  return dirs;
}

namespace {

// Whether Path lies inside Folder; both are compared in their canonical forms, so a link in
// the build folder's path does not hide it.
bool LiesInside(const std::string& Path, const std::string& Folder) {
  namespace fs = std::filesystem;
  if (Path.empty() || Folder.empty()) return false;
  std::error_code ec;
  std::string root = fs::weakly_canonical(fs::path(Folder), ec).string();
  if (ec || root.empty()) return false;
  std::string path = fs::weakly_canonical(fs::path(Path), ec).string();
  if (ec) return false;
  // The closing slash keeps a sibling with the same beginning out: "/src/zel-old/bin" does not lie
  // inside "/src/zel".
  if (root.back() != '/') root += '/';
  return path.rfind(root, 0) == 0;
}

}  // namespace

std::string ResolveShareDir(const std::string& ExePath, const std::string& BuildTree,
                            const std::string& BuildShareDir, const std::string& InstallShareDir) {
  namespace fs = std::filesystem;
  // BuildShareDir is <source>/share/zel-media-player. A build folder may lie anywhere, so both
  // the build tree and the source tree it was configured from count as "built here".
  const std::string source = fs::path(BuildShareDir).parent_path().parent_path().string();
  // Comes before the look beside the executable, so a program run from its build uses the source
  // tree's files.
  if (LiesInside(ExePath, BuildTree) || LiesInside(ExePath, source)) return BuildShareDir;
  if (!ExePath.empty()) {
    // Drops the file name and its folder: "/opt/app/bin/player" looks for
    // "/opt/app/share/zel-media-player", so an installation can be moved as a whole.
    fs::path beside = (fs::path(ExePath).parent_path().parent_path() / "share" / "zel-media-player");
    if (DirectoryExists(beside.string())) return beside.lexically_normal().string();
  }
  return InstallShareDir;
}

const std::string& GetShareDir() {
  // Worked out on the first call and kept, so the returned reference stays valid for later
  // callers.
  static const std::string dir = ResolveShareDir(GetModuleFileNameStr(nullptr), ZEL_BUILD_TREE,
                                                 ZEL_SHARE_DIR_BUILD, ZEL_SHARE_DIR_INSTALL);
  return dir;
}

}  // namespace zel
