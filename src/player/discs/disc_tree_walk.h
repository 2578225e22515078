#pragma once
// The disc's side of the title tree: the walk back to the previous playable title (lists and
// grouping dummies passed over, as the walk forward does), the first playable title in tree
// order, the plain and HTML texts that describe a disc's node, and the key under which a
// title's resume point is kept. Pure functions over the tree's model and the candidates it
// shows. UI thread.

#include <QModelIndex>
#include <functional>
#include <string>

namespace zel {

class TTitleTreeModel;
class TDiscTreeModel;
class TDscrBaseList;
class TDscrBasePlaylistWrapper;

// Depth first backwards, the exact reverse of NextNodeInTree: the deepest last node of the
// previous sibling, else the parent while it is below the disc's lists. None at the start.
QModelIndex PreviousNodeInTree(const QModelIndex& node);
// The nearest playable title before node in tree order; none when there is none.
QModelIndex PreviousPlayableTitle(const TTitleTreeModel& model, const QModelIndex& node);
// The first playable title in tree order (a dummy gives its first playable part; an empty
// category is passed over); none when the disc holds nothing playable.
QModelIndex FirstPlayableTitleInTree(const TTitleTreeModel& model);

// What the texts of a disc node are made of.
struct TDiscNodeFacts {
  int Level = -1;                                   // 0 the disc, 1 a list, 2.. titles
  std::string DiscName;                             // of the disc node
  const TDscrBaseList* List = nullptr;              // of a list node
  const TDscrBasePlaylistWrapper* Title = nullptr;  // of a title node
  int Position = 0;                                 // 1-based among its siblings
};
TDiscNodeFacts DiscNodeFacts(const TDiscTreeModel& model, const QModelIndex& node);

// The plain text after prefix (tray, taskbar): the disc's name, else the kind text, with
// the title's number for episodes, numbered clips and bonuses directly below a list.
std::string DiscToolTipText(const TDiscNodeFacts& node, const std::string& prefix);
// The HTML hint (tree, next and previous buttons); every name in it is escaped.
std::string DiscHintText(const TDiscNodeFacts& node, const std::string& prefix);

// The label of the file system holding path; empty when it has none.
std::string VolumeLabelOf(const std::string& path);
using TVolumeLabelFn = std::function<std::string(const std::string& path)>;
// The key of what a title plays (log lines, resume points). A Blu-ray/AVCHD title: the
// label, ", " and its playlist file; a DVD title: the label, the source path, the title
// set's IFO, the chain's number and the angle, joined by ", ". Empty for a grouping dummy.
std::string TitleKey(const TDscrBasePlaylistWrapper& title, const TVolumeLabelFn& label = VolumeLabelOf);
// The same title as log lines name it: no empty label before the path, and a lone clip's
// stand-in playlist named by its clip file.
std::string TitleLogName(const TDscrBasePlaylistWrapper& title, const TVolumeLabelFn& label = VolumeLabelOf);

}  // namespace zel
