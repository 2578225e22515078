#include "player/playlist/m3u_playlist.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "player/playlist/path_looks.h"

namespace zel {
namespace {

bool HasM3UExtension(const std::string& path) {
  return AsciiUpperCase(std::filesystem::path(path).extension().string()) == ".M3U";
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A signed 32-bit whole number and nothing else, or -1.
double ParseLength(std::string_view s) {
  if (s.starts_with('+') && s.size() > 1 && s[1] != '-') s.remove_prefix(1);
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty() ? double(v) : -1.0;
}

std::string Utf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto b0 = uint8_t(bytes[i]), b1 = uint8_t(bytes[i + 1]);
    units.push_back(char16_t(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
  }
  return Utf16ToUtf8(units);
}

// "scheme://" at the start, the scheme a letter then letters, digits, "+", "-" or ".".
std::string_view UrlScheme(std::string_view path) {
  const size_t colon = path.find("://");
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(uint8_t(path[0]))) return {};
  for (size_t i = 1; i < colon; ++i)
    if (!std::isalnum(uint8_t(path[i])) && path[i] != '+' && path[i] != '-' && path[i] != '.') return {};
  return path.substr(0, colon);
}

// The local path of a "file://" address ("file:///a%20b.mkv", "file://localhost/a.mkv"),
// percent-decoded; other texts as they are. An address of another machine stays as it is.
std::string LocalPathOfFileUrl(const std::string& entry) {
  if (AsciiUpperCase(std::string(UrlScheme(entry))) != "FILE") return entry;
  std::string_view rest = std::string_view(entry).substr(7);
  if (AsciiUpperCase(std::string(rest.substr(0, 10))) == "LOCALHOST/") rest.remove_prefix(9);
  if (!rest.starts_with('/')) return entry;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    const int hi = rest[i] == '%' && i + 2 < rest.size() ? HexDigitValue(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigitValue(rest[i + 2]) : -1;
    if (lo >= 0) {
      path += char(hi * 16 + lo);
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

// A local entry written relative to the list lies in the list's folder.
void ResolveAgainst(TM3UEntry& e, const std::string& folder) {
  if (e.IsLocal() && !e.Path.starts_with('/')) e.Path = folder + e.Path;
}

// The bytes as text: as they are when they are UTF-8, else each one as its ISO-8859-1
// character. Lists without a byte-order mark read so, and so do names, whatever their system.
std::string Utf8OrLatin1(std::string_view bytes) {
  if (ValidUtf8(bytes) == bytes) return std::string(bytes);
  std::string out;
  for (char c : bytes) AppendUtf8(out, char32_t(uint8_t(c)));
  return out;
}

// A title as one line of text: a line break would end the directive and make the rest a path.
std::string TitleLine(std::string_view title) {
  std::string line = Utf8OrLatin1(title);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

// The bytes with every one that keep refuses written as "%XX".
template <class Keep>
std::string PercentEscaped(std::string_view bytes, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    if (keep(uint8_t(c))) {
      out += c;
    } else {
      out += '%';
      out += kHex[uint8_t(c) >> 4];
      out += kHex[uint8_t(c) & 15];
    }
  }
  return out;
}

// Whether the reader takes line, as an entry's path line in a list in folder, for path: one
// line of UTF-8 (a byte that is not UTF-8 turns the whole list to ISO-8859-1), no directive,
// read as that very path.
bool ReadsBackAs(const std::string& line, const std::string& folder, const std::string& path) {
  if (line.starts_with('#') || line.find_first_of("\r\n") != std::string::npos || ValidUtf8(line) != line)
    return false;
  TM3UEntry e;
  e.Path = LocalPathOfFileUrl(line);
  ResolveAgainst(e, folder);
  return e.Path == path;
}

// Letters and digits of ASCII, "-._~" and "/": what a "file://" address holds unescaped. No
// locale's letters: an ISO-8859-1 locale takes 0xE9 for one.
bool UrlPathByte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         std::string_view("-._~/").find(char(b)) != std::string_view::npos;
}

// The path line of an entry: RelativePath's where it reads back as the entry's path; else an
// absolute path's "file://" address, ASCII, which the reader (and other players) decode to the
// very bytes; else, for an address of another kind, the bytes a line of ASCII cannot hold
// escaped.
std::string PathLine(const TM3UEntry& e, const std::string& folder) {
  const std::string line = e.RelativePath(folder);
  if (ReadsBackAs(line, folder, e.Path)) return line;
  if (e.Path.starts_with('/')) return "file://" + PercentEscaped(e.Path, UrlPathByte);
  return PercentEscaped(line, [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

bool IsUtf16List(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Lines end at CR, LF or CR LF; blank lines are skipped.
std::vector<std::string_view> NonBlankLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) lines.push_back(text.substr(i, end - i));
    i = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

}  // namespace

std::string M3UTextToUtf8(const std::string& bytes) {
  std::string_view b = bytes;
  if (b.starts_with("\xEF\xBB\xBF")) return ValidUtf8(b.substr(3));
  if (b.starts_with("\xFF\xFE")) return Utf16Bytes(b.substr(2), false);
  if (b.starts_with("\xFE\xFF")) return Utf16Bytes(b.substr(2), true);
  return Utf8OrLatin1(b);
}

long long M3URoundLength(double seconds) {
  return std::llrint(std::nearbyint(seconds));
}

bool TM3UEntry::IsLocal() const {
  const std::string scheme = AsciiUpperCase(std::string(UrlScheme(Path)));
  return AsciiUpperCase(Path).find("HTTP://") == std::string::npos && (scheme.empty() || scheme == "FILE");
}

std::string TM3UEntry::RelativePath(const std::string& listFolder) const {
  if (!IsLocal() || listFolder.empty()) return Path;
  const std::string folder = FolderOf(Path);
  if (folder.compare(0, listFolder.size(), listFolder) == 0 && folder.size() >= listFolder.size())
    return Path.substr(listFolder.size());
  return Path;
}

TM3UEntry& TM3U::Add(const std::string& iFullPath, const std::string& iTitle, double iDuration) {
  Entries.push_back({iFullPath, iTitle.empty() ? TitleLine(FileNameOf(iFullPath)) : iTitle, iDuration});
  return Entries.back();
}

int TM3U::Load(const std::string& iPath, const TLoadPump& pump) {
  const std::string path = iPath.empty() ? Path : iPath;
  Stopped = false;
  std::error_code ec;
  if (!IsFile(path) || !HasM3UExtension(path)) return -1;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxM3UBytes) return -1;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), std::streamsize(size))) return -1;
  const std::string text = M3UTextToUtf8(bytes);
  const std::vector<std::string_view> lines = NonBlankLines(text);
  // A list of 8-bit text that is not UTF-8 names its files as the system that wrote it spelled
  // them (old players wrote ISO-8859-1 lists naming ISO-8859-1 files): where the decoded name
  // is missing, the name in the list's own bytes is tried. Those lines are the text's one for
  // one, since the decoding keeps CR and LF and makes no others.
  std::string_view own = bytes;
  if (own.starts_with("\xEF\xBB\xBF")) own.remove_prefix(3);
  std::vector<std::string_view> ownLines;
  if (!IsUtf16List(bytes) && own != text) ownLines = NonBlankLines(own);
  std::vector<std::string_view> spelled;  // the own line of each entry's path, when ownLines
  const size_t first = Entries.size();
  // Steps: the lines read, then the entries looked for; the second count is known after the
  // first, the lines bound it.
  const int64_t lineCount = int64_t(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (pump && !pump(int64_t(i) + 1, 2 * lineCount)) {
      Entries.resize(first);
      Stopped = true;
      return -1;
    }
    std::string_view line = lines[i];
    if (line[0] != '#') {
      Add(LocalPathOfFileUrl(std::string(line)), {}, -1);
      if (!ownLines.empty()) spelled.push_back(ownLines[i]);
      continue;
    }
    if (!AsciiUpperCase(line.substr(0, 8)).starts_with("#EXTINF:") || i + 1 >= lines.size() ||
        lines[i + 1][0] == '#')
      continue;
    const size_t comma = line.find(',');
    const size_t colon = line.find(':');
    TM3UEntry e;
    e.Path = LocalPathOfFileUrl(std::string(lines[i + 1]));
    if (comma == std::string_view::npos) {
      e.Length = -1;
      e.Title = std::string(line);
    } else {
      e.Length = ParseLength(line.substr(colon + 1, comma > colon ? comma - colon - 1 : 0));
      e.Title = std::string(line.substr(comma + 1));
    }
    Entries.push_back(std::move(e));
    if (!ownLines.empty()) spelled.push_back(ownLines[i + 1]);
    ++i;
  }
  // Relative entries resolve against the list's folder only: the working folder is nobody's.
  const std::string folder = FolderOf(std::filesystem::absolute(path, ec).string());
  const int64_t total = int64_t(Entries.size() - first);
  // The local entries are looked for off this thread (a share may not answer): one whose look
  // did not answer is kept, to say it cannot be reached when played.
  std::vector<std::string> looked;
  std::vector<size_t> lookedEntry;
  for (size_t i = first; i < Entries.size(); ++i) {
    TM3UEntry& e = Entries[i];
    const bool local = e.IsLocal();
    ResolveAgainst(e, folder);
    if (!local) continue;
    looked.push_back(e.Path);
    lookedEntry.push_back(i);
  }
  const auto stop = [&] {
    Entries.resize(first);
    Stopped = true;
    return -1;
  };
  TPathLooks looks = LookAtPaths(std::move(looked), pump, lineCount, lineCount + total);
  if (looks.Stopped) return stop();
  std::vector<bool> found(Entries.size() - first, true);
  // The entries missing as decoded are tried as the list spelled them.
  std::vector<std::string> asSpelled;
  std::vector<size_t> asSpelledEntry;
  for (size_t k = 0; k < lookedEntry.size(); ++k) {
    if (looks.Looks[k] == plFile || looks.Looks[k] == plUnknown) continue;
    const size_t i = lookedEntry[k];
    found[i - first] = false;
    if (spelled.empty()) continue;
    TM3UEntry e;
    e.Path = LocalPathOfFileUrl(std::string(spelled[i - first]));
    ResolveAgainst(e, folder);
    asSpelled.push_back(std::move(e.Path));
    asSpelledEntry.push_back(i);
  }
  if (!asSpelled.empty()) {
    looks = LookAtPaths(asSpelled, pump, lineCount + total, lineCount + total);
    if (looks.Stopped) return stop();
    for (size_t k = 0; k < asSpelledEntry.size(); ++k) {
      if (looks.Looks[k] != plFile) continue;  // not found as spelled either, or not answered
      const size_t i = asSpelledEntry[k];
      found[i - first] = true;
      Entries[i].Path = std::move(asSpelled[k]);
    }
  }
  if (pump && !pump(lineCount + total, lineCount + total)) return stop();
  // The entries kept move up in one pass, whatever the number dropped.
  size_t kept = first;
  for (size_t i = first; i < Entries.size(); ++i) {
    if (!found[i - first]) continue;
    if (kept != i) Entries[kept] = std::move(Entries[i]);
    ++kept;
  }
  Entries.resize(kept);
  return int(Entries.size());
}

bool TM3U::Save(const std::string& iPath) const {
  const std::string path = iPath.empty() ? Path : iPath;
  if (!HasM3UExtension(path)) return false;
  std::error_code ec;
  const std::string folder = FolderOf(std::filesystem::absolute(path, ec).string());
  std::string text = "#EXTM3U\r\n";
  for (const TM3UEntry& e : Entries)
    text += "#EXTINF:" + std::to_string(M3URoundLength(e.Length)) + "," + TitleLine(e.Title) + "\r\n" +
            PathLine(e, folder) + "\r\n";
  return ReplaceFileAtomically(path, text, nullptr, {}, faDocument) == 0;
}

int TM3U::LocalEntriesCount() const {
  int n = 0;
  for (auto& e : Entries) n += e.IsLocal();
  return n;
}

int TM3U::DistantEntriesCount() const {
  return int(Entries.size()) - LocalEntriesCount();
}

const TM3UEntry* TM3U::GetLocalEntries(int index) const {
  for (auto& e : Entries)
    if (e.IsLocal() && index-- == 0) return &e;
  return nullptr;
}

const TM3UEntry* TM3U::GetDistantEntries(int index) const {
  for (auto& e : Entries)
    if (!e.IsLocal() && index-- == 0) return &e;
  return nullptr;
}

}  // namespace zel
