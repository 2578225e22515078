#pragma once
// The resampling loop of the polyphase resampler, included by each form's file after that
// file's instruction-set options, so that the form's dot products inline into it. Internal to
// the resampler; everything here has internal linkage, one copy per form.
//
// Every form sums a filter row against the input in the same order: tap i goes to lane
// i mod 16, each lane starts from its first product (a lane without taps holds 0) and adds the
// others in increasing tap order, and the lanes are folded as 16 -> 8 (lane j + lane j+8) ->
// 4 (j + j+4) -> 2 (j + j+2) -> 1, so all forms give the same bits; the fused form (one rounding
// per product and sum) only agrees with them to float rounding. Vector forms need rows of a
// multiple of 8 taps; other lengths take the plain sums.
//
// Away from the ends of the input and without interpolation between phases, the loop hands
// BLOCK outputs at a time to the form, which sums them together (both channels of a pair
// against one row load, the folds of several outputs in one set of shuffles). On an exact ratio
// the rows come back every period of outputs: two periods go together, and a form that can
// (PERIOD_PAIRS) sums output k and output k + period against one load of their row.
//
// On an exact ratio without interpolation, outside compensation, outputs go in groups of eight
// instead (see TResampleState): lane j of a group sums the rows of its table against the group's
// inputs one after another, so each output there is a sum in tap order, the same in every form
// and whichever way the loop reached its group. Every lane starts from +0, so that no sum is
// ever -0, and the rows outside an output's window hold 0: they change no sum of finite inputs,
// wherever a run starts or stops them. Neighbouring groups, both channels of a pair and the same
// group a period later share the loads of rows and the broadcasts of inputs. A form gives Lanes:
// a vector V of eight lanes with Load (32-byte aligned), Broadcast, Mul, Add, MulAdd (acc + a * b,
// rounded once in a fused form), Zero and Store (unaligned).

#include <algorithm>
#include <numeric>
#include <utility>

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

// Eight lanes, one float each.
struct PlainLanes {
  struct V {
    float v[8];
  };
  static V Load(const float* p) {
    V r;
    for (int j = 0; j < 8; ++j) r.v[j] = p[j];
    return r;
  }
  static V Broadcast(const float* p) {
    V r;
    for (int j = 0; j < 8; ++j) r.v[j] = *p;
    return r;
  }
  static V Mul(const V& a, const V& b) {
    V r;
    for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] * b.v[j];
    return r;
  }
  static V Add(const V& a, const V& b) {
    V r;
    for (int j = 0; j < 8; ++j) r.v[j] = a.v[j] + b.v[j];
    return r;
  }
  static V Zero() { return V{}; }
  static V MulAdd(const V& acc, const V& a, const V& b) { return Add(acc, Mul(a, b)); }
  static void Store(float* p, const V& a) {
    for (int j = 0; j < 8; ++j) p[j] = a.v[j];
  }
};

// The plain sums.
struct PlainDot {
  static constexpr bool PERIOD_PAIRS = false;
  static constexpr int PERIOD_GROUPS = 2;
  using Lanes = PlainLanes;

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

// The rows of a batch of groups (see GroupSums).
struct TGroupRows {
  const float* const* h;  // the tables
  const int* d;           // where each group starts, in rows after the first group's
  int width;              // rows per table
  int first, last;        // the rows summed, counted from the first group's start
};

// Rows t0 .. t1-1 (within first .. last-1) for groups LO .. HI-1, whose rows all began by t0.
template <class Dot, int S, int Q, int LO, int HI>
[[gnu::always_inline]] inline void GroupRows(typename Dot::Lanes::V* acc, const float* const* x,
                                             const TGroupRows& g, int t0, int t1) {
  using L = typename Dot::Lanes;
  t0 = std::max(t0, g.first);
  t1 = std::min(t1, g.last);
  if (t0 >= t1) return;
  const float* row[HI - LO];
  const float* in[S];
#pragma GCC unroll 4
  for (int q = LO; q < HI; ++q) row[q - LO] = g.h[q] + 8 * (t0 - g.d[q]);
#pragma GCC unroll 4
  for (int s = 0; s < S; ++s) in[s] = x[s] + (t0 - g.first);
    // Two rows per turn of the loop: its counting would otherwise take a slot of every row.
#pragma GCC unroll 2
  for (int t = 0; t < t1 - t0; ++t) {
    typename L::V v[S];
#pragma GCC unroll 4
    for (int s = 0; s < S; ++s) v[s] = L::Broadcast(in[s] + t);
#pragma GCC unroll 4
    for (int q = LO; q < HI; ++q) {
      const typename L::V r = L::Load(row[q - LO] + 8 * t);
#pragma GCC unroll 4
      for (int s = 0; s < S; ++s) acc[q * S + s] = L::MulAdd(acc[q * S + s], r, v[s]);
    }
  }
}

// Groups join one by one (rows d[I] .. d[I+1]-1 for groups 0 .. I), then run together to the
// end of the first group's rows, then leave one by one (group I+1 alone from width + d[I]).
template <class Dot, int S, int Q, size_t... I>
[[gnu::always_inline]] inline void GroupRowsInOut(typename Dot::Lanes::V* acc, const float* const* x,
                                                  const TGroupRows& g, std::index_sequence<I...>) {
  const int* d = g.d;
  const int next[Q] = {(I + 1 < Q ? d[std::min<size_t>(I + 1, Q - 1)] : g.width)...};
  (GroupRows<Dot, S, Q, 0, I + 1>(acc, x, g, d[I], next[I]), ...);
  const int leave[Q] = {(I + 1 < Q ? g.width + d[std::min<size_t>(I + 1, Q - 1)] : 0)...};
  (GroupRows<Dot, S, Q, std::min<int>(I + 1, Q - 1), Q>(acc, x, g, g.width + d[I], leave[I]), ...);
}

// The lanes of Q groups for S input streams: group q takes input d[q] + t of a stream with row t
// of its table, rows g.first .. g.last-1 counted from the first group's start, x[s] at row
// g.first; its eight sums go to out[q * S + s]. The groups take their rows from the same
// broadcasts. The caller leaves out only rows that hold 0 in every lane it keeps.
template <class Dot, int S, int Q>
[[gnu::always_inline]] inline void GroupSums(const float* const* x, const TGroupRows& g, float* const* out) {
  using L = typename Dot::Lanes;
  typename L::V acc[Q * S];  // group q, stream s at q * S + s
#pragma GCC unroll 16
  for (int i = 0; i < Q * S; ++i) acc[i] = L::Zero();
  GroupRowsInOut<Dot, S, Q>(acc, x, g, std::make_index_sequence<Q>());
#pragma GCC unroll 16
  for (int i = 0; i < Q * S; ++i) L::Store(out[i], acc[i]);
}

// Stream counts 1 and 2 with 1 to 4 groups, 4 streams with 1 or 2: at most eight sums at once
// (what the sixteen registers of the widest form hold beside the broadcasts).
template <class Dot>
void GroupSumsOf(int streams, int groups, const float* const* x, const TGroupRows& g, float* const* out) {
  switch (streams * 8 + groups) {
    case 1 * 8 + 4:
      return GroupSums<Dot, 1, 4>(x, g, out);
    case 1 * 8 + 3:
      return GroupSums<Dot, 1, 3>(x, g, out);
    case 1 * 8 + 2:
      return GroupSums<Dot, 1, 2>(x, g, out);
    case 1 * 8 + 1:
      return GroupSums<Dot, 1, 1>(x, g, out);
    case 2 * 8 + 4:
      return GroupSums<Dot, 2, 4>(x, g, out);
    case 2 * 8 + 3:
      return GroupSums<Dot, 2, 3>(x, g, out);
    case 2 * 8 + 2:
      return GroupSums<Dot, 2, 2>(x, g, out);
    case 2 * 8 + 1:
      return GroupSums<Dot, 2, 1>(x, g, out);
    case 4 * 8 + 3:
      return GroupSums<Dot, 4, 3>(x, g, out);
    case 4 * 8 + 2:
      return GroupSums<Dot, 4, 2>(x, g, out);
    default:  // 4 streams, 1 group: the only pair left
      return GroupSums<Dot, 4, 1>(x, g, out);
  }
}

// `count` outputs from position k of the period that starts at input `base` (wrapping into the
// next period), the first at output n, every channel; with two periods the same outputs a period
// later too. Every window of them must lie in the input. Channels go in pairs; the streams of a
// pair (two channels, of one or two periods) and up to 8 / streams neighbouring groups go
// together, against one load of each row and one broadcast of each input. The rows before the
// first output's window and after the last one's are left out.
template <class Dot, int Ch, int periods>
void GroupRun(const TResampleState& st, const float* const* src, float* const* dst, int channels_,
              int64_t base, int k, int count, int n) {
  const int channels = Ch > 0 ? Ch : channels_;
  const int period = static_cast<int>(st.phase_count);
  const int width = st.group_width;
  constexpr int MOST = 4;
  const int most = std::min(channels, 2) * periods == 4 ? 2 : 4;
  alignas(32) float spare[MOST][4][8];  // the lanes of groups not kept whole
  while (count > 0) {
    // The groups of this batch: their tables, starts after the first, kept lanes and outputs.
    const float* h[MOST];
    int d[MOST], from[MOST], to[MOST], at[MOST];
    const int64_t first_start = base + st.group_offset[k >> 3];
    int groups = 0;
    int64_t b = base;
    int kk = k, left = count, nn = n;
    while (groups < most && left > 0) {
      const int g = kk >> 3;
      const int64_t start = b + st.group_offset[g];
      if (groups > 0 && start - first_start >= width) break;
      const int lanes = std::min(8, period - 8 * g);
      h[groups] = st.groups + static_cast<int64_t>(g) * width * 8;
      d[groups] = static_cast<int>(start - first_start);
      from[groups] = kk & 7;
      to[groups] = std::min(lanes, from[groups] + left);
      at[groups] = nn;
      const int kept = to[groups] - from[groups];
      left -= kept;
      nn += kept;
      kk += kept;
      if (kk == period) {
        kk = 0;
        b += st.period_step;
      }
      ++groups;
    }
    // The rows from the first kept lane's window to the last one's end.
    const int g0 = k >> 3;
    const int64_t last_base = kk == 0 ? b - st.period_step : b;
    TGroupRows rows;
    rows.h = h;
    rows.d = d;
    rows.width = width;
    rows.first = st.period_offset[k] - st.group_offset[g0];
    rows.last = static_cast<int>(last_base + st.period_offset[(kk == 0 ? period : kk) - 1] - first_start) +
                static_cast<int>(st.length);
    bool whole[MOST];
    for (int q = 0; q < groups; ++q) whole[q] = from[q] == 0 && to[q] == 8;
    const int64_t first_input = first_start + rows.first;
    for (int c = 0; c < channels; c += 2) {
      const int pair = std::min(2, channels - c);
      const int streams = pair * periods;
      const float* x[4] = {};
      float* out[8] = {};
      for (int p = 0; p < periods; ++p)
        for (int i = 0; i < pair; ++i) {
          const int s = p * pair + i;
          x[s] = src[c + i] + first_input + p * st.period_step;
          float* to_dst = dst[c + i] + p * period;
          for (int q = 0; q < groups; ++q) out[q * streams + s] = whole[q] ? to_dst + at[q] : spare[q][s];
        }
      GroupSumsOf<Dot>(streams, groups, x, rows, out);
      for (int q = 0; q < groups; ++q) {
        if (whole[q]) continue;
        for (int p = 0; p < periods; ++p)
          for (int i = 0; i < pair; ++i) {
            const float* lanes = spare[q][p * pair + i];
            std::copy(lanes + from[q], lanes + to[q], dst[c + i] + at[q] + p * period);
          }
      }
    }
    count -= nn - n;
    n = nn;
    k = kk;
    base = b;
  }
}

// Two whole periods of a channel pair from lane 0 of group k / 8, when every group is whole (a
// period of a multiple of 8): the batches are Dot::PERIOD_GROUPS neighbouring groups (as many as
// the form's registers hold for four streams), kept whole, so their sums go straight to the
// output and the batches need none of GroupRun's planning. The same sums as GroupRun's: each
// lane in tap order over the rows of its table.
template <class Dot>
void WholePeriods(const TResampleState& st, const float* const* src, float* const* dst, int64_t base, int k,
                  int n) {
  constexpr int Q = Dot::PERIOD_GROUPS;
  const int period = static_cast<int>(st.phase_count);
  const int count = st.group_count;
  const int g0 = k >> 3;
  const int64_t table = static_cast<int64_t>(st.group_width) * 8;
  // Where the window of position j of the run starts (j may pass into the next period).
  auto window = [&](int j) {
    return j < period ? base + st.period_offset[j] : base + st.period_step + st.period_offset[j - period];
  };
  for (int i = 0; i < count;) {
    const int j = 8 * (g0 + i);  // the batch's first position in the run
    const int64_t first = window(j);
    const float* h[Q];
    int d[Q];
    int q = 0;
    for (; q < Q && i + q < count; ++q) {
      h[q] = st.groups + (g0 + i + q) % count * table;
      d[q] = static_cast<int>(window(j + 8 * q) - first);
    }
    const TGroupRows rows{h, d, st.group_width, 0,
                          static_cast<int>(window(j + 8 * q - 1) - first) + st.length};
    const float* x[4] = {src[0] + first, src[1] + first, src[0] + first + st.period_step,
                         src[1] + first + st.period_step};
    float* out[4 * Q];
    for (int g = 0; g < q; ++g) {
      out[4 * g] = dst[0] + n + 8 * (i + g);
      out[4 * g + 1] = dst[1] + n + 8 * (i + g);
      out[4 * g + 2] = dst[0] + n + period + 8 * (i + g);
      out[4 * g + 3] = dst[1] + n + period + 8 * (i + g);
    }
    if (q == Q)
      GroupSums<Dot, 4, Q>(x, rows, out);
    else
      GroupSumsOf<Dot>(4, q, x, rows, out);
    i += q;
  }
}

// Outputs from pos on in groups; false when the next output cannot be made.
template <class Dot, int Ch>
bool GroupStep(const TResampleState& st, TPosition& pos, const float* const* src, float* const* dst,
               int channels_, int src_size, int dst_size, float* scratch) {
  const int channels = Ch > 0 ? Ch : channels_;
  const int period = static_cast<int>(st.phase_count);
  const int width = st.group_width;
  const int k = st.phase_position[pos.phase];
  const int64_t base = pos.index - st.period_offset[k];  // the period's first input
  // Moves pos on by count outputs.
  auto advance = [&](int count) {
    int64_t b = base + (k + count) / period * st.period_step;
    const int to = (k + count) % period;
    pos.index = b + st.period_offset[to];
    pos.phase = st.period_phase[to];
    pos.n += count;
  };
  if (pos.index < 0) {
    // At the start of the input: the lanes of this group whose windows lie in the input, from
    // a mirrored copy of the group's inputs (0 past the end, where no lane kept has taps).
    const int g = k >> 3, j = k & 7;
    const int64_t start = base + st.group_offset[g];
    const int lanes = std::min(8, period - 8 * g);
    int count = 0;
    while (j + count < lanes && pos.n + count < dst_size &&
           base + st.period_offset[k + count] + st.length <= src_size)
      ++count;
    if (count == 0) return false;
    const float* h[1] = {st.groups + static_cast<int64_t>(g) * width * 8};
    const int d[1] = {0};
    const TGroupRows rows{h, d, width, 0, width};
    alignas(32) float sums[2][8];
    for (int c = 0; c < channels; c += 2) {
      const int pair = std::min(2, channels - c);
      const float* x[2] = {};
      float* out[2] = {sums[0], sums[1]};
      for (int i = 0; i < pair; ++i) {
        float* m = scratch + static_cast<int64_t>(c + i) * width;
        for (int t = 0; t < width; ++t) {
          int64_t at = start + t;
          if (at < 0) at = -at;
          m[t] = at < src_size ? src[c + i][at] : 0.0f;
        }
        x[i] = m;
      }
      GroupSumsOf<Dot>(pair, 1, x, rows, out);
      for (int i = 0; i < pair; ++i) std::copy(sums[i] + j, sums[i] + j + count, dst[c + i] + pos.n);
    }
    advance(count);
    return true;
  }
  // Two whole periods when they fit, from a group's first lane: the last window of the second
  // ends a period after the first's last.
  if ((k & 7) == 0 && pos.n + 2 * period <= dst_size) {
    const int64_t last =
        k == 0 ? base + st.period_offset[period - 1] : base + st.period_step + st.period_offset[k - 1];
    if (last + st.period_step + st.length <= src_size) {
      if (Ch == 2 && period % 8 == 0)
        WholePeriods<Dot>(st, src, dst, base, k, pos.n);
      else
        GroupRun<Dot, Ch, 2>(st, src, dst, channels, base, k, period, pos.n);
      advance(2 * period);
      return true;
    }
  }
  // Otherwise the outputs whose windows lie in the input, up to a period; from within a group,
  // only to the end of the batch that holds it, so that two periods can start after it. Where
  // the input ends, the last group goes with the batch before it.
  int count = std::min(period, dst_size - pos.n);
  if ((k & 7) != 0) count = std::min(count, 32 - (k & 7));
  // Position k + c starts its window (k + c) * period_step / period inputs after `base`.
  const int64_t room = src_size - st.length - base;
  count = static_cast<int>(std::min<int64_t>(count, ((room + 1) * period - 1) / st.period_step - k + 1));
  if (count <= 0) return false;
  GroupRun<Dot, Ch, 1>(st, src, dst, channels, base, k, count, pos.n);
  advance(count);
  return true;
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
    if (st.groups && pos.distance == 0) {
      if (!GroupStep<Dot, Ch>(st, pos, src, dst, channels, src_size, dst_size, scratch)) break;
      continue;
    }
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
