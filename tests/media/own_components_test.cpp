// The start-up registration of the own components and what the lookups then find.

#include "media/own_components.h"
#include "ffmpeg/component_registry.h"
#include "media/ac3_parser.h"
#include "media/avi_demuxer.h"
#include "media/dvd_subtitle_decoder.h"
#include "media/pgs_decoder.h"
#include "media/raw_video_decoder.h"
#include "media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;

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
  ASSERT_EQ(items.size(), 8u);
  const TZelCodec* decoders[] = {&DvdSubtitleDecoderRecord(), &RawVideoDecoderRecord(), &PgsDecoderRecord()};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(items[i].format_type(), FFRT_CODEC) << i;
    EXPECT_EQ(std::get<const TZelCodec*>(items[i].item), decoders[i]) << i;
    EXPECT_TRUE(items[i].First) << i;
  }
  ASSERT_EQ(items[3].format_type(), FFRT_PARSER);
  EXPECT_EQ(std::get<const TZelCodecParser*>(items[3].item), &Ac3ParserRecord());
  EXPECT_FALSE(items[3].First) << "the AC-3 parser is registered without precedence";
  for (size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(items[i].format_type(), FFRT_PARSER);
    EXPECT_TRUE(items[i].First);
  }
  ASSERT_EQ(items[7].format_type(), FFRT_INPUT_FORMAT);
  EXPECT_EQ(std::get<const TZelInputFormat*>(items[7].item), &AviDemuxerRecord());
  EXPECT_TRUE(items[7].First);
}

TEST_F(OwnComponentsTest, LookupsFindTheOwnComponentsBeforeFfmpegs) {
  register_own_components();
  for (AVCodecID id : {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_MLP,
                       AV_CODEC_ID_TRUEHD, AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}) {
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
  ASSERT_TRUE(behind.ff);
  EXPECT_STREQ(behind.ff->name, "rawvideo");
  EXPECT_EQ(find_decoder(AV_CODEC_ID_HDMV_PGS_SUBTITLE).own, &PgsDecoderRecord());
  const TDecoderRef dvd = find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  EXPECT_EQ(dvd.own, &DvdSubtitleDecoderRecord());
  EXPECT_EQ(dvd.name(), "DVD_sub");
}

}  // namespace
}  // namespace zel
