// SSSE3 form of 24- and 32-bit RGB to 4:2:0: channels gathered into 16-bit lanes by byte
// shuffles. Compiled for SSSE3 function by function; called only on processors that have it.
#include <tmmintrin.h>

#include "rgb_to_yuv_kernels.inc"

#define ZEL_SSSE3 __attribute__((target("ssse3")))

namespace zel {

namespace {

// Two shuffles that gather byte `pos` of eight pixels of `size` bytes, held in two registers
// (bytes 0..15 and 16..31 of the pixels), into eight 16-bit lanes.
struct TGather {
  __m128i lo, hi;
};

TGather MakeGather(int size, int pos) {
  alignas(16) int8_t lo[16], hi[16];
  for (int j = 0; j < 8; ++j) {
    const int at = size * j + pos;
    lo[2 * j] = static_cast<int8_t>(at < 16 ? at : -1);
    hi[2 * j] = static_cast<int8_t>(at >= 16 ? at - 16 : -1);
    lo[2 * j + 1] = hi[2 * j + 1] = -1;
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(lo)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(hi))};
}

ZEL_SSSE3 inline __m128i Take(__m128i a, __m128i b, const TGather& g) {
  return _mm_or_si128(_mm_shuffle_epi8(a, g.lo), _mm_shuffle_epi8(b, g.hi));
}

template <int Size>
inline void Load(const uint8_t* p, __m128i& a, __m128i& b) {
  a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // 24-bit pixels: only the eight bytes that follow belong to the step.
  b = Size == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))
                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
}

template <int Size>
ZEL_SSSE3 int RgbTo420(const TRgbYuvKernel& k, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                       uint8_t* u, uint8_t* v, int pairs) {
  const TGather gr = MakeGather(Size, k.RPos), gg = MakeGather(Size, k.GPos), gb = MakeGather(Size, k.BPos);
  int i = 0;
  for (; i + 4 <= pairs; i += 4) {
    __m128i a0, b0, a1, b1;
    Load<Size>(s0 + 2 * Size * i, a0, b0);
    Load<Size>(s1 + 2 * Size * i, a1, b1);
    Step(k, Take(a0, b0, gr), Take(a0, b0, gg), Take(a0, b0, gb), Take(a1, b1, gr), Take(a1, b1, gg),
         Take(a1, b1, gb), y0 + 2 * i, y1 + 2 * i, u + i, v + i);
  }
  return i;
}

}  // namespace

TRgbYuv420Proc RgbYuv420SSSE3(int bytes_per_pixel) {
  if (bytes_per_pixel == 3) return RgbTo420<3>;
  if (bytes_per_pixel == 4) return RgbTo420<4>;
  return nullptr;
}

}  // namespace zel
