/*
 * Tree view whose owner steers it through optional callbacks for keys, focus, hover, double
 * clicks, drag permission and drops; an unset one is skipped. Drag events choose move or copy
 * through Effect, and a drop goes to OnDrop with the place found by DropPlace, not to the model
 * through the base class. Mouse presses and cursor keys both ask CanFocus, so the two routes
 * refuse the same nodes.
 */
#include "player/playlist_tree_view.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

namespace zel {

namespace {

// Rows a little taller than the text, in proportion to the font.
class TRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The extra is a quarter of the font height but at least 2 pixels: a 16 pixel font adds 4, a 6
    // pixel font adds 2.
    s.rheight() += std::max(2, option.fontMetrics.height() / 4);
    return s;
  }
};

}  // namespace

TPlaylistTreeView::TPlaylistTreeView(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new TRowDelegate(this));
  // Hover needs move events with no button held; SetHot is fed from them.
  setMouseTracking(true);
  setExpandsOnDoubleClick(false);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

EDropMode TPlaylistTreeView::DropPlace(const QPoint& viewportPos, QModelIndex& node) const {
  node = indexAt(viewportPos);
  if (!node.isValid()) return dmNowhere;
  node = node.siblingAtColumn(0);
  const QRect r = visualRect(node);
  // The bands at the row's edges mean between rows, as the view draws its indicator.
  const int margin = std::clamp(r.height() / 4, 2, 12);
  // For a row 24 pixels high the margin is 6: offsets 0 to 5 mean above, 18 to 23 below, and 6 to
  // 17 on the node. The top band is tested first and wins if the bands of a very low row overlap.
  if (viewportPos.y() - r.top() < margin) return dmAbove;
  if (r.bottom() - viewportPos.y() < margin) return dmBelow;
  return dmOnNode;
}

void TPlaylistTreeView::keyPressEvent(QKeyEvent* e) {
  if (OnKeyDown && OnKeyDown(e)) {
    e->accept();
    return;
  }
  QTreeView::keyPressEvent(e);
}

void TPlaylistTreeView::mousePressEvent(QMouseEvent* e) {
  const QModelIndex node = indexAt(e->position().toPoint());
  if (node.isValid() && CanFocus && !CanFocus(node.siblingAtColumn(0))) {
    e->accept();  // a node that cannot take the focus is not chosen
    return;
  }
  QTreeView::mousePressEvent(e);
}

void TPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeView::mouseDoubleClickEvent(e);
  // A double click past the rows still reaches the callback, with an invalid index.
  if (OnDoubleClick) OnDoubleClick(indexAt(e->position().toPoint()).siblingAtColumn(0));
}

void TPlaylistTreeView::SetHot(const QModelIndex& node) {
  // Callers pass the column 0 index, so moving across the columns of one row ends here and reports
  // nothing.
  if (node == FHot) return;
  FHot = node;
  if (OnHotChange) OnHotChange(node);
}

void TPlaylistTreeView::mouseMoveEvent(QMouseEvent* e) {
  SetHot(indexAt(e->position().toPoint()).siblingAtColumn(0));
  QTreeView::mouseMoveEvent(e);
}

void TPlaylistTreeView::leaveEvent(QEvent* e) {
  SetHot({});
  QTreeView::leaveEvent(e);
}

bool TPlaylistTreeView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (FHint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), FHint, viewport());
    // Returning true ends the event here, so the delegate shows no tooltip of its own for the
    // item.
    return true;
  }
  return QTreeView::viewportEvent(e);
}

void TPlaylistTreeView::startDrag(Qt::DropActions supportedActions) {
  if (DragAllowed && !DragAllowed()) return;
  QTreeView::startDrag(supportedActions);
}

Qt::DropAction TPlaylistTreeView::Effect(const QMimeData* data) const {
  return IsOwnDrag && IsOwnDrag(data) ? Qt::MoveAction : Qt::CopyAction;
}

void TPlaylistTreeView::dragEnterEvent(QDragEnterEvent* e) {
  QTreeView::dragEnterEvent(e);
  e->setDropAction(Effect(e->mimeData()));
  e->accept();
}

void TPlaylistTreeView::dragMoveEvent(QDragMoveEvent* e) {
  // The base class goes first because it may ignore the event; the action and the acceptance set
  // afterwards then stand.
  QTreeView::dragMoveEvent(e);
  e->setDropAction(Effect(e->mimeData()));
  e->accept();  // always accepted
}

void TPlaylistTreeView::dropEvent(QDropEvent* e) {
  QModelIndex node;
  const EDropMode mode = DropPlace(e->position().toPoint(), node);
  const Qt::DropAction effect = Effect(e->mimeData());
  e->setDropAction(effect);
  e->accept();
  // The base dropEvent is not called, so the drag state, auto scroll and drop indicator are
  // cleared here, before OnDrop can change the tree.
  stopAutoScroll();
  setState(NoState);
  viewport()->update();
  if (OnDrop) OnDrop(e->mimeData(), mode, node, effect);
}

QModelIndex TPlaylistTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  const QModelIndex next = QTreeView::moveCursor(cursorAction, modifiers);
  if (!next.isValid() || !CanFocus || CanFocus(next.siblingAtColumn(0))) return next;
  // Toward a node that cannot take the focus: its nearest focusable ancestor, else stay.
  for (QModelIndex up = next.parent(); up.isValid(); up = up.parent())
    if (CanFocus(up.siblingAtColumn(0))) return up;
  return currentIndex();
}

}  // namespace zel
