#pragma once
// The frames of ID3v2.3 and ID3v2.4 tags: each class turns one frame body into a tag frame,
// decoding its texts and keeping pictures, objects and private data as typed data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "player/tags/base_tag_frame.h"

namespace zel {

// Reads the fields of one frame body; never reads past it. A field that does not fit gives
// an empty text (or false) and consumes nothing more.
class TFrameBodyReader {
 public:
  TFrameBodyReader(const uint8_t* p, size_t n) : FPos(p), FLeft(n) {}
  size_t left() const { return FLeft; }
  bool ReadByte(uint8_t& b);
  bool ReadBytes(size_t n, std::string& out);
  // A text in ID3v2 encoding enc (0 ISO-8859-1, 1 UTF-16 with mark, 2 UTF-16BE, 3 UTF-8), up to
  // and including its terminator; UTF-8 out. An unknown encoding gives "" and reads nothing.
  std::string ReadText(uint8_t enc);
  // Everything left.
  std::string_view Rest();

 private:
  std::string ReadUnits(bool big_endian, bool have_first, char16_t first);
  const uint8_t* FPos;
  size_t FLeft;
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
