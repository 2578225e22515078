// Decodes arbitrary bytes as a DVD sub-picture unit, with the colour table and without it. A
// failed unit must show nothing; a decoded one only rectangles inside the 12-bit display area
// whose bitmaps and palettes are as large as they claim and whose pixels index their palette.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ffmpeg/records.h"
#include "subtitles/spu_decoder.h"

namespace {

constexpr uint32_t kTable[16] = {0x000000, 0xFFFFFF, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF,
                                 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x204080, 0x408020, 0x802040,
                                 0xC0C0C0, 0x102030, 0x302010, 0xF0E0D0};

void Check(const zel::TAVSubtitle& sub, bool ok) {
  if (!ok && sub.sub.num_rects != 0) std::abort();
  unsigned sum = 0;
  for (const AVSubtitleRect* r : sub.rects()) {
    if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || r->x < 0 || r->y < 0) std::abort();
    if (r->x + r->w > 4096 || r->y + r->h > 4096 || r->linesize[0] != r->w) std::abort();
    if (!r->data[0] || !r->data[1] || (r->nb_colors != 4 && r->nb_colors != 256)) std::abort();
    for (int i = 0; i < r->w * r->h; ++i) {
      if (r->data[0][i] >= r->nb_colors) std::abort();
      sum += r->data[1][4 * r->data[0][i] + 3];
    }
  }
  if (sum == 1u << 31) std::abort();  // keeps the reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int length = static_cast<int>(size);
  zel::Tspu_state state;
  zel::TAVSubtitle sub;
  Check(sub, zel::decode_spu_packet(state, data, length, kTable, &sub));
  Check(sub, zel::decode_spu_packet(state, data, length, nullptr, &sub));
  zel::decode_spu_packet(state, data, length, nullptr, nullptr);
  return 0;
}
