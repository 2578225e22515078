#pragma once
// A host folder seen through the file-system interfaces: the folder tree is scanned once into a
// snapshot, and title readers find files in it as they would inside a disc image. Paths inside
// the volume start at the scanned folder ("\VIDEO_TS\VTS_01_1.VOB"; "/" works too) and names
// compare without regard to case. Removing entries, renaming them or changing their sizes
// changes the snapshot only, never the disk.
//
// Ownership: made with Create and held by std::shared_ptr like every interface it answers;
// entries hold their part of the snapshot, so they stay usable (detached) after Clear.
// Threads: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/file_system.h"

namespace zel {

struct THostNode;

class THostFileSystem : public IFileSystem, public std::enable_shared_from_this<THostFileSystem> {
 public:
  // An empty volume; ScanFolder fills it.
  static std::shared_ptr<THostFileSystem> Create();
  // Replaces the snapshot with the tree below RootFolder (symbolic links to folders are not
  // followed). False, and an empty volume, when RootFolder is no folder.
  bool ScanFolder(const std::string& RootFolder);
  const std::string& RootFolder() const { return FRootFolder; }

  int32_t SetNotifier(std::shared_ptr<IFileSystemNotifier> Notifier) override;
  // A host folder is not read from a stream: always false.
  bool ReadFileSystem(const std::shared_ptr<IStream>& MediaStream, int32_t SessionStartLba) override;
  void Clear() override;
  std::shared_ptr<IFolderEntry> GetRoot() override;
  // A path that begins with FileAccessPrefix (without regard to case) loses it first.
  std::shared_ptr<IFileEntry> FindMediaFile(const std::string& Name) override;
  std::shared_ptr<IFileEntry> FindAnyFileEntry(const std::string& Name) override;
  std::shared_ptr<IFolderEntry> FindMediaPath(const std::string& Path) override;
  std::shared_ptr<IFolderEntry> FindAnyDirEntry(const std::string& Name) override;
  // Copies every file to DestFolder with its folders, telling the notifier (which may stop it)
  // after every file and every NotifyTimeSlice milliseconds. MediaStream is not needed.
  bool RipToFolder(const std::shared_ptr<IStream>& MediaStream, const std::string& DestFolder) override;
  int32_t GetNotifyTimeSlice() override { return FNotifyTimeSlice; }
  void SetNotifyTimeSlice(int32_t Value) override { FNotifyTimeSlice = Value; }
  int32_t EnumFiles(const TFileEntryProc& Callback) override;
  int32_t RemoveFiles(const TFileEntryFilter& Callback) override;
  int32_t EnumFolders(const TFolderEntryProc& Callback) override;
  int32_t RemoveFolders(const TFolderEntryFilter& Callback) override;
  // The scanned folder's name.
  std::string GetVolumeId() override;
  std::string GetFileAccessPrefix() override { return FFileAccessPrefix; }
  void SetFileAccessPrefix(const std::string& Value) override { FFileAccessPrefix = Value; }
  std::shared_ptr<IFolderEnumerator> GetFolderEnumerator(const std::string& Path) override;
  std::shared_ptr<IFileList> GetAllFiles() override;
  int64_t GetScannedFilestotalSize() override;

 private:
  THostFileSystem();
  std::string StripPrefix(const std::string& Name) const;

  std::shared_ptr<THostNode> FRoot;
  std::shared_ptr<IFileSystemNotifier> FNotifier;
  std::string FRootFolder;
  std::string FFileAccessPrefix;
  int32_t FNotifyTimeSlice = 250;  // milliseconds
};

}  // namespace zel
