#include "player/common/shown_text.h"

namespace zel {

std::string ShortenedForDisplay(std::string_view text, size_t maxChars) {
  if (text.size() <= maxChars) return std::string(text);  // a character is at least one byte
  // Where each character starts: any byte but a continuation byte (10xxxxxx).
  auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (!starts(text[i])) continue;
    if (chars == (maxChars ? maxChars - 1 : 0)) cut = i;
    if (++chars > maxChars) return std::string(text.substr(0, cut)) + "\u2026";
  }
  return std::string(text);
}

}  // namespace zel
