#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/rtl/exception.h"
#include "foundation/task_pool.h"
#include "natural_picture.h"
#include "picture/line_resampler.h"
#include "picture/resampler_context.h"

namespace zel {
namespace {

TZelPictureBase Natural420(int w, int h, EPixelFormat fmt = PFMT_YUV420P) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, h, fmt));
  FillNatural(p);
  return p;
}

std::vector<uint8_t> PlaneBytes(const TZelPictureBase& p, int n) {
  std::vector<uint8_t> out;
  for (int y = 0; y < p.plane_height(n); ++y)
    out.insert(out.end(), p.data[n] + y * p.linesize[n], p.data[n] + y * p.linesize[n] + p.plane_bytes(n));
  return out;
}

// With 8 workers: three bands per thread, fewer when a band would have under 32 lines, the
// lines shared out evenly on whole chroma lines (no band a chroma line longer than another,
// the last one's partial chroma line aside).
TEST(ResamplerContext, BandsShareTheDestinationEvenlyInLinesOfAtLeast32) {
  const int workers = GlobalTaskPool().Getnb_thread();
  GlobalTaskPool().ClosePool();
  GlobalTaskPool().Setnb_thread(8);
  struct TCase {
    EPixelFormat fmt;
    int dst_w, dst_h;
    int bands;
  };
  const TCase cases[] = {
      {PFMT_YUV420P, 1280, 720, 22},  {PFMT_YUV420P, 1920, 1080, 24}, {PFMT_YUV420P, 640, 100, 3},
      {PFMT_YUV420P, 1920, 1081, 24}, {PFMT_YUV420P, 320, 63, 1},     {PFMT_YUV420P, 320, 64, 2},
      {PFMT_YUV420P, 320, 239, 7},    {PFMT_YUV410P, 320, 975, 24},   {PFMT_YUV444P, 200, 2000, 24}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{}", PixelFormatInfo(c.fmt).name, c.dst_w, c.dst_h));
    const TZelPictureBase src = Natural420(640, 360, c.fmt);
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(c.dst_w, c.dst_h, c.fmt));
    TZelLanczosKernel lanczos;
    TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &lanczos);
    std::mutex lock;
    std::set<std::pair<int, int>> seen;
    ASSERT_TRUE(ctx.Scale(src, dst, [&](int band, int count, int start, int lines) {
      std::lock_guard g(lock);
      EXPECT_EQ(count, ctx.nb_slice());
      EXPECT_TRUE(seen.insert({start, lines}).second) << "band " << band << " reported twice";
    }));
    EXPECT_EQ(ctx.nb_slice(), c.bands);
    const auto& b = ctx.buffers();
    ASSERT_EQ(static_cast<int>(b.size()), ctx.nb_slice());
    EXPECT_EQ(seen.size(), b.size());
    const int ys = PixelFormatInfo(c.fmt).y_chroma_shift;
    int next = 0, next_c = 0, shortest = c.dst_h, longest = 0;
    for (const TBufferContext& band : b) {
      EXPECT_EQ(band.start_line, next);
      EXPECT_EQ(band.ss_start_line, next_c);
      EXPECT_EQ(band.start_line % (1 << ys), 0);
      if (b.size() > 1) {
        EXPECT_GE(band.line_count, 32);
      }
      shortest = std::min(shortest, band.line_count);
      longest = std::max(longest, band.line_count);
      next += band.line_count;
      next_c += band.ss_line_count;
    }
    EXPECT_LE(longest - shortest, 1 << ys);
    EXPECT_EQ(next, c.dst_h);
    EXPECT_EQ(next_c, (c.dst_h + (1 << ys) - 1) >> ys);
  }
  GlobalTaskPool().ClosePool();
  GlobalTaskPool().Setnb_thread(workers);
}

// A band count that is asked for is kept whatever the lines per band (short of one chroma
// line pair each), and the picture is the one a single band makes, byte for byte: band edges
// must not show.
TEST(ResamplerContext, FixedBandCountKeepsThePicture) {
  struct TCase {
    EPixelFormat fmt;
    int dst_w, dst_h;
    int asked, bands;
  };
  const TCase cases[] = {{PFMT_YUV420P, 1280, 720, 8, 8},
                         {PFMT_YUV420P, 1920, 1080, 3, 3},
                         {PFMT_YUV420P, 1280, 721, 8, 8},
                         {PFMT_YUV420P, 320, 10, 8, 5},
                         {PFMT_YUV410P, 320, 100, 7, 7}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{} in {}", PixelFormatInfo(c.fmt).name, c.dst_w, c.dst_h, c.asked));
    const TZelPictureBase src = Natural420(640, 360, c.fmt);
    TZelPictureBase one, many;
    ASSERT_TRUE(one.alloc(c.dst_w, c.dst_h, c.fmt));
    ASSERT_TRUE(many.alloc(c.dst_w, c.dst_h, c.fmt));
    TZelCubicKernel cubic;
    TResampler_Context single(src.BoundsRect(), one.BoundsRect(), &cubic);
    single.SetBandCount(1);
    ASSERT_TRUE(single.Scale(src, one));
    EXPECT_EQ(single.nb_slice(), 1);
    TResampler_Context banded(src.BoundsRect(), many.BoundsRect(), &cubic);
    banded.SetBandCount(c.asked);
    ASSERT_TRUE(banded.Scale(src, many));
    EXPECT_EQ(banded.nb_slice(), c.bands);
    int next = 0;
    for (const TBufferContext& band : banded.buffers()) {
      EXPECT_EQ(band.start_line, next);
      EXPECT_GT(band.line_count, 0);
      EXPECT_GT(band.ss_line_count, 0);
      next += band.line_count;
    }
    EXPECT_EQ(next, c.dst_h);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(PlaneBytes(many, n), PlaneBytes(one, n)) << "plane " << n;
  }
}

// Bands are shared between the caller and the pool's workers, each taking the next band
// nobody has started: every band runs exactly once, also when the pool has a single worker
// or when more pictures are scaled from several threads at once than there are workers (a
// caller never waits on a worker that is busy with another caller's bands).
TEST(ResamplerContext, EveryBandRunsOnceWhateverThePool) {
  const int workers = GlobalTaskPool().Getnb_thread();
  const TZelPictureBase src = Natural420(720, 576);
  TZelPictureBase want;
  ASSERT_TRUE(want.alloc(1920, 1080, PFMT_YUV420P));
  {
    TZelCubicKernel cubic;
    TResampler_Context one(src.BoundsRect(), want.BoundsRect(), &cubic);
    GlobalTaskPool().ClosePool();
    GlobalTaskPool().Setnb_thread(1);
    ASSERT_TRUE(one.Scale(src, want));
    ASSERT_EQ(one.nb_slice(), 1);
  }
  for (int pool : {2, 8}) {
    GlobalTaskPool().ClosePool();
    GlobalTaskPool().Setnb_thread(pool);
    constexpr int kCallers = 12;
    std::vector<std::thread> callers;
    std::vector<int> good(kCallers, 0);
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        TZelCubicKernel cubic;
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(1920, 1080, PFMT_YUV420P));
        TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &cubic);
        std::vector<std::atomic<int>> runs(64);
        for (int round = 0; round < 3; ++round) {
          for (auto& r : runs) r = 0;
          ASSERT_TRUE(ctx.Scale(src, dst, [&](int band, int, int, int) { ++runs[band]; }));
          for (int m = 0; m < ctx.nb_slice(); ++m) ASSERT_EQ(runs[m].load(), 1) << "band " << m;
        }
        EXPECT_EQ(ctx.nb_slice(), BandCountFor(1080, 32));
        EXPECT_GT(ctx.nb_slice(), pool);
        for (int n = 0; n < 3; ++n) ASSERT_EQ(PlaneBytes(dst, n), PlaneBytes(want, n)) << "plane " << n;
        good[i] = 1;
      });
    for (auto& t : callers) t.join();
    EXPECT_EQ(good, std::vector<int>(kCallers, 1)) << pool << " workers";
  }
  GlobalTaskPool().ClosePool();
  GlobalTaskPool().Setnb_thread(workers);
}

// The band runner: every band exactly once, the first error returned after all bands ran,
// and no deadlock when it is called from the pool's own workers while all of them are busy
// doing the same (the callers then run the bands themselves).
TEST(RunBands, EveryBandOnceErrorsAndCallsFromWorkers) {
  for (int count : {1, 3, 8, 20}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    const std::exception_ptr error = RunBands(count, [&](int b) {
      ++runs[b];
      if (b == count / 2) throw std::runtime_error("band " + std::to_string(b));
    });
    for (int b = 0; b < count; ++b) EXPECT_EQ(runs[b].load(), 1) << count << " bands, band " << b;
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "band " + std::to_string(count / 2));
    }
  }
  const int workers = GlobalTaskPool().Getnb_thread();
  std::vector<std::atomic<int>> runs(static_cast<size_t>(workers) * 8);
  std::atomic<int> errors{0};
  GlobalTaskPool().ScheduleSlicedTask(
      [&](ITask&, int id, int) {
        if (RunBands(8, [&](int b) { ++runs[static_cast<size_t>(id) * 8 + b]; })) ++errors;
      },
      workers, false);
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(errors.load(), 0);
}

// Whole pictures through the plain and the vector line routines give the same bytes, for
// every layout and odd sizes.
TEST(ResamplerContext, PlainAndVectorFormsGiveIdenticalPictures) {
  struct TCase {
    EPixelFormat fmt;
    int sw, sh, dw, dh;
  };
  const TCase cases[] = {{PFMT_YUV420P, 1920, 1080, 1280, 720}, {PFMT_YUV420P, 720, 576, 1920, 1080},
                         {PFMT_YUV420P, 333, 177, 641, 355},    {PFMT_YUV444P, 101, 67, 63, 129},
                         {PFMT_BGRA32, 317, 211, 640, 121},     {PFMT_RGB24, 319, 200, 211, 403},
                         {PFMT_RGB555LE, 99, 51, 203, 77},      {PFMT_YUYV422, 130, 40, 64, 81}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(PixelFormatInfo(c.fmt).name);
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(c.sw, c.sh, c.fmt));
    std::mt19937 gen(3);
    for (int n = 0; n < 3; ++n)
      for (int y = 0; src.data[n] && y < src.plane_height(n); ++y)
        for (int x = 0; x < src.plane_bytes(n); ++x)
          src.data[n][y * src.linesize[n] + x] = static_cast<uint8_t>(gen());
    if (c.fmt == PFMT_YUV420P && c.sw >= 720) FillNatural(src);
    std::vector<std::vector<uint8_t>> results;
    for (ESimdForm form : {ESimdForm::Plain, ESimdForm::SSE2, ESimdForm::SSSE3, ESimdForm::SSE41,
                           ESimdForm::AVX2, ESimdForm::AVX512}) {
      if (form != ESimdForm::Plain && !SimdFormSupported(form)) continue;
      for (int code : {7, 9}) {
        auto kernel = CreateZelKernel(code);
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(c.dw, c.dh, c.fmt));
        TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), kernel.get());
        ctx.LimitSimdForm(form);
        ASSERT_TRUE(ctx.Scale(src, dst));
        const TLineResampleProcs limited = LineResampleProcsFor(form);
        EXPECT_EQ(ctx.LineProcs().HProc_Planar, limited.HProc_Planar);
        EXPECT_EQ(ctx.LineProcs().HProc_Planar2, limited.HProc_Planar2);
        EXPECT_EQ(ctx.LineProcs().VProc_Packed4, limited.VProc_Packed4);
        std::vector<uint8_t> all;
        for (int n = 0; n < 3; ++n)
          if (dst.data[n]) {
            auto b = PlaneBytes(dst, n);
            all.insert(all.end(), b.begin(), b.end());
          }
        results.push_back(all);
      }
    }
    for (size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 2]) << "form " << i / 2;
  }
}

TEST(ResamplerContext, StudioRangeClampsAndFullRange) {
  // A hard checkerboard makes Lanczos overshoot on both sides.
  for (EPixelFormat fmt : {PFMT_YUV420P, PFMT_YUVJ420P}) {
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(64, 64, fmt));
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < src.plane_height(n); ++y)
        for (int x = 0; x < src.plane_width(n); ++x)
          src.data[n][y * src.linesize[n] + x] = ((x / 3 + y / 3) % 2) ? 250 : 5;
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(151, 149, fmt));
    TZelLanczosKernel lanczos;
    TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &lanczos);
    ASSERT_TRUE(ctx.Scale(src, dst));
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < dst.plane_height(n); ++y)
        for (int x = 0; x < dst.plane_width(n); ++x) {
          lo[n] = std::min<int>(lo[n], dst.data[n][y * dst.linesize[n] + x]);
          hi[n] = std::max<int>(hi[n], dst.data[n][y * dst.linesize[n] + x]);
        }
    if (fmt == PFMT_YUV420P) {
      EXPECT_EQ(lo[0], 16);
      EXPECT_EQ(hi[0], 235);
      EXPECT_EQ(lo[1], 16);
      EXPECT_EQ(hi[1], 239);
    } else {
      EXPECT_EQ(lo[0], 0);
      EXPECT_EQ(hi[0], 255);
    }
  }
}

TEST(ResamplerContext, EqualSizesCopyAndBlendWithoutFiltering) {
  const TZelPictureBase src = Natural420(99, 51);
  TZelPictureBase dst;
  ASSERT_TRUE(dst.alloc(200, 100, PFMT_YUV420P));
  dst.FillYUV(16, 128, 128, 255, false);
  // Into an even corner of a larger picture, unfiltered.
  TResampler_Context ctx(src.BoundsRect(), TRect{20, 10, 119, 61});
  EXPECT_TRUE(ctx.no_scaling());
  ASSERT_TRUE(ctx.Scale(src, dst));
  for (int y = 0; y < 51; ++y)
    ASSERT_EQ(
        0, std::memcmp(dst.data[0] + (10 + y) * dst.linesize[0] + 20, src.data[0] + y * src.linesize[0], 99));
  for (int y = 0; y < 26; ++y)
    ASSERT_EQ(
        0, std::memcmp(dst.data[1] + (5 + y) * dst.linesize[1] + 10, src.data[1] + y * src.linesize[1], 50));
  EXPECT_EQ(dst.data[0][9 * dst.linesize[0] + 20], 16) << "nothing above the rectangle";

  // Master alpha 255 is opaque; master alpha 0 leaves the destination.
  TZelPictureBase view = src.View();
  view.blend_mode = BM_ALPHAMASTER;
  for (uint8_t alpha : {uint8_t{255}, uint8_t{0}}) {
    view.main_alpha = alpha;
    TZelPictureBase d2;
    ASSERT_TRUE(d2.alloc(99, 51, PFMT_YUV420P));
    d2.FillYUV(16, 128, 128, 255, false);
    TResampler_Context c2(src.BoundsRect(), d2.BoundsRect());
    ASSERT_TRUE(c2.Scale(view, d2));
    EXPECT_EQ(d2.data[0][20 * d2.linesize[0] + 30],
              alpha == 255 ? src.data[0][20 * src.linesize[0] + 30] : 16);
  }
}

// A copy that blends by a separate alpha plane reduces the alpha under each chroma sample;
// at the bottom and right edges of 4:1:0 and 4:2:0 pictures whose sizes are not whole blocks,
// the blocks run past the picture. The last line and column are repeated there: the result
// does not depend on what lies after the picture (tightly sized planes catch any read past
// them under AddressSanitizer), and a fully opaque plane copies the chroma exactly.
TEST(ResamplerContext, AlphaCopyReadsNothingPastThePicture) {
  // Planes of one picture in caller-owned memory: `pad` columns and lines of `garbage` after
  // each plane (none: exactly the picture's bytes).
  struct TPlanes {
    std::array<std::vector<uint8_t>, 4> mem;
    TZelPictureBase view;
  };
  auto make = [](EPixelFormat fmt, int w, int h, bool opaque, int pad, uint8_t garbage) {
    auto p = std::make_unique<TPlanes>();
    const TPixelFormatInformation& info = PixelFormatInfo(fmt);
    std::mt19937 rng(w * 100 + h);
    uint8_t* data[4];
    int linesize[4];
    for (int n = 0; n < 4; ++n) {
      const int pw = n == 1 || n == 2 ? (w + (1 << info.x_chroma_shift) - 1) >> info.x_chroma_shift : w;
      const int ph = n == 1 || n == 2 ? (h + (1 << info.y_chroma_shift) - 1) >> info.y_chroma_shift : h;
      linesize[n] = pw + pad;
      p->mem[n].assign(static_cast<size_t>(linesize[n]) * (ph + pad), garbage);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          p->mem[n][y * linesize[n] + x] = n == 3 && opaque ? 255 : static_cast<uint8_t>(rng());
      data[n] = p->mem[n].data();
    }
    p->view.MapAvPicture(data, linesize, w, h, fmt);
    return p;
  };
  struct TMode {
    EBlendingMode mode;
    uint8_t master;
  };
  const TMode modes[] = {{BM_ALPHAOVER, 255}, {BM_ALPHAOVER, 100}, {BM_ALPHAMASTER, 100}};
  for (EPixelFormat fmt : {PFMT_YUV410P, PFMT_YUV420P})
    for (const auto& [w, h] : {std::pair{13, 6}, std::pair{16, 7}, std::pair{21, 9}, std::pair{8, 1}})
      for (const TMode& m : modes) {
        SCOPED_TRACE(fmt::format("{} {}x{} mode {} master {}", PixelFormatInfo(fmt).name, w, h,
                                 static_cast<int>(m.mode), m.master));
        std::vector<std::vector<uint8_t>> results;
        for (const auto& [pad, garbage] : {std::pair{0, 0}, std::pair{8, 0}, std::pair{8, 255}}) {
          auto src = make(fmt, w, h, false, pad, static_cast<uint8_t>(garbage));
          src->view.blend_mode = m.mode;
          src->view.main_alpha = m.master;
          TZelPictureBase dst;
          ASSERT_TRUE(dst.alloc(w, h, fmt, true));
          dst.FillYUV(60, 90, 170, 40, false);
          TResampler_Context ctx(src->view.BoundsRect(), dst.BoundsRect());
          ASSERT_TRUE(ctx.Scale(src->view, dst));
          std::vector<uint8_t> all;
          for (int n = 0; n < 4; ++n) {
            const std::vector<uint8_t> plane = PlaneBytes(dst, n);
            all.insert(all.end(), plane.begin(), plane.end());
          }
          results.push_back(std::move(all));
        }
        EXPECT_EQ(results[0], results[1]) << "a tight picture and one padded with zeros differ";
        EXPECT_EQ(results[1], results[2]) << "the bytes after the picture changed the copy";
      }

  // Opaque everywhere, the edge blocks included: chroma comes through unchanged.
  for (const auto& [w, h] : {std::pair{13, 6}, std::pair{21, 9}}) {
    SCOPED_TRACE(fmt::format("opaque {}x{}", w, h));
    auto src = make(PFMT_YUV410P, w, h, true, 8, 0);
    src->view.blend_mode = BM_ALPHAOVER;
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(w, h, PFMT_YUV410P));
    dst.FillYUV(60, 90, 170, 255, false);
    TResampler_Context ctx(src->view.BoundsRect(), dst.BoundsRect());
    ASSERT_TRUE(ctx.Scale(src->view, dst));
    for (int n = 0; n < 3; ++n) EXPECT_EQ(PlaneBytes(dst, n), PlaneBytes(src->view, n)) << "plane " << n;
  }
}

// Scaling with per-pixel alpha reduces the scaled alpha under each chroma sample the same way:
// where the destination's width or height ends inside a chroma block, its last column and
// line stand in for the rest. Fully opaque alpha therefore blends exactly as an opaque copy.
TEST(ResamplerContext, OpaqueAlphaScalesAsWithoutAlpha) {
  for (EPixelFormat fmt : {PFMT_YUV410P, PFMT_YUV420P})
    for (const auto& [w, h] : {std::pair{13, 10}, std::pair{50, 37}, std::pair{23, 23}}) {
      SCOPED_TRACE(fmt::format("{} into {}x{}", PixelFormatInfo(fmt).name, w, h));
      TZelPictureBase src;
      ASSERT_TRUE(src.alloc(40, 30, fmt, true));
      FillNatural(src);
      src.FillAlpha(255);
      std::vector<std::vector<uint8_t>> planes;
      for (EBlendingMode mode : {BM_ALPHAIGNORE, BM_ALPHAOVER}) {
        TZelPictureBase view = src.View();
        view.blend_mode = mode;
        view.main_alpha = 255;
        TZelPictureBase dst;
        ASSERT_TRUE(dst.alloc(w, h, fmt));
        dst.FillYUV(60, 90, 170, 255, false);
        TZelCubicKernel cubic;
        TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &cubic);
        ASSERT_TRUE(ctx.Scale(view, dst));
        std::vector<uint8_t> all;
        for (int n = 0; n < 3; ++n) {
          const std::vector<uint8_t> plane = PlaneBytes(dst, n);
          all.insert(all.end(), plane.begin(), plane.end());
        }
        planes.push_back(std::move(all));
      }
      EXPECT_EQ(planes[0], planes[1]);
    }
}

// An alpha plane whose rows lie farther apart than the luma rows is scaled from its own rows,
// to the bytes the same alpha gives with the luma's line size.
TEST(ResamplerContext, AlphaPlaneOfItsOwnLineSize) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(40, 30, PFMT_YUV420P, true));
  FillNatural(src);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) src.data[3][y * src.linesize[3] + x] = static_cast<uint8_t>(20 + 5 * x + y);
  const int stride = src.linesize[0] + 48;
  std::vector<uint8_t> own(static_cast<size_t>(stride) * 30, 0);
  for (int y = 0; y < 30; ++y) std::memcpy(own.data() + y * stride, src.data[3] + y * src.linesize[3], 40);
  TZelPictureBase apart = src.View();
  apart.data[3] = own.data();
  apart.linesize[3] = stride;
  std::vector<uint8_t> alphas[2];
  for (int k = 0; k < 2; ++k) {
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(57, 41, PFMT_YUV420P, true));
    TZelCubicKernel cubic;
    TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &cubic);
    ASSERT_TRUE(ctx.Scale(k ? apart : src, dst));
    alphas[k] = PlaneBytes(dst, 3);
  }
  EXPECT_EQ(alphas[0], alphas[1]);
  EXPECT_NEAR(alphas[0][20 * 57 + 28], 20 + 5 * 19.5 + 14.4, 3);  // a smooth ramp keeps its level
}

TEST(ResamplerContext, MasterAndPerPixelAlphaWhenScaling) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(64, 48, PFMT_YUV420P, true));
  src.FillYUV(200, 60, 190, 255, false);
  // Left half opaque, right half transparent.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) src.data[3][y * src.linesize[3] + x] = x < 32 ? 255 : 0;
  TZelPictureBase bg;
  ASSERT_TRUE(bg.alloc(128, 96, PFMT_YUV420P));
  bg.FillYUV(16, 128, 128, 255, false);
  const int s = src.data[0][0], d = bg.data[0][0];
  const int half = (d * 128 + s * 128) >> 8;  // weight 128 of 256 for a master alpha of 127
  const struct {
    EBlendingMode mode;
    uint8_t master;
    int left, right;  // expected luma at the left and right of the destination
  } cases[] = {{BM_ALPHAIGNORE, 255, s, s},
               {BM_ALPHAMASTER, 255, s, s},
               {BM_ALPHAMASTER, 127, half, half},
               {BM_ALPHAOVER, 255, s, d},
               {BM_ALPHAOVER, 127, half, d}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " master " << int(c.master));
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(128, 96, PFMT_YUV420P));
    dst.FillYUV(16, 128, 128, 255, false);
    TZelPictureBase view = src.View();
    view.blend_mode = c.mode;
    view.main_alpha = c.master;
    TZelLinearKernel linear;
    TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &linear);
    ASSERT_TRUE(ctx.Scale(view, dst));
    EXPECT_NEAR(dst.data[0][40 * dst.linesize[0] + 10], c.left, 1);
    EXPECT_NEAR(dst.data[0][40 * dst.linesize[0] + 120], c.right, 1);
  }
}

TEST(ResamplerContext, PackedPixelsKeepAFlatColour) {
  for (EPixelFormat fmt : {PFMT_BGRA32, PFMT_RGB24, PFMT_RGB555LE}) {
    SCOPED_TRACE(PixelFormatInfo(fmt).name);
    TZelPictureBase src, dst;
    ASSERT_TRUE(src.alloc(40, 30, fmt));
    ASSERT_TRUE(dst.alloc(97, 61, fmt));
    src.FillRGB(200, 100, 40, 255);
    TZelLanczosKernel lanczos;
    TResampler_Context ctx(src.BoundsRect(), dst.BoundsRect(), &lanczos);
    ASSERT_TRUE(ctx.Scale(src, dst));
    const int bpp = PixelFormatInfo(fmt).bpp / 8;
    // 15-bit pixels come back with their top bit set.
    const uint8_t top = fmt == PFMT_RGB555LE ? 0x80 : 0;
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < dst.width * bpp; ++x)
        ASSERT_EQ(dst.data[0][y * dst.linesize[0] + x], src.data[0][x % bpp] | (x % bpp == 1 ? top : 0))
            << x << "," << y;
  }
}

// Height banks hold row offsets: a later picture with other line sizes is still read right.
TEST(ResamplerContext, NewLineSizesAreFollowed) {
  const TZelPictureBase a = Natural420(320, 180);
  TZelPictureBase wide;
  ASSERT_TRUE(wide.alloc(640, 180, PFMT_YUV420P));  // larger line sizes
  wide.width = 320;
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < a.plane_height(n); ++y)
      std::memcpy(wide.data[n] + y * wide.linesize[n], a.data[n] + y * a.linesize[n], a.plane_bytes(n));
  TZelCubicKernel cubic;
  TResampler_Context ctx(a.BoundsRect(), TRect{0, 0, 200, 100}, &cubic);
  TZelPictureBase d1, d2;
  ASSERT_TRUE(d1.alloc(200, 100, PFMT_YUV420P));
  ASSERT_TRUE(d2.alloc(200, 100, PFMT_YUV420P));
  ASSERT_TRUE(ctx.Scale(a, d1));
  ASSERT_TRUE(ctx.Scale(wide, d2));
  for (int n = 0; n < 3; ++n) EXPECT_EQ(PlaneBytes(d1, n), PlaneBytes(d2, n)) << "plane " << n;
}

TEST(ResamplerContext, RefusedInputs) {
  TZelPictureBase gray, out;
  ASSERT_TRUE(gray.alloc(64, 64, PFMT_GRAY8));
  ASSERT_TRUE(out.alloc(32, 32, PFMT_GRAY8));
  TResampler_Context ctx(gray.BoundsRect(), out.BoundsRect());
  try {
    ctx.Scale(gray, out);
    FAIL() << "GRAY8 was scaled";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("rescale of GRAY8 not implemented"), std::string::npos) << e.what();
  }

  // Rectangles beyond the pictures, formats that differ, degenerate rectangles: nothing drawn.
  const TZelPictureBase src = Natural420(64, 64);
  TZelPictureBase dst;
  ASSERT_TRUE(dst.alloc(32, 32, PFMT_YUV420P));
  dst.FillYUV(16, 128, 128, 255, false);
  TResampler_Context outside(TRect{0, 0, 64, 64}, TRect{0, 0, 33, 32});
  EXPECT_FALSE(outside.Scale(src, dst));
  TZelPictureBase bgra;
  ASSERT_TRUE(bgra.alloc(32, 32, PFMT_BGRA32));
  TResampler_Context other(src.BoundsRect(), bgra.BoundsRect());
  EXPECT_FALSE(other.Scale(src, bgra));
  TResampler_Context empty(TRect{0, 0, 0, 64}, dst.BoundsRect());
  EXPECT_TRUE(empty.Empty());
  EXPECT_FALSE(empty.Scale(src, dst));
  TResampler_Context clipped(src.BoundsRect(), TRect{0, 0, 64, 64}, TRect{100, 100, 164, 164},
                             dst.BoundsRect());
  EXPECT_TRUE(clipped.Empty());
  EXPECT_EQ(dst.data[0][0], 16);
}

}  // namespace
}  // namespace zel
