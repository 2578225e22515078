/*
 * Holds the plain C++ routines that convert sample formats, mix channel layouts, apply gain and
 * measure levels, and collects them in two tables of function pointers. Build first fills every
 * slot with a plain routine, then lets the SSE2, SSSE3 and SSE4.1 installers put in their own
 * according to the instruction-set bits. The host's tables are built once and shared by reference,
 * while the two Make functions build separate copies for a chosen set of bits. Callers go through
 * the tables and so don't depend on which version runs.
 */
#include "audio/audio_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {

int16_t FloatToS16(float x) {
  // The comparisons are written as the vector max/min instructions do them, NaN included.
  float v = x * 32768.0f;
  // A NaN fails the comparison and becomes -32768. Swapping the operands would let it through to
  // the next line.
  v = v > -32768.0f ? v : -32768.0f;
  // Full scale needs this limit: 1.0 scales to 32768, one more than int16_t can hold.
  v = v < 32767.0f ? v : 32767.0f;
  // Rounds by the current rounding mode; in the default mode halves go to the even neighbour, so
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int16_t>(std::nearbyint(v));
}

namespace {

int16_t ClampS16(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// --- Output conversions

void flt_to_s16(const float* src, int16_t* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = FloatToS16(src[i]);
}

// The weights 8, 4 and 1 add up to the divisor 13, so input within -1 to 1 stays there. Channels 3
// and 6 are not read.
void flt7_to_s16_stereo(const float* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 7, dst += 2) {
    dst[0] = FloatToS16((8.0f * src[0] + 4.0f * src[2] - src[4]) / 13.0f);
    dst[1] = FloatToS16((8.0f * src[1] + 4.0f * src[2] + src[5]) / 13.0f);
  }
}

// Six and five channels differ only in where the surround pair sits.
template <int Channels, int Surround>
void fltN_to_s16_stereo(const float* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += Channels, dst += 2) {
    // The surround pair is summed, then subtracted on the left and added on the right. The weights
    // 8, 4, 1 and 1 make the divisor 14.
    const float s = src[Surround] + src[Surround + 1];
    dst[0] = FloatToS16((8.0f * src[0] + 4.0f * src[2] - s) / 14.0f);
    dst[1] = FloatToS16((8.0f * src[1] + 4.0f * src[2] + s) / 14.0f);
  }
}

void flt4_to_s16_stereo(const float* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 4, dst += 2) {
    // Weights 8 and 1 over 9 keep full-scale input at full scale.
    dst[0] = FloatToS16((8.0f * src[0] + src[2]) / 9.0f);
    dst[1] = FloatToS16((8.0f * src[1] + src[3]) / 9.0f);
  }
}

void flt6_to_flt_stereo(const float* src, float* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    // The same mix as the six-channel 16-bit version, but the result stays float, without rounding
    // or limiting.
    const float s = src[4] + src[5];
    dst[0] = (8.0f * src[0] + 4.0f * src[2] - s) / 14.0f;
    dst[1] = (8.0f * src[1] + 4.0f * src[2] + s) / 14.0f;
  }
}

void flt_stereo_to_flt6(const float* src, float* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 2, dst += 6) {
    const float l = src[0], r = src[1];
    const float c = (l + r) / 2.0f;
    // For l = 1 and r = 0 the six outputs are 0.5, 0, 0.5, 0.25, 1/6 and -1/6. The last two are
    // opposites, so a downmix that adds the pair gets zero from them.
    dst[0] = l / 2.0f;
    dst[1] = r / 2.0f;
    dst[2] = c;
    dst[3] = c / 2.0f;
    dst[4] = (l - r) / 6.0f;
    dst[5] = -(l - r) / 6.0f;
  }
}

void s32_to_s16(const int32_t* src, int16_t* dst, int count) {
  // The upper 16 bits always fit, so no clamp is needed. The shift rounds down, so -1 stays -1 and
  // does not become 0.
  for (int i = 0; i < count; ++i) dst[i] = static_cast<int16_t>(src[i] >> 16);
}

void s32x6_to_s16_stereo(const int32_t* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    // Shifting by 17 gives 16-bit values at half weight, and doing it before the additions keeps
    // the sums far inside int32_t.
    const int32_t s = (src[4] >> 17) + (src[5] >> 17);
    const int32_t c = src[2] >> 17;
    // The sum is not divided by its weights, so the clamp is needed: a front of 32767 plus a
    // centre share of 16383 makes 49150 and is cut to 32767.
    dst[0] = ClampS16((src[0] >> 16) + c - s);
    dst[1] = ClampS16((src[1] >> 16) + c + s);
  }
}

void s32_to_flt(const int32_t* src, float* dst, int count) {
  // The factor is 2 to the power -31. A float holds 24 significant bits, so large values are
  // rounded, and the largest int32_t becomes exactly 1.0.
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 2147483648.0f);
}

void s16x6_to_s16_stereo(const int16_t* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    const int32_t s = src[4] + src[5];
    // Integer division drops the fraction toward zero, so a sum of -15 gives -1.
    dst[0] = ClampS16((8 * src[0] + 4 * src[2] - s) / 14);
    dst[1] = ClampS16((8 * src[1] + 4 * src[2] + s) / 14);
  }
}

void s16x7_to_s16_stereo(const int16_t* src, int16_t* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 7, dst += 2) {
    // These four channels carry weight 3.5 in total, which with 8 and 4 makes 15.5 over a divisor
    // of 14. Loud input can therefore exceed the range, for example 507892 / 14 = 36278, and the
    // clamp cuts it to 32767.
    const int32_t s = src[3] + src[4] + src[5] + src[6] / 2;
    dst[0] = ClampS16((8 * src[0] + 4 * src[2] - s) / 14);
    dst[1] = ClampS16((8 * src[1] + 4 * src[2] + s) / 14);
  }
}

void s16_to_flt(const int16_t* src, float* dst, int count) {
  // Maps -32768 to exactly -1.0, while 32767 stays just below 1.0.
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

void s16x6_to_flt_stereo(const int16_t* src, float* dst, int frames) {
  for (int f = 0; f < frames; ++f, src += 6, dst += 2) {
    const int32_t s = src[4] + src[5];
    // The divisor is 14 * 32768, the mix weights and the 16-bit scale in one step. The integer sum
    // stays within 24 bits, so its conversion to float is exact.
    dst[0] = static_cast<float>(8 * src[0] + 4 * src[2] - s) / 458752.0f;
    dst[1] = static_cast<float>(8 * src[1] + 4 * src[2] + s) / 458752.0f;
  }
}

// --- Low-level kernels

void s16_to_fltp(const int16_t* src, float* const* dst, int frames, int channels) {
  // The source pointer simply moves on, so frames must be the outer loop to match the interleaved
  // order; the same holds for the conversions below that step through one pointer.
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) dst[c][f] = static_cast<float>(*src++) * (1.0f / 32768.0f);
}

void s32_to_fltp(const int32_t* src, float* const* dst, int frames, int channels) {
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) dst[c][f] = static_cast<float>(*src++) * (1.0f / 2147483648.0f);
}

void fltp_to_s16(const float* const* src, int16_t* dst, int frames, int channels) {
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) *dst++ = FloatToS16(src[c][f]);
}

void fltp_to_flt(const float* const* src, float* dst, int frames, int channels) {
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) *dst++ = src[c][f];
}

void flt_to_fltp(const float* src, float* const* dst, int frames, int channels) {
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) dst[c][f] = *src++;
}

double rms_level(const float* const* planes, int frames, int plane_count, double scale) {
  double lanes[4] = {0, 0, 0, 0};
  for (int p = 0; p < plane_count; ++p)
    for (int i = 0; i < frames; ++i) {
      const double x = planes[p][i];
      // Squares go into four partial sums by index modulo 4, starting again at 0 for each plane.
      // Rounding depends on the order of additions, so a version that adds four lanes at a time
      // can match this one and share RmsFromLanes.
      lanes[i & 3] += x * x;
    }
  return detail::RmsFromLanes(lanes, frames, plane_count, scale);
}

void gain_planes(const float* const* src, float* const* dst, int frames, double gain, int plane_count) {
  // The gain is narrowed once, so every sample is multiplied by the same float. Nothing is limited
  // here, and a gain above 1 can take samples past full scale.
  const float g = static_cast<float>(gain);
  for (int p = 0; p < plane_count; ++p)
    for (int i = 0; i < frames; ++i) dst[p][i] = src[p][i] * g;
}

void mix_1_to_2(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) dst[0][i] = dst[1][i] = src[0][i];
}

void mix_1_to_6(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) {
    // An input of 0.8 gives 0.2 on both fronts and 0.4 on the centre; the other three planes are
    // cleared so that no old samples remain.
    const float x = src[0][i];
    dst[0][i] = dst[1][i] = x / 4.0f;
    dst[2][i] = x / 2.0f;
    dst[3][i] = dst[4][i] = dst[5][i] = 0.0f;
  }
}

void mix_2_to_1(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) dst[0][i] = (src[0][i] + src[1][i]) / 2.0f;
}

void mix_2_to_6(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) {
    const float l = src[0][i], r = src[1][i];
    dst[0][i] = l / 2.0f;
    dst[1][i] = r / 2.0f;
    dst[2][i] = (l + r) / 2.0f;
    dst[3][i] = (l + r) / 8.0f;
    // For l = 1 and r = 0 this plane gets 0.3125 and the next one -0.25. With equal sides the
    // difference vanishes and both get one sixteenth.
    dst[4][i] = (l - r) / 4.0f + l / 16.0f;
    dst[5][i] = -(l - r) / 4.0f + r / 16.0f;
  }
}

void mix_6_to_1(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) dst[0][i] = src[0][i] + src[1][i] + 2.0f * src[2][i];
}

// The centre goes to both sides in phase, the LFE to both sides alike.
void mix_6_to_2(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) {
    const float c = src[2][i], lfe = src[3][i];
    dst[0][i] = (8.0f * (src[0][i] + c) + 4.0f * (src[4][i] + lfe)) / 12.0f;
    dst[1][i] = (8.0f * (src[1][i] + c) + 4.0f * (src[5][i] + lfe)) / 12.0f;
  }
}

void mix_8_to_1(const float* const* src, float* const* dst, int frames) {
  // The weights are 20 for the front pair, 8 for the centre and 20 for the other five, 48 in all,
  // so full-scale input in phase gives 1.0.
  for (int i = 0; i < frames; ++i)
    dst[0][i] = (10.0f * (src[0][i] + src[1][i]) + 8.0f * src[2][i] +
                 4.0f * (src[3][i] + src[4][i] + src[5][i] + src[6][i] + src[7][i])) /
                48.0f;
}

void mix_8_to_2(const float* const* src, float* const* dst, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Channel 3 goes to both sides, 4 and 6 to the left, 5 and 7 to the right. The weights add up
    // to 24 on each side.
    dst[0][i] = (8.0f * src[0][i] + 4.0f * src[2][i] + 4.0f * (src[3][i] + src[4][i] + src[6][i])) / 24.0f;
    dst[1][i] = (8.0f * src[1][i] + 4.0f * src[2][i] + 4.0f * (src[3][i] + src[5][i] + src[7][i])) / 24.0f;
  }
}

void mix_8_to_6(const float* const* src, float* const* dst, int frames) {
  // memmove also allows a plane to be copied onto itself.
  for (int c = 0; c < 4; ++c) std::memmove(dst[c], src[c], static_cast<size_t>(frames) * sizeof(float));
  for (int i = 0; i < frames; ++i) {
    dst[4][i] = src[4][i] + src[6][i];
    dst[5][i] = src[5][i] + src[7][i];
  }
}

void mix_any(const float* const* src, float* const* dst, int frames, int out_channels, int in_channels) {
  // Without channels the modulo below would divide by zero, and a negative frame count would turn
  // into a huge size.
  if (frames <= 0 || in_channels <= 0) return;
  // With fewer inputs than outputs the inputs repeat: 2 into 5 gives 0, 1, 0, 1, 0. Otherwise the
  // first planes are copied and the surplus is dropped.
  for (int k = 0; k < out_channels; ++k)
    std::memmove(dst[k], src[in_channels < out_channels ? k % in_channels : k],
                 static_cast<size_t>(frames) * sizeof(float));
}

void u8_to_flt(const uint8_t* src, float* dst, int count) {
  // Unsigned bytes are centred on 128: 0 gives -1.0, 128 gives 0 and 255 gives 0.9921875.
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i] - 128) * (1.0f / 128.0f);
}

void dbl_to_flt(const double* src, float* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]);
}

float peak_level(const float* const* planes, int frames, int plane_count) {
  float m = 0.0f;
  for (int p = 0; p < plane_count; ++p)
    for (int i = 0; i < frames; ++i) {
      const float a = std::fabs(planes[p][i]);
      // A NaN fails the comparison and leaves the peak as it was; with no samples the result is 0.
      m = a > m ? a : m;
    }
  return m;
}

void Build(TSseSupport sse, TAudioOutputConverters& out, TAudioKernels& low) {
  // The entries are matched to the table's fields by position alone, so their order must follow
  // the struct declarations.
  out = TAudioOutputConverters{
      flt_to_s16,          flt7_to_s16_stereo,  fltN_to_s16_stereo<6, 4>, fltN_to_s16_stereo<5, 3>,
      flt4_to_s16_stereo,  flt6_to_flt_stereo,  flt_stereo_to_flt6,       s32_to_s16,
      s32x6_to_s16_stereo, s32_to_flt,          s16x6_to_s16_stereo,      s16x7_to_s16_stereo,
      s16_to_flt,          s16x6_to_flt_stereo,
  };
  // Repeated names fill slots meant for a particular channel count; the plain routines take the
  // count as an argument and serve them all.
  low = TAudioKernels{
      s16_to_fltp, s16_to_fltp, s16_to_fltp, s32_to_fltp, fltp_to_s16, fltp_to_s16, fltp_to_flt,
      flt_to_fltp, flt_to_fltp, rms_level,   gain_planes, mix_1_to_2,  mix_1_to_6,  mix_2_to_1,
      mix_2_to_6,  mix_6_to_1,  mix_6_to_2,  mix_8_to_1,  mix_8_to_2,  mix_8_to_6,  mix_any,
      u8_to_flt,   dbl_to_flt,  flt_to_fltp, fltp_to_flt, peak_level,
  };
  // The order matters: a later installer can replace what an earlier one put in, and slots that
  // none of them touches keep the plain routine.
  if (sse & SseBit(sfSSE2)) detail::InstallSse2Kernels(out, low);
  if (sse & SseBit(sfSSSE3)) detail::InstallSsse3Kernels(out, low);
  if (sse & SseBit(sfSSE41)) detail::InstallSse41Kernels(out, low);
}

struct TTables {
  TAudioOutputConverters out;
  TAudioKernels low;
};

const TTables& HostTables() {
  // Built on first use, once even if threads race for it, and constant afterwards, so readers need
  // no lock.
  static const TTables tables = [] {
    TTables t;
    Build(CpuInfo().SseSupport, t.out, t.low);
    return t;
  }();
  return tables;
}

}  // namespace

double detail::RmsFromLanes(const double lanes[4], int frames, int plane_count, double scale) {
  // Avoids a division by zero; the compressor takes the 0 as silence.
  if (frames <= 0 || plane_count <= 0) return 0.0;
  // The lanes are added in this fixed grouping, so equal lanes give the same result to the last
  // bit.
  const double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  // Two planes of four samples at 0.5 with scale 1 sum to 2, and 2 / 8 has the root 0.5. The
  // product is formed in double, so large counts can't overflow an int.
  return std::sqrt(sum / (scale * scale * static_cast<double>(frames) * plane_count));
}

TAudioOutputConverters MakeAudioOutputConverters(TSseSupport sse) {
  TTables t;
  // Build fills both tables, and only the one asked for is returned, by value. The bits are used
  // as given, without a comparison with the host's.
  Build(sse, t.out, t.low);
  return t.out;
}

TAudioKernels MakeAudioKernels(TSseSupport sse) {
  TTables t;
  Build(sse, t.out, t.low);
  return t.low;
}

const TAudioOutputConverters& AudioOutputConverters() {
  // The reference stays valid until the program exits, so callers may keep it.
  return HostTables().out;
}

const TAudioKernels& AudioKernels() {
  return HostTables().low;
}

}  // namespace zel
