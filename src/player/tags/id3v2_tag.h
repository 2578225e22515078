#pragma once
// ID3v2.2, ID3v2.3 and ID3v2.4 tags at the start of a file.
//
// Sizes read from the file are clamped to the bytes that exist: the tag to the file, a frame
// to the rest of the tag, a compressed frame to what inflate produced and at most
// kMaxFrameData, the frames to kMaxTagFrames. A damaged frame ends the frame loop; the frames read before it
// stay, and the block keeps the damage as its fault (the classes in id3_error.h, or EReadError).

#include <cstdint>
#include <vector>

#include "player/tags/base_tag_collection.h"
#include "streams/leading_id3v2_tags.h"

namespace zel {

// The largest decompressed frame this reader makes, whatever the frame declares.
constexpr size_t kMaxFrameData = 16u << 20;
// A block reads at most kMaxTagFrames frames (the bound past which FFmpeg is kept from the
// tags too): a tag of tiny frames by the hundred thousand would cost memory and time at every
// look at the item's tags. The rest are not read, and the block keeps that as its fault
// (EID3Error).

class TID3V2Tag : public TBaseTagCollection {
 public:
  TID3V2Tag(TTaggedMedia* parent, TTagClass cls, int version)
      : TBaseTagCollection(parent, cls), FVersion(version) {}
  // Seeks to 0 and reads the tag; false when the stream starts with no tag of this version.
  bool parse(TStream& S) override;

 private:
  void ParseV23Frames(const std::vector<uint8_t>& body, size_t pos);
  void ParseV24Frames(const std::vector<uint8_t>& body, size_t pos, bool unsynchronised);
  // Steps of the frame loops that note the damage they meet as the block's fault (fh: the
  // frame's header): a frame size clamped to the rest of the tag; whether the optional fields
  // of the flags fit the frame; InflateCapped.
  size_t ClampFrameSize(const uint8_t* fh, size_t declared, size_t rest);
  bool FitsOptions(const uint8_t* fh, size_t opt, size_t size);
  bool Inflate(const uint8_t* fh, const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>& out);
  // Whether the block may take one more frame; at the bound, notes the fault.
  bool RoomForFrame(const uint8_t* fh);
  int FVersion;         // 2, 3 or 4
  int FFramesRead = 0;  // by the current parse
};

class TID3V22Tag : public TID3V2Tag {
 public:
  explicit TID3V22Tag(TTaggedMedia* parent);
  static TTagClass Class();
};
class TID3V23Tag : public TID3V2Tag {
 public:
  explicit TID3V23Tag(TTaggedMedia* parent);
  static TTagClass Class();
};
class TID3V24Tag : public TID3V2Tag {
 public:
  explicit TID3V24Tag(TTaggedMedia* parent);
  static TTagClass Class();
};

// Drops every 0x00 that directly follows 0xFF.
std::vector<uint8_t> RemoveUnsynchronisation(const uint8_t* p, size_t n);
// Four bytes of seven bits each, most significant first; bit 7 of each byte is ignored.
uint32_t SynchSafe(const uint8_t* p);
// Inflates a zlib stream into at most limit bytes; false when the stream is damaged before
// anything could be produced.
bool InflateCapped(const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>& out);

// Registers the ID3 block classes: version 2.4, 2.3, 2.2, then version 1, so that a file's
// ID3v2 block comes before its ID3v1 block. Part of the start-up sequence.
void RegisterId3TagClasses();

}  // namespace zel
