/*
 * Checks how the program's own decoders, parsers and input formats are ranked against FFmpeg's
 * when both could answer. The tests register descriptors in one shared queue and then look them up
 * by codec id, name, sample format or probe score. A lookup returns a reference with an own side
 * and an ff side, and the assertions compare the descriptor addresses found there. Since the queue
 * outlives a single test, the fixture empties it before and after each one. The steps inside a
 * test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg/component_registry.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

// A fixed score that must stay below what FFmpeg gives the AVI sample, which the probing test
// asserts before relying on it.
int ProbeAlways50(const AVProbeData*) {
  return 50;
}
// The score FFmpeg gave the same data, so that an own format ties with it exactly.
int g_tie_score = 0;
// The score is read at call time, so the test can change the result of formats that are already
// registered: first to FFmpeg's score, later to 0.
int ProbeTie(const AVProbeData*) {
  return g_tie_score;
}
// The size is tested first, so memcmp does not read four bytes from a shorter buffer.
int ProbeMagic(const AVProbeData* p) {
  return p->buf_size >= 4 && std::memcmp(p->buf, "ZELX", 4) == 0 ? AVPROBE_SCORE_MAX : 0;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    clear_registered_items();
  }
  void TearDown() override { clear_registered_items(); }
};

TEST_F(Registry, DecoderLookupFollowsPrecedence) {
  // The descriptors are static because the queue keeps pointers to them, and the checks identify
  // them by address. Three share the H.264 id and so compete with each other; own_only has another
  // id and stays out of that contest.
  static const TZelCodec own_first{"h264_own_first", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264};
  static const TZelCodec own_later_first{"h264_own_later", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264};
  static const TZelCodec own_plain{"h264_own_plain", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264};
  static const TZelCodec own_only{"own_only", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_RAWVIDEO};
  // FFmpeg's own answer is fetched as the reference, so the test does not depend on which H.264
  // decoder a given build puts first.
  const AVCodec* ff_h264 = avcodec().avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(ff_h264, nullptr);

  // Without own components FFmpeg answers alone.
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).ff, ff_h264);

  EXPECT_TRUE(register_decoder(&own_plain, false));
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).ff, ff_h264) << "without First FFmpeg's comes first";
  EXPECT_TRUE(register_decoder(&own_first, true));
  EXPECT_TRUE(register_decoder(&own_later_first, true));
  // Registering again changes nothing, not even the flag.
  EXPECT_TRUE(register_decoder(&own_first, false));
  // Three distinct decoders were announced in four calls; the repeated one returned true without
  // adding an entry.
  EXPECT_EQ(registered_items().size(), 3u);

  auto order = decoders_in_order(AV_CODEC_ID_H264);
  // A lower bound, because an FFmpeg build may hold several H.264 decoders. That is why the plain
  // one is checked at the back and not at a fixed index.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.front().own, &own_later_first);  // the latest First one leads
  EXPECT_EQ(order[1].own, &own_first);
  EXPECT_EQ(order[2].ff, ff_h264);
  EXPECT_EQ(order.back().own, &own_plain);

  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).own, &own_later_first);
  EXPECT_EQ(find_decoder_by_name("h264").ff, ff_h264);
  EXPECT_EQ(find_decoder_by_name("h264_own_plain").own, &own_plain);
  // An own decoder finds what lies behind it.
  EXPECT_EQ(decoder_alternative(find_decoder(AV_CODEC_ID_H264)).own, &own_first);
  // A reference built by hand works too: behind own_first, the last of the First ones, FFmpeg's
  // decoders begin.
  EXPECT_EQ(decoder_alternative({&own_first, nullptr}).ff, ff_h264);

  // Withdrawing precedence puts the decoder after FFmpeg's.
  EXPECT_TRUE(unregister_decoder(&own_later_first));
  // Unregistering takes away the precedence but keeps the entry, which is why the count is still
  // three further down.
  EXPECT_TRUE(unregister_decoder(&own_first));
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).ff, ff_h264);
  order = decoders_in_order(AV_CODEC_ID_H264);
  ASSERT_GE(order.size(), 4u);
  // The queue order is plain, first, later_first. With no First flag left, these three fill the
  // last places in that order, so own_plain is third from the end.
  EXPECT_EQ(order[order.size() - 3].own, &own_plain) << "queue order among the plain ones";
  EXPECT_EQ(order.back().own, &own_later_first);
  EXPECT_FALSE(unregister_decoder(&own_only)) << "never registered";
  // Announcing with precedence again restores it, in the decoder's old place in the queue.
  EXPECT_TRUE(register_decoder(&own_first, true));
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).own, &own_first);
  EXPECT_EQ(registered_items().size(), 3u);
  EXPECT_TRUE(unregister_decoder(&own_first));

  register_decoder(&own_only, false);
  // own_only was registered without First, so FFmpeg's raw video decoder still leads for this id.
  EXPECT_EQ(find_decoder(AV_CODEC_ID_RAWVIDEO).ff, avcodec().avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO));
  // An id with a decoder on neither side gives a reference that tests as false.
  EXPECT_FALSE(find_decoder(static_cast<AVCodecID>(36869)));
}

TEST_F(Registry, BestAudioDecoderPrefersTheRequestedSampleFormat) {
  static const TZelCodec without{"aac_a", "", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, {AV_SAMPLE_FMT_S16}};
  static const TZelCodec with{
      "aac_b", "", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_DBL}};
  // With these flags the AAC order is aac_a, FFmpeg's decoders, aac_b. The format lists do not
  // overlap, so the name that comes back shows how far the search had to go.
  register_decoder(&without, true);
  register_decoder(&with, false);  // behind FFmpeg's aac decoders

  AVCodecContext ctx{};
  ctx.codec_type = AVMEDIA_TYPE_AUDIO;
  ctx.codec_id = AV_CODEC_ID_AAC;
  struct {
    AVSampleFormat request;
    const char* expected;
  } const cases[] = {
      {AV_SAMPLE_FMT_NONE, "aac_a"},                               // the first decoder of the id
      {AV_SAMPLE_FMT_S16, "aac_a"},  {AV_SAMPLE_FMT_FLTP, "aac"},  // FFmpeg's own decoder has it
      {AV_SAMPLE_FMT_DBL, "aac_b"},                                // only the last one has it
      {AV_SAMPLE_FMT_U8P, "aac_a"},                                // nobody has it: the first
  };
  // For AV_SAMPLE_FMT_DBL, aac_a offers only S16 and FFmpeg's decoders are passed over, so aac_b
  // wins from the last place. For U8P no list matches, and the choice falls back to aac_a instead
  // of failing.
  for (const auto& c : cases) {
    ctx.request_sample_fmt = c.request;
    EXPECT_EQ(find_best_decoder(&ctx).name(), c.expected) << c.request;
  }
  // Video takes the first of the id whatever the formats.
  static const TZelCodec video{"v", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4, {}, {AV_PIX_FMT_RGB24}};
  register_decoder(&video, true);
  ctx.codec_type = AVMEDIA_TYPE_VIDEO;
  ctx.codec_id = AV_CODEC_ID_MPEG4;
  // A sample format is requested although the video descriptor lists none, to show that the
  // request does not disturb the choice for video.
  ctx.request_sample_fmt = AV_SAMPLE_FMT_S16;
  EXPECT_EQ(find_best_decoder(&ctx).own, &video);
}

TEST_F(Registry, ParsersOfOursComeBeforeFFmpegs) {
  // The parsers are not const, because the id list of this one is changed below while it is
  // registered.
  static TZelCodecParser first_ac3{"ac3_first", {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3}};
  static TZelCodecParser plain_mp2{"mpa_plain", {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}};
  void* it = nullptr;
  const AVCodecParser* ff_ac3 = nullptr;
  // The iterator state must start as null. FFmpeg's parser is recognised by its first id, the same
  // id that decides below whether it counts as replaced.
  while (const AVCodecParser* p = avcodec().av_parser_iterate(&it))
    if (p->codec_ids[0] == AV_CODEC_ID_AC3) ff_ac3 = p;
  ASSERT_NE(ff_ac3, nullptr);
  EXPECT_EQ(find_parser(AV_CODEC_ID_EAC3).ff, ff_ac3);

  register_parser(&first_ac3, true);
  register_parser(&plain_mp2, false);
  EXPECT_EQ(find_parser(AV_CODEC_ID_AC3).own, &first_ac3);
  // Unlike a decoder, an own parser wins even without First: FFmpeg also has a parser for MP3, yet
  // plain_mp2 is returned.
  EXPECT_EQ(find_parser(AV_CODEC_ID_MP3).own, &plain_mp2);
  EXPECT_TRUE(find_parser(AV_CODEC_ID_H264).ff);

  // A First parser with a narrower list still hides FFmpeg's parser of its first id.
  first_ac3.codec_ids = {AV_CODEC_ID_AC3};
  // No own parser lists E-AC-3 now, and FFmpeg's is hidden as a whole because its first id, AC-3,
  // is taken, so nothing is left. The changed list counts without a new registration, so lookups
  // read the descriptor itself.
  EXPECT_FALSE(find_parser(AV_CODEC_ID_EAC3)) << "FFmpeg's AC-3 parser was replaced";
  // The static object keeps its value when the test is repeated in the same process, so the full
  // list is put back.
  first_ac3.codec_ids = {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3};
}

TEST_F(Registry, ProbingAndNamesFollowPrecedence) {
  static const TZelInputFormat magic{"ZELX", "test format", 0, "zelx", ProbeMagic};
  static const TZelInputFormat avi_first{"avi", "own AVI", 0, "", ProbeTie};
  static const TZelInputFormat avi_later_first{"avi_later", "own AVI, registered later", 0, "", ProbeTie};
  static const TZelInputFormat matroska_plain{"matroska", "own MKV", 0, "", ProbeTie};
  static const TZelInputFormat low_first{"low", "own, lower score", 0, "", ProbeAlways50};

  // FFmpeg's probe functions may read past buf_size, so the buffer carries the zeroed padding they
  // require; only the first 64 bytes are announced as data.
  std::vector<uint8_t> buf(64 + AVPROBE_PADDING_SIZE, 0);
  // The length is given explicitly because the text holds zero bytes: 4 for RIFF, 4 for the size,
  // 8 for the two tags, 16 in total.
  std::memcpy(buf.data(), "RIFF\0\0\0\0AVI LIST", 16);
  AVProbeData pd{"clip.avi", buf.data(), 64, nullptr};
  int score = 0;
  TInputFormatRef ff = probe_input_format(&pd, true, &score);
  ASSERT_TRUE(ff.ff);
  EXPECT_STREQ(ff.ff->name, "avi");
  ASSERT_GT(score, 50) << "the lower-scoring format must really score lower";
  g_tie_score = score;

  // Each registration below brings a candidate with FFmpeg's very score; the tie goes to the
  // candidate asked first: First ones (the latest first), then FFmpeg's, then the others.
  register_demuxer(&matroska_plain, false);
  register_demuxer(&magic, false);
  EXPECT_EQ(probe_input_format(&pd, true, &score).ff, ff.ff) << "an own format without First loses a tie";
  EXPECT_EQ(score, g_tie_score);
  // low_first is asked before FFmpeg's formats but gives 50, less than the AVI score. Precedence
  // settles ties and does not outweigh the score.
  register_demuxer(&low_first, true);
  EXPECT_EQ(probe_input_format(&pd, true, &score).ff, ff.ff) << "First does not beat a higher score";
  register_demuxer(&avi_first, true);
  EXPECT_EQ(probe_input_format(&pd, true, &score).own, &avi_first) << "First wins a tie";
  EXPECT_EQ(score, g_tie_score);
  register_demuxer(&avi_later_first, true);
  EXPECT_EQ(probe_input_format(&pd, true, &score).own, &avi_later_first) << "the latest First is asked first";
  unregister_ffmpeg_item(&avi_later_first);
  EXPECT_EQ(probe_input_format(&pd, true, &score).own, &avi_first)
      << "without First it falls behind FFmpeg's";

  g_tie_score = 0;  // the tie formats step aside
  // This overwrites the RIFF tag, so the data no longer looks like AVI, and the file name loses
  // its extension as a hint. low_first still answers 50, but magic gives the maximum and wins
  // without First.
  std::memcpy(buf.data(), "ZELX", 4);
  pd.filename = "noext";
  EXPECT_EQ(probe_input_format(&pd, true, &score).own, &magic);
  EXPECT_EQ(score, AVPROBE_SCORE_MAX);

  // By name: First before FFmpeg's, FFmpeg's before the rest; FFmpeg's aliases count.
  EXPECT_EQ(find_input_format("avi").own, &avi_first);
  // An own format is also called matroska, but it was registered without First. FFmpeg's names are
  // comma-separated lists, and one entry such as mp4 is enough to match.
  EXPECT_TRUE(find_input_format("matroska").ff);
  EXPECT_TRUE(find_input_format("mp4").ff);
  EXPECT_EQ(find_input_format("ZELX").own, &magic);
  EXPECT_FALSE(find_input_format("no such format"));
}

TEST_F(Registry, QueuedItemsKeepTheirKindAndOrder) {
  static const TZelCodec codec{"c", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264};
  static const TZelCodecParser parser{"p", {AV_CODEC_ID_AC3}};
  static const TZelInputFormat format{"f", "", 0, "", ProbeAlways50};
  EXPECT_TRUE(register_decoder(&codec, true));
  EXPECT_TRUE(register_parser(&parser, false));
  EXPECT_TRUE(register_demuxer(&format, false));
  // A null pointer is refused and leaves no entry, as the count of three below confirms.
  EXPECT_FALSE(register_decoder(nullptr, true));
  const std::vector<TRegistrableItem> items = registered_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].format_type(), FFRT_CODEC);
  // std::get throws if the item holds another kind of pointer, so this checks the stored type as
  // well as the address.
  EXPECT_EQ(std::get<const TZelCodec*>(items[0].item), &codec);
  EXPECT_TRUE(items[0].First);
  EXPECT_EQ(items[1].format_type(), FFRT_PARSER);
  EXPECT_EQ(std::get<const TZelCodecParser*>(items[1].item), &parser);
  EXPECT_EQ(items[2].format_type(), FFRT_INPUT_FORMAT);
  EXPECT_EQ(std::get<const TZelInputFormat*>(items[2].item), &format);
  EXPECT_FALSE(items[2].First);
}

TEST(ComponentNames, ExtensionsMatchWithoutCase) {
  // Whole list entries are compared, so ts does not match m2ts. A dot in a directory name does not
  // count as the start of the extension, and an empty extension does not match the empty entry
  // after a trailing comma.
  struct {
    const char* file;
    const char* list;
    bool match;
  } const cases[] = {{"a.M2TS", "bdmv,m2ts", true}, {"a.ts", "bdmv,m2ts", false}, {"noext", "m2ts", false},
                     {"dir.x/a.iso", "iso", true},  {"a.", "iso,", false},        {"a.mpls", "", false}};
  for (const auto& c : cases) EXPECT_EQ(match_extension(c.file, c.list), c.match) << c.file << " " << c.list;
}

}  // namespace
}  // namespace zel
