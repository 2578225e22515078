/*
 * Builds an owned tree of nodes from a disc's category lists and serves it to Qt views. SetDisc
 * replaces the whole tree inside a model reset, with AddTitle descending into each title's
 * children. After that an index carries a raw pointer to its node, which NodeOf turns back. The
 * nodes only borrow the lists and candidates, and data reads them at each paint, so these must
 * outlive the shown tree. The playing title is one persistent index that SetPlayingNode moves and
 * data compares by node.
 */
#include "player/discs/disc_tree_model.h"

#include <QColor>
#include <QFont>
#include <QIcon>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/v2_base_discriminator.h"
#include "foundation/localiser.h"
#include "player/common/theme_icons.h"

namespace zel {

namespace {

// A title sits at level 2, so its children are at 3 and its grandchildren at 4. AddTitle still
// adds a node at this level but does not look below it, which also bounds its recursion.
constexpr int kDeepestLevel = 4;  // a title's children and grandchildren

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

// The picture of a title by its kinds, tested in this order; null: none.
QIcon KindPicture(const TDscrBasePlaylistWrapper& title) {
  // The first match wins: a title marked both bonus and main feature gets the bonus picture.
  if (title.KindSet.Contains(v2pkBonus)) return QIcon(QStringLiteral(":/player/bonus.svg"));
  if (title.KindSet.Contains(v2pkMainFeature)) return ThemeIcon("video-x-generic");
  if (title.KindSet.Contains(v2pkEpisode)) return QIcon(QStringLiteral(":/player/episode.svg"));
  if (title.KindSet.Contains(v2pkAvchdClip)) return QIcon(QStringLiteral(":/player/clip.svg"));
  return {};
}

}  // namespace

// Each node is allocated on its own, so its address stays the same while Children grows; the model
// indexes rely on that, as they hold the address.
struct TDiscTreeModel::TNode {
  TNode* Parent = nullptr;
  // The node's place in Parent->Children. parent() builds indexes from it, so it holds only as
  // long as nodes are appended and not moved or removed singly.
  int Row = 0;
  int Level = -1;                                // -1: the invisible top
  const TDscrBaseList* List = nullptr;           // a category's list, borrowed
  TDscrBasePlaylistWrapper* Title = nullptr;     // a title's candidate, borrowed
  std::vector<std::unique_ptr<TNode>> Children;  // owned

  TNode* Add(int level) {
    auto node = std::make_unique<TNode>();
    node->Parent = this;
    // Taken before push_back: the first child finds an empty vector and gets row 0.
    node->Row = static_cast<int>(Children.size());
    node->Level = level;
    Children.push_back(std::move(node));
    return Children.back().get();
  }
};

TDiscTreeModel::TDiscTreeModel(QObject* parent) : TTitleTreeModel(parent), FRoot(std::make_unique<TNode>()) {}

TDiscTreeModel::~TDiscTreeModel() = default;

void TDiscTreeModel::SetDisc(const TV2BaseDiscriminator* disc,
                             const std::vector<const TDscrBaseList*>& categories) {
  // The nodes are freed and replaced between the two reset calls, so views drop their old indexes
  // instead of following pointers to freed nodes.
  beginResetModel();
  FRoot = std::make_unique<TNode>();
  FDisc = disc;
  // The mark pointed into the tree just freed; a new disc starts with nothing playing.
  FPlaying = QPersistentModelIndex();
  // Without a disc just the invisible top remains, and the view sees no rows.
  if (disc) {
    TNode* root = FRoot->Add(lvRoot);
    for (const TDscrBaseList* list : categories) {
      // An empty category is not shown.
      if (!list || list->Count() == 0) continue;
      TNode* category = root->Add(lvCategory);
      category->List = list;
      for (int i = 0; i < list->Count(); ++i) AddTitle(*category, list->BaseEntry(i), lvTitle);
    }
  }
  endResetModel();
}

// Adds title and, recursively, its children below parent. A null entry gets no node and leaves no
// gap: entries A, null, B become rows 0 and 1, so a row can differ from the place in the list.
void TDiscTreeModel::AddTitle(TNode& parent, TDscrBasePlaylistWrapper* title, int level) {
  if (!title) return;
  TNode* node = parent.Add(level);
  node->Title = title;
  if (level >= kDeepestLevel) return;
  // Children come from the title itself, whatever list it sits in.
  for (int c = 0; c < title->GetChildCount(); ++c) AddTitle(*node, title->GetChild(c), level + 1);
}

void TDiscTreeModel::Clear() {
  SetDisc(nullptr, {});
}

// An invalid index stands for the invisible top, as Qt passes one for the parent of the top rows.
// The pointer is cast unchecked, so index must come from this model and its present tree.
TDiscTreeModel::TNode* TDiscTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : FRoot.get();
}

int TDiscTreeModel::Level(const QModelIndex& node) const {
  return node.isValid() ? NodeOf(node)->Level : -1;
}

TDscrBasePlaylistWrapper* TDiscTreeModel::Title(const QModelIndex& node) const {
  return node.isValid() ? NodeOf(node)->Title : nullptr;
}

const TDscrBaseList* TDiscTreeModel::Category(const QModelIndex& node) const {
  return node.isValid() ? NodeOf(node)->List : nullptr;
}

QModelIndex TDiscTreeModel::FirstTitle() const {
  const QModelIndex disc = index(0, 0);
  const QModelIndex category = index(0, 0, disc);
  return index(0, 0, category);
}

std::string TDiscTreeModel::DiscName() const {
  return FDisc ? FDisc->name() : std::string();
}

void TDiscTreeModel::RefreshNode(const QModelIndex& node) {
  // The range runs from the first column to the last, so the name, icon, colour and length are all
  // asked for again.
  if (node.isValid()) emit dataChanged(node.siblingAtColumn(colFeature), node.siblingAtColumn(colLength));
}

bool TDiscTreeModel::IsPlayable(const QModelIndex& node) const {
  // Title gives null for the disc and the category nodes, so they fail here without a test of
  // their level.
  const TDscrBasePlaylistWrapper* title = Title(node);
  return title && !title->isDummy();
}

void TDiscTreeModel::SetPlayingNode(const QModelIndex& node) {
  // Copied before FPlaying is overwritten, since the old row must be redrawn too to lose its bold
  // text and play icon.
  const QPersistentModelIndex old = FPlaying;
  FPlaying =
      node.isValid() ? QPersistentModelIndex(node.siblingAtColumn(colFeature)) : QPersistentModelIndex();
  for (const QModelIndex& changed : {QModelIndex(old), QModelIndex(FPlaying)})
    if (changed.isValid()) emit dataChanged(changed, changed.siblingAtColumn(colLength));
}

QModelIndex TDiscTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Children hang on the first column alone, the usual Qt convention; rowCount keeps to the same
  // rule.
  if (column < 0 || column >= colCount || (parent.isValid() && parent.column() != colFeature)) return {};
  const TNode* p = NodeOf(parent);
  if (row < 0 || row >= static_cast<int>(p->Children.size())) return {};
  return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TDiscTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const TNode* p = NodeOf(child)->Parent;
  // The disc node's parent is the invisible top, which views must see as an invalid index.
  if (!p || p == FRoot.get()) return {};
  return createIndex(p->Row, colFeature, const_cast<TNode*>(p));
}

int TDiscTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != colFeature) return 0;
  return static_cast<int>(NodeOf(parent)->Children.size());
}

int TDiscTreeModel::columnCount(const QModelIndex&) const {
  return colCount;
}

QVariant TDiscTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TNode& node = *NodeOf(index);
  // Both cells of a row share one node, so comparing pointers marks the length cell too, although
  // FPlaying is kept at the first column.
  const bool playing = FPlaying.isValid() && FPlaying.internalPointer() == index.internalPointer();
  switch (role) {
    case Qt::DisplayRole: {
      // The disc, categories and dummies have an empty length cell and do not fall through to
      // "Unknown" below.
      if (index.column() == colLength)
        return node.Title && !node.Title->isDummy() ? Text(node.Title->GetDurationToString()) : QString();
      std::string text;
      if (node.Level == lvRoot)
        text = FDisc ? FDisc->name() : std::string();
      else if (node.List)
        text = node.List->KindSetToText();
      else if (node.Title)
        text = node.Title->KindSetToText;
      return Text(text.empty() ? TranslateInCodeString("Unknown") : text);
    }
    case Qt::DecorationRole:
      if (index.column() != colFeature || !node.Title || node.Title->isDummy()) return {};
      // Tested before the kind, so the play icon replaces the title's picture while it plays.
      if (playing) return ThemeIcon("media-playback-start");
      if (QIcon icon = KindPicture(*node.Title); !icon.isNull()) return icon;
      return {};
    case Qt::FontRole:
      if (playing) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ForegroundRole:
      // A title that failed to play.
      if (node.Title && node.Title->Corrupted) return QColor(255, 0, 0);
      return {};
    default:
      return {};
  }
}

QVariant TDiscTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == colFeature) return Text(TranslateInCodeString("Feature"));
  if (section == colLength) return Text(TranslateInCodeString("Length"));
  return {};
}

Qt::ItemFlags TDiscTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  // Only what plays can be selected: the disc, its categories and grouping dummies cannot.
  if (IsPlayable(index)) f |= Qt::ItemIsSelectable;
  // Tells the view it need not ask this node for children or offer to expand it.
  if (NodeOf(index)->Children.empty()) f |= Qt::ItemNeverHasChildren;
  return f;
}

}  // namespace zel
