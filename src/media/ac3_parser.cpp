/*
 * Recognises AC-3 and E-AC-3 frame headers in an eight-byte window and works out the frame's size,
 * rate, channels and duration. The base parser offers positions to check_header, which waits for a
 * full window and then has DecodeAc3Header read the fields. Accepted frames come back through
 * frame_accepted, whose two counters decide which of the two forms later headers may have.
 */
#include "media/ac3_parser.h"

#include "foundation/bits_utils.h"

namespace zel {

namespace {

constexpr int kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};  // kbit/s
constexpr int kSampleRates[3] = {48000, 44100, 32000};
constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};  // by acmod, without the LFE
// FFmpeg channel masks by acmod (1+1 dual mono is taken as stereo), and the LFE bit.
constexpr uint64_t kLayouts[8] = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x603, 0x607};
constexpr uint64_t kLowFrequency = 0x8;

// ATSC A/52 frame size in 16-bit words for frmsizecod and fscod: at 48 kHz two words per
// kbit/s, at 32 kHz three, at 44.1 kHz the exact rate rounded down, one word more for odd codes.
int Ac3FrameWords(int frmsizecod, int fscod) {
  const int kbps = kAc3Bitrates[frmsizecod >> 1];
  switch (fscod) {
    case 0:
      return kbps * 2;
    case 2:
      return kbps * 3;
    default:
      // The two divisions round down one after the other. Code 30 means 448 kbit/s: 688128000 /
      // 44100 gives 15603, and / 16 gives 975 words; code 31 gives 976. The largest product, at
      // 640 kbit/s, still fits an int.
      return kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1);
  }
}

}  // namespace

bool DecodeAc3Header(const uint8_t* p, TAudioFrameHeader& h) {
  if (p[0] != 0x0B || p[1] != 0x77) return false;
  const int bsid = p[5] >> 3;
  h = {};
  int acmod, lfeon;
  if (bsid < 9) {
    const int fscod = p[4] >> 6;
    const int frmsizecod = p[4] & 0x3F;
    // This check guards the tables: 37 >> 1 is 18, the last bit rate, and fscod 3 has no sample
    // rate.
    if (fscod == 3 || frmsizecod > 37) return false;
    h.codec_id = AV_CODEC_ID_AC3;
    h.bit_rate = kAc3Bitrates[frmsizecod >> 1] * 1000LL;
    h.frame_size = Ac3FrameWords(frmsizecod, fscod) * 2;
    h.sample_rate = kSampleRates[fscod];
    h.samples = 1536;
    TBitReader br;
    br.Init(p + 6, 16);
    acmod = br.ReadBits(3);
    // Which of these fields are present depends on acmod, and they stand before the LFE bit, so
    // each present one must be skipped to reach it.
    if ((acmod & 1) && acmod != 1) br.SkipBits(2);  // centre mix level
    if (acmod & 4) br.SkipBits(2);                  // surround mix level
    if (acmod == 2) br.SkipBits(2);                 // Dolby surround mode
    lfeon = br.ReadBit();
  } else if (bsid >= 11 && bsid <= 16) {
    const int strmtyp = p[2] >> 6;
    if (strmtyp == 3) return false;
    h.frame_size = ((((p[2] & 7) << 8) | p[3]) + 1) * 2;
    if (h.frame_size < 7) return false;
    const int fscod = p[4] >> 6;
    const int numblkscod = (p[4] >> 4) & 3;
    int blocks = 6;
    if (fscod < 3) {
      constexpr int kBlocks[4] = {1, 2, 3, 6};
      blocks = kBlocks[numblkscod];
      h.sample_rate = kSampleRates[fscod];
    } else {
      if (numblkscod == 3) return false;
      // With fscod 3 the block count field selects a halved rate instead (24000, 22050 or 16000),
      // and the frame keeps six blocks.
      h.sample_rate = kSampleRates[numblkscod] / 2;
    }
    h.codec_id = AV_CODEC_ID_EAC3;
    acmod = (p[4] >> 1) & 7;
    lfeon = p[4] & 1;
    h.samples = blocks * 256;
    // A frame of 768 bytes with six blocks at 48 kHz gives 768 * 48000 * 8 / 1536 = 192000 bit/s.
    h.bit_rate = int64_t(h.frame_size) * h.sample_rate * 8 / h.samples;
  } else {
    return false;
  }
  h.channels = kChannels[acmod] + lfeon;
  h.channel_layout = kLayouts[acmod] | (lfeon ? kLowFrequency : 0);
  return true;
}

TAudioFrameParser::EHeaderCheck TAc3Parser::check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) {
  if (avail < 8) {
    // The second sync byte is tested once it has arrived; a lone 0x0B at the end of the input asks
    // for more.
    if (p[0] != 0x0B || (avail > 1 && p[1] != 0x77)) return HC_NONE;
    return HC_MORE;
  }
  if (!DecodeAc3Header(p, h) || h.frame_size < 8) return HC_NONE;
  const bool eac3 = h.codec_id == AV_CODEC_ID_EAC3;
  if ((eac3 && FAc3Frames > 5) || (!eac3 && FEac3Frames > 5)) return HC_NONE;
  return HC_FRAME;
}

void TAc3Parser::frame_accepted(const TAudioFrameHeader& h) {
  if (h.codec_id == AV_CODEC_ID_EAC3) {
    ++FEac3Frames;
  } else {
    ++FAc3Frames;
  }
}

const TZelCodecParser& Ac3ParserRecord() {
  static const TZelCodecParser record{
      "ac3",
      {AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
      []() -> std::unique_ptr<IZelParser> { return std::make_unique<TAc3Parser>(); }};
  return record;
}

}  // namespace zel
