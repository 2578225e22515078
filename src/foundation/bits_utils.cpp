/*
 * Moves bit fields between integers and a byte buffer in pieces that stay within one byte, so a
 * field may start at any bit. The reader and the writer take their bounds from Init, which must
 * run first, and then advance their own position; running out of bits ends a call early instead of
 * failing. WriteBitsLsbFirst keeps no state and checks no bound.
 */
#include "foundation/bits_utils.h"

#include <algorithm>

namespace zel {

namespace {

// A reader or writer set up without a buffer holds no bits, so nothing dereferences null.
int32_t UsableSize(const void* data, int32_t sizeInBits) {
  return data ? std::max(sizeInBits, 0) : 0;
}

int ClampCount(int n) {
  return std::clamp(n, 0, 32);
}

}  // namespace

void TBitReader::Init(const uint8_t* buffer, int32_t sizeInBits) {
  data = buffer;
  valid = buffer != nullptr;
  size = UsableSize(buffer, sizeInBits);
  position = 0;
}

uint32_t TBitReader::ReadBit() {
  if (position >= size) return 0;
  const uint32_t bit = (data[position >> 3] >> (7 - (position & 7))) & 1u;
  ++position;
  return bit;
}

uint32_t TBitReader::ReadBits(int n) {
  n = ClampCount(n);
  uint32_t value = 0;
  while (n > 0 && position < size) {
    const int offset = position & 7;
    // The piece ends with the field, the byte or the buffer, whichever comes first: 5 bits from
    // position 6 are read as 2 bits, then 3 from the top of the next byte.
    const int chunk = std::min({n, 8 - offset, size - position});
    const uint32_t bits = (data[position >> 3] >> (8 - offset - chunk)) & ((1u << chunk) - 1u);
    value = (value << chunk) | bits;  // chunk is at most 8 bits
    position += chunk;
    n -= chunk;
  }
  return value;
}

int TBitReader::ReadBytes(uint8_t* destination, int count) {
  int written = 0;
  while (written < count && position < size) destination[written++] = static_cast<uint8_t>(ReadBits(8));
  return written;
}

void TBitReader::SkipBits(int n) {
  // The sum is taken in 64 bits so a large n cannot overflow; a negative n moves back, at most to
  // bit 0.
  position = static_cast<int32_t>(std::clamp<int64_t>(int64_t{position} + n, 0, size));
}

void TBitReader::AlignToByte() {
  position = static_cast<int32_t>(std::min<int64_t>((int64_t{position} + 7) & ~int64_t{7}, size));
}

void TBitWriter::Init(uint8_t* buffer, int32_t sizeInBits) {
  data = buffer;
  valid = buffer != nullptr;
  size = UsableSize(buffer, sizeInBits);
  position = 0;
}

void TBitWriter::WriteBits(uint32_t value, int n) {
  n = ClampCount(n);
  while (n > 0 && position < size) {
    const int offset = position & 7;
    const int chunk = std::min({n, 8 - offset, size - position});
    const uint32_t bits = (value >> (n - chunk)) & ((1u << chunk) - 1u);
    const int shift = 8 - offset - chunk;
    const uint8_t mask = static_cast<uint8_t>(((1u << chunk) - 1u) << shift);
    uint8_t& byte = data[position >> 3];
    byte = static_cast<uint8_t>((byte & ~mask) | (bits << shift));
    position += chunk;
    n -= chunk;
  }
}

void WriteBitsLsbFirst(uint8_t* buffer, uint32_t bitOffset, uint32_t value, int n) {
  n = ClampCount(n);
  while (n > 0) {
    const int offset = static_cast<int>(bitOffset & 7);
    const int chunk = std::min(n, 8 - offset);
    const uint8_t mask = static_cast<uint8_t>(((1u << chunk) - 1u) << offset);
    uint8_t& byte = buffer[bitOffset >> 3];
    // Shifted bits above the piece are cut by the mask; the next round writes them from bit 0 of
    // the next byte.
    byte = static_cast<uint8_t>((byte & ~mask) | ((value << offset) & mask));
    value = chunk >= 32 ? 0 : value >> chunk;
    bitOffset += static_cast<uint32_t>(chunk);
    n -= chunk;
  }
}

}  // namespace zel
