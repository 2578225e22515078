#pragma once
// A plain stream over a POSIX file descriptor. Reads and writes are positional (pread/pwrite)
// at the stream's own position, so the descriptor's offset is never shared state.

#include <cstdint>

#include "foundation/rtl/stream.h"

namespace zel {

class THandleStream : public TStream {
 public:
  explicit THandleStream(int aHandle) : FHandle(aHandle) {}

  // Both answer -1 when nothing could be moved (a bad descriptor, an I/O error).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // -1 for a negative or overflowing position, or a bad descriptor.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // -1 when the descriptor cannot be asked.
  int64_t GetSize() override;
  // Truncates or extends the file; the position stays. EStreamError on failure.
  void SetSize(int64_t newSize) override;
  // From the file system's map of the file's holes, where it keeps one.
  int64_t DataFrom(int64_t offset) override;

  int Handle() const { return FHandle; }

 protected:
  int FHandle;            // not owned
  int64_t FPosition = 0;  // bytes
};

}  // namespace zel
