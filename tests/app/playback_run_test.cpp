// The player as a real process under a display, playing clips made by ffmpeg: two files one
// after the other, a picture of the window while a clip plays compared with its reference,
// files that cannot be played among good ones, and a second start handing its files over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "player_run.h"
#include "support/fixture_clips.h"
#include "support/look_reference.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Waits until the running player's log tells that file played to its end: the engine's count
// of the pictures of an item is logged when the item ends, here after file's start (the log is
// newest first).
bool WaitForPlayedToItsEnd(const TRun& run, const std::string& file) {
  return WaitUntil(
      [&] {
        // The crash log is oldest first: a media's end after the file's start.
        const auto lines = LogLines(CrashLog(run));
        const long started = LineOf(lines, "\tPlaying file: '" + file + "'");
        return started != -1 &&
               std::any_of(lines.begin() + started + 1, lines.end(), [](const std::string& l) {
                 return l.find("\tVideo engine: ") != std::string::npos;
               });
      },
      std::chrono::milliseconds(20));
}

// Takes pictures of the screen until one shows the colour bars' magenta, the one colour of
// theirs that nothing else on the screen has: the clip's picture is painted.
QImage ScreenPictureOnceTheBarsShow(const std::string& display, const std::string& file) {
  const auto magenta = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) {
        const QRgb p = image.pixel(x, y);
        n += qRed(p) > 150 && qBlue(p) > 150 && qGreen(p) < 40 && std::abs(qRed(p) - qBlue(p)) < 30;
      }
    return n;
  };
  QImage screen;
  WaitUntil(
      [&] {
        screen = ScreenPicture(display, file);
        return screen.isNull() || magenta(screen) > 500;
      },
      std::chrono::milliseconds(100));
  return screen;
}

TEST(PlayerRun, TwoClipsPlayOneAfterTheOther) {
  fs::remove_all(LogFolder());
  const std::string a = Clip("a.mkv"), b = Clip("b.mkv");
  TRun run = StartHeld({a, b}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  // a plays to its end, then b starts on its own.
  EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + b + "'"));
  EXPECT_TRUE(WaitForPlayedToItsEnd(run, b)) << "b did not play to its end";
  const int status = Wait(run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  const long playingA = LineOf(lines, "\tPlaying file: '" + a + "'");
  const long playingB = LineOf(lines, "\tPlaying file: '" + b + "'");
  ASSERT_NE(playingA, -1);
  ASSERT_NE(playingB, -1);
  EXPECT_LT(playingB, playingA);  // newest first
  EXPECT_EQ(LineOf(lines, "rror while playing"), -1);
}

// A clip of 20 s of picture and sound followed by 20 GB of zeros, as a download in progress
// leaves its file (a sparse hole), with a clip after it in the list. FFmpeg's reader searched the
// zeros byte by byte for the next unit, for a quarter of an hour: the picture stood two seconds
// before the end, the bar ran on past the length, and the next clip never came. The clip is
// played whole, the bar comes to stand at its length, and the next clip follows.
TEST(PlayerRun, AClipNotYetWholePlaysToItsEndAndTheNextFollows) {
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("not_whole");
  fs::create_directories(dir);
  const std::string clip = (dir / "partial.mkv").string(), next = (dir / "next.mp4").string();
  int made = 0;
  std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=s=320x240:r=25:d=20 -f lavfi -i sine=d=20 "
      "-c:v libx264 -preset veryfast -g 25 -c:a aac " +
          Quote(clip) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 "
      "-c:v libx264 -preset veryfast -c:a aac " +
          Quote(next) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  fs::resize_file(clip, fs::file_size(clip) + (std::uintmax_t(20) << 30));
  TRun run = StartHeld({clip, next}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool followed = WaitForLogLine(run, "Playing file: '" + next + "'");
  const auto lines = LogLines(CrashLog(run));  // oldest first
  ASSERT_EQ(Wait(run), 0);
  ASSERT_TRUE(followed) << "the next clip did not start";
  const long from = LineOf(lines, "\tPlaying file: '" + clip + "'");
  ASSERT_NE(from, -1);
  int drawn = -1;
  double at = -1, length = -1;
  for (long i = from; i < long(lines.size()) && (drawn < 0 || at < 0); ++i) {
    const std::string& line = lines[size_t(i)];
    if (const size_t p = line.find("\tVideo engine: "); p != std::string::npos && drawn < 0)
      std::sscanf(line.c_str() + p, "\tVideo engine: %d pictures drawn", &drawn);
    if (const size_t p = line.find("\tMedia played to "); p != std::string::npos && at < 0)
      std::sscanf(line.c_str() + p, "\tMedia played to %lf s of %lf s", &at, &length);
  }
  // Its 500 pictures, the last two seconds of them too.
  EXPECT_GE(drawn, 490);
  EXPECT_NEAR(at, 20.0, 0.3);
  EXPECT_NEAR(length, 20.0, 0.3);
  EXPECT_TRUE(Holds(lines, "partial.mkv\" holds only zeros past byte "));
  std::printf("%d pictures drawn, the bar at %.2f s of %.2f s\n", drawn, at, length);
}

// 40 MB of zeros over the middle of a clip, as a copy that zero-filled the sectors it could not
// read leaves it, each clip followed by the next in the list: an 8 s Matroska clip of raw
// pictures and an 8 s transport stream padded to a high rate. The zeros were taken for the end
// of a file not yet whole: the clip ended where they began, its length fell to there, and the
// next clip followed. Each is played past the zeros to its end with its own length, and only
// then does the next start.
TEST(PlayerRun, ClipsWithZerosOverTheirMiddlePlayToTheirEndsBeforeTheNext) {
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("zeros_inside");
  fs::create_directories(dir);
  struct Damaged {
    std::string file;
    const char* make;  // ffmpeg's options for the clip
  } damaged[] = {
      {(dir / "damaged.mkv").string(),
       "-f lavfi -i testsrc=s=640x480:r=25:d=8 -f lavfi -i sine=d=8 -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le"},
      {(dir / "damaged.ts").string(),
       "-f lavfi -i testsrc=s=320x240:r=25:d=8 -f lavfi -i sine=d=8 -c:v mpeg2video -c:a mp2 -muxrate 80M"},
  };
  constexpr std::uintmax_t kZeros = std::uintmax_t(40) << 20;
  int made = 0;
  for (const Damaged& d : damaged) {
    const std::string out =
        RunCommand("ffmpeg -hide_banner -loglevel error -y " + std::string(d.make) + " " + Quote(d.file) + " 2>&1", &made);
    ASSERT_EQ(made, 0) << out;
    const std::uintmax_t size = fs::file_size(d.file);
    ASSERT_GT(size, kZeros + (std::uintmax_t(20) << 20));
    std::fstream f(d.file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(size / 2 - kZeros / 2));
    const std::vector<char> zeros(kZeros, 0);
    f.write(zeros.data(), std::streamsize(zeros.size()));
    ASSERT_TRUE(f.good());
  }
  const std::string next = (dir / "next.mp4").string();
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 "
      "-c:v libx264 -preset veryfast -c:a aac " +
          Quote(next) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  TRun run = StartHeld({damaged[0].file, damaged[1].file, next}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool followed = WaitForLogLine(run, "Playing file: '" + next + "'");
  const auto lines = LogLines(CrashLog(run));  // oldest first
  ASSERT_EQ(Wait(run), 0);
  ASSERT_TRUE(followed) << "the clip after the damaged ones did not start";
  const std::string followers[] = {damaged[1].file, next};
  for (size_t k = 0; k < std::size(damaged); ++k) {
    SCOPED_TRACE(damaged[k].file);
    const long from = LineOf(lines, "\tPlaying file: '" + damaged[k].file + "'");
    const long after = LineOf(lines, "\tPlaying file: '" + followers[k] + "'");
    ASSERT_NE(from, -1);
    ASSERT_GT(after, from);
    double at = -1, length = -1;
    bool passed = false;
    for (long i = from; i < after; ++i) {
      const std::string& line = lines[size_t(i)];
      if (const size_t p = line.find("\tMedia played to "); p != std::string::npos && at < 0)
        std::sscanf(line.c_str() + p, "\tMedia played to %lf s of %lf s", &at, &length);
      passed = passed || line.find("with data after them") != std::string::npos;
      EXPECT_EQ(line.find("not yet whole"), std::string::npos) << line;
    }
    // Played to its end before the next began, with the length of its own.
    EXPECT_NEAR(length, 8.0, 0.3);
    EXPECT_NEAR(at, length, 0.3);
    EXPECT_TRUE(passed) << "no line of the zeros passed over";
    std::printf("%s: played to %.2f s of %.2f s\n", damaged[k].file.c_str(), at, length);
  }
}

TEST(PlayerRun, APictureOfTheWindowWhilePlayingShowsTheClipAmongTheControls) {
  fs::remove_all(LogFolder());
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "no X display to take a picture of";
  // The fixture's still bars for a minute rather than its 4 s, made as the fixture is, so that a
  // machine slow to take pictures of its screen still takes one while they show. The window
  // shows the same: its name, and its length only in the row left out below.
  const fs::path folder = fs::path(std::getenv("ZEL_TEST_ROOT")) / "long_bars";
  fs::create_directories(folder);
  const std::string bars = (folder / "bars.mkv").string();
  int made = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -bitexact -f lavfi -i "
      "smptebars=size=320x180:rate=25:duration=60 "
      "-f lavfi -i sine=duration=60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k " +
          Quote(bars) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  TRun run = StartHeld({bars}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + bars + "'"));
  const QImage screen =
      ScreenPictureOnceTheBarsShow(display, (fs::path(std::getenv("ZEL_TEST_ROOT")) / "shot.png").string());
  ASSERT_EQ(Wait(run), 0);
  ASSERT_FALSE(screen.isNull());
  // The window where it stood, as it stored itself at its close.
  QImage window = screen
                      .copy(StoredValue("FrmLeft"), StoredValue("FrmTop"), StoredValue("FrmWidth"),
                            StoredValue("FrmHeight"))
                      .convertToFormat(QImage::Format_RGB32);
  // Where the play has got to when the picture is taken depends on the machine's load: the
  // seek row (the bar's fill, its handle, the position) and the play/pause button are left
  // out of the comparison; the clip, the title, the menu and the other controls are compared.
  // The places are those of the window's size in the reference.
  if (window.size() == QSize(800, 565)) {
    QPainter blank(&window);
    blank.fillRect(QRect(0, 512, 800, 22), Qt::magenta);
    blank.fillRect(QRect(320, 534, 46, 31), Qt::magenta);
  }
  ExpectMatchesReferenceIn(window, "player", "playing_bars.png");
}

// Standard error is the user's: a whole play of a 1080p clip with sound (in AVI, whose
// demultiplexer reports each chunk) leaves no line of the engine's or FFmpeg's there.
TEST(PlayerRun, APlayLeavesNoDebugLinesOnStandardError) {
  fs::remove_all(LogFolder());
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "stderr_run";
  fs::create_directories(dir);
  const std::string clip = (dir / "full_hd.avi").string();
  int made = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=3 "
      "-f lavfi -i sine=duration=3 -c:v mpeg4 -q:v 5 -c:a pcm_s16le " +
          Quote(clip) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  const std::string errPath = (dir / "stderr.txt").string();
  const int saved = dup(2);
  const int file = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);  // the player inherits it
  TRun run = StartHeld({clip}, kNoBuses);
  dup2(saved, 2);
  close(saved);
  close(file);
  ASSERT_NE(run.pid, -1);
  EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + clip + "'"));
  EXPECT_TRUE(WaitForPlayedToItsEnd(run, clip)) << "the clip did not play to its end";
  ASSERT_EQ(Wait(run), 0);
  std::ifstream in(errPath);
  std::string line;
  const std::regex debugLine(
      R"(Skip \d+ frame\(s\)|Starting PTS|image not sent in order|\[\w.*@ 0x[0-9a-f]+\]|AVI CHUNK)");
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_FALSE(std::regex_search(line, debugLine)) << line;
  }
  // The session's log has what standard error no longer shows.
  EXPECT_TRUE(Holds(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Playing file: '" + clip + "'"));
  std::printf("%d line(s) on standard error\n", lines);
}

TEST(PlayerRun, FilesThatCannotBePlayedAreNamedAndTheGoodOnePlays) {
  fs::remove_all(LogFolder());
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "app_bad";
  fs::create_directories(dir);
  WriteNoiseFile(dir / "noise.mkv", 11);
  std::ofstream(dir / "empty.mkv");
  const std::string a = Clip("a.mkv");
  const std::vector<std::string> bad = {(dir / "noise.mkv").string(), (dir / "empty.mkv").string()};
  TRun run = StartHeld({bad[0], bad[1], a}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + a + "'"));
  ASSERT_EQ(Wait(run), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  for (const std::string& file : bad)
    EXPECT_NE(LineOf(lines, "Error while playing file: " + file + " - "), -1) << file;
  EXPECT_EQ(LineOf(lines, "rror while playing file: " + a), -1);
}

// What the window manager shows is the window's own title: the player is named once. The
// title is read from the X server, as a taskbar reads it.
TEST(PlayerRun, TheWindowManagerReadsTheMainWindowsOwnTitle) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const std::string film = Clip("long.mkv");
  TRun run = StartHeld({film}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  const std::string expected = "Zel Media Player: " + fs::path(film).filename().string();
  // The playing item's title is set as the play starts; the X server has it a moment later.
  std::string names;
  std::vector<std::string> titles;
  WaitUntil(
      [&] {
        titles.clear();
        int status = 0;
        const std::string windows = RunCommand(
            "xdotool search --all --onlyvisible --pid " + std::to_string(run.pid) + " 2>/dev/null", &status);
        std::istringstream ids(windows);
        for (std::string id; std::getline(ids, id);) {
          names = RunCommand("xprop -id " + id + " _NET_WM_NAME WM_NAME 2>&1", &status);
          titles.push_back(names);
        }
        return std::any_of(titles.begin(), titles.end(), [&](const std::string& t) {
          return t.find("\"" + expected + "\"") != std::string::npos;
        });
      },
      std::chrono::milliseconds(100));
  ASSERT_EQ(Wait(run), 0);
  bool found = false;
  for (const std::string& t : titles) {
    if (t.find("\"" + expected + "\"") == std::string::npos) continue;
    found = true;
    // Both names, whatever their encoding: exactly the window's title.
    int named = 0;
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WM_NAME(", 0) != 0 && line.rfind("_NET_WM_NAME(", 0) != 0) continue;
      ++named;
      EXPECT_TRUE(line.ends_with(") = \"" + expected + "\"")) << line;
    }
    EXPECT_EQ(named, 2) << t;
  }
  EXPECT_TRUE(found) << "no window titled " << expected;
  for (const std::string& t : titles) EXPECT_EQ(t.find("\u2014 Zel Media Player"), std::string::npos) << t;
}

// A file name may hold line breaks and tabs: each line that names it keeps to its record, so a
// crafted name cannot pass for a record of its own.
TEST(PlayerRun, AFileNameWithALineBreakForgesNoLogRecord) {
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("forged");
  fs::create_directories(dir);
  const std::string name = "clip\n2001-01-01 00:00:00\tCritical    \tforged.mkv";
  const std::string clip = (dir / name).string();
  fs::copy_file(Clip("a.mkv"), clip, fs::copy_options::overwrite_existing);
  const std::string shownName = "clip\\n2001-01-01 00:00:00\\tCritical    \\tforged.mkv";
  const std::string shown = (dir / shownName).string();
  TRun run = StartHeld({clip}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  EXPECT_TRUE(WaitForLogLine(run, "Playing file: '" + shown + "'"));
  ASSERT_EQ(Wait(run), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  // The command line, the playlist and the file's reader name it, always written out.
  for (const std::string& text :
       {"Executing command line: \"" + shown + "\"", "Added line: \"" + shown + "\"",
        "AV LOADER: File \"" + shownName + "\" probed format is ", "Playing file: '" + shown + "'"})
    EXPECT_NE(LineOf(lines, text), -1) << text;
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("2001-01-01", 0), 0u) << "a forged record: " << line;
    if (line.find("forged.mkv") != std::string::npos) {
      EXPECT_NE(line.find("clip\\n2001-01-01 00:00:00\\tCritical"), std::string::npos) << line;
    }
  }
}

// A second start with "-forceplay" and paths relative to its folder hands them to the running
// player and ends; the first appends both to its playlist and plays the first of them at once,
// though its ten-minute film still plays.
TEST(PlayerRun, ASecondStartHandsItsFilesToTheFirstWhichPlaysThemAtOnce) {
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("hand_over");
  fs::create_directories(dir);
  fs::copy_file(Clip("a.mkv"), dir / "a.mkv", fs::copy_options::overwrite_existing);
  fs::copy_file(Clip("b.mkv"), dir / "b c.mkv", fs::copy_options::overwrite_existing);
  const std::string film = Clip("long.mkv"), a = (dir / "a.mkv").string(), bc = (dir / "b c.mkv").string();
  // A first short run stores the settings; the playlist is then remembered at the close.
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  const TStoredYes remember("RememberLastOpenedFiles");

  TRun first = StartHeld({film}, kNoBuses);
  ASSERT_NE(first.pid, -1);
  ASSERT_TRUE(WaitForLogLine(first, "Playing file: '" + film + "'"));
  TRun second = Start({"-forceplay", "a.mkv", "b c.mkv"}, dir.string(), kNoBuses);
  const int handed = WaitAtMost(second);
  EXPECT_TRUE(WIFEXITED(handed) && WEXITSTATUS(handed) == 0) << handed;
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + a + "'"));
  // a lasts two seconds; "b c" follows it.
  EXPECT_TRUE(WaitForLogLine(first, "Playing file: '" + bc + "'"));
  ASSERT_EQ(Wait(first), 0);
  EXPECT_EQ(LastOpenedFiles(), (std::vector<std::string>{film, a, bc}));
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  const long playingFilm = LineOf(lines, "\tPlaying file: '" + film + "'");
  const long playingA = LineOf(lines, "\tPlaying file: '" + a + "'");
  const long playingBc = LineOf(lines, "\tPlaying file: '" + bc + "'");
  ASSERT_NE(playingFilm, -1);
  EXPECT_LT(playingA, playingFilm);  // newest first
  EXPECT_LT(playingBc, playingA);
  EXPECT_EQ(LineOf(lines, "rror while playing"), -1);
}

}  // namespace
}  // namespace zel::test
