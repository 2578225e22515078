/*
 * Steps through a disc's tree using only model indexes, keeping no position of its own.
 * NextNodeInTree makes one depth-first step, and NextPlayableTitle repeats it until a node
 * qualifies. Going back works by siblings and DeepestLastChild instead, without asking whether the
 * node is playable.
 */
#include "player/playlist/title_tree_walk.h"

#include "player/playlist/title_tree_model.h"

namespace zel {

int NodeLevel(QModelIndex node) {
  // Starting at -1 makes an invalid node -1 and a root 0; a title under a list under the disc
  // takes three rounds and gives 2.
  int level = -1;
  for (; node.isValid(); node = node.parent()) ++level;
  return level;
}

QModelIndex NextNodeInTree(const QModelIndex& node) {
  if (!node.isValid()) return {};
  const QAbstractItemModel* m = node.model();
  // By Qt convention children hang under column 0, so an index from the length column is moved
  // there before its rows are counted.
  const QModelIndex first = node.siblingAtColumn(0);
  if (m->rowCount(first) > 0) return m->index(0, 0, first);
  const QModelIndex next = first.siblingAtRow(first.row() + 1);
  if (next.isValid()) return next;
  for (QModelIndex p = first.parent(); p.isValid(); p = p.parent()) {
    const QModelIndex after = p.siblingAtRow(p.row() + 1);
    // The disc node closes the walk.
    if (after.isValid()) return p.parent().isValid() ? after : QModelIndex();
  }
  return {};
}

QModelIndex DeepestLastChild(QModelIndex node) {
  node = node.siblingAtColumn(0);
  while (node.isValid() && node.model()->rowCount(node) > 0)
    node = node.model()->index(node.model()->rowCount(node) - 1, 0, node);
  return node;
}

QModelIndex NextPlayableTitle(const TTitleTreeModel& model, const QModelIndex& node) {
  for (QModelIndex n = NextNodeInTree(node); n.isValid(); n = NextNodeInTree(n))
    if (NodeLevel(n) == 0 || model.IsPlayable(n)) return n;
  return {};
}

QModelIndex PreviousTitle(const QModelIndex& node) {
  if (!node.isValid()) return {};
  const QModelIndex first = node.siblingAtColumn(0);
  // At row 0 this asks for row -1, which gives an invalid index and leads on to the parent's
  // previous sibling.
  const QModelIndex before = first.siblingAtRow(first.row() - 1);
  if (before.isValid()) return DeepestLastChild(before);
  const QModelIndex parent = first.parent();
  const QModelIndex parentBefore = parent.isValid() ? parent.siblingAtRow(parent.row() - 1) : QModelIndex();
  return parentBefore.isValid() ? DeepestLastChild(parentBefore) : QModelIndex();
}

QModelIndex FirstPlayableTitle(const TTitleTreeModel& model) {
  // Read from the inside out: disc, first list, first title.
  QModelIndex node = model.index(0, 0, model.index(0, 0, model.index(0, 0)));
  while (node.isValid() && !model.IsPlayable(node)) node = model.index(0, 0, node);
  return node;
}

}  // namespace zel
