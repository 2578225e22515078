/*
 * Keeps a list of distinct paths with a current position in FIndex, adding given or randomly
 * picked ones.
 */
#include "player/random_play_list.h"

#include <algorithm>

namespace zel {

TRandomPlayList::TRandomPlayList() : FGenerator(std::random_device{}()) {}

bool TRandomPlayList::Contains(const std::string& path) const {
  return std::find(FPaths.begin(), FPaths.end(), path) != FPaths.end();
}

bool TRandomPlayList::AddRandom(const std::vector<std::string>& candidates) {
  std::vector<const std::string*> missing;
  for (const std::string& c : candidates)
    if (!Contains(c) &&
        std::none_of(missing.begin(), missing.end(), [&](const std::string* m) { return *m == c; }))
      missing.push_back(&c);
  // Also keeps size() - 1 below from wrapping.
  if (missing.empty()) return false;
  std::uniform_int_distribution<size_t> pick(0, missing.size() - 1);
  FPaths.push_back(*missing[pick(FGenerator)]);
  return true;
}

bool TRandomPlayList::Add(const std::string& path) {
  if (Contains(path)) return false;
  FPaths.push_back(path);
  return true;
}

void TRandomPlayList::Remove(const std::string& path) {
  const auto it = std::find(FPaths.begin(), FPaths.end(), path);
  if (it == FPaths.end()) return;
  // Removing entry 1 while at 3 gives 2, still the same path.
  if (int(it - FPaths.begin()) < FIndex) --FIndex;
  FPaths.erase(it);
}

void TRandomPlayList::Clear() {
  FPaths.clear();
  FIndex = -1;
}

}  // namespace zel
