#pragma once
// The file playlist as the side bar's tree shows it: one root row per playlist item, in
// playlist order, with the item's merged sister files as its children. Column "Feature" gives
// the name and the kind's icon, column "Length" the duration text. The node that plays is
// bold with the playing icon; a corrupted item is red, a download silver. The model reads the
// items as they are; after a change of the playlist's content call Rebuild (rows made anew),
// after a change of one item RefreshItem, and move items only through MoveItems, which keeps
// persistent indexes (the node that plays, the selection) on their items. UI thread.

#include <QFont>
#include <QPersistentModelIndex>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "player/playlist/qar_simple_play_item.h"
#include "player/playlist/title_tree_model.h"

class QMimeData;

namespace zel {

class TPlaylistTreeModel : public TTitleTreeModel {
 public:
  // The drag format of rows of this model: the origin, then the dragged rows.
  static constexpr const char* kRowsMimeType = "application/x-zel-playlist-rows";

  explicit TPlaylistTreeModel(QObject* parent = nullptr);

  // The playlist shown (borrowed; null: none); rebuilds.
  void SetPlaylist(TqarSmplItmCollection* playlist);
  TqarSmplItmCollection* Playlist() const { return FPlaylist; }
  // The rows made anew from the playlist; persistent indexes are lost.
  void Rebuild();
  // One item's texts and merged-file children read again.
  void RefreshItem(int row);
  // The texts of these items read again (their tags came: names and lengths): only their rows
  // are told, in runs of rows that follow each other, so that a batch of a long list costs the
  // view what the batch holds, not the list. Items not in the playlist are passed over.
  void RefreshItems(const std::vector<TqarSimplePlayItem*>& items);
  // The items at rows (any order, duplicates ignored) leave the playlist and the tree;
  // persistent indexes of the others follow them, those of the deleted ones become invalid.
  void DeleteItems(std::vector<int> rows);
  // The items at rows (any order, no duplicates) go, in their playlist order, to one block
  // that starts at the returned row: before the item that stood at insertBefore (0 .. count;
  // count: the end), or at the end when that item is one of the moved ones and nothing
  // unmoved follows it. Persistent indexes follow their items.
  int MoveItems(std::vector<int> rows, int insertBefore);

  // The item of a root node or of a merged-file child's parent; null for none.
  TqarSimplePlayItem* Item(const QModelIndex& node) const;
  // The root row of a node (its parent's row for a child); -1 for none.
  static int ItemRow(const QModelIndex& node);
  static bool IsRootNode(const QModelIndex& node) { return node.isValid() && !node.parent().isValid(); }
  QModelIndex RootNode(int row) const { return index(row, colFeature); }
  int RootCount() const { return FRows; }

  // "Invalid" (-13), "Downloading" (-2), empty (-1 or unknown), else the duration text.
  static QString DurationText(double seconds);

  // Fonts (bold, red, silver) are not drawn while this answers true (a load runs).
  std::function<bool()> IsWorking;

  // TTitleTreeModel
  bool IsPlayable(const QModelIndex& node) const override;
  void SetPlayingNode(const QModelIndex& node) override;
  QModelIndex PlayingNode() const { return FPlaying; }
  std::string ToolTipText(const QModelIndex& node, const std::string& prefix) const override;
  std::string HintText(const QModelIndex& node, const std::string& prefix) const override;

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override;
  // Drops are handled by the window (TPlaylistTreeView::OnDrop), not by the model.
  bool dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) override { return false; }

  // The rows a drag of this model carries; empty when data is not from this model.
  std::vector<int> DraggedRows(const QMimeData* data) const;

 private:
  QByteArray Origin() const;
  int ChildCount(int row) const;
  // The root row of item, -1 when it is not in the playlist. The row after the last one found
  // is looked at first (tags come in list order); else the items' rows are mapped once per
  // revision of the playlist.
  int RowOf(const TqarSimplePlayItem* item);

  TqarSmplItmCollection* FPlaylist = nullptr;
  int FRows = 0;               // root rows the view knows of
  std::vector<int> FChildren;  // merged-file children the view knows of, per root row
  QPersistentModelIndex FPlaying;
  int FRowHint = -1;                                               // the row RowOf found last
  std::vector<std::pair<const TqarSimplePlayItem*, int>> FRowMap;  // sorted by item; for FRowMapRevision
  uint64_t FRowMapRevision = 0;                                    // 0: none made
};

}  // namespace zel
