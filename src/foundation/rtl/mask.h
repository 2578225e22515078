#pragma once
// File-name masks: "*" any run of characters, "?" one character, "[a-z0-9_]" one character
// of a set, "[!...]" one character outside it. Names and masks are UTF-8; matching counts
// characters, not bytes, and ignores ASCII case (so "*.VOB" matches "vts_01_1.vob").
// A TMask is read-only once built, so any thread may use it.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

class TMask {
 public:
  // Raises EMaskException for a mask that cannot be read (an open "[", an empty set or a
  // range whose ends are reversed).
  explicit TMask(std::string_view mask);
  bool Matches(std::string_view name) const;

 private:
  struct TRange {
    char32_t Low, High;
  };
  struct TToken {
    enum TKind { tkLiteral, tkAny, tkStar, tkSet } Kind;
    char32_t Char = 0;           // tkLiteral
    bool Negated = false;        // tkSet
    std::vector<TRange> Ranges;  // tkSet
  };
  bool TokenMatches(const TToken& t, char32_t c) const;

  std::vector<TToken> FTokens;
};

bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace zel
