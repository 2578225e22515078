#pragma once
// One way of looking at a file system, whatever holds it: a volume (IFileSystem), its folders
// (IFolderEntry), files (IFileEntry), folder walks (IFolderEnumerator), counted file lists
// (IFileList) and a progress sink (IFileSystemNotifier). Title readers find disc files through
// these, and file clusters are built over files found this way.
//
// Conventions: texts are UTF-8; paths inside a volume use "\" ("/" is accepted too); times are
// date-time values (days since 30 December 1899 as a double) in UTC; an operation that answers an
// interface answers nullptr when there is nothing to answer.
// Ownership: every interface is held by std::shared_ptr and every answer is a new object; an
// entry stays valid (though perhaps detached) after its volume is cleared.
// Threads: one thread at a time per volume and everything obtained from it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/rtl/date_time.h"
#include "streams/stream_interfaces.h"

namespace zel {

class IFileEntry;
class IFolderEntry;
class IFileSystem;
class IFileList;
class TFileEntry;  // the image tree's file entry

// File attribute bits as disc file systems record them.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

using TFileEntryProc = std::function<void(const std::shared_ptr<IFileEntry>& Entry)>;
using TFolderEntryProc = std::function<void(const std::shared_ptr<IFolderEntry>& Entry)>;
// True: remove this one.
using TFileEntryFilter = std::function<bool(const std::shared_ptr<IFileEntry>& Entry)>;
using TFolderEntryFilter = std::function<bool(const std::shared_ptr<IFolderEntry>& Entry)>;

// What a folder walk tells about its current file.
struct TFolderFindData {
  std::string Name;
  int64_t Size = 0;         // bytes
  uint32_t Attributes = 0;  // FILE_ATTRIBUTE_ bits
  TDateTime UTCCreationTime = 0;
  TDateTime UTCAccessTime = 0;
  TDateTime UTCModificationTime = 0;
};

// What files and folders share.
class IEntryCommon {
 public:
  virtual ~IEntryCommon() = default;
  virtual TDateTime GetUTCAccessTime() = 0;
  virtual TDateTime GetUTCAttributesTime() = 0;
  virtual int32_t GetTimeBiais() = 0;  // minutes, the entry's offset from UTC
  virtual TDateTime GetUTCCreationTime() = 0;
  virtual bool GetIsDirectory() = 0;
  virtual TDateTime GetUTCModificationTime() = 0;
  virtual int64_t GetUnique_ID() = 0;
  virtual void SetUnique_ID(int64_t Value) = 0;
  virtual std::string GetJolietName() = 0;   // the long name
  virtual std::string GetCompIsoName() = 0;  // the ISO 9660 name
  virtual void SetJolietName(const std::string& Value) = 0;
};

class IFileEntry : public IEntryCommon {
 public:
  // The image tree's entry behind this one, or nullptr for other file systems.
  virtual TFileEntry* GetFileEntry() = 0;
  virtual uint32_t GetAttributes() = 0;
  virtual bool GetContiguous() = 0;
  virtual int64_t GetSize() = 0;  // bytes
  virtual void SetSize(int64_t Value) = 0;
  virtual bool GetIsAvStream() = 0;
  virtual std::string GetOriginalFilePath() = 0;
  virtual void SetOriginalFilePath(const std::string& Value) = 0;
  virtual std::string GetMediaFilePath() = 0;  // path inside the volume
  virtual int32_t GetFileIndex() = 0;
  virtual bool GetImported() = 0;
  virtual uint32_t GetMediaStartLba() = 0;  // sector
  virtual uint32_t GetMediaEndLba() = 0;    // sector
  virtual uint32_t GetAllocationSize() = 0;
  virtual bool GetOutOfBound() = 0;
  virtual bool GetOverlap() = 0;
  virtual uint32_t GetOverlapCount() = 0;
  virtual bool GetFragmented() = 0;
  virtual bool GetIsEncrypted() = 0;
  virtual bool IsHugeFile() = 0;
  // Removes the entry from its folder (never a file on disk).
  virtual bool Remove() = 0;
  // A stream of the file's bytes read from RawStream (the whole volume; a host folder needs none).
  virtual std::shared_ptr<IStream> GetMediaReadStream(const std::shared_ptr<IStream>& RawStream) = 0;
  virtual bool GetIsNameDuplicated() = 0;
  virtual void SetMediaStartLba(uint32_t Value) = 0;
  virtual bool GetSelected() = 0;
  virtual void SetSelected(bool Value) = 0;
  // Every file whose sectors overlap this one.
  virtual std::shared_ptr<IFileList> GetOverlapList() = 0;
};

class IFolderEnumerator {
 public:
  virtual ~IFolderEnumerator() = default;
  // Fills Fd for the current file; false when there is none.
  virtual bool FillFindData(TFolderFindData& Fd) = 0;
  virtual std::shared_ptr<IFileEntry> First() = 0;
  virtual std::shared_ptr<IFileEntry> Next() = 0;
};

class IFileList {
 public:
  virtual ~IFileList() = default;
  virtual int32_t GetCount() = 0;
  // nullptr for an index outside 0 ... count - 1.
  virtual std::shared_ptr<IFileEntry> GetItem(int32_t Index) = 0;
};

class IFolderEntry : public IEntryCommon {
 public:
  virtual int32_t GetDirCount() = 0;
  virtual int32_t GetFileCount() = 0;
  // Names compare without regard to case.
  virtual std::shared_ptr<IFileEntry> FindFileInFolder(const std::string& Name) = 0;
  virtual std::shared_ptr<IFileEntry> FindFileInTree(const std::string& Name) = 0;
  // The folder's own files (or sub-folders) in order, then with Recurse each sub-folder in
  // order. Enumerations answer how many entries they handed out, removals how many they removed.
  virtual int32_t EnumFiles(const TFileEntryProc& Callback, bool Recurse) = 0;
  virtual int32_t RemoveFiles(const TFileEntryFilter& Callback, bool Recurse) = 0;
  virtual int32_t EnumFolders(const TFolderEntryProc& Callback, bool Recurse) = 0;
  virtual int32_t RemoveFolders(const TFolderEntryFilter& Callback, bool Recurse) = 0;
  virtual std::shared_ptr<IFolderEnumerator> GetEnumerator() = 0;
  // Removes the files of this folder that duplicate Entry; answers how many.
  virtual int32_t RemoveDuplicate(const std::shared_ptr<IFileEntry>& Entry) = 0;
  virtual int32_t ClearSelection() = 0;
  virtual void SelectAll() = 0;
  virtual int32_t RemoveSelected() = 0;
  // No files and no sub-folders.
  virtual bool GetEmpty() = 0;
  virtual std::shared_ptr<IFileList> GetAllFiles() = 0;
};

class IFileSystemNotifier {
 public:
  virtual ~IFileSystemNotifier() = default;
  // Progress of a long operation: the current file's bytes done and total, the whole
  // operation's bytes done and total. Setting OpOk to false asks the operation to stop.
  virtual void FileOperationProgress(IFileSystem& FileSystem, const std::shared_ptr<IFileEntry>& CurFile,
                                     int64_t LocalPos, int64_t LocalMax, int64_t GlobalPos, int64_t GlobalMax,
                                     bool& OpOk) = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // nullptr removes the sink; answers 0.
  virtual int32_t SetNotifier(std::shared_ptr<IFileSystemNotifier> Notifier) = 0;
  virtual bool ReadFileSystem(const std::shared_ptr<IStream>& MediaStream, int32_t SessionStartLba) = 0;
  virtual void Clear() = 0;
  // Present even before a read (then empty).
  virtual std::shared_ptr<IFolderEntry> GetRoot() = 0;
  virtual std::shared_ptr<IFileEntry> FindMediaFile(const std::string& Name) = 0;
  virtual std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string& Name) = 0;
  virtual std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& Path) = 0;
  virtual std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string& Name) = 0;
  // Copies every file out below DestFolder, keeping the folder tree.
  virtual bool RipToFolder(const std::shared_ptr<IStream>& MediaStream, const std::string& DestFolder) = 0;
  virtual int32_t GetNotifyTimeSlice() = 0;  // milliseconds between progress calls
  virtual void SetNotifyTimeSlice(int32_t Value) = 0;
  // The root folder's operations with Recurse true.
  virtual int32_t EnumFiles(const TFileEntryProc& Callback) = 0;
  virtual int32_t RemoveFiles(const TFileEntryFilter& Callback) = 0;
  virtual int32_t EnumFolders(const TFolderEntryProc& Callback) = 0;
  virtual int32_t RemoveFolders(const TFolderEntryFilter& Callback) = 0;
  virtual std::string GetVolumeId() = 0;
  virtual std::string GetFileAccessPrefix() = 0;
  virtual void SetFileAccessPrefix(const std::string& Value) = 0;
  virtual std::shared_ptr<IFolderEnumerator> GetFolderEnumerator(const std::string& Path) = 0;
  virtual std::shared_ptr<IFileList> GetAllFiles() = 0;
  virtual int64_t GetScannedFilestotalSize() = 0;  // bytes
};

}  // namespace zel
