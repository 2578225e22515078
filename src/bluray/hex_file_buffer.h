#pragma once
// The one byte-buffer reader and writer of the navigation files: big-endian fields read at a
// running position from a file held whole in memory, and appended to a growing buffer whose
// forward addresses are patched once the whole file is built.
//
// No read passes the data: a read beyond the end raises EHdTruncated, which the file loaders
// turn into their malformed-file result (21). Positions and lengths are summed in 64 bits, so
// a length near 2^32 cannot wrap past a check.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

class TStream;
class THDByteCollection;
class EHdTruncated;  // hd_truncated.h

// Raises EHdTruncated (defined in hd_truncated.cpp, so a reader that raises it needs no class
// definition).
[[noreturn]] void RaiseHdTruncated();

class THexFileBuffer {
 public:
  // Larger navigation files are refused: real ones stay far below (the largest, a clip's
  // entry-point map, holds some hundred kilobytes).
  static constexpr uint64_t kMaxFileSize = 64ull << 20;

  // --- Reading

  // Reads the whole stream from position 0. False when it is larger than kMaxFileSize or a
  // read fails; the buffer is then empty.
  bool LoadFrom(TStream& stream);
  void SetData(std::vector<uint8_t> data);
  const std::vector<uint8_t>& Data() const { return FAnsiBuffer; }
  uint64_t Size() const { return FAnsiBuffer.size(); }

  uint64_t Position() const { return FPosition; }
  // Any position may be set; reading there raises when it lies past the data.
  void SetPosition(uint64_t position) { FPosition = position; }
  // True when length bytes from position lie inside the data.
  bool Fits(uint64_t position, uint64_t length) const {
    return position <= Size() && length <= Size() - position;
  }
  // Raises EHdTruncated unless count items of itemSize bytes follow the position: a count read
  // from the file is checked against the bytes it needs before anything is built from it.
  void Need(uint64_t count, uint64_t itemSize) const;
  // The same inside a block: raises unless count items of itemSize bytes lie between the
  // position and end (and inside the data).
  void NeedBefore(uint64_t end, uint64_t count, uint64_t itemSize) const;

  // For the blocks of a file, which follow each other and never overlap: raises unless a block
  // at start (its 32-bit length field first) begins at or after previousEnd and ends inside the
  // data; then positions at start and moves previousEnd to the block's end.
  void EnterBlock(uint64_t start, uint64_t& previousEnd);

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadLongWord();
  // Replaces the collection's bytes with the next n bytes (none for n <= 0).
  void ReadBytes(int64_t n, THDByteCollection& collection);
  // n bytes as n characters of codes 0 to 255 (Latin-1 in the text, one char per byte).
  std::string ReadText(int64_t n);
  // Skips n / 8 bytes of reserved bits.
  void SkipBits(uint64_t n);

  // --- Writing

  // Empties the buffer and starts writing at position 0.
  void BeginWrite();
  uint32_t WritePosition() const { return static_cast<uint32_t>(FAnsiBuffer.size()); }
  void WriteByte(uint8_t value);
  void WriteWord(uint16_t value);
  void WriteLongWord(uint32_t value);
  // The whole collection, or its first count bytes when count equals its size.
  void WriteBytes(const THDByteCollection& collection, int count = -1);
  void WriteRaw(const std::vector<uint8_t>& bytes);
  // The low 8 bits of every character.
  void WriteText(std::string_view text);
  // Exactly n bytes: the text cut to n characters or filled up with zero bytes (fixed-width
  // names and codes of the files).
  void WriteFixedText(std::string_view text, size_t n);
  // n / 8 zero bytes.
  void WriteZeroBits(uint64_t n);
  // Four zero bytes for an address known later; answers their position for PatchLongWord.
  uint32_t WritePlaceholder();
  void PatchLongWord(uint32_t position, uint32_t value);
  // Zero bytes until (position - start) is a multiple of 4; answers that distance.
  uint32_t AlignFrom(uint32_t start);

  // Writes the bytes built so far; false when the stream takes fewer.
  bool SaveTo(TStream& stream) const;

 private:
  void Take(uint64_t n) const;

  std::vector<uint8_t> FAnsiBuffer;
  uint64_t FPosition = 0;
};

// Creates or truncates the file at path and writes the buffer; false when that fails.
bool SaveHexFileBuffer(const THexFileBuffer& buffer, const std::string& path);

}  // namespace zel
