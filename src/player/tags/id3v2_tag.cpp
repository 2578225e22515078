#include "player/tags/id3v2_tag.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "player/tags/id3_error.h"
#include "player/tags/id3v1_tag.h"
#include "player/tags/id3v2_frame.h"
#include "player/tags/tagged_media.h"

namespace zel {

namespace {

constexpr int64_t kHeader = 10;  // bytes of the tag header and of a frame header

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The block size of an ID3v2 header of this version at the stream's position, clamped to the
// stream; 0 when there is none. Leaves the position where it found it.
int64_t ProbeVersion(TStream& S, int version) {
  const int64_t pos = S.GetPosition();
  uint8_t h[kHeader];
  int64_t result = 0;
  if (S.Read(h, kHeader) == kHeader && std::memcmp(h, "ID3", 3) == 0 && h[3] == version) {
    result = SynchSafe(h + 6) + kHeader + (version == 4 && (h[5] & 0x10) ? kHeader : 0);
    result = std::min(result, S.GetSize() - pos);
  }
  S.Seek(pos, TSeekOrigin::soBeginning);
  return result;
}

template <typename T, int V>
constexpr TTagClassInfo MakeClass(const char* name) {
  return {name, false, [](TStream& S) { return ProbeVersion(S, V); },
          [](TTaggedMedia* m) -> std::shared_ptr<TBaseTagCollection> { return std::make_shared<T>(m); }};
}
constexpr TTagClassInfo kV22 = MakeClass<TID3V22Tag, 2>("ID3 V2.2");
constexpr TTagClassInfo kV23 = MakeClass<TID3V23Tag, 3>("ID3 V2.3");
constexpr TTagClassInfo kV24 = MakeClass<TID3V24Tag, 4>("ID3 V2.4");

// The four characters of a frame header's ID (checked to be letters and digits).
std::string FrameId(const uint8_t* fh) {
  return std::string(reinterpret_cast<const char*>(fh), 4);
}

// Reads up to n bytes from the stream's position; fewer when the stream ends first.
std::vector<uint8_t> ReadUpTo(TStream& S, int64_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(n, 0)));
  size_t got = 0;
  while (got < out.size()) {
    int32_t step = static_cast<int32_t>(std::min<size_t>(out.size() - got, 1 << 20));
    int32_t r = S.Read(out.data() + got, step);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

// The bytes of a tag's frames: a stretch of the file, read as the frames need it and stepped
// over where they are not wanted, or the first bytes of a tag unsynchronised whole, read into
// memory and de-unsynchronised as the frames are read, so that each byte read keeps its place
// in the file.
class TFrameSource {
 public:
  TFrameSource(TStream& s, int64_t start, int64_t size) : FStream(&s), FPos(start), FEnd(start + size) {}
  // The stored bytes of an unsynchronised tag from start in the file, and the bytes of the tag
  // past them, not read.
  TFrameSource(std::vector<uint8_t> stored, int64_t start, int64_t beyond)
      : FStored(std::move(stored)), FStart(start), FPos(0), FEnd(0), FBeyond(beyond) {
    for (size_t i = 0; i < FStored.size(); ++i) FEnd += Added(i) ? 0 : 1;
  }
  bool Unsynchronised() const { return !FStream; }
  // Bytes left; unsynchronised, those read and those of the tag past them, at most.
  int64_t Left() const { return FEnd - FPos + FBeyond; }
  // The position in the file: of the next byte, or unsynchronised, past the bytes of the last
  // read or step (the end of the tag once a step went past the bytes read).
  int64_t FileOffset() const { return FStream ? FPos : FStart + int64_t(FAt) + FPast; }
  // Unsynchronised: the stored bytes the last read came from, and where they lie in the file.
  const uint8_t* LastStored() const { return FStored.data() + FLastStored; }
  size_t LastStoredSize() const { return FAt - FLastStored; }
  int64_t LastStoredOffset() const { return FStart + int64_t(FLastStored); }
  // The next n bytes (at most Left()) into out; false when the bytes end first.
  bool Read(size_t n, std::vector<uint8_t>& out) {
    n = size_t(std::min<int64_t>(int64_t(n), Left()));
    if (!FStream) {
      out.clear();
      while (FAt < FStored.size() && Added(FAt)) ++FAt;
      FLastStored = FAt;
      for (; out.size() < n && FAt < FStored.size(); ++FAt)
        if (!Added(FAt)) out.push_back(FStored[FAt]);
      FPos += int64_t(out.size());
      return out.size() == n;
    }
    if (FStream->Seek(FPos, TSeekOrigin::soBeginning) != FPos) return false;
    out = ReadUpTo(*FStream, int64_t(n));
    FPos += int64_t(out.size());
    return out.size() == n;
  }
  void Skip(int64_t n) {
    n = std::clamp<int64_t>(n, 0, Left());
    if (FStream) {
      FPos += n;
      return;
    }
    if (n > FEnd - FPos) {
      // Past the bytes read: the tag's bytes end here for the frames.
      FAt = FStored.size();
      FPast = FBeyond;
      FPos = FEnd;
      FBeyond = 0;
      return;
    }
    for (int64_t made = 0; made < n; ++FAt)
      if (!Added(FAt)) ++made;
    FPos += n;
  }

 private:
  bool Added(size_t i) const { return UnsynchronisationZero(FStored.data(), i); }
  TStream* FStream = nullptr;
  std::vector<uint8_t> FStored;
  int64_t FStart = 0;      // where FStored[0] lies in the file
  size_t FAt = 0;          // index in FStored of the next stored byte
  size_t FLastStored = 0;  // index in FStored where the last read began
  int64_t FPos, FEnd;      // unsynchronised: counted in de-unsynchronised bytes of FStored
  int64_t FBeyond = 0;     // bytes of the tag past FStored, not read
  int64_t FPast = 0;       // of those, stepped over
};

uint32_t SynchSafe(const uint8_t* p) {
  return (uint32_t{p[0] & 0x7Fu} << 21) | (uint32_t{p[1] & 0x7Fu} << 14) | (uint32_t{p[2] & 0x7Fu} << 7) |
         (p[3] & 0x7Fu);
}

std::vector<uint8_t> RemoveUnsynchronisation(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!UnsynchronisationZero(p, i)) out.push_back(p[i]);
  return out;
}

bool InflateCapped(const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>& out) {
  out.assign(std::min(limit, kMaxFrameRead), 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(p);
  z.avail_in = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = out.empty() ? Z_BUF_ERROR : inflate(&z, Z_FINISH);
  size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  out.resize(produced);
  // A stream that ends early or runs past the limit keeps what it produced.
  return rc == Z_STREAM_END || produced > 0;
}

TID3V22Tag::TID3V22Tag(TTaggedMedia* parent) : TID3V2Tag(parent, &kV22, 2) {}
TID3V23Tag::TID3V23Tag(TTaggedMedia* parent) : TID3V2Tag(parent, &kV23, 3) {}
TID3V24Tag::TID3V24Tag(TTaggedMedia* parent) : TID3V2Tag(parent, &kV24, 4) {}
TTagClass TID3V22Tag::Class() {
  return &kV22;
}
TTagClass TID3V23Tag::Class() {
  return &kV23;
}
TTagClass TID3V24Tag::Class() {
  return &kV24;
}

bool TID3V2Tag::parse(TStream& S) {
  uint8_t h[kHeader];
  if (S.Seek(0, TSeekOrigin::soBeginning) != 0 || S.Read(h, kHeader) != kHeader ||
      std::memcmp(h, "ID3", 3) != 0 || h[3] != FVersion)
    return false;
  const int64_t declared = SynchSafe(h + 6);
  FFramesRead = 0;
  FDataRead = 0;
  Fstart = 0;
  Fsize = declared + kHeader + (FVersion == 4 && (h[5] & 0x10) ? kHeader : 0);
  // The tag ends where the file does, whatever its header says.
  const int64_t file = S.GetSize();
  if (Fsize > file)
    SetFault<EReadError>("The ID3v2 tag runs past the end of the file: " + std::to_string(Fsize) +
                         " bytes declared, " + std::to_string(file) + " in the file");
  Fsize = std::min(Fsize, file);
  if (FVersion == 2) return true;  // frames of version 2.2 are not read
  const int64_t body = std::min(declared, file - kHeader);
  const bool unsynchronised = h[5] & 0x80;
  const bool extended = h[5] & 0x40;
  std::vector<uint8_t> head;
  if (FVersion == 3) {
    // Unsynchronised, the whole tag is: its frames are found in its bytes de-unsynchronised,
    // read up to the bound of a block's frames. A picture left in the file may lie past them.
    std::unique_ptr<TFrameSource> src;
    if (unsynchronised) {
      if (body > int64_t(kMaxTagData))
        SetFault<EID3Error>("The unsynchronised ID3v2 tag is read up to " + std::to_string(kMaxTagData) +
                            " of its " + std::to_string(body) + " bytes");
      std::vector<uint8_t> stored = ReadUpTo(S, std::min<int64_t>(body, kMaxTagData));
      const int64_t beyond = body - int64_t(stored.size());
      src = std::make_unique<TFrameSource>(std::move(stored), kHeader, beyond);
    } else {
      src = std::make_unique<TFrameSource>(S, kHeader, body);
    }
    // Size, two flag bytes and padding size; the CRC follows when its flag is set.
    if (extended && src->Read(10, head)) src->Skip(head.size() == 10 && (head[4] & 0x80) ? 4 : 0);
    ParseFrames(*src, false);
  } else {
    TFrameSource src(S, kHeader, body);
    // Size, count of flag bytes, flags; then the update, CRC and restriction fields.
    if (extended && src.Read(6, head) && head.size() == 6) {
      const uint8_t f = head[5];
      src.Skip((f & 0x40 ? 1 : 0) + (f & 0x20 ? 6 : 0) + (f & 0x10 ? 2 : 0));
    } else if (extended) {
      src.Skip(src.Left());
    }
    ParseFrames(src, unsynchronised);
  }
  return true;
}

void TID3V2Tag::ParseFrames(TFrameSource& src, bool unsynchronised) {
  const bool v24 = FVersion == 4;
  std::vector<uint8_t> header, read, plain, inflated;
  while (src.Left() >= kHeader) {
    if (!src.Read(kHeader, header)) {
      SetFault<EReadError>("The ID3v2 tag ends before the file does");
      break;
    }
    const uint8_t* fh = header.data();
    if (!ValidFrameId(fh)) break;  // padding, or damage
    if (!RoomForFrame(fh)) break;
    if (v24 && ((fh[4] | fh[5] | fh[6] | fh[7] | fh[8] | fh[9]) & 0x80)) {
      SetFault<EID3Error>("Frame " + FrameId(fh) + " has a header that is not valid");
      break;
    }
    const uint8_t flags = fh[9];
    // The frame ends where the tag does, whatever its header says.
    const size_t size = ClampFrameSize(fh, v24 ? SynchSafe(fh + 4) : BigEndian32(fh + 4), size_t(src.Left()));
    const size_t opt = v24 ? (flags & 0x40 ? 1 : 0) + (flags & 0x04 ? 1 : 0) + (flags & 0x01 ? 4 : 0)
                           : (flags & 0x80 ? 4 : 0) + (flags & 0x40 ? 1 : 0) + (flags & 0x20 ? 1 : 0);
    if (!FitsOptions(fh, opt, size)) break;
    std::vector<uint8_t> options;
    if (!src.Read(opt, options)) {
      SetFault<EReadError>("The ID3v2 tag ends before the file does");
      break;
    }
    const bool compressed = v24 ? flags & 0x08 : flags & 0x80;
    const bool frameUnsynchronised = v24 && (unsynchronised || (flags & 0x02));
    // Version 2.3 gives the inflated size first; version 2.4 last, with the data length flag.
    const size_t inflatedSize = !compressed                ? 0
                                : !v24                     ? BigEndian32(options.data())
                                : (flags & 0x01) ? SynchSafe(options.data() + opt - 4)
                                                           : kMaxFrameRead;
    const size_t n = size - opt;
    // A large frame is read only up to its fields; its data stays in the file.
    const size_t take = !compressed && n > kMaxFrameRead ? kFrameHeadRead : n;
    if (compressed) {
      // Refused before anything is read: what it declares is what inflate would make.
      if (n > kMaxFrameRead || inflatedSize > kMaxFrameRead) {
        SetFault<EID3Error>("Frame " + FrameId(fh) + " is not read: compressed, it declares " +
                            std::to_string(std::max(n, inflatedSize)) + " bytes, more than the " +
                            std::to_string(kMaxFrameRead) + " read of a frame");
        src.Skip(int64_t(n));
        continue;
      }
    }
    if (!RoomForData(fh, take + inflatedSize)) break;
    TFrameBody body;
    body.Offset = src.FileOffset();
    if (!src.Read(take, read)) {
      SetFault<EReadError>("The ID3v2 tag ends before the file does");
      break;
    }
    body.Bytes = read.data();
    body.Size = read.size();
    body.Unread = int64_t(n - take);
    // Unsynchronised, the head is the bytes of the file de-unsynchronised: the place of a
    // picture left in the file is found in the stored bytes, and read as they are.
    if (src.Unsynchronised()) {
      body.Offset = src.LastStoredOffset();
      body.Stored = src.LastStored();
      body.StoredSize = src.LastStoredSize();
    }
    src.Skip(int64_t(n - take));
    if (src.Unsynchronised()) body.StoredUnread = src.FileOffset() - (body.Offset + int64_t(body.StoredSize));
    if (frameUnsynchronised) {
      body.Stored = read.data();
      body.StoredSize = read.size();
      body.StoredUnread = body.Unread;
      plain = RemoveUnsynchronisation(body.Bytes, body.Size);
      body.Bytes = plain.data();
      body.Size = plain.size();
    }
    if (compressed) {
      if (!Inflate(fh, body.Bytes, body.Size, inflatedSize, inflated)) break;
      body = {inflated.data(), inflated.size()};
    }
    auto frame = CreateID3V2Frame(Fclass->tag_class, std::string_view(reinterpret_cast<const char*>(fh), 4));
    frame->parse(body);
    // Version 2.3 drops frames with neither value nor extra lines, data or not.
    if (!frame->raw_value().empty() || !frame->extra().Empty() ||
        (v24 && (frame->data_size() > 0 || frame->data_place().Size > 0)))
      Add(frame);
  }
}

size_t TID3V2Tag::ClampFrameSize(const uint8_t* fh, size_t declared, size_t rest) {
  if (declared <= rest) return declared;
  SetFault<EReadError>("Frame " + FrameId(fh) + " runs past the end of the tag: " + std::to_string(declared) +
                       " bytes declared, " + std::to_string(rest) + " left");
  return rest;
}

bool TID3V2Tag::RoomForFrame(const uint8_t* fh) {
  if (FFramesRead < kMaxTagFrames) {
    ++FFramesRead;
    return true;
  }
  SetFault<EID3Error>("Frame " + FrameId(fh) + " and those after it are not read: the tag holds more than " +
                      std::to_string(kMaxTagFrames) + " frames");
  return false;
}

bool TID3V2Tag::RoomForData(const uint8_t* fh, size_t n) {
  if (FDataRead + n <= kMaxTagData) {
    FDataRead += n;
    return true;
  }
  SetFault<EID3Error>("Frame " + FrameId(fh) + " and those after it are not read: the tag's frames take more than " +
                      std::to_string(kMaxTagData) + " bytes");
  return false;
}

bool TID3V2Tag::FitsOptions(const uint8_t* fh, size_t opt, size_t size) {
  if (opt <= size) return true;
  SetFault<EReadError>("Frame " + FrameId(fh) + " is shorter than the fields its flags announce");
  return false;
}

bool TID3V2Tag::Inflate(const uint8_t* fh, const uint8_t* p, size_t n, size_t limit,
                        std::vector<uint8_t>& out) {
  if (InflateCapped(p, n, limit, out)) return true;
  SetFault<EDecompressionError>("Frame " + FrameId(fh) + " does not inflate");
  return false;
}

void RegisterId3TagClasses() {
  RegisterTagClass(TID3V24Tag::Class());
  RegisterTagClass(TID3V23Tag::Class());
  RegisterTagClass(TID3V22Tag::Class());
  RegisterTagClass(TID3V1Tag::Class());
}

}  // namespace zel
