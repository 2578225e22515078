#include "audio/polyphase_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <numeric>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

// Modified Bessel function of order zero, its series to at most 49 terms, of count values at once, each
// given as q = x^2 / 4. The terms of one value depend on each other, those of different values
// do not: eight values go together, so that their steps overlap (and fill vectors where the
// compiler makes them).
void BesselI0(const double* q, double* result, int count) {
  constexpr int GROUP = 8;
  // 1 / k^2 for the terms, so that the series only multiplies (a bank is built whenever a rate
  // changes, with a window value for every tap of every phase).
  static const auto INVERSE_SQUARES = [] {
    std::array<double, 50> t{};
    for (int k = 1; k < 50; ++k) t[k] = 1.0 / (static_cast<double>(k) * k);
    return t;
  }();
  for (int base = 0; base < count; base += GROUP) {
    const int n = std::min(GROUP, count - base);
    double qq[GROUP] = {}, term[GROUP], sum[GROUP];
    double qq_max = 0.0;
    for (int i = 0; i < n; ++i) {
      qq[i] = q[base + i];
      qq_max = std::max(qq_max, qq[i]);
    }
    for (int i = 0; i < GROUP; ++i) term[i] = sum[i] = 1.0;
    for (int k = 1; k <= 49; ++k) {
      const double inverse = INVERSE_SQUARES[k];
      bool small = true;
      for (int i = 0; i < GROUP; ++i) {
        term[i] = term[i] * qq[i] * inverse;
        sum[i] += term[i];
        small &= term[i] < sum[i] * 0x1p-54;
      }
      // Past the peak of the terms (k^2 > q), once every term is below a quarter of its sum's
      // last bit, no later term can change a sum: the same bits as all 49 terms, in fewer steps.
      if (small && static_cast<double>(k) * k > qq_max) break;
    }
    for (int i = 0; i < n; ++i) result[base + i] = sum[i];
  }
}

// Fills phase_count rows of length taps.
void BuildFilter(float* bank, double factor, int length, int64_t phase_count, int window_type, double scale) {
  const double pi = std::numbers::pi;
  const int center = (length - 1) / 2;
  std::vector<double> y(static_cast<size_t>(length)), q(y.size()), window(y.size());
  for (int64_t p = 0; p < phase_count; ++p) {
    for (int i = 0; i < length; ++i) {
      const double t = (i - center) - static_cast<double>(p) / static_cast<double>(phase_count);
      const double x = pi * t * factor;
      double v = x == 0.0 ? 1.0 : std::sin(x) / x;
      if (window_type == 0) {
        const double u = std::fabs(t) * factor;
        v = u < 1.0 ? 1.0 - 3.0 * u * u + 2.0 * u * u * u - 0.5 * (u * u * u - u * u)
                    : -0.5 * (u * u * u - 5.0 * u * u + 8.0 * u - 4.0);
      } else if (window_type == 1) {
        const double w = 2.0 * x / (factor * length) + pi;
        v *= 0.3635819 - 0.4891775 * std::cos(w) + 0.1365995 * std::cos(2.0 * w) -
             0.0106411 * std::cos(3.0 * w);
      } else {
        const double w = 2.0 * x / (factor * length * pi);
        const double a = window_type * std::sqrt(std::max(1.0 - w * w, 0.0));
        q[static_cast<size_t>(i)] = a * a / 4.0;
      }
      y[static_cast<size_t>(i)] = v;
    }
    if (window_type >= 2) {
      BesselI0(q.data(), window.data(), length);
      for (int i = 0; i < length; ++i) y[static_cast<size_t>(i)] *= window[static_cast<size_t>(i)];
    }
    double sum = 0.0;
    for (int i = 0; i < length; ++i) sum += y[static_cast<size_t>(i)];
    float* row = bank + p * length;
    for (int i = 0; i < length; ++i) row[i] = static_cast<float>(y[static_cast<size_t>(i)] * scale / sum);
  }
}

}  // namespace

void TPolyphaseResampler::TAlignedFree::operator()(float* p) const {
  std::free(p);
}

// Eight outputs in the lanes of one sum, each lane over the window of its own output: the loads
// of the input are broadcasts shared by the lanes, those of the taps whole vectors, and no lanes
// are folded at the end. A lane spends a row on each input of the group that lies outside its
// window (up to seven more rows than taps), so groups are used only where they fill well.
void TPolyphaseResampler::BuildGroups(int64_t period_step) {
  const int64_t period = Fstate.phase_count;
  const int length = Ffilter_length;
  const int count = static_cast<int>((period + 7) / 8);
  // Short groups waste lanes: at most one period in eight.
  if (period < 8 || count * 8 * 8 > period * 9) return;
  std::vector<int32_t> tables(static_cast<size_t>(3 * period + count));
  int32_t* phase = tables.data();
  int32_t* offset = phase + period;
  int32_t* position = offset + period;
  int32_t* group_offset = position + period;
  for (int64_t k = 0; k < period; ++k) {
    const int64_t whole = k * period_step;
    phase[k] = static_cast<int32_t>(whole % period);
    offset[k] = static_cast<int32_t>(whole / period);
    position[phase[k]] = static_cast<int32_t>(k);
  }
  int width = 0;
  for (int g = 0; g < count; ++g) {
    group_offset[g] = offset[8 * g];
    const int64_t last = std::min<int64_t>(8 * g + 7, period - 1);
    width = std::max(width, offset[last] - group_offset[g] + length);
  }
  const size_t floats = static_cast<size_t>(count) * width * 8;
  if (floats > (size_t{1} << 24)) return;
  Fgroups.reset(static_cast<float*>(std::aligned_alloc(64, (floats * sizeof(float) + 63) & ~size_t{63})));
  if (!Fgroups) throw std::bad_alloc();
  std::fill(Fgroups.get(), Fgroups.get() + floats, 0.0f);
  for (int64_t k = 0; k < period; ++k) {
    const int64_t g = k / 8;
    float* lane = Fgroups.get() + static_cast<size_t>(g) * width * 8 + (k % 8);
    const float* row = filter_row(phase[k]);
    const int64_t first = offset[k] - group_offset[g];
    for (int i = 0; i < length; ++i) lane[(first + i) * 8] = row[i];
  }
  Fperiod = std::move(tables);
  Fstate.groups = Fgroups.get();
  Fstate.group_width = width;
  Fstate.group_count = count;
  Fstate.period_step = period_step;
  Fstate.period_phase = Fperiod.data();
  Fstate.period_offset = Fperiod.data() + period;
  Fstate.phase_position = Fperiod.data() + 2 * period;
  Fstate.group_offset = Fperiod.data() + 3 * period;
}

void TPolyphaseResampler::init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear,
                               double cutoff, int window_type, TSseSupport sse, uint8_t extensions) {
  if (out_rate <= 0 || in_rate <= 0 || filter_size <= 0 || phase_shift < 0 || phase_shift > 16 ||
      !(cutoff > 0.0) || window_type < 0)
    Raise<EZelException>("Invalid resampler settings");
  const double factor = std::min(out_rate * cutoff / in_rate, 1.0);
  int length = std::max(1, static_cast<int>(std::ceil(filter_size / factor)));
  // Whole groups of eight taps, so that every form sums the same lanes.
  if (length > 1) length = (length + 7) & ~7;
  if (length > 1 << 16) Raise<EZelException>("Invalid resampler settings");

  // Exact phases when the reduced ratio allows it; the grid of 2^phase_shift otherwise.
  const int64_t g = std::gcd(static_cast<int64_t>(out_rate), static_cast<int64_t>(in_rate));
  int64_t phases = int64_t{1} << phase_shift;
  if (out_rate / g <= phases) phases = out_rate / g;

  Ffilter_length = length;
  // Rows start on cache lines (a multiple of 8 taps is 32 bytes), so vector loads of a row
  // never straddle two lines.
  const size_t bytes = static_cast<size_t>((phases + 1) * length) * sizeof(float);
  Ffilter_bank.reset(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) & ~size_t{63})));
  if (!Ffilter_bank) throw std::bad_alloc();
  BuildFilter(Ffilter_bank.get(), factor, length, phases, window_type, 1.0);
  // The extra row for linear interpolation: row 0 one tap later.
  float* last = Ffilter_bank.get() + phases * length;
  const float* first = Ffilter_bank.get();
  last[0] = first[length - 1];
  std::copy(first, first + length - 1, last + 1);

  Fstate = detail::TResampleState{};
  Fstate.bank = Ffilter_bank.get();
  Fstate.length = length;
  Fstate.phase_count = phases;
  Fstate.linear = linear;
  Fstate.src_incr = out_rate;
  Fstate.ideal_dst_incr = Fstate.dst_incr = static_cast<int64_t>(in_rate) * phases;
  Fstate.index = -((length - 1) / 2);
  Fgroups.reset();
  Fperiod.clear();
  if (!linear && phases == out_rate / g) BuildGroups(in_rate / g);

  const bool fma = (sse & SseBit(sfAVX2)) && (extensions & EXT_FMA);
  if (fma && (extensions & EXT_AVX512))
    Fresample = detail::ResampleRunAvx512;
  else if (fma)
    Fresample = detail::ResampleRunFma;
  else if (sse & SseBit(sfAVX))
    Fresample = detail::ResampleRunAvx;
  else if (sse & SseBit(sfSSE2))
    Fresample = detail::ResampleRunSse2;
  else
    Fresample = detail::ResampleRunPlain;
}

uint8_t TPolyphaseResampler::HostExtensions() {
  static const uint8_t extensions = static_cast<uint8_t>(
      (CpuInfo().HasFma || __builtin_cpu_supports("fma") ? EXT_FMA : 0) |
      (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? EXT_AVX512 : 0));
  return extensions;
}

void TPolyphaseResampler::compensate(int64_t sample_delta, int64_t compensation_distance) {
  Fstate.compensation_distance = std::max<int64_t>(compensation_distance, 0);
  if (Fstate.compensation_distance > 0)
    Fstate.dst_incr = Fstate.ideal_dst_incr - Fstate.ideal_dst_incr * sample_delta / compensation_distance;
  else
    Fstate.dst_incr = Fstate.ideal_dst_incr;
  // The position must move forward.
  if (Fstate.dst_incr < 1) Fstate.dst_incr = 1;
}

double TPolyphaseResampler::next_position() const {
  const double phase = Fstate.phase + static_cast<double>(Fstate.frac) / Fstate.src_incr;
  return static_cast<double>(Fstate.index + (Ffilter_length - 1) / 2) + phase / Fstate.phase_count;
}

int TPolyphaseResampler::resample(const float* src_samples, float* dst_samples, int src_size, int& consumed,
                                  int dst_size, bool update_ctx) {
  return Run(&src_samples, &dst_samples, 1, src_size, consumed, dst_size, update_ctx);
}

int TPolyphaseResampler::resample_planes(const float* const* src, float* const* dst, int channels,
                                         int src_size, int& consumed, int dst_size) {
  return Run(src, dst, channels, src_size, consumed, dst_size, true);
}

int TPolyphaseResampler::Run(const float* const* src, float* const* dst, int channels, int src_size,
                             int& consumed, int dst_size, bool update_ctx) {
  consumed = 0;
  if (!ready() || channels <= 0 || src_size <= 0 || dst_size <= 0) return 0;
  const int group = std::min(channels, detail::TResampleState::MAX_CHANNELS);
  const size_t need = static_cast<size_t>(group) * std::max(Ffilter_length, Fstate.group_width);
  if (Fscratch.size() < need) Fscratch.resize(need);

  detail::TResampleState st;
  int produced = 0;
  for (int c = 0; c < channels; c += group) {
    st = Fstate;
    const int n = std::min(group, channels - c);
    produced = Fresample(st, src + c, dst + c, n, src_size, dst_size, Fscratch.data());
  }
  if (st.index >= 0) {
    consumed = static_cast<int>(std::min<int64_t>(st.index, src_size));
    st.index -= consumed;
  }
  if (update_ctx) Fstate = st;
  return produced;
}

}  // namespace zel
