#pragma once
// Small routines for URLs, host names and file names taken from downloads, and the two
// regular-expression helpers of the network code (ignore case, dot matches line breaks,
// lazy quantifiers as PCRE has them). QtCore only; any thread.

#include <string>
#include <vector>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

class ESanitizeFileName;  // sanitize_file_name.h

// With exactly 3 labels, or with Always and more than 2, the last two labels; else the host.
std::string ShortenHost(const std::string& host, bool Always);
// Begins with "http" or "rtmp" (case-sensitive; "https" counts).
bool HasWebScheme(const std::string& text);
// Replaces every match; false with the text unchanged when the pattern is invalid.
bool RegexReplace(const std::string& pattern, const std::string& replacement, std::string& text);
// Appends each non-empty group 1..n of every match in order; false when the pattern is invalid.
bool RegexCollectGroups(const std::string& text, const std::string& pattern, std::vector<std::string>& list);
// The name after the last "/" (query dropped, at most 255 characters), or
// "unknown_file_name.ext" when the URL ends with "/" or nothing is left.
std::string FileNameFromUrl(const std::string& url, bool sanitize);
// HTML character references decoded (the text kept when one is invalid), the characters a
// file name cannot hold turned into one blank per run, trimmed; raises ESanitizeFileName when
// nothing is left.
std::string SanitizeFileName(const std::string& name);
std::string RemoveDots(const std::string& text);
// HTML character references (&amp; &#65; &#x41; ...) decoded; false when one is invalid.
bool DecodeHtmlReferences(const std::string& text, std::string& out);

}  // namespace zel
