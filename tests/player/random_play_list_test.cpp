// The random order of shuffle mode: filled at once, every missing path appears exactly once,
// in an order that is random and evenly spread over the possible orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "player/playlist/random_play_list.h"

namespace zel {
namespace {

std::vector<std::string> Paths(int n, const std::string& prefix = "/m/") {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back(prefix + std::to_string(i) + ".mkv");
  return paths;
}

TEST(RandomPlayList, FillingAppendsEachMissingPathOnceAfterWhatIsThere) {
  TRandomPlayList list;
  list.Seed(3);
  std::vector<std::string> candidates = Paths(5000);
  ASSERT_TRUE(list.Add(candidates[42]));  // what plays comes first
  list.SetIndex(0);
  // Doubles among the candidates and paths already in the order are left out.
  candidates.push_back(candidates[7]);
  candidates.push_back(candidates[42]);
  EXPECT_EQ(list.AddAllRandom(candidates), 4999);
  ASSERT_EQ(list.Count(), 5000);
  EXPECT_EQ(list.Path(0), candidates[42]);
  EXPECT_EQ(list.Index(), 0);
  const std::set<std::string> distinct(list.Paths().begin(), list.Paths().end());
  EXPECT_EQ(distinct.size(), 5000u);
  for (const std::string& p : candidates) EXPECT_TRUE(list.Contains(p)) << p;
  // Nothing left to add.
  EXPECT_EQ(list.AddAllRandom(candidates), 0);
  EXPECT_FALSE(list.AddRandom(candidates));
  // A path removed is missing again and comes back at the end.
  list.Remove(candidates[100]);
  EXPECT_FALSE(list.Contains(candidates[100]));
  EXPECT_EQ(list.AddAllRandom(candidates), 1);
  EXPECT_EQ(list.Path(4999), candidates[100]);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Contains(candidates[42]));
  EXPECT_EQ(list.Index(), -1);
}

TEST(RandomPlayList, TheOrderIsRandomAndEveryOrderEquallyLikely) {
  // A long list is not left in its own order, and two seeds give two orders.
  const std::vector<std::string> many = Paths(1000);
  TRandomPlayList a, b;
  a.Seed(1);
  b.Seed(2);
  a.AddAllRandom(many);
  b.AddAllRandom(many);
  EXPECT_NE(a.Paths(), many);
  EXPECT_NE(a.Paths(), b.Paths());
  int inPlace = 0;
  for (int i = 0; i < 1000; ++i) inPlace += a.Path(i) == many[size_t(i)];
  EXPECT_LT(inPlace, 10);  // about one in a random order

  // The six orders of three paths, over 6000 seeded fills: each near 1000.
  const std::vector<std::string> three = Paths(3);
  std::map<std::vector<std::string>, int> seen;
  for (uint32_t seed = 0; seed < 6000; ++seed) {
    TRandomPlayList l;
    l.Seed(seed);
    l.AddAllRandom(three);
    ++seen[l.Paths()];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [order, n] : seen) {
    EXPECT_GT(n, 850) << order[0] << " " << order[1] << " " << order[2];
    EXPECT_LT(n, 1150) << order[0] << " " << order[1] << " " << order[2];
  }
}

}  // namespace
}  // namespace zel
