#pragma once
// An INI file held in memory: sections of "key=value" lines, names compared without regard to
// ASCII case, section and key order kept as read or added. Reads UTF-16LE (and UTF-16BE)
// files with a byte-order mark and UTF-8 files with or without one; UpdateFile always writes
// UTF-16LE with a byte-order mark and CR LF line ends, atomically (a temporary file in the
// same folder, flushed, then renamed over the old one), so a failed write leaves the old file
// whole. Numbers and dates are read and written in the en-US form. One thread at a time.
//
// As in the class library, blanks around keys and values are dropped when reading, lines
// starting with ";" are comments (not kept), and lines outside a section or without "=" are
// ignored.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

class TStringList;

class TMemIniFile {
 public:
  // Files above this size are refused rather than read.
  static constexpr int64_t kMaxFileSize = 64 << 20;

  // Reads the file when it exists; raises EFileError when it exists but cannot be read or is
  // too large.
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }
  // Writes the whole content to FileName; raises EFileError on failure.
  void UpdateFile() const;

  // Replaces the content with the parsed text (UTF-8, or the bytes of a file as read).
  void SetText(std::string_view fileBytes);
  // The content as UTF-8 text with CR LF line ends, as UpdateFile writes it.
  std::string GetText() const;
  void Clear();

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view fallback) const;
  // Raises EIniFileException for text that a file line cannot hold (a line break anywhere,
  // "=" in the key, a key starting with "[" or ";", "]" ending a section name), so a write
  // never corrupts the file.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // Decimal or "$"/"0x" hexadecimal; fallback when missing or not a number.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t fallback) const;
  void WriteInteger(std::string_view section, std::string_view ident, int32_t value);
  int64_t ReadInt64(std::string_view section, std::string_view ident, int64_t fallback) const;
  void WriteInt64(std::string_view section, std::string_view ident, int64_t value);
  // Any integer (non-zero is true) or "true"/"false"; written as "1" or "0".
  bool ReadBool(std::string_view section, std::string_view ident, bool fallback) const;
  void WriteBool(std::string_view section, std::string_view ident, bool value);
  double ReadFloat(std::string_view section, std::string_view ident, double fallback) const;
  void WriteFloat(std::string_view section, std::string_view ident, double value);
  // The en-US date-and-time text ("3/5/2024 2:07:09 PM").
  TDateTime ReadDateTime(std::string_view section, std::string_view ident, TDateTime fallback) const;
  void WriteDateTime(std::string_view section, std::string_view ident, TDateTime value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // Replace the list's content: the keys of a section, the section names, or the section's
  // "key=value" lines, in file order.
  void ReadSection(std::string_view section, TStringList& keys) const;
  void ReadSections(TStringList& sections) const;
  void ReadSectionValues(std::string_view section, TStringList& lines) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);

 private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;  // file order; the first of equal keys is the one read
  };

  const TSection* FindSection(std::string_view name) const;
  TSection& AddSection(std::string_view name);
  const std::string* FindValue(std::string_view section, std::string_view ident) const;
  void Reindex();

  std::string FFileName;
  std::vector<TSection> FSections;                 // file order
  std::unordered_map<std::string, size_t> FIndex;  // lower-case name -> index in FSections
};

}  // namespace zel
