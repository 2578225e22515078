// Vector forms of the audio kernels. Every form finishes what does not fill a step with the
// plain rule, uses unaligned loads and stores (the format filter appends after samples already
// held, so destinations start anywhere) and rounds, saturates and orders its sums as the plain
// form does.

#include <immintrin.h>

#include <cmath>

#include "audio/audio_kernels.h"

namespace zel::detail {

namespace {

// A function marked with one of these may use those instructions even where the file is built for
// a lower set, so it must be reached only on a processor that has them.
#define ZEL_SSSE3 __attribute__((target("ssse3")))
#define ZEL_SSE41 __attribute__((target("sse4.1")))

// x * 32768, clamped as the plain form does, rounded to nearest by the current mode.
inline __m128i FloatToS32Scaled(__m128 x) {
  __m128 v = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
  // The operand order matters: max returns its second operand when either one is NaN, so NaN
  // becomes -32768 here. With the operands swapped, NaN would pass through and the next line would
  // turn it into 32767.
  v = _mm_max_ps(v, _mm_set1_ps(-32768.0f));
  // The upper clamp has to come before the conversion. An input of 1.0 scales to 32768 and is cut
  // to 32767, while a value too large for 32 bits would convert to the most negative integer and
  // come out as -32768.
  v = _mm_min_ps(v, _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(v);
}

// --- Output conversions

void flt_to_s16_sse2(const float* src, int16_t* dst, int count) {
  int i = 0;
  // Each step covers 32 values in four groups of eight. For a count of 70, two steps convert 64
  // values and the last 6 go through FloatToS16 one by one.
  for (; i + 32 <= count; i += 32)
    for (int k = 0; k < 32; k += 8) {
      const __m128i a = FloatToS32Scaled(_mm_loadu_ps(src + i + k));
      const __m128i b = FloatToS32Scaled(_mm_loadu_ps(src + i + k + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + k), _mm_packs_epi32(a, b));
    }
  for (; i < count; ++i) dst[i] = FloatToS16(src[i]);
}

void s32_to_s16_sse2(const int32_t* src, int16_t* dst, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // The shift comes before the pack because _mm_packs_epi32 saturates: after it every value fits
    // 16 bits and passes unchanged, while unshifted samples would mostly be clipped. The shift is
    // arithmetic, so -1 stays -1 rather than becoming 0.
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), 16);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4)), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(a, b));
  }
  for (; i < count; ++i) dst[i] = static_cast<int16_t>(src[i] >> 16);
}

void s32_to_flt_sse2(const int32_t* src, float* dst, int count) {
  // The factor is a power of two, so only the integer-to-float step rounds, in the vector loop and
  // in the tail alike. 2147483647 has no exact float, rounds up to 2^31 and yields 1.0.
  const __m128 k = _mm_set1_ps(1.0f / 2147483648.0f);
  int i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(dst + i,
                  _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))), k));
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 2147483648.0f);
}

// Sign-extends eight s16 values to two vectors of floats / 32768.
inline void S16x8ToFloat(__m128i v, __m128& lo, __m128& hi) {
  const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
  // Interleaving v with itself puts each value into the upper half of a 32-bit lane, and the
  // arithmetic shift brings it down with its sign. For -2, 0xFFFE becomes 0xFFFEFFFE and then
  // 0xFFFFFFFE, which is -2 again.
  lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), k);
  hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), k);
}

void s16_to_flt_sse2(const int16_t* src, float* dst, int count) {
  int i = 0;
  // Eight values are read at once and written as two vectors of four floats. Every s16 value is
  // exact in a float and the scale is a power of two, so the vector loop and the tail agree to the
  // last bit.
  for (; i + 8 <= count; i += 8) {
    __m128 lo, hi;
    S16x8ToFloat(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), lo, hi);
    _mm_storeu_ps(dst + i, lo);
    _mm_storeu_ps(dst + i + 4, hi);
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

ZEL_SSE41 void s16_to_flt_sse41(const int16_t* src, float* dst, int count) {
  const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    // Only 8 bytes, four values, are loaded for each half, so the step reads exactly the 16 bytes
    // it converts. The sign extension takes one instruction here, where S16x8ToFloat needs an
    // unpack and a shift.
    const __m128i a = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    const __m128i b = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i + 4)));
    _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(a), k));
    _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(b), k));
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

// Four frames of six s32 channels per step: the channels are gathered with byte shuffles.
ZEL_SSSE3 void s32x6_to_s16_stereo_ssse3(const int32_t* src, int16_t* dst, int frames) {
  int f = 0;
  // The loop moves src and dst along with f, 24 inputs and 8 outputs per step, so the tail below
  // continues from the moved pointers and indexes them from 0.
  for (; f + 4 <= frames; f += 4, src += 24, dst += 8) {
    const __m128i* p = reinterpret_cast<const __m128i*>(src);
    // Two frames c and d: v0 = c0 c1 c2 c3, v1 = c4 c5 d0 d1, v2 = d2 d3 d4 d5; every vector
    // below holds the terms of L and R of both frames in the order Lc Rc Ld Rd.
    __m128i front[2], center[2], sl[2], sr[2];
    // Each pass gathers two frames, 12 values in three vectors, so h = 0 covers frames 0 and 1 of
    // the step and h = 1 covers frames 2 and 3.
    for (int h = 0; h < 2; ++h) {
      const __m128i v0 = _mm_loadu_si128(p + 3 * h);
      const __m128i v1 = _mm_loadu_si128(p + 3 * h + 1);
      const __m128i v2 = _mm_loadu_si128(p + 3 * h + 2);
      // The shift by 8 bytes moves d0 and d1 into the low half, the only half that
      // _mm_unpacklo_epi64 takes from its second operand.
      const __m128i d01 = _mm_srli_si128(v1, 8);  // d0 d1 0 0
      const __m128i d23 = v2;                     // d2 d3 d4 d5
      front[h] = _mm_unpacklo_epi64(v0, d01);     // c0 c1 d0 d1
      const __m128i c2 = _mm_shuffle_epi32(v0, _MM_SHUFFLE(2, 2, 2, 2));
      const __m128i d2 = _mm_shuffle_epi32(d23, _MM_SHUFFLE(0, 0, 0, 0));
      center[h] = _mm_unpacklo_epi64(c2, d2);  // c2 c2 d2 d2
      const __m128i c4 = _mm_shuffle_epi32(v1, _MM_SHUFFLE(0, 0, 0, 0));
      const __m128i c5 = _mm_shuffle_epi32(v1, _MM_SHUFFLE(1, 1, 1, 1));
      const __m128i d4 = _mm_shuffle_epi32(d23, _MM_SHUFFLE(2, 2, 2, 2));
      const __m128i d5 = _mm_shuffle_epi32(d23, _MM_SHUFFLE(3, 3, 3, 3));
      sl[h] = _mm_unpacklo_epi64(c4, d4);  // c4 c4 d4 d4
      sr[h] = _mm_unpacklo_epi64(c5, d5);  // c5 c5 d5 d5
    }
    // _mm_set_epi32 lists the highest lane first, so lanes 0 and 2, which hold L, get -1 and lanes
    // 1 and 3, which hold R, get 1. _mm_sign_epi32 then negates the surround sum in the L lanes
    // only.
    const __m128i sign = _mm_set_epi32(1, -1, 1, -1);  // L subtracts the surround, R adds it
    __m128i out[2];
    for (int h = 0; h < 2; ++h) {
      // Both surrounds are shifted before they are added, as the sum of two full-scale 32-bit
      // samples would overflow. With in0 = in1 = 0x40000000, in2 = 0x20000000 and in4 = in5 =
      // 0x10000000, the terms are 16384, 4096 and 2048 + 2048, giving L = 16384 and R = 24576.
      const __m128i s = _mm_add_epi32(_mm_srai_epi32(sl[h], 17), _mm_srai_epi32(sr[h], 17));
      const __m128i c = _mm_srai_epi32(center[h], 17);
      out[h] = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(front[h], 16), c), _mm_sign_epi32(s, sign));
    }
    // The sums can exceed 16 bits, and the saturating pack does the clamping that the tail spells
    // out by hand.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(out[0], out[1]));
  }
  for (; f < frames; ++f, src += 6, dst += 2) {
    const int32_t s = (src[4] >> 17) + (src[5] >> 17);
    const int32_t c = src[2] >> 17;
    const int32_t l = (src[0] >> 16) + c - s, r = (src[1] >> 16) + c + s;
    dst[0] = static_cast<int16_t>(l < -32768 ? -32768 : l > 32767 ? 32767 : l);
    dst[1] = static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
  }
}

// --- Low-level kernels

void s16_to_fltp_mono_sse2(const int16_t* src, float* const* dst, int frames, int) {
  // With one channel a frame is one value, so the frame count serves as the value count.
  s16_to_flt_sse2(src, dst[0], frames);
}

void s16_to_fltp_stereo_sse2(const int16_t* src, float* const* dst, int frames, int) {
  const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
  float* l = dst[0];
  float* r = dst[1];
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * f));
    // Each 32-bit lane holds one frame with the left sample in its low half. Shifting left and
    // then arithmetically right drops the right sample and extends the sign of the left one; the
    // right sample needs only the second shift.
    const __m128i left = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    const __m128i right = _mm_srai_epi32(v, 16);
    _mm_storeu_ps(l + f, _mm_mul_ps(_mm_cvtepi32_ps(left), k));
    _mm_storeu_ps(r + f, _mm_mul_ps(_mm_cvtepi32_ps(right), k));
  }
  for (; f < frames; ++f) {
    l[f] = static_cast<float>(src[2 * f]) * (1.0f / 32768.0f);
    r[f] = static_cast<float>(src[2 * f + 1]) * (1.0f / 32768.0f);
  }
}

// Four frames of six float channels in six vectors, to six planes, and back.
inline void Deinterleave6(const float* src, float* const* dst, int f) {
  // Reads exactly 24 floats and writes four values to each plane at offset f. With frames a and b,
  // o0 = a0 a1 a2 a3, o1 = a4 a5 b0 b1 and o2 = b2 b3 b4 b5.
  const __m128 o0 = _mm_loadu_ps(src), o1 = _mm_loadu_ps(src + 4), o2 = _mm_loadu_ps(src + 8);
  const __m128 o3 = _mm_loadu_ps(src + 12), o4 = _mm_loadu_ps(src + 16), o5 = _mm_loadu_ps(src + 20);
  // Pairs of frames: t = channels 0/1, u = 2/3, w = 4/5, two frames each.
  const __m128 t0 = _mm_shuffle_ps(o0, o1, _MM_SHUFFLE(3, 2, 1, 0));
  // Takes the upper half of o0 and the lower half of o2, giving a2 a3 b2 b3. The pairs t0 and w0
  // come out as a0 a1 b0 b1 and a4 a5 b4 b5.
  const __m128 u0 = _mm_shuffle_ps(o0, o2, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 w0 = _mm_shuffle_ps(o1, o2, _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 t1 = _mm_shuffle_ps(o3, o4, _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 u1 = _mm_shuffle_ps(o3, o5, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 w1 = _mm_shuffle_ps(o4, o5, _MM_SHUFFLE(3, 2, 1, 0));
  // The even lanes of both pairs are one channel over four frames and the odd lanes are the next
  // channel, so each pair of vectors fills two planes.
  _mm_storeu_ps(dst[0] + f, _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(dst[1] + f, _mm_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
  _mm_storeu_ps(dst[2] + f, _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(dst[3] + f, _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1)));
  _mm_storeu_ps(dst[4] + f, _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(dst[5] + f, _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1)));
}

inline void Interleave6(const __m128 a[6], float* dst) {
  // The low unpacks hold frames 0 and 1 and the high ones frames 2 and 3, as channel pairs 0/1,
  // 2/3 and 4/5. The stores below put the pairs back in channel order, 24 floats in all.
  const __m128 t0 = _mm_unpacklo_ps(a[0], a[1]), t1 = _mm_unpackhi_ps(a[0], a[1]);
  const __m128 u0 = _mm_unpacklo_ps(a[2], a[3]), u1 = _mm_unpackhi_ps(a[2], a[3]);
  const __m128 w0 = _mm_unpacklo_ps(a[4], a[5]), w1 = _mm_unpackhi_ps(a[4], a[5]);
  _mm_storeu_ps(dst, _mm_movelh_ps(t0, u0));
  // The middle vector spans two frames: channels 4 and 5 of frame 0, then channels 0 and 1 of
  // frame 1.
  _mm_storeu_ps(dst + 4, _mm_shuffle_ps(w0, t0, _MM_SHUFFLE(3, 2, 1, 0)));
  // _mm_movehl_ps puts the upper half of its second operand first, so u0 has to be second for
  // channels 2 and 3 to precede 4 and 5.
  _mm_storeu_ps(dst + 8, _mm_movehl_ps(w0, u0));
  _mm_storeu_ps(dst + 12, _mm_movelh_ps(t1, u1));
  _mm_storeu_ps(dst + 16, _mm_shuffle_ps(w1, t1, _MM_SHUFFLE(3, 2, 1, 0)));
  _mm_storeu_ps(dst + 20, _mm_movehl_ps(w1, u1));
}

void s16_to_fltp_6ch_sse2(const int16_t* src, float* const* dst, int frames, int) {
  // Eight frames at a time: to float in place, then six ways apart.
  alignas(16) float tmp[48];
  int f = 0;
  for (; f + 8 <= frames; f += 8) {
    // Eight frames of six channels are 48 values, a multiple of eight, so this call never enters
    // its scalar tail.
    s16_to_flt_sse2(src + 6 * f, tmp, 48);
    Deinterleave6(tmp, dst, f);
    // The second half of tmp, from value 24 on, holds frames 4 to 7 of the step and therefore goes
    // to plane offset f + 4.
    Deinterleave6(tmp + 24, dst, f + 4);
  }
  for (; f < frames; ++f)
    for (int c = 0; c < 6; ++c) dst[c][f] = static_cast<float>(src[6 * f + c]) * (1.0f / 32768.0f);
}

void fltp2_to_s16_sse2(const float* const* src, int16_t* dst, int frames, int) {
  const float* l = src[0];
  const float* r = src[1];
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128i a = FloatToS32Scaled(_mm_loadu_ps(l + f));
    const __m128i b = FloatToS32Scaled(_mm_loadu_ps(r + f));
    // L0 R0 L1 R1 ... as 32-bit pairs, then packed.
    const __m128i lo = _mm_unpacklo_epi32(a, b), hi = _mm_unpackhi_epi32(a, b);
    // Both halves hold two whole frames in order, so the pack writes four frames, eight values,
    // without any further shuffle.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * f), _mm_packs_epi32(lo, hi));
  }
  for (; f < frames; ++f) {
    dst[2 * f] = FloatToS16(l[f]);
    dst[2 * f + 1] = FloatToS16(r[f]);
  }
}

void fltp6_to_s16_sse2(const float* const* src, int16_t* dst, int frames, int) {
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    __m128 a[6];
    for (int c = 0; c < 6; ++c) a[c] = _mm_loadu_ps(src[c] + f);
    alignas(16) float tmp[24];
    Interleave6(a, tmp);
    // The 24 interleaved values split into three groups of eight with nothing left over. The
    // aligned loads rely on tmp being 16-byte aligned and on k moving in steps of eight floats.
    for (int k = 0; k < 24; k += 8) {
      const __m128i lo = FloatToS32Scaled(_mm_load_ps(tmp + k));
      const __m128i hi = FloatToS32Scaled(_mm_load_ps(tmp + k + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 6 * f + k), _mm_packs_epi32(lo, hi));
    }
  }
  for (; f < frames; ++f)
    for (int c = 0; c < 6; ++c) dst[6 * f + c] = FloatToS16(src[c][f]);
}

void fltp6_to_flt_sse2(const float* const* src, float* dst, int frames, int) {
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    __m128 a[6];
    for (int c = 0; c < 6; ++c) a[c] = _mm_loadu_ps(src[c] + f);
    // The result goes straight to the caller's memory, which works for any address because
    // Interleave6 stores unaligned.
    Interleave6(a, dst + 6 * f);
  }
  for (; f < frames; ++f)
    for (int c = 0; c < 6; ++c) dst[6 * f + c] = src[c][f];
}

void fltp2_to_flt_sse2(const float* const* src, float* dst, int frames, int) {
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128 l = _mm_loadu_ps(src[0] + f), r = _mm_loadu_ps(src[1] + f);
    _mm_storeu_ps(dst + 2 * f, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(dst + 2 * f + 4, _mm_unpackhi_ps(l, r));
  }
  for (; f < frames; ++f) {
    dst[2 * f] = src[0][f];
    dst[2 * f + 1] = src[1][f];
  }
}

void flt2_to_fltp_sse2(const float* src, float* const* dst, int frames, int) {
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128 a = _mm_loadu_ps(src + 2 * f), b = _mm_loadu_ps(src + 2 * f + 4);
    // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3, so the even lanes are the left plane and the
    // odd lanes the right one.
    _mm_storeu_ps(dst[0] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(dst[1] + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; f < frames; ++f) {
    dst[0][f] = src[2 * f];
    dst[1][f] = src[2 * f + 1];
  }
}

void flt6_to_fltp_sse2(const float* src, float* const* dst, int frames, int) {
  int f = 0;
  for (; f + 4 <= frames; f += 4) Deinterleave6(src + 6 * f, dst, f);
  for (; f < frames; ++f)
    for (int c = 0; c < 6; ++c) dst[c][f] = src[6 * f + c];
}

// Lanes 0/1 and 2/3 of the plain form's four double sums; each plane's tail goes into the
// lanes after that plane's groups, as in the plain form.
double rms_level_sse2(const float* const* planes, int frames, int plane_count, double scale) {
  // The sums run on over all planes. Floating-point addition depends on its order, so adding the
  // squares in another grouping could change the last bits of the result.
  __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
  const int whole = frames & ~3;
  for (int p = 0; p < plane_count; ++p) {
    const float* s = planes[p];
    for (int i = 0; i < whole; i += 4) {
      const __m128 v = _mm_loadu_ps(s + i);
      const __m128d a = _mm_cvtps_pd(v);
      // _mm_cvtps_pd converts only the two low floats, so the upper pair is moved down first.
      const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(v, v));
      lo = _mm_add_pd(lo, _mm_mul_pd(a, a));
      hi = _mm_add_pd(hi, _mm_mul_pd(b, b));
    }
    if (whole == frames) continue;
    alignas(16) double lanes[4];
    _mm_store_pd(lanes, lo);
    _mm_store_pd(lanes + 2, hi);
    for (int i = whole; i < frames; ++i) {
      const double x = s[i];
      // whole is a multiple of four, so a tail starts at lane 0 again. With 7 frames, values 4, 5
      // and 6 go to lanes 0, 1 and 2.
      lanes[i & 3] += x * x;
    }
    lo = _mm_load_pd(lanes);
    hi = _mm_load_pd(lanes + 2);
  }
  alignas(16) double lanes[4];
  _mm_store_pd(lanes, lo);
  _mm_store_pd(lanes + 2, hi);
  return RmsFromLanes(lanes, frames, plane_count, scale);
}

void gain_planes_sse2(const float* const* src, float* const* dst, int frames, double gain, int plane_count) {
  // The gain is narrowed to float once, so the vector loop and the tail multiply by the same
  // number. Each load precedes the store to the same index, which is what lets src and dst be the
  // same planes.
  const float g = static_cast<float>(gain);
  const __m128 vg = _mm_set1_ps(g);
  for (int p = 0; p < plane_count; ++p) {
    const float* s = src[p];
    float* d = dst[p];
    int i = 0;
    for (; i + 16 <= frames; i += 16)
      for (int k = 0; k < 16; k += 4) _mm_storeu_ps(d + i + k, _mm_mul_ps(_mm_loadu_ps(s + i + k), vg));
    for (; i < frames; ++i) d[i] = s[i] * g;
  }
}

void u8_to_flt_sse2(const uint8_t* src, float* dst, int count) {
  const __m128 k = _mm_set1_ps(1.0f / 128.0f);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Zero extension gives 0 to 255, and subtracting 128 in 16 bits gives -128 to 127. An input of
    // 0 becomes -1.0, 128 becomes 0.0 and 255 becomes 127/128.
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), bias);
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), bias);
    const __m128i parts[2] = {lo, hi};
    for (int h = 0; h < 2; ++h) {
      const __m128i a = _mm_srai_epi32(_mm_unpacklo_epi16(parts[h], parts[h]), 16);
      const __m128i b = _mm_srai_epi32(_mm_unpackhi_epi16(parts[h], parts[h]), 16);
      _mm_storeu_ps(dst + i + 8 * h, _mm_mul_ps(_mm_cvtepi32_ps(a), k));
      _mm_storeu_ps(dst + i + 8 * h + 4, _mm_mul_ps(_mm_cvtepi32_ps(b), k));
    }
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i] - 128) * (1.0f / 128.0f);
}

void dbl_to_flt_sse2(const double* src, float* dst, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    // Two doubles become two floats in the low half of the vector, and _mm_movelh_ps joins two
    // such halves.
    const __m128 a = _mm_cvtpd_ps(_mm_loadu_pd(src + i));
    const __m128 b = _mm_cvtpd_ps(_mm_loadu_pd(src + i + 2));
    _mm_storeu_ps(dst + i, _mm_movelh_ps(a, b));
  }
  for (; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

float peak_level_sse2(const float* const* planes, int frames, int plane_count) {
  // Clearing the top bit of a float removes its sign, so the maximum compares magnitudes.
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 m = _mm_setzero_ps();
  float tail = 0.0f;
  for (int p = 0; p < plane_count; ++p) {
    const float* s = planes[p];
    int i = 0;
    // max(a, m) keeps m when a is NaN, as the plain form does.
    for (; i + 4 <= frames; i += 4) m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(s + i), abs_mask), m);
    for (; i < frames; ++i) {
      const float a = std::fabs(s[i]);
      tail = a > tail ? a : tail;
    }
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  // The four vector lanes and the scalar tail hold separate maxima until this point. All of them
  // start at 0, so the result is 0 when there are no frames.
  for (float v : lanes) tail = v > tail ? v : tail;
  return tail;
}

}  // namespace

// Overwrites only the entries that have an SSE2 form and leaves the others as they are, so the
// caller must have filled both tables beforehand.
void InstallSse2Kernels(TAudioOutputConverters& out, TAudioKernels& low) {
  out.flt_to_s16 = flt_to_s16_sse2;
  out.s32_to_s16 = s32_to_s16_sse2;
  out.s32_to_flt = s32_to_flt_sse2;
  out.s16_to_flt = s16_to_flt_sse2;
  low.s16_to_fltp_mono = s16_to_fltp_mono_sse2;
  low.s16_to_fltp_stereo = s16_to_fltp_stereo_sse2;
  low.s16_to_fltp_6ch = s16_to_fltp_6ch_sse2;
  low.fltp6_to_s16 = fltp6_to_s16_sse2;
  low.fltp2_to_s16 = fltp2_to_s16_sse2;
  low.fltp6_to_flt = fltp6_to_flt_sse2;
  low.flt2_to_fltp = flt2_to_fltp_sse2;
  low.flt6_to_fltp = flt6_to_fltp_sse2;
  low.rms_level = rms_level_sse2;
  low.gain_planes = gain_planes_sse2;
  low.u8_to_flt = u8_to_flt_sse2;
  low.dbl_to_flt = dbl_to_flt_sse2;
  low.fltp2_to_flt = fltp2_to_flt_sse2;
  low.peak_level = peak_level_sse2;
}

void InstallSsse3Kernels(TAudioOutputConverters& out, TAudioKernels&) {
  out.s32x6_to_s16_stereo = s32x6_to_s16_stereo_ssse3;
}

// Replaces an entry that InstallSse2Kernels also sets, so it has to run after that function or the
// SSE2 form would win. s16_to_fltp_mono is unaffected because it calls the SSE2 routine directly.
void InstallSse41Kernels(TAudioOutputConverters& out, TAudioKernels&) {
  out.s16_to_flt = s16_to_flt_sse41;
}

}  // namespace zel::detail
