// Feeds arbitrary bytes to the AC-3 and DTS burst packers in splits taken from the input, and
// checks that the buffers stay bounded and only whole bursts come out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/spdif_burst_packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the split sizes.
  unsigned split = data[0] | 1u;
  data += 1;
  size -= 1;
  for (auto kind : {zel::TSpdifBurstPacker::skAc3, zel::TSpdifBurstPacker::skDts}) {
    zel::TSpdifBurstPacker packer(kind);
    std::vector<uint8_t> out;
    size_t at = 0;
    unsigned state = split;
    while (at < size) {
      state = state * 1103515245u + 12345u;
      const size_t n = std::min<size_t>(size - at, 1 + (state >> 16) % 3000);
      packer.Push(data + at, n, out);
      if (packer.buffered() > zel::TSpdifBurstPacker::kMaxBuffered) std::abort();
      if (out.size() % 2048 != 0) std::abort();
      at += n;
      out.clear();
    }
  }
  return 0;
}
