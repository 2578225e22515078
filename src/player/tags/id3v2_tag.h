#pragma once
// ID3v2.2, ID3v2.3 and ID3v2.4 tags at the start of a file.
//
// Sizes read from the file are clamped to the bytes that exist: the tag to the file, a frame
// to the rest of the tag, the frames to kMaxTagFrames. The frames are read one by one from the
// file, never the tag whole: a frame body of up to kMaxFrameRead bytes is read whole; a larger
// one only up to kFrameHeadRead, for its fields, and the rest is stepped over (an attached
// picture keeps where its data lies, and is read only when shown). A compressed frame that
// declares more than kMaxFrameRead is not inflated. A block reads at most kMaxTagData bytes of
// frames in all. A tag unsynchronised whole (version 2.3) is read into memory up to
// kMaxTagData bytes and de-unsynchronised as its frames are read; an unsynchronised picture
// keeps where its stored bytes lie, which are de-unsynchronised when it is shown. A damaged frame ends the frame loop; the frames read before it stay, and the
// block keeps the damage as its fault (the classes in id3_error.h, or EReadError).

#include <cstdint>
#include <vector>

#include "player/tags/base_tag_collection.h"
#include "streams/leading_id3v2_tags.h"

namespace zel {

// The largest frame body read whole, compressed or once inflated.
constexpr size_t kMaxFrameRead = 1u << 20;
// The bytes read of a larger frame body: its fields before the data.
constexpr size_t kFrameHeadRead = 64u << 10;
// The most a block reads of its frames, all together: the tags of every item of a playlist
// are held as long as the item.
constexpr size_t kMaxTagData = 16u << 20;
// A block reads at most kMaxTagFrames frames (the bound past which FFmpeg is kept from the
// tags too): a tag of tiny frames by the hundred thousand would cost memory and time at every
// look at the item's tags. The rest are not read, and the block keeps that as its fault
// (EID3Error).

class TFrameSource;

class TID3V2Tag : public TBaseTagCollection {
 public:
  TID3V2Tag(TTaggedMedia* parent, TTagClass cls, int version)
      : TBaseTagCollection(parent, cls), FVersion(version) {}
  // Seeks to 0 and reads the tag; false when the stream starts with no tag of this version.
  bool parse(TStream& S) override;

 private:
  // The frames from the source's position to its end; unsynchronised: every frame of the
  // (version 2.4) tag is.
  void ParseFrames(TFrameSource& src, bool unsynchronised);
  // Steps of the frame loop that note the damage they meet as the block's fault (fh: the
  // frame's header): a frame size clamped to the rest of the tag; whether the optional fields
  // of the flags fit the frame; InflateCapped.
  size_t ClampFrameSize(const uint8_t* fh, size_t declared, size_t rest);
  bool FitsOptions(const uint8_t* fh, size_t opt, size_t size);
  bool Inflate(const uint8_t* fh, const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>& out);
  // Whether the block may take one more frame; at the bound, notes the fault.
  bool RoomForFrame(const uint8_t* fh);
  // Whether the block may read n more bytes of frames; at the bound, notes the fault.
  bool RoomForData(const uint8_t* fh, size_t n);
  int FVersion;          // 2, 3 or 4
  int FFramesRead = 0;   // by the current parse
  size_t FDataRead = 0;  // bytes of frames, by the current parse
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

// Whether p[i] is a zero that unsynchronisation added: a 0x00 that directly follows 0xFF.
inline bool UnsynchronisationZero(const uint8_t* p, size_t i) {
  return i > 0 && p[i] == 0x00 && p[i - 1] == 0xFF;
}
// Drops every 0x00 that directly follows 0xFF.
std::vector<uint8_t> RemoveUnsynchronisation(const uint8_t* p, size_t n);
// Four bytes of seven bits each, most significant first; bit 7 of each byte is ignored.
uint32_t SynchSafe(const uint8_t* p);
// Inflates a zlib stream into at most limit bytes (and kMaxFrameRead); false when the stream
// is damaged before anything could be produced.
bool InflateCapped(const uint8_t* p, size_t n, size_t limit, std::vector<uint8_t>& out);

// Registers the ID3 block classes: version 2.4, 2.3, 2.2, then version 1, so that a file's
// ID3v2 block comes before its ID3v1 block. Part of the start-up sequence.
void RegisterId3TagClasses();

}  // namespace zel
