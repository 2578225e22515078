#pragma once
// The DVD subtitle decoder: each packet is one whole sub-picture unit, decoded by the
// sub-picture decoder of the subtitles subsystem into palettised bitmap rectangles. The colours
// come from the stream's extradata: either the 16 colours themselves (64 bytes, 0xRRGGBB in
// machine order, as a VobSub index keeps them) or the text of a VobSub index, which also gives
// the frame size. Without colours the sub-picture decoder guesses them. A unit it refuses gives
// no subtitle.
//
// Threads: one decoder belongs to the thread that decodes its stream.

#include <cstdint>

#include "ffmpeg/components.h"
#include "subtitles/spu_decoder.h"
#include "subtitles/subidx.h"

namespace zel {

class TDvdSubtitleDecoder : public IZelDecoder {
 public:
  int init(AVCodecContext* avctx) override;
  int decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                      const AVPacket* pkt) override;

  // Extradata of this size holds the colours themselves.
  static constexpr int kPaletteExtradataSize = 16 * 4;
  // Extradata above this size is read as the text of a VobSub index.
  static constexpr int kMinIndexExtradataSize = 200;

  bool palette_present() const { return FPalettePresent; }
  const uint32_t* palette() const { return FPalette; }

 private:
  bool FPalettePresent = false;
  uint32_t FPalette[16] = {};  // 0xRRGGBB
  Tsubidx_header FHeader;      // of the extradata, when it held an index
  Tspu_state FState;
};

const TZelCodec& DvdSubtitleDecoderRecord();

}  // namespace zel
