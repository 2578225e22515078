#pragma once
// A private folder under $TMPDIR (else /tmp) for targets whose parser reads a file; it and
// everything in it are removed when the fuzzer exits. A fuzzer that ends on a finding, a
// timeout or a kill runs no destructor, so the folder carries its process's id and the next
// fuzzer to start removes the folders of processes that are gone.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class TTempFolder {
 public:
  TTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    RemoveLeftOvers(base);
    std::string pattern = base + "/" + std::string(kPrefix) + std::to_string(getpid()) + "_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(std::string_view name) const { return FPath + "/" + std::string(name); }
  // Empties the folder between runs so that no run sees what an earlier one left.
  void Empty() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FPath, ec))
      std::filesystem::remove_all(e.path(), ec);
  }
  void Write(const std::string& file, const void* data, size_t size) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }

 private:
  static constexpr std::string_view kPrefix = "zel_fuzz_";

  // Folders "zel_fuzz_<pid>_..." whose process no longer runs. A process of another user
  // answers EPERM, not ESRCH, and keeps its folder.
  static void RemoveLeftOvers(const std::string& base) {
    std::error_code ec;
    std::vector<std::filesystem::path> gone;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!std::string_view(name).starts_with(kPrefix)) continue;
      const char* digits = name.data() + kPrefix.size();
      pid_t pid = 0;
      const auto [stop, bad] = std::from_chars(digits, name.data() + name.size(), pid);
      if (bad != std::errc() || stop == digits || *stop != '_' || pid <= 0) continue;
      if (kill(pid, 0) != 0 && errno == ESRCH) gone.push_back(it->path());
    }
    for (const auto& path : gone) std::filesystem::remove_all(path, ec);
  }

  std::string FPath;
};

// One folder per fuzzer process.
inline const TTempFolder& FuzzFolder() {
  static TTempFolder folder;
  return folder;
}
