/*
 * Moves numbers between integers and one-bit cells. SetNumber and GetNumber go through the
 * single-cell methods, which hold the range checks and the fill value.
 */
#include "bluray/binary_number.h"

namespace zel {

void TBinaryNumber::SetBinArrayBit(int index, uint8_t value) {
  if (index < 0 || index >= kCells) return;
  // Cells skipped over are filled first, because Reset leaves old bits in place and they would
  // show again once FSize grows past them.
  for (int i = FSize; i < index; ++i) FBinArray[static_cast<size_t>(i)] = FPadding;
  FBinArray[static_cast<size_t>(index)] = value;
  if (index >= FSize) FSize = index + 1;
}

uint8_t TBinaryNumber::GetBinArrayBit(int index) const {
  if (index < 0 || index >= FSize) return FPadding;
  return FBinArray[static_cast<size_t>(index)];
}

void TBinaryNumber::SetNumber(int startBit, int endBit, uint32_t Value) {
  if (endBit < startBit) return;
  for (int k = 0; k <= endBit - startBit; ++k)
    SetBinArrayBit(endBit - k, k < 32 ? static_cast<uint8_t>((Value >> k) & 1) : 0);
}

uint32_t TBinaryNumber::GetNumber(int startBit, int endBit) const {
  uint32_t result = 0;
  for (int i = startBit; i <= endBit; ++i) {
    const int weight = endBit - i;
    // In a range wider than 32 cells the leading ones are ignored.
    if (weight < 32) result += uint32_t{GetBinArrayBit(i)} << weight;
  }
  return result;
}

std::string TBinaryNumber::GetBitString(int startBit, int endBit) const {
  std::string s;
  for (int i = startBit; i <= endBit; ++i) {
    s += static_cast<char>('0' + GetBinArrayBit(i));
    if ((i - startBit) % 4 == 0) s += ' ';
  }
  return s;
}

}  // namespace zel
