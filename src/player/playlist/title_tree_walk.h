#pragma once
// Walks over the tree of a disc (the disc node, its category lists, their titles and the
// titles' parts) to find the title to play next or before, and the first one. Grouping
// dummies are not played: the walk steps into them. UI thread.

#include <QModelIndex>

namespace zel {

class TTitleTreeModel;

// 0 for a root node, 1 for its children, ...; -1 for none.
int NodeLevel(QModelIndex node);
// Depth first: the first child, else the next sibling, else the next sibling of the nearest
// ancestor that has one, as long as that ancestor is below the disc node. None at the end.
QModelIndex NextNodeInTree(const QModelIndex& node);
// Follows the last child down to a node without children.
QModelIndex DeepestLastChild(QModelIndex node);
// The first node after node, depth first, that is a disc node or a playable title.
QModelIndex NextPlayableTitle(const TTitleTreeModel& model, const QModelIndex& node);
// The previous sibling (its deepest last child), else the deepest last child of the parent's
// previous sibling; dummies and lists are not passed over. None at the start.
QModelIndex PreviousTitle(const QModelIndex& node);
// The first title of the first list; a dummy gives its first child, down to a playable one.
QModelIndex FirstPlayableTitle(const TTitleTreeModel& model);

}  // namespace zel
