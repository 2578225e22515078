#pragma once
// What the side bar's tree shows: the file playlist or the titles of a disc. The tree holds no
// data of its own; each model asks the objects it shows (playlist items, title wrappers) for
// texts, pictures and children whenever the view needs them. UI thread.

#include <QAbstractItemModel>
#include <string>

namespace zel {

class TTitleTreeModel : public QAbstractItemModel {
 public:
  using QAbstractItemModel::QAbstractItemModel;

  // The two columns: "Feature" (stretching) and "Length".
  enum EColumn { colFeature = 0, colLength = 1, colCount = 2 };

  // A node that can be played: a playlist item, or a title that is not a grouping dummy.
  virtual bool IsPlayable(const QModelIndex& node) const = 0;
  // The node that plays is drawn bold with the playing picture; invalid: none.
  virtual void SetPlayingNode(const QModelIndex& node) = 0;
  // The plain text naming a node after prefix (tray, taskbar); empty for none.
  virtual std::string ToolTipText(const QModelIndex& /*node*/, const std::string& /*prefix*/) const {
    return {};
  }
  // The node's HTML hint with prefix in its head (tree, next and previous buttons).
  virtual std::string HintText(const QModelIndex& /*node*/, const std::string& /*prefix*/) const {
    return {};
  }
};

}  // namespace zel
