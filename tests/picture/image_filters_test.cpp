/*
 * Exercises the picture filters one at a time and joined in their chain, checking result codes,
 * sizes and sample values. A filter's process call takes the picture in and out through one
 * argument: prOk means it was replaced by a new one, prSkip that there was nothing to do, and
 * prError that it is handed back unchanged. Tests therefore pass a view and keep the original for
 * comparison. The pixel format tests also depend on the FFmpeg libraries being loaded, which is
 * state of the whole process, so the test that unloads them loads them again at its end.
 */
#include "picture/image_filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "ffmpeg/loader.h"
#include "foundation/persistent_text.h"
#include "natural_picture.h"

namespace zel {
namespace {

// Only 4:2:0 and BGRA pictures get content here; tests use other formats just for results that do
// not depend on pixel values.
TZelPictureBase Picture(int w, int h, EPixelFormat fmt = PFMT_YUV420P) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, h, fmt));
  if (fmt == PFMT_YUV420P) FillNatural(p);
  if (fmt == PFMT_BGRA32) FillNaturalBgra(p);
  return p;
}

// Reads one byte, so it suits 8-bit planes; x and y count in the plane's own samples, which for
// 4:2:0 chroma means half the luma coordinates.
uint8_t At(const TZelPictureBase& p, int n, int x, int y) {
  return p.data[n][y * p.linesize[n] + x];
}

TEST(ImageChain, PlayerChainWritesTheDefaultConfiguration) {
  TZidoreDeImageFilter chain;
  EXPECT_EQ(chain.GetConfig(),
            "deinterlace#0(mode=DEINTERLACE_FFMEG);\r\n"
            "rotate#0(rotation=ROTATE_NONE);\r\n"
            "equalizer#0(contrast=1, brightness=0, saturation=1, gamma=1, gamma_weight=1, red_gamma=1, "
            "green_gamma=1, blue_gamma=1)");
  // The text configures the chain back.
  chain.SetConfig("rotate#0(rotation=ROTATE_RIGHT);equalizer#0(brightness=0.25)");
  TZelPictureBase out;
  const TZelPictureBase in = Picture(64, 36);
  // One run shows that both settings took effect: the swapped size comes from the rotation and the
  // higher luma from the equalizer.
  ASSERT_EQ(chain.process(in, nullptr, out), prOk);
  EXPECT_EQ(out.width, 36);
  EXPECT_EQ(out.height, 64);
  EXPECT_GT(At(out, 0, 10, 10), At(in, 0, 10, 26));
}

TEST(ImageChain, PoolHoldsTheFiltersInOrder) {
  const char* names[] = {"Tcopy_filter",  "Tcrop_filter",   "Tpad_filter",         "Tpixelformat_filter",
                         "Tscale_filter", "Trotate_filter", "Tdeinterlace_filter", "Tequalizer_filter"};
  Tfilter_pool& pool = ImageFilterPool();
  // The count is exact, so a filter added to the pool fails here until the number is raised.
  ASSERT_EQ(pool.Count(), 8);
  for (const char* n : names) {
    auto f = pool.create_filter(n);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(f->ClassName(), n);
    EXPECT_NE(dynamic_cast<Timage_filter_base*>(f.get()), nullptr);
  }
  EXPECT_EQ(TZidoreDeImageFilter().pool(), &pool);
}

TEST(ImageChain, DefaultsPassThePictureThrough) {
  TZidoreDeImageFilter chain;
  const TZelPictureBase in = Picture(64, 36);
  TZelPictureBase out;
  EXPECT_EQ(chain.process(in, nullptr, out), prSkip);
  // Equal pointers mean that out refers to the input's own memory and holds no copy.
  EXPECT_EQ(out.data[0], in.data[0]) << "no filter made a picture";
  EXPECT_EQ(chain.equalize()->Getstats(prSkip), 1);
}

// Rotating a 1280x720 picture left gives 720x1280; every plane is turned.
TEST(ImageFilters, RotateQuarterTurns) {
  const TZelPictureBase in = Picture(1280, 720);
  const struct {
    EImageRotation r;
    int w, h;
  } cases[] = {{ROTATE_LEFT, 720, 1280}, {ROTATE_RIGHT, 720, 1280}, {ROTATE_HALF, 1280, 720}};
  for (auto c : cases) {
    Trotate_filter f;
    f.Setrotation(c.r);
    // The view shares the planes of in; process swaps io for the turned picture and leaves in as
    // the reference.
    TZelPictureBase io = in.View();
    ASSERT_EQ(f.process(io, nullptr), prOk);
    ASSERT_EQ(io.width, c.w);
    ASSERT_EQ(io.height, c.h);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{17, 301}, std::pair{1279, 719}}) {
      // Where the pixel must land, for (17, 301): left gives (301, 1262), right (418, 17), half
      // (1262, 418).
      int rx = x, ry = y;
      if (c.r == ROTATE_LEFT) rx = y, ry = 1279 - x;
      if (c.r == ROTATE_RIGHT) rx = 719 - y, ry = x;
      if (c.r == ROTATE_HALF) rx = 1279 - x, ry = 719 - y;
      EXPECT_EQ(At(io, 0, rx, ry), At(in, 0, x, y)) << c.r << " " << x << "," << y;
      EXPECT_EQ(At(io, 1, rx / 2, ry / 2), At(in, 1, x / 2, y / 2));
    }
  }
  // Packed pixels turn whole.
  const TZelPictureBase bgra = Picture(5, 3, PFMT_BGRA32);
  Trotate_filter f;
  f.Setrotation(ROTATE_LEFT);
  TZelPictureBase io = bgra.View();
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(0, std::memcmp(io.data[0] + 4 * io.linesize[0] + 4 * 2, bgra.data[0] + 2 * bgra.linesize[0], 4));
  // 4:2:2 chroma cannot turn with its luma: refused, not garbled.
  const TZelPictureBase p422 = Picture(16, 8, PFMT_YUV422P);
  TZelPictureBase io2 = p422.View();
  EXPECT_EQ(f.process(io2, nullptr), prError);
  EXPECT_EQ(io2.data[0], p422.data[0]);
}

TEST(ImageFilters, CropRoundsToChromaBlocksAndRefusesTooMuch) {
  const TZelPictureBase in = Picture(720, 576);
  Tcrop_filter f;
  f.Setleft(3);  // rounded to 4 in 4:2:0
  f.Settop(2);
  TZelPictureBase io = in.View();
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(io.width, 716);
  EXPECT_EQ(io.height, 574);
  EXPECT_EQ(At(io, 0, 0, 0), At(in, 0, 4, 2));
  // Chroma moves by half the crop: 4 / 2 = 2 columns and 2 / 2 = 1 row, so (5, 7) comes from (7,
  // 8).
  EXPECT_EQ(At(io, 2, 5, 7), At(in, 2, 7, 8));

  f.Setright(800);
  TZelPictureBase io2 = in.View();
  EXPECT_EQ(f.process(io2, nullptr), prError);
  EXPECT_EQ(io2.data[0], in.data[0]) << "the picture is handed on unchanged";
  Tcrop_filter none;
  TZelPictureBase io3 = in.View();
  EXPECT_EQ(none.process(io3, nullptr), prSkip);
}

TEST(ImageFilters, PadPaintsTheColourAround) {
  const TZelPictureBase in = Picture(64, 32, PFMT_BGRA32);
  Tpad_filter f;
  f.Setleft(8);
  f.Settop(4);
  f.Setbottom(2);
  f.Setcolor(0xFF1020F0);
  TZelPictureBase io = in.View();
  ASSERT_EQ(f.process(io, nullptr), prOk);
  ASSERT_EQ(io.width, 72);
  ASSERT_EQ(io.height, 38);
  auto px = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, io.data[0] + y * io.linesize[0] + 4 * x, 4);
    return v;
  };
  EXPECT_EQ(px(0, 0), 0xFF1020F0u);
  EXPECT_EQ(px(71, 37), 0xFF1020F0u);
  EXPECT_EQ(px(3, 20), 0xFF1020F0u);
  EXPECT_EQ(0, std::memcmp(io.data[0] + 4 * io.linesize[0] + 32, in.data[0], 64 * 4));
  // A new colour repaints the border on the next picture.
  f.Setcolor(0xFF000000);
  TZelPictureBase io2 = in.View();
  ASSERT_EQ(f.process(io2, nullptr), prOk);
  // px reads through io, the first result. Seeing the new colour there means that both calls share
  // the filter's output memory, so a result lasts only until the next process call.
  EXPECT_EQ(px(0, 0), 0xFF000000u);
}

TEST(ImageFilters, ScalePaintsThePadColourOnlyOutsideThePicture) {
  const TZelPictureBase in = Picture(320, 240, PFMT_BGRA32);
  Tscale_filter f;
  f.Setwidth(200);
  f.Setheight(100);
  // The pads count within the requested width: 200 - 20 - 20 leaves 160 columns for the picture,
  // from 20 to 179.
  f.Setpad_left(20);
  f.Setpad_right(20);
  f.Setpad_color(0xFF00FF00);
  f.Setinterpolation("LANCZOS");
  EXPECT_EQ(GetStrProp(f, *f.ClassInfo().FindProperty("interpolation")), "lanczos");
  TZelPictureBase io = in.View();
  io.sample_aspect_ratio = 1.0;
  ASSERT_EQ(f.process(io, nullptr), prOk);
  EXPECT_EQ(f.scaler_in_use(), SCALER_ZEL_LANCZOS);
  ASSERT_EQ(io.width, 200);
  ASSERT_EQ(io.height, 100);
  auto px = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, io.data[0] + y * io.linesize[0] + 4 * x, 4);
    return v;
  };
  for (int y : {0, 50, 99}) {
    EXPECT_EQ(px(0, y), 0xFF00FF00u);
    EXPECT_EQ(px(19, y), 0xFF00FF00u);
    EXPECT_EQ(px(180, y), 0xFF00FF00u);
    EXPECT_NE(px(20, y), 0xFF00FF00u);
    EXPECT_NE(px(179, y), 0xFF000000u) << "the picture is not blacked out";
  }
  // The shape is kept in the pixels: 320x240 into 160x100 makes them 5/6 as wide.
  EXPECT_NEAR(io.sample_aspect_ratio, 320.0 * 100 / (240.0 * 160), 1e-9);
  // A name outside the table scales with fast linear; a crop beyond the input is refused.
  Tscale_filter g;
  g.Setwidth(100);
  g.Setheight(100);
  g.Setinterpolation("bogus");
  TZelPictureBase io2 = in.View();
  ASSERT_EQ(g.process(io2, nullptr), prOk);
  EXPECT_EQ(g.scaler_in_use(), SCALER_ZEL_FASTLINEAR);
  // g has already run with this input size, so the changed setting must be noticed on the next
  // call.
  g.Setcrop_left(400);
  TZelPictureBase io3 = in.View();
  EXPECT_EQ(g.process(io3, nullptr), prError);
}

TEST(ImageFilters, EqualiserTables) {
  Tequalizer_filter eq;
  eq.Setbrightness(0.1);
  const TEqualizerTable y = eq.table(0);
  // 0.1 of the 0 to 255 range adds 25 after dropping the fraction, and 250 + 25 is held at 255.
  EXPECT_EQ(y.lut[0], 25);
  EXPECT_EQ(y.lut[255], 255);
  EXPECT_EQ(y.lut[250], 255);
  EXPECT_TRUE(eq.table(1).bypass);
  EXPECT_TRUE(eq.table(2).bypass);
  eq.Setbrightness(0);
  eq.Setsaturation(0);
  // 128 is neutral chroma, so zero saturation turns each input sample to grey.
  for (int i : {0, 17, 128, 255}) {
    EXPECT_EQ(eq.table(1).lut[i], 128);
    EXPECT_EQ(eq.table(2).lut[i], 128);
  }
}

TEST(ImageFilters, EqualiserChangesThePicture) {
  const TZelPictureBase in = Picture(64, 48);
  Tequalizer_filter eq;
  TZelPictureBase io = in.View();
  EXPECT_EQ(eq.process(io, nullptr), prSkip);
  // The colour gammas count: a red gamma alone changes the V plane.
  eq.Setred_gamma(2.0);
  io = in.View();
  ASSERT_EQ(eq.process(io, nullptr), prOk);
  EXPECT_EQ(0, std::memcmp(io.data[0], in.data[0], 64)) << "luma untouched";
  EXPECT_NE(0, std::memcmp(io.data[2], in.data[2], 32));
  eq.Setred_gamma(1.0);
  eq.Setbrightness(0.1);
  // Starts again from in; otherwise brightness would be applied on top of the picture the red
  // gamma already changed.
  io = in.View();
  ASSERT_EQ(eq.process(io, nullptr), prOk);
  const TEqualizerTable t = eq.table(0);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(At(io, 0, x, 20), t.lut[At(in, 0, x, 20)]);
  EXPECT_GT(At(io, 0, 5, 5), At(in, 0, 5, 5));
}

TEST(ImageFilters, DeinterlaceAndPixelFormat) {
  TZelPictureBase in = Picture(64, 48);
  in.structure = IMAGESTRUCTURE_TOPFIELD;
  Tdeinterlace_filter di;
  TZelPictureBase io = in.View();
  ASSERT_EQ(di.process(io, nullptr), prOk);
  EXPECT_EQ(io.structure, IMAGESTRUCTURE_COMPLETE);
  EXPECT_EQ(0, std::memcmp(io.data[0], in.data[0], 64)) << "even lines are kept";
  di.Setmode(DEINTERLACE_NONE);
  io = in.View();
  EXPECT_EQ(di.process(io, nullptr), prSkip);

  Tpixelformat_filter pf;
  pf.Setfmt(PFMT_BGRA32);
  io = in.View();
  ASSERT_EQ(pf.process(io, nullptr), prOk);
  EXPECT_EQ(io.pixel_format, PFMT_BGRA32);
  TZelPictureBase direct;
  ASSERT_TRUE(direct.alloc(64, 48, PFMT_BGRA32));
  TColorConverters::Converter(PFMT_YUV420P, PFMT_BGRA32)->Convert(in, direct, 0, 48);
  EXPECT_EQ(0, std::memcmp(io.data[0] + 7 * io.linesize[0], direct.data[0] + 7 * direct.linesize[0], 256));
  io = direct.View();
  EXPECT_EQ(pf.process(io, nullptr), prSkip) << "already in the format";

  // A pair without an own converter (to 10-bit YUV) goes through swscale; without swscale it
  // fails cleanly.
  ASSERT_FALSE(TColorConverters::CanConvert(PFMT_BGRA32, PFMT_YUV420P10LE));
  ASSERT_TRUE(load_ffmpeg_libraries(true));
  Tpixelformat_filter to_yuv;
  to_yuv.Setfmt(PFMT_YUV420P10LE);
  io = direct.View();
  ASSERT_EQ(to_yuv.process(io, nullptr), prOk);
  EXPECT_EQ(io.pixel_format, PFMT_YUV420P10LE);
  uint16_t y10 = 0;
  std::memcpy(&y10, io.data[0] + 30 * io.linesize[0] + 2 * 30, 2);
  // Dividing by 4 brings 10-bit luma to the 8-bit scale; the slack covers the trip through BGRA.
  EXPECT_NEAR(y10 / 4.0, At(in, 0, 30, 30), 3);
  ASSERT_TRUE(unload_ffmpeg_libraries());
  // A new filter, since to_yuv has already run while swscale was loaded.
  Tpixelformat_filter no_sws;
  no_sws.Setfmt(PFMT_YUV420P10LE);
  io = direct.View();
  EXPECT_EQ(no_sws.process(io, nullptr), prError);
  ASSERT_TRUE(load_ffmpeg_libraries(true));
}

// A 12-bit frame of a format without a row of ours (PFMT_NONE), with planes that differ.
AVFrame* Frame12(AVPixelFormat fmt, int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  const bool sub = fmt == AV_PIX_FMT_YUV420P12LE;
  for (int n = 0; n < 3; ++n) {
    const int pw = n && sub ? w / 2 : w, ph = n && sub ? h / 2 : h;
    for (int y = 0; y < ph; ++y) {
      // linesize counts bytes, so the line is found before the cast to 16-bit samples. At 64x64
      // the samples stay within 12 bits: luma peaks at 256 + 48 * 63 + 8 * 63 = 3784 and the third
      // plane falls to 3072 - 36 * 63 = 804.
      auto* row = reinterpret_cast<uint16_t*>(f->data[n] + y * f->linesize[n]);
      for (int x = 0; x < pw; ++x)
        row[x] = static_cast<uint16_t>(n == 0   ? 256 + 48 * x + 8 * y
                                       : n == 1 ? 1024 + 40 * x
                                                : 3072 - 36 * y);
    }
  }
  return f;
}

// The filter is fed frames through their FFmpeg description: a change of FFmpeg format at one
// size prepares it again, so each frame converts as it would through a fresh filter.
TEST(ImageFilters, PixelFormatFollowsTheFFmpegFormatOfUntabledSources) {
  ASSERT_TRUE(load_ffmpeg_libraries(true));
  // All three are PFMT_NONE to the picture record and have one size, so only the AVFrame passed
  // along tells them apart. Returning to the first format catches a filter that keeps what it
  // prepared for the second.
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV444P12LE};
  Tpixelformat_filter reused;
  reused.Setfmt(PFMT_BGRA32);
  for (AVPixelFormat fmt : formats) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    AVFrame* frame = Frame12(fmt, 64, 64);
    TZelPictureBase in(*frame);
    ASSERT_EQ(in.pixel_format, PFMT_NONE);
    TZelPictureBase io = in.View();
    ASSERT_EQ(reused.process(io, frame), prOk);
    Tpixelformat_filter fresh;
    fresh.Setfmt(PFMT_BGRA32);
    TZelPictureBase expected = in.View();
    ASSERT_EQ(fresh.process(expected, frame), prOk);
    ASSERT_EQ(io.pixel_format, PFMT_BGRA32);
    // Compared line by line, because the two outputs may differ in linesize and padding bytes have
    // no defined content.
    for (int y = 0; y < 64; ++y)
      ASSERT_EQ(0, std::memcmp(io.data[0] + y * io.linesize[0], expected.data[0] + y * expected.linesize[0],
                               64 * 4))
          << "line " << y;
    av_frame_free(&frame);
  }
}

// prError ends the chain; the caller gets the last picture made before the failing filter.
TEST(ImageChain, AnErrorEndsTheChain) {
  TZidoreDeImageFilter chain;
  chain.equalize()->Setbrightness(0.2);
  chain.rotate()->Setrotation(ROTATE_LEFT);
  TZelPictureBase in = Picture(16, 8, PFMT_YUV422P);  // 4:2:2 cannot be rotated
  // Set to the format the picture already has, so the conversion has nothing to do and 4:2:2
  // reaches the rotation.
  chain.yuvconvert()->Setfmt(PFMT_YUV422P);
  TZelPictureBase out;
  EXPECT_EQ(chain.process(in, nullptr, out), prError);
  EXPECT_EQ(out.data[0], in.data[0]);
  EXPECT_EQ(chain.equalize()->Getstats(prOk) + chain.equalize()->Getstats(prSkip), 0) << "not reached";
}

}  // namespace
}  // namespace zel
