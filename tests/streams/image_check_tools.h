#pragma once
// Outside readers of the images our builder writes: isoinfo, isovfy, 7z and udfinfo as
// commands, libudfread in process. Each answers what it found, for the test to compare.

#include <udfread/udfread.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zel::testing_files {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Standard output of a shell command; Status gets the exit code.
inline std::string RunTool(const std::string& Command, int* Status = nullptr) {
  std::string out;
  FILE* p = popen(Command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (Status) *Status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Every file of a UDF image with its bytes, by "/"-path, read through libudfread.
struct TUdfReadListing {
  bool Opened = false;
  std::map<std::string, std::vector<uint8_t>> Files;  // a file above 64 MiB: its last 4 KiB
  std::map<std::string, int64_t> Sizes;
  std::vector<std::string> Folders;
};

inline void UdfReadFolder(udfread* U, const std::string& Path, TUdfReadListing& L) {
  UDFDIR* dir = udfread_opendir(U, Path.empty() ? "/" : Path.c_str());
  if (!dir) return;
  udfread_dirent entry{};
  std::vector<std::pair<std::string, bool>> children;
  while (udfread_readdir(dir, &entry)) {
    const std::string name = entry.d_name;
    if (name == "." || name == "..") continue;
    children.emplace_back(name, entry.d_type == UDF_DT_DIR);
  }
  udfread_closedir(dir);
  for (const auto& [name, isDir] : children) {
    const std::string path = Path + "/" + name;
    if (isDir) {
      L.Folders.push_back(path);
      UdfReadFolder(U, path, L);
      continue;
    }
    UDFFILE* f = udfread_file_open(U, path.c_str());
    if (!f) continue;
    const int64_t size = udfread_file_size(f);
    L.Sizes[path] = size;
    const bool tail = size > (64 << 20);
    if (tail) udfread_file_seek(f, size - 4096, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(tail ? 4096 : size));
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t got = udfread_file_read(f, bytes.data() + at, bytes.size() - at);
      if (got <= 0) break;
      at += static_cast<size_t>(got);
    }
    bytes.resize(at);
    udfread_file_close(f);
    L.Files[path] = std::move(bytes);
  }
}

inline TUdfReadListing UdfReadAll(const std::string& Image) {
  TUdfReadListing L;
  udfread* u = udfread_init();
  if (u && udfread_open(u, Image.c_str()) == 0) {
    L.Opened = true;
    UdfReadFolder(u, "", L);
  }
  if (u) udfread_close(u);
  return L;
}

// "key=value" lines of udfinfo, and its "start=..., blocks=..., type=..." lines as type -> start.
struct TUdfInfo {
  std::map<std::string, std::string> Values;
  std::multimap<std::string, uint32_t> Places;
};

inline TUdfInfo UdfInfo(const std::string& Image) {
  TUdfInfo info;
  const std::string out = RunTool("udfinfo " + Quote(Image) + " 2>/dev/null");
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    unsigned start = 0, blocks = 0;
    char type[32] = {};
    if (std::sscanf(line.c_str(), "start=%u, blocks=%u, type=%31s", &start, &blocks, type) == 3) {
      info.Places.emplace(type, start);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) info.Values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

}  // namespace zel::testing_files
