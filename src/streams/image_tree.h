#pragma once
// The in-memory file system of one disc image, disc or set of host folders: a root folder
// (TDirEntry) owning sub-folders and files (TFileEntry), all under one TImageTree. A tree is
// filled by reading an ISO 9660 / Joliet / UDF image or disc (UDF preferred, then Joliet, then
// ISO 9660), or by scanning host folders and scan lists; files are then found by name or path
// and read through GetMediaReadStream.
//
// Reading trusts nothing in the image: every size and place is checked against the image and
// its descriptor, folders are walked with a depth limit and a visited set, and a damaged image
// ends in a clear error (LastError) or, for a damaged entry, a warning (ReadWarnings) with that
// entry left out, never in a crash or an unbounded allocation.
//
// Names are UTF-8; paths inside the tree use "\" (a leading "\" is optional; "/" is accepted).
// Times are UTC date-time values. Threads: one thread at a time per tree and its entries.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/log_base.h"
#include "foundation/rtl/mask.h"
#include "streams/fragmented_stream.h"
#include "streams/iso_volume_descriptor.h"
#include "streams/stream_interfaces.h"
#include "streams/udf_descriptors.h"

namespace zel {

class TImageTree;
class TDirEntry;
class TFileEntry;
class TStringList;

// What a host folder walk tells about one file or folder.
struct THostFindData {
  std::string Name;
  std::string ShortName;           // never set on this platform
  uint32_t Attributes = 0;         // FILE_ATTRIBUTE_ bits (hidden: a name starting with ".")
  TDateTime CreationTime = 0;      // UTC (the status-change time stands in for it)
  TDateTime AccessTime = 0;        // UTC
  TDateTime ModificationTime = 0;  // UTC
  int64_t Size = 0;                // bytes
};
// False when nothing exists at Path.
bool GetHostFindData(const std::string& Path, THostFindData& Fd);

enum ECompareSetting : uint8_t {
  COMPSETTING_LOG_ALL_DIFF = 1,   // report every difference, not only missing files
  COMPSETTING_ABORT_IF_DIFF = 2,  // stop at the first difference
  COMPSETTING_FULL_COMPARE = 4,   // kept for callers; contents are always compared
  COMPSETTING_IGNORE_SIZE = 8,    // a size difference alone is no difference
};
using ECompareSettings = uint8_t;

enum TFILE_UPDATE_POLICY : uint8_t {
  FUP_OLDERORSIZEDIFFER,
  FUP_ALWAYS,
  FUP_NEVER,
  FUP_SIZEDIFFER,
  FUP_OLDER,
  FUP_DATEDIFFER,
  FUP_SIZEORDATEDIFFER,
  FUP_SIZEANDDATEDIFFER,
  FUP_ASK
};

enum ECacheStrategy : uint8_t { cache_none, cache_cond, cache_all };

using TFileDirEnumerationEvent =
    std::function<void(TDirEntry* CurDir, TFileEntry* CurFile, bool& OkToContinue)>;
using TFileOperationProgress =
    std::function<void(TImageTree& Sender, TFileEntry* CurFile, int64_t LocalPos, int64_t LocalMax,
                       int64_t GlobalPos, int64_t GlobalMax, bool& OpOk)>;
// Problem 1: the file cannot be opened; 2: it is bigger than expected; 3: smaller. Setting
// Continue to false makes the operation fail.
using TFileErrorEvent =
    std::function<void(TImageTree& Sender, TFileEntry* File, int Problem, bool& Continue)>;
using TImageBuildProgressEvent =
    std::function<void(TImageTree& Sender, uint16_t CurrentValue, uint8_t OpCode)>;
using TLogEvent = std::function<void(TLog_Kind Kind, const std::string& Text)>;

class TBaseEntry {
 public:
  virtual ~TBaseEntry() { Die(); }
  TBaseEntry(const TBaseEntry&) = delete;
  TBaseEntry& operator=(const TBaseEntry&) = delete;

  bool IsDirectory() const { return FIsDirectory; }
  const std::string& JolietName() const { return FJolietName; }
  void SetJolietName(const std::string& Value) { FJolietName = Value; }
  const std::string& CompIsoName() const { return FIsoName; }
  TDateTime UTCCreationTime() const { return FTime.Creation_time; }
  TDateTime UTCModificationTime() const { return FTime.modification_time; }
  TDateTime UTCAccessTime() const { return FTime.Access_time; }
  TDateTime UTCAttributesTime() const { return FTime.attributes_time; }
  int32_t TimeBiais() const { return FTime.Biais; }
  int64_t Unique_ID() const { return FUnique_Id; }
  void SetUnique_ID(int64_t Value) { FUnique_Id = Value; }
  TOn_Media_File_Time& Time() { return FTime; }
  const TOn_Media_File_Time& Time() const { return FTime; }
  // False once the entry is freed: lets views of it outlive it safely.
  std::shared_ptr<const bool> AliveFlag() const { return FAlive; }
  // Bytes of the entry's ISO 9660 (or Joliet) directory record; a file of 4 GiB or more has
  // one record per extent. Valid once a build has named the entry (image_builder.cpp).
  virtual uint32_t IsoRecordSize(bool Joliet) const;
  // Writes the record(s) at Offset, the byte position in the folder's extent: a record that
  // would cross a sector boundary starts at the next sector, the gap zeroed. Offset advances.
  virtual void WriteIsoRecord(TStream& Stream, bool Joliet, uint32_t& Offset) const;
  // The identifiers of the last build's ISO 9660 and Joliet records, unique in their folder.
  const std::string& IsoRecordName() const { return FIsoRecordName; }
  const std::string& JolietRecordName() const { return FJolietRecordName; }

 protected:
  TBaseEntry() = default;
  void Die() { *FAlive = false; }
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

  bool FIsDirectory = false;
  std::string FJolietName;  // the long name
  std::string FIsoName;     // the ISO 9660 identifier
  int64_t FUnique_Id = 0;
  TOn_Media_File_Time FTime;
  std::string FIsoRecordName, FJolietRecordName;  // set by the builder (UTF-8)

 private:
  friend class TImageBuilder;
  // The record(s) as written, each one whole.
  std::vector<std::vector<uint8_t>> IsoRecords(bool Joliet) const;
};

class TFileEntry : public TBaseEntry {
 public:
  ~TFileEntry() override;

  TDirEntry* ParentDir() const { return FParentDir; }
  TImageTree& Tree() const;
  TFileEntry* Next() const;
  uint32_t Attributes() const { return FAttributes; }
  int64_t Size() const { return FSize; }
  // Grows the last extent, or shrinks from the last extents backwards.
  void SetSize(int64_t Value);
  const Tfile_fragments& Fragments() const { return FFragments; }
  void SetFragments(const Tfile_fragments& Value);
  // Extents that hold no data on the medium (read as zeros); same length as Fragments or empty.
  const std::vector<bool>& Unrecorded() const { return FUnrecorded; }
  // Data recorded inside the file's UDF entry.
  const std::vector<uint8_t>* EmbeddedData() const { return FEmbedded ? &FEmbeddedData : nullptr; }
  bool Contiguous() const;
  bool Fragmented() const;
  bool OutOfBound() const;
  bool IsAvStream() const { return FIsAvStream; }
  const std::string& OriginalFilePath() const { return FOriginalFilePath; }
  void SetOriginalFilePath(const std::string& Value) { FOriginalFilePath = Value; }
  std::string MediaFilePath() const;
  // Upper-case drive letter of a "X:..." original path, else "-".
  char OriginalFileDrive() const;
  int32_t Weight() const { return FWeight; }
  void SetWeight(int32_t Value) { FWeight = Value; }
  bool DeleteSourceFileWhenDestroy() const { return FDeleteSourceFileWhenDestroy; }
  void SetDeleteSourceFileWhenDestroy(bool Value) { FDeleteSourceFileWhenDestroy = Value; }
  int32_t FileIndex() const { return FFileIndex; }
  bool Imported() const { return FImported; }
  uint32_t MediaStartLba() const;
  uint32_t MediaEndLba() const;
  uint32_t AllocationSize() const;
  void SetMediaStartLba(uint32_t Value);
  uint32_t udf_file_entry_sector() const { return Fudf_file_entry_sector; }
  void Setudf_file_entry_sector(uint32_t Value) { Fudf_file_entry_sector = Value; }
  bool InCache() const { return FInCache; }
  void SetInCache(bool Value) { FInCache = Value; }
  uint32_t CacheLba() const { return FCacheLba; }
  void SetCacheLba(uint32_t Value) { FCacheLba = Value; }
  bool IsFromNetwork() const { return FIsFromNetwork; }
  bool IsFromRemovableMedia() const { return FIsFromRemovableMedia; }
  bool IsEncrypted() const { return FEncrypted; }
  bool IsNameDuplicated() const;
  bool Selected() const { return FSelected; }
  void SetSelected(bool Value) { FSelected = Value; }
  TFileEntry* Source_FileEntry() const { return FSource_FileEntry; }
  bool IsHugeFile() const;

  bool Overlap() const;
  uint32_t OverlapCount() const;
  int32_t GetOverlapList(std::vector<TFileEntry*>& List) const;

  // Removes (and frees) this entry from its folder.
  bool Remove();
  // The file's bytes: from RawStream when given, else from the tree's medium, else from the
  // original host file; nullptr when there is none. The caller owns the result.
  std::unique_ptr<TStream> GetMediaReadStream(TStream* RawStream = nullptr);
  // Copies the file into Dest (padded to a whole sector); answers the bytes written.
  int64_t CopyToStream(TStream& Dest);
  // Compares the original host file with the bytes on the medium.
  bool CheckOnMedia(TStream* RawStream, bool& FinishNow, bool FastMode);
  // True when the host file at Path has the same size and bytes.
  bool CompareToFile(TStream* MediaStream, const std::string& Path, TStringList* Report,
                     ECompareSettings Settings);
  // Copies the file to Folder (with a trailing "/"); a short read is filled up with zeros.
  bool RipToFolder(TStream* MediaStream, const std::string& Folder);
  bool Defragment();
  bool ChangeSourceFile(const std::string& Path, bool DeleteOnClose);
  bool FileEquivalent(const TFileEntry& Other) const;

 private:
  friend class TDirEntry;
  friend class TImageTree;
  friend class TImageReader;
  friend class TImageBuilder;
  explicit TFileEntry(TDirEntry* Parent);
  void SetWeightFromName();
  void SetIsoName(std::string_view Name);

  int32_t FWeight = 0;    // ordering weight of DVD files
  TDirEntry* FParentDir;  // owner
  uint32_t FAttributes = 0;
  int64_t FSize = 0;  // bytes
  int32_t FFileIndex = 0;
  bool FImported = false;
  uint32_t Fudf_file_entry_sector = 0;
  bool FInCache = false;
  uint32_t FCacheLba = 0;  // sectors from the new session's start
  bool FIsFromNetwork = false;
  bool FIsFromRemovableMedia = false;
  bool FDeleteSourceFileWhenDestroy = false;
  bool FIsAvStream = false;
  Tfile_fragments FFragments;  // absolute sectors
  std::vector<bool> FUnrecorded;
  bool FEmbedded = false;
  std::vector<uint8_t> FEmbeddedData;
  bool FEncrypted = false;
  std::string FOriginalFilePath;
  bool FSelected = false;
  TFileEntry* FSource_FileEntry = nullptr;  // not owned
  bool FCounted = false;                    // in the tree's totals
};

class TDirEntry : public TBaseEntry {
 public:
  ~TDirEntry() override;

  bool Root() const { return FRoot; }
  TImageTree& Tree() const { return *FTree; }
  TDirEntry* ParentDir() const { return FParentDir; }
  TDirEntry* Next() const;
  uint32_t Attributes() const { return FAttributes; }
  uint16_t OnMediaDirIndex() const { return FOnMediaDirIndex; }
  int32_t DirCount() const { return static_cast<int32_t>(FDirList.size()); }
  int32_t FileCount() const { return static_cast<int32_t>(FFileList.size()); }
  TDirEntry* GetDirList(int32_t Index) const;
  TFileEntry* GetFileList(int32_t Index) const;
  bool Empty() const { return FDirList.empty() && FFileList.empty(); }
  // Long names from the root down joined by "\".
  std::string MediaPath() const;
  int32_t Dir_Index() const { return FDir_Index; }
  uint32_t IsoDirectoryRecordTableLba = 0, IsoDirectoryRecordTableLength = 0;
  uint32_t JolietDirectoryRecordTableLba = 0, JolietDirectoryRecordTableLength = 0;
  uint32_t udf_file_entry_sector = 0;
  int32_t iso_dir_index = 0, joliet_dir_index = 0;
  // Its children in ISO 9660 and Joliet record order, set by a build (not owned).
  std::vector<TBaseEntry*> Sorted_Iso_Dir_List, Sorted_Joliet_Dir_List;

  TDirEntry* AddDir(const THostFindData& Fd);
  TDirEntry* AddDir(const std::string& Name, const TOn_Media_File_Time& Times, uint16_t MediaDirIndex);
  TDirEntry* AddDir(const std::string& Name, uint16_t MediaDirIndex);
  TFileEntry* AddFile(const std::string& FullPath, const THostFindData& Fd);
  TFileEntry* AddFile(const std::string& FullPath, const std::string& DestName, const THostFindData& Fd);
  // A file found on a medium; nullptr when the tree's filter refused it.
  TFileEntry* AddFile(const std::string& OriginalPath, uint32_t Attributes, int64_t Size,
                      const Tfile_fragments& Fragments, const std::string& Name,
                      const TOn_Media_File_Time& Times);
  TFileEntry* AddSourceFile(TFileEntry& Source);

  bool RemoveFile(TFileEntry* Entry);
  bool RemoveFile(int32_t Index);
  bool RemoveDir(TDirEntry* Entry);
  bool RemoveDir(int32_t Index);
  int32_t RemoveSelected();
  int32_t RemoveDuplicate(const TFileEntry* Entry);
  void Clear();
  int32_t ClearSelection();
  void SelectAll();

  int32_t FindSubDirIndex(std::string_view Name) const;
  int32_t FindSubFileIndex(std::string_view Name) const;
  int32_t FindIsoSubDirIndex(std::string_view IsoName) const;
  int32_t FindIsoSubFileIndex(std::string_view IsoName) const;
  TDirEntry* FindAnyDirEntry(std::string_view Name, bool Recursive) const;
  TFileEntry* FindAnyFileEntry(std::string_view Name, bool Recursive, bool CheckFullPath) const;
  TDirEntry* FindPath(std::string_view Path) const;
  TDirEntry* FindImportedDir(uint16_t MediaDirIndex) const;

  int32_t GetAllFiles(std::vector<TFileEntry*>& List, bool Recursive) const;
  void PopulateFileList(std::vector<TFileEntry*>& List) const;
  void PopulateDirList(std::vector<TDirEntry*>& List) const;
  // Files whose long name matches Mask ("*.VOB"), with media paths or original paths.
  int32_t BuildFileList(TStringList& List, std::string_view Mask, bool OriginalPaths, bool Recursive) const;
  int64_t TotalSizeOfFileKind(std::string_view Mask, int32_t& Count) const;
  int64_t ContainedFileSize() const;
  // Sectors of the files the tree's cache rule selects, recursively.
  int64_t CachedFileAllocation() const;
  int64_t DataAllocationSize() const;
  int64_t ThisSessionDataAllocationSize() const;
  int64_t ImportedFileSize() const;
  int64_t NewFileSize() const;
  int32_t RecurseDirCount() const;
  int32_t RecurseFileCount() const;
  bool HasHugeFile() const;
  bool HasSourceFileInDrive(char Drive) const;

  bool EnumDir(bool Recursive, const TFileDirEnumerationEvent& Event);
  bool EnumFile(bool Recursive, const TFileDirEnumerationEvent& Event);
  void Sort();

  bool Overlap(const TFileEntry& File, bool Recursive) const;
  uint32_t OverlapCount(const TFileEntry& File, bool Recursive) const;
  int32_t OverlapList(const TFileEntry& File, std::vector<TFileEntry*>& List, bool Recursive) const;

  bool CheckOnMedia(TStream* RawStream, bool& FinishNow, bool FastMode);
  int32_t CompareToFolder(TStream* MediaStream, const std::string& Folder, TStringList* Report,
                          ECompareSettings Settings);
  bool RipToFolder(TStream* MediaStream, const std::string& Folder);

 private:
  friend class TImageTree;
  friend class TFileEntry;
  friend class TImageReader;
  friend class TImageBuilder;
  TDirEntry(TImageTree& Tree, TDirEntry* Parent);
  TFileEntry* Adopt(std::unique_ptr<TFileEntry> File);
  TDirEntry* Adopt(std::unique_ptr<TDirEntry> Dir);

  bool FRoot = false;
  std::vector<std::unique_ptr<TDirEntry>> FDirList;
  std::vector<std::unique_ptr<TFileEntry>> FFileList;
  TDirEntry* FParentDir = nullptr;  // nullptr for the root
  uint32_t FAttributes = 0;
  uint16_t FOnMediaDirIndex = 0xFFFF;  // number in the medium's path table
  TImageTree* FTree;
  int32_t FDir_Index = 0;
};

// Walks the files of one folder, optionally through a mask.
class TFolderEnumeration {
 public:
  // Path: a folder of the tree, optionally ending with a mask ("\VIDEO_TS\*.VOB").
  TFolderEnumeration(TImageTree& Image, std::string_view Path);
  explicit TFolderEnumeration(TDirEntry* Folder);
  TFileEntry* first();
  TFileEntry* next();
  TDirEntry* Folder() const { return FFolder; }
  // False (Fd cleared) when there is no current file.
  bool FillFindData(THostFindData& Fd) const;

 private:
  TDirEntry* FFolder = nullptr;
  std::unique_ptr<TMask> FFileMask;  // nullptr: every file
  TFileEntry* FCurrent = nullptr;
  int32_t FCurrentIndex = -1;
};

struct TIsoParameters {
  uint8_t Level = 0;
  std::string ApplicationId, DataPreparerId, SystemID, PublisherId, VolumeId, VolumeSetId;
  int32_t TimeBiais = 0;  // minutes
  TDateTime CreationDateTime = 0, ModificationDateTime = 0, ExpirationDateTime = 0, EffectiveDateTime = 0;
  uint32_t VDLba = 0, LPathTableLba = 0, MPathTableLba = 0;  // sectors
  uint32_t PathTablesSize = 0;                               // bytes
  uint32_t DRTLba = 0, DRTAllocation = 0;                    // sectors
  void Clear();
  void CopyVolumeDescription(const TIsoParameters& From);
};

struct TUdfParameters {
  TUDF_Revision Revision = UDF_NONE;
  std::string VolumeId, VolumeSetId;
  int32_t TimeBiais = 0;  // minutes
  TDateTime RecordingDateTime = 0;
  // Sectors.
  uint32_t AnchorLba = 0, BVRSLba = 0, MVDSLba = 0, RVDSLba = 0, LVISLba = 0, PartitionStart = 0,
           PartitionSize = 0, RootDirectoryLba = 0, FileSystemAllocation = 0, MetaDataFileSize = 0,
           MetaDataFileStart = 0, MirrorMetaDataFileStart = 0, FileCount = 0, DirCount = 0;
  int64_t MaxUniqueId = 0;
  void Clear();
  void CopyVolumeDescription(const TUdfParameters& From);
};

struct TVolumeParameters {
  uint32_t EltoritoLba = 0;
  TIsoParameters Iso, Joliet;
  TUdfParameters Udf;
  uint32_t DataLba = 0;
  int64_t DataAllocationSize = 0, VolumeSize = 0;  // sectors
  void Clear();
  bool have_iso() const { return Iso.VDLba != 0 && Iso.PathTablesSize != 0; }
  bool have_joliet() const { return Joliet.VDLba != 0 && Joliet.PathTablesSize != 0; }
  bool have_UDF() const { return Udf.Revision != UDF_NONE; }
};

// Which file system a read used.
enum class TImageFileSystem : uint8_t { None, Udf, Joliet, Iso };

class TImageTree {
 public:
  TImageTree();
  ~TImageTree();
  TImageTree(const TImageTree&) = delete;
  TImageTree& operator=(const TImageTree&) = delete;

  void Clear();

  // Reading. An image file or a disc's block device (/dev/sr0).
  bool ReadIso(const std::string& Path);
  // The stream stays borrowed; GetMediaReadStream needs RawStream then (or IntfReadFileSystem).
  bool ReadFileSystem(TStream* Stream, int32_t SessionStartLba);
  bool IntfReadFileSystem(const std::shared_ptr<IStream>& Media, int32_t SessionStartLba);
  bool CheckFsInPrecedentSession(TStream& Stream);
  bool ReadVolumeDescriptor(TStream& Stream, uint32_t Sector, bool Joliet);
  TImageFileSystem FileSystemRead() const { return FFileSystemRead; }
  // Why the last read failed ("" after a success).
  const std::string& LastError() const { return FLastError; }
  // Entries the last read left out, with the reason.
  const std::vector<std::string>& ReadWarnings() const { return FReadWarnings; }
  // Check descriptor tag checksums and CRCs while reading (on by default).
  bool CheckTags = true;

  // Lookups.
  TFileEntry* FindAnyFileEntry(std::string_view Name) const;
  TDirEntry* FindMediaPath(std::string_view Path) const;
  TFileEntry* FindMediaFile(std::string_view Path) const;
  TFileEntry* FirstFile() const;
  int32_t TotalDirCount() const { return FRootDir->RecurseDirCount(); }
  int32_t TotalFilecount() const { return FRootDir->RecurseFileCount(); }
  int64_t TotalSizeOfFileKind(std::string_view Mask, int32_t& Count) const;
  int32_t BuildFileList(TStringList& List, std::string_view Mask, bool OriginalPaths) const;
  bool HasSourceFileInDrive(char Drive) const;
  // Folder ends with "/" or not; answers false when a file failed or the event stopped it.
  bool RipToFolder(TStream* MediaStream, const std::string& Folder);
  int32_t CompareToFolder(TStream* MediaStream, const std::string& Folder, TStringList* Report,
                          ECompareSettings Settings);
  int32_t MapOriginalFiles(const TImageTree& Source);
  int32_t fix_bdmv_file_names();
  void AddLog(TLog_Kind Kind, const std::string& Text);
  // The format is what the log translates by: a line with values is logged through this one.
  void AddLogFormatted(TLog_Kind Kind, std::string_view Fmt, std::initializer_list<TVarRec> Args);

  // Scanning host folders and scan lists.
  bool ScanSingle();
  // Lines: source [tab destination [tab new name]], "|" starts a comment, ";" a skipped line;
  // a source "iso<image>path" takes one file from an image.
  bool ScanList(const std::vector<std::string>& Lines, bool PreserveSourcePath, bool ClearFirst,
                bool KeepFolderName);

  TDirEntry* rootdir() const { return FRootDir.get(); }
  TVolumeParameters& Volume() { return FVol; }
  const TVolumeParameters& PrecedentSessionVolume() const { return FPsVol; }
  const std::string& SourceRoot() const { return FSourceRoot; }
  void SetSourceRoot(const std::string& Value);
  const std::string& DestinationRoot() const { return FDestinationRoot; }
  void SetDestinationRoot(const std::string& Value);
  bool Scanning() const { return FScanning; }
  bool HasHDFiles() const { return FHasHDFiles; }
  bool IncludeHidden() const { return FIncludeHidden; }
  void SetIncludeHidden(bool Value) {
    if (!FScanning) FIncludeHidden = Value;
  }
  bool IncludeSystem() const { return FIncludeSystem; }
  void SetIncludeSystem(bool Value) {
    if (!FScanning) FIncludeSystem = Value;
  }
  int32_t CurrentDirIndex() const { return FCurrentDirIndex; }
  int32_t CurrentFileIndex() const { return FCurrentFileIndex; }
  TFileEntry* CurrentFile() const { return FCurrentFile; }
  int64_t ScannedFilestotalSize() const { return FScannedFilestotalSize; }
  int64_t ScannedFilestotalSectors() const { return FScannedFilestotalSectors; }
  // Bytes: the files' sectors plus room for the file-system structures of a build.
  int64_t ScannedFilestotalSizeWithGranularity() const;
  bool HasPrecedentSession() const { return FHasPrecedentSession; }
  int32_t PrecedentSessionStartLba() const { return FPrecedentSessionStartLba; }
  int32_t VideoDVDStartSector() const { return FVideoDVDStartSector; }
  int32_t ProposedLayerBreakSector() const { return FProposedLayerBreakSector; }
  void SetProposedLayerBreakSector(int32_t Value);
  const std::shared_ptr<IStream>& MediaStream() const { return FMediaStream; }
  bool RemovableRoot() const { return FRemovableRoot; }
  bool RemoteRoot() const { return FRemoteRoot; }

  // Building an image or a new session (image_builder.cpp). Output into a new file at Path,
  // or spanned parts of 1 GiB next to it; false when the build failed or was aborted
  // (Abort_Query set). Raises EInOutError when the folder lacks room for EstimatedCacheSize.
  bool BuildStructures(const std::string& Path, bool DoNotSpan);
  // The structures and the cached files from the new session's first sector on.
  bool BuildStructures(TStream& Stream);
  // Limits a new session of a medium read before; false (both 0) without one.
  bool SetSessionLimit(int32_t Start, int32_t Size);
  int64_t EstimatedCacheSize() const;  // bytes
  // The cache rule: whether a build copies the file's data into its output.
  bool IsCachedFile(const TFileEntry& File) const;
  // Empty volume identifiers and dates of one part of Volume taken from the others.
  void Fill_Missing_Parameters();
  int64_t TotalVolumeSize() const { return FVol.VolumeSize; }  // sectors
  // Warnings of the last build (also logged).
  const std::vector<std::string>& BuildWarnings() const { return FBuildWarnings; }

  bool IncludeCGMSInISO = false;       // 6 zero bytes after each ISO and Joliet record
  bool IncludeCGMSInUDF = false;       // stored only: the UDF attributes follow revision 1.02
  bool IncludeIsoFileVersion = false;  // ";1" after file identifiers
  bool LastSession = true;             // a terminating descriptor follows the file set descriptor
  bool CopyPsVolumeDescription = false;
  uint32_t DiscSize = 0;                // sectors of the medium; 0 = a DVD-9 for the layer break
  int32_t MediaProfile = 0;             // stored only
  int32_t PrecedentSessionLastLba = 0;  // stored only
  ECacheStrategy CacheStrategy = cache_all;
  bool CacheSmallFiles = true, CacheNetworkFiles = false, CacheRemovableMediaFiles = false;
  int64_t CacheFileBelowSize = 4096;  // bytes
  // Results of a build, in sectors.
  uint32_t ImageSize = 0;                    // of the session
  uint32_t InCacheTrailingDataStartLba = 0;  // first sector after the file data
  uint32_t InCacheTrailingDataOffset = 0;    // where the trailing structures start in the output
  uint32_t InCacheTrailingDataSize = 0;
  int32_t LayerBreakGap = 0;  // sectors inserted before the data for the break

  bool Abort_Query = false;
  bool rfs_OnlyVideoDvdFiles = false;
  bool rfs_StoreOutOfBound = true;
  bool IsoLevel1 = false;
  bool IncludeIso = true, IncludeJoliet = true, IncludeUdf = true;
  TUDF_Revision UDF_Rev = UDF_102;
  std::string FileAccessPrefix;
  TFILE_UPDATE_POLICY DupeFilePolicy = FUP_OLDERORSIZEDIFFER;
  uint32_t MediaMaxLba = 0;        // last usable sector; 0 = no limit
  int32_t NotifyTimeSlice = 0;     // milliseconds between progress calls; 0 = every call
  int32_t NewSessionStartLba = 0;  // sector
  int32_t NewSessionFreeBlocks = 0;
  int64_t CacheSize = 0, CacheProgress = 0;  // bytes
  TFileOperationProgress OnFileOp;
  TFileErrorEvent OnFileError;
  TImageBuildProgressEvent OnBuildProgress;
  TLogEvent OnLog;

  // Progress of the running file operation.
  int64_t FileOp_Global_Pos = 0, FileOp_Global_Max = 0;  // bytes or files
  // Calls OnFileOp (at most every NotifyTimeSlice ms unless Force); true when it may go on.
  bool NotifyFileOp(TFileEntry* File, int64_t LocalPos, int64_t LocalMax, bool Force = false);
  bool AskFileError(TFileEntry* File, int Problem);
  void BuildProgress(uint16_t Value, uint8_t OpCode);

 private:
  friend class TDirEntry;
  friend class TFileEntry;
  friend class TImageReader;
  friend class TTreeScanner;
  friend class TImageBuilder;
  // The media form of AddFile and the merge with host files of the same name.
  TFileEntry* AddMediaFile(TDirEntry* Dir, const std::string& Name, bool LongName,
                           const TOn_Media_File_Time& Times, int64_t Size, const Tfile_fragments& Fragments,
                           uint32_t Attributes);
  bool AcceptMediaFile(TFileEntry& File);
  std::string AccessPath(const TDirEntry* Dir) const;

  std::unique_ptr<TDirEntry> FRootDir;
  TVolumeParameters FVol, FPsVol;
  bool FScanning = false;
  std::string FSourceRoot, FDestinationRoot;
  int32_t FCurrentDirIndex = 1, FCurrentFileIndex = 1;
  TFileEntry* FCurrentFile = nullptr;
  bool FIncludeSystem = true, FIncludeHidden = true;
  bool FHasHDFiles = false, FRemovableRoot = false, FRemoteRoot = false;
  int64_t FScannedFilestotalSectors = 0, FScannedFilestotalSize = 0;
  bool FHasPrecedentSession = false;
  int32_t FPrecedentSessionStartLba = 0;
  int32_t FVideoDVDStartSector = 0, FProposedLayerBreakSector = 0;
  TDateTime FLastNotifyTime = 0;
  int32_t FScanIndex = 0;
  std::shared_ptr<IStream> FMediaStream;
  std::vector<std::unique_ptr<TImageTree>> FIso_Sources;
  TImageFileSystem FFileSystemRead = TImageFileSystem::None;
  std::string FLastError;
  std::vector<std::string> FReadWarnings;
  std::vector<std::string> FBuildWarnings;
};

// The DVD ordering weight of a file of ISO name IsoName in a folder of ISO name Folder (0 when
// none).
int32_t DvdFileWeight(std::string_view Folder, std::string_view IsoName);

}  // namespace zel
