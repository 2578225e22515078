/*
 * Maintains an ordered list of files as one address range and opens the streams that run over it.
 * Members enter through NewAtom, which stores the name relative to the cluster's folder, settles
 * the room and has Layout assign the offsets. A member is either a disk file, reached by its full
 * name, or an entry of a file system, reached through its interface, and size checks, opening and
 * deletion branch on that. Recorded sizes can go stale as files change, until Check_and_fix takes
 * over the current ones.
 */
#include "streams/file_cluster.h"

#include <cstdio>

#include <fmt/format.h>

#include "foundation/file_utils.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "streams/path_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

using namespace streams_internal;

namespace {
bool IsAbsolute(std::string_view name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

// An s shorter than the prefix does not match, since substr stops at its end; an empty prefix
// matches everything.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
}  // namespace

// ---- TFileAtom ----

TFileAtom::~TFileAtom() {
  CloseStream();
}

std::string TFileAtom::GetFileName() {
  if (!FCluster) return FFileName;
  const std::string path = FCluster->Path();
  // A name that is absolute or already begins with the folder is complete; only the rest get the
  // folder put in front, as "a.ts" under "/v/" becomes "/v/a.ts".
  if (path.empty() || IsAbsolute(FFileName) || StartsWith(FFileName, path)) return FFileName;
  return path + FFileName;
}

void TFileAtom::SetFileName(const std::string& Value) {
  if (!FCluster) {
    FFileName = Value;
    return;
  }
  // The first name decides the folder: "/v/a.ts" sets "/v/" and is stored as "a.ts", while a later
  // "/w/b.ts" does not lie below it and is stored whole.
  if (FCluster->FPath.empty()) FCluster->SetPath(ExtractFolderAny(Value));
  const std::string path = FCluster->Path();
  FFileName = !path.empty() && StartsWith(Value, path) ? Value.substr(path.size()) : Value;
}

void TFileAtom::SetFileSize(int64_t Value) {
  if (Value < 0) throw EStreamError(fmt::format("Invalid file size {}", Value));
  FFileSize = Value;
  // The room only grows here; a smaller size keeps it, so the members behind do not move.
  if (FMaxFileSize < Value) FMaxFileSize = Value;
  if (Fstream) Fstream->SetSize(Value);
  if (FCluster) FCluster->Layout();
}

bool TFileAtom::Check_file() {
  Fcheck_size = FIFile ? FIFile->GetSize() : FileSizeByName(GetFileName());
  return Fcheck_size == FFileSize;
}

bool TFileAtom::Delete_File() {
  if (FIFile) return false;  // a file inside a volume is not ours to delete
  // The stream is closed before the removal and stays closed if that fails, while the sizes change
  // only on success.
  CloseStream();
  if (std::remove(GetFileName().c_str()) != 0) return false;
  FFileSize = 0;
  FMaxFileSize = FOriginalSizeLimit;
  if (FCluster) FCluster->Layout();
  return true;
}

// The owning cluster is not copied, so a relative name resolves under the folder of Dest's own
// cluster.
void TFileAtom::AssignTo(TFileAtom& Dest) const {
  Dest.FIFile = FIFile;
  Dest.FFileName = FFileName;
  Dest.FCluster_offset = FCluster_offset;
  Dest.FFileSize = FFileSize;
  Dest.FMaxFileSize = FMaxFileSize;
  Dest.FOriginalSizeLimit = FOriginalSizeLimit;
}

bool TFileAtom::OpenForRead() {
  CloseStream();
  bool ok = false;
  if (FIFile) {
    FStreamIntf = FIFile->GetMediaReadStream(nullptr);
    // FStreamIntf keeps the stream alive; Fstream is only a plain pointer into it.
    Fstream = FStreamIntf ? FStreamIntf->GetStreamObject() : nullptr;
    ok = Fstream && Fstream->GetSize() >= FFileSize;
  } else {
    const std::string name = GetFileName();
    auto s =
        std::make_unique<TZelFileStream>(name, false, FILE_ACCESS_READ, TFileDisposition::fdOpenExisting);
    ok = s->Opened() && s->GetSize() == FileSizeByName(name);
    Fstream = s.get();
    FOwnedStream = std::move(s);
  }
  // Trims the room to the data, but the offsets of later members stay as they were until Layout
  // runs.
  FMaxFileSize = FFileSize;
  if (!ok) CloseStream();
  return ok;
}

bool TFileAtom::OpenForWrite() {
  CloseStream();
  if (FIFile) return false;  // file-system members are read-only
  auto s = std::make_unique<TZelFileStream>(GetFileName(), true, FILE_ACCESS_READ | FILE_ACCESS_WRITE,
                                            TFileDisposition::fdOpenAlways);
  // The members are set only after this test, so a failed open leaves the atom without a stream.
  if (!s->Opened()) return false;
  Fstream = s.get();
  FOwnedStream = std::move(s);
  return true;
}

void TFileAtom::CloseStream() {
  Fstream = nullptr;
  FOwnedStream.reset();
  FStreamIntf.reset();
}

// ---- TFileCluster ----

TFileCluster::~TFileCluster() {
  // Deletion needs the members' names, so it must come before the list is emptied.
  if (FDeleteOnDestroy) Delete();
  FItems.clear();
}

TFileAtom* TFileCluster::GetFiles(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(index)].get();
}

void TFileCluster::SetFiles(int32_t index, const TFileAtom& Value) {
  TFileAtom* a = GetFiles(index);
  if (!a) throw EStreamError(fmt::format("File cluster index {} out of range", index));
  Value.AssignTo(*a);
  Layout();
}

void TFileCluster::Clear() {
  // FPath is kept, so names added afterwards are still stored relative to the folder set before.
  FItems.clear();
}

// Rooms of 100, 50 and 70 give the offsets 0, 100 and 150. Must run after each change of a size, a
// room or the order of members.
void TFileCluster::Layout() {
  int64_t offset = 0;
  for (auto& a : FItems) {
    a->FCluster_offset = offset;
    offset += a->Room();
  }
}

TFileAtom* TFileCluster::NewAtom(int32_t index, const std::string& FileName, int64_t size, int64_t Max_Size) {
  // Checked before anything is inserted, so a refused limit leaves the cluster unchanged.
  if (Max_Size < 0) throw EStreamError(fmt::format("Invalid size limit {}", Max_Size));
  if (index < 0 || index > Count()) index = Count();
  auto atom = std::make_unique<TFileAtom>();
  TFileAtom* a = atom.get();
  // Must be set before SetFileName, which otherwise would store the name whole and leave the
  // cluster's folder unset.
  a->FCluster = this;
  FItems.insert(FItems.begin() + index, std::move(atom));
  a->SetFileName(FileName);
  a->FFileSize = size;
  a->FOriginalSizeLimit = Max_Size;
  a->FMaxFileSize = std::max(Max_Size, size);
  // A non-empty file following a non-empty one: the one before is complete and needs no more room.
  if (index > 0 && index == Count() - 1 && size > 0) {
    // For example, a member of 300 bytes with a limit of 1000 shrinks to a room of 300, and the
    // new one starts right behind its data. Empty members keep their limit as room still to be
    // written.
    TFileAtom* prev = FItems[static_cast<size_t>(index) - 1].get();
    if (prev->FFileSize > 0) prev->FMaxFileSize = prev->FFileSize;
  }
  Layout();
  return a;
}

TFileAtom* TFileCluster::AddFileAtom(const std::string& FileName, int64_t Max_Size) {
  return NewAtom(Count(), FileName, FileSizeByName(FileName), Max_Size);
}

TFileAtom* TFileCluster::AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& Intf_File,
                                               int64_t Max_Size) {
  if (!Intf_File) return nullptr;
  // A negative size from the entry counts as empty, so offsets cannot run backwards.
  const int64_t size = std::max<int64_t>(Intf_File->GetSize(), 0);
  TFileAtom* a = NewAtom(Count(), Intf_File->GetJolietName(), size, Max_Size);
  a->FIFile = Intf_File;
  return a;
}

TFileAtom* TFileCluster::InsertFileAtom(int32_t index, const std::string& FileName, int64_t Max_Size) {
  if (index >= Count()) return AddFileAtom(FileName, Max_Size);
  // A negative index means the front here; passed on as it is, NewAtom would append instead.
  return NewAtom(std::max(index, 0), FileName, FileSizeByName(FileName), Max_Size);
}

bool TFileCluster::RemoveFileAtom(int32_t index) {
  if (index < 0 || index >= Count()) return false;
  FItems.erase(FItems.begin() + index);
  Layout();
  return true;
}

std::string TFileCluster::Path() const {
  if (!FPath.empty() || FItems.empty()) return FPath;
  // Reads the stored name directly: GetFileName calls Path, so using it here would recurse without
  // end.
  const std::string folder = ExtractFolderAny(FItems.front()->FFileName);
  return folder;
}

void TFileCluster::SetPath(const std::string& Value) {
  FPath = Value.empty() ? std::string() : IncludeTrailingSlash(Value);
}

std::string TFileCluster::file_names() const {
  if (FItems.empty()) return {};
  if (FItems.size() == 1) return FItems.front()->GetFileName();
  std::string out;
  for (const auto& a : FItems) {
    if (!out.empty()) out += ' ';
    out += '"' + a->GetFileName() + '"';
  }
  return out;
}

void TFileCluster::Setfile_names(const std::string& Value) {
  Clear();
  std::string part;
  char quote = 0;
  bool quoted = false;
  // Ends the current name at a separator and once more after the text. Neighbouring separators add
  // nothing, so the text a.ts, "b c.ts" gives the two names a.ts and b c.ts; the quoted flag lets
  // a quoted part count even when it is empty.
  const auto flush = [&] {
    if (!part.empty() || quoted) AddFileAtom(part, 0);
    part.clear();
    quoted = false;
  };
  for (const char c : Value) {
    // Inside quotes only the same quote character ends the part; separators and the other kind of
    // quote are ordinary characters, and an unclosed quote runs to the end of the text.
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        part += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      quoted = true;
    } else if (c == ' ' || c == ',' || c == ';') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
}

int64_t TFileCluster::size() const {
  int64_t total = 0;
  for (const auto& a : FItems) total += a->FFileSize;
  return total;
}

void TFileCluster::Assign(const TFileCluster& Source) {
  // Without this, Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  // Copied along with the stored names, which are relative to it. DeleteOnDestroy is not taken
  // over, so the copy does not start deleting files by itself.
  FPath = Source.FPath;
  for (const auto& src : Source.FItems) {
    auto a = std::make_unique<TFileAtom>();
    a->FCluster = this;
    src->AssignTo(*a);
    FItems.push_back(std::move(a));
  }
  Layout();
}

int32_t TFileCluster::Get_FileList(std::vector<std::string>& Sl, bool with_size) {
  for (auto& a : FItems)
    Sl.push_back(with_size ? fmt::format("{},{}", a->GetFileName(), a->FFileSize) : a->GetFileName());
  return Count();
}

namespace {
int64_t CurrentSize(TFileAtom& a) {
  return a.IFile() ? a.IFile()->GetSize() : FileSizeByName(a.GetFileName());
}
bool CurrentlyExists(TFileAtom& a) {
  // An entry of a file system counts as existing without being asked; only disk files are looked
  // up.
  return a.IFile() || LongFileExists(a.GetFileName());
}
}  // namespace

bool TFileCluster::Check(std::string& Mf) {
  for (auto& a : FItems) {
    // Set before the test, so that on failure it already names the member that differs. An empty
    // cluster passes.
    Mf = a->GetFileName();
    if (CurrentSize(*a) != a->FFileSize) return false;
  }
  Mf.clear();
  return true;
}

int32_t TFileCluster::Check_and_fix(std::vector<std::string>* Sl) {
  int32_t changed = 0;
  for (auto& a : FItems) {
    const int64_t s = CurrentSize(*a);
    if (s == a->FFileSize) continue;
    ++changed;
    const std::string name = a->GetFileName();
    if (Sl) {
      if (CurrentlyExists(*a)) {
        Sl->push_back(fmt::format("File \"{}\" changed: expected size {} bytes, got {}.\r\n",
                                  ExtractFileNameAny(name), a->FFileSize, s));
      } else {
        Sl->push_back(fmt::format("File \"{}\" not found: expected size {} bytes.\r\n", name, a->FFileSize));
      }
    }
    // A room that was exactly the data follows the data; a larger room only grows when needed.
    if (a->FMaxFileSize == a->FFileSize || a->FMaxFileSize < s) a->FMaxFileSize = s;
    // Replaced last, because the room rule above compares with the old size. From size 100, a room
    // of 100 follows a file now of 80 down to 80, a room of 500 stays 500, and a file now of 600
    // raises it to 600.
    a->FFileSize = s;
  }
  if (changed) Layout();
  return changed;
}

bool TFileCluster::Exists() {
  for (auto& a : FItems)
    if (!CurrentlyExists(*a)) return false;
  return true;
}

bool TFileCluster::Delete() {
  bool all = true;
  // The deletion stands left of && so that it is tried for each member even after one has failed.
  // A member inside a file system makes the result false.
  for (auto& a : FItems) all = a->Delete_File() && all;
  return all;
}

bool TFileCluster::Equals(const TFileCluster* Obj) {
  if (Obj == this) return true;
  // Two different clusters without members do not count as equal.
  if (!Obj || Obj->Count() != Count() || Count() == 0) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)]->GetFileName() != Obj->FItems[static_cast<size_t>(i)]->GetFileName())
      return false;
  return true;
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::GetReadStream(
    TOwnedOrBorrowed<TFileCluster> Cluster, uint16_t aErrorsTolerated) {
  try {
    // The cluster moves into the stream here, so an owned one is released even if the construction
    // throws.
    auto s = std::make_unique<TFileClusterReadOnlyStream>(std::move(Cluster));
    s->SetErrosTolerated(aErrorsTolerated);
    return s;
  } catch (const EZelException& e) {
    AddLogMessage(LK_ERROR, e.what());  // an owned cluster is gone now
    return nullptr;
  }
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::GetRWStream(TOwnedOrBorrowed<TFileCluster> Cluster) {
  try {
    return std::make_unique<TFileClusterRWStream>(std::move(Cluster));
  } catch (const EZelException& e) {
    AddLogMessage(LK_ERROR, e.what());
    return nullptr;
  }
}

std::unique_ptr<TFileClusterVoidStream> TFileCluster::GetVoidStream(TOwnedOrBorrowed<TFileCluster> Cluster) {
  // Unlike the two functions above, this one catches nothing, so an exception from the constructor
  // reaches the caller.
  return std::make_unique<TFileClusterVoidStream>(std::move(Cluster));
}

}  // namespace zel
