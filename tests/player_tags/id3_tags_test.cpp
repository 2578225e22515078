// ID3v1 and ID3v2 blocks and frames from hand-built bytes: the layouts no tool writes on
// request, the edge cases of each frame kind, and damaged tags.

#include <gtest/gtest.h>

#include <cstring>

#include "player/tags/id3v1_tag.h"
#include "player/tags/id3v2_frame.h"
#include "player/tags/id3v2_tag.h"
#include "support/tag_bytes.h"

using namespace zel;
using namespace zel_test;

namespace {

// The repeated byte spells none of the marks ID3, 3DI or TAG. The length matters too: a leading
// tag's payload begins where this text begins, and a trailing ID3v1 block is expected to start at
// 600.
const Bytes kAudio(600, '\x55');  // stands for the payload after the tag

// The frames of the first block, as "name=value" lines.
std::vector<std::string> FrameLines(const TTaggedMedia& m, int block = 0) {
  std::vector<std::string> out;
  // A block that was not found gives an empty list, so the comparison in a test fails with a
  // readable difference instead of dereferencing null.
  if (!m.GetTags(block)) return out;
  for (auto& f : m.GetTags(block)->frames()) out.push_back(f->name() + "=" + f->value());
  return out;
}

// Wraps one body in a whole version-2.3 tag and hands back its first frame. Null stands for both a
// tag that was not found and a block whose only frame was dropped, which is how the tests below
// check that a body gives no frame. The shared pointer keeps the frame alive after the parsed
// media, a local here, is gone.
std::shared_ptr<ITagFrame> OnlyFrame23(const Bytes& id, const Bytes& body) {
  auto m = ParseBytes(Tag(3, Frame23(id, body)) + kAudio);
  return m->GetTags(0) ? m->GetTags(0)->getframe(0) : nullptr;
}

}  // namespace

TEST(Id3v2, SynchSafeSizesAndFooter) {
  // Each byte gives its low seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257. The third row sets
  // the top bit of every byte and must still give 257: the bit is masked off and neither rejects
  // the size nor adds to it.
  const struct {
    Bytes size;
    uint32_t value;
  } sizes[] = {{Bytes("\x00\x00\x02\x01", 4), 257},
               {Bytes("\x7F\x7F\x7F\x7F", 4), 0x0FFFFFFF},
               {Bytes("\x80\x80\x82\x81", 4), 257},
               {Bytes("\x00\x00\x00\x00", 4), 0}};
  for (auto& s : sizes) EXPECT_EQ(SynchSafe(reinterpret_cast<const uint8_t*>(s.size.data())), s.value);

  // The size field counts only what follows the ten-byte header: 10 + 257 = 267. The body is
  // nothing but padding, and a tag without frames still has to count as a block, or the payload
  // would be taken to start at 0.
  Bytes tag = Bytes("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + Bytes(257, '\0');
  auto m = ParseBytes(tag + kAudio);
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->size(), 267);
  EXPECT_EQ(m->payload_start(), 267);

  // Flag 0x10 announces a footer, a second ten bytes that the size field leaves out as well: 10 +
  // 257 + 10 = 277. Without adding it the footer would be taken for the start of the audio.
  Bytes v24 = Bytes("ID3\x04\x00\x10\x00\x00\x02\x01", 10) + Bytes(257, '\0') +
              Bytes("3DI\x04\x00\x10\x00\x00\x02\x01", 10);
  m = ParseBytes(v24 + kAudio);
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V2.4");
  EXPECT_EQ(m->GetTags(0)->size(), 277);
}

TEST(Id3v2, RemovingUnsynchronisation) {
  // Just one 00 goes after each FF: FF 00 00 keeps its second zero, which is real data. An FF at
  // the very end has no byte after it to look at and stays, and a 00 after any other byte is left
  // alone.
  const struct {
    Bytes in, out;
  } cases[] = {{Bytes("\xFF\x00\x00", 3), Bytes("\xFF\x00", 2)},
               {Bytes("\xFF\x00\xE0", 3), Bytes("\xFF\xE0", 2)},
               {Bytes("\x00\xFF", 2), Bytes("\x00\xFF", 2)},
               {Bytes("\xFF\xFF\x00", 3), Bytes("\xFF\xFF", 2)},
               {Bytes("a\x00", 2), Bytes("a\x00", 2)}};
  for (auto& c : cases) {
    auto r = RemoveUnsynchronisation(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(Bytes(r.begin(), r.end()), c.out);
  }
  // A whole unsynchronised version-2.3 tag, and a version-2.4 frame with its own flag: the
  // title "\xFF" in ISO-8859-1 is stored as FF 00 00 (its terminator after the inserted 00).
  Bytes body23 = Frame23("TIT2", Bytes("\x00\xFF\x00", 3));
  // The extra 00 goes in after the frame header was built, so the header still says 3 bytes while
  // 4 are stored. That is right for version 2.3, where the whole tag is restored before its frames
  // are cut out; if the removal came later, the album frame would be looked for one byte too
  // early. The version-2.4 frame below is restored on its own, so its size counts the 4 stored
  // bytes.
  body23.insert(body23.size() - 1, 1, '\0');
  auto m = ParseBytes(Tag(3, body23 + Frame23("TALB", Bytes("\0A", 2)), 0x80) + kAudio);
  EXPECT_EQ(FrameLines(*m), (std::vector<std::string>{"Title=\xC3\xBF", "Album=A"}));
  m = ParseBytes(
      Tag(4, Frame24("TIT2", Bytes("\x00\xFF\x00\x00", 4), 0x02) + Frame24("TALB", Bytes("\0A", 2))) +
      kAudio);
  EXPECT_EQ(FrameLines(*m), (std::vector<std::string>{"Title=\xC3\xBF", "Album=A"}));
}

TEST(Id3v2, TextEncodings) {
  // The first byte picks the encoding: 0 is ISO-8859-1, 1 is UTF-16 with a byte order mark, 2 is
  // big-endian UTF-16 without one, 3 is UTF-8. The value always comes out as UTF-8. In UTF-16 a
  // terminator is a whole zero unit, not a zero byte: the last row holds the surrogate pair D83D
  // DE00, whose second unit has a zero low byte, and must still give the one character U+1F600.
  const struct {
    Bytes body, value;
  } cases[] = {
      {Bytes("\x01\xFF\xFE\x48\x00\x69\x00", 7), "Hi"},
      {Bytes("\x01\xFE\xFF\x00\x48\x00\x69", 7), "Hi"},
      {Bytes("\x01\x48\x00\x69\x00", 5), "Hi"},  // no mark: little-endian from the first unit
      {Bytes("\x02\x00\x48\x00\x69", 5), "Hi"},
      {Bytes("\x00\xE9", 2), "\xC3\xA9"},
      {Bytes("\x03\xC3\xA9\x00junk", 7), "\xC3\xA9"},
      {Bytes("\x00Hi\x00second", 10), "Hi"},  // further strings are skipped
      {Bytes("\x01\xFF\xFE\x3D\xD8\x00\xDE\x00\x00", 9), "\xF0\x9F\x98\x80"},
  };
  for (auto& c : cases) {
    auto f = OnlyFrame23("TIT2", c.body);
    ASSERT_NE(f, nullptr) << c.value;
    EXPECT_EQ(f->value(), c.value);
  }
  // Unknown encodings, a mark with nothing after it and an empty body give no frame.
  for (const Bytes& body :
       {Bytes("\x07Hi", 3), Bytes("\x01\xFF\xFE", 3), Bytes("\x01\x00\x00Hi", 5), Bytes()})
    EXPECT_EQ(OnlyFrame23("TIT2", body), nullptr);
}

// The length and the genre are numbers as tags write them: digits, a sign, blanks around, the
// genre's "(17)". Anything else is text, never an expression to evaluate.
TEST(Id3v2, LengthAndContentType) {
  // For TLEN the value stays the text as written, blanks and sign included, and only a number
  // above 0 also sets the type and the integer. For TCON a number from 0 to 147 is replaced by the
  // genre's name and anything else is kept as text, so 148 and 255 come back unchanged. Leading
  // zeros do not mean octal: "+017" is 17, Rock, and not 15.
  const struct {
    Bytes id, text;
    FrameDataType type;
    int64_t data;
    std::string value;
  } cases[] = {
      {"TLEN", "215000", DT_QWORD, 215000, "215000"},
      {"TLEN", " 215000\t\r\n", DT_QWORD, 215000, " 215000\t\r\n"},
      {"TLEN", "+0215000", DT_QWORD, 215000, "+0215000"},
      {"TLEN", "(215000)", DT_QWORD, 215000, "(215000)"},
      {"TLEN", "0", DT_NONE, 0, "0"},
      {"TLEN", "-5", DT_NONE, 0, "-5"},
      {"TLEN", "long", DT_NONE, 0, "long"},
      {"TLEN", "215000 ms", DT_NONE, 0, "215000 ms"},
      {"TLEN", "2*1000", DT_NONE, 0, "2*1000"},
      {"TLEN", "215k", DT_NONE, 0, "215k"},
      {"TLEN", "st(4, 0); while(lt(ld(4), 4), st(4, ld(4)+1)); 215000", DT_NONE, 0,
       "st(4, 0); while(lt(ld(4), 4), st(4, ld(4)+1)); 215000"},
      {"TCON", "17", DT_NONE, 0, "Rock"},
      {"TCON", "(17)", DT_NONE, 0, "Rock"},
      {"TCON", " ( 17 ) ", DT_NONE, 0, "Rock"},
      {"TCON", "+017", DT_NONE, 0, "Rock"},
      {"TCON", "0", DT_NONE, 0, "Blues"},
      {"TCON", "147", DT_NONE, 0, "Synthpop"},
      {"TCON", "Rock", DT_NONE, 0, "Rock"},
      {"TCON", "(17)Rock", DT_NONE, 0, "(17)Rock"},
      {"TCON", "(RX)", DT_NONE, 0, "(RX)"},
      {"TCON", "255", DT_NONE, 0, "255"},
      {"TCON", "(148)", DT_NONE, 0, "(148)"},
      {"TCON", "-1", DT_NONE, 0, "-1"},
      {"TCON", "16+1", DT_NONE, 0, "16+1"},
  };
  for (auto& c : cases) {
    // The zero byte in front is the encoding mark, ISO-8859-1, that every text frame's body begins
    // with.
    auto f = OnlyFrame23(c.id, Bytes(1, '\0') + c.text);
    ASSERT_NE(f, nullptr) << c.text;
    EXPECT_EQ(f->value(), c.value) << c.text;
    EXPECT_EQ(f->data_type(), c.type) << c.text;
    EXPECT_EQ(f->data_as_int64(), c.data) << c.text;
  }
}

TEST(Id3v2, UserFramesLinksCommentsAndLyrics) {
  // The frames differ in what comes before their text. WXXX and TXXX have an encoding byte and a
  // description, WOAR is a bare link without an encoding byte, and COMM and USLT put three bytes
  // of language after the encoding. The title at the end shows that none of them upset the
  // position of the next frame.
  Bytes body = Frame23("WXXX", Bytes("\0\0http://a.example/", 19)) +
               Frame23("TXXX", Bytes("\0Mood\0calm", 10)) + Frame23("WOAR", "http://band.example/") +
               Frame23("COMM", Bytes("\0eng", 4) + Bytes("short\0long text", 15)) +
               Frame23("COMM", Bytes("\0\0\0\0", 4) + Bytes("\0plain", 6)) +
               Frame23("USLT", Bytes("\0eng", 4) + Bytes("words\0one\r\ntwo\rthree", 20)) +
               Frame23("USLT", Bytes("\0eng", 4) + Bytes("last\0a\nb", 8)) +
               Frame23("TIT2", Bytes("\0After", 6));
  auto m = ParseBytes(Tag(3, body) + kAudio);
  EXPECT_EQ(FrameLines(*m),
            (std::vector<std::string>{"User defined URL link frame=http://a.example/", "Mood=calm",
                                      "Official artist/performer webpage=http://band.example/",
                                      "Comments=long text", "Comments=plain",
                                      "Unsynchronised lyric/text transcription=words",
                                      "Unsynchronised lyric/text transcription=last", "Title=After"}));
  // Indexes follow the order of the body: 3 and 4 are the comments, 5 and 6 the lyrics. A
  // comment's value is its text, and its description goes to the extra lines as both name and
  // value. Lyrics are the other way round: the description is the value, and the text is split
  // into extra lines at CR LF, a lone CR or a lone LF. A language of three zero bytes reads as
  // empty.
  auto frames = m->GetTags(0)->frames();
  EXPECT_EQ(frames[3]->lang(), "eng");
  EXPECT_EQ(Lines(frames[3]->extra()), (std::vector<std::string>{"short=short"}));
  EXPECT_EQ(frames[4]->lang(), "");
  EXPECT_TRUE(frames[4]->extra().Empty());
  EXPECT_EQ(Lines(frames[5]->extra()), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Lines(frames[6]->extra()), (std::vector<std::string>{"a", "b"}));
  // A frame answers both to its ID and to its shown name, which for TXXX is the description, and
  // case counts.
  EXPECT_TRUE(frames[0]->match("WXXX"));
  EXPECT_TRUE(frames[1]->match("TXXX"));
  EXPECT_TRUE(frames[1]->match("Mood"));
  EXPECT_FALSE(frames[1]->match("mood"));
}

TEST(Id3v2, AttachedPictures) {
  // The same PNG bytes go into every case, so the expected kinds show that the declared MIME type
  // decides, whatever its case, and not the data. An empty MIME type counts as JPEG.
  const Bytes png = "\x89PNG\r\n\x1A\n-pixels";
  const struct {
    Bytes mime;
    uint8_t type;
    FrameDataType kind;
    std::string line;
    int number;
  } cases[] = {
      {"image/png", 3, DT_PNG, "picture_type=Cover (front)", 3},
      {"image/PNG", 4, DT_PNG, "picture_type=Cover (back)", 4},
      {"image/jpeg", 0, DT_JPEG, "picture_type=$00", 0},
      {"image/bmp", 20, DT_BMP, "picture_type=Publisher/Studio logotype", 20},
      {"", 21, DT_JPEG, "picture_type=$15", 21},
      {"image/x-ms-bmp", 255, DT_BMP, "picture_type=$FF", 255},
  };
  for (auto& c : cases) {
    auto f = OnlyFrame23("APIC",
                         Bytes(1, '\0') + c.mime + Bytes(1, '\0') + char(c.type) + Bytes("cover\0", 6) + png);
    ASSERT_NE(f, nullptr) << c.mime;
    EXPECT_EQ(f->data_type(), c.kind) << c.mime;
    EXPECT_EQ(f->value(), "cover");
    EXPECT_EQ(f->lang(), "eng");
    EXPECT_EQ(f->data_bytes(), png);
    // The MIME line is there only when the type is not empty, so the picture type is always looked
    // up as the last line. Its number is kept beside the text, which falls back to hexadecimal for
    // a type without a name: 21 gives $15.
    auto lines = Lines(f->extra());
    ASSERT_EQ(lines.back(), c.line);
    EXPECT_EQ(TBaseTagFrame::LineNumber(f->extra(), f->extra().Count() - 1), c.number);
    EXPECT_EQ(lines.size(), c.mime.empty() ? 1u : 2u);
    if (!c.mime.empty()) {
      EXPECT_EQ(lines[0], "mime_type=" + c.mime);
    }
  }
  // A body that ends before the picture type gives no frame.
  EXPECT_EQ(OnlyFrame23("APIC", Bytes("\0image/png\0", 11)), nullptr);
}

TEST(Id3v2, PrivateFramesAndObjects) {
  // As a GUID the first three fields are little-endian and the last eight bytes are in order, so
  // BC 7D 60 D1 reads D1607DBC. The same bytes become "music file" only under a media class owner;
  // under WM/WMContentID they are spelled out.
  const Bytes music("\xBC\x7D\x60\xD1\x23\xE3\xE2\x4B\x86\xA1\x48\xA4\x2A\x28\x44\x1E", 16);
  const Bytes unknown(16, '\x11');
  const struct {
    Bytes body;
    std::string name, value;
    FrameDataType type;
  } cases[] = {
      {Bytes("WM/MediaClassPrimaryID\0", 23) + music, "WM/MediaClassPrimaryID", "music file", DT_GUID},
      {Bytes("WM/MediaClassSecondaryID\0", 25) + unknown, "WM/MediaClassSecondaryID",
       "{11111111-1111-1111-1111-111111111111}", DT_GUID},
      {Bytes("WM/WMContentID\0", 15) + music, "WM/WMContentID", "{D1607DBC-E323-4BE2-86A1-48A42A28441E}",
       DT_GUID},
      {Bytes("AverageLevel\0\x34\x12\x01\x00", 17), "AverageLevel", "4660", DT_DWORD},
      {Bytes("PeakValue\0\xFF\xFF\x00\x00", 14), "PeakValue", "65535", DT_DWORD},
      {Bytes("WM/Provider\0P\0x\0\0\0", 18), "WM/Provider", "Px", DT_STRING},
      {Bytes("owner@example\0\x01\x02", 16), "Private frame", "owner@example", DT_BINARY},
      // A GUID owner without its 16 bytes is kept as any other private frame.
      {Bytes("WM/MediaClassPrimaryID\0\x01", 24), "Private frame", "WM/MediaClassPrimaryID", DT_BINARY},
  };
  for (auto& c : cases) {
    auto f = OnlyFrame23("PRIV", c.body);
    ASSERT_NE(f, nullptr) << c.value;
    EXPECT_EQ(f->name(), c.name);
    EXPECT_EQ(f->value(), c.value);
    EXPECT_EQ(f->data_type(), c.type) << c.value;
  }
  // The shown value holds only the low 16 bits, 0x1234 = 4660, while the integer keeps all 32
  // bits, 0x00011234.
  EXPECT_EQ(OnlyFrame23("PRIV", Bytes("AverageLevel\0\x34\x12\x01\x00", 17))->data_as_int(), 0x11234);

  auto geob = OnlyFrame23("GEOB", Bytes("\0text/plain\0a.txt\0about\0DATA", 28));
  ASSERT_NE(geob, nullptr);
  EXPECT_EQ(Lines(geob->extra()), (std::vector<std::string>{"mime_type=text/plain", "filename=a.txt"}));
  EXPECT_EQ(geob->value(), "about");
  EXPECT_EQ(geob->data_bytes(), "DATA");
  auto ufid = OnlyFrame23("UFID", Bytes("http://id.example\0\x01\x02\x03", 21));
  ASSERT_NE(ufid, nullptr);
  EXPECT_EQ(ufid->value(), "http://id.example");
  EXPECT_EQ(ufid->data_bytes(), Bytes("\x01\x02\x03", 3));
}

TEST(Id3v2, UnlistedFramesKeptIn24DroppedIn23) {
  // The ID and body are the same in both halves; only the version differs. Version 2.4 keeps the
  // frame under its raw ID, with its bytes as data and no value. Version 2.3 drops it but goes on
  // to the title after it.
  auto m24 = ParseBytes(Tag(4, Frame24("XYZ1", "abc") + Frame24("TIT2", Bytes("\0T", 2))) + kAudio);
  EXPECT_EQ(FrameLines(*m24), (std::vector<std::string>{"XYZ1=", "Title=T"}));
  EXPECT_EQ(m24->GetTags(0)->getframe(0)->data_type(), DT_BINARY);
  EXPECT_EQ(m24->GetTags(0)->getframe(0)->data_bytes(), "abc");
  auto m23 = ParseBytes(Tag(3, Frame23("XYZ1", "abc") + Frame23("TIT2", Bytes("\0T", 2))) + kAudio);
  EXPECT_EQ(FrameLines(*m23), (std::vector<std::string>{"Title=T"}));
}

TEST(Id3v2, HeaderOptionsOfBothVersions) {
  // 13 bytes, the encoding mark and 12 letters, which is the inflated size the cases below
  // declare.
  const Bytes title = Bytes("\0Packed title", 13);
  struct Case {
    const char* what;
    Bytes tag;
  };
  // Every case must give the same title, so an option field left in the data or skipped twice
  // shows up at once. The fields precede the packed data and are not compressed themselves; in
  // version 2.3 the inflated size comes before the group byte. Extended headers count differently:
  // version 2.3 leaves out the four size bytes (6 for a header of 10, 10 for one of 14 with its
  // CRC), version 2.4 includes them (4 + 2 + 1 + 6 + 2 = 15).
  const Case cases[] = {
      {"2.3 compressed", Tag(3, Frame23("TIT2", Be32(13) + Zlib(title), 0x80))},
      {"2.3 grouped", Tag(3, Frame23("TIT2", "\x07" + title, 0x20))},
      {"2.3 compressed and grouped", Tag(3, Frame23("TIT2", Be32(13) + "\x07" + Zlib(title), 0xA0))},
      {"2.3 extended header", Tag(3, Bytes("\0\0\0\x06\0\0\0\0\0\0", 10) + Frame23("TIT2", title), 0x40)},
      {"2.3 extended header with CRC",
       Tag(3, Bytes("\0\0\0\x0A\x80\0\0\0\0\0", 10) + "CRC!" + Frame23("TIT2", title), 0x40)},
      {"2.4 grouped", Tag(4, Frame24("TIT2", "\x07" + title, 0x40))},
      {"2.4 data length", Tag(4, Frame24("TIT2", Safe32(13) + title, 0x01))},
      {"2.4 compressed", Tag(4, Frame24("TIT2", Safe32(13) + Zlib(title), 0x09))},
      {"2.4 extended header", Tag(4,
                                  Safe32(15) + Bytes("\x01\x70", 2) + Bytes(1, '\0') + Bytes(6, '\x05') +
                                      Bytes(2, '\x03') + Frame24("TIT2", title),
                                  0x40)},
      {"2.4 footer", Tag(4, Frame24("TIT2", title), 0x10) + "3DI" + Bytes("\x04\0\x10", 3) + Safe32(23)},
  };
  for (auto& c : cases) {
    auto m = ParseBytes(c.tag + kAudio);
    EXPECT_EQ(FrameLines(*m), (std::vector<std::string>{"Title=Packed title"})) << c.what;
  }
}

TEST(Id3v2, PaddingAndVersion22) {
  // The first zero byte where an ID should stand ends the frames, so the album after the padding
  // is not looked for.
  auto m = ParseBytes(
      Tag(3, Frame23("TIT2", Bytes("\0A", 2)) + Bytes(100, '\0') + Frame23("TALB", Bytes("\0B", 2))) +
      kAudio);
  EXPECT_EQ(FrameLines(*m), (std::vector<std::string>{"Title=A"}));
  int count = 0;
  // Version 2.2 has three-letter IDs and three-byte sizes. The tag is recognised as a block of its
  // own class, but it yields no frames.
  m = ParseBytes(Tag(2, Bytes("TT2\0\0\x03\0Hi", 9)) + kAudio, &count);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V2.2");
  EXPECT_EQ(m->GetTags(0)->Count(), 0);
}

TEST(Id3v1, FieldsTrackAndGenres) {
  // Names end at 147. Above that the number is shown as unknown, except for 255, which means no
  // genre: the frame is kept with an empty value.
  const struct {
    uint8_t genre;
    std::string value;
  } genres[] = {{17, "Rock"},           {0, "Blues"},           {147, "Synthpop"},
                {148, "unknown (148)"}, {254, "unknown (254)"}, {255, ""}};
  for (auto& g : genres) {
    auto m = ParseBytes(kAudio + V1("Song", "Band", 7, g.genre));
    ASSERT_EQ(m->Count(), 1);
    EXPECT_EQ(m->GetTags(0)->start(), static_cast<int64_t>(kAudio.size()));
    EXPECT_EQ(FrameLines(*m),
              (std::vector<std::string>{"Title=Song", "Artist=Band", "Album=Album", "Year=2001",
                                        "Comment=note", "Track=7", "Genre=" + g.value}));
    EXPECT_EQ(Find(*m, "Track")->data_as_int(), 7);
    EXPECT_EQ(Find(*m, "Genre")->lang(), "eng");
  }
  // No track when bytes 125 and 126 are both 0; a title of spaces is an empty frame kept;
  // text that is not UTF-8 is ISO-8859-1.
  auto m = ParseBytes(kAudio + V1(Bytes(30, ' '), "Caf\xE9", 0, 17));
  EXPECT_EQ(FrameLines(*m), (std::vector<std::string>{"Title=", "Artist=Caf\xC3\xA9", "Album=Album",
                                                      "Year=2001", "Comment=note", "Genre=Rock"}));
  // These bytes are valid UTF-8 and must pass unchanged; converting them again from ISO-8859-1
  // would turn the one accented letter into two characters.
  m = ParseBytes(kAudio + V1("Caf\xC3\xA9", "x", 0, 17));
  EXPECT_EQ(Find(*m, "Title")->value(), "Caf\xC3\xA9");
}

TEST(Id3v1, ProbeNeedsWholeBlock) {
  // The mark is in place, but 100 bytes cannot hold a block of 128, so the probe must answer 0 and
  // not reach back before the start.
  TMemoryStream s(std::vector<uint8_t>(100, 'T'));
  std::memcpy(s.Memory(), "TAG", 3);
  EXPECT_EQ(TID3V1Tag::Class()->probe(s), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  Bytes tagged = kAudio + V1("a", "b", 1, 1);
  TMemoryStream t(std::vector<uint8_t>(tagged.begin(), tagged.end()));
  t.Seek(5, TSeekOrigin::soBeginning);
  // The answer is the block's start counted from the end of the stream. The position is put back
  // to 5, so a probe leaves no trace for whoever reads the stream next.
  EXPECT_EQ(TID3V1Tag::Class()->probe(t), -128);
  EXPECT_EQ(t.GetPosition(), 5);
}

TEST(Id3v1, ExtendedBlock) {
  // The extended block stands right before the ID3v1 block: 4 + 3 * 60 + 1 + 30 + 6 + 6 = 227
  // bytes, and with the 128 after it the 355 expected below. The B and Z at the ends of the
  // title's second part would show a byte lost at either edge.
  Bytes plus = "TAG+" + Pad("B" + Bytes(58, 'b') + "Z", 60) + Pad("more artist", 60) + Pad("", 60) + char(3) +
               Pad("Jazz fusion", 30) + "001:02" + "003:04";
  ASSERT_EQ(plus.size(), 227u);
  // The title fills all 30 bytes, so its continuation joins to make 90. The artist is padded, and
  // the padding has to go before the two parts are joined. The genre byte 255 names nothing, so
  // the genre can come only from the extended block's text.
  Bytes v1 = V1(Bytes(30, 'A'), "Artist", 0, 255);
  auto m = ParseBytes(kAudio + plus + v1);
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->start(), static_cast<int64_t>(kAudio.size()));
  EXPECT_EQ(m->GetTags(0)->size(), 355);
  EXPECT_EQ(m->tag_size(), 355);
  // Both blocks lie at the end of the file, so they leave the start of the payload at 0.
  EXPECT_EQ(m->payload_start(), 0);
  EXPECT_EQ(Find(*m, "Title")->value(), Bytes(30, 'A') + "B" + Bytes(58, 'b') + "Z");
  EXPECT_EQ(Find(*m, "Title")->value().size(), 90u);
  EXPECT_EQ(Find(*m, "Artist")->value(), "Artistmore artist");
  EXPECT_EQ(Find(*m, "Genre")->value(), "Jazz fusion");
  EXPECT_EQ(Find(*m, "Speed")->value(), "fast");
  EXPECT_EQ(Find(*m, "Speed")->data_as_byte(), 3);
  EXPECT_EQ(Find(*m, "Start-time")->value(), "001:02");
  EXPECT_EQ(Find(*m, "End-time")->value(), "003:04");
}
