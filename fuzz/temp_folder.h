#pragma once
// A private folder under $TMPDIR (else /tmp) for targets whose parser reads a file; it and
// everything in it are removed when the fuzzer exits.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

class TTempFolder {
 public:
  TTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zel_fuzz_XXXXXX";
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
  std::string FPath;
};

// One folder per fuzzer process.
inline const TTempFolder& FuzzFolder() {
  static TTempFolder folder;
  return folder;
}
