#pragma once
// Hand-made navigation files for the tests: big-endian fields appended in file order, so a
// fixture reads like the layout tables it follows.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/stream.h"

namespace zel::test {

// A stream that says it is larger than any navigation file may be; reads count and give nothing.
class TOversizedStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override {
    ++reads;
    return 0;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t GetSize() override { return (int64_t{64} << 20) + 1; }
  int reads = 0;
};

struct TNavBytes {
  std::vector<uint8_t> v;

  TNavBytes& u8(uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  TNavBytes& u16(uint32_t x) { return u8(x >> 8).u8(x); }
  TNavBytes& u32(uint32_t x) { return u16(x >> 16).u16(x); }
  TNavBytes& text(std::string_view s) {
    for (char c : s) u8(static_cast<uint8_t>(c));
    return *this;
  }
  TNavBytes& zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  TNavBytes& bytes(const std::vector<uint8_t>& b) {
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  size_t size() const { return v.size(); }
  // Overwrites a 32-bit field written earlier.
  void patch32(size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
  }
};

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zel::test
