// Subtitles sent along with a film, made to hold the player: a script of ten thousand styles
// (beside the film and inside it), one of ten thousand lines each naming a family nobody has,
// a hundred thousand cues of a second over six seconds, and picture subtitles of a hundred
// full 4096x4096 display sets a second. In the real window the film plays with them for the
// seconds a user would watch, then a termination signal closes the player as a clean close
// does, and its memory stays bounded all along.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"
#include "support/hostile_subtitle_scripts.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// 30 s of 640x360 bars in a Matroska file: subtitles are drawn at the window's size.
fs::path Film(const fs::path& dir) {
  const fs::path film = dir / "film.mkv";
  if (!fs::exists(film))
    RunCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 "
        "-c:v mpeg4 -q:v 12 " +
        Quote(film.string()));
  return film;
}

// 10,000 styles of fonts nobody has, each used by one line of half a second within 6 s.
std::string TenThousandStyles() {
  std::string s = TenThousandStylesHeader();
  for (int i = 0; i < 10000; ++i) s += TenThousandStylesEvent(i) + "\n";
  return s;
}

std::string SrtTime(int ms) {
  char t[32];
  std::snprintf(t, sizeof t, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return t;
}

// 100,000 cues of a second spread over 6 s: some 16,000 on screen at once.
std::string HundredThousandCues() {
  std::string s;
  for (int i = 0; i < 100000; ++i)
    s += std::to_string(i + 1) + "\n" + SrtTime(i % 6000) + " --> " + SrtTime(i % 6000 + 1000) + "\ncue " +
         std::to_string(i) + "\n\n";
  return s;
}

void PutBE(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

// A presentation-graphics stream of 100 display sets a second for 30 s, each a 4096x4096
// object of 2 bytes of run-length data, as a .sup file.
std::string FullScreenDisplaySets() {
  std::string out;
  auto segment = [&](uint32_t pts, int type, const std::string& body) {
    out += "PG";
    PutBE(out, pts, 4);
    PutBE(out, 0, 4);
    PutBE(out, type, 1);
    PutBE(out, body.size(), 2);
    out += body;
  };
  for (int k = 0; k < 3000; ++k) {
    const uint32_t pts = 90000 + k * 900;
    std::string pcs, wds, pds, ods;
    PutBE(pcs, 4096, 2), PutBE(pcs, 4096, 2), PutBE(pcs, 0x10, 1), PutBE(pcs, k, 2), PutBE(pcs, 0x80, 1);
    PutBE(pcs, 0, 1), PutBE(pcs, 0, 1), PutBE(pcs, 1, 1);                    // palette, one object
    PutBE(pcs, 0, 2), PutBE(pcs, 0, 1), PutBE(pcs, 0, 1), PutBE(pcs, 0, 4);  // at 0,0
    PutBE(wds, 1, 1), PutBE(wds, 0, 1), PutBE(wds, 0, 4), PutBE(wds, 4096, 2), PutBE(wds, 4096, 2);
    PutBE(pds, 0, 2), PutBE(pds, 1, 1), PutBE(pds, 235, 1), PutBE(pds, 0x8080, 2), PutBE(pds, 255, 1);
    PutBE(ods, 0, 2), PutBE(ods, 0, 1), PutBE(ods, 0xC0, 1), PutBE(ods, 6, 3), PutBE(ods, 4096, 2);
    PutBE(ods, 4096, 2), PutBE(ods, 0, 2);
    segment(pts, 0x16, pcs);
    segment(pts, 0x17, wds);
    segment(pts, 0x14, pds);
    segment(pts, 0x15, ods);
    segment(pts, 0x80, "");
  }
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The film with the subtitle file muxed in as its second stream, its codec copied.
fs::path Muxed(const fs::path& film, const fs::path& subtitles, const fs::path& out) {
  RunCommand("ffmpeg -hide_banner -loglevel error -y -i " + Quote(film.string()) + " -i " +
             Quote(subtitles.string()) + " -map 0 -map 1 -c copy " + Quote(out.string()));
  return out;
}

struct THostileCase {
  const char* name;
  // Makes what the player is given in dir; the file to play.
  fs::path (*make)(const fs::path& dir);
  // The player's peak allowed, KiB uninstrumented. Full 4096x4096 display sets peak at 290 MB
  // on a quiet machine and at 430 MB on one running the suites side by side, where more of
  // them are in flight at once; held without bound, a hundred a second take gigabytes.
  long bound_kib = 400L * 1024;
};

const THostileCase kCases[] = {
    {"a script of 10,000 styles beside the film",
     [](const fs::path& dir) {
       const fs::path film = Film(dir);
       fs::copy_file(film, dir / "f2.mkv", fs::copy_options::overwrite_existing);
       WriteFile(dir / "f2.ass", TenThousandStyles());
       return dir / "f2.mkv";
     }},
    {"a script of 10,000 styles inside the film",
     [](const fs::path& dir) {
       WriteFile(dir / "styles.ass", TenThousandStyles());
       return Muxed(Film(dir), dir / "styles.ass", dir / "f2in.mkv");
     }},
    {"a script of 10,000 lines each naming its own unknown family in \\fn beside the film",
     [](const fs::path& dir) {
       const fs::path film = Film(dir);
       fs::copy_file(film, dir / "f6.mkv", fs::copy_options::overwrite_existing);
       WriteFile(dir / "f6.ass", TenThousandFontNamesScript());
       return dir / "f6.mkv";
     }},
    {"100,000 cues of a second over 6 s beside the film",
     [](const fs::path& dir) {
       const fs::path film = Film(dir);
       fs::copy_file(film, dir / "f3.mkv", fs::copy_options::overwrite_existing);
       WriteFile(dir / "f3.srt", HundredThousandCues());
       return dir / "f3.mkv";
     }},
    {"100 display sets of 4096x4096 a second inside the film",
     [](const fs::path& dir) {
       WriteFile(dir / "f5.sup", FullScreenDisplaySets());
       return Muxed(Film(dir), dir / "f5.sup", dir / "f5.mkv");
     },
     600L * 1024},
};

TEST(HostileSubtitlesRun, TheFilmPlaysWithinBoundedMemoryAndASignalClosesThePlayer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = RunFolder("hostile_subtitles");
  fs::create_directories(dir);
  for (const THostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(LogFolder());
    const fs::path film = c.make(dir);
    ASSERT_TRUE(fs::exists(film));
    TRun run = StartHeld({film.string()}, kNoBuses);
    ASSERT_NE(run.pid, -1);
    const bool playing = WaitForLogLine(run, "Playing file: '" + film.string() + "'");
    // The seconds a user watches before closing: what piles up or holds the window in them is
    // what the bounds are for. Nothing below depends on how far the film came.
    if (playing) std::this_thread::sleep_for(std::chrono::seconds(7));
    const TSignalledEnd end = EndBySignal(run);
    std::printf("%s: ended %.2f s after the signal, peak %ld MB\n", c.name, end.seconds, end.peak_kib / 1024);
    EXPECT_TRUE(playing) << "the film did not play";
    ASSERT_TRUE(end.ended) << "the player did not answer the signal";
    ASSERT_TRUE(WIFEXITED(end.status))
        << "ended by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
    EXPECT_GT(end.peak_kib, 0) << "the player's peak was not read";
    EXPECT_LT(end.peak_kib, MemoryBoundKiB(c.bound_kib)) << "peak memory in KiB";
    EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Closing on signal 15"), -1);
  }
}

}  // namespace
}  // namespace zel::test
