// A termination signal (a logout, a kill from a shell) while the player waits on a window the
// user has not answered: a disc's protection notice, a refused disc's error box, the progress
// window of a disc load. The player closes by itself as a clean close does, the window left
// unanswered, instead of staying until the session kills it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"
#include "support/dvd_title_fixture.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// The process's visible windows whose title matches the regular expression title.
int VisibleWindows(pid_t pid, const std::string& title) {
  const std::string out = RunCommand("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                     " --name " + Quote(title) + " 2>/dev/null");
  int count = 0;
  std::istringstream in(out);
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ++count;
  return count;
}

class SignalCloseRun : public TDvdDiscs {
 protected:
  // Information files that are not ones: the load refuses the disc with an error box.
  static std::string RefusedDisc() {
    const std::string folder = Folder + "/refused/VIDEO_TS";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
      std::ofstream(folder + "/" + name) << "not an information file";
    return folder;
  }
  // A copy that lost its second title set's video: its progress window pauses on the failed
  // stage, so that it stays up long enough to be caught open.
  static std::string DamagedDisc() {
    const std::string folder = CopyOfVideoTs("damaged");
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("VTS_02_", 0) == 0 && entry.path().extension() == ".VOB")
        fs::remove(entry.path());
    return folder;
  }
};

// How the close is asked from outside: a termination signal (a logout) or the desktop's Quit.
enum class ECloseAsk { Signal, Quit };

// Starts the player on disc, waits until count visible windows match title (a regular
// expression), asks it to close (a SIGTERM or the desktop's Quit) and checks that the player
// ended as a clean close ends it.
void SignalWhileOpen(const std::string& disc, const std::string& title, int count,
                     ECloseAsk ask = ECloseAsk::Signal) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const TOwnSessionBus bus;
  const std::vector<std::string> env = ask == ECloseAsk::Quit ? bus.Environment() : kNoBuses;
  if (ask == ECloseAsk::Quit) {
    ASSERT_FALSE(bus.address.empty()) << "no session bus of the test's own";
  }
  TRun settings = StartHeld({}, kNoBuses);
  ASSERT_NE(settings.pid, -1);
  ASSERT_EQ(Wait(settings), 0);
  const TStoredYes remember("RememberLastOpenedFiles");
  const std::string lastFiles = LogFolder() + "/ZelMediaPlayer/0/lastFiles.xml";
  ASSERT_FALSE(fs::exists(lastFiles));

  TRun run = StartHeld({disc}, env);
  ASSERT_NE(run.pid, -1);
  const bool open =
      WaitUntil([&] { return VisibleWindows(run.pid, title) >= count; }, std::chrono::milliseconds(20));
  if (!open) StatusOnceEnded(run);
  ASSERT_TRUE(open) << "the window never opened";
  if (ask == ECloseAsk::Quit) {
    ASSERT_TRUE(bus.Quit()) << "the player did not take the desktop's Quit";
  } else {
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  }
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the player stayed with the window open";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_TRUE(fs::exists(lastFiles)) << "the last files were not written";
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Loading DVD from"), -1);  // the session was closed into the log
  if (ask == ECloseAsk::Signal) {
    EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  }
}

// The notice bears the player's name as the main window does: two windows of that name. The
// disc loaded is remembered as a clean close remembers it.
TEST_F(SignalCloseRun, WhileTheProtectionNoticeOfALoadedDiscIsOpen) {
  SignalWhileOpen(VideoTs(), "^Zel Media Player$", 2);
  const std::vector<std::string> last = LastOpenedFiles();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].find(VideoTs()), std::string::npos) << last[0];
}

TEST_F(SignalCloseRun, WhileTheErrorBoxOfARefusedDiscIsOpen) {
  SignalWhileOpen(RefusedDisc(), "^Error$", 1);
}

// The desktop's Quit takes the road of a signal: the boxes that wait for the user close first.
TEST_F(SignalCloseRun, TheDesktopsQuitWhileTheProtectionNoticeOrARefusedDiscsBoxIsOpen) {
  {
    SCOPED_TRACE("the protection notice");
    SignalWhileOpen(VideoTs(), "^Zel Media Player$", 2, ECloseAsk::Quit);
  }
  {
    SCOPED_TRACE("the error box of a refused disc");
    SignalWhileOpen(RefusedDisc(), "^Error$", 1, ECloseAsk::Quit);
  }
}

// The notices that would follow the load are not shown either.
TEST_F(SignalCloseRun, WhileTheProgressWindowOfADiscLoadIsOpen) {
  SignalWhileOpen(DamagedDisc(), "^Loading", 1);
}

// A subtitle line of a megabyte on screen while the film plays: the player answers the signal
// as a clean close does. libass laid the whole line out again for every picture, each took
// seconds, and the close came late.
TEST(SignalCloseWhilePlaying, WithAMegabyteSubtitleLineOnScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("megabyte_line");
  fs::create_directories(dir);
  const fs::path film = dir / "film.mkv", srt = dir / "film.srt";
  fs::copy_file(Clip("long.mkv"), film, fs::copy_options::overwrite_existing);
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:10:00,000\n" << std::string(1024 * 1024, 'w') << "\n\n";

  TRun run = StartHeld({film.string()}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool shown = WaitForLogLine(run, "Playing file: '" + film.string() + "'") &&
                     WaitForLogLine(run, " was cut to 16384 bytes to be drawn in time");
  if (!shown) StatusOnceEnded(run);
  ASSERT_TRUE(shown) << "the film did not play with its line";
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the player did not answer the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(LineOf(LogLines(LogFolder() + "/ZelMediaPlayer.log"), "Closing on signal 15"), -1);
}

// An AVI of two hundred thousand lists nested in one another (2.4 MB): the player refuses it at
// once and answers the signal as a clean close does. The open logged every list, and the log
// rewrote its crash log whole for each line: the open never ended, and neither did the player.
TEST(SignalCloseWhilePlaying, AfterAnAviOfNestedListsWasRefused) {
  fs::remove_all(LogFolder());
  const fs::path dir = RunFolder("nested_lists");
  fs::create_directories(dir);
  const fs::path film = dir / "nested.avi";
  {
    constexpr uint32_t kLists = 200000;
    std::string bytes = "RIFF" + std::string(4, '\0') + "AVI ";
    const auto le32 = [](uint32_t v) {
      return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    };
    bytes.replace(4, 4, le32(12 * kLists + 4));
    for (uint32_t k = 0; k < kLists; ++k) bytes += "LIST" + le32(12 * (kLists - k) - 8) + "hdrl";
    std::ofstream(film, std::ios::binary) << bytes;
  }
  TRun run = StartHeld({film.string()}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  const bool refused = WaitForLogLine(run, "AVI file without streams");
  if (!refused) StatusOnceEnded(run);
  ASSERT_TRUE(refused) << "the open never ended";
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  const int status = StatusOnceEnded(run);
  ASSERT_NE(status, -1) << "the player did not answer the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  EXPECT_NE(LineOf(lines, "Closing on signal 15"), -1);
  long chunks = 0;
  for (const std::string& line : lines) chunks += line.find("AVI CHUNK") != std::string::npos;
  EXPECT_GT(chunks, 0);
  EXPECT_LE(chunks, 300);
}

}  // namespace
}  // namespace zel::test
