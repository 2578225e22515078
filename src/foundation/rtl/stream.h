#pragma once
// The plain stream object: the base of file, memory and adapter streams. Sizes and positions
// are 64-bit; Read and Write move at most the count asked and return what moved.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// The position that Seek(offset, origin) names, saturated at the 64-bit limits; false when it
// overflowed. The caller decides what a negative or too large target means.
bool SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size, int64_t& target);

class TStream {
 public:
  virtual ~TStream() = default;

  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // New position, or -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);
  // The first position at or after offset that may hold data, past what the medium knows to be
  // holes (nothing stored: zeros when read); -1 when only holes follow. A stream that cannot
  // tell answers offset.
  virtual int64_t DataFrom(int64_t offset) { return offset; }
  // The file system the stream's bytes come from (the device of its file, as its open found it,
  // without asking the file system again); -1 when it has none or cannot tell.
  virtual int64_t DeviceId() { return -1; }
  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Fail with EReadError / EWriteError when fewer bytes moved than asked.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (the whole source from 0 when count is 0).
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over an owned, growable byte buffer.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;

  const std::vector<uint8_t>& Data() const { return FData; }
  uint8_t* Memory() { return FData.data(); }
  void Clear();

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace zel
