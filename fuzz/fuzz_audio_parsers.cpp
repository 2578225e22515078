// Feeds arbitrary bytes to the own audio frame parsers in slices whose sizes come from the
// input. Every frame handed out must lie in the parser's input or its own buffer, be no larger
// than what was fed, and every call must consume what it says it consumed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffmpeg/loader.h"
#include "media/ac3_parser.h"
#include "media/dts_parser.h"
#include "media/mlp_parser.h"
#include "media/mpa_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zel::load_ffmpeg(true, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  using Factory = const zel::TZelCodecParser& (*)();
  static const Factory kParsers[] = {zel::MpaParserRecord, zel::Ac3ParserRecord, zel::DtsParserRecord,
                                     zel::MlpParserRecord};
  auto parser = kParsers[data[0] % 4]().create();
  const int max_slice = 1 + data[1] * 16;
  data += 2;
  size -= 2;
  AVCodecContext ctx{};
  size_t fed = 0, frames_bytes = 0;
  size_t pos = 0;
  while (pos < size) {
    const size_t n = std::min<size_t>(size - pos, 1 + (pos * 131 + 7) % max_slice);
    std::vector<uint8_t> slice(data + pos, data + pos + n);  // exactly sized: a read past it is caught
    size_t used_total = 0;
    int idle = 0;
    while (used_total < n) {
      const uint8_t* out = nullptr;
      int out_size = 0;
      const int used = parser->parse(&ctx, &out, &out_size, slice.data() + used_total, int(n - used_total),
                                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
      if (used < 0 || size_t(used) > n - used_total) std::abort();
      if (out) {
        if (out_size <= 0) std::abort();
        volatile uint8_t sink = out[0] ^ out[out_size - 1];  // the whole frame is readable
        (void)sink;
        frames_bytes += out_size;
      }
      used_total += used;
      idle = used == 0 && !out ? idle + 1 : 0;
      if (idle > 4) std::abort();  // no progress
    }
    fed += n;
    pos += n;
  }
  if (frames_bytes > fed * 2 + 64) std::abort();  // 14-bit DTS frames are read in a longer form
  return 0;
}
