#pragma once
// The 80-bit extended floating-point value as the settings files and the registry keep it:
// 10 bytes in memory order (64-bit mantissa with its explicit integer bit, then sign and
// 15-bit exponent), so 100.0 is 00 00 00 00 00 00 00 C8 05 40. Converted by hand so the
// bytes do not depend on the compiler's long double. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

using TExtendedBytes = std::array<uint8_t, 10>;

// Exact for every double, infinities and NaN included.
TExtendedBytes ExtendedFromDouble(double value);
// Rounds to the nearest double; values beyond double's range become infinities, tiny ones zero.
double DoubleFromExtended(const TExtendedBytes& bytes);

// The 20 upper-case hexadecimal digits of the bytes, in memory order.
std::string ExtendedToHex(const TExtendedBytes& bytes);
// False unless text is exactly 20 hexadecimal digits (either case).
bool ExtendedFromHex(std::string_view text, TExtendedBytes& bytes);

}  // namespace zel
