/*
 * Cuts a pushed byte stream into AC-3, E-AC-3 or DTS frames and appends them to the caller's
 * vector as padded bursts. Push collects input in FIn and moves a sync word to its front. ScanAc3
 * or ScanDts then reads the header there for the frame size, and PackAc3 or PackDts sends the
 * frame through WriteBurst or drops it through Skip. E-AC-3 frames wait in FEac3 until they fill a
 * period. The scan and pack methods index from FIn[0], so they rely on Push having put a sync word
 * there.
 */
#include "audio/spdif_burst_packer.h"

#include <algorithm>
#include <string>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

constexpr uint8_t kAc3Sync[2] = {0x0B, 0x77};
constexpr uint8_t kDtsSync[4] = {0x7F, 0xFE, 0x80, 0x01};
constexpr size_t kHeaderBytes = 8;
constexpr size_t kAc3Period = 6144;    // 1536 samples * 4 bytes
constexpr size_t kEac3Period = 24576;  // 1536 samples * 4 bytes * 4 (played at 192000 Hz)
constexpr uint16_t kTypeAc3 = 1;
constexpr uint16_t kTypeEac3 = 21;
constexpr size_t kPushStep = 4096;  // input taken in steps, so the buffer stays bounded

// kbit/s by frame size code / 2.
constexpr int kAc3Rates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by the four-bit rate code of the frame header. PackDts accepts just 48000, which is
// entry 13.
constexpr int kDtsRates[16] = {0,     8000,  16000,  32000, 64000, 128000, 11025, 22050,
                               44100, 88200, 176400, 12000, 24000, 48000,  96000, 192000};

// The kinds of skip, each logged once per packer.
enum TSkipKind : uint32_t {
  skBadHeader = 1,
  skUnknownBsid = 2,
  skNotCarried = 4,
  skNoType = 8,
  skTooLarge = 16,
  skOtherRate = 32,
};

}  // namespace

// The counters, the device rate and FLoggedSkips survive, so a kind of skip already logged stays
// silent after a reset.
void TSpdifBurstPacker::Reset() {
  FIn.clear();
  FEac3.clear();
  FEac3Frames = 0;
  FEac3Needed = 0;
}

void TSpdifBurstPacker::Skip(size_t bytes, uint32_t kind, const char* why) {
  // A bad header leaves the frame count alone, as no frame size could be taken from it.
  if (kind != skBadHeader) ++FFramesSkipped;
  if (!(FLoggedSkips & kind)) {
    FLoggedSkips |= kind;
    AddLogFormatted(LK_WARNING, "S/PDIF pass-through: frame skipped, %s", {why});
  }
  FIn.erase(FIn.begin(), FIn.begin() + static_cast<ptrdiff_t>(std::min(bytes, FIn.size())));
}

// The payload must fit the period along with any preamble, since the final resize would otherwise
// cut it off; the callers check or guarantee this. FIn or FEac3 may be the payload, so they are
// erased after the call.
void TSpdifBurstPacker::WriteBurst(uint16_t pc, uint16_t pd, const uint8_t* payload, size_t len,
                                   size_t period, bool preamble, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  if (preamble) {
    // Low byte first, as 16-bit PCM samples are stored: 0x72, 0xF8 is the word 0xF872.
    const uint8_t header[kHeaderBytes] = {0x72,
                                          0xF8,
                                          0x1F,
                                          0x4E,
                                          static_cast<uint8_t>(pc),
                                          static_cast<uint8_t>(pc >> 8),
                                          static_cast<uint8_t>(pd),
                                          static_cast<uint8_t>(pd >> 8)};
    out.insert(out.end(), header, header + kHeaderBytes);
  }
  // 16-bit words with their bytes swapped; a lone last byte is the high byte of its word.
  for (size_t i = 0; i + 1 < len; i += 2) {
    out.push_back(payload[i + 1]);
    out.push_back(payload[i]);
  }
  if (len & 1) {
    out.push_back(0);
    out.push_back(payload[len - 1]);
  }
  out.resize(start + period, 0);
  ++FFramesSent;
}

// Gives the size of the frame at the front of FIn without consuming it. On scSkip the sync word is
// already gone and the caller has to search again.
TSpdifBurstPacker::TScan TSpdifBurstPacker::ScanAc3(size_t& frameBytes) {
  if (FIn.size() < 6) return scNeedMore;
  const uint8_t b2 = FIn[2], b3 = FIn[3], b4 = FIn[4], b5 = FIn[5];
  const int bsid = b5 >> 3;
  if (bsid <= 10) {
    const int fscod = b4 >> 6, frmsizecod = b4 & 0x3F;
    // Rate code 3 is reserved, and 38 size codes cover the 19 rates in pairs. Dropping just the
    // two sync bytes lets the search find a real frame that starts inside the rejected bytes.
    if (fscod == 3 || frmsizecod > 37) {
      Skip(2, skBadHeader, "bad header");
      return scSkip;
    }
    const int R = kAc3Rates[frmsizecod / 2];
    // A frame lasts 1536 samples, so 448 kbit/s takes 448 * 4 = 1792 bytes at 48000 Hz and 448 * 6
    // = 2688 at 32000 Hz. At 44100 Hz the size is no whole number of words: 448 * 320 / 147 gives
    // 975, and the odd size code adds one, for 1950 or 1952 bytes.
    frameBytes = fscod == 0   ? static_cast<size_t>(R) * 4
                 : fscod == 1 ? static_cast<size_t>(R * 320 / 147 + (frmsizecod & 1)) * 2
                              : static_cast<size_t>(R) * 6;
    return FIn.size() < frameBytes ? scNeedMore : scFrame;
  }
  if (bsid > 16) {
    Skip(2, skUnknownBsid, "unknown bit-stream identifier");
    return scSkip;
  }
  // Eleven bits hold the size in 16-bit words less one: 0x2FF means 768 words, 1536 bytes.
  frameBytes = ((static_cast<size_t>(b2 & 0x07) << 8) | b3) + 1;
  frameBytes *= 2;
  if (frameBytes < 6) {
    Skip(2, skBadHeader, "bad header");
    return scSkip;
  }
  return FIn.size() < frameBytes ? scNeedMore : scFrame;
}

TSpdifBurstPacker::TScan TSpdifBurstPacker::ScanDts(size_t& frameBytes) {
  // Nine bytes, because PackDts reads the rate from byte 8.
  if (FIn.size() < 9) return scNeedMore;
  const bool normal = (FIn[4] & 0x80) != 0;
  // The 14-bit size less one spans three bytes: low bits 0 in byte 5, then 0x7D and 0xB0, give
  // 0x7DB + 1 = 2012.
  frameBytes =
      ((static_cast<size_t>(FIn[5] & 0x03) << 12) | (static_cast<size_t>(FIn[6]) << 4) | (FIn[7] >> 4)) + 1;
  if (!normal || frameBytes < 96) {
    Skip(4, skBadHeader, "bad header");
    return scSkip;
  }
  return FIn.size() < frameBytes ? scNeedMore : scFrame;
}

void TSpdifBurstPacker::Push(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
  const uint8_t* sync = FKind == skAc3 ? kAc3Sync : kDtsSync;
  const size_t syncLen = FKind == skAc3 ? sizeof kAc3Sync : sizeof kDtsSync;
  size_t taken = 0;
  // The second condition gives an empty push one pass over the buffered bytes.
  while (taken < len || taken == 0) {
    const size_t step = std::min(kPushStep, len - taken);
    FIn.insert(FIn.end(), data + taken, data + taken + step);
    taken += step;
    for (;;) {
      const auto at = std::search(FIn.begin(), FIn.end(), sync, sync + syncLen);
      if (at == FIn.end()) {
        // Keep what could be the start of a sync word.
        const size_t keep = std::min(FIn.size(), syncLen - 1);
        FIn.erase(FIn.begin(), FIn.end() - static_cast<ptrdiff_t>(keep));
        break;
      }
      FIn.erase(FIn.begin(), at);
      size_t frameBytes = 0;
      const TScan scan = FKind == skAc3 ? ScanAc3(frameBytes) : ScanDts(frameBytes);
      if (scan == scNeedMore) break;
      // Skip has removed at least the sync word, so the repeated search always advances.
      if (scan == scSkip) continue;
      if (FKind == skAc3)
        PackAc3(frameBytes, out);
      else
        PackDts(frameBytes, out);
    }
    if (taken >= len) break;
  }
}

void TSpdifBurstPacker::PackAc3(size_t frameBytes, std::vector<uint8_t>& out) {
  const uint8_t* f = FIn.data();
  const int bsid = f[5] >> 3;
  if (bsid <= 10) {
    // A plain AC-3 frame ends any E-AC-3 period being gathered; its frames are dropped.
    FEac3.clear();
    FEac3Frames = 0;
    FDeviceRate = 48000;
    const auto bits = static_cast<uint16_t>(((frameBytes + 1) & ~size_t{1}) << 3);
    WriteBurst(static_cast<uint16_t>(kTypeAc3 | (f[5] & 0x07) << 8), bits, f, frameBytes, kAc3Period, true,
               out);
    FIn.erase(FIn.begin(), FIn.begin() + static_cast<ptrdiff_t>(frameBytes));
    return;
  }
  const int strmtyp = f[2] >> 6, substreamid = (f[2] >> 3) & 0x07;
  const int fscod = f[4] >> 6, code2 = (f[4] >> 4) & 0x03;
  if (strmtyp == 1 || strmtyp == 3 || substreamid != 0 || (fscod == 3 && code2 == 3)) {
    Skip(frameBytes, skNotCarried, "not carried (dependent or reserved substream)");
    return;
  }
  static constexpr int kBlocks[4] = {1, 2, 3, 6};
  const int blocks = fscod == 3 ? 6 : kBlocks[code2];
  // The first frame of a period sets the count: with 2 blocks of 256 samples, 6 / 2 = 3 frames
  // make 1536 samples.
  if (FEac3Frames == 0) FEac3Needed = 6 / blocks;
  // Six frames of the largest size, 4096 bytes, would come to 24576 and leave no room for the
  // preamble. The frames gathered so far go too, as the period can't be completed.
  if (FEac3.size() + frameBytes > kEac3Period - kHeaderBytes) {
    FEac3.clear();
    FEac3Frames = 0;
    Skip(frameBytes, skTooLarge, "too large for its period");
    return;
  }
  FEac3.insert(FEac3.end(), f, f + frameBytes);
  FIn.erase(FIn.begin(), FIn.begin() + static_cast<ptrdiff_t>(frameBytes));
  if (++FEac3Frames < FEac3Needed) return;
  FDeviceRate = 192000;
  WriteBurst(kTypeEac3, static_cast<uint16_t>(FEac3.size()), FEac3.data(), FEac3.size(), kEac3Period, true,
             out);
  // WriteBurst counted the burst as one frame; this adds the others in it.
  FFramesSent += FEac3Frames - 1;
  FEac3.clear();
  FEac3Frames = 0;
}

void TSpdifBurstPacker::PackDts(size_t frameBytes, std::vector<uint8_t>& out) {
  const uint8_t* f = FIn.data();
  // Seven bits hold the block count less one, and a block is 32 samples, so 16 blocks are 512
  // samples.
  const int blocks = (((f[4] & 0x01) << 6) | (f[5] >> 2)) + 1;
  const int rate = kDtsRates[(f[8] >> 2) & 0x0F];
  uint16_t type = 0;
  switch (blocks) {
    case 16:
      type = 11;
      break;
    case 32:
      type = 12;
      break;
    case 64:
      type = 13;
      break;
    default:
      Skip(frameBytes, skNoType, "has no burst type (samples per frame)");
      return;
  }
  if (rate != 48000) {
    Skip(frameBytes, skOtherRate, "other rate than 48000 Hz");
    return;
  }
  const size_t period = static_cast<size_t>(blocks) * 128;
  const bool exact = frameBytes == period;  // fills its period: sent without preamble
  if (!exact && frameBytes > period - kHeaderBytes) {
    Skip(frameBytes, skTooLarge, "too large for its period");
    return;
  }
  FDeviceRate = 48000;
  // Rounded up to whole words: 2011 bytes give 2012 * 8 = 16096 bits. An exact 8192-byte frame
  // wraps to 0 here, which does no harm because it goes out without the preamble that would carry
  // the value.
  const auto bits = static_cast<uint16_t>(((frameBytes + 1) & ~size_t{1}) << 3);
  WriteBurst(type, bits, f, frameBytes, period, !exact, out);
  FIn.erase(FIn.begin(), FIn.begin() + static_cast<ptrdiff_t>(frameBytes));
}

}  // namespace zel
