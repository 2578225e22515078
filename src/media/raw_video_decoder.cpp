/*
 * Unpacks uncompressed video, where a packet holds one whole picture. init settles what the
 * pictures share: the pixel format (from codec tag and bit depth when not given), the padded line
 * length, whether lines are stored bottom-up and whether the chroma planes are swapped. decode
 * points into the packet by those settings, checks its size and copies the picture into a new
 * frame buffer, so init must have succeeded first. The palette is the only picture data carried
 * from packet to packet.
 */
#include "media/raw_video_decoder.h"

#include <cstring>

#include "ffmpeg/loader.h"

namespace zel {

namespace {

// The first character lands in the lowest byte: I420 becomes 0x30323449. The cast to uint8_t keeps
// a negative char from spilling into the higher bytes.
constexpr uint32_t Tag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

struct TTagFormat {
  uint32_t tag;
  AVPixelFormat format;
};

// YV12 shares the format of I420; its reversed chroma order is put right through FSwapChroma. The
// RGB and BGR tags end in the number 15 or 16, not in a digit character.
constexpr TTagFormat kTagFormats[] = {
    {Tag('I', '4', '2', '0'), AV_PIX_FMT_YUV420P}, {Tag('I', 'Y', 'U', 'V'), AV_PIX_FMT_YUV420P},
    {Tag('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P}, {Tag('Y', 'U', 'V', '9'), AV_PIX_FMT_YUV410P},
    {Tag('Y', '4', '1', 'B'), AV_PIX_FMT_YUV411P}, {Tag('Y', '4', '2', 'B'), AV_PIX_FMT_YUV422P},
    {Tag('Y', '8', '0', '0'), AV_PIX_FMT_GRAY8},   {Tag(' ', ' ', 'Y', '8'), AV_PIX_FMT_GRAY8},
    {Tag('G', 'R', 'E', 'Y'), AV_PIX_FMT_GRAY8},   {Tag('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422},
    {Tag('Y', '4', '2', '2'), AV_PIX_FMT_YUYV422}, {Tag('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422},
    {Tag('H', 'D', 'Y', 'C'), AV_PIX_FMT_UYVY422}, {Tag('2', 'v', 'u', 'y'), AV_PIX_FMT_UYVY422},
    {Tag('A', 'V', 'U', 'I'), AV_PIX_FMT_UYVY422}, {Tag('R', 'G', 'B', 15), AV_PIX_FMT_RGB555LE},
    {Tag('B', 'G', 'R', 15), AV_PIX_FMT_BGR555LE}, {Tag('R', 'G', 'B', 16), AV_PIX_FMT_RGB565LE},
    {Tag('B', 'G', 'R', 16), AV_PIX_FMT_BGR565LE},
};

constexpr uint32_t kTopDown = Tag('T', 'O', 'P', 'U');
constexpr uint32_t kBottomUp = Tag('T', 'O', 'P', 'D');
constexpr uint32_t kRaw = Tag('r', 'a', 'w', ' ');

// Tags under which lines are stored as in AVI bitmaps: padded to 4 bytes.
bool AviLines(uint32_t tag) {
  return tag == 0 || tag == kRaw || tag == kTopDown || tag == kBottomUp;
}

}  // namespace

// Where the tag names no format the depth decides, but the byte order still depends on the tag: 24
// bits mean BGR24 under tag 0 and RGB24 under kRaw.
AVPixelFormat RawVideoPixelFormat(uint32_t codec_tag, int bpp) {
  if (codec_tag == 0 || codec_tag == kTopDown || codec_tag == kBottomUp) {
    switch (bpp) {
      case 4:
      case 8:
        return AV_PIX_FMT_PAL8;
      case 15:
      case 16:
        return AV_PIX_FMT_RGB555LE;
      case 24:
        return AV_PIX_FMT_BGR24;
      case 32:
        return AV_PIX_FMT_BGRA;
      default:
        return AV_PIX_FMT_NONE;
    }
  }
  if (codec_tag == kRaw) {
    switch (bpp) {
      case 4:
      case 8:
        return AV_PIX_FMT_PAL8;
      case 16:
        return AV_PIX_FMT_BGR555LE;
      case 24:
        return AV_PIX_FMT_RGB24;
      case 32:
        return AV_PIX_FMT_RGBA;
      default:
        return AV_PIX_FMT_NONE;
    }
  }
  for (const TTagFormat& t : kTagFormats)
    if (t.tag == codec_tag) return t.format;
  // Other tags as FFmpeg's raw containers write them (NUT names every format by a tag).
  const TAvcodecApi& c = avcodec();
  const TAvutilApi& u = avutil();
  // Formats are tried from 0 up to the first number without a descriptor, so the lowest of several
  // sharing a tag wins.
  if (codec_tag && c.avcodec_pix_fmt_to_codec_tag && u.av_pix_fmt_desc_get)
    for (int f = 0; u.av_pix_fmt_desc_get(AVPixelFormat(f)); ++f)
      if (c.avcodec_pix_fmt_to_codec_tag(AVPixelFormat(f)) == codec_tag) return AVPixelFormat(f);
  return AV_PIX_FMT_NONE;
}

int TRawVideoDecoder::init(AVCodecContext* avctx) {
  const TAvutilApi& u = avutil();
  if (avctx->pix_fmt == AV_PIX_FMT_NONE)
    avctx->pix_fmt = RawVideoPixelFormat(avctx->codec_tag, avctx->bits_per_coded_sample);
  // An unknown tag ends here, since AV_PIX_FMT_NONE has no descriptor. Hardware formats hold no
  // plain picture bytes, and bitstream formats do not keep pixels on byte boundaries.
  const AVPixFmtDescriptor* desc = u.av_pix_fmt_desc_get(avctx->pix_fmt);
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM))
    return AVERROR_PATCHWELCOME;
  if (avctx->width <= 0 || avctx->height <= 0 ||
      u.av_image_check_size(avctx->width, avctx->height, 0, nullptr) < 0)
    return AVERROR_INVALIDDATA;
  // 4-bit palettised pictures are not unpacked.
  FUnsupported = avctx->pix_fmt == AV_PIX_FMT_PAL8 && avctx->bits_per_coded_sample == 4;
  // Average bits per pixel. Components 1 and 2 count once per chroma block, the others once for
  // each pixel in it: YUV420P gives (8 * 4 + 8 + 8) / 4 = 12.
  const int frame_bits = [&] {
    int bits = 0;
    for (int c = 0; c < desc->nb_components; ++c)
      bits += desc->comp[c].depth << (c == 1 || c == 2 ? 0 : desc->log2_chroma_w + desc->log2_chroma_h);
    return bits >> (desc->log2_chroma_w + desc->log2_chroma_h);
  }();
  if (avctx->bits_per_coded_sample == 0) avctx->bits_per_coded_sample = frame_bits;

  const uint32_t tag = avctx->codec_tag;
  const bool planar = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
  // AVI bitmaps: lines of whole 4-byte words, bottom-up unless marked top-down.
  FStride = 0;
  // Height 1 and no buffer: only the line size is wanted. A BGR24 line of 5 pixels takes 15 bytes
  // and is rounded up to 16. FStride 0 means lines without padding.
  if (!planar && AviLines(tag)) {
    int linesize[4] = {};
    uint8_t* data[4] = {};
    if (u.av_image_fill_arrays(data, linesize, nullptr, avctx->pix_fmt, avctx->width, 1, 1) < 0)
      return AVERROR_INVALIDDATA;
    FStride = (linesize[0] + 3) & ~3;
  }
  // The 9 bytes compared are the 8 letters and the closing zero, at the very end of the extradata.
  static constexpr char kMarker[] = "BottomUp";
  const bool marker = avctx->extradata_size >= 9 &&
                      std::memcmp(avctx->extradata + avctx->extradata_size - 9, kMarker, 9) == 0;
  FBottomUp = tag == kBottomUp || marker;
  FSwapChroma = tag == Tag('Y', 'V', '1', '2') || tag == Tag('Y', 'V', 'U', '9');
  FPalette.fill(0);
  return 0;
}

int TRawVideoDecoder::decode(AVCodecContext* avctx, AVFrame* frame, int* got_frame, const AVPacket* pkt) {
  *got_frame = 0;
  if (!pkt || pkt->size <= 0) return 0;  // nothing is delayed
  if (FUnsupported) return AVERROR_PATCHWELCOME;
  const TAvutilApi& u = avutil();
  const int w = avctx->width, h = avctx->height;
  const AVPixelFormat fmt = avctx->pix_fmt;

  // Where the stored planes lie in the packet, and how many bytes they take.
  uint8_t* src[4] = {};
  int src_linesize[4] = {};
  const int tight = u.av_image_fill_arrays(src, src_linesize, pkt->data, fmt, w, h, 1);
  if (tight < 0) return tight;
  int64_t needed = tight;
  // The last line may lack its padding: 4 lines of 15 bytes at stride 16 need 16 * 3 + 15 = 63
  // bytes, not 64.
  if (FStride) {
    needed = int64_t(FStride) * (h - 1) + src_linesize[0];
    src_linesize[0] = FStride;
  }
  if (pkt->size < needed) return AVERROR_INVALIDDATA;  // a short packet: never read past it
  // Starts at the last stored line and steps backwards: with 4 lines at stride 16, from offset 48
  // by -16. This comes after the size check, so that line is known to lie in the packet.
  if (FBottomUp) {
    src[0] += int64_t(src_linesize[0]) * (h - 1);
    src_linesize[0] = -src_linesize[0];
  }
  if (FSwapChroma) std::swap(src[1], src[2]);

  // av_frame_get_buffer sizes the planes from these three fields, so they must be set before it.
  frame->format = fmt;
  frame->width = w;
  frame->height = h;
  int r = u.av_frame_get_buffer(frame, 0);
  if (r < 0) return r;
  if (fmt == AV_PIX_FMT_PAL8) {
    // The palette: side data of the packet, else the bytes after the picture, else the last.
    const uint8_t* side = avcodec().av_packet_get_side_data(pkt, AV_PKT_DATA_PALETTE, nullptr);
    if (side) {
      std::memcpy(FPalette.data(), side, FPalette.size());
    } else if (pkt->size >= needed + int64_t(FPalette.size())) {
      std::memcpy(FPalette.data(), pkt->data + needed, FPalette.size());
    }
    // av_image_copy takes the palette from plane 1, so that plane must point at FPalette and not
    // into the packet.
    src[1] = FPalette.data();
    src_linesize[1] = 4;
  }
  u.av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(src), src_linesize, fmt, w, h);
  frame->key_frame = 1;
  frame->pict_type = AV_PICTURE_TYPE_I;
  frame->sample_aspect_ratio = avctx->sample_aspect_ratio;
  frame->pts = pkt->pts;
  frame->pkt_dts = pkt->dts;
  // A packet without a pts still gets a usable time from its dts, while frame->pts stays unset.
  frame->best_effort_timestamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  *got_frame = 1;
  return pkt->size;
}

const TZelCodec& RawVideoDecoderRecord() {
  static const TZelCodec record{
      "Raw video",
      "Raw video frames",
      AVMEDIA_TYPE_VIDEO,
      AV_CODEC_ID_RAWVIDEO,
      {},
      {},
      []() -> std::unique_ptr<IZelDecoder> { return std::make_unique<TRawVideoDecoder>(); }};
  return record;
}

}  // namespace zel
