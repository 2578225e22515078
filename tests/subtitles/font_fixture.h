#pragma once
// Private font folders for the subtitle tests: copies of a few DejaVu files (installed with
// fonts-dejavu-core) in the test's own temporary tree, so no test depends on the machine's
// full font set, and the process-wide font cache built over such a folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/font_cache.h"

namespace zel_test {

inline const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

inline std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t ? t : "/tmp";
}

// A new empty folder under the test's temporary tree.
inline std::string NewTempDir(const std::string& stem) {
  std::string templ = TempRoot() + "/" + stem + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made ? made : "";
}

inline void CopyFont(const std::string& name, const std::string& dir, const std::string& as = "") {
  std::filesystem::copy_file(kDejaVuDir + "/" + name, dir + "/" + (as.empty() ? name : as),
                             std::filesystem::copy_options::overwrite_existing);
}

// DejaVu Sans, DejaVu Sans Bold, DejaVu Serif (as an upper-case ".TTF") and DejaVu Sans Mono
// in a sub-folder.
inline std::string MakeFontDir() {
  const std::string dir = NewTempDir("fonts");
  CopyFont("DejaVuSans.ttf", dir);
  CopyFont("DejaVuSans-Bold.ttf", dir);
  CopyFont("DejaVuSerif.ttf", dir, "DejaVuSerif.TTF");
  std::filesystem::create_directories(dir + "/mono");
  CopyFont("DejaVuSansMono.ttf", dir + "/mono");
  return dir;
}

// The process-wide cache over one private folder of DejaVu Sans, Sans Bold and Serif, made
// once per test process.
inline zel::TFont_Cache& PrivateGlobalCache() {
  static zel::TFont_Cache* cache = [] {
    const std::string dir = NewTempDir("global-fonts");
    CopyFont("DejaVuSans.ttf", dir);
    CopyFont("DejaVuSans-Bold.ttf", dir);
    CopyFont("DejaVuSerif.ttf", dir);
    auto c = std::make_unique<zel::TFont_Cache>(NewTempDir("cache") + "/font.cache",
                                                std::vector<std::string>{dir});
    c->Open();
    c->Setdefault_family("DejaVu Sans");
    zel::TFont_Cache* raw = c.get();
    if (!zel::TFont_Cache::SetGlobal(std::move(c))) std::abort();
    return raw;
  }();
  return *cache;
}

inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zel_test
