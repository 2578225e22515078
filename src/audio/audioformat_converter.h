#pragma once
// Processor filter: planar 32-bit float to and from the interleaved PCM formats (8-bit signed
// and unsigned, 16, 24 and 32-bit integers in both byte orders, 32 and 64-bit float). Float
// full scale is 1.0; integer results are rounded to nearest (halves to even) and clamped.
// Samples are matched by channel definition. 24-bit little-endian is least significant byte
// first, big-endian most significant first.

#include "audio/audio_kernels.h"
#include "audio/audio_processor_base.h"

namespace zel {

class TAudioformatConverter : public TAudioFilterBase {
  ZEL_PERSISTENT(TAudioformatConverter, TAudioFilterBase)

  TAudioformatConverter() = default;

  // Chooses the conversion; false (nothing set) for any pair other than float planar to one of
  // the interleaved PCM formats or back.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;

  // The instruction sets the 16 and 32-bit conversions use (this processor's by default);
  // every choice gives the same values.
  void SetInstructionSets(TSseSupport sse) { Fsse = sse; }

 private:
  bool Fencode = false;                 // float planar to interleaved PCM, else back
  AUDIO_DATA_FORMAT Fpcm = AD_RAWDATA;  // the interleaved side's format
  TSseSupport Fsse = CpuInfo().SseSupport;
  TAudioOutputConverters Fconverters{};  // chosen by Init
};

// One sample of an interleaved PCM format to and from float (the plain rules).
void EncodePcmSample(AUDIO_DATA_FORMAT format, float value, uint8_t* dst);
float DecodePcmSample(AUDIO_DATA_FORMAT format, const uint8_t* src);
bool IsInterleavedPcmFormat(AUDIO_DATA_FORMAT format);

}  // namespace zel
