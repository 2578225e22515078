#pragma once
// Text helpers of the language files: the hash of the validation keys, the quoted-literal
// form in which texts with line breaks are stored, and the check that a translation keeps the
// format specifiers of its original. Pure functions; any thread may call them.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Hash of the UTF-16LE bytes of s (two per code unit), a variant of lookup3 whose state
// starts at seed + 0xDEADBEEF without the length; 0 for the empty text.
uint32_t StringKeyHash(std::string_view s, uint32_t seed);

// s as a quoted literal: 'text', apostrophes doubled, control characters as #13#10 between
// quoted runs. The empty text gives ''.
std::string QuoteString(std::string_view s);
// Reads the quoted form back. A text that holds no quoted literal comes back as it stands.
std::string UnquoteString(std::string_view s);

// True when both texts hold the same sequence of format-specifier letters ("%s", "%.2d" ...),
// compared without regard to case.
bool SameFormatLetters(std::string_view a, std::string_view b);

}  // namespace zel
