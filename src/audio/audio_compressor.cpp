/*
 * Cuts the input into whole windows, measures each window's level over all input channels, and
 * scales the matching output channels by a gain that follows the knot curve in limited steps. Init
 * must run first, because it turns durations and rates into samples and dB per window; until then
 * Filter and Flush return at once. The current gain and the first-window flag carry over from one
 * Filter call to the next. Flush fills up a short tail so that Filter can take it.
 */
#include "audio/audio_compressor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel {

TAudioCompressor::TAudioCompressor() : FKnots(std::make_unique<TKnotArray>(this)) {
  FKnots->build({-60.0f, 0.0f}, {40.0f, -10.0f});
}

bool TAudioCompressor::Init(TAudioProcessor& processor) {
  TAudioFilterBase::Init(processor);
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const bool ok = in.Fformat == AD_LINEAR32F && out.Fformat == AD_LINEAR32F;
  out.AssignChannelMap(in);
  out.Fsample_rate = in.Fsample_rate;
  const int64_t rate = std::max(in.Fsample_rate, 1);
  // Whole windows of a multiple of 4 samples; the duration follows the rounding.
  int64_t w = (std::clamp<int64_t>(Fwindow_duration, 1, 10000000) * rate + 999999) / 1000000;
  // Both steps round up: 20000 microseconds at 44100 Hz give 882 samples, then 884 as a multiple
  // of 4, and the duration becomes 20045.
  w = std::clamp<int64_t>((w + 3) / 4 * 4, 4, 1 << 24);
  FWindow_nSample = static_cast<int32_t>(w);
  Fwindow_duration = w * 1000000 / rate;
  in.Setown_buffer(true);
  in.Grow(FWindow_nSample);
  out.Setown_buffer(true);
  out.Grow(FWindow_nSample);
  // Computed from the rounded duration, so the rate per second holds: at 4 dB per second, a window
  // of 20000 microseconds may raise the gain by 0.08 dB.
  FGain_Incr_Per_Window =
      static_cast<float>(Fwindow_duration * static_cast<double>(Fgain_incr_ratedB) / 1000000.0);
  FGain_Decr_Per_Window =
      static_cast<float>(Fwindow_duration * static_cast<double>(Fgain_decr_ratedB) / 1000000.0);
  FCurrent_Gain = Fuse_original_gain ? Foriginal_gaindB : 0.0f;
  FFirst_window_Received = false;
  SetByPass(false);
  return ok;
}

void TAudioCompressor::Filter(TPersistent* sender) {
  if (!Fin_audio || !Fout_audio || FWindow_nSample <= 0) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int W = FWindow_nSample;
  const int windows = in.sample_count() / W;
  if (windows == 0) return;
  // Room is made before any plane pointer is taken, since growing a buffer can move it.
  out.Grow(windows * W);
  std::vector<const float*> src;
  std::vector<float*> dst;
  std::vector<const float*> all;
  for (int w = 0; w < windows; ++w) {
    src.clear();
    dst.clear();
    all.clear();
    for (int i = 0; i < in.Count(); ++i) {
      const auto* plane = reinterpret_cast<const float*>(in.channel(i)->sample(w * W));
      all.push_back(plane);
      if (const TAudioChannelBase* to = out.channel_def(in.channel(i)->fdefinition)) {
        src.push_back(plane);
        dst.push_back(reinterpret_cast<float*>(to->sample(w * W)));
      }
    }
    // Mean square over all channels and samples: 10 log10 of it is 20 log10 of the RMS.
    const double rms =
        all.empty() ? 0.0 : Fkernels.rms_level(all.data(), W, static_cast<int>(all.size()), 1.0);
    // Zero has no logarithm, so silence counts as -160 dB; with the default freeze level of -60 it
    // leaves the gain where it was.
    const float L = rms > 0 ? static_cast<float>(20.0 * std::log10(rms)) : -160.0f;
    if (L >= Ffreeze_below) {
      const float target = FKnots->target_gain(L);
      // Without an original gain, the first window loud enough to count jumps straight to its
      // target. After that the gain moves by steps, and min or max keeps the last step from
      // passing the target.
      if (Fuse_original_gain || FFirst_window_Received) {
        if (target > FCurrent_Gain)
          FCurrent_Gain = std::min(target, FCurrent_Gain + FGain_Incr_Per_Window);
        else
          FCurrent_Gain = std::max(target, FCurrent_Gain - FGain_Decr_Per_Window);
      } else {
        FCurrent_Gain = target;
      }
      FCurrent_Gain = std::min(FCurrent_Gain, Fmax_gaindB);
      FFirst_window_Received = true;
    }
    if (FCurrent_Gain == 0.0f) {
      for (size_t c = 0; c < src.size(); ++c) std::copy(src[c], src[c] + W, dst[c]);
    } else {
      Fkernels.gain_planes(src.data(), dst.data(), W, std::pow(10.0, FCurrent_Gain / 20.0),
                           static_cast<int>(src.size()));
    }
  }
  // A remainder shorter than a window stays in the input for the next call.
  if (windows * W == in.sample_count())
    in.Setsample_count(0);
  else
    in.SetConsumedSamples(windows * W);
  out.Setsample_count(windows * W);
  out.Post(this);
}

// With a window of 884 and 1000 samples waiting, 768 are added, and Filter sees exactly two
// windows.
void TAudioCompressor::Flush(TPersistent* sender) {
  if (!Fin_audio || Fin_audio->sample_count() == 0 || FWindow_nSample <= 0) return;
  const int rest = Fin_audio->sample_count() % FWindow_nSample;
  if (rest != 0) Fin_audio->FillSamples(FWindow_nSample - rest);
  Filter(sender);
}

}  // namespace zel
