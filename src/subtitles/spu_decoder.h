#pragma once
// DVD sub-picture units: one unit (control sequences and run-length coded fields) decoded into
// the system's subtitle record as bitmap rectangles, each with its palette. The 2-bit form takes
// its colours from the index's colour table, or from a guess when there is none; the 8-bit form
// carries its own 256 colours. Every offset and size read from the unit is bounded by it.
//
// Threads: any thread, one unit and one subtitle record at a time.

#include <cstdint>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

class TAVSubtitle;

// One unit while it is decoded.
struct Tspu_state {
  bool hd_palette_present = false;
  bool hd_alpha_present = false;
  bool eight_bit = false;
  bool forced = false;
  uint32_t start_ms = 0;  // milliseconds after the unit's time stamp
  uint32_t stop_ms = 0;
  uint8_t color_index[4] = {};              // palette index of pixel values 0 to 3
  uint8_t alpha[4] = {};                    // contrast of pixel values 0 to 3: 0 transparent to 15 opaque
  uint16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // display area, inclusive
  int32_t top_offset = -1;                  // bytes into the unit, -1 when not given
  int32_t bottom_offset = -1;
  uint8_t hd_palette[256][4] = {};  // blue, green, red, alpha places: Cb, Cr, Y as stored, alpha
};

// Largest unit taken, in bytes (the 32-bit size form could claim more than memory holds).
constexpr int kMaxSpuPacketSize = 1 << 24;

// Decodes one unit into the subtitle (null: the commands only). color_table, when given, holds
// 16 colours 0xRRGGBB (the index's "palette"). False for a unit that is too short, claims more
// bytes than it has, or whose commands or fields run past its end; the subtitle then holds no
// rectangle. End display time 0xFFFFFFFF when the unit gives no stop.
bool decode_spu_packet(Tspu_state& state, const uint8_t* data, int length, const uint32_t* color_table,
                       TAVSubtitle* subtitle);

// The pixel values 0 to 3 of a 2-bit bitmap ordered for the fixed colours: by descending pixel
// count x (15 - contrast), ties in pixel-value order.
void guess_subpicture_palette(const AVSubtitleRect& rect, const uint8_t contrast[4], int order[4]);

}  // namespace zel
