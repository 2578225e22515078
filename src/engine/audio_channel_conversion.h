#pragma once
// The channel conversions of the audio engine's blocks for 16-bit input: interleaved frames
// in, interleaved frames out, at the output's channel count. Sums and differences are formed
// in 32-bit and saturated to 16 bits, so that a full-scale stereo pair (L = -R) becomes the
// loudest rear channels instead of wrapping round to silence. The audio engine's blocks call
// these while they fill; pure functions, any thread.

#include <cstdint>

namespace zel {

// 16-bit input to 16-bit output: the same count (copy), 6 or 7 to 2 (the down-mix kernels),
// 2 to 6 (FL, FR, FC, LFE, BL, BR), any to 1 (the mean). False, writing nothing, for another
// combination.
bool ConvertS16ToS16(const int16_t* in, int in_channels, int16_t* out, int out_channels, int frames);

// 16-bit input to float output: the same count, any to 1, 1 to 2, 6 to 2 (the kernel), 2 to 6.
bool ConvertS16ToFlt(const int16_t* in, int in_channels, float* out, int out_channels, int frames);

}  // namespace zel
