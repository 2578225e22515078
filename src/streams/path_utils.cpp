#include "streams/path_utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>


namespace zel::streams_internal {

namespace {
size_t NameStart(std::string_view name, bool any) {
  const size_t p = any ? name.find_last_of("/\\") : name.rfind('/');
  return p == std::string_view::npos ? 0 : p + 1;
}
}  // namespace

std::string ExtractFilePath(std::string_view name) {
  return std::string(name.substr(0, NameStart(name, false)));
}
std::string ExtractFileName(std::string_view name) {
  return std::string(name.substr(NameStart(name, false)));
}
std::string ExtractFilePathAny(std::string_view name) {
  return std::string(name.substr(0, NameStart(name, true)));
}
std::string ExtractFileNameAny(std::string_view name) {
  return std::string(name.substr(NameStart(name, true)));
}

std::string ExtractFileExt(std::string_view name) {
  const size_t start = NameStart(name, true);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return std::string(name.substr(dot));
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
  const size_t start = NameStart(name, true);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) dot = name.size();
  std::string out(name.substr(0, dot));
  out += ext;
  return out;
}

bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::string IncludeTrailingDelimiter(std::string_view path) {
  std::string out(path);
  if (!EndsWithDelimiter(out)) out += '/';
  return out;
}

std::string ExcludeTrailingDelimiter(std::string_view path) {
  std::string out(path);
  if (EndsWithDelimiter(out)) out.pop_back();
  return out;
}

bool HostFolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  return !ec || HostFolderExists(path);
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  return std::string(::strerror_r(err, buf, sizeof buf));
}

}  // namespace zel::streams_internal
