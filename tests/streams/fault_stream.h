#pragma once
// A memory stream whose reads can fail (-1) or stop short from a given position on: the two
// ways a damaged file or disc answers.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/rtl/stream.h"

namespace zel::testing_files {

class TFaultStream : public TStream {
 public:
  explicit TFaultStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

  int64_t FailFrom = INT64_MAX;   // reads that reach this byte answer -1 when they start there
  int64_t ShortFrom = INT64_MAX;  // reads stop before this byte; from it on they answer 0
  int Reads = 0;
  int64_t BytesRead = 0;  // bytes handed out by Read

  int32_t Read(void* buffer, int32_t count) override {
    ++Reads;
    if (count <= 0) return 0;
    if (FPos >= FailFrom) return -1;
    const int64_t end =
        std::min({FPos + int64_t{count}, static_cast<int64_t>(FData.size()), ShortFrom, FailFrom});
    if (end <= FPos) return 0;
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(end - FPos));
    const auto n = static_cast<int32_t>(end - FPos);
    FPos = end;
    BytesRead += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (FPos + count > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(FPos + count));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? FPos
                                                            : static_cast<int64_t>(FData.size());
    if (base + offset < 0) return -1;
    FPos = base + offset;
    return FPos;
  }
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }

  std::vector<uint8_t> FData;
  int64_t FPos = 0;
};

}  // namespace zel::testing_files
