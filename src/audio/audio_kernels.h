#pragma once
// The per-sample work of the audio path in two routine tables: the output conversions that the
// sound output uses (interleaved in and out), and the low-level kernels of the audio filters
// (format changes, level, gain, channel mixing). Callers go through a table entry; the tables
// of this process are filled once from the processor's instruction sets, with vector forms
// that give exactly the plain forms' results. Vector forms accept any alignment and never touch
// memory past the counts they are given.
//
// Threads: the tables are read-only after their first use; any thread may call the routines.
//
// Conversions: float to s16 is x * 32768 rounded to nearest (halves to even) and clamped to
// -32768 .. 32767 (NaN gives -32768); s16 to float x / 32768; s32 to float x / 2^31; s32 to s16
// the upper 16 bits; u8 to float (x - 128) / 128. Channel order is FFmpeg's: FL, FR, FC, LFE,
// then the surround pair, then the rest.

#include <cstdint>

#include "foundation/cpu_info.h"

namespace zel {

// Interleaved in, interleaved out. "count" is values (channels times frames), "frames" frames.
struct TAudioOutputConverters {
  void (*flt_to_s16)(const float* src, int16_t* dst, int count);
  // L = (8 in0 + 4 in2 - in4) / 13, R = (8 in1 + 4 in2 + in5) / 13
  void (*flt7_to_s16_stereo)(const float* src, int16_t* dst, int frames);
  // S = in4 + in5; L = (8 in0 + 4 in2 - S) / 14, R = (8 in1 + 4 in2 + S) / 14
  void (*flt6_to_s16_stereo)(const float* src, int16_t* dst, int frames);
  // S = in3 + in4, L and R as for six channels
  void (*flt5_to_s16_stereo)(const float* src, int16_t* dst, int frames);
  // L = (8 in0 + in2) / 9, R = (8 in1 + in3) / 9
  void (*flt4_to_s16_stereo)(const float* src, int16_t* dst, int frames);
  void (*flt6_to_flt_stereo)(const float* src, float* dst, int frames);
  // FL = L/2, FR = R/2, FC = (L+R)/2, LFE = FC/2, BL = (L-R)/6, BR = -(L-R)/6
  void (*flt_stereo_to_flt6)(const float* src, float* dst, int frames);
  void (*s32_to_s16)(const int32_t* src, int16_t* dst, int count);
  // Each term shifted down before adding, so nothing overflows: S = (in4 >> 17) + (in5 >> 17),
  // C = in2 >> 17; L = (in0 >> 16) + C - S, R = (in1 >> 16) + C + S, clamped.
  void (*s32x6_to_s16_stereo)(const int32_t* src, int16_t* dst, int frames);
  void (*s32_to_flt)(const int32_t* src, float* dst, int count);
  // S = in4 + in5; L = (8 in0 + 4 in2 - S) div 14, R = (8 in1 + 4 in2 + S) div 14, clamped
  void (*s16x6_to_s16_stereo)(const int16_t* src, int16_t* dst, int frames);
  // S = in3 + in4 + in5 + in6 div 2, then as for six channels
  void (*s16x7_to_s16_stereo)(const int16_t* src, int16_t* dst, int frames);
  void (*s16_to_flt)(const int16_t* src, float* dst, int count);
  // As s16x6_to_s16_stereo, divided by 14 * 32768 into float
  void (*s16x6_to_flt_stereo)(const int16_t* src, float* dst, int frames);
};

// Planar sides are arrays of plane pointers. "channels" is the interleaved side's channel count.
struct TAudioKernels {
  void (*s16_to_fltp_mono)(const int16_t* src, float* const* dst, int frames, int channels);
  void (*s16_to_fltp_stereo)(const int16_t* src, float* const* dst, int frames, int channels);
  void (*s16_to_fltp_6ch)(const int16_t* src, float* const* dst, int frames, int channels);
  void (*s32_to_fltp)(const int32_t* src, float* const* dst, int frames, int channels);
  void (*fltp6_to_s16)(const float* const* src, int16_t* dst, int frames, int channels);
  void (*fltp2_to_s16)(const float* const* src, int16_t* dst, int frames, int channels);
  void (*fltp6_to_flt)(const float* const* src, float* dst, int frames, int channels);
  void (*flt2_to_fltp)(const float* src, float* const* dst, int frames, int channels);
  void (*flt6_to_fltp)(const float* src, float* const* dst, int frames, int channels);
  // Root of the mean square over all planes, divided by scale.
  double (*rms_level)(const float* const* planes, int frames, int plane_count, double scale);
  // dst = src * gain; src and dst may be the same planes.
  void (*gain_planes)(const float* const* src, float* const* dst, int frames, double gain, int plane_count);
  // Mixing, planar float: FL = FR = x
  void (*mix_1_to_2)(const float* const* src, float* const* dst, int frames);
  // FL = FR = x/4, FC = x/2, LFE = BL = BR = 0
  void (*mix_1_to_6)(const float* const* src, float* const* dst, int frames);
  // (L + R) / 2
  void (*mix_2_to_1)(const float* const* src, float* const* dst, int frames);
  // FL = L/2, FR = R/2, FC = (L+R)/2, LFE = (L+R)/8, BL = (L-R)/4 + L/16, BR = -(L-R)/4 + R/16
  void (*mix_2_to_6)(const float* const* src, float* const* dst, int frames);
  // FL + FR + 2 FC, not scaled down
  void (*mix_6_to_1)(const float* const* src, float* const* dst, int frames);
  // L = (8 (FL + FC) + 4 (BL + LFE)) / 12, R = (8 (FR + FC) + 4 (BR + LFE)) / 12
  void (*mix_6_to_2)(const float* const* src, float* const* dst, int frames);
  // (10 (in0 + in1) + 8 in2 + 4 (in3 + in4 + in5 + in6 + in7)) / 48
  void (*mix_8_to_1)(const float* const* src, float* const* dst, int frames);
  // L = (8 in0 + 4 in2 + 4 (in3 + in4 + in6)) / 24, R = (8 in1 + 4 in2 + 4 (in3 + in5 + in7)) / 24
  void (*mix_8_to_2)(const float* const* src, float* const* dst, int frames);
  // planes 0 to 3 copied, out4 = in4 + in6, out5 = in5 + in7
  void (*mix_8_to_6)(const float* const* src, float* const* dst, int frames);
  // Fewer inputs than outputs: output k copies input k mod in; else the first outputs copy.
  void (*mix_any)(const float* const* src, float* const* dst, int frames, int out_channels, int in_channels);

  // Further decoder formats, value by value.
  void (*u8_to_flt)(const uint8_t* src, float* dst, int count);
  void (*dbl_to_flt)(const double* src, float* dst, int count);
  // Interleaved float of any channel count to planes.
  void (*flt_to_fltp)(const float* src, float* const* dst, int frames, int channels);
  // Two float planes to interleaved float (the chain's usual output).
  void (*fltp2_to_flt)(const float* const* src, float* dst, int frames, int channels);
  // Largest magnitude over all planes (0 for no frames).
  float (*peak_level)(const float* const* planes, int frames, int plane_count);
};

// The tables of this process's processor.
const TAudioOutputConverters& AudioOutputConverters();
const TAudioKernels& AudioKernels();

// The tables a processor with these instruction sets gets (plain forms for 0).
TAudioOutputConverters MakeAudioOutputConverters(TSseSupport sse);
TAudioKernels MakeAudioKernels(TSseSupport sse);

// The plain float-to-s16 rule for one value.
int16_t FloatToS16(float x);

namespace detail {
// Vector forms, each file filling in what its instruction set offers.
void InstallSse2Kernels(TAudioOutputConverters& out, TAudioKernels& low);
void InstallSsse3Kernels(TAudioOutputConverters& out, TAudioKernels& low);
void InstallSse41Kernels(TAudioOutputConverters& out, TAudioKernels& low);
// The plain rms accumulation order, shared by every form: lane = index mod 4 in double.
double RmsFromLanes(const double lanes[4], int frames, int plane_count, double scale);
}  // namespace detail

}  // namespace zel
