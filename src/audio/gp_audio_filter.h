#pragma once
// The player's audio chain between the decoders and the sound output: every block is brought
// to planar float, resampled to the output rate, mixed to the output channel count, compressed
// when the volume boost is on, and converted to the output sample format (interleaved float).
//
// Threads: the owner writes SampleRate, OutputChannels, the compressor's settings and SetKnots
// from the user-interface thread; process runs on the engine's post thread (or the event-sound
// thread). Every stage takes its own lock for each block and each setting.

#include <vector>

#include "audio/audio_filter_base.h"
#include "audio/compressor_filter.h"
#include "audio/fastmix_filter.h"
#include "audio/resample_filter.h"

namespace zel {

class TGpAudioFilter : public Taudio_filter_Chain {
  ZEL_PERSISTENT(TGpAudioFilter, Taudio_filter_Chain)

  // InFormat (to fltp), Resampler, UpDownMixer, Compressor (disabled), OutFormat (to flt).
  TGpAudioFilter();

  // The stages, owned by the chain. Replacing one changes what these properties reach, not
  // the chain's filters.
  Tfastmix_filter* UpDownMixer() const { return FUpDownMixer; }
  void SetUpDownMixer(Tfastmix_filter* value) { FUpDownMixer = value; }
  Taudioformat_filter* OutFormat() const { return FOutFormat; }
  void SetOutFormat(Taudioformat_filter* value) { FOutFormat = value; }
  Taudioformat_filter* InFormat() const { return FInFormat; }
  void SetInFormat(Taudioformat_filter* value) { FInFormat = value; }
  Tresample_filter* Resampler() const { return FResampler; }
  void SetResampler(Tresample_filter* value) { FResampler = value; }
  Tcompressor_filter* Compressor() const { return FCompressor; }
  void SetCompressor(Tcompressor_filter* value) { FCompressor = value; }

  // The resampler's rate; raises "unable to find resampler filter" without one.
  int GetSampleRate() const;
  void SetSampleRate(int value);
  // The mixer's channel count; raises "unable to find fast mixer filter" without one.
  int GetOutputChannels() const;
  void SetOutputChannels(int value);
  // Shapes the boost curve through the compressor's range routine.
  void SetKnots(const std::vector<double>& values);

 private:
  Tfastmix_filter* FUpDownMixer = nullptr;  // borrowed: the chain owns the stages
  Taudioformat_filter* FOutFormat = nullptr;
  Taudioformat_filter* FInFormat = nullptr;
  Tresample_filter* FResampler = nullptr;
  Tcompressor_filter* FCompressor = nullptr;
};

}  // namespace zel
