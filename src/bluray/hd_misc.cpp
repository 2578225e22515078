/*
 * Derives the paths of a disc structure's files from one another, finds them on a case-sensitive
 * host, and recognises clip-information headers. The conversions only work on text: they swap
 * folder names and extensions, keep the path's own separator, and choose the short or long
 * extension from the path they are given. Because the result may be spelt otherwise on disk, a
 * host path goes through ResolveHdPath before it is opened. The remaining function writes byte
 * counts as short texts.
 */
#include "bluray/hd_misc.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <cmath>

#include "foundation/file_utils.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The separator the path uses: "\" inside images, "/" on the host.
char SeparatorOf(std::string_view path) {
  // A single backslash anywhere decides, even if the path has slashes too.
  return path.find('\\') != std::string_view::npos ? '\\' : '/';
}

// Index just after the last separator of either kind, or 0 without one. It equals the path's
// length when the path ends in a separator.
size_t NameStart(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? 0 : sep + 1;
}

// The extension with its dot, upper-cased; "" without one.
std::string UpperExtension(std::string_view path) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: "/a.b/file" has no extension.
  if (dot == std::string_view::npos || dot < start) return {};
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(AsciiUpper(c));
  return ext;
}

// Keeps the closing separator, so a name can be appended directly; empty for a bare name.
std::string Folder(std::string_view path) {
  return std::string(path.substr(0, NameStart(path)));
}

// Replaces the first folder run that matches from (names separated by "/", e.g.
// "CLIPINF" or "STREAM/SSIF") ignoring case, with to; separators follow the path's own.
std::string ReplaceFolder(std::string_view path, std::string_view from, std::string_view to) {
  const char sep = SeparatorOf(path);
  // The slashes at both ends make only whole folder names match: "STREAM" is not found in
  // "/MYSTREAM/". They also mean that a folder at the very start of the path, with no separator
  // before it, is not replaced.
  std::string want = "/" + std::string(from) + "/";
  for (size_t i = 0; i + want.size() <= path.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < want.size() && same; ++k) {
      const char a = path[i + k], b = want[k];
      same = b == '/' ? IsSeparator(a) : AsciiUpper(a) == AsciiUpper(b);
    }
    if (!same) continue;
    std::string replacement = "/" + std::string(to) + "/";
    for (char& c : replacement)
      if (c == '/') c = sep;
    return std::string(path.substr(0, i)) + replacement + std::string(path.substr(i + want.size()));
  }
  // Without a match the path comes back unchanged, so callers get no sign that the folder was not
  // there.
  return std::string(path);
}

// Adds no separator between the two parts: folder must be empty or already end in one, as the
// result of Folder does.
std::string JoinFolder(std::string_view folder, std::string_view sub, char sep) {
  std::string s(folder);
  for (char c : sub) s += c == '/' ? sep : c;
  return s;
}

std::string IndexToPath(std::string_view indexPath, std::string_view folder, std::string_view name,
                        std::string_view shortExt, std::string_view longExt) {
  // The index file's extension decides for all names: "/d/BDMV/INDEX.BDM" with "STREAM/" and
  // "00001" gives "/d/BDMV/STREAM/00001.MTS", while "index.bdmv" in the same place gives
  // "00001.m2ts".
  const bool shortForm = UpperExtension(indexPath) == ".BDM";
  return JoinFolder(Folder(indexPath), folder, SeparatorOf(indexPath)) + std::string(name) +
         std::string(shortForm ? shortExt : longExt);
}

std::string SourceToPath(std::string_view source, std::string_view folder, std::string_view name,
                         std::string_view extension,
                         std::string (*byIndex)(std::string_view, std::string_view)) {
  // Unless the source is an image, it is taken as an index path and the extension argument goes
  // unused. For "/v/disc.iso" the answer is a path inside the image, such as
  // "\BDMV\STREAM\00001.m2ts", so the extension is passed without its dot.
  if (UpperExtension(source) != ".ISO") return byIndex(source, name);
  std::string s = "\\BDMV\\";
  for (char c : folder) s += c == '/' ? '\\' : c;
  return s + std::string(name) + "." + std::string(extension);
}

}  // namespace

std::string GetIndexFilePath(std::string_view path) {
  std::string upper(path);
  for (char& c : upper) c = static_cast<char>(AsciiUpper(c));
  // The search runs on an upper-cased copy of equal length, so the position also fits the path,
  // whose own spelling is kept.
  const size_t at = upper.find("BDMV");
  // The size includes the dot: ".CPI" has 4 characters and selects the short name, ".clpi" has 5
  // and selects the long one.
  const std::string name = UpperExtension(path).size() == 4 ? "INDEX.BDM" : "index.bdmv";
  if (at == std::string::npos) return name;
  // Five characters cover "BDMV" and its separator: in "/d/BDMV/CLIPINF/00001.clpi" the match is
  // at 3, and the first 8 characters give "/d/BDMV/".
  return std::string(path.substr(0, std::min(path.size(), at + 5))) + name;
}

// "/d/BDMV/CLIPINF/00001.clpi" becomes "/d/BDMV/STREAM/00001.m2ts". Extensions are compared
// without case, but the new one has fixed case.
std::string ClipInfToStreamPath(std::string_view clipInfPath) {
  const bool shortForm = UpperExtension(clipInfPath) == ".CPI";
  return ReplaceExtension(ReplaceFolder(clipInfPath, "CLIPINF", "STREAM"), shortForm ? ".MTS" : ".m2ts");
}

std::string StreamToClipInfPath(std::string_view streamPath) {
  const bool shortForm = UpperExtension(streamPath) == ".MTS";
  return ReplaceExtension(ReplaceFolder(streamPath, "STREAM", "CLIPINF"), shortForm ? ".CPI" : ".clpi");
}

std::string StreamToSsifPath(std::string_view streamPath) {
  const bool shortForm = UpperExtension(streamPath) == ".MTS";
  return ReplaceExtension(ReplaceFolder(streamPath, "STREAM", "STREAM/SSIF"), shortForm ? ".SSF" : ".ssif");
}

std::string SsifToClipInfPath(std::string_view ssifPath) {
  // Both folders are matched as one run, so a path in STREAM without SSIF below it keeps its
  // folders.
  const std::string moved = ReplaceFolder(ssifPath, "STREAM/SSIF", "CLIPINF");
  if (UpperExtension(ssifPath) != ".SSIF") return moved;
  return ReplaceExtension(moved, ".clpi");
}

// Only the folder of the playlist path is kept; its file name gives way to clipName, and its
// extension merely selects the short or long form.
std::string PlayListToClipInfPath(std::string_view playListPath, std::string_view clipName) {
  const bool shortForm = UpperExtension(playListPath) == ".MPL";
  return ReplaceFolder(Folder(playListPath), "PLAYLIST", "CLIPINF") + std::string(clipName) +
         (shortForm ? ".CPI" : ".clpi");
}

std::string IndexToPlayListPath(std::string_view indexPath, std::string_view name) {
  return IndexToPath(indexPath, "PLAYLIST/", name, ".MPL", ".mpls");
}
std::string IndexToClipInfPath(std::string_view indexPath, std::string_view name) {
  return IndexToPath(indexPath, "CLIPINF/", name, ".CPI", ".clpi");
}
std::string IndexToStreamPath(std::string_view indexPath, std::string_view name) {
  return IndexToPath(indexPath, "STREAM/", name, ".MTS", ".m2ts");
}
std::string IndexToSsifPath(std::string_view indexPath, std::string_view name) {
  return IndexToPath(indexPath, "STREAM/SSIF/", name, ".SSF", ".ssif");
}

std::string SourceToPlayListPath(std::string_view source, std::string_view name, std::string_view extension) {
  return SourceToPath(source, "PLAYLIST/", name, extension, &IndexToPlayListPath);
}
std::string SourceToClipInfPath(std::string_view source, std::string_view name, std::string_view extension) {
  return SourceToPath(source, "CLIPINF/", name, extension, &IndexToClipInfPath);
}
std::string SourceToStreamPath(std::string_view source, std::string_view name, std::string_view extension) {
  return SourceToPath(source, "STREAM/", name, extension, &IndexToStreamPath);
}
std::string SourceToSsifPath(std::string_view source, std::string_view name, std::string_view extension) {
  return SourceToPath(source, "STREAM/SSIF/", name, extension, &IndexToSsifPath);
}

std::string ResolveHdPath(const std::string& hostPath) {
  struct stat st;
  // A path that exists as spelt is returned at once, without searching folders.
  if (::stat(hostPath.c_str(), &st) == 0) return hostPath;
  // The longest leading part that exists as spelt, then each further name without case.
  size_t done = hostPath.size();
  std::string base;
  while (true) {
    // Shortens the path by one name per round. For "/m/BDMV/stream/a.m2ts" on a disc with
    // "STREAM", "/m/BDMV/stream" fails and "/m/BDMV" is found, so only "stream" and "a.m2ts" are
    // looked up without case.
    const size_t sep = hostPath.rfind('/', done == 0 ? 0 : done - 1);
    // No leading folder was found: the lookup begins at the root for an absolute path and at an
    // empty base for a relative one.
    if (sep == std::string::npos || sep == 0) {
      base = sep == 0 ? "/" : "";
      done = sep == 0 ? 1 : 0;
      break;
    }
    base = hostPath.substr(0, sep);
    if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      done = sep + 1;
      break;
    }
    done = sep;
  }
  std::string current = base;
  size_t pos = done;
  while (pos <= hostPath.size()) {
    size_t next = hostPath.find('/', pos);
    const bool last = next == std::string::npos;
    if (last) next = hostPath.size();
    const std::string_view name(hostPath.data() + pos, next - pos);
    // Doubled or closing slashes give empty names, which are skipped.
    if (!name.empty()) {
      current = ResolveInFolder(current, name, last ? TResolveKind::rkFile : TResolveKind::rkFolder);
      // One name without a match makes the whole answer empty, which Load in the clip file tests
      // before opening.
      if (current.empty()) return {};
    }
    if (last) break;
    pos = next + 1;
  }
  return current;
}

bool IsClipInfHeader(std::string_view typeIndicator, std::string_view version) {
  // The length test comes first, so a version cut short is refused before its digits are looked
  // at.
  if (typeIndicator != "HDMV" || version.size() != 4) return false;
  for (char c : version)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsClipInfStream(TStream& stream) {
  char head[8] = {};
  stream.Read(head, 8);  // missing bytes stay zero and fail the test
  return IsClipInfHeader(std::string_view(head, 4), std::string_view(head + 4, 4));
}

bool IsClipInfFile(const std::string& path) {
  TZelFileStream file(path, false, FILE_ACCESS_READ, TFileDisposition::fdOpenExisting);
  return file.Opened() && IsClipInfStream(file);
}

// Each limit itself still belongs to the smaller unit: 1048576 gives "1024 KB", one byte more
// gives "1 MB". 1536 gives "1.5 KB".
std::string BytesToSizeText(int64_t bytes) {
  if (bytes == 0) return "0 bytes";
  const auto text = [](double v, const char* unit) {
    std::string s = fmt::format("{:.2f}", v);
    while (s.back() == '0') s.pop_back();
    // The two decimals guarantee a point, where the removal of zeros stops: "1024.00" becomes
    // "1024." and then "1024", keeping the zero inside the number.
    if (s.back() == '.') s.pop_back();
    return s + " " + unit;
  };
  const double b = static_cast<double>(bytes);
  if (bytes > 1073741824) return text(b / 1073741824.0, "GB");
  if (bytes > 1048576) return text(b / 1048576.0, "MB");
  if (bytes <= 1024) return text(b, "bytes");
  return text(b / 1024.0, "KB");
}

}  // namespace zel
