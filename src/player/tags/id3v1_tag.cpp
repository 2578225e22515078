/*
 * Turns the fixed 128-byte ID3v1 block at the end of a stream, and the 227-byte "TAG+" extension
 * that may stand right before it, into named frames. The record kV1Class joins a probe, which
 * tells how far from the end the tag begins, with a factory for the collection that parse() fills.
 * Fields are cut at their first 0 byte, joined with their extension part, trimmed and only then
 * decoded, so a UTF-8 character split between the two blocks is whole again by then. Probe and
 * parse() both move the stream and seek back to where it stood.
 */
#include "player/tags/id3v1_tag.h"

#include <cstring>

#include "foundation/rtl/unicode.h"
#include "streams/iso_volume_descriptor.h"

namespace zel {

namespace {

// The position is the genre number, so names cannot be sorted or taken out: byte 17 must stay
// "Rock". The bound 148 is repeated in parse() and ID3V1GenreName; raising it without adding names
// would leave null pointers that parse() would turn into a std::string.
constexpr const char* kGenres[148] = {"Blues",
                                      "Classic Rock",
                                      "Country",
                                      "Dance",
                                      "Disco",
                                      "Funk",
                                      "Grunge",
                                      "Hip-Hop",
                                      "Jazz",
                                      "Metal",
                                      "New Age",
                                      "Oldies",
                                      "Other",
                                      "Pop",
                                      "R&B",
                                      "Rap",
                                      "Reggae",
                                      "Rock",
                                      "Techno",
                                      "Industrial",
                                      "Alternative",
                                      "Ska",
                                      "Death Metal",
                                      "Pranks",
                                      "Soundtrack",
                                      "Euro-Techno",
                                      "Ambient",
                                      "Trip-Hop",
                                      "Vocal",
                                      "Jazz+Funk",
                                      "Fusion",
                                      "Trance",
                                      "Classical",
                                      "Instrumental",
                                      "Acid",
                                      "House",
                                      "Game",
                                      "Sound Clip",
                                      "Gospel",
                                      "Noise",
                                      "Alternative Rock",
                                      "Bass",
                                      "Soul",
                                      "Punk",
                                      "Space",
                                      "Meditative",
                                      "Instrumental Pop",
                                      "Instrumental Rock",
                                      "Ethnic",
                                      "Gothic",
                                      "Darkwave",
                                      "Techno-Industrial",
                                      "Electronic",
                                      "Pop-Folk",
                                      "Eurodance",
                                      "Dream",
                                      "Southern Rock",
                                      "Comedy",
                                      "Cult",
                                      "Gangsta",
                                      "Top 40",
                                      "Christian Rap",
                                      "Pop/Funk",
                                      "Jungle",
                                      "Native US",
                                      "Cabaret",
                                      "New Wave",
                                      "Psychadelic",
                                      "Rave",
                                      "Showtunes",
                                      "Trailer",
                                      "Lo-Fi",
                                      "Tribal",
                                      "Acid Punk",
                                      "Acid Jazz",
                                      "Polka",
                                      "Retro",
                                      "Musical",
                                      "Rock & Roll",
                                      "Hard Rock",
                                      "Folk",
                                      "Folk-Rock",
                                      "National Folk",
                                      "Swing",
                                      "Fast Fusion",
                                      "Bebob",
                                      "Latin",
                                      "Revival",
                                      "Celtic",
                                      "Bluegrass",
                                      "Avantgarde",
                                      "Gothic Rock",
                                      "Progressive Rock",
                                      "Psychedelic Rock",
                                      "Symphonic Rock",
                                      "Slow Rock",
                                      "Big Band",
                                      "Chorus",
                                      "Easy Listening",
                                      "Acoustic",
                                      "Humour",
                                      "Speech",
                                      "Chanson",
                                      "Opera",
                                      "Chamber Music",
                                      "Sonata",
                                      "Symphony",
                                      "Booty Bass",
                                      "Primus",
                                      "Porn Groove",
                                      "Satire",
                                      "Slow Jam",
                                      "Club",
                                      "Tango",
                                      "Samba",
                                      "Folklore",
                                      "Ballad",
                                      "Power Ballad",
                                      "Rhythmic Soul",
                                      "Freestyle",
                                      "Duet",
                                      "Punk Rock",
                                      "Drum Solo",
                                      "Acapella",
                                      "Euro-House",
                                      "Dance Hall",
                                      "Goa",
                                      "Drum & Bass",
                                      "Club - House",
                                      "Hardcore",
                                      "Terror",
                                      "Indie",
                                      "BritPop",
                                      "Negerpunk",
                                      "Polsk Punk",
                                      "Beat",
                                      "Christian Gangsta Rap",
                                      "Heavy Metal",
                                      "Black Metal",
                                      "Crossover",
                                      "Contemporary Christian",
                                      "Christian Rock",
                                      "Merengue",
                                      "Salsa",
                                      "Thrash Metal",
                                      "Anime",
                                      "JPop",
                                      "Synthpop"};

// Indexed by the speed byte of the extension, 0 to 4. parse() tests for less than 5 before it
// looks here.
constexpr const char* kSpeeds[] = {"", "slow", "medium", "fast", "hardcore"};

constexpr int64_t kBlock = 128;     // bytes of the ID3v1 block
// 227 bytes of extension plus the 128 of the block.
constexpr int64_t kExtended = 355;  // bytes of the block with its "TAG+" extension before it

// A field's bytes up to its width or its first 0 byte.
std::string Field(const uint8_t* p, size_t width) {
  // A field that fills its width has no terminator, so memchr returns null and the whole width is
  // taken. The search never leaves the field.
  const void* z = std::memchr(p, 0, width);
  return std::string(reinterpret_cast<const char*>(p), z ? static_cast<const uint8_t*>(z) - p : width);
}

// Trimmed of bytes 0x00 to 0x20 at both ends.
std::string Trim(std::string s) {
  // The range b to e is half open; for text of blanks alone the first loop runs b up to e and the
  // result is empty. The casts matter where char is signed: without them bytes from 0x80 up would
  // be negative and be trimmed as blanks.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

// The bytes as they are when they are UTF-8, else read as ISO-8859-1.
std::string FieldText(const std::string& bytes) {
  // The choice is made for the whole text, not byte by byte: a single sequence that is not UTF-8
  // makes all of it ISO-8859-1.
  return ValidUtf8(bytes) == bytes ? bytes : Latin1ToUtf8(bytes);
}

// A short read counts as failure, and buf may then be partly overwritten. The stream is left
// wherever the seek and read put it, so callers restore the position themselves.
bool ReadAt(TStream& S, int64_t pos, void* buf, int32_t n) {
  return S.Seek(pos, TSeekOrigin::soBeginning) == pos && S.Read(buf, n) == n;
}

// Gives the tag's start as a negative offset from the end: -128 for the plain block, -355 with the
// extension, 0 for no tag. In a stream of 1000 bytes the two signatures are looked for at 872 and
// 645.
int64_t ProbeV1(TStream& S) {
  const int64_t saved = S.GetPosition();
  const int64_t size = S.GetSize();
  int64_t result = 0;
  char sig[4];
  // The size test comes first so that the seek target cannot be negative. The extension is looked
  // for only once the plain block has been found.
  if (size >= kBlock && ReadAt(S, size - kBlock, sig, 3) && std::memcmp(sig, "TAG", 3) == 0) {
    result = -kBlock;
    if (size >= kExtended && ReadAt(S, size - kExtended, sig, 4) && std::memcmp(sig, "TAG+", 4) == 0)
      result = -kExtended;
  }
  S.Seek(saved, TSeekOrigin::soBeginning);
  return result;
}

// Static storage matters here: Class() and the base constructor hand out this record's address,
// and each frame keeps the pointer to its name text.
constexpr TTagClassInfo kV1Class = {
    "ID3 V1.0", true, ProbeV1,
    [](TTaggedMedia* m) -> std::shared_ptr<TBaseTagCollection> { return std::make_shared<TID3V1Tag>(m); }};

}  // namespace

const char* ID3V1GenreName(int index) {
  return index >= 0 && index < 148 ? kGenres[index] : "";
}

TID3V1Tag::TID3V1Tag(TTaggedMedia* parent) : TBaseTagCollection(parent, &kV1Class) {}
TTagClass TID3V1Tag::Class() {
  return &kV1Class;
}

bool TID3V1Tag::parse(TStream& S) {
  const int64_t saved = S.GetPosition();
  const int64_t size = S.GetSize();
  uint8_t b[kBlock];
  if (size < kBlock || !ReadAt(S, size - kBlock, b, kBlock) || std::memcmp(b, "TAG", 3) != 0) {
    S.Seek(saved, TSeekOrigin::soBeginning);
    return false;
  }
  // Counted from the start of the stream: 872 for 1000 bytes, moved back to 645 below when the
  // extension is there.
  Fstart = size - kBlock;
  Fsize = kBlock;
  std::string title = Field(b + 3, 30), artist = Field(b + 33, 30), album = Field(b + 63, 30);
  // 255 means that no genre is set and gives empty text; 148 to 254 have no name here, so 200
  // becomes "unknown (200)".
  std::string genre = b[127] < 148    ? kGenres[b[127]]
                      : b[127] == 255 ? ""
                                      : "unknown (" + std::to_string(b[127]) + ")";

  // Exactly the gap between the two starts, so this buffer ends where b begins. The last field
  // read from it, 6 bytes at 221, ends at 227.
  uint8_t x[kExtended - kBlock];
  const bool extended =
      size >= kExtended && ReadAt(S, size - kExtended, x, sizeof x) && std::memcmp(x, "TAG+", 4) == 0;
  if (extended) {
    Fstart = size - kExtended;
    Fsize = kExtended;
    // The extension continues the text of the block, up to 30 bytes and then up to 60. Trimming
    // the first part keeps its space padding from ending up in the middle of the title.
    title = Trim(title) + Field(x + 4, 60);
    artist = Trim(artist) + Field(x + 64, 60);
    album = Trim(album) + Field(x + 124, 60);
    genre += Field(x + 185, 30);
  }

  // Trims before decoding, then hands the frame to the collection and also returns it. Both share
  // one object, so what a caller sets afterwards, such as the language or the data, still reaches
  // the stored frame. Fields that are empty get a frame too.
  auto add = [&](const char* name, const std::string& bytes) {
    auto f = std::make_shared<TBaseTagFrame>(kV1Class.tag_class);
    f->set_name(name);
    f->set_value(FieldText(Trim(bytes)));
    Add(f);
    return f;
  };
  // Keeps the number twice: as readable text in the value and as one byte of typed data. Taking
  // the address of the parameter is fine because set_data copies the byte.
  auto add_byte = [&](const char* name, uint8_t v, std::string text) {
    auto f = add(name, text);
    f->set_data(DT_BYTE, &v, 1);
    return f;
  };
  add("Title", title);
  add("Artist", artist);
  add("Album", album);
  add("Year", Field(b + 93, 4));
  // In an ID3v1.1 block the 0 at byte 125 ends this field after at most 28 characters, which keeps
  // the track number out of the comment.
  add("Comment", Field(b + 97, 30));
  // The 0 before it marks byte 126 as a track number instead of the comment's last character: 0
  // then 7 gives track "7". A track byte of 0 means none, and no frame is added.
  if (b[125] == 0 && b[126] != 0) add_byte("Track", b[126], std::to_string(b[126]));
  add("Genre", genre)->set_lang("eng");
  if (extended) {
    // 3 gives the text "fast", 9 the text "9"; the data byte holds the number in both cases.
    uint8_t speed = x[184];
    add_byte("Speed", speed, speed < 5 ? kSpeeds[speed] : std::to_string(speed));
    add("Start-time", Field(x + 215, 6));
    add("End-time", Field(x + 221, 6));
  }
  S.Seek(saved, TSeekOrigin::soBeginning);
  return true;
}

}  // namespace zel
