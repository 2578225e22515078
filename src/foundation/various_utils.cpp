/*
 * Works on text, files, streams, version numbers, dates, paths and packed integers through free
 * functions backed by a few file-local helpers. The duration texts run through FormatNamed, file
 * comparison through a class that owns a descriptor, and version comparison through a walker that
 * both texts advance in step. Failures reach the caller in different ways: stream functions return
 * false, CompareFiles raises when an existing file cannot be opened or read, and the time
 * conversions hand back their input. The folder search calls itself, and its counter is shared by
 * the whole walk.
 */
#include "foundation/various_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/mask.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"

namespace zel {

std::string SafeFormat(std::string_view fmt, std::span<const TVarRec> args) {
  try {
    return Format(fmt, args);
  } catch (...) {
    return std::string(fmt);
  }
}

// With '[' and ']' on "a[b]c[d", the first call gives "b" and pos 4, the next "d" and pos 7, the
// end. An empty result alone does not prove that no opening character followed, because "[]" gives
// one too.
std::string ExtractDelimited(std::string_view text, size_t& pos, char open, char close) {
  const size_t start = text.find(open, std::min(pos, text.size()));
  if (start == std::string_view::npos) {
    pos = text.size();
    return {};
  }
  const size_t stop = text.find(close, start + 1);
  if (stop == std::string_view::npos) {
    pos = text.size();
    return std::string(text.substr(start + 1));
  }
  pos = stop + 1;
  return std::string(text.substr(start + 1, stop - start - 1));
}

// Builds a name-to-index map from the leading list, then copies the body once, replacing known
// names. "{a,b}{b}-{a}" with the values "1" and "2" gives "2-1".
std::string FormatNamed(std::string_view tmpl, const std::vector<std::string>& values) {
  const size_t open = tmpl.find('{');
  const size_t close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
  // Without a complete list there is nothing to fill: the text stays whole.
  if (close == std::string_view::npos || close == open + 1) return std::string(tmpl);
  TStringList names;
  names.SetCommaText(tmpl.substr(open + 1, close - open - 1));
  // Found by hash, the first of equal names winning: a long list over many places stays linear.
  std::unordered_map<std::string_view, int> index_of;
  for (int n = 0; n < names.Count(); ++n) index_of.emplace(names[n], n);
  // Output starts after the list, so neither the list nor any text in front of it appears in the
  // result.
  const std::string_view body = tmpl.substr(close + 1);

  std::string out;
  out.reserve(body.size() + 32);
  size_t i = 0;
  while (i < body.size()) {
    const size_t brace = body.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    out.append(body.substr(i, brace - i));
    const size_t end = body.find('}', brace + 1);
    if (end == std::string_view::npos) {  // no place can follow: the rest is text
      out.append(body.substr(brace));
      break;
    }
    const auto found = index_of.find(body.substr(brace + 1, end - brace - 1));
    const int index = found == index_of.end() ? -1 : found->second;
    if (index < 0) {  // not a place: the brace is text
      out.push_back('{');
      // Scanning resumes just after the brace, not after the closing one, so a real place inside
      // the span is still found: with a = 1, "{x {a}" becomes "{x 1".
      i = brace + 1;
      continue;
    }
    // A listed name without a value is replaced by nothing; the check also keeps the index inside
    // values.
    if (static_cast<size_t>(index) < values.size()) out += values[index];
    i = end + 1;
  }
  return out;
}

std::string RemoveExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot before nameStart belongs to a folder: "a.b/c" stays whole, while "x/a.tar.gz" gives
  // "x/a.tar". A name whose only dot comes first loses everything, so "x/.rc" gives "x/".
  if (dot == std::string_view::npos || dot < nameStart) return std::string(path);
  return std::string(path.substr(0, dot));
}

char AnsiLowerChar(char c) {
  return AsciiLower(c);
}

void AnsiUpperInPlace(std::string& s) {
  for (char& c : s) c = AsciiUpper(c);
}

namespace {

// Owns one read-only file descriptor and closes it on destruction. The constructor does not raise
// when opening fails, so IsOpen must be checked before Size or ReadAll.
class TFileReader {
 public:
  explicit TFileReader(const std::string& name)
      : FName(name), FFd(open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TFileReader() {
    if (FFd >= 0) close(FFd);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been reused
  // for another file.
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  int64_t Size() const {
    struct stat st {};
    return fstat(FFd, &st) == 0 ? st.st_size : -1;
  }
  // Reads exactly n bytes or raises.
  void ReadAll(uint8_t* buf, size_t n) {
    while (n > 0) {
      const ssize_t got = read(FFd, buf, n);
      // A signal may interrupt the read before any byte has arrived; that is no error, so the call
      // is repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        throw EInOutError("Read error in \"" + FName +
                          "\": " + (got == 0 ? "unexpected end" : ErrnoText(errno)));
      buf += got;
      n -= static_cast<size_t>(got);
    }
  }

 private:
  std::string FName;
  int FFd;
};

bool IsExistingFile(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

int CompareFiles(const std::string& a, const std::string& b) {
  // Checked before opening, so that a missing file or a directory gives the result 3 instead of an
  // exception.
  if (!IsExistingFile(a) || !IsExistingFile(b)) return 3;
  TFileReader fa(a), fb(b);
  if (!fa.IsOpen()) throw EInOutError("Cannot open \"" + a + "\": " + ErrnoText(errno));
  if (!fb.IsOpen()) throw EInOutError("Cannot open \"" + b + "\": " + ErrnoText(errno));
  const int64_t sa = fa.Size(), sb = fb.Size();
  if (sa < 0 || sb < 0) throw EInOutError("Cannot read the size of \"" + (sa < 0 ? a : b) + "\"");
  // Only the common length is compared, and the sizes decide afterwards: 10 and 12 bytes with the
  // first 10 equal give 1. Since the sizes are taken once, a file that shrinks meanwhile makes
  // ReadAll raise.
  int64_t left = std::min(sa, sb);
  std::vector<uint8_t> ba(32768), bb(32768);
  while (left > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(left, 32768));
    fa.ReadAll(ba.data(), n);
    fb.ReadAll(bb.data(), n);
    if (std::memcmp(ba.data(), bb.data(), n) != 0) return 3;
    left -= static_cast<int64_t>(n);
  }
  if (sa == sb) return 0;
  return sa < sb ? 1 : 2;
}

bool WriteStreamString(TStream& stream, std::string_view s) {
  // The count is in UTF-16 units, not in bytes or characters: "a" followed by one character beyond
  // U+FFFF counts 3 and is followed by 6 bytes.
  const std::u16string wide = Utf8ToUtf16(s);
  if (wide.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto count = static_cast<uint32_t>(wide.size());
  const uint8_t head[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                           static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  if (stream.Write(head, 4) != 4) return false;
  std::vector<uint8_t> buf;
  // A full chunk is 1 MiB, which bounds the buffer and keeps the byte count within the int32_t
  // that Write takes.
  constexpr size_t kChunk = 1 << 19;  // code units per write
  for (size_t at = 0; at < wide.size(); at += kChunk) {
    const size_t n = std::min(kChunk, wide.size() - at);
    buf.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      // Splitting each unit by hand fixes the low byte first whatever the byte order of the
      // machine.
      buf[2 * i] = static_cast<uint8_t>(wide[at + i] & 0xFF);
      buf[2 * i + 1] = static_cast<uint8_t>(wide[at + i] >> 8);
    }
    if (stream.Write(buf.data(), static_cast<int32_t>(buf.size())) != static_cast<int32_t>(buf.size()))
      return false;
  }
  return true;
}

namespace {
// Reads up to n bytes, as many calls as the stream needs; the count read.
size_t ReadUpTo(TStream& stream, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    // The callers here ask for at most 1 MiB, so the cast cannot overflow.
    const int32_t got = stream.Read(buf + done, static_cast<int32_t>(n - done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}
}  // namespace

bool ReadStreamString(TStream& stream, std::string& s) {
  uint8_t head[4];
  if (ReadUpTo(stream, head, 4) != 4) return false;
  const int32_t count =
      static_cast<int32_t>(head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t{head[3]} << 24));
  // A top byte of 0x80 or more makes the count negative; the writer never produces such a count.
  if (count < 0) return false;
  // The text grows with what arrives, so a forged count cannot allocate more than the stream holds.
  std::u16string wide;
  std::vector<uint8_t> buf;
  constexpr size_t kChunk = 1 << 19;
  size_t left = static_cast<size_t>(count);
  while (left > 0) {
    const size_t n = std::min(kChunk, left);
    buf.resize(n * 2);
    if (ReadUpTo(stream, buf.data(), buf.size()) != buf.size()) return false;
    for (size_t i = 0; i < n; ++i) wide.push_back(static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8)));
    left -= n;
  }
  // s is assigned only here, after every unit has arrived, which is what leaves it unchanged on
  // the failing paths above.
  s = Utf16ToUtf8(wide);
  return true;
}

bool SameBytes(const void* a, const void* b, size_t n) {
  // Testing n first keeps null pointers of empty buffers away from memcmp, which does not allow
  // them even for zero bytes.
  return n == 0 || std::memcmp(a, b, n) == 0;
}

std::string VersionToStr(uint32_t v) {
  return Format("%d.%d.%d.%d", {v >> 24, (v >> 16) & 0xFF, (v >> 10) & 0x3F, v & 0x3FF});
}

namespace {
// One step of the version walk: skips what is neither a digit nor a blank, then reads the run
// of digits and blanks (blanks left out) as a number, 0 when empty or too large.
int64_t NextVersionNumber(std::string_view s, size_t& pos) {
  auto inRun = [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\t'; };
  while (pos < s.size() && !inRun(s[pos])) ++pos;
  int64_t v = 0;
  bool overflow = false;
  while (pos < s.size() && inRun(s[pos])) {
    const char c = s[pos++];
    if (c == ' ' || c == '\t') continue;
    v = v * 10 + (c - '0');
    // Setting v back to 0 keeps it from outgrowing int64_t on a long run of digits, while the flag
    // makes the final result 0 whatever digits follow.
    if (v > std::numeric_limits<int32_t>::max()) overflow = true, v = 0;
  }
  return overflow ? 0 : v;
}
}  // namespace

// Each step uses up at least one character of a text that is not yet finished, so the loop ends. A
// finished text keeps yielding 0, which is why "1.2" equals "1.2.0" but is below "1.2.1" (result
// -1).
int CompareVersionStrings(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  for (;;) {
    const int64_t na = NextVersionNumber(a, pa);
    const int64_t nb = NextVersionNumber(b, pb);
    if (na != nb) return static_cast<int>(std::clamp<int64_t>(na - nb, INT32_MIN, INT32_MAX));
    if (pa >= a.size() && pb >= b.size()) return 0;
  }
}

std::string FormatSizeMb(uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  if (bytes < 1048576) return Format("%1.2g %s", {mb, "Mb."});
  // The cast drops the fraction, so one and a half mebibytes show as "1 Mb.".
  return Format("%u %s", {static_cast<uint64_t>(mb), "Mb."});
}

namespace {

bool ContainsNoCase(std::string_view text, std::string_view what) {
  return AsciiLowerCase(text).find(AsciiLowerCase(what)) != std::string::npos;
}

bool FolderPasses(std::string_view folder, std::string_view filter, int mode) {
  if (filter.empty()) return true;
  switch (mode) {
    case 0:
      return folder.substr(0, filter.size()) == filter;
    case 1: {
      const size_t at = folder.find(filter);
      // Only the first occurrence is tested: "/a/x/a/" fails for the filter "/a/", found at 0,
      // although the path also ends with it.
      return at != std::string_view::npos && at + filter.size() == folder.size();
    }
    default:
      return ContainsNoCase(folder, filter);
  }
}

}  // namespace

void FindFilesRecursive(TStringList& list, const std::string& folder, std::string_view mask, int maxFolders,
                        bool recursive, int filterMode, std::string_view folderFilter, int& counter) {
  ++counter;
  // The folder that brings the counter to the limit is counted but not listed, so a maxFolders of
  // 3 lists files from at most two folders.
  if (maxFolders >= 1 && counter >= maxFolders) return;
  std::string dir = folder;
  if (dir.empty() || dir.back() != '/') dir.push_back('/');

  namespace fs = std::filesystem;
  std::vector<std::string> files, folders;
  std::error_code ec;
  // The error_code overloads keep an unreadable folder from raising: the loop just ends, and the
  // names gathered so far are still used.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (it->is_directory(typeEc)) {
      // is_directory follows links, so a link to a folder arrives here and is dropped; following
      // it could lead the walk round in a circle.
      if (!name.empty() && name[0] != '.' && !it->is_symlink(typeEc)) folders.push_back(name);
    } else if (it->is_regular_file(typeEc)) {
      // Only what can be read as a file: a FIFO found here would hold whoever opens it.
      files.push_back(name);
    }
  }
  // Directory order is unspecified; sorting makes the result repeatable, as well as the choice of
  // folders reached before the limit.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());

  // The filter decides only about this folder's files; its sub-folders are walked even when it
  // fails.
  if (FolderPasses(dir, folderFilter, filterMode)) {
    // Masks follow the system's file search, where "*.*" means every name.
    const TMask matcher(mask == "*.*" ? std::string_view("*") : mask);
    for (const std::string& name : files)
      if (matcher.Matches(name)) list.Add(dir + name);
  }
  if (!recursive) return;
  for (const std::string& sub : folders) {
    if (maxFolders >= 1 && counter >= maxFolders) break;
    FindFilesRecursive(list, dir + sub, mask, maxFolders, recursive, filterMode, folderFilter, counter);
  }
}

void SwapWords16(const void* src, void* dst, size_t n) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i) {
    // Both bytes are read before either is written, which is what allows src and dst to be the
    // same buffer. n counts words, so 2 * n bytes are touched.
    const uint8_t lo = s[2 * i], hi = s[2 * i + 1];
    d[2 * i] = hi;
    d[2 * i + 1] = lo;
  }
}

bool IsZeroBuffer(const void* p, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (int64_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TDateTime LocalToUtc(TDateTime local) {
  if (local == 0) return 0;
  TDateTimeParts p;
  try {
    p = DecodeDateTime(local);
  } catch (const EConvertError&) {
    return local;
  }
  tm parts{};
  parts.tm_year = p.Year - 1900;
  parts.tm_mon = p.Month - 1;
  parts.tm_mday = p.Day;
  parts.tm_hour = p.Hour;
  parts.tm_min = p.Minute;
  parts.tm_sec = p.Second;
  parts.tm_isdst = -1;  // the C library decides whether daylight saving applies on that date
  // mktime returns -1 both on failure and for the last second before 1970 UTC, so its result
  // cannot signal an error. A successful call sets tm_wday to 0-6; a value still at -1 means
  // failure.
  parts.tm_wday = -1;
  const time_t t = mktime(&parts);
  if (parts.tm_wday < 0) return local;  // outside what the C library can convert
  // tm holds whole seconds only, so the milliseconds are added back afterwards.
  return UnixMsToDateTime(static_cast<int64_t>(t) * 1000 + p.MSec);
}

TDateTime UtcToLocal(TDateTime utc) {
  if (utc == 0) return 0;
  if (!std::isfinite(utc) || utc < -693593 || utc >= 2958466) return utc;
  const int64_t ms = DateTimeToUnixMs(utc);
  int64_t secs = ms / 1000;
  int64_t rest = ms % 1000;
  // Division truncates toward zero, so times before 1970 need rounding down: -1500 ms gives -1 and
  // -500, corrected to -2 and 500.
  if (rest < 0) rest += 1000, --secs;
  const time_t t = static_cast<time_t>(secs);
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return utc;
  TDateTime result = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, result) ||
      !TryEncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), static_cast<int>(rest), time))
    return utc;
  // In a negative TDateTime the fraction still counts forward from midnight, so 06:00 on day -1 is
  // -1.25, not -0.75.
  return result < 0 ? result - time : result + time;
}

TDateTime NowUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UnixMsToDateTime(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

namespace {
std::string Slashed(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}
}  // namespace

std::string MakeRelativePath(std::string_view base, std::string_view path) {
  std::string b = Slashed(base);
  // The closing slash makes the prefix end at a folder boundary: below "/a/b", "/a/b/c" becomes
  // "c" while "/a/bc/d" stays whole. The comparison is textual; "." and ".." are not resolved.
  if (b.empty() || b.back() != '/') b.push_back('/');
  std::string p = Slashed(path);
  if (p.size() >= b.size() && p.compare(0, b.size(), b) == 0) return p.substr(b.size());
  return p;
}

// Joins first, then rebuilds the path from a stack of parts on which ".." removes the last one.
// Base "C:\x" with "..\..\y" becomes "C:/x/../../y": the first ".." removes x, the second stops at
// the drive, and the result is "C:/y".
std::string MakeAbsolutePath(std::string_view base, std::string_view path) {
  if (path.empty()) return {};
  std::string p = Slashed(path);
  const size_t colon = p.find(':');
  const size_t slash = p.find('/');
  const bool drive = colon != std::string::npos && slash == colon + 1;
  std::string full;
  if (drive || p[0] == '/') {
    full = p;
  } else {
    full = Slashed(base);
    if (full.empty() || full.back() != '/') full.push_back('/');
    full += p;
  }
  const bool rooted = full[0] == '/';
  const bool trailing = full.back() == '/';
  // The parts are views into full, which must not change until out has been built.
  std::vector<std::string_view> parts;
  size_t keep = 0;  // parts that ".." may not remove (a drive)
  std::string_view rest(full);
  bool first = true;
  while (!rest.empty()) {
    const size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") {
      first = false;
      continue;
    }
    if (part == "..") {
      if (parts.size() > keep) parts.pop_back();
    } else {
      parts.push_back(part);
      if (first && !rooted && part.size() >= 2 && part.back() == ':') keep = 1;
    }
    first = false;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  // Without the check for empty parts, "/a/../" would come out as "//" instead of "/".
  if (trailing && !parts.empty()) out.push_back('/');
  return out;
}

int SplitNameList(TStringList& list, std::string_view s) {
  // The list is emptied before s is read, so s must not refer to text held by the list.
  list.Clear();
  size_t start = 0;
  // The loop runs one position past the end so that the last item is added as well: "A,,b|C" gives
  // a, b and c, and returns 3.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != ',' && s[i] != '|') continue;
    if (i > start) list.Add(AsciiLowerCase(s.substr(start, i - start)));
    start = i + 1;
  }
  return list.Count();
}

void DebugOut(std::string_view s) {
  // A developer's line: into the log at debug level, never onto the user's terminal.
  AddLogMessage(LK_DBG_1, std::string(s));
}

void DebugOutFmt(std::string_view fmt, std::initializer_list<TVarRec> args) {
  DebugOut(Format(fmt, args));
}

namespace {
// Durations that are no number, or too large for whole seconds, count as 0.
double SaneSeconds(double seconds) {
  return std::isfinite(seconds) && std::fabs(seconds) < 1e15 ? seconds : 0;
}
}  // namespace

// Minutes come from the rounded total but seconds are truncated, and the two fit together at a
// minute's edge: 59.7 rounds to 60, giving minute 1 and trunc(-0.3) = 0, hence "0:01:00", while
// 59.4 gives "0:00:59".
std::string SecondsToHMS(double seconds) {
  seconds = SaneSeconds(seconds);
  const int64_t r = std::llround(seconds);
  const int64_t h = r / 3600;
  const int64_t m = r / 60 - 60 * h;
  const auto s = static_cast<int64_t>(std::trunc(seconds - 60.0 * static_cast<double>(r / 60)));
  return FormatNamed("{h,m,s}{h}:{m}:{s}", {Format("%.1d", {h}), Format("%.2d", {m}), Format("%.2d", {s})});
}

std::string SecondsToMS(double seconds) {
  seconds = SaneSeconds(seconds);
  const int64_t m = std::llround(seconds) / 60;
  const auto s = static_cast<int64_t>(std::trunc(seconds - 60.0 * static_cast<double>(m)));
  return FormatNamed("{m,s}{m}:{s}", {Format("%.1d", {m}), Format("%.2d", {s})});
}

bool ReadEbmlVarInt(const uint8_t* p, const uint8_t* end, uint64_t& value, int& length) {
  value = 0;
  if (p == nullptr || p >= end) {
    length = 0;
    return false;
  }
  const uint8_t first = *p;
  if (first == 0xFF) {  // reserved
    length = 1;
    return false;
  }
  // __builtin_clz counts in 32 bits, so 24 is taken off for a single byte; it is undefined for 0,
  // hence the separate case. The length is set before the bounds check so that a caller learns how
  // many bytes are needed.
  length = first == 0 ? 9 : __builtin_clz(first) - 24 + 1;
  if (end - p < length) return false;
  // With 8 or 9 bytes the first one carries no value bits. For 0x41 0x02 the length is 2, the mask
  // 0x3F leaves 1, and the result is 0x102, or 258.
  uint64_t v = length >= 8 ? 0 : (first & (0xFFu >> length));
  for (int i = 1; i < length; ++i) v = (v << 8) | p[i];
  value = v;
  return true;
}

}  // namespace zel
