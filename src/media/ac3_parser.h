#pragma once
// The AC-3 and E-AC-3 frame parser. Once more than five frames of one kind were accepted,
// headers of the other kind are refused, so that a stray sync word of the other form inside a
// stream does not switch it. Frames are not checked against their CRC.

#include "media/audio_frame_parser.h"

namespace zel {

// Decodes the 8-byte header window; false when it is not an AC-3 or E-AC-3 header.
bool DecodeAc3Header(const uint8_t* p, TAudioFrameHeader& h);

class TAc3Parser : public TAudioFrameParser {
 public:
  TAc3Parser() { FMaxFrame = 4096; }  // an E-AC-3 frame is at most 2048 words

 protected:
  EHeaderCheck check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) override;
  int max_header_bytes() const override { return 8; }
  void frame_accepted(const TAudioFrameHeader& h) override;

 private:
  int FAc3Frames = 0;
  int FEac3Frames = 0;
};

const TZelCodecParser& Ac3ParserRecord();

}  // namespace zel
