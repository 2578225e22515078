#pragma once
// Texts from files (item names, tags, disc names) shown in window titles and hints: a file can
// hold a name of any length, and a title or hint of a megabyte costs the window system and
// the user everything. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// The most characters of a file's text shown in one title or hint line.
constexpr size_t kMaxShownChars = 256;

// text when it has at most maxChars characters (code points); else its first maxChars - 1
// characters and "…". Cuts between characters, never inside one.
std::string ShortenedForDisplay(std::string_view text, size_t maxChars = kMaxShownChars);

}  // namespace zel
