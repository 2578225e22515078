/*
 * Moves interleaved PCM into another channel order by copying each input channel's samples to the
 * output channel of the same definition, then posts the output.
 */
#include "audio/interleaved_audio_reorder.h"

#include <algorithm>
#include <cstring>

#include "audio/audioformat_converter.h"

namespace zel {

bool TInterleavedAudioReorder::Init(TAudioProcessor& processor) {
  TAudioIO& in = processor.Audio_In();
  if (!IsInterleavedPcmFormat(in.Fformat)) return false;
  TAudioFilterBase::Init(processor);
  TAudioIO& out = processor.Audio_Out();
  out.Setformat(in.Fformat);
  out.TakeLayout(in, in.buffer_size());
  SetByPass(false);
  return true;
}

void TInterleavedAudioReorder::Filter(TPersistent* sender) {
  if (!Fin_audio || !Fout_audio) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = in.sample_count();
  out.Grow(n);
  const int ss = in.sample_size();
  for (int i = 0; i < in.Count(); ++i) {
    const TAudioChannelBase* from = in.channel(i);
    // An input channel with no counterpart in the output is skipped. Samples are copied singly, ss
    // bytes each, because in interleaved data one channel's samples are not adjacent.
    if (const TAudioChannelBase* to = out.channel_def(from->fdefinition))
      for (int k = 0; k < n; ++k) std::memcpy(to->sample(k), from->sample(k), static_cast<size_t>(ss));
  }
  out.Setsample_count(n);
  in.Setsample_count(0);
  out.Post(this);
}

}  // namespace zel
