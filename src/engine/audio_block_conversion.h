#pragma once
// The conversions of the audio engine from decoded interleaved samples into the blocks it sends
// to the sound device (interleaved signed 16-bit or 32-bit float), one table row per pair of
// formats and channel counts. Hot pairs go through the dispatched routines of the audio kernels;
// the rest are plain loops here. Every integer sum is taken in 32 bits and saturated, so no
// channel wraps around (a full-scale L = -R gives saturated surround, not its opposite).
//
// Threads: the table is constant; any thread may convert.

#include <cstdint>

namespace zel {

// frames of in_channels interleaved input into frames of out_channels interleaved output.
using TBlockConversion = void (*)(const uint8_t* src, uint8_t* dst, int frames, int in_channels,
                                  int out_channels);

// in_format: SAMPLE_FMT_U8, S16, S32 or FLT. Null for a combination the engine does not convert.
TBlockConversion FindBlockConversion(int32_t in_format, int in_channels, bool out_float, int out_channels);

// Bytes of one input sample of an interleaved format the engine takes; 0 for any other format.
int BlockInputSampleBytes(int32_t in_format);

}  // namespace zel
