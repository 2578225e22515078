// Inputs that would hold the window in an open that never ends: a FIFO where the player looks
// for a file of its own accord (a subtitle beside a clip, a second part, a folder's content, a
// text list's line), a local M3U that names itself as an HLS variant, an MP3 behind a tag of
// endless tiny frames; a film's second part that FFmpeg holds in its open; and a read in the
// middle of play that takes minutes. The clip beside the FIFO plays, and a termination signal
// ends the player as a clean close does, its settings saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player_run.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

fs::path CaseFolder(const std::string& name) {
  const fs::path dir = RunFolder("open_wait") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void MakeFifo(const fs::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the ffmpeg tool quietly with args, which name what it writes; a failure carries what it said.
::testing::AssertionResult Ffmpeg(const std::string& args) {
  int status = 0;
  // Its words reach the answer even when args send its output on to a file.
  const std::string out = RunCommand("ffmpeg -hide_banner -loglevel error -y 2>&1 " + args, &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// What a case gives the player, and the state in which the window is free again.
struct TStarted {
  std::vector<std::string> Args;
  std::string FreeLine;  // a line of the running log once the window is past the open
  std::string AlsoLine;  // when set, a line the log must hold as well before the signal
};

// The player started on what make gives, signalled once its log holds the case's line: it
// ends as a clean close ends it and saves its settings. The seconds from the signal to its end.
double SignalOnceFree(const TStarted& started) {
  fs::remove_all(LogFolder());
  const std::string registry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
  std::vector<std::string> args = started.Args;
  args.insert(args.begin(), "--zel-test-hold");
  TRun run = Start(args, "", kNoBuses);
  EXPECT_NE(run.pid, -1);
  if (run.pid == -1) return 0;
  // Not waiting for "ready": a window held in an open never says it.
  for (const std::string& line : {started.FreeLine, started.AlsoLine})
    if (!line.empty() && !WaitForLogLine(run, line)) {
      StatusOnceEnded(run);
      ADD_FAILURE() << "never logged: " << line;
      return 0;
    }
  const auto signalled = std::chrono::steady_clock::now();
  // The file system stamps times by its own coarser clock: a file written after the signal may
  // read a little before a reading of the fine clock taken before it. A mark written at the
  // signal is stamped by the same clock as the settings.
  const std::string mark = std::string(std::getenv("XDG_CONFIG_HOME")) + "/signalled.mark";
  std::ofstream(mark) << "signalled";
  std::error_code markError;
  const auto signalledOnDisk = fs::last_write_time(mark, markError);
  EXPECT_FALSE(markError) << markError.message();
  EXPECT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_NE(status, -1) << "the player did not answer the signal";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::error_code ec;
  EXPECT_GE(fs::last_write_time(registry, ec), signalledOnDisk) << "the settings were not saved at the close";
  // Said once: a close that saved and whose rest was cut (an open left in FFmpeg) says that.
  const std::vector<std::string> lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Closing on signal 15") != std::string::npos; }),
            1);
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  return seconds;
}

std::string PlayingLine(const fs::path& clip) {
  return "Playing file: '" + clip.string() + "'";
}

struct TFifoCase {
  const char* Name;
  TStarted (*Make)(const fs::path& dir);
};

// The FIFO stands where the player looks of its own accord; what the user named plays.
const TFifoCase kFifoCases[] = {
    {"SubtitleBesideTheClip",
     [](const fs::path& dir) {
       fs::copy_file(Clip("a.mkv"), dir / "a.mkv");
       MakeFifo(dir / "a.srt");
       return TStarted{{(dir / "a.mkv").string()}, PlayingLine(dir / "a.mkv")};
     }},
    {"PicturesBesideTheIndexOfVobSub",
     [](const fs::path& dir) {
       fs::copy_file(Clip("a.mkv"), dir / "a.mkv");
       WriteText(dir / "a.idx",
                 "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\n"
                 "palette: 000000, 828282, 828282, 828282, 828282, 828282, 828282, ffffff, 828282, bababa, "
                 "828282, 828282, 828282, 828282, 828282, 828282\n"
                 "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n");
       MakeFifo(dir / "a.sub");
       return TStarted{{(dir / "a.mkv").string()}, PlayingLine(dir / "a.mkv")};
     }},
    {"SecondPartOfTheClip",
     [](const fs::path& dir) {
       fs::copy_file(Clip("a.mkv"), dir / "movie-CD1.mkv");
       MakeFifo(dir / "movie-CD2.mkv");
       return TStarted{{(dir / "movie-CD1.mkv").string()}, PlayingLine(dir / "movie-CD1.mkv")};
     }},
    {"SecondPartOfTheSubtitle",
     [](const fs::path& dir) {
       fs::copy_file(Clip("a.mkv"), dir / "x-CD1.mkv");
       WriteText(dir / "x-CD1.srt", "1\n00:00:00,500 --> 00:00:01,500\nfirst part\n\n");
       MakeFifo(dir / "x-CD2.srt");
       return TStarted{{(dir / "x-CD1.mkv").string()}, PlayingLine(dir / "x-CD1.mkv")};
     }},
    {"LineOfATextList",
     [](const fs::path& dir) {
       fs::copy_file(Clip("a.mkv"), dir / "a.mkv");
       MakeFifo(dir / "b.mkv");
       WriteText(dir / "list.txtqar", "b.mkv\na.mkv\n");
       return TStarted{{(dir / "list.txtqar").string()}, PlayingLine(dir / "a.mkv")};
     }},
    {"OnlyFileOfAFolder",
     [](const fs::path& dir) {
       fs::create_directories(dir / "only");
       MakeFifo(dir / "only" / "a.mkv");
       return TStarted{{(dir / "only").string()}, "No playable media found in selection."};
     }},
};

class FifoNeighbourRun : public ::testing::TestWithParam<TFifoCase> {};

TEST_P(FifoNeighbourRun, TheClipPlaysAndATerminationSignalEndsThePlayer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const TStarted started = GetParam().Make(CaseFolder(GetParam().Name));
  if (HasFatalFailure()) return;
  const double seconds = SignalOnceFree(started);
  // Printed, not bound: the time depends on the machine's load.
  std::printf("%s: ended %.2f s after the signal\n", GetParam().Name, seconds);
}

INSTANTIATE_TEST_SUITE_P(Fifos, FifoNeighbourRun, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Media that FFmpeg cannot be stopped in: storing their tags, it sits in one library call for
// minutes, reading nothing (hundreds of thousands of comments, SimpleTags or chapter
// sub-frames), or its reads after the open go through tables repeated without end. The window
// waits for none of it: the player closes as cleanly as ever, on a termination signal or
// through its window, the open left behind.
fs::path HostileMedia(const std::string& name) {
  static const fs::path dir = [] {
    const fs::path d = CaseFolder("hostile_media");
    int status = 0;
    const std::string out = RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") +
                                           " hostile-media " + Quote(d.string()) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return d;
  }();
  return dir / name;
}

struct THostileOpenCase {
  const char* Name;
  const char* File;  // of make-fixtures hostile-media
  bool BySignal;     // else closed through its window, as Exit closes it
};

// Closes the held player through its window once it logs line: it ends as a clean close ends
// it and saves its settings. The seconds from the close to its end.
double CloseThroughWindowOnce(const std::vector<std::string>& args, const std::string& line) {
  fs::remove_all(LogFolder());
  const std::string registry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
  fs::remove(registry);
  std::vector<std::string> held = args;
  held.insert(held.begin(), "--zel-test-hold");
  TRun run = Start(held, "", kNoBuses);
  EXPECT_NE(run.pid, -1);
  if (run.pid == -1) return 0;
  if (!WaitForLogLine(run, line)) {
    StatusOnceEnded(run);
    ADD_FAILURE() << "never logged: " << line;
    return 0;
  }
  const auto closed = std::chrono::steady_clock::now();
  const int status = WaitAtMost(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_NE(status, -1) << "the window did not answer its close";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(registry)) << "the settings were not saved at the close";
  EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Log session stop"), -1);
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  return seconds;
}

class HostileOpenRun : public ::testing::TestWithParam<THostileOpenCase> {};

TEST_P(HostileOpenRun, TheCloseEndsThePlayerCleanlyWhileFFmpegHoldsTheFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path file = HostileMedia(GetParam().File);
  if (HasFailure()) return;
  // While FFmpeg holds the file: the window took the command line, the file is being opened.
  // A signal may come while FFmpeg still reads the file, which a termination request stops; a
  // close through the window stops nothing FFmpeg does, so only the window's answer ends it.
  const std::string opening = "AV LOADER: File \"" + std::string(GetParam().File) + "\" probed format is ";
  if (GetParam().BySignal) {
    const double seconds = SignalOnceFree({{file.string()}, "Executing command line: ", opening});
    std::printf("%s: ended %.2f s after the signal\n", GetParam().Name, seconds);
  } else {
    const double seconds = CloseThroughWindowOnce({file.string()}, opening);
    std::printf("%s: ended %.2f s after the close\n", GetParam().Name, seconds);
  }
}

// A film whose second part FFmpeg holds in its open (200,000 SimpleTags): the first part is
// what the user asked for, the second is opened of the player's own accord as the play
// starts. The window answers its close while FFmpeg still holds the second part.
TEST(OpenWaitRun, ACloseThroughTheWindowWhileTheSecondPartOfAFilmOpens) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path hostile = HostileMedia("simple_tags.mkv");
  if (HasFailure()) return;
  const fs::path dir = CaseFolder("second_part_held");
  fs::copy_file(Clip("a.mkv"), dir / "film CD1.mkv");
  fs::copy_file(hostile, dir / "film CD2.mkv");
  const double seconds = CloseThroughWindowOnce({(dir / "film CD1.mkv").string()},
                                                "AV LOADER: File \"film CD2.mkv\" probed format is ");
  std::printf("second part held in its open: ended %.2f s after the close\n", seconds);
}

INSTANTIATE_TEST_SUITE_P(
    OpenWaitRun, HostileOpenRun,
    ::testing::Values(THostileOpenCase{"FlacOfEndlessComments", "comments.flac", true},
                      THostileOpenCase{"OggOfEndlessComments", "comments.ogg", true},
                      THostileOpenCase{"MatroskaOfEndlessSimpleTags", "simple_tags.mkv", true},
                      THostileOpenCase{"Mp3OfAnEndlessChapter", "chapter.mp3", true},
                      THostileOpenCase{"TsOfRepeatedTables", "tables.ts", true},
                      THostileOpenCase{"FlacClosedThroughTheWindow", "comments.flac", false},
                      THostileOpenCase{"OggClosedThroughTheWindow", "comments.ogg", false},
                      THostileOpenCase{"MatroskaClosedThroughTheWindow", "simple_tags.mkv", false},
                      THostileOpenCase{"Mp3ClosedThroughTheWindow", "chapter.mp3", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A local M3U whose variants are itself: FFmpeg's HLS reader would follow it without end. The
// signal comes once the list's item is being opened.
TEST(OpenWaitRun, ALocalM3UNamingItselfAsAnHlsVariant) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = CaseFolder("self_naming_m3u");
  const fs::path list = dir / "f4.m3u";
  WriteText(list, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nf4.m3u\n#EXT-X-STREAM-INF:BANDWIDTH=1\nf4.m3u\n");
  const double seconds = SignalOnceFree({{list.string()}, "AV LOADER: File \"f4.m3u\""});
  std::printf("self-naming M3U: ended %.2f s after the signal\n", seconds);
}

// An MP3 behind an ID3v2.3 tag of 200,000 TXXX frames of distinct keys (3.9 MB): FFmpeg's
// reading of such a tag at the open takes time that grows with the square of the frames, and
// reads nothing the interrupt could stop it at; the window waited for the file it opened ahead.
// The MP3 plays, and a signal during its open, or once it plays, ends the player cleanly.
fs::path Mp3BehindATagOfEndlessFrames() {
  const fs::path dir = CaseFolder("endless_tag");
  const fs::path plain = dir / "plain.mp3", tagged = dir / "t.mp3";
  EXPECT_TRUE(Ffmpeg("-f lavfi -i sine=duration=5 -c:a libmp3lame -write_id3v2 0 " + Quote(plain.string())));
  std::string frames;
  for (int i = 0; i < 200000; ++i) {
    const std::string data = std::string(1, '\0') + "d" + std::to_string(i) + std::string(1, '\0') + "v";
    const uint32_t n = uint32_t(data.size());
    frames += "TXXX";
    for (const int shift : {24, 16, 8, 0}) frames += char((n >> shift) & 0xFF);
    frames += std::string(2, '\0') + data;
  }
  const uint32_t size = uint32_t(frames.size());
  std::string header = "ID3";
  header += char(3);
  header += char(0);
  header += char(0);
  for (const int shift : {21, 14, 7, 0}) header += char((size >> shift) & 0x7F);
  {
    std::ofstream file(tagged, std::ios::binary);
    file << header << frames << ReadText(plain.string());
  }
  return tagged;
}

struct TEndlessTagCase {
  const char* Name;
  // Signalled once the MP3 plays; else once the window took the command line (its signal
  // handler set) and the file opened ahead was probed, while FFmpeg opens it.
  bool Playing;
};

class EndlessTagRun : public ::testing::TestWithParam<TEndlessTagCase> {};

TEST_P(EndlessTagRun, TheMp3PlaysAndATerminationSignalEndsThePlayer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path tagged = Mp3BehindATagOfEndlessFrames();
  if (HasFailure()) return;
  const TStarted started =
      GetParam().Playing
          ? TStarted{{tagged.string()}, PlayingLine(tagged)}
          : TStarted{
                {tagged.string()}, "Executing command line: ", "AV LOADER: File \"t.mp3\" probed format is "};
  const double seconds = SignalOnceFree(started);
  std::printf("endless tag, %s: ended %.2f s after the signal\n", GetParam().Name, seconds);
}

INSTANTIATE_TEST_SUITE_P(OpenWaitRun, EndlessTagRun,
                         ::testing::Values(TEndlessTagCase{"SignalledDuringTheOpen", false},
                                           TEndlessTagCase{"SignalledOncePlaying", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A Matroska file whose middle is missing (a download not yet whole: a hole of zeros where
// gigabytes of it belong), written without sizes as a live recording is. FFmpeg's reader looks
// for the next cluster through the zeros, byte by byte, in one read that takes minutes: the
// play's and that of the walk for the file's length, which FFmpeg each announce once at the
// hole. The picture stands; the window's close ends the player at once, its settings saved.
TEST(ReadWaitRun, ACloseThroughTheWindowEndsReadsThroughAMissingStretch) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = CaseFolder("read_hole");
  const fs::path whole = dir / "whole.mkv", holed = dir / "hole.mkv";
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=20 -f lavfi -i sine=d=20 -c:v libx264 -g 25 -c:a aac "
             "-f matroska pipe:1 > " +
             Quote(whole.string())));
  const std::string bytes = ReadText(whole.string());
  ASSERT_GT(bytes.size(), 100000u);
  // About 5 s of the 20 play, then the hole, then the rest.
  const size_t cut = bytes.size() / 4;
  constexpr std::uintmax_t kHole = std::uintmax_t(60) << 30;
  {
    std::ofstream file(holed, std::ios::binary);
    file.write(bytes.data(), std::streamsize(cut));
    file.seekp(std::streamoff(cut + kHole));
    file.write(bytes.data() + cut, std::streamsize(bytes.size() - cut));
    ASSERT_TRUE(file.good());
  }
  fs::remove_all(LogFolder());
  const std::string registry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
  fs::remove(registry);
  TRun run = Start({"--zel-test-hold", holed.string()}, "", kNoBuses);
  ASSERT_NE(run.pid, -1);
  // FFmpeg's words as each reader comes to the zeros: "0x00 at pos … invalid as first byte of an
  // EBML number".
  const std::string atTheHole = "invalid as first byte of an EBML number";
  const bool bothInside = WaitUntil(
      [&] {
        long n = 0;
        for (const std::string& line : LogLines(CrashLog(run)))
          n += line.find(atTheHole) != std::string::npos;
        return n >= 2;
      },
      std::chrono::milliseconds(20));
  if (!bothInside) {
    StatusOnceEnded(run);
    FAIL() << "FFmpeg's readers never both reached the hole";
  }
  const auto closed = std::chrono::steady_clock::now();
  const int status = WaitAtMost(run);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(registry)) << "the settings were not saved at the close";
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  // Printed, not bound: the time depends on the machine's load.
  std::printf("ended %.2f s after the close\n", seconds);
}

}  // namespace
}  // namespace zel::test
