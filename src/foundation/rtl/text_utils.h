#pragma once
// Small text jobs shared by every subsystem: trimming, hexadecimal digits, the lines of
// shell-style variable files. Pure functions on bytes; any thread.

#include <functional>
#include <string>
#include <string_view>

namespace zel {

// Space and tab: what INI files and number texts allow around a value.
inline constexpr std::string_view kBlanks = " \t";
// Blanks and line ends: what text read line by line may carry around a value.
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// The text without any of `chars` at either end (or at its start only). The result views
// `text`: keep what it views alive.
std::string_view Trim(std::string_view text, std::string_view chars = kWhiteSpace);
std::string_view TrimLeft(std::string_view text, std::string_view chars = kWhiteSpace);
std::string_view TrimRight(std::string_view text, std::string_view chars = kWhiteSpace);
// The text without spaces and control characters (bytes 0 to 32) at either end: the trim of
// lists and values typed by users, where a stray control character is never meant.
std::string_view TrimSpaceAndControl(std::string_view text);

// Control characters (below 0x20, and 0x7F) written out as "\r", "\n", "\t" or "\xNN", so
// that a text from outside (an argument, a file name) keeps to one line of a log or list.
std::string EscapeControlCharacters(std::string_view text);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c);

// Calls visit(line) for each line of the text, lines ending at CR, LF or CR LF (the breaks
// left out). A break at the very end opens no further line; "" has no line.
void ForEachLine(std::string_view text, const std::function<void(std::string_view line)>& visit);

// The lines of a shell-style variable file (os-release, user-dirs.dirs): calls
// visit(name, value) for each line that holds a "=" and does not start with "#". The name is
// the text before the first "=" as it stands (blanks included); the value is the rest of the
// line, quotes, escapes and any "\r" of a CRLF file included, for the caller to read.
void ForEachNameValueLine(std::string_view text,
                          const std::function<void(std::string_view name, std::string_view value)>& visit);

}  // namespace zel
