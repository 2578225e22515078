/*
 * Presents playlist items as a two-level tree and announces their changes to the views. FRows and
 * FChildren hold the counts the views were last told; rowCount and index answer from them, even
 * while the playlist already differs. Rebuild, RefreshItem, DeleteItems and MoveItems change them
 * between Qt's paired signals, so that views never see a count they were not told of. A node's
 * internal id gives its level: 0 for an item, the parent's row + 1 for a merged file. Drags carry
 * row numbers behind a mark of this process and model, which DraggedRows compares before reading
 * them.
 */
#include "player/playlist/playlist_tree_model.h"

#include <unistd.h>
#include <QApplication>
#include <QColor>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <algorithm>
#include <functional>

#include "bluray/display_texts.h"
#include "foundation/localiser.h"
#include "player/common/theme_icons.h"

namespace zel {

namespace {

// Lengths with a meaning of their own.
constexpr double kInvalidDuration = -13;
constexpr double kDownloadingDuration = -2;

const char* KindIconName(EMediaKind kind) {
  switch (kind) {
    case mkVideo:
      return "video-x-generic";
    case mkAudio:
      return "audio-x-generic";
    case mkDownloader:
      return "folder-download";
    case mkUnknown:
    case mkNone:
      return nullptr;
  }
  return nullptr;
}

// Made at the first call, not during static initialisation, because a QPixmap needs the
// application object to exist.
const QIcon& BlankIcon() {
  static const QIcon blank = [] {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    return QIcon(p);
  }();
  return blank;
}

}  // namespace

TPlaylistTreeModel::TPlaylistTreeModel(QObject* parent) : TTitleTreeModel(parent) {}

void TPlaylistTreeModel::SetPlaylist(TqarSmplItmCollection* playlist) {
  FPlaylist = playlist;
  Rebuild();
}

int TPlaylistTreeModel::ChildCount(int row) const {
  return int(FPlaylist->GetItem(row).AniMergedFiles.size());
}

void TPlaylistTreeModel::Rebuild() {
  beginResetModel();
  // The map holds item addresses and the revision of the playlist it was made from. Both go here,
  // as SetPlaylist may have put in another playlist whose revision happens to be the same.
  FRowMap = {};
  FRowMapRevision = 0;
  FRowHint = -1;
  FRows = FPlaylist ? FPlaylist->Count() : 0;
  FChildren.assign(size_t(FRows), 0);
  for (int r = 0; r < FRows; ++r) FChildren[size_t(r)] = ChildCount(r);
  endResetModel();
}

void TPlaylistTreeModel::RefreshItem(int row) {
  // Both counts are checked because the playlist may have grown or shrunk since the views were
  // last told.
  if (!FPlaylist || row < 0 || row >= FRows || row >= FPlaylist->Count()) return;
  const QModelIndex node = RootNode(row);
  // A reference into FChildren: writing it changes what rowCount answers, so that must happen
  // between the begin and end calls.
  int& shown = FChildren[size_t(row)];
  const int now = ChildCount(row);
  // Children come and go only at the end, whichever file really changed; the dataChanged below has
  // the remaining names read again. With 3 shown and 1 now, rows 1 to 2 are removed.
  if (now < shown) {
    beginRemoveRows(node, now, shown - 1);
    shown = now;
    endRemoveRows();
  } else if (now > shown) {
    beginInsertRows(node, shown, now - 1);
    shown = now;
    endInsertRows();
  }
  if (now > 0) emit dataChanged(index(0, colFeature, node), index(now - 1, colLength, node));
  emit dataChanged(node, index(row, colLength));
}

// Needs a playlist; RefreshItems checks for one before it calls this. Items are compared by
// address only, so an item that has left the playlist is not read.
int TPlaylistTreeModel::RowOf(const TqarSimplePlayItem* item) {
  const int count = std::min(FRows, FPlaylist->Count());
  // After row 4 was found, row 5 is tried, then 4 again. With no hint (-1) the first try is row 0.
  // A stale hint does no harm, since the address at that row must match.
  for (const int row : {FRowHint + 1, FRowHint})
    if (row >= 0 && row < count && &FPlaylist->GetItem(row) == item) return FRowHint = row;
  if (FRowMapRevision != FPlaylist->Revision()) {
    FRowMap.clear();
    FRowMap.reserve(size_t(count));
    for (int r = 0; r < count; ++r) FRowMap.emplace_back(&FPlaylist->GetItem(r), r);
    std::sort(FRowMap.begin(), FRowMap.end());
    FRowMapRevision = FPlaylist->Revision();
  }
  // Row 0 is the smallest that can stand beside an item, so the search stops at the item's entry
  // whatever its row is.
  const auto it = std::lower_bound(FRowMap.begin(), FRowMap.end(), std::make_pair(item, 0));
  if (it == FRowMap.end() || it->first != item || it->second >= count) return -1;
  return FRowHint = it->second;
}

void TPlaylistTreeModel::RefreshItems(const std::vector<TqarSimplePlayItem*>& items) {
  if (!FPlaylist || FRows == 0) return;
  std::vector<int> rows;
  rows.reserve(items.size());
  for (const TqarSimplePlayItem* item : items)
    if (const int row = RowOf(item); row >= 0) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Each pass tells one run of neighbouring rows: items at 7, 2, 3 and 3 are sorted to 2, 3, 7 and
  // give two signals, for rows 2 to 3 and for row 7.
  for (size_t i = 0; i < rows.size();) {
    size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    emit dataChanged(RootNode(rows[i]), index(rows[j - 1], colLength));
    i = j;
  }
}

void TPlaylistTreeModel::DeleteItems(std::vector<int> rows) {
  if (!FPlaylist) return;
  // From the last row to the first, so that a deletion does not shift the rows still to be
  // deleted.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int r : rows) {
    if (r < 0 || r >= FRows || r >= FPlaylist->Count()) continue;
    // The playlist, FChildren and FRows all shrink between the begin and end calls; a view may ask
    // for rows again as soon as endRemoveRows runs.
    beginRemoveRows({}, r, r);
    FPlaylist->Delete(r);
    FChildren.erase(FChildren.begin() + r);
    --FRows;
    endRemoveRows();
  }
}

int TPlaylistTreeModel::MoveItems(std::vector<int> rows, int insertBefore) {
  if (!FPlaylist) return -1;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= FRows; }),
             rows.end());
  std::vector<int> kept;
  int place = 0;  // where the block starts among the items that stay
  // Splits off the rows that stay and counts those before the target. Moving row 0 before row 3 in
  // a list of four gives kept = 1 2 3 and place = 2, hence order = 1 2 0 3 below.
  for (int r = 0; r < FRows; ++r) {
    if (std::binary_search(rows.begin(), rows.end(), r)) continue;
    kept.push_back(r);
    if (r < insertBefore) ++place;
  }
  if (rows.empty()) return -1;
  std::vector<int> order(kept.begin(), kept.begin() + place);  // order[new row] = old row
  order.insert(order.end(), rows.begin(), rows.end());
  order.insert(order.end(), kept.begin() + place, kept.end());

  std::vector<int> newRow(order.size());
  // The inverse of order, from old row to new: for order 1 2 0 3 it is 2 0 1 3, so old row 0 lands
  // at row 2.
  for (size_t i = 0; i < order.size(); ++i) newRow[size_t(order[i])] = int(i);
  // The block already stands there: no signal is sent, yet the caller still gets its row.
  if (std::is_sorted(order.begin(), order.end())) return place;

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read only after layoutAboutToBeChanged, because views and selection models may make persistent
  // indexes of their own in answer to that signal.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  for (const QModelIndex& i : before) {
    // An item's index takes the new row. A merged file keeps its row below the item, and only the
    // parent row in its internal id changes.
    if (!i.parent().isValid())
      after << createIndex(newRow[size_t(i.row())], i.column(), quintptr(0));
    else
      after << createIndex(i.row(), i.column(), quintptr(newRow[size_t(i.parent().row())] + 1));
  }
  // The playlist takes the new order one place at a time.
  std::vector<int> current(order.size());
  // Mirrors the playlist's order during the moves, as old row numbers, so that the next item can
  // be found where it stands by then.
  for (size_t i = 0; i < current.size(); ++i) current[i] = int(i);
  for (int i = 0; i < int(order.size()); ++i) {
    // The places before i are final, so the search starts at i and an item is only ever moved
    // towards the front. For order 1 2 0 3 the moves are 1 to 0, then 2 to 1.
    const int at = int(std::find(current.begin() + i, current.end(), order[size_t(i)]) - current.begin());
    if (at == i) continue;
    FPlaylist->Move(at, i);
    // Brings the entry from at to i and shifts those between back by one. This relies on Move
    // doing the same to the playlist; otherwise later searches would give wrong places.
    std::rotate(current.begin() + i, current.begin() + at, current.begin() + at + 1);
  }
  std::vector<int> children(FChildren.size());
  // The counts travel with their items, or rowCount would give an item the children of another.
  for (size_t i = 0; i < order.size(); ++i) children[i] = FChildren[size_t(order[i])];
  FChildren = std::move(children);
  // Must come before layoutChanged, after which the views use their persistent indexes again.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  return place;
}

TqarSimplePlayItem* TPlaylistTreeModel::Item(const QModelIndex& node) const {
  // An index of another model gives no item, as its row means nothing here.
  const int row = node.model() == this ? ItemRow(node) : -1;
  if (!FPlaylist || row < 0 || row >= FRows || row >= FPlaylist->Count()) return nullptr;
  return &FPlaylist->GetItem(row);
}

int TPlaylistTreeModel::ItemRow(const QModelIndex& node) {
  if (!node.isValid()) return -1;
  return node.parent().isValid() ? node.parent().row() : node.row();
}

QString TPlaylistTreeModel::DurationText(double seconds) {
  // The two marks are compared before the test for negative values, which would otherwise turn
  // them into an empty text.
  if (seconds == kInvalidDuration) return QString::fromStdString(TranslateInCodeString("Invalid"));
  if (seconds == kDownloadingDuration) return QString::fromStdString(TranslateInCodeString("Downloading"));
  if (seconds < 0) return {};
  return QString::fromStdString(SecondsToDurationString(float(seconds)));
}

bool TPlaylistTreeModel::IsPlayable(const QModelIndex& node) const {
  return IsRootNode(node) && Item(node);
}

void TPlaylistTreeModel::SetPlayingNode(const QModelIndex& node) {
  // Copied before FPlaying is overwritten, so that the row losing the bold text and icon is
  // redrawn as well as the one gaining them.
  const QModelIndex old = FPlaying;
  FPlaying = node.isValid() ? node.siblingAtColumn(colFeature) : QModelIndex();
  for (const QModelIndex& n : {old, QModelIndex(FPlaying)})
    if (n.isValid()) emit dataChanged(n, n.siblingAtColumn(colLength));
}

std::string TPlaylistTreeModel::ToolTipText(const QModelIndex& node, const std::string& prefix) const {
  const TqarSimplePlayItem* item = IsRootNode(node) ? Item(node) : nullptr;
  return item ? prefix + item->GetToolTip() : std::string();
}

std::string TPlaylistTreeModel::HintText(const QModelIndex& node, const std::string& prefix) const {
  const TqarSimplePlayItem* item = IsRootNode(node) ? Item(node) : nullptr;
  return item ? item->GetHtmlHint(prefix) : std::string();
}

QModelIndex TPlaylistTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= colCount || row < 0) return {};
  if (!parent.isValid()) return row < FRows ? createIndex(row, column, quintptr(0)) : QModelIndex();
  // Children hang below the first column only, as rowCount answers too, and merged files have none
  // of their own.
  if (!IsRootNode(parent) || parent.column() != colFeature) return {};
  const int p = parent.row();
  // The id keeps the parent's row plus one, because 0 marks an item: a merged file of row 4
  // carries 5, and parent() turns that back into 4.
  return row < FChildren[size_t(p)] ? createIndex(row, column, quintptr(p + 1)) : QModelIndex();
}

QModelIndex TPlaylistTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(int(child.internalId() - 1), colFeature, quintptr(0));
}

int TPlaylistTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return FRows;
  if (IsRootNode(parent) && parent.column() == colFeature && parent.row() < FRows)
    return FChildren[size_t(parent.row())];
  return 0;
}

int TPlaylistTreeModel::columnCount(const QModelIndex&) const {
  return colCount;
}

QVariant TPlaylistTreeModel::data(const QModelIndex& index, int role) const {
  // For a merged file this is the item it belongs to, whose list of names is read below.
  const TqarSimplePlayItem* item = Item(index);
  if (!item) return {};
  const bool root = IsRootNode(index);
  const bool playing = root && FPlaying.isValid() && FPlaying.row() == index.row();
  switch (role) {
    case Qt::DisplayRole:
      if (!root) {
        // The item may have lost merged files that RefreshItem has not told yet, so the row is
        // checked against the list itself.
        const size_t r = size_t(index.row());
        return index.column() == colFeature && r < item->AniMergedFiles.size()
                   ? QString::fromStdString(item->AniMergedFiles[r])
                   : QString();
      }
      if (index.column() == colLength) return DurationText(item->Duration);
      return item->name.empty() ? QStringLiteral("Unknown") : QString::fromStdString(item->name);
    case Qt::DecorationRole: {
      if (!root || index.column() != colFeature) return {};
      // Corrupted goes before playing, and playing before the kind.
      const char* name = item->Corrupted ? nullptr
                         : playing       ? "media-playback-start"
                                         : KindIconName(item->MediaKind);
      // Without a picture the name still lines up with the others.
      return name ? ThemeIcon(name) : BlankIcon();
    }
    case Qt::FontRole: {
      if (!playing || (IsWorking && IsWorking())) return {};
      QFont f = QApplication::font("QTreeView");
      f.setBold(true);
      return f;
    }
    case Qt::ForegroundRole:
      if (!root || (IsWorking && IsWorking())) return {};
      if (item->Corrupted) return QColor(255, 0, 0);
      if (item->MediaKind == mkDownloader) return QColor(192, 192, 192);
      return {};
    case Qt::TextAlignmentRole:
      return index.column() == colLength ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default:
      return {};
  }
}

QVariant TPlaylistTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Asked for at each paint, so the header follows a change of language.
  if (section == colFeature) return QString::fromStdString(TranslateInCodeString("Feature"));
  if (section == colLength) return QString::fromStdString(TranslateInCodeString("Length"));
  return {};
}

Qt::ItemFlags TPlaylistTreeModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the tree's root, so drops are also taken between the items and on
  // the empty area below them.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  // Only the items take the focus and move; their merged files are shown, not chosen.
  if (!IsRootNode(index)) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList TPlaylistTreeModel::mimeTypes() const {
  // The second format admits files dragged in from elsewhere; mimeData itself writes only the
  // first.
  return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list")};
}

QByteArray TPlaylistTreeModel::Origin() const {
  // Holds no blank, so DraggedRows gets it whole as the first part when it splits the text at
  // blanks.
  return QByteArray::number(qulonglong(getpid())) + ':' + QByteArray::number(quintptr(this), 16);
}

QMimeData* TPlaylistTreeModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const QModelIndex& i : indexes)
    if (IsRootNode(i)) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  // A selection may give one index per column; each row is written once. Rows 5 and 2 follow the
  // origin as " 2 5".
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QByteArray text = Origin();
  for (int r : rows) text += ' ' + QByteArray::number(r);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowsMimeType), text);
  return data;
}

std::vector<int> TPlaylistTreeModel::DraggedRows(const QMimeData* data) const {
  if (!data || !data->hasFormat(QString::fromLatin1(kRowsMimeType))) return {};
  const QList<QByteArray> parts = data->data(QString::fromLatin1(kRowsMimeType)).split(' ');
  if (parts.isEmpty() || parts.front() != Origin()) return {};
  std::vector<int> rows;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    bool ok = false;
    const int r = parts[i].toInt(&ok);
    // The list may have become shorter during the drag, so rows past its end are dropped along
    // with parts that are no number.
    if (ok && r >= 0 && r < FRows) rows.push_back(r);
  }
  return rows;
}

Qt::DropActions TPlaylistTreeModel::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions TPlaylistTreeModel::supportedDragActions() const {
  return Qt::MoveAction;
}

bool TPlaylistTreeModel::canDropMimeData(const QMimeData*, Qt::DropAction, int, int,
                                         const QModelIndex&) const {
  return true;  // always accepted; the drop itself sorts out what it carries
}

}  // namespace zel
