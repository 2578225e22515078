/*
 * Turns the stored audio codes into display text by passing each one to a lookup from
 * display_texts.h.
 */
#include "bluray/stream_attribute_audio.h"

#include "bluray/display_texts.h"

namespace zel {

std::string TStreamAttributeAudio::AudioPresentationTypeToString() const {
  return AudioPresentationTypeText(AudioPresentationType);
}
std::string TStreamAttributeAudio::SamplingFrequencyToString() const {
  return SamplingFrequencyText(SamplingFrequency);
}

}  // namespace zel
