#pragma once
// Channel mixing by a matrix built from the speaker layouts of the input and of the output:
// every input channel goes to the output speakers nearest to it (centre and surround at -3 dB
// on both sides, LFE at -3 dB), and the matrix is scaled so that no output row sums to more
// than 1, so full-scale input in phase on every channel never clips. libswresample builds its
// matrices by the same rules when asked to normalise.
//
// Threads: a matrix is a plain value; Mix may run on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

// Channel-mask bits, FFmpeg's order.
enum : uint64_t {
  SPEAKER_FL = 0x1,
  SPEAKER_FR = 0x2,
  SPEAKER_FC = 0x4,
  SPEAKER_LFE = 0x8,
  SPEAKER_BL = 0x10,
  SPEAKER_BR = 0x20,
  SPEAKER_FLC = 0x40,
  SPEAKER_FRC = 0x80,
  SPEAKER_BC = 0x100,
  SPEAKER_SL = 0x200,
  SPEAKER_SR = 0x400,
};

// The layout assumed for a channel count when a record carries none that fits: mono (FC),
// stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1 (back speakers before side speakers, as FFmpeg orders
// them); 0 beyond 8 channels.
uint64_t DefaultSpeakerLayout(int channels);
// layout when it has exactly channels speakers, else DefaultSpeakerLayout(channels).
uint64_t SpeakerLayoutOf(uint64_t layout, int channels);

class TDownmixMatrix {
 public:
  static constexpr double LFE_LEVEL = 0.70710678118654752;  // -3 dB

  TDownmixMatrix() = default;
  // Rows follow the output's channels, columns the input's, each in channel-mask order.
  TDownmixMatrix(uint64_t in_layout, uint64_t out_layout, double lfe_level = LFE_LEVEL);

  int in_channels() const { return FIn; }
  int out_channels() const { return FOut; }
  // The share of input channel i in output channel o.
  double at(int o, int i) const { return FCoef[static_cast<size_t>(o) * FIn + i]; }

  // dst[o] = sum over i of at(o, i) * src[i], planar float; dst must not overlap src.
  void Mix(const float* const* src, float* const* dst, int frames) const;

 private:
  int FIn = 0;
  int FOut = 0;
  std::vector<double> FCoef;  // FOut rows of FIn
};

}  // namespace zel
