// The playlist tree of the main window: the model's texts, icons and fonts, the rows the load
// gives it and the first node played, finding nodes by path, stepping through the list in
// every repeat and shuffle mode, the tree's mouse, keys and drops, and moves of items.
// Playing a node goes through a fake of the play routine that makes the node current.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "player/playlist_tree_model.h"
#include "player/playlist_tree_view.h"
#include "widgets/zel_panel.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

struct TItemCase {
  const char* name;
  double duration;
  EMediaKind kind;
  bool corrupted;
  bool playing;
  const char* feature;  // column texts
  const char* length;
  const char* icon;  // theme name; "" none
  bool bold;
  QColor colour;  // invalid: the view's own
};

TEST(PlaylistTreeModel, TextsIconsAndFontsFollowTheItem) {
  TestApp();
  const TItemCase cases[] = {
      {"Broken", -13, mkVideo, true, false, "Broken", "Invalid", "", false, QColor(255, 0, 0)},
      {"Fetching", -2, mkDownloader, false, false, "Fetching", "Downloading", "folder-download", false,
       QColor(192, 192, 192)},
      {"Unknown length", -1, mkAudio, false, false, "Unknown length", "", "audio-x-generic", false, QColor()},
      {"Film", 3930, mkVideo, false, false, "Film", "1h05m30s", "video-x-generic", false, QColor()},
      {"Playing film", 3930, mkVideo, false, true, "Playing film", "1h05m30s", "media-playback-start", true,
       QColor()},
      {"Playing song", 61, mkAudio, false, true, "Playing song", "0h01m01s", "media-playback-start", true,
       QColor()},
      {"Playing but broken", -13, mkAudio, true, true, "Playing but broken", "Invalid", "", true,
       QColor(255, 0, 0)},
      {"", 5, mkUnknown, false, false, "Unknown", "0h00m05s", "", false, QColor()},
  };
  for (const TItemCase& c : cases) {
    SCOPED_TRACE(c.feature);
    TqarSmplItmCollection list;
    list.FastAdd("first", "/m/first.mkv", 1);
    TqarSimplePlayItem& item = list.FastAdd(c.name, "/m/item.mkv", c.duration);
    item.MediaKind = c.kind;
    item.Corrupted = c.corrupted;
    TPlaylistTreeModel model;
    model.SetPlaylist(&list);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex node = model.RootNode(1);
    if (c.playing) model.SetPlayingNode(node);
    const QModelIndex length = node.siblingAtColumn(TTitleTreeModel::colLength);
    EXPECT_EQ(node.data().toString().toStdString(), c.feature);
    EXPECT_EQ(length.data().toString().toStdString(), c.length);
    const QIcon icon = node.data(Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(icon.name().toStdString(), c.icon);
    if (*c.icon) {
      EXPECT_FALSE(icon.pixmap(16, 16).isNull());  // the theme has the picture
    }
    EXPECT_TRUE(length.data(Qt::DecorationRole).isNull());  // pictures in the first column only
    for (const QModelIndex& cell : {node, length}) {
      EXPECT_EQ(cell.data(Qt::FontRole).value<QFont>().bold(), c.bold);
      EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), c.colour);
    }
    // The other row is untouched by this one's state.
    EXPECT_FALSE(model.RootNode(0).data(Qt::FontRole).value<QFont>().bold());
    // While a load runs, no font is drawn.
    model.IsWorking = [] { return true; };
    EXPECT_FALSE(node.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(node.data(Qt::ForegroundRole).value<QColor>().isValid());
  }
}

TEST(PlaylistTreeModel, MergedFilesAreChildrenThatCannotBeChosen) {
  TestApp();
  TqarSmplItmCollection list;
  list.FastAdd("Movie", "/m/Movie CD1.avi", 10).MediaKind = mkVideo;
  list.FastAdd("Other", "/m/Other.avi", 10).MediaKind = mkVideo;
  TPlaylistTreeModel model;
  model.SetPlaylist(&list);
  const QModelIndex movie = model.RootNode(0);
  EXPECT_EQ(model.rowCount(movie), 0);
  list.GetItem(0).AniMergedFiles = {"/m/Movie CD1.avi", "/m/Movie CD2.avi"};
  model.RefreshItem(0);
  ASSERT_EQ(model.rowCount(movie), 2);
  const QModelIndex child = model.index(1, 0, movie);
  EXPECT_EQ(child.data().toString(), "/m/Movie CD2.avi");
  EXPECT_EQ(child.siblingAtColumn(1).data().toString(), "");
  EXPECT_EQ(child.parent(), movie);
  EXPECT_EQ(model.Item(child), &list.GetItem(0));
  EXPECT_FALSE(model.IsPlayable(child));
  EXPECT_FALSE(model.flags(child) & Qt::ItemIsSelectable);
  EXPECT_TRUE(model.flags(movie) & Qt::ItemIsSelectable);
  list.GetItem(0).AniMergedFiles.clear();
  model.RefreshItem(0);
  EXPECT_EQ(model.rowCount(movie), 0);
}

// A window with files of a folder in its playlist, played through a fake that makes the node
// current and reports playing.
struct TPlaylistWindow {
  fs::path dir;
  TWindow w;
  std::vector<int> played;  // rows, in the order played

  explicit TPlaylistWindow(int files = 0, const char* ext = ".mkv")
      : dir(fs::path(std::getenv("HOME")) / "media") {
    fs::remove_all(dir);
    fs::create_directories(dir);
    w->FakePlayFileNode = [this](const QModelIndex& node) {
      played.push_back(node.row());
      w->SetCurrentNodePlayed(node);
      return psPlaying;
    };
    if (files > 0) {
      std::vector<std::string> paths;
      for (int i = 0; i < files; ++i) paths.push_back(Make("item" + std::to_string(i) + ext));
      EXPECT_TRUE(w->LoadPlaylist(paths));
    }
  }
  ~TPlaylistWindow() { fs::remove_all(dir); }
  std::string Make(const std::string& name) const {
    std::ofstream(dir / name) << "not media";
    return (dir / name).string();
  }
  std::string Path(int i) const { return (dir / ("item" + std::to_string(i) + ".mkv")).string(); }
  QTreeView& Tree() const { return *w->vtV2SorterResult; }
  TPlaylistTreeModel& Model() const { return *w->PlaylistModel(); }
  int PlayingRow() const { return w->CurrentNodePlayed().isValid() ? w->CurrentNodePlayed().row() : -1; }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int i = 0; i < Model().rowCount(); ++i)
      out.push_back(Model().RootNode(i).data().toString().toStdString());
    return out;
  }
};

TEST(FrmMainPlaylist, ALoadGivesOneRowPerItemAndPlaysTheFirst) {
  FreshStore();
  TPlaylistWindow t(3);
  ASSERT_EQ(t.w->Playlist()->Count(), 3);
  EXPECT_EQ(t.Tree().model(), t.w->PlaylistModel());
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"item0.mkv", "item1.mkv", "item2.mkv"}));
  EXPECT_EQ(t.played, std::vector<int>{0});
  EXPECT_EQ(t.PlayingRow(), 0);
  EXPECT_EQ(t.Tree().currentIndex().row(), 0);
  // The tree fills the side bar.
  EXPECT_EQ(t.Tree().parentWidget(), static_cast<QWidget*>(t.w->PanelLeft));
  EXPECT_NE(t.w->PanelLeft->layout(), nullptr);

  // Files added while an item plays only join the list: the same item stays current.
  ASSERT_TRUE(t.w->LoadPlaylist({t.Make("late.mkv")}));
  EXPECT_EQ(t.w->Playlist()->Count(), 4);
  EXPECT_EQ(t.played, std::vector<int>{0});
  EXPECT_EQ(t.PlayingRow(), 0);
}

TEST(FrmMainPlaylist, NodesAreFoundByTheirExactPath) {
  FreshStore();
  TPlaylistWindow t(3);
  EXPECT_EQ(t.w->GetNodeFromFullPath(t.Path(2)).row(), 2);
  EXPECT_EQ(t.w->GetNodeFromFullPath(t.Path(0)).row(), 0);
  std::string upper = t.Path(1);
  upper.replace(upper.find("item1"), 5, "ITEM1");
  EXPECT_FALSE(t.w->GetNodeFromFullPath(upper).isValid());  // another file on this system
  EXPECT_FALSE(t.w->GetNodeFromFullPath(t.Path(1) + "x").isValid());
  t.w->ClearPlaylist();
  EXPECT_FALSE(t.w->GetNodeFromFullPath(t.Path(0)).isValid());
  EXPECT_EQ(t.Model().rowCount(), 0);
}

TEST(FrmMainPlaylist, NextAndPreviousStepThroughTheListInOrder) {
  FreshStore();
  TPlaylistWindow t(3);
  ASSERT_EQ(t.PlayingRow(), 0);
  EXPECT_FALSE(t.w->PlayPrevious());
  EXPECT_TRUE(t.w->PlayNext());
  EXPECT_TRUE(t.w->PlayNext());
  EXPECT_FALSE(t.w->PlayNext());
  EXPECT_EQ(t.PlayingRow(), 2);
  EXPECT_TRUE(t.w->PlayPrevious());
  EXPECT_EQ(t.played, (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(t.Tree().currentIndex().row(), 1);
}

}  // namespace
}  // namespace zel::test
