#include "ffmpeg/pes_reader.h"

#include <algorithm>
#include <array>

#include "ffmpeg/loader.h"
#include "foundation/rtl/stream.h"

namespace zel {

namespace {

// Where the bytes come from; read answers the bytes actually read.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual int read(uint8_t* buf, int n) = 0;

  bool read_exact(uint8_t* buf, int n) { return n <= 0 || read(buf, n) == n; }
  bool skip(int n) {
    std::array<uint8_t, 4096> scratch;
    while (n > 0) {
      int chunk = std::min<int>(n, static_cast<int>(scratch.size()));
      if (read(scratch.data(), chunk) != chunk) return false;
      n -= chunk;
    }
    return true;
  }
  bool byte(uint8_t& b) { return read(&b, 1) == 1; }
  bool be16(int& v) {
    uint8_t b[2];
    if (!read_exact(b, 2)) return false;
    v = (b[0] << 8) | b[1];
    return true;
  }
};

class TAvioSource : public TByteSource {
 public:
  explicit TAvioSource(AVIOContext* pb) : FPb(pb) {}
  int read(uint8_t* buf, int n) override {
    if (!FPb || !avformat().avio_read) return 0;
    int r = avformat().avio_read(FPb, buf, n);
    return r < 0 ? 0 : r;
  }

 private:
  AVIOContext* FPb;
};

class TStreamSource : public TByteSource {
 public:
  explicit TStreamSource(TStream& s) : FStream(s) {}
  int read(uint8_t* buf, int n) override {
    int total = 0;
    while (total < n) {
      int r = FStream.Read(buf + total, n - total);
      if (r <= 0) break;
      total += r;
    }
    return total;
  }

 private:
  TStream& FStream;
};

constexpr uint32_t kPackHeader = 0x1BA;
constexpr uint32_t kSystemHeader = 0x1BB;
constexpr uint32_t kProgramEnd = 0x1B9;
constexpr uint32_t kPrivateStream1 = 0x1BD;

bool IsServed(uint32_t code) {
  return code == kPrivateStream1 || (code >= 0x1C0 && code <= 0x1C7) || code == 0x1E0;
}
// Stream ids of packets that carry a 16-bit length (0xBB system header included).
bool HasLength(uint32_t code) {
  return code >= kSystemHeader && code <= 0x1FF;
}

int ReadPes(TPesHeader& h, TByteSource& src) {
  h.pts = h.dts = AV_NOPTS_VALUE;
  h.payload_size = 0;
  h.startcode = 0;
  int64_t count = 0;
  uint32_t window = 0;
  int have = 0;  // bytes of window read and not yet judged
  for (;;) {
    while (have < 4) {
      uint8_t b;
      if (!src.byte(b)) return 0;
      window = (window << 8) | b;
      ++have;
      ++count;
    }
    // The count covers the run of known headers that ends at the packet: it restarts after
    // anything unknown, so the caller finds where that run began.
    if ((window & 0xFFFFFF00) != 0x00000100) {
      have = 3;  // a stray byte: look again one byte further
      count = 3;
      continue;
    }
    const uint32_t code = window;
    h.startcode = code;
    have = 0;
    window = 0;
    if (code == kPackHeader) {
      uint8_t first;
      if (!src.byte(first)) return 0;
      if ((first & 0xC0) == 0x40) {  // MPEG-2: 10 bytes, the last one giving the stuffing
        uint8_t rest[9];
        if (!src.read_exact(rest, 9)) return 0;
        int stuffing = rest[8] & 7;
        if (!src.skip(stuffing)) return 0;
        count += 10 + stuffing;
      } else if ((first & 0xF0) == 0x20) {  // MPEG-1: 8 bytes
        if (!src.skip(7)) return 0;
        count += 8;
      } else {
        window = first;  // not a pack header after all: resynchronise from this byte
        have = 1;
        count = 1;
      }
      continue;
    }
    if (code == kProgramEnd || !HasLength(code)) {  // end code, elementary start codes: search on
      count = 0;
      continue;
    }
    int length;
    if (!src.be16(length)) return 0;
    count += 2;
    if (!IsServed(code)) {
      if (!src.skip(length)) return 0;
      count += length;
      continue;
    }
    if (length < 3) {  // too short for a PES header: passed over
      if (!src.skip(length)) return 0;
      count += length;
      continue;
    }
    h.payload_size = length;
    uint8_t marker;
    if (!src.byte(marker)) return 0;
    if ((marker & 0xC0) != 0x80) {
      h.payload_size = length - 1;  // an MPEG-1 packet: its remaining bytes, for skipping
      return PES_UNSUPPORTED;
    }
    uint8_t flags, header_len;
    if (!src.byte(flags) || !src.byte(header_len)) return 0;
    count += 3;
    int consumed = 0;
    uint8_t ts[10];
    const int pts_flags = flags >> 6;
    if (pts_flags == 2 && header_len >= 5) {
      if (!src.read_exact(ts, 5)) return 0;
      h.pts = pts33_from_bytes(ts);
      consumed = 5;
    } else if (pts_flags == 3 && header_len >= 10) {
      if (!src.read_exact(ts, 10)) return 0;
      h.pts = pts33_from_bytes(ts);
      h.dts = pts33_from_bytes(ts + 5);
      consumed = 10;
    } else if (pts_flags == 3 && header_len >= 5) {
      if (!src.read_exact(ts, 5)) return 0;
      h.pts = pts33_from_bytes(ts);
      consumed = 5;
    }
    if (!src.skip(header_len - consumed)) return 0;
    count += header_len;
    // The header may claim more than the packet holds: nothing is left then.
    h.payload_size = std::max(0, length - (header_len + 3));
    return static_cast<int>(std::min<int64_t>(count, INT32_MAX));
  }
}

}  // namespace

int64_t pts33_from_bytes(const uint8_t b[5]) {
  return (static_cast<int64_t>(b[0] & 0x0E) << 29) + (static_cast<int64_t>(b[1]) << 22) +
         (static_cast<int64_t>(b[2] & 0xFE) << 14) + (static_cast<int64_t>(b[3]) << 7) + (b[4] >> 1);
}

int64_t read_pts33(AVIOContext* pb) {
  TAvioSource src(pb);
  uint8_t b[5];
  if (!src.read_exact(b, 5)) return AV_NOPTS_VALUE;
  return pts33_from_bytes(b);
}

int read_pes_header(TPesHeader& header, AVIOContext* pb) {
  TAvioSource src(pb);
  return ReadPes(header, src);
}

int read_pes_header(TPesHeader& header, TStream& stream) {
  TStreamSource src(stream);
  return ReadPes(header, src);
}

}  // namespace zel
