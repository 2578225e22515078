/*
 * Recognises a DTS frame from its first 24 bytes and works out its size, sample count, rates and
 * channels. check_header settles short input itself and leaves the rest to DecodeDtsHeader, which
 * tells core frames from extension substreams by the sync word. ToCoreForm brings a core header in
 * any of the four stored forms to one byte order, so a single sequence of bit reads serves them
 * all.
 */
#include "media/dts_parser.h"

#include <cstring>

#include "foundation/bits_utils.h"

namespace zel {

namespace {

constexpr uint32_t kSyncCore = 0x7FFE8001;       // 16-bit words, big-endian
constexpr uint32_t kSyncCoreLE = 0xFE7F0180;     // 16-bit words, little-endian
constexpr uint32_t kSync14 = 0x1FFFE800;         // 14-bit words, big-endian
constexpr uint32_t kSync14LE = 0xFF1F00E8;       // 14-bit words, little-endian
constexpr uint32_t kSyncSubstream = 0x64582025;  // DTS-HD extension substream

// Core sample rates by SFREQ; 0 for the codes the standard leaves invalid.
constexpr int kSampleRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                  44100, 0,    0,     12000, 24000, 48000, 0,     0};
// Core bit rates by RATE; 0 for the open, variable and lossless codes.
constexpr int kBitRates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                               256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                               896000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                               1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};
struct TAmode {
  int channels;
  uint64_t layout;
};
// Indexed by amode. Each mask has as many bits set as the entry has channels (0x607 has five), and
// none includes the low-frequency bit.
constexpr TAmode kAmodes[16] = {{1, 0x4},   {2, 0x3},   {2, 0x3},   {2, 0x3},   {2, 0x3},   {3, 0x7},
                                {3, 0x103}, {4, 0x107}, {4, 0x603}, {5, 0x607}, {6, 0x6C3}, {6, 0x837},
                                {6, 0x137}, {7, 0x6C7}, {8, 0x6F3}, {8, 0xEC7}};
constexpr uint64_t kLowFrequency = 0x8;

uint32_t RB32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The first bytes of a frame in the 16-bit big-endian form.
void ToCoreForm(const uint8_t* p, uint32_t sync, uint8_t* out) {
  if (sync == kSyncCore) {
    std::memcpy(out, p, TDtsParser::kHeaderBytes);
    return;
  }
  if (sync == kSyncCoreLE) {
    for (int i = 0; i < TDtsParser::kHeaderBytes; i += 2) {
      out[i] = p[i + 1];
      out[i + 1] = p[i];
    }
    return;
  }
  // 14 bits of each 16-bit word, repacked: 12 words give 21 bytes.
  std::memset(out, 0, TDtsParser::kHeaderBytes);
  TBitWriter bw;
  bw.data = out;
  bw.size = TDtsParser::kHeaderBytes * 8;
  bw.valid = true;
  const bool le = sync == kSync14LE;
  for (int i = 0; i < TDtsParser::kHeaderBytes; i += 2) {
    const uint32_t word = le ? (p[i + 1] << 8 | p[i]) : (p[i] << 8 | p[i + 1]);
    // The top two bits of each stored word are dropped: 0x1FFF 0xE800 join to the 28 bits
    // 0x7FFE800, the beginning of the core sync word. The last three bytes of out stay zero.
    bw.WriteBits(word & 0x3FFF, 14);
  }
}

}  // namespace

// False leaves h in its cleared state, as it is filled only after the last check. core may be null
// and is written for an accepted core frame alone.
bool DecodeDtsHeader(const uint8_t* p, TAudioFrameHeader& h, TDtsCoreHeader* core) {
  h = {};
  const uint32_t sync = RB32(p);
  if (sync == kSyncSubstream) {
    TBitReader br;
    br.Init(p + 4, 8 * 8);
    br.SkipBits(8 + 2);  // user-defined bits, substream index
    const bool long_form = br.ReadBit();
    // Both sizes are stored less one. Even in the long form the reads take 43 of the 64 bits given
    // to the reader.
    const int header_size = int(br.ReadBits(long_form ? 12 : 8)) + 1;
    const int frame_size = int(br.ReadBits(long_form ? 20 : 16)) + 1;
    if (frame_size < TDtsParser::kHeaderBytes || header_size > frame_size) return false;
    h.frame_size = frame_size;
    h.skip = true;
    return true;
  }
  if (sync != kSyncCore && sync != kSyncCoreLE && sync != kSync14 && sync != kSync14LE) return false;
  uint8_t b[TDtsParser::kHeaderBytes];
  ToCoreForm(p, sync, b);
  TBitReader br;
  br.Init(b, sizeof b * 8);
  br.SkipBits(32);
  if (br.ReadBits(6) != 0x3F) return false;  // normal frame, no deficit samples
  TDtsCoreHeader c;
  const int cpf = br.ReadBit();
  c.nblks = br.ReadBits(7);
  c.fsize = br.ReadBits(14);
  c.amode = br.ReadBits(6);
  c.sfreq = br.ReadBits(4);
  c.rate = br.ReadBits(5);
  br.SkipBits(10);
  c.lff = br.ReadBits(2);
  br.SkipBits(1);            // HFLAG
  // The optional CRC shifts the later fields by 16 bits. With it the reads end at bit 120, within
  // the 21 bytes the 14-bit forms yield.
  if (cpf) br.SkipBits(16);  // header CRC
  br.SkipBits(1);            // FILTS
  c.vernum = br.ReadBits(4);
  br.SkipBits(2);  // CHIST
  c.pcmr = br.ReadBits(3);
  br.SkipBits(2);  // SUMF, SUMS
  const int dialnorm = br.ReadBits(4);
  c.dialnorm = c.vernum == 6 ? -dialnorm : c.vernum == 7 ? -dialnorm - 16 : 0;
  c.source_bits = c.pcmr < 2 ? 16 : c.pcmr < 4 ? 20 : 24;
  if (c.fsize < 95 - 1 || c.nblks < 5 || c.lff == 3) return false;  // sizes the standard forbids

  h.codec_id = AV_CODEC_ID_DTS;
  h.frame_size = c.fsize + 1;
  // The size field counts bytes of the 16-bit form, while h.frame_size is in stored bytes: 3584
  // becomes 4096 for 14-bit words.
  if (sync == kSync14 || sync == kSync14LE) h.frame_size = h.frame_size * 16 / 14;
  h.samples = 32 * (c.nblks + 1);
  h.sample_rate = kSampleRates[c.sfreq];
  h.bit_rate = kBitRates[c.rate];
  if (c.amode < 16) {
    h.channels = kAmodes[c.amode].channels;
    h.channel_layout = kAmodes[c.amode].layout;
  } else {
    h.channels = c.amode;
  }
  // For amode 9 the count goes from 5 to 6 and the mask from 0x607 to 0x60F. An unknown layout
  // stays zero rather than naming the low-frequency speaker alone.
  if (c.lff == 1 || c.lff == 2) {
    ++h.channels;
    if (h.channel_layout) h.channel_layout |= kLowFrequency;
  }
  if (core) *core = c;
  return true;
}

TAudioFrameParser::EHeaderCheck TDtsParser::check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) {
  if (avail < kHeaderBytes) {
    // Undecided only while the bytes present agree with one of the sync words.
    static constexpr uint32_t kSyncs[] = {kSyncCore, kSyncCoreLE, kSync14, kSync14LE, kSyncSubstream};
    for (uint32_t s : kSyncs) {
      bool agree = true;
      // With no bytes at all the first word already agrees, so the answer is HC_MORE; from four
      // bytes on a whole sync word has to match.
      for (int i = 0; i < 4 && i < avail; ++i) agree &= p[i] == uint8_t(s >> (24 - 8 * i));
      if (agree) return HC_MORE;
    }
    return HC_NONE;
  }
  TDtsCoreHeader c;
  if (!DecodeDtsHeader(p, h, &c)) return HC_NONE;
  // A substream leaves FCore alone, so core() goes on describing the last core header accepted.
  if (!h.skip) FCore = c;
  return HC_FRAME;
}

const TZelCodecParser& DtsParserRecord() {
  static const TZelCodecParser record{
      "dca",
      {AV_CODEC_ID_DTS, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
      []() -> std::unique_ptr<IZelParser> { return std::make_unique<TDtsParser>(); }};
  return record;
}

}  // namespace zel
