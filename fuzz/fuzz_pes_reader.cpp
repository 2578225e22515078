// Walks arbitrary bytes as an MPEG program stream the way the subtitle reader does: header,
// payload skipped, next header. Each result counts the run of headers that ends at the packet
// (it restarts after bytes it does not know), so it lies within the bytes consumed and the run
// begins with a start code; the payload it announces must lie inside the packet.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ffmpeg/pes_reader.h"
#include "foundation/rtl/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  for (;;) {
    const int64_t before = stream.GetPosition();
    zel::TPesHeader h;
    const int result = zel::read_pes_header(h, stream);
    const int64_t consumed = stream.GetPosition() - before;
    if (result == 0) break;
    if (h.payload_size < 0 || h.payload_size > 65535) std::abort();
    if (result != zel::PES_UNSUPPORTED) {
      if (result < 9 || result > consumed) std::abort();
      const uint8_t* run = data + (stream.GetPosition() - result);
      if (run[0] != 0 || run[1] != 0 || run[2] != 1) std::abort();
      if (h.pts != AV_NOPTS_VALUE && (h.pts < 0 || h.pts >= (int64_t{1} << 33))) std::abort();
      if (h.dts != AV_NOPTS_VALUE && (h.dts < 0 || h.dts >= (int64_t{1} << 33))) std::abort();
    }
    const int64_t skip = std::min<int64_t>(h.payload_size, stream.GetSize() - stream.GetPosition());
    stream.Seek(skip, zel::TSeekOrigin::soCurrent);
  }
  if (stream.GetPosition() != stream.GetSize()) std::abort();  // an end is reported only at the end
  return 0;
}
