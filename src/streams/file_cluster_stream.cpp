/*
 * Presents the member files of a cluster as one continuous stream. The base class holds the
 * position, the size and the index of the current member; Read and Write turn the position into an
 * offset within that member and step to the next when it is used up. ReadSource supplies the
 * member's stream: the read-only class opens every member at construction, the read-write class
 * opens later ones on demand. A separate void stream touches no member and only keeps count of
 * position and size. Each stream registers itself in the cluster while it lives.
 */
#include "streams/file_cluster_stream.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "streams/file_cluster.h"
#include "streams/path_utils.h"

namespace zel {

// ---- TFileClusterStream ----

TFileClusterStream::TFileClusterStream(TOwnedOrBorrowed<TFileCluster> aFileCluster)
    : FFileCluster(std::move(aFileCluster)) {
  ZEL_ASSERT(FFileCluster, "No file cluster");
  FFileCluster->Fstream = this;
}

TFileClusterStream::~TFileClusterStream() {
  CloseMembers();
  // Another stream may have registered with the same cluster in the meantime, and its entry must
  // stay.
  if (FFileCluster->Fstream == this) FFileCluster->Fstream = nullptr;
}

void TFileClusterStream::CloseMembers() {
  for (auto& a : FFileCluster->FItems) a->CloseStream();
}

TFileAtom* TFileClusterStream::CurrentFile() const {
  return FFileCluster->GetFiles(FCurrentFileIndex);
}

void TFileClusterStream::SetCorrupted(bool Value) {
  FCorrupted = Value;
  if (Value && OnUntoleratedError) OnUntoleratedError(*this);
}

void TFileClusterStream::ReportReadError(TFileAtom& M, int64_t localPos) {
  // Stops at UINT16_MAX, so the count can't wrap to 0 and drop below the tolerance again.
  if (FErrorsReported < UINT16_MAX) ++FErrorsReported;
  AddLogFormatted(LK_ERROR, "Read error in file \"%s\" at byte %d", {M.GetFileName(), localPos});
  // With 2 errors tolerated, the third marks the stream corrupted, and each further one calls the
  // handler again.
  if (FErrosTolerated != TOLERATE_ALL_ERRORS && FErrosTolerated < FErrorsReported) SetCorrupted(true);
}

// With 100 bytes in the first member and the second at offset 100, reading 20 bytes from position
// 90 takes 10 from each. Member streams aren't placed before each read; this relies on Seek,
// ReadSource and the step to the next member having done so.
int32_t TFileClusterStream::Read(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  const int32_t last = FFileCluster->Count() - 1;
  while (count > 0 && last >= 0) {
    TFileAtom& M = *FFileCluster->FItems[static_cast<size_t>(FCurrentFileIndex)];
    const int64_t local = FPosition - M.Cluster_offset();
    const auto n = static_cast<int32_t>(std::clamp<int64_t>(M.FileSize() - local, 0, count));
    if (n > 0) {
      TStream* s = ReadSource(M);
      const int32_t got = s ? s->Read(p, n) : -1;
      if (got <= 0) {
        ReportReadError(M, local);
        return total > 0 ? total : -1;  // earlier members' bytes are kept; the error is counted
      }
      FPosition += got;
      total += got;
      count -= got;
      p += got;
      if (got < n) return total;  // the member ended early
    }
    if (count > 0) {
      if (FCurrentFileIndex >= last) break;
      TFileAtom& next = *FFileCluster->FItems[static_cast<size_t>(FCurrentFileIndex) + 1];
      if (FPosition != next.Cluster_offset()) break;  // unwritten room of a member: no bytes there
      ++FCurrentFileIndex;
      if (next.Stream()) next.Stream()->Seek(0, TSeekOrigin::soBeginning);
    }
  }
  return total;
}

int64_t TFileClusterStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Asking for the position leaves the member streams where they are.
  if (origin == TSeekOrigin::soCurrent && offset == 0) return FPosition;
  int64_t pos = 0;
  SeekTarget(offset, origin, FPosition, FSize, pos);
  pos = std::clamp<int64_t>(pos, 0, FSize);
  FPosition = pos;
  const int32_t count = FFileCluster->Count();
  if (count == 0) return FPosition;
  int32_t index = count - 1;
  for (int32_t i = 0; i < count; ++i) {
    const TFileAtom& M = *FFileCluster->FItems[static_cast<size_t>(i)];
    const int64_t local = pos - M.Cluster_offset();
    // The upper bound is inclusive, so a position on a border belongs to the earlier member: with
    // a room of 100, position 100 is its end. Read and Write find nothing left there and step on.
    if (local >= 0 && local <= M.Room()) {
      index = i;
      break;
    }
  }
  FCurrentFileIndex = index;
  TFileAtom& M = *FFileCluster->FItems[static_cast<size_t>(index)];
  int64_t local = std::max<int64_t>(pos - M.Cluster_offset(), 0);
  if (M.Room() > 0) local = std::min(local, M.Room());
  if (TStream* s = M.Stream()) {
    if (ExtendOnSeek() && s->GetSize() < local) s->SetSize(local);
    const int64_t r = s->Seek(local, TSeekOrigin::soBeginning);
    // The position follows where the member stream really landed. A member not yet open keeps the
    // computed position.
    if (r >= 0) FPosition = M.Cluster_offset() + r;
  }
  return FPosition;
}

// Finds the first data at or after offset. Members that end before it are skipped, later ones are
// searched from their start, and -1 means there is none.
int64_t TFileClusterStream::DataFrom(int64_t offset) {
  for (const auto& a : FFileCluster->FItems) {
    TFileAtom& M = *a;
    const int64_t local = std::max<int64_t>(offset - M.Cluster_offset(), 0);
    if (local >= M.FileSize()) continue;
    TStream* s = ReadSource(M);
    const int64_t data = s ? s->DataFrom(local) : local;
    if (data >= 0 && data < M.FileSize()) return M.Cluster_offset() + data;
  }
  return -1;
}

int64_t TFileClusterStream::DeviceId() {
  for (const auto& a : FFileCluster->FItems)
    if (TStream* s = a->Stream()) return s->DeviceId();
  return -1;
}

// ---- TFileClusterReadOnlyStream ----

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TOwnedOrBorrowed<TFileCluster> aFileCluster)
    : TFileClusterStream(std::move(aFileCluster)) {
  for (auto& a : FFileCluster->FItems) {
    if (!a->OpenForRead()) {
      CloseMembers();
      Raise<EStreamError>(fmt::format("File \"{}\" missing or modified", a->GetFileName()));
    }
  }
  FFileCluster->Layout();
  FSize = FFileCluster->size();
}

TStream* TFileClusterReadOnlyStream::ReadSource(TFileAtom& M) {
  return M.Stream();
}

// ---- TFileClusterRWStream ----

TFileClusterRWStream::TFileClusterRWStream(TOwnedOrBorrowed<TFileCluster> aFileCluster)
    : TFileClusterStream(std::move(aFileCluster)) {
  if (FFileCluster->Count() == 0) Raise<EStreamError>("The file cluster has no member");
  // The end of the last member holding data; empty members further on add nothing.
  for (auto& a : FFileCluster->FItems)
    if (a->FileSize() > 0) FSize = std::max(FSize, a->Cluster_offset() + a->FileSize());
  TFileAtom& first = *FFileCluster->FItems.front();
  if (!first.OpenForWrite())
    Raise<EStreamError>(fmt::format("Cannot open file \"{}\" for writing", first.GetFileName()));
  Seek(FSize, TSeekOrigin::soBeginning);
}

TStream* TFileClusterRWStream::ReadSource(TFileAtom& M) {
  // Read doesn't seek, so a member opened here must be placed at the current position first. If
  // opening fails, the null result becomes a read error.
  if (!M.Stream() && M.FileSize() > 0 && M.OpenForWrite())
    M.Stream()->Seek(FPosition - M.Cluster_offset(), TSeekOrigin::soBeginning);
  return M.Stream();
}

int32_t TFileClusterRWStream::Write(const void* buffer, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  const int32_t last = FFileCluster->Count() - 1;
  while (count > 0 && last >= 0) {
    TFileAtom& M = *FFileCluster->FItems[static_cast<size_t>(FCurrentFileIndex)];
    const int64_t local = FPosition - M.Cluster_offset();
    const bool unlimited = M.MaxFileSize() == 0 && FCurrentFileIndex == last;
    const auto n = static_cast<int32_t>(unlimited ? count : std::clamp<int64_t>(M.Room() - local, 0, count));
    if (n > 0) {
      if (!M.Stream() && !M.OpenForWrite())
        Raise<EWriteError>(fmt::format("Cannot open file \"{}\" for writing", M.GetFileName()));
      if (M.Stream()->Seek(local, TSeekOrigin::soBeginning) != local)
        Raise<EWriteError>(fmt::format("Cannot write file \"{}\" at byte {}", M.GetFileName(), local));
      // A negative result counts as 0 bytes, which keeps position and sizes right; they are
      // updated before a short write raises.
      const int32_t put = std::max(M.Stream()->Write(p, n), 0);
      FPosition += put;
      M.FFileSize = std::max(M.FFileSize, FPosition - M.Cluster_offset());
      FSize = std::max(FSize, M.Cluster_offset() + M.FFileSize);
      total += put;
      count -= put;
      p += put;
      if (put < n)
        Raise<EWriteError>(
            fmt::format("Cannot write file \"{}\": {} of {} bytes written", M.GetFileName(), put, n));
    }
    if (count > 0) {
      // A full cluster ends the write with a short count, not an exception.
      if (FCurrentFileIndex >= last) break;
      ++FCurrentFileIndex;
      TFileAtom& next = *FFileCluster->FItems[static_cast<size_t>(FCurrentFileIndex)];
      if (next.Stream()) next.Stream()->Seek(0, TSeekOrigin::soBeginning);
    }
  }
  return total;
}

// Shares the new size out among the members: with rooms of 100, a size of 150 gives 100, 50 and 0.
// What exceeds the room of a limited last member is dropped, so FSize can end up below newSize.
void TFileClusterRWStream::SetSize(int64_t newSize) {
  if (newSize < 0) Raise<EStreamError>(fmt::format("Invalid stream size {}", newSize));
  const int32_t last = FFileCluster->Count() - 1;
  int64_t size = 0;
  for (int32_t i = 0; i <= last; ++i) {
    TFileAtom& M = *FFileCluster->FItems[static_cast<size_t>(i)];
    int64_t part = newSize - M.Cluster_offset();
    if (!(M.MaxFileSize() == 0 && i == last)) part = std::min(part, M.Room());
    part = std::max<int64_t>(part, 0);
    // Members that get nothing, hold nothing and aren't open are left alone, so they aren't opened
    // just to be set to 0.
    if (part > 0 || M.Stream() || M.FileSize() > 0) {
      if (!M.Stream() && !M.OpenForWrite())
        Raise<EStreamError>(fmt::format("Cannot open file \"{}\" for writing", M.GetFileName()));
      M.Stream()->SetSize(part);
      M.FFileSize = part;
    }
    if (part > 0) size = M.Cluster_offset() + part;
  }
  FSize = size;
  FFileCluster->Layout();
  const int64_t pos = std::min(FPosition, FSize);
  FPosition = -1;  // forces the seek to place the member streams
  Seek(pos, TSeekOrigin::soBeginning);
}

// ---- TFileClusterVoidStream ----

TFileClusterVoidStream::TFileClusterVoidStream(TOwnedOrBorrowed<TFileCluster> aFileCluster)
    : FFileCluster(std::move(aFileCluster)) {
  ZEL_ASSERT(FFileCluster, "No file cluster");
  FFileCluster->Fstream = this;
}

TFileClusterVoidStream::~TFileClusterVoidStream() {
  if (FFileCluster->Fstream == this) FFileCluster->Fstream = nullptr;
}

// Moves the position as a real read would but leaves the buffer untouched.
int32_t TFileClusterVoidStream::Read(void*, int32_t count) {
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  if (n <= 0) return 0;
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TFileClusterVoidStream::Write(const void*, int32_t count) {
  if (count <= 0) return 0;
  // Compared by subtraction, because the sum itself could overflow.
  if (FPosition > INT64_MAX - count) Raise<EWriteError>("Stream position out of range");
  FPosition += count;
  FSize = std::max(FSize, FPosition);
  return count;
}

int64_t TFileClusterVoidStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = 0;
  SeekTarget(offset, origin, FPosition, FSize, pos);
  FPosition = std::clamp<int64_t>(pos, 0, FSize);
  return FPosition;
}

}  // namespace zel
