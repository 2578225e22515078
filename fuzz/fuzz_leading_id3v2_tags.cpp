// Walks arbitrary bytes as the ID3v2 tags a file begins with. The walk never raises, and what
// it answers stays within the bytes given and its bound: the run ends inside the stream (at 0
// without a tag), the count of frames stops one past the tag reader's bound, and the stream is
// handed back from its start (a sanitizer report or a trap is a fault).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/rtl/stream.h"
#include "streams/leading_id3v2_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  TMemoryStream s(std::vector<uint8_t>(data, data + size));
  const TLeadingID3v2Tags run = WalkLeadingID3v2Tags(s);
  if (run.End < 0 || run.End > int64_t(size) || (run.Tags == 0) != (run.End == 0) || run.Tags < 0 ||
      run.Frames < 0 || run.Frames > kMaxTagFrames + 1 || s.GetPosition() != 0)
    __builtin_trap();
  return 0;
}
