// The road's end: the player as `make run ARGS=film.mkv` starts it, on a fresh XDG tree and a
// private X server without a window manager, playing a long clip with a second one in its
// playlist, driven by real X input (xdotool through the X test extension): a click on the seek
// bar, the wheel over the volume bar, full screen by a double-click with its bars fading and
// coming back, Escape, the menu by a right click and its Exit entry by the keyboard. Each step
// is checked on pictures of the screen; after the close, by the exit code, the log and what
// the player stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <QImage>
#include <QRect>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player_run.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A private X server for the run (Xvfb, started and ended by the test): no window manager
// places or frames the windows, and nothing of a desktop gets in the way.
class TXServer {
 public:
  TXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) FDisplay = ":" + number;
  }
  ~TXServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  const std::string& Display() const { return FDisplay; }  // empty: no server

 private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// The display every command of the run talks to.
std::string gDisplay;

// A command on the run's display, bounded in time; its standard output.
std::string OnDisplay(const std::string& command, int* status = nullptr) {
  return RunCommand("DISPLAY=" + gDisplay + " timeout 60 " + command, status);
}

// xdotool with its arguments; its standard output. A failure is reported.
std::string Xdo(const std::string& args) {
  int status = 0;
  const std::string out = OnDisplay("xdotool " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool " << args << ": " << out;
  return out;
}

std::string At(const QPoint& p) {
  return std::to_string(p.x()) + " " + std::to_string(p.y());
}

// The bounds of an X window as the X server has them (no window manager frames it).
// A window that may have gone meanwhile (a hint) is asked for with mayBeGone: no failure then.
QRect WindowBounds(const std::string& id, bool mayBeGone = false) {
  const std::string command = "getwindowgeometry --shell " + id;
  const std::string out = mayBeGone ? OnDisplay("xdotool " + command + " 2>/dev/null") : Xdo(command);
  auto value = [&](const char* key) {
    std::smatch m;
    const std::regex r(std::string("(^|\n)") + key + "=(-?[0-9]+)");
    return std::regex_search(out, m, r) ? std::stoi(m[2]) : -1;
  };
  return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

// The process's visible top-level X windows, by id: not the native windows inside them, such as
// the one the pictures go to.
std::vector<std::string> VisibleWindows(pid_t pid) {
  // search answers 1 while nothing matches: no failure here.
  const std::string out =
      OnDisplay("xdotool search --maxdepth 1 --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// The main window: the visible one named after the player, once it shows.
std::string MainWindow(pid_t pid) {
  std::string main;
  WaitUntil(
      [&] {
        for (const std::string& id : VisibleWindows(pid))
          if (OnDisplay("xdotool getwindowname " + id + " 2>/dev/null").find("Zel Media Player") !=
              std::string::npos)
            return !(main = id).empty();
        return false;
      },
      milliseconds(100));
  return main;
}

// The exit status once the process ends by itself; -1 while it still runs at the bound of a
// state wait.
int ExitWithin(const TRun& run) {
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(run.pid, &status, WNOHANG) == run.pid; }, milliseconds(50));
  return ended ? status : -1;
}

// Light neutral grey or white: the backgrounds of the bars and the playlist, never black nor
// a colour of the clip.
bool Light(QRgb p) {
  const int lo = std::min({qRed(p), qGreen(p), qBlue(p)}), hi = std::max({qRed(p), qGreen(p), qBlue(p)});
  return lo >= 200 && hi - lo <= 24;
}

// The share of light pixels on row y from x0 to x1 (exclusive).
double LightShare(const QImage& image, int y, int x0, int x1) {
  int light = 0;
  for (int x = x0; x < x1; ++x) light += Light(image.pixel(x, y));
  return double(light) / std::max(1, x1 - x0);
}

// The light blue of the seek bar's played part (no colour of the clip's test pattern).
bool Played(QRgb p) {
  return qRed(p) >= 120 && qGreen(p) - qRed(p) >= 20 && qBlue(p) - qGreen(p) >= 20 && qBlue(p) > 230;
}

// The blue ring of the volume bar's knob.
bool KnobBlue(QRgb p) {
  return qBlue(p) > 200 && qRed(p) < 120 && qGreen(p) < 120;
}

// The pixels of area (within the image) that pass test: their bounds and centre; an empty
// rectangle when none does.
struct TFound {
  QRect bounds;
  QPoint centre{-1, -1};
};
TFound Find(const QImage& image, const QRect& area, bool (*test)(QRgb)) {
  TFound found;
  long sx = 0, sy = 0, n = 0;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (test(image.pixel(x, y))) {
        found.bounds |= QRect(x, y, 1, 1);
        sx += x;
        sy += y;
        ++n;
      }
  if (n) found.centre = QPoint(int(sx / n), int(sy / n));
  return found;
}

// The most frequent colour of area and its share.
std::pair<QRgb, double> CommonColour(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
  std::pair<QRgb, int> best{0, 0};
  for (const auto& [colour, n] : counts)
    if (n > best.second) best = {colour, n};
  return {best.first, double(best.second) / std::max(1, r.width() * r.height())};
}

// The share of pixels of area that differ between two pictures by more than a rounding.
double ChangedShare(const QImage& a, const QImage& b, const QRect& area) {
  int changed = 0;
  const QRect r = area & a.rect() & b.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      changed += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                           std::abs(qBlue(p) - qBlue(q))}) > 40;
    }
  return double(changed) / std::max(1, r.width() * r.height());
}

// The stored resume point of file in seconds (an 80-bit extended in hex, as the player writes
// it); -1 when there is none.
double ResumePoint(const std::string& file) {
  for (const auto& e : fs::recursive_directory_iterator(LogFolder())) {
    if (e.path().filename() != "autoresume.xml") continue;
    std::ifstream in(e.path());
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::regex entry("<FileName>([^<]*)</FileName>\\s*<Position>([0-9A-F]{20})</Position>");
    for (std::sregex_iterator i(xml.begin(), xml.end(), entry), end; i != end; ++i) {
      if ((*i)[1] != file) continue;
      const std::string hex = (*i)[2];
      unsigned char bytes[16] = {};
      for (size_t b = 0; b < 10; ++b)
        bytes[b] = static_cast<unsigned char>(std::stoi(hex.substr(2 * b, 2), nullptr, 16));
      long double seconds = 0;
      static_assert(sizeof(long double) >= 10, "the x87 extended format");
      std::memcpy(&seconds, bytes, 10);
      return double(seconds);
    }
  }
  return -1;
}

class PlayerRoadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xdotool", "Xvfb"})
      ASSERT_EQ(RunCommand(std::string("command -v ") + tool + " >/dev/null && echo yes"), "yes\n")
          << tool << " is missing (scripts/install-deps installs it)";
    Server = std::make_unique<TXServer>();
    ASSERT_FALSE(Server->Display().empty()) << "Xvfb did not start";
    gDisplay = Server->Display();
    // A fresh tree: nothing of the tests before.
    for (const char* root : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      fs::remove_all(fs::path(std::getenv(root)) / "zel");
    Shots = fs::path(std::getenv("ZEL_TEST_ROOT")) / "road_run";
    fs::create_directories(Shots);
  }

  // A picture of the screen, kept under name for a look.
  QImage Shot(const char* name, bool pointer = false) {
    return ScreenPicture(gDisplay, (Shots / (std::string(name) + ".png")).string(), pointer);
  }
  // Whether the pointer shows at p: the screen drawn with it differs there from the screen
  // without it (only a small square is compared: the picture may move between the two).
  bool PointerShows(const char* name, const QPoint& p) {
    const QRect around(p, QSize(12, 12));  // the arrow's tip is at the point
    const QImage with = Shot((std::string(name) + "_pointer").c_str(), true), without = Shot(name);
    return ChangedShare(with, without, around) > 0.1;
  }
  // Pictures until the pointer shows at p, or no longer does (within the bound of a state
  // wait); whether it came to that.
  bool PointerComesTo(const char* name, const QPoint& p, bool shown) {
    return WaitUntil([&] { return PointerShows(name, p) == shown; }, milliseconds(100));
  }
  // Pictures until check holds for one (within the bound of a state wait); that picture, or the
  // last taken.
  QImage ShotWhen(const char* name, const std::function<bool(const QImage&)>& check) {
    QImage image;
    WaitUntil(
        [&] {
          image = Shot(name);
          return !image.isNull() && check(image);
        },
        milliseconds(100));
    return image;
  }

  // The screen filmed while during() runs and some seconds after: five pictures a second, each
  // taken twice at once (with the pointer drawn, then without), kept under name. Filming goes on
  // by itself, so a state that lasts only a moment is caught however slowly this process and the
  // player are given the processor.
  std::vector<std::pair<QImage, QImage>> Film(const char* name, const std::function<void()>& during,
                                              int seconds = 10) {
    const fs::path dir = Shots / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "with");
    fs::create_directories(dir / "without");
    const std::string grab = " -f x11grab -framerate 5 -i " + Quote(gDisplay);
    const std::string out = " -t " + std::to_string(seconds) + " -compression_level 0 ";
    const int started = std::system(
        ("(DISPLAY=" + gDisplay + " timeout 300 ffmpeg -hide_banner -loglevel error -y -draw_mouse 1" + grab +
         " -draw_mouse 0" + grab + " -map 0:v" + out + Quote((dir / "with/%03d.png").string()) + " -map 1:v" +
         out + Quote((dir / "without/%03d.png").string()) + "; touch " + Quote((dir / "done").string()) +
         ") >/dev/null 2>&1 &")
            .c_str());
    EXPECT_EQ(started, 0) << "the screen's film did not start";
    const auto exists = [&](const char* file) { return fs::exists(dir / file); };
    WaitUntil([&] { return (exists("with/001.png") && exists("without/001.png")) || exists("done"); },
              milliseconds(50));
    during();
    WaitUntil([&] { return exists("done"); }, milliseconds(100));
    EXPECT_TRUE(exists("done")) << "the screen's film did not end";
    std::vector<std::pair<QImage, QImage>> pictures;
    for (int i = 1;; ++i) {
      char file[16];
      std::snprintf(file, sizeof file, "%03d.png", i);
      const QImage with(QString::fromStdString((dir / "with" / file).string()));
      const QImage without(QString::fromStdString((dir / "without" / file).string()));
      if (with.isNull() || without.isNull()) break;
      pictures.emplace_back(with.convertToFormat(QImage::Format_RGB32),
                            without.convertToFormat(QImage::Format_RGB32));
    }
    return pictures;
  }

  std::unique_ptr<TXServer> Server;
  fs::path Shots;
};

TEST_F(PlayerRoadRun, AClipWithItsPlaylistSeeksTakesTheWheelFadesInFullScreenOpensTheMenuAndExits) {
  const std::string film = Clip("long.mkv"), second = Clip("a.mkv");
  const QStringList screen = QString::fromStdString(Xdo("getdisplaygeometry")).split(' ');
  ASSERT_EQ(screen.size(), 2);
  const QRect monitor(0, 0, screen[0].toInt(), screen[1].toInt());
  // The pointer starts off the window, so that nothing moves over the video unasked.
  Xdo("mousemove 0 0");

  std::vector<std::string> env = kNoBuses;
  env.insert(env.end(), {"DISPLAY=" + gDisplay, "QT_QPA_PLATFORM=xcb"});
  TRun run = StartHeld({film, second}, env);
  ASSERT_NE(run.pid, -1);
  // Whatever happens, the player does not outlive the test: one that did not end by itself
  // is closed by the end of its input, or killed.
  int status = -1;
  struct TEnd {
    TRun& run;
    const int& status;
    ~TEnd() {
      if (status == -1) {
        WaitAtMost(run);
        return;
      }
      close(run.in);
      close(run.out);
    }
  } end{run, status};
  ASSERT_TRUE(WaitForLogLine(run, "Playing file: '" + film + "'"));
  const std::string main = MainWindow(run.pid);
  ASSERT_FALSE(main.empty()) << "no window of the player shows";

  // 1. The window opens in the middle of the screen at its least size, the side bar shows the
  // playlist of two (its light tree fills the window's left part), and the clip plays: its
  // picture changes.
  const QRect window = WindowBounds(main);
  EXPECT_EQ(window, QRect(monitor.width() / 2 - 400, monitor.height() / 2 - 565 / 2, 800, 565));
  const auto sideBar = [&](const QImage& i) {
    return LightShare(i, window.center().y(), window.left() + 10, window.left() + window.width() / 4);
  };
  const QImage opened = ShotWhen("1_opened", [&](const QImage& i) { return sideBar(i) > 0.9; });
  ASSERT_FALSE(opened.isNull());
  EXPECT_GT(sideBar(opened), 0.9) << "no side bar with the playlist";
  const QRect video(window.left() + window.width() / 2, window.top() + 60, window.width() / 2 - 10,
                    window.height() - 160);
  const QImage playing =
      ShotWhen("1_playing", [&](const QImage& i) { return ChangedShare(opened, i, video) > 0.002; });
  EXPECT_GT(ChangedShare(opened, playing, video), 0.002) << "the picture stands still";

  // 2. A click on the seek bar. The bar is found by its played part (at the left end of its
  // track while the clip starts), the volume bar by its knob, both on the control bar.
  const QRect controls(window.left(), window.bottom() - 47, window.width(), 48);
  const QRect buttons(window.left() + window.width() * 3 / 5, window.bottom() - 39, window.width() * 2 / 5,
                      40);
  const QImage before = ShotWhen("2_before_seek", [&](const QImage& i) {
    return !Find(i, controls, Played).bounds.isEmpty() && !Find(i, buttons, KnobBlue).bounds.isEmpty();
  });
  const TFound played = Find(before, controls, Played);
  const TFound knob = Find(before, buttons, KnobBlue);
  ASSERT_FALSE(played.bounds.isEmpty()) << "no seek bar";
  ASSERT_FALSE(knob.bounds.isEmpty()) << "no volume bar";
  // A third of the way from the track's left end to the window's right edge: well inside
  // the track, and past the first minute of the clip.
  const int seekRow = played.bounds.center().y(), trackLeft = played.bounds.left();
  const QPoint seekAt(trackLeft + (window.right() - trackLeft) / 3, seekRow);
  ASSERT_LT(seekAt.x(), knob.centre.x() - 100);
  // Entering the window over the control bar leaves the side bar where it is.
  Xdo("mousemove " + At(seekAt) + " click 1");
  const auto playedTo = [&](const QImage& i) {
    return Find(i, QRect(trackLeft, seekRow, seekAt.x() - trackLeft, 1), Played).bounds.width();
  };
  // The played part reaches the click, but for the time written over the bar there.
  const int reach = (seekAt.x() - trackLeft) * 3 / 4;
  const QImage sought = ShotWhen("2_sought", [&](const QImage& i) { return playedTo(i) > reach; });
  // Before the click the clip had played far less than that (a loaded machine may have played a
  // little more of it than an idle one).
  EXPECT_LT(playedTo(before), reach / 2);
  EXPECT_GT(playedTo(sought), reach) << "the seek bar did not follow the click";

  // 3. Four notches of the wheel away from the user over the volume bar; then the pointer
  // rests on the picture: the side bar rolls away, and the knob shows further right.
  // The pointer is over the knob before the wheel turns, and the knob has moved before the
  // pointer leaves.
  Xdo("mousemove --sync " + At(knob.centre));
  Xdo("click --repeat 4 --delay 50 4");
  const auto knobX = [&](const QImage& i) { return Find(i, buttons, KnobBlue).centre.x(); };
  const QImage turned = ShotWhen("3_turned", [&](const QImage& i) { return knobX(i) > knob.centre.x() + 4; });
  EXPECT_GT(knobX(turned), knob.centre.x() + 4) << "the wheel did not move the knob";
  const QPoint onVideo(window.left() + window.width() * 2 / 3, window.center().y());
  Xdo("mousemove " + At(onVideo));
  const QImage louder = ShotWhen(
      "3_louder", [&](const QImage& i) { return knobX(i) > knob.centre.x() + 4 && sideBar(i) < 0.5; });
  EXPECT_GT(knobX(louder), knob.centre.x() + 4) << "the knob stayed at " << knob.centre.x();
  EXPECT_LT(sideBar(louder), 0.5) << "the side bar stays";

  // 4. Full screen by a double-click on the picture: the window takes the screen and its bars
  // slide away.
  Xdo("click --repeat 2 --delay 80 1");
  const auto bottomBar = [&](const QImage& i) {
    return LightShare(i, monitor.bottom() - 4, 0, monitor.width());
  };
  const auto topBar = [&](const QImage& i) { return LightShare(i, 4, 0, monitor.width()); };
  const QImage faded = ShotWhen("4_full_screen_faded", [&](const QImage& i) {
    return i.size() == monitor.size() && bottomBar(i) < 0.2 && topBar(i) < 0.2;
  });
  EXPECT_EQ(WindowBounds(main), monitor);
  EXPECT_LT(bottomBar(faded), 0.2) << "the control bar stays";
  EXPECT_LT(topBar(faded), 0.2) << "the top bar stays";
  // With the bars the pointer goes (a moment after them).
  EXPECT_TRUE(PointerComesTo("4_pointer", onVideo, false)) << "the pointer stays over the faded picture";

  // 5. A move of more than two pixels over the picture brings both bars and the pointer back.
  // They stay for two seconds only, so the screen is filmed across the move: some picture shows
  // both bars, and the pointer where the move took it.
  const QPoint moved = onVideo + QPoint(10, 10);
  const auto filmed = Film("5_back", [&] { Xdo("mousemove_relative 10 10"); });
  ASSERT_FALSE(filmed.empty()) << "no film of the screen";
  QImage back = filmed.back().second;
  bool barsBack = false, pointerBack = false;
  for (const auto& [with, without] : filmed) {
    if (bottomBar(without) <= 0.8 || topBar(without) <= 0.8 || bottomBar(with) <= 0.8) continue;
    barsBack = true;
    back = without;
    if (ChangedShare(with, without, QRect(moved, QSize(12, 12))) > 0.1) {
      pointerBack = true;
      break;
    }
  }
  EXPECT_TRUE(barsBack) << "no bars after the move";
  EXPECT_GT(bottomBar(back), 0.8) << "no control bar after the move";
  EXPECT_GT(topBar(back), 0.8) << "no top bar after the move";
  EXPECT_TRUE(pointerBack) << "no pointer after the move";

  // 6. Left alone over the picture, the bars go again after their stay (2 s).
  const QImage again = ShotWhen("6_faded_again", [&](const QImage& i) { return bottomBar(i) < 0.2; });
  EXPECT_LT(bottomBar(again), 0.2) << "the bars stay after their time";

  // 7. Escape leaves full screen: the window comes back to its bounds, the control bar under
  // the picture with the knob where the wheel put it.
  Xdo("key Escape");
  const QRect bottomRow(window.left(), window.bottom() - 4, window.width(), 1);
  const QImage windowed = ShotWhen("7_windowed", [&](const QImage& i) {
    return LightShare(i, bottomRow.y(), bottomRow.left(), bottomRow.right()) > 0.8;
  });
  EXPECT_EQ(WindowBounds(main), window);
  EXPECT_GT(LightShare(windowed, bottomRow.y(), bottomRow.left(), bottomRow.right()), 0.8)
      << "the control bar is not at the window's bottom";
  EXPECT_EQ(knobX(windowed), knobX(louder));

  // 8. A right click on the picture opens the menu there: a window of its own, in the menu's
  // dark grey.
  const QPoint menuAt(window.center().x(), window.center().y());
  Xdo("mousemove " + At(menuAt) + " click 3");
  // The largest window besides the main one (a hint may show too).
  QRect menuBounds;
  WaitUntil(
      [&] {
        for (const std::string& id : VisibleWindows(run.pid))
          if (const QRect r = WindowBounds(id, true); id != main && r.height() > menuBounds.height())
            menuBounds = r;
        return menuBounds.height() > 250;
      },
      milliseconds(100));
  ASSERT_FALSE(menuBounds.isEmpty()) << "no menu opened";
  EXPECT_LE((menuBounds.topLeft() - menuAt).manhattanLength(), 2);
  EXPECT_GT(menuBounds.height(), 250);  // its fifteen entries
  const QImage opening =
      ShotWhen("8_menu", [&](const QImage& i) { return CommonColour(i, menuBounds).second > 0.5; });
  const auto [colour, share] = CommonColour(opening, menuBounds);
  EXPECT_GT(share, 0.5);
  EXPECT_LE(std::max({qRed(colour), qGreen(colour), qBlue(colour)}) -
                std::min({qRed(colour), qGreen(colour), qBlue(colour)}),
            8);
  EXPECT_GE(qRed(colour), 30);
  EXPECT_LE(qRed(colour), 110);

  // 9. Up takes the menu's last entry, Exit; Return runs it. The player ends by itself.
  // Return only once the entry is chosen: the last entry's band shows the choice's colour.
  const QRect lastEntry(menuBounds.left() + 4, menuBounds.bottom() - menuBounds.height() / 15,
                        menuBounds.width() - 8, menuBounds.height() / 15 - 4);
  Xdo("key Up");
  const QImage chosen =
      ShotWhen("9_exit_chosen", [&](const QImage& i) { return ChangedShare(opening, i, lastEntry) > 0.3; });
  EXPECT_GT(ChangedShare(opening, chosen, lastEntry), 0.3) << "the menu's last entry was not chosen";
  Xdo("key Return");
  status = ExitWithin(run);
  ASSERT_NE(status, -1) << "the player did not end after Exit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The log of the session: the clips, no error, and no crash log left.
  const auto lines = LogLines(LogFolder() + "/ZelMediaPlayer.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("Log session stop"), std::string::npos);
  for (const std::string& clip : {film, second}) EXPECT_NE(LineOf(lines, "Added line: \"" + clip + "\""), -1);
  EXPECT_NE(LineOf(lines, "\tPlaying file: '" + film + "'"), -1);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.find("\tError") == std::string::npos && line.find("\tCritical") == std::string::npos)
        << line;
  for (const auto& e : fs::directory_iterator(LogFolder()))
    EXPECT_EQ(e.path().filename().string().rfind("ZelMediaPlayer.crash_PID", 0), std::string::npos)
        << e.path();

  // What it stored: the volume the wheel set (100 + 4 x 5), the windowed bounds, and a resume
  // point past the first minute that only the seek can explain (the clip ran some ten seconds).
  EXPECT_EQ(StoredValue("Volume"), 120);
  EXPECT_EQ(
      QRect(StoredValue("FrmLeft"), StoredValue("FrmTop"), StoredValue("FrmWidth"), StoredValue("FrmHeight")),
      window);
  const double resume = ResumePoint(film);
  EXPECT_GT(resume, 60);
  EXPECT_LT(resume, 540);
}

}  // namespace
}  // namespace zel::test
