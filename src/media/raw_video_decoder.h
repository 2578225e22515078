#pragma once
// The raw video decoder: packets of uncompressed pictures, as AVI files and FFmpeg's raw
// containers store them, become frames with reference-counted buffers of their own (the
// decode adapter queues frames, so a frame never points into a packet or a reused picture).
// AVI pictures have lines padded to 4 bytes and are stored bottom-up unless marked top-down;
// the AVI demultiplexers say which (codec tag "TOPD" / "TOPU", or FFmpeg's "BottomUp" marker
// at the end of the extradata). A packet shorter than its picture is refused, never over-read.

#include <array>
#include <cstdint>

#include "ffmpeg/components.h"

namespace zel {

// The pixel format of raw video without one, from the codec tag and the bits per coded sample;
// AV_PIX_FMT_NONE when neither table knows it.
AVPixelFormat RawVideoPixelFormat(uint32_t codec_tag, int bits_per_coded_sample);

class TRawVideoDecoder : public IZelDecoder {
 public:
  int init(AVCodecContext* avctx) override;
  int decode(AVCodecContext* avctx, AVFrame* frame, int* got_frame, const AVPacket* pkt) override;

 private:
  int FStride = 0;           // bytes from one stored line to the next (packed formats), 0 = tight
  bool FBottomUp = false;    // the first stored line is the picture's last
  bool FSwapChroma = false;  // V plane before U ("YV12")
  bool FUnsupported = false;
  std::array<uint8_t, 1024> FPalette{};  // the last palette of a palettised stream
};

const TZelCodec& RawVideoDecoderRecord();

}  // namespace zel
