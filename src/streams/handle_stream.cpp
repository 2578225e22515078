/*
 * Implements a stream on a POSIX descriptor that keeps its own position and passes it to each
 * pread and pwrite. Transfers loop until the request is met, the data ends or an error occurs, and
 * they advance the position only by what was really moved. Seek changes nothing but that position,
 * and asks for the size only when it counts from the end.
 */
#include "streams/handle_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

int32_t THandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (FHandle < 0) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(FHandle, p + done, static_cast<size_t>(count - done), FPosition + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes have moved gives a short count, so the caller still learns about
      // those bytes.
      if (done == 0) return -1;
      break;
    }
    if (got == 0) break;  // end of file
    done += static_cast<int32_t>(got);
  }
  FPosition += done;
  return done;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (FHandle < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(FHandle, p + done, static_cast<size_t>(count - done), FPosition + done);
    if (put < 0) {
      // A signal interrupted the call before any byte was written, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  FPosition += done;
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FHandle < 0) return -1;
  int64_t size = 0;
  if (origin == TSeekOrigin::soEnd && (size = GetSize()) < 0) return -1;  // fstat only when needed
  int64_t pos = 0;
  if (!SeekTarget(offset, origin, FPosition, size, pos) || pos < 0) return -1;
  FPosition = pos;
  return pos;
}

int64_t THandleStream::GetSize() {
  if (FHandle < 0) return -1;
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  // st_size does not hold the capacity of a block device, hence the seek to its end.
  if (S_ISBLK(st.st_mode)) {
    // A disc drive: the device's size is where reading stops.
    const off_t end = ::lseek(FHandle, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<int64_t>(end);
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t THandleStream::DataFrom(int64_t offset) {
  if (FHandle < 0 || offset < 0) return offset;
  // Moves the descriptor's offset, which no read or write here uses.
  const off_t data = ::lseek(FHandle, static_cast<off_t>(offset), SEEK_DATA);
  // With a hole over the first 1048576 bytes, offset 0 yields 1048576. Where the file system
  // cannot tell, the offset comes back unchanged and counts as data.
  if (data >= 0) return static_cast<int64_t>(data);
  return errno == ENXIO ? -1 : offset;  // past the last data, or no map
}

void THandleStream::SetSize(int64_t newSize) {
  if (newSize < 0) Raise<EStreamError>("Invalid stream size");
  if (FHandle < 0 || ::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    Raise<EStreamError>(fmt::format("Cannot set the stream size to {}: {}", newSize, ErrnoText(errno)));
}

}  // namespace zel
