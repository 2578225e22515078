#pragma once
// Internal: the integer model of YUV to RGB shared by the lookup tables and the vector forms,
// so that both give the same bytes. A pixel's channel is L(Y + off(chroma) - OYI), where
// off() turns chroma into whole luma steps and L() scales luma steps to 0..255.

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>

namespace zel {

struct TYuvToRgbFixed {
  int16_t AR = 0, AB = 0, AGU = 0, AGV = 0;  // chroma to luma steps, 9 fraction bits
  int16_t CYM = 0;                           // luma scale, 11 fraction bits
  int16_t F = 0;                             // fraction of the luma offset, 4 fraction bits
  int16_t OYI = 0;                           // whole part of the luma offset
  // Every intermediate fits 16-bit lanes: with luma steps scaled by 64 (SSE2, whose rounding
  // multiply is built from two steps) and scaled by 16 (the forms with one rounding multiply).
  bool vector_ok = false;
  bool vector16_ok = false;
};

// Both are a rounding high multiply, (a * b + 2^14) >> 15, which the vector forms do in one
// instruction (SSSE3) or as ((4a * b) >> 16 + 1) >> 1 (SSE2), the same number.
// Offset in luma steps of chroma k (-128..127), rounded to nearest.
inline int ChromaOffset(int k, int A) {
  return (k * 64 * A + 16384) >> 15;
}

// Channel value of relative luma index i (Y + offset - OYI).
inline int LumaValue(int i, const TYuvToRgbFixed& f) {
  const int x = i * 16 + f.F;
  return std::clamp((x * f.CYM + 16384) >> 15, 0, 255);
}

// The rows of the next call: its source rows, which the lines prefetch column by column while
// they convert these, and its destination rows, whose pages the streaming lines look up ahead.
// y1 and the destination rows may be null.
struct TYuvRowsAhead {
  const uint8_t *y0, *y1, *u, *v;
  const uint8_t *d0 = nullptr, *d1 = nullptr;
};

// Vector line routine for 8-bit planar sources to 32-bit pixels: converts whole groups of
// 16 pixels (32 in the AVX2 form) of one line (y1/d1 null) or of two lines sharing chroma;
// returns the pixels done. `ahead` may be null.
using TYuvRgbLineProc = int (*)(const TYuvToRgbFixed& f, const uint8_t* y0, const uint8_t* y1,
                                const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1, int width,
                                const TYuvRowsAhead* ahead);

// order: 0 BGRA, 1 RGBA, 2 ARGB, 3 ABGR; xs: 0 or 1. With `stream` the pixels go to memory
// by non-temporal stores, past the caches (for destinations the caches cannot hold anyway),
// as wide as the lines' alignment allows (32 bytes in the AVX2 form, else 16); a line whose
// destination is not on 16 bytes is stored the cached way. Both write the same bytes.
// Streamed lines are weakly ordered: the caller ends its run of lines with StreamFence before
// anyone else may read them.
TYuvRgbLineProc YuvRgbLineSSE2(int xs, int order, bool stream);
TYuvRgbLineProc YuvRgbLineSSE41(int xs, int order, bool stream);
TYuvRgbLineProc YuvRgbLineAVX2(int xs, int order, bool stream);

inline void StreamFence() {
  _mm_sfence();
}

// Column x of the source rows ahead, so that they are in the cache when the next call starts:
// the hardware's prefetchers stop at page ends, which every row of a picture crosses. Called
// at every step, so most lines are asked for more than once, which measured about a tenth
// faster from memory than once per line. Always inlined: the compiler counts a prefetch as no
// effect, so a call to a function that only prefetches is dropped as unused.
template <int XS>
[[gnu::always_inline]] inline void Prefetch(const TYuvRowsAhead& a, int x) {
  _mm_prefetch(reinterpret_cast<const char*>(a.y0 + x), _MM_HINT_T0);
  if (a.y1) _mm_prefetch(reinterpret_cast<const char*>(a.y1 + x), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(a.u + (x >> XS)), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(a.v + (x >> XS)), _MM_HINT_T0);
}

// One line in each 4 KiB page of the destination rows ahead (`bytes` long), so that their page
// translations are found before the streaming stores reach them: a streaming store that
// misses the translation buffer holds up the stores behind it, while a prefetch's page walk
// runs beside the arithmetic (without this a 1080p frame from memory measured about a third
// slower). The lines themselves are barely read (one in 64).
[[gnu::always_inline]] inline void PrefetchPages(const TYuvRowsAhead& a, int bytes) {
  for (const uint8_t* d : {a.d0, a.d1}) {
    if (!d || bytes <= 0) continue;
    for (int o = 0; o < bytes; o += 4096) _mm_prefetch(reinterpret_cast<const char*>(d + o), _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(d + bytes - 1), _MM_HINT_NTA);
  }
}

// Whether both destination lines (d1 may be null) start on `align` bytes.
inline bool StreamAligned(const uint8_t* d0, const uint8_t* d1, uintptr_t align) {
  return ((reinterpret_cast<uintptr_t>(d0) | reinterpret_cast<uintptr_t>(d1)) & (align - 1)) == 0;
}

}  // namespace zel
