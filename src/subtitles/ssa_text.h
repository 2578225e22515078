#pragma once
// Small readers and writers of SSA/ASS script text, shared by the SSA and text subtitle
// decoders. The text is 8-bit; readers work on a cursor into it and its end. Numbers are
// written with "." whatever the locale.
//
// Threads: any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The field names of a "Format:" line.
using Tssa_format_list = std::vector<std::string>;

// "h:mm:ss.cc" of the seconds rounded to centiseconds (negative times give 0:00:00.00).
std::string ssa_time_to_text(double seconds);
// An ASS time "h:mm:ss.cc" in centiseconds: -1 for a malformed text, -2 for a part out of range
// (hours from 10, minutes or seconds from 60). Blanks are skipped; "," or the end of the text
// ends the time, the cursor then stands on the "," (or on the character that failed).
int32_t ssa_read_time(const char*& cursor, const char* end);
// Skips blanks, line ends and lines that begin with ";".
void ssa_skip_blanks(const char*& cursor, const char* end);
// The rest of the line; its line end (CR LF, LF CR or one of them) is consumed.
std::string ssa_read_line(const char*& cursor, const char* end);
// A field up to "," (left in place), a line end (consumed) or the end; surrounding blanks removed.
std::string ssa_read_field(const char*& cursor, const char* end);
// The "," separated fields up to the end of the line, empty ones left out.
void ssa_read_format_list(const char*& cursor, const char* end, Tssa_format_list& list);

}  // namespace zel
