#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/posix/resolve_in_folder.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

TEST(ResolveInFolder, MatchesFilesWithoutCasePreferringTheExactName) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "resolve";
  fs::remove_all(dir);
  fs::create_directories(dir / "VIDEO_TS");
  for (const char* name : {"vts_01_1.vob", "VTS_01_1.VOB", "Only.IFO"}) std::ofstream(dir / name) << name;
  // A FIFO planted beside a file under a name the player looks for of its own accord: an open
  // of it would wait for a writer.
  ASSERT_EQ(mkfifo((dir / "Film.srt").c_str(), 0600), 0);
  const std::string folder = dir.string();

  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"VTS_01_1.VOB", folder + "/VTS_01_1.VOB"},  // exact spelling wins over another case
      {"vts_01_1.vob", folder + "/vts_01_1.vob"},
      {"only.ifo", folder + "/Only.IFO"},  // the one entry, whatever its case
      {"video_ts", ""},                    // folders are not files
      {"VIDEO_TS/x", ""},                  // a name, not a path
      {"missing.vob", ""},
      {"Film.srt", ""},  // a FIFO is no file, by its exact name
      {"film.SRT", ""},  // nor by another case
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveInFolder(folder, c.name), c.expected) << c.name;
  EXPECT_EQ(ResolveInFolder(folder + "/", "ONLY.ifo"), folder + "/Only.IFO");
  EXPECT_EQ(ResolveInFolder(folder + "/nowhere", "Only.IFO"), "");
  // Asked for folders, the same match finds folders and never files.
  EXPECT_EQ(ResolveInFolder(folder, "video_ts", TResolveKind::rkFolder), folder + "/VIDEO_TS");
  EXPECT_EQ(ResolveInFolder(folder, "only.ifo", TResolveKind::rkFolder), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
