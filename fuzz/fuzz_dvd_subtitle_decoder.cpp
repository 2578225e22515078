// Arbitrary bytes through the own DVD subtitle decoder. The first byte picks the extradata: none,
// the next 64 bytes as the 16 colours, or a 2-byte length and that much VobSub index text. The
// rest is a run of packets, each after its 2-byte length. Every rectangle of every subtitle must
// be a bitmap with a palette, inside the 12-bit display area, whose pixels index that palette.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/dvd_subtitle_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::load_ffmpeg(true, false);
  if (zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avutil)) zel::avutil().av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avcodec) || size < 1) return 0;
  size_t pos = 1;
  size_t extra = 0;
  switch (data[0] % 3) {
    case 1:
      extra = zel::TDvdSubtitleDecoder::kPaletteExtradataSize;
      break;
    case 2:
      if (size >= 3) extra = size_t(data[1] << 8 | data[2]);
      pos = std::min(size, size_t(3));
      break;
  }
  extra = std::min(extra, size - pos);
  AVCodecContext* ctx = zel::avcodec().avcodec_alloc_context3(nullptr);
  ctx->pkt_timebase = AVRational{1, 90000};
  if (extra > 0) {
    // Freed by avcodec_free_context, so from FFmpeg's allocator, with its padding.
    ctx->extradata = static_cast<uint8_t*>(zel::avutil().av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, data + pos, extra);
    ctx->extradata_size = int(extra);
    pos += extra;
  }
  zel::TDvdSubtitleDecoder dec;
  if (dec.init(ctx) < 0) {
    zel::avcodec().avcodec_free_context(&ctx);
    return 0;
  }
  int64_t pts = 0;
  while (pos < size) {
    size_t n = pos + 2 <= size ? size_t(data[pos] << 8 | data[pos + 1]) : 0;
    pos = std::min(size, pos + 2);
    n = std::min(n, size - pos);
    std::vector<uint8_t> bytes(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(data + pos, data + pos + n, bytes.begin());
    pos += n;
    AVPacket pkt{};
    pkt.data = bytes.data();
    pkt.size = int(n);
    pkt.pts = pts += 3600;
    zel::TAVSubtitle sub;
    int got = 0;
    const int r = dec.decode_subtitle(ctx, &sub, &got, &pkt);
    if (r < 0 || !got) continue;
    unsigned sum = 0;
    for (const AVSubtitleRect* rect : sub.rects()) {
      if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1]) std::abort();
      if (rect->w <= 0 || rect->h <= 0 || rect->x < 0 || rect->y < 0) std::abort();
      if (rect->x + rect->w > 4096 || rect->y + rect->h > 4096 || rect->linesize[0] < rect->w) std::abort();
      if (rect->nb_colors <= 0 || rect->nb_colors > 256) std::abort();
      for (int y = 0; y < rect->h; ++y)
        for (int x = 0; x < rect->w; ++x) {
          const uint8_t v = rect->data[0][y * rect->linesize[0] + x];
          if (v >= rect->nb_colors) std::abort();
          sum += rect->data[1][4 * v + 3];
        }
    }
    if (sum == 1u << 31) std::abort();  // keeps the reads
  }
  zel::avcodec().avcodec_free_context(&ctx);
  return 0;
}
