#pragma once
// A bit array for packing and unpacking bit fields of up to 32 bits: one cell per bit, a
// number's most significant bit in its lowest-numbered cell, cells at or beyond Size reading
// as the fill value.

#include <array>
#include <cstdint>
#include <string>

namespace zel {

class TBinaryNumber {
 public:
  static constexpr int kCells = 32768;

  explicit TBinaryNumber(uint8_t vPadding = 0) : FPadding(vPadding) {}

  int Size() const { return FSize; }
  // Size 0; the cells keep their bits but read as the fill value.
  void Reset() { FSize = 0; }
  // The low endBit - startBit + 1 bits of Value into cells startBit .. endBit, most
  // significant first. Nothing for endBit < startBit or cells outside 0 .. kCells - 1.
  void SetNumber(int startBit, int endBit, uint32_t Value);
  uint32_t GetNumber(int startBit, int endBit) const;
  uint8_t GetBinArrayBit(int index) const;
  void SetBinArrayBit(int index, uint8_t value);
  bool GetBinArrayBitAsBoolean(int index) const { return GetBinArrayBit(index) == 1; }
  void SetBinArrayBitAsBoolean(int index, bool value) { SetBinArrayBit(index, value ? 1 : 0); }
  // The digit of every cell of the range, with a blank after each digit whose distance from
  // startBit is a multiple of 4.
  std::string GetBitString(int startBit, int endBit) const;

 private:
  int32_t FSize = 0;
  uint8_t FPadding;
  std::array<uint8_t, kCells> FBinArray{};
};

}  // namespace zel
