/*
 * Exercises the picture record by writing known bytes into small pictures and comparing what
 * alloc, copy, the fills, the FFmpeg mappings and the deinterlacer leave in memory. Each test
 * builds its own pictures, so their order does not matter. Refusals come in two forms: alloc,
 * CopyAvFrame, MapAvSubtitleRect, copy_alphamap and DeinterlacePicture return false, while writing
 * to a read-only view or filling an unsupported format throws EAssertionFailed. Three tests walk
 * the enum up to PIXEL_FORMAT_COUNT and take their expectations from the format tables or a
 * reference text, so a new format joins them without an edit here.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "foundation/rtl/exception.h"
#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {
namespace {

// Odd dimensions are the point of most rows: the block has to hold an even number of luma lines
// and the rounded-up chroma, otherwise the last line or column falls outside it.
TEST(PictureRecord, AllocatesPlanesWithAlignmentAndSlack) {
  struct Case {
    int w, h;
    EPixelFormat fmt;
    bool no_align;
    int ls0, ls1, ls2;
    int buffer_size;
    int plane1_offset;  // data[1] - data[0]
  };
  // For 9x5 NV12 the line of 9 rounds up to 16 and the 5 lines to 6, giving 96 bytes of luma, then
  // 3 chroma lines of 16, 144 in all. For 10x10 PAL8 the 160 bytes of indices are followed by a
  // 1024-byte palette, which makes 1184.
  const Case cases[] = {
      {1920, 1080, PFMT_YUV420P, false, 1920, 960, 960, 3110400, 2073600 + 518400},
      {1, 1, PFMT_YUV420P, false, 16, 16, 16, 64, 32 + 16},
      {10, 3, PFMT_YUV420P, true, 10, 5, 5, 60, 40 + 10},
      {5, 3, PFMT_YUV420P, true, 5, 3, 3, 32, 20 + 6},  // odd width keeps its last chroma column
      {5, 3, PFMT_RGB24, false, 16, 0, 0, 64, 0},
      {5, 3, PFMT_YUYV422, false, 16, 0, 0, 64, 0},
      {10, 10, PFMT_PAL8, false, 16, 1024, 0, 1184, 160},
      {9, 5, PFMT_NV12, false, 16, 16, 0, 16 * 6 + 16 * 3, 96},  // chroma line holds both components
      {7, 2, PFMT_YUV422P10LE, false, 16, 16, 16, 32 + 32 + 32, 32 + 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormatInfo(c.fmt).name);
    TZelPictureBase p;
    ASSERT_TRUE(p.alloc(c.w, c.h, c.fmt, false, c.no_align));
    EXPECT_TRUE(p.own_buffer());
    EXPECT_EQ(p.linesize[0], c.ls0);
    EXPECT_EQ(p.linesize[1], c.ls1);
    EXPECT_EQ(p.linesize[2], c.ls2);
    EXPECT_EQ(p.buffer_size, c.buffer_size);
    // Zero marks the packed rows, which have no second plane to measure.
    if (c.plane1_offset) {
      EXPECT_EQ(p.data[1] - p.data[0], c.plane1_offset);
    }
    // The 16-byte start is checked only for aligned allocations; with no_align set, a line is just
    // as long as its pixels, such as 10 bytes for 10 luma samples.
    if (!c.no_align) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data[0]) % 16, 0u);
    }
    // Every byte of every plane, slack included, is ours to write.
    std::memset(p.data[0], 0x5A, static_cast<size_t>(p.buffer_size) + 16);
  }
}

TEST(PictureRecord, AllocEdgeCases) {
  TZelPictureBase p;
  // A zero side counts as success but leaves the record empty, so a caller that needs pixels has
  // to test is_empty() as well as the result.
  EXPECT_TRUE(p.alloc(0, 480, PFMT_YUV420P));
  EXPECT_TRUE(p.is_empty());
  EXPECT_FALSE(p.alloc(-4, 4, PFMT_YUV420P));
  EXPECT_FALSE(p.alloc(40000, 4, PFMT_BGRA32));        // side bound
  // Both sides pass the side bound here, but 30000 * 30000 * 8 bytes is 7.2 billion, more than an
  // int such as buffer_size can hold.
  EXPECT_FALSE(p.alloc(30000, 30000, PFMT_BGRA64LE));  // block bound
  EXPECT_FALSE(p.alloc(16, 16, PFMT_HW));
  EXPECT_TRUE(p.is_empty());

  ASSERT_TRUE(p.alloc(64, 32, PFMT_YUV420P));
  uint8_t* first = p.data[0];
  // The marker byte is needed beside the pointer check: an allocator may hand the same address
  // back after a free, and only the kept 77 shows that the block was not replaced.
  p.data[0][0] = 77;
  EXPECT_TRUE(p.alloc(64, 32, PFMT_YUV420P));  // same size and format: kept
  EXPECT_EQ(p.data[0], first);
  EXPECT_EQ(p.data[0][0], 77);
  EXPECT_TRUE(p.alloc(32, 32, PFMT_YUV420P));  // reallocates without leaking (sanitizer build)

  struct AlphaCase {
    EPixelFormat fmt;
    bool alpha_plane;
  };
  // An alpha plane is requested for every format here, but BGRA32 already carries alpha inside its
  // pixels and so gets no extra plane.
  for (AlphaCase c : {AlphaCase{PFMT_RGB24, true}, AlphaCase{PFMT_BGRA32, false}, AlphaCase{PFMT_NV12, true},
                      AlphaCase{PFMT_YUV420P, true}}) {
    TZelPictureBase a;
    ASSERT_TRUE(a.alloc(33, 17, c.fmt, true));
    EXPECT_EQ(a.has_alpha_plane(), c.alpha_plane) << PixelFormatInfo(c.fmt).name;
  }
  TZelPictureBase t;
  ASSERT_TRUE(t.alloc(640, 480, PFMT_YUV420P, true));
  EXPECT_EQ(t.ToString(), "640x480 - YUV420P + Alpha plane");
}

// One record owns the block and views only point into it. The checks read the owner's bytes after
// a view is freed or destroyed, and after ownership has moved to another record.
TEST(PictureRecord, OwnershipMovesAndViewsNeverFree) {
  TZelPictureBase a;
  ASSERT_TRUE(a.alloc(16, 16, PFMT_BGRA32));
  // BGRA order stores this colour as the bytes 3, 2, 1, 4, which is why byte 0 is later expected
  // to be 3 and byte 2 to be 1.
  a.FillRGB(1, 2, 3, 4);
  TZelPictureBase view = a.View();
  EXPECT_FALSE(view.own_buffer());
  view.free(true);  // releases nothing
  EXPECT_EQ(a.data[0][0], 3);
  {
    TZelPictureBase v2 = a.View();
    v2.ShrinkToRect(TRect{4, 4, 8, 8});
    // Shrinking only moves the pointer: 4 lines down, then 4 pixels of 4 bytes, which is the 16.
    // The width becomes 8 - 4 = 4.
    EXPECT_EQ(v2.data[0], a.data[0] + 4 * a.linesize[0] + 16);
    EXPECT_EQ(v2.width, 4);
  }  // the view goes; a's memory stays
  TZelPictureBase b = std::move(a);
  EXPECT_TRUE(b.own_buffer());
  // The source is read after the move on purpose: it has to give up ownership and become empty, or
  // two records would free one block.
  EXPECT_FALSE(a.own_buffer());
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(b.data[0][2], 1);
  // An owning record moved by PixelOffset still releases its own block.
  b.PixelOffset(3, 2);
}

TEST(PictureRecord, CopiesEveryPlaneToItsLastPixel) {
  for (EPixelFormat fmt : {PFMT_YUV420P, PFMT_YUV422P, PFMT_YUV444P, PFMT_NV12, PFMT_YUV420P10LE, PFMT_GBRP,
                           PFMT_BGRA32, PFMT_RGB24, PFMT_YUYV422, PFMT_PAL8}) {
    SCOPED_TRACE(PixelFormatInfo(fmt).name);
    TZelPictureBase src, dst;
    // Planar formats get an alpha plane too, so that the copy of plane 3 is covered.
    ASSERT_TRUE(src.alloc(13, 7, fmt, PixelFormatInfo(fmt).pixel_type == PT_PLANAR));
    for (int n = 0; n < 4; ++n)
      for (int y = 0; y < src.plane_height(n); ++y)
        for (int i = 0; i < src.plane_bytes(n); ++i)
          src.data[n][y * src.linesize[n] + i] = uint8_t(n * 50 + y * 7 + i);
    src.timestamp = 1.5;
    ASSERT_TRUE(dst.copy(src));
    EXPECT_EQ(dst.timestamp, 1.5);
    for (int n = 0; n < 4; ++n) {
      ASSERT_EQ(dst.plane_bytes(n), src.plane_bytes(n));
      // Lines are compared one by one, each side stepping by its own linesize, because only the
      // plane_bytes of a line belong to the picture; the padding after them may differ.
      for (int y = 0; y < src.plane_height(n); ++y)
        ASSERT_EQ(0, std::memcmp(dst.data[n] + y * dst.linesize[n], src.data[n] + y * src.linesize[n],
                                 static_cast<size_t>(src.plane_bytes(n))))
            << "plane " << n << " line " << y;
    }
  }
  // Odd 4:2:0 sizes: the last chroma column and line are part of the plane.
  TZelPictureBase odd;
  ASSERT_TRUE(odd.alloc(5, 3, PFMT_YUV420P));
  EXPECT_EQ(odd.plane_width(1), 3);
  EXPECT_EQ(odd.plane_height(2), 2);
  EXPECT_EQ(odd.plane_pointer(1, 4, 2), odd.data[1] + odd.linesize[1] + 2);
}

// A view shares the decoder's memory and is read-only, while CopyAvFrame makes an owned, writable
// picture. Both have to carry the field order over from the frame.
TEST(PictureRecord, MapsAndCopiesDecodedFrames) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 33;
  f->height = 17;
  ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
  // With 17 luma lines the chroma planes have 9, the half rounded up. The planes are filled with
  // 40, 41 and 42 so that each can be told apart after the copy.
  for (int n = 0; n < 3; ++n)
    std::memset(f->data[n], 40 + n, static_cast<size_t>(f->linesize[n]) * (n ? 9 : 17));
  f->sample_aspect_ratio = AVRational{16, 11};
  struct Field {
    int interlaced, tff;
    EImageStructure expected;
  };
  for (Field c : {Field{0, 0, IMAGESTRUCTURE_COMPLETE}, Field{1, 1, IMAGESTRUCTURE_TOPFIELD},
                  Field{1, 0, IMAGESTRUCTURE_BOTTOMFIELD}}) {
    f->interlaced_frame = c.interlaced;
    f->top_field_first = c.tff;
    TZelPictureBase view(*f);
    EXPECT_EQ(view.structure, c.expected);
    EXPECT_TRUE(view.read_only);
    EXPECT_FALSE(view.own_buffer());
    EXPECT_EQ(view.data[0], f->data[0]);
    EXPECT_DOUBLE_EQ(view.sample_aspect_ratio, 16.0 / 11);
    // Field order survives the way back to FFmpeg.
    AVFrame* back = av_frame_alloc();
    view.MapToAVFrame(*back);
    EXPECT_EQ(back->interlaced_frame, c.interlaced);
    // A progressive frame has no field order to preserve, so top_field_first is compared only for
    // interlaced ones.
    if (c.interlaced) {
      EXPECT_EQ(back->top_field_first, c.tff);
    }
    EXPECT_EQ(back->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(back->sample_aspect_ratio.num, 16);
    EXPECT_EQ(back->sample_aspect_ratio.den, 11);
    av_frame_free(&back);

    // A decoder frame is never written through its view.
    EXPECT_THROW(view.FillRGB(0, 0, 0, 255), EAssertionFailed);
    // The source has the same size and format as the view, so the refusal can only come from the
    // view being read-only and not from a mismatch.
    TZelPictureBase same;
    ASSERT_TRUE(same.alloc(33, 17, PFMT_YUV420P));
    EXPECT_THROW(view.copy(same), EAssertionFailed);

    TZelPictureBase copy;
    ASSERT_TRUE(copy.CopyAvFrame(*f));
    EXPECT_TRUE(copy.own_buffer());
    EXPECT_FALSE(copy.read_only);
    EXPECT_EQ(copy.structure, c.expected);
    EXPECT_EQ(copy.data[2][copy.linesize[2] * 8 + 16], 42);
  }
  f->format = AV_PIX_FMT_YUV420P12LE;  // no row: refused, not copied into nothing
  TZelPictureBase none;
  EXPECT_FALSE(none.CopyAvFrame(*f));
  av_frame_free(&f);
}

TEST(PictureRecord, MapsBitmapSubtitleRectangles) {
  uint8_t pixels[4 * 3] = {}, palette[1024] = {};
  AVSubtitleRect r{};
  r.type = SUBTITLE_BITMAP;
  r.w = 4;
  r.h = 3;
  r.data[0] = pixels;
  r.data[1] = palette;
  r.linesize[0] = 4;
  struct Case {
    int colors;
    bool ok;
    EPixelFormat fmt;
  };
  // The colour count selects the palette format, and only the depths listed as ok are accepted;
  // with 8 colours the mapping fails and the format stays PFMT_NONE.
  for (Case c : {Case{4, true, PFMT_PAL2}, Case{16, true, PFMT_PAL4}, Case{256, true, PFMT_PAL8},
                 Case{8, false, PFMT_NONE}}) {
    r.nb_colors = c.colors;
    TZelPictureBase p;
    EXPECT_EQ(p.MapAvSubtitleRect(r, 2.5), c.ok);
    EXPECT_EQ(p.pixel_format, c.fmt);
    if (c.ok) {
      EXPECT_EQ(p.timestamp, 2.5);
      // The size is the rectangle's own linesize of 4 times 3 lines for all three palette depths,
      // with the palette not counted.
      EXPECT_EQ(p.buffer_size, 12);
      EXPECT_EQ(p.blend_mode, BM_ALPHAOVER);
    }
  }
  r.type = SUBTITLE_TEXT;
  // Sixteen colours were accepted above, so the text type alone has to cause this refusal.
  r.nb_colors = 16;
  TZelPictureBase text;
  EXPECT_FALSE(text.MapAvSubtitleRect(r, 0));
}

TEST(PictureRecord, FillsReachTheLastPixelOfOddPictures) {
  TZelPictureBase p;
  ASSERT_TRUE(p.alloc(7, 5, PFMT_YUV420P, true));
  // White becomes luma 235, the top of studio range, with chroma 130 and 131. The exact values are
  // pinned, so a change to the colour conversion shows here.
  p.FillRGB(255, 255, 255, 200);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      ASSERT_EQ(*p.plane_pointer(0, x, y), 235);
      ASSERT_EQ(*p.plane_pointer(1, x, y), 130);
      ASSERT_EQ(*p.plane_pointer(2, x, y), 131);
      ASSERT_EQ(*p.plane_pointer(3, x, y), 200);
    }
  // Padding outside a centre rectangle keeps the centre.
  p.FillYUV(16, 128, 128, 255, false);
  p.FillPaddingRGB(TRect{2, 2, 6, 4}, 255, 255, 255, 255);
  EXPECT_EQ(*p.plane_pointer(0, 3, 2), 16);
  EXPECT_EQ(*p.plane_pointer(0, 1, 3), 235);
  EXPECT_EQ(*p.plane_pointer(0, 6, 4), 235);

  struct Packed {
    EPixelFormat fmt;
    std::vector<uint8_t> pixel;  // bytes of one pixel filled with R 0x10, G 0x80, B 0xF0, A 0x40
  };
  // For RGB565 the components narrow to 2, 32 and 30, which pack as 2<<11 | 32<<5 | 30 = 0x141E;
  // the LE row stores 1E first and the BE row 14. BGR555 puts blue on top: 30<<10 | 16<<5 | 2 =
  // 0x7A02. RGB8 drops red to 0 and packs 4<<3 | 7 = 0x27.
  const Packed packed[] = {
      {PFMT_BGRA32, {0xF0, 0x80, 0x10, 0x40}},
      {PFMT_RGBA32, {0x10, 0x80, 0xF0, 0x40}},
      {PFMT_ARGB32, {0x40, 0x10, 0x80, 0xF0}},
      {PFMT_ABGR32, {0x40, 0xF0, 0x80, 0x10}},
      {PFMT_RGB24, {0x10, 0x80, 0xF0}},
      {PFMT_BGR24, {0xF0, 0x80, 0x10}},
      {PFMT_RGB565LE, {0x1E, 0x14}},
      {PFMT_RGB565BE, {0x14, 0x1E}},
      {PFMT_BGR555LE, {0x02, 0x7A}},
      {PFMT_RGB48LE, {0x10, 0x10, 0x80, 0x80, 0xF0, 0xF0}},
      {PFMT_RGB8, {0x27}},  // (msb) 2 bits red, 3 green, 3 blue
      {PFMT_GRAY8A, {108, 0x40}},
  };
  for (const Packed& c : packed) {
    SCOPED_TRACE(PixelFormatInfo(c.fmt).name);
    TZelPictureBase q;
    ASSERT_TRUE(q.alloc(5, 3, c.fmt));
    q.FillRGB(0x10, 0x80, 0xF0, 0x40);
    const size_t bpp = c.pixel.size();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        ASSERT_EQ(std::vector<uint8_t>(q.plane_pointer(0, x, y), q.plane_pointer(0, x, y) + bpp), c.pixel);
  }
  TZelPictureBase deep;
  ASSERT_TRUE(deep.alloc(4, 4, PFMT_MONOBLACK));
  // This format can be allocated but not filled with a colour, and the fill says so by throwing
  // instead of leaving the picture unchanged.
  EXPECT_THROW(deep.FillRGB(1, 2, 3, 4), EAssertionFailed);
}

// What a colour fill writes into every format, set against the committed reference: a change
// in any format's bytes shows as a diff of the text (ZEL_UPDATE_REFERENCE=1 rewrites it).
TEST(PictureRecord, FillRGBMatchesTheCommittedReference) {
  std::ostringstream out;
  out << "# format: per colour, the lines of each plane of a 3x3 picture with an alpha plane where one "
         "fits\n";
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    out << PixelFormatInfo(f).name << ":";
    TZelPictureBase p;
    // A format that cannot be allocated still gets a line in the dump, so a change in which
    // formats allocate also shows in the diff.
    if (!p.alloc(3, 3, f, true) || p.is_empty()) {
      out << " no picture\n";
      continue;
    }
    for (const std::array<uint8_t, 4>& c :
         {std::array<uint8_t, 4>{0x10, 0x80, 0xF0, 0x40}, std::array<uint8_t, 4>{0xFF, 0x00, 0x7F, 0xC0}}) {
      // Planes are cleared before each colour; otherwise bytes the fill leaves alone would show
      // heap contents or the previous colour, and the text would differ between runs.
      for (int n = 0; n < 4; ++n)
        if (p.data[n]) std::memset(p.data[n], 0, static_cast<size_t>(p.linesize[n]) * p.plane_height(n));
      try {
        p.FillRGB(c[0], c[1], c[2], c[3]);
      } catch (const EAssertionFailed&) {
        // The second colour is skipped after a refusal, so a refusing format shows the word once.
        out << " refused";
        break;
      }
      out << " |";
      for (int n = 0; n < 4; ++n) {
        if (!p.plane_bytes(n)) continue;
        out << " " << n << "=";
        for (int y = 0; y < p.plane_height(n); ++y) {
          if (y) out << "/";
          // Only the picture's own bytes are printed, which keeps the text independent of line
          // padding.
          for (int b = 0; b < p.plane_bytes(n); ++b)
            out << fmt::format("{:02x}", p.data[n][y * p.linesize[n] + b]);
        }
      }
    }
    out << "\n";
  }
  const std::string path = std::string(ZEL_TEST_DATA) + "/picture/fill_rgb.txt";
  // The temporary stream closes at the end of this statement, so the read below sees the complete
  // new file, and a rewriting run compares against what it has just written.
  if (std::getenv("ZEL_UPDATE_REFERENCE")) std::ofstream(path) << out.str();
  std::ifstream in(path);
  std::stringstream expected;
  expected << in.rdbuf();
  // A reference file that cannot be opened leaves the expected text empty, so it fails here like
  // any other difference.
  if (expected.str() != out.str()) {
    const std::string actual = ::testing::TempDir() + "fill_rgb.actual.txt";
    std::ofstream(actual) << out.str();
    FAIL() << "fills differ from " << path << "; this run's dump is in " << actual;
  }
}

// Packed RGB fills put red, green and blue where the layout table (FFmpeg's descriptors) reads
// them, each narrowed to its bits: red and blue never swap.
TEST(PictureRecord, FillRGBPutsEachComponentWhereTheLayoutReadsIt) {
  // Pure red and pure blue expose a swap of the two; the mixed colours have three different
  // values, so any other exchange shows as well.
  const uint8_t colours[][3] = {
      {0xFF, 0x00, 0x00}, {0x00, 0x00, 0xFF}, {0x10, 0x80, 0xF0}, {0xC8, 0x64, 0x28}};
  int checked = 0;
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& info = PixelFormatInfo(f);
    if (info.color_space != CS_RGB || info.pixel_type != PT_PACKED) continue;
    SCOPED_TRACE(info.name);
    const TPixelLayout& layout = PixelLayout(f);
    TZelPictureBase p;
    // The odd width matters where two pixels share a byte: the fifth then sits alone in its byte.
    ASSERT_TRUE(p.alloc(5, 2, f));
    for (const auto& c : colours) {
      p.FillRGB(c[0], c[1], c[2], 255);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(ReadSample(layout, k, p.data[0] + y * p.linesize[0], x),
                      NarrowFrom8(c[k], layout.comp[k].depth))
                << "component " << k << " of pixel " << x << " of line " << y << " for " << int(c[0]) << ","
                << int(c[1]) << "," << int(c[2]);
    }
    ++checked;
  }
  // The filter above could skip every format and the test would still pass; this floor keeps that
  // from going unnoticed.
  EXPECT_GE(checked, 30);  // 4- to 64-bit RGB in both byte orders and component orders
}

TEST(PictureRecord, AlphaFillTouchesOnlyAlpha) {
  TZelPictureBase p;
  ASSERT_TRUE(p.alloc(6, 2, PFMT_BGRA32));
  p.FillColor32(0xFF112233);
  p.FillAlpha(128);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(*reinterpret_cast<uint32_t*>(p.plane_pointer(0, x, 1)), 0x80112233u);
  // Pixel (0,0) is inside the rectangle, so a padding fill with alpha 0 must leave its 0x80 alone.
  p.FillPaddingAplha(TRect{0, 0, 1, 1}, 0);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(p.data[0]), 0x80112233u);
}

// An alpha map goes into the alpha component of packed pixels where the layout (FFmpeg's
// descriptors) has one, widened to 16 bits where the samples are, and nowhere else; formats
// without one, such as 15- and 12-bit RGB with their unused top bits, refuse it and keep every
// byte.
TEST(PictureRecord, AlphaMapWritesOnlyARealAlphaComponent) {
  const int w = 5, h = 2;
  std::vector<uint8_t> map(w * h);
  // The ten values run from 65 to 236 without wrapping, so each pixel has its own alpha and a
  // misplaced one is caught.
  for (int i = 0; i < w * h; ++i) map[i] = static_cast<uint8_t>(0x41 + 19 * i);
  int with_alpha = 0, without = 0;
  for (int i = 1; i < PIXEL_FORMAT_COUNT; ++i) {
    const EPixelFormat f = static_cast<EPixelFormat>(i);
    const TPixelFormatInformation& info = PixelFormatInfo(f);
    // Below 8 bits a pixel, bpp / 8 would be 0 and the divisions in the byte loop would divide by
    // zero.
    if (info.pixel_type != PT_PACKED || info.bpp < 8) continue;
    SCOPED_TRACE(info.name);
    TZelPictureBase p;
    ASSERT_TRUE(p.alloc(w, h, f));
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < p.linesize[0]; ++b)
        p.data[0][y * p.linesize[0] + b] = static_cast<uint8_t>(b * 37 + y);
    const std::vector<uint8_t> before(p.data[0], p.data[0] + static_cast<ptrdiff_t>(p.linesize[0]) * h);
    const TPixelLayout& layout = PixelLayout(f);
    const TComponentLayout& a = layout.comp[3];
    EXPECT_EQ(p.copy_alphamap(map.data(), 1), layout.has(3));
    (layout.has(3) ? with_alpha : without)++;
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < p.linesize[0]; ++b) {
        const uint8_t now = p.data[0][y * p.linesize[0] + b], was = before[y * p.linesize[0] + b];
        // In BGRA32, byte 7 is byte 3 of pixel 1, its alpha. Byte 20 belongs to x = 5, beyond the
        // width, so it is padding and has to keep its old value.
        const int x = b / (info.bpp / 8), in_pixel = b % (info.bpp / 8);
        const bool alpha_byte =
            layout.has(3) && x < w && in_pixel >= a.offset && in_pixel < a.offset + a.depth / 8;
        if (!alpha_byte) {
          ASSERT_EQ(now, was) << "byte " << b << " of line " << y;
        }
      }
    if (layout.has(3)) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(ReadSample(layout, 3, p.data[0] + y * p.linesize[0], x),
                    NarrowFrom8(map[y * w + x], a.depth))
              << "pixel " << x << " of line " << y;
    }
  }
  EXPECT_GE(with_alpha, 6);  // the 32-bit RGB orders, AYUV, gray with alpha, the 64-bit RGBA
  EXPECT_GE(without, 8);     // among them 15- and 12-bit RGB
}

TEST(PictureRecord, AspectRatios) {
  TZelPictureBase p;
  p.width = 720;
  p.height = 576;
  // The sample ratio is the display ratio times height over width: 16/9 * 576 / 720 = 1.42222.
  p.set_display_aspect_ratio(16.0 / 9);
  EXPECT_NEAR(p.sample_aspect_ratio, 1.42222, 1e-5);
  EXPECT_NEAR(p.display_aspect_ratio(), 16.0 / 9, 1e-12);
  // With no width the ratio cannot be computed, and 0 is stored instead of the result of a
  // division by zero.
  p.width = 0;
  p.set_display_aspect_ratio(16.0 / 9);
  EXPECT_EQ(p.sample_aspect_ratio, 0);
}

TEST(PictureRecord, DeinterlacesPlanarPictures) {
  TZelPictureBase src, dst;
  ASSERT_TRUE(src.alloc(9, 7, PFMT_YUV420P));
  ASSERT_TRUE(dst.alloc(9, 7, PFMT_YUV420P));
  for (int y = 0; y < 7; ++y) std::memset(src.plane_pointer(0, 0, y), y & 1 ? 250 : 20, 9);
  std::memset(src.data[1], 128, static_cast<size_t>(src.linesize[1]) * 4);
  std::memset(src.data[2], 128, static_cast<size_t>(src.linesize[2]) * 4);
  ASSERT_TRUE(DeinterlacePicture(src, dst));
  EXPECT_EQ(*dst.plane_pointer(0, 8, 0), 20);
  // Line 3: (4 + 4*20 + 2*250 + 4*20 - 250 - 250) >> 3 = 20; line 5 repeats line 6 below the
  // picture: (4 + 4*20 + 2*250 + 4*20 - 250 - 20) >> 3 = 49.
  EXPECT_EQ(*dst.plane_pointer(0, 8, 3), 20);
  EXPECT_EQ(*dst.plane_pointer(0, 0, 5), 49);
  EXPECT_EQ(*dst.plane_pointer(1, 8, 3), 128);
  // Filtered studio-range lines stay inside 16..235; copied lines are untouched.
  for (int y = 0; y < 7; ++y) std::memset(src.plane_pointer(0, 0, y), 250, 9);
  ASSERT_TRUE(DeinterlacePicture(src, dst));
  EXPECT_EQ(*dst.plane_pointer(0, 4, 2), 250);
  // On a flat 250 the filter gives (4 + 1000 + 500 + 1000 - 250 - 250) >> 3 = 250, which is then
  // clamped to 235.
  EXPECT_EQ(*dst.plane_pointer(0, 4, 1), 235);
  TZelPictureBase nv, nv2;
  ASSERT_TRUE(nv.alloc(8, 8, PFMT_NV12));
  ASSERT_TRUE(nv2.alloc(8, 8, PFMT_NV12));
  // Size and format match on both sides, so it is the interleaved chroma layout that is refused.
  EXPECT_FALSE(DeinterlacePicture(nv, nv2));
}

}  // namespace
}  // namespace zel
