/*
 * Gathers input of varying length in the output buffer and posts it whenever it holds exactly
 * Fframe_size samples. A remainder stays in the output between calls of Filter, until more input
 * completes it or Flush pads it. Init gives the output its format and layout, so it has to come
 * first.
 */
#include "audio/frame_chopper.h"

#include <algorithm>
#include <cstring>

namespace zel {

bool TFrameChopper::Init(TAudioProcessor& processor) {
  TAudioIO& in = processor.Audio_In();
  if (Fframe_size <= 0 || !in.planar()) return false;
  TAudioFilterBase::Init(processor);
  TAudioIO& out = processor.Audio_Out();
  out.Setformat(in.Fformat);
  out.TakeLayout(in, Fframe_size);
  SetByPass(false);
  return true;
}

void TFrameChopper::Filter(TPersistent* sender) {
  if (!Fin_audio || !Fout_audio) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  out.Grow(Fframe_size);
  const int ss = in.sample_size();
  int done = 0;
  const int total = in.sample_count();
  while (done < total) {
    // With frames of 1536 and 1000 samples already held, an input of 2000 first gives 536 and
    // posts; if the handler takes that frame, the other 1464 wait in the output.
    const int room = Fframe_size - out.sample_count();
    if (room <= 0) break;  // the handler kept the last frame: the rest waits for the next call
    const int n = std::min(total - done, room);
    for (int i = 0; i < in.Count(); ++i) {
      const TAudioChannelBase* from = in.channel(i);
      if (const TAudioChannelBase* to = out.channel_def(from->fdefinition))
        std::memcpy(to->sample(out.sample_count()), from->sample(done), static_cast<size_t>(n) * ss);
    }
    out.Setsample_count(out.sample_count() + n);
    done += n;
    if (out.sample_count() == Fframe_size) out.Post(this);
  }
  if (done == total)
    in.Setsample_count(0);
  else if (done > 0)
    in.SetConsumedSamples(done);
}

void TFrameChopper::Flush(TPersistent* sender) {
  if (!Fout_audio) return;
  TAudioIO& out = *Fout_audio;
  // An empty output posts nothing, and a full frame that the handler kept is not posted again.
  if (out.sample_count() > 0 && out.sample_count() < Fframe_size) {
    out.FillSamples(Fframe_size - out.sample_count());
    out.Post(this);
  }
}

}  // namespace zel
