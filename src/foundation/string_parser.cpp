/*
 * Hashes, quotes, unquotes and compares short texts, keeping no state between calls. The hash
 * widens its text to UTF-16 first, then feeds the bytes through Mix in blocks of twelve and closes
 * with Final. Quoting and unquoting both walk the text once with a flag that tells whether they
 * are inside a quoted run. The format comparison reduces each text to its specifier letters and
 * compares the two lists, so order and number both count.
 */
#include "foundation/string_parser.h"

#include <vector>

#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

constexpr uint32_t Rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c, a ^= Rot(c, 4), c += b;
  b -= a, b ^= Rot(a, 6), a += c;
  c -= b, c ^= Rot(b, 8), b += a;
  a -= c, a ^= Rot(c, 16), c += b;
  b -= a, b ^= Rot(a, 19), a += c;
  c -= b, c ^= Rot(b, 4), b += a;
}

void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b, c -= Rot(b, 14);
  a ^= c, a -= Rot(c, 11);
  b ^= a, b -= Rot(a, 25);
  c ^= b, c -= Rot(b, 16);
  a ^= c, a -= Rot(c, 4);
  b ^= a, b -= Rot(a, 14);
  c ^= b, c -= Rot(b, 24);
}

uint32_t Word(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A percent sign toggles the specifier, so "%%d" yields nothing, while "%.2d" yields D because
// dots and digits leave it open. Collection stops at 255 letters; later ones do not affect the
// comparison.
std::vector<char> FormatLetters(std::string_view s) {
  std::vector<char> letters;
  bool spec = false;
  for (char c : s) {
    if (letters.size() >= 255) break;
    if (c == '%') {
      spec = !spec;
    } else if (c == '.' || IsDigit(c)) {
      // keeps the specifier open
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (spec) letters.push_back(AsciiUpper(c));
      spec = false;
    } else {
      spec = false;
    }
  }
  return letters;
}

}  // namespace

uint32_t StringKeyHash(std::string_view s, uint32_t seed) {
  const std::u16string units = Utf8ToUtf16(s);
  if (units.empty()) return 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(uint8_t(u & 0xFF));
    bytes.push_back(uint8_t(u >> 8));
  }
  uint32_t a = seed + 0xDEADBEEFu, b = a, c = a;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Strictly greater: a final block of exactly 12 bytes stays for the tail code and Final instead
  // of going through Mix.
  while (n > 12) {
    a += Word(p), b += Word(p + 4), c += Word(p + 8);
    Mix(a, b, c);
    p += 12, n -= 12;
  }
  uint32_t* slots[3] = {&a, &b, &c};
  int slot = 0;
  while (n >= 4) {
    *slots[slot++] += Word(p);
    p += 4, n -= 4;
  }
  if (n > 0) {
    uint32_t part = 0;
    // The byte count is even, so two bytes remain here at most. They join high byte first, unlike
    // Word: a lone "A" (41 00) adds 0x4100.
    for (size_t i = 0; i < n; ++i) part = part * 256 + p[i];
    *slots[slot] += part;
  }
  Final(a, b, c);
  return c;
}

std::string QuoteString(std::string_view s) {
  std::string out = "'";
  bool quoted = true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(c);
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      if (ch == '\'') out += '\'';
      out += ch;
    }
  }
  out += '\'';
  return out;
}

std::string UnquoteString(std::string_view s) {
  std::string out;
  bool quoted = false;
  char16_t highSurrogate = 0;
  auto appendCode = [&](uint32_t code) {
    if (code >= 0xD800 && code < 0xDC00) {
      highSurrogate = char16_t(code);
      return;
    }
    if (code >= 0xDC00 && code < 0xE000 && highSurrogate) {
      // Joins a surrogate pair given as two codes: #$D83D#$DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      AppendUtf8(out, 0x10000 + ((char32_t(highSurrogate) - 0xD800) << 10) + (code - 0xDC00));
    } else if (code < 0xD800 || code >= 0xE000) {
      AppendUtf8(out, code);
    }
    highSurrogate = 0;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') {
      // Only inside a run does a doubled apostrophe mean a literal one; outside, the first opens a
      // run and the second may close it.
      if (quoted && i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) < 32) break;
    if (quoted) {
      out += c;
      ++i;
      continue;
    }
    if (c == ' ' || c == '+') {
      ++i;
      continue;
    }
    if (c != '#') break;
    ++i;
    uint32_t code = 0;
    int digits = 0;
    if (i < s.size() && s[i] == '$') {
      ++i;
      while (digits < 4 && i < s.size() && HexDigitValue(s[i]) >= 0)
        code = code * 16 + HexDigitValue(s[i++]), ++digits;
    } else {
      while (digits < 5 && i < s.size() && IsDigit(s[i])) code = code * 10 + (s[i++] - '0'), ++digits;
    }
    if (digits == 0) break;
    appendCode(code);
  }
  // Nothing decoded means the input was no literal, except for '', which really stands for the
  // empty text.
  if (out.empty() && s != "''") return std::string(s);
  return out;
}

bool SameFormatLetters(std::string_view a, std::string_view b) {
  return FormatLetters(a) == FormatLetters(b);
}

}  // namespace zel
