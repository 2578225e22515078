// A run of the player with a symbolic link planted in the place of every file it writes of its
// own accord, each leading to another file of the user (an archive unpacked beside a film, or
// anything else able to write there, may carry such links): every one of those files is left as
// it was, and the player's own files are written in the links' places.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

TEST(PlantedLinksRun, NoFileOfTheUserIsWrittenThroughALinkInThePlayersPlace) {
  fs::remove_all(LogFolder());
  // A first short run stores the settings; the last files are then remembered at the close.
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  TStoredYes remember("RememberLastOpenedFiles");

  const fs::path root = RunFolder("planted_links");
  fs::remove_all(root);
  const fs::path media = root / "media", victims = root / "victims";
  fs::create_directories(media);
  fs::create_directories(victims);
  const std::string clip = (media / "clip.ts").string();
  int status = 0;
  const std::string made = RunCommand("ffmpeg -hide_banner -loglevel error -y -i " + Quote(Clip("a.mkv")) +
                                          " -c copy -f mpegts " + Quote(clip) + " 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << made;

  const std::string data = LogFolder(), own = data + "/ZelMediaPlayer/0";
  const std::string cache = std::string(std::getenv("XDG_CACHE_HOME")) + "/zel";
  fs::create_directories(own);
  fs::create_directories(cache);
  fs::remove_all(cache + "/zelmsl");
  // Where the player writes unasked, and the file of the user each link leads to.
  const std::vector<std::string> places = {
      clip + ".zelmsl",                   // the sections file beside the media
      data + "/ZelMediaPlayer.log",       // the main log
      data + "/ZelMediaPlayer.crash.log.lock",
      data + "/font.cache",
      own + "/lastFiles.xml",
      own + "/lastFiles.xml.tmp",         // the temporary name of a replaced file
      own + "/autoresume.xml",
      own + "/zel_ts_preview.xml",
  };
  std::map<std::string, std::string> kept;  // victim -> its text
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string victim = (victims / ("victim" + std::to_string(i) + ".txt")).string();
    kept[victim] = "the user's file number " + std::to_string(i) + "\n";
    std::ofstream(victim) << kept[victim];
    fs::remove(places[i]);
    fs::create_symlink(victim, places[i]);
  }
  // The fallback folder of the sections files in the cache leads to the user's folder.
  fs::create_directory_symlink(victims, cache + "/zelmsl");

  TRun run = StartHeld({clip}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + clip + "'"));
  // The true length of a transport stream is walked through, and its sections file written.
  const bool written = WaitUntil(
      [&] { return fs::is_regular_file(fs::symlink_status(clip + ".zelmsl")); }, std::chrono::milliseconds(20));
  EXPECT_TRUE(written) << "no sections file in the link's place";
  ASSERT_EQ(Wait(run), 0);

  for (const auto& [victim, text] : kept) EXPECT_EQ(ReadText(victim), text) << victim;
  EXPECT_EQ(std::distance(fs::directory_iterator(victims), fs::directory_iterator()), long(kept.size()))
      << "nothing new where the links lead";
  // The player's own files took the links' places.
  for (const std::string& place : {clip + ".zelmsl", own + "/lastFiles.xml"}) {
    EXPECT_FALSE(fs::is_symlink(place)) << place;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place))) << place;
  }
  EXPECT_EQ(LastOpenedFiles(), std::vector<std::string>{clip});
}

}  // namespace
}  // namespace zel::test
