// Gathering host folders, host files and files of other images into an image tree.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>

#include <fmt/format.h>

#include "foundation/file_utils.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/image_tree.h"
#include "streams/path_utils.h"

namespace zel {

using namespace streams_internal;

namespace {

// A host path as a path inside the tree.
std::string TreePath(std::string_view HostPath) {
  std::string s(HostPath);
  // Slashes are unified first because the tests below look for backslashes only. "C:/a/b" becomes
  // "\a\b", "//server/share" becomes "\server\share", and an empty path becomes "\".
  std::replace(s.begin(), s.end(), '/', '\\');
  if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);  // a drive letter
  if (s.starts_with("\\\\")) s.erase(0, 1);
  if (s.empty() || s[0] != '\\') s = "\\" + s;
  return s;
}

// Splits at either kind of slash and drops empty parts, so "\a\\b/" gives "a" and "b". An empty
// path gives no parts, which Destination turns into the root folder.
std::vector<std::string> SplitPath(std::string_view Path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= Path.size()) {
    size_t end = Path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = Path.size();
    if (end > pos) parts.emplace_back(Path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

}  // namespace

// The scanning side of a tree, kept apart from its reading side.
class TTreeScanner {
 public:
  explicit TTreeScanner(TImageTree& Tree) : T(Tree) {}

  // Finds or creates the folder of the tree at Path; nullptr when a file stands in the way.
  TDirEntry* Destination(std::string_view Path) {
    TDirEntry* dir = T.rootdir();
    for (const std::string& part : SplitPath(Path)) {
      const int32_t i = dir->FindSubDirIndex(part);
      if (i >= 0) {
        dir = dir->GetDirList(i);
        continue;
      }
      // A folder made here has no host folder behind it to take a date from, so it gets the
      // current time.
      TOn_Media_File_Time t;
      t.Now();
      dir = dir->AddDir(part, t, static_cast<uint16_t>(T.FCurrentDirIndex));
    }
    return dir;
  }

  // Both flags are cleared before the query, so a path that statfs can't answer for counts as
  // neither remote nor removable.
  void RecordDriveKind(const std::string& Path) {
    T.FRemovableRoot = T.FRemoteRoot = false;
    struct statfs fs {};
    if (statfs(Path.c_str(), &fs) != 0) return;
    switch (static_cast<uint64_t>(fs.f_type)) {
      case 0x6969:      // NFS
      case 0xFF534D42:  // CIFS
      case 0xFE534D42:  // SMB2
      case 0x517B:      // SMB
        T.FRemoteRoot = true;
        break;
      case 0x9660:      // ISO 9660
      case 0x15013346:  // UDF
        T.FRemovableRoot = true;
        break;
      default:
        // For other file systems the mount place decides: "/media/x" counts as removable, "/mnt/x"
        // does not.
        T.FRemovableRoot = Path.starts_with("/media/") || Path.starts_with("/run/media/");
    }
  }

  // Abort_Query is read after the report, so a stop requested during BuildProgress takes effect at
  // once.
  bool Progress(uint8_t Op) {
    T.BuildProgress(static_cast<uint16_t>(T.FScanIndex), Op);
    return !T.Abort_Query;
  }

  // Asked for files only: Walk enters a folder whatever its attributes are.
  bool Filtered(const THostFindData& Fd) const { return (Fd.Attributes & 0x02) && !T.FIncludeHidden; }

  // False when the user stopped the walk.
  bool Walk(TDirEntry* Dest, const std::string& Folder) {
    DIR* d = opendir(Folder.c_str());
    if (!d) {
      // An unreadable folder is logged but doesn't end the walk. Its entry is already in the tree
      // and stays there without content.
      DebugOut(fmt::format("Search of \"{}\" can't complete", Folder));
      return true;
    }
    // The names are gathered and the handle closed before any recursion, so a deep tree holds just
    // one open directory at a time. Sorting makes the result independent of the order in which
    // readdir delivers.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string base = IncludeTrailingSlash(Folder);
    for (const std::string& n : names) {
      const std::string full = base + n;
      struct stat st {};
      // An entry that vanished since the listing is skipped. Sockets, pipes and devices match
      // neither branch below and are left out too.
      if (lstat(full.c_str(), &st) != 0) continue;
      THostFindData fd;
      if (!GetHostFindData(full, fd)) continue;
      if (S_ISDIR(st.st_mode)) {  // a link to a folder is not followed: no loops
        // Reported before AddDir, so a stop here leaves the folder out of the tree; a file is
        // added first and stays.
        if (!Progress(2)) return false;
        if (!Walk(Dest->AddDir(fd), full)) return false;
      } else if (S_ISREG(st.st_mode) ||
                 (S_ISLNK(st.st_mode) && !(fd.Attributes & FILE_ATTRIBUTE_DIRECTORY_BIT))) {
        if (Filtered(fd)) continue;
        T.FHasHDFiles = true;
        T.FCurrentFile = Dest->AddFile(full, fd);
        if (!Progress(3)) return false;
      }
    }
    return true;
  }

  // FScanning keeps a second scan from starting inside this one. The result is true even when the
  // user stopped the walk, so a caller that cares has to look at Abort_Query.
  bool ScanFolder(const std::string& Source, const std::string& DestPath) {
    if (T.FScanning) return false;
    T.FScanning = true;
    try {
      TDirEntry* dest = Destination(DestPath);
      RecordDriveKind(Source);
      // If stripping the delimiter leaves nothing, as for a bare root, Source is used unstripped,
      // since opendir fails on an empty path.
      Walk(dest, ExcludeTrailingDelimiter(Source).empty() ? Source : ExcludeTrailingDelimiter(Source));
    } catch (...) {
      // Without this reset an exception would leave the tree refusing later scans and changes of
      // its roots.
      T.FScanning = false;
      throw;
    }
    T.FScanning = false;
    return true;
  }

  bool ScanFile(const std::string& Source, const std::string& DestPath, const std::string& NewName) {
    if (T.FScanning) return false;
    THostFindData fd;
    if (!GetHostFindData(Source, fd)) return false;
    ZEL_ASSERT(!(fd.Attributes & FILE_ATTRIBUTE_DIRECTORY_BIT), "Assertion failure");
    // Leaving out a hidden file is no failure, hence true.
    if (Filtered(fd)) return true;
    T.FScanning = true;
    TDirEntry* dest = Destination(DestPath);
    RecordDriveKind(Source);
    T.FHasHDFiles = true;
    T.FCurrentFile = dest->AddFile(Source, NewName, fd);
    T.FScanning = false;
    Progress(3);
    return true;
  }

  void ScanIsoFile(const std::string& Image, const std::string& Inner, const std::string& DestPath,
                   const std::string& NewName) {
    // The key under which an opened image is found again in FIso_Sources, so several list lines
    // can share one tree.
    const std::string prefix = "iso<" + Image + ">";
    TImageTree* source = nullptr;
    for (auto& s : T.FIso_Sources)
      if (SameTextAscii(s->FileAccessPrefix, prefix)) source = s.get();
    if (!source) {
      auto tree = std::make_unique<TImageTree>();
      // A tree that fails to load is not kept, so the next line naming the same image tries again.
      if (!tree->ReadIso(Image)) {
        T.AddLogFormatted(LK_WARNING, "iso source file \"%s\" not found or invalid", {Image});
        return;
      }
      // Taken before the move; the tree itself stays at the same address when its unique_ptr goes
      // into the list.
      source = tree.get();
      T.FIso_Sources.push_back(std::move(tree));
    }
    TFileEntry* file = source->FindMediaFile(Inner);
    if (!file) {
      T.AddLogFormatted(LK_WARNING, "iso file \"%s\" in iso image \"%s\" not found", {Inner, Image});
      return;
    }
    TDirEntry* dest = Destination(DestPath);
    if (!dest) {
      T.AddLogFormatted(LK_WARNING, "unable to create destination path \"%s\"", {DestPath});
      return;
    }
    TFileEntry* added = dest->AddSourceFile(*file);
    if (added && !NewName.empty()) added->SetJolietName(NewName);
    Progress(3);
  }

  static constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_BIT = 0x10;

 private:
  TImageTree& T;
};

// Ignored during a scan. A single character such as "/" is kept, as stripping it would lose the
// root.
void TImageTree::SetSourceRoot(const std::string& Value) {
  if (!FScanning) FSourceRoot = Value.size() > 1 ? ExcludeTrailingDelimiter(Value) : Value;
}

void TImageTree::SetDestinationRoot(const std::string& Value) {
  if (!FScanning) FDestinationRoot = ExcludeTrailingDelimiter(Value);
}

bool TImageTree::ScanSingle() {
  if (FScanning) return false;
  BuildProgress(0, 1);
  TTreeScanner(*this).ScanFolder(FSourceRoot, FDestinationRoot);
  BuildProgress(0, 4);
  return true;
}

// A line holds source, destination and new name, separated by tabs. Text after "|" is dropped, and
// lines starting with ";" are skipped. The source may be a file in an image, a host folder or a
// host file, tested in that order; a line that fits none is passed over silently.
bool TImageTree::ScanList(const std::vector<std::string>& Lines, bool PreserveSourcePath, bool ClearFirst,
                          bool KeepFolderName) {
  if (ClearFirst) Clear();
  TTreeScanner scanner(*this);
  BuildProgress(0, 1);
  const auto n = static_cast<int32_t>(Lines.size());
  for (int32_t k = 0; k < n; ++k) {
    // Dividing first keeps the product within 65535: with four lines the last has 16383 * 3 =
    // 49149.
    FScanIndex = 65535 / n * k;
    std::string line = Lines[static_cast<size_t>(k)];
    for (const char* star : {"\\*.*", "/*.*"}) {
      const size_t at = line.find(star);
      if (at != std::string::npos) {
        // Just the four characters of the wildcard go, so tab fields behind it survive:
        // "C:\data\*.*" becomes "C:\data".
        line.erase(at, 4);
        break;
      }
    }
    line = std::string(TrimSpaceAndControl(line));
    line = std::string(TrimSpaceAndControl(line.substr(0, line.find('|'))));
    if (line.empty() || line[0] == ';') continue;
    std::vector<std::string> fields;
    size_t pos = 0;
    while (fields.size() < 3) {
      const size_t tab = line.find('\t', pos);
      fields.emplace_back(TrimSpaceAndControl(
          std::string_view(line).substr(pos, tab == std::string::npos ? std::string::npos : tab - pos)));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    // Missing fields become empty strings. The references below are taken after this, because
    // resizing may move the strings.
    fields.resize(3);
    const std::string& source = fields[0];
    const std::string& destField = fields[1];
    const std::string& newName = fields[2];
    const size_t gt = source.find('>');
    // In "iso<a.iso>\DOCS\A.TXT" the bracket is at 9, so the image is the 5 characters from 4 and
    // the inner path starts at 10. The last test demands a non-empty image name.
    if (source.size() > 4 && SameTextAscii(source.substr(0, 4), "iso<") && gt != std::string::npos &&
        gt > 4) {
      const std::string image(TrimSpaceAndControl(std::string_view(source).substr(4, gt - 4)));
      const std::string inner(TrimSpaceAndControl(std::string_view(source).substr(gt + 1)));
      std::string dest = destField;
      if (PreserveSourcePath) {
        dest = ExcludeTrailingDelimiter(ExtractFolderAny(inner));
      }
      scanner.ScanIsoFile(image, inner, dest, newName);
    } else if (DirectoryExists(source)) {
      // Must precede ScanFolder, which is handed FSourceRoot.
      SetSourceRoot(source);
      std::string dest = FDestinationRoot;
      if (PreserveSourcePath) {
        dest = TreePath(ExcludeTrailingDelimiter(source));
        if (dest == "\\") dest.clear();
      } else if (n > 1 || KeepFolderName) {
        // With several lines, each folder gets its own name below the destination: "/home/pics" to
        // "\backup" lands in "\backup\pics". A single line without KeepFolderName uses the
        // destination root set beforehand.
        const std::string own = ExtractFileNameAny(ExcludeTrailingDelimiter(source));
        dest = destField.empty() ? own : destField + "\\" + own;
        if (dest == ":") dest.clear();
      }
      FDestinationRoot = dest;
      scanner.ScanFolder(FSourceRoot, FDestinationRoot);
    } else if (LongFileExists(source)) {
      std::string dest = destField;
      if (PreserveSourcePath) {
        const std::string folder = TreePath(ExcludeTrailingDelimiter(ExtractFolderAny(source)));
        if (destField.empty() || TreePath(source).find(TreePath(destField)) != std::string::npos) {
          dest = folder;
        } else {
          // The source folder cut back by as many levels as the destination holds, then the destination.
          std::vector<std::string> parts = SplitPath(folder);
          const size_t levels = SplitPath(destField).size();
          // For "/data/music/a.mp3" to "\backup", one of two levels is cut and the result is
          // "\data\backup". The size test keeps the unsigned subtraction from wrapping when the
          // destination is deeper than the source.
          parts.resize(parts.size() > levels ? parts.size() - levels : 0);
          dest.clear();
          for (const std::string& p : parts) dest += "\\" + p;
          dest += TreePath(destField);
        }
      }
      scanner.ScanFile(source, dest, newName);
    }
    // This is where a stopped walk ends the list, as the scanner's results are not looked at. The
    // closing report is then left out.
    if (Abort_Query) return false;
  }
  BuildProgress(0, 4);
  return true;
}

}  // namespace zel
