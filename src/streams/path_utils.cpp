#include "streams/path_utils.h"

#include <filesystem>
#include <system_error>

#include "foundation/file_utils.h"

namespace zel::streams_internal {

namespace {
size_t NameStart(std::string_view name, bool any) {
  const size_t p = any ? name.find_last_of("/\\") : name.rfind('/');
  return p == std::string_view::npos ? 0 : p + 1;
}

bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}
}  // namespace

std::string ExtractHostFolder(std::string_view name) {
  return std::string(name.substr(0, NameStart(name, false)));
}
std::string ExtractHostFileName(std::string_view name) {
  return std::string(name.substr(NameStart(name, false)));
}
std::string ExtractFolderAny(std::string_view name) {
  return std::string(name.substr(0, NameStart(name, true)));
}
std::string ExtractFileNameAny(std::string_view name) {
  return std::string(name.substr(NameStart(name, true)));
}

std::string ExtractFileExtAny(std::string_view name) {
  const size_t start = NameStart(name, true);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return std::string(name.substr(dot));
}

std::string ChangeFileExtAny(std::string_view name, std::string_view ext) {
  const size_t start = NameStart(name, true);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) dot = name.size();
  std::string out(name.substr(0, dot));
  out += ext;
  return out;
}

std::string IncludeTrailingSlash(std::string_view path) {
  std::string out(path);
  if (!EndsWithDelimiter(out)) out += '/';
  return out;
}

std::string ExcludeTrailingDelimiter(std::string_view path) {
  std::string out(path);
  if (EndsWithDelimiter(out)) out.pop_back();
  return out;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  return !ec || DirectoryExists(path);
}

}  // namespace zel::streams_internal
