#include "subtitles/spu_decoder.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/records.h"
#include "foundation/bits_utils.h"
#include "picture/yuv_standard.h"

namespace zel {

namespace {

uint32_t RB16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t RB32(const uint8_t* p) {
  return (RB16(p) << 16) | RB16(p + 2);
}

// The rectangles of one unit together hold at most one full 12-bit display area.
constexpr int64_t kMaxUnitPixels = int64_t{4096} * 4096;
// Every palette block is FFmpeg's full palette size, whatever the colour count.
constexpr size_t kPaletteBytes = 256 * 4;

// Reads past the end give zero bits, also for the part of a read that crosses the end.
uint32_t ReadBitsPadded(TBitReader& r, int n) {
  const int32_t left = r.size - r.position;
  const uint32_t v = r.ReadBits(n);
  return left >= n ? v : v << (n - std::max(left, 0));
}

// One run: pixel value and length (0 = to the end of the line).
void ReadRun2(TBitReader& r, uint8_t& color, int& run) {
  uint32_t v = ReadBitsPadded(r, 4);
  if (v < 0x4) {
    v = (v << 4) | ReadBitsPadded(r, 4);
    if (v < 0x10) {
      v = (v << 4) | ReadBitsPadded(r, 4);
      if (v < 0x40) v = (v << 4) | ReadBitsPadded(r, 4);
    }
  }
  color = static_cast<uint8_t>(v & 3);
  run = static_cast<int>(v >> 2);
}

void ReadRun8(TBitReader& r, uint8_t& color, int& run) {
  const bool has_run = ReadBitsPadded(r, 1) != 0;
  color = static_cast<uint8_t>(ReadBitsPadded(r, 1) ? ReadBitsPadded(r, 8) : ReadBitsPadded(r, 2));
  if (!has_run) {
    run = 1;
  } else if (ReadBitsPadded(r, 1)) {
    const int n = static_cast<int>(ReadBitsPadded(r, 7));
    run = n == 0 ? 0 : n + 9;
  } else {
    run = static_cast<int>(ReadBitsPadded(r, 3)) + 2;
  }
}

// The lines first, first + 2, ... of the bitmap from the field's data.
void DecodeField(const uint8_t* data, int size, bool eight_bit, uint8_t* bitmap, int width, int height,
                 int first) {
  TBitReader r;
  r.Init(data, size * 8);
  for (int y = first; y < height; y += 2) {
    uint8_t* line = bitmap + static_cast<size_t>(y) * static_cast<size_t>(width);
    int x = 0;
    while (x < width) {
      uint8_t color;
      int run;
      if (eight_bit)
        ReadRun8(r, color, run);
      else
        ReadRun2(r, color, run);
      if (run == 0 || run > width - x) run = width - x;
      std::memset(line + x, color, static_cast<size_t>(run));
      x += run;
    }
    r.AlignToByte();
  }
}

void WriteColor(uint8_t* entry, uint32_t rgb, uint8_t alpha) {
  entry[0] = static_cast<uint8_t>(rgb);        // blue
  entry[1] = static_cast<uint8_t>(rgb >> 8);   // green
  entry[2] = static_cast<uint8_t>(rgb >> 16);  // red
  entry[3] = alpha;
}

// The palette of a 2-bit bitmap: the colour table's entries, or the guess's fixed colours.
void FillPalette4(const Tspu_state& s, const uint32_t* color_table, const AVSubtitleRect& rect,
                  uint8_t* pal) {
  if (color_table) {
    for (int i = 0; i < 4; ++i)
      WriteColor(pal + 4 * i, color_table[s.color_index[i] & 15], static_cast<uint8_t>(s.alpha[i] * 17));
    return;
  }
  static constexpr uint32_t kGuessColors[4] = {0x000000, 0x808080, 0x202020, 0xF0F0F0};
  int order[4];
  guess_subpicture_palette(rect, s.alpha, order);
  for (int k = 0; k < 4; ++k)
    WriteColor(pal + 4 * order[k], kGuessColors[k], static_cast<uint8_t>(s.alpha[order[k]] * 17));
}

// The palette of an 8-bit bitmap: its own colours and alphas where the unit gave them; values 0
// to 3 fall back to the 2-bit colours when it gave no colours, the rest stay transparent black.
// The unit's colours are studio-range Y, Cr, Cb (in the red, green, blue places of the state).
void FillPalette256(const Tspu_state& s, const uint32_t* color_table, const AVSubtitleRect& rect,
                    uint8_t* pal) {
  if (!s.hd_palette_present) FillPalette4(s, color_table, rect, pal);
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = pal + 4 * i;
    if (s.hd_palette_present) {
      const uint8_t* ycrcb = s.hd_palette[i];
      YUVToRGB(ycrcb[2], ycrcb[0], ycrcb[1], e[2], e[1], e[0], false);
    }
    if (s.hd_alpha_present)
      e[3] = s.hd_palette[i][3];
    else if (s.hd_palette_present)
      e[3] = 255;
  }
}

// Appends the sequence's bitmap rectangle; false when a field lies outside the unit or memory
// runs out.
bool AddBitmap(const Tspu_state& s, const uint8_t* data, int end, const uint32_t* color_table,
               TAVSubtitle& subtitle, int64_t& pixels) {
  const int width = int{s.x2} - int{s.x1} + 1;
  const int height = int{s.y2} - int{s.y1} + 1;
  if (width <= 0 || height <= 0) return true;
  if (s.top_offset < 0 || s.top_offset >= end || s.bottom_offset < 0 || s.bottom_offset >= end) return false;
  pixels += int64_t{width} * height;
  if (pixels > kMaxUnitPixels) return false;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* bitmap = static_cast<uint8_t*>(zel_av_malloc(size));
  auto* palette = static_cast<uint8_t*>(zel_av_mallocz(kPaletteBytes));
  AVSubtitleRect* rect = (bitmap && palette) ? subtitle.new_rect() : nullptr;
  if (!rect) {
    zel_av_free(bitmap);
    zel_av_free(palette);
    return false;
  }
  DecodeField(data + s.top_offset, end - s.top_offset, s.eight_bit, bitmap, width, height, 0);
  DecodeField(data + s.bottom_offset, end - s.bottom_offset, s.eight_bit, bitmap, width, height, 1);
  rect->type = SUBTITLE_BITMAP;
  rect->x = s.x1;
  rect->y = s.y1;
  rect->w = width;
  rect->h = height;
  rect->data[0] = bitmap;
  rect->linesize[0] = width;
  rect->data[1] = palette;
  if (s.forced) rect->flags |= AV_SUBTITLE_FLAG_FORCED;
  if (s.eight_bit) {
    rect->nb_colors = 256;
    FillPalette256(s, color_table, *rect, palette);
  } else {
    rect->nb_colors = 4;
    FillPalette4(s, color_table, *rect, palette);
  }
  return true;
}

int32_t ClampOffset(uint32_t v) {
  return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX));
}

}  // namespace

void guess_subpicture_palette(const AVSubtitleRect& rect, const uint8_t contrast[4], int order[4]) {
  int64_t count[4] = {};
  if (rect.data[0] && rect.w > 0 && rect.h > 0 && rect.linesize[0] >= rect.w) {
    for (int y = 0; y < rect.h; ++y) {
      const uint8_t* line = rect.data[0] + static_cast<ptrdiff_t>(y) * rect.linesize[0];
      for (int x = 0; x < rect.w; ++x) ++count[line[x] & 3];
    }
  }
  for (int i = 0; i < 4; ++i) order[i] = i;
  auto weight = [&](int i) { return count[i] * (15 - (contrast[i] & 15)); };
  std::stable_sort(order, order + 4, [&](int a, int b) { return weight(a) > weight(b); });
}

bool decode_spu_packet(Tspu_state& state, const uint8_t* data, int length, const uint32_t* color_table,
                       TAVSubtitle* subtitle) {
  if (subtitle) subtitle->free_rect();
  if (!data || length <= 10 || length > kMaxSpuPacketSize) return false;
  // The 16-bit size form uses 16-bit offsets; the 32-bit form 32-bit ones.
  uint32_t size = RB16(data);
  const bool big = size == 0;
  int pos = 2;
  if (big) {
    size = RB32(data + 2);
    pos = 6;
  }
  // The unit ends where its size says; bytes after it belong to nothing.
  if (size <= 10 || size > static_cast<uint32_t>(length)) return false;
  const int end = static_cast<int>(size);
  const int offset_size = big ? 4 : 2;

  state = Tspu_state{};
  if (subtitle) {
    subtitle->init();
    subtitle->sub.end_display_time = TAVSubtitle::kUntilNext;
  }
  int64_t offset = big ? RB32(data + pos) : RB16(data + pos);
  int64_t pixels = 0;
  auto fail = [&] {
    if (subtitle) subtitle->free_rect();
    return false;
  };

  while (offset > 0 && offset + 2 + offset_size <= end) {
    const uint8_t* seq = data + offset;
    const uint32_t date = RB16(seq);
    const int64_t next = big ? RB32(seq + 2) : RB16(seq + 2);
    int64_t p = offset + 2 + offset_size;
    state.x1 = state.x2 = state.y1 = state.y2 = 0;
    state.top_offset = state.bottom_offset = -1;
    bool sequence_ends = false;
    while (!sequence_ends && p < end) {
      const uint8_t command = data[p++];
      // The operands of each command; a command that does not fit fails the unit.
      static constexpr int kOperands[256] = {
          0, 0, 0, 2, 2, 6, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 768, 256, 6, 8};
      if (p + kOperands[command] > end) return fail();
      const uint8_t* a = data + p;
      p += kOperands[command];
      switch (command) {
        case 0x00:
          state.forced = true;
          if (subtitle) subtitle->ForceDisplay = true;
          break;
        case 0x01:
          state.start_ms = date * 1024 / 90;
          if (subtitle) subtitle->sub.start_display_time = state.start_ms;
          break;
        case 0x02:
          state.stop_ms = date * 1024 / 90;
          if (subtitle) subtitle->sub.end_display_time = state.stop_ms;
          break;
        case 0x03:
          state.color_index[3] = a[0] >> 4;
          state.color_index[2] = a[0] & 15;
          state.color_index[1] = a[1] >> 4;
          state.color_index[0] = a[1] & 15;
          break;
        case 0x04:
          state.alpha[3] = a[0] >> 4;
          state.alpha[2] = a[0] & 15;
          state.alpha[1] = a[1] >> 4;
          state.alpha[0] = a[1] & 15;
          break;
        case 0x05:
        case 0x85:
          state.x1 = static_cast<uint16_t>((a[0] << 4) | (a[1] >> 4));
          state.x2 = static_cast<uint16_t>(((a[1] & 15) << 8) | a[2]);
          state.y1 = static_cast<uint16_t>((a[3] << 4) | (a[4] >> 4));
          state.y2 = static_cast<uint16_t>(((a[4] & 15) << 8) | a[5]);
          state.eight_bit = command == 0x85;
          break;
        case 0x06:
          state.top_offset = static_cast<int32_t>(RB16(a));
          state.bottom_offset = static_cast<int32_t>(RB16(a + 2));
          break;
        case 0x83:
          for (int i = 0; i < 256; ++i) {
            state.hd_palette[i][2] = a[3 * i];
            state.hd_palette[i][1] = a[3 * i + 1];
            state.hd_palette[i][0] = a[3 * i + 2];
          }
          state.hd_palette_present = true;
          break;
        case 0x84:
          for (int i = 0; i < 256; ++i) state.hd_palette[i][3] = static_cast<uint8_t>(255 - a[i]);
          state.hd_alpha_present = true;
          break;
        case 0x86:
          state.top_offset = ClampOffset(RB32(a));
          state.bottom_offset = ClampOffset(RB32(a + 4));
          break;
        default:  // 0xFF and any unknown command end the sequence
          sequence_ends = true;
          break;
      }
    }
    if (state.top_offset >= 0 && subtitle && !AddBitmap(state, data, end, color_table, *subtitle, pixels))
      return fail();
    // The last sequence points to itself.
    if (p >= end || next < p) break;
    offset = next;
  }
  return true;
}

}  // namespace zel
