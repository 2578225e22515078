// Reads arbitrary bytes as a clip-information file. Whatever loads must answer one of the
// loader's results; a file that loads is written, and what we write must load again with the
// same result and be written again byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluray/hd_clip_information_file.h"
#include "foundation/rtl/stream.h"

namespace {
std::vector<uint8_t> Save(zel::THdClipInformationFile& clip, uint16_t& result) {
  zel::TMemoryStream out;
  result = clip.save(out);
  return out.Data();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool maps : {true, false}) {
    zel::TMemoryStream in(std::vector<uint8_t>(data, data + size));
    zel::THdClipInformationFile clip;
    const uint16_t result = clip.Load(in, maps);
    switch (result) {
      case zel::hdrOk:
      case zel::hdrClipInfOtherExtension:
        break;
      case zel::hdrMalformed:
      case zel::hdrClipInfWrongType:
      case zel::hdrClipInfUnknownCoding:
        continue;
      default:
        std::abort();
    }
    // Entry points found by time and by packet stay inside the map.
    for (int i = 0; i < clip.blkCPI().Count(); ++i) {
      const zel::THDEntryPointsCollection& points = clip.blkCPI().Items(i)->EntryPointsCollection;
      for (int k = 0; k < points.Count(); k += 1 + points.Count() / 8) {
        const int byPts = points.GetByPTS(points.GetItem(k).PTSEPStart);
        const int bySpn = points.GetBySPN(points.GetItem(k).SPNEPStart);
        if (byPts < 0 || byPts >= points.Count() || bySpn < 0 || bySpn >= points.Count()) std::abort();
      }
    }
    uint16_t saved = 0;
    const std::vector<uint8_t> first = Save(clip, saved);
    // A stream without attribute layout (its result may be hidden behind 64) is never written.
    if (!clip.blkProgramInfo().AllCodingTypesKnown()) {
      if (saved != zel::hdrClipInfUnknownCodingOnSave || !first.empty()) std::abort();
      continue;
    }
    if (saved != zel::hdrOk) std::abort();
    zel::TMemoryStream again(first);
    zel::THdClipInformationFile back;
    if (back.Load(again, true) != zel::hdrOk) std::abort();
    zel::THdClipInformationFile twice;
    zel::TMemoryStream third(Save(back, saved));
    if (twice.Load(third, true) != zel::hdrOk) std::abort();
    if (Save(twice, saved) != Save(back, saved)) std::abort();
  }
  return 0;
}
