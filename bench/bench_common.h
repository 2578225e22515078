#pragma once
// What every benchmark of this folder shares: the detailed test picture, the rotating sets
// that make pictures come from memory, the machine's load and cache size, medians of the
// repetitions, and the comparison line with its quality fields and goals.
//
// A comparison line starts `NAME: ours RATE UNIT, ffmpeg RATE UNIT, ratio R` and goes on with
// `; ffmpeg flags ...; threads N each; from memory|cached; quality ...; goal ...`. When either
// side failed its quality check the ratio reads FAIL.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "foundation/task_pool.h"
#include "picture/zel_picture_base.h"

namespace zel::bench {

// --- The machine -------------------------------------------------------------------------

inline std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

// Bytes of the last-level cache as this processor's record gives it (glibc's figure on some
// virtual machines is the host's), 32 MiB when nothing says.
inline int64_t LastLevelCacheBytes() {
  for (const char* path :
       {"/sys/devices/system/cpu/cpu0/cache/index3/size", "/sys/devices/system/cpu/cpu0/cache/index2/size"}) {
    std::ifstream f(path);
    int64_t v = 0;
    char unit = 0;
    if (f >> v >> unit && v > 0) return unit == 'M' ? v << 20 : unit == 'K' ? v << 10 : v;
  }
  for (int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
    const long v = sysconf(name);
    if (v > 0) return v;
  }
  return int64_t{32} << 20;
}

// Pictures in a rotating set whose sources and destinations together hold twice the
// last-level cache, so that each picture comes from memory as in playback.
inline int RotationLength(int64_t bytes_per_pair) {
  const int64_t want = 2 * LastLevelCacheBytes();
  return static_cast<int>(
      std::clamp<int64_t>((want + bytes_per_pair - 1) / std::max<int64_t>(bytes_per_pair, 1), 2, 256));
}

// The pool's own worker count, read before any benchmark changes it.
inline int PoolThreads() {
  static const int n = GlobalTaskPool().Getnb_thread();
  return n;
}

// Resizes the global pool (it is stopped first; the next task starts it again).
inline void UsePoolThreads(int n) {
  if (GlobalTaskPool().Getnb_thread() == n) return;
  GlobalTaskPool().ClosePool();
  GlobalTaskPool().Setnb_thread(n);
}

// --- Processes and clips -------------------------------------------------------------------

// CPU seconds of the whole process so far, every thread counted.
inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs a shell command and answers what it wrote on standard output.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  } else if (status) {
    *status = -1;
  }
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  return "'" + s + "'";
}

// An 8 s 1920x1080 25 fps H.264 clip (testsrc2, GOP 2 s) at path; its frame count by ffprobe,
// 0 when it could not be made.
inline int Make1080pClip(const std::string& path) {
  RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:d=8 -c:v libx264 "
      "-preset veryfast -crf 20 -g 50 -pix_fmt yuv420p " +
      ShellQuote(path) + " 2>&1");
  return std::atoi(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " +
                              ShellQuote(path))
                       .c_str());
}

// ffmpeg's own CPU seconds (utime + stime) decoding the clip's video to nothing on one thread;
// 0 when it failed.
inline double FfmpegDecodeCpuSeconds(const std::string& clip) {
  int status = 0;
  const std::string out = RunCommand("ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i " +
                                         ShellQuote(clip) + " -map 0:v -f null - 2>&1",
                                     &status);
  const size_t at = out.find("bench: utime=");
  double utime = 0, stime = 0;
  if (status != 0 || at == std::string::npos ||
      std::sscanf(out.c_str() + at, "bench: utime=%lfs stime=%lfs", &utime, &stime) != 2)
    return 0;
  return utime + stime;
}

// --- The detailed picture ----------------------------------------------------------------

// Deterministic value noise in 0..1 on an integer lattice.
inline double Hash01(int64_t x, int64_t y, int c) {
  uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
               static_cast<uint64_t>(c + 1) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// A picture with the detail of a photograph at (x, y) of a w x h frame, 0..1, channel c: a
// lit background with soft shading, hard-edged shapes, fine lines one and two pixels wide,
// a fine texture (foliage, fabric) and a patch of text-like strokes. The detail goes up to
// the pixel, so a kernel's exact taps, positions and rounding all show in the result.
inline double DetailedValue(int x, int y, int w, int h, int c) {
  const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
  double s = 0.5 + 0.18 * std::sin(6.2832 * (1.3 * u + 0.2 * c)) * std::cos(6.2832 * (0.9 * v - 0.1 * c));
  // Hard-edged shapes: discs and rotated rectangles.
  for (int k = 0; k < 6; ++k) {
    const double cx = 0.12 + 0.16 * k, cy = 0.25 + 0.5 * ((k * 3 + c) % 3) / 2.0, r = 0.05 + 0.02 * (k % 3);
    const double dx = (u - cx) * w / h, dy = v - cy;
    if (dx * dx + dy * dy < r * r) s += (k % 2 ? 0.22 : -0.2);
    const double a = 0.4 + 0.3 * k, ru = std::cos(a) * dx + std::sin(a) * (dy - 0.2);
    const double rv = -std::sin(a) * dx + std::cos(a) * (dy - 0.2);
    if (std::fabs(ru) < 0.06 && std::fabs(rv) < 0.015) s -= 0.18;
  }
  // Fine lines: every 37th column and 29th row one pixel wide, every 53rd column two.
  if (x % 37 == 5 || y % 29 == 3) s += 0.16;
  if (x % 53 < 2) s -= 0.14;
  // Fine texture in the lower third: noise at one and at two pixels.
  if (v > 0.66) {
    s += 0.14 * (Hash01(x, y, c) - 0.5);
    s += 0.12 * (Hash01(x / 2, y / 2, c + 7) - 0.5);
  }
  // Text-like strokes in the upper-right block: short dark bars on a light field.
  if (u > 0.6 && v < 0.3) {
    s = 0.75;
    if ((y / 3) % 4 != 3 && Hash01(x / 3, y / 12, c) < 0.45) s = 0.2;
  }
  return std::clamp(s, 0.0, 1.0);
}

// Fills planar YUV 4:2:0 with the detailed picture at studio levels with headroom (luma
// 40..210, chroma 48..208), so that the kernels' overshoot stays inside 16..235 and no
// side's clamping to the legal range is measured.
inline void FillDetailedYuv420(TZelPictureBase& p, int variant = 0) {
  const int w = p.width, h = p.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.data[0][static_cast<ptrdiff_t>(y) * p.linesize[0] + x] =
          static_cast<uint8_t>(std::lround(40 + 170 * DetailedValue(x + variant, y, w, h, 0)));
  for (int n = 1; n <= 2; ++n)
    for (int y = 0; y < p.plane_height(n); ++y)
      for (int x = 0; x < p.plane_width(n); ++x)
        p.data[n][static_cast<ptrdiff_t>(y) * p.linesize[n] + x] =
            static_cast<uint8_t>(std::lround(48 + 160 * DetailedValue(2 * x + variant, 2 * y, w, h, n)));
}

// Fills packed RGB (bytes per pixel 3 or 4, in the order B, G, R for 4 and R, G, B for 3;
// alpha 255) with the detailed picture over the full range.
inline void FillDetailedRgb(TZelPictureBase& p, int bytes_per_pixel, int variant = 0) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0] + bytes_per_pixel * x;
      for (int c = 0; c < 3; ++c) {
        const int at = bytes_per_pixel == 4 ? 2 - c : c;  // c: 0 red, 1 green, 2 blue
        px[at] = static_cast<uint8_t>(std::lround(255 * DetailedValue(x + variant, y, p.width, p.height, c)));
      }
      if (bytes_per_pixel == 4) px[3] = 255;
    }
}

// Copies the planes of a picture into another of the same geometry.
inline void CopyPicture(const TZelPictureBase& from, TZelPictureBase& to) {
  for (int n = 0; n < 4 && from.data[n] && to.data[n]; ++n)
    for (int y = 0; y < from.plane_height(n); ++y)
      std::copy_n(from.data[n] + static_cast<ptrdiff_t>(y) * from.linesize[n], from.plane_bytes(n),
                  to.data[n] + static_cast<ptrdiff_t>(y) * to.linesize[n]);
}

// An AVFrame over a picture's planes (the picture keeps the memory), for sws_scale_frame.
inline AVFrame* WrapFrame(const TZelPictureBase& p, int av_format) {
  AVFrame* f = av_frame_alloc();
  f->width = p.width;
  f->height = p.height;
  f->format = av_format;
  for (int n = 0; n < 4 && p.data[n]; ++n) {
    f->data[n] = p.data[n];
    f->linesize[n] = p.linesize[n];
    const size_t bytes = static_cast<size_t>(p.linesize[n]) * p.plane_height(n);
    f->buf[n] = av_buffer_create(
        p.data[n], bytes, [](void*, uint8_t*) {}, nullptr, 0);
  }
  return f;
}

// --- Quality -----------------------------------------------------------------------------

// PSNR of 8-bit samples against an exact (unrounded) reference, clamped to 0..255. Rounding
// alone to whole values gives about 59 dB where the picture is not flat (RoundingLimit).
inline double Psnr(const uint8_t* plane, int linesize, int w, int h, const std::vector<double>& exact) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double e = plane[static_cast<ptrdiff_t>(y) * linesize + x] -
                       std::clamp(exact[static_cast<size_t>(y) * w + x], 0.0, 255.0);
      se += e * e;
    }
  const double mse = se / (static_cast<double>(w) * h);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The PSNR of the exact result rounded to whole values: the best any 8-bit output reaches.
inline double RoundingLimit(int w, int h, const std::vector<double>& exact) {
  std::vector<uint8_t> rounded(exact.size());
  for (size_t i = 0; i < exact.size(); ++i)
    rounded[i] = static_cast<uint8_t>(std::lround(std::clamp(exact[i], 0.0, 255.0)));
  return Psnr(rounded.data(), w, w, h, exact);
}

// --- Rates -------------------------------------------------------------------------------

// Collects every repetition's items-per-second counter by benchmark name; the rate reported
// is the median of the repetitions.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the runs' lines go to logs as often as to a terminal.
  explicit TRateReporter(std::string counter) : ConsoleReporter(OO_None), FCounter(std::move(counter)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      if (auto it = r.counters.find(FCounter); it != r.counters.end())
        FRates[r.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Median rate of a benchmark, 0 when it did not run.
  double Rate(const std::string& name) const {
    const std::vector<double> v = Sorted(name);
    const size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  // "lowest-highest" of the repetitions' rates, divided by scale.
  std::string Spread(const std::string& name, double scale = 1) const {
    const std::vector<double> v = Sorted(name);
    if (v.empty()) return "none";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f-%.1f", v.front() / scale, v.back() / scale);
    return buf;
  }

 private:
  std::vector<double> Sorted(const std::string& name) const {
    auto it = FRates.find(name);
    if (it == FRates.end()) return {};
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string FCounter;
  std::map<std::string, std::vector<double>> FRates;
};

inline void CountRate(benchmark::State& state, const char* counter) {
  state.counters[counter] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Benchmark arguments: repetitions in random order, so that ours and FFmpeg's alternate while
// the machine's other load drifts (a later flag on the command line wins).
inline std::vector<char*> InterleavedArgs(int argc, char** argv) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave.data());
  return args;
}

// Runs the registered benchmarks with interleaved repetitions through `reporter` (none when
// `run` is false, after a failed quality check); gives the load average before and after.
struct TRunLoad {
  std::string before, after;
};
inline TRunLoad RunInterleaved(int argc, char** argv, TRateReporter& reporter, bool run = true) {
  std::vector<char*> args = InterleavedArgs(argc, argv);
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  TRunLoad load;
  load.before = LoadAverage();
  if (run) benchmark::RunSpecifiedBenchmarks(&reporter);
  load.after = LoadAverage();
  return load;
}

// --- The comparison line -----------------------------------------------------------------

struct TGoal {
  std::string text;  // e.g. "ratio >= 2"
  bool met = false;
};

struct TRow {
  std::string name;
  double ours = 0, ffmpeg = 0;  // rates
  std::string unit;
  std::string spread;  // the repetitions' range of both sides, when given
  std::string flags;   // FFmpeg's flags or settings
  int threads = 1;     // each side
  bool from_memory = true;
  std::string quality;  // both sides against the exact reference
  bool quality_ok = true;
  std::string note;  // what differs between the two sides' work, if anything
  std::vector<TGoal> goals;
};

inline void PrintRow(const TRow& r) {
  char ratio[32];
  if (!r.quality_ok)
    std::snprintf(ratio, sizeof ratio, "FAIL");
  else if (r.ffmpeg > 0)
    std::snprintf(ratio, sizeof ratio, "%.2f", r.ours / r.ffmpeg);
  else
    std::snprintf(ratio, sizeof ratio, "none");
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s: ours %.1f %s, ffmpeg %.1f %s, ratio %s", r.name.c_str(), r.ours,
                r.unit.c_str(), r.ffmpeg, r.unit.c_str(), ratio);
  std::string line = buf;
  line += "; ffmpeg " + r.flags;
  line += "; threads " + std::to_string(r.threads) + " each";
  line += r.from_memory ? "; from memory" : "; cached";
  if (!r.spread.empty()) line += "; repetitions " + r.spread;
  line += "; quality " + r.quality + (r.quality_ok ? "" : " (check failed)");
  if (!r.note.empty()) line += "; " + r.note;
  for (const TGoal& g : r.goals) line += "; goal " + g.text + (g.met ? " met" : " NOT met");
  std::printf("%s\n", line.c_str());
}

inline std::string Fixed(double v, int decimals = 1) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace zel::bench
