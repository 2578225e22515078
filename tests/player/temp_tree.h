#pragma once
// A fresh folder for one test, removed after it, with helpers to lay out files in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zel {

class TTempTree {
 public:
  // base: the folder to create it in; the system's temporary folder by default.
  explicit TTempTree(std::filesystem::path base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "zel-player-XXXXXX").string();
    if (mkdtemp(tmpl.data())) FDir = tmpl;
  }
  ~TTempTree() {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string Path(const std::string& rel) const { return FDir + "/" + rel; }
  // Writes rel (creating its folders) and returns its full path.
  std::string File(const std::string& rel, const std::string& text = "x") const {
    const std::string p = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string Folder(const std::string& rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }

 private:
  std::string FDir;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zel
