/*
 * Parses and builds big-endian binary files in one in-memory byte vector. For reading, LoadFrom or
 * SetData fills the vector and the read calls move a cursor through it, each checking the
 * remaining length through Take before touching a byte. For writing, BeginWrite empties the same
 * vector and the write calls append to its end without using the cursor, so starting a write
 * discards whatever was loaded. Lengths and addresses not yet known are reserved with
 * WritePlaceholder and filled in by PatchLongWord before SaveTo hands the bytes to a stream.
 */
#include "bluray/hex_file_buffer.h"

#include <algorithm>

#include "bluray/hd_byte_collection.h"
#include "foundation/rtl/stream.h"
#include "streams/zel_file_stream.h"

namespace zel {

bool THexFileBuffer::LoadFrom(TStream& stream) {
  FAnsiBuffer.clear();
  FPosition = 0;
  const int64_t size = stream.GetSize();
  // The size is checked before the resize, so an oversized stream is refused without allocating
  // for it.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) return false;
  FAnsiBuffer.resize(static_cast<size_t>(size));
  if (stream.Seek(0, TSeekOrigin::soBeginning) != 0 ||
      (size > 0 && stream.Read(FAnsiBuffer.data(), static_cast<int32_t>(size)) != size)) {
    // A short read leaves an empty buffer, not a partly filled one that could be parsed.
    FAnsiBuffer.clear();
    return false;
  }
  return true;
}

void THexFileBuffer::SetData(std::vector<uint8_t> data) {
  FAnsiBuffer = std::move(data);
  FPosition = 0;
}

// Only checks; the caller moves the cursor itself.
void THexFileBuffer::Take(uint64_t n) const {
  if (!Fits(FPosition, n)) RaiseHdTruncated();
}

void THexFileBuffer::Need(uint64_t count, uint64_t itemSize) const {
  // count and itemSize come from 32-bit fields at most, so the product fits in 64 bits.
  Take(count * itemSize);
}

void THexFileBuffer::NeedBefore(uint64_t end, uint64_t count, uint64_t itemSize) const {
  Need(count, itemSize);
  // Testing the cursor against end first keeps the unsigned subtraction from wrapping to a huge
  // remainder.
  if (FPosition > end || count * itemSize > end - FPosition) RaiseHdTruncated();
}

// A block is a four-byte length followed by that many bytes: start 40 with length 100 ends at 144.
// Blocks must come in ascending order without overlap, which previousEnd carries from call to
// call; it changes only once the block is accepted.
void THexFileBuffer::EnterBlock(uint64_t start, uint64_t& previousEnd) {
  if (start < previousEnd) RaiseHdTruncated();
  FPosition = start;
  const uint64_t end = start + 4 + ReadLongWord();
  if (end > Size()) RaiseHdTruncated();
  // Back to the length field, so the caller's parser reads it again as the block's first value.
  FPosition = start;
  previousEnd = end;
}

uint8_t THexFileBuffer::ReadByte() {
  Take(1);
  return FAnsiBuffer[FPosition++];
}

uint16_t THexFileBuffer::ReadWord() {
  Take(2);
  const uint8_t* p = &FAnsiBuffer[FPosition];
  FPosition += 2;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t THexFileBuffer::ReadLongWord() {
  Take(4);
  const uint8_t* p = &FAnsiBuffer[FPosition];
  FPosition += 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void THexFileBuffer::ReadBytes(int64_t n, THDByteCollection& collection) {
  // Cleared before the length check, so a zero or negative n gives an empty collection.
  collection.Clear();
  if (n <= 0) return;
  Take(static_cast<uint64_t>(n));
  const auto first = FAnsiBuffer.begin() + static_cast<ptrdiff_t>(FPosition);
  collection.Bytes().assign(first, first + n);
  FPosition += static_cast<uint64_t>(n);
}

std::string THexFileBuffer::ReadText(int64_t n) {
  if (n <= 0) return {};
  Take(static_cast<uint64_t>(n));
  const auto first = FAnsiBuffer.begin() + static_cast<ptrdiff_t>(FPosition);
  FPosition += static_cast<uint64_t>(n);
  return std::string(first, first + n);
}

// The count is in bits but the cursor moves by whole bytes: 32 moves it by 4.
void THexFileBuffer::SkipBits(uint64_t n) {
  Take(n / 8);
  FPosition += n / 8;
}

void THexFileBuffer::BeginWrite() {
  FAnsiBuffer.clear();
  FPosition = 0;
}

void THexFileBuffer::WriteByte(uint8_t value) {
  FAnsiBuffer.push_back(value);
}

void THexFileBuffer::WriteWord(uint16_t value) {
  FAnsiBuffer.push_back(static_cast<uint8_t>(value >> 8));
  FAnsiBuffer.push_back(static_cast<uint8_t>(value));
}

void THexFileBuffer::WriteLongWord(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) FAnsiBuffer.push_back(static_cast<uint8_t>(value >> shift));
}

void THexFileBuffer::WriteBytes(const THDByteCollection& collection, int count) {
  const auto& bytes = collection.Bytes();
  size_t n = bytes.size();
  if (count >= 0 && static_cast<size_t>(count) == bytes.size()) n = static_cast<size_t>(count);
  FAnsiBuffer.insert(FAnsiBuffer.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
}

void THexFileBuffer::WriteRaw(const std::vector<uint8_t>& bytes) {
  FAnsiBuffer.insert(FAnsiBuffer.end(), bytes.begin(), bytes.end());
}

void THexFileBuffer::WriteText(std::string_view text) {
  FAnsiBuffer.insert(FAnsiBuffer.end(), text.begin(), text.end());
}

// Fills exactly n bytes: "ABC" with n 5 gives three letters and two zeros, and longer text is cut.
void THexFileBuffer::WriteFixedText(std::string_view text, size_t n) {
  const std::string_view head = text.substr(0, n);
  FAnsiBuffer.insert(FAnsiBuffer.end(), head.begin(), head.end());
  FAnsiBuffer.insert(FAnsiBuffer.end(), n - head.size(), uint8_t{0});
}

void THexFileBuffer::WriteZeroBits(uint64_t n) {
  FAnsiBuffer.insert(FAnsiBuffer.end(), static_cast<size_t>(n / 8), uint8_t{0});
}

uint32_t THexFileBuffer::WritePlaceholder() {
  const uint32_t at = WritePosition();
  WriteLongWord(0);
  return at;
}

void THexFileBuffer::PatchLongWord(uint32_t position, uint32_t value) {
  ZEL_ASSERT(uint64_t{position} + 4 <= FAnsiBuffer.size(), "address patched outside the written file");
  for (int i = 0; i < 4; ++i) FAnsiBuffer[position + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Pads relative to start, not to the file: from 10 to 17 is 7 bytes, so one zero is added and 8
// returned.
uint32_t THexFileBuffer::AlignFrom(uint32_t start) {
  while ((WritePosition() - start) % 4 != 0) WriteByte(0);
  return WritePosition() - start;
}

bool THexFileBuffer::SaveTo(TStream& stream) const {
  const size_t n = FAnsiBuffer.size();
  // An empty buffer counts as success without a write.
  return n == 0 || stream.Write(FAnsiBuffer.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool SaveHexFileBuffer(const THexFileBuffer& buffer, const std::string& path) {
  TZelFileStream file(path, false, FILE_ACCESS_READ | FILE_ACCESS_WRITE, TFileDisposition::fdCreateAlways);
  return file.Opened() && buffer.SaveTo(file);
}

}  // namespace zel
