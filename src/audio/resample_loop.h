#pragma once
// The resampling loop of the polyphase resampler, included by each form's file after that
// file's instruction-set options, so that the form's dot product inlines into it. Internal to
// the resampler; everything here has internal linkage, one copy per form.
//
// Every form sums a filter row against the input in the same order: tap i goes to lane
// i mod 16, each lane adds its products in increasing tap order, and the lanes are folded as
// 16 -> 8 (lane j + lane j+8) -> 4 (j + j+4) -> 2 (j + j+2) -> 1, so all forms give the same
// bits. Vector forms need rows of a multiple of 8 taps; other lengths take the plain sums.

#include "audio/polyphase_resampler_state.h"

namespace zel::detail {
namespace {

// The plain fold of sixteen lanes.
inline float FoldLanes(const float* lane) {
  float v8[8], v4[4], v2[2];
  for (int j = 0; j < 8; ++j) v8[j] = lane[j] + lane[j + 8];
  for (int j = 0; j < 4; ++j) v4[j] = v8[j] + v8[j + 4];
  for (int j = 0; j < 2; ++j) v2[j] = v4[j] + v4[j + 2];
  return v2[0] + v2[1];
}

// The plain sums: out[c][n] = row . (x[c] + offset).
struct PlainDot {
  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Len > 0) length = Len;
    if constexpr (Ch > 0) channels = Ch;
    for (int c = 0; c < channels; ++c) {
      float lane[16] = {};
      const float* s = x[c] + offset;
      for (int i = 0; i < length; ++i) lane[i & 15] += s[i] * row[i];
      out[c][n] = FoldLanes(lane);
    }
  }
};

// Dot has static template <int Len, int Ch> Run(x, offset, row, length, channels, out, n)
// giving out[c][n] = row . (x[c] + offset) for every channel; Len and Ch above 0 fix the length
// and the channel count at compile time.
template <class Dot, int Len, int Ch>
int ResampleLoop(TResampleState& st, const float* const* src, float* const* dst, int channels_, int src_size,
                 int dst_size, float* scratch) {
  const int channels = Ch > 0 ? Ch : channels_;
  const int length = Len > 0 ? Len : st.length;
  const int64_t phase_count = st.phase_count;
  const int64_t src_incr = st.src_incr;
  int64_t index = st.index;
  int64_t phase = st.phase;
  int64_t frac = st.frac;
  int64_t dst_incr = st.dst_incr;
  int64_t distance = st.compensation_distance;
  int64_t step_index = 0, step_phase = 0, step_frac = 0;
  auto set_step = [&] {
    const int64_t whole = dst_incr / src_incr;
    step_frac = dst_incr % src_incr;
    step_index = whole / phase_count;
    step_phase = whole % phase_count;
  };
  set_step();

  const float* mirrored[TResampleState::MAX_CHANNELS];
  float a[TResampleState::MAX_CHANNELS];
  float b[TResampleState::MAX_CHANNELS];
  float* const pa[1] = {a};
  float* const pb[1] = {b};
  int n = 0;
  while (n < dst_size) {
    // The whole window must lie in the input; before the start it is mirrored.
    if (index + length > src_size) break;
    const float* row = st.bank + phase * length;
    const float* const* x = src;
    int64_t offset = index;
    if (index < 0) {
      for (int c = 0; c < channels; ++c) {
        float* m = scratch + static_cast<int64_t>(c) * length;
        for (int i = 0; i < length; ++i) {
          const int64_t k = index + i;
          m[i] = src[c][k < 0 ? -k : k];
        }
        mirrored[c] = m;
      }
      x = mirrored;
      offset = 0;
    }
    if (st.linear) {
      for (int c = 0; c < channels; ++c) {
        Dot::template Run<Len, 1>(x + c, offset, row, length, 1, pa, c);
        Dot::template Run<Len, 1>(x + c, offset, row + length, length, 1, pb, c);
      }
      const float t = static_cast<float>(frac) / static_cast<float>(src_incr);
      for (int c = 0; c < channels; ++c) dst[c][n] = a[c] + (b[c] - a[c]) * t;
    } else {
      Dot::template Run<Len, Ch>(x, offset, row, length, channels, dst, n);
    }
    // Without branches: the wraps follow the rate ratio, which predicts badly.
    frac += step_frac;
    const int64_t carry = frac >= src_incr;
    frac -= src_incr & -carry;
    phase += step_phase + carry;
    const int64_t wrap = phase >= phase_count;
    phase -= phase_count & -wrap;
    index += step_index + wrap;
    ++n;
    if (distance > 0 && n == distance) {
      // Compensation ends: back to the ideal step.
      dst_incr = st.ideal_dst_incr;
      distance = 0;
      set_step();
    }
  }
  if (distance > 0) distance -= n;
  st.index = index;
  st.phase = phase;
  st.frac = frac;
  st.dst_incr = dst_incr;
  st.compensation_distance = distance;
  return n;
}

// Picks a loop with the channel count fixed for mono and stereo.
template <class Dot, int Len>
int ResampleChannels(TResampleState& st, const float* const* src, float* const* dst, int channels,
                     int src_size, int dst_size, float* scratch) {
  switch (channels) {
    case 1:
      return ResampleLoop<Dot, Len, 1>(st, src, dst, channels, src_size, dst_size, scratch);
    case 2:
      return ResampleLoop<Dot, Len, 2>(st, src, dst, channels, src_size, dst_size, scratch);
    default:
      return ResampleLoop<Dot, Len, 0>(st, src, dst, channels, src_size, dst_size, scratch);
  }
}

// Picks a loop with the row length fixed for the lengths the usual rates give.
template <class Dot>
int ResampleDispatch(TResampleState& st, const float* const* src, float* const* dst, int channels,
                     int src_size, int dst_size, float* scratch) {
  if (st.length % 8 != 0)
    return ResampleLoop<PlainDot, 0, 0>(st, src, dst, channels, src_size, dst_size, scratch);
  switch (st.length) {
    case 64:
      return ResampleChannels<Dot, 64>(st, src, dst, channels, src_size, dst_size, scratch);
    case 72:
      return ResampleChannels<Dot, 72>(st, src, dst, channels, src_size, dst_size, scratch);
    default:
      return ResampleChannels<Dot, 0>(st, src, dst, channels, src_size, dst_size, scratch);
  }
}

}  // namespace
}  // namespace zel::detail
