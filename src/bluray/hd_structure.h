#pragma once
// One Blu-ray or AVCHD structure as loaded from a disc folder, an ISO image or a disc: its
// index, movie objects, playlists, clip information and disc-library metadata, read through
// one file system (a host folder or an image tree) with names found without case. TBDMV is
// a structure named "index.bdmv", TAVCHD one with the short names ("INDEX.BDM", ".MPL",
// ".CPI", ".MTS"); both save themselves as a folder tree.
//
// Progress goes to a message poster as messages 1121 (loading) and 1037 (saving) whose Data
// is an owned rStructureProgressMessage; after each one the pump given at creation runs, and
// it may call Abort. Without a poster nothing is posted.
// Threads: a structure is used by one thread at a time (the user-interface thread).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bluray/hd_bdmt.h"
#include "bluray/hd_clip_info_loader.h"
#include "bluray/hd_clip_information_file.h"
#include "bluray/hd_index.h"
#include "bluray/hd_play_list.h"
#include "bluray/hd_project_persistent.h"
#include "bluray/movie_object_bdmv.h"
#include "foundation/rtl/string_list.h"
#include "foundation/zel_query_performance_counter.h"

namespace zel {

class IFileSystem;
class IFolderEntry;
class IFileEntry;
class IStream;
class TMessagePoster;
class THdVsController;
class TImageTree;

enum ESourceFileFormat : uint8_t {
  sffUK,
  sffNormal,
  sffStream,
  sffImageTree,
  sffISO,
  sffSingleFile,
  sffError
};

// File-name extensions of one naming.
struct rExtension {
  std::string IndexBD, MovieOBD, PlayList, ClipInf, Stream, Ssif;
};
const rExtension& HdExtension(EHdOutputType kind);

constexpr uint32_t WM_STRUCTURE_PROGRESS = 1121;       // loading
constexpr uint32_t WM_STRUCTURE_SAVE_PROGRESS = 1037;  // saving

// What a progress message reports.
enum EStructureProgress : uint8_t {
  spFilesSaved = 0,  // index (state 0) and movie objects (state 1) saved
  spPlayListLoaded = 1,
  spTitleBuilt = 2,
  spPlayListSaved = 3,
  spClipMissing = 6,
  spClipInfSaved = 7,
  spClipVerified = 9,
  spStreamCopyBegins = 10,
  spStreamCopyProgress = 11,  // total: bytes copied so far
  spStreamCopied = 12,
};

// The Data of a progress message; the text is a copy, valid as long as the record.
struct rStructureProgressMessage {
  uint8_t type = 0;
  int32_t reserved = 0;    // always 0
  int32_t textLength = 1;  // characters of the text + 1
  std::string text;        // UTF-8
  int32_t state = 0;       // 1 the step succeeded, 0 it failed (the text names the file)
  int32_t step = 0;
  int64_t total = 0;        // steps, or bytes for the stream-copy records
  long double elapsed = 0;  // seconds since the previous record
};

// Where a structure is read from: the index file of a folder, or an ISO image.
struct TStructureSource {
  std::string Path;
  ESourceFileFormat Format = sffError;
};
// Finds the structure a user's path belongs to (host paths with "/"): a path inside
// "BDMV/BACKUP" gives its main copy; below a folder, "BDMV/index.bdmv" (or "INDEX.BDM") is
// searched in at most 99 folders, ignoring recycle bins and ".Trash-*" folders, then an ISO
// image; with searchUp the folders above are tried too.
TStructureSource DetectStructureSource(const std::string& path, bool searchUp);

// Load results.
enum EHdLoadResult : uint16_t {
  hdlOk = 0,
  hdlAborted = 1,
  hdlNoStructure = 2,
  hdlIndexBad = 3,
  hdlMovieObjectBad = 4,
  hdlPlayListMissing = 5,
  hdlClipFilesMissing = 6,
  hdlProtected = 23,
  hdlNoPlayList = 81,
  hdlUnknownMode = 100,
  hdlModeNotImplemented = 102,
};

// Also what the title model reads clip information through while the structure fills it.
class THdStructure : public IHdClipInfoLoader, public IHd3DQuery {
 public:
  using TPump = std::function<void()>;

  // poster may be null (silent); pump runs after every progress message.
  THdStructure(std::string src, std::shared_ptr<TMessagePoster> poster = nullptr, TPump pump = {});
  // Over an image (an ISO file, a disc) read through a stream: its file system is read into a
  // tree of the structure's own (format sffStream). ErrorStatus tells whether a structure is there.
  THdStructure(std::shared_ptr<IStream> image, std::shared_ptr<TMessagePoster> poster = nullptr,
               TPump pump = {});
  // Over a tree the caller read (format sffImageTree); the tree stays the caller's and must
  // outlive the structure.
  THdStructure(TImageTree& tree, std::shared_ptr<TMessagePoster> poster = nullptr, TPump pump = {});
  virtual ~THdStructure();
  THdStructure(const THdStructure&) = delete;
  THdStructure& operator=(const THdStructure&) = delete;

  // Detects the source and answers a TAVCHD or a TBDMV, or nullptr when there is no structure.
  static std::unique_ptr<THdStructure> CreateSpecializedStructureHD(
      const std::string& path, std::shared_ptr<TMessagePoster> poster = nullptr, TPump pump = {});

  // 0, 2 (no usable structure) or 23 (protected).
  uint16_t BuildImageTree(const std::string& src = {});
  // mode 2 loads the playlists; option 1 then verifies the clip files, option 2 loads all
  // clip information.
  virtual uint16_t Load(int mode, int option);
  // 0 written, 1 aborted (files finished before the abort stay; a stream copy it cut short is
  // removed), 2 a folder could not be made. Folders are made with their parents
  // below the absolute path; every file written is truncated first.
  virtual uint16_t Save(const std::string& path) = 0;
  // Fills a title model: the disc-wide AVCHD values, one title per playlist (progress type 2),
  // the metadata and one enabled action per title in the second menu. The controller's error
  // status becomes 1 when aborted.
  virtual void AssignToController(THdVsController& dest);
  // A deep copy into dest: the index, movie objects, playlists, clip information and metadata,
  // the source and its format, both namings, the 3-D state and files, protection, the free flag
  // and the poster (dest keeps its own pump). The file tree is shared, so a copy of a structure
  // over a stream or a caller's tree still reads its clips.
  virtual void AssignTo(THdStructure& dest) const;
  void Abort() { FisAborted = true; }

  bool ClipFilesExist(const std::string& clipInfPath) override;
  uint16_t LoadClipInfo(const std::string& clipInfPath, THdClipInformationFile& clip) override;
  int64_t StreamFileSize(const std::string& clipInfPath) override;
  bool IsClip3D(const std::string& clipInfPath) const override;
  bool isAborted() const { return FisAborted; }
  // Of the constructors over a stream or a tree: 0, 2 (no index, or a folder the structure
  // needs is missing) or 23 (protected); Load answers it.
  uint16_t ErrorStatus() const { return FErrorStatus; }

  uint16_t CheckClips();
  uint16_t LoadAllClipInfos();
  // Loads the clip information of name once per name (list holds the names seen); entry
  // receives the stream (or SSIF) file.
  uint16_t LoadCheckClipInf(TStringList& list, const std::string& name, bool is3D,
                            std::shared_ptr<IFileEntry>& entry);
  // A read stream on an entry of the structure's file system; nullptr when it cannot be read.
  std::shared_ptr<IStream> GetStream(const std::shared_ptr<IFileEntry>& entry);
  int PostHDMessage(uint8_t type, int64_t total, int32_t step, int32_t state, const std::string& text,
                    uint32_t message = WM_STRUCTURE_PROGRESS);

  THdIndex& IndexBDMV() { return FIndexBDMV; }
  TMovieObjectBDMV& MovieObject() { return FMovieObject; }
  THDPlayListCollection& PlayLists() { return FPlayLists; }
  THDClipInfCollection& ClipInf() { return FClipInf; }
  THDBdmTCollection& HdInfo() { return FHdInfo; }
  const TStringList& MissingFilesList() const { return FMissingFilesList; }
  const TStringList& ThreeDFiles() const { return F3DFilesArray; }
  const std::string& src() const { return FSource; }
  void SetSrc(const std::string& value) { FSource = value; }
  ESourceFileFormat SourceFileFormat() const { return FSourceFileFormat; }
  EHdOutputType InExtSize() const { return FInExtSize; }
  EHdOutputType OutExtSize() const { return FOutExtSize; }
  void SetOutExtSize(EHdOutputType value) { FOutExtSize = value; }
  E3dState Is3D() const { return FIs3D; }
  bool IsProtected() const { return FIsProtected; }
  bool IsMetaData() const { return FHdInfo.Count() > 0; }
  bool IsFreeImageTreeOnLoadEnd = true;
  int64_t FileSize();  // bytes of every clip's stream

  // What the demultiplexer reads clips through: the folders the image tree holds (null while
  // it is freed), a file of one of them by name, and the host path of a file of a folder source.
  const std::shared_ptr<IFolderEntry>& PlayListFolder() const { return FDePlaylist; }
  const std::shared_ptr<IFolderEntry>& ClipInfFolder() const { return FDeClipInf; }
  const std::shared_ptr<IFolderEntry>& StreamFolder() const { return FDeStream; }
  const std::shared_ptr<IFolderEntry>& SsifFolder() const { return FDeSsif; }
  std::shared_ptr<IFileEntry> FindFile(const std::shared_ptr<IFolderEntry>& folder, const std::string& name) {
    return FindInFolder(folder, name);
  }
  std::string EntryPath(const std::shared_ptr<IFileEntry>& entry) { return FullPath(entry); }

 protected:
  uint16_t LoadPlaylists();
  // Loads one playlist file; a playlist that fails is left out and named in the missing files.
  uint16_t LoadPlayListFile(const std::shared_ptr<IFileEntry>& entry, int32_t step, int64_t total);
  void LoadMetaData();
  E3dState Set3DState();
  bool IndexHasStereoscopicContent();
  std::shared_ptr<IFolderEntry> FindFolder(const std::string& relative);
  std::shared_ptr<IFileEntry> FindInFolder(const std::shared_ptr<IFolderEntry>& folder,
                                           const std::string& name);
  std::string FullPath(const std::shared_ptr<IFileEntry>& entry);
  // Loads a navigation file through load, from the copy in BACKUP (same folder below it, folder
  // empty for the root) when main is missing or fails; the copy used is logged. Answers the
  // entry that loaded, null when neither did.
  std::shared_ptr<IFileEntry> LoadWithBackup(
      const std::shared_ptr<IFileEntry>& main, const std::string& folder, const std::string& name,
      const std::function<bool(const std::shared_ptr<IFileEntry>&)>& load);
  // The clip-information file of a clip that begins as one should, the backup copy when the
  // main one does not; null when neither does. damaged tells whether some copy was there.
  std::shared_ptr<IFileEntry> WholeClipInf(const std::string& name, bool* damaged = nullptr);
  void FreeImageTree();
  // At the end of a load: frees the tree when asked, unless it cannot be read again from a path
  // (a stream's or the caller's).
  void FreeImageTreeOnLoadEnd();
  // In an image tree: the root is the folder of the index file ("INDEX.BDM" before
  // "index.bdmv"); sets the naming read and whether the disc is protected. 0 or 2.
  uint16_t FindImageRoot();
  // The structure's folders below the root and its 3-D state: 0, 2 or 23.
  uint16_t FindStructureFolders();
  // The entries of a clip named by a path (its file name counts), the tree read again when
  // the load freed it.
  std::shared_ptr<IFileEntry> ClipEntry(const std::string& clipInfPath, bool stream);
  void ClearExtensionData();
  // The folders and files of one tree below root: a Blu-ray tree or an AVCHD tree.
  uint16_t SaveTree(const std::string& root, bool avchd);
  uint16_t CopyStreamFiles(const std::string& folder);
  uint16_t CopyStreamData(IStream& source, const std::string& destination);

  THdIndex FIndexBDMV;
  TMovieObjectBDMV FMovieObject;
  THDPlayListCollection FPlayLists;
  THDClipInfCollection FClipInf;
  THDBdmTCollection FHdInfo;
  TStringList F3DFilesArray;
  TStringList FMissingFilesList;
  // Modification time of each playlist file read, by playlist name: the recording date of a
  // title whose playlist has no usable one.
  std::map<std::string, TDateTime> FPlayListFileTimes;
  std::string FSource;
  std::string FRootDir;  // folder of the index inside the file system, ending in "\"
  std::shared_ptr<IFileSystem> FFileSystem;
  std::shared_ptr<IStream> FRawStream;  // the image, for entries of an image tree
  std::shared_ptr<IFolderEntry> FDePlaylist, FDeClipInf, FDeStream, FDeSsif, FDeMetaData;
  std::shared_ptr<TMessagePoster> FPoster;
  TPump FPump;
  TZelQueryPerformanceCounter FCounter;
  ESourceFileFormat FSourceFileFormat = sffUK;
  EHdOutputType FInExtSize = otBDMVCompliant;
  EHdOutputType FOutExtSize = otBDMVCompliant;
  E3dState FIs3D = tdUK;
  bool FIsProtected = false;
  bool FisAborted = false;
  uint16_t FErrorStatus = 0;
  int32_t FPlayItemsCount = -1;
};

class TBDMV : public THdStructure {
 public:
  using THdStructure::THdStructure;
  uint16_t Load(int mode, int option) override;
  uint16_t Save(const std::string& path) override;
  void AssignToController(THdVsController& dest) override;
  void AssignTo(THdStructure& dest) const override;
  EVscSourceType SrcType() const { return FSrcType; }

 private:
  EVscSourceType FSrcType = pstUK;
};

class TAVCHD : public THdStructure {
 public:
  using THdStructure::THdStructure;
  uint16_t Load(int mode, int option) override;
  uint16_t Save(const std::string& path) override;
  void AssignToController(THdVsController& dest) override;

 private:
  uint16_t LoadPlayListByName(const std::string& name, TStringList& loaded, int32_t& step, int64_t total);
};

}  // namespace zel
