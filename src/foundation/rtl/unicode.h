#pragma once
// UTF-8 is the text of the core; UTF-16 code units appear only where a file format or a hash
// needs them (language files, string hashes, stream strings).

#include <string>
#include <string_view>

namespace zel {

// Invalid UTF-8 sequences become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Appends the UTF-8 form of one code point (invalid ones as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// The text as valid UTF-8: bytes that are not UTF-8 become U+FFFD, the rest is unchanged.
std::string ValidUtf8(std::string_view text);

// ASCII-only case folding, for names of files and keys (never locale dependent).
char AsciiUpper(char c);
char AsciiLower(char c);
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace zel
