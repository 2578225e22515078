// Arbitrary raw video packets for arbitrary picture settings: the decoder gives a frame or an
// error, and never reads past the packet (ASan) nor writes past its frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffmpeg/loader.h"
#include "media/raw_video_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::load_ffmpeg(true, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes 0 to 4 pick the settings, 5 to 7 go unused and the packet starts at 8, so an 8-byte
  // input gives an empty packet.
  if (size < 8 || !zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avcodec)) return 0;
  AVCodecContext* ctx = zel::avcodec().avcodec_alloc_context3(nullptr);
  // The remainders keep the picture between 1x1 and 97x65, odd sizes included.
  ctx->width = 1 + data[0] % 97;
  ctx->height = 1 + data[1] % 65;
  // Tags hold their first character in the lowest byte: "TOPD" is 0x44504F54.
  static const uint32_t kTags[] = {0,
                                   'T' | 'O' << 8 | 'P' << 16 | uint32_t('D') << 24,
                                   'T' | 'O' << 8 | 'P' << 16 | uint32_t('U') << 24,
                                   'r' | 'a' << 8 | 'w' << 16 | uint32_t(' ') << 24,
                                   'Y' | 'V' << 8 | '1' << 16 | uint32_t('2') << 24,
                                   'Y' | 'U' << 8 | 'Y' << 16 | uint32_t('2') << 24};
  ctx->codec_tag = kTags[data[2] % 6];
  static const int kDepths[] = {0, 4, 8, 12, 15, 16, 24, 32};
  ctx->bits_per_coded_sample = kDepths[data[3] % 8];
  // Half the byte values leave the format unset; the rest wrap into 0 to 79, so 200 gives 40.
  ctx->pix_fmt = data[4] < 128 ? AV_PIX_FMT_NONE : AVPixelFormat(data[4] % 80);
  zel::TRawVideoDecoder dec;
  if (dec.init(ctx) == 0) {
    // An exact-size heap copy without padding lets ASan catch a read just past the packet.
    std::vector<uint8_t> bytes(data + 8, data + size);
    AVPacket pkt{};
    pkt.data = bytes.data();
    pkt.size = int(bytes.size());
    AVFrame* frame = zel::avutil().av_frame_alloc();
    int got = 0;
    const int r = dec.decode(ctx, frame, &got, &pkt);
    // A frame must come with the whole packet consumed.
    if (got && r != pkt.size) std::abort();
    zel::avutil().av_frame_free(&frame);
  }
  zel::avcodec().avcodec_free_context(&ctx);
  return 0;
}
