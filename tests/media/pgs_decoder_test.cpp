// The own PGS subtitle decoder against FFmpeg's pgssub on display sets built here.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ffmpeg/decoder.h"
#include "ffmpeg/records.h"
#include "media/pgs_decoder.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;
using TBytes = std::vector<uint8_t>;

// Builds PGS segments by hand, strings them into packets and compares the own decoder with
// FFmpeg's pgssub, or checks it alone on broken input. Numbers are written high byte first, as
// here. The builders each return a complete segment, and Cat joins those into a packet in the
// order a display set needs: presentation, window, palette, object, end. Decode runs a list of
// packets through one decoder instance, so state carries over from packet to packet, and
// ExpectAsFfmpeg calls it once for each decoder.
void Put16(TBytes& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Prefixes the body with its type byte and a 16-bit length that excludes these three header bytes.
// The tests that patch segments rely on this: body byte n sits at index 3 + n. A body must stay
// below 65536 bytes to fit the length.
TBytes Segment(uint8_t type, const TBytes& body) {
  TBytes s{type};
  Put16(s, int(body.size()));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

struct TObjectPlace {
  // The id must match the one given to Objects, or the composition refers to a bitmap that is not
  // there.
  int id = 0, x = 0, y = 0;
  bool forced = false;
  bool cropped = false;
  // Written in the order x, y, width, height, and only when cropped is set.
  int crop[4] = {};
};

// The body is 11 bytes plus 8 for each object, and 8 more for an object that is cropped. A state
// of 0x80 starts afresh, while 0x00 continues from what was shown before. An empty object list
// makes a set that clears the screen.
TBytes Presentation(int w, int h, int number, uint8_t state, int palette_id,
                    const std::vector<TObjectPlace>& objects) {
  TBytes b;
  Put16(b, w);
  Put16(b, h);
  b.push_back(0x10);  // frame rate
  Put16(b, number);
  b.push_back(state);
  b.push_back(0);  // palette update
  b.push_back(uint8_t(palette_id));
  b.push_back(uint8_t(objects.size()));
  for (const auto& o : objects) {
    Put16(b, o.id);
    b.push_back(0);  // window
    // Bit 0x80 announces the four crop values that follow the position, so it must agree with the
    // condition below. Bit 0x40 marks the object as forced.
    b.push_back(uint8_t((o.cropped ? 0x80 : 0) | (o.forced ? 0x40 : 0)));
    Put16(b, o.x);
    Put16(b, o.y);
    if (o.cropped)
      for (int v : o.crop) Put16(b, v);
  }
  return Segment(0x16, b);
}

TBytes Window(int x, int y, int w, int h) {
  TBytes b{1, 0};  // one window, id 0
  Put16(b, x);
  Put16(b, y);
  Put16(b, w);
  Put16(b, h);
  return Segment(0x17, b);
}

struct TEntry {
  // The members stand in the order they have in the segment, with Cr before Cb.
  uint8_t index, y, cr, cb, a;
};
// Each entry takes five bytes and names its own index, so a palette may be sparse. The tests leave
// index 0, the background of Picture, undefined.
TBytes Palette(int id, const std::vector<TEntry>& entries) {
  TBytes b{uint8_t(id), 0};
  for (const auto& e : entries) b.insert(b.end(), {e.index, e.y, e.cr, e.cb, e.a});
  return Segment(0x14, b);
}

// PGS run-length coding of a bitmap, line by line.
TBytes Rle(const TBytes& bitmap, int w, int h) {
  // Examples of the coding: two pixels of colour 1 give 01 01, five of colour 0 give 00 05, three
  // of colour 3 give 00 83 03, and a hundred of colour 2 give 00 C0 64 02.
  TBytes out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      const uint8_t c = bitmap[y * w + x];
      int n = 1;
      while (x + n < w && bitmap[y * w + x + n] == c && n < 16383) ++n;
      // A run form costs three bytes or more, so one or two pixels are shorter as plain bytes.
      // Colour 0 can't be written that way even once, since a zero byte opens a run code.
      if (c != 0 && n < 3) {
        for (int i = 0; i < n; ++i) out.push_back(c);
      } else {
        out.push_back(0);
        const uint8_t flags = uint8_t((c ? 0x80 : 0) | (n > 63 ? 0x40 : 0));
        // Six bits hold a count up to 63. Longer runs set 0x40 and use 14 bits, which is why the
        // scan above stops at 16383.
        if (n > 63) {
          out.push_back(uint8_t(flags | (n >> 8)));
          out.push_back(uint8_t(n & 0xFF));
        } else {
          out.push_back(uint8_t(flags | n));
        }
        if (c) out.push_back(c);
      }
      x += n;
    }
    // A zero followed by a zero count ends the line. It is written after full lines too.
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

// Object segments holding the run-length data: one (first and last) or split in parts.
std::vector<TBytes> Objects(int id, int w, int h, const TBytes& rle, int parts) {
  std::vector<TBytes> segs;
  // Rounds up so that the parts together cover all the data: 100 bytes in 3 parts give a step of
  // 34 and parts of 34, 34 and 32 bytes.
  const size_t step = (rle.size() + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    const bool first = i == 0, last = i == parts - 1;
    TBytes b;
    Put16(b, id);
    b.push_back(0);
    b.push_back(uint8_t((first ? 0x80 : 0) | (last ? 0x40 : 0)));
    if (first) {
      // The length counts the whole object over all its segments, plus the four bytes of width and
      // height. Only the first segment carries it, in 24 bits.
      const int len = int(rle.size()) + 4;
      b.insert(b.end(), {uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
      Put16(b, w);
      Put16(b, h);
    }
    const size_t from = i * step, to = std::min(rle.size(), from + step);
    b.insert(b.end(), rle.begin() + from, rle.begin() + to);
    segs.push_back(Segment(0x15, b));
  }
  return segs;
}

TBytes End() {
  return Segment(0x80, {});
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A bitmap with some structure: a frame, stripes and a few colours.
TBytes Picture(int w, int h) {
  // Starts as colour 0 everywhere. The frame is two pixels wide, so its sides are coded as plain
  // bytes while its top and bottom become long runs.
  TBytes b(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b[y * w + x] = (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)
                         ? 1
                         : ((x / 5 + y / 3) % 4 == 0 ? 2 : (x % 7 == 0 ? 3 : 0));
  return b;
}

const std::vector<TEntry> kColours = {{1, 235, 128, 128, 255}, {2, 81, 240, 90, 200}, {3, 145, 34, 54, 128}};
const std::vector<TEntry> kOtherColours = {
    {1, 16, 128, 128, 255}, {2, 41, 110, 240, 255}, {3, 170, 166, 16, 90}};

struct TDecoded {
  // The subtitle in sub is only looked at when this is set.
  int got = 0;
  TAVSubtitle sub;
};

class PgsDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    // Both decoders log every fault of the damaged sets.
    avutil().av_log_set_level(AV_LOG_QUIET);
  }
  // The log level is global to the process, so it is put back for the suites that run afterwards.
  static void TearDownTestSuite() { avutil().av_log_set_level(AV_LOG_INFO); }

  // Decodes the packets (90 kHz times 1000, 2000, ...) with ours or FFmpeg's decoder; one
  // result a packet.
  static std::vector<std::unique_ptr<TDecoded>> Decode(const std::vector<TBytes>& packets, bool ffmpeg) {
    AVCodecParameters* par = avcodec().avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_SUBTITLE;
    par->codec_id = AV_CODEC_ID_HDMV_PGS_SUBTITLE;
    TDecodeAdapter dec;
    // Exactly one side of the reference is filled, which decides whose decoder the adapter opens.
    TDecoderRef ref = ffmpeg ? TDecoderRef{nullptr, avcodec().avcodec_find_decoder_by_name("pgssub")}
                             : TDecoderRef{&PgsDecoderRecord(), nullptr};
    EXPECT_TRUE(dec.open(par, AVRational{1, 90000}, ref));
    avcodec().avcodec_parameters_free(&par);
    std::vector<std::unique_ptr<TDecoded>> out;
    int64_t pts = 0;
    for (const TBytes& bytes : packets) {
      // A block of exactly the packet's size (and FFmpeg's padding for FFmpeg), so that a read
      // past the data is caught.
      uint8_t* block = static_cast<uint8_t*>(std::calloc(bytes.size() + (ffmpeg ? 64 : 0) + 1, 1));
      if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
      AVPacket pkt{};
      pkt.data = block;
      pkt.size = int(bytes.size());
      pkt.pts = pkt.dts = (pts += 1000);
      auto d = std::make_unique<TDecoded>();
      const EDecoderStatus s = dec.decode_subtitle(&pkt, d->sub);
      d->got = s == DECSTAT_DATA;
      out.push_back(std::move(d));
      // Freed before the next packet and before any result is examined, so neither the decoder nor
      // the subtitle may keep pointers into the packet.
      std::free(block);
    }
    return out;
  }

  // Ours against FFmpeg's, packet by packet.
  static void ExpectAsFfmpeg(const std::vector<TBytes>& packets, int expected_subtitles) {
    const auto ours = Decode(packets, false);
    const auto theirs = Decode(packets, true);
    int subtitles = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "packet " << i);
      const TAVSubtitle& a = ours[i]->sub;
      const TAVSubtitle& b = theirs[i]->sub;
      ASSERT_EQ(ours[i]->got, theirs[i]->got);
      // Both decoders gave nothing here, so there are no rectangles to compare.
      if (!ours[i]->got) continue;
      ++subtitles;
      EXPECT_NEAR(a.timestamp * 1e6, double(b.sub.pts), 1);
      EXPECT_EQ(a.sub.end_display_time, b.sub.end_display_time);
      ASSERT_EQ(a.sub.num_rects, b.sub.num_rects);
      for (unsigned r = 0; r < a.sub.num_rects; ++r) {
        const AVSubtitleRect& x = *a.sub.rects[r];
        const AVSubtitleRect& y = *b.sub.rects[r];
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        ASSERT_EQ(x.w, y.w);
        ASSERT_EQ(x.h, y.h);
        EXPECT_EQ(x.flags, y.flags);
        // Compared line by line over the visible width, because the two decoders may use different
        // line sizes.
        for (int line = 0; line < x.h; ++line)
          ASSERT_EQ(std::memcmp(x.data[0] + line * x.linesize[0], y.data[0] + line * y.linesize[0], x.w), 0)
              << "line " << line;
        // Colours: studio-range BT.601 both, rounded apart by at most one step.
        for (int c = 0; c < std::min(x.nb_colors, y.nb_colors) * 4; ++c)
          EXPECT_NEAR(x.data[1][c], y.data[1][c], c % 4 == 3 ? 0 : 2) << "palette byte " << c;
      }
    }
    // Guards against agreement by silence: two decoders that both return nothing would pass every
    // check above.
    EXPECT_EQ(subtitles, expected_subtitles);
  }
};

TEST_F(PgsDecoderTest, DisplaySetsAsFfmpegsPgssub) {
  const int w = 60, h = 20;
  const TBytes rle = Rle(Picture(w, h), w, h);
  const auto whole = Objects(1, w, h, rle, 1);
  const auto split = Objects(1, w, h, rle, 3);
  TObjectPlace place{1, 100, 400};
  TObjectPlace cropped = place;
  cropped.cropped = true;
  cropped.forced = true;
  // Selects 20 x 10 pixels starting at (2, 2), just inside the frame and well within the 60 x 20
  // bitmap.
  cropped.crop[0] = 2, cropped.crop[1] = 2, cropped.crop[2] = 20, cropped.crop[3] = 10;

  // The subtitles field counts packets that yield a subtitle. The split object counts once, as its
  // first packet has no end segment. The clearing set counts as well, although it has no objects.
  // In the last case palette 1 is sent before palette 0 in the first set, so a decoder that simply
  // used the latest or the first palette would show wrong colours in one of the sets.
  struct TCase {
    const char* name;
    std::vector<TBytes> packets;
    int subtitles;
  } cases[] = {
      {"one set in one packet",
       {Cat({Presentation(720, 480, 1, 0x80, 0, {place}), Window(100, 400, w, h), Palette(0, kColours),
             whole[0], End()})},
       1},
      {"object split over segments and packets",
       {Cat({Presentation(720, 480, 1, 0x80, 0, {place}), Window(100, 400, w, h), Palette(0, kColours),
             split[0]}),
        Cat({split[1], split[2], End()})},
       1},
      {"cropped and forced",
       {Cat({Presentation(720, 480, 1, 0x80, 0, {cropped}), Window(100, 400, w, h), Palette(0, kColours),
             whole[0], End()})},
       1},
      {"shown, then cleared",
       {Cat({Presentation(720, 480, 1, 0x80, 0, {place}), Window(100, 400, w, h), Palette(0, kColours),
             whole[0], End()}),
        Cat({Presentation(720, 480, 2, 0x00, 0, {}), Window(100, 400, w, h), End()})},
       2},
      {"palettes 0 and 1 kept apart",
       {Cat({Presentation(720, 480, 1, 0x80, 0, {place}), Window(100, 400, w, h), Palette(1, kOtherColours),
             Palette(0, kColours), whole[0], End()}),
        Cat({Presentation(720, 480, 2, 0x80, 1, {place}), Window(100, 400, w, h), Palette(1, kOtherColours),
             whole[0], End()})},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAsFfmpeg(c.packets, c.subtitles);
  }
}

TEST_F(PgsDecoderTest, EveryBitmapHasAPalette) {
  const int w = 16, h = 4;
  const auto object = Objects(1, w, h, Rle(Picture(w, h), w, h), 1);
  // Palette 1 only, the composition asks for palette 0: the bitmap comes with a transparent one.
  const auto got =
      Decode({Cat({Presentation(720, 480, 1, 0x80, 0, {{1, 0, 0}}), Palette(1, kColours), object[0], End()})},
             false);
  ASSERT_TRUE(got[0]->got);
  ASSERT_EQ(got[0]->sub.sub.num_rects, 1u);
  const AVSubtitleRect& r = *got[0]->sub.sub.rects[0];
  ASSERT_NE(r.data[1], nullptr);
  EXPECT_EQ(r.nb_colors, 256);
  // 256 entries of four bytes, all zero, make every colour index fully transparent.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(r.data[1][i], 0) << i;
  // The render size comes from the presentation segment, not from the 16 x 4 bitmap.
  EXPECT_EQ(got[0]->sub.render_width, 720);
  EXPECT_EQ(got[0]->sub.render_height, 480);
}

TEST_F(PgsDecoderTest, BrokenObjectsAreDropped) {
  const int w = 16, h = 4;
  const TBytes rle = Rle(Picture(w, h), w, h);
  auto object = Objects(1, w, h, rle, 1)[0];
  const TBytes pcs = Presentation(720, 480, 1, 0x80, 0, {{1, 0, 0}});
  struct {
    const char* name;
    TBytes packet;
  } cases[] = {
      {"length below its 4 size bytes",
       [&] {
         TBytes o = object;
         // After the 3-byte header come the id (0 and 1), a zero byte (2), the flags (3) and the
         // 24-bit length (4 to 6). The length becomes 2, too small even for width and height.
         o[3 + 4] = 0, o[3 + 5] = 0, o[3 + 6] = 2;
         return Cat({pcs, Palette(0, kColours), o, End()});
       }()},
      {"length beyond the segment",
       [&] {
         TBytes o = object;
         // Sets the middle byte of the length, claiming at least 0x7F00 = 32512 bytes where the
         // segment holds far fewer.
         o[3 + 5] = 0x7F;
         return Cat({pcs, Palette(0, kColours), o, End()});
       }()},
      {"bad sequence flags",
       [&] {
         TBytes o = object;
         // Clears both the first and the last bit and sets one that the builder never uses.
         o[3 + 3] = 0x20;
         return Cat({pcs, Palette(0, kColours), o, End()});
       }()},
      {"larger than the video",
       [&] {
         // The run-length data is valid for 800 x 2, so the only thing wrong is a width above the
         // 720 of the presentation.
         TBytes o = Objects(1, 800, 2, Rle(TBytes(1600, 1), 800, 2), 1)[0];
         return Cat({pcs, Palette(0, kColours), o, End()});
       }()},
      {"wider than the largest side, in a video that claims to be wider still",
       [&] {
         // With a claimed video of 60000 x 60000 the comparison against the video size can't
         // reject the object, which leaves the decoder's own limit on a side.
         const TBytes huge = Presentation(60000, 60000, 1, 0x80, 0, {{1, 0, 0}});
         TBytes o = Objects(1, 5000, 2, Rle(TBytes(10000, 1), 5000, 2), 1)[0];
         return Cat({huge, Palette(0, kColours), o, End()});
       }()},
      {"continuation without a start",
       [&] {
         // The second of two parts carries only the last flag, and no earlier segment opened the
         // object.
         auto parts = Objects(1, w, h, rle, 2);
         return Cat({pcs, Palette(0, kColours), parts[1], End()});
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both packets go through the same decoder, so this also shows that a dropped object leaves
    // nothing behind that spoils the next set.
    const auto got = Decode({c.packet, Cat({pcs, Palette(0, kColours), object, End()})}, false);
    EXPECT_FALSE(got[0]->got);
    EXPECT_TRUE(got[1]->got) << "a later whole set still decodes";
  }
}

TEST_F(PgsDecoderTest, ShortLinesEndAtTheLineBoundary) {
  // Line 0 has 3 of 4 pixels before its end marker; line 1 is whole.
  const TBytes rle = {5, 5, 5, 0, 0, 7, 7, 7, 7, 0, 0};
  TBytes bitmap(8, 0xAA);
  EXPECT_EQ(DecodePgsRle(rle.data(), int(rle.size()), bitmap.data(), 4, 2, nullptr), 2);
  EXPECT_EQ(bitmap, (TBytes{5, 5, 5, 0xAA, 7, 7, 7, 7}));
  // A run past the bitmap's end is dropped.
  const TBytes past = {0, 0x80 | 9, 3};
  TBytes small(8, 0xAA);
  DecodePgsRle(past.data(), int(past.size()), small.data(), 4, 2, nullptr);
  EXPECT_EQ(small, TBytes(8, 0xAA));
}

// Cut, zeroed and bit-flipped sets: a subtitle whose rectangles lie in the video with a
// palette, or none; never a read past the packet.
TEST_F(PgsDecoderTest, DamagedSetsGiveWholeSubtitlesOrNone) {
  const int w = 60, h = 20;
  const auto split = Objects(1, w, h, Rle(Picture(w, h), w, h), 3);
  const std::vector<TBytes> packets = {Cat({Presentation(720, 480, 1, 0x80, 0, {{1, 100, 400}}),
                                            Window(100, 400, w, h), Palette(0, kColours), split[0]}),
                                       Cat({split[1], split[2], End()}),
                                       Cat({Presentation(720, 480, 2, 0x00, 0, {}), End()})};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Each round damages a fresh copy, so faults don't pile up, and the sizes used as divisors
    // below stay above zero.
    std::vector<TBytes> bad = packets;
    for (auto& p : bad) {
      switch (round % 3) {
        case 0:
          // The new size runs from 0 to the full size, so empty and untouched packets occur too.
          p.resize(rng() % (p.size() + 1));
          break;
        case 1:
          std::fill(p.begin() + rng() % p.size(), p.end(), 0);
          break;
        default:
          for (int k = 0; k < 4; ++k) p[rng() % p.size()] ^= uint8_t(1 << (rng() % 8));
      }
    }
    for (const auto& d : Decode(bad, false)) {
      if (!d->got) continue;
      for (const AVSubtitleRect* r : d->sub.rects()) {
        ASSERT_NE(r->data[0], nullptr);
        ASSERT_NE(r->data[1], nullptr);
        // A damaged presentation may leave the render width at zero. The decoder's own largest
        // side is then the bound.
        EXPECT_LE(r->w, d->sub.render_width ? d->sub.render_width : TPgsDecoder::kMaxSide);
        EXPECT_GT(r->w, 0);
        EXPECT_GT(r->h, 0);
      }
    }
  }
}

}  // namespace
}  // namespace zel
