/*
 * Builds the fixed five-stage chain and forwards the player's settings to the stage concerned.
 * Planar conversion has to come before mixing, because the mixer skips blocks that are not planar
 * float. The setters reach the stages through borrowed pointers kept beside the chain, not by
 * searching it.
 */
#include "audio/gp_audio_filter.h"

#include <memory>

namespace zel {

namespace {

template <class F>
F* AddStage(Tfilter_chain& chain, std::unique_ptr<F> filter) {
  // Taken before the move empties filter; the pointer is good only as long as the chain keeps the
  // stage.
  F* f = filter.get();
  chain.Add(std::move(filter));
  return f;
}

}  // namespace

TGpAudioFilter::TGpAudioFilter() {
  auto in = std::make_unique<Taudioformat_filter>();
  in->Setauto_config(true);
  in->Setsample_fmt(SAMPLE_FMT_FLTP);
  FInFormat = AddStage(*this, std::move(in));

  auto resampler = std::make_unique<Tresample_filter>();
  resampler->Setauto_config(true);
  FResampler = AddStage(*this, std::move(resampler));

  auto mixer = std::make_unique<Tfastmix_filter>();
  mixer->Setauto_config(true);
  FUpDownMixer = AddStage(*this, std::move(mixer));

  auto compressor = std::make_unique<Tcompressor_filter>();
  compressor->SetEnabled(false);
  FCompressor = AddStage(*this, std::move(compressor));

  auto out = std::make_unique<Taudioformat_filter>();
  out->Setauto_config(true);
  out->Setsample_fmt(SAMPLE_FMT_FLT);
  FOutFormat = AddStage(*this, std::move(out));
}

int TGpAudioFilter::GetSampleRate() const {
  // The constructor fills this pointer, so it is null only after SetResampler has been given null.
  if (!FResampler) RaiseAssertion("unable to find resampler filter", __FILE__, __LINE__);
  return FResampler->Getsample_rate();
}

void TGpAudioFilter::SetSampleRate(int value) {
  if (!FResampler) RaiseAssertion("unable to find resampler filter", __FILE__, __LINE__);
  FResampler->Setsample_rate(value);
}

int TGpAudioFilter::GetOutputChannels() const {
  if (!FUpDownMixer) RaiseAssertion("unable to find fast mixer filter", __FILE__, __LINE__);
  return FUpDownMixer->Getoutput_channels();
}

void TGpAudioFilter::SetOutputChannels(int value) {
  if (!FUpDownMixer) RaiseAssertion("unable to find fast mixer filter", __FILE__, __LINE__);
  FUpDownMixer->Setoutput_channels(value);
}

void TGpAudioFilter::SetKnots(const std::vector<double>& values) {
  // Without a compressor the values are dropped silently, unlike the rate and channel settings,
  // which raise.
  if (FCompressor) FCompressor->CompressRange(values);
}

}  // namespace zel
