/*
 * Adapts the image tree to the file system interfaces: the tree deals in raw entry pointers, while
 * callers get shared objects. A volume wrapper borrows a tree or makes its own, and each lookup
 * passes the raw entry found through WrapFile or WrapFolder, which puts a new view around it. A
 * view tests its entry's alive flag before using the pointer, so one that outlives its entry gives
 * neutral answers. Views of an owned tree also share its ownership and hand it on to the views
 * they create; a borrowed tree must be kept alive by the caller.
 */
#include "streams/file_system_wrapper.h"

#include "foundation/rtl/unicode.h"
#include "streams/image_tree.h"
#include "streams/zel_istream.h"

namespace zel {

namespace {

using TKeep = std::shared_ptr<TImageTree>;  // an owned tree, kept alive by every view of it

// Declared ahead because the list and folder walk wrappers hand out file views before
// TFileEntryWrapper is defined.
std::shared_ptr<IFileEntry> WrapFile(TFileEntry* File, const TKeep& Keep);
std::shared_ptr<IFolderEntry> WrapFolder(TDirEntry* Folder, const TKeep& Keep);

// A read stream that keeps the medium it reads from alive.
class TMediaReadStream : public TZelIStream {
 public:
  // The base owns Stream. Raw and Keep are held purely for their lifetime: the caller may let go
  // of the medium, the file entry and the volume and still go on reading.
  TMediaReadStream(std::unique_ptr<TStream> Stream, std::shared_ptr<IStream> Raw, TKeep Keep)
      : TZelIStream(Owning(std::move(Stream))), FRaw(std::move(Raw)), FKeep(std::move(Keep)) {}

 private:
  std::shared_ptr<IStream> FRaw;
  // Null for a borrowed tree, which this stream then does not keep alive.
  TKeep FKeep;
};

// Common base of the file and folder views. The alive flag is shared with the entry and survives
// it, so it can be tested when the entry is gone, which the bare pointer cannot. Derived methods
// go through Live() and never use FEntry directly; a new method must do the same.
template <typename Entry>
class TEntryView {
 protected:
  // A null E leaves the flag null as well, and Live() then answers nullptr just as for an entry
  // that has gone.
  TEntryView(Entry* E, TKeep Keep) : FEntry(E), FAlive(E ? E->AliveFlag() : nullptr), FKeep(std::move(Keep)) {}
  // The entry while it exists, else nullptr.
  Entry* Live() const { return FEntry && FAlive && *FAlive ? FEntry : nullptr; }

  Entry* FEntry;
  std::shared_ptr<const bool> FAlive;
  // Keeps an owned tree in existence, but not the single entry: that can still be removed or
  // cleared, so the flag is needed even when this is set.
  TKeep FKeep;
};

// A snapshot of entries taken when the list is made. Later removals do not shrink it: with three
// files of which the second is removed, the count stays 3 and GetItem(1) answers nullptr, so
// callers must check each item.
class TFileListWrapper : public IFileList {
 public:
  TFileListWrapper(std::vector<TFileEntry*> List, TKeep Keep) : FList(std::move(List)), FKeep(std::move(Keep)) {
    // Flags are collected now, while the entries are known to exist; asking a removed entry for
    // its flag later would already use a stale pointer. The list must not contain null.
    for (TFileEntry* f : FList) FAlive.push_back(f->AliveFlag());
  }
  int32_t GetCount() override { return static_cast<int32_t>(FList.size()); }
  std::shared_ptr<IFileEntry> GetItem(int32_t Index) override {
    // The range test has to come first, since the flag is looked up with the same index.
    if (Index < 0 || Index >= GetCount() || !*FAlive[static_cast<size_t>(Index)]) return nullptr;
    return WrapFile(FList[static_cast<size_t>(Index)], FKeep);
  }

 private:
  std::vector<TFileEntry*> FList;  // entries not owned
  // Runs parallel to FList, one flag for the entry at the same index; neither vector changes after
  // construction.
  std::vector<std::shared_ptr<const bool>> FAlive;
  TKeep FKeep;
};

// Forwards each call to the tree's file entry while that is alive. Once it is gone, getters answer
// 0, false, an empty text or nullptr and setters do nothing, so a caller that must tell "detached"
// from "zero" should ask GetFileEntry, which then answers nullptr.
class TFileEntryWrapper : public IFileEntry, TEntryView<TFileEntry> {
 public:
  TFileEntryWrapper(TFileEntry* E, TKeep Keep) : TEntryView(E, std::move(Keep)) {}

  TFileEntry* GetFileEntry() override { return Live(); }
  double GetUTCAccessTime() override { return Live() ? Live()->UTCAccessTime() : 0; }
  double GetUTCAttributesTime() override { return Live() ? Live()->UTCAttributesTime() : 0; }
  int32_t GetTimeBiais() override { return Live() ? Live()->TimeBiais() : 0; }
  double GetUTCCreationTime() override { return Live() ? Live()->UTCCreationTime() : 0; }
  bool GetIsDirectory() override { return false; }
  double GetUTCModificationTime() override { return Live() ? Live()->UTCModificationTime() : 0; }
  int64_t GetUnique_ID() override { return Live() ? Live()->Unique_ID() : 0; }
  void SetUnique_ID(int64_t Value) override {
    if (Live()) Live()->SetUnique_ID(Value);
  }
  std::string GetJolietName() override { return Live() ? Live()->JolietName() : std::string(); }
  std::string GetCompIsoName() override { return Live() ? Live()->CompIsoName() : std::string(); }
  void SetJolietName(const std::string& Value) override {
    if (Live()) Live()->SetJolietName(Value);
  }
  uint32_t GetAttributes() override { return Live() ? Live()->Attributes() : 0; }
  bool GetContiguous() override { return Live() && Live()->Contiguous(); }
  int64_t GetSize() override { return Live() ? Live()->Size() : 0; }
  void SetSize(int64_t Value) override {
    if (Live()) Live()->SetSize(Value);
  }
  bool GetIsAvStream() override { return Live() && Live()->IsAvStream(); }
  std::string GetOriginalFilePath() override { return Live() ? Live()->OriginalFilePath() : std::string(); }
  void SetOriginalFilePath(const std::string& Value) override {
    if (Live()) Live()->SetOriginalFilePath(Value);
  }
  std::string GetMediaFilePath() override { return Live() ? Live()->MediaFilePath() : std::string(); }
  int32_t GetFileIndex() override { return Live() ? Live()->FileIndex() : 0; }
  bool GetImported() override { return Live() && Live()->Imported(); }
  // A detached entry answers 0xFFFFFFFF here, unlike the other numeric getters, because 0 is
  // itself a possible sector number.
  uint32_t GetMediaStartLba() override { return Live() ? Live()->MediaStartLba() : 0xFFFFFFFF; }
  uint32_t GetMediaEndLba() override { return Live() ? Live()->MediaEndLba() : 0; }
  uint32_t GetAllocationSize() override { return Live() ? Live()->AllocationSize() : 0; }
  bool GetOutOfBound() override { return Live() && Live()->OutOfBound(); }
  bool GetOverlap() override { return Live() && Live()->Overlap(); }
  uint32_t GetOverlapCount() override { return Live() ? Live()->OverlapCount() : 0; }
  bool GetFragmented() override { return Live() && Live()->Fragmented(); }
  bool GetIsEncrypted() override { return Live() && Live()->IsEncrypted(); }
  bool IsHugeFile() override { return Live() && Live()->IsHugeFile(); }
  bool Remove() override { return Live() && Live()->Remove(); }
  std::shared_ptr<IStream> GetMediaReadStream(const std::shared_ptr<IStream>& RawStream) override {
    if (!Live()) return nullptr;
    // Without a RawStream the tree's entry gets null and has to find its own source; if it cannot
    // supply a stream, the answer is nullptr.
    std::unique_ptr<TStream> s = Live()->GetMediaReadStream(RawStream ? RawStream->GetStreamObject() : nullptr);
    if (!s) return nullptr;
    // Picks the medium to hold on to: the caller's stream if given, else the one the tree was read
    // from. The result may be null, and then there is simply nothing to hold.
    std::shared_ptr<IStream> raw = RawStream ? RawStream : Live()->Tree().MediaStream();
    return std::make_shared<TMediaReadStream>(std::move(s), std::move(raw), FKeep);
  }
  bool GetIsNameDuplicated() override { return Live() && Live()->IsNameDuplicated(); }
  void SetMediaStartLba(uint32_t Value) override {
    if (Live()) Live()->SetMediaStartLba(Value);
  }
  bool GetSelected() override { return Live() && Live()->Selected(); }
  void SetSelected(bool Value) override {
    if (Live()) Live()->SetSelected(Value);
  }
  std::shared_ptr<IFileList> GetOverlapList() override {
    // Stays empty for a detached entry, so the caller receives a list with count 0 and never
    // nullptr.
    std::vector<TFileEntry*> list;
    if (Live()) Live()->GetOverlapList(list);
    return std::make_shared<TFileListWrapper>(std::move(list), FKeep);
  }
};

// Walks one folder's files on top of the tree's own enumeration. It watches the folder's flag, not
// the files': once the folder is gone the walk ends, whatever position it had reached.
class TFolderEnumerationWrapper : public IFolderEnumerator {
 public:
  TFolderEnumerationWrapper(std::unique_ptr<TFolderEnumeration> E, TKeep Keep)
      : FEnumerator(std::move(E)), FKeep(std::move(Keep)) {
    // A walk without a folder leaves the flag null, which Alive() treats like a folder that has
    // gone: First and Next answer nullptr and FillFindData answers false.
    if (FEnumerator->Folder()) FAlive = FEnumerator->Folder()->AliveFlag();
  }
  bool FillFindData(TFolderFindData& Fd) override {
    // Reset before the checks, so that a false answer leaves default values and not those of an
    // earlier file.
    Fd = TFolderFindData();
    THostFindData h;
    if (!Alive() || !FEnumerator->FillFindData(h)) return false;
    Fd.Name = h.Name;
    Fd.Size = h.Size;
    Fd.Attributes = h.Attributes;
    Fd.UTCCreationTime = h.CreationTime;
    Fd.UTCAccessTime = h.AccessTime;
    Fd.UTCModificationTime = h.ModificationTime;
    return true;
  }
  // The end of the walk needs no test of its own: the enumeration's null entry passes through
  // WrapFile as nullptr.
  std::shared_ptr<IFileEntry> First() override { return Alive() ? WrapFile(FEnumerator->first(), FKeep) : nullptr; }
  std::shared_ptr<IFileEntry> Next() override { return Alive() ? WrapFile(FEnumerator->next(), FKeep) : nullptr; }

 private:
  bool Alive() const { return FAlive && *FAlive; }
  std::unique_ptr<TFolderEnumeration> FEnumerator;  // owned
  std::shared_ptr<const bool> FAlive;
  TKeep FKeep;
};

// The folder counterpart of TFileEntryWrapper, with the same neutral answers once detached. The
// walks over files and folders are done by the private recursive helpers, which work on raw
// folders and wrap an entry just for the callback.
class TFolderEntryWrapper : public IFolderEntry, TEntryView<TDirEntry> {
 public:
  TFolderEntryWrapper(TDirEntry* E, TKeep Keep) : TEntryView(E, std::move(Keep)) {}

  double GetUTCAccessTime() override { return Live() ? Live()->UTCAccessTime() : 0; }
  double GetUTCAttributesTime() override { return Live() ? Live()->UTCAttributesTime() : 0; }
  int32_t GetTimeBiais() override { return Live() ? Live()->TimeBiais() : 0; }
  double GetUTCCreationTime() override { return Live() ? Live()->UTCCreationTime() : 0; }
  bool GetIsDirectory() override { return true; }
  double GetUTCModificationTime() override { return Live() ? Live()->UTCModificationTime() : 0; }
  int64_t GetUnique_ID() override { return Live() ? Live()->Unique_ID() : 0; }
  void SetUnique_ID(int64_t Value) override {
    if (Live()) Live()->SetUnique_ID(Value);
  }
  std::string GetJolietName() override { return Live() ? Live()->JolietName() : std::string(); }
  std::string GetCompIsoName() override { return Live() ? Live()->CompIsoName() : std::string(); }
  void SetJolietName(const std::string& Value) override {
    if (Live()) Live()->SetJolietName(Value);
  }
  int32_t GetDirCount() override { return Live() ? Live()->DirCount() : 0; }
  int32_t GetFileCount() override { return Live() ? Live()->FileCount() : 0; }
  std::shared_ptr<IFileEntry> FindFileInFolder(const std::string& Name) override {
    // Differs from FindFileInTree in the second argument alone, which decides whether sub-folders
    // are searched.
    return Live() ? WrapFile(Live()->FindAnyFileEntry(Name, false, false), FKeep) : nullptr;
  }
  std::shared_ptr<IFileEntry> FindFileInTree(const std::string& Name) override {
    return Live() ? WrapFile(Live()->FindAnyFileEntry(Name, true, false), FKeep) : nullptr;
  }
  int32_t EnumFiles(const TFileEntryProc& Callback, bool Recurse) override {
    return Live() ? Enum(Live(), Callback, Recurse) : 0;
  }
  int32_t RemoveFiles(const TFileEntryFilter& Callback, bool Recurse) override {
    return Live() ? RemoveF(Live(), Callback, Recurse) : 0;
  }
  int32_t EnumFolders(const TFolderEntryProc& Callback, bool Recurse) override {
    return Live() ? EnumD(Live(), Callback, Recurse) : 0;
  }
  int32_t RemoveFolders(const TFolderEntryFilter& Callback, bool Recurse) override {
    return Live() ? RemoveD(Live(), Callback, Recurse) : 0;
  }
  std::shared_ptr<IFolderEnumerator> GetEnumerator() override {
    if (!Live()) return nullptr;
    return std::make_shared<TFolderEnumerationWrapper>(std::make_unique<TFolderEnumeration>(Live()), FKeep);
  }
  int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>& Entry) override {
    // Entry is turned back into the tree's raw entry first, as the tree knows nothing of the
    // interfaces.
    return Live() && Entry ? Live()->RemoveDuplicate(Entry->GetFileEntry()) : 0;
  }
  int32_t ClearSelection() override { return Live() ? Live()->ClearSelection() : 0; }
  void SelectAll() override {
    if (Live()) Live()->SelectAll();
  }
  int32_t RemoveSelected() override { return Live() ? Live()->RemoveSelected() : 0; }
  // A detached folder counts as empty, in line with its file and folder counts of 0.
  bool GetEmpty() override { return !Live() || Live()->Empty(); }
  std::shared_ptr<IFileList> GetAllFiles() override {
    std::vector<TFileEntry*> list;
    if (Live()) Live()->GetAllFiles(list, true);
    return std::make_shared<TFileListWrapper>(std::move(list), FKeep);
  }

 private:
  // Hands out this folder's files before descending, and adds up the counts: two files here and
  // three in a sub-folder answer 5. The callback must not remove files, because the index moves on
  // regardless and the file that slides into the gap would be skipped; RemoveF is there for that.
  int32_t Enum(TDirEntry* D, const TFileEntryProc& Callback, bool Recurse) {
    int32_t n = 0;
    for (int32_t i = 0; i < D->FileCount(); ++i, ++n) Callback(WrapFile(D->GetFileList(i), FKeep));
    if (Recurse)
      for (int32_t i = 0; i < D->DirCount(); ++i) n += Enum(D->GetDirList(i), Callback, true);
    return n;
  }
  // Asks the filter about each file and removes on true. Sub-folders are visited after the
  // folder's own files, and their removals are added to the count.
  int32_t RemoveF(TDirEntry* D, const TFileEntryFilter& Callback, bool Recurse) {
    int32_t n = 0;
    for (int32_t i = 0; i < D->FileCount();) {
      if (Callback(WrapFile(D->GetFileList(i), FKeep))) {
        // The index stays put after a removal, since the next file has moved into this place. With
        // files a, b, c and a filter that takes a and b, i is 0 for all three calls, c is kept,
        // and the count is 2.
        D->RemoveFile(i);
        ++n;
      } else {
        ++i;
      }
    }
    if (Recurse)
      for (int32_t i = 0; i < D->DirCount(); ++i) n += RemoveF(D->GetDirList(i), Callback, true);
    return n;
  }
  // Level by level within each folder: its direct sub-folders are all handed out before the first
  // of them is entered. For a root holding X and Y, with Z inside X, the order is X, Y, Z and the
  // answer 3.
  int32_t EnumD(TDirEntry* D, const TFolderEntryProc& Callback, bool Recurse) {
    int32_t n = 0;
    for (int32_t i = 0; i < D->DirCount(); ++i, ++n) Callback(WrapFolder(D->GetDirList(i), FKeep));
    if (Recurse)
      for (int32_t i = 0; i < D->DirCount(); ++i) n += EnumD(D->GetDirList(i), Callback, true);
    return n;
  }
  // Sub-folders that the filter takes leave with their whole content, so the recursion below
  // enters just those that were kept. Folders inside a removed one are neither offered to the
  // filter nor counted.
  int32_t RemoveD(TDirEntry* D, const TFolderEntryFilter& Callback, bool Recurse) {
    int32_t n = 0;
    for (int32_t i = 0; i < D->DirCount();) {
      if (Callback(WrapFolder(D->GetDirList(i), FKeep))) {
        D->RemoveDir(i);
        ++n;
      } else {
        ++i;
      }
    }
    if (Recurse)
      for (int32_t i = 0; i < D->DirCount(); ++i) n += RemoveD(D->GetDirList(i), Callback, true);
    return n;
  }
};

// Null in gives nullptr out, which lets callers pass the result of a lookup straight through
// without checking it.
std::shared_ptr<IFileEntry> WrapFile(TFileEntry* File, const TKeep& Keep) {
  return File ? std::make_shared<TFileEntryWrapper>(File, Keep) : nullptr;
}

std::shared_ptr<IFolderEntry> WrapFolder(TDirEntry* Folder, const TKeep& Keep) {
  return Folder ? std::make_shared<TFolderEntryWrapper>(Folder, Keep) : nullptr;
}

// The volume over one tree. Passing FOwned to each view is what ties the views to an owned tree;
// for a borrowed one it is null and the views rest on the flags alone.
class TFileSystemWrapper : public IFileSystem {
 public:
  explicit TFileSystemWrapper(TImageTree* Src) {
    if (Src) {
      // A borrowed tree keeps whatever OnFileOp handler it has, so the notifier set here is not
      // connected to it.
      FFileSystem = Src;
      return;
    }
    FOwned = std::make_shared<TImageTree>();
    FFileSystem = FOwned.get();
    // The handler captures this and not the shared tree: a captured FOwned would make the tree
    // hold itself and never be freed. The price is that the handler must be taken off before the
    // wrapper goes, as the destructor does.
    FFileSystem->OnFileOp = [this](TImageTree&, TFileEntry* CurFile, int64_t LocalPos, int64_t LocalMax,
                                   int64_t GlobalPos, int64_t GlobalMax, bool& OpOk) {
      // Tested at each call, so a notifier can be set, replaced or removed at any time after
      // construction. OpOk is passed by reference, which carries the notifier's wish to stop back
      // to the tree.
      if (FNotifier)
        FNotifier->FileOperationProgress(*this, WrapFile(CurFile, FOwned), LocalPos, LocalMax, GlobalPos, GlobalMax,
                                         OpOk);
    };
  }
  ~TFileSystemWrapper() override {
    FNotifier.reset();
    if (FOwned) FOwned->OnFileOp = nullptr;  // views may keep the tree beyond this wrapper
  }

  TImageTree* Tree() const { return FFileSystem; }

  int32_t SetNotifier(std::shared_ptr<IFileSystemNotifier> Notifier) override {
    FNotifier = std::move(Notifier);
    return 0;
  }
  bool ReadFileSystem(const std::shared_ptr<IStream>& MediaStream, int32_t SessionStartLba) override {
    return FFileSystem->IntfReadFileSystem(MediaStream, SessionStartLba);
  }
  void Clear() override { FFileSystem->Clear(); }
  std::shared_ptr<IFolderEntry> GetRoot() override { return WrapFolder(FFileSystem->rootdir(), FOwned); }
  std::shared_ptr<IFileEntry> FindMediaFile(const std::string& Name) override {
    // The access prefix is removed because the tree looks up paths inside the volume.
    // FindAnyFileEntry and FindAnyDirEntry take the name as it is.
    return WrapFile(FFileSystem->FindMediaFile(StripPrefix(Name)), FOwned);
  }
  std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string& Name) override {
    return WrapFile(FFileSystem->FindAnyFileEntry(Name), FOwned);
  }
  std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& Path) override {
    return WrapFolder(FFileSystem->FindMediaPath(StripPrefix(Path)), FOwned);
  }
  std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string& Name) override {
    return WrapFolder(FFileSystem->rootdir()->FindAnyDirEntry(Name, true), FOwned);
  }
  bool RipToFolder(const std::shared_ptr<IStream>& MediaStream, const std::string& DestFolder) override {
    return FFileSystem->RipToFolder(MediaStream ? MediaStream->GetStreamObject() : nullptr, DestFolder);
  }
  int32_t GetNotifyTimeSlice() override { return FFileSystem->NotifyTimeSlice; }
  void SetNotifyTimeSlice(int32_t Value) override { FFileSystem->NotifyTimeSlice = Value; }
  // This and the three methods below use the root without a null check; they rely on the tree
  // having a root folder even before anything was read. The temporary root view lives until the
  // call returns.
  int32_t EnumFiles(const TFileEntryProc& Callback) override { return GetRoot()->EnumFiles(Callback, true); }
  int32_t RemoveFiles(const TFileEntryFilter& Callback) override { return GetRoot()->RemoveFiles(Callback, true); }
  int32_t EnumFolders(const TFolderEntryProc& Callback) override { return GetRoot()->EnumFolders(Callback, true); }
  int32_t RemoveFolders(const TFolderEntryFilter& Callback) override {
    return GetRoot()->RemoveFolders(Callback, true);
  }
  std::string GetVolumeId() override { return FFileSystem->PrecedentSessionVolume().Udf.VolumeId; }
  std::string GetFileAccessPrefix() override { return FFileSystem->FileAccessPrefix; }
  void SetFileAccessPrefix(const std::string& Value) override { FFileSystem->FileAccessPrefix = Value; }
  std::shared_ptr<IFolderEnumerator> GetFolderEnumerator(const std::string& Path) override {
    // Answers an object even if the walk has no folder; it then yields no files. Callers should
    // test First() and not the enumerator.
    return std::make_shared<TFolderEnumerationWrapper>(std::make_unique<TFolderEnumeration>(*FFileSystem, Path),
                                                       FOwned);
  }
  std::shared_ptr<IFileList> GetAllFiles() override {
    std::vector<TFileEntry*> list;
    FFileSystem->rootdir()->GetAllFiles(list, true);
    return std::make_shared<TFileListWrapper>(std::move(list), FOwned);
  }
  int64_t GetScannedFilestotalSize() override { return FFileSystem->ScannedFilestotalSize(); }

 private:
  // Cuts the prefix off the front of Name, ignoring the case of ASCII letters. With the prefix
  // "disc:" the name "DISC:\A\B.TXT" becomes "\A\B.TXT"; a name that is shorter or starts
  // differently comes back unchanged.
  std::string StripPrefix(const std::string& Name) const {
    const std::string& prefix = FFileSystem->FileAccessPrefix;
    // The length is checked before the comparison, so a name shorter than the prefix is never
    // compared.
    if (!prefix.empty() && Name.size() >= prefix.size() &&
        AsciiUpperCase(Name.substr(0, prefix.size())) == AsciiUpperCase(prefix))
      return Name.substr(prefix.size());
    return Name;
  }

  TKeep FOwned;                 // the tree this wrapper made, else null
  // Used for all access in both cases; when the tree is owned it points to the same object as
  // FOwned.
  TImageTree* FFileSystem;      // borrowed unless owned
  std::shared_ptr<IFileSystemNotifier> FNotifier;
};

}  // namespace

// With a null Src the volume makes and owns a new, empty tree. Otherwise Src stays the caller's
// and must outlive the volume and the views obtained from it.
std::shared_ptr<IFileSystem> WrapImageTree(TImageTree* Src) {
  return std::make_shared<TFileSystemWrapper>(Src);
}

// Made without a share in the tree, so the view does not prolong the tree's life. A null Src
// answers nullptr.
std::shared_ptr<IFileEntry> WrapFileEntry(TFileEntry* Src) {
  return WrapFile(Src, nullptr);
}

// Answers nullptr for a file system that is not a wrapper made here. The pointer carries no
// ownership: a tree made by the wrapper is good only while the wrapper or one of its views exists.
TImageTree* ImageTreeOf(IFileSystem& FileSystem) {
  auto* w = dynamic_cast<TFileSystemWrapper*>(&FileSystem);
  return w ? w->Tree() : nullptr;
}

}  // namespace zel
