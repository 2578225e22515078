#pragma once
// Converts float samples from one rate to another with a bank of windowed-sinc filters, one
// filter row per fractional phase. When the ratio of the rates reduces to no more phases than
// the bank allows, the bank holds exactly those phases, so every output sits on its exact
// position; otherwise positions fall on a grid of 2^phase_shift phases.
//
// Threads: one thread at a time (the resample filter's lock guards it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/polyphase_resampler_state.h"
#include "foundation/cpu_info.h"

namespace zel {

// Window types of init: 0 cubic, 1 Blackman-Nuttall, 2 and above Kaiser with that beta.
class TPolyphaseResampler {
 public:
  TPolyphaseResampler() = default;
  TPolyphaseResampler(const TPolyphaseResampler&) = delete;
  TPolyphaseResampler& operator=(const TPolyphaseResampler&) = delete;

  // Builds the bank and resets the position. filter_size: taps at a factor of 1 (more when the
  // cutoff lies below 1); the row length is a multiple of 8. sse and extensions choose the loop's
  // form (this processor's by default): AVX2 with FMA takes the fused form, and with AVX-512 too
  // its wide form (the same sums, more of them per batch in twice the registers), whose results
  // agree with the others' to float rounding; the other forms give the same bits.
  void init(int out_rate, int in_rate, int filter_size, int phase_shift, bool linear, double cutoff,
            int window_type, TSseSupport sse = CpuInfo().SseSupport, uint8_t extensions = HostExtensions());
  // Bits of init's extensions: instruction sets the processor record does not carry as SSE bits
  // (it reads fused multiply-add on Intel only).
  static constexpr uint8_t EXT_FMA = 1;
  static constexpr uint8_t EXT_AVX512 = 2;  // AVX-512 F and VL
  static uint8_t HostExtensions();
  // Spreads a correction of sample_delta samples over the next compensation_distance outputs.
  void compensate(int64_t sample_delta, int64_t compensation_distance);
  // One channel: at most dst_size outputs from src_size inputs; consumed receives the inputs
  // no longer needed. Without update_ctx the position stays, so the call can be repeated for
  // the next channel.
  int resample(const float* src_samples, float* dst_samples, int src_size, int& consumed, int dst_size,
               bool update_ctx);
  // Every channel at one position each: the same results as resample per channel.
  int resample_planes(const float* const* src, float* const* dst, int channels, int src_size, int& consumed,
                      int dst_size);

  int filterbank_window_size() const { return Ffilter_length; }
  // Where the next output sits, in input samples from the start of the input not yet consumed.
  double next_position() const;
  int64_t phase_count() const { return Fstate.phase_count; }
  bool ready() const { return Ffilter_bank != nullptr; }
  // The row of one phase (phase_count + 1 rows), for inspection.
  const float* filter_row(int phase) const {
    return Ffilter_bank.get() + static_cast<size_t>(phase) * Ffilter_length;
  }

 private:
  int Run(const float* const* src, float* const* dst, int channels, int src_size, int& consumed, int dst_size,
          bool update_ctx);
  // The tables of groups of eight outputs (see TResampleState), when the ratio is exact.
  void BuildGroups(int64_t period_step);

  struct TAlignedFree {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], TAlignedFree> Ffilter_bank;  // (phase_count + 1) rows of Ffilter_length taps
  int Ffilter_length = 0;
  std::unique_ptr<float[], TAlignedFree> Fgroups;  // the group tables; null without groups
  std::vector<int32_t> Fperiod;                    // the position tables of the groups, one after another
  detail::TResampleState Fstate;
  detail::TResampleRun Fresample = nullptr;
  std::vector<float> Fscratch;  // windows copied at the ends of the input, one per channel
};

}  // namespace zel
