/*
 * Trims, splits and escapes byte strings without regard to locale. The trimming functions return
 * views into the caller's text, and the line visitors pass such views to a callback, so nothing is
 * copied. EscapeControlCharacters alone builds a new string.
 */
#include "foundation/rtl/text_utils.h"

namespace zel {

std::string_view Trim(std::string_view text, std::string_view chars) {
  const size_t b = text.find_first_not_of(chars);
  // Nothing but trimmed characters: the result is an empty view at the end of the text.
  if (b == std::string_view::npos) return text.substr(text.size());
  return text.substr(b, text.find_last_not_of(chars) - b + 1);
}

std::string_view TrimLeft(std::string_view text, std::string_view chars) {
  const size_t b = text.find_first_not_of(chars);
  return text.substr(b == std::string_view::npos ? text.size() : b);
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  const size_t e = text.find_last_not_of(chars);
  return text.substr(0, e == std::string_view::npos ? 0 : e + 1);
}

std::string_view TrimSpaceAndControl(std::string_view text) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
  // UTF-8 letters would be trimmed.
  auto spaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && spaceOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && spaceOrControl(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ForEachLine(std::string_view text, const std::function<void(std::string_view line)>& visit) {
  size_t p = 0;
  while (p < text.size()) {
    const size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    visit(text.substr(start, p - start));
    // CR and then LF are taken as one break, while LF followed by CR makes two, with an empty line
    // between them.
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  }
}

void ForEachNameValueLine(std::string_view text,
                          const std::function<void(std::string_view name, std::string_view value)>& visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    // An empty line has no "=", so the first test keeps line[0] from being read on it.
    if (eq == std::string_view::npos || line[0] == '#') continue;
    visit(line.substr(0, eq), line.substr(eq + 1));
  }
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. A backslash isn't doubled,
    // so the result is for reading, not for decoding.
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // High half first: byte 0x1B becomes "\x1B".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace zel
