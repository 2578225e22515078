// A song beside a "cover.jpg" that is a JPEG's first marker and then holes, 20 GB or a
// terabyte of them: the window read it whole on its own thread before the song played, and
// did not answer a close meanwhile. In the real window the song plays, and a termination signal
// seconds later ends the player as a clean close does, within bounded memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "player_run.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

struct TCoverCase {
  const char* Name;
  uintmax_t Size;  // bytes of the cover file, all but its first four holes
};

class HugeCoverRun : public ::testing::TestWithParam<TCoverCase> {};

TEST_P(HugeCoverRun, TheSongPlaysAndASignalEndsThePlayerCleanly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const fs::path dir = RunFolder("huge_cover") / GetParam().Name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path song = dir / "song.mp3";
  int made = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=30 "
      "-c:a libmp3lame " +
          Quote(song.string()) + " 2>&1",
      &made);
  ASSERT_EQ(made, 0) << out;
  const fs::path cover = dir / "cover.jpg";
  std::ofstream(cover, std::ios::binary) << "\xFF\xD8\xFF\xE0";
  fs::resize_file(cover, GetParam().Size);

  fs::remove_all(LogFolder());
  const std::string registry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
  TRun run = StartHeld({song.string()}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool playing = WaitForLogLine(run, "Playing file: '" + song.string() + "'");
  // The seconds a user listens before closing: nothing below depends on how far the song came.
  if (playing) std::this_thread::sleep_for(std::chrono::seconds(7));
  // The settings' file is stamped by the file system's clock: a mark written at the signal is
  // stamped by the same clock.
  const std::string mark = std::string(std::getenv("XDG_CONFIG_HOME")) + "/signalled.mark";
  std::ofstream(mark) << "signalled";
  std::error_code markError;
  const auto signalledOnDisk = fs::last_write_time(mark, markError);
  const TSignalledEnd end = EndBySignal(run);
  // Printed, not bound: the time depends on the machine's load.
  std::printf("%s: ended %.2f s after the signal, peak %ld MB\n", GetParam().Name, end.seconds,
              end.peak_kib / 1024);
  EXPECT_TRUE(playing) << "the song did not play";
  ExpectCleanEndWithin(end, 400);
  if (::testing::Test::HasFatalFailure()) return;
  std::error_code ec;
  EXPECT_FALSE(markError) << markError.message();
  EXPECT_GE(fs::last_write_time(registry, ec), signalledOnDisk) << "the settings were not saved at the close";
  EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Closing on signal 15"), -1);
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"),
                   "Unable to load the cover picture " + cover.string()),
            -1);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(CoverRun, HugeCoverRun,
                         ::testing::Values(TCoverCase{"TwentyGigabytes", uintmax_t(20) << 30},
                                           TCoverCase{"OneTerabyte", uintmax_t(1) << 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zel::test
