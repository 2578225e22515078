/*
 * Turns the body of one ID3v2 frame into a name, a value, extra lines and typed data.
 * CreateID3V2Frame picks a frame class by the four-character ID, its constructor sets the display
 * name, and parse() then wraps the body in a TFrameBodyReader and passes it to that class's
 * ParseBody. The reader is a cursor: each read consumes bytes, so the order of the reads in a
 * ParseBody is the layout of the frame. A body that ends early leaves the frame with what was read
 * up to there. Large pictures are recorded by their place in the file instead of being copied.
 */
#include "player/tags/id3v2_frame.h"

#include <algorithm>
#include <cstring>

#include "foundation/rtl/format.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "player/tags/id3v1_tag.h"
#include "player/tags/id3v2_tag.h"
#include "player/tags/wm_class_descriptions.h"
#include "streams/iso_volume_descriptor.h"

namespace zel {

namespace {

// The ID is the search key of ID3V2FrameDisplayName. New rows must go in by byte order, where
// digits come before letters: "EQU2" stands before "EQUA".
struct TFrameName {
  const char* id;
  const char* name;
};
// Sorted by ID for the binary search.
constexpr TFrameName kFrameNames[] = {
    {"AENC", "Audio encryption"},
    {"APIC", "Attached picture"},
    {"ASPI", "Audio seek point index"},
    {"COMM", "Comments"},
    {"COMR", "Commercial frame"},
    {"ENCR", "Encryption method registration"},
    {"EQU2", "Equalisation"},
    {"EQUA", "Equalisation"},
    {"ETCO", "Event timing codes"},
    {"GEOB", "General encapsulated object"},
    {"GRID", "Group identification registration"},
    {"IPLS", "Involved people list"},
    {"LINK", "Linked information"},
    {"MCDI", "Music CD identifier"},
    {"MLLT", "MPEG location lookup table"},
    {"OWNE", "Ownership frame"},
    {"PCNT", "Play counter"},
    {"POPM", "Popularimeter"},
    {"POSS", "Position synchronisation frame"},
    {"PRIV", "Private frame"},
    {"RBUF", "Recommended buffer size"},
    {"RVA2", "Relative volume adjustment"},
    {"RVAD", "Relative volume adjustment"},
    {"RVRB", "Reverb"},
    {"SEEK", "Seek frame"},
    {"SIGN", "Signature frame"},
    {"SYLT", "Synchronised lyric/text"},
    {"SYTC", "Synchronised tempo codes"},
    {"TALB", "Album"},
    {"TBPM", "BPM (beats per minute)"},
    {"TCOM", "Composer"},
    {"TCON", "Content type"},
    {"TCOP", "Copyright message"},
    {"TDAT", "Date"},
    {"TDEN", "Encoding time"},
    {"TDLY", "Playlist delay"},
    {"TDOR", "Original release time"},
    {"TDRC", "Recording time"},
    {"TDRL", "Release time"},
    {"TDTG", "Tagging time"},
    {"TENC", "Encoded by"},
    {"TEXT", "Lyricist"},
    {"TFLT", "File type"},
    {"TIME", "Time"},
    {"TIPL", "Involved people list"},
    {"TIT1", "Group"},
    {"TIT2", "Title"},
    {"TIT3", "Subtitle"},
    {"TKEY", "Initial key"},
    {"TLAN", "Language(s)"},
    {"TLEN", "Length"},
    {"TMCL", "Musician credits list"},
    {"TMED", "Media type"},
    {"TMOO", "Mood"},
    {"TOAL", "Original title"},
    {"TOFN", "Original filename"},
    {"TOLY", "Original lyricist(s)/text writer(s)"},
    {"TOPE", "Original artist(s)/performer(s)"},
    {"TORY", "Original release year"},
    {"TOWN", "File owner/licensee"},
    {"TPE1", "Lead performer(s)/Soloist(s)"},
    {"TPE2", "Band"},
    {"TPE3", "Conductor"},
    {"TPE4", "Interpreted, remixed, or otherwise modified by"},
    {"TPOS", "Part of a set"},
    {"TPRO", "Produced notice"},
    {"TPUB", "Publisher"},
    {"TRCK", "Track"},
    {"TRDA", "Recording dates"},
    {"TRSN", "Internet radio station name"},
    {"TRSO", "Internet radio station owner"},
    {"TSIZ", "Size"},
    {"TSOA", "Album sort order"},
    {"TSOP", "Performer sort order"},
    {"TSOT", "Title sort order"},
    {"TSRC", "ISRC (international standard recording code)"},
    {"TSSE", "Software/Hardware and settings used for encoding"},
    {"TXXX", "User defined text information frame"},
    {"TYER", "Year"},
    {"UFID", "Unique file identifier"},
    {"USER", "Terms of use"},
    {"USLT", "Unsynchronised lyric/text transcription"},
    {"WCOM", "Commercial information"},
    {"WCOP", "Copyright/Legal information"},
    {"WOAF", "Official audio file webpage"},
    {"WOAR", "Official artist/performer webpage"},
    {"WOAS", "Official audio source webpage"},
    {"WORS", "Official Internet radio station homepage"},
    {"WPAY", "Payment"},
    {"WPUB", "Publishers official webpage"},
    {"WXXX", "User defined URL link frame"},
};

// Indexed by the picture type byte. Entry 0 is null and must not be read; ID3V2PictureTypeName
// looks up 1 to 20 only.
constexpr const char* kPictureTypes[] = {nullptr,
                                         "32x32 pixels PGN file icon",
                                         "Other file icon",
                                         "Cover (front)",
                                         "Cover (back)",
                                         "Leaflet page",
                                         "Media (e.g. label side of CD)",
                                         "Lead artist/lead performer/soloist",
                                         "Artist/performer",
                                         "Conductor",
                                         "Band/Orchestra",
                                         "Composer",
                                         "Lyricist/text writer",
                                         "Recording Location",
                                         "During recording",
                                         "During performance",
                                         "Movie/video screen capture",
                                         "A bright coloured fish",
                                         "Illustration",
                                         "Band/artist logotype",
                                         "Publisher/Studio logotype"};

// "T" or "W" and three characters "0" to "Z", except the user-defined frame.
bool FamilyId(std::string_view id, char first, const char* except) {
  // The length is tested first, since an empty view has no first character. The excepted ID has a
  // description ahead of its value and needs a class of its own.
  if (id.size() != 4 || id[0] != first || id == except) return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= 'Z'; });
}

// The number a tag's text writes: an integer ("215000", "+17", "$11"), blanks around, and one
// pair of parentheses round it for the genre's "(17)" form; -1 for any other text. The text
// comes from the file, so it is read as a number, never evaluated as an expression.
int64_t TagNumber(std::string_view text) {
  // "(17)" gives 17, while "(17)Rock" does not end in a parenthesis, fails as an integer and gives
  // -1. A text of "-1" gives the same result, so callers accept only the range they can use.
  text = TrimSpaceAndControl(text);
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
    text = TrimSpaceAndControl(text.substr(1, text.size() - 2));
  int64_t n = 0;
  return TryStrToInt64(text, n) ? n : -1;
}

// An empty description leaves the display name that the constructor has set.
void SetNameUnlessEmpty(TBaseTagFrame& f, const std::string& description) {
  if (!description.empty()) f.set_name(description);
}

// Text frames: an encoding byte, then the text. Two IDs get more: a length also becomes a number,
// and a genre number becomes its name.
class TID3V23TextFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    if (!r.ReadByte(enc)) return;
    set_value(r.ReadText(enc));
    if (FTag == "TLEN") {
      int64_t ms = TagNumber(raw_value());
      if (ms > 0) {
        // The type goes first, because set_data_type allocates the buffer that data() points to.
        // The value keeps its text: "215000" stays readable beside the 8-byte number.
        set_data_type(DT_QWORD);
        std::memcpy(data(), &ms, 8);
      }
    } else if (FTag == "TCON") {
      // "(17)" and "17" both become "Rock". Text that is no number, or a number above 147, stays
      // as it was read.
      int64_t genre = TagNumber(raw_value());
      if (genre >= 0 && genre <= 147) set_value(ID3V1GenreName(static_cast<int>(genre)));
    }
  }
};

// The one encoding byte holds for both strings. The description comes first in the body and
// becomes the frame's name.
class TID3V23TXXXFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    if (!r.ReadByte(enc)) return;
    SetNameUnlessEmpty(*this, r.ReadText(enc));
    set_value(r.ReadText(enc));
  }
};

class TID3V23LinkFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  // These frames have no encoding byte; the address begins at the first byte and is read as
  // ISO-8859-1.
  void ParseBody(TFrameBodyReader& r) override { set_value(r.ReadText(0)); }
};

class TID3V23WXXXFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    if (!r.ReadByte(enc)) return;
    SetNameUnlessEmpty(*this, r.ReadText(enc));
    // The encoding byte covers the description alone; the address after it is ISO-8859-1 whatever
    // enc says, hence the fixed 0.
    set_value(r.ReadText(0));
  }
};

// Comments and lyrics share their head: encoding, language, description.
bool ReadLanguageHead(TBaseTagFrame& f, TFrameBodyReader& r, uint8_t& enc, std::string& description) {
  // Returns false when the body is shorter than the four bytes of encoding and language; callers
  // then stop, as the text has no known place. The encoding is handed back because the main text
  // that follows uses it too.
  std::string lang;
  if (!r.ReadByte(enc) || !r.ReadBytes(3, lang)) return false;
  // A language filled with zeros, in whole or in part, counts as not given.
  if (lang.find('\0') == std::string::npos) f.set_lang(Latin1ToUtf8(lang));
  description = r.ReadText(enc);
  return true;
}

class TID3V23COMMFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    std::string description;
    if (!ReadLanguageHead(*this, r, enc, description)) return;
    // The comment itself is the value, so its short description moves to an extra line, and only
    // if there is one.
    if (!description.empty()) Fextra.Add("short=" + description);
    set_value(r.ReadText(enc));
  }
};

// The reverse of the comment frame: the description becomes the value, and the lyrics go to the
// extra lines, one entry for each line.
class TID3V23USLTFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    std::string description;
    if (!ReadLanguageHead(*this, r, enc, description)) return;
    set_value(description);
    std::string lyrics = r.ReadText(enc);
    // Lines end at CR, LF or CR LF.
    size_t start = 0;
    // For "a\r\nb" the first pass adds "a" and skips both end characters, the second adds "b". A
    // blank line between two others is kept as an empty entry, but a line end at the very end adds
    // nothing.
    while (start < lyrics.size()) {
      size_t end = lyrics.find_first_of("\r\n", start);
      if (end == std::string::npos) end = lyrics.size();
      Fextra.Add(std::string_view(lyrics).substr(start, end - start));
      if (end < lyrics.size() && lyrics[end] == '\r' && end + 1 < lyrics.size() && lyrics[end + 1] == '\n')
        ++end;
      start = end + 1;
    }
  }
};

// The description has to be read before the picture is taken, even for one that stays in the file:
// only then does the reader stand at the first picture byte.
class TID3V23APICFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc, type;
    if (!r.ReadByte(enc)) return;
    std::string mime = r.ReadText(0);
    if (!r.ReadByte(type)) return;
    set_lang("eng");
    if (!mime.empty()) Fextra.Add("mime_type=" + mime);
    // The number travels with the line, so LineNumber can give the type back without parsing the
    // text: type 3 adds "picture_type=Cover (front)" with 3 attached.
    AddNumberedLine(Fextra, "picture_type=" + ID3V2PictureTypeName(type), type);
    set_value(r.ReadText(enc));
    // MIME types are compared without case: "image/PNG" is a PNG.
    std::string lower = AsciiLowerCase(mime);
    // JPEG is the fallback and also covers an empty MIME type.
    FrameDataType kind = lower.find("png") != std::string::npos   ? DT_PNG
                         : lower.find("bmp") != std::string::npos ? DT_BMP
                                                                  : DT_JPEG;
    // A picture too large to hold with the tags stays in the file until it is shown.
    if (!r.Whole()) {
      // A size of 0 means that no place is known or nothing is left; the frame then has its texts
      // but no picture.
      if (const TDataPlace place = r.RestPlace(); place.Size > 0) set_data_place(kind, place);
      return;
    }
    std::string_view rest = r.Rest();
    if (!rest.empty()) set_data(kind, rest.data(), rest.size());
  }
};

// The MIME type is ISO-8859-1, while the file name and the description follow the encoding byte.
// What remains after the three strings is the object.
class TID3V23GEOBFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    uint8_t enc;
    if (!r.ReadByte(enc)) return;
    std::string mime = r.ReadText(0);
    std::string file = r.ReadText(enc);
    if (!mime.empty()) Fextra.Add("mime_type=" + mime);
    if (!file.empty()) Fextra.Add("filename=" + file);
    set_value(r.ReadText(enc));
    std::string_view rest = r.Rest();
    if (!rest.empty()) set_data(DT_BINARY, rest.data(), rest.size());
  }
};

class TID3V23UFIDFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    // The owner text ends at its 0 byte; the bytes behind it are the identifier and are kept
    // unchanged.
    set_value(r.ReadText(0));
    std::string_view rest = r.Rest();
    if (!rest.empty()) set_data(DT_BINARY, rest.data(), rest.size());
  }
};

// The owner text at the front decides how the remaining bytes are read. Known owners give a typed
// value and become the frame's name; the others keep raw bytes, with the owner as the value.
class TID3V23PRIVFrame : public TID3V23Frame {
 public:
  using TID3V23Frame::TID3V23Frame;
  void ParseBody(TFrameBodyReader& r) override {
    std::string owner = r.ReadText(0);
    set_value(owner);
    std::string_view rest = r.Rest();
    auto bytes = reinterpret_cast<const uint8_t*>(rest.data());
    // Reads 16 bytes without a check, so each caller tests the size first. With a table the value
    // is the class text, with an empty one the GUID written out.
    auto guid_owner = [&](std::span<const TWmClassDescription> table) {
      set_data(DT_GUID, bytes, 16);
      set_name(owner);
      TTagGuid g = TTagGuid::FromBytes(bytes);
      set_value(table.empty() ? GuidToString(g) : WmClassText(table, g));
    };
    // An owner whose fixed-size value is missing is kept as any other private frame.
    if (owner == "WM/MediaClassSecondaryID" && rest.size() >= 16) {
      guid_owner(WmSecondaryClasses());
    } else if (owner == "WM/MediaClassPrimaryID" && rest.size() >= 16) {
      guid_owner(WmPrimaryClasses());
    } else if ((owner == "WM/WMContentID" || owner == "WM/WMCollectionID" ||
                owner == "WM/WMCollectionGroupID") &&
               rest.size() >= 16) {
      guid_owner({});
    } else if (owner == "WM/Provider" || owner == "WM/UniqueFileIdentifier") {
      set_data(DT_STRING, rest.data(), rest.size());
      set_name(owner);
      // Must follow set_data, since it decodes the UTF-16 just stored; the zero bytes behind the
      // data end the text even if the file has no terminator.
      set_value(data_as_string());
    } else if ((owner == "AverageLevel" || owner == "PeakValue") && rest.size() >= 4) {
      set_data(DT_DWORD, rest.data(), 4);
      set_name(owner);
      // Only the low 16 bits are shown, while the data keeps all four bytes: 0x00011234 gives
      // "4660".
      set_value(std::to_string(data_as_int() & 0xFFFF));
    } else {
      if (!rest.empty()) set_data(DT_BINARY, rest.data(), rest.size());
      set_name("Private frame");
    }
  }
};

using TFrameFactory = std::shared_ptr<TID3V23Frame> (*)(const char*, std::string_view);
// Each instance is a plain function, so its address fits the create column of the table below.
template <typename T>
std::shared_ptr<TID3V23Frame> Make(const char* tag_class, std::string_view id) {
  return std::make_shared<T>(tag_class, id);
}

// One row of the dispatch table. The last row accepts every ID, so a new class has to stand above
// it or it is never reached.
struct TFrameClass {
  bool (*can_parse)(std::string_view id);
  TFrameFactory create;
};
// The dispatch order: the first class that accepts the ID reads the frame.
const TFrameClass kFrameClasses[] = {
    {[](std::string_view id) { return FamilyId(id, 'T', "TXXX"); }, Make<TID3V23TextFrame>},
    {[](std::string_view id) { return id == "GEOB"; }, Make<TID3V23GEOBFrame>},
    {[](std::string_view id) { return id == "COMM"; }, Make<TID3V23COMMFrame>},
    {[](std::string_view id) { return id == "PRIV"; }, Make<TID3V23PRIVFrame>},
    {[](std::string_view id) { return id == "APIC"; }, Make<TID3V23APICFrame>},
    {[](std::string_view id) { return id == "UFID"; }, Make<TID3V23UFIDFrame>},
    {[](std::string_view id) { return id == "TXXX"; }, Make<TID3V23TXXXFrame>},
    {[](std::string_view id) { return FamilyId(id, 'W', "WXXX"); }, Make<TID3V23LinkFrame>},
    {[](std::string_view id) { return id == "WXXX"; }, Make<TID3V23WXXXFrame>},
    {[](std::string_view id) { return id == "USLT"; }, Make<TID3V23USLTFrame>},
    {[](std::string_view id) { return true; }, Make<TID3V23Frame>},
};

}  // namespace

bool TFrameBodyReader::ReadByte(uint8_t& b) {
  // At the end of the body b is left unset, so callers must not use it after a false result.
  if (FLeft == 0) return false;
  b = *FPos;
  Step(1);
  return true;
}

bool TFrameBodyReader::ReadBytes(size_t n, std::string& out) {
  // All or nothing: if fewer than n bytes are left, none is consumed and out keeps its content.
  if (FLeft < n) return false;
  out.assign(reinterpret_cast<const char*>(FPos), n);
  Step(n);
  return true;
}

std::string_view TFrameBodyReader::Rest() {
  // The view is taken before Step moves the position. It points into the body, so it must be
  // copied before that goes away. If part of the body was not held, the result is empty, so a
  // cut-off piece is never stored as the whole data.
  std::string_view r(reinterpret_cast<const char*>(FPos), FLeft);
  Step(FLeft);
  return Whole() ? r : std::string_view();
}

// Maps a count of decoded bytes to an index in the stored bytes, which still have the zeros added
// by unsynchronisation. With FF 00 E0 41 stored and the 00 added, n = 2 gives 3: FF and E0 count,
// the zero between them does not.
size_t TFrameBodyReader::StoredIndex(size_t n) const {
  size_t i = 0;
  for (size_t made = 0; i < FStoredSize && made < n; ++i)
    if (!UnsynchronisationZero(FStored, i)) ++made;
  return i;
}

TDataPlace TFrameBodyReader::RestPlace() {
  TDataPlace place;
  if (FOffset >= 0 && FStored) {
    // The fields before the rest end with their terminator, so the rest does not begin with a
    // zero that unsynchronisation added.
    const size_t at = StoredIndex(FConsumed);
    // The place starts at a stored index, but two sizes are needed: the bytes left once added
    // zeros are removed, and the bytes they take up in the file. Both include the part that was
    // not read into memory.
    place = {FOffset + int64_t(at), int64_t(FLeft) + FUnread, int64_t(FStoredSize - at) + FStoredUnread};
  } else if (FOffset >= 0) {
    place = {FOffset, int64_t(FLeft) + FUnread};
  }
  // Done after the place is worked out, which needs the old counts. Clearing the unread part as
  // well leaves nothing for a second call to report.
  Step(FLeft);
  FUnread = 0;
  return place;
}

// Collects 16-bit units up to a zero unit or until fewer than two bytes are left. A first unit
// that ReadText has already consumed is passed in, so that it is not lost.
std::string TFrameBodyReader::ReadUnits(bool big_endian, bool have_first, char16_t first) {
  std::u16string text;
  if (have_first) text.push_back(first);
  while (FLeft >= 2) {
    char16_t c = big_endian ? static_cast<char16_t>((FPos[0] << 8) | FPos[1])
                            : static_cast<char16_t>(FPos[0] | (FPos[1] << 8));
    // Steps before the test, so the terminator is consumed too and the next read starts at the
    // next field.
    Step(2);
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

// Reads one string and its terminator: 0 is ISO-8859-1, 1 UTF-16 with a byte order mark, 2
// big-endian UTF-16, 3 UTF-8. Any other number gives empty text and consumes nothing.
std::string TFrameBodyReader::ReadText(uint8_t enc) {
  switch (enc) {
    case 0:
    case 3: {
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(FPos, 0, FLeft));
      size_t n = end ? static_cast<size_t>(end - FPos) : FLeft;
      std::string_view bytes(reinterpret_cast<const char*>(FPos), n);
      std::string text = enc == 0 ? Latin1ToUtf8(bytes) : std::string(bytes);
      // Skips the terminator as well; the minimum covers text that runs to the end of the body
      // without one.
      Step(std::min(FLeft, n + 1));
      return text;
    }
    case 1: {
      if (FLeft < 3) return {};
      // FF FE selects little-endian, FE FF big-endian. 00 00 is the terminator of an empty string,
      // already consumed here. Anything else is text without a mark: 41 00 is passed on as the
      // first unit, "A", and read as little-endian.
      uint8_t a = FPos[0], b = FPos[1];
      Step(2);
      if (a == 0xFF && b == 0xFE) return ReadUnits(false, false, 0);
      if (a == 0xFE && b == 0xFF) return ReadUnits(true, false, 0);
      if (a == 0 && b == 0) return {};
      return ReadUnits(false, true, static_cast<char16_t>(a | (b << 8)));
    }
    case 2:
      return ReadUnits(true, false, 0);
    default:
      return {};
  }
}

TID3V23Frame::TID3V23Frame(const char* tag_class, std::string_view id) : TBaseTagFrame(tag_class), FTag(id) {
  // An ID outside the table serves as its own name: "TPE2" becomes "Band", while "TABC" stays
  // "TABC".
  const char* display = ID3V2FrameDisplayName(id);
  set_name(display ? display : FTag);
}

bool TID3V23Frame::match(std::string_view aName) const {
  // The raw ID matches as well, even after ParseBody has replaced the name; it is compared with
  // case.
  if (aName.size() == 4 && aName == FTag) return true;
  return TBaseTagFrame::match(aName);
}

int64_t TID3V23Frame::parse(const uint8_t* body, size_t size) {
  return parse(TFrameBody{body, size});
}

// Returns the length of the body including its unread part, not how much ParseBody consumed, so a
// frame that stops early still reports its full size.
int64_t TID3V23Frame::parse(const TFrameBody& body) {
  TFrameBodyReader r(body);
  if (body.Size == 0) return 0;
  ParseBody(r);
  return static_cast<int64_t>(body.Size) + body.Unread;
}

// The fallback for IDs without a class of their own: the bytes are kept as they are and no value
// is set.
void TID3V23Frame::ParseBody(TFrameBodyReader& r) {
  std::string_view rest = r.Rest();
  if (!rest.empty()) set_data(DT_BINARY, rest.data(), rest.size());
}

// Needs four readable bytes. Zero padding fails at its first byte.
bool ValidFrameId(const uint8_t* id) {
  return std::all_of(id, id + 4, [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// The frame comes back with its tag class, ID and name only; parse() still has to fill it.
std::shared_ptr<TID3V23Frame> CreateID3V2Frame(const char* tag_class, std::string_view id) {
  for (auto& cls : kFrameClasses)
    if (cls.can_parse(id)) return cls.create(tag_class, id);
  return nullptr;
}

const char* ID3V2FrameDisplayName(std::string_view id) {
  // lower_bound gives the first ID not below the one sought, which need not be equal: "TIT4" lands
  // on "TKEY", and the comparison after it turns that into null.
  auto it =
      std::lower_bound(std::begin(kFrameNames), std::end(kFrameNames), id,
                       [](const TFrameName& e, std::string_view k) { return std::string_view(e.id) < k; });
  return it != std::end(kFrameNames) && it->id == id ? it->name : nullptr;
}

std::string ID3V2PictureTypeName(int type) {
  // Type 0 and types above 20 are written in hexadecimal: 21 gives "$15". The mask keeps this to
  // two digits, well within the buffer.
  if (type >= 1 && type <= 20) return kPictureTypes[type];
  char buf[8];
  std::snprintf(buf, sizeof buf, "$%02X", type & 0xFF);
  return buf;
}

}  // namespace zel
