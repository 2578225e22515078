// Shuffle across a playlist handed over by a second start: the random order of the playlist
// that was replaced is gone, and every item of the new one plays.

#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "player/main_window/frm_main.h"
#include "player_window.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

TEST(FrmMainShuffle, APlaylistHandedOverWhileShufflingPlaysEveryNewItem) {
  PrepareRealPlaying();
  FreshStore();
  const fs::path dir = TempDir("frm_main_shuffle");
  std::vector<std::string> first, handed;
  for (const char* n : {"old1.mkv", "old2.mkv", "old3.mkv", "new1.mkv", "new2.mkv", "new3.mkv"}) {
    const std::string clip = (dir / n).string();
    (std::string(n).rfind("old", 0) == 0 ? first : handed).push_back(clip);
    if (fs::exists(clip)) continue;
    int status = 0;
    const std::string out = RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=1 -c:v mpeg4 " +
            Quote(clip) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  const std::string m3u = (dir / "handed.m3u").string();
  {
    std::ofstream list(m3u);
    list << "#EXTM3U\n";
    for (const std::string& f : handed) list << f << "\n";
  }

  TLockedLog log;
  TPlayerWindow w;
  w.Play(first);
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  w->UpdateActions();
  w->ActToggleShuffle()->trigger();
  ASSERT_TRUE(w->ShuffleMode());
  ASSERT_EQ(w->RandomList().Count(), 3);

  // The line a second start hands over.
  w->ReceiveForwardedLine({m3u});
  auto played = [&](const std::string& f) { return log.Has("Playing file: '" + f + "'", LK_INFO); };
  EXPECT_TRUE(WaitFor([&] { return played(handed[0]) && played(handed[1]) && played(handed[2]); }, 60000))
      << "played: " << played(handed[0]) << played(handed[1]) << played(handed[2]);
  EXPECT_TRUE(w->ShuffleMode());
  const std::set<std::string> order(w->RandomList().Paths().begin(), w->RandomList().Paths().end());
  EXPECT_EQ(order, std::set<std::string>(handed.begin(), handed.end()));
}

}  // namespace
}  // namespace zel::test
