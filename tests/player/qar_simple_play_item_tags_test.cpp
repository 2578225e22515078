// Playlist items over tagged files: the name, length and lyrics the tags give, the tool tip
// and hint from the artist, album and track, and the covers by picture type, decoded with the
// pixels the file holds.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "player/playlist/qar_simple_play_item.h"
#include "player/tags/id3v2_frame.h"
#include "player/tags/id3v2_tag.h"
#include "support/tag_bytes.h"
#include "temp_tree.h"

namespace zel {
namespace {

std::string Fixture(const std::string& name) {
  return ZEL_TEST_DATA + "/player_tags/" + name;
}

std::unique_ptr<TqarSimplePlayItem> ItemOf(const std::string& path) {
  RegisterId3TagClasses();
  auto item = std::make_unique<TqarSimplePlayItem>();
  item->name = "given";
  item->SetFullPath(path);
  item->ApplyTags(ReadItemTags(path));
  return item;
}

using zel_test::Be32;
using zel_test::Frame23;
using zel_test::Frame24;
using zel_test::Safe32;
using zel_test::Tag;
using zel_test::V1;

// A few bytes standing for the audio.
const std::string kAudio(64, '\xFF');
// An ID3v2.3 tag of frames in front of the audio.
std::string Tag23(const std::string& frames) {
  return Tag(3, frames) + kAudio;
}
std::string Text(const std::string& utf8) {
  return std::string(1, '\x03') + utf8;
}
std::string Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}
std::string Apic(int type, const std::string& mime, const std::string& data) {
  return std::string(1, '\0') + mime + '\0' + char(type) + std::string("desc") + '\0' + data;
}
QImage Pattern(int w, int h, QRgb seed) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, (seed ^ QRgb(((x * 40) << 8) | (y * 70))) | 0xFF000000u);
  return image;
}
bool SamePixels(const QImage& a, const QImage& b) {
  return !a.isNull() && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

TEST(QarSimplePlayItemTags, FilesTaggedByOutsideToolsGiveNameLengthToolTipLyricsAndCovers) {
  struct TCase {
    const char* file;
    std::string name;
    double duration;
    std::string toolTip;
    std::vector<std::string> lyrics;
    bool cover, icon;
  };
  const TCase cases[] = {
      {"mutagen_v24.mp3",
       "Mutagen ‘song’",
       215.0,
       "Mutagen band - Mutagen ‘song’",
       {"line one", "line two", "line three"},
       true,
       true},
      {"ffmpeg_v23_v1_png.mp3", "Song", -1, "Band - Song", {}, true, false},
      {"ffmpeg_v24_jpeg.mp3", "Café €", -1, "Band - Café €", {}, true, false},
      {"lame_v2.mp3", "Lame song", 0.1, "Lame band - Lame song", {}, false, false},
      // No ID3v2 tag: the ID3v1 fields stand in.
      {"lame_v1.mp3", "Lame song", -1, "Lame band - Lame song", {}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto owned = ItemOf(Fixture(c.file));
    const TqarSimplePlayItem& item = *owned;
    EXPECT_EQ(item.name, c.name);
    EXPECT_DOUBLE_EQ(item.Duration, c.duration);
    EXPECT_EQ(item.GetToolTip(), c.toolTip);
    EXPECT_EQ(item.Lyrics, c.lyrics);
    EXPECT_EQ(item.MediaKind, mkAudio);
    EXPECT_TRUE(item.PrivateStr.empty());
    EXPECT_EQ(item.HasMainImage(), c.cover);
    EXPECT_EQ(item.HasIconImage(), c.icon);
    EXPECT_EQ(!item.GetMainImage().isNull(), c.cover || c.icon);
    EXPECT_EQ(!item.GetIconImage().isNull(), c.icon);
  }
}

TEST(QarSimplePlayItemTags, TheHintShowsArtistAlbumTrackAndFileName) {
  const auto owned = ItemOf(Fixture("ffmpeg_v24_jpeg.mp3"));
  const TqarSimplePlayItem& item = *owned;
  const std::string details = std::string(ID3V2FrameDisplayName("TPE1")) + ": Band<br>" +
                              ID3V2FrameDisplayName("TALB") + ": Album<br>" + ID3V2FrameDisplayName("TRCK") +
                              ": 7<br>File name: ffmpeg_v24_jpeg.mp3";
  EXPECT_EQ(item.GetHtmlHint("2. "), "<B><FONT size=\"10\">2. Café €</FONT></B><HR><BR>" + details);
}

TEST(QarSimplePlayItemTags, CoversDecodeToTheirPixelsByTypeNumberAndTextsAreEscapedInTheHint) {
  TTempTree tree;
  const QImage cover = Pattern(7, 5, 0x123456), icon = Pattern(4, 4, 0xABCDEF);
  struct TCase {
    const char* name;
    std::string pictures;
    const QImage* main;  // what GetMainImage gives
    const QImage* iconImage;
  };
  const TCase cases[] = {
      // "image/PNG": MIME types compared without case.
      {"both",
       Frame23("APIC", Apic(0, "image/PNG", Png(icon))) + Frame23("APIC", Apic(3, "image/png", Png(cover))),
       &cover, &icon},
      {"icon only", Frame23("APIC", Apic(0, "image/png", Png(icon))), &icon, &icon},
      // Another type (4, back cover) is neither.
      {"back cover", Frame23("APIC", Apic(4, "image/png", Png(cover))), nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        tree.File(std::string(c.name) + " <b>.mp3",
                  Tag23(Frame23("TIT2", Text("<img src=x>")) + Frame23("TPE1", Text("A&B")) + c.pictures));
    const auto owned = ItemOf(path);
    const TqarSimplePlayItem& item = *owned;
    EXPECT_EQ(item.name, "<img src=x>");
    EXPECT_EQ(item.GetToolTip(), "A&B - <img src=x>");
    const std::string hint = item.GetHtmlHint("");
    EXPECT_NE(hint.find("&lt;img src=x&gt;"), std::string::npos) << hint;
    EXPECT_NE(hint.find(": A&amp;B<br>"), std::string::npos) << hint;
    EXPECT_NE(hint.find(std::string(c.name) + " &lt;b&gt;.mp3"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("<img"), std::string::npos);
    EXPECT_EQ(hint.find("<b>"), std::string::npos);
    if (c.main) {
      EXPECT_TRUE(SamePixels(item.GetMainImage(), *c.main));
    } else {
      EXPECT_TRUE(item.GetMainImage().isNull());
    }
    if (c.iconImage) {
      EXPECT_TRUE(SamePixels(item.GetIconImage(), *c.iconImage));
    } else {
      EXPECT_TRUE(item.GetIconImage().isNull());
    }
  }
}

TEST(QarSimplePlayItemTags, ABrokenId3v2TagKeepsTheId3v1FieldsAndNotesItsErrorOnce) {
  TTempTree tree;
  const std::string v1 = V1("Kept title", "Kept band", 3, 17);
  const std::string album23 = Frame23("TALB", Text("Album"));
  // The tag's size says 0x0FFFFFFF bytes: it runs over the audio and the ID3v1 block.
  std::string pastTheFile = Tag(3, album23);
  pastTheFile.replace(6, 4, "\x7F\x7F\x7F\x7F");
  struct TCase {
    const char* name;
    std::string bytes;
    std::string line;  // the note; filled below where it names the file's size
  };
  TCase cases[] = {
      {"past the file", pastTheFile + kAudio + v1, ""},
      {"damaged zlib",
       Tag(3,
           album23 + Frame23("TIT2", Be32(40) + "not a zlib stream", 0x80) + Frame23("TPE1", Text("Lost"))) +
           kAudio + v1,
       "ID3 tags - EDecompressionError error raised, with message : Frame TIT2 does not inflate"},
      {"2.4 header not valid",
       Tag(4, Frame24("TALB", Text("Album")) + Frame24("TIT2", Text("Lost")).replace(4, 1, "\x80")) + kAudio +
           v1,
       "ID3 tags - EID3Error error raised, with message : Frame TIT2 has a header that is not valid"},
      // The frame is read up to the end of the tag (a composer, which the item does not show).
      {"frame past the tag",
       Tag(3, album23 + Frame23("TCOM", Text("Cut")).replace(4, 4, Be32(1000))) + kAudio + v1,
       "ID3 tags - EReadError error raised, with message : Frame TCOM runs past the end of the tag: 1000 "
       "bytes "
       "declared, 4 left"},
  };
  cases[0].line =
      "ID3 tags - EReadError error raised, with message : The ID3v2 tag runs past the end of the file: "
      "268435465 bytes declared, " +
      std::to_string(cases[0].bytes.size()) + " in the file";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree.File(std::string(c.name) + ".mp3", c.bytes);
    const auto item = ItemOf(path);
    // The item stays usable: the ID3v1 fields stand in for what the broken tag lost.
    EXPECT_EQ(item->name, "Kept title");
    EXPECT_EQ(item->GetToolTip(), "Kept band - Kept title");
    EXPECT_EQ(item->MediaKind, mkAudio);
    EXPECT_EQ(item->PrivateStr, std::vector<std::string>{c.line});
    // What the tag held before its damage is kept.
    std::shared_ptr<ITagFrame> album;
    ASSERT_TRUE(item->MediaTags().find("TALB", album));
    EXPECT_EQ(album->value(), "Album");
    // A copy brings the note and the tags; reading them again does not repeat the note.
    TqarSimplePlayItem copy;
    item->AssignTo(copy);
    EXPECT_EQ(copy.PrivateStr, std::vector<std::string>{c.line});
    EXPECT_EQ(copy.name, "Kept title");
    EXPECT_EQ(copy.TagTicket(), 0u) << "the tags read are copied, not due again";
    copy.SetFullPath(path);
    copy.ApplyTags(ReadItemTags(path));
    EXPECT_EQ(copy.PrivateStr, std::vector<std::string>{c.line});
  }
}

// A tag's length is read as the number it is, never evaluated: a file whose tag holds hundreds
// of lengths written as loops (each would run a million times) is read at once, and a loop
// that would end on a number gives no length either.
TEST(QarSimplePlayItemTags, LengthsWrittenAsExpressionsAreNotNumbersAndAreNotEvaluated) {
  TTempTree tree;
  const std::string runaway = Frame23("TLEN", Text("while(lt(ld(4), 4), st(3, ld(3)+1))"));
  std::string frames;
  for (int i = 0; i < 600; ++i) frames += runaway;
  const std::string ending = "st(4, 0); while(lt(ld(4), 4), st(4, ld(4)+1)); 215000";
  frames += Frame23("TLEN", Text(ending)) + Frame23("TIT2", Text("After the loops"));
  const auto item = ItemOf(tree.File("loops.mp3", Tag23(frames)));
  EXPECT_EQ(item->name, "After the loops");
  EXPECT_DOUBLE_EQ(item->Duration, -1);
  int lengths = 0;
  for (auto e = item->MediaTags().GetEnumerator(); e->MoveNext();) {
    const std::shared_ptr<ITagFrame> f = e->GetCurrent();
    if (!f || !f->match("TLEN")) continue;
    ++lengths;
    EXPECT_EQ(f->data_type(), DT_NONE) << f->value();
    EXPECT_EQ(f->value(), lengths <= 600 ? "while(lt(ld(4), 4), st(3, ld(3)+1))" : ending);
  }
  EXPECT_EQ(lengths, 601);
}

// A frame with the given data, as a tag block hands it out.
class TDataFrame : public TBaseTagFrame {
 public:
  TDataFrame(FrameDataType type, const std::string& bytes) : TBaseTagFrame("test") {
    set_data(type, bytes.data(), bytes.size());
  }
};

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(QarSimplePlayItemTags, PicturesDecodeOnlyFromPictureDataWithinTheAllocationLimit) {
  const QImage small = Pattern(3, 3, 0x445566);
  std::string huge = Png(small);
  // The header claims 60000 x 60000 pixels (14 GB), with a correct checksum.
  huge.replace(16, 8, Be32(60000) + Be32(60000));
  huge.replace(29, 4, Be32(Crc32(huge.substr(12, 17))));
  QByteArray bmp;
  {
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "BMP");
  }
  struct TCase {
    const char* name;
    FrameDataType type;
    std::string bytes;
    bool decodes;
  };
  const TCase cases[] = {
      {"png", DT_PNG, Png(small), true},        {"bmp", DT_BMP, bmp.toStdString(), true},
      {"huge png", DT_PNG, huge, false},        {"not a jpeg", DT_JPEG, std::string(200, 'j'), false},
      {"binary", DT_BINARY, Png(small), false}, {"empty", DT_PNG, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = DecodeTagImage(TDataFrame(c.type, c.bytes));
    EXPECT_EQ(!image.isNull(), c.decodes);
    if (c.decodes) {
      EXPECT_TRUE(SamePixels(image, small));
    }
  }
}

}  // namespace
}  // namespace zel
