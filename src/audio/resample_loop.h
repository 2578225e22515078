#pragma once
// The resampling loop of the polyphase resampler, included by each form's file after that
// file's instruction-set options, so that the form's dot products inline into it. Internal to
// the resampler; everything here has internal linkage, one copy per form.
//
// Every form sums a filter row against the input in the same order: tap i goes to lane
// i mod 16, each lane starts from its first product (a lane without taps holds 0) and adds the
// others in increasing tap order, and the lanes are folded as 16 -> 8 (lane j + lane j+8) ->
// 4 (j + j+4) -> 2 (j + j+2) -> 1, so all forms give the same bits. Vector forms need rows of a
// multiple of 8 taps; other lengths take the plain sums.
//
// Away from the ends of the input and without interpolation between phases, the loop hands
// BLOCK outputs at a time to the form, which sums them together (both channels of a pair
// against one row load, the folds of several outputs in one set of shuffles). On an exact ratio
// the rows come back every period of outputs: two periods go together, and a form that can
// (PERIOD_PAIRS) sums output k and output k + period against one load of their row.

#include <algorithm>
#include <numeric>

#include "audio/polyphase_resampler_state.h"

namespace zel::detail {
namespace {

// Outputs per block.
constexpr int BLOCK = 4;

// The plain fold of sixteen lanes.
inline float FoldLanes(const float* lane) {
  float v8[8], v4[4], v2[2];
  for (int j = 0; j < 8; ++j) v8[j] = lane[j] + lane[j + 8];
  for (int j = 0; j < 4; ++j) v4[j] = v8[j] + v8[j + 4];
  for (int j = 0; j < 2; ++j) v2[j] = v4[j] + v4[j + 2];
  return v2[0] + v2[1];
}

// The plain sums.
struct PlainDot {
  static constexpr bool PERIOD_PAIRS = false;

  // out[c][n] = row . (x[c] + offset) for every channel.
  template <int Len, int Ch>
  static void Run(const float* const* x, int64_t offset, const float* row, int length, int channels,
                  float* const* out, int n) {
    if constexpr (Len > 0) length = Len;
    if constexpr (Ch > 0) channels = Ch;
    for (int c = 0; c < channels; ++c) {
      float lane[16];
      const float* s = x[c] + offset;
      for (int i = 0; i < 16; ++i) lane[i] = i < length ? s[i] * row[i] : 0.0f;
      for (int i = 16; i < length; ++i) lane[i & 15] += s[i] * row[i];
      out[c][n] = FoldLanes(lane);
    }
  }

  // out[c][n + k] = rows[k] . (x[c] + offsets[k]) for k < BLOCK and every channel.
  template <int Len, int Ch>
  static void Block(const float* const* x, const int64_t* offsets, const float* const* rows, int length,
                    int channels, float* const* out, int n) {
    for (int k = 0; k < BLOCK; ++k) Run<Len, Ch>(x, offsets[k], rows[k], length, channels, out, n + k);
  }
};

// Where the next output sits and how the position moves; advance() steps past one output.
struct TPosition {
  int64_t index, phase, frac;  // as in TResampleState
  int64_t dst_incr, distance;  // the step in use and the outputs left until compensation ends
  int64_t step_index = 0, step_phase = 0, step_frac = 0;
  int64_t phase_count, src_incr, ideal_dst_incr;
  int n = 0;  // outputs made

  explicit TPosition(const TResampleState& st)
      : index(st.index),
        phase(st.phase),
        frac(st.frac),
        dst_incr(st.dst_incr),
        distance(st.compensation_distance),
        phase_count(st.phase_count),
        src_incr(st.src_incr),
        ideal_dst_incr(st.ideal_dst_incr) {
    SetStep();
  }

  void SetStep() {
    const int64_t whole = dst_incr / src_incr;
    step_frac = dst_incr % src_incr;
    step_index = whole / phase_count;
    step_phase = whole % phase_count;
  }

  // One output on at the current step. Without branches on the wraps: they follow the rate
  // ratio, which predicts badly.
  void Step() {
    frac += step_frac;
    const int64_t carry = frac >= src_incr;
    frac -= src_incr & -carry;
    phase += step_phase + carry;
    const int64_t wrap = phase >= phase_count;
    phase -= phase_count & -wrap;
    index += step_index + wrap;
  }

  void advance() {
    Step();
    ++n;
    EndCompensation();
  }

  void EndCompensation() {
    if (distance > 0 && n == distance) {
      // Compensation ends: back to the ideal step.
      dst_incr = ideal_dst_incr;
      distance = 0;
      SetStep();
    }
  }

  void Store(TResampleState& st) const {
    st.index = index;
    st.phase = phase;
    st.frac = frac;
    st.dst_incr = dst_incr;
    st.compensation_distance = distance > 0 ? distance - n : 0;
  }
};

// Dot has static template <int Len, int Ch> Run(x, offset, row, length, channels, out, n) giving
// out[c][n] = row . (x[c] + offset) for every channel, and Block(x, offsets, rows, length,
// channels, out, n) giving the next BLOCK outputs the same way; Len and Ch above 0 fix the length
// and the channel count at compile time. With PERIOD_PAIRS it has Periods<Len>(x, offsets, rows,
// count, length, out, n, step, period) for two channels: out[c][n + k] = rows[k] . (x[c] +
// offsets[k]) and out[c][n + period + k] = rows[k] . (x[c] + offsets[k] + step) for k < count.

// count outputs at the given positions, BLOCK at a time.
template <class Dot, int Len, int Ch>
void SumOutputs(const float* const* x, const int64_t* offsets, const float* const* rows, int count,
                int length, int channels, float* const* out, int n) {
  int k = 0;
  for (; k + BLOCK <= count; k += BLOCK)
    Dot::template Block<Len, Ch>(x, offsets + k, rows + k, length, channels, out, n + k);
  for (; k < count; ++k) Dot::template Run<Len, Ch>(x, offsets[k], rows[k], length, channels, out, n + k);
}

// The same outputs and those a period later, step inputs on.
template <class Dot, int Len, int Ch>
void SumPeriods(const float* const* x, int64_t* offsets, const float* const* rows, int count, int length,
                int channels, float* const* out, int n, int64_t step, int period) {
  if constexpr (Ch == 2 && Dot::PERIOD_PAIRS) {
    Dot::template Periods<Len>(x, offsets, rows, count, length, out, n, step, period);
  } else {
    SumOutputs<Dot, Len, Ch>(x, offsets, rows, count, length, channels, out, n);
    for (int k = 0; k < count; ++k) offsets[k] += step;
    SumOutputs<Dot, Len, Ch>(x, offsets, rows, count, length, channels, out, n + period);
  }
}

template <class Dot, int Len, int Ch>
int ResampleLoop(TResampleState& st, const float* const* src, float* const* dst, int channels_, int src_size,
                 int dst_size, float* scratch) {
  const int channels = Ch > 0 ? Ch : channels_;
  const int length = Len > 0 ? Len : st.length;
  const float* const bank = st.bank;
  TPosition pos(st);

  const float* mirrored[TResampleState::MAX_CHANNELS];
  float a[TResampleState::MAX_CHANNELS];
  float b[TResampleState::MAX_CHANNELS];
  float* const pa[1] = {a};
  float* const pb[1] = {b};
  // Outputs away from the ends go in runs: first the positions of up to RUN outputs, then their
  // sums BLOCK at a time, so that neither loop holds the other's values.
  constexpr int RUN = 16 * BLOCK;
  int64_t offsets[RUN];
  const float* rows[RUN];
  // The index moves by at most step_index + 1 per output, under either step; compensation keeps
  // its step within a run.
  const int64_t most_step = std::max(pos.step_index, st.ideal_dst_incr / pos.src_incr / pos.phase_count) + 1;
  // With a whole ideal step (the step whenever compensation is off) the position repeats after
  // `period` outputs, `period_step` inputs on.
  int64_t period = 0, period_step = 0;
  if (!st.linear && st.ideal_dst_incr % pos.src_incr == 0) {
    const int64_t whole = st.ideal_dst_incr / pos.src_incr;
    period = pos.phase_count / std::gcd(whole % pos.phase_count, pos.phase_count);
    period_step = period * whole / pos.phase_count;
  }
  while (pos.n < dst_size) {
    // The whole window must lie in the input; before the start it is mirrored.
    if (pos.index + length > src_size) break;
    // Two periods: the window of their last output starts at most 2 * period_step inputs on.
    if (period > 0 && pos.distance == 0 && pos.index >= 0 && pos.n + 2 * period <= dst_size &&
        pos.index + 2 * period_step + length <= src_size) {
      const int n = pos.n;
      for (int k0 = 0; k0 < period; k0 += RUN) {
        const int count = static_cast<int>(std::min<int64_t>(RUN, period - k0));
        for (int k = 0; k < count; ++k) {
          offsets[k] = pos.index;
          rows[k] = bank + pos.phase * length;
          pos.Step();
        }
        SumPeriods<Dot, Len, Ch>(src, offsets, rows, count, length, channels, dst, n + k0, period_step,
                                 static_cast<int>(period));
      }
      pos.index += period_step;
      pos.n += static_cast<int>(2 * period);
      continue;
    }
    if (!st.linear && pos.index >= 0) {
      int64_t count = std::min<int64_t>(RUN, dst_size - pos.n);
      if (pos.distance > 0) count = std::min<int64_t>(count, pos.distance - pos.n);
      // Every window of the run lies in the input.
      count = std::min(count, (src_size - length - pos.index) / most_step + 1);
      count -= count % BLOCK;
      if (count > 0) {
        const int n = pos.n;
        for (int k = 0; k < count; ++k) {
          offsets[k] = pos.index;
          rows[k] = bank + pos.phase * length;
          pos.Step();
        }
        pos.n += static_cast<int>(count);
        pos.EndCompensation();
        SumOutputs<Dot, Len, Ch>(src, offsets, rows, static_cast<int>(count), length, channels, dst, n);
        continue;
      }
    }
    const float* row = bank + pos.phase * length;
    const float* const* x = src;
    int64_t offset = pos.index;
    if (pos.index < 0) {
      for (int c = 0; c < channels; ++c) {
        float* m = scratch + static_cast<int64_t>(c) * length;
        for (int i = 0; i < length; ++i) {
          const int64_t k = pos.index + i;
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
      const float t = static_cast<float>(pos.frac) / static_cast<float>(pos.src_incr);
      for (int c = 0; c < channels; ++c) dst[c][pos.n] = a[c] + (b[c] - a[c]) * t;
    } else {
      Dot::template Run<Len, Ch>(x, offset, row, length, channels, dst, pos.n);
    }
    pos.advance();
  }
  pos.Store(st);
  return pos.n;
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
