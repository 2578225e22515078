/*
 * Finds files lying beside a given one by building candidate names and looking each up in the
 * folder. The path is split, a part number or subtitle extension goes into the name, and
 * ResolveInFolder answers with a path, or an empty string for no match. No state is kept between
 * calls.
 */
#include "player/playlist/sister_files.h"

#include <filesystem>

#include "foundation/rtl/unicode.h"
#include "platform/posix/resolve_in_folder.h"

namespace zel {

namespace {

// Folder and file name of a path; "" folder for a bare name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::filesystem::path p(path);
  return {p.parent_path().string(), p.filename().string()};
}

// Removes the first occurrence of mark (any case) from name; false when there is none.
bool EraseFirst(std::string& name, const std::string& mark) {
  // The position comes from the upper-cased copy but is used on name, so mark has to be passed in
  // upper case.
  const size_t at = AsciiUpperCase(name).find(mark);
  if (at == std::string::npos) return false;
  name.erase(at, mark.size());
  return true;
}

}  // namespace

std::string SisterPartName(const std::string& fileName, int n) {
  const size_t at = AsciiUpperCase(fileName).find("CD1");
  if (at == std::string::npos) return {};
  return fileName.substr(0, at) + "CD" + std::to_string(n) + fileName.substr(at + 3);
}

std::vector<std::string> FindSisterParts(const std::string& path) {
  const auto [folder, name] = SplitPath(path);
  std::vector<std::string> parts;
  // Bounded by the folder: every candidate must exist.
  for (int n = 2;; ++n) {
    // Without "CD1" in the name the first candidate is empty and the result stays empty.
    const std::string candidate = SisterPartName(name, n);
    if (candidate.empty()) break;
    std::string found = ResolveInFolder(folder, candidate);
    if (found.empty()) break;
    parts.push_back(std::move(found));
  }
  return parts;
}

std::string NameWithoutPartMark(const std::string& name, const std::string& fileName) {
  const std::string upper = AsciiUpperCase(fileName);
  std::string result = name;
  // fileName selects the mark, but name is what gets cut: "Movie-CD1" loses 4 characters from
  // position 5, giving "Movie". If name lacks the mark, the next is tried.
  for (const char* mark : {"-CD1", ".CD1"})
    if (upper.find(mark) != std::string::npos && EraseFirst(result, mark)) return result;
  EraseFirst(result, "CD1");
  return result;
}

std::vector<std::string> FindSubtitleFiles(const std::string& path) {
  const auto [folder, name] = SplitPath(path);
  const std::string stem = std::filesystem::path(name).stem().string();
  std::vector<std::string> found;
  bool idx = false;
  for (const char* ext : {".ass", ".ssa", ".srt", ".idx", ".sub"}) {
    // Relies on ".idx" standing before ".sub" in the list; ".sub" is last, so the break skips
    // nothing else.
    if (std::string(ext) == ".sub" && idx) break;
    std::string file = ResolveInFolder(folder, stem + ext);
    if (file.empty()) continue;
    idx = idx || std::string(ext) == ".idx";
    found.push_back(std::move(file));
  }
  return found;
}

}  // namespace zel
