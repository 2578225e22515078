#pragma once
// A file stored as extents inside a disc image, presented as one stream; and the fragment record
// with its overlap tests. Sectors are 2048 bytes.
//
// Ownership: the source stream is borrowed, except a clone made for this stream (when the
// source offers IStreamClone), which is freed with it.
// Threads: one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "streams/stream_interfaces.h"

namespace zel {

constexpr int64_t DISC_SECTOR_SIZE = 2048;

struct Tfile_fragment {
  uint32_t LBA = 0;        // first sector of the extent
  uint32_t alloc_len = 0;  // sectors covered
  int64_t Len = 0;         // bytes

  // False for this very record; else the two share at least one sector.
  bool IsOverlaping(const Tfile_fragment& FF) const;
  // Sectors both cover (0 for this very record or no overlap).
  uint32_t GetOverlapSize(const Tfile_fragment& FF) const;
  // The shared sectors as a fragment (LBA, alloc_len; Len in bytes of those sectors).
  bool GetOverlaping(const Tfile_fragment& FF, Tfile_fragment& Overlap) const;
};
using Tfile_fragments = std::vector<Tfile_fragment>;

// Any fragment of A overlaps any of B.
bool FragmentsOverlap(const Tfile_fragments& A, const Tfile_fragments& B);
// Sum of GetOverlapSize over every pair.
int64_t FragmentsOverlapSize(const Tfile_fragments& A, const Tfile_fragments& B);

class TFragmented_stream : public TStream {
 public:
  // Fragment k takes the bytes [(LBA - src_lba) * 2048, + Len) of the source (the sector
  // difference as unsigned 32-bit) and follows fragment k - 1 in this stream. A negative Len
  // raises EStreamError; so does a source offering IStreamClone whose clone cannot be opened.
  TFragmented_stream(TStream* aSource_stream, const Tfile_fragments& FF, uint32_t src_lba);
  // Each range of the source, in order, follows the previous one in this stream.
  TFragmented_stream(TStream* aSource_stream, const TRange_Array& Ranges);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // Only a stream of one fragment can change its size; others raise EStreamError.
  void SetSize(int64_t newSize) override;

  TStream* Source_stream() const { return FSource_stream; }
  const TRange_Shift_Array& Fragments() const { return FFragments; }

 private:
  void AddExtent(int64_t orgStart, int64_t len);
  void Lookup();
  template <typename Move>
  int32_t Transfer(int32_t count, Move move);

  TRange_Shift_Array FFragments;
  const TRange_Shift* FCurrent_Fragment = nullptr;  // the fragment the position lies in
  std::unique_ptr<TStream> FOwnedSource;            // the clone, when one was made
  TStream* FSource_stream;
  int64_t FPos = 0;   // bytes
  int64_t FSize = 0;  // bytes
};

}  // namespace zel
