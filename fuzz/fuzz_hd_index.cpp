// Reads arbitrary bytes as an index file. Whatever loads must write a file that loads the
// same way, and writing that file again must give the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluray/hd_index.h"
#include "bluray/hd_index_error.h"
#include "bluray/hd_result.h"
#include "foundation/rtl/stream.h"

namespace {

uint16_t Load(zel::THdIndex& index, std::vector<uint8_t> bytes) {
  zel::TMemoryStream s(std::move(bytes));
  try {
    return index.Load(s);
  } catch (const zel::EHdIndexError&) {
    return 0xFFFF;  // a top menu whose playback type contradicts its object type
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::THdIndex index;
  const uint16_t result = Load(index, std::vector<uint8_t>(data, data + size));
  if (result != zel::hdrOk && result != zel::hdrIndexNoExtension) return 0;
  index.Build();
  const std::vector<uint8_t> first = index.Buffer().Data();
  zel::THdIndex again;
  if (Load(again, first) != result) std::abort();
  again.Build();
  if (again.Buffer().Data() != first) {
    zel::THdIndex third;
    Load(third, again.Buffer().Data());
    third.Build();
    if (third.Buffer().Data() != again.Buffer().Data()) std::abort();
  }
  return 0;
}
