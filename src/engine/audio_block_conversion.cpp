/*
 * Converts blocks of interleaved audio samples to 16-bit or float output, changing the channel
 * count where a conversion exists for it. FindBlockConversion searches a table by input format,
 * output kind and both channel counts, and returns a function that the caller then runs on its
 * blocks. The functions share one signature and keep no state of their own between calls; some do
 * the arithmetic here, the others forward to the kernels of AudioOutputConverters. They check
 * neither counts nor buffer sizes, so they must be run with the channel counts they were looked up
 * for.
 */
#include "engine/audio_block_conversion.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_kernels.h"
#include "audio/audio_sample_base.h"

namespace zel {

namespace {

int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

template <class T>
const T* In(const uint8_t* p) {
  // A plain reinterpretation, so the byte pointer must already be aligned for T.
  return reinterpret_cast<const T*>(p);
}
template <class T>
T* Out(uint8_t* p) {
  return reinterpret_cast<T*>(p);
}

void Copy16(const uint8_t* s, uint8_t* d, int frames, int ic, int) {
  // Input and output channel counts are equal in the rows that use this, so ic sizes both buffers.
  // The cast comes first so that the product is computed in size_t rather than int.
  std::memcpy(d, s, size_t(frames) * ic * 2);
}
void Copy32(const uint8_t* s, uint8_t* d, int frames, int ic, int) {
  std::memcpy(d, s, size_t(frames) * ic * 4);
}

// --- s16 in
void S16x6ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  // The mixing kernels take the frame count, as their channel layout is fixed; the
  // sample-by-sample ones further down take f * ic.
  AudioOutputConverters().s16x6_to_s16_stereo(In<int16_t>(s), Out<int16_t>(d), f);
}
void S16x7ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().s16x7_to_s16_stereo(In<int16_t>(s), Out<int16_t>(d), f);
}
// FL = L, FR = R, FC = (L + R) / 2, LFE = FC / 2, BL = L - R, BR = R - L.
void S16StereoToS16x6(const uint8_t* s, uint8_t* d, int f, int, int) {
  const int16_t* in = In<int16_t>(s);
  int16_t* out = Out<int16_t>(d);
  for (int i = 0; i < f; ++i, in += 2, out += 6) {
    // 32-bit arithmetic, because a difference can leave the 16-bit range: L = 32767 and R = -32768
    // give 65535, which Sat16 holds at 32767. L = 1000 and R = 500 give 1000, 500, 750, 375, 500,
    // -500.
    const int32_t l = in[0], r = in[1], c = (l + r) / 2;
    out[0] = in[0];
    out[1] = in[1];
    out[2] = Sat16(c);
    out[3] = Sat16(c / 2);
    out[4] = Sat16(l - r);
    out[5] = Sat16(r - l);
  }
}
template <class T, int Shift>
void MeanToMono16(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  const T* in = In<T>(s);
  int16_t* out = Out<int16_t>(d);
  for (int i = 0; i < f; ++i, in += ic) {
    int64_t sum = 0;
    // Shifting each sample before adding brings 32-bit input down to its upper 16 bits: with Shift
    // 16, 131072 and 393216 become 2 and 6, and the mean is 4.
    for (int c = 0; c < ic; ++c) sum += static_cast<int64_t>(in[c]) >> Shift;
    // ic must not be 0, which the range check in FindBlockConversion rules out. The division drops
    // the fraction towards zero, so a sum of -3 over two channels gives -1.
    out[i] = Sat16(static_cast<int32_t>(sum / ic));
  }
}
void S16ToFlt(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  AudioOutputConverters().s16_to_flt(In<int16_t>(s), Out<float>(d), f * ic);
}
void S16ToFltMono(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  const int16_t* in = In<int16_t>(s);
  float* out = Out<float>(d);
  for (int i = 0; i < f; ++i, in += ic) {
    int32_t sum = 0;
    for (int c = 0; c < ic; ++c) sum += in[c];
    // One division does both the averaging and the scaling to full scale 1.0: samples 16384 and 0
    // give 16384 / 65536 = 0.25. With at most 8 channels the sum stays far inside 32 bits.
    out[i] = static_cast<float>(sum) / static_cast<float>(ic * 32768);
  }
}
void S16MonoToFltStereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  const int16_t* in = In<int16_t>(s);
  float* out = Out<float>(d);
  // The sample goes to both channels at full level: 16384 gives 0.5 twice, and -32768 gives
  // exactly -1.0.
  for (int i = 0; i < f; ++i) out[2 * i] = out[2 * i + 1] = static_cast<float>(in[i]) / 32768.0f;
}
void S16x6ToFltStereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().s16x6_to_flt_stereo(In<int16_t>(s), Out<float>(d), f);
}
// FL = L / 65536, FR = R / 65536, FC = (L + R) / 65536, LFE = (L + R) / 131072,
// BL = (L - R) / 262144, BR = -BL.
void S16StereoToFlt6(const uint8_t* s, uint8_t* d, int f, int, int) {
  const int16_t* in = In<int16_t>(s);
  float* out = Out<float>(d);
  for (int i = 0; i < f; ++i, in += 2, out += 6) {
    const float l = in[0], r = in[1];
    // The divisors keep each output within -1.0 to 1.0, so no clamping is needed: L = R = -32768
    // gives a centre of -1.0. L = 16384 and R = 0 give 0.25, 0, 0.25, 0.125, 0.0625, -0.0625.
    out[0] = l / 65536.0f;
    out[1] = r / 65536.0f;
    out[2] = (l + r) / 65536.0f;
    out[3] = (l + r) / 131072.0f;
    out[4] = (l - r) / 262144.0f;
    out[5] = -out[4];
  }
}

// --- s32 in
void S32ToS16(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  AudioOutputConverters().s32_to_s16(In<int32_t>(s), Out<int16_t>(d), f * ic);
}
void S32x6ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().s32x6_to_s16_stereo(In<int32_t>(s), Out<int16_t>(d), f);
}
void S32ToFlt(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  AudioOutputConverters().s32_to_flt(In<int32_t>(s), Out<float>(d), f * ic);
}

// --- flt in
void FltToS16(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  AudioOutputConverters().flt_to_s16(In<float>(s), Out<int16_t>(d), f * ic);
}
void Flt4ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  // The kernels for 4 to 7 channels each assume their own input layout and ic is ignored, so the
  // table must name the exact count for each.
  AudioOutputConverters().flt4_to_s16_stereo(In<float>(s), Out<int16_t>(d), f);
}
void Flt5ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().flt5_to_s16_stereo(In<float>(s), Out<int16_t>(d), f);
}
void Flt6ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().flt6_to_s16_stereo(In<float>(s), Out<int16_t>(d), f);
}
void Flt7ToS16Stereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().flt7_to_s16_stereo(In<float>(s), Out<int16_t>(d), f);
}
void Flt6ToFltStereo(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().flt6_to_flt_stereo(In<float>(s), Out<float>(d), f);
}
void FltStereoToFlt6(const uint8_t* s, uint8_t* d, int f, int, int) {
  AudioOutputConverters().flt_stereo_to_flt6(In<float>(s), Out<float>(d), f);
}

// --- u8 in: both bytes of the 16-bit value are the sample with its sign bit flipped.
void U8ToS16(const uint8_t* s, uint8_t* d, int f, int ic, int) {
  int16_t* out = Out<int16_t>(d);
  for (int i = 0; i < f * ic; ++i) {
    // Flipping the top bit turns unsigned silence, 0x80, into 0. Repeating the byte widens the
    // range at both ends: 0xFF becomes 0x7F7F, or 32639, and 0x00 becomes 0x8080, or -32640.
    const uint16_t b = s[i] ^ 0x80u;
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(b << 8 | b));
  }
}

constexpr int kSame = -1;  // the row matches when input and output channel counts are equal
constexpr int kAny = 0;    // any channel count

// One supported conversion. With out_float false the output is 16-bit integer.
struct TRow {
  int32_t in_format;
  int in_channels;  // kSame, kAny or a count
  bool out_float;
  int out_channels;  // kSame or a count
  TBlockConversion fn;
};

// First match wins, so equal channel counts come before the mixing rows.
constexpr TRow kRows[] = {
    {SAMPLE_FMT_S16, kSame, false, kSame, Copy16},
    {SAMPLE_FMT_S16, 6, false, 2, S16x6ToS16Stereo},
    {SAMPLE_FMT_S16, 7, false, 2, S16x7ToS16Stereo},
    {SAMPLE_FMT_S16, 2, false, 6, S16StereoToS16x6},
    {SAMPLE_FMT_S16, kAny, false, 1, MeanToMono16<int16_t, 0>},
    {SAMPLE_FMT_S16, kSame, true, kSame, S16ToFlt},
    {SAMPLE_FMT_S16, kAny, true, 1, S16ToFltMono},
    {SAMPLE_FMT_S16, 1, true, 2, S16MonoToFltStereo},
    {SAMPLE_FMT_S16, 6, true, 2, S16x6ToFltStereo},
    {SAMPLE_FMT_S16, 2, true, 6, S16StereoToFlt6},
    {SAMPLE_FMT_S32, kSame, false, kSame, S32ToS16},
    {SAMPLE_FMT_S32, 6, false, 2, S32x6ToS16Stereo},
    {SAMPLE_FMT_S32, kAny, false, 1, MeanToMono16<int32_t, 16>},
    {SAMPLE_FMT_S32, kSame, true, kSame, S32ToFlt},
    {SAMPLE_FMT_FLT, kSame, false, kSame, FltToS16},
    {SAMPLE_FMT_FLT, 4, false, 2, Flt4ToS16Stereo},
    {SAMPLE_FMT_FLT, 5, false, 2, Flt5ToS16Stereo},
    {SAMPLE_FMT_FLT, 6, false, 2, Flt6ToS16Stereo},
    {SAMPLE_FMT_FLT, 7, false, 2, Flt7ToS16Stereo},
    {SAMPLE_FMT_FLT, kSame, true, kSame, Copy32},
    {SAMPLE_FMT_FLT, 6, true, 2, Flt6ToFltStereo},
    {SAMPLE_FMT_FLT, 2, true, 6, FltStereoToFlt6},
    {SAMPLE_FMT_U8, kSame, false, kSame, U8ToS16},
};

}  // namespace

// Returns nullptr for a combination without a row, such as float with 3 channels to 2, so the
// result must be tested before it is called. For 16-bit mono to mono the copy row is met before
// the averaging row, which would match as well.
TBlockConversion FindBlockConversion(int32_t in_format, int in_channels, bool out_float, int out_channels) {
  if (in_channels < 1 || in_channels > 8 || out_channels < 1 || out_channels > 8) return nullptr;
  for (const TRow& r : kRows) {
    if (r.in_format != in_format || r.out_float != out_float) continue;
    // kSame in either column makes the row depend on equality alone; the continue keeps the marker
    // -1 from being compared with a real channel count below.
    if (r.in_channels == kSame || r.out_channels == kSame) {
      if (in_channels == out_channels) return r.fn;
      continue;
    }
    if ((r.in_channels == kAny || r.in_channels == in_channels) && r.out_channels == out_channels)
      return r.fn;
  }
  return nullptr;
}

// Size of one sample of one channel; a frame is this times the channel count, so 12 bytes for
// 16-bit with 6 channels. Formats that have no table row give 0, which a caller must not divide
// by.
int BlockInputSampleBytes(int32_t in_format) {
  switch (in_format) {
    case SAMPLE_FMT_U8:
      return 1;
    case SAMPLE_FMT_S16:
      return 2;
    case SAMPLE_FMT_S32:
    case SAMPLE_FMT_FLT:
      return 4;
    default:
      return 0;
  }
}

}  // namespace zel
