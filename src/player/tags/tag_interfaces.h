#pragma once
// The tags of one media file, in a form that does not depend on the tag format: a media
// (TTaggedMedia) holds blocks, one per tag found in the file, and a block holds frames, each a
// named value with optional typed data, a language and extra "name=value" lines.
//
// Threads: every list of blocks and frames is locked, and enumerators work on a snapshot, so a
// frame stays valid while it is enumerated even if its block is cleared meanwhile. The player
// parses and reads tags on the user-interface thread; a frame does not change once its block
// is parsed, so a picture may be read and decoded on another thread. No Qt here: pictures are
// handed out as bytes with their kind, or where they lie in the file, and the player decodes
// them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"

namespace zel {

enum FrameDataType {
  DT_NONE,
  DT_BOOL,
  DT_BYTE,
  DT_WORD,
  DT_DWORD,
  DT_QWORD,
  DT_GUID,
  DT_SINGLE,
  DT_DOUBLE,
  DT_STRING,
  DT_BINARY,
  DT_JPEG,
  DT_PNG,
  DT_BMP
};

// A GUID in its memory layout: the first three fields little-endian in files.
struct TTagGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TTagGuid&) const = default;
  // From 16 bytes in GUID byte order.
  static TTagGuid FromBytes(const uint8_t* p);
};
// Where a frame's data lies in the file its tags were read from, when the data is too large to
// be held with the tags (a picture of megabytes): read only when it is shown.
struct TDataPlace {
  int64_t Offset = 0;  // bytes from the start of the file
  int64_t Size = 0;    // bytes, at most; 0 when the data is held, or there is none
  // Bytes of the file that hold the data unsynchronised (a 0x00 after each 0xFF, which the
  // read drops), at most; 0 when the file holds the data as it is.
  int64_t Stored = 0;
};
// The data of a place in the stream into out: Size bytes as the file holds them, or what its
// Stored bytes give once de-unsynchronised, up to Size. False when the data would take more
// than limit bytes (refused before any read when it cannot take fewer), or the stream cannot
// be read there; a file that ends early gives what it holds.
bool ReadDataPlace(TStream& S, const TDataPlace& place, size_t limit, std::string& out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string GuidToString(const TTagGuid& g);
// The text in that form (either case); false, with g the null GUID, for anything else.
bool StringToGuid(std::string_view text, TTagGuid& g);

class ITagFrame {
 public:
  virtual ~ITagFrame() = default;
  virtual std::string tag_class() const = 0;  // the format name of the frame's block
  // Texts are UTF-8; bytes that are not valid UTF-8 come out as U+FFFD.
  virtual std::string lang() const = 0;
  virtual std::string value() const = 0;
  virtual std::string name() const = 0;
  virtual FrameDataType data_type() const = 0;
  virtual bool data_as_bool() const = 0;
  virtual uint8_t data_as_byte() const = 0;
  virtual double data_as_double() const = 0;
  virtual TTagGuid data_as_guid() const = 0;
  virtual int32_t data_as_int() const = 0;
  virtual int64_t data_as_int64() const = 0;
  virtual float data_as_single() const = 0;
  virtual std::string data_as_string() const = 0;
  virtual uint16_t data_as_word() const = 0;
  // "name=value" lines; a picture type line carries the type number as its object.
  virtual const TStringList& extra() const = 0;
  virtual bool match(std::string_view aName) const = 0;
  // A new memory stream holding a copy of the data, at position 0; null without data.
  virtual std::unique_ptr<TMemoryStream> get_data() const = 0;
  // The data's bytes in place (empty without data); valid while the frame lives.
  virtual std::string_view data_bytes() const = 0;
  // Copies the data to dst when both exist; the data size in any case.
  virtual int64_t copy_data(void* dst) const = 0;
  // The data left in the file, its type in data_type; Size 0 when it is held (data_bytes).
  virtual TDataPlace data_place() const = 0;
};

class ITagFrameEnumerator {
 public:
  virtual ~ITagFrameEnumerator() = default;
  virtual std::shared_ptr<ITagFrame> GetCurrent() const = 0;
  virtual bool MoveNext() = 0;
  virtual void Reset() = 0;
};

class ITagCollection {
 public:
  virtual ~ITagCollection() = default;
  virtual std::string tag_class() const = 0;
  virtual std::unique_ptr<ITagFrameEnumerator> GetEnumerator() const = 0;
  // The first frame whose match(aName) is true; IFrame is cleared first.
  virtual bool find(std::string_view aName, std::shared_ptr<ITagFrame>& IFrame) const = 0;
};

}  // namespace zel
