#pragma once
// The MLP and TrueHD access-unit parser. A major sync (checked by its CRC) gives the stream's
// format and its substream count; every access unit is checked by its parity and by its
// substreams ending inside it. Any header error forgets the substream count, so the parser
// waits for the next major sync.

#include "media/audio_frame_parser.h"

namespace zel {

class TMlpParser : public TAudioFrameParser {
 public:
  TMlpParser() { FMaxFrame = 8192; }  // the 12-bit length counts 16-bit words

 protected:
  EHeaderCheck check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) override;
  // The 4-byte unit header, a major sync with its extensions and the substream directory.
  int max_header_bytes() const override { return 4 + 60 + 16 * 4; }

 private:
  // Size of the major sync at p (28 bytes, more with extensions) when avail bytes allow.
  TAudioFrameHeader FFormat;  // what the last major sync said
  int FSubstreams = 0;        // from the last major sync, 0 = none seen yet
};

const TZelCodecParser& MlpParserRecord();

}  // namespace zel
