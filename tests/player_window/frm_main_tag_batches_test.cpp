// The tags of a long list come back to the window in batches it applies between the user's
// actions. The tags of every song but the last are read (the last one's reads wait at the
// gate, read_gate.h) before the window runs any event; the user's Play/Pause comes once the
// first of them show. The window answers it while tags are still waiting to be shown, and in the end every
// row shows its own song's title and length, each row told to its view once, not once a batch.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_info.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_playlist_file.h"
#include "player/tags/id3v2_tag.h"
#include "read_gate.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Many more songs than one batch of tags holds.
constexpr int kSongs = 3000;

std::string Title(int i) {
  return "Song " + std::to_string(i);
}
int LengthMs(int i) {
  return (60 + i % 600) * 1000;
}

TEST(FrmMainTagBatches, TheUserIsAnsweredWhileALongListsTagsAreShownAndEveryRowShowsItsOwn) {
  RegisterId3TagClasses();  // as the start-up sequence does
  FreshStore();
  const fs::path dir = fs::path(std::getenv("HOME")) / "tag_batches";
  fs::remove_all(dir);
  fs::create_directories(dir);
  TqarSmplItmCollection songs;
  for (int i = 0; i <= kSongs; ++i) {
    const std::string path =
        zel_test::TaggedSong(dir / ("song " + std::to_string(i) + ".mp3"), Title(i), LengthMs(i));
    songs.FastAdd(fs::path(path).filename().string(), path, -1);
  }
  const std::string last = songs.GetItem(kSongs).FullPath();
  const std::string list = (dir / "list.m3u").string();
  {
    std::string err;
    ASSERT_TRUE(SavePlaylistFile(list, songs, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
  }
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
  } openAtTheEnd;
  gate.Close(last);

  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  TWindow w(std::move(start));
  ASSERT_TRUE(w->PendingSource().ClassifySources({list}));
  w->ActLoadExecute();
  ASSERT_TRUE(w->Playlist() && w->Playlist()->Count() == kSongs + 1) << "the list did not load";
  ASSERT_EQ(w->PlayerStatus(), psPlaying);
  const QAbstractItemModel* model = w->PlaylistModel();
  const auto tagged = [&] {
    int n = 0;
    for (int i = 0; i < kSongs + 1; ++i) n += w->Playlist()->GetItem(i).Duration > 0;
    return n;
  };
  // The rows each change of the model tells the view of.
  std::vector<int> told(size_t(kSongs + 1), 0);
  int resets = 0;
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     if (from.parent().isValid()) return;  // a merged file's row
                     for (int r = from.row(); r <= to.row(); ++r) ++told[size_t(r)];
                   });
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });

  // Every song's tags but the last one's are read, none of them shown yet: the window has run
  // no event since.
  ASSERT_TRUE(WaitUntil([&] { return gate.Held() > 0; })) << "the tags of the last song were never read";
  // The window's loop runs pass after pass until the first tags show; the user's Play/Pause
  // comes then.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (tagged() > 0) return true;
        QCoreApplication::processEvents();
        return false;
      },
      std::chrono::microseconds(0)));
  int waitingWhenAnswered = -1;
  QMetaObject::invokeMethod(
      w.w.get(),
      [&] {
        w->actSwitchPlayPauseStatus()->trigger();
        waitingWhenAnswered = kSongs - tagged();
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(WaitFor([&] { return waitingWhenAnswered >= 0; }));
  EXPECT_GT(waitingWhenAnswered, 0) << "the window applied every tag read before it answered the user";
  EXPECT_EQ(w->PlayerStatus(), psPaused);

  ASSERT_TRUE(WaitFor([&] { return tagged() == kSongs; }));
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return tagged() == kSongs + 1; })) << "the last song's tags never came";
  for (int i = 0; i <= kSongs; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model->index(i, TTitleTreeModel::colFeature).data().toString(),
              QString::fromStdString(Title(i)));
    EXPECT_EQ(model->index(i, TTitleTreeModel::colLength).data().toString(),
              TPlaylistTreeModel::DurationText(LengthMs(i) / 1000.0));
    // The playing row is told of its pause too.
    if (i > 0) {
      EXPECT_EQ(told[size_t(i)], 1) << "the row was told to its view " << told[size_t(i)] << " times";
    }
    EXPECT_GE(told[size_t(i)], 1) << "the view was not told of the row's tags";
    if (HasFailure()) break;
  }
  EXPECT_EQ(resets, 0);
  w.w.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel::test
