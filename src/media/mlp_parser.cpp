#include "media/mlp_parser.h"

#include "foundation/crc.h"

namespace zel {

namespace {

constexpr uint32_t kSyncTrueHd = 0xF8726FBA;
constexpr uint32_t kSyncMlp = 0xF8726FBB;
constexpr int kMajorSyncSize = 28;

// Channels of the MLP channel arrangements.
constexpr int kMlpChannels[21] = {1, 2, 3, 4, 3, 4, 5, 3, 4, 5, 4, 5, 6, 4, 5, 4, 5, 6, 5, 5, 6};
// Channels each bit of a TrueHD channel assignment stands for, bit 0 first.
constexpr int kTrueHdWeights[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};

uint32_t RB32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int RL16(const uint8_t* p) {
  return p[0] | p[1] << 8;
}

const TCrcContext& Crc2D() {
  static const TCrcContext crc = [] {
    TCrcContext c;
    CrcInit(c, 16, 0x002D, false);
    return c;
  }();
  return crc;
}

// The check word of a major sync of size bytes at p: CRC of all but the last four bytes,
// XOR the word before the check word.
bool MajorSyncChecks(const uint8_t* p, int size) {
  const uint32_t reg = Crc2D().Update(p, size - 4, 0) & 0xFFFF;
  return (reg ^ RL16(p + size - 4)) == uint32_t(RL16(p + size - 2));
}

int RateOf(int code) {
  if (code == 15) return 0;
  return (code & 8 ? 44100 : 48000) << (code & 7);
}

uint8_t Parity(const uint8_t* p, int n) {
  uint8_t x = 0;
  for (int i = 0; i < n; ++i) x ^= p[i];
  return x;
}

}  // namespace

TAudioFrameParser::EHeaderCheck TMlpParser::check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) {
  if (avail < 8) {
    // A unit worth waiting for: a major sync may follow once substreams are unknown.
    if (FSubstreams) return HC_MORE;
    static constexpr uint8_t kSync[3] = {0xF8, 0x72, 0x6F};
    for (int i = 4; i < avail && i < 7; ++i)
      if (p[i] != kSync[i - 4]) return HC_NONE;
    return HC_MORE;
  }
  const int length = (((p[0] & 0x0F) << 8) | p[1]) * 2;
  if (length < 8) return HC_NONE;
  int header = 4;
  const uint32_t sync = RB32(p + 4);
  const bool major = sync == kSyncTrueHd || sync == kSyncMlp;
  TAudioFrameHeader format = FFormat;
  int substreams = FSubstreams;
  if (major) {
    if (avail < 4 + kMajorSyncSize) return HC_MORE;
    const uint8_t* m = p + 4;
    int size = kMajorSyncSize;
    // TrueHD may carry extension words after the fixed part.
    if (sync == kSyncTrueHd && (m[25] & 1)) size += 2 + (m[26] >> 4) * 2;
    if (avail < 4 + size) return HC_MORE;
    if (!MajorSyncChecks(m, size)) {
      FSubstreams = 0;
      return HC_NONE;
    }
    format = {};
    int rate_code;
    if (sync == kSyncTrueHd) {
      format.codec_id = AV_CODEC_ID_TRUEHD;
      format.bits_per_raw_sample = 24;
      rate_code = m[4] >> 4;
      const int six = ((m[5] << 1) & 0x1F) | (m[6] >> 7);
      const int eight = ((m[6] & 0x1F) << 8) | m[7];
      const int assignment = eight ? eight : six;
      for (int bit = 0; bit < 13; ++bit)
        if (assignment & (1 << bit)) format.channels += kTrueHdWeights[bit];
    } else {
      constexpr int kBits[3] = {16, 20, 24};
      const int g1 = m[4] >> 4;
      if (g1 > 2) {
        FSubstreams = 0;
        return HC_NONE;
      }
      format.codec_id = AV_CODEC_ID_MLP;
      format.bits_per_raw_sample = kBits[g1];
      rate_code = m[5] >> 4;
      const int arrangement = m[7] & 0x1F;  // after 11 reserved bits
      format.channels = arrangement < 21 ? kMlpChannels[arrangement] : 0;
    }
    format.sample_rate = RateOf(rate_code);
    format.samples = 40 << (rate_code & 7);
    format.sample_fmt = format.bits_per_raw_sample <= 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    const bool vbr = m[14] >> 7;
    const int64_t peak = ((((m[14] & 0x7F) << 8) | m[15]) * int64_t(format.sample_rate) + 8) >> 4;
    format.bit_rate = vbr ? 0 : peak;
    substreams = m[16] >> 4;
    header += size;
  }
  if (substreams == 0) return HC_NONE;  // an access unit without a major sync seen before

  // The substream directory: 2 bytes a substream, 4 with the extra word of TrueHD.
  const EHeaderCheck short_data = avail < max_header_bytes() ? HC_MORE : HC_NONE;
  int dir = header;
  for (int i = 0; i < substreams; ++i) {
    if (dir + 2 > avail) return short_data;
    const bool extra = p[dir] & 0x80;
    if (extra && format.codec_id != AV_CODEC_ID_TRUEHD) {
      if (major) FSubstreams = 0;
      return HC_NONE;
    }
    dir += extra ? 4 : 2;
  }
  if (dir > avail) return short_data;
  if (length < dir) return HC_NONE;
  // Each substream ends inside the unit (offsets count from the end of the directory).
  for (int i = 0, d = header; i < substreams; ++i) {
    const int end = ((p[d] & 0x0F) << 9) | (p[d + 1] << 1);
    d += (p[d] & 0x80) ? 4 : 2;
    if (end + dir > length) {
      if (major) FSubstreams = 0;
      return HC_NONE;
    }
  }
  const uint8_t a = Parity(p, 4);
  const uint8_t b = Parity(p + header, dir - header);
  if ((((a >> 4) ^ (b >> 4) ^ a ^ b) & 0x0F) != 0x0F) {
    if (major) FSubstreams = 0;
    return HC_NONE;
  }
  if (major) {
    FFormat = format;
    FSubstreams = substreams;
  }
  h = format;
  h.frame_size = length;
  return HC_FRAME;
}

const TZelCodecParser& MlpParserRecord() {
  static const TZelCodecParser record{
      "mlp",
      {AV_CODEC_ID_MLP, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
      []() -> std::unique_ptr<IZelParser> { return std::make_unique<TMlpParser>(); }};
  return record;
}

}  // namespace zel
