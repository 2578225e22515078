#pragma once
// The random order of the playlist in shuffle mode: the full paths of the items in the order
// they are to play (no path twice) and the index of the one that plays (-1: none). Paths are
// appended one at a time, each chosen uniformly among those not yet in the order, or all the
// missing ones at once in a uniformly random order, by a generator that tests seed. Lookups
// go through a hash set, so filling the order of n items takes time linear in n. UI thread.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zel {

class TRandomPlayList {
 public:
  TRandomPlayList();

  // A fixed seed makes the order the same on every run (tests).
  void Seed(uint32_t seed) { FGenerator.seed(seed); }

  // Appends one of candidates that is not in the order yet, chosen at random; false when
  // every candidate is already in it.
  bool AddRandom(const std::vector<std::string>& candidates);
  // Appends every candidate not in the order yet, in a random order (each order equally
  // likely, as repeated AddRandom would give); answers how many were appended.
  int AddAllRandom(const std::vector<std::string>& candidates);
  // Appends path when it is not in the order yet.
  bool Add(const std::string& path);
  // The path leaves the order when it is in it; an index past the removed entry follows it.
  void Remove(const std::string& path);
  void Clear();
  bool Contains(const std::string& path) const;

  int Count() const { return int(FPaths.size()); }
  const std::string& Path(int i) const { return FPaths.at(size_t(i)); }
  const std::vector<std::string>& Paths() const { return FPaths; }
  // The index of what plays; -1 when empty. Stepping may leave it one past either end.
  int Index() const { return FIndex; }
  void SetIndex(int i) { FIndex = i; }

 private:
  std::vector<std::string> FPaths;
  std::unordered_set<std::string> FContained;  // the paths of FPaths
  int FIndex = -1;
  std::mt19937 FGenerator;
};

}  // namespace zel
