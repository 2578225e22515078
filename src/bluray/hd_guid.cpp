/*
 * Creates random identifiers and converts them to and from their braced text form. ToString and
 * FromString share one layout, with bytes in array order and the high digit first, so a text
 * written by one is read back by the other.
 */
#include "bluray/hd_guid.h"

#include <cctype>
#include <random>

namespace zel {

TGuid TGuid::NewGuid() {
  // One engine per thread, seeded at first use, needs no lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  TGuid g;
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = engine();
    for (int b = 0; b < 8; ++b) g.Bytes[i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  // The upper four bits are replaced: 0xFF becomes 0x4F.
  g.Bytes[6] = static_cast<uint8_t>((g.Bytes[6] & 0x0F) | 0x40);  // version 4
  g.Bytes[8] = static_cast<uint8_t>((g.Bytes[8] & 0x3F) | 0x80);  // variant 1
  return g;
}

const TGuid& TGuid::Null() {
  static const TGuid null;
  return null;
}

bool TGuid::IsNull() const {
  return *this == Null();
}

std::string TGuid::ToString() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes fall at text positions 8, 13, 18 and 23, which FromString tests.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[Bytes[i] >> 4];
    s += kHex[Bytes[i] & 15];
  }
  return s + "}";
}

bool TGuid::FromString(std::string_view text, TGuid& guid) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  // 32 digits and 4 dashes, which keeps nibble / 2 below 16.
  if (text.size() != 36) return false;
  TGuid g;
  int nibble = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    g.Bytes[nibble / 2] = static_cast<uint8_t>(g.Bytes[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  guid = g;
  return true;
}

}  // namespace zel
