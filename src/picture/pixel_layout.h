#pragma once
// Where each component of a pixel format lies in memory: one layout per format, in the terms
// of FFmpeg's pixel-format descriptors, so that every routine that reads a format and every
// routine that writes it agree (red and blue never swap between a reader and a writer).
// Constant data and pure functions; any thread may call.

#include <array>
#include <cstdint>

#include "picture/pixel_format.h"

namespace zel {

// One component, as FFmpeg's AVComponentDescriptor describes it.
struct TComponentLayout {
  int8_t plane;   // plane index; -1 = the format has no such component
  uint8_t step;   // bytes (bits in bit-stream formats) from one sample to the next
  int8_t offset;  // bytes (bits) before the first sample; FFmpeg's -1 for big-endian byte fields
  uint8_t shift;  // bits the sample is shifted left in its byte or 16-bit word
  uint8_t depth;  // bits of the sample; 0 = absent
};

enum ELayoutFlag : uint8_t {
  LF_BE = 1,         // 16-bit words are big-endian
  LF_BITSTREAM = 2,  // step and offset count bits, first pixel in the most significant bits
  LF_PALETTE = 4,    // component 0 is an index into the palette of plane 1
  LF_PLANAR = 8,
};

// Group of a packed YUV format: the pixels that share one chroma sample.
struct TPackedYUVGroup {
  uint8_t pixels;               // luma samples per group
  uint8_t bytes;                // bytes per group
  std::array<uint8_t, 4> luma;  // byte of each luma sample (first `pixels` used)
  uint8_t u, v;                 // bytes of the chroma samples
  int8_t alpha;                 // byte of the alpha sample, -1 = none
};

struct TPixelLayout {
  // R, G, B, A for RGB formats; Y, U, V, A for YUV formats; Y at 0 and A at 3 for gray
  // formats; the palette index at 0 for palette formats.
  std::array<TComponentLayout, 4> comp;
  uint8_t flags;  // ELayoutFlag
  bool has(int c) const { return comp[c].depth != 0; }
  bool be() const { return (flags & LF_BE) != 0; }
  bool bitstream() const { return (flags & LF_BITSTREAM) != 0; }
  bool palette() const { return (flags & LF_PALETTE) != 0; }
  bool planar() const { return (flags & LF_PLANAR) != 0; }
};

// The layout of a format; PFMT_NONE and the hardware formats have no components.
const TPixelLayout& PixelLayout(EPixelFormat fmt);

// A plane of interleaved chroma pairs (NV12, NV21) holds U before V.
inline bool ChromaPairsUFirst(const TPixelLayout& l) {
  return l.comp[1].offset < l.comp[2].offset;
}

// Packed RGB whose pixel is one byte, one 16-bit word or a run of bits, with blue in more
// significant bits than red (BGR8, BGR565 and the like). False for every other format,
// including those with a byte for each component, whose order the offsets give.
bool BlueAboveRed(EPixelFormat fmt);

// The group of PFMT_YUYV422, PFMT_UYVY422, PFMT_UYYVYY411 or PFMT_AYUV; nullptr for others.
const TPackedYUVGroup* PackedYUVGroup(EPixelFormat fmt);

// Sample x of component c in the line that starts at `line` (the line of the component's
// plane; x counted in that plane's samples). The caller keeps x inside the line.
uint32_t ReadSample(const TPixelLayout& layout, int c, const uint8_t* line, int x);
// Writes the low depth bits of value, keeping the other bits of the bytes it touches.
void WriteSample(const TPixelLayout& layout, int c, uint8_t* line, int x, uint32_t value);

// A sample of `depth` bits widened to 8 bits by repeating its bits (16-bit samples keep
// their high byte), and an 8-bit value narrowed to `depth` bits (wider samples repeat it).
uint32_t WidenTo8(uint32_t v, int depth);
uint32_t NarrowFrom8(uint32_t v, int depth);

}  // namespace zel
