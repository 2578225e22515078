#pragma once
// The Blu-ray presentation-graphics (PGS) subtitle decoder. A packet holds segments: palettes,
// object data (one object may span several segments and packets), a presentation composition
// that places the object, windows, and the end of a display set. The decoder keeps palettes,
// the object being assembled and the last composition across packets, and gives one
// palettised bitmap subtitle when a composition's object is complete, or an empty subtitle
// when a composition clears the screen. Every length read from a segment is checked against
// the bytes present; an object larger than its video is dropped.

#include <array>
#include <cstdint>
#include <vector>

#include "ffmpeg/components.h"

namespace zel {

class TAVSubtitle;

struct TPGSPalette {
  int id = 0;
  std::array<uint32_t, 256> colors{};  // bytes blue, green, red, alpha (alpha 255 opaque)
};

struct TPGSPresentation {
  int video_width = 0, video_height = 0;  // pixels, 0 = not known
  int frame_rate = 0;
  int x = 0, y = 0;  // of the object
  int crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
  int composition_number = 0;
  bool palette_update = false;
  int palette_id = 0;
  int object_count = 0;
  bool presented = true;  // nothing left to show
  bool forced = false;
  bool cropped = false;
  enum EState { psInvalid, psEpochStart, psShow, psClear } state = psInvalid;
};

class TPgsDecoder : public IZelDecoder {
 public:
  int init(AVCodecContext* avctx) override;
  int decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                      const AVPacket* pkt) override;
  void flush() override;

  // Largest object side taken when the video size is not known.
  static constexpr int kMaxSide = 4096;

 private:
  void palette_segment(const uint8_t* p, int len);
  void object_segment(AVCodecContext* avctx, const uint8_t* p, int len);
  void presentation_segment(AVCodecContext* avctx, const uint8_t* p, int len, int64_t pts);
  // Fills sub from the stored composition and the object; -12 when memory runs out.
  int present(AVCodecContext* avctx);
  // An empty subtitle at the packet's time.
  void present_clear(AVCodecContext* avctx, int64_t pts);
  double seconds(AVCodecContext* avctx, int64_t pts) const;
  const TPGSPalette* find_palette(int id) const;

  int64_t FPts = AV_NOPTS_VALUE;  // of the packet of the stored composition
  TPGSPresentation FPresentation;
  std::vector<TPGSPalette> FPalettes;
  // The object being assembled.
  int FObjectId = -1;
  int FObjectWidth = 0, FObjectHeight = 0;
  std::vector<uint8_t> FRle;  // its run-length data
  int FExpected = 0;          // bytes of run-length data the object declares, 0 = no object

  // Output of the packet being decoded.
  TAVSubtitle* FSub = nullptr;
  bool FGot = false;
  int FError = 0;  // an allocation failed
};

// Decodes PGS run-length data into a width x height bitmap (left as it is where the data does
// not reach). Answers the line end markers found.
int DecodePgsRle(const uint8_t* rle, int size, uint8_t* bitmap, int width, int height, void* log_context);

const TZelCodec& PgsDecoderRecord();

}  // namespace zel
