#include "platform/posix/resolve_in_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {
// A file is a regular one: the names resolved here are opened of the player's own accord, and
// a FIFO or device planted under such a name would hold the reader.
bool IsKind(const std::string& path, TResolveKind kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return kind == TResolveKind::rkFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}
}  // namespace

std::string ResolveInFolder(const std::string& folder, std::string_view name, TResolveKind kind) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  const std::string exact = prefix + std::string(name);
  if (IsKind(exact, kind)) return exact;
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (!SameTextAscii(e->d_name, name)) continue;
    std::string candidate = prefix + e->d_name;
    if (IsKind(candidate, kind)) {
      found = std::move(candidate);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace zel
