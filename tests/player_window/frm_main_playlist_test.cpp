// The playlist tree of the main window: the model's texts, icons and fonts, the rows the load
// gives it and the first node played, finding nodes by path, stepping through the list in
// every repeat and shuffle mode, the tree's mouse, keys and drops, and moves of items.
// Playing a node goes through a fake of the play routine that makes the node current.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/look_reference.h"
#include "engine/base_zel_preview_window.h"
#include "player/main_window/hint_html.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/playlist_tree_view.h"
#include "player/playlist/qar_playlist_file.h"
#include "widgets/zel_panel.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// One row of the table below. The name, duration, kind and two flags set up the item; the
// remaining fields are what the model has to answer for that item's row.
struct TItemCase {
  const char* name;
  // Seconds when not negative. In this table the negative values are states with a text of their
  // own: -13 reads "Invalid", -2 "Downloading" and -1 leaves the length column blank.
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

// The states overlap, so the table pins which one wins. A broken item that plays is still bold,
// but stays red and has no play icon. Length texts carry hours even when zero: 61 seconds is
// 0h01m01s, and 3930 is 3600 + 5 * 60 + 30, so 1h05m30s. An empty name reads "Unknown".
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
    // The fields are set before the model gets the list, so no RefreshItem call is needed here,
    // unlike in the merged files test, which changes an item afterwards.
    item.MediaKind = c.kind;
    item.Corrupted = c.corrupted;
    TPlaylistTreeModel model;
    model.SetPlaylist(&list);
    ASSERT_EQ(model.rowCount(), 2);
    // The item under test is the second row, which leaves row 0 as a plain neighbour to check for
    // side effects.
    const QModelIndex node = model.RootNode(1);
    if (c.playing) model.SetPlayingNode(node);
    const QModelIndex length = node.siblingAtColumn(TTitleTreeModel::colLength);
    EXPECT_EQ(node.data().toString().toStdString(), c.feature);
    EXPECT_EQ(length.data().toString().toStdString(), c.length);
    const QIcon icon = node.data(Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(icon.name().toStdString(), c.icon);
    // The theme has the picture; without one a blank keeps the name in line.
    const QImage picture = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    // Even a row with no icon name must give a real image, because the blank picture is what keeps
    // the names aligned.
    ASSERT_FALSE(picture.isNull());
    bool drawn = false;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) drawn = drawn || qAlpha(picture.pixel(x, y)) > 0;
    // *c.icon is the first character of the name, so the right side is false for "". A named icon
    // needs at least one pixel that is not fully transparent, and the blank must have none.
    EXPECT_EQ(drawn, *c.icon != 0);
    EXPECT_TRUE(length.data(Qt::DecorationRole).isNull());  // pictures in the first column only
    for (const QModelIndex& cell : {node, length}) {
      EXPECT_EQ(cell.data(Qt::FontRole).value<QFont>().bold(), c.bold);
      // Where the table has QColor(), both sides are invalid colours and compare equal, so this
      // also checks that the model sets no colour of its own.
      EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), c.colour);
    }
    // The other row is untouched by this one's state.
    EXPECT_FALSE(model.RootNode(0).data(Qt::FontRole).value<QFont>().bold());
    // While a load runs, no font is drawn.
    model.IsWorking = [] { return true; };
    // The same index answers differently once the callback returns true, with no refresh in
    // between. This matters for the cases that were bold or coloured a moment ago.
    EXPECT_FALSE(node.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(node.data(Qt::ForegroundRole).value<QColor>().isValid());
  }
}

// An item with merged files gets one child for each path, its own first file included, so two
// paths make two children. A child shows its path and no length, and leads back to the item that
// owns it, but can be neither played nor selected.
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
  // The paths were written straight into the list's item, behind the model's back. RefreshItem is
  // what brings the child rows in line, both here and after the clear below.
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

// Row numbers shift as rows go, so the test follows nodes rather than numbers: the playing node
// must still be the same item after the deletion, at its new row.
TEST(PlaylistTreeModel, DeletedItemsTakeTheirNodesAndTheOthersKeepTheirs) {
  TestApp();
  TqarSmplItmCollection list;
  for (const char* n : {"a", "b", "c", "d", "e"}) list.FastAdd(n, std::string("/m/") + n, 1);
  TPlaylistTreeModel model;
  model.SetPlaylist(&list);
  model.SetPlayingNode(model.RootNode(3));
  // Persistent indexes are needed here: Qt moves them along when rows are removed and makes them
  // invalid when their own row goes. A plain QModelIndex would keep its old row number.
  const QPersistentModelIndex d = model.RootNode(3), b = model.RootNode(1);
  // The rows come unsorted, with 0 given twice and 7 past the end. The result is that rows 0, 1
  // and 4 go once each, leaving c and d, so d moves from row 3 to row 1.
  model.DeleteItems({4, 0, 1, 0, 7});
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(list.GetItem(0).name, "c");
  EXPECT_EQ(d.row(), 1);
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(model.PlayingNode().row(), 1);
  EXPECT_TRUE(model.RootNode(1).data(Qt::FontRole).value<QFont>().bold());
}

// A window with files of a folder in its playlist, played through a fake that makes the node
// current and reports playing.
struct TPlaylistWindow {
  // Each instance uses this same folder and wipes it at both ends of its life, so two of them must
  // not exist at the same time. It is declared before w and so is ready when the window is built.
  fs::path dir;
  TWindow w;
  // Filled only by the fake play routine. A test that calls SetCurrentNodePlayed itself changes
  // what is current without adding a row here. It is built after w, so nothing may play while the
  // window is still being constructed.
  std::vector<int> played;  // rows, in the order played

  // HOME must be set, since its value goes straight into a path. With no files the playlist stays
  // empty and nothing plays; otherwise the load starts the first item and played begins with row
  // 0.
  explicit TPlaylistWindow(int files = 0, const char* ext = ".mkv")
      : dir(fs::path(std::getenv("HOME")) / "media"), w(PlayingStart()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (files > 0) {
      std::vector<std::string> paths;
      for (int i = 0; i < files; ++i) paths.push_back(Make("item" + std::to_string(i) + ext));
      // An ASSERT cannot be used in a constructor, because it returns from the function it stands
      // in, so a failed load is reported and the test goes on.
      EXPECT_TRUE(w->LoadPlaylist(paths));
    }
  }
  // The body runs before the members are destroyed, so the files go while the window still exists.
  ~TPlaylistWindow() { fs::remove_all(dir); }
  // Called while w is being initialised. It may only store the this pointer, not touch played.
  // Because the callback keeps that pointer, the object has to stay where it was built.
  TMainWindowStart PlayingStart() {
    TMainWindowStart start;
    start.FakePlayFileNode = [this](TfrmMain& window, const QModelIndex& node) {
      played.push_back(node.row());
      // Does what a successful start has to do for the rest of the window: the current node moves,
      // and the step actions and the random order can follow it.
      window.SetCurrentNodePlayed(node);
      return psPlaying;
    };
    return start;
  }
  // The content is no real media, which is enough because playing is faked. The temporary stream
  // closes at the end of its statement, so the file is complete on disk before the path is
  // returned.
  std::string Make(const std::string& name) const {
    std::ofstream(dir / name) << "not media";
    return (dir / name).string();
  }
  // Holds only for files made with the default ".mkv" extension.
  std::string Path(int i) const { return (dir / ("item" + std::to_string(i) + ".mkv")).string(); }
  QTreeView& Tree() const { return *w->vtV2SorterResult(); }
  TPlaylistTreeModel& Model() const { return *w->PlaylistModel(); }
  int PlayingRow() const { return w->CurrentNodePlayed().isValid() ? w->CurrentNodePlayed().row() : -1; }
  // Top level rows only, in the order shown; merged files are children and do not appear.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int i = 0; i < Model().rowCount(); ++i)
      out.push_back(Model().RootNode(i).data().toString().toStdString());
    return out;
  }
};

// The load both fills the tree and starts playing, and the focus follows to the same row. The
// second load checks the other branch: with something already current, the play routine must not
// be called again.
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
  EXPECT_EQ(t.Tree().parentWidget(), static_cast<QWidget*>(t.w->PanelLeft()));
  EXPECT_NE(t.w->PanelLeft()->layout(), nullptr);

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
  // The node's texts: the plain one (no artist: the name) and the HTML hint.
  const QModelIndex second = t.w->GetNodeFromFullPath(t.Path(1));
  // Despite its name the call hands back the text, and the prefix is put in front of it. An
  // invalid node gives an empty string, without even the prefix, as checked below.
  EXPECT_EQ(t.w->SetToolTipText(second, "Next: "), "Next: item1.mkv");
  // The node passed is the one in the length column, so the hint has to come from the row's item
  // whichever of the two columns is pointed at.
  EXPECT_EQ(t.w->SetHintText(second.siblingAtColumn(1), "Next title: "),
            t.w->Playlist()->GetItem(1).GetHtmlHint("Next title: "));
  EXPECT_EQ(t.w->SetToolTipText({}, "Next: "), "");
  t.w->ClearPlaylist();
  EXPECT_FALSE(t.w->GetNodeFromFullPath(t.Path(0)).isValid());
  EXPECT_EQ(t.Model().rowCount(), 0);
}

// With the default repeat mode both ends are stops. A refused step returns false, plays nothing
// and leaves the current row alone, which is why played holds 0, 1, 2, 1 and no entries for the
// two refusals.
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

// ---- Navigation in every mode

struct TNavCase {
  ERepeatMode repeat;
  int at;        // position in the order: 0 first, 1 middle, 2 last
  int next;      // position of the next node in the order; -1 none
  int previous;  // likewise
};

// The table speaks of positions in an order, not of rows, so the same nine cases serve both
// passes: the order is the playlist itself or the shuffled one. In the middle, rmAll equals
// rmNone; at the last position it wraps from 2 to 0.
TEST(FrmMainPlaylist, NextAndPreviousFollowRepeatAndShuffleModes) {
  FreshStore();
  const TNavCase cases[] = {
      {rmNone, 0, 1, -1}, {rmNone, 1, 2, 0}, {rmNone, 2, -1, 1},  //
      {rmAll, 0, 1, 2},   {rmAll, 1, 2, 0},  {rmAll, 2, 0, 1},    //
      {rmOne, 0, 0, 0},   {rmOne, 1, 1, 1},  {rmOne, 2, 2, 2},
  };
  TPlaylistWindow t(3);
  for (const bool shuffle : {false, true}) {
    // Row 0 is made current before shuffle is set, because the random order puts the item that
    // plays at its front. The seed also has to come first, since the order is drawn when the mode
    // is set.
    t.w->SetCurrentNodePlayed(t.Model().RootNode(0));
    t.w->RandomList().Seed(7);
    t.w->SetShuffleMode(shuffle);
    // The order stepped through: the playlist's, or the random one, which starts with the
    // item that played when shuffle was switched on and holds every item once.
    std::vector<std::string> order{t.Path(0), t.Path(1), t.Path(2)};
    if (shuffle) {
      ASSERT_EQ(t.w->RandomList().Count(), 3);
      EXPECT_EQ(t.w->RandomList().Path(0), t.Path(0));
      EXPECT_EQ(t.w->RandomList().Index(), 0);
      order = t.w->RandomList().Paths();
      EXPECT_TRUE(std::is_permutation(order.begin(), order.end(),
                                      std::vector<std::string>{t.Path(0), t.Path(1), t.Path(2)}.begin()));
    }
    for (const TNavCase& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "shuffle " << shuffle << " repeat " << int(c.repeat) << " at " << c.at);
      const QModelIndex node = t.w->GetNodeFromFullPath(order[size_t(c.at)]);
      t.w->SetCurrentNodePlayed(node);
      // In shuffle mode the place in the order is the list's own index, apart from the current
      // node. The test moves both so that they name the same item.
      if (shuffle) t.w->RandomList().SetIndex(c.at);
      // Set last, when the node and the index agree, so that the actions checked below reflect
      // both.
      t.w->SetRepeatMode(c.repeat);
      // Checks the node found and the toolbar action together, as they must tell the same story:
      // either a node with an enabled action that names it, or no node with a disabled action and
      // no tooltip.
      const auto expect = [&](int want, const QModelIndex& got, QAction* action, const std::string& prefix) {
        if (want < 0) {
          EXPECT_FALSE(got.isValid());
          EXPECT_FALSE(action->isEnabled());
          EXPECT_TRUE(action->toolTip().isEmpty());
          return;
        }
        // Inside a lambda a failed ASSERT leaves only the lambda, so the check of the other
        // direction still runs.
        ASSERT_TRUE(got.isValid());
        const TqarSimplePlayItem* item = t.Model().Item(got);
        EXPECT_EQ(item->FullPath(), order[size_t(want)]);
        EXPECT_TRUE(action->isEnabled());
        EXPECT_EQ(action->toolTip(), QtHintHtml(item->GetHtmlHint(prefix)));
        // The line above has the same helpers on both sides and would pass if they lost the name.
        // This one pins the prefix and the name as readable text.
        EXPECT_NE(action->toolTip().indexOf(QString::fromStdString(prefix + item->name)), -1);
      };
      expect(c.next, t.w->GetNextPlayableNode(), t.w->actToolBarNext(), "Next title: ");
      expect(c.previous, t.w->GetPreviousPlayableNode(), t.w->actToolBarPrevious(), "Previous title: ");
    }
  }
  // Nothing plays: nowhere to go.
  t.w->SetShuffleMode(false);
  t.w->SetCurrentNodePlayed({});
  EXPECT_FALSE(t.w->GetNextPlayableNode().isValid());
  EXPECT_FALSE(t.w->actToolBarNext()->isEnabled());
  EXPECT_FALSE(t.w->actToolBarPrevious()->isEnabled());
}

// The random order is drawn once and then walked by an index. The test follows that index through
// the end of the order, the wrap, repeating one item and a removal, and checks that the order
// itself is not drawn again.
TEST(FrmMainPlaylist, ShuffleStepsThroughOneRandomOrder) {
  FreshStore();
  TPlaylistWindow t(3);
  // Shuffle switched on while nothing plays: the whole order is random and nothing is in it yet.
  t.w->SetCurrentNodePlayed({});
  t.w->RandomList().Seed(11);
  t.w->SetShuffleMode(true);
  const std::vector<std::string> order = t.w->RandomList().Paths();
  ASSERT_EQ(order.size(), 3u);
  // Before the first entry, so the first PlayNext moves to index 0 and the whole order is still to
  // come.
  EXPECT_EQ(t.w->RandomList().Index(), -1);
  // The same seed gives the same order.
  t.w->RandomList().Seed(11);
  // Nothing plays in either run. This matters, as a current item would be put first and the two
  // orders could differ for that reason alone.
  t.w->SetShuffleMode(true);
  EXPECT_EQ(t.w->RandomList().Paths(), order);

  // Needs a current node, since the item is dereferenced without a check.
  const auto playingPath = [&] { return t.Model().Item(t.w->CurrentNodePlayed())->FullPath(); };
  // PlayNext goes nowhere while nothing plays, so one node has to be started by hand. That does
  // not use up an entry: the index is still before the start, and the first step below reaches
  // order[0], even if that is the same item.
  ASSERT_TRUE(t.w->PlayFocusedNode());  // the first row is focused after the load
  t.played.clear();
  // rmNone: three steps visit the order, the fourth finds nothing.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.w->PlayNext()) << i;
    EXPECT_EQ(playingPath(), order[i]);
    EXPECT_EQ(t.w->RandomList().Index(), int(i));
  }
  EXPECT_FALSE(t.w->PlayNext());
  EXPECT_EQ(t.played.size(), 3u);

  // rmAll: after the last entry the same order starts again.
  t.w->SetRepeatMode(rmAll);
  t.w->RandomList().SetIndex(2);
  ASSERT_TRUE(t.w->PlayNext());
  EXPECT_EQ(playingPath(), order[0]);
  EXPECT_EQ(t.w->RandomList().Index(), 0);
  EXPECT_EQ(t.w->RandomList().Paths(), order);
  ASSERT_TRUE(t.w->PlayPrevious());  // and backwards from the first to the last
  EXPECT_EQ(playingPath(), order[2]);
  EXPECT_EQ(t.w->RandomList().Index(), 2);

  // rmOne: the same node again, the index stays.
  t.w->SetRepeatMode(rmOne);
  ASSERT_TRUE(t.w->PlayNext());
  EXPECT_EQ(playingPath(), order[2]);
  EXPECT_EQ(t.w->RandomList().Index(), 2);

  // A removed item leaves the order; the index stays on what plays.
  t.w->RemoveRandomItem(t.w->GetNodeFromFullPath(order[0]));
  EXPECT_EQ(t.w->RandomList().Paths(), (std::vector<std::string>{order[1], order[2]}));
  // The entry removed stood before the current one, so the index drops from 2 to 1 and still
  // points at order[2], the item that plays.
  EXPECT_EQ(t.w->RandomList().Index(), 1);
  EXPECT_EQ(t.w->FirstRandomNode(), t.w->GetNodeFromFullPath(order[1]));
}

// The load in the constructor has already played row 0, hence the clear first. While the working
// flag is set the call returns false and does not queue anything for later, as played is still
// empty after the flag is dropped.
TEST(FrmMainPlaylist, NothingPlaysFromTheFocusedNodeWhileALoadRuns) {
  FreshStore();
  TPlaylistWindow t(2);
  t.played.clear();
  t.w->SetIsWorking(true);
  EXPECT_FALSE(t.w->PlayFocusedNode());
  t.w->SetIsWorking(false);
  EXPECT_TRUE(t.played.empty());
  EXPECT_TRUE(t.w->PlayFocusedNode());
  EXPECT_EQ(t.played, std::vector<int>{0});
}

// ---- The mouse and the keys

QPoint RowPoint(QTreeView& tree, int row, int dy = 0) {
  // The rectangle is in viewport coordinates, which is what the mouse and drop events here are
  // sent with.
  const QRect r = tree.visualRect(tree.model()->index(row, 0));
  // The sign of dy picks the edge and its size how far inside the row the point lies. For a row
  // from 40 to 59, -1 gives 40 and -3 gives 42, while 1 gives 59 and 3 gives 57; 0 is the middle.
  return QPoint(r.center().x(), (dy < 0 ? r.top() - dy - 1 : dy > 0 ? r.bottom() - dy + 1 : r.center().y()));
}

TEST(FrmMainPlaylist, ADoubleClickPlaysAnotherNodeAndRestartsThePlayingOne) {
  FreshStore();
  TPlaylistWindow t(3);
  t.w->PanelLeft()->show();
  QTest::qWait(20);
  ASSERT_EQ(t.PlayingRow(), 0);
  QTest::mouseDClick(t.Tree().viewport(), Qt::LeftButton, {}, RowPoint(t.Tree(), 2));
  EXPECT_EQ(t.played, std::vector<int>{0});  // queued, played when the loop runs
  EXPECT_EQ(t.Tree().currentIndex().row(), 2);
  // The play is queued, so it shows up only once the event loop runs; checking straight after the
  // click would be too early.
  ASSERT_TRUE(WaitFor([&] { return t.played.size() == 2; }));
  EXPECT_EQ(t.played.back(), 2);
  EXPECT_EQ(t.PlayingRow(), 2);

  // On the node that plays: back to 0 without playing it again.
  t.w->PW().SetPlayPosition(30);  // a position to return from
  ASSERT_EQ(t.w->PW().PlayPosition(), 30.0);
  QTest::mouseDClick(t.Tree().viewport(), Qt::LeftButton, {}, RowPoint(t.Tree(), 2));
  // Lets the event loop run, so that a queued play would have been recorded by now. Without the
  // wait the unchanged count would prove nothing.
  QTest::qWait(20);
  EXPECT_EQ(t.played.size(), 2u);
  // The seek has only been asked for, yet the position already reads 0.
  EXPECT_EQ(t.w->PW().SeekState(), ssRequested);
  EXPECT_EQ(t.w->PW().PlayPosition(), 0.0);
  EXPECT_EQ(t.w->lblD3DInfo()->text(), "Playing from the beginning");
}

// The index is moved to 3 first, so a reset to 0 can be told from an index that was left alone.
// The order is checked before the loop runs: row 1 is not playing yet, so row 0 is still current
// and goes to the front.
TEST(FrmMainPlaylist, ADoubleClickInShuffleModeStartsTheOrderAgainFromWhatPlayed) {
  FreshStore();
  TPlaylistWindow t(4);
  t.w->PanelLeft()->show();
  t.w->SetShuffleMode(true);
  t.w->RandomList().SetIndex(3);
  QTest::mouseDClick(t.Tree().viewport(), Qt::LeftButton, {}, RowPoint(t.Tree(), 1));
  EXPECT_EQ(t.w->RandomList().Count(), 4);
  EXPECT_EQ(t.w->RandomList().Path(0), t.Path(0));  // what played when the click came
  EXPECT_EQ(t.w->RandomList().Index(), 0);
  ASSERT_TRUE(WaitFor([&] { return t.PlayingRow() == 1; }));
}

TEST(FrmMainPlaylist, TheHoveredNodeGivesItsHintAndTheHandCursor) {
  FreshStore();
  TPlaylistWindow t(2);
  t.w->PanelLeft()->show();
  QTest::qWait(20);
  auto* view = static_cast<TPlaylistTreeView*>(&t.Tree());
  // Sends the move by hand with no button down. The event is handled before sendEvent returns, so
  // the hint and cursor can be read at once.
  const auto hover = [&](QPoint p) {
    QMouseEvent move(QEvent::MouseMove, p, t.Tree().viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(t.Tree().viewport(), &move);
  };
  hover(RowPoint(t.Tree(), 1));
  EXPECT_EQ(view->Hint(), QtHintHtml(t.w->Playlist()->GetItem(1).GetHtmlHint("")));
  EXPECT_NE(view->Hint().indexOf("item1.mkv"), -1);
  EXPECT_EQ(t.Tree().viewport()->cursor().shape(), Qt::PointingHandCursor);
  const QPoint at = RowPoint(t.Tree(), 1);
  // Asks for the tooltip directly instead of waiting for Qt's hover delay.
  QHelpEvent help(QEvent::ToolTip, at, t.Tree().viewport()->mapToGlobal(at));
  QApplication::sendEvent(t.Tree().viewport(), &help);
  EXPECT_EQ(QToolTip::text(), view->Hint());
  // Relies on two rows being too few to fill the viewport, so a point just above its lower edge is
  // over no row.
  hover(QPoint(5, t.Tree().viewport()->height() - 2));  // below the rows
  EXPECT_TRUE(view->Hint().isEmpty());
  EXPECT_EQ(t.Tree().viewport()->cursor().shape(), Qt::ArrowCursor);
}

struct TKeyCase {
  const char* what;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  // A member function that returns the action, not the action itself; it is called on each case's
  // own window.
  QAction* (TfrmMain::*action)() const;  // the action the key runs; null: a stepping routine
  bool enabled;                // the action's state before the key
  int triggered;               // how often the action ran
  int playedRow;               // the row played by the key; -1 none
};

// Row 0 plays while row 2 has the focus, which separates the two kinds of key: Enter takes the
// focused row 2, media next steps from the playing row to 1, and media previous finds nothing
// before row 0. Play/pause is the exception to the enabled rule: its action is disabled and must
// still run once.
TEST(FrmMainPlaylist, KeysOnTheTreeRunTheirActionsWhenEnabled) {
  FreshStore();
  const TKeyCase cases[] = {
      {"Enter plays the focused node", Qt::Key_Return, {}, nullptr, false, 0, 2},
      {"keypad Enter too", Qt::Key_Enter, {}, nullptr, false, 0, 2},
      {"Delete", Qt::Key_Delete, {}, &TfrmMain::actDelete, true, 1, -1},
      {"Delete disabled", Qt::Key_Delete, {}, &TfrmMain::actDelete, false, 0, -1},
      {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, &TfrmMain::actToggleFullScreen, true, 1, -1},
      {"F alone", Qt::Key_F, {}, &TfrmMain::actToggleFullScreen, true, 0, -1},
      {"Ctrl+F disabled", Qt::Key_F, Qt::ControlModifier, &TfrmMain::actToggleFullScreen, false, 0, -1},
      {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, &TfrmMain::actSavePlayList, true, 1, -1},
      {"Ctrl+S disabled", Qt::Key_S, Qt::ControlModifier, &TfrmMain::actSavePlayList, false, 0, -1},
      {"play/pause runs its handler",
       Qt::Key_MediaTogglePlayPause,
       {},
       &TfrmMain::actSwitchPlayPauseStatus,
       false,
       1,
       -1},
      {"media next", Qt::Key_MediaNext, {}, nullptr, false, 0, 1},
      {"media previous", Qt::Key_MediaPrevious, {}, nullptr, false, 0, -1},  // the first plays
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, so that action states and connections made for one key do not
    // reach the next.
    TPlaylistWindow t(3);
    t.w->PanelLeft()->show();
    t.Tree().setCurrentIndex(t.Model().RootNode(2));
    // Drops the play made by the load, leaving only what the key starts.
    t.played.clear();
    int triggered = 0;
    if (c.action) {
      QAction* a = (t.w.w.get()->*c.action)();
      // The keys' routing alone: the window's own handlers (real dialogs, playing) stay out.
      QObject::disconnect(a, &QAction::triggered, t.w.w.get(), nullptr);
      a->setEnabled(c.enabled);
      QObject::connect(a, &QAction::triggered, [&] { ++triggered; });
    }
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    // Sent straight to the tree, so the test does not depend on the window being active. It is
    // handled before the call returns, and the counts can be checked without waiting.
    QApplication::sendEvent(&t.Tree(), &press);
    EXPECT_EQ(triggered, c.triggered);
    EXPECT_EQ(t.played, c.playedRow < 0 ? std::vector<int>{} : std::vector<int>{c.playedRow});
  }
}

TEST(FrmMainPlaylist, CtrlSWithAnEmptyPlaylistDoesNothing) {
  FreshStore();
  TPlaylistWindow t;
  t.w->PanelLeft()->show();
  int dialogs = 0;
  t.w->actSavePlayList()->setEnabled(true);
  QObject::connect(t.w->actSavePlayList(), &QAction::triggered, [&] {
    t.w->actSavePlayListExecute([&](QWidget*, const QString&) {
      ++dialogs;
      return QString::fromStdString((t.dir / "saved.QarPlaylist").string());
    });
  });
  QTest::keyClick(&t.Tree(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(fs::exists(t.dir / "saved.QarPlaylist"));
}

// ---- Moves and drops

void Drop(QTreeView& tree, QMimeData* data, QPoint at) {
  // The application hands a drop only to the widget that took the drag's entry.
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &drop);
  // Takes over the data: callers pass an object made with new and must not use it after the call.
  // No QDrag exists here that would own it.
  delete data;
}

// The caller owns the result; in these tests Drop deletes it.
QMimeData* FileUrls(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data->setUrls(urls);
  return data;
}

std::vector<int> SelectedRows(QTreeView& tree) {
  std::vector<int> rows;
  for (const QModelIndex& i : tree.selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model lists rows in the order of its selection ranges, not from top to bottom,
  // so they are sorted before being compared.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A drop of media files inserts rows, and the playing item has to be followed to its new place:
// two files put in at row 2 push item3 from row 3 to row 5.
TEST(FrmMainPlaylist, FilesDroppedAboveAnItemAreInsertedThereAndThePlayingItemStaysCurrent) {
  FreshStore();
  TPlaylistWindow t(5);
  t.w->PanelLeft()->show();
  QTest::qWait(20);
  t.w->SetCurrentNodePlayed(t.Model().RootNode(3));
  const std::vector<std::string> files{t.Make("new a.mkv"), t.Make("new b.mkv")};
  QModelIndex under;
  // The topmost pixel of a row counts as above it. The index is filled in by the call and names
  // the row the place refers to.
  EXPECT_EQ(static_cast<TPlaylistTreeView&>(t.Tree()).DropPlace(RowPoint(t.Tree(), 2, -1), under), dmAbove);
  EXPECT_EQ(under.row(), 2);
  Drop(t.Tree(), FileUrls(files), RowPoint(t.Tree(), 2, -1));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"item0.mkv", "item1.mkv", "new a.mkv", "new b.mkv",
                                                 "item2.mkv", "item3.mkv", "item4.mkv"}));
  EXPECT_EQ(t.PlayingRow(), 5);
  EXPECT_EQ(t.Model().RootNode(5).data().toString(), "item3.mkv");
  EXPECT_EQ(t.played, std::vector<int>{0});  // nothing else started

  // On an item: after it; below the rows: at the end.
  Drop(t.Tree(), FileUrls({t.Make("on.mkv")}), RowPoint(t.Tree(), 0));
  EXPECT_EQ(t.Names()[1], "on.mkv");
  Drop(t.Tree(), FileUrls({t.Make("end.mkv")}), QPoint(5, t.Tree().viewport()->height() - 2));
  EXPECT_EQ(t.Names().back(), "end.mkv");
  // Checked by name, because the file dropped after row 0 has moved the playing item down once
  // more, from row 5 to 6.
  EXPECT_EQ(t.Model().Item(t.w->CurrentNodePlayed())->name, "item3.mkv");
}

// Unlike media files, a playlist file is not inserted where it was dropped. Its entries replace
// the list, so three rows become two, and the first of them plays. Names and lengths come from the
// #EXTINF lines, not from the files.
TEST(FrmMainPlaylist, APlaylistFileDroppedOnTheTreeLoadsAsAPlaylist) {
  FreshStore();
  TPlaylistWindow t(3);
  t.w->PanelLeft()->show();
  QTest::qWait(20);
  const std::string a = t.Make("listed a.mp3"), b = t.Make("listed b.mkv");
  const std::string list = (t.dir / "list.m3u").string();
  std::ofstream(list) << "#EXTM3U\n#EXTINF:61,Song A\n" << a << "\n#EXTINF:3930,Film B\n" << b << "\n";
  Drop(t.Tree(), FileUrls({list}), RowPoint(t.Tree(), 1));
  // The new list may arrive only after the drop has returned, so the row count is waited for.
  ASSERT_TRUE(WaitFor([&] { return t.Model().rowCount() == 2; }));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"Song A", "Film B"}));
  EXPECT_EQ(t.Model().RootNode(1).siblingAtColumn(1).data().toString(), "1h05m30s");
  EXPECT_EQ(t.PlayingRow(), 0);
}

TEST(FrmMainPlaylist, DraggedItemsMoveAsOneBlockAndThePlayingItemStaysCurrent) {
  FreshStore();
  TPlaylistWindow t(5);
  t.w->PanelLeft()->show();
  QTest::qWait(20);
  const auto drag = [&](std::vector<int> rows) {
    QModelIndexList nodes;
    // Both columns of each row are passed, as a selection of whole rows would give them. A row
    // must still count as one item to move.
    for (int r : rows) nodes << t.Model().RootNode(r) << t.Model().RootNode(r).siblingAtColumn(1);
    return t.Model().mimeData(nodes);
  };
  // The playing item to the end.
  t.w->SetCurrentNodePlayed(t.Model().RootNode(1));
  // Row 1 is dropped on the lowest pixel of row 4, which means below it. The other items close up
  // by one, and the playing item goes from row 1 to row 4.
  Drop(t.Tree(), drag({1}), RowPoint(t.Tree(), 4, 1));
  EXPECT_EQ(t.Names(),
            (std::vector<std::string>{"item0.mkv", "item2.mkv", "item3.mkv", "item4.mkv", "item1.mkv"}));
  EXPECT_EQ(t.PlayingRow(), 4);
  EXPECT_EQ(SelectedRows(t.Tree()), std::vector<int>{4});
  EXPECT_TRUE(t.Model().RootNode(4).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(t.w->actToolBarNext()->isEnabled());  // now the last

  // Items 1 and 3 (item2, item4) below the last: in their order, selected where they landed.
  Drop(t.Tree(), drag({3, 1}), RowPoint(t.Tree(), 4, 1));
  EXPECT_EQ(t.Names(),
            (std::vector<std::string>{"item0.mkv", "item3.mkv", "item1.mkv", "item2.mkv", "item4.mkv"}));
  EXPECT_EQ(SelectedRows(t.Tree()), (std::vector<int>{3, 4}));
  // The focus lands on the first item of the moved block.
  EXPECT_EQ(t.Tree().currentIndex().row(), 3);
  EXPECT_EQ(t.Model().Item(t.w->CurrentNodePlayed())->name, "item1.mkv");

  // Items 0 and 4 above item 2: the block goes in front of it.
  Drop(t.Tree(), drag({0, 4}), RowPoint(t.Tree(), 2, -1));
  // Before this drop the order was item0, item3, item1, item2, item4. Taking out rows 0 and 4
  // moves the target item1 from row 2 up to row 1, so the block lands at rows 1 and 2 and item1
  // ends at row 3.
  EXPECT_EQ(t.Names(),
            (std::vector<std::string>{"item3.mkv", "item0.mkv", "item4.mkv", "item1.mkv", "item2.mkv"}));
  EXPECT_EQ(SelectedRows(t.Tree()), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.PlayingRow(), 3);

  // Data of another model is no move of this one.
  TPlaylistTreeModel other;
  // Not handed to Drop, so it needs an owner here.
  const std::unique_ptr<QMimeData> data(drag({0}));
  EXPECT_TRUE(other.DraggedRows(data.get()).empty());
  EXPECT_EQ(t.Model().DraggedRows(data.get()), std::vector<int>{0});
}

// The first argument is the target row and the second the row to move: (2, 0) takes item0 down to
// row 2, and (0, 3) takes item3 up to the top. The playing item stays current in both calls,
// whether it is the one moved or not.
TEST(FrmMainPlaylist, MovePlaylistItemSelectsTheTargetAndCanKeepItPlaying) {
  FreshStore();
  TPlaylistWindow t(4);
  ASSERT_EQ(t.PlayingRow(), 0);
  EXPECT_TRUE(t.w->MovePlaylistItem(2, 0, true));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"item1.mkv", "item2.mkv", "item0.mkv", "item3.mkv"}));
  EXPECT_EQ(t.PlayingRow(), 2);
  EXPECT_EQ(SelectedRows(t.Tree()), std::vector<int>{2});
  EXPECT_TRUE(t.w->MovePlaylistItem(0, 3, false));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"item3.mkv", "item1.mkv", "item2.mkv", "item0.mkv"}));
  EXPECT_EQ(t.Model().Item(t.w->CurrentNodePlayed())->name, "item0.mkv");
  // The result is false because row 9 does not exist, but the item is still moved: item1 goes from
  // row 1 to the end of the list.
  EXPECT_FALSE(t.w->MovePlaylistItem(9, 1, false));  // past the last node
  EXPECT_EQ(t.Names().back(), "item1.mkv");
}

TEST(FrmMainPlaylist, OnlyItemsTakeTheFocusAndTheirMergedFilesArePassedOver) {
  FreshStore();
  TPlaylistWindow t(2);
  t.w->PanelLeft()->show();
  t.Model().Playlist()->GetItem(0).AniMergedFiles = {"/m/a CD1.mkv", "/m/a CD2.mkv"};
  t.Model().RefreshItem(0);
  // A child has a rectangle to click on only while its parent is expanded.
  t.Tree().expandAll();
  QTest::qWait(20);
  t.Tree().setCurrentIndex(t.Model().RootNode(0));
  const QModelIndex child = t.Model().index(1, 0, t.Model().RootNode(0));
  ASSERT_TRUE(child.isValid());
  QTest::mouseClick(t.Tree().viewport(), Qt::LeftButton, {}, t.Tree().visualRect(child).center());
  // The click on a part leaves the focus on the item, and the arrows below cross both parts in one
  // step, down to row 1 and back up to row 0.
  EXPECT_EQ(t.Tree().currentIndex(), t.Model().RootNode(0));
  // The arrows reach the tree while it has the focus (elsewhere they set the volume).
  t.w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(t.w.w.get(), test::kStateDeadlineMs));
  t.Tree().setFocus();
  ASSERT_TRUE(WaitFor([&] { return t.Tree().hasFocus(); }));
  QTest::keyClick(&t.Tree(), Qt::Key_Down);
  EXPECT_EQ(t.Tree().currentIndex(), t.Model().RootNode(1));
  QTest::keyClick(&t.Tree(), Qt::Key_Up);
  EXPECT_EQ(t.Tree().currentIndex(), t.Model().RootNode(0));
  // Enter on an item plays it; its parts are no nodes to play.
  t.played.clear();
  QTest::keyClick(&t.Tree(), Qt::Key_Return);
  EXPECT_EQ(t.played, std::vector<int>{0});
}

// A drag needs a list with items in it and no load running; the two are switched one at a time.
// The step buttons are covered along with it because a load turns them off too.
TEST(FrmMainPlaylist, DragsStartOnlyFromAnIdlePlaylist) {
  FreshStore();
  TPlaylistWindow t(2);
  auto& view = static_cast<TPlaylistTreeView&>(t.Tree());
  EXPECT_TRUE(view.DragAllowed());
  t.w->SetIsWorking(true);
  EXPECT_FALSE(view.DragAllowed());
  t.w->SetIsWorking(false);
  // A load disables stepping; afterwards the actions follow what plays again.
  ASSERT_TRUE(t.w->actToolBarNext()->isEnabled());
  t.w->EnableStepButtons(false);
  EXPECT_FALSE(t.w->actToolBarNext()->isEnabled());
  t.w->EnableStepButtons(true);
  EXPECT_TRUE(t.w->actToolBarNext()->isEnabled());
  // Enabling does not simply switch both on. Row 0 plays, so there is a next item but no previous
  // one.
  EXPECT_FALSE(t.w->actToolBarPrevious()->isEnabled());
  t.w->ClearPlaylist();
  EXPECT_FALSE(view.DragAllowed());
  EXPECT_FALSE(t.w->actToolBarNext()->isEnabled());
}

TEST(FrmMainPlaylist, EveryModelShownGetsTheColumnsAndAClearedListShowsThePlaylistAgain) {
  FreshStore();
  TPlaylistWindow t(2);
  TPlaylistTreeModel disc;  // stands for a disc's model: the same two columns
  // The model is put on the tree directly, so the column widths have to be set up by the tree
  // itself and not by the window's own loading code.
  t.Tree().setModel(&disc);
  for (QAbstractItemModel* shown :
       {static_cast<QAbstractItemModel*>(&disc), static_cast<QAbstractItemModel*>(nullptr)}) {
    // The null entry stands for the second pass: clearing the list has to take the other model off
    // the tree and put the playlist's back. This also means the tree has let go of disc before it
    // is destroyed.
    if (!shown) t.w->ClearPlaylist();
    EXPECT_EQ(t.Tree().model(), shown ? shown : t.w->PlaylistModel());
    EXPECT_EQ(t.Tree().header()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(t.Tree().header()->sectionResizeMode(1), QHeaderView::Fixed);
    // The second column has a fixed width, so it must be wide enough for this status text from the
    // start.
    EXPECT_GE(t.Tree().header()->sectionSize(1), t.Tree().fontMetrics().horizontalAdvance("Downloading"));
  }
  EXPECT_EQ(t.Model().rowCount(), 0);
  EXPECT_FALSE(t.w->CurrentNodePlayed().isValid());
}

// ---- The look

struct TLookItem {
  const char* name;
  double duration;
  EMediaKind kind;
  bool corrupted;
};

// Goes through a saved playlist file rather than filling the window's list, so the durations,
// kinds and the broken state have to survive writing and reading before they are drawn.
TEST(FrmMainLook, TheSideBarShowsThePlaylistReadablyAtTheScaleFactor) {
  FreshStore();
  TPlaylistWindow t;
  const TLookItem items[] = {
      {"Overture", 245, mkAudio, false},        {"Feature film", 5425, mkVideo, false},
      {"Broken recording", -13, mkVideo, true}, {"Live session", -1, mkAudio, false},
      {"Episode two", 3930, mkVideo, false},
  };
  TqarSmplItmCollection list;
  for (const TLookItem& i : items) {
    TqarSimplePlayItem& item = list.FastAdd(i.name, t.Make(std::string(i.name) + ".media"), i.duration);
    item.MediaKind = i.kind;
    item.Corrupted = i.corrupted;
  }
  const std::string file = (t.dir / "look.QarPlaylist").string();
  std::string err;
  ASSERT_TRUE(SavePlaylistFile(file, list, {"Zel Media Player", "9.0"}, err)) << err;
  ASSERT_TRUE(t.w->OpenPlaylistFile(file));
  ASSERT_EQ(t.Model().rowCount(), 5);
  // Picks the second row to play and focus, so the picture holds a highlighted row between
  // ordinary ones, whatever the load started.
  t.w->SetCurrentNodePlayed(t.Model().RootNode(1));
  t.Tree().setCurrentIndex(t.Model().RootNode(1));
  t.w->PanelLeft()->show();
  // A new playlist rolls the side bar in.
  ASSERT_TRUE(WaitFor([&] { return !t.w->IsRolling(); }));
  QTest::qWait(50);

  // Every row's texts fit their columns; the pictures follow the font.
  const int scale = qRound(t.w->devicePixelRatioF());
  const QFontMetrics fm(t.Tree().font());
  EXPECT_EQ(t.Tree().iconSize().height(), fm.height());
  for (int r = 0; r < 5; ++r) {
    const QModelIndex length = t.Model().RootNode(r).siblingAtColumn(1);
    // Both widths are in logical pixels, so the check holds at each scale without conversion.
    EXPECT_LE(fm.horizontalAdvance(length.data().toString()), t.Tree().visualRect(length).width()) << r;
    EXPECT_GE(t.Tree().visualRect(length).height(), fm.height()) << r;
  }
  const QImage grab = t.w->PanelLeft()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The grab is in device pixels. A wrong size stops the test here, before a comparison of
  // pictures that could not match.
  ASSERT_EQ(grab.size(), t.w->PanelLeft()->size() * scale);
  // Text and icons are drawn afresh at each scale, so every factor has its own reference picture.
  ExpectMatchesReferenceIn(grab, "player", QString("playlist_side_bar_scale%1.png").arg(scale));
}

}  // namespace
}  // namespace zel::test
