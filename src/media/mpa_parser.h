#pragma once
// The MPEG audio frame parser (layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5), free
// format included. The layer of the first frame is kept for the stream; a stream that turns
// out to carry AC-3 sync words is passed through unparsed from then on.

#include "media/audio_frame_parser.h"

namespace zel {

// A decoded 4-byte MPEG audio header.
struct TMpaHeader {
  int version = 0;       // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (the two bits as stored)
  int layer = 0;         // 1..3
  int bitrate_kbps = 0;  // 0 = free format
  int sample_rate = 0;
  int padding = 0;
  int channels = 0;
  int frame_size = 0;  // bytes, 0 for free format
  int samples = 0;
};

// Decodes a header; false when the 4 bytes are not one.
bool DecodeMpaHeader(const uint8_t* p, TMpaHeader& h);

class TMpaParser : public TAudioFrameParser {
 public:
  TMpaParser() { FMaxFrame = kBufferSize; }
  static constexpr int kBufferSize = 4096;  // the largest frame assembled

 protected:
  EHeaderCheck check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) override;
  int max_header_bytes() const override { return kBufferSize; }
  bool frame_at_end(const uint8_t* p, int n, TAudioFrameHeader& h) override;
  void frame_accepted(const TAudioFrameHeader& h) override;

 private:
  bool accept(const uint8_t* p, TMpaHeader& m) const;
  void fill(const TMpaHeader& m, int size, TAudioFrameHeader& h) const;

  int FLayer = 0;           // layer of the first frame, 0 before it
  int FFreeSize = 0;        // size of the last free-format frame
  bool FFreeFrame = false;  // the header last answered is of a free-format frame
};

const TZelCodecParser& MpaParserRecord();

}  // namespace zel
