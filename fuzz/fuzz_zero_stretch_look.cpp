// Reads a sparse file of arbitrary size through the system's FFmpeg I/O context: a file of
// zeros with a few pieces of data where the bytes say, read, sought and told of packets in the
// order they say, so that stretches of zeros long enough to be judged are met, looked past
// (with or without a map of holes, on the read thread or not) and passed. Whatever the pieces,
// a read serves the file's own bytes at the positions FFmpeg tells (zeros of a stretch passed
// may stand for bytes the bounded look skipped), moves only forward and stays inside the file; a stretch told
// as passed lies inside the file and ends at data. An escaping exception, a sanitizer report
// or a trap is a fault.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/stream.h"

namespace {

using zel::TSeekOrigin;

// The pieces of data of a file otherwise of zeros: a later piece overwrites an earlier one.
struct TPiece {
  int64_t at = 0;  // bytes
  std::vector<uint8_t> bytes;
};
struct TSparseFile {
  int64_t size = 0;  // bytes
  std::vector<TPiece> pieces;
  bool holes = false;  // its map of holes is known (DataFrom answers past them)

  uint8_t At(int64_t p) const {
    uint8_t b = 0;
    for (const TPiece& c : pieces)
      if (p >= c.at && p < c.at + int64_t(c.bytes.size())) b = c.bytes[size_t(p - c.at)];
    return b;
  }
};

// Read on the read thread when one is set: it owns what it reads.
class TSparseStream : public zel::TStream {
 public:
  explicit TSparseStream(std::shared_ptr<const TSparseFile> file) : F(std::move(file)) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || FPos >= F->size) return 0;
    const int64_t n = std::min<int64_t>(count, F->size - FPos);
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size_t(n));
    for (const TPiece& c : F->pieces) {
      const int64_t from = std::max(FPos, c.at), to = std::min(FPos + n, c.at + int64_t(c.bytes.size()));
      if (from < to) std::memcpy(out + (from - FPos), c.bytes.data() + (from - c.at), size_t(to - from));
    }
    FPos += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? FPos
                                                            : F->size;
    if (offset > INT64_MAX - base && offset > 0) return -1;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    FPos = to;
    return FPos;
  }
  int64_t GetSize() override { return F->size; }
  int64_t DataFrom(int64_t offset) override {
    if (!F->holes) return offset;
    int64_t next = -1;
    for (const TPiece& c : F->pieces) {
      const int64_t end = c.at + int64_t(c.bytes.size());
      if (offset >= c.at && offset < end) return offset;
      if (c.at > offset && (next < 0 || c.at < next)) next = c.at;
    }
    return next;
  }

 private:
  std::shared_ptr<const TSparseFile> F;
  int64_t FPos = 0;
};

struct TReader {
  const uint8_t* p;
  size_t left;
  uint64_t Take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8;
      if (left > 0) {
        v |= *p++;
        --left;
      }
    }
    return v;
  }
};

// The interrupt answers once it has been asked `after` times (never: 255).
struct TInterrupt {
  int asked = 0, after = 255;
};
int Interrupted(void* opaque) {
  auto* i = static_cast<TInterrupt*>(opaque);
  return i->after != 255 && ++i->asked > i->after;
}

// Bytes: a file of up to 64 GiB, read for up to 48 MiB per input in all.
constexpr int64_t kMaxSize = int64_t(64) << 30;
constexpr int64_t kReadBudget = int64_t(48) << 20;
constexpr int kMaxPieces = 16, kMaxOps = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  static const bool loaded = [] {
    if (!load_ffmpeg(true, false)) std::abort();
    avutil().av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)loaded;
  TReader in{data, size};
  auto file = std::make_shared<TSparseFile>();
  const uint8_t flags = uint8_t(in.Take(1));
  file->holes = flags & 1;
  const bool threaded = flags & 2;
  // MiB and bytes, so that both stretches of many MiB and odd ends are met.
  const int64_t mib = int64_t(in.Take(2));
  file->size = std::min<int64_t>(mib << 20 | int64_t(in.Take(2)), kMaxSize);
  const int pieces = int(in.Take(1)) % (kMaxPieces + 1);
  for (int i = 0; i < pieces && in.left > 0 && file->size > 0; ++i) {
    TPiece c;
    c.at = int64_t(in.Take(5)) % file->size;
    const size_t n = std::min<size_t>({size_t(in.Take(1)) + 1, in.left, size_t(file->size - c.at)});
    c.bytes.assign(in.p, in.p + n);
    in.p += n;
    in.left -= n;
    file->pieces.push_back(std::move(c));
  }
  TInterrupt interrupt;
  interrupt.after = int(in.Take(1));

  std::unique_ptr<TZelIOContext> io = TZelIOContext::Create(std::make_unique<TSparseStream>(file), false);
  if (!io) std::abort();
  if (threaded) io->SetInterrupt(AVIOInterruptCB{Interrupted, &interrupt});
  AVIOContext* pb = io->pb();
  const TAvformatApi& f = avformat();
  static std::vector<uint8_t> buffer(size_t(1) << 20), expected(size_t(1) << 20);
  int64_t budget = kReadBudget;
  for (int op = 0; op < kMaxOps && in.left > 0 && budget > 0; ++op) {
    switch (in.Take(1) % 6) {
      case 0:
      case 1: {
        // Up to 48 MiB, in reads of up to 1 MiB: past a stretch's bound in one go.
        int64_t want = std::min<int64_t>(int64_t(in.Take(3)) * 3, budget);
        // At most 4096 reads an operation: small reads are many only over a short way.
        const int chunk = int(std::max<int64_t>(int64_t(in.Take(3) % buffer.size()) + 1, want / 4096 + 1));
        while (want > 0) {
          const int n = int(std::min<int64_t>(want, chunk));
          const int64_t from = zel::avio_tell(pb);
          const int r = f.avio_read(pb, buffer.data(), n);
          if (r <= 0) break;
          const int64_t to = zel::avio_tell(pb);
          if (r > n || to < from + r || to > file->size) __builtin_trap();
          TSparseStream truth(file);
          truth.Seek(to - r, TSeekOrigin::soBeginning);
          if (truth.Read(expected.data(), r) != r) __builtin_trap();
          if (std::memcmp(buffer.data(), expected.data(), size_t(r)) != 0)
            for (size_t i = 0; i < size_t(r); ++i)
              if (buffer[i] != expected[i] && buffer[i] != 0) __builtin_trap();
          want -= r;
          budget -= r;
        }
        break;
      }
      case 2:
        f.avio_seek(pb, file->size > 0 ? int64_t(in.Take(5)) % (file->size + 1) : 0, SEEK_SET);
        break;
      case 3:
        f.avio_seek(pb, int64_t(int32_t(in.Take(4))), SEEK_CUR);
        break;
      case 4:
        io->PacketServed();
        break;
      case 5: {
        int64_t from = 0, to = 0;
        if (io->TakePassedZeros(from, to) && (from < 0 || to < from || to >= file->size || file->At(to) == 0))
          __builtin_trap();
        break;
      }
    }
    const int64_t zeros = io->ZerosFrom();
    if (zeros < -1 || zeros > file->size) __builtin_trap();
  }
  return 0;
}
