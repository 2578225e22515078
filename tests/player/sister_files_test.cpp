// The files that play with a playlist file, found in a real folder: sister parts and
// subtitle files of the same base name, matched without case.
#include "player/playlist/sister_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace zel {
namespace {

// Checks the two searches on real files and the two name helpers on plain strings. Each case of
// the table creates the played file and its neighbours, runs both searches, and reduces the paths
// to file names here, as the temporary folder's path is not part of the expectation. Results are
// compared as ordered lists, so the order counts as well.
std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(std::filesystem::path(p).filename().string());
  return names;
}

TEST(SisterFiles, PartsAndSubtitlesAreFoundWithoutCaseInTheirOrder) {
  const struct {
    const char* name;
    std::vector<std::string> folder;  // files beside the played one
    const char* played;
    std::vector<std::string> sisters, subtitles;
  } cases[] = {
      {"other case", {"Movie.CD2.mkv"}, "movie.cd1.mkv", {"Movie.CD2.mkv"}, {}},
      {"three parts",
       {"Movie CD2.avi", "Movie CD3.avi"},
       "Movie CD1.avi",
       {"Movie CD2.avi", "Movie CD3.avi"},
       {}},
      {"a gap ends the parts", {"Film-CD2.avi", "Film-CD4.avi"}, "Film-CD1.avi", {"Film-CD2.avi"}, {}},
      {"no part mark", {"Movie CD2.avi"}, "Movie.avi", {}, {}},
      {"ass before srt", {"Song.srt", "Song.ass"}, "Song.mp3", {}, {"Song.ass", "Song.srt"}},
      {"idx hides sub", {"Film.idx", "Film.sub"}, "Film.avi", {}, {"Film.idx"}},
      {"sub alone", {"Film.sub"}, "Film.avi", {}, {"Film.sub"}},
      {"subtitles in another case", {"FILM.SRT", "film.SSA"}, "film.mkv", {}, {"film.SSA", "FILM.SRT"}},
      {"other base names are not taken", {"Film2.srt", "Film.mkv.srt"}, "Film.mkv", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so files of an earlier case cannot turn up as sisters.
    TTempTree tree;
    const std::string played = tree.File(c.played);
    for (const auto& f : c.folder) tree.File(f);
    EXPECT_EQ(Names(FindSisterParts(played)), c.sisters);
    EXPECT_EQ(Names(FindSubtitleFiles(played)), c.subtitles);
  }
}

// A dash or dot before the mark goes with it, but a blank stays: "Movie CD1" becomes "Movie " with
// the blank at its end.
TEST(SisterFiles, TheNameLosesItsPartMarkWithItsSeparator) {
  const struct {
    const char *name, *file, *result;
  } cases[] = {
      {"Movie CD1", "Movie CD1.avi", "Movie "},
      {"Movie-CD1", "Movie-CD1.avi", "Movie"},
      {"movie.cd1", "movie.cd1.mkv", "movie"},
      {"Film", "Film.avi", "Film"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameWithoutPartMark(c.name, c.file), c.result) << c.file;
  // The mark is rewritten in capitals, "Cd1" to "CD3", so the result can differ in case from the
  // file on disk.
  EXPECT_EQ(SisterPartName("a.Cd1.b.CD1.mkv", 3), "a.CD3.b.CD1.mkv");  // the first mark only
  EXPECT_EQ(SisterPartName("a.mkv", 2), "");
}

// A missing folder has to give an empty list; an exception from the directory search would fail
// this test.
TEST(SisterFiles, AFolderThatIsGoneGivesNothing) {
  EXPECT_TRUE(FindSisterParts("/nonexistent-zel/Movie CD1.avi").empty());
  EXPECT_TRUE(FindSubtitleFiles("/nonexistent-zel/Movie.avi").empty());
}

}  // namespace
}  // namespace zel
