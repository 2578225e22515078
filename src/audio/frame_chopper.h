#pragma once
// Processor filter: cuts planar data into frames of frame_size samples. Each full frame is
// posted; the output's handler takes it away (SetConsumedSamples). A handler that leaves the
// frame in place stops the cutting: the input not yet cut stays for the next call.

#include "audio/audio_processor_base.h"

namespace zel {

class TFrameChopper : public TAudioFilterBase {
  ZEL_PERSISTENT(TFrameChopper, TAudioFilterBase)
  static void Publish(TPublisher<TFrameChopper>& p) {
    p.Prop("frame_size", &TFrameChopper::Fframe_size, 1536);
  }

  TFrameChopper() = default;

  // Needs frame_size > 0 and planar input.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;
  // Pads a partial frame with zero samples and posts it.
  void Flush(TPersistent* sender) override;

  int32_t Fframe_size = 1536;  // samples
};

}  // namespace zel
