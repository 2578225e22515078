/*
 * Turns the mouse, key and drag events of a tree view into callbacks set by its owner, each of
 * which may stay unset. CanFocus keeps rows from being chosen, both by a press and by the cursor
 * keys. During a drag, Effect picks move for the view's own rows and copy for anything else; at
 * the drop, DropPlace tells the place and OnDrop gets the data. The view changes no rows itself,
 * so without OnDrop a drop has no effect on the list.
 */
#include "player/playlist/playlist_tree_view.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "foundation/localiser.h"

namespace zel {

namespace {

// Rows a little taller than the text, in proportion to the font.
class TRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // A quarter of the font's height, at least 2 pixels: a font 20 pixels high adds 5.
    s.rheight() += std::max(2, option.fontMetrics.height() / 4);
    return s;
  }
};

}  // namespace

TPlaylistTreeView::TPlaylistTreeView(QWidget* parent) : QTreeView(parent) {
  setItemDelegate(new TRowDelegate(this));
  // Without tracking, mouse moves arrive only while a button is held, and SetHot would not follow
  // the pointer.
  setMouseTracking(true);
  // The double click belongs to OnDoubleClick and must not fold or unfold the item as well.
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
  // The view takes one row's height for all, which spares measuring a long list; a delegate giving
  // rows different heights would break this.
  setUniformRowHeights(true);
  // Pictures as tall as the text, so they follow the font and the scale factor.
  const int edge = QFontMetrics(font()).height();
  setIconSize(QSize(edge, edge));
}

void TPlaylistTreeView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  ApplyColumns();
}

void TPlaylistTreeView::ApplyColumns() {
  QHeaderView* h = header();
  // Before a model is set the header has no sections, and setting the resize mode of a missing one
  // is an error. setModel therefore calls this again.
  if (h->count() < 2) return;
  const QFontMetrics fm(font());
  h->setStretchLastSection(false);
  h->setSectionResizeMode(0, QHeaderView::Stretch);
  h->setSectionResizeMode(1, QHeaderView::Fixed);
  // "Length" holds its words in the language in use and the longest duration text.
  int text = fm.horizontalAdvance(QStringLiteral("00h00m00s"));
  for (const char* t : {"Downloading", "Invalid", "Length"})
    text = std::max(text, fm.horizontalAdvance(QString::fromStdString(TranslateInCodeString(t))));
  h->resizeSection(1, text + fm.height());
}

void TPlaylistTreeView::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange) ApplyColumns();
  QTreeView::changeEvent(e);
}

EDropMode TPlaylistTreeView::DropPlace(const QPoint& viewportPos, QModelIndex& node) const {
  node = indexAt(viewportPos);
  if (!node.isValid()) return dmNowhere;
  node = node.siblingAtColumn(0);
  const QRect r = visualRect(node);
  // The bands at the row's edges mean between rows, as the view draws its indicator.
  const int margin = std::clamp(r.height() / 4, 2, 12);
  // A row 24 pixels high has a margin of 6: offsets 0 to 5 mean above, 18 to 23 below and those
  // between on the node.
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
  // A double click beside the rows passes an invalid index.
  if (OnDoubleClick) OnDoubleClick(indexAt(e->position().toPoint()).siblingAtColumn(0));
}

void TPlaylistTreeView::SetHot(const QModelIndex& node) {
  // Callers pass the first column's index, so moving along one row ends here and OnHotChange runs
  // only when the row changes.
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
    // Answered here, so the base class does not ask the model for a tooltip of its own.
    return true;
  }
  return QTreeView::viewportEvent(e);
}

void TPlaylistTreeView::startDrag(Qt::DropActions) {
  if (DragAllowed && !DragAllowed()) return;
  const QModelIndexList rows = selectionModel()->selectedRows();
  QMimeData* data = rows.isEmpty() ? nullptr : model()->mimeData(rows);
  if (!data) return;
  // The drop moves the items itself; nothing is removed here when the drag ends.
  auto* drag = new QDrag(this);
  // The drag takes ownership of the data that mimeData allocated.
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction);
}

Qt::DropAction TPlaylistTreeView::Effect(const QMimeData* data) const {
  return IsOwnDrag && IsOwnDrag(data) ? Qt::MoveAction : Qt::CopyAction;
}

void TPlaylistTreeView::dragEnterEvent(QDragEnterEvent* e) {
  if (TakesDrops && !TakesDrops()) return e->ignore();
  QTreeView::dragEnterEvent(e);
  e->setDropAction(Effect(e->mimeData()));
  e->accept();
}

void TPlaylistTreeView::dragMoveEvent(QDragMoveEvent* e) {
  if (TakesDrops && !TakesDrops()) return e->ignore();
  // The base class keeps the drop indicator and automatic scrolling going. It may refuse the event
  // or choose another action, so both are set again after it.
  QTreeView::dragMoveEvent(e);
  e->setDropAction(Effect(e->mimeData()));
  e->accept();  // always accepted
}

void TPlaylistTreeView::dropEvent(QDropEvent* e) {
  // Taken at its entry, the drag may end after that changed.
  if (TakesDrops && !TakesDrops()) {
    // The base dropEvent is not called on either path, so the scrolling and the dragging state it
    // would end are ended here.
    stopAutoScroll();
    setState(NoState);
    return e->ignore();
  }
  QModelIndex node;
  const EDropMode mode = DropPlace(e->position().toPoint(), node);
  const Qt::DropAction effect = Effect(e->mimeData());
  e->setDropAction(effect);
  e->accept();
  stopAutoScroll();
  setState(NoState);
  viewport()->update();
  // Called last, once the view has left its dragging state, because the handler may change the
  // rows.
  if (OnDrop) OnDrop(e->mimeData(), mode, node, effect);
}

QModelIndex TPlaylistTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  QModelIndex next = QTreeView::moveCursor(cursorAction, modifiers);
  const auto focusable = [this](const QModelIndex& n) { return !CanFocus || CanFocus(n.siblingAtColumn(0)); };
  // Up and down pass over the rows that cannot take the focus.
  const bool down = cursorAction == MoveDown || cursorAction == MoveNext || cursorAction == MovePageDown;
  const bool up = cursorAction == MoveUp || cursorAction == MovePrevious || cursorAction == MovePageUp;
  while (next.isValid() && !focusable(next) && (up || down)) next = up ? indexAbove(next) : indexBelow(next);
  // Stepping past the first or last row leaves next invalid; the cursor then stays where it is.
  if (!next.isValid() || focusable(next)) return next.isValid() ? next : currentIndex();
  // Elsewhere: the nearest ancestor that can, else stay.
  for (QModelIndex p = next.parent(); p.isValid(); p = p.parent())
    if (focusable(p)) return p;
  return currentIndex();
}

}  // namespace zel
