// AVX2 form of 24- and 32-bit RGB to 4:2:0 (this file is compiled with -mavx2): sixteen
// pixels of each line a step, in the integers of the 128-bit forms. The 256-bit shuffles work
// within 128-bit halves, so each half of a register is loaded with the pixels that put every
// result in pixel order: A holds pixels 0..3 and 8..11, B pixels 4..7 and 12..15.
#include <immintrin.h>

#include <cstring>

#include "picture/rgb_to_yuv_kernels.h"

namespace zel {

namespace {

inline __m256i Broadcast(const int16_t* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

struct TConsts {
  __m256i yrg, yb1, urg, ub1, vrg, vb1, yoff;
  explicit TConsts(const TRgbYuvKernel& k)
      : yrg(Broadcast(k.YRG)),
        yb1(Broadcast(k.YB1)),
        urg(Broadcast(k.URG)),
        ub1(Broadcast(k.UB1)),
        vrg(Broadcast(k.VRG)),
        vb1(Broadcast(k.VB1)),
        yoff(Broadcast(k.YOffset)) {}
};

// Byte shuffles that gather one channel of A into 16-bit lanes 0..3 of each half and of B
// into lanes 4..7. `b_hi_skip` is the number of bytes before pixel 12 in B's high half.
struct TGather {
  __m256i a, b;
};

template <int Size>
TGather MakeGather(int pos) {
  // The 24-bit step is 48 bytes; B's high half is loaded 4 bytes early so as not to read
  // past them.
  constexpr int b_hi_skip = Size == 3 ? 4 : 0;
  alignas(32) int8_t a[32], b[32];
  std::memset(a, -1, sizeof a);
  std::memset(b, -1, sizeof b);
  for (int half = 0; half < 2; ++half)
    for (int j = 0; j < 4; ++j) {
      a[16 * half + 2 * j] = static_cast<int8_t>(Size * j + pos);
      b[16 * half + 8 + 2 * j] = static_cast<int8_t>(Size * j + pos + (half ? b_hi_skip : 0));
    }
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(a)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(b))};
}

inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

struct TChannels {
  __m256i r, g, b;  // sixteen pixels in 16-bit lanes, in pixel order
};

template <int Size>
inline TChannels Gather(const uint8_t* p, const TGather& gr, const TGather& gg, const TGather& gb) {
  constexpr int b_hi_skip = Size == 3 ? 4 : 0;
  const __m256i a = Load2(p, p + 8 * Size);
  const __m256i b = Load2(p + 4 * Size, p + 12 * Size - b_hi_skip);
  auto take = [&](const TGather& g) {
    return _mm256_or_si256(_mm256_shuffle_epi8(a, g.a), _mm256_shuffle_epi8(b, g.b));
  };
  return {take(gr), take(gg), take(gb)};
}

// Sixteen luma samples (bytes 0..7 of each half hold pixels 0..7 and 8..15).
inline __m256i Luma16(const TConsts& c, const TChannels& p) {
  const __m256i one = _mm256_set1_epi16(1);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p.r, p.g), c.yrg),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(p.b, one), c.yb1));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p.r, p.g), c.yrg),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(p.b, one), c.yb1));
  lo = _mm256_srai_epi32(lo, 15);
  hi = _mm256_srai_epi32(hi, 15);
  const __m256i y = _mm256_add_epi16(_mm256_packs_epi32(lo, hi), c.yoff);
  return _mm256_packus_epi16(y, y);
}

inline void StoreLuma(uint8_t* d, __m256i y) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(y, _MM_SHUFFLE(3, 1, 2, 0))));
}

// Eight chroma samples from the sums of eight 2 x 2 blocks (32-bit lanes, blocks 0..3 and
// 4..7 in the two halves, at most 1020 each); bytes 0..3 of each half hold them.
inline __m256i Chroma8(__m256i crg, __m256i cb1, __m256i sr, __m256i sg, __m256i sb) {
  const __m256i four = _mm256_set1_epi16(4);
  const __m256i r16 = _mm256_packs_epi32(sr, sr), g16 = _mm256_packs_epi32(sg, sg),
                b16 = _mm256_packs_epi32(sb, sb);
  __m256i c = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r16, g16), crg),
                               _mm256_madd_epi16(_mm256_unpacklo_epi16(b16, four), cb1));
  c = _mm256_add_epi32(_mm256_srai_epi32(c, 17), _mm256_set1_epi32(128));
  c = _mm256_packs_epi32(c, c);
  return _mm256_packus_epi16(c, c);
}

inline void StoreChroma(uint8_t* d, __m256i c) {
  const __m128i v = _mm_unpacklo_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
}

template <int Size>
int RgbTo420(const TRgbYuvKernel& k, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
             uint8_t* u, uint8_t* v, int pairs) {
  const TConsts c(k);
  const TGather gr = MakeGather<Size>(k.RPos), gg = MakeGather<Size>(k.GPos), gb = MakeGather<Size>(k.BPos);
  const __m256i one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const TChannels p0 = Gather<Size>(s0 + 2 * Size * i, gr, gg, gb);
    const TChannels p1 = Gather<Size>(s1 + 2 * Size * i, gr, gg, gb);
    StoreLuma(y0 + 2 * i, Luma16(c, p0));
    StoreLuma(y1 + 2 * i, Luma16(c, p1));
    const __m256i sr = _mm256_madd_epi16(_mm256_add_epi16(p0.r, p1.r), one);
    const __m256i sg = _mm256_madd_epi16(_mm256_add_epi16(p0.g, p1.g), one);
    const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(p0.b, p1.b), one);
    StoreChroma(u + i, Chroma8(c.urg, c.ub1, sr, sg, sb));
    StoreChroma(v + i, Chroma8(c.vrg, c.vb1, sr, sg, sb));
  }
  return i;
}

}  // namespace

TRgbYuv420Proc RgbYuv420AVX2(int bytes_per_pixel) {
  if (bytes_per_pixel == 3) return RgbTo420<3>;
  if (bytes_per_pixel == 4) return RgbTo420<4>;
  return nullptr;
}

}  // namespace zel
