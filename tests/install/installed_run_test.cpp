// The installed player at work: started from a temporary prefix it finds its share folder
// there, plays a clip, shows its windows in French once French is chosen, and keeps the data
// folders it makes to the user; the event sounds of the installed tree play to a capturing
// device; the Debian package of the same install rule lists those files and its player plays
// from a throw-away root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ffmpeg/loader.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "installed_player.h"
#include "platform/posix/capture_audio_device.h"
#include "platform/posix/registry.h"
#include "player/desktop/audio_file.h"
#include "player/settings/zel_settings.h"
#include "install_test_app.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

std::string Clip(const char* name) {
  if (!PlayerClips().Made()) ADD_FAILURE() << PlayerClips().Log();
  return PlayerClips().Path(name);
}

// A command on the test's display, bounded in time; its standard output.
std::string OnDisplay(const std::string& command, int* status = nullptr) {
  return RunCommand("timeout 10 " + command, status);
}

std::vector<std::string> VisibleWindows(pid_t pid) {
  std::istringstream in(
      OnDisplay("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string WindowName(const std::string& id) {
  std::string name = OnDisplay("xdotool getwindowname " + id + " 2>/dev/null");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The first visible window of pid whose name starts with prefix; empty when none.
std::string ShownWindow(pid_t pid, const std::string& prefix) {
  for (const std::string& id : VisibleWindows(pid))
    if (WindowName(id).rfind(prefix, 0) == 0) return id;
  return {};
}

// The first such window, looked for within the bound of a state wait; empty when none came.
std::string WaitForWindow(pid_t pid, const std::string& prefix) {
  std::string id;
  WaitUntil([&] { return !(id = ShownWindow(pid, prefix)).empty(); }, 100ms);
  return id;
}

// Every folder below root (and root) whose mode is not 0700, with its mode.
std::vector<std::string> NotPrivate(const fs::path& root) {
  std::vector<std::string> open;
  auto check = [&](const fs::path& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && (st.st_mode & 0777) != 0700) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
      open.push_back(dir.string() + " " + mode);
    }
  };
  if (!fs::exists(root)) return open;
  check(root);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory()) check(e.path());
  return open;
}

// Each run of a player starts from no settings and no data: a stored event-sound file that
// still exists is kept, so an earlier run's would hide where this one looks.
void ForgetEarlierRuns() {
  fs::remove_all(fs::path(std::getenv("XDG_CONFIG_HOME")) / "zel");
  fs::remove_all(DataFolder());
}

// The installed player's choice of language, where the settings window would store it.
void ChooseLanguage(const fs::path& share, const std::string& file) {
  const std::string key =
      TMemIniFile((share / "Lang/Qar_original.ini").string()).ReadString("Original", "reg_key", "");
  ASSERT_FALSE(key.empty());
  TRegistry reg(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString("locale_file", file);
  reg.CloseKey();
}

TEST(InstalledPlayer, PlaysAClipShowsFrenchOnceChosenAndKeepsItsDataFoldersPrivate) {
  const TInstall& install = Installed();
  ASSERT_TRUE(install.Done) << install.Log;
  const fs::path share = install.Prefix / "share/zel-media-player";
  ForgetEarlierRuns();
  ChooseLanguage(share, "Qar_France.ini");
  const std::string clip = Clip("long.mkv");

  TPlayer player = StartHeld((install.Prefix / "bin/zel-media-player").string(), {clip});
  ASSERT_NE(player.pid, -1);
  // The log speaks the chosen language too.
  EXPECT_TRUE(WaitForLogLine(player, "Lecture du fichier : '" + clip + "'"));
  // Its event sounds are those of the installed tree: it found its share folder there.
  EXPECT_TRUE(WaitForLogLine(
      player, "OnProblem_EventFile: " + (share / "Common/Sounds/OnProblemDetected_0409.ogg").string()));

  if (std::getenv("DISPLAY")) {
    // The menu by a right click on the picture; its third entry from the end is the settings.
    const std::string main = WaitForWindow(player.pid, "Zel Media Player");
    ASSERT_FALSE(main.empty());
    const std::string geometry = OnDisplay("xdotool getwindowgeometry --shell " + main);
    auto value = [&](const char* key) {
      std::smatch m;
      return std::regex_search(geometry, m, std::regex(std::string("(^|\n)") + key + "=(-?[0-9]+)"))
                 ? std::stoi(m[2])
                 : -1;
    };
    const int x = value("X") + value("WIDTH") / 2, y = value("Y") + value("HEIGHT") / 2;
    OnDisplay("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    // The menu is a window of its own; keys go to it once it shows.
    WaitUntil([&] { return VisibleWindows(player.pid).size() >= 2; }, 100ms);
    OnDisplay("xdotool key Up Up Up Return");
    const std::string settings = WaitForWindow(player.pid, "Paramètres");
    if (settings.empty()) {
      std::string shown;
      for (const std::string& id : VisibleWindows(player.pid)) shown += " \"" + WindowName(id) + "\"";
      ADD_FAILURE() << "no settings window named in French; the player shows" << shown;
    } else {
      OnDisplay("xdotool key --window " + settings + " Escape");
      EXPECT_TRUE(WaitUntil([&] { return ShownWindow(player.pid, "Paramètres").empty(); }, 100ms))
          << "Escape did not close the settings";
    }
  }
  const int status = CloseAndWait(player);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  for (const char* home : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const fs::path root = fs::path(std::getenv(home)) / "zel";
    EXPECT_TRUE(NotPrivate(root).empty()) << ::testing::PrintToString(NotPrivate(root));
  }
  EXPECT_TRUE(fs::exists(DataFolder() / "ZelMediaPlayer"));  // the player's own data folder was made
}

struct TEventSound {
  const char* File;
  void (TZelSettings::*Set)(const std::string&);
  void (TZelSettings::*Play)();
};

// The player's event-sound path (the settings' hook on the sound player) with each sound of
// the installed tree: about half a second of sound reaches the device, none when sound events
// are off.
TEST(InstalledSounds, EachEventSoundPlaysToACapturingDeviceWhenSoundEventsAreOn) {
  App();
  ASSERT_TRUE(load_ffmpeg(true, true)) << "FFmpeg 5.1 libraries must be installed";
  const TInstall& install = Installed();
  ASSERT_TRUE(install.Done) << install.Log;
  const fs::path sounds = install.Prefix / "share/zel-media-player/Common/Sounds";
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  TUiDispatcherScope installed{ui};
  for (const TEventSound& e : {
           TEventSound{"OnNewVersion_0409.ogg", &TZelSettings::SetOnNewVersion_EventFile,
                       &TZelSettings::Play_OnNewVersion_Event},
           TEventSound{"OnOperationComplete_0409.ogg", &TZelSettings::SetOnOperationComplete_EventFile,
                       &TZelSettings::Play_OnOperationComplete_Event},
           TEventSound{"OnProblemDetected_0409.ogg", &TZelSettings::SetOnProblem_EventFile,
                       &TZelSettings::Play_OnProblem_Event},
           TEventSound{"OnQuestion_0409.ogg", &TZelSettings::SetOnQuestion_EventFile,
                       &TZelSettings::Play_OnQuestion_Event},
           TEventSound{"OnWritableMediaRequired_0409.ogg",
                       &TZelSettings::SetOnWritableMediaRequired_EventFile,
                       &TZelSettings::Play_OnWritableMediaRequired_Event},
       }) {
    SCOPED_TRACE(e.File);
    for (const bool on : {false, true}) {
      auto device = std::make_unique<TCaptureAudioDevice>(nullptr, TAudioDeviceCaps{2, false});
      TCaptureAudioDevice* captured = device.get();
      TAudioFile player(std::move(device));
      TZelSettings settings;
      ConnectEventSounds(settings, player);
      int finished = 0;
      settings.OnSoundEventFinished = [&](TZelSettings&) { ++finished; };
      settings.SetPlaySoundEvents(on);
      (settings.*e.Set)((sounds / e.File).string());
      (settings.*e.Play)();  // waits for the end
      WaitUntil(
          [&] {
            ui->ProcessQueued();
            return finished != 0;
          },
          10ms);
      EXPECT_EQ(finished, 1) << "sound events " << (on ? "on" : "off");
      const std::vector<int16_t> samples = captured->RecordedAs<int16_t>();
      if (!on) {
        EXPECT_TRUE(samples.empty());
        continue;
      }
      // The sounds last 0.42 to 0.65 seconds at 48000 Hz, stereo, at about half of full scale.
      const double seconds = double(samples.size()) / 2 / 48000;
      EXPECT_GT(seconds, 0.3);
      EXPECT_LT(seconds, 0.9);
      int peak = 0;
      for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
      EXPECT_GT(peak, 32767 / 4);
    }
  }
}

TEST(DebianPackage, ListsTheInstalledFilesAndItsPlayerPlaysFromAThrowAwayRoot) {
  const fs::path out = RunFolder("package");
  int status = 0;
  const std::string log =
      RunCommand("cpack -G DEB --config " + Quote((BuildTree() / "CPackConfig.cmake").string()) + " -B " +
                     Quote(out.string()) + " 2>&1",
                 &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << log;

  const std::string contents = RunCommand("dpkg -c " + Quote(deb.string()) + " 2>&1");
  for (const char* file : {"./usr/bin/zel-media-player", "./usr/share/applications/zel-media-player.desktop",
                           "./usr/share/metainfo/org.zel.ZelMediaPlayer.metainfo.xml",
                           "./usr/share/mime/packages/zel-media-player.xml",
                           "./usr/share/icons/hicolor/scalable/apps/zel-media-player.svg",
                           "./usr/share/icons/hicolor/48x48/apps/zel-media-player.png",
                           "./usr/share/zel-media-player/Lang/Qar_original.ini",
                           "./usr/share/zel-media-player/Lang/Qar_France.ini",
                           "./usr/share/zel-media-player/Lang/Qar_Germany.ini",
                           "./usr/share/zel-media-player/Common/Sounds/OnProblemDetected_0409.ogg"})
    EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file << " not in\n"
                                                                                << contents;
  // FFmpeg is loaded at run time: the package names its libraries itself; Qt comes from the
  // libraries the program links.
  const std::string depends = RunCommand("dpkg-deb -f " + Quote(deb.string()) + " Depends 2>&1");
  for (const char* library :
       {"libavformat59", "libavcodec59", "libavutil57", "libswscale6", "libswresample4", "libqt6widgets6"})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;

  const fs::path root = RunFolder("package_root");
  ASSERT_EQ(RunCommand("dpkg -x " + Quote(deb.string()) + " " + Quote(root.string()) + " 2>&1", &status), "");
  const std::string clip = Clip("a.mkv");
  ForgetEarlierRuns();
  TPlayer player = StartHeld((root / "usr/bin/zel-media-player").string(), {clip});
  ASSERT_NE(player.pid, -1);
  EXPECT_TRUE(WaitForLogLine(player, "Playing file: '" + clip + "'"));
  EXPECT_TRUE(WaitForLogLine(
      player, "OnProblem_EventFile: " +
                  (root / "usr/share/zel-media-player/Common/Sounds/OnProblemDetected_0409.ogg").string()));
  status = CloseAndWait(player);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zel::test
