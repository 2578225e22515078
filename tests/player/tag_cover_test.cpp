// The cover of an audio file's own tags: a picture too large to be held with the tags is read
// from the file when it is shown, within the bound of a cover, and the loader reads it off the
// window's thread, which answers while the read is held.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "foundation/rtl/ui_dispatcher.h"
#include "player/main_window/cover_picture.h"
#include "player/playlist/qar_simple_play_item.h"
#include "player/tags/id3v2_tag.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"
#include "temp_tree.h"

namespace zel {
namespace {

using zel_test::Be32;
using zel_test::Bytes;
using zel_test::Frame23;
using zel_test::Frame24;
using zel_test::Safe32;
using zel_test::Tag;
using zel_test::Unsynchronise;

Bytes PngBytes(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(QColor(0x20, 0xC0, 0x40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return Bytes(bytes.constData(), size_t(bytes.size()));
}

// A song whose tag holds a front cover of pictureBytes: a PNG, then holes to that size.
std::string WriteSongWithCover(const TTempTree& tree, const std::string& name, const Bytes& png,
                               uint32_t pictureBytes) {
  const Bytes head = Bytes("\0image/png\0\x03\0", 13);
  const Bytes title = Frame23("TIT2", Bytes("\0Song", 5));
  const uint32_t body = uint32_t(head.size()) + pictureBytes;
  const uint32_t tag = uint32_t(title.size()) + 10 + body;
  const std::string path = tree.Path(name);
  std::ofstream out(path, std::ios::binary);
  out << Bytes("ID3\x03\0\0", 6) << Safe32(tag) << title << "APIC" << Be32(body) << Bytes(2, '\0') << head << png;
  out.seekp(std::streamoff(10 + tag));
  out << Bytes(600, '\x55');
  return path;
}

TEST(TagCover, APictureLeftInTheFileIsReadWhenShownWithinTheBoundOfACover) {
  RegisterId3TagClasses();
  TTempTree tree;
  const Bytes png = PngBytes(40, 30);
  const struct {
    const char* what;
    uint32_t bytes;
    int width;  // 0: no picture
  } cases[] = {
      {"a picture held with the tags", uint32_t(png.size()), 40},
      {"a picture of 2 MB, left in the file", 2u << 20, 40},
      {"a picture at the bound of a cover", uint32_t(kMaxCoverPictureFile), 40},
      {"a picture past the bound of a cover", uint32_t(kMaxCoverPictureFile) + 1, 0},
      {"a picture of 250 MB", 250u << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string song = WriteSongWithCover(tree, std::to_string(c.bytes) + ".mp3", png, c.bytes);
    TqarSimplePlayItem item;
    item.SetFullPath(song);
    item.ApplyTags(ReadItemTags(song));
    EXPECT_EQ(item.name, "Song");
    EXPECT_TRUE(item.PrivateStr.empty()) << item.PrivateStr.front();
    ASSERT_TRUE(item.HasMainImage());
    const auto frame = item.MainPictureFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->data_bytes().size() + uint64_t(frame->data_place().Size), c.bytes);
    EXPECT_EQ(item.GetMainImage().width(), c.width);
    EXPECT_EQ(ReadTagImage(song, *frame).width(), c.width);
  }
}

// A picture of noise: its PNG does not shrink, and its bytes hold 0xFF before zeros and
// before bytes from 0xE0 on, which unsynchronisation stuffs.
QImage NoisePicture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.setPixel(x, y, 0xFF000000u | (random() & 0xFFFFFFu));
  return picture;
}

Bytes PngOf(const QImage& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return Bytes(bytes.constData(), size_t(bytes.size()));
}

// A song whose tag of that version and flags holds a title and a front cover: the PNG then
// zeros, dataBytes in all. Unsynchronised whole, the tag's frames are stored so; a frame's own
// flag (version 2.4) stores its body so. The description, "\xFF" in ISO-8859-1, is stored
// FF 00 00 unsynchronised.
std::string WriteSongWithFlaggedCover(const std::string& path, int version, uint8_t tagFlags,
                                      uint8_t frameFlags, const Bytes& png, size_t dataBytes) {
  Bytes body = Bytes("\0image/png\0\x03\xFF\0", 14) + png;
  body.resize(body.size() + dataBytes - png.size(), '\0');
  const bool unsynchronised = tagFlags & 0x80;
  Bytes frames;
  if (version == 3) {
    frames = Frame23("TIT2", Bytes("\0Song", 5)) + Frame23("APIC", body);
    if (unsynchronised) frames = Unsynchronise(frames);
  } else {
    frames = Frame24("TIT2", Bytes("\0Song", 5)) +
             Frame24("APIC", unsynchronised || (frameFlags & 0x02) ? Unsynchronise(body) : body, frameFlags);
  }
  std::ofstream(path, std::ios::binary) << Tag(version, frames, tagFlags) << Bytes(600, '\x55');
  return path;
}

// The cover of a song is the same whatever the flags of its tag: a picture left in the file,
// of a tag unsynchronised whole or of a frame unsynchronised, is read from where the file
// holds it and de-unsynchronised, up to the bound of a cover. A tag unsynchronised whole is
// read up to the bound of a block's frames, and the picture shows past it too.
TEST(TagCover, ThePictureOfATagShowsWhateverItsFlags) {
  RegisterId3TagClasses();
  TTempTree tree;
  const QImage large = NoisePicture(720, 720), small = NoisePicture(120, 90);
  const Bytes largePng = PngOf(large), smallPng = PngOf(small);
  ASSERT_GT(largePng.size(), kMaxFrameRead);
  ASSERT_LT(smallPng.size() + 64, kMaxFrameRead);
  const size_t bound = size_t(kMaxCoverPictureFile);
  const struct {
    const char* what;
    int version;
    uint8_t tagFlags, frameFlags;
    bool large;
    size_t dataBytes;  // of the picture's data, its PNG and zeros; 0: the PNG alone
    bool shown;
  } cases[] = {
      {"version 2.3", 3, 0, 0, true, 0, true},
      {"version 2.3 unsynchronised", 3, 0x80, 0, true, 0, true},
      {"version 2.3 unsynchronised, a picture held with the tags", 3, 0x80, 0, false, 0, true},
      {"version 2.3 unsynchronised, past the bytes read of a tag", 3, 0x80, 0, true, kMaxTagData + (4u << 20),
       true},
      {"version 2.3 unsynchronised, at the bound of a cover", 3, 0x80, 0, true, bound, true},
      {"version 2.3 unsynchronised, past the bound of a cover", 3, 0x80, 0, true, bound + 1, false},
      {"version 2.4", 4, 0, 0, true, 0, true},
      {"version 2.4 unsynchronised", 4, 0x80, 0, true, 0, true},
      {"version 2.4, the frame unsynchronised", 4, 0, 0x02, true, 0, true},
      {"version 2.4, the frame unsynchronised, at the bound of a cover", 4, 0, 0x02, true, bound, true},
      {"version 2.4, the frame unsynchronised, past the bound of a cover", 4, 0, 0x02, true, bound + 1, false},
  };
  int file = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& png = c.large ? largePng : smallPng;
    const QImage& picture = c.large ? large : small;
    const std::string song = WriteSongWithFlaggedCover(tree.Path(std::to_string(++file) + ".mp3"), c.version,
                                                       c.tagFlags, c.frameFlags, png,
                                                       c.dataBytes ? c.dataBytes : png.size());
    TqarSimplePlayItem item;
    item.SetFullPath(song);
    item.ApplyTags(ReadItemTags(song));
    EXPECT_EQ(item.name, "Song");
    ASSERT_TRUE(item.HasMainImage());
    const QImage shown = item.GetMainImage();
    if (c.shown) {
      EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), picture);
    } else {
      EXPECT_TRUE(shown.isNull());
    }
    EXPECT_EQ(ReadTagImage(song, *item.MainPictureFrame()).isNull(), !c.shown);
    std::filesystem::remove(song);
  }
}

// A picture frame whose data is handed out only once the test lets it: a cover read held.
class THeldPictureFrame : public TBaseTagFrame {
 public:
  explicit THeldPictureFrame(const Bytes& png) : TBaseTagFrame("test") { set_data(DT_PNG, png.data(), png.size()); }
  std::string_view data_bytes() const override {
    FReader = std::this_thread::get_id();
    FEntered = true;
    test::WaitUntil([this] { return FReleased.load(); });
    FLeft = true;
    return TBaseTagFrame::data_bytes();
  }
  void Release() { FReleased = true; }
  bool Entered() const { return FEntered; }
  bool Left() const { return FLeft; }
  std::thread::id Reader() const { return FReader; }

 private:
  mutable std::atomic<bool> FEntered{false}, FLeft{false}, FReleased{false};
  mutable std::thread::id FReader;
};

// The window asks for the cover of the item that plays: the tag's picture is read on the
// loader's thread, and while that read is held the window's thread goes on (a call queued on it
// runs); the picture comes once the read is let go.
TEST(TagCover, TheTagPictureIsReadOffTheWindowsThreadWhichAnswersMeanwhile) {
  TTempTree album;
  const std::string song = album.File("song.mp3");
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  auto frame = std::make_shared<THeldPictureFrame>(PngBytes(40, 30));
  std::vector<std::string> answers;
  TCoverPictureLoader loader(dispatcher);
  loader.Start(album.Dir(),
               [&answers](const QImage& picture, const std::string& path) {
                 answers.push_back(std::to_string(picture.width()) + ":" + path);
               },
               {song, frame});
  EXPECT_FALSE(frame->Left()) << "the window's thread waited for the cover read";
  ASSERT_TRUE(test::WaitUntil([&] { return frame->Entered(); }));
  EXPECT_NE(frame->Reader(), std::this_thread::get_id());
  bool answered = false;
  dispatcher->Post([&answered] { answered = true; });
  EXPECT_EQ(dispatcher->ProcessQueued(), 1);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(answers.empty());
  frame->Release();
  ASSERT_TRUE(test::WaitUntil([&] { return dispatcher->QueuedCount() > 0; }));
  dispatcher->ProcessQueued();
  EXPECT_EQ(answers, std::vector<std::string>{"40:" + song});
}

}  // namespace
}  // namespace zel
