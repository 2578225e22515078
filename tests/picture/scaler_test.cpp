/*
 * Drives TZelScaler through its three providers, the project's own resampler, libswscale and the
 * maker's library, and compares the pictures with a second route to the same result: exact
 * arithmetic, libswscale called directly, or separate scaling and conversion steps. Further tests
 * cover which provider and scaler a request falls back to, and which converter errors scale()
 * reports as false or lets through. The loaded FFmpeg libraries, the maker library's path, the
 * converter registry and g_fault are shared by the whole process, so a test that changes them has
 * to put them back for those that follow.
 */
#include "picture/zel_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ffmpeg/loader.h"
#include "foundation/rtl/exception.h"
#include "natural_picture.h"
#include "picture/color_converters.h"
#include "picture/scaler_provider.h"

namespace zel {
namespace {

class ScalerTest : public testing::Test {
 protected:
  // Runs once for the suite, not before each test, so a test that unloads the libraries must load
  // them again itself.
  static void SetUpTestSuite() { ASSERT_TRUE(load_ffmpeg_libraries(true)); }
};

// libswscale linked directly, on whole pictures of the record's format.
bool SwsScale(const TZelPictureBase& src, const TRect& sr, TZelPictureBase& dst, const TRect& dr, int flags,
              const double* param = nullptr, int src_av = -1) {
  // src_av replaces the record's own format, for decoder formats that TZelPictureBase may have no
  // value for.
  const int sfmt = src_av >= 0 ? src_av : src.ff_pixfmt();
  SwsContext* ctx =
      sws_getContext(sr.Width(), sr.Height(), static_cast<AVPixelFormat>(sfmt), dr.Width(), dr.Height(),
                     static_cast<AVPixelFormat>(dst.ff_pixfmt()), flags, nullptr, nullptr, param);
  if (!ctx) return false;
  TZelPictureBase s = src.View(), d = dst.View();
  // The offsets move the views' plane pointers, not the caller's records. A source of unknown
  // format is left at its start, so sr then has to begin at (0, 0).
  if (s.pixel_format != PFMT_NONE) s.PixelOffset(sr.Left, sr.Top);
  d.PixelOffset(dr.Left, dr.Top);
  const uint8_t* const sp[4] = {s.data[0], s.data[1], s.data[2], s.data[3]};
  uint8_t* const dp[4] = {d.data[0], d.data[1], d.data[2], d.data[3]};
  const int h = sws_scale(ctx, sp, s.linesize.data(), 0, sr.Height(), dp, d.linesize.data());
  sws_freeContext(ctx);
  return h > 0;
}

// Peak signal-to-noise ratio over the bytes of one plane, with the extent taken from a; b must be
// at least as large.
double Psnr(const TZelPictureBase& a, const TZelPictureBase& b, int plane) {
  double se = 0;
  int64_t n = 0;
  for (int y = 0; y < a.plane_height(plane); ++y)
    for (int x = 0; x < a.plane_bytes(plane); ++x) {
      const double d =
          double(a.data[plane][y * a.linesize[plane] + x]) - b.data[plane][y * b.linesize[plane] + x];
      se += d * d;
      ++n;
    }
  const double mse = se / static_cast<double>(n);
  // Identical planes would divide by zero, so they report 99 dB. For scale, a mean square error of
  // 1 gives 48.1 dB and 6.5 gives 40 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Compares the used bytes of each line and ignores padding. A plane missing in either picture is
// skipped, so the result says nothing about that plane.
bool SamePlanes(const TZelPictureBase& a, const TZelPictureBase& b) {
  for (int n = 0; n < 4; ++n) {
    if (!a.data[n] || !b.data[n]) continue;
    for (int y = 0; y < a.plane_height(n); ++y)
      if (std::memcmp(a.data[n] + y * a.linesize[n], b.data[n] + y * b.linesize[n], a.plane_bytes(n)) != 0)
        return false;
  }
  return true;
}

// One plane scaled exactly: the same filter positions as the resampler's banks, weights from
// the kernel in double precision normalised to sum one, no rounding between the passes; the
// result clamped to [lo, hi] as the resampler clamps, not rounded.
std::vector<double> ExactPlane(const uint8_t* src, int stride, int sw, int sh, int dw, int dh,
                               TZelKernelBase& k, double lo, double hi) {
  auto filters = [&k](int s, int d) {
    std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(d));
    // The ratio is rounded to float before it is widened, to keep the filter positions in step
    // with single-precision ones.
    const double scale = static_cast<double>(static_cast<float>(d) / static_cast<float>(s));
    const bool shrinking = scale < 1.0;
    // When shrinking, the kernel is stretched over the source so that it also filters out detail:
    // width 2 at scale 0.5 reaches 4 source pixels to each side.
    const double support = shrinking ? k.GetWidth() / scale : k.GetWidth();
    for (int i = 0; i < d; ++i) {
      // Maps pixel centres, not corners. At scale 0.5 output pixel 0 sits at 0.5 / 0.5 - 0.5 =
      // 0.5, midway between source pixels 0 and 1.
      const double center = (i + 0.5) / scale - 0.5;
      double sum = 0;
      for (int j = static_cast<int>(std::floor(center - support));
           j <= static_cast<int>(std::ceil(center + support)); ++j) {
        const double w = shrinking ? k.Filter(static_cast<float>((center - j) * scale)) * scale
                                   : k.Filter(static_cast<float>(center - j));
        if (w == 0) continue;
        // Positions outside the picture use the edge pixel, so one index can appear several times
        // and its weights add up.
        out[i].push_back({std::clamp(j, 0, s - 1), w});
        sum += w;
      }
      // Dividing by the sum keeps flat areas flat; it also cancels the constant factor scale in
      // the shrinking weights.
      for (auto& t : out[i]) t.second /= sum;
    }
    return out;
  };
  const auto fx = filters(sw, dw), fy = filters(sh, dh);
  // The horizontal pass keeps all source lines at the new width. Its values stay unclamped,
  // because a kernel's negative lobes may overshoot here and be balanced by the vertical pass.
  std::vector<double> rows(static_cast<size_t>(sh) * dw);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < dw; ++x) {
      double v = 0;
      for (auto [j, w] : fx[x]) v += w * src[y * stride + j];
      rows[static_cast<size_t>(y) * dw + x] = v;
    }
  std::vector<double> out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      double v = 0;
      for (auto [j, w] : fy[y]) v += w * rows[static_cast<size_t>(j) * dw + x];
      out[static_cast<size_t>(y) * dw + x] = std::clamp(v, lo, hi);
    }
  return out;
}

// exact is tightly packed, so its rows are w apart, while the picture's rows are linesize apart.
double PsnrToExact(const TZelPictureBase& p, int plane, const std::vector<double>& exact) {
  double se = 0;
  const int w = p.plane_width(plane), h = p.plane_height(plane);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = p.data[plane][y * p.linesize[plane] + x] - exact[static_cast<size_t>(y) * w + x];
      se += d * d;
    }
  // An error spread evenly within half a step has a mean square of 1/12, and 10 * log10(65025 *
  // 12) = 58.9 dB, the most that output rounded to bytes can be expected to reach.
  return 10.0 * std::log10(255.0 * 255.0 / (se / (static_cast<double>(w) * h)));
}

// Against the exact result of the same kernel on a detailed picture, the own kernels lose no
// more than libswscale in accurate rounding does against its own exact result (about 58.9 dB,
// the bound that rounding to bytes sets), for the sizes of playback.
TEST_F(ScalerTest, OwnKernelsMatchTheExactResult) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {
      {1920, 1080, 1280, 720}, {720, 576, 1920, 1080}, {1920, 1080, 720, 576}, {720, 576, 1280, 720}};
  const struct {
    EScaler scaler;
    const char* name;
  } kernels[] = {
      {SCALER_ZEL_CUBIC, "bicubic"}, {SCALER_ZEL_LANCZOS, "lanczos"}, {SCALER_ZEL_LINEAR, "bilinear"}};
  for (auto s : sizes) {
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(s.sw, s.sh, PFMT_YUV420P));
    FillDetailed(src);
    for (auto k : kernels) {
      SCOPED_TRACE(fmt::format("{} {}x{} -> {}x{}", k.name, s.sw, s.sh, s.dw, s.dh));
      TZelPictureBase ours;
      ASSERT_TRUE(ours.alloc(s.dw, s.dh, PFMT_YUV420P));
      TZelScaler scaler(src, ours, k.scaler);
      ASSERT_TRUE(scaler.scale(&src, &ours));
      // The same table row supplies the kernel for both sides, so the comparison measures
      // arithmetic and not a different choice of kernel.
      auto kernel = CreateZelKernel(ScalerInfo(k.scaler).code);
      double psnr[3];
      // Luma is clamped to 16..235 and chroma to 16..239 in the exact result; other bounds would
      // count clamped pixels as errors.
      for (int n = 0; n < 3; ++n)
        psnr[n] =
            PsnrToExact(ours, n,
                        ExactPlane(src.data[n], src.linesize[n], src.plane_width(n), src.plane_height(n),
                                   ours.plane_width(n), ours.plane_height(n), *kernel, 16, n ? 239 : 235));
      std::printf("PSNR to exact, %s %dx%d -> %dx%d: Y %.2f dB, U %.2f dB, V %.2f dB\n", k.name, s.sw, s.sh,
                  s.dw, s.dh, psnr[0], psnr[1], psnr[2]);
      // 58 dB leaves about 0.9 dB below the rounding bound.
      EXPECT_GE(psnr[0], 58.0);
      EXPECT_GE(psnr[1], 58.0);
      EXPECT_GE(psnr[2], 58.0);
    }
  }
}

// Bicubic (Catmull-Rom: swscale's B = 0, C = 0.5) and Lanczos 3 against libswscale's same
// kernel, downscaling 1080p to 720p and upscaling 576p to 1080p, on a natural picture.
TEST_F(ScalerTest, OwnKernelsAgreeWithSwscaleAbove40dB) {
  // libswscale reads two parameters: B and C for bicubic, while for Lanczos the first sets the
  // width and the second stays at its default.
  const double bicubic[2] = {0.0, 0.5}, lanczos[2] = {3.0, SWS_PARAM_DEFAULT};
  const struct { int sw, sh, dw, dh; } sizes[] = {{1920, 1080, 1280, 720}, {720, 576, 1920, 1080}};
  const struct {
    EScaler ours;
    int sws;
    const double* param;
    const char* name;
  } kernels[] = {{SCALER_ZEL_CUBIC, SWS_BICUBIC, bicubic, "bicubic"},
                 {SCALER_ZEL_LANCZOS, SWS_LANCZOS, lanczos, "lanczos"}};
  for (auto s : sizes) {
    TZelPictureBase src;
    ASSERT_TRUE(src.alloc(s.sw, s.sh, PFMT_YUV420P));
    FillNatural(src);
    for (auto k : kernels) {
      SCOPED_TRACE(fmt::format("{} {}x{} -> {}x{}", k.name, s.sw, s.sh, s.dw, s.dh));
      TZelPictureBase ours, theirs;
      ASSERT_TRUE(ours.alloc(s.dw, s.dh, PFMT_YUV420P));
      ASSERT_TRUE(theirs.alloc(s.dw, s.dh, PFMT_YUV420P));
      TZelScaler scaler(src, ours, k.ours);
      ASSERT_TRUE(scaler.Initialized());
      // Without this check a fallback to swscale would compare swscale with itself and pass.
      EXPECT_EQ(scaler.Provider(), SCALER_PROVIDER_ZEL);
      ASSERT_TRUE(scaler.scale(&src, &ours));
      ASSERT_TRUE(
          SwsScale(src, src.BoundsRect(), theirs, theirs.BoundsRect(), k.sws | SWS_ACCURATE_RND, k.param));
      const double py = Psnr(ours, theirs, 0), pu = Psnr(ours, theirs, 1), pv = Psnr(ours, theirs, 2);
      std::printf("PSNR %s %dx%d -> %dx%d: Y %.1f dB, U %.1f dB, V %.1f dB\n", k.name, s.sw, s.sh, s.dw, s.dh,
                  py, pu, pv);
      // 40 dB allows a mean square error of about 6.5, or some 2.5 steps per sample.
      EXPECT_GE(py, 40.0);
      EXPECT_GE(pu, 40.0);
      EXPECT_GE(pv, 40.0);
    }
  }
}

// Checks that a scaler row picks its own kernel, and what replaces a row whose library is absent.
TEST_F(ScalerTest, TableRowsAndFallbacks) {
  // Mitchell has its own kernel: the scaler's output is the Mitchell context's, not the spline's.
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(160, 90, PFMT_YUV420P));
  FillNatural(src);
  // Runs the resampler directly with a given kernel, going round TZelScaler and its table.
  auto run_context = [&](TZelKernelBase& k) {
    TZelPictureBase out;
    EXPECT_TRUE(out.alloc(97, 61, PFMT_YUV420P));
    TResampler_Context ctx(src.BoundsRect(), out.BoundsRect(), &k);
    EXPECT_TRUE(ctx.Scale(src, out));
    return out;
  };
  TZelMitchellKernel mitchell;
  TZelSplineKernel spline;
  const TZelPictureBase by_mitchell = run_context(mitchell), by_spline = run_context(spline);
  TZelPictureBase out;
  ASSERT_TRUE(out.alloc(97, 61, PFMT_YUV420P));
  TZelScaler s(src, out, SCALER_ZEL_MITCHELL);
  ASSERT_TRUE(s.scale(&src, &out));
  EXPECT_TRUE(SamePlanes(out, by_mitchell));
  // Shows that this picture tells the two kernels apart; otherwise the match above would prove
  // nothing.
  EXPECT_FALSE(SamePlanes(out, by_spline));

  // The maker's library does not exist here: its rows fall back to their own kernels;
  // Catmull-Rom to the cubic kernel (coefficient -0.5), which is Catmull-Rom.
  EXPECT_FALSE(ScalerAvailable(SCALER_IPP_CATMULLROM));
  const struct {
    EScaler asked, used;
  } fallbacks[] = {{SCALER_IPP_CATMULLROM, SCALER_ZEL_CUBIC},
                   {SCALER_IPP_NN, SCALER_ZEL_FASTBOX},
                   {SCALER_IPP_BSPLINE, SCALER_ZEL_SPLINE},
                   {SCALER_IPP_LANCZOS, SCALER_ZEL_LANCZOS}};
  for (auto f : fallbacks) {
    // Sizes and formats are enough to set up a scaler, and the fallback is already settled at
    // construction.
    TZelScaler fb(320, 240, PFMT_YUV420P, 160, 120, PFMT_YUV420P, f.asked);
    EXPECT_TRUE(fb.Initialized());
    EXPECT_EQ(fb.Scaler(), f.used) << ScalerInfo(f.asked).name;
    EXPECT_EQ(fb.Provider(), SCALER_PROVIDER_ZEL);
  }
  // The answer with the maker's library absent; ReleasedMakerLibraryIsProbedAgain gets another
  // once its stub is found.
  EXPECT_EQ(ProbeScalerLibraries(), 4);
}

// Runs the same request with the FFmpeg libraries loaded and then unloaded, to show both the
// swscale route and its replacement.
TEST_F(ScalerTest, SwscaleRowsUseSwscaleAndFallBackWithoutIt) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(640, 360, PFMT_YUV420P));
  FillNatural(src);
  // The context covers the rectangles actually scaled: a part of the source into a part of the
  // destination gives what swscale gives for those parts alone.
  const TRect sr{100, 50, 420, 230}, dr{16, 8, 176, 98};
  TZelPictureBase ours, theirs;
  ASSERT_TRUE(ours.alloc(200, 120, PFMT_YUV420P));
  ASSERT_TRUE(theirs.alloc(200, 120, PFMT_YUV420P));
  // SamePlanes compares whole pictures, so both need the same background; a write outside dr then
  // shows as a difference.
  ours.FillYUV(16, 128, 128, 255, false);
  theirs.FillYUV(16, 128, 128, 255, false);
  TZelScaler sws(src, sr, ours, dr, SCALER_SWS_BICUBIC);
  ASSERT_TRUE(sws.Initialized());
  EXPECT_EQ(sws.Provider(), SCALER_PROVIDER_SWS);
  ASSERT_TRUE(sws.scale(&src, &ours));
  // The flags must be those the scaler row uses, since equality is byte for byte.
  ASSERT_TRUE(SwsScale(src, sr, theirs, dr, SWS_BICUBIC));
  EXPECT_TRUE(SamePlanes(ours, theirs));

  ASSERT_TRUE(unload_ffmpeg_libraries());
  // Built after the unload, so its choice of provider has to do without swscale.
  TZelScaler without(src, sr, ours, dr, SCALER_SWS_BICUBIC);
  EXPECT_TRUE(without.Initialized());
  EXPECT_EQ(without.Scaler(), SCALER_ZEL_CUBIC);
  EXPECT_EQ(without.Provider(), SCALER_PROVIDER_ZEL);
  EXPECT_TRUE(without.scale(&src, &ours));
  // Without swscale, a pair nothing of ours converts cannot be made.
  TZelScaler none(64, 48, PFMT_YUV420P10LE, 64, 48, PFMT_BGRA32, SCALER_ZEL_LINEAR);
  EXPECT_FALSE(none.Initialized());
  // A scaler that failed to initialise must refuse to draw rather than raise.
  EXPECT_FALSE(none.scale());
  ASSERT_TRUE(load_ffmpeg_libraries(true));
}

// Decoder formats beyond our converters (10- and 12-bit YUV) reach BGRA through swscale.
TEST_F(ScalerTest, DeepYuvReachesBgraThroughSwscale) {
  const struct {
    int av;
    int bits;
  } cases[] = {{AV_PIX_FMT_YUV420P10LE, 10}, {AV_PIX_FMT_YUV420P12LE, 12}, {AV_PIX_FMT_YUV422P10LE, 10}};
  for (auto c : cases) {
    SCOPED_TRACE(c.av);
    const int w = 96, h = 64;
    // 4:2:2 halves the chroma width alone and keeps every line; 4:2:0 halves both.
    const int cw = w / 2, ch = c.av == AV_PIX_FMT_YUV422P10LE ? h : h / 2;
    std::vector<uint16_t> y(w * h), u(cw * ch), v(cw * ch);
    // Values are given on the 10-bit scale and shifted for 12 bits: the last column has 64 + 95 *
    // 10 = 1014, still below 1024, and 1014 << 2 = 4056 stays below 4096.
    for (int i = 0; i < w * h; ++i) y[i] = static_cast<uint16_t>((64 + (i % w) * 10) << (c.bits - 10));
    // U = 300 lies below the neutral 512 and V = 700 above it, which gives the reddish tint
    // checked at the end.
    for (auto& s : u) s = static_cast<uint16_t>(300 << (c.bits - 10));
    for (auto& s : v) s = static_cast<uint16_t>(700 << (c.bits - 10));
    TZelPictureBase src;
    // The record borrows the vectors' memory, so they have to outlive both scaling calls.
    src.data = {reinterpret_cast<uint8_t*>(y.data()), reinterpret_cast<uint8_t*>(u.data()),
                reinterpret_cast<uint8_t*>(v.data()), nullptr};
    // Line sizes are in bytes, two for each 16-bit sample.
    src.linesize = {2 * w, 2 * cw, 2 * cw, 0};
    src.width = w, src.height = h;
    src.pixel_format = PixelFormatFromAv(c.av);
    TZelPictureBase ours, theirs;
    ASSERT_TRUE(ours.alloc(w, h, PFMT_BGRA32));
    ASSERT_TRUE(theirs.alloc(w, h, PFMT_BGRA32));
    // A format with a value of its own takes the normal constructor; any other goes in by its
    // FFmpeg number.
    std::unique_ptr<TZelScaler> scaler =
        src.pixel_format != PFMT_NONE
            ? std::make_unique<TZelScaler>(w, h, src.pixel_format, w, h, PFMT_BGRA32, SCALER_ZEL_LINEAR)
            : TZelScaler::FromAvFormat(w, h, c.av, w, h, PFMT_BGRA32, SCALER_ZEL_LINEAR);
    ASSERT_TRUE(scaler->Initialized());
    EXPECT_EQ(scaler->Provider(), SCALER_PROVIDER_SWS);
    ASSERT_TRUE(scaler->scale(&src, &ours));
    // Uses the flags the scaler settled on, so that both calls set up libswscale alike and the
    // bytes can be equal.
    ASSERT_TRUE(
        SwsScale(src, src.BoundsRect(), theirs, theirs.BoundsRect(), scaler->SwsFlags(), nullptr, c.av));
    EXPECT_TRUE(SamePlanes(ours, theirs));
    // A reddish ramp: red above blue everywhere, luma rising to the right.
    const uint8_t* row = ours.data[0] + 10 * ours.linesize[0];
    // Bytes 0, 1 and 2 of a BGRA pixel are blue, green and red, so this compares red with blue in
    // the first pixel.
    EXPECT_GT(row[2], row[0]);
    // Compares the green of the last pixel with that of pixel 1.
    EXPECT_GT(row[4 * (w - 1) + 1], row[4 + 1]);
  }
}

// Compares one scale() call with scaling and converting in two separate passes; exact equality
// means that seams between bands leave no trace.
TEST_F(ScalerTest, OwnProviderScalesThenConvertsBandByBand) {
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(1920, 1080, PFMT_YUV420P));
  FillNatural(src);
  TZelPictureBase bgra;
  ASSERT_TRUE(bgra.alloc(1280, 720, PFMT_BGRA32));
  TZelScaler scaler(src, bgra, SCALER_ZEL_LANCZOS);
  ASSERT_TRUE(scaler.Initialized());
  EXPECT_EQ(scaler.Provider(), SCALER_PROVIDER_ZEL);
  ASSERT_TRUE(scaler.scale(&src, &bgra));
  // The same in two whole steps.
  TZelPictureBase yuv, expected;
  ASSERT_TRUE(yuv.alloc(1280, 720, PFMT_YUV420P));
  ASSERT_TRUE(expected.alloc(1280, 720, PFMT_BGRA32));
  TZelLanczosKernel lanczos;
  // Needs the same kernel as SCALER_ZEL_LANCZOS above, and the intermediate picture keeps the
  // source's format.
  TResampler_Context ctx(src.BoundsRect(), yuv.BoundsRect(), &lanczos);
  ASSERT_TRUE(ctx.Scale(src, yuv));
  TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32)->Convert(yuv, expected, 0, 720);
  EXPECT_TRUE(SamePlanes(bgra, expected));

  // Equal sizes: formats that differ only convert, equal formats copy.
  TZelPictureBase conv, direct, copy;
  ASSERT_TRUE(conv.alloc(1920, 1080, PFMT_BGRA32));
  ASSERT_TRUE(direct.alloc(1920, 1080, PFMT_BGRA32));
  ASSERT_TRUE(copy.alloc(1920, 1080, PFMT_YUV420P));
  // Lanczos is asked for, but at equal size no kernel may touch the pixels, so the result must
  // equal a bare conversion.
  TZelScaler convert(src, conv, SCALER_ZEL_LANCZOS);
  ASSERT_TRUE(convert.scale(&src, &conv));
  TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32)->Convert(src, direct, 0, 1080);
  EXPECT_TRUE(SamePlanes(conv, direct));
  TZelScaler move(src, copy, SCALER_ZEL_LANCZOS);
  ASSERT_TRUE(move.scale(&src, &copy));
  EXPECT_TRUE(SamePlanes(copy, src));

  // Equal: same formats, rectangles, scaler and parameters.
  TStringList p1, p2;
  // A parameter is written as class, property and value in one string.
  p1.Add("TZelCubicKernel.Coeff=-0.75");
  p2.Add("TZelCubicKernel.Coeff=-0.5");
  TZelScaler a(100, 100, PFMT_YUV420P, 50, 50, PFMT_YUV420P, SCALER_ZEL_CUBIC, &p1);
  TZelScaler b(100, 100, PFMT_YUV420P, 50, 50, PFMT_YUV420P, SCALER_ZEL_CUBIC, &p1);
  // c differs from a in a parameter alone and d by one line of height, so each shows that one
  // difference is enough.
  TZelScaler c(100, 100, PFMT_YUV420P, 50, 50, PFMT_YUV420P, SCALER_ZEL_CUBIC, &p2);
  TZelScaler d(100, 100, PFMT_YUV420P, 50, 51, PFMT_YUV420P, SCALER_ZEL_CUBIC, &p1);
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a.Equal(c));
  EXPECT_FALSE(a.Equal(d));

  // A record without planes draws nothing.
  TZelPictureBase empty;
  // Size and format match what the scaler was built for, which leaves the missing planes as the
  // one reason to refuse.
  empty.width = 1920, empty.height = 1080, empty.pixel_format = PFMT_YUV420P;
  EXPECT_FALSE(scaler.scale(&empty, &bgra));
}

// The maker's library is probed once; a release lets the next probe load it again, here a
// stand-in built beside the tests that scales 4:2:0 by nearest neighbour.
TEST_F(ScalerTest, ReleasedMakerLibraryIsProbedAgain) {
  // Kept so that the path can be restored at the end.
  const std::string standard = MakerScalerLibrary();
  // The result of a probe is remembered, so a new path takes effect only after a release.
  ReleaseScalerLibraries();
  SetMakerScalerLibrary("/nonexistent/libzelscaler.so.1");
  EXPECT_EQ(ProbeScalerLibraries(), 4);
  SetMakerScalerLibrary(ZEL_MAKER_SCALER_STUB);
  EXPECT_FALSE(ScalerAvailable(SCALER_IPP_NN)) << "the answer of the first probe stands until a release";
  ReleaseScalerLibraries();
  EXPECT_EQ(ProbeScalerLibraries(), 6);
  EXPECT_TRUE(ScalerAvailable(SCALER_IPP_NN));

  TZelPictureBase src, ours;
  ASSERT_TRUE(src.alloc(64, 48, PFMT_YUV420P));
  FillNatural(src);
  ASSERT_TRUE(ours.alloc(40, 30, PFMT_YUV420P));
  {
    // The inner scope destroys the scaler before the library it uses is released below.
    TZelScaler lib(src, ours, SCALER_IPP_NN);
    ASSERT_TRUE(lib.Initialized());
    EXPECT_EQ(lib.Provider(), SCALER_PROVIDER_IPP);
    EXPECT_EQ(lib.Scaler(), SCALER_IPP_NN);
    // For this provider SwsFlags returns the table row's code.
    EXPECT_EQ(lib.SwsFlags(), ScalerInfo(SCALER_IPP_NN).code);
    ASSERT_TRUE(lib.scale(&src, &ours));
  }
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < ours.plane_height(n); ++y)
      for (int x = 0; x < ours.plane_width(n); ++x)
        ASSERT_EQ(ours.data[n][y * ours.linesize[n] + x],
                  src.data[n][(y * src.plane_height(n) / ours.plane_height(n)) * src.linesize[n] +
                              x * src.plane_width(n) / ours.plane_width(n)])
            << "plane " << n << " at " << x << "," << y;

  // Released, and pointed back at the standard file (absent here): its rows fall back again.
  ReleaseScalerLibraries();
  SetMakerScalerLibrary(standard);
  EXPECT_EQ(ProbeScalerLibraries(), 4);
  TZelScaler fallback(src, ours, SCALER_IPP_NN);
  EXPECT_EQ(fallback.Provider(), SCALER_PROVIDER_ZEL);
  EXPECT_EQ(fallback.Scaler(), SCALER_ZEL_FASTBOX);
}

// A converter for a pair no other class claims (8-bit 4:2:0 to gray) that raises what it is
// told to, so the own provider's handling of its bands' errors shows.
enum class EFault { None, Assertion, Conversion, Memory, Foreign };
// A global because the converter's line function is static and gets nothing from the test. It is
// set between calls to scale(), since bands may read it on pool threads.
EFault g_fault = EFault::None;

// Registers like any other converter: Class() gives the registry a name, a test for the format
// pair and a factory.
class TFaultyConverter : public TColorConverterBase {
 public:
  TFaultyConverter() : TColorConverterBase(PFMT_YUV420P, PFMT_GRAY8) { FConvert = Lines; }
  static const TColorConverterClass& Class() {
    // A single static object, so registering and unregistering refer to the same entry.
    static const TColorConverterClass c = {
        "TFaultyConverter",
        [](EPixelFormat s, EPixelFormat d) { return s == PFMT_YUV420P && d == PFMT_GRAY8; },
        [](EPixelFormat, EPixelFormat, float, float, float, TYUVStandard)
            -> std::unique_ptr<TColorConverterBase> { return std::make_unique<TFaultyConverter>(); }};
    return c;
  }

 private:
  // Handles lines y0 up to but not including y1. Without a fault it copies luma, so the expected
  // gray picture is the source's Y plane.
  static void Lines(const TColorConverterBase&, const TZelPictureBase& src, const TZelPictureBase& dst,
                    int y0, int y1, int width) {
    switch (g_fault) {
      case EFault::None:
        for (int y = y0; y < y1; ++y)
          std::memcpy(dst.data[0] + y * dst.linesize[0], src.data[0] + y * src.linesize[0], width);
        return;
      case EFault::Assertion:
        // Raises EAssertionFailed, as the test below expects, so control does not run on into the
        // next case.
        ZEL_WRONG_CASE();
      case EFault::Conversion:
        throw EConvertError("no such colour");
      case EFault::Memory:
        throw std::bad_alloc();
      case EFault::Foreign:
        throw std::logic_error("outside the family");
    }
  }
};

TEST_F(ScalerTest, OwnProviderPassesOnWhatItCannotHandle) {
  ASSERT_TRUE(TColorConverters::RegisterConverter(TFaultyConverter::Class()));
  // The destructor unregisters on every way out, including the early return of a failed ASSERT; a
  // converter left behind would change what later tests find.
  struct TUnregister {
    ~TUnregister() { TColorConverters::UnRegisterConverter(TFaultyConverter::Class()); }
  } unregister;
  // Conversion only (several bands where the pool has workers), and scaling then conversion.
  for (const auto& [dw, dh] : {std::pair{64, 600}, std::pair{48, 300}}) {
    // 64 x 600 equals the source size and so just converts; 48 x 300 goes through the resampler
    // first, so errors are tested on both routes.
    SCOPED_TRACE(fmt::format("{}x{}", dw, dh));
    TZelPictureBase src, gray;
    ASSERT_TRUE(src.alloc(64, 600, PFMT_YUV420P));
    FillNatural(src);
    ASSERT_TRUE(gray.alloc(dw, dh, PFMT_GRAY8));
    TZelScaler scaler(src, gray, SCALER_ZEL_LINEAR);
    ASSERT_TRUE(scaler.Initialized());
    ASSERT_EQ(scaler.Provider(), SCALER_PROVIDER_ZEL);
    g_fault = EFault::None;
    EXPECT_TRUE(scaler.scale(&src, &gray));
    g_fault = EFault::Assertion;
    // A failed assertion and an exception from outside the family must reach the caller of
    // scale(), even when a band raised them on another thread.
    EXPECT_THROW(scaler.scale(&src, &gray), EAssertionFailed);
    g_fault = EFault::Foreign;
    EXPECT_THROW(scaler.scale(&src, &gray), std::logic_error);
    for (EFault handled : {EFault::Conversion, EFault::Memory}) {
      g_fault = handled;
      // Starts as true, so the false checked below can come from nothing but scale().
      bool drawn = true;
      EXPECT_NO_THROW(drawn = scaler.scale(&src, &gray));
      EXPECT_FALSE(drawn);
    }
    g_fault = EFault::None;
    // The same scaler must still work after four failed calls, so an error may leave nothing
    // behind in it.
    EXPECT_TRUE(scaler.scale(&src, &gray));
  }
  // Conversion bands cover every line, whatever the height's remainder (386 lines in 3 bands
  // of 128 would miss two).
  TZelPictureBase src, gray;
  ASSERT_TRUE(src.alloc(64, 386, PFMT_YUV420P));
  FillNatural(src);
  ASSERT_TRUE(gray.alloc(64, 386, PFMT_GRAY8));
  // The fill marks lines that no band writes; with 386 = 3 * 128 + 2 those would be the last two.
  std::memset(gray.data[0], 0xCD, static_cast<size_t>(gray.linesize[0]) * 386);
  g_fault = EFault::None;
  TZelScaler scaler(src, gray, SCALER_ZEL_LINEAR);
  ASSERT_TRUE(scaler.scale(&src, &gray));
  for (int y = 0; y < 386; ++y)
    ASSERT_EQ(std::memcmp(gray.data[0] + y * gray.linesize[0], src.data[0] + y * src.linesize[0], 64), 0)
        << y;
}

}  // namespace
}  // namespace zel
