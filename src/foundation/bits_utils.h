#pragma once
// Bit fields over a caller's byte buffer: read and written most significant bit first (bitmap
// subtitles, parsers), or written least significant bit first (the playback engine).
// The records own no memory; each is used by one thread at a time.

#include <cstdint>

namespace zel {

// Reads past the end give zeros (one bit) or a short value (several bits); the position never
// passes the size.
struct TBitReader {
  bool valid = false;             // data is not null
  const uint8_t* data = nullptr;  // borrowed
  int32_t size = 0;               // bits
  int32_t position = 0;           // next bit, 0 = most significant bit of the first byte

  void Init(const uint8_t* buffer, int32_t sizeInBits);
  uint32_t ReadBit();
  // n bits (at most 32), most significant first; at the end only the bits read so far,
  // right-aligned.
  uint32_t ReadBits(int n);
  // Up to count bytes while bits remain (the last may be short); returns the bytes written.
  int ReadBytes(uint8_t* destination, int count);
  void SkipBit() { SkipBits(1); }
  void SkipBits(int n);
  void AlignToByte();
  int32_t Position() const { return position; }
};

// Writes keep the bits of each touched byte that lie outside the field, and stop at the size.
struct TBitWriter {
  bool valid = false;       // data is not null
  uint8_t* data = nullptr;  // borrowed, modified in place
  int32_t size = 0;         // bits
  int32_t position = 0;     // bits

  void Init(uint8_t* buffer, int32_t sizeInBits);
  // The low n bits (at most 32) of value, most significant first.
  void WriteBits(uint32_t value, int n);
};

// The low n bits (at most 32) of value from bit offset on, least significant first; bit k of
// the buffer is bit (k mod 8) of byte k div 8. The caller guarantees the buffer holds
// offset + n bits.
void WriteBitsLsbFirst(uint8_t* buffer, uint32_t bitOffset, uint32_t value, int n);

}  // namespace zel
