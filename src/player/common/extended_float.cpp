/*
 * Converts a double to the ten extended bytes and back by working on the bit fields directly, and
 * spells those bytes as hexadecimal text. Writing a number goes through ExtendedFromDouble and
 * then ExtendedToHex; reading goes through ExtendedFromHex and then DoubleFromExtended. The
 * functions share no state.
 */
#include "player/common/extended_float.h"

#include <bit>
#include <cmath>
#include <limits>

#include "foundation/rtl/text_utils.h"

namespace zel {

TExtendedBytes ExtendedFromDouble(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mantissa = 0;
  int exp80 = 0;
  if (exp == 0x7FF) {  // infinity or NaN
    exp80 = 0x7FFF;
    mantissa = (uint64_t{1} << 63) | (frac << 11);
  } else if (exp == 0) {
    // Zero leaves exponent and mantissa at 0, so only the sign bit tells -0.0 from 0.0.
    if (frac != 0) {                            // subnormal double: normal in the wider exponent
      // For the smallest subnormal frac is 1: 63 leading zeros give shift 52, exp80 becomes 15309
      // and the mantissa 2^63, which is 2^-1074 again.
      int shift = std::countl_zero(frac) - 11;  // bring the top bit to bit 52
      frac <<= shift;
      exp80 = 1 - 1023 - shift + 16383;
      mantissa = frac << 11;
    }
  } else {
    // Swaps the bias 1023 for 16383: 100.0 has exp 1029, which becomes 16389 (0x4005).
    exp80 = exp - 1023 + 16383;
    mantissa = (uint64_t{1} << 63) | (frac << 11);
  }
  const uint16_t top = static_cast<uint16_t>((negative ? 0x8000 : 0) | exp80);
  TExtendedBytes out{};
  for (int i = 0; i < 8; ++i) out[size_t(i)] = static_cast<uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<uint8_t>(top);
  out[9] = static_cast<uint8_t>(top >> 8);
  return out;
}

double DoubleFromExtended(const TExtendedBytes& bytes) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[size_t(i)];
  const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const bool negative = (top & 0x8000) != 0;
  const int exp80 = top & 0x7FFF;
  double magnitude;
  if (exp80 == 0x7FFF) {
    // The shift drops the explicit integer bit, so only the fraction decides between infinity and
    // NaN. A NaN's payload is not carried over.
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
  } else if (mantissa == 0) {
    magnitude = 0;
  } else {
    // ldexp rounds once to the nearest double (mantissa as double loses at most 11 bits
    // first; the settings only ever hold values that came from doubles, which are exact).
    magnitude = std::ldexp(static_cast<double>(mantissa), (exp80 == 0 ? 1 : exp80) - 16383 - 63);
  }
  return negative ? -magnitude : magnitude;
}

std::string ExtendedToHex(const TExtendedBytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// When this returns false, bytes may already be partly overwritten, so use them only after true.
bool ExtendedFromHex(std::string_view text, TExtendedBytes& bytes) {
  if (text.size() != 20) return false;
  for (size_t i = 0; i < 10; ++i) {
    const int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace zel
