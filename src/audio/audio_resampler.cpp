/*
 * Converts float audio from one channel set's sample rate to another's, channel by channel, with
 * one shared polyphase resampler. Init has to succeed with differing rates before Filter or Flush
 * do any work, since both return at once while the resampler is null. Filter posts the output
 * itself, and Flush reuses Filter to push out the end of a stream.
 */
#include "audio/audio_resampler.h"

#include <algorithm>

namespace zel {

bool TAudioResampler::Init(TAudioProcessor& processor) {
  // Dropped first, so that a refused Init leaves Filter and Flush idle.
  FResample.reset();
  TAudioIO& in = processor.Audio_In();
  TAudioIO& out = processor.Audio_Out();
  if (in.Fformat != AD_LINEAR32F || out.Fformat != AD_LINEAR32F) return false;
  if (in.Fsample_rate <= 0 || out.Fsample_rate <= 0) return false;
  TAudioFilterBase::Init(processor);
  out.AssignChannelMap(in);
  if (out.Fsample_rate == in.Fsample_rate) {
    SetByPass(true);
    in.Setown_buffer(false);
    out.Setown_buffer(false);
    return true;
  }
  FResample = std::make_unique<TPolyphaseResampler>();
  FResample->init(out.Fsample_rate, in.Fsample_rate, 16, 10, false, 1.0, 12);
  in.Setown_buffer(true);
  in.Grow(std::max(in.buffer_size(), 1));
  out.Setown_buffer(true);
  out.Grow(std::max(out.buffer_size(), 1));
  SetByPass(false);
  return true;
}

void TAudioResampler::Filter(TPersistent* sender) {
  if (!FResample || !Fin_audio || !Fout_audio) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  // Widened before the multiplication, then truncated: 1000 samples from 44100 to 48000 Hz give
  // room for 1088.
  const int room = static_cast<int>(int64_t{in.sample_count()} * out.Fsample_rate / in.Fsample_rate);
  out.Grow(room);
  int produced = room;
  int consumed = 0;
  const int channels = std::min(in.Count(), out.Count());
  for (int c = 0; c < channels; ++c) {
    const auto* src = reinterpret_cast<const float*>(in.channel(c)->sample(0));
    auto* dst = reinterpret_cast<float*>(out.channel(c)->sample(0));
    // Every channel starts from the same position; the last one moves it on.
    produced = FResample->resample(src, dst, in.sample_count(), consumed, produced, c == channels - 1);
  }
  // Without channels nothing was written, so the estimate must not be announced as data.
  if (channels == 0) produced = 0;
  if (consumed > 0) in.SetConsumedSamples(consumed);
  out.Setsample_count(produced);
  out.Post(this);
}

void TAudioResampler::Flush(TPersistent* sender) {
  if (!FResample || !Fin_audio || Fin_audio->sample_count() == 0) return;
  Fin_audio->FillSamples(FResample->filterbank_window_size());
  Filter(sender);
  Fin_audio->Setsample_count(0);
}

}  // namespace zel
