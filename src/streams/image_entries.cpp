// Files and folders of an image tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "foundation/file_utils.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "streams/file_system.h"
#include "streams/file_time.h"
#include "streams/image_tree.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

using namespace streams_internal;

namespace {

// Holds the files and folders of an image tree and the work done on them: adding, finding,
// sorting, measuring, reading, copying, checking and extracting. A folder owns its files and
// subfolders, while an entry reaches the tree through its parent and the tree's totals change as
// entries come, go or are resized. Entries are built detached, filled in, then handed to Adopt,
// which is where they begin to count. Content is reached through GetMediaReadStream, which picks
// the source, and copying, comparing and extracting all build on it. Whole-folder operations call
// the same operation on their files and then on their subfolders.
constexpr int32_t kCopyBlock = 64 * 1024;

// A file whose extents include some that hold no data on the medium: those read as zeros.
class THoleStream : public TStream {
 public:
  struct TPiece {
    // The sign alone chooses between copying and zero filling in Read, so any negative value makes
    // a hole.
    int64_t Source;  // byte position in the source, -1 for zeros
    int64_t Start;   // byte position in this stream
    int64_t Len;     // bytes
  };
  // Pieces must come in rising Start order, because Read searches them by bisection. The size is
  // the furthest end of a piece, so it stays 0 without pieces.
  THoleStream(TStream* Source, std::vector<TPiece> Pieces) : FSource(Source), FPieces(std::move(Pieces)) {
    for (const TPiece& p : FPieces) FSize = std::max(FSize, p.Start + p.Len);
  }
  int32_t Read(void* buffer, int32_t count) override {
    int32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count && FPos < FSize) {
      // Finds the first piece that starts after the position; the one before it holds the
      // position. With pieces starting at 0 and 2048, position 3000 lands in the second at offset
      // 952. An empty piece sharing its start with the next is passed over this way.
      auto it = std::upper_bound(FPieces.begin(), FPieces.end(), FPos,
                                 [](int64_t pos, const TPiece& p) { return pos < p.Start; });
      if (it == FPieces.begin()) break;
      const TPiece& p = *(it - 1);
      const int64_t inPiece = FPos - p.Start;
      const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, p.Len - inPiece));
      // The position lies in a gap after the piece; stopping here keeps the loop from spinning
      // without progress.
      if (n <= 0) break;
      int32_t got = n;
      if (p.Source < 0) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        // The source is shared with others and its position may have moved, so it is set anew for
        // each piece.
        if (FSource->Seek(p.Source + inPiece, TSeekOrigin::soBeginning) < 0) break;
        got = FSource->Read(out + done, n);
        if (got <= 0) break;
      }
      done += got;
      FPos += got;
      // A short read from the source ends the call with what was obtained, and the position has
      // moved by just that much.
      if (got < n) break;
    }
    return done;
  }
  // Read only: 0 bytes are taken, which a caller that checks the count sees as a failed write.
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
    // A position before the start is refused and the old one kept. One past the end is accepted,
    // and Read then returns 0.
    if (base + offset < 0) return -1;
    FPos = base + offset;
    return FPos;
  }
  int64_t GetSize() override { return FSize; }

 private:
  TStream* FSource;  // borrowed
  std::vector<TPiece> FPieces;
  int64_t FPos = 0, FSize = 0;
};

// A file name that stays inside the folder it is written to.
std::string SafeHostName(const std::string& Name) {
  // Separators and NUL bytes become underscores and the special names get a prefix: "a/b" gives
  // "a_b", ".." gives "_.." and an empty name gives "_".
  std::string s = Name;
  for (char& c : s)
    if (c == '/' || c == '\0') c = '_';
  if (s.empty() || s == "." || s == "..") s = "_" + s;
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return SameTextAscii(a, b);
}

std::string LowerLatin1(std::string_view s) {
  // Folds case after the change to Latin-1, where a character is a single byte, so accented
  // letters are compared without regard to case too.
  std::string out = Utf8ToLatin1(s);
  for (char& c : out) c = AnsiLowerChar(c);
  return out;
}

void SetHostTimes(const std::string& Path, const TOn_Media_File_Time& T) {
  auto spec = [](TDateTime t) {
    timespec ts{};
    if (t == 0) {
      // A time of 0 means unknown: the host file keeps the time it has instead of getting a date
      // from zero.
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    const int64_t ms = DateTimeToUnixMs(t);
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000;
    return ts;
  };
  // utimensat expects the access time first and the modification time second.
  const timespec times[2] = {spec(T.Access_time), spec(T.modification_time)};
  utimensat(AT_FDCWD, Path.c_str(), times, 0);
}

}  // namespace

bool GetHostFindData(const std::string& Path, THostFindData& Fd) {
  struct stat st {};
  // stat follows symbolic links, so a link is described by its target but named by its own path.
  // On failure Fd is left untouched.
  if (stat(Path.c_str(), &st) != 0) return false;
  Fd = THostFindData();
  Fd.Name = ExtractHostFileName(ExcludeTrailingDelimiter(Path));
  // Attributes are derived from Unix facts: a leading dot means hidden, and a missing owner write
  // bit means read-only, whoever runs the program. Archive is set just when none of the others
  // applies.
  if (S_ISDIR(st.st_mode)) Fd.Attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!Fd.Name.empty() && Fd.Name[0] == '.') Fd.Attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!(st.st_mode & S_IWUSR)) Fd.Attributes |= FILE_ATTRIBUTE_READONLY;
  if (Fd.Attributes == 0) Fd.Attributes = FILE_ATTRIBUTE_ARCHIVE;
  // Seconds and nanoseconds are joined into milliseconds; 64-bit arithmetic keeps the product from
  // overflowing.
  Fd.CreationTime = UnixMsToDateTime(int64_t{st.st_ctim.tv_sec} * 1000 + st.st_ctim.tv_nsec / 1000000);
  Fd.AccessTime = UnixMsToDateTime(int64_t{st.st_atim.tv_sec} * 1000 + st.st_atim.tv_nsec / 1000000);
  Fd.ModificationTime = UnixMsToDateTime(int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000);
  Fd.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  return true;
}

int32_t DvdFileWeight(std::string_view Folder, std::string_view IsoName) {
  // The weight puts DVD files into their order on disc when Sort places the heavier first; 0 means
  // no special place. The folder name must match in exact upper case, while the file name is
  // folded first.
  if (Folder != "VIDEO_TS" && Folder != "AUDIO_TS") return 0;
  const std::string n = AsciiUpperCase(IsoName);
  auto starts = [&n](std::string_view p) { return n.compare(0, p.size(), p) == 0; };
  const bool video = starts("VIDEO_TS") || starts("VTS_");
  const bool audio = starts("AUDIO_PP") || starts("AUDIO_TS") || starts("ATS_");
  if (!video && !audio) return 0;
  int N = 0, p = 0;
  if (starts("VTS_") || starts("ATS_")) {
    auto digit = [&n](size_t i) { return i < n.size() && n[i] >= '0' && n[i] <= '9'; };
    // Title set files must read like VTS_01_1: two digits for the set, an underscore, then one
    // digit for the part. Anything else gets no weight.
    if (!digit(4) || !digit(5) || n.size() <= 6 || n[6] != '_' || !digit(7)) return 0;
    N = (n[4] - '0') * 10 + (n[5] - '0');
    p = n[7] - '0';
  }
  // Eight characters, a dot and a three-letter extension make 12, so a longer or shorter name gets
  // 0.
  if (n.size() != 12 || n[8] != '.') return 0;
  const std::string_view ext = std::string_view(n).substr(8);
  // Each title set takes 12 consecutive weights: IFO, ten possible VOB or AOB parts, BUP. For set
  // 1, VTS_01_0.IFO gets 11187, VTS_01_0.VOB 11186, VTS_01_9.VOB 11177 and VTS_01_0.BUP 11176;
  // VTS_02_0.IFO follows with 11175. Changing one offset alone would make sets interleave.
  const int base = video ? 11000 : 31000;
  if (ext == (video ? ".VOB" : ".AOB")) return base + 198 - 12 * N - p;
  // AUDIO_PP.IFO outweighs the other audio files, whose highest weight is 31199.
  if (ext == ".IFO") return (audio && starts("AUDIO_PP")) ? 32000 : base + 199 - 12 * N;
  if (ext == ".BUP") return base + 188 - 12 * N;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TFileEntry

TFileEntry::TFileEntry(TDirEntry* Parent) : FParentDir(Parent) {
  // The tree is found through the parent, so Parent must not be null. The index is taken at once,
  // even for an entry that is later refused.
  TImageTree& tree = Parent->Tree();
  FFileIndex = tree.FCurrentFileIndex++;
}

TFileEntry::~TFileEntry() {
  TImageTree& tree = Tree();
  // Totals are given back only if Adopt added them; an entry dropped before that leaves them as
  // they were. Tree() goes through the parent folder, which must therefore still exist here.
  if (FCounted) {
    tree.FScannedFilestotalSize -= FSize;
    tree.FScannedFilestotalSectors -= AllocationSize();
  }
  --tree.FCurrentFileIndex;
  // Clears the tree's pointer to the current file, which would otherwise point to freed memory.
  if (tree.FCurrentFile == this) tree.FCurrentFile = nullptr;
  // The flag makes the entry the owner of its source file on the host: removing the entry, or the
  // folder that holds it, deletes that file.
  if (FDeleteSourceFileWhenDestroy && !FOriginalFilePath.empty()) unlink(FOriginalFilePath.c_str());
}

TImageTree& TFileEntry::Tree() const {
  return FParentDir->Tree();
}

TFileEntry* TFileEntry::Next() const {
  // Searches the parent's list from the start, so walking a large folder with Next takes quadratic
  // time; an index through GetFileList does not.
  const auto& list = FParentDir->FFileList;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this) return list[i + 1].get();
  return nullptr;
}

void TFileEntry::SetIsoName(std::string_view Name) {
  // The stream flag and the weight both derive from the finished ISO name, so they are renewed
  // after it. Setting FIsoName directly, as AddSourceFile does, leaves both to the caller.
  FIsoName = IsoFileName(Name, Tree().IsoLevel1, true);
  const std::string ext = ExtractFileExtAny(FIsoName);
  FIsAvStream = ext == ".VOB" || ext == ".M2TS";
  SetWeightFromName();
}

void TFileEntry::SetWeightFromName() {
  // Depends on the parent's ISO name as well as the file's, so the folder must be named before its
  // files are added. Files directly in the root get 0.
  FWeight = FParentDir->Root() ? 0 : DvdFileWeight(FParentDir->CompIsoName(), FIsoName);
}

void TFileEntry::SetFragments(const Tfile_fragments& Value) {
  TImageTree& tree = Tree();
  // The old sectors are subtracted while the old extents and their flags are still in place, and
  // the new ones are added afterwards. Clearing FUnrecorded makes all new extents count as
  // recorded. FSize is not adjusted to the new extents.
  tree.FScannedFilestotalSectors -= AllocationSize();
  FFragments = Value;
  FUnrecorded.clear();
  tree.FScannedFilestotalSectors += AllocationSize();
}

void TFileEntry::SetSize(int64_t Value) {
  // Negative sizes are ignored, so an error value passed as a size changes nothing.
  if (Value == FSize || Value < 0) return;
  TImageTree& tree = Tree();
  tree.FScannedFilestotalSectors -= AllocationSize();
  tree.FScannedFilestotalSize -= FSize;
  if (Value > FSize) {
    // A file without extents gets one at sector 0, a mere starting point until the file is placed.
    // FUnrecorded is either empty or has one flag per extent, so it grows along with the list.
    if (FFragments.empty()) {
      FFragments.push_back({0, 0, 0});
      if (!FUnrecorded.empty()) FUnrecorded.push_back(false);
    }
    Tfile_fragment& last = FFragments.back();
    // Growth goes into the last extent with its start unchanged, so the file may reach into
    // sectors that follow it until it is placed again.
    last.Len += Value - FSize;
    last.alloc_len = SectorsOf64(last.Len);
  } else {
    int64_t cut = FSize - Value;
    // Shrinking takes bytes from the end and drops the extents it empties. With extents of 4096
    // and 1000 bytes cut to 3000 in all, cut is 2096: the second extent goes, and the remaining
    // 1096 leave 3000 in the first.
    while (cut > 0 && !FFragments.empty()) {
      Tfile_fragment& last = FFragments.back();
      const int64_t take = std::min(cut, last.Len);
      last.Len -= take;
      last.alloc_len = SectorsOf64(last.Len);
      cut -= take;
      if (last.Len == 0) {
        FFragments.pop_back();
        if (!FUnrecorded.empty()) FUnrecorded.pop_back();
      }
    }
  }
  FSize = Value;
  // The totals were reduced with the old size and sector count, so the new ones may be added only
  // after both the extents and FSize are final.
  tree.FScannedFilestotalSize += FSize;
  tree.FScannedFilestotalSectors += AllocationSize();
}

bool TFileEntry::Contiguous() const {
  for (size_t i = 0; i < FFragments.size(); ++i) {
    if (FFragments[i].Len % 2048 != 0) return false;
    if (!FUnrecorded.empty() && FUnrecorded[i]) return false;
    if (i > 0 && FFragments[i].LBA != FFragments[i - 1].LBA + FFragments[i - 1].alloc_len) return false;
  }
  return true;
}

bool TFileEntry::Fragmented() const {
  if (FFragments.size() < 2) return false;
  // Compares byte ends instead of sector counts: an extent of 3000 bytes at sector 10 ends at byte
  // 23480, where no sector starts, so whatever follows it counts as a break.
  int64_t end = static_cast<int64_t>(FFragments[0].LBA) * 2048 + FFragments[0].Len;
  for (size_t i = 1; i < FFragments.size(); ++i) {
    if (static_cast<int64_t>(FFragments[i].LBA) * 2048 != end) return true;
    end += FFragments[i].Len;
  }
  return false;
}

bool TFileEntry::OutOfBound() const {
  const uint32_t max = Tree().MediaMaxLba;
  // A limit of 0 means that none is known, and then nothing is out of bounds.
  if (max == 0) return false;
  // The limit is exclusive: with a limit of 1000, ten sectors from 990 still fit. The sum is made
  // in 64 bits so that a large start cannot wrap around and pass.
  for (const auto& f : FFragments)
    if (static_cast<uint64_t>(f.LBA) + f.alloc_len > max) return true;
  return false;
}

std::string TFileEntry::MediaFilePath() const {
  return FParentDir->MediaPath() + "\\" + FJolietName;
}

char TFileEntry::OriginalFileDrive() const {
  const std::string& p = FOriginalFilePath;
  // Needs a letter, a colon and at least one more character: "c:\x" gives 'C', while a path
  // without a drive, or a bare "c:", gives '-'.
  if (p.size() > 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])))
    return AsciiUpper(p[0]);
  return '-';
}

uint32_t TFileEntry::MediaStartLba() const {
  // Holes have no place on the medium and are left out. Without a recorded extent the result stays
  // 0xFFFFFFFF, which callers must not use as a sector.
  uint32_t lba = 0xFFFFFFFF;
  for (size_t i = 0; i < FFragments.size(); ++i)
    if (FUnrecorded.empty() || !FUnrecorded[i]) lba = std::min(lba, FFragments[i].LBA);
  return lba;
}

uint32_t TFileEntry::MediaEndLba() const {
  uint32_t lba = 0;
  // The result is the last sector itself, not the one after it: 5 sectors from 100 give 104.
  // Extents without sectors are skipped, as the subtraction would wrap at sector 0. With nothing
  // recorded the result is 0.
  for (size_t i = 0; i < FFragments.size(); ++i)
    if ((FUnrecorded.empty() || !FUnrecorded[i]) && FFragments[i].alloc_len > 0)
      lba = std::max(lba, FFragments[i].LBA + FFragments[i].alloc_len - 1);
  return lba;
}

uint32_t TFileEntry::AllocationSize() const {
  // Counts sectors, not bytes, and leaves out unrecorded extents. The tree's sector total is built
  // from this value, so a change to extents or flags has to subtract it before and add it after.
  uint32_t n = 0;
  for (size_t i = 0; i < FFragments.size(); ++i)
    if (FUnrecorded.empty() || !FUnrecorded[i]) n += FFragments[i].alloc_len;
  return n;
}

void TFileEntry::SetMediaStartLba(uint32_t Value) {
  if (FFragments.empty()) return;
  // Moves all extents by the same distance, keeping the gaps between them. The unsigned difference
  // wraps, which also serves moves downward: with extents at 100 and 150, a Value of 40 gives 40
  // and 90.
  const uint32_t delta = Value - FFragments[0].LBA;
  for (auto& f : FFragments) f.LBA += delta;
}

bool TFileEntry::IsNameDuplicated() const {
  // The comparison is exact, unlike the folder's name lookups, so names that differ only in case
  // are not duplicates here.
  for (const auto& f : FParentDir->FFileList)
    if (f.get() != this && f->FJolietName == FJolietName) return true;
  return false;
}

bool TFileEntry::IsHugeFile() const {
  // Sizes in bytes: a video stream is huge above 1 GiB, any other file above 2 GiB. Exactly the
  // limit does not count.
  return (FIsAvStream && FSize > 0x40000000) || FSize > 0x80000000LL;
}

bool TFileEntry::Overlap() const {
  // The search starts at the root, so files in all folders are compared; this entry itself is
  // passed over.
  return Tree().rootdir()->Overlap(*this, true);
}

uint32_t TFileEntry::OverlapCount() const {
  return Tree().rootdir()->OverlapCount(*this, true);
}

int32_t TFileEntry::GetOverlapList(std::vector<TFileEntry*>& List) const {
  return Tree().rootdir()->OverlapList(*this, List, true);
}

bool TFileEntry::Remove() {
  return FParentDir->RemoveFile(this);
}

std::unique_ptr<TStream> TFileEntry::GetMediaReadStream(TStream* RawStream) {
  // The sources are tried in order: the entry this one was made from, embedded data, the given or
  // the tree's own medium, then the host file. RawStream is not handed on to the source entry,
  // which finds its medium through its own tree. The caller owns the returned stream.
  if (FSource_FileEntry) return FSource_FileEntry->GetMediaReadStream(nullptr);
  if (FEmbedded) return std::make_unique<TMemoryStream>(FEmbeddedData);
  TStream* source = RawStream;
  if (!source && Tree().FMediaStream) source = Tree().FMediaStream->GetStreamObject();
  if (source) {
    const bool holes = std::find(FUnrecorded.begin(), FUnrecorded.end(), true) != FUnrecorded.end();
    // The returned stream works on the medium's stream without owning it, so the medium must
    // outlive it.
    if (!holes) return std::make_unique<TFragmented_stream>(source, FFragments, 0);
    std::vector<THoleStream::TPiece> pieces;
    int64_t at = 0;
    for (size_t i = 0; i < FFragments.size(); ++i) {
      // Turns extents into pieces placed end to end in the file: 2048 recorded bytes at sector 50
      // followed by 4096 unrecorded ones give {102400, 0, 2048} and {-1, 2048, 4096}.
      pieces.push_back({FUnrecorded[i] ? -1 : static_cast<int64_t>(FFragments[i].LBA) * 2048, at, FFragments[i].Len});
      at += FFragments[i].Len;
    }
    return std::make_unique<THoleStream>(source, std::move(pieces));
  }
  if (!FOriginalFilePath.empty() && LongFileExists(FOriginalFilePath)) {
    auto s = TZelFileStream::Create_to_read(FOriginalFilePath);
    if (s->Opened()) return s;
  }
  // Null means that no source could be opened; callers have to test for it.
  return nullptr;
}

int64_t TFileEntry::CopyToStream(TStream& Dest) {
  TImageTree& tree = Tree();
  std::unique_ptr<TStream> src;
  try {
    src = GetMediaReadStream(nullptr);
  } catch (const EZelException&) {
    // A source that raises on opening is treated like one that cannot be found, so the question to
    // the user below covers both.
    src.reset();
  }
  int64_t written = 0;
  std::vector<uint8_t> buf(kCopyBlock);
  // Fills by blocks and counts into written, which also decides the final padding. It overwrites
  // the copy buffer, so it may run only when the buffer holds nothing still to be written.
  auto writeZeros = [&](int64_t n) {
    std::fill(buf.begin(), buf.end(), 0);
    while (n > 0) {
      const auto k = static_cast<int32_t>(std::min<int64_t>(n, kCopyBlock));
      if (Dest.Write(buf.data(), k) != k)
        throw EInOutError(fmt::format("Write error at position {} - Read size {} expected {}. Can't continue.",
                                      written, k, k));
      written += k;
      n -= k;
    }
  };
  if (!src) {
    // AskFileError decides whether to go on: false raises, true continues with a substitute. Here
    // that is a file of zeros in full length, since the structures already state the size and the
    // following files have their places.
    if (!tree.AskFileError(this, 1))
      throw EInOutError(fmt::format("File \"{}\" cannot be opened", FOriginalFilePath));
    writeZeros(FSize);
  } else {
    const int64_t actual = src->GetSize();
    // A source that has grown is cut to FSize, and one that has shrunk is filled up with zeros, so
    // the planned length is kept either way.
    int64_t toCopy = FSize;
    if (actual > FSize && !tree.AskFileError(this, 2))
      throw EInOutError(fmt::format("File \"{}\" BIGGER ({}) than expected ({})", FOriginalFilePath, actual, FSize));
    if (actual < FSize) {
      if (!tree.AskFileError(this, 3))
        throw EInOutError(
            fmt::format("File \"{}\" SMALLER ({}) than expected ({})", FOriginalFilePath, actual, FSize));
      toCopy = actual;
    }
    int64_t pos = 0;
    while (pos < toCopy && !tree.Abort_Query) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(toCopy - pos, kCopyBlock));
      const int32_t got = src->Read(buf.data(), n);
      if (got != n)
        throw EInOutError(fmt::format(
            "Read error on File \"{}\" at position {} - Read size {} expected {}. Can't continue.",
            FOriginalFilePath, pos, got, n));
      const int32_t put = Dest.Write(buf.data(), n);
      if (put != n)
        throw EInOutError(
            fmt::format("Write error at position {} - Read size {} expected {}. Can't continue.", written, put, n));
      pos += n;
      written += n;
      tree.CacheProgress += n;
      // The share done is scaled to 0 to 65535 and capped at 1, because more may be copied than
      // CacheSize foresaw. A CacheSize of 0 reports 0 and avoids the division.
      tree.BuildProgress(tree.CacheSize > 0 ? static_cast<uint16_t>(std::lround(
                                                  std::min(1.0, double(tree.CacheProgress) / tree.CacheSize) * 65535))
                                            : 0,
                         8);
    }
    // After an abort the missing rest is not written, and the return value then falls short of the
    // planned length.
    if (!tree.Abort_Query && toCopy < FSize) writeZeros(FSize - toCopy);
  }
  // Fills the last sector, so the next file starts on a sector boundary. For 5000 bytes, 904 lie
  // in the third sector, 1144 zeros follow and 6144 is returned: the result includes the padding.
  writeZeros(PaddingTo(static_cast<uint32_t>(written % 2048), 2048));
  return written;
}

bool TFileEntry::CheckOnMedia(TStream* RawStream, bool& FinishNow, bool FastMode) {
  TImageTree& tree = Tree();
  const int64_t globalEnd = tree.FileOp_Global_Pos + FSize;
  // All exits after this point go through here, so the overall position moves on by the file's
  // whole size even if the check ended early. A nonzero code is reported, and a refusal from the
  // callback asks the caller to stop.
  auto finish = [&](bool ok, int64_t code) {
    if (code != 0 && !tree.NotifyFileOp(this, code, FSize, true)) FinishNow = true;
    tree.FileOp_Global_Pos = globalEnd;
    return ok;
  };
  if (FOriginalFilePath.empty() || !LongFileExists(FOriginalFilePath)) return finish(false, -1);
  auto original = TZelFileStream::Create_to_read(FOriginalFilePath);
  std::unique_ptr<TStream> media;
  {
    TStream* raw = RawStream;
    TFileEntry* saved = FSource_FileEntry;
    FSource_FileEntry = nullptr;  // the medium, not the source image
    media = GetMediaReadStream(raw);
    FSource_FileEntry = saved;
  }
  if (!original->Opened() || !media) return finish(false, -1);
  // Codes passed to the callback: -1 a side cannot be opened, -2 the medium cannot be read, -3 the
  // original cannot be read, -4 the content differs, -5 the sizes differ.
  if (original->GetSize() != media->GetSize()) return finish(false, -5);
  if (FSize == 0) return finish(true, 0);
  constexpr int32_t kBlock = 32 * 1024;
  std::vector<uint8_t> a(kBlock), b(kBlock);
  // Sets both positions itself, so blocks may be compared in any order; the sampling below relies
  // on that.
  auto compareAt = [&](int64_t pos, int32_t n, int64_t& code) {
    original->SetPosition(pos);
    media->SetPosition(pos);
    if (media->Read(a.data(), n) != n) return code = -2, false;
    if (original->Read(b.data(), n) != n) return code = -3, false;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) return code = -4, false;
    return true;
  };
  int64_t code = 0;
  // Above 10 MiB the fast mode compares 20 blocks of 32 KiB instead of the whole file. Seeding
  // with the size makes repeated runs on the same file probe the same places.
  if (FastMode && FSize > 0xA00000) {
    std::mt19937 rng(static_cast<uint32_t>(FSize));
    std::uniform_int_distribution<int64_t> dist(0, 999999);
    for (int k = 0; k < 20; ++k) {
      // The first ten blocks are spread evenly from start to end, the other ten lie at random; all
      // are rounded down to a sector start. For 20000000 bytes, k = 9 gives 19967232, rounded to
      // 19965952.
      const int64_t pos = (k < 10 ? (FSize - kBlock) * k / 9 : (FSize - kBlock) * dist(rng) / 999999) / 2048 * 2048;
      if (!compareAt(pos, kBlock, code)) return finish(false, 0);
      if (!tree.NotifyFileOp(this, FSize * k / 19, FSize)) FinishNow = true;
      if (FinishNow) break;
    }
    return finish(true, 0);
  }
  for (int64_t pos = 0; pos < FSize; pos += kBlock) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kBlock, FSize - pos));
    if (!compareAt(pos, n, code)) return finish(false, code);
    // A stop requested by the callback is not a difference: the result covers what was compared so
    // far, and FinishNow tells the caller about the stop.
    if (!tree.NotifyFileOp(this, pos + n, FSize)) {
      FinishNow = true;
      break;
    }
  }
  return finish(true, 0);
}

bool TFileEntry::CompareToFile(TStream* MediaStream, const std::string& Path, TStringList* Report,
                               ECompareSettings Settings) {
  auto report = [&](const std::string& s) {
    if (Report) Report->Add(s);
  };
  if (!LongFileExists(Path)) {
    // A missing file is reported whatever the settings; the other differences are listed only with
    // COMPSETTING_LOG_ALL_DIFF.
    report("FILE MISSING: \"" + Path + "\"");
    return false;
  }
  const bool logAll = Settings & COMPSETTING_LOG_ALL_DIFF;
  const int64_t hostSize = FileSizeByName(Path);
  if (hostSize != FSize && !(Settings & COMPSETTING_IGNORE_SIZE)) {
    if (logAll) report(fmt::format("SIZE DIFFERS: \"{}\" ({} on the medium, {} on disk)", Path, FSize, hostSize));
    return false;
  }
  auto host = TZelFileStream::Create_to_read(Path);
  auto media = GetMediaReadStream(MediaStream);
  if (!host->Opened() || !media) {
    if (logAll) report(fmt::format("READ ERROR: \"{}\"", Path));
    return false;
  }
  // With COMPSETTING_IGNORE_SIZE the sizes may differ, and then only the part that both have is
  // compared.
  const int64_t size = std::min(hostSize, FSize);
  std::vector<uint8_t> a(kCopyBlock), b(kCopyBlock);
  for (int64_t pos = 0; pos < size; pos += kCopyBlock) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kCopyBlock, size - pos));
    if (media->Read(a.data(), n) != n || host->Read(b.data(), n) != n) {
      if (logAll) report(fmt::format("READ ERROR: \"{}\" at {}", Path, pos));
      return false;
    }
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) {
      if (logAll) report(fmt::format("CONTENT DIFFERS: \"{}\" near {}", Path, pos));
      return false;
    }
  }
  return true;
}

bool TFileEntry::RipToFolder(TStream* MediaStream, const std::string& Folder) {
  TImageTree& tree = Tree();
  const std::string dest = IncludeTrailingSlash(Folder) + SafeHostName(FJolietName);
  // The old file goes first, so a failure further on does not leave a stale copy that looks like
  // the result.
  unlink(dest.c_str());
  if (!ForceDirectories(Folder)) return false;
  std::unique_ptr<TStream> src = GetMediaReadStream(MediaStream);
  if (!src) return false;
  auto out = TZelFileStream::Create_to_write(dest);
  if (!out->Opened()) return false;
  std::vector<uint8_t> buf(kCopyBlock);
  const int64_t globalStart = tree.FileOp_Global_Pos;
  bool ok = true;
  for (int64_t pos = 0; pos < FSize;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(kCopyBlock, FSize - pos));
    int32_t got = 0;
    while (got < n) {  // a short read at the medium's end is filled up with zeros
      const int32_t r = src->Read(buf.data() + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    // Unlike CopyToStream, which raises on a short read, extraction goes on and keeps the file at
    // its full length.
    if (got < n) std::memset(buf.data() + got, 0, static_cast<size_t>(n - got));
    if (out->Write(buf.data(), n) != n) {
      ok = false;
      break;
    }
    pos += n;
    tree.FileOp_Global_Pos = globalStart + pos;
    if (!tree.NotifyFileOp(this, pos, FSize)) {
      ok = false;
      break;
    }
  }
  // The file is closed before its times are set, since a later write would change the modification
  // time again.
  out.reset();
  // The overall position ends at the file's full size even after a failure, so progress over
  // several files stays in step.
  tree.FileOp_Global_Pos = globalStart + FSize;
  if (ok) SetHostTimes(dest, FTime);
  return ok;
}

bool TFileEntry::Defragment() {
  // Embedded data has no extents to join, and a hole must stay apart from recorded data, so both
  // are refused.
  if (FEmbedded || std::find(FUnrecorded.begin(), FUnrecorded.end(), true) != FUnrecorded.end()) return false;
  Tfile_fragments merged;
  for (const auto& f : FFragments) {
    if (!merged.empty()) {
      Tfile_fragment& prev = merged.back();
      // Joins an extent that starts at the very byte where the previous one ends, which requires
      // the previous length to be a whole number of sectors. Extents of 4096 bytes at sector 10
      // and 1000 bytes at 12 become 5096 bytes at 10.
      if (static_cast<int64_t>(f.LBA) * 2048 == static_cast<int64_t>(prev.LBA) * 2048 + prev.Len) {
        prev.Len += f.Len;
        prev.alloc_len += f.alloc_len;
        continue;
      }
    }
    merged.push_back(f);
  }
  // Returns false when nothing could be joined, with the entry unchanged.
  if (merged.size() >= FFragments.size()) return false;
  // The sector counts were summed while joining, so the file's allocation and the tree's totals
  // stay as they were. The flags must go, as they no longer match the list in number; they were
  // all false.
  FFragments = std::move(merged);
  FUnrecorded.clear();
  return true;
}

bool TFileEntry::ChangeSourceFile(const std::string& Path, bool DeleteOnClose) {
  // An imported file's content lies on the medium, so it cannot get another source.
  if (FImported) return false;
  FOriginalFilePath = Path;
  // SetSize brings the extents and the tree's totals in line with the new file.
  SetSize(FileSizeByName(Path));
  FDeleteSourceFileWhenDestroy = DeleteOnClose;
  return true;
}

bool TFileEntry::FileEquivalent(const TFileEntry& Other) const {
  // The cheap size test spares reading both files. What is compared is the two host files, not the
  // medium, and one that cannot be read counts as different.
  if (FSize != Other.FSize) return false;
  try {
    return CompareFiles(FOriginalFilePath, Other.FOriginalFilePath) == 0;
  } catch (const EZelException&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// TDirEntry

TDirEntry::TDirEntry(TImageTree& Tree, TDirEntry* Parent) : FParentDir(Parent), FTree(&Tree) {
  FIsDirectory = true;
}

TDirEntry::~TDirEntry() {
  // Children are destroyed while this folder is still intact, because their destructors reach the
  // tree through it to correct its totals and file index.
  FFileList.clear();
  FDirList.clear();
}

TDirEntry* TDirEntry::Next() const {
  // The root has no siblings.
  if (!FParentDir) return nullptr;
  const auto& list = FParentDir->FDirList;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].get() == this) return list[i + 1].get();
  return nullptr;
}

TDirEntry* TDirEntry::GetDirList(int32_t Index) const {
  // An index out of range, negative included, gives null instead of reading past the list.
  return Index >= 0 && Index < DirCount() ? FDirList[static_cast<size_t>(Index)].get() : nullptr;
}

TFileEntry* TDirEntry::GetFileList(int32_t Index) const {
  return Index >= 0 && Index < FileCount() ? FFileList[static_cast<size_t>(Index)].get() : nullptr;
}

std::string TDirEntry::MediaPath() const {
  // The path is built from the root down, with the root's own name in front and backslashes
  // between the parts.
  return FParentDir ? FParentDir->MediaPath() + "\\" + FJolietName : FJolietName;
}

TFileEntry* TDirEntry::Adopt(std::unique_ptr<TFileEntry> File) {
  // From here on the entry counts in the tree's totals, and the flag makes its destructor take the
  // same amounts out again. Size and extents must be set before this call.
  File->FCounted = true;
  FTree->FScannedFilestotalSize += File->FSize;
  FTree->FScannedFilestotalSectors += File->AllocationSize();
  FFileList.push_back(std::move(File));
  // The pointer stays valid while the list grows or is sorted, since only the owning pointers
  // move; it ends with the entry's removal.
  return FFileList.back().get();
}

TDirEntry* TDirEntry::Adopt(std::unique_ptr<TDirEntry> Dir) {
  Dir->FDir_Index = FTree->FCurrentDirIndex++;
  FDirList.push_back(std::move(Dir));
  return FDirList.back().get();
}

TDirEntry* TDirEntry::AddDir(const THostFindData& Fd) {
  std::unique_ptr<TDirEntry> d(new TDirEntry(*FTree, this));
  d->FTime.Creation_time = Fd.CreationTime;
  d->FTime.Access_time = Fd.AccessTime;
  d->FTime.modification_time = Fd.ModificationTime;
  d->FTime.attributes_time = Fd.CreationTime;
  d->FTime.Biais = LocalUtcOffsetMinutes();
  // The local offset is set first, so that fix_time finds all the time fields and the offset in
  // place.
  d->FTime.fix_time();
  d->FJolietName = Fd.Name;
  // The ISO name is made from the host's short name if there is one, otherwise from the long name.
  d->FIsoName = IsoDirName(Fd.ShortName.empty() ? Fd.Name : Fd.ShortName, FTree->IsoLevel1, true);
  d->FAttributes = Fd.Attributes;
  return Adopt(std::move(d));
}

TDirEntry* TDirEntry::AddDir(const std::string& Name, const TOn_Media_File_Time& Times, uint16_t MediaDirIndex) {
  uint16_t want = MediaDirIndex;
  for (auto& sibling : FDirList)
    if (sibling->FOnMediaDirIndex == want) sibling->FOnMediaDirIndex = ++want;
  std::unique_ptr<TDirEntry> d(new TDirEntry(*FTree, this));
  d->FTime = Times;
  d->FJolietName = Name;
  d->FIsoName = IsoDirName(Name, FTree->IsoLevel1, true);
  d->FAttributes = FILE_ATTRIBUTE_DIRECTORY;
  d->FOnMediaDirIndex = MediaDirIndex;
  return Adopt(std::move(d));
}

TDirEntry* TDirEntry::AddDir(const std::string& Name, uint16_t MediaDirIndex) {
  TOn_Media_File_Time t;
  t.Now();
  return AddDir(Name, t, MediaDirIndex);
}

TFileEntry* TDirEntry::AddFile(const std::string& FullPath, const THostFindData& Fd) {
  return AddFile(FullPath, std::string(), Fd);
}

TFileEntry* TDirEntry::AddFile(const std::string& FullPath, const std::string& DestName, const THostFindData& Fd) {
  std::unique_ptr<TFileEntry> f(new TFileEntry(this));
  f->FAttributes = Fd.Attributes;
  f->FTime.Creation_time = Fd.CreationTime;
  f->FTime.Access_time = Fd.AccessTime;
  f->FTime.modification_time = Fd.ModificationTime;
  f->FTime.attributes_time = Fd.CreationTime;
  f->FTime.Biais = LocalUtcOffsetMinutes();
  f->FTime.fix_time();
  // The size and the extents are set directly, because SetSize and SetFragments would change the
  // tree's totals before Adopt adds the file to them.
  f->FSize = Fd.Size;
  f->FJolietName = DestName.empty() ? Fd.Name : DestName;
  // A given destination name replaces both names; otherwise the ISO name prefers the host's short
  // name.
  f->SetIsoName(!DestName.empty() ? DestName : !Fd.ShortName.empty() ? Fd.ShortName : Fd.Name);
  // One extent from sector 0 carries just the length; the place on the medium is decided later.
  f->FFragments = {{0, SectorsOf64(Fd.Size), Fd.Size}};
  f->FOriginalFilePath = FullPath;
  f->FIsFromNetwork = FTree->FRemoteRoot;
  f->FIsFromRemovableMedia = FTree->FRemovableRoot;
  return Adopt(std::move(f));
}

TFileEntry* TDirEntry::AddFile(const std::string& OriginalPath, uint32_t Attributes, int64_t Size,
                               const Tfile_fragments& Fragments, const std::string& Name,
                               const TOn_Media_File_Time& Times) {
  std::unique_ptr<TFileEntry> f(new TFileEntry(this));
  f->FAttributes = Attributes;
  f->FSize = Size;
  // The extents come from the medium and are kept as they are, so the file already has its place.
  // FImported keeps it out of the sizes and lists of new files.
  f->FFragments = Fragments;
  f->FJolietName = Name;
  f->SetIsoName(Name);
  f->FTime = Times;
  f->FOriginalFilePath = OriginalPath;
  f->FImported = true;
  f->FIsFromRemovableMedia = true;
  // Serves as a count of the files gone through and goes up for refused ones as well.
  ++FTree->FileOp_Global_Pos;
  // A refused entry is destroyed here. It was not yet counted, so only its file index is given
  // back, and the caller gets null.
  if (!FTree->AcceptMediaFile(*f)) return nullptr;
  return Adopt(std::move(f));
}

TFileEntry* TDirEntry::AddSourceFile(TFileEntry& Source) {
  std::unique_ptr<TFileEntry> f(new TFileEntry(this));
  f->FOriginalFilePath = Source.FOriginalFilePath;
  f->FAttributes = Source.FAttributes;
  f->FTime = Source.FTime;
  f->FSize = Source.FSize;
  f->FJolietName = Source.FJolietName;
  // The ISO name is taken over unchanged rather than derived again, so the stream flag has to be
  // copied too. The weight is worked out anew, as it depends on the folder the file is now in.
  f->FIsoName = Source.FIsoName;
  f->FIsAvStream = Source.FIsAvStream;
  f->SetWeightFromName();
  // The content will be read through the source entry, which is only borrowed: its tree has to
  // stay alive as long as this entry is read.
  f->FSource_FileEntry = &Source;
  f->FFragments = {{0, SectorsOf64(Source.FSize), Source.FSize}};
  f->FIsFromNetwork = Source.FIsFromNetwork;
  f->FIsFromRemovableMedia = Source.FIsFromRemovableMedia;
  ++FTree->FileOp_Global_Pos;
  if (!FTree->AcceptMediaFile(*f)) return nullptr;
  return Adopt(std::move(f));
}

bool TDirEntry::RemoveFile(TFileEntry* Entry) {
  for (size_t i = 0; i < FFileList.size(); ++i)
    if (FFileList[i].get() == Entry) return RemoveFile(static_cast<int32_t>(i));
  return false;
}

bool TDirEntry::RemoveFile(int32_t Index) {
  if (Index < 0 || Index >= FileCount()) return false;
  auto owned = std::move(FFileList[static_cast<size_t>(Index)]);
  FFileList.erase(FFileList.begin() + Index);
  return true;  // owned frees the entry here, with the list already consistent
}

bool TDirEntry::RemoveDir(TDirEntry* Entry) {
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (FDirList[i].get() == Entry) return RemoveDir(static_cast<int32_t>(i));
  return false;
}

bool TDirEntry::RemoveDir(int32_t Index) {
  if (Index < 0 || Index >= DirCount()) return false;
  // Taken out of the list before it is freed, so destructors in the whole branch run with this
  // list already consistent.
  auto owned = std::move(FDirList[static_cast<size_t>(Index)]);
  FDirList.erase(FDirList.begin() + Index);
  return true;
}

int32_t TDirEntry::RemoveSelected() {
  int32_t n = 0;
  // Goes from the end, so an erased file does not shift those still to be visited. Subfolders are
  // not searched.
  for (int32_t i = FileCount() - 1; i >= 0; --i)
    if (FFileList[static_cast<size_t>(i)]->FSelected) n += RemoveFile(i);
  return n;
}

int32_t TDirEntry::RemoveDuplicate(const TFileEntry* Entry) {
  if (!Entry) return 0;
  const std::string name = Entry->FJolietName;
  int32_t n = 0;
  for (int32_t i = FileCount() - 1; i >= 0; --i) {
    TFileEntry* f = FFileList[static_cast<size_t>(i)].get();
    // Removes files of exactly the same name and keeps Entry itself. The scan runs backwards
    // because RemoveFile shifts the entries behind the removed one.
    if (f != Entry && f->FJolietName == name) n += RemoveFile(i);
  }
  return n;
}

void TDirEntry::Clear() {
  FFileList.clear();
  FDirList.clear();
}

int32_t TDirEntry::ClearSelection() {
  int32_t n = 0;
  for (auto& f : FFileList) {
    // The flag adds 0 or 1, so the result is the number of files that were selected.
    n += f->FSelected;
    f->FSelected = false;
  }
  return n;
}

void TDirEntry::SelectAll() {
  for (auto& f : FFileList) f->FSelected = true;
}

int32_t TDirEntry::FindSubDirIndex(std::string_view Name) const {
  // Returns the first match in list order, ignoring case for ASCII letters only; -1 means none.
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (SameName(FDirList[i]->FJolietName, Name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDirEntry::FindSubFileIndex(std::string_view Name) const {
  for (size_t i = 0; i < FFileList.size(); ++i)
    if (SameName(FFileList[i]->FJolietName, Name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDirEntry::FindIsoSubDirIndex(std::string_view IsoName) const {
  for (size_t i = 0; i < FDirList.size(); ++i)
    if (SameName(FDirList[i]->FIsoName, IsoName)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDirEntry::FindIsoSubFileIndex(std::string_view IsoName) const {
  // Unlike the other lookups, this one also ignores the case of accented Latin-1 letters. The
  // wanted name is converted once, before the loop.
  const std::string want = LowerLatin1(IsoName);
  for (size_t i = 0; i < FFileList.size(); ++i)
    if (LowerLatin1(FFileList[i]->FIsoName) == want) return static_cast<int32_t>(i);
  return -1;
}

TDirEntry* TDirEntry::FindAnyDirEntry(std::string_view Name, bool Recursive) const {
  // A direct child wins over deeper ones; after that each branch is searched in full before the
  // next.
  const int32_t i = FindSubDirIndex(Name);
  if (i >= 0) return FDirList[static_cast<size_t>(i)].get();
  if (Recursive)
    for (const auto& d : FDirList)
      if (TDirEntry* found = d->FindAnyDirEntry(Name, true)) return found;
  return nullptr;
}

TFileEntry* TDirEntry::FindAnyFileEntry(std::string_view Name, bool Recursive, bool CheckFullPath) const {
  // The mask "*.*" stands for any file: the first one of this folder, or with Recursive the first
  // one found further down if this folder has none.
  if (!FFileList.empty() && Name == "*.*") return FFileList.front().get();
  for (const auto& f : FFileList)
    if (SameName(f->FJolietName, Name) || (CheckFullPath && SameName(f->FOriginalFilePath, Name))) return f.get();
  if (Recursive)
    for (const auto& d : FDirList)
      if (TFileEntry* found = d->FindAnyFileEntry(Name, true, CheckFullPath)) return found;
  return nullptr;
}

TDirEntry* TDirEntry::FindPath(std::string_view Path) const {
  const TDirEntry* dir = this;
  size_t pos = 0;
  // Allows one last round at the very end of the path, where substr gives an empty part; beyond
  // that it would raise.
  while (pos <= Path.size() && dir) {
    size_t end = Path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = Path.size();
    const std::string_view part = Path.substr(pos, end - pos);
    // Empty parts are skipped, so leading, doubled and trailing separators do no harm, and an
    // empty path gives this folder itself. "\VIDEO_TS\" finds the same folder as "VIDEO_TS".
    if (!part.empty()) {
      const int32_t i = dir->FindSubDirIndex(part);
      dir = i >= 0 ? dir->FDirList[static_cast<size_t>(i)].get() : nullptr;
    }
    pos = end + 1;
  }
  return const_cast<TDirEntry*>(dir);
}

TDirEntry* TDirEntry::FindImportedDir(uint16_t MediaDirIndex) const {
  if (FOnMediaDirIndex == MediaDirIndex) return const_cast<TDirEntry*>(this);
  // Goes through the children from the last one, so of two siblings with the same index the one
  // later in the list is found.
  for (auto it = FDirList.rbegin(); it != FDirList.rend(); ++it)
    if (TDirEntry* d = (*it)->FindImportedDir(MediaDirIndex)) return d;
  return nullptr;
}

int32_t TDirEntry::GetAllFiles(std::vector<TFileEntry*>& List, bool Recursive) const {
  int32_t n = 0;
  for (const auto& f : FFileList) {
    // Appends to List without clearing it; a folder's own files come before those of its
    // subfolders. The pointers are borrowed and end with the entries.
    List.push_back(f.get());
    ++n;
  }
  if (Recursive)
    for (const auto& d : FDirList) n += d->GetAllFiles(List, true);
  return n;
}

void TDirEntry::PopulateFileList(std::vector<TFileEntry*>& List) const {
  // Only files new to this session are listed, as imported ones already lie on the medium.
  for (const auto& f : FFileList)
    if (!f->FImported) List.push_back(f.get());
  for (const auto& d : FDirList) d->PopulateFileList(List);
}

void TDirEntry::PopulateDirList(std::vector<TDirEntry*>& List) const {
  // Starts with the folder itself, so a parent stands before its children.
  List.push_back(const_cast<TDirEntry*>(this));
  for (const auto& d : FDirList) d->PopulateDirList(List);
}

int32_t TDirEntry::BuildFileList(TStringList& List, std::string_view Mask, bool OriginalPaths, bool Recursive) const {
  const TMask mask(Mask);
  int32_t n = 0;
  for (const auto& f : FFileList)
    if (mask.Matches(f->FJolietName)) {
      // The entry goes along as the string's object, still owned by its folder, so the list must
      // not be used after the entry is removed.
      List.AddObject(OriginalPaths ? f->FOriginalFilePath : f->MediaFilePath(), f.get());
      ++n;
    }
  if (Recursive)
    for (const auto& d : FDirList) n += d->BuildFileList(List, Mask, OriginalPaths, true);
  return n;
}

int64_t TDirEntry::TotalSizeOfFileKind(std::string_view Mask, int32_t& Count) const {
  const TMask mask(Mask);
  std::vector<TFileEntry*> all;
  GetAllFiles(all, true);
  int64_t size = 0;
  for (TFileEntry* f : all)
    if (mask.Matches(f->FJolietName)) {
      size += f->FSize;
      // Count is added to, not set, so several masks can be summed up; the caller has to start it
      // at 0.
      ++Count;
    }
  return size;
}

namespace {
template <typename F>
int64_t SumFiles(const TDirEntry& d, F f) {
  // Gathers the files of the whole branch and adds up what f returns for each. Yes-or-no questions
  // use it too, with f returning 0 or 1 and a sum above 0 meaning yes.
  std::vector<TFileEntry*> all;
  d.GetAllFiles(all, true);
  int64_t s = 0;
  for (TFileEntry* e : all) s += f(*e);
  return s;
}
}  // namespace

int64_t TDirEntry::ContainedFileSize() const {
  return SumFiles(*this, [](const TFileEntry& f) { return f.Size(); });
}
int64_t TDirEntry::DataAllocationSize() const {
  // In sectors, without holes, whereas the file size sums are in bytes.
  return SumFiles(*this, [](const TFileEntry& f) { return int64_t{f.AllocationSize()}; });
}
int64_t TDirEntry::ThisSessionDataAllocationSize() const {
  return SumFiles(*this, [](const TFileEntry& f) { return f.Imported() ? 0 : int64_t{f.AllocationSize()}; });
}
int64_t TDirEntry::ImportedFileSize() const {
  return SumFiles(*this, [](const TFileEntry& f) { return f.Imported() ? f.Size() : 0; });
}
int64_t TDirEntry::NewFileSize() const {
  return SumFiles(*this, [](const TFileEntry& f) { return f.Imported() ? 0 : f.Size(); });
}

int32_t TDirEntry::RecurseDirCount() const {
  // Counts the subfolders at all depths but not this folder.
  int32_t n = DirCount();
  for (const auto& d : FDirList) n += d->RecurseDirCount();
  return n;
}

int32_t TDirEntry::RecurseFileCount() const {
  int32_t n = FileCount();
  for (const auto& d : FDirList) n += d->RecurseFileCount();
  return n;
}

bool TDirEntry::HasHugeFile() const {
  return SumFiles(*this, [](const TFileEntry& f) { return int64_t{f.IsHugeFile()}; }) > 0;
}

bool TDirEntry::HasSourceFileInDrive(char Drive) const {
  const char d = AsciiUpper(Drive);
  return SumFiles(*this, [d](const TFileEntry& f) { return int64_t{f.OriginalFileDrive() == d}; }) > 0;
}

bool TDirEntry::EnumDir(bool Recursive, const TFileDirEnumerationEvent& Event) {
  bool ok = true;
  // The folder itself is reported first, with a null file. Without Recursive its direct children
  // follow; with it each child reports itself at the start of its own call. Setting ok to false
  // ends the whole walk.
  Event(this, nullptr, ok);
  if (!ok) return false;
  for (auto& d : FDirList) {
    if (Recursive) {
      if (!d->EnumDir(true, Event)) return false;
    } else {
      Event(d.get(), nullptr, ok);
      if (!ok) return false;
    }
  }
  return true;
}

bool TDirEntry::EnumFile(bool Recursive, const TFileDirEnumerationEvent& Event) {
  bool ok = true;
  for (auto& f : FFileList) {
    Event(this, f.get(), ok);
    if (!ok) return false;
  }
  if (Recursive)
    for (auto& d : FDirList)
      if (!d->EnumFile(true, Event)) return false;
  return true;
}

void TDirEntry::Sort() {
  std::stable_sort(FFileList.begin(), FFileList.end(), [](const auto& a, const auto& b) {
    // The heavier file comes first, so in a DVD folder VIDEO_TS.IFO with 11199 stands before
    // VIDEO_TS.VOB with 11198. Files of equal weight are ordered by the bytes of their names,
    // upper case before lower.
    if (a->FWeight != b->FWeight) return a->FWeight > b->FWeight;
    return a->FJolietName < b->FJolietName;
  });
  std::stable_sort(FDirList.begin(), FDirList.end(),
                   [](const auto& a, const auto& b) { return a->FJolietName < b->FJolietName; });
  for (auto& d : FDirList) d->Sort();
}

bool TDirEntry::Overlap(const TFileEntry& File, bool Recursive) const {
  for (const auto& f : FFileList)
    if (f.get() != &File && FragmentsOverlap(f->FFragments, File.FFragments)) return true;
  if (Recursive)
    for (const auto& d : FDirList)
      if (d->Overlap(File, true)) return true;
  return false;
}

uint32_t TDirEntry::OverlapCount(const TFileEntry& File, bool Recursive) const {
  int64_t n = 0;
  // Each other file is measured separately, so a range that two of them share with File is counted
  // twice.
  for (const auto& f : FFileList)
    if (f.get() != &File) n += FragmentsOverlapSize(f->FFragments, File.FFragments);
  if (Recursive)
    for (const auto& d : FDirList) n += d->OverlapCount(File, true);
  return static_cast<uint32_t>(n);
}

int32_t TDirEntry::OverlapList(const TFileEntry& File, std::vector<TFileEntry*>& List, bool Recursive) const {
  int32_t n = 0;
  for (const auto& f : FFileList)
    if (f.get() != &File && FragmentsOverlap(f->FFragments, File.FFragments)) {
      List.push_back(f.get());
      ++n;
    }
  if (Recursive)
    for (const auto& d : FDirList) n += d->OverlapList(File, List, true);
  return n;
}

bool TDirEntry::CheckOnMedia(TStream* RawStream, bool& FinishNow, bool FastMode) {
  if (FRoot) {
    // Progress starts over only at the root; a check begun at a subfolder continues from the
    // values already in the tree.
    FTree->FileOp_Global_Pos = 0;
    FTree->FileOp_Global_Max = FTree->FScannedFilestotalSize;
  }
  bool ok = true;
  for (auto& f : FFileList) {
    if (FinishNow) return false;
    // The call stands before "&& ok", so the remaining files are still checked after one has
    // failed.
    ok = f->CheckOnMedia(RawStream, FinishNow, FastMode) && ok;
  }
  for (auto& d : FDirList) {
    if (FinishNow) return false;
    ok = d->CheckOnMedia(RawStream, FinishNow, FastMode) && ok;
  }
  return ok;
}

int32_t TDirEntry::CompareToFolder(TStream* MediaStream, const std::string& Folder, TStringList* Report,
                                   ECompareSettings Settings) {
  int32_t differing = 0;
  const std::string folder = IncludeTrailingSlash(Folder);
  for (auto& f : FFileList) {
    // Looks for the medium's files on disk; files that exist only on disk go unnoticed. Names pass
    // through the same replacement as in RipToFolder, so an extracted folder can be compared.
    if (!f->CompareToFile(MediaStream, folder + SafeHostName(f->FJolietName), Report, Settings)) {
      ++differing;
      if (Settings & COMPSETTING_ABORT_IF_DIFF) return differing;
    }
  }
  for (auto& d : FDirList) {
    differing += d->CompareToFolder(MediaStream, folder + SafeHostName(d->FJolietName), Report, Settings);
    if (differing > 0 && (Settings & COMPSETTING_ABORT_IF_DIFF)) return differing;
  }
  return differing;
}

bool TDirEntry::RipToFolder(TStream* MediaStream, const std::string& Folder) {
  const std::string folder = IncludeTrailingSlash(Folder);
  // The folder is created before its content, so empty folders appear on disk too. The first
  // failure ends the extraction and leaves what was already written.
  if (!ForceDirectories(folder)) return false;
  for (auto& f : FFileList)
    if (!f->RipToFolder(MediaStream, folder)) return false;
  for (auto& d : FDirList)
    if (!d->RipToFolder(MediaStream, folder + SafeHostName(d->FJolietName))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TFolderEnumeration

TFolderEnumeration::TFolderEnumeration(TImageTree& Image, std::string_view Path) {
  std::string path(Path);
  const std::string& prefix = Image.FileAccessPrefix;
  // The access prefix is dropped whatever its case, since the tree's folders do not carry it.
  if (!prefix.empty() && path.size() >= prefix.size() && SameTextAscii(path.substr(0, prefix.size()), prefix))
    path.erase(0, prefix.size());
  const std::string last = ExtractFileNameAny(path);
  const std::string folder = ExcludeTrailingDelimiter(ExtractFolderAny(path));
  // The last part is always taken as a file mask: "VIDEO_TS\*.IFO" lists the IFO files of
  // VIDEO_TS. An empty last part or "*.*" leaves the mask null, which accepts all files. To list a
  // folder, its path must therefore end in a separator.
  if (!last.empty() && last != "*.*") FFileMask = std::make_unique<TMask>(last);
  // Null if the folder does not exist; the enumeration is then simply empty.
  FFolder = Image.rootdir()->FindPath(folder);
}

TFolderEnumeration::TFolderEnumeration(TDirEntry* Folder) : FFolder(Folder) {}

TFileEntry* TFolderEnumeration::first() {
  // Starts before the first file, because next moves on before it looks.
  FCurrentIndex = -1;
  FCurrent = nullptr;
  return next();
}

TFileEntry* TFolderEnumeration::next() {
  FCurrent = nullptr;
  if (!FFolder) return nullptr;
  // The place is kept as an index, so sorting the folder or removing files between calls can skip
  // or repeat entries.
  while (++FCurrentIndex < FFolder->FileCount()) {
    TFileEntry* f = FFolder->GetFileList(FCurrentIndex);
    if (!FFileMask || FFileMask->Matches(f->JolietName())) return FCurrent = f;
  }
  return nullptr;
}

bool TFolderEnumeration::FillFindData(THostFindData& Fd) const {
  // Fd is cleared even when there is no current file, so old values do not remain in it after a
  // false result.
  Fd = THostFindData();
  if (!FCurrent) return false;
  Fd.Attributes = FCurrent->Attributes();
  Fd.CreationTime = FCurrent->UTCCreationTime();
  Fd.AccessTime = FCurrent->UTCAccessTime();
  Fd.ModificationTime = FCurrent->UTCModificationTime();
  Fd.Size = FCurrent->Size();
  // Limits the names to 260 and 13 bytes; longer ones are cut off.
  Fd.Name = FCurrent->JolietName().substr(0, 260);
  Fd.ShortName = FCurrent->CompIsoName().substr(0, 13);
  return true;
}

}  // namespace zel
