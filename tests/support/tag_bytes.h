#pragma once
// Builders of tag bytes for the tests: ID3v2 frames and tags, ID3v1 blocks, and a parse of
// bytes through the registered classes.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "player/tags/id3v2_tag.h"
#include "player/tags/tagged_media.h"

namespace zel_test {

using Bytes = std::string;

inline Bytes Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline Bytes Safe32(uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// A version-2.2 frame: three-letter ID, 24-bit big-endian size.
inline Bytes Frame22(const Bytes& id, const Bytes& body) {
  return id + Be32(uint32_t(body.size())).substr(1) + body;
}
// A version-2.3 frame: ID, big-endian size, flags.
inline Bytes Frame23(const Bytes& id, const Bytes& body, uint8_t flags = 0) {
  return id + Be32(uint32_t(body.size())) + Bytes{char(0), char(flags)} + body;
}
// A version-2.4 frame: ID, synch-safe size, flags.
inline Bytes Frame24(const Bytes& id, const Bytes& body, uint8_t flags = 0) {
  return id + Safe32(uint32_t(body.size())) + Bytes{char(0), char(flags)} + body;
}
inline Bytes Tag(int version, const Bytes& body, uint8_t flags = 0) {
  return Bytes("ID3") + char(version) + char(0) + char(flags) + Safe32(uint32_t(body.size())) + body;
}
// The bytes unsynchronised as a tag writer stores them: a 0x00 after each 0xFF that a zero, a
// byte from 0xE0 on, or the end follows.
inline Bytes Unsynchronise(const Bytes& plain) {
  Bytes out;
  out.reserve(plain.size() + plain.size() / 64);
  for (size_t i = 0; i < plain.size(); ++i) {
    out += plain[i];
    if (uint8_t(plain[i]) == 0xFF &&
        (i + 1 == plain.size() || plain[i + 1] == 0 || uint8_t(plain[i + 1]) >= 0xE0))
      out += '\0';
  }
  return out;
}
inline Bytes Zlib(const Bytes& plain) {
  uLongf n = compressBound(plain.size());
  Bytes out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
           plain.size());
  out.resize(n);
  return out;
}
// A text field padded with zeros to its width.
inline Bytes Pad(const Bytes& s, size_t width, char fill = '\0') {
  Bytes r = s.substr(0, width);
  r.resize(width, fill);
  return r;
}
// An ID3v1.1 block.
inline Bytes V1(const Bytes& title, const Bytes& artist, uint8_t track, uint8_t genre) {
  Bytes comment = Pad("note", 28) + char(0) + char(track);
  return "TAG" + Pad(title, 30) + Pad(artist, 30) + Pad("Album", 30) + "2001" + comment + char(genre);
}

// A file of Size bytes that holds the given pieces at their offsets and zeros elsewhere (the
// holes of a sparse file), without taking the memory; counts the bytes read from it.
class THoledStream : public zel::TStream {
 public:
  struct TPiece {
    int64_t At;
    Bytes Data;
  };
  THoledStream(std::vector<TPiece> pieces, int64_t size) : FPieces(std::move(pieces)), FSize(size) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::clamp<int64_t>(std::min<int64_t>(count, FSize - FPos), 0, INT32_MAX);
    auto* out = static_cast<char*>(buffer);
    std::fill(out, out + n, '\0');
    for (const TPiece& p : FPieces) {
      const int64_t from = std::max(FPos, p.At), to = std::min(FPos + n, p.At + int64_t(p.Data.size()));
      if (from < to)
        std::copy(p.Data.begin() + (from - p.At), p.Data.begin() + (to - p.At), out + (from - FPos));
    }
    FPos += n;
    BytesRead += n;
    return int32_t(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, zel::TSeekOrigin origin) override {
    int64_t target = 0;
    if (!zel::SeekTarget(offset, origin, FPos, FSize, target) || target < 0) return -1;
    return FPos = target;
  }
  int64_t GetSize() override { return FSize; }
  int64_t BytesRead = 0;

 private:
  std::vector<TPiece> FPieces;
  int64_t FSize;
  int64_t FPos = 0;
};

inline std::unique_ptr<zel::TTaggedMedia> ParseBytes(const Bytes& bytes, int* count = nullptr) {
  zel::RegisterId3TagClasses();
  auto media = std::make_unique<zel::TTaggedMedia>();
  zel::TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  int n = media->parse(s);
  if (count) *count = n;
  return media;
}

// The first frame matching name, or null.
inline std::shared_ptr<zel::ITagFrame> Find(const zel::TTaggedMedia& m, const std::string& name) {
  std::shared_ptr<zel::ITagFrame> f;
  m.find(name, f);
  return f;
}

inline std::vector<std::string> Lines(const zel::TStringList& list) {
  return list.ToVector();
}

// An MP3 file of a title and a length ("TLEN", milliseconds) in its tags; the audio does not
// matter, as nothing plays it. Its path.
inline std::string TaggedSong(const std::filesystem::path& path, const std::string& title, int lengthMs) {
  const std::string frames = Frame23("TIT2", std::string(1, '\x03') + title) +
                             Frame23("TLEN", std::string(1, '\0') + std::to_string(lengthMs));
  std::ofstream(path, std::ios::binary) << Tag(3, frames) + std::string(64, '\xFF');
  return path.string();
}

}  // namespace zel_test
