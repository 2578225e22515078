/*
 * Keeps an INI file in memory as an ordered list of sections with ordered entries, and writes it
 * back only when UpdateFile is called. The constructor reads the bytes and SetText parses them;
 * the typed readers and writers convert to and from the stored strings through FindValue and
 * WriteString. FIndex maps each lower-cased section name to its position in FSections, so whatever
 * adds or removes a section must keep the two in step. Comments and lines that are not entries are
 * not stored, so saving drops them.
 */
#include "foundation/rtl/mem_ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName, int err) {
  Raise<EFileError>(what + " \"" + fileName + "\": " + ErrnoText(err));
}

// The text of a file's bytes: UTF-16 by its byte-order mark, else UTF-8 (mark skipped).
std::string DecodeFileText(std::string_view bytes) {
  auto utf16 = [&](bool bigEndian) {
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // Starts behind the two bytes of the mark.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto b0 = static_cast<unsigned char>(bytes[i]);
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      wide.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    return Utf16ToUtf8(wide);  // an odd last byte is dropped
  };
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return utf16(false);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16(true);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  return std::string(bytes);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  const int fd = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Leaves the object empty; the file comes into being with the first UpdateFile.
    if (errno == ENOENT) return;  // a new file
    RaiseFileError("Cannot open", FFileName, errno);
  }
  std::string bytes;
  struct stat st {};
  int err = 0;
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read
  // below.
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // Opening a directory for reading succeeds, so it has to be caught here; other non-regular
    // files get the same error.
    err = EISDIR;
  } else if (st.st_size > kMaxFileSize) {
    err = EFBIG;
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      if (static_cast<int64_t>(bytes.size()) > kMaxFileSize) {  // grew while we read
        err = EFBIG;
        break;
      }
    }
  }
  // Errors are collected in err instead of raised on the spot, so the descriptor is closed on each
  // of those paths and close cannot overwrite the code that is reported.
  close(fd);
  if (err != 0) RaiseFileError("Cannot read", FFileName, err);
  SetText(bytes);
}

void TMemIniFile::Clear() {
  FSections.clear();
  FIndex.clear();
}

void TMemIniFile::SetText(std::string_view fileBytes) {
  Clear();
  const std::string text = DecodeFileText(fileBytes);
  TSection* current = nullptr;
  ForEachLine(text, [&](std::string_view rawLine) {
    const std::string_view line = Trim(rawLine, kBlanks);
    if (line.empty() || line.front() == ';') return;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // AddSection may move the sections in memory, which would leave an older pointer dangling;
      // current is replaced in the same statement, and nothing else in this loop adds a section.
      current = &AddSection(Trim(line.substr(1, line.size() - 2), kBlanks));
      return;
    }
    // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
    const size_t eq = line.find('=');
    // Entries ahead of the first section header belong nowhere and are skipped, as are lines
    // without "=".
    if (current == nullptr || eq == std::string_view::npos) return;
    current->Entries.push_back(
        {std::string(Trim(line.substr(0, eq), kBlanks)), std::string(Trim(line.substr(eq + 1), kBlanks))});
  });
}

std::string TMemIniFile::GetText() const {
  std::string out;
  for (const TSection& s : FSections) {
    // The empty line after each section is only for the eye; SetText skips it.
    out += "[" + s.Name + "]\r\n";
    for (const TEntry& e : s.Entries) out += e.Key + "=" + e.Value + "\r\n";
    out += "\r\n";
  }
  return out;
}

void TMemIniFile::UpdateFile() const {
  const std::u16string wide = Utf8ToUtf16(GetText());
  // The mark of little-endian UTF-16, by which DecodeFileText recognises the format on the next
  // load. The low byte of each unit follows first, so "A" becomes 41 00.
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + wide.size() * 2);
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }

  // Beside and renamed: a reader never sees half a file, and a link in its place is replaced.
  const char* step = "";
  // The step text is compared word for word, so a different wording in ReplaceFileAtomically would
  // turn "Cannot create" into "Cannot write".
  if (int err = ReplaceFileAtomically(FFileName, bytes, &step, {}, faDocument))
    RaiseFileError(std::strcmp(step, "cannot create the temporary file") == 0 ? "Cannot create" : "Cannot write",
                   FFileName, err);
}

void TMemIniFile::Reindex() {
  FIndex.clear();
  for (size_t i = 0; i < FSections.size(); ++i) FIndex.emplace(AsciiLowerCase(FSections[i].Name), i);
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) const {
  auto it = FIndex.find(AsciiLowerCase(name));
  return it == FIndex.end() ? nullptr : &FSections[it->second];
}

TMemIniFile::TSection& TMemIniFile::AddSection(std::string_view name) {
  const std::string key = AsciiLowerCase(name);
  auto it = FIndex.find(key);
  if (it != FIndex.end()) return FSections[it->second];  // a repeated section joins the first
  // The current size is the position the new section is about to get, so this has to come before
  // the push_back. The returned reference holds only until a section is added or removed.
  FIndex.emplace(key, FSections.size());
  FSections.push_back({std::string(name), {}});
  return FSections.back();
}

const std::string* TMemIniFile::FindValue(std::string_view section, std::string_view ident) const {
  const TSection* s = FindSection(section);
  if (s == nullptr) return nullptr;
  // Entries are searched in file order without regard to ASCII case, so the first of several equal
  // keys wins. The pointer returned refers into the entry and is good only until the object
  // changes.
  for (const TEntry& e : s->Entries)
    if (SameTextAscii(e.Key, ident)) return &e.Value;
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view fallback) const {
  const std::string* v = FindValue(section, ident);
  return v ? *v : std::string(fallback);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  const std::string_view name = Trim(section, kBlanks);
  const std::string_view key = Trim(ident, kBlanks);
  // All checks come before AddSection, so a refused write leaves no empty section behind. A line
  // break would split the entry on the next load: the value "1", a break and "[b]" would open a
  // section "b".
  if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value))
    Raise<EIniFileException>("Line break in INI entry [" + std::string(name) + "] " + std::string(key));
  // Such keys would not read back as written: "a=b" would be cut at its own "=", a leading ";"
  // makes the line a comment, and a leading "[" can make it a section header.
  if (key.find('=') != std::string_view::npos || (!key.empty() && (key.front() == '[' || key.front() == ';')))
    Raise<EIniFileException>("Invalid INI key \"" + std::string(ident) + "\"");
  if (!name.empty() && name.back() == ']')
    Raise<EIniFileException>("Invalid INI section name \"" + std::string(section) + "\"");
  TSection& s = AddSection(name);
  for (TEntry& e : s.Entries) {
    if (SameTextAscii(e.Key, key)) {
      // Overwrites in place, so the entry keeps its position in the file and the spelling of its
      // key.
      e.Value.assign(value);
      return;
    }
  }
  s.Entries.push_back({std::string(key), std::string(value)});
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t fallback) const {
  const std::string* v = FindValue(section, ident);
  return v ? StrToIntDef(*v, fallback) : fallback;
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view ident, int64_t fallback) const {
  const std::string* v = FindValue(section, ident);
  // Parsing goes into a local, so whatever a failed conversion leaves there never reaches the
  // caller.
  int64_t result = 0;
  return v && TryStrToInt64(*v, result) ? result : fallback;
}

void TMemIniFile::WriteInt64(std::string_view section, std::string_view ident, int64_t value) {
  WriteString(section, ident, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool fallback) const {
  const std::string* v = FindValue(section, ident);
  if (v == nullptr) return fallback;
  int64_t n = 0;
  // Numbers are tried before words, and any number but zero is true, so "2" and "-1" read as true.
  // Other words, such as "yes", give the fallback.
  if (TryStrToInt64(*v, n)) return n != 0;
  if (SameTextAscii(*v, "true")) return true;
  if (SameTextAscii(*v, "false")) return false;
  return fallback;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view ident, double fallback) const {
  const std::string* v = FindValue(section, ident);
  double result = 0;
  return v && TryStrToFloatUS(*v, result) ? result : fallback;
}

void TMemIniFile::WriteFloat(std::string_view section, std::string_view ident, double value) {
  // At most 15 significant digits are stored, so a value may come back slightly changed: 1.0 / 3
  // is written as 0.333333333333333.
  WriteString(section, ident, FloatToStrUS(value));
}

TDateTime TMemIniFile::ReadDateTime(std::string_view section, std::string_view ident,
                                    TDateTime fallback) const {
  const std::string* v = FindValue(section, ident);
  TDateTime result = 0;
  // A text that is no date and time is treated like a missing entry.
  return v && TryStrToDateTime(*v, result) ? result : fallback;
}

void TMemIniFile::WriteDateTime(std::string_view section, std::string_view ident, TDateTime value) {
  WriteString(section, ident, DateTimeToStr(value));
}

bool TMemIniFile::SectionExists(std::string_view section) const {
  // True also for a section that has a header but no entries.
  return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return FindValue(section, ident) != nullptr;
}

void TMemIniFile::ReadSection(std::string_view section, TStringList& keys) const {
  // Cleared before the lookup, so an unknown section yields an empty list and not the caller's old
  // lines.
  keys.Clear();
  if (const TSection* s = FindSection(section))
    for (const TEntry& e : s->Entries) keys.Add(e.Key);
}

void TMemIniFile::ReadSections(TStringList& sections) const {
  sections.Clear();
  // Names come in order of first appearance, in the spelling that was met first.
  for (const TSection& s : FSections) sections.Add(s.Name);
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  if (const TSection* s = FindSection(section))
    for (const TEntry& e : s->Entries) lines.Add(e.Key + "=" + e.Value);
}

void TMemIniFile::EraseSection(std::string_view section) {
  auto it = FIndex.find(AsciiLowerCase(section));
  if (it == FIndex.end()) return;
  FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(it->second));
  // The sections behind the erased one have moved down: with A, B, C at 0, 1, 2, erasing A puts B
  // at 0 and C at 1, while the index still holds the old positions.
  Reindex();
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  auto it = FIndex.find(AsciiLowerCase(section));
  if (it == FIndex.end()) return;
  auto& entries = FSections[it->second].Entries;
  for (auto e = entries.begin(); e != entries.end(); ++e) {
    if (SameTextAscii(e->Key, ident)) {
      entries.erase(e);
      // The erase has invalidated the iterator, so the loop must not go on. The section itself
      // stays, even with no entries left.
      return;
    }
  }
}

}  // namespace zel
