/*
 * Supplies the transfer loops and position arithmetic that streams share, and a stream over a
 * growable byte vector. The base class builds whole-buffer transfers, copying and a default size
 * on the virtual Read, Write and Seek. The memory stream keeps one position for both reading and
 * writing.
 */
#include "foundation/rtl/stream.h"
#include "foundation/rtl/exception_fwd.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zel {

bool SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size, int64_t& target) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position; break;
    case TSeekOrigin::soEnd: base = size; break;
  }
  // The sum overflows only when both operands have the same sign, so the sign of offset tells
  // which limit to saturate to: base 10 with offset INT64_MAX gives INT64_MAX.
  if (!__builtin_add_overflow(base, offset, &target)) return true;
  target = offset < 0 ? INT64_MIN : INT64_MAX;
  return false;
}

int64_t TStream::GetSize() {
  // Measures by seeking to the end, then puts the caller's position back.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  Raise<EStreamError>("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count, so 3221225472 bytes are asked for as 2147483647 and then
    // 1073741825.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    const int32_t got = Read(p, chunk);
    // A short read just loops again; only zero or a negative result is a failure.
    if (got <= 0) Raise<EReadError>("Stream read error");
    p += got;
    count -= got;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    const int32_t put = Write(p, chunk);
    if (put <= 0) Raise<EWriteError>("Stream write error");
    p += put;
    count -= put;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const int64_t total = count;
  // At most 1 MiB is held at a time, so 2.5 MiB moves in three rounds.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition >= GetSize()) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, GetSize() - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  // With 4 bytes stored and the position at 10, writing 2 bytes resizes to 12 and leaves bytes 4
  // to 9 zero.
  if (end > GetSize()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = 0;
  // A refused seek leaves the position as it was.
  if (!SeekTarget(offset, origin, FPosition, GetSize(), pos) || pos < 0) return -1;
  FPosition = pos;  // past the end is allowed; a write there fills the gap with zeros
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) Raise<EStreamError>("Invalid stream size");
  FData.resize(static_cast<size_t>(newSize));
  FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

}  // namespace zel
