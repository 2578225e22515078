// The picture an audio file shows when its tags carry none: chosen among the pictures of its
// folder by name and size.
#include "player/main_window/cover_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "temp_tree.h"

namespace zel {
namespace {

std::string Name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

TEST(CoverPicture, CoverNamesFirstThenFrontThenTheLargest) {
  const struct {
    const char* name;
    std::map<std::string, size_t> files;  // name and size in bytes
    const char* chosen;                   // "" for none
  } cases[] = {
      {"cover names, then the larger",
       {{"scan.jpg", 100000}, {"Cover small.jpg", 10000}, {"cover.png", 20000}},
       "cover.png"},
      {"front among covers",
       {{"cover back.jpg", 90000}, {"cover front.jpg", 1000}, {"big.png", 500000}},
       "cover front.jpg"},
      {"the largest without names", {{"a.bmp", 10}, {"b.jpeg", 30}, {"c.PNG", 20}}, "b.jpeg"},
      {"equal sizes keep the first found", {{"x.png", 10}, {"y.bmp", 10}}, "y.bmp"},
      {"one picture", {{"only.JPG", 5}}, "only.JPG"},
      {"no picture", {{"song.mp3", 5}, {"notes.txt", 5}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempTree tree;
    for (const auto& [file, size] : c.files) tree.File(file, std::string(size, 'x'));
    const std::string chosen = FindCoverPicture(tree.Dir());
    EXPECT_EQ(chosen.empty() ? "" : Name(chosen), std::string(c.chosen));
  }
}

TEST(CoverPicture, SizesComeFromTheFolderAndAMissingFolderGivesNothing) {
  TTempTree tree;
  EXPECT_EQ(GetFileSize64(tree.File("a.png", std::string(1234, 'x'))), 1234);
  EXPECT_EQ(GetFileSize64(tree.Path("missing.png")), -1);
  EXPECT_EQ(FindCoverPicture(tree.Path("missing")), "");
}

}  // namespace
}  // namespace zel
