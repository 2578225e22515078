// Arbitrary bytes as packets for the text, timed-text and SSA subtitle decoders (the first byte
// picks the decoder and codec tag, then packets follow with their length byte pairs): every
// subtitle given holds one zero-terminated "Dialogue:" line a rectangle.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/ssa_subtitle_decoder.h"
#include "media/text_subtitle_decoder.h"

// Runs once before the first input, so the libraries load a single time; whether avcodec is there
// is asked again for each input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::load_ffmpeg(true, false);
  if (zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avutil)) zel::avutil().av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zel::ffmpeg_lib_loaded(zel::TFFmpegLib::avcodec) || size < 1) return 0;
  static const AVCodecID kIds[] = {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_MOV_TEXT,
                                   AV_CODEC_ID_ASS};
  // For example, a first byte of 6 gives 2: the same codec id as 1, but with the 'text' tag
  // instead of 'tx3g'.
  const int pick = data[0] % 4;
  AVCodecContext* ctx = zel::avcodec().avcodec_alloc_context3(nullptr);
  ctx->codec_id = kIds[pick];
  ctx->codec_tag = pick == 2 ? MKTAG('t', 'e', 'x', 't') : MKTAG('t', 'x', '3', 'g');
  ctx->pkt_timebase = AVRational{1, 1000};
  std::unique_ptr<zel::IZelDecoder> dec;
  if (pick == 3) {
    dec = std::make_unique<zel::TSsaSubtitleDecoder>();
  } else {
    dec = std::make_unique<zel::TTextSubtitleDecoder>();
  }
  // One decoder and context serve all packets of an input, so state kept from one packet can meet
  // the next.
  dec->init(ctx);
  size_t pos = 1;
  int64_t pts = 0;
  while (pos < size) {
    // Big-endian length: 01 02 means 258. A lone last byte counts as length 0, and the clamps
    // below keep pos within size.
    size_t n = pos + 2 <= size ? (data[pos] << 8 | data[pos + 1]) : 0;
    pos = std::min(size, pos + 2);
    n = std::min(n, size - pos);
    // A heap copy of exactly n bytes lets a sanitizer catch reads past the packet.
    std::vector<uint8_t> bytes(data + pos, data + pos + n);
    pos += n;
    AVPacket pkt{};
    pkt.data = bytes.data();
    pkt.size = int(bytes.size());
    pkt.pts = pts += 1000;
    // In milliseconds: 7 bytes last 70, while multiples of 3 have no duration.
    pkt.duration = n % 3 ? int64_t(n) * 10 : 0;
    zel::TAVSubtitle sub;
    int got = 0;
    const int r = dec->decode_subtitle(ctx, &sub, &got, &pkt);
    // An error or no subtitle is a valid answer to damaged bytes.
    if (r >= 0 && got) {
      if (sub.sub.num_rects == 0) std::abort();
      for (const AVSubtitleRect* rect : sub.rects())
        if (!rect->ass || std::strncmp(rect->ass, "Dialogue:", 9) != 0) std::abort();
    }
  }
  zel::avcodec().avcodec_free_context(&ctx);
  return 0;
}
