/*
 * Converts interleaved 16-bit frames to another channel count, as 16-bit or float samples. Each
 * function tests the pairs of counts in order and returns from the first that fits, so a refused
 * pair or a bad argument has written nothing. Down-mixes to stereo and the same-count float
 * conversion go to the audio kernels; the rest is worked out here.
 */
#include "engine/audio_channel_conversion.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_kernels.h"

namespace zel {

namespace {
int16_t Sat16(int32_t v) {
  return int16_t(std::clamp(v, -32768, 32767));
}
}  // namespace

bool ConvertS16ToS16(const int16_t* in, int in_channels, int16_t* out, int out_channels, int frames) {
  if (in_channels < 1 || out_channels < 1 || frames < 0) return false;
  // Tested first, so mono to mono is a plain copy and never reaches the mean below; memcpy needs
  // buffers that do not overlap.
  if (in_channels == out_channels) {
    std::memcpy(out, in, size_t(frames) * size_t(in_channels) * sizeof(int16_t));
    return true;
  }
  if (out_channels == 1) {
    for (int f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (int c = 0; c < in_channels; ++c) sum += in[f * in_channels + c];
      // The division drops the fraction toward zero: samples -3 and 0 give -1.
      out[f] = Sat16(sum / in_channels);
    }
    return true;
  }
  if (out_channels == 2 && in_channels == 6) {
    AudioOutputConverters().s16x6_to_s16_stereo(in, out, frames);
    return true;
  }
  if (out_channels == 2 && in_channels == 7) {
    AudioOutputConverters().s16x7_to_s16_stereo(in, out, frames);
    return true;
  }
  if (out_channels == 6 && in_channels == 2) {
    for (int f = 0; f < frames; ++f) {
      const int32_t L = in[2 * f], R = in[2 * f + 1];
      const int32_t C = (L + R) / 2;
      int16_t* o = out + 6 * f;
      o[0] = int16_t(L);
      o[1] = int16_t(R);
      o[2] = Sat16(C);
      o[3] = Sat16(C / 2);
      // L = 32767 and R = -32768 differ by 65535, which saturates to 32767 here and to -32768 in
      // the next channel.
      o[4] = Sat16(L - R);
      o[5] = Sat16(R - L);
    }
    return true;
  }
  return false;
}

bool ConvertS16ToFlt(const int16_t* in, int in_channels, float* out, int out_channels, int frames) {
  if (in_channels < 1 || out_channels < 1 || frames < 0) return false;
  if (in_channels == out_channels) {
    AudioOutputConverters().s16_to_flt(in, out, frames * in_channels);
    return true;
  }
  if (out_channels == 1) {
    for (int f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (int c = 0; c < in_channels; ++c) sum += in[f * in_channels + c];
      // One divisor takes the mean and scales to 1.0: two samples of 16384 give 32768 / 65536 =
      // 0.5.
      out[f] = float(sum) / float(in_channels * 32768);
    }
    return true;
  }
  if (out_channels == 2 && in_channels == 1) {
    for (int f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = in[f] / 32768.0f;
    return true;
  }
  if (out_channels == 2 && in_channels == 6) {
    AudioOutputConverters().s16x6_to_flt_stereo(in, out, frames);
    return true;
  }
  if (out_channels == 6 && in_channels == 2) {
    for (int f = 0; f < frames; ++f) {
      const int32_t L = in[2 * f], R = in[2 * f + 1];
      float* o = out + 6 * f;
      // Nothing is clamped here; the divisors keep the range: a full-scale front is 0.5, and the
      // largest L - R, 65535, stays below 0.25.
      o[0] = L / 65536.0f;
      o[1] = R / 65536.0f;
      o[2] = float(L + R) / 65536.0f;
      o[3] = o[2] / 2.0f;  // FC / 131072 of the sum
      o[4] = float(L - R) / 262144.0f;
      o[5] = -o[4];
    }
    return true;
  }
  return false;
}

}  // namespace zel
