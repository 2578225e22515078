// 1920x1080 BGRA and RGB24 (full range) to YUV 4:2:0 (BT.601, studio range): our converter,
// the fastest form the processor runs, against libswscale over the same frames, which rotate
// through a set larger than the last-level cache. Rows: one thread each, and for BGRA N
// threads each (libswscale's "threads" option; our scaler front end cuts the frame into N
// bands on the task pool, up to 8 for the 1080 lines at its 128 lines or more per band).
//
// Before timing each side converts the detailed picture once and is compared with the exact
// conversion computed here in double precision: luma per pixel, chroma from the mean of each
// 2 x 2 block (centred between its four pixels), unrounded. Printed: the largest difference
// on luma and on chroma, in steps. libswscale with SWS_AREA averages the same 2 x 2 blocks;
// at its default flags (SWS_BICUBIC) it filters chroma with the bicubic kernel instead, which
// the line says: there its chroma is printed, not checked.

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
#include <libswscale/swscale.h>
}

#include "bench_common.h"
#include "picture/color_converters.h"
#include "picture/rgb_to_yuv_table.h"
#include "picture/zel_picture_base.h"
#include "picture/zel_scaler.h"

namespace {

using namespace zel;
using namespace zel::bench;

// Both sides are even, so the 2 x 2 chroma blocks tile the picture exactly: 960 x 540 blocks and
// no odd row or column to treat apart.
constexpr int kW = 1920, kH = 1080;
// A side more than this many steps from the exact result is not doing this conversion.
constexpr double kLargestAllowed = 4.0;

// The name joins the benchmark names and the keys of the quality results, so two modes must not
// share one. same_chroma decides whether libswscale's chroma counts in the check.
struct TMode {
  const char* name;
  int flags;
  const char* flag_names;
  bool same_chroma;  // averages 2 x 2 blocks as ours does
};
constexpr TMode kModes[] = {{"default", SWS_BICUBIC, "SWS_BICUBIC", false},
                            {"area", SWS_AREA, "SWS_AREA", true},
                            {"accurate", SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                             "SWS_AREA|SWS_ACCURATE_RND|SWS_FULL_CHR_H_INP", true}};

// The two formats must describe the same byte layout, because both sides read the same source
// memory. bytes and bgr steer the reads of the exact reference, so a wrong value there would make
// both sides look wrong.
struct TSource {
  const char* name;
  EPixelFormat ours;
  AVPixelFormat av;
  int bytes;  // per pixel
  bool bgr;   // blue first in memory
};
// BGRA has to stay first: main takes element 0 for the threaded case. The summary line also looks
// up both names literally.
constexpr TSource kSources[] = {{"bgra", PFMT_BGRA32, AV_PIX_FMT_BGRA, 4, true},
                                {"rgb24", PFMT_RGB24, AV_PIX_FMT_RGB24, 3, false}};

// Index i ties the four lists together: src_frames[i] and dst_frames[i] wrap src[i] and dst[i], so
// both converters work on the same memory. The pictures must not be reallocated once they are
// wrapped.
struct TRotation {
  std::vector<TZelPictureBase> src, dst;
  std::vector<AVFrame*> src_frames, dst_frames;
};

// Builds the frames on the first call for a source name and returns the same set from then on, so
// the quality pass and the timed runs share them. The set sits behind a pointer in a static map,
// which keeps returned references valid when another source is added. Nothing locks the map.
TRotation& RotationOf(const TSource& f) {
  static std::map<std::string, std::unique_ptr<TRotation>> all;
  std::unique_ptr<TRotation>& s = all[f.name];
  if (!s) {
    s = std::make_unique<TRotation>();
    TZelPictureBase first, probe;
    first.alloc(kW, kH, f.ours);
    FillDetailedRgb(first, f.bytes);
    probe.alloc(kW, kH, PFMT_YUV420P);
    // One step of the rotation touches a source and a destination, so the length follows from
    // their summed size; the probe picture exists just to supply the second number. Without row
    // padding a BGRA pair is 8,294,400 + 3,110,400 = 11,404,800 bytes.
    const int n = RotationLength(int64_t{first.buffer_size} + probe.buffer_size);
    s->src.resize(static_cast<size_t>(n));
    s->dst.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      s->src[i].alloc(kW, kH, f.ours);
      // The sources differ in address but not in content, so the work per frame stays equal while
      // the cache has to fetch new memory.
      CopyPicture(first, s->src[i]);
      s->dst[i].alloc(kW, kH, PFMT_YUV420P);
      // Writing the destination here makes the system map its pages now, not inside the first
      // timed conversions.
      std::memset(s->dst[i].data[0], 0, static_cast<size_t>(s->dst[i].buffer_size));
      s->src_frames.push_back(WrapFrame(s->src[i], f.av));
      s->dst_frames.push_back(WrapFrame(s->dst[i], AV_PIX_FMT_YUV420P));
    }
  }
  return *s;
}

// Returns a context the caller must free, or null if libswscale refuses the conversion. The
// options, the thread count among them, have to be set before sws_init_context, which builds the
// conversion from them. No colour matrix is set, so libswscale's default, BT.601, applies, as in
// Exact.
SwsContext* MakeSws(const TSource& f, const TMode& m, int threads) {
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", kW, 0);
  av_opt_set_int(ctx, "srch", kH, 0);
  av_opt_set_int(ctx, "src_format", f.av, 0);
  av_opt_set_int(ctx, "dstw", kW, 0);
  av_opt_set_int(ctx, "dsth", kH, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "sws_flags", m.flags, 0);
  av_opt_set_int(ctx, "threads", threads, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return nullptr;
  }
  return ctx;
}

// The pool size is set before the scaler is built, and it stays set after the return, so main puts
// the old size back at the end. The first pair serves as the pattern for size and format; the
// scaler is then used on the other pairs too, which were allocated alike.
std::unique_ptr<TZelScaler> MakeOurs(const TSource& f, int threads) {
  UsePoolThreads(threads);
  TRotation& s = RotationOf(f);
  auto o = std::make_unique<TZelScaler>(s.src[0], s.dst[0], SCALER_ZEL_CUBIC);
  return o->Initialized() ? std::move(o) : nullptr;
}

void BM_Ours(benchmark::State& state, TSource f, int threads) {
  // Built in here, not at registration, because runs with other thread counts share the process
  // and its pool; this call sets the pool for this run before timing starts.
  std::unique_ptr<TZelScaler> ours = MakeOurs(f, threads);
  if (!ours) {
    state.SkipWithError("no converter");
    return;
  }
  TRotation& s = RotationOf(f);
  size_t i = 0;
  for (auto _ : state) {
    if (!ours->scale(&s.src[i], &s.dst[i])) {
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      state.SkipWithError("our picture failed");
      break;
    }
    // Makes the compiler treat the written picture as observed, so the stores cannot be dropped.
    benchmark::ClobberMemory();
    i = (i + 1) % s.src.size();
  }
  CountRate(state, "frames/s");
}

void BM_Swscale(benchmark::State& state, TSource f, TMode m, int threads) {
  SwsContext* ctx = MakeSws(f, m, threads);
  if (!ctx) {
    state.SkipWithError("libswscale refused the conversion");
    return;
  }
  TRotation& s = RotationOf(f);
  size_t i = 0;
  for (auto _ : state) {
    if (sws_scale_frame(ctx, s.dst_frames[i], s.src_frames[i]) < 0) {
      state.SkipWithError("sws_scale_frame failed");
      break;
    }
    benchmark::ClobberMemory();
    i = (i + 1) % s.src.size();
  }
  // Reached after a failed frame as well, since the break leaves just the loop.
  sws_freeContext(ctx);
  CountRate(state, "frames/s");
}

// --- Quality ------------------------------------------------------------------------------

struct TExact {
  // y holds kW x kH values, u and v a quarter of that each, row after row without padding.
  std::vector<double> y, u, v;  // planes, unrounded
};

// BT.601 (Kr 0.299, Kb 0.114) full-range RGB to studio-range YUV; chroma of the 2 x 2 mean.
TExact Exact(const TZelPictureBase& p, const TSource& f) {
  // Green takes what the other two weights leave: 1 - 0.299 - 0.114 = 0.587, so grey input gives a
  // luma weight sum of 1.
  const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
  TExact e;
  e.y.resize(static_cast<size_t>(kW) * kH);
  e.u.resize(static_cast<size_t>(kW / 2) * (kH / 2));
  e.v.resize(e.u.size());
  // Green is the middle byte in both layouts, so only red and blue swap places. The fourth byte of
  // BGRA is not read.
  auto rgb = [&](int x, int y, double& r, double& g, double& b) {
    const uint8_t* px = p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0] + f.bytes * x;
    r = px[f.bgr ? 2 : 0], g = px[1], b = px[f.bgr ? 0 : 2];
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double r, g, b;
      rgb(x, y, r, g, b);
      // Black gives 16 and white gives 16 + 219 = 235, the ends of the studio luma range.
      e.y[static_cast<size_t>(y) * kW + x] = 16 + 219.0 / 255 * (kr * r + kg * g + kb * b);
    }
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      double R = 0, G = 0, B = 0;
      for (int j = 0; j < 4; ++j) {
        double r, g, b;
        // The low bit of j picks the column and the high bit the row: j = 0, 1, 2, 3 reads (0,0),
        // (1,0), (0,1), (1,1) of the block.
        rgb(2 * x + (j & 1), 2 * y + (j >> 1), r, g, b);
        R += r / 4, G += g / 4, B += b / 4;
      }
      const double l = kr * R + kg * G + kb * B;
      // The divisor scales the colour difference to at most 127.5 either way. Pure blue has l =
      // 0.114 x 255 = 29.07, so (255 - 29.07) / 1.772 = 127.5, and U = 128 + 112 = 240.
      e.u[static_cast<size_t>(y) * (kW / 2) + x] = 128 + 224.0 / 255 * (B - l) / (2 * (1 - kb));
      e.v[static_cast<size_t>(y) * (kW / 2) + x] = 128 + 224.0 / 255 * (R - l) / (2 * (1 - kr));
    }
  return e;
}

// The plane's width is also the row step into the exact values, so the picture must have the size
// Exact worked on. The reference is unrounded, so even a perfectly rounded byte can be up to half
// a step away: 81 against 81.4 counts as 0.4.
double LargestOnPlane(const TZelPictureBase& out, int n, const std::vector<double>& exact) {
  const int w = out.plane_width(n), h = out.plane_height(n);
  double worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      worst = std::max(worst, std::fabs(out.data[n][static_cast<ptrdiff_t>(y) * out.linesize[n] + x] -
                                        std::clamp(exact[static_cast<size_t>(y) * w + x], 0.0, 255.0)));
  return worst;
}

// The huge defaults lie far above the limit, so a conversion that never ran fails the check and
// prints as none.
struct TQuality {
  double luma = 1e9, chroma = 1e9;
  bool ran = false;
  std::string Text() const { return ran ? "Y " + Fixed(luma, 2) + " UV " + Fixed(chroma, 2) : "none"; }
};

// Chroma is the worse of the two planes, so an error in U cannot hide behind a good V.
TQuality Measure(const TZelPictureBase& out, const TExact& e) {
  TQuality q;
  q.ran = true;
  q.luma = LargestOnPlane(out, 0, e.y);
  q.chroma = std::max(LargestOnPlane(out, 1, e.u), LargestOnPlane(out, 2, e.v));
  return q;
}

// This string links the parts of the report: the quality maps, the registered benchmarks and the
// rate lookups build their keys from it, for example bgra_1080p_to_yuv420p_1thread. A change to
// the pattern must stay common to them.
std::string Name(const TSource& f, int threads) {
  return std::string(f.name) + "_1080p_to_yuv420p_" + std::to_string(threads) +
         (threads == 1 ? "thread" : "threads");
}

}  // namespace

int main(int argc, char** argv) {
  // Read before the quality pass, because MakeOurs changes the pool size.
  const int threads = PoolThreads();
  constexpr int kRepetitions = 5;

  struct TCase {
    TSource f;
    int threads;
  };
  std::vector<TCase> cases;
  for (const TSource& f : kSources) cases.push_back({f, 1});
  cases.push_back({kSources[0], threads});

  // Quality first, per source and thread count.
  std::map<std::string, TQuality> ours, theirs;
  std::map<std::string, std::string> forms;
  std::map<std::string, bool> plain_bytes;
  for (const TSource& f : kSources) {
    TRotation& s = RotationOf(f);
    const TExact e = Exact(s.src[0], f);
    auto conv = TColorConverters::Converter(f.ours, PFMT_YUV420P);
    // Only the table converter can report its SIMD form; with another converter, or none, the cast
    // gives null, the form reads "none" and the byte comparison below is left out.
    const auto* table = dynamic_cast<const TRGBToYUVTable*>(conv.get());
    forms[f.name] = table ? SimdFormName(table->SimdForm()) : "none";
    if (table && conv->Ready()) {
      const TRGBToYUVTable plain(f.ours, PFMT_YUV420P, 0, 1, 1, YUVSTD_SMPTE_170M, ESimdForm::Plain);
      TZelPictureBase a, b;
      a.alloc(kW, kH, PFMT_YUV420P);
      b.alloc(kW, kH, PFMT_YUV420P);
      // The two buffers start with different fills, so a byte that both converters leave unwritten
      // shows up as a mismatch instead of passing as equal.
      std::memset(a.data[0], 0x11, static_cast<size_t>(a.buffer_size));
      std::memset(b.data[0], 0x22, static_cast<size_t>(b.buffer_size));
      conv->Convert(s.src[0], a, 0, kH);
      plain.Convert(s.src[0], b, 0, kH);
      plain_bytes[f.name] = std::memcmp(a.data[0], b.data[0], static_cast<size_t>(a.buffer_size)) == 0;
    }
    for (int n : {1, threads}) {
      // Both sides write into this one picture, ours directly and libswscale through
      // dst_frames[0]. It is cleared before each conversion so that one side's result cannot be
      // measured as the other's.
      TZelPictureBase& out = s.dst[0];
      std::memset(out.data[0], 0, static_cast<size_t>(out.buffer_size));
      std::unique_ptr<TZelScaler> o = MakeOurs(f, n);
      // A failed conversion stores no entry; the report then falls back to a default TQuality,
      // which fails the check.
      if (o && o->scale(&s.src[0], &out)) ours[Name(f, n)] = Measure(out, e);
      for (const TMode& m : kModes) {
        std::memset(out.data[0], 0, static_cast<size_t>(out.buffer_size));
        SwsContext* ctx = MakeSws(f, m, n);
        if (ctx && sws_scale_frame(ctx, s.dst_frames[0], s.src_frames[0]) >= 0)
          theirs[Name(f, n) + m.name] = Measure(out, e);
        // The context may be null here, which sws_freeContext accepts.
        sws_freeContext(ctx);
      }
    }
  }

  for (const TCase& c : cases) {
    // The suffix after the slash must match the one used in the rate lookups further down. The
    // source is passed by value, so the run does not depend on the cases list.
    benchmark::RegisterBenchmark((Name(c.f, c.threads) + "/ours").c_str(), BM_Ours, c.f, c.threads)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
    for (const TMode& m : kModes)
      benchmark::RegisterBenchmark((Name(c.f, c.threads) + "/ffmpeg_" + m.name).c_str(), BM_Swscale, c.f, m,
                                   c.threads)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
  }
  TRateReporter reporter("frames/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter);
  // The runs leave the pool at the size the last scaler asked for.
  UsePoolThreads(threads);

  std::printf(
      "rgb_to_yuv420p: detailed picture; quality is the largest difference from the exact double-precision\n"
      "conversion (BT.601 full-range RGB to studio-range YUV, chroma of the 2 x 2 mean), in steps, luma and\n"
      "chroma; check: <= %.0f (chroma only where both sides average 2 x 2 blocks). Our forms: bgra %s, "
      "rgb24\n"
      "%s, each writing the plain tables' bytes: %s. Rates: median of %d repetitions. Load average before\n"
      "%s, after %s\n",
      kLargestAllowed, forms["bgra"].c_str(), forms["rgb24"].c_str(),
      plain_bytes["bgra"] && plain_bytes["rgb24"] ? "yes" : "NO", kRepetitions, load.before.c_str(),
      load.after.c_str());
  for (const TSource& f : kSources)
    std::printf("%s: %zu source and destination frames rotate\n", f.name, RotationOf(f).src.size());
  for (const TCase& c : cases)
    for (const TMode& m : kModes) {
      const std::string base = Name(c.f, c.threads);
      TRow r;
      r.name = base + "_" + m.name;
      r.ours = reporter.Rate(base + "/ours");
      r.ffmpeg = reporter.Rate(base + "/ffmpeg_" + m.name);
      r.spread = "ours " + reporter.Spread(base + "/ours") + ", ffmpeg " +
                 reporter.Spread(base + "/ffmpeg_" + m.name);
      r.unit = "frames/s";
      r.flags = m.flag_names;
      r.threads = c.threads;
      const TQuality q = ours.count(base) ? ours[base] : TQuality{};
      const TQuality t = theirs.count(base + m.name) ? theirs[base + m.name] : TQuality{};
      r.quality = "largest difference ours (" + forms[c.f.name] + ") " + q.Text() + ", ffmpeg " + t.Text();
      // Our chroma is held to the limit in all modes, libswscale's only where it averages the same
      // blocks. A libswscale chroma difference of 6 would thus pass in the default mode and fail
      // in the area mode.
      r.quality_ok = q.ran && t.ran && plain_bytes[c.f.name] && q.luma <= kLargestAllowed &&
                     q.chroma <= kLargestAllowed && t.luma <= kLargestAllowed &&
                     (!m.same_chroma || t.chroma <= kLargestAllowed);
      if (!m.same_chroma)
        r.note =
            "differs: ffmpeg filters chroma 2:1 with the bicubic kernel where ours takes the 2 x 2 mean "
            "(its chroma printed, not checked)";
      if (c.threads == 1) r.goals.push_back({"our form AVX2", forms[c.f.name] == "AVX2"});
      if (c.threads > 1) {
        // The one-thread rate of the same source is the base: from 500 frames/s, the goal asks for
        // 2000. With fewer than 8 threads the goal counts as not met whatever the rate, and a
        // missing base rate shows as 0x.
        const double ours1 = reporter.Rate(Name(c.f, 1) + "/ours");
        r.goals.push_back({"ours " + std::to_string(c.threads) + " threads >= 4x ours 1 thread (" +
                               Fixed(ours1 > 0 ? r.ours / ours1 : 0, 2) + "x, load " + load.after + ")",
                           c.threads >= 8 && ours1 > 0 && r.ours >= 4 * ours1});
      }
      PrintRow(r);
    }
  return 0;
}
