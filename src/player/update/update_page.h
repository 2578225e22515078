#pragma once
// The update page and the local update file share one format: text lines, the newest entry
// first. A line is a version, a TAB and a date ("YYYY/MM/DD HH:NN:SS"), or a packed version in
// hexadecimal (8-bit major, 8-bit minor, 6-bit release, 10-bit build), "=" and a value.
// QtCore only; any thread.

#include <string>
#include <vector>

namespace zel {

// The version named by the first line that is not blank; empty when there is none.
std::string ReadVersionLine(const std::vector<std::string>& lines);
// Number by number: above 0 when a is newer, 0 when equal ("1.2" equals "1.2.0").
int CompareVersions(const std::string& a, const std::string& b);
// Lines of a text, split at CR/LF (a UTF-8 or UTF-16 byte-order mark decides the encoding,
// else UTF-8); utf16 tells which was read, so the file can be written back alike.
std::vector<std::string> SplitTextLines(const std::string& bytes, bool* utf16 = nullptr, bool* bom = nullptr);
// Puts "Version TAB Stamp" at the top of the update file when Version is newer than the file's
// first entry (a missing file counts as empty); false when the file stays untouched. The file
// is replaced whole; raises EFileError when it cannot be written.
bool WriteUpdateFile(const std::string& FileName, const std::string& Version, const std::string& Stamp);

}  // namespace zel
