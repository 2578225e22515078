#pragma once
// Attributes of an audio stream: presentation type and sampling frequency (4-bit codes) and a
// three-letter language code.

#include <cstdint>
#include <string>

#include "bluray/stream_attribute_type.h"

namespace zel {

class TStreamAttributeAudio : public TStreamAttributeType {
  ZEL_PERSISTENT(TStreamAttributeAudio, TStreamAttributeType)
  static void Publish(TPublisher<TStreamAttributeAudio>& p) {
    using C = TStreamAttributeAudio;
    p.Prop("AudioLanguageCode", &C::AudioLanguageCode)
        .Prop("AudioPresentationType", &C::AudioPresentationType)
        .Prop("SamplingFrequency", &C::SamplingFrequency);
  }

  TStreamAttributeAudio() = default;

  std::string AudioLanguageCode;
  uint8_t AudioPresentationType = 0;
  uint8_t SamplingFrequency = 0;

  std::string AudioPresentationTypeToString() const;
  std::string SamplingFrequencyToString() const;
};

}  // namespace zel
