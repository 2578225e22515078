/*
 * Presents a folder of the host as a volume that can be searched, edited and copied out.
 * ScanFolder reads the folder once into a tree of THostNode records; lookups, listings and
 * removals then work on that tree, and file contents are read from the host only when a stream is
 * opened or RipToFolder runs. The interface objects are thin wrappers sharing the nodes, so a
 * change made through one is seen through the others. Removing or renaming an entry alters the
 * tree alone and leaves the host's files as they are.
 */
#include "streams/host_file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"
#include "streams/zel_istream.h"

namespace zel {

using namespace streams_internal;

using PHostNode = std::shared_ptr<THostNode>;

// A folder owns its children through shared pointers, while Parent is weak so that no ownership
// cycle arises. A node outlives its removal from the tree as long as some wrapper or list holds
// it, but holding a file does not keep its folder alive, so Parent may expire.
struct THostNode {
  std::string Name;
  std::string HostPath;
  bool IsDir = false;
  int64_t Size = 0;                                                                      // bytes
  TDateTime AccessTime = 0, AttributesTime = 0, CreationTime = 0, ModificationTime = 0;  // UTC date-times
  int32_t TimeBias = 0;                                                                  // minutes
  uint32_t Attributes = 0;
  int64_t UniqueId = 0;
  uint32_t MediaStartLba = 0;
  bool Selected = false;
  std::weak_ptr<THostNode> Parent;
  std::vector<PHostNode> Files;
  std::vector<PHostNode> Dirs;
};

namespace {
constexpr int kMaxDepth = 64;
constexpr int64_t kSector = 2048;

TDateTime StatTime(const timespec& t) {
  return UnixMsToDateTime(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// Name has to be set before the call, because the hidden attribute is taken from its leading dot.
void FillFromStat(THostNode& n, const struct stat& st) {
  n.IsDir = S_ISDIR(st.st_mode);
  n.Size = n.IsDir ? 0 : static_cast<int64_t>(st.st_size);
  n.AccessTime = StatTime(st.st_atim);
  n.AttributesTime = StatTime(st.st_ctim);
  n.ModificationTime = StatTime(st.st_mtim);
  n.CreationTime = n.ModificationTime;  // the host keeps no creation time everywhere
  std::tm tm{};
  const std::time_t t = st.st_mtim.tv_sec;
  localtime_r(&t, &tm);
  // tm_gmtoff is in seconds east of UTC, so 3600 becomes 60. It is the offset in force at the
  // modification time, so daylight saving follows the file's date, not today's.
  n.TimeBias = static_cast<int32_t>(tm.tm_gmtoff / 60);
  n.Attributes = n.IsDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only means that nobody has a write bit: mode 0444 sets the attribute, 0644 does not.
  if ((st.st_mode & 0222) == 0) n.Attributes |= FILE_ATTRIBUTE_READONLY;
  if (!n.Name.empty() && n.Name[0] == '.') n.Attributes |= FILE_ATTRIBUTE_HIDDEN;
  n.UniqueId = static_cast<int64_t>(st.st_ino);
}

// Fills dir with its children, then recurses into each folder. A folder that cannot be opened is
// logged and stays in the tree without children, so one such folder does not end the scan.
void ScanInto(const PHostNode& dir, int depth) {
  DIR* d = ::opendir(dir->HostPath.c_str());
  if (!d) {
    AddLogFormatted(LK_WARNING, "Cannot read folder \"%s\"", {dir->HostPath});
    return;
  }
  // Names are collected and the directory closed before any recursion, so the scan holds one
  // directory open at a time, however deep the tree is.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes indexes, enumeration and the choice of the first
  // match repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto n = std::make_shared<THostNode>();
    n->Name = name;
    n->HostPath = dir->HostPath + "/" + name;
    struct stat lst {
    }, st{};
    // stat follows a symbolic link and describes its target, while lstat shows whether the entry
    // is a link at all. A dangling link fails in stat and is left out.
    if (::lstat(n->HostPath.c_str(), &lst) != 0 || ::stat(n->HostPath.c_str(), &st) != 0) continue;
    FillFromStat(*n, st);
    n->Parent = dir;
    if (n->IsDir) {
      // Such a folder is dropped entirely instead of being listed as empty. The root has depth 0,
      // so the tree holds up to 64 levels of folders below it. Links to files are kept.
      if (S_ISLNK(lst.st_mode) || depth >= kMaxDepth) continue;  // no loops, bounded depth
      dir->Dirs.push_back(n);
      ScanInto(n, depth + 1);
    } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      // Pipes, sockets and character devices match neither test and do not appear in the volume.
      dir->Files.push_back(n);
    }
  }
}

// Names are compared with SameTextAscii, so several entries may match; the first in list order
// wins.
PHostNode FindByName(const std::vector<PHostNode>& list, std::string_view name) {
  for (const auto& n : list)
    if (SameTextAscii(n->Name, name)) return n;
  return nullptr;
}

// First file named Name in dir's own files, then depth first in its folders; "*.*" is any file.
PHostNode FindAnyFile(const PHostNode& dir, std::string_view name, bool recurse) {
  // In a folder without files "*.*" falls through to the subfolders, so a recursive search returns
  // the first file found below.
  if (name == "*.*" && !dir->Files.empty()) return dir->Files.front();
  if (PHostNode f = FindByName(dir->Files, name)) return f;
  if (recurse)
    for (const auto& sub : dir->Dirs)
      if (PHostNode f = FindAnyFile(sub, name, true)) return f;
  return nullptr;
}

// Checks all direct subfolders before going deeper: with folders "A\X" and "X", a search for "X"
// returns the upper one.
PHostNode FindAnyDir(const PHostNode& dir, std::string_view name) {
  if (PHostNode f = FindByName(dir->Dirs, name)) return f;
  for (const auto& sub : dir->Dirs)
    if (PHostNode f = FindAnyDir(sub, name)) return f;
  return nullptr;
}

// Accepts both separators and drops empty parts: "\VIDEO//A.BIN" gives "VIDEO" and "A.BIN", while
// "" and "\" give no parts, which callers treat as the root. "." and ".." get no special meaning.
std::vector<std::string> SplitVolumePath(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has unspecified contents, so it is emptied before the next part is
      // gathered.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Follows the first count parts from root. A count of 0 returns root itself, and a missing folder
// gives nullptr, which also ends the loop.
PHostNode WalkFolders(const PHostNode& root, const std::vector<std::string>& parts, size_t count) {
  PHostNode dir = root;
  for (size_t i = 0; i < count && dir; ++i) dir = FindByName(dir->Dirs, parts[i]);
  return dir;
}

// Appends a folder's own files first, then those of each subfolder. The result holds its own
// references, so callers may detach files while walking it.
void CollectFiles(const PHostNode& dir, std::vector<PHostNode>& out) {
  out.insert(out.end(), dir->Files.begin(), dir->Files.end());
  for (const auto& sub : dir->Dirs) CollectFiles(sub, out);
}

// Takes a node out of its parent's list; false for the root or a node already detached, so callers
// can count removals by the result. n must not refer to an element of that very list, since the
// erase would shift or destroy it before Parent is reset. The callers therefore loop over copies.
bool Detach(const PHostNode& n) {
  PHostNode parent = n->Parent.lock();
  if (!parent) return false;
  auto& list = n->IsDir ? parent->Dirs : parent->Files;
  const auto it = std::find(list.begin(), list.end(), n);
  if (it == list.end()) return false;
  list.erase(it);
  n->Parent.reset();
  return true;
}

// Builds the path from the node upwards: a file A.BIN in folder VIDEO gives "\VIDEO\A.BIN". The
// root gives "\", and so does a detached node, which has no parent either.
std::string VolumePath(const PHostNode& n) {
  std::string path;
  for (PHostNode p = n; p; p = p->Parent.lock()) {
    if (!p->Parent.lock()) break;  // the root has no name in the volume
    path = "\\" + p->Name + path;
  }
  return path.empty() ? std::string("\\") : path;
}

// The part common to files and folders. It holds a strong reference, so its getters keep working
// after the entry was detached or the file system cleared.
template <typename Base>
class THostEntryCommon : public Base {
 public:
  explicit THostEntryCommon(PHostNode n) : FNode(std::move(n)) {}
  TDateTime GetUTCAccessTime() override { return FNode->AccessTime; }
  TDateTime GetUTCAttributesTime() override { return FNode->AttributesTime; }
  int32_t GetTimeBiais() override { return FNode->TimeBias; }
  TDateTime GetUTCCreationTime() override { return FNode->CreationTime; }
  bool GetIsDirectory() override { return FNode->IsDir; }
  TDateTime GetUTCModificationTime() override { return FNode->ModificationTime; }
  int64_t GetUnique_ID() override { return FNode->UniqueId; }
  void SetUnique_ID(int64_t Value) override { FNode->UniqueId = Value; }
  std::string GetJolietName() override { return FNode->Name; }
  std::string GetCompIsoName() override { return AsciiUpperCase(FNode->Name); }
  // Renames the node in memory. Later lookups and the target names of RipToFolder use the new
  // name, while contents still come from HostPath; the list is not sorted again.
  void SetJolietName(const std::string& Value) override { FNode->Name = Value; }
  const PHostNode& Node() const { return FNode; }

 protected:
  PHostNode FNode;
};

// A fixed list of nodes: later removals from the tree neither shorten it nor invalidate its items.
class THostFileList : public IFileList {
 public:
  explicit THostFileList(std::vector<PHostNode> items) : FItems(std::move(items)) {}
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  std::shared_ptr<IFileEntry> GetItem(int32_t Index) override;

 private:
  std::vector<PHostNode> FItems;
};

class THostFileEntry : public THostEntryCommon<IFileEntry> {
 public:
  using THostEntryCommon::THostEntryCommon;
  // There is no image-tree entry behind a host file, so callers have to accept nullptr.
  TFileEntry* GetFileEntry() override { return nullptr; }
  uint32_t GetAttributes() override { return FNode->Attributes; }
  bool GetContiguous() override { return true; }
  int64_t GetSize() override { return FNode->Size; }
  // Changes the recorded size only, which feeds the sector count and the totals; the host file is
  // not resized.
  void SetSize(int64_t Value) override { FNode->Size = std::max<int64_t>(Value, 0); }
  bool GetIsAvStream() override { return false; }
  std::string GetOriginalFilePath() override { return FNode->HostPath; }
  // Redirects later reads, both GetMediaReadStream and RipToFolder, to another host file; size and
  // times stay as scanned.
  void SetOriginalFilePath(const std::string& Value) override { FNode->HostPath = Value; }
  std::string GetMediaFilePath() override { return VolumePath(FNode); }
  // The position among the parent's present files. It shifts when an earlier file is removed and
  // is -1 for a detached entry.
  int32_t GetFileIndex() override {
    PHostNode parent = FNode->Parent.lock();
    if (!parent) return -1;
    const auto it = std::find(parent->Files.begin(), parent->Files.end(), FNode);
    return it == parent->Files.end() ? -1 : static_cast<int32_t>(it - parent->Files.begin());
  }
  bool GetImported() override { return false; }
  uint32_t GetMediaStartLba() override { return FNode->MediaStartLba; }
  uint32_t GetMediaEndLba() override {
    const uint32_t n = GetAllocationSize();
    // The end is inclusive: start 100 with 5000 bytes takes 3 sectors and ends at 102. An empty
    // file ends at its start sector.
    return FNode->MediaStartLba + (n > 0 ? n - 1 : 0);
  }
  // Sectors the file would take on a 2048-byte-block volume.
  uint32_t GetAllocationSize() override {
    // Rounds up, so 2048 bytes take 1 sector and 2049 take 2; the result is capped because the
    // interface returns 32 bits.
    return static_cast<uint32_t>(std::min<int64_t>((FNode->Size + kSector - 1) / kSector, UINT32_MAX));
  }
  bool GetOutOfBound() override { return false; }
  bool GetOverlap() override { return false; }
  uint32_t GetOverlapCount() override { return 0; }
  bool GetFragmented() override { return false; }
  bool GetIsEncrypted() override { return false; }
  // Too large for one ISO 9660 extent.
  bool IsHugeFile() override { return FNode->Size > 0xFFFFFFFFLL; }
  bool Remove() override { return Detach(FNode); }
  // The stream passed in is not used. Each call opens the host file anew, so readers do not share
  // a position; nullptr when it cannot be opened.
  std::shared_ptr<IStream> GetMediaReadStream(const std::shared_ptr<IStream>&) override {
    auto s = TZelFileStream::Create_to_read(FNode->HostPath);
    if (!s->Opened()) return nullptr;
    return std::make_shared<TZelIStream>(Owning(std::move(s)));
  }
  bool GetIsNameDuplicated() override {
    PHostNode parent = FNode->Parent.lock();
    if (!parent) return false;
    // The entry is told apart by node identity, not by name, so it does not count as its own
    // duplicate.
    return std::any_of(parent->Files.begin(), parent->Files.end(),
                       [&](const PHostNode& n) { return n != FNode && SameTextAscii(n->Name, FNode->Name); });
  }
  void SetMediaStartLba(uint32_t Value) override { FNode->MediaStartLba = Value; }
  bool GetSelected() override { return FNode->Selected; }
  void SetSelected(bool Value) override { FNode->Selected = Value; }
  std::shared_ptr<IFileList> GetOverlapList() override {
    return std::make_shared<THostFileList>(std::vector<PHostNode>{});
  }
};

// Passes nullptr through, so search results can be wrapped without a check at each call.
std::shared_ptr<IFileEntry> WrapFile(const PHostNode& n) {
  return n ? std::make_shared<THostFileEntry>(n) : nullptr;
}

std::shared_ptr<IFileEntry> THostFileList::GetItem(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return WrapFile(FItems[static_cast<size_t>(Index)]);
}

// Walks the files of one folder, without its subfolders. A new enumerator already stands on the
// first file, so FillFindData works at once, but calling Next without First moves on to the second
// file.
class THostFolderEnumerator : public IFolderEnumerator {
 public:
  explicit THostFolderEnumerator(const PHostNode& dir) : FFiles(dir->Files) {}
  bool FillFindData(TFolderFindData& Fd) override {
    if (FIndex >= FFiles.size()) return false;
    const THostNode& n = *FFiles[FIndex];
    Fd = {n.Name, n.Size, n.Attributes, n.CreationTime, n.AccessTime, n.ModificationTime};
    return true;
  }
  std::shared_ptr<IFileEntry> First() override {
    FIndex = 0;
    return FFiles.empty() ? nullptr : WrapFile(FFiles.front());
  }
  std::shared_ptr<IFileEntry> Next() override {
    // The index stops at the size, so further calls keep returning nullptr and FillFindData keeps
    // returning false.
    if (FIndex < FFiles.size()) ++FIndex;
    return FIndex < FFiles.size() ? WrapFile(FFiles[FIndex]) : nullptr;
  }

 private:
  std::vector<PHostNode> FFiles;  // the folder's files when the walk began
  size_t FIndex = 0;
};

class THostFolderEntry : public THostEntryCommon<IFolderEntry> {
 public:
  using THostEntryCommon::THostEntryCommon;
  int32_t GetDirCount() override { return static_cast<int32_t>(FNode->Dirs.size()); }
  int32_t GetFileCount() override { return static_cast<int32_t>(FNode->Files.size()); }
  std::shared_ptr<IFileEntry> FindFileInFolder(const std::string& Name) override {
    return WrapFile(FindAnyFile(FNode, Name, false));
  }
  std::shared_ptr<IFileEntry> FindFileInTree(const std::string& Name) override {
    return WrapFile(FindAnyFile(FNode, Name, true));
  }
  // Reports this folder's files before those of its subfolders. Both lists are copied before the
  // first callback, so a subfolder that a callback detaches is still visited.
  int32_t EnumFiles(const TFileEntryProc& Callback, bool Recurse) override {
    const std::vector<PHostNode> files = FNode->Files, dirs = FNode->Dirs;  // callbacks may remove entries
    int32_t count = 0;
    for (const auto& f : files) {
      Callback(WrapFile(f));
      ++count;
    }
    if (Recurse)
      for (const auto& d : dirs) count += THostFolderEntry(d).EnumFiles(Callback, true);
    return count;
  }
  int32_t RemoveFiles(const TFileEntryFilter& Callback, bool Recurse) override {
    const std::vector<PHostNode> files = FNode->Files;
    int32_t removed = 0;
    for (const auto& f : files)
      if (Callback(WrapFile(f)) && Detach(f)) ++removed;
    if (Recurse) {
      // Copied after the files were handled, so folders detached by a callback in the meantime are
      // skipped. Folders left without files stay in the tree.
      const std::vector<PHostNode> dirs = FNode->Dirs;
      for (const auto& d : dirs) removed += THostFolderEntry(d).RemoveFiles(Callback, true);
    }
    return removed;
  }
  // Reports all folders of this level before any deeper one: A, B, then the folders in A. The
  // folder it is called on is not reported.
  int32_t EnumFolders(const TFolderEntryProc& Callback, bool Recurse) override {
    const std::vector<PHostNode> dirs = FNode->Dirs;
    int32_t count = 0;
    for (const auto& d : dirs) {
      Callback(std::make_shared<THostFolderEntry>(d));
      ++count;
    }
    if (Recurse)
      for (const auto& d : dirs) count += THostFolderEntry(d).EnumFolders(Callback, true);
    return count;
  }
  // A removed folder takes its whole contents with it and counts as one.
  int32_t RemoveFolders(const TFolderEntryFilter& Callback, bool Recurse) override {
    const std::vector<PHostNode> dirs = FNode->Dirs;
    int32_t removed = 0;
    for (const auto& d : dirs)
      if (Callback(std::make_shared<THostFolderEntry>(d)) && Detach(d)) ++removed;
    if (Recurse) {
      // Read again after the removals, so the recursion enters only folders that are still in the
      // tree.
      const std::vector<PHostNode> left = FNode->Dirs;
      for (const auto& d : left) removed += THostFolderEntry(d).RemoveFolders(Callback, true);
    }
    return removed;
  }
  std::shared_ptr<IFolderEnumerator> GetEnumerator() override {
    return std::make_shared<THostFolderEnumerator>(FNode);
  }
  int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>& Entry) override {
    if (!Entry) return 0;
    auto* own = dynamic_cast<THostFileEntry*>(Entry.get());
    // For an entry of another implementation self is null, so no file is spared and every one with
    // that name goes.
    const PHostNode self = own ? own->Node() : nullptr;
    const std::string name = Entry->GetJolietName();
    const std::vector<PHostNode> files = FNode->Files;
    int32_t removed = 0;
    // Only this folder is searched; files of the same name in subfolders stay.
    for (const auto& f : files)
      if (f != self && SameTextAscii(f->Name, name) && Detach(f)) ++removed;
    return removed;
  }
  // The three selection operations cover this folder and every folder below.
  int32_t ClearSelection() override {
    std::vector<PHostNode> all;
    CollectFiles(FNode, all);
    int32_t cleared = 0;
    for (const auto& f : all)
      if (f->Selected) {
        f->Selected = false;
        ++cleared;
      }
    return cleared;
  }
  void SelectAll() override {
    std::vector<PHostNode> all;
    CollectFiles(FNode, all);
    for (const auto& f : all) f->Selected = true;
  }
  // Gathers the whole tree below first, then detaches, so the lists being changed are not the ones
  // being walked.
  int32_t RemoveSelected() override {
    std::vector<PHostNode> all;
    CollectFiles(FNode, all);
    int32_t removed = 0;
    for (const auto& f : all)
      if (f->Selected && Detach(f)) ++removed;
    return removed;
  }
  // A folder that holds nothing but empty subfolders does not count as empty.
  bool GetEmpty() override { return FNode->Files.empty() && FNode->Dirs.empty(); }
  std::shared_ptr<IFileList> GetAllFiles() override {
    std::vector<PHostNode> all;
    CollectFiles(FNode, all);
    return std::make_shared<THostFileList>(std::move(all));
  }
};

std::shared_ptr<IFolderEntry> WrapFolder(const PHostNode& n) {
  return n ? std::make_shared<THostFolderEntry>(n) : nullptr;
}

// Copies in blocks of up to 1 MiB and passes the running byte count to progress after each one; a
// false answer stops the copy with the result false. For an empty source the target is created but
// progress is not called.
bool CopyHostFile(const std::string& from, const std::string& to,
                  const std::function<bool(int64_t)>& progress) {
  auto src = TZelFileStream::Create_to_read(from);
  if (!src->Opened()) return false;
  TZelFileStream dst(to, true, FILE_ACCESS_WRITE, TFileDisposition::fdCreateAlways);
  if (!dst.Opened()) return false;
  std::vector<uint8_t> buf(1 << 20);
  int64_t done = 0;
  for (;;) {
    const int32_t got = src->Read(buf.data(), static_cast<int32_t>(buf.size()));
    if (got < 0) return false;
    if (got == 0) return true;
    // A short write counts as a failure, so true means that every byte read was also accepted by
    // the target.
    if (dst.Write(buf.data(), got) != got) return false;
    done += got;
    if (!progress(done)) return false;
  }
}
}  // namespace

// ---- THostFileSystem ----

THostFileSystem::THostFileSystem() : FRoot(std::make_shared<THostNode>()) {
  // A root exists from construction on, and Clear replaces it at once, so GetRoot can be used
  // without a null check even before a scan.
  FRoot->IsDir = true;
}

std::shared_ptr<THostFileSystem> THostFileSystem::Create() {
  return std::shared_ptr<THostFileSystem>(new THostFileSystem());
}

// The old tree is dropped before the new folder is checked, so a failed scan leaves an empty
// volume. True does not promise that every subfolder could be read.
bool THostFileSystem::ScanFolder(const std::string& RootFolder) {
  Clear();
  struct stat st {};
  if (RootFolder.empty() || ::stat(RootFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string folder = ExcludeTrailingDelimiter(RootFolder);
  FRootFolder = folder.empty() ? std::string(1, '/') : folder;  // "/" itself
  FRoot->Name = ExtractHostFileName(FRootFolder);
  // ScanInto appends "/" and the name, so the root path is kept empty here to give "/etc" instead
  // of "//etc".
  FRoot->HostPath = FRootFolder == "/" ? std::string() : FRootFolder;
  FillFromStat(*FRoot, st);
  ScanInto(FRoot, 0);
  return true;
}

// Replaces the previous notifier; nullptr turns progress reports off.
int32_t THostFileSystem::SetNotifier(std::shared_ptr<IFileSystemNotifier> Notifier) {
  FNotifier = std::move(Notifier);
  return 0;
}

// A host tree is filled by ScanFolder, so there is no volume to read from a stream and the answer
// is false for any input.
bool THostFileSystem::ReadFileSystem(const std::shared_ptr<IStream>&, int32_t) {
  return false;
}

// Puts a fresh root in place instead of emptying the old one, so folder wrappers handed out
// earlier still show the old tree. Notifier and access prefix are kept.
void THostFileSystem::Clear() {
  FRoot = std::make_shared<THostNode>();
  FRoot->IsDir = true;
  FRootFolder.clear();
}

std::shared_ptr<IFolderEntry> THostFileSystem::GetRoot() {
  return WrapFolder(FRoot);
}

// With the prefix "D:", the name "D:\VIDEO" becomes "\VIDEO". A name without the prefix is
// returned as it is, so both forms work in path lookups.
std::string THostFileSystem::StripPrefix(const std::string& Name) const {
  const std::string& p = FFileAccessPrefix;
  if (!p.empty() && Name.size() >= p.size() && SameTextAscii(std::string_view(Name).substr(0, p.size()), p))
    return Name.substr(p.size());
  return Name;
}

// All parts but the last have to be folders, starting at the root, and the last one a file. A path
// without parts, such as "\", gives nullptr.
std::shared_ptr<IFileEntry> THostFileSystem::FindMediaFile(const std::string& Name) {
  const std::vector<std::string> parts = SplitVolumePath(StripPrefix(Name));
  if (parts.empty()) return nullptr;
  const PHostNode dir = WalkFolders(FRoot, parts, parts.size() - 1);
  return dir ? WrapFile(FindByName(dir->Files, parts.back())) : nullptr;
}

// Takes a bare file name and searches the whole tree; the name is neither split into folders nor
// stripped of the prefix.
std::shared_ptr<IFileEntry> THostFileSystem::FindAnyFileEntry(const std::string& Name) {
  return WrapFile(FindAnyFile(FRoot, Name, true));
}

std::shared_ptr<IFolderEntry> THostFileSystem::FindMediaPath(const std::string& Path) {
  const std::vector<std::string> parts = SplitVolumePath(StripPrefix(Path));
  return WrapFolder(WalkFolders(FRoot, parts, parts.size()));
}

std::shared_ptr<IFolderEntry> THostFileSystem::FindAnyDirEntry(const std::string& Name) {
  return WrapFolder(FindAnyDir(FRoot, Name));
}

// Copies the files still in the tree, in CollectFiles order, from their host paths; the stream
// argument is not used. It ends at the first failed copy or when the notifier clears ok, and files
// copied before that stay.
bool THostFileSystem::RipToFolder(const std::shared_ptr<IStream>&, const std::string& DestFolder) {
  if (DestFolder.empty()) return false;
  std::vector<PHostNode> files;
  CollectFiles(FRoot, files);
  int64_t globalMax = 0;
  // The maximum comes from the recorded sizes, while the progress counts bytes really copied, so
  // the two can differ if a file changed after the scan.
  for (const auto& f : files) globalMax += f->Size;
  // VolumePath results begin with a separator, so the destination must not end with one.
  const std::string dest = ExcludeTrailingDelimiter(DestFolder);
  int64_t globalDone = 0;
  auto lastNotify = std::chrono::steady_clock::now();
  for (const auto& f : files) {
    std::string rel = VolumePath(f);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::shared_ptr<IFileEntry> entry = WrapFile(f);
    const auto notify = [&](int64_t localDone, bool force) {
      if (!FNotifier) return true;
      const auto now = std::chrono::steady_clock::now();
      // Limits reports to one per FNotifyTimeSlice milliseconds across all files, unless forced. A
      // skipped report returns true, so the copy goes on.
      if (!force && now - lastNotify < std::chrono::milliseconds(FNotifyTimeSlice)) return true;
      lastNotify = now;
      bool ok = true;
      FNotifier->FileOperationProgress(*this, entry, localDone, f->Size, globalDone + localDone, globalMax,
                                       ok);
      return ok;
    };
    int64_t localDone = 0;
    const bool copied = CopyHostFile(f->HostPath, dest + rel, [&](int64_t done) {
      localDone = done;
      return notify(done, false);
    });
    if (!copied) {
      AddLogFormatted(LK_ERROR, "Cannot copy \"%s\" to \"%s\"", {f->HostPath, dest + rel});
      return false;
    }
    // The forced call gives each copied file a final report with its full count, including small
    // and empty files that the time limit or the copy loop passed over.
    if (!notify(localDone, true)) return false;
    // Added only after that report, since notify itself adds localDone to globalDone; adding it
    // earlier would count the file twice.
    globalDone += localDone;
  }
  return true;
}

int32_t THostFileSystem::EnumFiles(const TFileEntryProc& Callback) {
  return GetRoot()->EnumFiles(Callback, true);
}
int32_t THostFileSystem::RemoveFiles(const TFileEntryFilter& Callback) {
  return GetRoot()->RemoveFiles(Callback, true);
}
int32_t THostFileSystem::EnumFolders(const TFolderEntryProc& Callback) {
  return GetRoot()->EnumFolders(Callback, true);
}
int32_t THostFileSystem::RemoveFolders(const TFolderEntryFilter& Callback) {
  return GetRoot()->RemoveFolders(Callback, true);
}

std::string THostFileSystem::GetVolumeId() {
  // The root folder's name stands in for a volume label; it is empty until a scan succeeds.
  return FRoot->Name;
}

std::shared_ptr<IFolderEnumerator> THostFileSystem::GetFolderEnumerator(const std::string& Path) {
  const std::vector<std::string> parts = SplitVolumePath(StripPrefix(Path));
  const PHostNode dir = WalkFolders(FRoot, parts, parts.size());
  // An empty path enumerates the root; nullptr means that the path leads to no folder.
  return dir ? std::make_shared<THostFolderEnumerator>(dir) : nullptr;
}

std::shared_ptr<IFileList> THostFileSystem::GetAllFiles() {
  return GetRoot()->GetAllFiles();
}

// Adds up recorded sizes afresh at each call, so files removed since the scan no longer count and
// sizes changed with SetSize do.
int64_t THostFileSystem::GetScannedFilestotalSize() {
  std::vector<PHostNode> all;
  CollectFiles(FRoot, all);
  int64_t total = 0;
  for (const auto& f : all) total += f->Size;
  return total;
}

}  // namespace zel
