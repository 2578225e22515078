// What the tag reader reads of a tag that holds a huge frame: the frames the playlist shows
// (title, artist...) around it are read as before, the huge frame only up to its fields and
// never its data, which a picture keeps the place of in the file; a compressed frame that
// declares more than a frame may take is not inflated. The files are streams of holes that
// count the bytes read from them: hundreds of megabytes that take no memory.

#include <gtest/gtest.h>

#include "player/tags/id3v2_tag.h"
#include "support/tag_bytes.h"

using namespace zel;
using namespace zel_test;

namespace {

const Bytes kAudio(600, '\x55');

std::string FaultOf(const TBaseTagCollection& block) {
  const auto f = block.fault();
  return f ? ExceptionClassName(*f) + ": " + f->what() : std::string();
}

std::vector<std::string> FrameLines(const TTaggedMedia& m) {
  std::vector<std::string> out;
  for (auto& f : m.GetTags(0)->frames()) out.push_back(f->name() + "=" + f->value());
  return out;
}

// A frame header of either version for a body of size bytes.
Bytes FrameHeader(int version, const Bytes& id, uint32_t size, uint8_t flags = 0) {
  return id + (version == 3 ? Be32(size) : Safe32(size)) + Bytes{char(0), char(flags)};
}

// A frame of one version: the header, then what the version puts before the data of a
// compressed frame with the inflated size declared (version 2.4: the data length flag).
struct TBigFrame {
  Bytes Head;      // the header and the first bytes of the body, as written
  uint32_t Size;   // the body's size, holes after the head
};

TBigFrame Compressed(int version, uint32_t declared, uint32_t stored, const Bytes& packed) {
  const Bytes field = version == 3 ? Be32(declared) : Safe32(declared);
  const uint8_t flags = version == 3 ? 0x80 : 0x09;
  return {FrameHeader(version, "APIC", 4 + stored, flags) + field + packed, 4 + stored};
}

// A tag of a title frame, the big frame, then an artist frame, and the audio: the artist's frame
// and the audio lie past the holes of the big frame.
struct TTagFile {
  std::vector<THoledStream::TPiece> Pieces;
  int64_t Size;
  int64_t BigBody;  // where the big frame's body begins
};

TTagFile TagAround(int version, const TBigFrame& big) {
  const auto frame = [version](const Bytes& id, const Bytes& body) {
    return FrameHeader(version, id, uint32_t(body.size())) + body;
  };
  const Bytes title = frame("TIT2", Bytes("\0Song", 5));
  const Bytes artist = frame("TPE1", Bytes("\0Band", 5));
  const uint32_t tagBody = uint32_t(title.size() + 10 + big.Size + artist.size());
  const Bytes head = Bytes("ID3") + char(version) + Bytes(2, '\0') + Safe32(tagBody) + title + big.Head;
  const int64_t artistAt = 10 + int64_t(title.size()) + 10 + big.Size;
  return {{{0, head}, {artistAt, artist + kAudio}},
          artistAt + int64_t(artist.size() + kAudio.size()),
          10 + int64_t(title.size()) + 10};
}

}  // namespace

TEST(BoundedTags, HugeFramesAreSteppedOverAndTheFramesAroundThemRead) {
  const Bytes pictureHead = Bytes("\0image/jpeg\0\x03\0", 14);
  const Bytes objectHead = Bytes("\0application/zip\0all.zip\0All\0", 29);
  const Bytes packedZeros = Zlib(Bytes(4096, '\0'));
  constexpr uint32_t k250MB = 250u << 20;
  for (const int v : {3, 4}) {
    // Version 2.4 declares an inflated size in 28 bits.
    const uint32_t hugeDeclared = v == 3 ? 1536u << 20 : 0x0FFFFFFF;
    const struct {
      const char* what;
      TBigFrame big;
      std::vector<std::string> lines;  // of the block, in order
      std::string fault;
      int64_t placeSize;  // of the picture left in the file; 0: none
    } cases[] = {
        {"a picture of 250 MB",
         {FrameHeader(v, "APIC", uint32_t(pictureHead.size()) + k250MB) + pictureHead,
          uint32_t(pictureHead.size()) + k250MB},
         {"Title=Song", "Attached picture=", "Lead performer(s)/Soloist(s)=Band"},
         "",
         k250MB},
        {"an object of 250 MB",
         {FrameHeader(v, "GEOB", uint32_t(objectHead.size()) + k250MB) + objectHead,
          uint32_t(objectHead.size()) + k250MB},
         {"Title=Song", "General encapsulated object=All", "Lead performer(s)/Soloist(s)=Band"},
         "",
         0},
        {"a private frame of 250 MB",
         {FrameHeader(v, "PRIV", k250MB) + "owner@example" + Bytes(1, '\0'), k250MB},
         {"Title=Song", "Private frame=owner@example", "Lead performer(s)/Soloist(s)=Band"},
         "",
         0},
        {"a compressed picture of 1.5 MB stored that declares more than a frame may take",
         Compressed(v, hugeDeclared, 1536u << 10, packedZeros),
         {"Title=Song", "Lead performer(s)/Soloist(s)=Band"},
         "EID3Error: Frame APIC is not read: compressed, it declares " + std::to_string(hugeDeclared) +
             " bytes, more than the " + std::to_string(kMaxFrameRead) + " read of a frame",
         0},
        {"a compressed picture of a few bytes that declares more than a frame may take",
         Compressed(v, hugeDeclared, uint32_t(packedZeros.size()), packedZeros),
         {"Title=Song", "Lead performer(s)/Soloist(s)=Band"},
         "EID3Error: Frame APIC is not read: compressed, it declares " + std::to_string(hugeDeclared) +
             " bytes, more than the " + std::to_string(kMaxFrameRead) + " read of a frame",
         0},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(std::to_string(v) + ": " + c.what);
      const TTagFile file = TagAround(v, c.big);
      THoledStream s(file.Pieces, file.Size);
      RegisterId3TagClasses();
      TTaggedMedia m;
      m.parse(s);
      ASSERT_GE(m.Count(), 1);
      EXPECT_EQ(FrameLines(m), c.lines);
      EXPECT_EQ(FaultOf(*m.GetTags(0)), c.fault);
      // The frames' headers and fields, never the data of the huge frame.
      EXPECT_LT(s.BytesRead, int64_t(kFrameHeadRead) + (64 << 10));
      EXPECT_EQ(m.payload_start(), file.Size - int64_t(kAudio.size()));
      for (auto& f : m.GetTags(0)->frames()) {
        if (f->match("APIC")) {
          EXPECT_EQ(f->data_size(), 0u) << "a huge picture is held";
          EXPECT_EQ(f->data_type(), DT_JPEG);
          EXPECT_EQ(f->data_place().Size, c.placeSize);
          EXPECT_EQ(f->data_place().Offset, file.BigBody + int64_t(pictureHead.size()));
        } else {
          EXPECT_EQ(f->data_size(), 0u) << f->name();
          EXPECT_EQ(f->data_place().Size, 0) << f->name();
        }
      }
    }
  }
}

// Frames of a size the reader takes whole, as ordinary tags hold them: read as before, a
// picture's data held. Past the bound of a block's frames, the rest are not read.
TEST(BoundedTags, OrdinaryFramesAreReadWholeUpToTheBoundOfTheBlock) {
  const Bytes png = "\x89PNG\r\n\x1A\n" + Bytes(kMaxFrameRead - 40, 'p');
  for (const int v : {3, 4}) {
    SCOPED_TRACE(v);
    const auto frame = [v](const Bytes& id, const Bytes& body) {
      return FrameHeader(v, id, uint32_t(body.size())) + body;
    };
    const Bytes apic = Bytes("\0image/png\0\x03\0", 13) + png;
    ASSERT_LE(apic.size(), kMaxFrameRead);
    auto m = ParseBytes(Tag(v, frame("TIT2", Bytes("\0Song", 5)) + frame("APIC", apic) +
                                   frame("TALB", Bytes("\0Album", 6))) +
                        kAudio);
    ASSERT_EQ(m->GetTags(0)->Count(), 3);
    auto picture = Find(*m, "APIC");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->data_type(), DT_PNG);
    EXPECT_EQ(picture->data_bytes(), png);
    EXPECT_EQ(picture->data_place().Size, 0);
    EXPECT_EQ(Find(*m, "TALB")->value(), "Album");
    EXPECT_EQ(FaultOf(*m->GetTags(0)), "");

    // Frames of 1 MB each, holes: the block reads them up to its bound, not the title after.
    const size_t each = kMaxFrameRead;
    const int count = int(kMaxTagData / each) + 4;
    std::vector<THoledStream::TPiece> pieces;
    const uint32_t tagBody = uint32_t(count * (10 + each) + 15);
    pieces.push_back({0, Bytes("ID3") + char(v) + Bytes(2, '\0') + Safe32(tagBody)});
    for (int i = 0; i < count; ++i) pieces.push_back({10 + int64_t(i) * int64_t(10 + each),
                                                      FrameHeader(v, "TXXX", uint32_t(each)) + "\3d" +
                                                          std::to_string(i) + Bytes("\0v", 2)});
    pieces.push_back({10 + int64_t(count) * int64_t(10 + each), frame("TIT2", Bytes("\0Late", 5))});
    THoledStream s(pieces, 10 + int64_t(tagBody) + 600);
    TTaggedMedia many;
    many.parse(s);
    ASSERT_GE(many.Count(), 1);
    EXPECT_EQ(many.GetTags(0)->Count(), int(kMaxTagData / each));
    EXPECT_EQ(Find(many, "TIT2"), nullptr) << "a frame past the bound was read";
    EXPECT_EQ(FaultOf(*many.GetTags(0)),
              "EID3Error: Frame TXXX and those after it are not read: the tag's frames take more than " +
                  std::to_string(kMaxTagData) + " bytes");
    EXPECT_LE(s.BytesRead, int64_t(kMaxTagData) + count * 10 + 1024);
  }
}

// A version-2.3 tag unsynchronised whole is de-unsynchronised in memory: of a tag of 250 MB
// the reader takes the frames of its first bytes, up to the bound of a block's frames.
TEST(BoundedTags, AHugeUnsynchronisedTagIsReadUpToTheBoundOfTheBlock) {
  const uint32_t body = 250u << 20;
  const Bytes title = FrameHeader(3, "TIT2", 5) + Bytes("\0Song", 5);
  THoledStream s({{0, Bytes("ID3\x03\0\x80", 6) + Safe32(body) + title}, {10 + int64_t(body), kAudio}},
                 10 + int64_t(body) + int64_t(kAudio.size()));
  RegisterId3TagClasses();
  TTaggedMedia m;
  m.parse(s);
  ASSERT_GE(m.Count(), 1);
  EXPECT_EQ(FrameLines(m), std::vector<std::string>{"Title=Song"});
  EXPECT_EQ(FaultOf(*m.GetTags(0)), "EID3Error: The unsynchronised ID3v2 tag is read up to " +
                                        std::to_string(kMaxTagData) + " of its " + std::to_string(body) +
                                        " bytes");
  EXPECT_LE(s.BytesRead, int64_t(kMaxTagData) + 1024);
  EXPECT_EQ(m.payload_start(), 10 + int64_t(body));
}
