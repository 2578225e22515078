/*
 * Lays out and writes the control structures of a disc image: ISO 9660, Joliet and UDF, plus the
 * files chosen for the cache. A build runs in two passes: the first gives every folder, table and
 * file its sector, and the second writes the structures in the same order, asserting that the
 * output stands where the first pass said it would. Both passes share the tree's entries and its
 * volume parameters, so a change to the size or order of a structure must be made on both sides.
 * Files outside the cache get addresses but no bytes, so output positions and image sectors part
 * ways after the data begins.
 */
#include "streams/image_builder.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "foundation/os_utils.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/file_cluster.h"
#include "streams/file_system.h"
#include "streams/layer_break_finder.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

using namespace streams_internal;

namespace {

constexpr uint32_t kSector = 2048;
// The largest ISO 9660 extent that stays a whole number of sectors.
constexpr int64_t kMaxIsoExtent = 0xFFFFF800LL;

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// ISO 9660 stores many numbers twice, little-endian first and then big-endian, so this fills four
// bytes; PutBoth32 does the same over eight.
void PutBoth16(uint8_t* p, uint16_t v) {
  PutLe16(p, v);
  PutBe16(p + 2, v);
}
void PutBoth32(uint8_t* p, uint32_t v) {
  PutLe32(p, v);
  PutBe32(p + 4, v);
}
uint32_t GetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t RoundUp(uint32_t v, uint32_t unit) {
  return v + PaddingTo(v, unit);
}

// Two bytes for each UTF-16 unit, high byte first, so the result has an even length and a
// character beyond the basic plane takes four bytes.
std::vector<uint8_t> Utf16Be(std::string_view Utf8) {
  std::vector<uint8_t> out;
  for (char16_t c : Utf8ToUtf16(Utf8)) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// The 7-byte recording date of a directory record: local time of the entry's offset.
void PutRecordDate(uint8_t* p, const TOn_Media_File_Time& Time) {
  // The offset is in minutes; one outside the range -2047 to 2047 counts as no offset, and the
  // time is then recorded as UTC.
  const int32_t biais = (Time.Biais >= -2047 && Time.Biais <= 2047) ? Time.Biais : 0;
  try {
    const TDateTimeParts d = DecodeDateTime(Time.modification_time + biais / 1440.0);
    // The year is kept as a count from 1900 in one byte, so 2024 becomes 124, and years that don't
    // fit are clamped.
    p[0] = static_cast<uint8_t>(std::clamp(d.Year - 1900, 0, 255));
    p[1] = static_cast<uint8_t>(d.Month);
    p[2] = static_cast<uint8_t>(d.Day);
    p[3] = static_cast<uint8_t>(d.Hour);
    p[4] = static_cast<uint8_t>(d.Minute);
    p[5] = static_cast<uint8_t>(d.Second);
    // The offset is stored in quarter hours as a signed byte: 120 minutes give 8 and -300 give
    // -20.
    p[6] = static_cast<uint8_t>(static_cast<int8_t>(biais / 15));
  } catch (const EConvertError&) {
    // A time that can't be decoded leaves all seven bytes zero, also the ones already filled in.
    std::memset(p, 0, 7);
  }
}

// One directory record (ISO 9660 form), with padding and the CGMS bytes.
std::vector<uint8_t> DirectoryRecord(const std::vector<uint8_t>& Id, uint32_t Extent, uint32_t Length,
                                     uint8_t Flags, const TOn_Media_File_Time& Time, bool Cgms) {
  const size_t idLen = Id.size();
  // The fixed part takes 33 bytes, and an identifier of even length gets one pad byte so that the
  // record's length stays even: a 1-byte identifier gives 34, a 12-byte one 46, or 52 with the
  // CGMS bytes. The total must fit the single length byte below, which is why NameRecords cuts
  // identifiers to 220 bytes, or 214 with CGMS: both give 254.
  const size_t size = 33 + idLen + (idLen % 2 == 0 ? 1 : 0) + (Cgms ? 6 : 0);
  std::vector<uint8_t> r(size, 0);
  r[0] = static_cast<uint8_t>(size);
  PutBoth32(&r[2], Extent);
  PutBoth32(&r[10], Length);
  PutRecordDate(&r[18], Time);
  r[25] = Flags;
  PutBoth16(&r[28], 1);
  r[32] = static_cast<uint8_t>(idLen);
  std::copy(Id.begin(), Id.end(), r.begin() + 33);
  return r;
}

// Places a record of Size bytes at Offset in a folder extent: one that would cross a sector
// boundary starts at the next sector. Answers the padding put before it.
uint32_t GapBefore(uint32_t Offset, uint32_t Size) {
  // At offset 2000 there are 48 bytes left in the sector, so a 60-byte record gets a gap of 48
  // while one of exactly 48 bytes gets none. PlaceIsoDirs and WriteIsoRecord both use this rule,
  // which keeps the planned and the written folder sizes equal.
  const uint32_t rest = kSector - Offset % kSector;
  return Size > rest ? rest : 0;
}

// Splits a name at its last "." (files only); Ext keeps the dot.
template <class Str>
void SplitExt(const Str& Name, bool IsFile, Str& Base, Str& Ext) {
  // A folder name is never split, so its dots stay in the base. A file name that starts with its
  // only dot has an empty base, and one without a dot has an empty extension.
  const size_t dot = IsFile ? Name.rfind(static_cast<typename Str::value_type>('.')) : Str::npos;
  Base = dot == Str::npos ? Name : Name.substr(0, dot);
  Ext = dot == Str::npos ? Str() : Name.substr(dot);
}

// Name itself when free, else the first "base" + Mark + k + ext that is; BaseLimit bounds the
// base with its number, so a clash of 8.3 names stays 8.3.
template <class Str>
Str UniqueName(const Str& Name, bool IsFile, size_t BaseLimit, char Mark, const std::set<Str>& Taken) {
  if (!Taken.count(Name)) return Name;
  Str base, ext;
  SplitExt(Name, IsFile, base, ext);
  for (int k = 1;; ++k) {
    std::string number = std::to_string(k);
    number.insert(number.begin(), Mark);
    const Str suffix(number.begin(), number.end());
    // The number takes its room from the end of the base. With a limit of 8 and "LONGNAME.TXT"
    // taken, "_1" leaves 6 characters, which gives "LONGNA_1.TXT". When the number alone reaches
    // the limit, nothing of the base is kept.
    const size_t keep = BaseLimit > suffix.size() ? std::min(base.size(), BaseLimit - suffix.size()) : 0;
    Str candidate = base.substr(0, keep) + suffix + ext;
    if (!Taken.count(candidate)) return candidate;
  }
}

// Ordering of record identifiers: the part before the last "." first, then the extension.
template <class Str>
bool RecordLess(const Str& a, const Str& b) {
  // Comparing whole names would give another order: "-" sorts before ".", so "A-B.TXT" would come
  // before "A.TXT", while comparing the bases puts "A" first. Folder names are split at the dot
  // here too.
  Str ab, ae, bb, be;
  SplitExt(a, true, ab, ae);
  SplitExt(b, true, bb, be);
  if (ab != bb) return ab < bb;
  return ae < be;
}

// The running program's name and version, the application identifier of UDF 2.50 and 2.60.
std::string ApplicationIdentifier() {
  const std::string exe = GetModuleFileNameStr(nullptr);
  const std::string name = ExtractHostFileName(exe);
  std::string version;
  if (!exe.empty() && GetFileVersionString(exe, version) && !version.empty()) return name + " " + version;
  return name;
}

bool IsDvdVideoFolder(const TDirEntry& Dir) {
  std::string name = Dir.JolietName();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  // The name counts at any depth and in any case, but the root itself never matches.
  return !Dir.Root() && name == "VIDEO_TS";
}

}  // namespace

// The output: counts sectors from the session's start and, when the stream is a file, leaves
// runs of zero bytes unwritten (file copies included), so that a mostly empty image stays
// sparse on disk.
class TImageBuilder::TOutput : public TStream {
 public:
  // FPos is the logical position and FWritten the place where the underlying stream was left; they
  // differ while skipped zeros are pending. Sector() divides the whole position, so a stream must
  // be handed over at position 0 for its first sector to be Start.
  TOutput(TStream& Out, uint32_t Start, bool Sparse) : FOut(Out), FStart(Start), FSparse(Sparse) {
    FPos = FWritten = FOut.GetPosition();
  }
  int32_t Read(void*, int32_t) override { return 0; }
  // Lets a file's CopyToStream write through this class, so file data takes the same zero-skipping
  // path as the structures.
  int32_t Write(const void* buffer, int32_t count) override {
    Put(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // Only the question for the current position is answered; a real move is refused with -1,
    // since the image is written strictly forward.
    if (origin == TSeekOrigin::soCurrent && offset == 0) return FPos;
    return -1;
  }
  int64_t GetSize() override { return std::max(FPos, FOut.GetSize()); }

  // The absolute sector about to be written.
  uint32_t Sector() const { return FStart + static_cast<uint32_t>(FPos / kSector); }
  int64_t Position() const { return FPos; }
  void Put(const uint8_t* p, size_t n) {
    // The test covers the buffer as a whole: one non-zero byte makes all of it be written. A
    // skipped run only moves FPos, so it relies on the stream reading as zeros where nothing was
    // written.
    if (FSparse && std::all_of(p, p + n, [](uint8_t b) { return b == 0; })) {
      FPos += static_cast<int64_t>(n);
      return;
    }
    // After skipped zeros the stream is still at FWritten, so it has to move to FPos before real
    // data goes out, or that data would land too early.
    if (FWritten != FPos && FOut.Seek(FPos, TSeekOrigin::soBeginning) != FPos)
      throw EInOutError(fmt::format("Write error at position {}", FPos));
    FOut.WriteBuffer(p, static_cast<int64_t>(n));
    FPos += static_cast<int64_t>(n);
    FWritten = FPos;
  }
  void Put(const std::vector<uint8_t>& v) { Put(v.data(), v.size()); }
  void ZeroBytes(int64_t n) {
    static const std::array<uint8_t, 65536> zeros{};
    ZEL_ASSERT(n >= 0, "Assertion failure");
    while (n > 0) {
      // Zeros go out in pieces of at most 64 KiB, the size of the shared zero block.
      const auto k = static_cast<size_t>(std::min<int64_t>(n, zeros.size()));
      Put(zeros.data(), k);
      n -= static_cast<int64_t>(k);
    }
  }
  // Zero sectors up to Target (an absolute sector at or after the current one).
  void ZeroTo(uint32_t Target) {
    // A target behind the current sector means that a structure grew past the room the layout gave
    // it; asserting here keeps the next one from being written at the wrong address.
    ZEL_ASSERT(Target >= Sector() && FPos % kSector == 0, "Assertion failure");
    ZeroBytes(static_cast<int64_t>(Target - Sector()) * kSector);
  }
  // Makes skipped zeros at the end part of the stream.
  void Finish() {
    // Skipped zeros at the end have no later write to extend the stream over them, so without this
    // the image would be too short. A stream that is already longer is left alone.
    if (FWritten != FPos && FOut.GetSize() < FPos) FOut.SetSize(FPos);
  }

 private:
  TStream& FOut;
  uint32_t FStart;
  bool FSparse;
  int64_t FPos = 0, FWritten = 0;
};

// ---- Record members of the entries ----

std::vector<std::vector<uint8_t>> TBaseEntry::IsoRecords(bool Joliet) const {
  // Builds the records afresh on each call from the names NameRecords chose and from the current
  // places. The record lengths don't depend on the extents' addresses, so PlaceIsoDirs can measure
  // with this before the children have been placed; writing has to wait until all places are
  // final.
  const TImageTree& tree = FIsDirectory ? static_cast<const TDirEntry*>(this)->Tree()
                                        : static_cast<const TFileEntry*>(this)->Tree();
  const bool cgms = tree.IncludeCGMSInISO;
  std::string name = Joliet ? FJolietRecordName : FIsoRecordName;
  // NameRecords holds back two characters for this version suffix, so adding it can't push a
  // record over its limit.
  if (!FIsDirectory && tree.IncludeIsoFileVersion) name += ";1";
  const std::vector<uint8_t> id = Joliet ? Utf16Be(name) : std::vector<uint8_t>(name.begin(), name.end());
  std::vector<std::vector<uint8_t>> records;
  if (FIsDirectory) {
    const auto* d = static_cast<const TDirEntry*>(this);
    // Bit 1 marks a folder and bit 0 a hidden entry, so a hidden folder gets 3.
    const uint8_t flags = (d->Attributes() & FILE_ATTRIBUTE_HIDDEN) ? 3 : 2;
    records.push_back(Joliet ? DirectoryRecord(id, d->JolietDirectoryRecordTableLba,
                                               d->JolietDirectoryRecordTableLength, flags, FTime, cgms)
                             : DirectoryRecord(id, d->IsoDirectoryRecordTableLba,
                                               d->IsoDirectoryRecordTableLength, flags, FTime, cgms));
    return records;
  }
  const auto* f = static_cast<const TFileEntry*>(this);
  const uint8_t flags = (f->Attributes() & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0;
  // One extent per recorded fragment, each cut to what a 32-bit length holds.
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  const auto& frags = f->Fragments();
  for (size_t i = 0; i < frags.size(); ++i) {
    // The list of unrecorded marks runs parallel to the fragments and may be empty, which means
    // that all are recorded. An unrecorded fragment gets no record.
    if (!f->Unrecorded().empty() && f->Unrecorded()[i]) continue;
    int64_t rest = frags[i].Len;
    uint32_t lba = frags[i].LBA;
    do {
      // A fragment of 5,000,000,000 bytes becomes two extents, 4,294,965,248 and 705,034,752
      // bytes, the second starting 2,097,151 sectors after the first. The cut falls on a sector
      // boundary, so the next address is exact. The loop runs at least once, so a fragment of
      // length 0 still yields an extent.
      const int64_t len = std::min(rest, kMaxIsoExtent);
      extents.emplace_back(lba, static_cast<uint32_t>(len));
      lba += static_cast<uint32_t>(len / kSector);
      rest -= len;
    } while (rest > 0);
  }
  // A file without a recorded fragment still needs one record to show up in its folder; it gets
  // length 0, and address 0 when it has no place.
  if (extents.empty()) extents.emplace_back(f->MediaStartLba() == 0xFFFFFFFF ? 0 : f->MediaStartLba(), 0);
  // Bit 7 on every record but the last tells a reader that the file goes on in the next record, so
  // the records of one file must stay together and in this order.
  for (size_t i = 0; i < extents.size(); ++i)
    records.push_back(DirectoryRecord(id, extents[i].first, extents[i].second,
                                      static_cast<uint8_t>(flags | (i + 1 < extents.size() ? 0x80 : 0)),
                                      FTime, cgms));
  return records;
}

// The bare sum of the records, without the gaps that sector boundaries may add between them.
uint32_t TBaseEntry::IsoRecordSize(bool Joliet) const {
  uint32_t n = 0;
  for (const auto& r : IsoRecords(Joliet)) n += static_cast<uint32_t>(r.size());
  return n;
}

// Offset is the running position in the folder extent, and the caller passes it from entry to
// entry. It has to start after the two dot records, or the gaps would fall elsewhere than
// PlaceIsoDirs counted them.
void TBaseEntry::WriteIsoRecord(TStream& Stream, bool Joliet, uint32_t& Offset) const {
  static const std::array<uint8_t, kSector> zeros{};
  for (const auto& r : IsoRecords(Joliet)) {
    const uint32_t gap = GapBefore(Offset, static_cast<uint32_t>(r.size()));
    if (gap) Stream.WriteBuffer(zeros.data(), gap);
    Stream.WriteBuffer(r.data(), static_cast<int64_t>(r.size()));
    Offset += gap + static_cast<uint32_t>(r.size());
  }
}

// ---- Tree members ----

int64_t TDirEntry::CachedFileAllocation() const {
  // Counts in allocation units, which PlaceFiles adds to sector numbers as they are, over this
  // folder and all folders below it.
  int64_t n = 0;
  for (const auto& f : FFileList)
    if (FTree->IsCachedFile(*f)) n += f->AllocationSize();
  for (const auto& d : FDirList) n += d->CachedFileAllocation();
  return n;
}

bool TImageTree::IsCachedFile(const TFileEntry& File) const {
  // An empty file has no data to cache, whatever the strategy says.
  if (File.Size() <= 0) return false;
  switch (CacheStrategy) {
    case cache_none:
      return false;
    case cache_all:
      return true;
    case cache_cond:
      // Under the conditional strategy an imported file never qualifies; any other needs one of
      // the three switches on together with its matching property, and one such pair is enough.
      return !File.Imported() && ((CacheSmallFiles && File.Size() <= CacheFileBelowSize) ||
                                  (CacheNetworkFiles && File.IsFromNetwork()) ||
                                  (CacheRemovableMediaFiles && File.IsFromRemovableMedia()));
  }
  return false;
}

int64_t TImageTree::ScannedFilestotalSizeWithGranularity() const {
  const int64_t files = TotalFilecount(), dirs = TotalDirCount();
  // An estimate made from counts before any layout. With 100 files and 10 folders, UDF adds 712
  // sectors; ISO 9660 or Joliet adds 110 * 120 = 13,200 bytes, rounded up to 14,336; a fixed
  // 40,960 bytes come on top.
  int64_t n = FScannedFilestotalSectors * kSector;
  if (IncludeUdf) n += (2 * files + 512) * kSector;
  if (IncludeIso || IncludeJoliet) n += RoundUp(static_cast<uint32_t>((files + dirs) * 120), kSector);
  return n + 40960;
}

int64_t TImageTree::EstimatedCacheSize() const {
  // With 10 folders and 100 files this gives 420 sectors when UDF is wanted and 12 + 2 + 20 = 34
  // otherwise, before the cached files are added. The path form of BuildStructures compares the
  // result with the free disk space.
  int64_t sectors = IncludeUdf ? 2LL * FCurrentDirIndex + FCurrentFileIndex + 300
                               : static_cast<int64_t>(FCurrentDirIndex * 1.2) + FCurrentFileIndex / 40 + 20;
  sectors += FRootDir->CachedFileAllocation();
  return sectors * kSector;
}

// Limits are taken only when an earlier session exists. Otherwise both are reset to 0, so the
// image starts at sector 0, and the answer is false.
bool TImageTree::SetSessionLimit(int32_t Start, int32_t Size) {
  if (FHasPrecedentSession) {
    NewSessionStartLba = Start;
    NewSessionFreeBlocks = Size;
    return true;
  }
  NewSessionStartLba = NewSessionFreeBlocks = 0;
  return false;
}

void TImageTree::Fill_Missing_Parameters() {
  auto& iso = FVol.Iso;
  auto& jol = FVol.Joliet;
  auto& udf = FVol.Udf;
  // The first text that isn't empty, in the order UDF, Joliet, ISO 9660, fills the empty ones and
  // leaves the others as they are. If only the ISO 9660 name is set, all three end up with it; if
  // none is, they stay empty.
  auto fillText = [](std::initializer_list<std::string*> parts) {
    std::string first;
    for (auto* p : parts)
      if (first.empty()) first = *p;
    for (auto* p : parts)
      if (p->empty()) *p = first;
  };
  fillText({&udf.VolumeId, &jol.VolumeId, &iso.VolumeId});
  fillText({&udf.VolumeSetId, &jol.VolumeSetId, &iso.VolumeSetId});
  auto firstSet = [](std::initializer_list<TDateTime> times) {
    for (TDateTime t : times)
      if (t != 0) return t;
    return TDateTime(0);
  };
  const TDateTime created = firstSet({udf.RecordingDateTime, jol.CreationDateTime, iso.CreationDateTime});
  for (TDateTime* t : {&iso.CreationDateTime, &jol.CreationDateTime, &udf.RecordingDateTime})
    if (*t == 0) *t = created;
  // UDF takes no part here, as its parameters hold one recording time, already served by the
  // creation times above.
  const TDateTime modified = firstSet({jol.ModificationDateTime, iso.ModificationDateTime});
  for (TDateTime* t : {&iso.ModificationDateTime, &jol.ModificationDateTime})
    if (*t == 0) *t = modified;
}

bool TImageTree::BuildStructures(TStream& Stream) {
  FBuildWarnings.clear();
  TImageBuilder builder(*this);
  return builder.Build(Stream);
}

bool TImageTree::BuildStructures(const std::string& Path, bool DoNotSpan) {
  // Writes the image to a file, or to a spanned set when DoNotSpan is false, after a check of the
  // free space in the target folder.
  BuildProgress(0, 5);
  struct statvfs fs {};
  const std::string folder = ExtractHostFolder(Path);
  if (statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0) {
    const auto freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // The check holds back a build only when the query worked and gave a figure above 0; a failed
    // query or an answer of 0 lets it go on.
    if (freeBytes != 0 && freeBytes < static_cast<uint64_t>(EstimatedCacheSize()))
      throw EInOutError("Not enough free space for temp. files. Free up some space or change temp. folder");
  }
  bool ok;
  if (DoNotSpan) {
    auto out = TZelFileStream::Create_to_write(Path);
    if (!out->Opened()) throw EInOutError(fmt::format("\"{}\" cannot be created", Path));
    // TOutput leaves zero runs in a file unwritten, so any earlier content must be gone first, or
    // its bytes would show through in those places.
    out->SetSize(0);
    ok = BuildStructures(*out);
  } else {
    auto out =
        TFileCluster::CreateSpannedWriterStream(Path, ScannedFilestotalSizeWithGranularity() + 0x1F400000);
    ok = BuildStructures(*out);
  }
  // Reached after a stopped build as well, but not when an exception leaves the function.
  BuildProgress(0, 255);
  return ok;
}

// ---- The builder ----

TImageBuilder::TImageBuilder(TImageTree& Tree) : T(Tree), V(Tree.FVol) {}

void TImageBuilder::Warn(const std::string& Text) {
  T.FBuildWarnings.push_back(Text);
  T.AddLog(LK_WARNING, Text);
}

bool TImageBuilder::Build(TStream& Output) {
  // The clock is read once per build, so that all descriptors stamped with the build time carry
  // the same moment.
  FNowUtc = NowUtc();
  FBiais = LocalUtcOffsetMinutes();
  FApplicationId = ApplicationIdentifier();
  // Clears a stop request left from an earlier build, along with the counters that PlaceFiles and
  // the write pass add to.
  T.Abort_Query = false;
  T.CacheSize = T.CacheProgress = 0;
  T.LayerBreakGap = 0;
  // A file stream may be left with holes; any other stream gets its zeros written.
  const bool sparse = dynamic_cast<TZelFileStream*>(&Output) != nullptr;
  const bool udf250 = T.IncludeUdf && (T.UDF_Rev == UDF_250 || T.UDF_Rev == UDF_260);
  // The UDF 2.50 and 2.60 layout uses fixed sector numbers counted from 0; the other one shifts
  // with the start of the new session, where a negative start counts as 0.
  FStart = udf250 ? 0 : static_cast<uint32_t>(std::max(0, T.NewSessionStartLba));
  TOutput out(Output, FStart, sparse);
  const bool ok = udf250 ? BuildUdf250(out) : BuildIsoUdf(out);
  // Runs for a stopped build too, so the stream's length covers everything passed so far.
  out.Finish();
  return ok && !T.Abort_Query;
}

void TImageBuilder::SetVolumeIdentity(bool CopyPrevious) {
  if (CopyPrevious) {
    V.Iso.CopyVolumeDescription(T.FPsVol.Iso);
    V.Joliet.CopyVolumeDescription(T.FPsVol.Joliet);
    V.Udf.CopyVolumeDescription(T.FPsVol.Udf);
    // Texts read from ISO 9660 descriptors keep their blank filler.
    for (TIsoParameters* p : {&V.Iso, &V.Joliet})
      for (std::string* t : {&p->ApplicationId, &p->DataPreparerId, &p->SystemID, &p->PublisherId,
                             &p->VolumeId, &p->VolumeSetId})
        t->erase(t->find_last_not_of(' ') + 1);
    // The trimming comes first because a field of blanks only becomes empty through it, and only
    // empty texts are filled from the other descriptors.
    T.Fill_Missing_Parameters();
    return;
  }
  std::string volumeId;
  for (const std::string* p : {&V.Udf.VolumeId, &V.Joliet.VolumeId, &V.Iso.VolumeId})
    if (volumeId.empty()) volumeId = *p;
  // The set identifier begins with the build time, so images with the same volume name still
  // differ in it. It replaces any set identifier given before.
  const std::string setId = FatDateTimeHex(FNowUtc) + "________" + volumeId;
  V.Iso.VolumeSetId = V.Joliet.VolumeSetId = V.Udf.VolumeSetId = setId;
  for (std::string* p : {&V.Udf.VolumeId, &V.Joliet.VolumeId, &V.Iso.VolumeId})
    if (p->empty()) *p = volumeId;
  V.Iso.CreationDateTime = V.Joliet.CreationDateTime = V.Udf.RecordingDateTime = FNowUtc;
  V.Iso.ModificationDateTime = V.Joliet.ModificationDateTime = FNowUtc;
  V.Iso.TimeBiais = V.Joliet.TimeBiais = V.Udf.TimeBiais = FBiais;
}

// Gives every child of Dir ISO 9660 and Joliet identifiers unique in Dir, and the record order.
void TImageBuilder::NameRecords(TDirEntry& Dir) {
  const bool cgms = T.IncludeCGMSInISO;
  std::set<std::string> isoTaken;
  std::set<std::u16string> jolietTaken;
  std::vector<TBaseEntry*> children;
  // Folders come before files, so when a folder and a file clash the folder keeps its name and the
  // file gets the number.
  for (auto& d : Dir.FDirList) children.push_back(d.get());
  for (auto& f : Dir.FFileList) children.push_back(f.get());
  for (TBaseEntry* e : children) {
    const bool isFile = !e->IsDirectory();
    const size_t version = isFile && T.IncludeIsoFileVersion ? 2 : 0;
    // ISO 9660: the identifier cut to what a record holds, then made unique.
    const std::string iso = ShortenKeepingExtension(e->CompIsoName(), (cgms ? 214 : 220) - version);
    std::string isoBase, isoExt;
    SplitExt(iso, isFile, isoBase, isoExt);
    // Outside level 1 the numbered base may grow until base and extension reach 31 characters, but
    // a base that is already longer keeps its length. "README.TXT" has a limit of 27, so its
    // double becomes "README_1.TXT"; a base of 100 characters loses its last two to the number.
    // The inner minimum keeps the subtraction from going below 0.
    const size_t isoBaseLimit =
        T.IsoLevel1 ? 8 : std::max<size_t>(isoBase.size(), 31 - std::min<size_t>(31, isoExt.size()));
    e->FIsoRecordName = UniqueName(iso, isFile, isoBaseLimit, '_', isoTaken);
    isoTaken.insert(e->FIsoRecordName);
    // Joliet: the long name in at most 110 UTF-16 units.
    const size_t jolietMax = (cgms ? 107 : 110) - version;
    // Joliet names may not hold "*", "/", ":", ";", "?" or "\\" (";" would read as a version).
    std::u16string longName = Utf8ToUtf16(e->JolietName());
    // Runs before the uniqueness test because it can create clashes: "a:b" and "a?b" both turn
    // into "a_b", and the second one is then stored as "a_b~1".
    for (char16_t& c : longName)
      if (c < 0x20 || std::u16string_view(u"*/:;?\\").find(c) != std::u16string_view::npos) c = u'_';
    const std::u16string joliet = ShortenKeepingExtension(longName, jolietMax);
    std::u16string jBase, jExt;
    SplitExt(joliet, isFile, jBase, jExt);
    const std::u16string unique =
        UniqueName(joliet, isFile, jolietMax - std::min(jolietMax - 1, jExt.size()), '~', jolietTaken);
    // The set holds the UTF-16 form, the one the length limit is measured in; the entry keeps
    // UTF-8, which IsoRecords converts back.
    jolietTaken.insert(unique);
    e->FJolietRecordName = Utf16ToUtf8(unique);
  }
  Dir.Sorted_Iso_Dir_List = children;
  std::stable_sort(
      Dir.Sorted_Iso_Dir_List.begin(), Dir.Sorted_Iso_Dir_List.end(),
      [](TBaseEntry* a, TBaseEntry* b) { return RecordLess(a->FIsoRecordName, b->FIsoRecordName); });
  Dir.Sorted_Joliet_Dir_List = children;
  std::stable_sort(Dir.Sorted_Joliet_Dir_List.begin(), Dir.Sorted_Joliet_Dir_List.end(),
                   [](TBaseEntry* a, TBaseEntry* b) {
                     // The order must be that of the UTF-16 units written to disc. UTF-8 would
                     // sort characters beyond the basic plane after U+FF00, while their surrogate
                     // units sort before it.
                     return RecordLess(Utf8ToUtf16(a->FJolietRecordName), Utf8ToUtf16(b->FJolietRecordName));
                   });
  for (auto& d : Dir.FDirList) NameRecords(*d);
}

// Folder extents depth first in record order; answers the next free sector.
uint32_t TImageBuilder::PlaceIsoDirs(TDirEntry& Dir, bool Joliet, uint32_t n) {
  // The two dot records take 34 bytes each, or 40 with the CGMS bytes. After them, 50 records of
  // 46 bytes run like this: 43 fit up to offset 2046, a gap of 2 leads to 2048, and the other 7
  // end at 2370, so the folder takes 2 sectors and its length is recorded as 4096.
  const uint32_t dots = T.IncludeCGMSInISO ? 80 : 68;
  uint32_t size = dots;
  auto& list = Joliet ? Dir.Sorted_Joliet_Dir_List : Dir.Sorted_Iso_Dir_List;
  for (TBaseEntry* e : list)
    for (const auto& r : e->IsoRecords(Joliet))
      size += GapBefore(size, static_cast<uint32_t>(r.size())) + static_cast<uint32_t>(r.size());
  const uint32_t allocation = SectorsOf(size);
  (Joliet ? Dir.JolietDirectoryRecordTableLba : Dir.IsoDirectoryRecordTableLba) = n;
  (Joliet ? Dir.JolietDirectoryRecordTableLength : Dir.IsoDirectoryRecordTableLength) = allocation * kSector;
  n += allocation;
  for (TBaseEntry* e : list)
    if (e->IsDirectory()) n = PlaceIsoDirs(*static_cast<TDirEntry*>(e), Joliet, n);
  return n;
}

uint32_t TImageBuilder::PlacePathTables(bool Joliet, uint32_t n) {
  // Level by level; within a level by the parent's number, then by identifier.
  auto& order = Joliet ? FJolietPathOrder : FIsoPathOrder;
  order.clear();
  order.push_back(T.rootdir());
  // The list grows while it is walked, hence the index instead of iterators. A folder gets its
  // number when its turn comes, and its subfolders join at the end in record order: a root with A
  // and B, where A holds X, gives root 1, A 2, B 3, X 4. WritePathTables relies on these numbers
  // and on the pointers kept here, so the tree must not change in between.
  for (size_t i = 0; i < order.size(); ++i) {
    TDirEntry* d = order[i];
    (Joliet ? d->joliet_dir_index : d->iso_dir_index) = static_cast<int32_t>(i + 1);
    for (TBaseEntry* e : Joliet ? d->Sorted_Joliet_Dir_List : d->Sorted_Iso_Dir_List)
      if (e->IsDirectory()) order.push_back(static_cast<TDirEntry*>(e));
  }
  uint32_t size = 0;
  for (TDirEntry* d : order) {
    const size_t len =
        d->Root() ? 1 : (Joliet ? Utf16Be(d->FJolietRecordName).size() : d->FIsoRecordName.size());
    // An entry takes 8 bytes plus the identifier, padded to an even length: 10 for the root and 16
    // for "VIDEO_TS".
    size += static_cast<uint32_t>(8 + len + len % 2);
  }
  TIsoParameters& p = Joliet ? V.Joliet : V.Iso;
  // The recorded size is the exact byte count, while each of the two tables occupies whole
  // sectors.
  p.PathTablesSize = size;
  p.LPathTableLba = n;
  p.MPathTableLba = n + SectorsOf(size);
  return n + 2 * SectorsOf(size);
}

uint32_t TImageBuilder::UdfDirectorySize(const TDirEntry& Dir) const {
  std::array<uint8_t, 512> scratch{};
  // 40 bytes are for the identifier that leads to the parent. The others are measured by building
  // them into a scratch buffer with dummy addresses, so the size follows the real encoding of each
  // name; WriteUdfFileSystem asserts that it comes to the same total.
  uint32_t size = 40;
  auto add = [&](const TBaseEntry& e) {
    scratch.fill(0);
    size +=
        BuildFileIdentifier(scratch.data(), V.Udf.Revision, 0, e.IsDirectory(), false, e.JolietName(), 0, 0);
  };
  for (const auto& f : Dir.FFileList) add(*f);
  for (const auto& d : Dir.FDirList) add(*d);
  return size;
}

// The UDF file system: per folder its entry, its identifiers and its files' entries.
uint32_t TImageBuilder::PlaceUdf(TDirEntry& Dir, uint32_t n) {
  // With n at 322, three files and identifiers that fit one sector, the folder's entry is at 322,
  // the identifiers at 323, the files' entries at 324 to 326, and the first subfolder starts at
  // 327. WriteUdfFileSystem has to write in just this order.
  Dir.udf_file_entry_sector = n;
  n += 1 + SectorsOf(UdfDirectorySize(Dir));
  for (auto& f : Dir.FFileList) f->Fudf_file_entry_sector = n++;
  for (auto& d : Dir.FDirList) n = PlaceUdf(*d, n);
  return n;
}

// Unique identifiers, file places and cache marks; answers the sector after the data.
uint32_t TImageBuilder::PlaceFiles(TDirEntry& Dir, uint32_t n, bool Trial) {
  // The callers set the counter to 0, so the root gets 0. The next identifier is 16, because UDF
  // keeps the values 1 to 15 back. At the end the counter holds the next free value, which goes
  // into the integrity descriptor.
  int64_t& counter = V.Udf.MaxUniqueId;
  Dir.FUnique_Id = counter;
  counter = std::max<int64_t>(counter + 1, 16);
  for (auto& f : Dir.FFileList) {
    f->FUnique_Id = counter++;
    // A file of an earlier session needs an identifier in the new file system but keeps the place
    // it already has, and uses no room in this one.
    if (f->Imported()) continue;
    f->SetMediaStartLba(n);
    n += f->AllocationSize();
    // A trial run sets places only; marking and counting here would add every cached file to
    // CacheSize twice.
    if (Trial) continue;
    f->FInCache = T.IsCachedFile(*f);
    if (f->FInCache) T.CacheSize += f->Size();
  }
  for (auto& d : Dir.FDirList) n = PlaceFiles(*d, n, Trial);
  return n;
}

// For a dual-layer DVD-Video, proposes the sector where the first layer ends and moves the data so
// that this sector is a multiple of 16. In every other case n comes back unchanged. It needs the
// folder structures placed already, as the search range depends on where the data begins.
uint32_t TImageBuilder::FindLayerBreak(uint32_t n) {
  T.LayerBreakGap = 0;
  T.FProposedLayerBreakSector = 0;
  TFileEntry* ifo = T.FindMediaFile("VIDEO_TS\\VIDEO_TS.IFO");
  const bool wanted = T.DiscSize > 2300000 && T.DiscSize < 4500000 &&
                      T.FScannedFilestotalSize > (2086912LL - n) * kSector && T.IncludeIso && T.IncludeUdf &&
                      !T.IncludeJoliet && T.UDF_Rev == UDF_102 && T.LastSession && ifo;
  if (!wanted) return n;
  // The video manager's place comes from a trial placement; the identifiers are put back.
  const int64_t counter = V.Udf.MaxUniqueId;
  PlaceFiles(*T.rootdir(), n, true);
  V.Udf.MaxUniqueId = counter;
  const int64_t start = ifo->MediaStartLba();
  T.FVideoDVDStartSector = static_cast<int32_t>(start);
  // Low is half of the expected image, as the second layer can't hold more than the first; high is
  // half of the disc less a reserve. With files of 4,000,000 sectors and n = 500, e is 4,000,756
  // and low 2,000,384; a DiscSize of 4,173,824 gives a high of 2,086,784.
  const int64_t e = T.FScannedFilestotalSize / kSector + n + 256;
  const int64_t low = RoundUp(static_cast<uint32_t>(e / 2), 16);
  const int64_t high = (static_cast<int64_t>(T.DiscSize) - 256) / 2;
  if (low > high) return n;
  TFileEntry* vob = T.FindMediaFile("VIDEO_TS\\VIDEO_TS.VOB");
  if (!vob) vob = T.FindMediaFile("VIDEO_TS\\VTS_01_1.VOB");
  if (!vob) return n;
  auto finder = CreateLayerBreakFinder(ExtractHostFolder(vob->OriginalFilePath()));
  if (!finder) {
    Warn("No layer break finder is available: no layer break proposed");
    return n;
  }
  // Up to 15 sectors of gap follow the choice, so the highest choice leaves room for them.
  int32_t candidate = 0;
  // The finder counts from the video manager's first sector, so the range is shifted down by
  // start, and its answer is shifted back below.
  if (!finder->GetLayerBreakCandidate(static_cast<int32_t>(low - start),
                                      static_cast<int32_t>(high - start - 15), candidate)) {
    Warn(fmt::format("Optimal layer break can't be set within the possible range of [{}..{}].", low, high));
    return n;
  }
  int64_t proposed = candidate + start;
  if (proposed > 0) {
    // A proposal of 2,050,003 gets a gap of 13 and becomes 2,050,016. The gap goes in front of all
    // the data, so the chosen place in the video moves along with it.
    T.LayerBreakGap = static_cast<int32_t>(PaddingTo(static_cast<uint32_t>(proposed), 16));
    proposed += T.LayerBreakGap;
  }
  T.FProposedLayerBreakSector = static_cast<int32_t>(proposed);
  const std::string time = FormatDateTime("hh:nn:ss", finder->LayerBreakTime());
  // Without a cell at the break only a warning is given; the proposal and its gap stand.
  if (finder->LayerBreakCell() < 1)
    Warn(fmt::format(
        "Layer Break is around {}, optimal value can't be set within the possible range of [{}..{}].", time,
        low, high));
  else
    T.AddLogFormatted(LK_INFO, "Optimal Layer Break is in cell %d, around %s", {finder->LayerBreakCell(), time});
  return n + static_cast<uint32_t>(T.LayerBreakGap);
}

// A VIDEO_TS folder is written as it is: its IFO files must already point at the sectors that
// the files take once placed one after the other, else players seek into the wrong data.
void TImageBuilder::CheckDvdLayout() {
  std::vector<TDirEntry*> dirs;
  T.rootdir()->PopulateDirList(dirs);
  for (TDirEntry* dir : dirs) {
    if (!IsDvdVideoFolder(*dir)) continue;
    auto file = [&](const std::string& name) {
      const int32_t i = dir->FindSubFileIndex(name);
      return i < 0 ? nullptr : dir->GetFileList(i);
    };
    TFileEntry* vmg = file("VIDEO_TS.IFO");
    if (!vmg) continue;
    // Reads the first bytes of an IFO file and a sector at a place it names, bounded by its size.
    auto readIfo = [](TFileEntry* f, std::vector<uint8_t>& head, uint32_t tableSector,
                      std::vector<uint8_t>& table) {
      auto s = f->GetMediaReadStream(nullptr);
      if (!s) return false;
      head.assign(kSector, 0);
      if (s->Read(head.data(), kSector) != static_cast<int32_t>(kSector)) return false;
      if (tableSector == 0) return true;
      if (static_cast<int64_t>(tableSector + 1) * kSector > f->Size()) return false;
      table.assign(kSector, 0);
      s->SetPosition(static_cast<int64_t>(tableSector) * kSector);
      return s->Read(table.data(), kSector) == static_cast<int32_t>(kSector);
    };
    const int64_t base = vmg->MediaStartLba();
    // DVD pointers count from the start of an IFO file, so places are compared as distances; -1
    // stands for a missing file.
    auto rel = [&](TFileEntry* f) { return f ? static_cast<int64_t>(f->MediaStartLba()) - base : -1; };
    std::vector<uint8_t> head, table;
    if (!readIfo(vmg, head, 0, table) || std::memcmp(head.data(), "DVDVIDEO-VMG", 12) != 0) continue;
    int wrongSet = -1;
    TFileEntry* menu = file("VIDEO_TS.VOB");
    if (menu && GetBe32(&head[0xC0]) != rel(menu)) wrongSet = 0;
    const uint32_t ttSector = GetBe32(&head[0xC4]);
    // Indexed by title set number, 1 to 99; -1 means that the title table names no place for the
    // set, which is then not compared.
    std::vector<int64_t> declared(100, -1);
    if (wrongSet < 0 && readIfo(vmg, head, ttSector, table)) {
      // The entries are 12 bytes each and start at byte 8, so the count is held to the 170 that
      // fit the one sector read. Byte 6 of an entry names the title set and the last four bytes
      // its place; if a set appears more than once, the last entry counts.
      const uint16_t titles = std::min<uint16_t>(GetBe16(&table[0]), (kSector - 8) / 12);
      for (uint16_t t = 0; t < titles; ++t) {
        const uint8_t* r = &table[8 + 12 * t];
        if (r[6] >= 1 && r[6] <= 99) declared[r[6]] = GetBe32(r + 8);
      }
    }
    for (int ts = 1; ts <= 99 && wrongSet < 0; ++ts) {
      TFileEntry* vts = file(fmt::format("VTS_{:02}_0.IFO", ts));
      // Title sets are numbered without holes, so the first missing one ends the search. The first
      // mismatch ends it too, so a folder gets at most one warning.
      if (!vts) break;
      if (declared[ts] >= 0 && declared[ts] != rel(vts)) {
        wrongSet = ts;
        break;
      }
      std::vector<uint8_t> vtsHead;
      if (!readIfo(vts, vtsHead, 0, table) || std::memcmp(vtsHead.data(), "DVDVIDEO-VTS", 12) != 0) continue;
      const int64_t vtsBase = vts->MediaStartLba();
      TFileEntry* vtsMenu = file(fmt::format("VTS_{:02}_0.VOB", ts));
      TFileEntry* title = file(fmt::format("VTS_{:02}_1.VOB", ts));
      // With the set's IFO file at sector 5000 and its menu at 5020, the pointer must read 20.
      if ((vtsMenu && GetBe32(&vtsHead[0xC0]) != vtsMenu->MediaStartLba() - vtsBase) ||
          (title && GetBe32(&vtsHead[0xC4]) != title->MediaStartLba() - vtsBase))
        wrongSet = ts;
    }
    if (wrongSet >= 0)
      Warn(fmt::format(
          "The IFO files of \"{}\" do not match the places of its files in the image: the sector "
          "pointers of {} would be wrong (re-allocate the folder first)",
          dir->MediaPath(),
          wrongSet == 0 ? std::string("the video manager") : fmt::format("title set {}", wrongSet)));
  }
}

// ---- ISO 9660, Joliet and UDF 1.02 to 2.01 ----

bool TImageBuilder::BuildIsoUdf(TOutput& Out) {
  const uint32_t terminator = LayOutIsoUdf();
  WriteIsoUdfStructures(Out, terminator);
  // The data may start at most 1024 sectors after the structures' end. The layer break's gap, up
  // to 15 sectors, is the distance this layout plans for, and WriteDataAndTrailer fills it with
  // zeros.
  if (V.DataLba >= Out.Sector() + 1025) {
    T.AddLog(LK_ERROR, "Logical error (Determination of DataLba)");
    return false;
  }
  return WriteDataAndTrailer(Out);
}

// Gives every part of the image its sector and returns that of the descriptor set terminator. The
// steps depend on each other: names before record sizes, folder structures before data, and data
// before the volume's sizes. Nothing is written here.
uint32_t TImageBuilder::LayOutIsoUdf() {
  const uint32_t s = FStart;
  const bool iso = T.IncludeIso, joliet = T.IncludeJoliet, udf = T.IncludeUdf;
  TDirEntry& root = *T.rootdir();
  V.Udf.Revision = udf ? T.UDF_Rev : UDF_NONE;
  // A copied identity brings the previous session's UDF revision along.
  SetVolumeIdentity(T.FHasPrecedentSession && T.CopyPsVolumeDescription);
  // This layout can't carry the metadata partition of 2.50 and later, so such a copied revision,
  // or none at all, gives way to the one asked for.
  if (!udf || V.Udf.Revision == UDF_NONE || V.Udf.Revision >= UDF_250)
    V.Udf.Revision = udf ? T.UDF_Rev : UDF_NONE;
  // 1. Order and names.
  root.Sort();
  NameRecords(root);
  V.DataAllocationSize = root.ThisSessionDataAllocationSize();
  uint32_t n = s + 16;
  // 2. Volume descriptors.
  V.Iso.VDLba = iso ? n++ : 0;
  V.Joliet.VDLba = joliet ? n++ : 0;
  // In a first session with ISO 9660 and Joliet the descriptors take 16 and 17 and the terminator
  // 18, so the recognition sequence starts at 19. The remaining UDF structures keep their fixed
  // distances from the session start, and free sectors follow from 257.
  const uint32_t terminator = n++;
  // 3. UDF volume structures at their fixed places.
  if (udf) {
    V.Udf.RecordingDateTime = FNowUtc;
    V.Udf.TimeBiais = FBiais;
    V.Udf.FileCount = static_cast<uint32_t>(T.TotalFilecount());
    V.Udf.DirCount = static_cast<uint32_t>(T.TotalDirCount() + 1);
    V.Udf.BVRSLba = n;
    V.Udf.MVDSLba = s + 32;
    V.Udf.RVDSLba = s + 48;
    V.Udf.LVISLba = s + 64;
    V.Udf.AnchorLba = s + 256;
    n = s + 257;
  }
  // 4 to 6. Path tables, folder extents, the UDF file system.
  n = PlaceIsoUdfFolders(root, n);
  // 7. The layer break of a dual-layer DVD-Video; 8. the data.
  V.Udf.MaxUniqueId = 0;
  n = FindLayerBreak(n);
  V.DataLba = n;
  n = PlaceFiles(root, n, false);
  // The video manager's final place: the layer break's gap has moved it too.
  if (const TFileEntry* ifo = T.FindMediaFile("VIDEO_TS\\VIDEO_TS.IFO"))
    T.FVideoDVDStartSector = static_cast<int32_t>(ifo->MediaStartLba());
  // Compares against final addresses, so it has to come after the real placement and the layer
  // break's gap.
  CheckDvdLayout();
  // 9. Sizes.
  V.DataAllocationSize = n - V.DataLba;
  V.VolumeSize = n;
  T.InCacheTrailingDataStartLba = n;
  const uint32_t trailing = udf ? 256 : 166;
  if (udf) V.Udf.PartitionSize = n - V.Udf.PartitionStart;
  // The image is rounded up to a multiple of 16 sectors, and the trailer takes up the difference.
  // From s = 0 with n = 1000 and UDF, 1256 becomes 1264, which leaves 264 trailing sectors.
  T.ImageSize = RoundUp(n - s + trailing, 16);
  T.InCacheTrailingDataSize = T.ImageSize + s - n;
  ZEL_ASSERT(T.InCacheTrailingDataSize >= trailing, "Assertion failure");
  // 10. A new session must fit in what the medium has left.
  if (T.FHasPrecedentSession && static_cast<int64_t>(T.NewSessionFreeBlocks) < T.ImageSize)
    RaiseAssertion("pas assez de place dans la session", __FILE__, __LINE__);
  return terminator;
}

// Path tables come first, then the folder extents, then UDF. WriteIsoUdfStructures writes in the
// same order, so the two must change together.
uint32_t TImageBuilder::PlaceIsoUdfFolders(TDirEntry& root, uint32_t n) {
  const bool iso = T.IncludeIso, joliet = T.IncludeJoliet, udf = T.IncludeUdf;
  if (iso) n = PlacePathTables(false, n);
  if (joliet) n = PlacePathTables(true, n);
  if (iso) {
    V.Iso.DRTLba = n;
    n = PlaceIsoDirs(root, false, n);
    V.Iso.DRTAllocation = n - V.Iso.DRTLba;
  }
  if (joliet) {
    V.Joliet.DRTLba = n;
    n = PlaceIsoDirs(root, true, n);
    V.Joliet.DRTAllocation = n - V.Joliet.DRTLba;
  }
  if (udf) {
    // The partition also covers the files of earlier sessions, so that their entries reach them.
    V.Udf.RootDirectoryLba = V.Udf.PartitionStart = n;
    root.EnumFile(true, [&](TDirEntry*, TFileEntry* f, bool&) {
      if (f->Imported() && f->MediaStartLba() != 0xFFFFFFFF)
        V.Udf.PartitionStart = std::min(V.Udf.PartitionStart, f->MediaStartLba());
    });
    // The file set descriptor takes one sector, and a second one holds its terminator when this is
    // the last session; the write pass makes the same choice.
    n += T.LastSession ? 2 : 1;
    n = PlaceUdf(root, n);
    V.Udf.FileSystemAllocation = n - V.Udf.RootDirectoryLba;
  }
  return n;
}

void TImageBuilder::WriteIsoUdfStructures(TOutput& Out, uint32_t Terminator) {
  const bool iso = T.IncludeIso, joliet = T.IncludeJoliet, udf = T.IncludeUdf;
  TDirEntry& root = *T.rootdir();
  T.BuildProgress(0, 6);
  const TDateTime now = FNowUtc;
  // The root takes the build time before any of its records or entries are written, since it
  // appears in the volume descriptors, the dot records and the UDF file entry.
  root.FTime.All(now);
  root.FTime.Biais = FBiais;
  Out.ZeroTo(FStart + 16);
  if (iso) WriteIsoDescriptor(Out, false);
  if (joliet) WriteIsoDescriptor(Out, true);
  {
    TIsoVD end;
    end.SetVolumeDescriptorType(255);
    end.SetVolumeDescriptorVersion(1);
    ZEL_ASSERT(Out.Sector() == Terminator, "Assertion failure");
    Out.Put(end.IsoVD.data(), kSector);
  }
  if (udf) WriteUdfVolumeStructures(Out);
  if (iso) WritePathTables(Out, false);
  if (joliet) WritePathTables(Out, true);
  if (iso) WriteIsoDirs(Out, root, false);
  if (joliet) WriteIsoDirs(Out, root, true);
  if (udf) {
    ZEL_ASSERT(Out.Sector() == V.Udf.RootDirectoryLba, "Assertion failure");
    std::vector<uint8_t> b(2 * kSector, 0);
    // UDF addresses are blocks counted from the partition's start, which earlier sessions' files
    // may have moved well below this session.
    const uint32_t fsd = V.Udf.RootDirectoryLba - V.Udf.PartitionStart;
    BuildFileSetDescriptor(b.data(), V.Udf.Revision, fsd, V.Udf.RecordingDateTime, V.Udf.TimeBiais,
                           V.Udf.VolumeId, root.udf_file_entry_sector - V.Udf.PartitionStart);
    if (T.LastSession) BuildTerminatingDescriptor(b.data() + kSector, V.Udf.Revision, fsd + 1);
    Out.Put(b.data(), (T.LastSession ? 2 : 1) * kSector);
    WriteUdfFileSystem(Out, root, 0);
  }
}

// The volume recognition sequence, both volume descriptor sequences, the integrity sequence and
// the first anchor, each at the place the layout gave it.
void TImageBuilder::WriteUdfVolumeStructures(TOutput& Out) {
  // The two volume descriptor sequences hold the same descriptors at different sectors, and the
  // anchor names both, so that a reader can fall back on the second one.
  const TUDF_Revision rev = V.Udf.Revision;
  std::vector<uint8_t> vrs(3 * kSector, 0);
  BuildVolumeRecognitionSequence(vrs.data(), rev);
  Out.ZeroTo(V.Udf.BVRSLba);
  Out.Put(vrs);
  Out.ZeroTo(V.Udf.MVDSLba);
  WriteUdfVolumeSequence(Out, V.Udf.MVDSLba);
  Out.ZeroTo(V.Udf.RVDSLba);
  WriteUdfVolumeSequence(Out, V.Udf.RVDSLba);
  Out.ZeroTo(V.Udf.LVISLba);
  std::vector<uint8_t> b(2 * kSector, 0);
  BuildIntegrityDescriptor(b.data(), rev, V.Udf.LVISLba, V.Udf.RecordingDateTime, V.Udf.TimeBiais,
                           V.Udf.MaxUniqueId, {V.Udf.PartitionSize}, V.Udf.FileCount, V.Udf.DirCount);
  BuildTerminatingDescriptor(b.data() + kSector, rev, V.Udf.LVISLba + 1);
  Out.Put(b);
  Out.ZeroTo(V.Udf.AnchorLba);
  std::vector<uint8_t> anchor(kSector, 0);
  BuildAnchor(anchor.data(), V.Udf.AnchorLba, V.Udf.MVDSLba, V.Udf.RVDSLba);
  Out.Put(anchor);
}

// The cached files from the data's first sector, then the trailing sectors (UDF anchors when
// the image has UDF).
bool TImageBuilder::WriteDataAndTrailer(TOutput& Out) {
  Out.ZeroTo(V.DataLba);
  T.BuildProgress(0, 7);
  T.CacheProgress = 0;
  ZEL_ASSERT(Out.Sector() == V.DataLba, "Assertion failure");
  if (!WriteCachedFiles(Out, *T.rootdir())) return false;
  // This is a position in the output, while InCacheTrailingDataStartLba is the same point in the
  // image. They differ as soon as a file is left out of the cache, because such a file takes up
  // image sectors but no output.
  T.InCacheTrailingDataOffset = static_cast<uint32_t>(Out.Position() / kSector);
  std::vector<uint8_t> sector(kSector, 0);
  for (uint32_t i = 0; i < T.InCacheTrailingDataSize; ++i) {
    if (T.IncludeUdf) {
      std::fill(sector.begin(), sector.end(), 0);
      // Each trailing sector becomes an anchor tagged with its own image sector, so a reader that
      // looks for one at a distance from the end finds it.
      BuildAnchor(sector.data(), T.InCacheTrailingDataStartLba + i, V.Udf.MVDSLba, V.Udf.RVDSLba);
    }
    Out.Put(sector);
  }
  return true;
}

void TImageBuilder::WriteUdfVolumeSequence(TOutput& Out, uint32_t At) {
  const TUDF_Revision rev = V.Udf.Revision;
  const TUdfParameters& u = V.Udf;
  // With a metadata partition the file set sits at block 0 of that partition; without one its
  // block counts from the physical partition.
  const bool meta = rev == UDF_250 || rev == UDF_260;
  std::vector<uint8_t> b(6 * kSector, 0);
  BuildPrimaryVolumeDescriptor(&b[0], rev, At, 0, u.VolumeId, u.VolumeSetId, FApplicationId,
                               u.RecordingDateTime, u.TimeBiais);
  // At is the sector of the first descriptor, and each one is tagged with the sector it lands in.
  // The sequence numbers 0 to 4 are the same in both copies.
  BuildLvInfoDescriptor(&b[kSector], rev, At + 1, 1, u.VolumeId);
  BuildPartitionDescriptor(&b[2 * kSector], rev, At + 2, 2, u.PartitionStart, u.PartitionSize);
  BuildLogicalVolumeDescriptor(
      &b[3 * kSector], rev, At + 3, 3, u.VolumeId, meta ? 0 : u.RootDirectoryLba - u.PartitionStart,
      T.LastSession ? 2 : 1, u.LVISLba, meta ? u.MetaDataFileStart : 0, meta ? u.MirrorMetaDataFileStart : 0);
  BuildUnallocatedSpaceDescriptor(&b[4 * kSector], rev, At + 4, 4);
  BuildTerminatingDescriptor(&b[5 * kSector], rev, At + 5);
  Out.Put(b);
}

void TImageBuilder::WriteIsoDescriptor(TOutput& Out, bool Joliet) {
  const TIsoParameters& p = Joliet ? V.Joliet : V.Iso;
  TDirEntry& root = *T.rootdir();
  TIsoVD vd;
  vd.CharsetCompliance = ICC_CORRECT_ERRORS;
  vd.SetVolumeDescriptorType(Joliet ? 2 : 1);
  vd.SetVolumeDescriptorVersion(1);
  if (Joliet) vd.SetJolietLevel(1);
  vd.SetSystemIdentifier(p.SystemID);
  vd.SetVolumeIdentifier(p.VolumeId);
  vd.SetVolumeSetId(p.VolumeSetId);
  vd.SetPublisherId(p.PublisherId);
  vd.SetDataPreparerId(p.DataPreparerId);
  vd.SetApplicationId(p.ApplicationId);
  vd.SetTimeBiais(p.TimeBiais);
  const double local = p.TimeBiais / 1440.0;
  // Times are held in UTC and the offset in minutes is turned into days, so 120 becomes a twelfth
  // of a day. A zero time stays zero, or an unset date would turn into a real one.
  auto toLocal = [&](TDateTime t) { return t == 0 ? t : t + local; };
  vd.SetVolCreationDateTime(toLocal(p.CreationDateTime));
  vd.SetVolModificationDateTime(toLocal(p.ModificationDateTime));
  vd.SetVolExpirationDateTime(toLocal(p.ExpirationDateTime));
  vd.SetVolEffectiveDateTime(toLocal(p.EffectiveDateTime));
  vd.SetVolumeSetSize(1);
  vd.SetVolumeSequenceNumber(1);
  vd.SetLogicalBlockSize(kSector);
  vd.SetPathTableSize(p.PathTablesSize);
  vd.SetLPathTableLocation(p.LPathTableLba);
  vd.SetMPathTableLocation(p.MPathTableLba);
  const auto dot =
      DirectoryRecord({0}, Joliet ? root.JolietDirectoryRecordTableLba : root.IsoDirectoryRecordTableLba,
                      Joliet ? root.JolietDirectoryRecordTableLength : root.IsoDirectoryRecordTableLength, 2,
                      root.Time(), false);
  TRootDirRecord r{};
  std::copy(dot.begin(), dot.end(), r.begin());
  vd.SetDirRecordForRootDirectory(r);
  vd.SetVolumeSpaceSize(static_cast<uint32_t>(V.VolumeSize));
  vd.SetFileStructureVersion(1);
  ZEL_ASSERT(Out.Sector() == p.VDLba, "Assertion failure");
  Out.Put(vd.IsoVD.data(), kSector);
}

void TImageBuilder::WritePathTables(TOutput& Out, bool Joliet) {
  const auto& order = Joliet ? FJolietPathOrder : FIsoPathOrder;
  const TIsoParameters& p = Joliet ? V.Joliet : V.Iso;
  // The little-endian table goes first, then the big-endian one; both hold the same entries, and
  // padding to a full sector leads the first to the start of the second.
  for (const bool bigEndian : {false, true}) {
    ZEL_ASSERT(Out.Sector() == (bigEndian ? p.MPathTableLba : p.LPathTableLba), "Assertion failure");
    std::vector<uint8_t> table;
    for (TDirEntry* d : order) {
      std::vector<uint8_t> id =
          d->Root() ? std::vector<uint8_t>{0}
          : Joliet  ? Utf16Be(d->FJolietRecordName)
                    : std::vector<uint8_t>(d->FIsoRecordName.begin(), d->FIsoRecordName.end());
      // The root is its own parent and so records number 1. Other folders record the number
      // PlacePathTables gave their parent.
      const TDirEntry* parent = d->Root() ? d : d->ParentDir();
      const uint32_t extent = Joliet ? d->JolietDirectoryRecordTableLba : d->IsoDirectoryRecordTableLba;
      const auto number = static_cast<uint16_t>(Joliet ? parent->joliet_dir_index : parent->iso_dir_index);
      uint8_t head[8] = {static_cast<uint8_t>(id.size()), 0};
      if (bigEndian) {
        PutBe32(head + 2, extent);
        PutBe16(head + 6, number);
      } else {
        PutLe32(head + 2, extent);
        PutLe16(head + 6, number);
      }
      table.insert(table.end(), head, head + 8);
      table.insert(table.end(), id.begin(), id.end());
      if (id.size() % 2) table.push_back(0);
    }
    table.resize(RoundUp(static_cast<uint32_t>(table.size()), kSector), 0);
    Out.Put(table);
  }
}

void TImageBuilder::WriteIsoDirs(TOutput& Out, TDirEntry& Dir, bool Joliet) {
  const uint32_t extent = Joliet ? Dir.JolietDirectoryRecordTableLba : Dir.IsoDirectoryRecordTableLba;
  const uint32_t length = Joliet ? Dir.JolietDirectoryRecordTableLength : Dir.IsoDirectoryRecordTableLength;
  // The root has no parent folder, so its second dot record points back at itself.
  const TDirEntry& parent = Dir.Root() ? Dir : *Dir.ParentDir();
  ZEL_ASSERT(Out.Sector() == extent, "Assertion failure");
  TMemoryStream m;
  const bool cgms = T.IncludeCGMSInISO;
  m.WriteBuffer(DirectoryRecord({0}, extent, length, 2, Dir.Time(), cgms).data(), cgms ? 40 : 34);
  m.WriteBuffer(
      DirectoryRecord({1}, Joliet ? parent.JolietDirectoryRecordTableLba : parent.IsoDirectoryRecordTableLba,
                      Joliet ? parent.JolietDirectoryRecordTableLength : parent.IsoDirectoryRecordTableLength,
                      2, parent.Time(), cgms)
          .data(),
      cgms ? 40 : 34);
  // The entries follow the dot records, so the gaps are worked out from 68, or 80 with CGMS, as in
  // PlaceIsoDirs.
  auto offset = static_cast<uint32_t>(m.GetSize());
  const auto& list = Joliet ? Dir.Sorted_Joliet_Dir_List : Dir.Sorted_Iso_Dir_List;
  for (TBaseEntry* e : list) e->WriteIsoRecord(m, Joliet, offset);
  std::vector<uint8_t> bytes = m.Data();
  ZEL_ASSERT(bytes.size() <= length, "Assertion failure");
  // The rest of the extent is filled with zeros, since the recorded length covers whole sectors.
  bytes.resize(length, 0);
  Out.Put(bytes);
  for (TBaseEntry* e : list)
    if (e->IsDirectory()) WriteIsoDirs(Out, *static_cast<TDirEntry*>(e), Joliet);
}

void TImageBuilder::WriteUdfFileSystem(TOutput& Out, TDirEntry& Dir, int64_t Shift) {
  const TUDF_Revision rev = V.Udf.Revision;
  // Blocks count from the metadata partition (2.50 and 2.60) or from the physical one.
  const uint32_t rootLba = rev >= UDF_250 ? V.Udf.RootDirectoryLba : V.Udf.PartitionStart;
  const bool ea = rev == UDF_102;
  // Shift turns the output's sector into the one the layout gave the folder. It is 0 where the
  // structures stand at their planned place and another value in the mirror copy.
  ZEL_ASSERT(Out.Sector() + Shift == Dir.udf_file_entry_sector, "Assertion failure");
  const uint32_t dirSize = UdfDirectorySize(Dir);
  std::vector<uint8_t> b(kSector, 0);
  BuildFileEntry(b.data(), rev, Dir.udf_file_entry_sector - rootLba, ea,
                 static_cast<uint64_t>(Dir.FUnique_Id), static_cast<uint16_t>(Dir.DirCount() + 1),
                 UDF_FT_DIRECTORY, Dir.Time(), dirSize, Dir.udf_file_entry_sector + 1 - rootLba);
  Out.Put(b);
  // The identifiers, each tagged with the block it starts in.
  const uint32_t firstBlock = Dir.udf_file_entry_sector + 1 - rootLba;
  // The spare 512 bytes leave room to build the last identifier in place; the buffer is cut back
  // to whole sectors before it is written.
  std::vector<uint8_t> ids(SectorsOf(dirSize) * kSector + 512, 0);
  uint32_t at = 0;
  const TDirEntry& parent = Dir.Root() ? Dir : *Dir.ParentDir();
  // The identifier of the parent must come first. The block for each later one follows from where
  // it starts: at byte 4100 it is tagged with firstBlock + 2.
  at += BuildFileIdentifier(&ids[at], rev, firstBlock, true, true, "", parent.udf_file_entry_sector - rootLba,
                            static_cast<uint64_t>(parent.FUnique_Id));
  for (auto& f : Dir.FFileList)
    at += BuildFileIdentifier(&ids[at], rev, firstBlock + at / kSector, false, false, f->JolietName(),
                              f->Fudf_file_entry_sector - rootLba, static_cast<uint64_t>(f->FUnique_Id));
  for (auto& d : Dir.FDirList)
    at += BuildFileIdentifier(&ids[at], rev, firstBlock + at / kSector, true, false, d->JolietName(),
                              d->udf_file_entry_sector - rootLba, static_cast<uint64_t>(d->FUnique_Id));
  ZEL_ASSERT(at == dirSize, "Assertion failure");
  ids.resize(SectorsOf(dirSize) * kSector);
  Out.Put(ids);
  for (auto& f : Dir.FFileList) {
    std::fill(b.begin(), b.end(), 0);
    // A file without a place points at block 0 of the partition. File data counts from the
    // physical partition in every revision, unlike the folder entries above.
    const uint32_t start = f->MediaStartLba() == 0xFFFFFFFF ? V.Udf.PartitionStart : f->MediaStartLba();
    BuildFileEntry(b.data(), rev, f->Fudf_file_entry_sector - rootLba, ea,
                   static_cast<uint64_t>(f->FUnique_Id), 1, f->IsAvStream() ? UDF_FT_REALTIME : UDF_FT_FILE,
                   f->Time(), f->Size(), start - V.Udf.PartitionStart);
    Out.Put(b);
  }
  for (auto& d : Dir.FDirList) WriteUdfFileSystem(Out, *d, Shift);
}

bool TImageBuilder::WriteCachedFiles(TOutput& Out, TDirEntry& Dir) {
  for (auto& f : Dir.FFileList) {
    if (!f->FInCache) continue;
    // This is the file's sector in the output, not in the image. A copy has to end on a sector
    // boundary for the next file's value to be exact.
    f->FCacheLba = static_cast<uint32_t>(Out.Position() / kSector);
    f->CopyToStream(Out);
    // A stop request is looked at after each cached file, so the current one is finished first;
    // false then ends the walk through all levels.
    if (T.Abort_Query) return false;
  }
  for (auto& d : Dir.FDirList)
    if (!WriteCachedFiles(Out, *d)) return false;
  return true;
}

// ---- UDF 2.50 and 2.60 ----

bool TImageBuilder::BuildUdf250(TOutput& Out) {
  TDirEntry& root = *T.rootdir();
  TUdfParameters& u = V.Udf;
  T.FProposedLayerBreakSector = 0;
  T.FVideoDVDStartSector = 0;
  // The choice is forced because this layout reserves two sectors for the file set descriptor and
  // its terminator, and the volume sequences record that length.
  T.LastSession = true;
  u.Revision = T.UDF_Rev;
  std::string volumeId = u.VolumeId;
  for (const std::string* p : {&V.Joliet.VolumeId, &V.Iso.VolumeId})
    if (volumeId.empty()) volumeId = *p;
  u.VolumeId = volumeId;
  u.VolumeSetId = FatDateTimeHex(FNowUtc) + "________" + volumeId;
  u.RecordingDateTime = FNowUtc;
  u.TimeBiais = FBiais;
  root.Sort();
  root.FTime.All(FNowUtc);
  root.FTime.Biais = FBiais;
  V.Iso.Clear();
  V.Joliet.Clear();
  u.FileCount = static_cast<uint32_t>(T.TotalFilecount());
  u.DirCount = static_cast<uint32_t>(T.TotalDirCount() + 1);
  u.BVRSLba = 16;
  u.MVDSLba = 32;
  u.LVISLba = 64;
  u.AnchorLba = 256;
  u.PartitionStart = 288;
  u.RootDirectoryLba = 320;
  // The first 32 sectors of the partition hold the metadata file's own entry, and sectors 320 and
  // 321 the file set, so folders start at 322. If they end at 340, a is 52 rounded up to 64, the
  // metadata file has 32 sectors, and the data starts at 352.
  uint32_t n = PlaceUdf(root, 322);
  const uint32_t a = RoundUp(n - 288, 32);
  u.FileSystemAllocation = a;
  u.MetaDataFileStart = 0;
  u.MetaDataFileSize = a - 32;
  V.DataLba = 288 + a;
  u.MaxUniqueId = 0;
  const uint32_t dataEnd = PlaceFiles(root, V.DataLba, false);
  CheckDvdLayout();
  const uint32_t d = dataEnd - V.DataLba;
  const uint32_t c = RoundUp(d, 32);
  V.DataAllocationSize = c;
  // To go on with that example, 100 sectors of data give c = 128. The mirror then starts at block
  // 192, the partition has 256 sectors, the volume ends at 544, and the reserve sequence is at
  // 576.
  u.MirrorMetaDataFileStart = a + c;
  u.PartitionSize = 2 * a + c;
  V.VolumeSize = 288 + 2 * a + c;
  u.RVDSLba = static_cast<uint32_t>(V.VolumeSize) + 32;
  T.ImageSize = static_cast<uint32_t>(V.VolumeSize - T.NewSessionStartLba + 288);
  T.InCacheTrailingDataStartLba = dataEnd;
  // Covers the unused end of the data area, the mirror and the 288 closing sectors. In the example
  // that is 128 + 64 - 100 + 288 = 380, and 452 + 380 gives the full image size of 832.
  T.InCacheTrailingDataSize = c + a - d + 288;

  T.BuildProgress(0, 6);
  const TUDF_Revision rev = u.Revision;
  Out.ZeroTo(16);
  std::vector<uint8_t> vrs(3 * kSector, 0);
  BuildVolumeRecognitionSequence(vrs.data(), rev);
  Out.Put(vrs);
  Out.ZeroTo(u.MVDSLba);
  WriteUdfVolumeSequence(Out, u.MVDSLba);
  Out.ZeroTo(u.LVISLba);
  std::vector<uint8_t> b(2 * kSector, 0);
  BuildIntegrityDescriptor(b.data(), rev, u.LVISLba, u.RecordingDateTime, u.TimeBiais, u.MaxUniqueId,
                           {u.PartitionSize, u.MetaDataFileSize}, u.FileCount, u.DirCount);
  BuildTerminatingDescriptor(b.data() + kSector, rev, u.LVISLba + 1);
  Out.Put(b);
  Out.ZeroTo(u.AnchorLba);
  std::vector<uint8_t> sector(kSector, 0);
  BuildAnchor(sector.data(), u.AnchorLba, u.MVDSLba, u.RVDSLba);
  Out.Put(sector);
  // The metadata file and the file system it holds; the same again in the mirror.
  const TOn_Media_File_Time times = root.Time();
  auto metadataEntry = [&](uint32_t Block, uint8_t Type, uint32_t Extent) {
    std::fill(sector.begin(), sector.end(), 0);
    BuildFileEntry(sector.data(), rev, Block, false, 0, 0, Type, times,
                   static_cast<int64_t>(u.MetaDataFileSize) * kSector, Extent);
    Out.Put(sector);
  };
  // Block numbers in the file system count from the start of the metadata partition, so the copy
  // in the mirror holds the same numbers although it lies elsewhere.
  auto fileSystem = [&](int64_t Shift) {
    std::vector<uint8_t> fsd(2 * kSector, 0);
    BuildFileSetDescriptor(fsd.data(), rev, 0, u.RecordingDateTime, u.TimeBiais, u.VolumeId,
                           root.udf_file_entry_sector - u.RootDirectoryLba);
    BuildTerminatingDescriptor(fsd.data() + kSector, rev, 1);
    Out.Put(fsd);
    WriteUdfFileSystem(Out, root, Shift);
  };
  Out.ZeroTo(u.PartitionStart);
  metadataEntry(0, UDF_FT_METADATA, 32);
  Out.ZeroTo(u.RootDirectoryLba);
  fileSystem(0);
  Out.ZeroTo(V.DataLba);
  T.BuildProgress(0, 7);
  T.CacheProgress = 0;
  ZEL_ASSERT(Out.Sector() == V.DataLba, "Assertion failure");
  if (!WriteCachedFiles(Out, root)) return false;
  T.InCacheTrailingDataOffset = static_cast<uint32_t>(Out.Position() / kSector);
  // From here on the output stands for the sectors after the data, whatever was cached.
  const int64_t shift = static_cast<int64_t>(T.InCacheTrailingDataStartLba) - Out.Sector();
  auto zeroTo = [&](uint32_t target) {
    Out.ZeroBytes((static_cast<int64_t>(target) - (Out.Sector() + shift)) * kSector);
  };
  const uint32_t mirror = u.PartitionStart + u.MirrorMetaDataFileStart;
  zeroTo(mirror);
  metadataEntry(u.MirrorMetaDataFileStart, UDF_FT_METADATA_MIRROR, u.MirrorMetaDataFileStart + 32);
  zeroTo(mirror + 32);
  // Taking off the mirror's start leads back to the sectors of the first copy: the mirror's file
  // system is at image sector 512, and 512 - 192 = 320, which is what the assertion in
  // WriteUdfFileSystem expects.
  fileSystem(shift - static_cast<int64_t>(u.MirrorMetaDataFileStart));
  zeroTo(static_cast<uint32_t>(V.VolumeSize) + 32);
  WriteUdfVolumeSequence(Out, u.RVDSLba);
  // The image's last sector, 831 in the example, holds the second anchor, so a reader finds one at
  // the end as well as at sector 256.
  const uint32_t last = static_cast<uint32_t>(V.VolumeSize) + 287;
  zeroTo(last);
  std::fill(sector.begin(), sector.end(), 0);
  BuildAnchor(sector.data(), last, u.MVDSLba, u.RVDSLba);
  Out.Put(sector);
  return true;
}

}  // namespace zel
