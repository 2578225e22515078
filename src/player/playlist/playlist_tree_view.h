#pragma once
// The side bar's tree view: a QTreeView that hands the window its events as the window
// wants them: keys first, the double-click on a node, the node under the mouse (the window
// sets the hint and the cursor), the nodes that may take the focus, and drags and drops with
// the drop place (above, on, below a node, or nowhere). Drops are never applied by the model.
// UI thread.

#include <QModelIndex>
#include <QString>
#include <QTreeView>
#include <functional>

class QMimeData;

namespace zel {

enum EDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };

class TPlaylistTreeView : public QTreeView {
 public:
  explicit TPlaylistTreeView(QWidget* parent = nullptr);

  // Answers true when it handled the key.
  std::function<bool(QKeyEvent* e)> OnKeyDown;
  std::function<void(const QModelIndex& node)> OnDoubleClick;
  // The node under the mouse changed (invalid: none).
  std::function<void(const QModelIndex& node)> OnHotChange;
  // Whether a node may become the focused node.
  std::function<bool(const QModelIndex& node)> CanFocus;
  // Whether a drag of the selected nodes may start.
  std::function<bool()> DragAllowed;
  // A drop: what it carries, where and with which effect (move from this tree, else copy).
  std::function<void(const QMimeData* data, EDropMode mode, const QModelIndex& node, Qt::DropAction effect)>
      OnDrop;
  // Whether a drag's data comes from this tree (its effect is then a move).
  std::function<bool(const QMimeData* data)> IsOwnDrag;
  // Whether the tree takes drops now (null: always); a drag it does not take shows so.
  std::function<bool()> TakesDrops;

  // The hint shown over the tree (HTML; empty: none).
  void SetHint(const QString& html) { FHint = html; }
  const QString& Hint() const { return FHint; }
  QModelIndex HotNode() const { return FHot; }
  // Where a drop at a point of the viewport lands, and on which node (column 0).
  EDropMode DropPlace(const QPoint& viewportPos, QModelIndex& node) const;
  // Every model shown gets the columns: "Feature" stretching, "Length" wide enough for its
  // texts in the view's font.
  void setModel(QAbstractItemModel* model) override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void changeEvent(QEvent* e) override;  // a change of language: the length column's width
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

 private:
  void SetHot(const QModelIndex& node);
  void ApplyColumns();
  Qt::DropAction Effect(const QMimeData* data) const;

  QString FHint;
  QPersistentModelIndex FHot;
};

}  // namespace zel
