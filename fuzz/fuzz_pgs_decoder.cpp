// Arbitrary bytes as a run of PGS packets (split where the input says): every subtitle the
// decoder gives has whole rectangles with a bitmap and a palette.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/pgs_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::load_ffmpeg(true, false);
  if (zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avutil)) zel::avutil().av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avcodec)) return 0;
  AVCodecContext* ctx = zel::avcodec().avcodec_alloc_context3(nullptr);
  ctx->pkt_timebase = AVRational{1, 90000};
  zel::TPgsDecoder dec;
  dec.init(ctx);
  size_t pos = 0;
  int64_t pts = 0;
  while (pos < size) {
    // Each packet starts with its length byte pair.
    size_t n = pos + 2 <= size ? (data[pos] << 8 | data[pos + 1]) : 0;
    pos = std::min(size, pos + 2);
    n = std::min(n, size - pos);
    std::vector<uint8_t> bytes(data + pos, data + pos + n);
    pos += n;
    AVPacket pkt{};
    pkt.data = bytes.data();
    pkt.size = int(bytes.size());
    pkt.pts = pts += 3600;
    zel::TAVSubtitle sub;
    int got = 0;
    const int r = dec.decode_subtitle(ctx, &sub, &got, &pkt);
    if (r >= 0 && got) {
      for (const AVSubtitleRect* rect : sub.rects()) {
        if (!rect->data[0] || !rect->data[1] || rect->w <= 0 || rect->h <= 0) std::abort();
        volatile uint8_t sink = rect->data[0][rect->w * rect->h - 1] ^ rect->data[1][1023];
        (void)sink;
      }
    }
  }
  zel::avcodec().avcodec_free_context(&ctx);
  return 0;
}
