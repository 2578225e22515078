#pragma once
// The frames of ID3v2.3 and ID3v2.4 tags: each class turns one frame body into a tag frame,
// decoding its texts and keeping pictures, objects and private data as typed data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "player/tags/base_tag_frame.h"

namespace zel {

// A frame body as the tag reader hands it over: all of it, or only its head when the body is
// too large to hold (its fields then come from the head, and its data stays in the file).
struct TFrameBody {
  const uint8_t* Bytes = nullptr;
  size_t Size = 0;      // bytes at Bytes
  int64_t Unread = 0;   // bytes of the body after those, not read (at most, unsynchronised)
  int64_t Offset = -1;  // where Bytes lies in the file, or Stored when given; -1 when they are
                        // not the file's own (inflated)
  // Unsynchronised: the bytes of the file that Bytes were de-unsynchronised from (StoredSize
  // of them, owned by the tag reader), and the bytes of the file after them that hold the
  // unread part, at most.
  const uint8_t* Stored = nullptr;
  size_t StoredSize = 0;
  int64_t StoredUnread = 0;
};

// Reads the fields of one frame body; never reads past it. A field that does not fit gives
// an empty text (or false) and consumes nothing more.
class TFrameBodyReader {
 public:
  TFrameBodyReader(const uint8_t* p, size_t n) : FPos(p), FLeft(n) {}
  explicit TFrameBodyReader(const TFrameBody& body)
      : FPos(body.Bytes),
        FLeft(body.Size),
        FUnread(body.Unread),
        FOffset(body.Offset),
        FStored(body.Stored),
        FStoredSize(body.StoredSize),
        FStoredUnread(body.StoredUnread) {}
  size_t left() const { return FLeft; }
  bool ReadByte(uint8_t& b);
  bool ReadBytes(size_t n, std::string& out);
  // A text in ID3v2 encoding enc (0 ISO-8859-1, 1 UTF-16 with mark, 2 UTF-16BE, 3 UTF-8), up to
  // and including its terminator; UTF-8 out. An unknown encoding gives "" and reads nothing.
  std::string ReadText(uint8_t enc);
  // Everything left; nothing when the body was not read whole (a part of the data is no data).
  std::string_view Rest();
  // Whether the body was read whole.
  bool Whole() const { return FUnread == 0; }
  // Where the rest of a body not read whole lies in the file, up to its end; Size 0 when its
  // bytes are not the file's own. Consumes the rest.
  TDataPlace RestPlace();

 private:
  std::string ReadUnits(bool big_endian, bool have_first, char16_t first);
  // The index in the stored bytes of the de-unsynchronised byte n.
  size_t StoredIndex(size_t n) const;
  const uint8_t* FPos;
  size_t FLeft;
  int64_t FUnread = 0;
  int64_t FOffset = -1;  // of FPos in the file (of the stored bytes when unsynchronised), -1 when not the file's own
  const uint8_t* FStored = nullptr;
  size_t FStoredSize = 0;
  int64_t FStoredUnread = 0;
  size_t FConsumed = 0;  // bytes stepped over
  void Step(size_t n) {
    FPos += n;
    FLeft -= n;
    FConsumed += n;
    if (FOffset >= 0 && !FStored) FOffset += int64_t(n);
  }
};

class TID3V23Frame : public TBaseTagFrame {
 public:
  // Stores the ID and takes the display name of the ID (or the ID itself when unlisted).
  TID3V23Frame(const char* tag_class, std::string_view id);
  // The frame's ID, or the display name as the base class compares it.
  bool match(std::string_view aName) const override;
  const std::string& frame_id() const { return FTag; }
  // Reads the body; answers size, or 0 for an empty body.
  int64_t parse(const uint8_t* body, size_t size);
  // The same for a body that may not have been read whole; answers the whole body's size.
  int64_t parse(const TFrameBody& body);

 protected:
  virtual void ParseBody(TFrameBodyReader& r);
  std::string FTag;  // the four ID characters as stored
};

// Four characters, each "0" to "9" or "A" to "Z".
bool ValidFrameId(const uint8_t* id);
// The frame of the first class that accepts this (valid) ID, in the dispatch order.
std::shared_ptr<TID3V23Frame> CreateID3V2Frame(const char* tag_class, std::string_view id);
// The display name of a frame ID, or null when it is not listed.
const char* ID3V2FrameDisplayName(std::string_view id);
// "Cover (front)" and the other names of the picture types; "$" and two hex digits otherwise.
std::string ID3V2PictureTypeName(int type);

}  // namespace zel
