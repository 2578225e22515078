// The start-up registration of the own components and what the lookups then find.

#include "media/own_components.h"
#include "ffmpeg/component_registry.h"
#include "media/ac3_parser.h"
#include "media/avi_demuxer.h"
#include "media/dvd_subtitle_decoder.h"
#include "media/pgs_decoder.h"
#include "media/raw_video_decoder.h"
#include "media/ssa_subtitle_decoder.h"
#include "media/text_subtitle_decoder.h"
#include "media/vobsub_demuxer.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;

// Checks that register_own_components fills the component registry with the expected entries in a
// fixed order, and that lookups by codec id then return them. The registry outlives a single test,
// so the fixture empties it before and after each one. The first test reads the raw item list by
// position. The second goes through find_parser, find_decoder and decoder_alternative, which
// depend on that order and on the First flag.
class OwnComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureFFmpeg();
    clear_registered_items();
  }
  void TearDown() override { clear_registered_items(); }
};

TEST_F(OwnComponentsTest, RegisteredOnceInOrderWithTheirPrecedence) {
  register_own_components();
  register_own_components();  // a second call adds nothing
  const auto items = registered_items();
  // Has to stop the test on a mismatch, because the code below indexes up to items[13].
  ASSERT_EQ(items.size(), 14u);
  // Decoders, in queue order: position and record.
  const std::pair<size_t, const TZelCodec*> decoders[] = {
      {0, &SsaDecoderRecord()},      {1, &AssDecoderRecord()},     {2, &DvdSubtitleDecoderRecord()},
      {3, &RawVideoDecoderRecord()}, {5, &PgsDecoderRecord()},     {11, &TextDecoderRecord()},
      {12, &SubripDecoderRecord()},  {13, &MovTextDecoderRecord()}};
  // Records are compared by address, so an equal copy of a record would not pass.
  for (const auto& [i, record] : decoders) {
    SCOPED_TRACE(testing::Message() << "item " << i);
    // The type is asserted before std::get, which throws when the item holds another kind of
    // record.
    ASSERT_EQ(items[i].format_type(), FFRT_CODEC);
    EXPECT_EQ(std::get<const TZelCodec*>(items[i].item), record);
    EXPECT_TRUE(items[i].First);
  }
  ASSERT_EQ(items[4].format_type(), FFRT_INPUT_FORMAT);
  EXPECT_EQ(std::get<const TZelInputFormat*>(items[4].item), &SubidxDemuxerRecord());
  EXPECT_TRUE(items[4].First);
  ASSERT_EQ(items[6].format_type(), FFRT_PARSER);
  EXPECT_EQ(std::get<const TZelCodecParser*>(items[6].item), &Ac3ParserRecord());
  EXPECT_FALSE(items[6].First) << "the AC-3 parser is registered without precedence";
  // Items 7 to 9 are checked for kind and precedence only. Which codecs the parsers serve is
  // covered through find_parser in the next test.
  for (size_t i = 7; i < 10; ++i) {
    EXPECT_EQ(items[i].format_type(), FFRT_PARSER);
    EXPECT_TRUE(items[i].First);
  }
  ASSERT_EQ(items[10].format_type(), FFRT_INPUT_FORMAT);
  EXPECT_EQ(std::get<const TZelInputFormat*>(items[10].item), &AviDemuxerRecord());
  EXPECT_TRUE(items[10].First);
}

TEST_F(OwnComponentsTest, LookupsFindTheOwnComponentsBeforeFfmpegs) {
  register_own_components();
  for (AVCodecID id : {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_MLP,
                       AV_CODEC_ID_TRUEHD, AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}) {
    // Two codec ids may share one parser record, so the test asks the record whether it handles
    // the id instead of expecting a particular address.
    const TParserRef ref = find_parser(id);
    ASSERT_TRUE(ref.own) << avcodec().avcodec_get_name(id);
    EXPECT_TRUE(ref.own->handles(id));
    EXPECT_TRUE(ref.own->create());
  }
  const TDecoderRef raw = find_decoder(AV_CODEC_ID_RAWVIDEO);
  EXPECT_EQ(raw.own, &RawVideoDecoderRecord());
  EXPECT_EQ(raw.name(), "Raw video");
  // FFmpeg's decoder stays behind ours.
  const TDecoderRef behind = decoder_alternative(raw);
  // Asserted first because the next line reads the name through this pointer.
  ASSERT_TRUE(behind.ff);
  EXPECT_STREQ(behind.ff->name, "rawvideo");
  EXPECT_EQ(find_decoder(AV_CODEC_ID_HDMV_PGS_SUBTITLE).own, &PgsDecoderRecord());
  const TDecoderRef dvd = find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  EXPECT_EQ(dvd.own, &DvdSubtitleDecoderRecord());
  EXPECT_EQ(dvd.name(), "DVD_sub");
  // Text subtitles as FFmpeg's demultiplexers label them reach the own text and SSA decoders.
  EXPECT_EQ(find_decoder(AV_CODEC_ID_SSA).own, &SsaDecoderRecord());
  EXPECT_EQ(find_decoder(AV_CODEC_ID_ASS).own, &AssDecoderRecord());
  EXPECT_EQ(find_decoder(AV_CODEC_ID_TEXT).own, &TextDecoderRecord());
  EXPECT_EQ(find_decoder(AV_CODEC_ID_SUBRIP).own, &SubripDecoderRecord());
  EXPECT_EQ(find_decoder(AV_CODEC_ID_MOV_TEXT).own, &MovTextDecoderRecord());
}

}  // namespace
}  // namespace zel
