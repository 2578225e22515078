#include "platform/posix/resolve_in_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {
bool IsKind(const std::string& path, TResolveKind kind) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == (kind == TResolveKind::rkFolder);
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
