// Reads arbitrary bytes as a movie playlist file. Whatever loads must answer one of the
// loader's results; a playlist that loads is written, and what we write must load again and be
// written again byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluray/hd_play_list.h"
#include "foundation/rtl/stream.h"

namespace {
std::vector<uint8_t> Save(zel::THdPlayList& pl) {
  zel::TMemoryStream out;
  if (pl.Save(out) != zel::hdrOk) std::abort();
  return out.Data();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TMemoryStream in(std::vector<uint8_t>(data, data + size));
  zel::THdPlayList pl;
  const uint16_t result = pl.Load(in);
  switch (result) {
    case zel::hdrOk:
    case zel::hdrPlayListOtherExtension:
      break;
    case zel::hdrMalformed:
    case zel::hdrPlayListWrongType:
      return 0;
    default:
      std::abort();
  }
  pl.SetKeepAngles(true);
  const std::vector<uint8_t> first = Save(pl);
  zel::TMemoryStream again(first);
  zel::THdPlayList back;
  if (back.Load(again) != zel::hdrOk) std::abort();
  back.SetKeepAngles(true);
  zel::TMemoryStream third(Save(back));
  zel::THdPlayList twice;
  if (twice.Load(third) != zel::hdrOk) std::abort();
  twice.SetKeepAngles(true);
  if (Save(twice) != Save(back)) std::abort();
  return 0;
}
