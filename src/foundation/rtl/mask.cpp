/*
 * Turns a wildcard mask into a list of tokens once, then matches names against that list. Mask and
 * name are both expanded to code points first, so a token other than the star stands for exactly
 * one character. The constructor rejects malformed sets, which leaves Matches with nothing to
 * report but true or false.
 */
#include "foundation/rtl/mask.h"

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

std::u32string CodePoints(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);  // broken sequences are U+FFFD already
  std::u32string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. Without this, "?" would match only half of such a character.
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

char32_t Lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
char32_t Upper(char32_t c) {
  return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

[[noreturn]] void InvalidMask(std::string_view mask, size_t position) {
  Raise<EMaskException>("'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(position) +
                        ")");
}

}  // namespace

TMask::TMask(std::string_view mask) {
  const std::u32string m = CodePoints(mask);
  size_t i = 0;
  while (i < m.size()) {
    const char32_t c = m[i++];
    TToken t{};
    if (c == '*') {
      if (!FTokens.empty() && FTokens.back().Kind == TToken::tkStar) continue;  // "**" is "*"
      t.Kind = TToken::tkStar;
    } else if (c == '?') {
      t.Kind = TToken::tkAny;
    } else if (c == '[') {
      // The "[" is already consumed, so this index equals its position counted from 1: for "ab["
      // the message says 3.
      const size_t open = i;
      t.Kind = TToken::tkSet;
      if (i < m.size() && m[i] == '!') {
        t.Negated = true;
        ++i;
      }
      // The first "]" ends the set, so it cannot be a member, and "[]" and "[!]" count as empty.
      while (i < m.size() && m[i] != ']') {
        TRange r{m[i], m[i]};
        // A "-" forms a range only between two members; in "[a-]" it is a plain member beside "a".
        if (i + 2 < m.size() && m[i + 1] == '-' && m[i + 2] != ']') {
          r.High = m[i + 2];
          if (r.High < r.Low) InvalidMask(mask, i + 1);
          i += 3;
        } else {
          ++i;
        }
        t.Ranges.push_back(r);
      }
      if (i >= m.size() || t.Ranges.empty()) InvalidMask(mask, open);
      ++i;  // the "]"
    } else {
      t.Kind = TToken::tkLiteral;
      t.Char = c;
    }
    FTokens.push_back(std::move(t));
  }
}

bool TMask::TokenMatches(const TToken& t, char32_t c) const {
  switch (t.Kind) {
    case TToken::tkAny:
      return true;
    case TToken::tkLiteral:
      return Lower(t.Char) == Lower(c);
    case TToken::tkSet: {
      bool in = false;
      for (const TRange& r : t.Ranges) {
        // The range ends keep the case of the mask, so both forms of the character are tried: "C"
        // falls in "[a-f]" through "c", and "c" in "[A-F]" through "C".
        const char32_t lo = Lower(c), up = Upper(c);
        if ((lo >= r.Low && lo <= r.High) || (up >= r.Low && up <= r.High)) {
          in = true;
          break;
        }
      }
      return in != t.Negated;
    }
    case TToken::tkStar:
      break;
  }
  return false;
}

bool TMask::Matches(std::string_view name) const {
  const std::u32string s = CodePoints(name);
  const size_t m = FTokens.size();
  size_t ni = 0, ti = 0;
  size_t starToken = m, starName = 0;  // last "*" seen, and where its run ends for now
  // Every token but "*" takes one character, so backtracking to the last "*" suffices.
  while (ni < s.size()) {
    if (ti < m && FTokens[ti].Kind == TToken::tkStar) {
      starToken = ti++;
      starName = ni;
    } else if (ti < m && TokenMatches(FTokens[ti], s[ni])) {
      ++ti;
      ++ni;
    } else if (starToken < m) {
      // Lets the star take one more character and retries the tokens after it. With "*ab" and
      // "aab", "b" fails at the second "a", so matching resumes at "a" with the star holding one
      // character, and succeeds.
      ti = starToken + 1;
      ni = ++starName;
    } else {
      return false;
    }
  }
  while (ti < m && FTokens[ti].Kind == TToken::tkStar) ++ti;
  // Tokens left over here still need a character, so "a?" does not match "a".
  return ti == m;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  return TMask(mask).Matches(name);
}

}  // namespace zel
