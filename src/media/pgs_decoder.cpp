/*
 * Turns the segments of PGS packets into bitmap subtitles. decode_subtitle walks a packet and
 * hands each segment on: palettes are stored, a composition arms the next picture or clears the
 * screen, and object data gathers in FRle. present joins the three once the object is whole, and
 * is tried again at the end segment, so a composition without object data reuses the last object.
 * Palettes, object and composition outlive the packet; FSub, FGot and FError serve one
 * decode_subtitle call, and present and present_clear may run only inside it.
 */
#include "media/pgs_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "picture/yuv_standard.h"

namespace zel {

namespace {

enum : uint8_t {
  SEG_PALETTE = 0x14,
  SEG_OBJECT = 0x15,
  SEG_PRESENTATION = 0x16,
  SEG_WINDOW = 0x17,
  SEG_INTERACTIVE = 0x18,
  SEG_END = 0x80,
};

int RB16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}
int RB24(const uint8_t* p) {
  return p[0] << 16 | p[1] << 8 | p[2];
}

}  // namespace

// A non-zero byte is one pixel of that colour. After a zero byte come flags: the low 6 bits are
// the run, 0x40 adds a byte to make it 14 bits, 0x80 says a colour byte follows, otherwise the
// colour is 0. So 00 83 05 gives 3 pixels of colour 5, and 00 41 2C gives 256 + 44 = 300 pixels of
// colour 0. width must not be 0, as the line end divides by it; object_segment refuses such
// objects.
int DecodePgsRle(const uint8_t* rle, int size, uint8_t* bitmap, int width, int height, void* log_context) {
  const uint8_t* p = rle;
  const uint8_t* end = rle + size;
  const int64_t total = int64_t(width) * height;
  int64_t pos = 0;  // pixels written so far, line by line
  int lines = 0;
  while (p < end && lines < height) {
    int color = *p++;
    int run = 1;
    if (color == 0) {
      if (p >= end) break;
      const int flags = *p++;
      run = flags & 0x3F;
      if (flags & 0x40) {
        if (p >= end) break;
        run = run << 8 | *p++;
      }
      color = 0;
      if (flags & 0x80) {
        if (p >= end) break;
        color = *p++;
      }
    }
    // With width 8 and pos 13 the line is 3 pixels short, so pos moves to 16 and the skipped
    // pixels keep their old value.
    if (run == 0) {  // end of the line: the next one starts at the next line boundary
      if (pos % width) {
        av_log_fmt(log_context, AV_LOG_ERROR, "Decoded {} pixels, when line should be {} pixels\n",
                   int(pos % width), width);
        pos += width - pos % width;
      }
      ++lines;
      continue;
    }
    // total is a multiple of width, so the line-end step cannot carry pos past it; with this test
    // the memset stays inside the bitmap.
    if (pos + run > total) continue;  // a run past the bitmap's end is dropped
    std::memset(bitmap + pos, color, run);
    pos += run;
  }
  return lines;
}

int TPgsDecoder::init(AVCodecContext* avctx) {
  avctx->pix_fmt = AV_PIX_FMT_RGBA;
  return 0;
}

// Data from before the flush must not be joined with what follows, nor the old composition shown,
// so it is marked as presented. Palettes stay, and so does the video size that bounds the next
// object.
void TPgsDecoder::flush() {
  FRle.clear();
  FExpected = 0;
  FObjectId = -1;
  FPresentation.presented = true;
}

const TPGSPalette* TPgsDecoder::find_palette(int id) const {
  for (const auto& p : FPalettes)
    if (p.id == id) return &p;
  return nullptr;
}

// The packet's time base goes before the codec's own: at 1/90000 a pts of 180000 gives 2.0. NaN
// stands for an unknown time.
double TPgsDecoder::seconds(AVCodecContext* avctx, int64_t pts) const {
  if (pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  AVRational tb = avctx->pkt_timebase.num && avctx->pkt_timebase.den ? avctx->pkt_timebase : avctx->time_base;
  if (!tb.num || !tb.den) return std::numeric_limits<double>::quiet_NaN();
  return double(pts) * tb.num / tb.den;
}

// A known id is updated in place, so entries the segment does not name keep their colours.
void TPgsDecoder::palette_segment(const uint8_t* p, int len) {
  if (len < 2) return;
  const int id = p[0];
  TPGSPalette* pal = nullptr;
  for (auto& q : FPalettes)
    if (q.id == id) pal = &q;
  if (!pal) {
    FPalettes.push_back({});
    pal = &FPalettes.back();
    pal->id = id;
  }
  // Entries take 5 bytes from offset 2: a length of 12 holds two, and an incomplete tail is
  // ignored. Cr is stored before Cb, while YUVToRGB takes Cb first.
  for (int i = 2; i + 5 <= len; i += 5) {
    const uint8_t index = p[i], Y = p[i + 1], Cr = p[i + 2], Cb = p[i + 3], A = p[i + 4];
    uint8_t r, g, b;
    YUVToRGB(Y, Cb, Cr, r, g, b, false);
    pal->colors[index] = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(A) << 24;
  }
}

// Gathers an object from its fragments: 0x80 opens it, 0x00 continues, 0x40 closes, and 0xC0 is a
// whole object in one segment. A refused opening leaves FExpected at 0, which makes the fragments
// after it fall away.
void TPgsDecoder::object_segment(AVCodecContext* avctx, const uint8_t* p, int len) {
  if (len < 4) {
    av_log_text(avctx, AV_LOG_ERROR, "Invalid data object.\n");
    return;
  }
  const int id = RB16(p);
  const int sequence = p[3];
  const uint8_t* data = p + 4;
  int n = len - 4;
  switch (sequence) {
    case 0x80:
    case 0xC0: {
      FExpected = 0;
      FRle.clear();
      if (n < 7) {
        av_log_text(avctx, AV_LOG_ERROR, "Invalid data object.\n");
        return;
      }
      const int data_length = RB24(data);  // counts the 4 size bytes
      const int w = RB16(data + 3), h = RB16(data + 5);
      // The video size bounds an object, and so does kMaxSide: the composition's 16-bit size
      // alone would let a damaged stream ask for gigabytes.
      const int max_w = std::min(FPresentation.video_width ? int(FPresentation.video_width) : kMaxSide, kMaxSide);
      const int max_h = std::min(FPresentation.video_height ? int(FPresentation.video_height) : kMaxSide, kMaxSide);
      if (data_length < 4 || w == 0 || h == 0 || w > max_w || h > max_h) {
        av_log_fmt(avctx, AV_LOG_ERROR, "Invalid data object: {}x{}, {} bytes\n", w, h, data_length);
        return;
      }
      if (sequence == 0xC0 && data_length > n) {
        av_log_fmt(avctx, AV_LOG_ERROR, "Not enough RLE data {} for specified length of {}.\n", n - 3,
                   data_length);
        return;
      }
      FObjectId = id;
      FObjectWidth = w;
      FObjectHeight = h;
      // The length includes the 4 bytes of width and height, so 1004 leaves 1000 bytes of run
      // data.
      FExpected = data_length - 4;
      data += 7;
      n -= 7;
      break;
    }
    case 0x00:
      break;
    case 0x40:
      if (FExpected && int(FRle.size()) + n < FExpected) {
        av_log_fmt(avctx, AV_LOG_ERROR, "Not enough RLE data {} for specified length of {}.\n",
                   int(FRle.size()) + n, FExpected);
        return;
      }
      break;
    default:
      av_log_text(avctx, AV_LOG_ERROR, "Invalid data object.\n");
      return;
  }
  if (FExpected == 0 || id != FObjectId) return;  // a continuation without its start
  // Bytes past the declared length are ignored: with 1000 expected and 900 held, a fragment of 150
  // adds 100. FRle never outgrows FExpected, so equal sizes mean a whole object.
  const int take = std::min(n, FExpected - int(FRle.size()));
  FRle.insert(FRle.end(), data, data + std::max(take, 0));
  if (int(FRle.size()) == FExpected && FExpected != 0) {
    if (int r = present(avctx); r < 0) FError = r;
  }
}

// Builds the composition in c and replaces FPresentation only if it shows something or clears the
// screen; an invalid one leaves the earlier composition standing. The fixed part takes 11 bytes
// and the object's position ends at byte 18, so a segment under 19 bytes counts as having no
// object.
void TPgsDecoder::presentation_segment(AVCodecContext* avctx, const uint8_t* p, int len, int64_t pts) {
  if (len <= 10) {
    av_log_text(avctx, AV_LOG_ERROR, "incomplete presentation segment found\n");
    return;
  }
  TPGSPresentation c;
  c.video_width = RB16(p);
  c.video_height = RB16(p + 2);
  c.frame_rate = p[4];
  c.composition_number = RB16(p + 5);
  const int state = p[7];
  c.palette_update = p[8] & 0x80;
  c.palette_id = p[9];
  c.object_count = p[10];
  // A composition without an object clears the screen, whatever its state says.
  const bool no_object = len < 19 || c.object_count == 0;
  switch (state) {
    case 0x00:
      c.state = no_object ? TPGSPresentation::psClear : TPGSPresentation::psShow;
      break;
    case 0x40:
      c.state = no_object ? TPGSPresentation::psClear : TPGSPresentation::psShow;
      break;
    case 0x80:
      c.state = no_object ? TPGSPresentation::psClear : TPGSPresentation::psEpochStart;
      break;
    default:
      c.state = TPGSPresentation::psInvalid;
      break;
  }
  if (!no_object) {
    c.cropped = p[14] & 0x80;
    c.forced = p[14] & 0x40;
    c.x = RB16(p + 15);
    c.y = RB16(p + 17);
    if (c.cropped && len > 26) {
      c.crop_x = RB16(p + 19);
      c.crop_y = RB16(p + 21);
      c.crop_w = RB16(p + 23);
      c.crop_h = RB16(p + 25);
    }
    if (c.x > c.video_width || c.y > c.video_height) {
      av_log_fmt(avctx, AV_LOG_ERROR, "presentation position is out of range: ({},{}), max ({},{})\n", c.x,
                 c.y, c.video_width, c.video_height);
      c.state = TPGSPresentation::psInvalid;
    }
  }
  // presented = false arms present. FPts keeps this packet's time, because a later packet may
  // complete the object and the subtitle must still carry the composition's time.
  if (c.state == TPGSPresentation::psEpochStart || c.state == TPGSPresentation::psShow) {
    c.presented = false;
    FPresentation = c;
    FPts = pts;
  } else if (c.state == TPGSPresentation::psClear) {
    FPresentation = c;
    FPts = pts;
    present_clear(avctx, pts);
  }
  if (c.video_width > 0 && c.video_height > 0) {
    avctx->width = c.video_width;
    avctx->height = c.video_height;
  }
}

// FPresentation must already hold the clearing composition, as the render size comes from it.
// free_rect drops a picture made earlier in the same packet: one packet gives one subtitle, and
// the last wins.
void TPgsDecoder::present_clear(AVCodecContext* avctx, int64_t pts) {
  FSub->free_rect();
  FSub->sub.format = 0;
  FSub->sub.start_display_time = 0;
  FSub->sub.end_display_time = TAVSubtitle::kUntilNext;
  FSub->timestamp = seconds(avctx, pts);
  FSub->ForceDisplay = false;
  FSub->render_width = FPresentation.video_width;
  FSub->render_height = FPresentation.video_height;
  FPresentation.presented = true;
  FGot = true;
}

// Answers 0 also when there is nothing to show; FGot reports a subtitle. presented is set only at
// the end, so after a failed allocation the composition stays armed.
int TPgsDecoder::present(AVCodecContext* avctx) {
  if (FPresentation.presented || FPresentation.state == TPGSPresentation::psClear ||
      FPresentation.state == TPGSPresentation::psInvalid)
    return 0;
  if (FExpected == 0 || int(FRle.size()) != FExpected) return 0;  // no whole object yet
  FSub->free_rect();
  FSub->sub.format = 0;
  FSub->sub.start_display_time = 0;
  FSub->sub.end_display_time = TAVSubtitle::kUntilNext;
  FSub->timestamp = seconds(avctx, FPts);
  FSub->ForceDisplay = FPresentation.forced;
  AVSubtitleRect* r = FSub->new_rect();
  if (!r) return AVERROR(ENOMEM);
  r->type = SUBTITLE_BITMAP;
  r->x = FPresentation.x;
  r->y = FPresentation.y;
  r->w = FObjectWidth;
  r->h = FObjectHeight;
  r->nb_colors = 256;
  r->flags = FPresentation.forced ? AV_SUBTITLE_FLAG_FORCED : 0;
  r->linesize[0] = FObjectWidth;
  // object_segment keeps both sides within kMaxSide, so this is at most 4096 * 4096 bytes, 16 MiB.
  // The zeroing matters: pixels the run data does not reach get colour index 0.
  r->data[0] = static_cast<uint8_t*>(zel_av_mallocz(size_t(FObjectWidth) * FObjectHeight));
  r->data[1] = static_cast<uint8_t*>(zel_av_mallocz(256 * 4));
  if (!r->data[0] || !r->data[1]) return AVERROR(EIO);
  r->linesize[1] = 256 * 4;
  DecodePgsRle(FRle.data(), int(FRle.size()), r->data[0], FObjectWidth, FObjectHeight, avctx);
  // The composition's palette; without one the bitmap stays transparent.
  if (const TPGSPalette* pal = find_palette(FPresentation.palette_id))
    std::memcpy(r->data[1], pal->colors.data(), 256 * 4);
  FPresentation.presented = true;
  FSub->render_width = FPresentation.video_width;
  FSub->render_height = FPresentation.video_height;
  FGot = true;
  return 0;
}

int TPgsDecoder::decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                                 const AVPacket* pkt) {
  *got_subtitle = 0;
  if (!pkt || !pkt->data || pkt->size <= 2) return pkt ? std::max(pkt->size, 0) : 0;
  FSub = sub;
  FGot = false;
  FError = 0;
  const uint8_t* p = pkt->data;
  const uint8_t* end = p + pkt->size;
  while (end - p >= 3) {
    const int type = p[0];
    int len = RB16(p + 1);
    p += 3;
    // A segment cut off by the packet's end stops the walk, but what earlier ones produced still
    // goes out. The end segment's body is not read, so its length is clipped and it still takes
    // effect.
    if (len > end - p) {
      if (type != SEG_END) break;
      len = int(end - p);
    }
    const uint8_t* body = p;
    p += len;
    switch (type) {
      case SEG_PALETTE:
        palette_segment(body, len);
        break;
      case SEG_OBJECT:
        object_segment(avctx, body, len);
        break;
      case SEG_PRESENTATION:
        presentation_segment(avctx, body, len, pkt->pts);
        break;
      case SEG_WINDOW:
        break;  // windows only bound the objects on the disc's player
      case SEG_INTERACTIVE:
        av_log_fmt(avctx, AV_LOG_INFO, "Interactive segment - length {}\n", len);
        break;
      case SEG_END:
        if (int r = present(avctx); r < 0) FError = r;
        break;
      default:
        av_log_fmt(avctx, AV_LOG_INFO, "Unknown subtitle segment type 0x{:x}, length {}\n", type, len);
        break;
    }
  }
  FSub = nullptr;
  // One failed allocation voids the whole packet, and free_rect releases the half-filled
  // rectangle.
  if (FError < 0) {
    sub->free_rect();
    return FError;
  }
  if (FGot && sub->render_width > 0 && sub->render_height > 0) {
    avctx->width = sub->render_width;
    avctx->height = sub->render_height;
  }
  *got_subtitle = FGot;
  return pkt->size;
}

// The static record keeps one address for the whole run. The factory makes a new decoder each
// time, as palettes and object are state of one stream.
const TZelCodec& PgsDecoderRecord() {
  static const TZelCodec record{
      "pgs_sub",
      "HDMV Presentation Graphic Stream subtitles",
      AVMEDIA_TYPE_SUBTITLE,
      AV_CODEC_ID_HDMV_PGS_SUBTITLE,
      {},
      {},
      []() -> std::unique_ptr<IZelDecoder> { return std::make_unique<TPgsDecoder>(); }};
  return record;
}

}  // namespace zel
