#pragma once
// The position and filter of a polyphase resampler as its resampling loops see them.
// Internal to the resampler; kept free of library headers because each instruction-set form
// includes it under its own target options.

#include <cstdint>

namespace zel::detail {

struct TResampleState {
  static constexpr int MAX_CHANNELS = 64;  // per loop run; more are run in groups

  const float* bank = nullptr;  // (phase_count + 1) rows of length taps; borrowed
  int length = 0;               // taps per row, a multiple of 8 (or 1)
  int64_t phase_count = 1;
  bool linear = false;
  int64_t src_incr = 1;               // output rate
  int64_t ideal_dst_incr = 0;         // input rate * phase_count
  int64_t dst_incr = 0;               // the step in use, in 1/src_incr of a phase
  int64_t index = 0;                  // input sample where the next window starts; negative at the start
  int64_t phase = 0;                  // filter row of the next output, 0 .. phase_count - 1
  int64_t frac = 0;                   // remainder of the position, in 1/src_incr of a phase
  int64_t compensation_distance = 0;  // outputs left until compensation ends; 0 when none

  // Groups of eight outputs, on an exact ratio without interpolation (groups null otherwise).
  // The positions repeat every phase_count outputs (a period), period_step inputs on. Position
  // k of a period has phase period_phase[k] and its window starts period_offset[k] inputs after
  // the period's first; positions 8g .. 8g+7 form group g (the last group may be short), whose
  // table holds group_width rows of eight lanes: row t, lane j is the tap of position 8g + j
  // on input group_offset[g] + t of the period, 0 outside its window.
  const float* groups = nullptr;          // group_count tables; borrowed
  int group_width = 0;                    // rows per table
  int group_count = 0;                    // ceil(phase_count / 8)
  int64_t period_step = 0;                // inputs per period
  const int32_t* period_phase = nullptr;  // phase_count entries; borrowed
  const int32_t* period_offset = nullptr;
  const int32_t* phase_position = nullptr;  // phase -> position in the period
  const int32_t* group_offset = nullptr;    // group_count entries
};

// One instruction-set form of the loop: produces at most dst_size outputs per channel from
// src_size inputs, advancing st. scratch holds length * channels floats.
using TResampleRun = int (*)(TResampleState& st, const float* const* src, float* const* dst, int channels,
                             int src_size, int dst_size, float* scratch);

int ResampleRunPlain(TResampleState&, const float* const*, float* const*, int, int, int, float*);
int ResampleRunSse2(TResampleState&, const float* const*, float* const*, int, int, int, float*);
int ResampleRunAvx(TResampleState&, const float* const*, float* const*, int, int, int, float*);
int ResampleRunFma(TResampleState&, const float* const*, float* const*, int, int, int, float*);
int ResampleRunAvx512(TResampleState&, const float* const*, float* const*, int, int, int, float*);

}  // namespace zel::detail
