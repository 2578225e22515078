// The picture an audio file shows when its tags carry none: chosen among the pictures of its
// folder by name and size, read within bounds and handed to the window from a thread of its own.
#include "player/main_window/cover_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "foundation/rtl/ui_dispatcher.h"
#include "support/state_wait.h"
#include "temp_tree.h"

namespace zel {
namespace {

std::string Name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

TEST(CoverPicture, CoverNamesFirstThenFrontThenTheLargest) {
  const struct {
    const char* name;
    std::map<std::string, size_t> files;  // name and size in bytes
    const char* chosen;                   // "" for none
  } cases[] = {
      {"cover names, then the larger",
       {{"scan.jpg", 100000}, {"Cover small.jpg", 10000}, {"cover.png", 20000}},
       "cover.png"},
      {"front among covers",
       {{"cover back.jpg", 90000}, {"cover front.jpg", 1000}, {"big.png", 500000}},
       "cover front.jpg"},
      {"the largest without names", {{"a.bmp", 10}, {"b.jpeg", 30}, {"c.PNG", 20}}, "b.jpeg"},
      {"equal sizes keep the first found", {{"x.png", 10}, {"y.bmp", 10}}, "y.bmp"},
      {"one picture", {{"only.JPG", 5}}, "only.JPG"},
      {"no picture", {{"song.mp3", 5}, {"notes.txt", 5}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempTree tree;
    for (const auto& [file, size] : c.files) tree.File(file, std::string(size, 'x'));
    const std::string chosen = FindCoverPicture(tree.Dir());
    EXPECT_EQ(chosen.empty() ? "" : Name(chosen), std::string(c.chosen));
  }
}

TEST(CoverPicture, SizesComeFromTheFolderAndAMissingFolderGivesNothing) {
  TTempTree tree;
  EXPECT_EQ(GetFileSize64(tree.File("a.png", std::string(1234, 'x'))), 1234);
  EXPECT_EQ(GetFileSize64(tree.Path("missing.png")), -1);
  EXPECT_EQ(FindCoverPicture(tree.Path("missing")), "");
}

// A picture of width by height in one colour, written as PNG (a few kilobytes, however large).
std::string WritePng(const TTempTree& tree, const std::string& name, int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(QColor(0x20, 0xC0, 0x40));
  const std::string path = tree.Path(name);
  EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

// The bytes of a JPEG's first marker, then nothing (holes) up to size bytes.
std::string WriteSparseJpeg(const TTempTree& tree, const std::string& name, uintmax_t size) {
  const std::string path = tree.File(name, "\xFF\xD8\xFF\xE0");
  std::filesystem::resize_file(path, size);
  return path;
}

// A cover is read only when its file and its pixels stay within their bounds; whatever the
// file, the read ends at once, a FIFO's open waiting for no writer. Should it wait all the same,
// the test's own writer releases it once the wait's bound has passed.
TEST(CoverPicture, APictureIsReadWithinItsBoundsOrRefusedAtOnce) {
  TTempTree tree;
  ASSERT_EQ(mkfifo(tree.Path("fifo.jpg").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    int width;  // of the picture read; 0 when refused
  } cases[] = {
      {"a picture", WritePng(tree, "small.png", 300, 200), 300},
      {"a picture of 3000 by 3000 (36 MB of pixels)", WritePng(tree, "large.png", 3000, 3000), 3000},
      {"a picture of 5000 by 5000 (100 MB of pixels)", WritePng(tree, "huge.png", 5000, 5000), 0},
      {"its content, not its extension, tells the format", WritePng(tree, "named.jpg", 64, 64), 64},
      {"a file of 20 GB, sparse", WriteSparseJpeg(tree, "sparse.jpg", uintmax_t(20) << 30), 0},
      {"a file one byte past the bound", WriteSparseJpeg(tree, "past.jpg", kMaxCoverPictureFile + 1), 0},
      {"a FIFO", tree.Path("fifo.jpg"), 0},
      {"not a picture", tree.File("text.jpg", "not a picture"), 0},
      {"a missing file", tree.Path("missing.jpg"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> returned{false};
    QImage picture;
    std::thread reader([&] {
      picture = LoadCoverPicture(c.path);
      returned = true;
    });
    const bool answered = test::WaitUntil([&] { return returned.load(); });
    if (!answered) {
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      test::WaitUntil([&] { return returned.load(); });
      if (writer >= 0) ::close(writer);
    }
    reader.join();
    EXPECT_TRUE(answered) << "the read waited";
    EXPECT_EQ(picture.width(), c.width);
  }
}

// The loader finds and reads the folder's cover off the calling thread and hands it over through
// the dispatcher; a request dropped, or replaced by another, is answered to nobody.
TEST(CoverPicture, TheLoaderHandsTheCoverOverUnlessItsRequestWasDropped) {
  TTempTree album, empty;
  WritePng(album, "cover.png", 40, 30);
  const std::string song = album.File("song.mp3");
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  struct TAnswer {
    int width;
    std::string path;
  };
  std::vector<TAnswer> answers;
  const auto note = [&](const char* tag) {
    return [&answers, tag](const QImage& picture, const std::string& path) {
      answers.push_back({picture.width(), std::string(tag) + ":" + path});
    };
  };
  // Runs what the loader's thread posts; false when nothing came within the bound.
  const auto handOver = [&] {
    if (!test::WaitUntil([&] { return dispatcher->QueuedCount() > 0; })) return false;
    dispatcher->ProcessQueued();
    return true;
  };
  {
    TCoverPictureLoader loader(dispatcher);
    loader.Start(album.Dir(), note("album"));
    ASSERT_TRUE(handOver());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].width, 40);
    EXPECT_EQ(answers[0].path, "album:" + album.Path("cover.png"));

    // A folder without a picture answers a null picture and no path.
    answers.clear();
    loader.Start(empty.Dir(), note("empty"));
    ASSERT_TRUE(handOver());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].width, 0);
    EXPECT_EQ(answers[0].path, "empty:");

    // Replaced once its answer was on its way: only the second request is answered.
    answers.clear();
    loader.Start(album.Dir(), note("first"));
    ASSERT_TRUE(test::WaitUntil([&] { return dispatcher->QueuedCount() == 1; }));
    loader.Start(album.Dir(), note("second"));
    ASSERT_TRUE(test::WaitUntil([&] { return dispatcher->QueuedCount() == 2; }));
    EXPECT_EQ(dispatcher->ProcessQueued(), 2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].path, "second:" + album.Path("cover.png"));

    // Cancelled once its answer was on its way.
    answers.clear();
    loader.Start(album.Dir(), note("cancelled"));
    ASSERT_TRUE(test::WaitUntil([&] { return dispatcher->QueuedCount() == 1; }));
    loader.Cancel();
    EXPECT_EQ(dispatcher->ProcessQueued(), 1);
    EXPECT_TRUE(answers.empty());

    // Its loader gone once its answer was on its way.
    auto gone = std::make_unique<TCoverPictureLoader>(dispatcher);
    gone->Start(album.Dir(), note("gone"));
    ASSERT_TRUE(test::WaitUntil([&] { return dispatcher->QueuedCount() == 1; }));
    gone.reset();
    EXPECT_EQ(dispatcher->ProcessQueued(), 1);
    EXPECT_TRUE(answers.empty());
  }
}

}  // namespace
}  // namespace zel
