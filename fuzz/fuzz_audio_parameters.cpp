// Reads arbitrary text as the parameter lines of every audio processor filter, then checks that
// the lines written from what was read read back to the same lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_processor_base.h"

namespace {
const char* const kFilters[] = {"TAudioformatConverter", "TInterleavedAudioReorder",
                                "TFrameChopper",         "TAudioCompressor",
                                "TMatrixMixer",          "TAudioResampler"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (zel::RegisterAudioProcessorFilters(), true);
  (void)registered;
  std::vector<std::string> lines;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const char* name : kFilters) {
    auto filter = zel::AudioFilterFactory().GetFilter(name);
    if (!filter) std::abort();
    filter->SetParameters(lines);
    const std::vector<std::string> written = filter->GetParameters();
    auto again = zel::AudioFilterFactory().GetFilter(name);
    again->SetParameters(written);
    if (again->GetParameters() != written) std::abort();
  }
  return 0;
}
