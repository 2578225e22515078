// 1920x1080 YUV 4:2:0 (BT.601, studio range) to BGRA (full range): our converter, the fastest
// form the processor runs, against libswscale, over the same frames. Rows: one thread each
// from memory (frames rotate through a set larger than the last-level cache, as in playback),
// one thread each on one cached frame, and N threads each from memory (libswscale's "threads"
// option; our scaler front end cuts the frame into N bands on the task pool, up to 8 for the
// 1080 lines at its 128 lines or more per band).
//
// Before timing each side converts the detailed picture once and is compared with the exact
// conversion computed here in double precision, chroma repeated over its 2 x 2 block as both
// sides do it: the largest difference per channel, in steps of 255. Our vector form must also
// write the plain tables' bytes.
//
// Beside the rows, the copy limit: the same bytes moved from memory without arithmetic, with 1
// and N threads, the fastest of several ways, so that a rate from memory can be read against
// what the machine allows; both sides' rates are given as shares of it.
//
// Rates from memory swing by a fifth and more with other processes' memory traffic on a shared
// machine. Both sides run interleaved in one process on the same frames: read the ratio and
// the shares of the copy limit of one run, never rates of different runs.

#include <benchmark/benchmark.h>
#include <immintrin.h>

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
#include "picture/yuv_to_rgb_table.h"
#include "picture/zel_picture_base.h"
#include "picture/zel_scaler.h"

namespace {

using namespace zel;
using namespace zel::bench;

constexpr int kW = 1920, kH = 1080;
// A side more than this many steps from the exact result on any channel is not doing this
// conversion (another matrix, range or chroma siting is off by tens).
constexpr double kLargestAllowed = 4.0;

struct TMode {
  const char* name;
  int flags;
  const char* flag_names;
  const char* note;  // how its work differs from ours, if it does
};
// Default flags take libswscale's unscaled path (chroma repeated, as ours); the accurate mode
// with point sampling repeats chroma as well, at full precision.
constexpr TMode kModes[] = {{"default", SWS_BICUBIC, "SWS_BICUBIC", ""},
                            {"accurate", SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                             "SWS_POINT|SWS_ACCURATE_RND|SWS_FULL_CHR_H_INT", ""}};

struct TRotation {
  std::vector<TZelPictureBase> src, dst;
  std::vector<AVFrame*> src_frames, dst_frames;
};

TRotation& Set() {
  static TRotation s = [] {
    TRotation s;
    TZelPictureBase first;
    first.alloc(kW, kH, PFMT_YUV420P);
    FillDetailedYuv420(first);
    // The sources alone hold twice the last-level cache: a side whose destination goes past
    // the caches (streaming stores) would otherwise find the sources of a shorter rotation
    // still cached on the next round, while the other side's cached stores push them out.
    const int n = RotationLength(first.buffer_size);
    s.src.resize(static_cast<size_t>(n));
    s.dst.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      s.src[i].alloc(kW, kH, PFMT_YUV420P);
      CopyPicture(first, s.src[i]);
      s.dst[i].alloc(kW, kH, PFMT_BGRA32);
      std::memset(s.dst[i].data[0], 0, static_cast<size_t>(s.dst[i].buffer_size));
      s.src_frames.push_back(WrapFrame(s.src[i], AV_PIX_FMT_YUV420P));
      s.dst_frames.push_back(WrapFrame(s.dst[i], AV_PIX_FMT_BGRA));
    }
    return s;
  }();
  return s;
}

SwsContext* MakeSws(const TMode& m, int threads) {
  SwsContext* ctx = sws_alloc_context();
  av_opt_set_int(ctx, "srcw", kW, 0);
  av_opt_set_int(ctx, "srch", kH, 0);
  av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(ctx, "dstw", kW, 0);
  av_opt_set_int(ctx, "dsth", kH, 0);
  av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(ctx, "sws_flags", m.flags, 0);
  av_opt_set_int(ctx, "threads", threads, 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    return nullptr;
  }
  return ctx;
}

// Our conversion through the scaler front end, which cuts it into bands for the pool.
std::unique_ptr<TZelScaler> MakeOurs(int threads) {
  UsePoolThreads(threads);
  auto s = std::make_unique<TZelScaler>(Set().src[0], Set().dst[0], SCALER_ZEL_CUBIC);
  return s->Initialized() ? std::move(s) : nullptr;
}

void BM_Ours(benchmark::State& state, int threads, bool from_memory) {
  std::unique_ptr<TZelScaler> ours = MakeOurs(threads);
  if (!ours) {
    state.SkipWithError("no converter");
    return;
  }
  TRotation& s = Set();
  const size_t n = from_memory ? s.src.size() : 1;
  size_t i = 0;
  for (auto _ : state) {
    if (!ours->scale(&s.src[i], &s.dst[i])) {
      state.SkipWithError("our picture failed");
      break;
    }
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
  CountRate(state, "frames/s");
}

void BM_Swscale(benchmark::State& state, TMode m, int threads, bool from_memory) {
  SwsContext* ctx = MakeSws(m, threads);
  if (!ctx) {
    state.SkipWithError("libswscale refused the conversion");
    return;
  }
  TRotation& s = Set();
  const size_t n = from_memory ? s.src.size() : 1;
  size_t i = 0;
  for (auto _ : state) {
    if (sws_scale_frame(ctx, s.dst_frames[i], s.src_frames[i]) < 0) {
      state.SkipWithError("sws_scale_frame failed");
      break;
    }
    benchmark::ClobberMemory();
    i = (i + 1) % n;
  }
  sws_freeContext(ctx);
  CountRate(state, "frames/s");
}

// --- The copy limit -----------------------------------------------------------------------

// Lines y0 .. y1 - 1 of the same bytes as a conversion moves, with no arithmetic: the source
// planes read (4:2:0 chroma with the even lines) and the destination written. How fast memory
// takes a frame on this machine, so that no conversion from memory can beat it: the limit is
// the fastest of these ways of moving the bytes (each may win on some machine or load).
enum ECopyWay {
  CW_STREAM,        // streaming stores
  CW_STREAM_AHEAD,  // streaming stores, the next pair of lines' source prefetched and the
                    // pages of its destination looked up, as our converter does
  CW_CACHED,        // ordinary stores (each destination line is read before it is written)
  CW_CACHED_AHEAD,  // ordinary stores, the next pair of lines prefetched
};
struct TCopyWay {
  ECopyWay way;
  const char* name;
};
constexpr TCopyWay kCopyWays[] = {{CW_STREAM, "stream"},
                                  {CW_STREAM_AHEAD, "stream_ahead"},
                                  {CW_CACHED, "cached"},
                                  {CW_CACHED_AHEAD, "cached_ahead"}};

// Pairs of lines y0 .. y1 - 1 (y0 and y1 even), in steps of 32 pixels as our converter
// takes them. The benchmark is built for any x86-64; these lines run where AVX2 is (see
// BM_CopyLimit).
template <ECopyWay Way>
__attribute__((target("avx2"))) void CopyLines(const TZelPictureBase& src, const TZelPictureBase& dst, int y0,
                                               int y1) {
  constexpr bool kStream = Way == CW_STREAM || Way == CW_STREAM_AHEAD;
  constexpr bool kAhead = Way == CW_STREAM_AHEAD || Way == CW_CACHED_AHEAD;
  const ptrdiff_t ls0 = src.linesize[0], ls1 = src.linesize[1], ls2 = src.linesize[2], dls = dst.linesize[0];
  __m256i acc = _mm256_setzero_si256();
  for (int y = y0; y < y1; y += 2) {
    const uint8_t* l0 = src.data[0] + y * ls0;
    const uint8_t* u = src.data[1] + (y / 2) * ls1;
    const uint8_t* v = src.data[2] + (y / 2) * ls2;
    uint8_t* d0 = dst.data[0] + y * dls;
    const bool ahead = kAhead && y + 2 < kH;
    if (ahead && kStream)  // the pages of the next pair's destination, one line of each
      for (int i = 0; i < 2 * dls; i += 4096)
        _mm_prefetch(reinterpret_cast<const char*>(d0 + 2 * dls + i), _MM_HINT_NTA);
    for (int x = 0; x < kW; x += 32) {
      if (ahead) {
        _mm_prefetch(reinterpret_cast<const char*>(l0 + 2 * ls0 + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(l0 + 3 * ls0 + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(u + ls1 + x / 2), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(v + ls2 + x / 2), _MM_HINT_T0);
      }
      acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + x)));
      acc = _mm256_xor_si256(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + ls0 + x)));
      const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
      acc = _mm256_xor_si256(acc, _mm256_castsi128_si256(c));
      for (int r = 0; r < 2; ++r) {
        auto* d = reinterpret_cast<__m256i*>(d0 + r * dls + 4 * x);
        for (int i = 0; i < 4; ++i) {
          if constexpr (kStream)
            _mm256_stream_si256(d + i, acc);
          else
            _mm256_store_si256(d + i, acc);
        }
      }
    }
  }
  if (kStream) _mm_sfence();
}

// The copy with `threads` bands on the pool, as our conversion is cut.
void BM_CopyLimit(benchmark::State& state, int threads, ECopyWay way) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  UsePoolThreads(threads);
  TRotation& s = Set();
  using TCopy = void (*)(const TZelPictureBase&, const TZelPictureBase&, int, int);
  constexpr TCopy kCopies[] = {CopyLines<CW_STREAM>, CopyLines<CW_STREAM_AHEAD>, CopyLines<CW_CACHED>,
                               CopyLines<CW_CACHED_AHEAD>};
  const TCopy copy = kCopies[way];
  size_t i = 0;
  for (auto _ : state) {
    const TZelPictureBase &src = s.src[i], &dst = s.dst[i];
    const int lines = (kH / threads) & ~1;
    const auto band = [&](int b) { copy(src, dst, b * lines, b == threads - 1 ? kH : (b + 1) * lines); };
    if (GlobalTaskPool().RunSlices(threads, band)) {
      state.SkipWithError("copy failed");
      break;
    }
    benchmark::ClobberMemory();
    i = (i + 1) % s.src.size();
  }
  CountRate(state, "frames/s");
}

// --- Quality ------------------------------------------------------------------------------

// The exact BGRA of the source: BT.601 (Kr 0.299, Kb 0.114), studio-range YUV to full-range
// RGB, chroma of pixel (x, y) from (x / 2, y / 2); unrounded, clamped to 0..255.
std::vector<double> Exact(const TZelPictureBase& p) {
  const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb, cy = 255.0 / 219.0, cc = 255.0 / 224.0;
  std::vector<double> out(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double Y = p.data[0][static_cast<ptrdiff_t>(y) * p.linesize[0] + x] - 16.0;
      const double U = p.data[1][static_cast<ptrdiff_t>(y / 2) * p.linesize[1] + x / 2] - 128.0;
      const double V = p.data[2][static_cast<ptrdiff_t>(y / 2) * p.linesize[2] + x / 2] - 128.0;
      const double r = cy * Y + cc * 2 * (1 - kr) * V;
      const double b = cy * Y + cc * 2 * (1 - kb) * U;
      const double g = cy * Y - cc * (2 * (1 - kb) * kb / kg * U + 2 * (1 - kr) * kr / kg * V);
      double* o = &out[(static_cast<size_t>(y) * kW + x) * 4];
      o[0] = std::clamp(b, 0.0, 255.0);
      o[1] = std::clamp(g, 0.0, 255.0);
      o[2] = std::clamp(r, 0.0, 255.0);
      o[3] = 255;
    }
  return out;
}

double Largest(const TZelPictureBase& out, const std::vector<double>& exact) {
  double worst = 0;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0];
    for (int i = 0; i < kW * 4; ++i)
      worst = std::max(worst, std::fabs(row[i] - exact[static_cast<size_t>(y) * kW * 4 + i]));
  }
  return worst;
}

struct TQuality {
  double largest = 1e9;
  bool ok = false;
};

std::string Text(const TQuality& q) {
  return q.largest < 1e8 ? Fixed(q.largest, 2) : "none";
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = PoolThreads();
  constexpr int kRepetitions = 5;
  TRotation& s = Set();
  const TZelPictureBase& src = s.src[0];
  TZelPictureBase& out = s.dst[0];
  const std::vector<double> exact = Exact(src);

  // Ours: the registry's form against the plain tables, then against the exact result with 1
  // and with N bands.
  auto conv = TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32);
  const auto* table = dynamic_cast<const TYUVToRGBTable*>(conv.get());
  const std::string form = table ? SimdFormName(table->SimdForm()) : "none";
  bool plain_bytes = false;
  if (table && conv->Ready()) {
    const TYUVToRGBTable plain(PFMT_YUV420P, PFMT_BGRA32, 0, 1, 1, YUVSTD_SMPTE_170M, ESimdForm::Plain);
    TZelPictureBase a, b;
    a.alloc(kW, kH, PFMT_BGRA32);
    b.alloc(kW, kH, PFMT_BGRA32);
    std::memset(a.data[0], 0x11, static_cast<size_t>(a.buffer_size));
    std::memset(b.data[0], 0x22, static_cast<size_t>(b.buffer_size));
    conv->Convert(src, a, 0, kH);
    plain.Convert(src, b, 0, kH);
    plain_bytes = std::memcmp(a.data[0], b.data[0], static_cast<size_t>(a.buffer_size)) == 0;
  }
  std::map<int, TQuality> ours;
  for (int n : {1, threads}) {
    std::memset(out.data[0], 0, static_cast<size_t>(out.buffer_size));
    std::unique_ptr<TZelScaler> o = MakeOurs(n);
    TQuality& q = ours[n];
    if (o && o->scale(&src, &out)) q.largest = Largest(out, exact);
    q.ok = plain_bytes && q.largest <= kLargestAllowed;
  }
  std::map<std::string, TQuality> theirs;
  for (const TMode& m : kModes)
    for (int n : {1, threads}) {
      std::memset(out.data[0], 0, static_cast<size_t>(out.buffer_size));
      SwsContext* ctx = MakeSws(m, n);
      TQuality& q = theirs[m.name + std::to_string(n)];
      if (ctx && sws_scale_frame(ctx, s.dst_frames[0], s.src_frames[0]) >= 0) q.largest = Largest(out, exact);
      q.ok = q.largest <= kLargestAllowed;
      sws_freeContext(ctx);
    }

  struct TCase {
    int threads;
    bool from_memory;
    std::string Name() const {
      return std::to_string(threads) + (threads == 1 ? "thread" : "threads") +
             (from_memory ? "_memory" : "_cached");
    }
  };
  const TCase cases[] = {{1, true}, {1, false}, {threads, true}};
  for (const TCase& c : cases) {
    benchmark::RegisterBenchmark(("yuv_to_bgra_" + c.Name() + "/ours").c_str(), BM_Ours, c.threads,
                                 c.from_memory)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
    for (const TMode& m : kModes)
      benchmark::RegisterBenchmark(("yuv_to_bgra_" + c.Name() + "/ffmpeg_" + m.name).c_str(), BM_Swscale, m,
                                   c.threads, c.from_memory)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
  }
  for (int n : {1, threads})
    for (const TCopyWay& w : kCopyWays)
      benchmark::RegisterBenchmark(("yuv_to_bgra_copy_limit_" + std::to_string(n) + "/" + w.name).c_str(),
                                   BM_CopyLimit, n, w.way)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->Repetitions(kRepetitions)
          ->UseRealTime();
  TRateReporter reporter("frames/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter);
  UsePoolThreads(threads);

  std::printf(
      "yuv420p_1080p_to_bgra: detailed picture; quality is the largest difference per channel from the "
      "exact\n"
      "double-precision conversion (BT.601 studio range to full-range RGB, chroma repeated over its 2 x 2\n"
      "block), in steps of 255; check: <= %.0f, and our %s form writes the plain tables' bytes (%s).\n"
      "%zu frames rotate (%lld KiB of last-level cache). Rates: median of %d repetitions. Load average\n"
      "before %s, after %s\n",
      kLargestAllowed, form.c_str(), plain_bytes ? "it does" : "it does NOT", s.src.size(),
      static_cast<long long>(LastLevelCacheBytes() >> 10), kRepetitions, load.before.c_str(),
      load.after.c_str());
  const double ours1 = reporter.Rate("yuv_to_bgra_" + cases[0].Name() + "/ours");
  // What memory allows: the fastest way of moving the bytes, with both sides' share of it and
  // what the goal asks for.
  for (int n : {1, threads}) {
    const std::string base = "yuv_to_bgra_copy_limit_" + std::to_string(n) + "/";
    const TCopyWay* best = &kCopyWays[0];
    std::string ways;
    for (const TCopyWay& w : kCopyWays) {
      if (reporter.Rate(base + w.name) > reporter.Rate(base + best->name)) best = &w;
      ways += std::string(ways.empty() ? "" : ", ") + w.name + " " + Fixed(reporter.Rate(base + w.name), 1);
    }
    const double limit = reporter.Rate(base + best->name);
    const std::string rows =
        "yuv_to_bgra_" + std::to_string(n) + (n == 1 ? "thread" : "threads") + "_memory/";
    const double ours = reporter.Rate(rows + "ours"), theirs = reporter.Rate(rows + "ffmpeg_default");
    auto share = [&](double rate) {
      return limit > 0 ? Fixed(100 * rate / limit, 0) + "%" : std::string("none");
    };
    std::printf(
        "yuv420p_1080p_to_bgra copy limit, %d %s from memory: the same bytes read and written without "
        "arithmetic, the fastest way (%s) %.1f frames/s (repetitions %s; medians %s); ours is %s of it, "
        "ffmpeg's default flags %s%s\n",
        n, n == 1 ? "thread" : "threads", best->name, limit, reporter.Spread(base + best->name).c_str(),
        ways.c_str(), share(ours).c_str(), share(theirs).c_str(),
        n == 1 ? (", a ratio of 1.8 over FFmpeg's default flags would need " + share(1.8 * theirs)).c_str()
               : "");
  }
  for (const TCase& c : cases)
    for (const TMode& m : kModes) {
      const std::string base = "yuv_to_bgra_" + c.Name();
      TRow r;
      r.name = "yuv420p_1080p_to_bgra_" + c.Name() + "_" + m.name;
      r.ours = reporter.Rate(base + "/ours");
      r.ffmpeg = reporter.Rate(base + "/ffmpeg_" + m.name);
      r.spread = "ours " + reporter.Spread(base + "/ours") + ", ffmpeg " +
                 reporter.Spread(base + "/ffmpeg_" + m.name);
      r.unit = "frames/s";
      r.flags = m.flag_names;
      r.threads = c.threads;
      r.from_memory = c.from_memory;
      const TQuality& q = ours[c.threads];
      const TQuality& t = theirs[m.name + std::to_string(c.threads)];
      r.quality = "largest difference ours (" + form + ") " + Text(q) + ", ffmpeg " + Text(t);
      r.quality_ok = q.ok && t.ok;
      r.note = m.note;
      if (c.threads == 1 && c.from_memory && m.flags == SWS_BICUBIC)
        r.goals.push_back({"ratio >= 1.8", r.quality_ok && r.ffmpeg > 0 && r.ours >= 1.8 * r.ffmpeg});
      if (c.threads > 1 && m.flags == SWS_BICUBIC)
        r.goals.push_back({"ours " + std::to_string(c.threads) + " threads >= 4x ours 1 thread (" +
                               Fixed(ours1 > 0 ? r.ours / ours1 : 0, 2) + "x, load " + load.after + ")",
                           c.threads >= 8 && ours1 > 0 && r.ours >= 4 * ours1});
      PrintRow(r);
    }
  return 0;
}
