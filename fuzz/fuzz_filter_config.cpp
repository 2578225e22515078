// Configures the player's audio chain with arbitrary text (the settings a user may edit in the
// registry file), then runs blocks of audio through it. First byte: bit 0 enables the
// compressor, bits 1-3 choose the input sample format, bits 4-7 the channel count; the rest is
// the configuration text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/gp_audio_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string config(reinterpret_cast<const char*>(data + 1), size - 1);

  zel::TGpAudioFilter chain;
  chain.SetOutputChannels(2);
  chain.Compressor()->SetEnabled(mode & 1);
  chain.SetConfig(config);
  (void)chain.GetConfig();
  zel::TStringList lines;
  chain.read_configuration(lines);

  static const int32_t kFormats[] = {zel::SAMPLE_FMT_U8,   zel::SAMPLE_FMT_S16, zel::SAMPLE_FMT_S32,
                                     zel::SAMPLE_FMT_FLT,  zel::SAMPLE_FMT_DBL, zel::SAMPLE_FMT_S16P,
                                     zel::SAMPLE_FMT_FLTP, zel::SAMPLE_FMT_DBLP};
  for (int block = 0; block < 2; ++block) {
    zel::TAudioSampleBase in;
    in.sample_format = kFormats[(mode >> 1) & 7];
    in.sample_rate = 44100;
    in.channel_count = 1 + (mode >> 4) % 8;
    in.timestamp = block * 0.1;
    std::vector<uint8_t*> planes;
    constexpr int kFrames = 441;
    if (!in.alloc_samples(planes, kFrames)) std::abort();
    for (uint8_t* p : planes)
      if (p) std::memset(p, 0x11, static_cast<size_t>(in.plane_bytesize()));
    zel::TAudioSampleBase* out = chain.process(in);
    if (out && out != &in) out->delete_samples(-1, true);
  }
  return 0;
}
