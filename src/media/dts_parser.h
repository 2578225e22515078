#pragma once
// The DTS frame parser: core frames in their four stored forms (16-bit words big- or
// little-endian, 14-bit words big- or little-endian). DTS-HD extension substreams are consumed
// without being handed out, so the decoder sees the core frames only.

#include "media/audio_frame_parser.h"

namespace zel {

// The core frame header, as the stream states it.
struct TDtsCoreHeader {
  int nblks = 0;  // blocks of 32 samples, minus one
  int fsize = 0;  // frame bytes (of the 16-bit form), minus one
  int amode = 0;  // channel arrangement
  int sfreq = 0;  // sample-rate code
  int rate = 0;   // bit-rate code
  int lff = 0;    // low-frequency effects
  int vernum = 0;
  int pcmr = 0;         // source resolution code
  int dialnorm = 0;     // dialogue normalisation in dB (0 or negative)
  int source_bits = 0;  // 16, 20 or 24
};

// What a header at p is: a core frame (h filled, core set), an extension substream (h's size
// filled, skip set) or none. Needs 24 bytes.
bool DecodeDtsHeader(const uint8_t* p, TAudioFrameHeader& h, TDtsCoreHeader* core);

class TDtsParser : public TAudioFrameParser {
 public:
  TDtsParser() { FMaxFrame = 32768; }
  static constexpr int kHeaderBytes = 24;  // 12 words of the 14-bit forms hold the whole header

  const TDtsCoreHeader& core() const { return FCore; }

 protected:
  EHeaderCheck check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) override;
  int max_header_bytes() const override { return kHeaderBytes; }

 private:
  TDtsCoreHeader FCore;
};

const TZelCodecParser& DtsParserRecord();

}  // namespace zel
