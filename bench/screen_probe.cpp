// The screen probe of the player benchmark (bench/player_vs_mpv.py): reads pixels of the X
// screen and sends keys, so that both players are timed from the outside the same way.
//
// The benchmark's clips carry a grey block in the middle of the picture whose level steps up
// every two seconds (luma 40 + 5 n in segment n, n counted modulo kLevels, so that the level
// after 39 is 0 again). The probe finds the block and reads its level; "one level up" and "N
// levels on" count modulo kLevels.
//
//   screen_probe locate SECONDS       two grabs of the whole screen 2.5 s apart: the block is
//                                     the area that stays flat grey and steps up one level;
//                                     prints "x y w h" of it, or "none"
//   screen_probe save FILE.ppm        the whole screen, to look at
//   screen_probe watch X Y SECONDS    prints "T LEVEL" (T monotonic seconds) at the start and on
//                                     every change of the level read at (X, Y); -1: no block
//   screen_probe seek X Y N KEY       N times: waits for the level to step up, 0.7 s more, presses
//                                     KEY, and prints "T0 SECONDS FROM TO OFF": the time from the
//                                     key to the first level 4 to 20 segments on, and how far
//                                     the landing lies from the place 10 s on from the key, in
//                                     seconds, read from when the level steps up next (the landing
//                                     is that much further into its segment than the key was);
//                                     "T0 timeout FROM -1 nan" when it did not land
//
// Times are CLOCK_MONOTONIC, the clock the benchmark reads for the start of each player.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct TRgb {
  int r, g, b;
};

bool Grey(const TRgb& c) {
  return std::abs(c.r - c.g) <= 6 && std::abs(c.b - c.g) <= 6;
}

// The levels of the grey block, from luma 40 to 235.
constexpr int kLevels = 40;

// The segment a grey reads as, or -1. Luma 40 + 5 n shows as about 1.164 (24 + 5 n).
int LevelOf(const TRgb& c) {
  if (!Grey(c)) return -1;
  const double n = ((c.r + c.g + c.b) / 3.0 / 1.164 - 24.0) / 5.0;
  const int level = int(std::lround(n));
  if (level < 0 || level >= kLevels || std::fabs(n - level) > 0.35) return -1;
  return level;
}

// How many levels b lies on from a (both readable), modulo kLevels.
int LevelsOn(int a, int b) {
  return (b - a + kLevels) % kLevels;
}

class TScreen {
 public:
  TScreen() {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) {
      std::fprintf(stderr, "screen_probe: no X display\n");
      std::exit(2);
    }
    FRoot = DefaultRootWindow(FDisplay);
    XWindowAttributes a;
    XGetWindowAttributes(FDisplay, FRoot, &a);
    FWidth = a.width;
    FHeight = a.height;
  }
  ~TScreen() { XCloseDisplay(FDisplay); }

  int width() const { return FWidth; }
  int height() const { return FHeight; }

  TRgb Pixel(int x, int y) {
    XImage* img = XGetImage(FDisplay, FRoot, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {0, 0, 0};
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  }

  std::vector<TRgb> Grab() {
    std::vector<TRgb> out(size_t(FWidth) * FHeight);
    XImage* img = XGetImage(FDisplay, FRoot, 0, 0, FWidth, FHeight, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < FHeight; ++y)
      for (int x = 0; x < FWidth; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        out[size_t(y) * FWidth + x] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
      }
    XDestroyImage(img);
    return out;
  }

  // Moves the pointer to (x, y) first: without a window manager the keys go to the window
  // under the pointer.
  void Key(int x, int y, const char* name) {
    XTestFakeMotionEvent(FDisplay, -1, x, y, CurrentTime);
    const KeyCode code = XKeysymToKeycode(FDisplay, XStringToKeysym(name));
    XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
    XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
    XFlush(FDisplay);
  }

 private:
  Display* FDisplay;
  Window FRoot;
  int FWidth = 0, FHeight = 0;
};

void Pause(double seconds) {
  usleep(useconds_t(seconds * 1e6));
}

int Locate(TScreen& s, double seconds) {
  const double end = Now() + seconds;
  while (Now() < end) {
    const std::vector<TRgb> a = s.Grab();
    Pause(2.5);
    const std::vector<TRgb> b = s.Grab();
    const int w = s.width(), h = s.height();
    // A block pixel is flat grey in both grabs, one level up in the second.
    std::vector<char> hit(a.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
      const int la = LevelOf(a[i]), lb = LevelOf(b[i]);
      hit[i] = la >= 0 && lb >= 0 && LevelsOn(la, lb) == 1;
    }
    // Kept when the 5 x 5 square around it is all hits, so stray pixels of the moving picture
    // around the block do not count.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        bool all = true;
        for (int dy = -2; dy <= 2 && all; ++dy)
          for (int dx = -2; dx <= 2 && all; ++dx) all = hit[size_t(y + dy) * w + x + dx];
        if (!all) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    if (x1 >= 0 && x1 - x0 > 8 && y1 - y0 > 8) {
      // The eroded box is 2 pixels smaller on each side.
      std::printf("%d %d %d %d\n", x0 - 2, y0 - 2, x1 - x0 + 5, y1 - y0 + 5);
      return 0;
    }
  }
  std::printf("none\n");
  return 1;
}

int Save(TScreen& s, const char* path) {
  const std::vector<TRgb> a = s.Grab();
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", s.width(), s.height());
  for (const TRgb& c : a) {
    const unsigned char px[3] = {(unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b};
    std::fwrite(px, 1, 3, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int Watch(TScreen& s, int x, int y, double seconds) {
  const double end = Now() + seconds;
  int last = -2;
  while (Now() < end) {
    const int level = LevelOf(s.Pixel(x, y));
    if (level != last) {
      std::printf("%.4f %d\n", Now(), level);
      std::fflush(stdout);
      last = level;
    }
    Pause(0.001);
  }
  return 0;
}

// Waits up to `seconds` for the level at (x, y) to step up from a readable level; the time of
// the step, or a negative value.
double NextStep(TScreen& s, int x, int y, double seconds) {
  const double give_up = Now() + seconds;
  int last = LevelOf(s.Pixel(x, y));
  while (Now() < give_up) {
    const int level = LevelOf(s.Pixel(x, y));
    if (last >= 0 && level >= 0 && LevelsOn(last, level) == 1) return Now();
    if (level >= 0) last = level;
    Pause(0.001);
  }
  return -1;
}

int Seek(TScreen& s, int x, int y, int count, const char* key) {
  // A step of the level is the start of a segment: the key comes kIntoSegment into one, and an
  // exact seek of 10 s (five whole segments) lands as far into its own segment.
  constexpr double kIntoSegment = 0.7, kSegment = 2.0;
  double step = NextStep(s, x, y, 10);
  for (int i = 0; i < count; ++i) {
    if (step < 0) {
      std::printf("%.4f timeout -1 -1 nan\n", Now());
      return 1;
    }
    Pause(std::max(0.0, step + kIntoSegment - Now()));
    const int from = LevelOf(s.Pixel(x, y));
    const double t0 = Now();
    const double into = t0 - step;
    s.Key(x, y, key);
    int to = -1;
    double landed = -1;
    while (Now() - t0 < 5) {
      const int level = LevelOf(s.Pixel(x, y));
      // Ten seconds on is five levels on; a landing nearer than 4 or beyond 20 is not this seek's.
      if (from >= 0 && level >= 0 && LevelsOn(from, level) >= 4 && LevelsOn(from, level) <= 20) {
        to = level;
        landed = Now();
        break;
      }
      Pause(0.001);
    }
    if (to < 0) {
      std::printf("%.4f timeout %d -1 nan\n", t0, from);
      std::fflush(stdout);
      step = NextStep(s, x, y, 10);
      continue;
    }
    // The landed picture stays until the next step: it lay kSegment - (step - landed) into its
    // segment. The clock of a landing starts when it is drawn, so the lateness of the landing
    // does not count.
    step = NextStep(s, x, y, kSegment + 1);
    const double off = step < 0 ? NAN : (kSegment - (step - landed)) - into;
    std::printf("%.4f %.4f %d %d %.3f\n", t0, landed - t0, from, to, off);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TScreen screen;
  if (mode == "locate" && argc == 3) return Locate(screen, std::atof(argv[2]));
  if (mode == "save" && argc == 3) return Save(screen, argv[2]);
  if (mode == "watch" && argc == 5)
    return Watch(screen, std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "seek" && argc == 6)
    return Seek(screen, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  std::fprintf(stderr,
               "usage: screen_probe locate SECONDS | save FILE | watch X Y SECONDS | seek X Y N KEY\n");
  return 2;
}
