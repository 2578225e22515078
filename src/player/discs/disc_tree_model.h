#pragma once
// The side bar's tree for a loaded disc: one root named after the disc, its category lists
// (main features, bonuses, slide shows; empty ones hidden), their titles, and below each title
// its children and grandchildren (angles, versions, parts). The nodes point at the
// discriminator's lists and candidates, which the main window owns; the model is emptied
// before they are freed. Texts, durations and pictures are asked of the candidates whenever
// the view paints. The root, the categories and grouping dummies cannot be played: they are
// not selectable and take no focus. UI thread.

#include <QPersistentModelIndex>
#include <memory>
#include <string>
#include <vector>

#include "player/playlist/title_tree_model.h"

namespace zel {

class TDscrBaseList;
class TDscrBasePlaylistWrapper;
class TV2BaseDiscriminator;

class TDiscTreeModel : public TTitleTreeModel {
 public:
  enum ELevel { lvRoot = 0, lvCategory = 1, lvTitle = 2 };

  explicit TDiscTreeModel(QObject* parent = nullptr);
  ~TDiscTreeModel() override;

  // Shows disc (borrowed; its name on the root) with its category lists in order. Both must
  // live until Clear or the next SetDisc.
  void SetDisc(const TV2BaseDiscriminator* disc, const std::vector<const TDscrBaseList*>& categories);
  void Clear();

  // The node's depth: 0 the disc, 1 a category, 2 a title, 3 and 4 its children; -1 invalid.
  int Level(const QModelIndex& node) const;
  // The candidate a title node shows (levels 2 and deeper); null for other nodes.
  TDscrBasePlaylistWrapper* Title(const QModelIndex& node) const;
  // The list a category node shows; null for other nodes.
  const TDscrBaseList* Category(const QModelIndex& node) const;
  // The first title of the first shown category (invalid: none).
  QModelIndex FirstTitle() const;
  // The name of the disc shown; empty without one.
  std::string DiscName() const;
  // The node's line is drawn anew (a title that failed turns red).
  void RefreshNode(const QModelIndex& node);

  bool IsPlayable(const QModelIndex& node) const override;
  void SetPlayingNode(const QModelIndex& node) override;
  QModelIndex PlayingNode() const { return FPlaying; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct TNode;
  TNode* NodeOf(const QModelIndex& index) const;
  void AddTitle(TNode& parent, TDscrBasePlaylistWrapper* title, int level);

  const TV2BaseDiscriminator* FDisc = nullptr;  // borrowed
  std::unique_ptr<TNode> FRoot;                 // the invisible parent of the disc node
  QPersistentModelIndex FPlaying;
};

}  // namespace zel
