#include "streams/leading_id3v2_tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zel {

namespace {

constexpr int kTagHeader = 10;                // bytes of a tag's header, and of its footer
constexpr int64_t kWindow = 64 << 10;         // bytes read at once
constexpr uint32_t kMaxFrameSize = 1u << 28;  // FFmpeg's reader stops at a larger frame

// Reads the stream through a window: the walk's reads are small and mostly close together.
class TWindowReader {
 public:
  TWindowReader(TStream& s, const std::function<bool()>& stopped)
      : FStream(s), FStopped(stopped), FSize(std::max<int64_t>(s.GetSize(), 0)) {}
  int64_t Size() const { return FSize; }

  // The n bytes at pos into out (n at most kTagHeader); false when the stream ends first.
  bool Read(int64_t pos, uint8_t* out, int n) {
    if (pos < 0 || pos > FSize || n > FSize - pos) return false;
    if (pos < FStart || pos + n > FStart + int64_t(FBuffer.size())) {
      if (FStopped && FStopped()) return false;
      FBuffer.resize(size_t(std::min(kWindow, FSize - pos)));
      FStart = pos;
      size_t got = 0;
      if (FStream.Seek(pos, TSeekOrigin::soBeginning) == pos)
        while (got < FBuffer.size()) {
          const int32_t r = FStream.Read(FBuffer.data() + got, int32_t(FBuffer.size() - got));
          if (r <= 0) break;
          got += size_t(r);
        }
      FBuffer.resize(got);
      if (int64_t(got) < n) return false;
    }
    std::memcpy(out, FBuffer.data() + (pos - FStart), size_t(n));
    return true;
  }

 private:
  TStream& FStream;
  const std::function<bool()>& FStopped;
  const int64_t FSize;
  std::vector<uint8_t> FBuffer;
  int64_t FStart = 0;  // stream position of FBuffer[0]
};

uint32_t BigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Four bytes of seven bits each, the eighth ignored, as FFmpeg reads them.
uint32_t SevenBits(const uint8_t* p) {
  return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
         (p[3] & 0x7F);
}

// A 32-bit value read as synch-safe, its top bits of each byte dropped.
uint32_t AsSynchSafe(uint32_t v) {
  return (v & 0x7F) | ((v & 0x7F00) >> 1) | ((v & 0x7F0000) >> 2) | ((v & 0x7F000000) >> 3);
}

// The header FFmpeg takes for an ID3v2 tag's: "ID3", no 0xFF version or revision, a
// synch-safe size.
bool IsTagHeader(const uint8_t* h) {
  return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
         ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

// Whether the four bytes at pos could begin the next frame (an ID of capitals and digits, or
// padding); FFmpeg's test of which size a version-2.4 frame was written with.
bool FrameMayStartAt(TWindowReader& in, int64_t pos) {
  uint8_t id[4];
  if (!in.Read(pos, id, 4)) return false;
  if (BigEndian(id, 4) == 0) return true;
  return std::all_of(id, id + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// A tag's frames as FFmpeg's reader finds them.
struct TFrameArea {
  bool Readable = false;  // FFmpeg reads the frames of the tag (and then counts its footer)
  int64_t Start = 0;      // the first frame's header
  int64_t Size = 0;       // bytes from Start to the end of the tag's frames
};

// The frames of the tag whose header h lies at pos: version 2 without compression, or version
// 3 or 4 with an extended header that fits.
TFrameArea FramesOf(TWindowReader& in, const uint8_t* h, int64_t pos) {
  TFrameArea area;
  const int version = h[3];
  const uint8_t flags = h[5];
  area.Start = pos + kTagHeader;
  area.Size = SevenBits(h + 6);
  if (version == 2) {
    area.Readable = !(flags & 0x40);  // compressed: skipped whole
    return area;
  }
  if (version != 3 && version != 4) return area;
  if (flags & 0x40) {
    uint8_t e[4];
    if (!in.Read(area.Start, e, 4)) return area;
    // Version 2.4 counts the size field in the size.
    const int64_t extended = int64_t(SevenBits(e)) - (version == 4 ? 4 : 0);
    if (extended < 0 || extended + 4 > area.Size) return area;
    area.Start += 4 + extended;
    area.Size -= 4 + extended;
  }
  area.Readable = true;
  return area;
}

// Counts the frames of an area, at most limit, and keeps the largest in largest (bytes as
// FFmpeg would hold them); stops where FFmpeg's reader stops.
int CountFrames(TWindowReader& in, const TFrameArea& area, int version, int limit, int64_t& largest) {
  const int header = version == 2 ? 6 : 10;
  int64_t pos = area.Start;
  int64_t left = area.Size;
  int counted = 0;
  uint8_t fh[10];
  while (counted < limit && left >= header && in.Read(pos, fh, header)) {
    uint32_t size;
    if (version == 2) {
      size = BigEndian(fh + 3, 3);
    } else if (version == 3) {
      size = BigEndian(fh + 4, 4);
    } else {
      // Some writers put plain sizes in version 2.4: the reading that lands on a header wins.
      size = BigEndian(fh + 4, 4);
      if (size > 0x7F) {
        if (size < left) {
          const int64_t flags_at = pos + 8;
          if (FrameMayStartAt(in, flags_at + 2 + AsSynchSafe(size)))
            size = AsSynchSafe(size);
          else if (!FrameMayStartAt(in, flags_at + 2 + size))
            break;
        } else {
          size = AsSynchSafe(size);
        }
      }
    }
    if (size > kMaxFrameSize) break;
    left -= header + int64_t(size);
    if (left < 0) break;
    int64_t held = size;
    // Compressed (not encrypted): inflated to its data length field, or to its size.
    uint8_t length[4];
    if (version > 2 && (fh[9] & 0x0C) == 0x08 && (fh[9] & 0x01) && size >= 4 && in.Read(pos + header, length, 4))
      held = std::max<int64_t>(held, BigEndian(length, 4));
    pos += header + int64_t(size);
    if (size == 0) continue;                               // padding, or an empty frame: nothing read
    const bool encrypted = version > 2 && (fh[9] & 0x04);  // stepped over unread
    if (version > 2 && (fh[9] & 0x01) && size < 4) break;  // no room for its data length
    if (fh[0] == 0 && !encrypted) break;                   // taken for the start of the padding
    if (!encrypted) largest = std::max(largest, held);
    ++counted;
  }
  return counted;
}

}  // namespace

TLeadingID3v2Tags WalkLeadingID3v2Tags(TStream& S, const std::function<bool()>& stopped) {
  TLeadingID3v2Tags run;
  TWindowReader in(S, stopped);
  int64_t pos = 0;
  uint8_t h[kTagHeader];
  while (in.Read(pos, h, kTagHeader) && IsTagHeader(h)) {
    const TFrameArea area = FramesOf(in, h, pos);
    const int version = h[3];
    if (area.Readable && run.Frames <= kMaxTagFrames)
      run.Frames += CountFrames(in, area, version, kMaxTagFrames + 1 - run.Frames, run.LargestFrame);
    // The next tag is looked for past this one's size, and past its footer when it was read.
    pos += kTagHeader + int64_t(SevenBits(h + 6));
    if (area.Readable && version == 4 && (h[5] & 0x10)) pos += kTagHeader;
    ++run.Tags;
    run.End = std::min(pos, in.Size());
  }
  S.Seek(0, TSeekOrigin::soBeginning);
  return run;
}

}  // namespace zel
