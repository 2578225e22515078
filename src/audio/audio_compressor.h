#pragma once
// Processor filter: automatic gain control on planar float. Each window's level picks a target
// gain on the knot curve (the player compressor's TKnotArray); the gain moves toward it at
// limited rates, is capped at max_gaindB, and scales the window. Input shorter than a window
// waits for more, or for Flush.

#include <memory>

#include "audio/audio_kernels.h"
#include "audio/audio_processor_base.h"
#include "audio/compressor_filter.h"

namespace zel {

class TAudioCompressor : public TAudioFilterBase {
  ZEL_PERSISTENT(TAudioCompressor, TAudioFilterBase)
  static void Publish(TPublisher<TAudioCompressor>& p) {
    using T = TAudioCompressor;
    p.Prop("use_original_gain", &T::Fuse_original_gain, true)
        .Prop("gain_decr_ratedB", &T::Fgain_decr_ratedB, 3.0f)
        .Prop("original_gaindB", &T::Foriginal_gaindB, 0.0f)
        .Prop("max_gaindB", &T::Fmax_gaindB, 40.0f)
        .Prop("gain_incr_ratedB", &T::Fgain_incr_ratedB, 4.0f)
        .Prop("window_duration", &T::Fwindow_duration, int64_t{20000})
        .Prop("freeze_belowdB", &T::Ffreeze_below, -60.0f)
        .Prop("Knots", &T::FKnots);
  }

  TAudioCompressor();

  // True only for float planar on both sides; the settings take effect here.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;
  // Pads the waiting input to one window and filters it.
  void Flush(TPersistent* sender) override;

  void SetInstructionSets(TSseSupport sse) { Fkernels = MakeAudioKernels(sse); }
  float current_gain() const { return FCurrent_Gain; }  // dB
  int window_samples() const { return FWindow_nSample; }

  bool Fuse_original_gain = true;
  float Fgain_decr_ratedB = 3.0f;  // dB per second
  float Foriginal_gaindB = 0.0f;
  float Fmax_gaindB = 40.0f;
  float Fgain_incr_ratedB = 4.0f;    // dB per second
  int64_t Fwindow_duration = 20000;  // microseconds
  float Ffreeze_below = -60.0f;      // dB
  std::unique_ptr<TKnotArray> FKnots;

 private:
  TAudioKernels Fkernels = AudioKernels();
  float FCurrent_Gain = 0;  // dB
  bool FFirst_window_Received = false;
  int32_t FWindow_nSample = 0;
  float FGain_Incr_Per_Window = 0;  // dB
  float FGain_Decr_Per_Window = 0;  // dB
};

}  // namespace zel
