#pragma once
// Processor filter: sample-rate conversion of planar float with the polyphase resampler
// (16 taps, 2^10 phases, Kaiser window beta 12). Equal rates pass through unchanged.

#include <memory>

#include "audio/audio_processor_base.h"
#include "audio/polyphase_resampler.h"

namespace zel {

class TAudioResampler : public TAudioFilterBase {
  ZEL_PERSISTENT(TAudioResampler, TAudioFilterBase)

  TAudioResampler() = default;

  // Float planar on both sides; the caller sets the output's rate beforehand.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;
  // Appends one filter length of zeros to the input, filters, and empties the input.
  void Flush(TPersistent* sender) override;
  void UnInit() override { FResample.reset(); }

  const TPolyphaseResampler* resampler() const { return FResample.get(); }

 private:
  std::unique_ptr<TPolyphaseResampler> FResample;  // null while bypassing
};

}  // namespace zel
