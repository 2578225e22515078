/*
 * Turns DVD subtitle packets into timed bitmap subtitles. init takes the colours and, from index
 * text, the frame size out of the extradata; decode_subtitle passes the colours and the running
 * FState to decode_spu_packet, then adds the time and frame size. Extradata that yields nothing
 * does not stop the stream: init still succeeds and the units are decoded without colours.
 */
#include "media/dvd_subtitle_decoder.h"

#include <cstring>
#include <limits>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/records.h"

namespace zel {

int TDvdSubtitleDecoder::init(AVCodecContext* avctx) {
  avctx->time_base = AVRational{1, 1000};
  const uint8_t* extra = avctx->extradata;
  const int size = extra ? avctx->extradata_size : 0;
  if (size == kPaletteExtradataSize) {
    std::memcpy(FPalette, extra, sizeof FPalette);
    FPalettePresent = true;
  } else if (size > kMinIndexExtradataSize) {
    // Index text, as FFmpeg's demultiplexers hand it on; a closing zero is no part of it.
    const char* cursor = reinterpret_cast<const char*>(extra);
    const char* end = cursor + size;
    while (end > cursor && end[-1] == 0) --end;
    Tsubidx_header header;
    if (parse_idx_header(header, cursor, end)) {
      FHeader = header;
      // A size is taken only when both sides are positive; otherwise the one already in the
      // context stands.
      if (header.size_width > 0 && header.size_height > 0) {
        avctx->width = header.size_width;
        avctx->height = header.size_height;
      }
      if (header.palette_present) {
        std::memcpy(FPalette, header.palette, sizeof FPalette);
        FPalettePresent = true;
      }
    }
  }
  // Reached with sizes of 1 to 63 and 65 to 200 bytes, and with index text that gave no palette;
  // absent extradata counts as size 0 and stays quiet.
  if (!FPalettePresent && size > 0)
    av_log_fmt(avctx, AV_LOG_WARNING, "DVD subtitle palette present with unknown format (size {})\n", size);
  return 0;
}

int TDvdSubtitleDecoder::decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                                         const AVPacket* pkt) {
  *got_subtitle = 0;
  if (!pkt || !pkt->data || pkt->size <= 0) return 0;
  if (!decode_spu_packet(FState, pkt->data, pkt->size, FPalettePresent ? FPalette : nullptr, sub)) {
    // A refused unit shows nothing; the stream goes on with the next one.
    sub->free_rect();
    av_log_fmt(avctx, AV_LOG_ERROR, "Invalid DVD subtitle unit ({} bytes)\n", pkt->size);
    return pkt->size;
  }
  const int64_t when = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  // Packets carry the stream's time base; without one, the decoder's milliseconds.
  const AVRational tb =
      avctx->pkt_timebase.num > 0 && avctx->pkt_timebase.den > 0 ? avctx->pkt_timebase : avctx->time_base;
  // Seconds, or NaN when no time or no usable time base is known: a pts of 180000 at 1/90000 gives
  // 2.0. Converting to double first keeps the product from overflowing 64-bit integers.
  sub->timestamp = when == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0
                       ? std::numeric_limits<double>::quiet_NaN()
                       : double(when) * tb.num / tb.den;
  sub->render_width = avctx->width;
  sub->render_height = avctx->height;
  *got_subtitle = 1;
  return pkt->size;
}

const TZelCodec& DvdSubtitleDecoderRecord() {
  static const TZelCodec record{
      "DVD_sub",
      "DVD Graphic subtitles",
      AVMEDIA_TYPE_SUBTITLE,
      AV_CODEC_ID_DVD_SUBTITLE,
      {},
      {},
      []() -> std::unique_ptr<IZelDecoder> { return std::make_unique<TDvdSubtitleDecoder>(); }};
  return record;
}

}  // namespace zel
