/*
 * Fills a table of gains, one row per output speaker and one column per input speaker, and applies
 * it to planar float blocks. The constructor walks the input mask bit by bit, gives each speaker
 * to the same speaker of the output or to a substitute, then lowers the whole table if a row adds
 * up to more than full scale. Rows and columns follow ascending mask bits, so the planes handed to
 * Mix must be in that order too. The layout functions supply a mask when a block's own does not
 * match its channel count.
 */
#include "audio/downmix_matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zel {

namespace {

constexpr double kHalfPower = 0.70710678118654752;  // -3 dB

// The column (or row) of a speaker in a layout, -1 when the layout lacks it.
int IndexOf(uint64_t layout, uint64_t speaker) {
  // Channels are numbered in ascending bit order, so the index is the count of layout bits below
  // this one: in 0x3F, BL (0x10) has four bits under it and gets index 4.
  if (!(layout & speaker)) return -1;
  return std::popcount(layout & (speaker - 1));
}

}  // namespace

uint64_t DefaultSpeakerLayout(int channels) {
  // Indexed by channel count, so entry n must have exactly n bits set: the matrix takes its
  // dimensions from the popcount of the masks.
  static constexpr uint64_t kLayouts[] = {
      0,
      SPEAKER_FC,
      SPEAKER_FL | SPEAKER_FR,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_FC,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_BL | SPEAKER_BR,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_FC | SPEAKER_BL | SPEAKER_BR,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_FC | SPEAKER_LFE | SPEAKER_BL | SPEAKER_BR,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_FC | SPEAKER_LFE | SPEAKER_BL | SPEAKER_BR | SPEAKER_BC,
      SPEAKER_FL | SPEAKER_FR | SPEAKER_FC | SPEAKER_LFE | SPEAKER_BL | SPEAKER_BR | SPEAKER_SL | SPEAKER_SR,
  };
  return channels >= 0 && channels < static_cast<int>(std::size(kLayouts)) ? kLayouts[channels] : 0;
}

uint64_t SpeakerLayoutOf(uint64_t layout, int channels) {
  // A mask of 0x3 on a six-channel block has two bits, not six, and is replaced by the 5.1
  // default, 0x3F.
  return layout != 0 && std::popcount(layout) == channels ? layout : DefaultSpeakerLayout(channels);
}

TDownmixMatrix::TDownmixMatrix(uint64_t in_layout, uint64_t out_layout, double lfe_level)
    : FIn(std::popcount(in_layout)),
      FOut(std::popcount(out_layout)),
      FCoef(static_cast<size_t>(FIn) * FOut, 0.0) {
  const bool stereo_out = (out_layout & SPEAKER_FL) && (out_layout & SPEAKER_FR);
  auto add = [&](uint64_t out_speaker, int column, double level) {
    // A speaker missing from the output gives -1 and its share is dropped, which is why the last
    // fallbacks to the centre below need no test of their own.
    const int row = IndexOf(out_layout, out_speaker);
    if (row >= 0) FCoef[static_cast<size_t>(row) * FIn + column] += level;
  };
  auto both = [&](uint64_t left, uint64_t right, int column, double level) {
    add(left, column, level);
    add(right, column, level);
  };
  for (int bit = 0, column = 0; bit < 64; ++bit) {
    const uint64_t speaker = uint64_t{1} << bit;
    // An absent speaker must not advance column, which has to stay equal to the input plane
    // number.
    if (!(in_layout & speaker)) continue;
    const bool left =
        speaker == SPEAKER_FL || speaker == SPEAKER_BL || speaker == SPEAKER_SL || speaker == SPEAKER_FLC;
    const uint64_t front = left ? SPEAKER_FL : SPEAKER_FR;
    if (out_layout & speaker) {
      add(speaker, column, 1.0);
    } else if (speaker == SPEAKER_FC) {
      if (stereo_out) both(SPEAKER_FL, SPEAKER_FR, column, kHalfPower);
    } else if (speaker == SPEAKER_LFE) {
      if (out_layout & SPEAKER_FC)
        add(SPEAKER_FC, column, lfe_level);
      else if (stereo_out)
        both(SPEAKER_FL, SPEAKER_FR, column, lfe_level * kHalfPower);
    } else if (speaker == SPEAKER_FL || speaker == SPEAKER_FR || speaker == SPEAKER_FLC ||
               speaker == SPEAKER_FRC) {
      if (out_layout & front)
        add(front, column, 1.0);
      else
        add(SPEAKER_FC, column, kHalfPower);
    } else if (speaker == SPEAKER_BL || speaker == SPEAKER_BR || speaker == SPEAKER_SL ||
               speaker == SPEAKER_SR) {
      // The other surround pair when the output has it (sharing it at -3 dB with channels of its
      // own), else the front of its side, else the centre.
      const bool back = speaker == SPEAKER_BL || speaker == SPEAKER_BR;
      const uint64_t twin = back ? (left ? SPEAKER_SL : SPEAKER_SR) : (left ? SPEAKER_BL : SPEAKER_BR);
      if (out_layout & twin)
        add(twin, column, (in_layout & twin) ? kHalfPower : 1.0);
      else if (out_layout & front)
        add(front, column, kHalfPower);
      else
        add(SPEAKER_FC, column, 0.5);
    } else if (speaker == SPEAKER_BC) {
      if ((out_layout & SPEAKER_BL) && (out_layout & SPEAKER_BR))
        both(SPEAKER_BL, SPEAKER_BR, column, kHalfPower);
      else if ((out_layout & SPEAKER_SL) && (out_layout & SPEAKER_SR))
        both(SPEAKER_SL, SPEAKER_SR, column, kHalfPower);
      else if (stereo_out)
        both(SPEAKER_FL, SPEAKER_FR, column, 0.5);
      else
        add(SPEAKER_FC, column, 0.5);
    } else {
      // Speakers of no pair above (top, wide, second LFE): spread over the front.
      if (stereo_out)
        both(SPEAKER_FL, SPEAKER_FR, column, 0.5);
      else
        add(SPEAKER_FC, column, kHalfPower);
    }
    ++column;
  }
  // No output row may sum to more than full scale.
  double largest = 0;
  for (int o = 0; o < FOut; ++o) {
    double sum = 0;
    for (int i = 0; i < FIn; ++i) sum += std::fabs(at(o, i));
    largest = std::max(largest, sum);
  }
  // A hair below full scale, so that the rounding of float sums cannot pass it.
  constexpr double kFullScale = 1.0 - 1e-6;
  // One factor for all rows keeps the balance between outputs. From 5.1 to stereo the FL row is 1
  // + 0.707 + 0.5 + 0.707 = 2.914, so the front channel's own share falls to about 0.343. Sums
  // within the limit are left as they are, not raised.
  if (largest > kFullScale)
    for (double& c : FCoef) c *= kFullScale / largest;
}

void TDownmixMatrix::Mix(const float* const* src, float* const* dst, int frames) const {
  for (int o = 0; o < FOut; ++o) {
    float* out = dst[o];
    // The inputs are accumulated into the row, so it starts from zero; an output that no input
    // feeds stays silent.
    std::fill(out, out + frames, 0.0f);
    for (int i = 0; i < FIn; ++i) {
      const auto c = static_cast<float>(at(o, i));
      if (c == 0.0f) continue;
      const float* in = src[i];
      for (int f = 0; f < frames; ++f) out[f] += c * in[f];
    }
  }
}

}  // namespace zel
