/*
 * Makes short clips with libavcodec, decodes them again and compares the project's conversion to
 * BGRA with libswscale's on the last frame. Real decoder output can bring line padding and cropped
 * edges that a hand-made picture may lack. The helper hands its caller an owned frame, or null
 * when the encoder is absent or will not open, and the test then moves on to the next case. The
 * decoded frame has to stay alive while its mapped view is read, so it is freed at the end of each
 * round.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include "picture/color_converters.h"
#include "picture/zel_picture_base.h"
#include "sws_reference.h"

namespace zel {
namespace {

// A few frames of moving colour bars and gradients, encoded with libavcodec and decoded again;
// returns the last decoded frame (owned by the caller) or nullptr.
AVFrame* EncodeAndDecode(const char* encoder_name, AVPixelFormat fmt, int w, int h) {
  const AVCodec* enc = avcodec_find_encoder_by_name(encoder_name);
  if (!enc) return nullptr;
  AVCodecContext* ec = avcodec_alloc_context3(enc);
  ec->width = w;
  ec->height = h;
  ec->pix_fmt = fmt;
  ec->time_base = AVRational{1, 25};
  ec->gop_size = 1;
  // The result is not checked: an encoder without a preset option just keeps its defaults.
  av_opt_set(ec->priv_data, "preset", "ultrafast", 0);
  if (avcodec_open2(ec, enc, nullptr) < 0) {
    avcodec_free_context(&ec);
    return nullptr;
  }
  const AVCodec* dec = avcodec_find_decoder(enc->id);
  AVCodecContext* dc = avcodec_alloc_context3(dec);
  EXPECT_EQ(avcodec_open2(dc, dec, nullptr), 0);
  AVFrame* in = av_frame_alloc();
  in->format = fmt;
  in->width = w;
  in->height = h;
  EXPECT_EQ(av_frame_get_buffer(in, 0), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* out = av_frame_alloc();
  AVFrame* last = nullptr;
  // Passes each packet that is ready straight to the decoder and keeps only the newest frame in
  // last.
  auto drain = [&]() {
    while (avcodec_receive_packet(ec, pkt) == 0) {
      EXPECT_EQ(avcodec_send_packet(dc, pkt), 0);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(dc, out) == 0) {
        if (!last) last = av_frame_alloc();
        // av_frame_move_ref overwrites its target without releasing it, so the older frame must be
        // dropped first or its buffers leak.
        av_frame_unref(last);
        av_frame_move_ref(last, out);
      }
    }
  };
  // Shifting the negated size rounds up: a width of 97 halved gives 49, not 48.
  const int cw = -((-w) >> (fmt == AV_PIX_FMT_YUV444P ? 0 : 1));
  const int ch = -((-h) >> (fmt == AV_PIX_FMT_YUV420P ? 1 : 0));
  for (int i = 0; i < 3; ++i) {
    // The encoder may still hold a reference to the buffers of the previous round; painting into
    // them would change a frame already sent.
    EXPECT_EQ(av_frame_make_writable(in), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        in->data[0][y * in->linesize[0] + x] = uint8_t(16 + (x * 5 + y * 3 + i * 7) % 220);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        in->data[1][y * in->linesize[1] + x] = uint8_t(40 + ((x / 6 + i) % 4) * 50);
        in->data[2][y * in->linesize[2] + x] = uint8_t(200 - ((y / 5 + x / 9) % 4) * 45);
      }
    in->pts = i;
    EXPECT_EQ(avcodec_send_frame(ec, in), 0);
    drain();
  }
  // A null frame ends the stream and makes the encoder give up the frames it held back; the
  // decoder needs the same with a null packet.
  avcodec_send_frame(ec, nullptr);
  drain();
  avcodec_send_packet(dc, nullptr);
  while (avcodec_receive_frame(dc, out) == 0) {
    if (!last) last = av_frame_alloc();
    av_frame_unref(last);
    av_frame_move_ref(last, out);
  }
  av_frame_free(&out);
  av_frame_free(&in);
  av_packet_free(&pkt);
  avcodec_free_context(&dc);
  avcodec_free_context(&ec);
  return last;
}

// A frame decoded from a clip that libavcodec made converts like libswscale converts it; the
// frame is only read through its mapped view.
TEST(DecodedFrame, ConvertsLikeLibswscale) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are noise here
  struct Case {
    const char* encoder;
    AVPixelFormat fmt;
    int w, h;
  };
  const Case cases[] = {{"libx264", AV_PIX_FMT_YUV420P, 96, 64},
                        {"libx264", AV_PIX_FMT_YUV422P, 98, 50},
                        {"libx264", AV_PIX_FMT_YUV444P, 97, 61},
                        {"mpeg2video", AV_PIX_FMT_YUV420P, 80, 48}};
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{} format {}", c.encoder, c.w, c.h, int(c.fmt)));
    AVFrame* frame = EncodeAndDecode(c.encoder, c.fmt, c.w, c.h);
    if (!frame) continue;  // encoder not built into this libavcodec
    ++tried;
    const TZelPictureBase view(*frame);
    ASSERT_FALSE(view.is_empty());
    EXPECT_TRUE(view.read_only);
    auto conv = TColorConverters::Converter(view.pixel_format, PFMT_BGRA32);
    ASSERT_TRUE(conv && conv->Ready());
    TZelPictureBase ours;
    ASSERT_TRUE(ours.alloc(view.width, view.height, PFMT_BGRA32));
    conv->Convert(view, ours, 0, view.height);
    const std::vector<uint8_t> theirs = test::SwsToBgra(view, YUVSTD_SMPTE_170M);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(view.width) * view.height * 4);
    int worst = 0;
    for (int y = 0; y < view.height; ++y)
      for (int x = 0; x < view.width; ++x)
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst,
                           std::abs(ours.plane_pointer(0, x, y)[k] - theirs[(y * view.width + x) * 4 + k]));
    EXPECT_LE(worst, 2);
    av_frame_free(&frame);
  }
  // Every case can be skipped, so without this the test could pass having compared nothing.
  EXPECT_GT(tried, 0) << "no encoder available to make a clip";
}

}  // namespace
}  // namespace zel
