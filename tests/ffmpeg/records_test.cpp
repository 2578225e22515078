/*
 * Checks the helpers around FFmpeg's own records: metadata dictionaries, packets, stream matching,
 * frame aspect ratio and bitmap or text subtitles. Ownership runs through most of it: copies must
 * have their own memory, and blocks allocated here must be ones FFmpeg can free. Within a test the
 * steps often change one object further, so their order matters. Scaling is checked with numbers
 * small enough to follow by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/records.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

class Records : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureFFmpeg(); }
};

TEST_F(Records, DictionaryLookupFlags) {
  // A null pointer is FFmpeg's empty dictionary; the first entry creates the real one, hence the
  // address is passed.
  AVDictionary* d = nullptr;
  ASSERT_TRUE(metadata_set_or_create(&d, "language", "eng"));
  ASSERT_TRUE(metadata_set(&d, "title", "Fïlm"));
  // Keys match without regard to case unless AV_DICT_MATCH_CASE is given. With
  // AV_DICT_IGNORE_SUFFIX the key need only be the beginning of the stored one, so "lang" finds
  // "language".
  struct {
    const char* key;
    int flags;
    const char* value;  // null: not found
  } const cases[] = {{"Language", 0, "eng"},
                     {"Language", AV_DICT_MATCH_CASE, nullptr},
                     {"lang", AV_DICT_IGNORE_SUFFIX, "eng"},
                     {"lang", 0, nullptr},
                     {"TITLE", 0, "Fïlm"}};
  for (const auto& c : cases) {
    std::string v;
    EXPECT_EQ(metadata_get(d, c.key, v, c.flags), c.value != nullptr) << c.key << " " << c.flags;
    if (c.value) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_EQ(metadata_getstring(d, "missing", "dflt"), "dflt");
  // The default is for a key missing from an existing dictionary; a null dictionary gives an empty
  // text instead.
  EXPECT_EQ(metadata_getstring(nullptr, "missing", "dflt"), "");
  // Returns false because the entry exists, and the old title stays.
  EXPECT_FALSE(metadata_set(&d, "title", "other", AV_DICT_DONT_OVERWRITE));
  EXPECT_EQ(metadata_getstring(d, "title", ""), "Fïlm");
  // An empty value removes the entry and keeps the dictionary consistent.
  EXPECT_TRUE(metadata_set(&d, "language", ""));
  EXPECT_EQ(avutil().av_dict_count(d), 1);
  EXPECT_EQ(build_stringlist(d), std::vector<std::string>{"title=Fïlm"});
  avutil().av_dict_free(&d);
}

TEST_F(Records, PacketsOwnTheirData) {
  TAVPacket p;
  ASSERT_TRUE(p);
  // A size of zero succeeds without a buffer and leaves timestamp and position at their "unknown"
  // values.
  EXPECT_TRUE(p.av_alloc(0, true));
  EXPECT_EQ(p->data, nullptr);
  EXPECT_EQ(p->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(p->pos, -1);

  // The same packet is allocated again, this time with data.
  ASSERT_TRUE(p.av_alloc(6, true));
  std::memcpy(p->data, "abcdef", 6);
  p->pts = 42;
  uint8_t* side = avcodec().av_packet_new_side_data(p.get(), AV_PKT_DATA_NEW_EXTRADATA, 3);
  ASSERT_NE(side, nullptr);
  std::vector<uint8_t> got;
  EXPECT_TRUE(p.have_side(AV_PKT_DATA_NEW_EXTRADATA, got));
  EXPECT_EQ(got.size(), 3u);

  TAVPacket copy;
  ASSERT_TRUE(copy.Assign(*p.get()));
  // A different address with equal bytes shows a real copy, not a second reference to the same
  // buffer.
  EXPECT_NE(copy->data, p->data);
  EXPECT_EQ(std::memcmp(copy->data, "abcdef", 6), 0);
  EXPECT_EQ(copy->pts, 42);
  EXPECT_FALSE(copy.have_side(AV_PKT_DATA_NEW_EXTRADATA, got)) << "the copy carries no side data";

  // Moves the start of the data forward: 4 of 6 bytes are used up, 2 remain and the first is now
  // "e".
  EXPECT_TRUE(copy.consume_bytes(4));
  EXPECT_EQ(copy->size, 2);
  EXPECT_EQ(copy->data[0], 'e');
  // Asking for more than the 2 bytes left returns false, yet it uses up what there was and leaves
  // size 0.
  EXPECT_FALSE(copy.consume_bytes(100)) << "never beyond the data";
  EXPECT_EQ(copy->size, 0);

  // A source with data but size 0 gives no data.
  AVPacket empty{};
  // Only borrows the buffer of p, so p must still hold its data here and this record must not free
  // it.
  empty.data = p->data;
  empty.size = 0;
  ASSERT_TRUE(copy.Assign(empty));
  EXPECT_EQ(copy->data, nullptr);
  p.av_free();
  EXPECT_EQ(p->data, nullptr);
  EXPECT_EQ(p->pts, 42) << "only the data goes";
}

TEST_F(Records, StreamsMatch) {
  AVFormatContext* ctx = avformat().avformat_alloc_context();
  AVStream* a = avformat().avformat_new_stream(ctx, nullptr);
  AVStream* b = avformat().avformat_new_stream(ctx, nullptr);
  // Gives a stream the same sample format and stereo layout each time, so that two streams differ
  // only in the rate and language passed in.
  auto audio = [](AVStream* s, int rate, const char* lang) {
    s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    s->codecpar->sample_rate = rate;
    s->codecpar->format = AV_SAMPLE_FMT_FLTP;
    avutil().av_channel_layout_default(&s->codecpar->ch_layout, 2);
    if (lang) metadata_set(&s->metadata, "language", lang);
  };
  audio(a, 48000, "eng");
  audio(b, 48000, "ENG");
  EXPECT_EQ(AVStream_Match(a, a), perfect_match);
  EXPECT_EQ(AVStream_Match(a, b), perfect_match) << "language without case";
  // From here each step changes one property of b and keeps the rest: first the language, then the
  // rate as well, then the language is made equal again with the rate still different.
  metadata_set(&b->metadata, "language", "fre");
  EXPECT_EQ(AVStream_Match(a, b), lang_differ);
  b->codecpar->sample_rate = 44100;
  EXPECT_EQ(AVStream_Match(a, b), compatible_lang_differ);
  metadata_set(&b->metadata, "language", "eng");
  EXPECT_EQ(AVStream_Match(a, b), compatible);
  metadata_set(&b->metadata, "language", "");
  EXPECT_EQ(AVStream_Match(a, b), compatible_lang_differ) << "one language missing";
  b->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  EXPECT_EQ(AVStream_Match(a, b), incompatible);
  // Equal types are not enough: two data streams do not match.
  a->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  b->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  EXPECT_EQ(AVStream_Match(a, b), incompatible);
  EXPECT_EQ(AVStream_Match(a, nullptr), incompatible);
  // Also frees both streams, which belong to the context.
  avformat().avformat_free_context(ctx);
}

TEST_F(Records, FrameAspectRatio) {
  AVFrame* f = avutil().av_frame_alloc();
  // A new frame has no size, and the answer is 0 instead of a division by zero.
  EXPECT_EQ(frame_aspect_ratio(f), 0);
  f->width = 720;
  f->height = 576;
  // With no sample aspect ratio set the pixels count as square: 720 / 576 = 1.25. With 64:45 below
  // it becomes 1.25 * 64 / 45 = 16/9.
  EXPECT_DOUBLE_EQ(frame_aspect_ratio(f), 1.25);
  f->sample_aspect_ratio = {64, 45};
  EXPECT_DOUBLE_EQ(frame_aspect_ratio(f), 16.0 / 9);
  avutil().av_frame_free(&f);
}

AVSubtitleRect* Bitmap(TAVSubtitle& s, int x, int y, int w, int h) {
  // The rectangle belongs to the subtitle, so callers do not free it.
  AVSubtitleRect* r = s.new_rect();
  r->type = SUBTITLE_BITMAP;
  r->x = x;
  r->y = y;
  r->w = w;
  r->h = h;
  r->nb_colors = 4;
  r->linesize[0] = w;
  // Taken from the allocator shared with FFmpeg, because the subtitle may later be freed by
  // FFmpeg. Each pixel then gets its own index as its value, which shows where a scaled pixel came
  // from.
  r->data[0] = static_cast<uint8_t*>(zel_av_mallocz(static_cast<size_t>(w * h)));
  for (int i = 0; i < w * h; ++i) r->data[0][i] = static_cast<uint8_t>(i);
  r->data[1] = static_cast<uint8_t*>(zel_av_mallocz(16 * 4));
  // One marked byte in the palette, looked for again after a resize.
  r->data[1][4] = 0x7F;
  return r;
}

TEST_F(Records, SubtitleRectResizeRoundsToEven) {
  TAVSubtitle s;
  // Results go to the nearest even number: 3 * 1.5 = 4.5 gives 4, 5 * 1.5 = 7.5 gives 8 and 5 *
  // 0.5 = 2.5 gives 2. An exact 7, from 14 * 0.5, lies midway and becomes 8.
  struct {
    int x, w;
    double f;
    int dx, dw;
  } const cases[] = {{3, 5, 1.5, 4, 8}, {5, 5, 1.5, 8, 8}, {7, 5, 1.5, 10, 8}, {14, 5, 0.5, 8, 2}};
  for (const auto& c : cases) {
    AVSubtitleRect* src = Bitmap(s, c.x, c.x, c.w, c.w);
    AVSubtitleRect dst;
    // The record on the stack holds random pointers until it is initialised. It belongs to no
    // subtitle, so it is freed separately below.
    AVSubtitleRect_init(dst);
    ASSERT_TRUE(AVSubtitleRect_resize(*src, dst, c.f, c.f));
    EXPECT_EQ(dst.x, c.dx) << c.x << "x" << c.f;
    EXPECT_EQ(dst.w, c.dw) << c.w << "x" << c.f;
    EXPECT_EQ(dst.data[1][4], 0x7F) << "palette copied";
    AVSubtitleRect_free(dst);
  }
}

TEST_F(Records, SubtitleRectResizeStaysInsideTheSource) {
  TAVSubtitle s;
  AVSubtitleRect* src = Bitmap(s, 0, 0, 3, 3);
  AVSubtitleRect dst;
  AVSubtitleRect_init(dst);
  dst.w = 8;  // more than twice the source: the last rows and columns round past its end
  dst.h = 8;
  ASSERT_TRUE(AVSubtitleRect_resize(*src, dst));
  // The last target pixel (7, 7) must come from the last source pixel (2, 2), index 8. Scaling
  // gives 7 * 3 / 8 = 2.6, which rounds to 3, one past the end, so it has to be held back.
  EXPECT_EQ(dst.data[0][7 * dst.linesize[0] + 7], src->data[0][2 * 3 + 2]);
  EXPECT_EQ(dst.data[0][0], src->data[0][0]);
  AVSubtitleRect_free(dst);
  AVSubtitleRect none;
  AVSubtitleRect_init(none);
  EXPECT_FALSE(AVSubtitleRect_resize(*src, none)) << "no destination size";
}

TEST_F(Records, SubtitleTimesAndCopies) {
  TAVSubtitle s;
  // The timestamp is in seconds and the display times in milliseconds after it, so this subtitle
  // is shown from 10 to 12.
  s.timestamp = 10;
  s.sub.start_display_time = 0;
  s.sub.end_display_time = 2000;
  Bitmap(s, 1, 2, 4, 4);
  AVSubtitleRect* t = s.new_rect();
  t->type = SUBTITLE_ASS;
  t->ass = zel_av_strdup("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi");
  // The result is -1 before the display time, 0 during it and 1 after it. Both ends belong to it:
  // 12 still gives 0 and 12.001 gives 1. With kUntilNext there is no end.
  struct {
    uint32_t start, end;
    double ts;
    int expected;
  } const cases[] = {{0, 2000, 9.9, -1},
                     {0, 2000, 10, 0},
                     {0, 2000, 12, 0},
                     {0, 2000, 12.001, 1},
                     {0, TAVSubtitle::kUntilNext, 1e9, 0},
                     {3000, 2000, 10.5, 1}};  // start after end: no time on screen
  for (const auto& c : cases) {
    s.sub.start_display_time = c.start;
    s.sub.end_display_time = c.end;
    EXPECT_EQ(s.compare(c.ts), c.expected) << c.start << ".." << c.end << " at " << c.ts;
  }
  EXPECT_TRUE(s.has_text());
  EXPECT_FALSE(s.empty());

  TAVSubtitle copy;
  EXPECT_GT(s.duplicate(copy), 200);
  ASSERT_EQ(copy.sub.num_rects, 2u);
  // The copy has its own pixels, so either subtitle can be freed without harming the other.
  EXPECT_NE(copy.rects()[0]->data[0], s.rects()[0]->data[0]);
  EXPECT_EQ(std::memcmp(copy.rects()[0]->data[0], s.rects()[0]->data[0], 16), 0);
  EXPECT_STREQ(copy.rects()[1]->ass, s.rects()[1]->ass);

  TAVSubtitle scaled;
  // The factor is the ratio of the two render sizes, so scaling is refused until they are set.
  EXPECT_FALSE(s.scale(scaled)) << "render sizes unknown";
  s.render_width = 720;
  s.render_height = 576;
  // Twice the source in both directions: the width 4 becomes 8 and y goes from 2 to 4. Text has no
  // pixels and is carried over unchanged.
  scaled.render_width = 1440;
  scaled.render_height = 1152;
  ASSERT_TRUE(s.scale(scaled));
  EXPECT_EQ(scaled.rects()[0]->w, 8);
  EXPECT_EQ(scaled.rects()[0]->y, 4);
  EXPECT_STREQ(scaled.rects()[1]->ass, s.rects()[1]->ass);
  // FFmpeg frees what we allocated.
  avcodec().avsubtitle_free(&copy.sub);
  // The count is cleared along with the memory, so no rectangle is left to be freed a second time.
  EXPECT_EQ(copy.sub.num_rects, 0u);
}

}  // namespace
}  // namespace zel
