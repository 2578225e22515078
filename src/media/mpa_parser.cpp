/*
 * Recognises MPEG audio frames in a byte stream and describes each one for the base parser. A
 * 4-byte header is decoded into rate, channels and frame size; where it carries no bitrate (free
 * format), the size is found by searching for the next matching header. Each accepted frame leaves
 * its layer and free-format size behind, and the following checks use both: the layer to refuse
 * other headers, the size to shorten the search.
 */
#include "media/mpa_parser.h"

namespace zel {

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index].
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

bool DecodeMpaHeader(const uint8_t* p, TMpaHeader& h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  h.version = (p[1] >> 3) & 3;
  h.layer = 4 - ((p[1] >> 1) & 3);
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  // Layer 4, bitrate index 15 and rate index 3 must be refused before the lookups below: the
  // tables hold 3 layers, 15 bitrates and 3 sample rates.
  if (h.version == 1 || h.layer == 4 || bitrate_index == 15 || rate_index == 3 || (p[3] & 3) == 2)
    return false;
  const bool mpeg1 = h.version == 3;
  // Index 0 gives 44100 Hz for MPEG-1, 22050 for MPEG-2 and 11025 for MPEG-2.5.
  h.sample_rate = kSampleRates[rate_index] >> (mpeg1 ? 0 : h.version == 2 ? 1 : 2);
  h.bitrate_kbps = kBitrates[mpeg1 ? 0 : 1][h.layer - 1][bitrate_index];
  h.padding = (p[2] >> 1) & 1;
  h.channels = (p[3] >> 6) == 3 ? 1 : 2;
  h.samples = h.layer == 1 ? 384 : (h.layer == 3 && !mpeg1) ? 576 : 1152;
  h.frame_size = 0;
  if (h.bitrate_kbps) {
    switch (h.layer) {
      case 1:
        if (h.sample_rate == 12000) return false;  // no layer I at this rate
        h.frame_size = (12000 * h.bitrate_kbps / h.sample_rate + h.padding) * 4;
        break;
      case 2:
        h.frame_size = 144000 * h.bitrate_kbps / h.sample_rate + h.padding;
        break;
      default:
        // Below MPEG-1 a layer III frame holds 576 samples, half as many, so the divisor doubles:
        // 64 kbit/s at 22050 Hz gives 9216000 / 44100 = 208 bytes, plus padding.
        h.frame_size = 144000 * h.bitrate_kbps / (h.sample_rate << (mpeg1 ? 0 : 1)) + h.padding;
        break;
    }
  }
  return true;
}

bool TMpaParser::accept(const uint8_t* p, TMpaHeader& m) const {
  return DecodeMpaHeader(p, m) && (FLayer == 0 || m.layer == FLayer);
}

void TMpaParser::fill(const TMpaHeader& m, int size, TAudioFrameHeader& h) const {
  h = {};
  h.frame_size = size;
  h.codec_id = m.layer == 3 ? AV_CODEC_ID_MP3 : m.layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP1;
  h.sample_rate = m.sample_rate;
  h.channels = m.channels;
  h.samples = m.samples;
  // Free format: the rate follows from the frame's size.
  h.bit_rate = m.bitrate_kbps ? m.bitrate_kbps * 1000LL : int64_t(size) * 8 * m.sample_rate / 1152;
}

TAudioFrameParser::EHeaderCheck TMpaParser::check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) {
  // The first byte is read even here, so avail must be at least 1.
  if (avail < 4) {
    // A partial header is worth waiting for only when its first byte can start one.
    return p[0] == 0xFF || p[0] == 0x0B ? HC_MORE : HC_NONE;
  }
  if (p[0] == 0x0B && p[1] == 0x77) {  // AC-3 in an MPEG audio stream: stop parsing
    FPassThrough = true;
    return HC_NONE;
  }
  TMpaHeader m;
  if (!accept(p, m)) return HC_NONE;
  if (m.frame_size) {
    if (m.frame_size < 4) return HC_NONE;
    fill(m, m.frame_size, h);
    FFreeFrame = false;
    return HC_FRAME;
  }
  // Free format: the frame ends where the next header of the same kind begins.
  const int from = FFreeSize > 8 ? FFreeSize - 1 : 4;
  // With a known size of 600 the search starts at byte 599, which skips look-alike headers inside
  // the frame yet still finds one a byte shorter.
  for (int i = from; i + 4 <= avail && i < kBufferSize; ++i) {
    TMpaHeader n;
    if (accept(p + i, n) && n.bitrate_kbps == 0 && n.sample_rate == m.sample_rate) {
      fill(m, i, h);
      FFreeFrame = true;
      return HC_FRAME;
    }
  }
  return avail < kBufferSize ? HC_MORE : HC_NONE;
}

// The last free-format frame has no header after it, so all n bytes become the frame.
bool TMpaParser::frame_at_end(const uint8_t* p, int n, TAudioFrameHeader& h) {
  TMpaHeader m;
  if (n < 4 || !accept(p, m) || m.bitrate_kbps != 0 || n <= 4) return false;
  fill(m, n, h);
  FFreeFrame = true;
  return true;
}

void TMpaParser::frame_accepted(const TAudioFrameHeader& h) {
  if (FLayer == 0) FLayer = h.codec_id == AV_CODEC_ID_MP3 ? 3 : h.codec_id == AV_CODEC_ID_MP2 ? 2 : 1;
  if (FFreeFrame) FFreeSize = h.frame_size;
}

const TZelCodecParser& MpaParserRecord() {
  static const TZelCodecParser record{
      "mpegaudio",
      {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
      []() -> std::unique_ptr<IZelParser> { return std::make_unique<TMpaParser>(); }};
  return record;
}

}  // namespace zel
