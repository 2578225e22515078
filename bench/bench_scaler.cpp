// Scaling YUV 4:2:0 pictures, 1920x1080 to 1280x720 and 720x576 to 1920x1080, with the
// bicubic (Catmull-Rom) and Lanczos 3 kernels: our scaler front end against libswscale over
// the same pictures, with one thread each and with the pool's worker count N each (libswscale's
// "threads" option; ours on a pool of N, whose runs take the calling thread and N - 1 workers,
// with the bands the resampler cuts for N threads, taken in turn).
//
// Before timing, each side scales the detailed picture once and its planes are compared with
// the exact result, computed here in double precision (the kernel at the exact positions,
// centred chroma, edges repeated, unrounded): PSNR per plane. libswscale is timed at its
// default flags (the kernel alone) and in its accurate mode (SWS_ACCURATE_RND); the kernel
// parameters are ours on both sides. Pictures rotate through a set larger than the last-level
// cache, so that they come from memory as in playback.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "bench_common.h"
#include "foundation/task_pool.h"
#include "picture/zel_scaler.h"

namespace {

using namespace zel;
using namespace zel::bench;

struct TGeometry {
  const char* name;
  int sw, sh, dw, dh;
};
constexpr TGeometry kGeometries[] = {{"1080p_to_720p", 1920, 1080, 1280, 720},
                                     {"576p_to_1080p", 720, 576, 1920, 1080}};

double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

struct TKernel {
  const char* name;
  EScaler ours;
  int sws;
  double param0, param1;
  double (*exact)(double);
  double support;
};
// Bicubic as Catmull-Rom (libswscale's B = 0, C = 0.5; its default C is 0.6), Lanczos 3.
constexpr TKernel kKernels[] = {
    {"bicubic", SCALER_ZEL_CUBIC, SWS_BICUBIC, 0.0, 0.5, CatmullRom, 2},
    {"lanczos", SCALER_ZEL_LANCZOS, SWS_LANCZOS, 3.0, SWS_PARAM_DEFAULT, Lanczos3, 3}};

struct TMode {
  const char* name;
  int extra;  // flags beside the kernel's
  const char* flags;
};
constexpr TMode kModes[] = {{"default", 0, ""}, {"accurate", SWS_ACCURATE_RND, "|SWS_ACCURATE_RND"}};

// --- The exact result ---------------------------------------------------------------------

struct TTaps {
  int first = 0;
  std::vector<double> w;
};

// Normalised taps of each destination sample: centres aligned, the kernel stretched over the
// source step when shrinking, edge samples repeated.
std::vector<TTaps> ExactTaps(int src, int dst, const TKernel& k) {
  const double step = static_cast<double>(src) / dst, stretch = std::max(1.0, step);
  std::vector<TTaps> out(static_cast<size_t>(dst));
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * step - 0.5;
    const int lo = static_cast<int>(std::floor(centre - k.support * stretch));
    const int hi = static_cast<int>(std::ceil(centre + k.support * stretch));
    TTaps& t = out[static_cast<size_t>(i)];
    t.first = lo;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) sum += t.w.emplace_back(k.exact((centre - j) / stretch));
    for (double& w : t.w) w /= sum;
  }
  return out;
}

std::vector<double> ExactPlane(const uint8_t* src, int linesize, int sw, int sh, int dw, int dh,
                               const TKernel& k) {
  const std::vector<TTaps> tx = ExactTaps(sw, dw, k), ty = ExactTaps(sh, dh, k);
  std::vector<double> rows(static_cast<size_t>(sh) * dw), out(static_cast<size_t>(dh) * dw);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < dw; ++x) {
      const TTaps& t = tx[static_cast<size_t>(x)];
      double s = 0;
      for (size_t j = 0; j < t.w.size(); ++j)
        s += t.w[j] *
             src[static_cast<ptrdiff_t>(y) * linesize + std::clamp(t.first + static_cast<int>(j), 0, sw - 1)];
      rows[static_cast<size_t>(y) * dw + x] = s;
    }
  for (int y = 0; y < dh; ++y) {
    const TTaps& t = ty[static_cast<size_t>(y)];
    for (int x = 0; x < dw; ++x) {
      double s = 0;
      for (size_t j = 0; j < t.w.size(); ++j)
        s +=
            t.w[j] * rows[static_cast<size_t>(std::clamp(t.first + static_cast<int>(j), 0, sh - 1)) * dw + x];
      out[static_cast<size_t>(y) * dw + x] = s;
    }
  }
  return out;
}

// --- Pictures -----------------------------------------------------------------------------

// One geometry's rotating set: sources holding the detailed picture and destinations, shared
// by both sides (only one benchmark runs at a time).
struct TRotation {
  std::vector<TZelPictureBase> src, dst;
  std::vector<AVFrame*> src_frames, dst_frames;
};

TRotation& SetOf(const TGeometry& g) {
  static std::map<std::string, std::unique_ptr<TRotation>> sets;
  std::unique_ptr<TRotation>& s = sets[g.name];
  if (!s) {
    s = std::make_unique<TRotation>();
    TZelPictureBase first;
    first.alloc(g.sw, g.sh, PFMT_YUV420P);
    FillDetailedYuv420(first);
    TZelPictureBase probe;
    probe.alloc(g.dw, g.dh, PFMT_YUV420P);
    const int n = RotationLength(int64_t{first.buffer_size} + probe.buffer_size);
    s->src.resize(static_cast<size_t>(n));
    s->dst.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      s->src[i].alloc(g.sw, g.sh, PFMT_YUV420P);
      CopyPicture(first, s->src[i]);
      s->dst[i].alloc(g.dw, g.dh, PFMT_YUV420P);
      std::memset(s->dst[i].data[0], 0, static_cast<size_t>(s->dst[i].buffer_size));
      s->src_frames.push_back(WrapFrame(s->src[i], AV_PIX_FMT_YUV420P));
      s->dst_frames.push_back(WrapFrame(s->dst[i], AV_PIX_FMT_YUV420P));
    }
  }
  return *s;
}

// Ours with `threads` threads: the pool of that many (one runs the picture on the calling
// thread alone), the resampler's own band split for it.
std::unique_ptr<TZelScaler> MakeOurs(const TGeometry& g, const TKernel& k, int threads) {
  UsePoolThreads(threads);
  TRotation& s = SetOf(g);
  auto scaler = std::make_unique<TZelScaler>(s.src[0], s.dst[0], k.ours);
  if (!scaler->Initialized() || !scaler->ResamplerContext()) return nullptr;
  return scaler;
}

SwsContext* MakeSws(const TGeometry& g, const TKernel& k, const TMode& m, int threads) {
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", g.sw, 0);
  av_opt_set_int(ctx, "srch", g.sh, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "dstw", g.dw, 0);
  av_opt_set_int(ctx, "dsth", g.dh, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "sws_flags", k.sws | m.extra, 0);
  av_opt_set_double(ctx, "param0", k.param0, 0);
  av_opt_set_double(ctx, "param1", k.param1, 0);
  av_opt_set_int(ctx, "threads", threads, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return nullptr;
  }
  return ctx;
}

std::string SwsFlagsName(const TKernel& k, const TMode& m) {
  return std::string(k.sws == SWS_BICUBIC ? "SWS_BICUBIC" : "SWS_LANCZOS") + m.flags;
}

// --- Timing -------------------------------------------------------------------------------

void BM_Ours(benchmark::State& state, TGeometry g, TKernel k, int threads, bool from_memory) {
  std::unique_ptr<TZelScaler> scaler = MakeOurs(g, k, threads);
  if (!scaler) {
    state.SkipWithError("no scaler");
    return;
  }
  TRotation& s = SetOf(g);
  const size_t n = from_memory ? s.src.size() : 1;
  size_t i = 0;
  for (auto _ : state) {
    if (!scaler->scale(&s.src[i], &s.dst[i])) {
      state.SkipWithError("our picture failed");
      break;
    }
    i = (i + 1) % n;
  }
  CountRate(state, "pictures/s");
}

void BM_Swscale(benchmark::State& state, TGeometry g, TKernel k, TMode m, int threads, bool from_memory) {
  SwsContext* ctx = MakeSws(g, k, m, threads);
  if (!ctx) {
    state.SkipWithError("sws_init_context failed");
    return;
  }
  TRotation& s = SetOf(g);
  const size_t n = from_memory ? s.src.size() : 1;
  size_t i = 0;
  for (auto _ : state) {
    if (sws_scale_frame(ctx, s.dst_frames[i], s.src_frames[i]) < 0) {
      state.SkipWithError("sws_scale_frame failed");
      break;
    }
    i = (i + 1) % n;
  }
  sws_freeContext(ctx);
  CountRate(state, "pictures/s");
}

std::string BaseName(const TGeometry& g, const TKernel& k, int threads, bool from_memory = true) {
  return std::string("scale_") + g.name + "_" + k.name + "_" + std::to_string(threads) +
         (threads == 1 ? "thread" : "threads") + (from_memory ? "" : "_cached");
}

// --- Quality ------------------------------------------------------------------------------

constexpr double kCheckDb = 40;  // below this on any plane the side is not doing the scaling
constexpr double kLumaGoalDb = 58;

struct TQuality {
  double psnr[3] = {0, 0, 0};
  bool ok = false;
  std::string Text() const {
    return "Y " + Fixed(psnr[0]) + " U " + Fixed(psnr[1]) + " V " + Fixed(psnr[2]) + " dB";
  }
};

TQuality Measure(const TZelPictureBase& out, const std::vector<double> exact[3]) {
  TQuality q;
  q.ok = true;
  for (int n = 0; n < 3; ++n) {
    q.psnr[n] = Psnr(out.data[n], out.linesize[n], out.plane_width(n), out.plane_height(n), exact[n]);
    q.ok = q.ok && q.psnr[n] >= kCheckDb;
  }
  return q;
}

struct TChecked {
  TQuality ours;                        // with N threads (and the same bytes with 1, or not ok)
  bool bands_identical = false;         // our picture with N threads' bands is the one with 1 band
  std::map<int, int> bands;             // our bands by thread count, as the resampler cut them
  std::map<std::string, TQuality> sws;  // by mode and thread count
  TQuality limit;                       // the exact result rounded to whole values
};

std::string SwsKey(const TMode& m, int threads) {
  return std::string(m.name) + std::to_string(threads);
}

TChecked Check(const TGeometry& g, const TKernel& k, const int counts[2]) {
  TChecked c;
  TRotation& s = SetOf(g);
  const TZelPictureBase& src = s.src[0];
  std::vector<double> exact[3];
  for (int n = 0; n < 3; ++n)
    exact[n] = ExactPlane(src.data[n], src.linesize[n], src.plane_width(n), src.plane_height(n),
                          s.dst[0].plane_width(n), s.dst[0].plane_height(n), k);
  for (int n = 0; n < 3; ++n)
    c.limit.psnr[n] = RoundingLimit(s.dst[0].plane_width(n), s.dst[0].plane_height(n), exact[n]);
  std::vector<std::vector<uint8_t>> bytes;
  for (int t = 0; t < 2; ++t) {
    std::unique_ptr<TZelScaler> scaler = MakeOurs(g, k, counts[t]);
    std::memset(s.dst[0].data[0], 0, static_cast<size_t>(s.dst[0].buffer_size));
    if (!scaler || !scaler->scale(&src, &s.dst[0])) return c;
    c.bands[counts[t]] = scaler->ResamplerContext()->nb_slice();
    bytes.emplace_back(s.dst[0].data[0], s.dst[0].data[0] + s.dst[0].buffer_size);
    if (t == 0) c.ours = Measure(s.dst[0], exact);
  }
  c.bands_identical = bytes.size() == 2 && bytes[0] == bytes[1];
  c.ours.ok = c.ours.ok && c.bands_identical;
  for (const TMode& m : kModes)
    for (int t = 0; t < 2; ++t) {
      SwsContext* ctx = MakeSws(g, k, m, counts[t]);
      TQuality& q = c.sws[SwsKey(m, counts[t])];
      std::memset(s.dst[0].data[0], 0, static_cast<size_t>(s.dst[0].buffer_size));
      if (ctx && sws_scale_frame(ctx, s.dst_frames[0], s.src_frames[0]) >= 0) q = Measure(s.dst[0], exact);
      sws_freeContext(ctx);
    }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = PoolThreads();
  const int counts[2] = {threads, 1};
  constexpr int kRepetitions = 5;

  // Quality first, so that no rate is printed for work that is not the scaling asked for.
  std::map<std::string, TChecked> checked;
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels) checked[std::string(g.name) + k.name] = Check(g, k, counts);

  // Rows: N threads and 1 thread from memory, and 1 thread on one cached picture.
  struct TCase {
    int threads;
    bool from_memory;
  };
  const TCase cases[] = {{threads, true}, {1, true}, {1, false}};
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels)
      for (const TCase& c : cases) {
        const std::string base = BaseName(g, k, c.threads, c.from_memory);
        benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, g, k, c.threads, c.from_memory)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        for (const TMode& m : kModes)
          benchmark::RegisterBenchmark((base + "/ffmpeg_" + m.name).c_str(), BM_Swscale, g, k, m, c.threads,
                                       c.from_memory)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.2)
              ->Repetitions(kRepetitions)
              ->UseRealTime();
      }
  TRateReporter reporter("pictures/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter);
  UsePoolThreads(threads);

  std::printf(
      "scaler: YUV 4:2:0, detailed picture; quality is PSNR per plane against the exact double-precision\n"
      "result (unrounded; the exact result rounded to whole values is given beside); check: every plane\n"
      ">= %.0f dB and our picture on N threads the bytes of 1 band. Rates: median of %d repetitions. Pool "
      "workers %d, usable\n"
      "processors %d, last-level cache %lld KiB; load average before %s, after %s\n",
      kCheckDb, kRepetitions, threads, UsableProcessorCount(),
      static_cast<long long>(LastLevelCacheBytes() >> 10), load.before.c_str(), load.after.c_str());
  for (const TGeometry& g : kGeometries)
    std::printf("%s: %zu source and destination pictures rotate\n", g.name, SetOf(g).src.size());
  for (const TGeometry& g : kGeometries)
    for (const TKernel& k : kKernels) {
      const TChecked& c = checked[std::string(g.name) + k.name];
      const double ours1 = reporter.Rate(BaseName(g, k, 1) + "/ours");
      for (const TCase& cs : cases) {
        const int n = cs.threads;
        const std::string base = BaseName(g, k, n, cs.from_memory);
        for (const TMode& m : kModes) {
          TRow r;
          r.name = base + "_" + m.name;
          r.ours = reporter.Rate(base + "/ours");
          r.ffmpeg = reporter.Rate(base + "/ffmpeg_" + m.name);
          r.spread = "ours " + reporter.Spread(base + "/ours") + ", ffmpeg " +
                     reporter.Spread(base + "/ffmpeg_" + m.name);
          r.unit = "pictures/s";
          r.flags = SwsFlagsName(k, m);
          r.threads = n;
          r.from_memory = cs.from_memory;
          const auto it = c.sws.find(SwsKey(m, n));
          const TQuality theirs = it == c.sws.end() ? TQuality{} : it->second;
          const auto found = c.bands.find(n);
          const int bands = found == c.bands.end() ? 0 : found->second;
          r.note = "ours " + std::to_string(n) +
                   (n == 1 ? " thread" : " threads (the caller and pool workers)") + " on " +
                   std::to_string(bands) + (bands == 1 ? " band" : " bands");
          r.quality = "ours " + c.ours.Text() +
                      (c.bands_identical ? "" : " (N threads' bands differ from 1)") + ", ffmpeg " +
                      theirs.Text() + " (exact result rounded: " + c.limit.Text() + ")";
          r.quality_ok = c.ours.ok && theirs.ok;
          r.goals.push_back({"luma >= 58 dB", c.ours.psnr[0] >= kLumaGoalDb});
          if (m.extra == 0 && cs.from_memory)
            r.goals.push_back({"ratio >= 2", r.quality_ok && r.ffmpeg > 0 && r.ours >= 2 * r.ffmpeg});
          if (n > 1 && n == threads)
            r.goals.push_back({"ours " + std::to_string(n) + " threads >= 4x ours 1 thread (" +
                                   Fixed(ours1 > 0 ? r.ours / ours1 : 0, 2) + "x, load " + load.after + ")",
                               n >= 8 && ours1 > 0 && r.ours >= 4 * ours1});
          PrintRow(r);
        }
      }
    }
  return 0;
}
