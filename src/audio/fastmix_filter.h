#pragma once
// The player's channel mixer: brings planar float blocks to a channel count. Mixing down to
// mono, stereo or 5.1 (and up from 3 to 5 channels to 5.1) goes through a matrix built from the
// input's speaker layout, which keeps every channel and never clips; the other pairs use the
// fixed kernels chosen by input and output channel count.
//
// Threads: as every audio filter (see audio_filter_base.h).

#include <optional>

#include "audio/audio_filter_base.h"
#include "audio/downmix_matrix.h"

namespace zel {

// (source planes, destination planes, frames, output channels, input channels)
using TChannelCountConvertProc = void (*)(const float* const* src, float* const* dst, int frames,
                                          int out_channels, int in_channels);

class Tfastmix_filter : public Taudio_filter_base {
  ZEL_PERSISTENT(Tfastmix_filter, Taudio_filter_base)
  static void Publish(TPublisher<Tfastmix_filter>& p) {
    p.Prop("output_channels", &Tfastmix_filter::Getoutput_channels, &Tfastmix_filter::Setoutput_channels, 0);
  }

  Tfastmix_filter() = default;

  // 0 (or less) passes every block unchanged.
  int32_t Getoutput_channels() const;
  void Setoutput_channels(int32_t value);

  // The routine for a pair of counts, nullptr when none: 1, 2 and 6 outputs from 1, 2, 6 or 8
  // inputs through the fixed mixes, other outputs by copying channels.
  static TChannelCountConvertProc ChooseMix(int out_channels, int in_channels);
  // True for the pairs mixed by a speaker-layout matrix (these take precedence over ChooseMix).
  static bool MixesByMatrix(int out_channels, int in_channels);
  // The speakers of an output of 1, 2 or 6 channels: front centre, front pair, 5.1.
  static uint64_t OutputSpeakerLayout(int out_channels);

 protected:
  Efilter_result prepare(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result execute(TAudioSampleBase& audio, void* extradata) override;

 private:
  int32_t Foutput_channels = 0;
  TChannelCountConvertProc FConvert = nullptr;  // chosen by prepare
  std::optional<TDownmixMatrix> FMatrix;        // chosen by prepare, before FConvert
};

}  // namespace zel
