/*
 * Joins separate byte ranges of one source stream into a single continuous stream, and measures
 * how far sector extents overlap. The constructors append each range to a table that pairs source
 * offsets with offsets in this stream, then Lookup finds the entry under the current position and
 * seeks the source there. Read and Write share Transfer, which moves data range by range and calls
 * Lookup at each border. Between those borders the source's own position has to follow FPos.
 */
#include "streams/fragmented_stream.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {
int64_t FragmentEnd(const Tfile_fragment& f) {
  // Widened to 64 bits before the addition, since LBA plus alloc_len may pass 2^32.
  return static_cast<int64_t>(f.LBA) + f.alloc_len;
}  // exclusive
}  // namespace

bool Tfile_fragment::IsOverlaping(const Tfile_fragment& FF) const {
  return GetOverlapSize(FF) > 0;
}

uint32_t Tfile_fragment::GetOverlapSize(const Tfile_fragment& FF) const {
  if (&FF == this) return 0;
  // Sectors 100 to 109 and 105 to 124 give start 105 and end 110, so 5 shared sectors; extents
  // that merely touch give start equal to end and so 0.
  const int64_t start = std::max<int64_t>(LBA, FF.LBA);
  const int64_t end = std::min(FragmentEnd(*this), FragmentEnd(FF));
  return end > start ? static_cast<uint32_t>(end - start) : 0;
}

bool Tfile_fragment::GetOverlaping(const Tfile_fragment& FF, Tfile_fragment& Overlap) const {
  const uint32_t n = GetOverlapSize(FF);
  if (n == 0) return false;
  Overlap.LBA = std::max(LBA, FF.LBA);
  Overlap.alloc_len = n;
  Overlap.Len = static_cast<int64_t>(n) * DISC_SECTOR_SIZE;
  return true;
}

bool FragmentsOverlap(const Tfile_fragments& A, const Tfile_fragments& B) {
  for (const auto& a : A)
    for (const auto& b : B)
      if (a.IsOverlaping(b)) return true;
  return false;
}

int64_t FragmentsOverlapSize(const Tfile_fragments& A, const Tfile_fragments& B) {
  int64_t total = 0;
  // A sector of A that lies in two fragments of B is counted twice, once for each pair.
  for (const auto& a : A)
    for (const auto& b : B) total += a.GetOverlapSize(b);
  return total;
}

TFragmented_stream::TFragmented_stream(TStream* aSource_stream, const Tfile_fragments& FF, uint32_t src_lba)
    : FSource_stream(aSource_stream) {
  ZEL_ASSERT(aSource_stream != nullptr, "No source stream");
  for (const auto& f : FF) {
    if (f.Len < 0) Raise<EStreamError>(fmt::format("Invalid fragment length {}", f.Len));
    const uint32_t sectors = f.LBA - src_lba;  // unsigned on purpose: a wrapped difference reads nothing
    AddExtent(static_cast<int64_t>(sectors) * DISC_SECTOR_SIZE, f.Len);
  }
  if (auto* cloner = dynamic_cast<IStreamClone*>(aSource_stream)) {
    FOwnedSource = cloner->clone();
    if (!FOwnedSource) Raise<EStreamError>("Cannot open a second reader of the source");
    FSource_stream = FOwnedSource.get();
  }
  Lookup();
}

TFragmented_stream::TFragmented_stream(TStream* aSource_stream, const TRange_Array& Ranges)
    : FSource_stream(aSource_stream) {
  ZEL_ASSERT(aSource_stream != nullptr, "No source stream");
  for (const auto& r : Ranges) {
    if (r.Start_Pos < 0) Raise<EStreamError>(fmt::format("Invalid fragment start {}", r.Start_Pos));
    if (!r.Empty()) AddExtent(r.Start_Pos, r.End_Pos - r.Start_Pos + 1);
  }
  Lookup();
}

void TFragmented_stream::AddExtent(int64_t orgStart, int64_t len) {
  if (len > INT64_MAX - FSize) Raise<EStreamError>("Fragmented stream too large");
  TRange_Shift s;
  // Both ends are inclusive: extents of 2048 and 100 bytes get Dst 0 to 2047 and 2048 to 2147. A
  // length of 0 gives an end one below the start, so the range holds no byte.
  s.Org = {orgStart, orgStart + len - 1};
  s.Dst = {FSize, FSize + len - 1};
  FFragments.push_back(s);
  FSize += len;
}

void TFragmented_stream::Lookup() {
  // The pointer refers into FFragments, so this runs only once the table is complete. It stays
  // null at the end of the stream, which is how Transfer knows to stop.
  FCurrent_Fragment = nullptr;
  // Dst ranges follow each other in order: the first one ending at or after the position.
  auto it = std::lower_bound(FFragments.begin(), FFragments.end(), FPos,
                             [](const TRange_Shift& s, int64_t pos) { return s.Dst.End_Pos < pos; });
  for (; it != FFragments.end(); ++it) {
    if (it->Dst.Inside(FPos)) {
      FCurrent_Fragment = &*it;
      FSource_stream->Seek(it->Org.Start_Pos + (FPos - it->Dst.Start_Pos), TSeekOrigin::soBeginning);
      return;
    }
    if (!it->Dst.Empty()) return;
  }
}

template <typename Move>
int32_t TFragmented_stream::Transfer(int32_t count, Move move) {
  int32_t total = 0;
  while (count > 0) {
    if (!FCurrent_Fragment || !FCurrent_Fragment->Dst.Inside(FPos)) Lookup();
    if (!FCurrent_Fragment) break;
    // With Dst 0 to 2047 and FPos 2000, a request for 100 bytes first moves 48, then Lookup
    // switches to the next fragment for the other 52.
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, FCurrent_Fragment->Dst.End_Pos - FPos + 1));
    if (n <= 0) break;
    const int32_t got = move(total, n);
    if (got <= 0) break;
    FPos += got;
    total += got;
    // A short move ends the loop instead of being retried; the caller gets the bytes moved so far.
    if (got < n) break;
    count -= got;
  }
  return total;
}

int32_t TFragmented_stream::Read(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  return Transfer(count, [&](int32_t at, int32_t n) { return FSource_stream->Read(p + at, n); });
}

int32_t TFragmented_stream::Write(const void* buffer, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  return Transfer(count, [&](int32_t at, int32_t n) { return FSource_stream->Write(p + at, n); });
}

int64_t TFragmented_stream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = 0;
  SeekTarget(offset, origin, FPos, FSize, pos);  // saturated, then clamped to the data
  FPos = std::clamp<int64_t>(pos, 0, FSize);
  Lookup();
  return FPos;
}

void TFragmented_stream::SetSize(int64_t newSize) {
  if (FFragments.size() != 1 || newSize < 0)
    Raise<EStreamError>("Only a stream of one fragment can change its size");
  TRange_Shift& f = FFragments.front();
  // Only the mapping changes and the source keeps its size; growing exposes the source bytes that
  // follow the extent.
  f.Org.End_Pos = f.Org.Start_Pos + newSize - 1;
  f.Dst.End_Pos = newSize - 1;
  FSize = newSize;
  FPos = std::min(FPos, FSize);
  Lookup();
}

}  // namespace zel
