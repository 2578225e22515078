/*
 * Keeps the order twice, as a vector for the sequence and a hash set for membership, which Add,
 * Remove and Clear change together. Both random fillers first gather the distinct candidates not
 * yet held, then append through Add.
 */
#include "player/playlist/random_play_list.h"

#include <algorithm>

namespace zel {

TRandomPlayList::TRandomPlayList() : FGenerator(std::random_device{}()) {}

bool TRandomPlayList::Contains(const std::string& path) const {
  return FContained.count(path) != 0;
}

bool TRandomPlayList::AddRandom(const std::vector<std::string>& candidates) {
  std::vector<const std::string*> missing;
  std::unordered_set<std::string_view> seen;
  for (const std::string& c : candidates)
    if (!Contains(c) && seen.insert(c).second) missing.push_back(&c);
  if (missing.empty()) return false;
  // Both bounds are inclusive, so three missing paths give 0 to 2; the return above keeps size() -
  // 1 from wrapping round at zero.
  std::uniform_int_distribution<size_t> pick(0, missing.size() - 1);
  return Add(*missing[pick(FGenerator)]);
}

int TRandomPlayList::AddAllRandom(const std::vector<std::string>& candidates) {
  std::vector<const std::string*> missing;
  missing.reserve(candidates.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(candidates.size());
  for (const std::string& c : candidates)
    if (!Contains(c) && seen.insert(c).second) missing.push_back(&c);
  std::shuffle(missing.begin(), missing.end(), FGenerator);
  FPaths.reserve(FPaths.size() + missing.size());
  FContained.reserve(FContained.size() + missing.size());
  for (const std::string* m : missing) Add(*m);
  return int(missing.size());
}

bool TRandomPlayList::Add(const std::string& path) {
  if (!FContained.insert(path).second) return false;
  FPaths.push_back(path);
  return true;
}

void TRandomPlayList::Remove(const std::string& path) {
  if (FContained.erase(path) == 0) return;
  const auto it = std::find(FPaths.begin(), FPaths.end(), path);
  // With index 2, removing entry 0 gives 1, still the same path; removing entry 2 itself leaves 2,
  // now the entry that followed, if there was one.
  if (int(it - FPaths.begin()) < FIndex) --FIndex;
  FPaths.erase(it);
}

void TRandomPlayList::Clear() {
  FPaths.clear();
  FContained.clear();
  FIndex = -1;
}

}  // namespace zel
