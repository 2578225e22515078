/*
 * Collects stream identifiers and a DSI count by hopping from header to header. TPackCursor keeps
 * a 64 KB window over the stream; scan_vob_packs reads a four-byte start code through it, then
 * just enough header bytes to know how far to jump. A jump moves the position alone, so the stream
 * is read again only when the next header lies outside the window.
 */
#include "dvd/vob_pack_scanner.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "streams/file_cluster_stream.h"

namespace zel {

namespace {

constexpr int64_t kSector = 2048;
constexpr int32_t kChunk = 65536;  // bytes read from the stream at a time

// Reads the stream forwards through a window; skipping never reads.
class TPackCursor {
 public:
  TPackCursor(TStream& stream, int64_t start) : FStream(stream), FPos(start), FBase(start) {}
  int64_t Pos() const { return FPos; }
  void Skip(int64_t n) { FPos += n; }
  // n bytes (n <= 4) big-endian at the position, moving past them; false on a short read.
  bool Read(int n, uint32_t& value) {
    if (!Fill(n)) return false;
    value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | FBuf[size_t(FPos - FBase + i)];
    FPos += n;
    return true;
  }

 private:
  // The window restarts at the position itself, so a value straddling the old end is read whole
  // from the new window. A short read shrinks the buffer to what arrived, and fewer than n bytes
  // is a failure.
  bool Fill(int n) {
    if (FPos >= FBase && FPos + n <= FBase + int64_t(FBuf.size())) return true;
    FBase = FPos;
    FBuf.assign(size_t(kChunk), 0);
    if (FStream.Seek(FPos, TSeekOrigin::soBeginning) != FPos) return false;
    const int32_t got = FStream.Read(FBuf.data(), kChunk);
    FBuf.resize(size_t(std::max(got, 0)));
    return int(FBuf.size()) >= n;
  }

  TStream& FStream;
  int64_t FPos, FBase;
  std::vector<uint8_t> FBuf;
};

}  // namespace

int scan_vob_packs(TStream& stream, TStringList& result, int navLimit, int sectorCount) {
  auto* cluster = dynamic_cast<TFileClusterStream*>(&stream);
  // Rounds down to a sector start: position 5000 becomes 4096.
  const int64_t start = stream.GetPosition() / kSector * kSector;
  const int64_t end = std::min(start + int64_t{std::max(sectorCount, 0)} * kSector, stream.GetSize());
  int limit = std::max(navLimit, 1);
  int count = 0;
  std::vector<uint32_t> seen;
  auto record = [&](uint32_t id) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
    result.Add(std::to_string(seen.size()) + "=" + std::to_string(id));
    seen.push_back(id);
  };
  TPackCursor in(stream, start);
  auto failed = [&] {
    if (cluster && !cluster->Corrupted()) cluster->SetCorrupted(true);
    result.Clear();
    return -1;
  };
  uint32_t code = 0, v = 0;
  while (in.Pos() < end) {
    if ((cluster && cluster->Corrupted()) || !in.Read(4, code)) return failed();
    if (code == 0) return count;
    if (code == 0x1BA) {
      in.Skip(9);
      if (!in.Read(1, v)) return failed();
      // The low three bits of the pack header's 14th byte count the stuffing bytes behind it.
      in.Skip(v & 7);
    } else if (code == 0x1BB || code == 0x1BE) {
      if (!in.Read(2, v)) return failed();
      in.Skip(v);
    } else if (code == 0x1BD) {
      uint32_t length = 0, h = 0, sub = 0;
      if (!in.Read(2, length)) return failed();
      in.Skip(2);
      if (!in.Read(1, h)) return failed();
      in.Skip(h);
      if (!in.Read(1, sub)) return failed();
      record(sub);
      // length counts from behind its own field, and h + 4 of those bytes are consumed by now.
      // With length 2028 and h 5, 2019 remain.
      in.Skip(uint16_t(length - h - 4));
    } else if (code == 0x1BF) {
      uint32_t length = 0, sub = 0;
      if (!in.Read(2, length) || !in.Read(1, sub)) return failed();
      in.Skip(uint16_t(length - 1));
      if (sub == 1) {
        ++count;
        // With navLimit 1 the first DSI packet leaves limit at 0 and the second takes it to -1, so
        // 2 is answered.
        if (--limit < 0) return count;
      }
    } else if (code >= 0x1C0 && code <= 0x1C7) {
      if (!in.Read(2, v)) return failed();
      in.Skip(v);
      record(code & 0x1FF);
    } else if (code == 0x1E0) {
      if (!in.Read(2, v)) return failed();
      in.Skip(v);
      record(0xE0);
    } else {
      in.Skip(-3);  // the search for a start code goes on one byte further
    }
  }
  return count;
}

}  // namespace zel
