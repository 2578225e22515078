// AVX2 form of the 8-bit planar YUV to 32-bit RGB lines (this file is compiled with -mavx2).
// Same integer model as the 128-bit forms, 32 pixels a step. The 256-bit pack and unpack
// instructions work within 128-bit halves, so luma and chroma are loaded in an order that
// makes the final interleave come out in pixel order without a permute before each store.

#include <immintrin.h>

#include "picture/yuv_to_rgb_fixed.h"

namespace zel {
namespace {

struct TConsts {
  __m256i ar, ab, agu, agv, cym, base, c128, alpha;
  explicit TConsts(const TYuvToRgbFixed& f)
      : ar(_mm256_set1_epi16(f.AR)),
        ab(_mm256_set1_epi16(f.AB)),
        agu(_mm256_set1_epi16(f.AGU)),
        agv(_mm256_set1_epi16(f.AGV)),
        cym(_mm256_set1_epi16(f.CYM)),
        // The luma offset (-OYI, F) folded into every chroma offset.
        base(_mm256_set1_epi16(static_cast<int16_t>(f.F - f.OYI * 16))),
        c128(_mm256_set1_epi16(128)),
        alpha(_mm256_set1_epi8(static_cast<char>(0xFF))) {}
};

// 16 bytes widened to words and placed so that 8-bit packing and the BGRA interleave end in
// pixel order: words [0..3, 8..11 | 4..7, 12..15].
inline __m256i LoadPixelOrder(const uint8_t* p) {
  const __m256i order = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1,  //
                                         4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), order);
}

// ChromaOffset(k, A) * 16 for sixteen chroma values already less 128.
inline __m256i Offset16(__m256i k, __m256i a) {
  return _mm256_slli_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(k, 6), a), 4);
}

struct TOffsets {
  __m256i r, g, b;  // sixteen lanes each, scaled by 16, luma offset folded in
};

inline TOffsets Offsets(__m256i u, __m256i v, const TConsts& c) {
  const __m256i ku = _mm256_sub_epi16(u, c.c128), kv = _mm256_sub_epi16(v, c.c128);
  return TOffsets{_mm256_add_epi16(Offset16(kv, c.ar), c.base),
                  _mm256_add_epi16(_mm256_add_epi16(Offset16(ku, c.agu), Offset16(kv, c.agv)), c.base),
                  _mm256_add_epi16(Offset16(ku, c.ab), c.base)};
}

// LumaValue of the scaled index x.
inline __m256i Luma(__m256i x, const TConsts& c) {
  return _mm256_mulhrs_epi16(x, c.cym);
}

// How a line's pixels are stored: through the caches, or streamed past them in 16- or
// 32-byte units (whichever the destination's alignment allows).
enum EStore { ST_CACHED, ST_STREAM16, ST_STREAM32 };

template <int Order, int Store>
inline void StorePixels(uint8_t* d, __m256i r, __m256i g, __m256i b, const TConsts& c) {
  __m256i c0, c1, c2, c3;
  if constexpr (Order == 0)
    c0 = b, c1 = g, c2 = r, c3 = c.alpha;
  else if constexpr (Order == 1)
    c0 = r, c1 = g, c2 = b, c3 = c.alpha;
  else if constexpr (Order == 2)
    c0 = c.alpha, c1 = r, c2 = g, c3 = b;
  else
    c0 = c.alpha, c1 = b, c2 = g, c3 = r;
  const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), hi01 = _mm256_unpackhi_epi8(c0, c1);
  const __m256i lo23 = _mm256_unpacklo_epi8(c2, c3), hi23 = _mm256_unpackhi_epi8(c2, c3);
  auto* p = reinterpret_cast<__m256i*>(d);
  auto store = [](__m256i* at, __m256i v) {
    if constexpr (Store == ST_STREAM32) {
      _mm256_stream_si256(at, v);
    } else if constexpr (Store == ST_STREAM16) {
      auto* q = reinterpret_cast<__m128i*>(at);
      _mm_stream_si128(q, _mm256_castsi256_si128(v));
      _mm_stream_si128(q + 1, _mm256_extracti128_si256(v, 1));
    } else {
      _mm256_storeu_si256(at, v);
    }
  };
  store(p, _mm256_unpacklo_epi16(lo01, lo23));
  store(p + 1, _mm256_unpackhi_epi16(lo01, lo23));
  store(p + 2, _mm256_unpacklo_epi16(hi01, hi23));
  store(p + 3, _mm256_unpackhi_epi16(hi01, hi23));
}

// 32 pixels of one line; a holds the offsets of pixels [0..3, 8..11 | 4..7, 12..15], b those
// of the same places 16 pixels on.
template <int Order, int Store>
inline void Line32(const uint8_t* y, uint8_t* d, const TOffsets& a, const TOffsets& b, const TConsts& c) {
  const __m256i ya = _mm256_slli_epi16(LoadPixelOrder(y), 4);
  const __m256i yb = _mm256_slli_epi16(LoadPixelOrder(y + 16), 4);
  const __m256i r =
      _mm256_packus_epi16(Luma(_mm256_add_epi16(ya, a.r), c), Luma(_mm256_add_epi16(yb, b.r), c));
  const __m256i g =
      _mm256_packus_epi16(Luma(_mm256_add_epi16(ya, a.g), c), Luma(_mm256_add_epi16(yb, b.g), c));
  const __m256i bl =
      _mm256_packus_epi16(Luma(_mm256_add_epi16(ya, a.b), c), Luma(_mm256_add_epi16(yb, b.b), c));
  StorePixels<Order, Store>(d, r, g, bl, c);
}

template <int XS, int Order, int Store>
int YuvRgbLine(const TYuvToRgbFixed& f, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
               const uint8_t* v, uint8_t* d0, uint8_t* d1, int width, const TYuvRowsAhead* ahead) {
  // Streaming stores need whole aligned units: 32 bytes where the lines allow it, else 16;
  // lines on neither take the cached stores.
  if constexpr (Store == ST_STREAM32) {
    if (!StreamAligned(d0, d1, 32)) {
      return StreamAligned(d0, d1, 16)
                 ? YuvRgbLine<XS, Order, ST_STREAM16>(f, y0, y1, u, v, d0, d1, width, ahead)
                 : YuvRgbLine<XS, Order, ST_CACHED>(f, y0, y1, u, v, d0, d1, width, ahead);
    }
  }
  if constexpr (Store != ST_CACHED)
    if (ahead) PrefetchPages(*ahead, 4 * width);
  const TConsts c(f);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    if (ahead) Prefetch<XS>(*ahead, x);
    TOffsets a, b;
    if constexpr (XS == 1) {
      // Chroma words [0, 1, 4, 5, 8, 9, 12, 13 | 2, 3, 6, 7, 10, 11, 14, 15]: doubled by the
      // low and high unpacks they become the offsets of both luma halves.
      auto load = [&](const uint8_t* p) {
        const __m256i order = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                               2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1);
        return _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x / 2))), order);
      };
      const TOffsets o = Offsets(load(u), load(v), c);
      a = TOffsets{_mm256_unpacklo_epi16(o.r, o.r), _mm256_unpacklo_epi16(o.g, o.g),
                   _mm256_unpacklo_epi16(o.b, o.b)};
      b = TOffsets{_mm256_unpackhi_epi16(o.r, o.r), _mm256_unpackhi_epi16(o.g, o.g),
                   _mm256_unpackhi_epi16(o.b, o.b)};
    } else {
      a = Offsets(LoadPixelOrder(u + x), LoadPixelOrder(v + x), c);
      b = Offsets(LoadPixelOrder(u + x + 16), LoadPixelOrder(v + x + 16), c);
    }
    Line32<Order, Store>(y0 + x, d0 + 4 * x, a, b, c);
    if (y1) Line32<Order, Store>(y1 + x, d1 + 4 * x, a, b, c);
  }
  return x;
}

}  // namespace

TYuvRgbLineProc YuvRgbLineAVX2(int xs, int order, bool stream) {
  static constexpr TYuvRgbLineProc kProcs[2][2][4] = {
      {{YuvRgbLine<0, 0, ST_CACHED>, YuvRgbLine<0, 1, ST_CACHED>, YuvRgbLine<0, 2, ST_CACHED>,
        YuvRgbLine<0, 3, ST_CACHED>},
       {YuvRgbLine<1, 0, ST_CACHED>, YuvRgbLine<1, 1, ST_CACHED>, YuvRgbLine<1, 2, ST_CACHED>,
        YuvRgbLine<1, 3, ST_CACHED>}},
      {{YuvRgbLine<0, 0, ST_STREAM32>, YuvRgbLine<0, 1, ST_STREAM32>, YuvRgbLine<0, 2, ST_STREAM32>,
        YuvRgbLine<0, 3, ST_STREAM32>},
       {YuvRgbLine<1, 0, ST_STREAM32>, YuvRgbLine<1, 1, ST_STREAM32>, YuvRgbLine<1, 2, ST_STREAM32>,
        YuvRgbLine<1, 3, ST_STREAM32>}},
  };
  if (xs < 0 || xs > 1 || order < 0 || order > 3) return nullptr;
  return kProcs[stream ? 1 : 0][xs][order];
}

}  // namespace zel
