#include "player/main_window/cover_picture.h"

#include <algorithm>
#include <filesystem>

#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Keeps the names holding word (upper case) when at least one does.
void PreferNamed(std::vector<std::string>& names, const char* word) {
  std::vector<std::string> kept;
  for (const std::string& n : names)
    if (AsciiUpperCase(std::filesystem::path(n).filename().string()).find(word) != std::string::npos)
      kept.push_back(n);
  if (!kept.empty()) names = std::move(kept);
}

}  // namespace

std::string ChooseCoverPicture(std::vector<std::string> candidates,
                               const std::function<int64_t(const std::string&)>& sizeOf) {
  if (candidates.empty()) return {};
  PreferNamed(candidates, "COVER");
  if (candidates.size() > 1) PreferNamed(candidates, "FRONT");
  // The smaller of the first two goes, the first only when strictly smaller.
  while (candidates.size() > 1) {
    const bool firstSmaller = sizeOf(candidates[0]) < sizeOf(candidates[1]);
    candidates.erase(candidates.begin() + (firstSmaller ? 0 : 1));
  }
  return candidates.front();
}

std::string FindCoverPicture(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  for (const char* ext : {".BMP", ".JPG", ".JPEG", ".PNG"})
    for (const auto& p : entries)
      if (AsciiUpperCase(p.extension().string()) == ext) found.push_back(p.string());
  return ChooseCoverPicture(std::move(found), GetFileSize64);
}

int64_t GetFileSize64(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : int64_t(size);
}

}  // namespace zel
