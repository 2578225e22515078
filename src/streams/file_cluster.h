#pragma once
// File clusters: an ordered set of files read or written as one continuous byte stream (a single
// media file, a list played as one, transport-stream segments, the VOB files of a DVD title set,
// an image written in 1 GiB parts). Each member knows its file, its size, its room and where its
// first byte lies in the cluster.
//
// Layout: member k starts where member k - 1's room ends, the room being the larger of its
// MaxFileSize and its FileSize; every change of members or sizes lays the cluster out again, so
// no gap or overlap appears.
// Ownership: the cluster owns its members (TFileAtom); IFileAtom and IFileName views of them are
// borrowed. Clusters made by the Create... functions belong to the caller. A cluster stream
// borrows its cluster, or owns it when asked to (the cluster must then come from new, for
// example a released Create... result).
// Names: DVD file names are matched without regard to case (copies of disc folders come in
// either case); other host paths compare exactly.
// Threads: one thread at a time per cluster and its stream.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "streams/file_cluster_stream.h"
#include "streams/file_system.h"
#include "streams/stream_interfaces.h"

namespace zel {

class TFileCluster;

// Bytes of one VOB file of a writer cluster: 1 GiB less 32 KiB.
constexpr int64_t VOB_FILE_SIZE_LIMIT = 1073709056;
// Bytes of one part of a spanned image.
constexpr int64_t SPANNED_PART_SIZE = 1073741824;
// Bound on the members a naming scheme gathers.
constexpr int32_t MAX_CLUSTER_MEMBERS = 10000;

class TFileAtom : public IFileAtom {
 public:
  TFileAtom() = default;
  ~TFileAtom() override;
  TFileAtom(const TFileAtom&) = delete;
  TFileAtom& operator=(const TFileAtom&) = delete;

  int64_t GetCluster_offset() override { return FCluster_offset; }
  // The full name: the stored name under the cluster's Path (absolute names as they are).
  std::string GetFileName() override;
  int64_t GetFileSize() override { return FFileSize; }
  void SetCluster_offset(int64_t Value) override { FCluster_offset = Value; }
  // In a cluster without Path, the Path becomes Value's folder; Value is stored relative to Path.
  void SetFileName(const std::string& Value) override;
  // Grows MaxFileSize when needed and resizes an open stream; raises EStreamError when negative.
  void SetFileSize(int64_t Value) override;
  // check_size := the file's size now (from the file system for its members); true when it
  // equals FileSize.
  bool Check_file() override;
  // Deletes the file from the disk (never a file-system member); FileSize becomes 0 and
  // MaxFileSize the original limit.
  bool Delete_File() override;

  std::string FileName() { return GetFileName(); }
  int64_t FileSize() const { return FFileSize; }
  int64_t Cluster_offset() const { return FCluster_offset; }
  int64_t OriginalSizeLimit() const { return FOriginalSizeLimit; }
  int64_t MaxFileSize() const { return FMaxFileSize; }
  int64_t check_size() const { return Fcheck_size; }
  // Room the member takes in the cluster.
  int64_t Room() const { return FMaxFileSize > FFileSize ? FMaxFileSize : FFileSize; }
  const std::string& StoredName() const { return FFileName; }
  const std::shared_ptr<IFileEntry>& IFile() const { return FIFile; }
  TFileCluster* Cluster() const { return FCluster; }

  // Copies the file, name, offset and sizes (not the stream, not check_size).
  void AssignTo(TFileAtom& Dest) const;
  // Opens the member for reading; true when it opened with at least FileSize bytes (a disk file:
  // with the size the disk reports). MaxFileSize becomes FileSize either way.
  bool OpenForRead();
  // Opens (or creates, with missing folders) the member's file for reading and writing.
  bool OpenForWrite();
  void CloseStream();
  TStream* Stream() const { return Fstream; }

 private:
  friend class TFileCluster;
  friend class TFileClusterRWStream;

  TFileCluster* FCluster = nullptr;       // the owning cluster, or none
  std::shared_ptr<IFileEntry> FIFile;     // the file inside a file system, or none for a disk file
  std::string FFileName;                  // relative to the cluster's Path when it lies below it
  int64_t FCluster_offset = 0;            // bytes
  int64_t FOriginalSizeLimit = 0;         // bytes asked when added, 0: none
  int64_t FMaxFileSize = 0;               // bytes, room asked for
  int64_t FFileSize = 0;                  // bytes
  int64_t Fcheck_size = 0;                // bytes found by the last Check_file
  std::unique_ptr<TStream> FOwnedStream;  // a disk member's open stream
  std::shared_ptr<IStream> FStreamIntf;   // a file-system member's open stream
  TStream* Fstream = nullptr;             // the open stream, of either kind
};

class TFileCluster : public IFileName {
 public:
  TFileCluster() = default;
  // Deletes the member files when DeleteOnDestroy is set.
  ~TFileCluster() override;
  TFileCluster(const TFileCluster&) = delete;
  TFileCluster& operator=(const TFileCluster&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // nullptr outside 0 ... Count() - 1.
  TFileAtom* GetFiles(int32_t index) const;
  // Copies Value's file, name and sizes into member index.
  void SetFiles(int32_t index, const TFileAtom& Value);
  void Clear();

  // Appends a disk file (size 0 when missing) with a size limit (0: none; negative raises).
  TFileAtom* AddFileAtom(const std::string& FileName, int64_t Max_Size);
  // Appends a file of a file system; nullptr for a null entry.
  TFileAtom* AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& Intf_File, int64_t Max_Size);
  // Inserts before member index; an index at or past the end appends.
  TFileAtom* InsertFileAtom(int32_t index, const std::string& FileName, int64_t Max_Size);
  bool RemoveFileAtom(int32_t index);
  // Recomputes every member's offset from the rooms of the members before it.
  void Layout();

  // The folder with a trailing delimiter; without one set, the first member's folder.
  std::string Path() const;
  void SetPath(const std::string& Value);
  // One member: its full name; more: each full name in double quotes, separated by spaces.
  std::string file_names() const;
  // Empties the cluster and adds every name of the text (split at spaces, commas and
  // semicolons; a quoted part is one name, its quotes removed).
  void Setfile_names(const std::string& Value);
  bool DeleteOnDestroy() const { return FDeleteOnDestroy; }
  void SetDeleteOnDestroy(bool Value) { FDeleteOnDestroy = Value; }
  // The cluster stream built over this cluster, or none.
  TStream* Stream() const { return Fstream; }
  // Sum of the members' FileSize.
  int64_t size() const;

  void Assign(const TFileCluster& Source);
  // Adds each member's full name (with "," and its size when with_size); answers the count.
  int32_t Get_FileList(std::vector<std::string>& Sl, bool with_size);
  // True when every member has its recorded size; else false with Mf naming the first that
  // differs.
  bool Check(std::string& Mf);
  // Takes the size found for every member that differs, lays the cluster out again, adds one
  // line per such member to Sl when given, and answers their number.
  int32_t Check_and_fix(std::vector<std::string>* Sl);
  bool Exists();
  // Deletes every member's file; true when all deletions succeeded.
  bool Delete();
  // Same object, or as many members (at least one) with equal full names.
  bool Equals(const TFileCluster* Obj);

  // The read-only stream over Cluster, or nullptr when a member cannot be opened (logged). An
  // owned cluster goes with the stream, also when nullptr is answered; a borrowed one must
  // outlive the stream.
  static std::unique_ptr<TFileClusterReadOnlyStream> GetReadStream(TOwnedOrBorrowed<TFileCluster> Cluster,
                                                                   uint16_t aErrorsTolerated);
  static std::unique_ptr<TFileClusterRWStream> GetRWStream(TOwnedOrBorrowed<TFileCluster> Cluster);
  static std::unique_ptr<TFileClusterVoidStream> GetVoidStream(TOwnedOrBorrowed<TFileCluster> Cluster);

  std::string GetPath() override { return Path(); }
  std::string GetFileName() override { return file_names(); }

  // Filling by naming scheme: each empties the cluster first unless its comment says otherwise.
  // Appends aFile without emptying; Path becomes its folder.
  void BuildSingleFileCluster(const std::string& aFile);
  // Each listed file that exists, in order.
  void BuildMultiFileCluster(const std::vector<std::string>& FileList);
  // VOB files for ".vob", an existing ".avi" alone (appended), transport-stream segments else.
  void BuildCluster(const std::string& FirstFile);
  // FirstFile, then "name.001" ... or "rec.001.ts", "rec.002.ts" ... while they exist.
  void BuildTsReaderCluster(const std::string& FirstFile);
  // The VOB files of a title set from FirstFile on, on disk or in FileSystem.
  void BuildVobReaderCluster(const std::string& FirstFile, const std::shared_ptr<IFileSystem>& FileSystem);
  // The title VOBs (or the menu VOB) of the set that FileSet, any file of it, belongs to.
  void BuildVobSetReaderCluster(const std::string& FileSet, bool Menu);
  // The VOB names a title set is written to, each limited to VOB_FILE_SIZE_LIMIT.
  void BuildVobWriterCluster(int32_t TitleSet_Number, bool Menu);
  void BuildVobWriterCluster(const std::string& vob_name);
  // BaseName, then FileCount - 1 parts named by SpannedPartName, each limited to BaseSize.
  void BuildSpannedWriterFileCluster(const std::string& BaseName, int32_t FileCount, int64_t BaseSize);
  // BaseName and its consecutive parts: "disc00.iso" ... first, else the older "disc.i00" ...
  void BuildSpannedReaderFileCluster(const std::string& BaseName);

  static std::unique_ptr<TFileCluster> CreateCluster(const std::string& FirstFile);
  static std::unique_ptr<TFileCluster> CreateTsCluster(const std::string& FirstFile);
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(const std::vector<std::string>& FileList);
  // Names separated by ";", each trimmed and stripped of one pair of double quotes.
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(const std::string& FileList);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::string& FirstFile);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::shared_ptr<IFileSystem>& FileSystem,
                                                        const std::string& FirstFile);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::string& Path, int32_t Ts_Num,
                                                        bool Menu_VOB);
  static std::unique_ptr<TFileCluster> CreateVobCluster(const std::shared_ptr<IFileSystem>& FileSystem,
                                                        int32_t Ts_Num, bool Menu_VOB);
  static std::unique_ptr<TFileCluster> CreateVobSetReaderCluster(const std::string& Onefile, bool Menu);
  static std::unique_ptr<TFileCluster> CreateVobWriterCluster(const std::string& Path,
                                                              int32_t TitleSet_Number, bool Menu);
  // Raises EStreamError when BaseFile is missing or a part cannot be opened.
  static std::unique_ptr<TFileClusterReadOnlyStream> CreateSpannedReaderStream(const std::string& BaseFile);
  // total_size / 1 GiB + 1 parts of 1 GiB. Existing parts are emptied and stale further parts
  // of an earlier, larger image removed, so that reading back gives exactly what is written.
  static std::unique_ptr<TFileClusterRWStream> CreateSpannedWriterStream(const std::string& BaseFile,
                                                                         int64_t total_size);

 private:
  friend class TFileAtom;
  friend class TFileClusterStream;
  friend class TFileClusterReadOnlyStream;
  friend class TFileClusterRWStream;
  friend class TFileClusterVoidStream;

  TFileAtom* NewAtom(int32_t index, const std::string& FileName, int64_t size, int64_t Max_Size);

  std::vector<std::unique_ptr<TFileAtom>> FItems;
  std::string FPath;           // with a trailing delimiter when set
  TStream* Fstream = nullptr;  // set by the cluster stream built over this cluster
  bool FDeleteOnDestroy = false;
};

// The name of part k (0, 1, ...) of a spanned image: "disc.iso" gives "disc00.iso", ...
std::string SpannedPartName(std::string_view BaseName, int32_t k);

// "VIDEO_TS.VOB" for title set 0, else "VTS_nn_0.VOB" (menu) or "VTS_nn_1.VOB". A title set
// outside 0 ... 99 raises EStreamError.
std::string VobFileName(int32_t TitleSet, bool Menu);
// The name part is a DVD-Video file name: "VIDEO_TS" or "VTS_nn_d", ".", "VOB", "IFO" or "BUP",
// in any case.
bool IsDvdFileName(std::string_view FileName);
// A 12-character DVD name in any case: "VIDEO_TS..." gives set 0, index 0; "VTS_nn_d..." gives
// nn (1 ... 99) and d.
bool ParseVobName(std::string_view FileName, int32_t& TitleSet, int32_t& Index);

}  // namespace zel
