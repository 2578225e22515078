// Reads arbitrary bytes as a "font.cache" file. The first byte chooses the form: odd takes
// the rest as the whole file; even wraps the rest as the body of a valid header (compressed as
// the writer does), so the record parser is reached without forging zlib streams. Damaged
// data must read as false or as a partial index, never crash or allocate by a forged count.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/rtl/stream.h"
#include "subtitles/font_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    const char head[16] = {'*', 'Z', 'E', 'L', ' ', 'F', 'O', 'N', 'T', ' ', 'C', 'A', 'C', 'H', 'E', '*'};
    file.assign(head, head + 16);
    const int32_t version = zel::TFont_Cache::kVersion, body = static_cast<int32_t>(size - 1);
    file.resize(24);
    std::memcpy(file.data() + 16, &version, 4);
    std::memcpy(file.data() + 20, &body, 4);
    uLongf n = compressBound(static_cast<uLong>(size - 1));
    file.resize(24 + n);
    if (compress2(file.data() + 24, &n, data + 1, static_cast<uLong>(size - 1), Z_DEFAULT_COMPRESSION) !=
        Z_OK)
      std::abort();
    file.resize(24 + n);
  }
  zel::TFont_Cache cache("/nonexistent/font.cache", {});
  zel::TMemoryStream s(std::move(file));
  cache.read_stream(s);
  // Whatever was kept must write and read back alike.
  zel::TMemoryStream out;
  if (!cache.write_stream(out)) std::abort();
  out.SetPosition(0);
  zel::TFont_Cache again("/nonexistent/font.cache", {});
  if (!again.read_stream(out) || again.Describe() != cache.Describe()) std::abort();
  return 0;
}
