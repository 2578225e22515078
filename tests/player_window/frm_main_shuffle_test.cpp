// Shuffle across a playlist handed over by a second start: the random order of the playlist
// that was replaced is gone, and every item of the new one plays, once.

#include <gtest/gtest.h>

#include <QAction>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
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
  EXPECT_TRUE(WaitFor([&] { return played(handed[0]) && played(handed[1]) && played(handed[2]); }))
      << "played: " << played(handed[0]) << played(handed[1]) << played(handed[2]);
  EXPECT_TRUE(w->ShuffleMode());
  const std::set<std::string> order(w->RandomList().Paths().begin(), w->RandomList().Paths().end());
  EXPECT_EQ(order, std::set<std::string>(handed.begin(), handed.end()));
}

// Shuffling with repeat off, a new list plays each of its files once and then stops: the file
// that starts it is the first of the random order, not one played again after it. As a
// second start hands files over, with "-forceplay" (played as a drop onto the picture), and
// a list of one file.
TEST(FrmMainShuffle, ANewListPlaysEachOfItsFilesOnce) {
  PrepareRealPlaying();
  FreshStore();
  const fs::path dir = TempDir("frm_main_shuffle_once");
  std::vector<std::string> clips;
  for (const char* n : {"old.mkv", "h1.mkv", "h2.mkv", "h3.mkv"}) {
    const std::string clip = (dir / n).string();
    clips.push_back(clip);
    if (fs::exists(clip)) continue;
    int status = 0;
    const std::string out = RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=1 -c:v mpeg4 " +
            Quote(clip) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  const std::vector<std::string> three(clips.begin() + 1, clips.end());
  struct TCase {
    const char* what;
    std::vector<std::string> files;
    bool forcePlay;
  };
  for (const TCase& c : {TCase{"three handed over", three, false}, TCase{"three with -forceplay", three, true},
                         TCase{"one handed over", {clips[2]}, false}}) {
    SCOPED_TRACE(c.what);
    TLockedLog log;
    TPlayerWindow w;
    w.Play({clips[0]});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    w->UpdateActions();
    w->ActToggleShuffle()->trigger();
    ASSERT_TRUE(w->ShuffleMode());
    ASSERT_EQ(w->RepeatMode(), rmNone);
    w->ClearPlaylist();
    ASSERT_TRUE(w->ShuffleMode());

    TForwardedLine line = c.files;
    if (c.forcePlay) line.insert(line.begin(), "-forceplay");
    w->ReceiveForwardedLine(line);
    auto plays = [&](const std::string& f) { return log.Count("Playing file: '" + f + "'", LK_INFO); };
    auto allPlayed = [&] {
      for (const std::string& f : c.files)
        if (plays(f) == 0) return false;
      return true;
    };
    // The end of the list: every file started, and the player stopped without a next one.
    ASSERT_TRUE(WaitFor([&] { return allPlayed() && w->PlayerStatus() == psStopped; }));
    std::string order;
    {
      std::lock_guard g(log.lock);
      for (const auto& [kind, text] : log.lines)
        if (text.rfind("Playing file: '", 0) == 0) order += text.substr(text.rfind('/') + 1) + " ";
    }
    for (const std::string& f : c.files) EXPECT_EQ(plays(f), 1) << f << "; played: " << order;
    EXPECT_EQ(w->Playlist()->Count(), int(c.files.size()));
  }
}

// Shuffle switched on and off while clips with sound play, the list repeating, then the one
// clip: every play shows its pictures (few skipped) and lasts about its clip's length,
// whatever order the switches made, a clip's replays included.
TEST(FrmMainShuffle, TogglingShuffleWhilePlayingKeepsEveryPlayWhole) {
  PrepareRealPlaying();
  FreshStore();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  const fs::path dir = TempDir("frm_main_shuffle_toggles");
  std::vector<std::string> clips;
  for (const char* n : {"c1.mkv", "c2.mkv", "c3.mkv"}) {
    const fs::path p = dir / n;
    fs::copy_file(PlayerClips().Path(n[1] == '2' ? "b.mkv" : "a.mkv"), p, fs::copy_options::overwrite_existing);
    clips.push_back(p.string());
  }
  TLockedLog log;
  TPlayerWindow w;
  w.Play(clips);
  w->SetRepeatMode(rmAll);
  auto count = [&](const std::string& prefix) {
    std::lock_guard g(log.lock);
    int n = 0;
    for (const auto& [kind, text] : log.lines) n += text.rfind(prefix, 0) == 0;
    return n;
  };
  constexpr int kPlays = 12;
  for (int play = 1; play <= kPlays; ++play) {
    SCOPED_TRACE("play " + std::to_string(play));
    // The second half replays the clip that plays, right after its end.
    if (play == kPlays / 2) w->SetRepeatMode(rmOne);
    ASSERT_TRUE(WaitFor([&] { return count("Playing file: '") >= play; }));
    // Switched at two moments of each play, at different ones from play to play.
    for (const double at : {0.2 + 0.1 * (play % 5), 1.0 + 0.1 * (play % 4)}) {
      WaitFor([&] { return w->PW().PlayPosition() > at || count("Playing file: '") > play; });
      if (count("Playing file: '") > play) break;
      w->UpdateActions();
      w->ActToggleShuffle()->trigger();
    }
    // A play that stuck never ends.
    ASSERT_TRUE(WaitFor([&] { return count("Playing file: '") > play; }));
  }
  std::lock_guard g(log.lock);
  int reports = 0;
  for (const auto& [kind, text] : log.lines) {
    int drawn = 0, skipped = 0, late = 0;
    if (std::sscanf(text.c_str(), "Video engine: %d pictures drawn, %d skipped, %d late", &drawn, &skipped, &late) == 3) {
      ++reports;
      // Most of a clip's pictures drawn: a loaded machine skips some, a broken switch most.
      EXPECT_GT(drawn, 3 * skipped) << text;
      EXPECT_GE(drawn + skipped, 40) << text;  // 2 s at 25 a second: the play went to its end
    }
  }
  // Each finished play reports what it drew.
  EXPECT_GE(reports, kPlays - 1);
}

}  // namespace
}  // namespace zel::test
