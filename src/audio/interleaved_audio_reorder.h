#pragma once
// Processor filter: rewrites interleaved PCM into the output's channel order (set with the
// reorder operations of TAudioIO after Init), matching channels by definition.

#include "audio/audio_processor_base.h"

namespace zel {

class TInterleavedAudioReorder : public TAudioFilterBase {
  ZEL_PERSISTENT(TInterleavedAudioReorder, TAudioFilterBase)

  TInterleavedAudioReorder() = default;

  // Accepts the interleaved PCM formats only; the output takes the input's format, rate,
  // relation and channel map.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;
};

}  // namespace zel
