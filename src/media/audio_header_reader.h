#pragma once
// What the frame headers of a sound stream tell of it (rate, channels, samples per frame, bit
// rate), read by the parser a lookup finds for its codec, ours or FFmpeg's: for streams whose
// container does not tell it, or tells it wrongly. No decoder is opened. FFmpeg's AAC parser
// tells neither rate nor channels: the ADTS header of the frames it hands out is read here.
//
// Threads: one reader is used by one thread at a time.

#include <cstdint>
#include <memory>

#include "ffmpeg/components.h"

namespace zel {

class TAudioHeaderReader {
 public:
  explicit TAudioHeaderReader(AVCodecID id);
  ~TAudioHeaderReader();
  TAudioHeaderReader(const TAudioHeaderReader&) = delete;
  TAudioHeaderReader& operator=(const TAudioHeaderReader&) = delete;

  // A parser was found for the codec.
  bool usable() const;
  // Parses one packet (data followed by AV_INPUT_BUFFER_PADDING_SIZE readable bytes); answers
  // known().
  bool feed(const uint8_t* data, int size);
  // The rate and the channels are known.
  bool known() const;
  // Writes what is known into par: rate, channels, samples per frame, and the bit rate where
  // par has none. whole: also the codec the header tells (MPEG audio's layer) and the speaker
  // layout, else the channel count alone.
  void apply(AVCodecParameters* par, bool whole) const;

 private:
  std::unique_ptr<IZelParser> FOwn;
  AVCodecParserContext* FFF = nullptr;  // owned
  AVCodecContext* FAvctx = nullptr;     // owned: what the parser filled in
};

}  // namespace zel
