/*
 * Drives TDecodeAdapter in two ways: with FFmpeg's decoders over fixture files, checking the
 * number of frames against ffprobe's, and with a small decoder defined here, checking exact
 * timestamps. Both follow the same order of calls: a packet is handed over once, null packets then
 * fetch what else it gave while the status is DECSTAT_DATA, and drain() brings out the delayed
 * frames once the input has ended.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/decoder.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

// Decodes every packet of the file's first stream one step at a time; answers the frames.
int DecodeAll(const std::string& file, int* max_queued) {
  AVFormatContext* ctx = nullptr;
  EXPECT_EQ(avformat_open_input_stream(&ctx, zelutf_name(file), {}, nullptr, nullptr, nullptr), 0);
  // ASSERT macros need a void function, so a failed open leaves by hand; -1 can equal no real
  // frame count.
  if (!ctx) return -1;
  EXPECT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
  AVStream* st = ctx->streams[0];
  TDecodeAdapter dec;
  EXPECT_TRUE(dec.open(st->codecpar, st->time_base));
  AVFrame* frame = avutil().av_frame_alloc();
  TAVPacket pkt;
  int frames = 0;
  *max_queued = 0;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    // Other streams are skipped, as ffprobe's count covers stream 0 alone.
    if (pkt->stream_index == 0) {
      EDecoderStatus s = dec.decode(pkt.get(), frame);
      EXPECT_TRUE(s == DECSTAT_DATA || s == DECSTAT_READY) << s;
      // One unit per step: what else the packet gave waits in the queue.
      while (s == DECSTAT_DATA) {
        ++frames;
        *max_queued = std::max<int>(*max_queued, static_cast<int>(dec.queued()));
        avutil().av_frame_unref(frame);
        // The null packet asks for the next queued frame and does not end the stream;
        // DECSTAT_READY means the next packet may come.
        s = dec.decode(nullptr, frame);
      }
      EXPECT_EQ(s, DECSTAT_READY);
    }
    pkt.av_init();
  }
  EDecoderStatus s;
  // Frames the decoder still holds back after the last packet count too, or the total would fall
  // short of ffprobe's.
  while ((s = dec.drain(frame)) == DECSTAT_DATA) {
    ++frames;
    avutil().av_frame_unref(frame);
  }
  EXPECT_EQ(s, DECSTAT_END);
  // Once drained, a null packet answers DECSTAT_END rather than DECSTAT_READY.
  EXPECT_EQ(dec.decode(nullptr, frame), DECSTAT_END);
  avutil().av_frame_free(&frame);
  dec.close();
  EXPECT_EQ(dec.decode(nullptr, frame), DECSTAT_CLOSED);
  avformat_close_input_stream(&ctx);
  return frames;
}

class DecodeAdapter : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeAdapter, YieldsAsManyFramesAsFfprobeCounts) {
  test::EnsureFFmpeg();
  ASSERT_TRUE(test::HaveFfprobe());
  const std::string file = test::FixturePath(GetParam());
  auto counted = test::Ffprobe("-select_streams 0 -count_frames -show_entries stream=nb_read_frames", file);
  ASSERT_EQ(counted.size(), 1u);
  int max_queued = 0;
  EXPECT_EQ(DecodeAll(file, &max_queued), std::stoi(counted[0]));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeAdapter, ::testing::Values("h264_bframes.mp4", "aac.m4a"));

// An own decoder that turns each packet byte into one frame, consuming two bytes per call.
class TByteFrames : public IZelDecoder {
 public:
  int init(AVCodecContext*) override { return 0; }
  int decode(AVCodecContext*, AVFrame* frame, int* got, const AVPacket* pkt) override {
    if (!pkt) {  // end: one delayed frame
      *got = !flushed_;
      // The delayed frame comes once; further null packets give none until flush() resets this.
      flushed_ = true;
      frame->pts = 999;
      return 0;
    }
    if (pkt->size <= 0) return 0;
    if (pkt->data[0] == 0xFF) return AVERROR_INVALIDDATA;
    *got = 1;
    frame->pts = pkt->data[0];
    // Capped at what is left: five bytes are consumed as 2, 2 and 1, so the frames carry bytes 0,
    // 2 and 4.
    return std::min(pkt->size, 2);
  }
  void flush() override { flushed_ = false; }

 private:
  bool flushed_ = false;
};

TEST(DecodeAdapterOwn, OwnDecoderStepsLikeFFmpegs) {
  test::EnsureFFmpeg();
  static const TZelCodec own{"byte frames", "", AVMEDIA_TYPE_DATA, AV_CODEC_ID_BIN_DATA, {}, {}, [] {
                               return std::unique_ptr<IZelDecoder>(new TByteFrames);
                             }};
  AVCodecParameters* par = avcodec().avcodec_parameters_alloc();
  par->codec_type = AVMEDIA_TYPE_DATA;
  par->codec_id = AV_CODEC_ID_BIN_DATA;
  TDecodeAdapter dec;
  ASSERT_TRUE(dec.open(par, {1, 1000}, {&own, nullptr}));
  AVFrame* frame = avutil().av_frame_alloc();
  TAVPacket pkt;
  ASSERT_TRUE(pkt.av_alloc(5, true));
  const uint8_t bytes[5] = {10, 0, 20, 0, 30};
  std::memcpy(pkt->data, bytes, 5);
  std::vector<int64_t> pts;
  for (EDecoderStatus s = dec.decode(pkt.get(), frame); s == DECSTAT_DATA; s = dec.decode(nullptr, frame))
    pts.push_back(frame->pts);
  EXPECT_EQ(pts, (std::vector<int64_t>{10, 20, 30}));
  pkt->data[0] = 0xFF;
  EXPECT_EQ(dec.decode(pkt.get(), frame), DECSTAT_ERROR);
  EXPECT_EQ(dec.last_error(), AVERROR_INVALIDDATA);
  // The failed packet does not end the decoder: its delayed frame still comes out, followed by the
  // end.
  EXPECT_EQ(dec.drain(frame), DECSTAT_DATA);
  EXPECT_EQ(frame->pts, 999);
  EXPECT_EQ(dec.drain(frame), DECSTAT_END);
  dec.flush();
  pkt->data[0] = 7;
  EXPECT_EQ(dec.decode(pkt.get(), frame), DECSTAT_DATA) << "a flush ends the draining";
  avutil().av_frame_free(&frame);
  avcodec().avcodec_parameters_free(&par);
}

}  // namespace
}  // namespace zel
