#include "subtitles/spu_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ffmpeg_test_support.h"
#include "ffmpeg/records.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// Bits most significant first; each line is padded to a whole byte.
class TBits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) FBits.push_back((value >> i) & 1);
  }
  void EndLine() {
    while (FBits.size() % 8) FBits.push_back(false);
  }
  // A 2-bit run: length 0 fills the line.
  void Run2(int run, int color) {
    const uint32_t v = static_cast<uint32_t>(run << 2 | color);
    Put(v, (v >= 0x100 || v < 4) ? 16 : v >= 0x40 ? 12 : v >= 0x10 ? 8 : 4);
  }
  // An 8-bit run: length 1, 2 to 9, 10 to 136, or 0 to fill the line.
  void Run8(int run, int color, bool eight_bit_color) {
    Put(run != 1, 1);
    Put(eight_bit_color, 1);
    Put(static_cast<uint32_t>(color), eight_bit_color ? 8 : 2);
    if (run == 1) return;
    if (run >= 2 && run <= 9) {
      Put(0, 1);
      Put(static_cast<uint32_t>(run - 2), 3);
    } else {
      Put(1, 1);
      Put(run == 0 ? 0u : static_cast<uint32_t>(run - 9), 7);
    }
  }
  Bytes Data() const {
    Bytes b((FBits.size() + 7) / 8, 0);
    for (size_t i = 0; i < FBits.size(); ++i)
      if (FBits[i]) b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return b;
  }

 private:
  std::vector<bool> FBits;
};

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

struct TSequence {
  uint16_t date;
  Bytes commands;  // without the final 0xFF
};

// A unit of the 16-bit form: size, control offset, the top and bottom fields, then the control
// sequences, the last pointing to itself.
struct TUnit {
  Bytes top, bottom;
  static constexpr size_t kTopOffset = 4;
  size_t BottomOffset() const { return kTopOffset + top.size(); }

  // The commands "display area" and "field offsets" for an area of w x h at (x, y).
  Bytes AreaAndFields(int x, int y, int w, int h, bool eight_bit = false) const {
    const int x2 = x + w - 1, y2 = y + h - 1;
    const size_t bottom = BottomOffset();
    return {static_cast<uint8_t>(eight_bit ? 0x85 : 0x05),
            static_cast<uint8_t>(x >> 4),
            static_cast<uint8_t>(((x & 15) << 4) | (x2 >> 8)),
            static_cast<uint8_t>(x2),
            static_cast<uint8_t>(y >> 4),
            static_cast<uint8_t>(((y & 15) << 4) | (y2 >> 8)),
            static_cast<uint8_t>(y2),
            0x06,
            0,
            static_cast<uint8_t>(kTopOffset),
            static_cast<uint8_t>(bottom >> 8),
            static_cast<uint8_t>(bottom)};
  }

  Bytes Build(const std::vector<TSequence>& sequences) const {
    Bytes b(kTopOffset);
    b.insert(b.end(), top.begin(), top.end());
    b.insert(b.end(), bottom.begin(), bottom.end());
    Put16(b, 2, static_cast<uint32_t>(b.size()));
    for (size_t i = 0; i < sequences.size(); ++i) {
      const size_t at = b.size();
      const size_t next = at + 4 + sequences[i].commands.size() + 1;
      b.resize(at + 4);
      Put16(b, at, sequences[i].date);
      Put16(b, at + 2, static_cast<uint32_t>(i + 1 < sequences.size() ? next : at));
      b.insert(b.end(), sequences[i].commands.begin(), sequences[i].commands.end());
      b.push_back(0xFF);
    }
    Put16(b, 0, static_cast<uint32_t>(b.size()));
    return b;
  }
};

constexpr uint32_t kTable[16] = {0x000000, 0xFFFFFF, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF,
                                 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x204080, 0x408020, 0x802040,
                                 0xC0C0C0, 0x102030, 0x302010, 0xF0E0D0};

std::string Pixels(const AVSubtitleRect& r) {
  std::string s;
  for (int y = 0; y < r.h; ++y) {
    if (y) s += '|';
    for (int x = 0; x < r.w; ++x) {
      const int v = r.data[0][y * r.linesize[0] + x];
      s += static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
    }
  }
  return s;
}

uint32_t PaletteEntry(const AVSubtitleRect& r, int i) {
  uint32_t v;
  std::memcpy(&v, r.data[1] + 4 * i, 4);  // blue, green, red, alpha: 0xAARRGGBB here
  return v;
}

// A 10 x 3 picture: top field lines 0 and 2, bottom field line 1.
TUnit TwoBitPicture() {
  TUnit u;
  TBits top;
  top.Run2(3, 1);
  top.Run2(5, 2);
  top.Run2(0, 3);
  top.EndLine();
  top.Run2(4, 0);
  top.Run2(2, 1);
  top.Run2(1, 2);
  top.Run2(1, 3);
  top.Run2(1, 2);
  top.Run2(1, 1);
  top.EndLine();
  u.top = top.Data();
  TBits bottom;
  bottom.Run2(20, 3);  // cut at the end of the line
  bottom.EndLine();
  u.bottom = bottom.Data();
  return u;
}

TEST(SpuDecoder, DecodesATwoBitUnitWithTheColourTable) {
  const TUnit u = TwoBitPicture();
  Bytes cmds = u.AreaAndFields(100, 200, 10, 3);
  const Bytes colors = {0x03, 0x27, 0x93, 0x04, 0xF8, 0x40};  // colour 3=2, 2=7, 1=9, 0=3; alpha F, 8, 4, 0
  cmds.insert(cmds.begin(), colors.begin(), colors.end());
  cmds.insert(cmds.begin(), {0x00, 0x01});  // forced, start
  const Bytes unit = u.Build({{0, cmds}, {450, {0x02}}});

  Tspu_state state;
  TAVSubtitle sub;
  ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), kTable, &sub));
  EXPECT_EQ(sub.sub.start_display_time, 0u);
  EXPECT_EQ(sub.sub.end_display_time, 5120u);
  EXPECT_EQ(state.stop_ms, 5120u);
  EXPECT_TRUE(sub.ForceDisplay);
  ASSERT_EQ(sub.sub.num_rects, 1u);
  const AVSubtitleRect& r = *sub.sub.rects[0];
  EXPECT_EQ(r.type, SUBTITLE_BITMAP);
  EXPECT_EQ(r.x, 100);
  EXPECT_EQ(r.y, 200);
  EXPECT_EQ(r.w, 10);
  EXPECT_EQ(r.h, 3);
  EXPECT_EQ(r.linesize[0], 10);
  EXPECT_EQ(Pixels(r), "1112222233|3333333333|0000112321");
  ASSERT_EQ(r.nb_colors, 4);
  ASSERT_NE(r.data[1], nullptr);
  EXPECT_EQ(PaletteEntry(r, 0), 0x00000000u | kTable[3]);
  EXPECT_EQ(PaletteEntry(r, 1), 0x44000000u | kTable[9]);
  EXPECT_EQ(PaletteEntry(r, 2), 0x88000000u | kTable[7]);
  EXPECT_EQ(PaletteEntry(r, 3), 0xFF000000u | kTable[2]);
  EXPECT_NE(r.flags & AV_SUBTITLE_FLAG_FORCED, 0);

  // The same unit in the 32-bit size form: size 0, then a 32-bit size; 32-bit offsets.
  auto put32 = [](Bytes& b, size_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  Bytes c1 = u.AreaAndFields(100, 200, 10, 3);
  c1.resize(c1.size() - 5);  // 0x86 with 32-bit field offsets in place of 0x06
  c1.push_back(0x86);
  put32(c1, 10);
  put32(c1, 10 + u.top.size());
  Bytes rebuilt = {0, 0};
  put32(rebuilt, 0);  // size, written below
  put32(rebuilt, 0);  // first control sequence, written below
  rebuilt.insert(rebuilt.end(), u.top.begin(), u.top.end());
  rebuilt.insert(rebuilt.end(), u.bottom.begin(), u.bottom.end());
  const size_t seq1 = rebuilt.size();
  const size_t seq2 = seq1 + 6 + c1.size() + 1;
  rebuilt.insert(rebuilt.end(), {0, 0});
  put32(rebuilt, seq2);
  rebuilt.insert(rebuilt.end(), c1.begin(), c1.end());
  rebuilt.insert(rebuilt.end(), {0xFF, 450 >> 8, 450 & 255});
  put32(rebuilt, seq2);
  rebuilt.insert(rebuilt.end(), {0x02, 0xFF});
  for (int i = 0; i < 4; ++i) rebuilt[2 + i] = static_cast<uint8_t>(rebuilt.size() >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) rebuilt[6 + i] = static_cast<uint8_t>(seq1 >> (24 - 8 * i));
  TAVSubtitle big_sub;
  ASSERT_TRUE(decode_spu_packet(state, rebuilt.data(), static_cast<int>(rebuilt.size()), kTable, &big_sub));
  ASSERT_EQ(big_sub.sub.num_rects, 1u);
  EXPECT_EQ(Pixels(*big_sub.sub.rects[0]), Pixels(r));
  EXPECT_EQ(big_sub.sub.end_display_time, 5120u);
}

TEST(SpuDecoder, TimesAreMillisecondsBeyondSixteenBits) {
  struct Case {
    uint16_t start, stop;
    uint32_t start_ms, stop_ms;
  };
  const Case cases[] = {{0, 450, 0, 5120}, {90, 6242, 1024, 71020}, {0, 65535, 0, 745642}};
  const TUnit u = TwoBitPicture();
  for (const Case& c : cases) {
    const Bytes unit = u.Build({{c.start,
                                 [&] {
                                   Bytes b = u.AreaAndFields(0, 0, 10, 3);
                                   b.insert(b.begin(), 0x01);
                                   return b;
                                 }()},
                                {c.stop, {0x02}}});
    Tspu_state state;
    TAVSubtitle sub;
    ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), nullptr, &sub));
    EXPECT_EQ(sub.sub.start_display_time, c.start_ms);
    EXPECT_EQ(sub.sub.end_display_time, c.stop_ms);
    EXPECT_EQ(state.stop_ms, c.stop_ms);
  }
  // No stop command: the end is not known.
  const Bytes open_end = u.Build({{0, u.AreaAndFields(0, 0, 10, 3)}});
  Tspu_state state;
  TAVSubtitle sub;
  ASSERT_TRUE(decode_spu_packet(state, open_end.data(), static_cast<int>(open_end.size()), nullptr, &sub));
  EXPECT_EQ(sub.sub.end_display_time, TAVSubtitle::kUntilNext);
}

TEST(SpuDecoder, GuessesColoursByPixelCountAndTransparency) {
  const TUnit u = TwoBitPicture();  // counts: value 0: 4, 1: 6, 2: 8, 3: 12
  struct Case {
    Bytes alpha;   // command 0x04 operands: contrast of values 3, 2 | 1, 0
    int order[4];  // pixel values by descending count x (15 - contrast)
  };
  const Case cases[] = {
      {{0xFF, 0xF0}, {0, 1, 2, 3}},  // only value 0 transparent
      {{0x00, 0x00}, {3, 2, 1, 0}},  // all transparent: by count
      {{0xFF, 0xFF}, {0, 1, 2, 3}},  // all opaque: weight 0 each, pixel-value order
      {{0xF8, 0x0F}, {1, 2, 0, 3}},  // 1: 6 x 15, 2: 8 x 7, 0 and 3 weigh 0
  };
  static constexpr uint32_t kFixed[4] = {0x000000, 0x808080, 0x202020, 0xF0F0F0};
  for (const Case& c : cases) {
    Bytes cmds = u.AreaAndFields(0, 0, 10, 3);
    cmds.insert(cmds.begin(), {0x04, c.alpha[0], c.alpha[1]});
    const Bytes unit = u.Build({{0, cmds}});
    Tspu_state state;
    TAVSubtitle sub;
    ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), nullptr, &sub));
    ASSERT_EQ(sub.sub.num_rects, 1u);
    const AVSubtitleRect& r = *sub.sub.rects[0];
    int order[4];
    guess_subpicture_palette(r, state.alpha, order);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(order[k], c.order[k]) << k;
      EXPECT_EQ(PaletteEntry(r, c.order[k]), (uint32_t{state.alpha[c.order[k]]} * 17) << 24 | kFixed[k]) << k;
    }
  }
}

TEST(SpuDecoder, AnEightBitUnitCarriesItsOwnPalette) {
  TUnit u;
  TBits top;  // line 0: 200, 2-bit 3, 3 x 17, 12 x 250, rest 1
  top.Run8(1, 200, true);
  top.Run8(1, 3, false);
  top.Run8(3, 17, true);
  top.Run8(12, 250, true);
  top.Run8(0, 1, false);
  top.EndLine();
  u.top = top.Data();
  TBits bottom;  // line 1: all 9
  bottom.Run8(0, 9, true);
  bottom.EndLine();
  u.bottom = bottom.Data();

  Bytes cmds = {0x83};
  for (int i = 0; i < 256; ++i) {  // Y, Cr, Cb
    cmds.push_back(static_cast<uint8_t>(i));
    cmds.push_back(static_cast<uint8_t>(255 - i));
    cmds.push_back(static_cast<uint8_t>(i / 2));
  }
  cmds.push_back(0x84);
  for (int i = 0; i < 256; ++i) cmds.push_back(static_cast<uint8_t>(i % 16));  // stored inverted
  const Bytes area = u.AreaAndFields(8, 6, 20, 2, true);
  cmds.insert(cmds.end(), area.begin(), area.end());
  const Bytes unit = u.Build({{0, cmds}});

  Tspu_state state;
  TAVSubtitle sub;
  ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), kTable, &sub));
  EXPECT_TRUE(state.eight_bit);
  ASSERT_EQ(sub.sub.num_rects, 1u);
  const AVSubtitleRect& r = *sub.sub.rects[0];
  EXPECT_EQ(r.x, 8);
  EXPECT_EQ(r.y, 6);
  ASSERT_EQ(r.w, 20);
  ASSERT_EQ(r.h, 2);
  const Bytes expected_line0 = {200, 3,   17,  17,  17,  250, 250, 250, 250, 250,
                                250, 250, 250, 250, 250, 250, 250, 1,   1,   1};
  EXPECT_EQ(Bytes(r.data[0], r.data[0] + 20), expected_line0);
  EXPECT_EQ(Bytes(r.data[0] + 20, r.data[0] + 40), Bytes(20, 9));
  ASSERT_EQ(r.nb_colors, 256);
  ASSERT_NE(r.data[1], nullptr);

  // FFmpeg's DVD subtitle decoder reads the same unit: same pixels (as palette indexes, FFmpeg
  // trims transparent borders), same alphas, colours from Y, Cr, Cb within one step. Below
  // Y = 16 FFmpeg keeps the footroom where the system's converter clips it.
  test::EnsureFFmpeg();
  const AVCodec* codec = avcodec().avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* dec = avcodec().avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec().avcodec_open2(dec, codec, nullptr), 0);
  AVPacket* pkt = avcodec().av_packet_alloc();
  ASSERT_EQ(avcodec().av_new_packet(pkt, static_cast<int>(unit.size())), 0);
  std::memcpy(pkt->data, unit.data(), unit.size());
  AVSubtitle theirs{};
  int got = 0;
  EXPECT_GE(avcodec().avcodec_decode_subtitle2(dec, &theirs, &got, pkt), 0);
  avcodec().av_packet_free(&pkt);
  avcodec().avcodec_free_context(&dec);
  ASSERT_TRUE(got);
  ASSERT_EQ(theirs.num_rects, 1u);
  const AVSubtitleRect& t = *theirs.rects[0];
  ASSERT_EQ(t.nb_colors, 256);
  auto index_at = [](const AVSubtitleRect& q, int x, int y) {
    x -= q.x;
    y -= q.y;
    if (x < 0 || y < 0 || x >= q.w || y >= q.h) return -1;
    const int v = q.data[0][y * q.linesize[0] + x];
    return q.data[1][4 * v + 3] ? v : -1;
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_EQ(index_at(r, x, y), index_at(t, x, y)) << x << "," << y;
  for (int i = 0; i < 256; ++i) {
    const uint32_t ours = PaletteEntry(r, i), ffmpeg = PaletteEntry(t, i);
    EXPECT_EQ(ours >> 24, ffmpeg >> 24) << i;
    EXPECT_EQ(ours >> 24, uint32_t(255 - i % 16)) << i;
    if (i < 16) continue;  // Y = i
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int(ours >> shift & 255), int(ffmpeg >> shift & 255), 1) << i << " channel " << shift;
  }
  avcodec().avsubtitle_free(&theirs);

  // Without its own colours the values 0 to 3 take the colour table's, the rest stay transparent.
  const Bytes area_only = u.AreaAndFields(8, 6, 20, 2, true);
  Bytes plain = {0x03, 0x21, 0x0F, 0x04, 0xFF, 0xFF};  // colour 3=2, 2=1, 1=0, 0=15
  plain.insert(plain.end(), area_only.begin(), area_only.end());
  const Bytes unit2 = u.Build({{0, plain}});
  TAVSubtitle sub2;
  ASSERT_TRUE(decode_spu_packet(state, unit2.data(), static_cast<int>(unit2.size()), kTable, &sub2));
  ASSERT_EQ(sub2.sub.num_rects, 1u);
  const AVSubtitleRect& r2 = *sub2.sub.rects[0];
  ASSERT_EQ(r2.nb_colors, 256);
  EXPECT_EQ(PaletteEntry(r2, 3), 0xFF000000u | kTable[2]);
  EXPECT_EQ(PaletteEntry(r2, 0), 0xFF000000u | kTable[15]);
  EXPECT_EQ(PaletteEntry(r2, 200), 0u);
}

TEST(SpuDecoder, FieldsThatRunOutFillWithValueZero) {
  // Control sequence first, then one byte of field data shared by both fields: a run of two
  // pixels of value 3, then nothing.
  const Bytes unit = {0,    22,   0,    4,                       // size, control sequence at 4
                      0,    0,    0,    4,                       // date 0, the last sequence
                      0x05, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03,  // 6 x 4 at (0, 0)
                      0x06, 0x00, 21,   0x00, 21,   0xFF,        // both fields at 21
                      0xB0};
  Tspu_state state;
  TAVSubtitle sub;
  ASSERT_TRUE(decode_spu_packet(state, unit.data(), static_cast<int>(unit.size()), kTable, &sub));
  ASSERT_EQ(sub.sub.num_rects, 1u);
  EXPECT_EQ(Pixels(*sub.sub.rects[0]), "330000|330000|000000|000000");
}

TEST(SpuDecoder, AMalformedUnitGivesFalseAndShowsNothing) {
  const TUnit u = TwoBitPicture();
  const Bytes good = u.Build({{0, u.AreaAndFields(0, 0, 10, 3)}, {450, {0x02}}});
  const size_t seq = size_t{good[2]} << 8 | good[3];
  struct Case {
    const char* name;
    Bytes unit;
  };
  std::vector<Case> cases;
  cases.push_back({"ten bytes", Bytes(good.begin(), good.begin() + 10)});
  cases.push_back({"truncated", Bytes(good.begin(), good.end() - 1)});
  {
    Bytes b = good;
    Put16(b, 0, 10);  // a unit of ten bytes in a longer packet
    cases.push_back({"unit of ten bytes", b});
  }
  {
    Bytes b = good;
    b.resize(seq + 4);
    b.push_back(0x83);  // a palette command without its 768 bytes
    b.resize(b.size() + 20, 0);
    Put16(b, 0, static_cast<uint32_t>(b.size()));
    Put16(b, seq + 2, static_cast<uint32_t>(seq));
    cases.push_back({"palette cut", b});
  }
  {
    Bytes b = good;
    b.resize(seq + 4);
    b.insert(b.end(), {0x05, 0x00, 0x00, 0x09});  // display area cut
    Put16(b, 0, static_cast<uint32_t>(b.size()));
    Put16(b, seq + 2, static_cast<uint32_t>(seq));
    cases.push_back({"area cut", b});
  }
  {
    Bytes b = good;
    b[seq + 4 + 7 + 3] = 0x7F;  // bottom field offset far beyond the end
    cases.push_back({"field beyond the end", b});
  }
  {
    Bytes b = good;
    b[0] = b[1] = 0;  // the 32-bit form, its size larger than the packet
    b[2] = 0x01;
    cases.push_back({"32-bit size beyond the packet", b});
  }
  {
    // Two full 4096 x 4096 areas: more pixels than one unit may hold.
    Bytes c = u.AreaAndFields(0, 0, 4096, 4096);
    const Bytes b = u.Build({{0, c}, {1, c}});
    cases.push_back({"too many pixels", b});
  }
  for (const Case& c : cases) {
    Tspu_state state;
    TAVSubtitle sub;
    ASSERT_TRUE(decode_spu_packet(state, good.data(), static_cast<int>(good.size()), kTable, &sub));
    ASSERT_EQ(sub.sub.num_rects, 1u);
    EXPECT_FALSE(decode_spu_packet(state, c.unit.data(), static_cast<int>(c.unit.size()), kTable, &sub))
        << c.name;
    EXPECT_EQ(sub.sub.num_rects, 0u) << c.name;
  }
  // A unit without display area or without commands decodes to nothing, and that is no fault.
  const Bytes empty = u.Build({{0, {0x01}}});
  Tspu_state state;
  TAVSubtitle sub;
  EXPECT_TRUE(decode_spu_packet(state, empty.data(), static_cast<int>(empty.size()), kTable, &sub));
  EXPECT_EQ(sub.sub.num_rects, 0u);
  EXPECT_FALSE(decode_spu_packet(state, nullptr, 100, kTable, &sub));
}

}  // namespace
}  // namespace zel
