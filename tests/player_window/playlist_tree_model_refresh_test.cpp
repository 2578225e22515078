// The playlist's tree is told of the rows of the items whose tags came, and of no other, wherever
// the items stand by then (moved since their tags were asked for, others deleted), each row once;
// an item of no list is passed over.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>
#include <utility>
#include <vector>

#include "player/playlist/playlist_tree_model.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

// The root rows each dataChanged told, as [first, last].
std::vector<std::pair<int, int>> Told(QSignalSpy& spy) {
  std::vector<std::pair<int, int>> out;
  for (const QList<QVariant>& args : spy) {
    const auto from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
    EXPECT_FALSE(from.parent().isValid());
    EXPECT_EQ(from.column(), TTitleTreeModel::colFeature);
    EXPECT_EQ(to.column(), TTitleTreeModel::colLength);
    out.emplace_back(from.row(), to.row());
  }
  spy.clear();
  return out;
}

TEST(PlaylistTreeModelRefresh, OnlyTheRowsOfTheItemsThatCameAreToldWhereverTheyStand) {
  TestApp();
  TqarSmplItmCollection list;
  for (int i = 0; i < 10; ++i) list.FastAdd("item " + std::to_string(i), "/none/" + std::to_string(i), -1);
  std::vector<TqarSimplePlayItem*> items;
  for (int i = 0; i < 10; ++i) items.push_back(&list.GetItem(i));
  TPlaylistTreeModel model;
  model.SetPlaylist(&list);
  QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);

  // In list order: one run of rows.
  model.RefreshItems({items[2], items[3], items[4]});
  EXPECT_EQ(Told(spy), (std::vector<std::pair<int, int>>{{2, 4}}));
  // Out of order, twice over, with an item of no list: each row once, in runs.
  TqarSmplItmCollection other;
  TqarSimplePlayItem& foreign = other.FastAdd("x", "/none/x", -1);
  model.RefreshItems({items[9], items[0], &foreign, items[1], items[9], items[5]});
  EXPECT_EQ(Told(spy), (std::vector<std::pair<int, int>>{{0, 1}, {5, 5}, {9, 9}}));

  // The last item moved to the front, two items deleted: the items are found where they stand.
  model.MoveItems({9}, 0);    // 9 0 1 2 3 4 5 6 7 8
  model.DeleteItems({3, 4});  // 9 0 1 4 5 6 7 8
  spy.clear();
  model.RefreshItems({items[9], items[8], items[4]});
  EXPECT_EQ(Told(spy), (std::vector<std::pair<int, int>>{{0, 0}, {3, 3}, {7, 7}}));
  for (int row = 0; row < model.RootCount(); ++row)
    EXPECT_EQ(model.Item(model.RootNode(row)), &list.GetItem(row));
}

}  // namespace
}  // namespace zel::test
