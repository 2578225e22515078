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
using zel_test::Safe32;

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
