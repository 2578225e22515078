/*
 * Moves strings through a stream with a length in front. Counts above the int32 maximum are
 * refused in both directions, since the stream takes and returns signed 32-bit lengths. The reader
 * collects the bytes in a local string and hands it over only once complete, but a failed call
 * still leaves the stream position moved.
 */
#include "foundation/utf8_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zel {

bool WriteUtf8String(TStream& Stream, const std::string& S) {
  if (S.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto n = static_cast<uint32_t>(S.size());
  const uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
  if (Stream.Write(count, 4) != 4) return false;
  return n == 0 || Stream.Write(S.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool ReadUtf8String(TStream& Stream, std::string& S) {
  uint8_t count[4];
  if (Stream.Read(count, 4) != 4) return false;
  // The top byte is widened first: promoted to int, a value of 128 or more shifted by 24 would
  // reach the sign bit.
  const uint32_t n = count[0] | count[1] << 8 | count[2] << 16 | static_cast<uint32_t>(count[3]) << 24;
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
  // A corrupt count must not make us allocate more than the stream holds: grow as bytes arrive.
  constexpr uint32_t kChunk = 64 * 1024;
  std::string text;
  for (uint32_t done = 0; done < n;) {
    const uint32_t want = std::min(kChunk, n - done);
    text.resize(done + want);
    if (Stream.Read(text.data() + done, static_cast<int32_t>(want)) != static_cast<int32_t>(want))
      return false;
    done += want;
  }
  S = std::move(text);
  return true;
}

}  // namespace zel
