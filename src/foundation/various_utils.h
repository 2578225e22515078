#pragma once
// Small routines that many subsystems share: a format that never fails, named templates
// whose parameters a translation may reorder, size and duration texts, version texts, file
// comparison, recursive file search, path helpers, UTC conversion, stream strings, byte order
// and alignment, EBML variable-size integers and debug output. None keeps state; any thread
// may call them (the UTC conversions read the C library's time zone).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"

namespace zel {

class TStream;
class TStringList;

// Format(fmt, args), or fmt itself unchanged when formatting fails. Never raises.
std::string SafeFormat(std::string_view fmt, std::span<const TVarRec> args);
inline std::string SafeFormat(std::string_view fmt, std::initializer_list<TVarRec> args) {
  return SafeFormat(fmt, std::span<const TVarRec>(args.begin(), args.size()));
}

// From pos, skips to the next `open`, then returns what lies up to the next `close` (or the
// end) and leaves pos after the close. Empty, with pos at the end, when no `open` follows.
std::string ExtractDelimited(std::string_view text, size_t& pos, char open, char close);

// A named template: "{appName, fileName} {appName} - {fileName}". The leading list in braces
// names the values in order; the body after it gets "{name}" replaced by the value of that
// name (empty when there are fewer values). The template comes back unchanged when it has no
// list. Values are inserted in one pass and never read again, so a value holding "{name}"
// stays as it is.
std::string FormatNamed(std::string_view tmpl, const std::vector<std::string>& values);
// Adds tmpl to the process log, translated whole and filled with values (texts from outside,
// each kept to its line).
inline void AddLogComposed(TLog_Kind kind, std::string_view tmpl, const std::vector<std::string>& values) {
  AddLogComposed(kind, tmpl, values, &FormatNamed);
}

// The path without the last "." of its file name and what follows; unchanged when the file
// name has no "."; a dot in a folder name never counts.
std::string RemoveExtension(std::string_view path);
// ASCII case of 8-bit text; other bytes unchanged.
char AnsiLowerChar(char c);
void AnsiUpperInPlace(std::string& s);

// 0 equal; 1 equal over the shorter length and a is shorter; 2 the same with b shorter;
// 3 a byte differs, or either file is missing. Raises EInOutError when a read fails.
int CompareFiles(const std::string& a, const std::string& b);

// A text as its count of UTF-16 code units (4 bytes, little-endian), then the UTF-16LE
// units. True when everything was written / read; on a failed read s is unchanged.
bool WriteStreamString(TStream& stream, std::string_view s);
bool ReadStreamString(TStream& stream, std::string& s);

// True when the n bytes at a and b are equal (true for n = 0).
bool SameBytes(const void* a, const void* b, size_t n);
// low <= value < high.
inline bool InRangeU(uint32_t value, uint32_t low, uint32_t high) {
  return low <= value && value < high;
}

// A packed version as "a.b.c.d": bits 31-24, 23-16, 15-10 and 9-0.
std::string VersionToStr(uint32_t version);
// Compares the numbers of two version texts in turn ("1.2" equals "1.2.0"); the result is
// the first difference (a's number minus b's), 0 when all agree.
int CompareVersionStrings(std::string_view a, std::string_view b);
// "0.5 Mb." below one mebibyte (two significant digits), else whole mebibytes ("3072 Mb.").
std::string FormatSizeMb(uint64_t bytes);

// Adds to list the regular files (or links to them) of folder matching mask (without regard
// to case; "*.*" matches every name), then, when recursive, walks the sub-folders (names not
// starting with "."; symbolic links to folders are not followed) in name order. counter counts the folders
// entered (the caller starts it at 0); with maxFolders >= 1 the walk stops at that count.
// Files are added only in folders that pass the filter: an empty folderFilter passes all;
// filterMode 0: the folder path starts with it; 1: its first occurrence ends the folder
// path; any other: the folder path contains it, without regard to case. Folder paths end
// with "/".
void FindFilesRecursive(TStringList& list, const std::string& folder, std::string_view mask, int maxFolders,
                        bool recursive, int filterMode, std::string_view folderFilter, int& counter);

// value rounded up to a multiple of a power-of-two alignment.
inline uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}
inline uint64_t AlignUp64(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}
// Arithmetic right shift by count mod 32.
inline int32_t ShiftRightArith(int32_t value, int count) {
  return value >> (count & 31);
}
inline uint32_t Swap32(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint16_t Swap16(uint16_t v) {
  return __builtin_bswap16(v);
}
// Byte-swaps n 16-bit words from src to dst (which may be the same buffer).
void SwapWords16(const void* src, void* dst, size_t n);
// True when the first n bytes at p are zero; true for n <= 0.
bool IsZeroBuffer(const void* p, int64_t n);

// Local time to UTC and back, each date with the offset in force on that date (daylight
// saving included). 0 stays 0; a value that is no date comes back unchanged.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);
TDateTime NowUtc();

// Path relative to base ("/" separators; "\" read as "/") when it lies below base, else the
// path itself. Case counts, as it does in Linux file names.
std::string MakeRelativePath(std::string_view base, std::string_view path);
// Path made absolute against base when it is relative, with "." and ".." parts resolved
// ("\" read as "/"). A path starting with "/" or a drive ("C:/") is taken as it stands; the
// root and a drive are never removed by "..". Empty for an empty path.
std::string MakeAbsolutePath(std::string_view base, std::string_view path);

// Clears list, then adds the items of s split at "," and "|", A-Z lowered, empty items
// dropped (blanks kept). Returns the item count.
int SplitNameList(TStringList& list, std::string_view s);

// A line of debug output: into the process log at debug level (LK_DBG_1), not onto standard
// error, which is kept for what a user must see. DebugOutFmt raises EConvertError on a bad
// format.
void DebugOut(std::string_view s);
void DebugOutFmt(std::string_view fmt, std::initializer_list<TVarRec> args);

// "h:mm:ss" and "m:ss" (minutes not limited to 59) of a duration in seconds.
std::string SecondsToHMS(double seconds);
std::string SecondsToMS(double seconds);

// Reads the EBML variable-size integer at p, without reading at or past end. The count of
// leading zero bits of the first byte gives the length (0x80-0xFE: 1 byte ... 0x01: 8 bytes,
// 0x00: 9 bytes); the length marker is removed from the value and the following bytes are
// appended big-endian. False when the bytes end before the integer does (length = the
// length it needed, or 0 for no byte at all) or for the reserved first byte 0xFF (length 1).
bool ReadEbmlVarInt(const uint8_t* p, const uint8_t* end, uint64_t& value, int& length);

}  // namespace zel
