// The main window's playlist tree, the choice of the next and previous node, and stepping
// through the playlist (in order or at random).
#include "player/main_window/frm_main.h"

#include <QAction>
#include <QKeyEvent>
#include <QMimeData>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/localiser.h"
#include "foundation/rtl/exception_fwd.h"
#include "player/discs/disc_tree_model.h"
#include "player/discs/disc_tree_walk.h"
#include "player/main_window/hint_html.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/playlist_tree_view.h"
#include "player/playlist/title_tree_model.h"
#include "player/playlist/title_tree_walk.h"
#include "widgets/zel_panel.h"

namespace zel {

namespace {

// Connects the playlist tree to playback: it builds the view, turns its key, mouse and drop events
// into actions, and works out which node comes next or before. The choice rests on shared state:
// the played node, the player mode, the repeat mode and the shuffle flag. In shuffle, playlist
// order is a list of file paths with an index, and a path is looked up in the playlist model to
// get back a node. To start something, a node is first made current in the tree and
// PlayFocusedNode then plays whatever is current, so selecting must come before playing. Changes
// to the played node, the modes or the rows are followed by refreshing the next and previous
// actions, which would otherwise keep a stale target.
bool IsDisc(EVideoKind mode) {
  return mode == vkHdStructure || mode == vkDvd;
}

// An invalid index has a null model, for which the cast gives null, so callers test the result
// instead of the index.
const TTitleTreeModel* TitleModel(const QModelIndex& node) {
  return dynamic_cast<const TTitleTreeModel*>(node.model());
}

}  // namespace

// The view is kept under two pointers, FPlaylistView for its own callbacks and
// FUi.vtV2SorterResult for general use; both are the same object. The callbacks capture this, so
// they read the window's state at the time of each event, not at the time of building.
void TfrmMain::BuildPlaylistTree() {
  FPlaylistModel = new TPlaylistTreeModel(this);
  FPlaylistModel->IsWorking = [this] { return FLoad.Runs(); };
  FPlaylistView = new TPlaylistTreeView(FUi.PanelLeft);
  FUi.vtV2SorterResult = FPlaylistView;
  FUi.vtV2SorterResult->setObjectName("vtV2SorterResult");
  auto* layout = new QVBoxLayout(FUi.PanelLeft);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FUi.vtV2SorterResult);

  FUi.vtV2SorterResult->setModel(FPlaylistModel);

  FPlaylistView->OnKeyDown = [this](QKeyEvent* e) { return vtV2SorterResultKeyDown(e); };
  FPlaylistView->OnDoubleClick = [this](const QModelIndex& n) { vtV2SorterResultDblClick(n); };
  FPlaylistView->OnHotChange = [this](const QModelIndex& n) { vtV2SorterResultHotChange(n); };
  FPlaylistView->CanFocus = [this](const QModelIndex& n) { return vtV2SorterResultFocusChanging(n); };
  // Rows can be dragged only while no load runs and the tree really shows the playlist; the mode
  // alone is not enough, since the view can hold another model.
  FPlaylistView->DragAllowed = [this] {
    RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultDragAllowed");
    return !FLoad.Runs() && FPlayerMode == vkPlaylist && TreeModel() == FPlaylistModel;
  };
  // A drag counts as the tree's own when the playlist model can read row numbers out of its data.
  FPlaylistView->IsOwnDrag = [this](const QMimeData* d) { return !FPlaylistModel->DraggedRows(d).empty(); };
  // A load holds the playlist until it ends.
  FPlaylistView->TakesDrops = [this] { return !FLoad.Runs(); };
  FPlaylistView->OnDrop = [this](const QMimeData* d, EDropMode mode, const QModelIndex& n, Qt::DropAction a) {
    vtV2SorterResultDragDrop(d, mode, n, a);
  };
}

// Gives the model the view shows at the moment, which need not be FPlaylistModel. Null before the
// view exists or when its model is of another type.
TTitleTreeModel* TfrmMain::TreeModel() const {
  return FUi.vtV2SorterResult ? dynamic_cast<TTitleTreeModel*>(FUi.vtV2SorterResult->model()) : nullptr;
}

// Puts the playlist model back into the view if another one is there, and forgets the played node.
// The node is reset directly because SetCurrentNodePlayed returns early when nothing changes,
// which would skip the refresh of the buttons for the new rows.
void TfrmMain::ShowPlaylistRows() {
  if (FUi.vtV2SorterResult->model() != FPlaylistModel) FUi.vtV2SorterResult->setModel(FPlaylistModel);
  FPlaylistModel->SetPlaylist(FKobPlaylist.get());
  FCurrentNodePlayed = QModelIndex();
  FPlaylistModel->SetPlayingNode({});
  SetNextButtonsState();
  SetPreviousButtonsState();
}

// The row counts only if the played node belongs to the playlist model; a node of another model
// gives -1, so its row is never mistaken for a playlist row.
int TfrmMain::PlayingRow() const {
  return FPlaylistModel && FCurrentNodePlayed.model() == FPlaylistModel
             ? TPlaylistTreeModel::ItemRow(FCurrentNodePlayed)
             : -1;
}

// Selects count rows starting at node, replacing the earlier selection, and makes node the current
// one. PlayFocusedNode reads that current index, so this call decides what it plays.
void TfrmMain::SelectAndFocus(const QModelIndex& node, int count) {
  if (!node.isValid()) return;
  QItemSelectionModel* sel = FUi.vtV2SorterResult->selectionModel();
  const QAbstractItemModel* m = node.model();
  // The block is cut at the parent's last row, and a count below 1 is taken as 1. With node at row
  // 3, count 4 and 5 rows, min(3 + 4, 5) - 1 gives 4, so rows 3 and 4 are selected.
  const int last = std::min(node.row() + std::max(count, 1), m->rowCount(node.parent())) - 1;
  sel->select(QItemSelection(node.siblingAtColumn(0), m->index(last, 0, node.parent())),
              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // NoUpdate moves only the current index; a selecting flag here could reduce the block just
  // selected to a single row.
  sel->setCurrentIndex(node.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
  FUi.vtV2SorterResult->scrollTo(node);
}

// Records the played node and passes it to the model on show. The node is brought to column 0
// first, so that two cells of the same row compare as equal and a repeated call ends early.
void TfrmMain::SetCurrentNodePlayed(const QModelIndex& node) {
  RecordBreadcrumb(hsVirtualTree, "SetCurrentNodePlayed");
  const QModelIndex n = node.isValid() ? node.siblingAtColumn(0) : QModelIndex();
  if (n == FCurrentNodePlayed) return;
  FCurrentNodePlayed = n;
  if (TTitleTreeModel* m = TreeModel()) m->SetPlayingNode(n);
  SetNextButtonsState();
  SetPreviousButtonsState();
}

// Searches the rows in order and returns the first match, so when a path occurs twice the earlier
// row is found. The loop stays within both the model's rows and the list's items.
QModelIndex TfrmMain::GetNodeFromFullPath(const std::string& path) const {
  const TqarSmplItmCollection* list = FPlaylistModel ? FPlaylistModel->Playlist() : nullptr;
  if (!list) return {};
  // Paths name files on a case-sensitive system: compared exactly.
  for (int r = 0; r < FPlaylistModel->RootCount() && r < list->Count(); ++r)
    if (list->GetItem(r).FullPath() == path) return FPlaylistModel->RootNode(r);
  return {};
}

// Picks the node to follow the played one without changing any state, so it serves both the button
// refresh and PlayNext. An invalid result means there is none, as when nothing plays.
QModelIndex TfrmMain::GetNextPlayableNode() {
  RecordBreadcrumb(hsVirtualTree, "Enter - GetNextPlayableNode");
  QModelIndex result;
  const QModelIndex current = FCurrentNodePlayed;
  if (!current.isValid()) return {};
  // Discs step by playable title; shuffle and repeat modes have no part in this choice.
  if (IsDisc(FPlayerMode)) {
    RecordBreadcrumb(hsVirtualTree, "GetNextPlayableNode - vkHdStructure");
    if (const TTitleTreeModel* m = TitleModel(current)) result = NextPlayableTitle(*m, current);
  } else if (FPlayerMode == vkPlaylist) {
    RecordBreadcrumb(hsVirtualTree, "GetNextPlayableNode - vkPlaylist");
    if (FShuffleMode) {
      result = NextRandomNode();
    } else {
      switch (FRepeatMode) {
        case rmNone:
          // Past the last row the sibling is invalid, which ends the playlist.
          result = current.siblingAtRow(current.row() + 1);
          break;
        case rmAll:
          // From the last of 5 rows, row 4, the sibling at row 5 is invalid and row 0 is taken
          // instead. A playlist of one item yields that item again.
          result = current.siblingAtRow(current.row() + 1);
          if (!result.isValid()) result = current.siblingAtRow(0);
          break;
        case rmOne:
          result = current;
          break;
      }
    }
  }
  RecordBreadcrumb(hsVirtualTree, "Exit - GetNextPlayableNode");
  return result;
}

// The mirror of GetNextPlayableNode: without repeat, row 0 has nothing before it; with rmAll it
// wraps to the last row under the same parent.
QModelIndex TfrmMain::GetPreviousPlayableNode() {
  RecordBreadcrumb(hsVirtualTree, "GetPreviousPlayableNode");
  const QModelIndex current = FCurrentNodePlayed;
  if (!current.isValid()) return {};
  if (IsDisc(FPlayerMode)) {
    const TTitleTreeModel* m = TitleModel(current);
    return m ? PreviousPlayableTitle(*m, current) : QModelIndex();
  }
  if (FPlayerMode != vkPlaylist) return {};
  if (FShuffleMode) return PreviousRandomNode();
  switch (FRepeatMode) {
    case rmNone:
      return current.siblingAtRow(current.row() - 1);
    case rmAll: {
      const QModelIndex before = current.siblingAtRow(current.row() - 1);
      return before.isValid() ? before
                              : current.siblingAtRow(current.model()->rowCount(current.parent()) - 1);
    }
    case rmOne:
      return current;
  }
  return {};
}

// The next and previous actions are enabled only here: with a node to go to, whose hint
// they then show.
void TfrmMain::SetNextButtonsState() {
  RecordBreadcrumb(hsVirtualTree, "SetNextButtonsState");
  const QModelIndex next =
      FShuffleMode && FPlayerMode == vkPlaylist ? NextRandomNode() : GetNextPlayableNode();
  FUi.actToolBarNext->setEnabled(next.isValid());
  FUi.actToolBarNext->setToolTip(
      next.isValid() ? QtHintHtml(SetHintText(next, TranslateInCodeString("Next title: "))) : QString());
}

void TfrmMain::SetPreviousButtonsState() {
  RecordBreadcrumb(hsVirtualTree, "SetPreviousButtonsState");
  const QModelIndex previous =
      FShuffleMode && FPlayerMode == vkPlaylist ? PreviousRandomNode() : GetPreviousPlayableNode();
  FUi.actToolBarPrevious->setEnabled(previous.isValid());
  FUi.actToolBarPrevious->setToolTip(
      previous.isValid() ? QtHintHtml(SetHintText(previous, TranslateInCodeString("Previous title: ")))
                         : QString());
}

// The disc model is tried first because its texts are built from the node's disc facts; other
// title models make their own text. A node with neither model gives an empty string.
std::string TfrmMain::SetToolTipText(const QModelIndex& node, const std::string& prefix) const {
  if (const auto* disc = dynamic_cast<const TDiscTreeModel*>(node.model()))
    return DiscToolTipText(DiscNodeFacts(*disc, node), prefix);
  const TTitleTreeModel* m = TitleModel(node);
  return m ? m->ToolTipText(node.siblingAtColumn(0), prefix) : std::string();
}

std::string TfrmMain::SetHintText(const QModelIndex& node, const std::string& prefix) const {
  if (const auto* disc = dynamic_cast<const TDiscTreeModel*>(node.model()))
    return DiscHintText(DiscNodeFacts(*disc, node), prefix);
  const TTitleTreeModel* m = TitleModel(node);
  return m ? m->HintText(node.siblingAtColumn(0), prefix) : std::string();
}

// When FStart.FakePlayFileNode is set it replaces the real start, and the status it returns
// becomes the player's status.
void TfrmMain::PlayPlaylistNode(const QModelIndex& node) {
  if (FStart.FakePlayFileNode)
    FPlayerStatus = FStart.FakePlayFileNode(*this, node);
  else
    PlayFileNode(node);
}

// Plays the tree's current node if the player mode allows it. True means a start was asked for;
// the outcome of the start itself is not checked here. Nothing is started during a load.
bool TfrmMain::PlayFocusedNode() {
  RecordBreadcrumb(hsLaunchMethods, "PlayFocusedNode");
  const QModelIndex node = FUi.vtV2SorterResult->currentIndex().siblingAtColumn(0);
  const TTitleTreeModel* m = TreeModel();
  if (!node.isValid() || !m || FLoad.Runs()) return false;
  bool started = false;
  switch (FPlayerMode) {
    case vkHdStructure:
    case vkDvd:
      // Levels 0 and 1 are a disc's root and lists, so only nodes from level 2 down can be titles
      // to play.
      if (NodeLevel(node) >= 2 && m->IsPlayable(node)) {
        PlayTitleNode(node);
        started = true;
      }
      break;
    case vkPlaylist:
      // The tree must show the playlist model itself, since a node from another model has no
      // playlist item behind it.
      if (m == FPlaylistModel && FPlaylistModel->IsPlayable(node)) {
        PlayPlaylistNode(node);
        started = true;
      }
      break;
    case vkNone:
      break;
    default:
      ZEL_WRONG_CASE();
  }
  // The selection is taken from FCurrentNodePlayed and not from node, so the tree ends on what is
  // recorded as playing.
  if (started && FCurrentNodePlayed.isValid()) SelectAndFocus(FCurrentNodePlayed);
  return started;
}

// Works for discs only. The title found is first made current, as PlayFocusedNode takes its node
// from the view.
bool TfrmMain::PlayFirstTitle() {
  RecordBreadcrumb(hsLaunchMethods, "PlayFirstTitle");
  const TTitleTreeModel* m = TreeModel();
  if (!m || !IsDisc(FPlayerMode)) return false;
  const QModelIndex node = FirstPlayableTitleInTree(*m);
  if (!node.isValid()) return false;
  SelectAndFocus(node);
  return PlayFocusedNode();
}

bool TfrmMain::PlayNext() {
  RecordBreadcrumb(hsLaunchMethods, "PlayNext");
  // The node is chosen before the random index moves, because NextRandomNode counts from that
  // index; the other way round one entry would be skipped.
  const QModelIndex node =
      IsDisc(FPlayerMode) || FPlayerMode == vkPlaylist ? GetNextPlayableNode() : QModelIndex();
  const int was = FRandomList.Index();
  if (FShuffleMode) FRandomList.SetIndex(was + 1);
  if (!node.isValid()) return false;
  if (FShuffleMode) {
    // Keeps the index in step with the wrap in NextRandomNode. With 5 paths, moving on from index
    // 4 gives 5, which is greater than 4, so it returns to 0.
    if (FRepeatMode == rmAll && FRandomList.Index() > FRandomList.Count() - 1) FRandomList.SetIndex(0);
    // Repeating one item stays at the same place in the order, so the step made above is undone.
    if (FRepeatMode == rmOne) FRandomList.SetIndex(was);
  }
  SelectAndFocus(node);
  return PlayFocusedNode();
}

// Steps back like PlayNext steps forward, again choosing the node before touching the index. If
// there is no previous node, the index keeps its place.
bool TfrmMain::PlayPrevious() {
  RecordBreadcrumb(hsLaunchMethods, "PlayPrevious");
  const QModelIndex node =
      IsDisc(FPlayerMode) || FPlayerMode == vkPlaylist ? GetPreviousPlayableNode() : QModelIndex();
  if (!node.isValid()) return false;
  if (FShuffleMode) {
    const int was = FRandomList.Index();
    FRandomList.SetIndex(was - 1);
    // Matches the wrap in PreviousRandomNode: with 5 paths, going back from index 0 gives -1,
    // which becomes 4.
    if (FRepeatMode == rmAll && FRandomList.Index() < 0) FRandomList.SetIndex(FRandomList.Count() - 1);
    if (FRepeatMode == rmOne) FRandomList.SetIndex(was);
  }
  SelectAndFocus(node);
  return PlayFocusedNode();
}

// The repeat mode decides whether the ends of the playlist wrap, so both actions may gain or lose
// their target.
void TfrmMain::SetRepeatMode(ERepeatMode mode) {
  FRepeatMode = mode;
  SetActionLooks();
  SetNextButtonsState();
  SetPreviousButtonsState();
}

// Switching in either direction drops the old random order; switching on builds a new one.
void TfrmMain::SetShuffleMode(bool on) {
  FShuffleMode = on;
  ClearRandomList();
  if (on) {
    // The playing item goes first, at index 0, so the next step leads to the entry after it and
    // the fill does not draw it again.
    if (const TqarSimplePlayItem* playing = FPlaylistModel->Item(FCurrentNodePlayed)) {
      FRandomList.Add(playing->FullPath());
      FRandomList.SetIndex(0);
    }
    // No refresh is asked for, because both button states are set at the end of this method
    // anyway.
    FillRandomList(false);
  }
  SetActionLooks();
  SetNextButtonsState();
  SetPreviousButtonsState();
}

// ---- Random order

bool TfrmMain::AddRandomItem() {
  RecordBreadcrumb(hsRandom, "AddRandomItem");
  if (!FKobPlaylist) return false;
  std::vector<std::string> paths;
  paths.reserve(size_t(FKobPlaylist->Count()));
  for (int i = 0; i < FKobPlaylist->Count(); ++i) paths.push_back(FKobPlaylist->GetItem(i).FullPath());
  return FRandomList.AddRandom(paths);
}

// The result tells whether the order holds any path at all, not whether this call added one. Pass
// refresh as true when the caller does not update the next and previous actions itself.
bool TfrmMain::FillRandomList(bool refresh) {
  RecordBreadcrumb(hsRandom, "FillRandomList");
  // Every path not in the order yet, appended at once in a random order: the same orders as
  // adding one random item at a time, in time linear in the playlist's length.
  if (FKobPlaylist) {
    std::vector<std::string> paths;
    paths.reserve(size_t(FKobPlaylist->Count()));
    for (int i = 0; i < FKobPlaylist->Count(); ++i) paths.push_back(FKobPlaylist->GetItem(i).FullPath());
    FRandomList.AddAllRandom(paths);
  }
  if (refresh) {
    SetNextButtonsState();
    SetPreviousButtonsState();
  }
  return FRandomList.Count() > 0;
}

void TfrmMain::ClearRandomList() {
  RecordBreadcrumb(hsRandom, "ClearRandomList");
  FRandomList.Clear();
}

// The entry is found through the item's path, so call this while the node still has its item in
// the playlist. The buttons are left to the caller.
void TfrmMain::RemoveRandomItem(const QModelIndex& node) {
  RecordBreadcrumb(hsRandom, "RemoveRandomItem");
  if (const TqarSimplePlayItem* item = FPlaylistModel->Item(node)) FRandomList.Remove(item->FullPath());
}

// Invalid when the order is empty or when its first path is no longer in the playlist.
QModelIndex TfrmMain::FirstRandomNode() const {
  return FRandomList.Count() > 0 ? GetNodeFromFullPath(FRandomList.Path(0)) : QModelIndex();
}

// Finds the node a playlist starts with. Without shuffle that is the given node, or the first row
// if none is given. In shuffle the random order is prepared as well, with its index at 0.
QModelIndex TfrmMain::StartListAt(const QModelIndex& node) {
  if (!FShuffleMode || FPlayerMode != vkPlaylist) return node.isValid() ? node : FPlaylistModel->RootNode(0);
  // A node with an item starts a new order with its path in front. Without one the existing order
  // is kept and only filled up, and its first path is played.
  if (const TqarSimplePlayItem* item = FPlaylistModel->Item(node)) {
    ClearRandomList();
    FRandomList.Add(item->FullPath());
  }
  FillRandomList(false);
  FRandomList.SetIndex(0);
  return FirstRandomNode();
}

// Looks one entry ahead in the random order without moving the index, so the button refresh may
// call it as often as needed.
QModelIndex TfrmMain::NextRandomNode() const {
  const int count = FRandomList.Count();
  const int index = FRandomList.Index();
  switch (FRepeatMode) {
    case rmNone:
      // The last entry has no successor here: with 5 paths, index 4 is not below 4, so the result
      // is invalid.
      if (count == 0 || index >= count - 1) return {};
      // The lower bound of 0 turns any negative index into a start at the first path instead of a
      // read before the list.
      return GetNodeFromFullPath(FRandomList.Path(std::max(index + 1, 0)));
    case rmAll:
      if (count == 0) return {};
      // At or beyond the last entry the order starts over at 0; with a single path that is the
      // same path again.
      return GetNodeFromFullPath(FRandomList.Path(index >= count - 1 ? 0 : std::max(index + 1, 0)));
    case rmOne:
      return FCurrentNodePlayed;
  }
  RaiseAssertion("Wrong random mode", __FILE__, __LINE__);
}

// Looks one entry back without moving the index. Without repeat it needs an index inside the list
// and above 0.
QModelIndex TfrmMain::PreviousRandomNode() const {
  const int count = FRandomList.Count();
  const int index = FRandomList.Index();
  switch (FRepeatMode) {
    case rmNone:
      if (index > 0 && index < count) return GetNodeFromFullPath(FRandomList.Path(index - 1));
      return {};
    case rmAll:
      if (count == 0) return {};
      // An index of 0 or less wraps to the last entry. One beyond the end is cut back: with 5
      // paths and index 7, min(6, 4) gives entry 4.
      return GetNodeFromFullPath(FRandomList.Path(index <= 0 ? count - 1 : std::min(index - 1, count - 1)));
    case rmOne:
      return FCurrentNodePlayed;
  }
  RaiseAssertion("Wrong random mode", __FILE__, __LINE__);
}

// ---- The tree's events

bool TfrmMain::vtV2SorterResultFocusChanging(const QModelIndex& node) const {
  const TTitleTreeModel* m = TitleModel(node);
  if (!m || !node.isValid()) return false;
  // In the playlist only top-level rows that have an item behind them can take the focus.
  if (m == FPlaylistModel) return TPlaylistTreeModel::IsRootNode(node) && FPlaylistModel->Item(node);
  // A disc: its root and lists, and the titles that are not grouping dummies.
  return NodeLevel(node) < 2 || m->IsPlayable(node);
}

void TfrmMain::vtV2SorterResultHotChange(const QModelIndex& node) {
  RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultHotChange");
  // The tip on screen belongs to the node the mouse has left, so it goes before the new hint is
  // set.
  QToolTip::hideText();
  const std::string hint = node.isValid() ? SetHintText(node, {}) : std::string();
  FPlaylistView->SetHint(QtHintHtml(hint));
  const TTitleTreeModel* m = TitleModel(node);
  // The hand cursor marks only nodes that have a hint and can be played; an invalid node has an
  // empty hint and gets the normal cursor.
  if (!hint.empty() && m && m->IsPlayable(node))
    FUi.vtV2SorterResult->viewport()->setCursor(Qt::PointingHandCursor);
  else
    FUi.vtV2SorterResult->viewport()->unsetCursor();
}

// Starts the node, or restarts it from the beginning if it is already the played one and not
// stopped.
void TfrmMain::vtV2SorterResultDblClick(const QModelIndex& node) {
  RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultDblClick");
  const TTitleTreeModel* m = TitleModel(node);
  if (!m || !m->IsPlayable(node)) return;
  // The node's model has to fit the player mode: a playlist row in playlist mode, or a title at
  // level 2 or deeper on a disc.
  const bool counts =
      m == FPlaylistModel ? FPlayerMode == vkPlaylist : IsDisc(FPlayerMode) && NodeLevel(node) >= 2;
  if (!counts) return;
  if (node != FCurrentNodePlayed || FPlayerStatus == psStopped) {
    SelectAndFocus(node);
    // Queued, so the start runs from the event loop after this handler has returned to the view.
    // It then plays whatever node is current at that time.
    QMetaObject::invokeMethod(
        this, [this] { PlayFocusedNode(); }, Qt::QueuedConnection);
  } else {
    FIsSeekInProgress = true;
    SeekTo(0);
    ShowInfoText(TranslateInCodeString("Playing from the beginning"));
    FIsSeekInProgress = false;
  }
  if (FShuffleMode) {
    ClearRandomList();
    if (const TqarSimplePlayItem* playing = FPlaylistModel->Item(FCurrentNodePlayed)) {
      FRandomList.Add(playing->FullPath());
      FRandomList.SetIndex(0);
    }
    FillRandomList(true);
  }
}

// True tells the view that the key has been dealt with. The run helper gives false for a disabled
// action, so Delete, Ctrl+F and Ctrl+S then count as not handled.
bool TfrmMain::vtV2SorterResultKeyDown(QKeyEvent* e) {
  RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultKeyDown");
  const bool ctrl = e->modifiers().testFlag(Qt::ControlModifier);
  const auto run = [](QAction* a) {
    if (!a->isEnabled()) return false;
    a->trigger();
    return true;
  };
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      PlayFocusedNode();
      return true;
    case Qt::Key_Delete:
      return run(FUi.actDelete);
    case Qt::Key_F:
      return ctrl && run(FUi.actToggleFullScreen);
    case Qt::Key_S:
      return ctrl && run(FUi.actSavePlayList);
    case Qt::Key_MediaNext:
      // The media keys are taken even when their action is disabled; in that case nothing happens.
      if (FUi.actToolBarNext->isEnabled()) PlayNext();
      return true;
    case Qt::Key_MediaPrevious:
      if (FUi.actToolBarPrevious->isEnabled()) PlayPrevious();
      return true;
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaPlay:
      // The play/pause handler itself, whatever the action's state.
      emit FUi.actSwitchPlayPauseStatus->triggered();
      return true;
    default:
      return false;
  }
}

// Moves one item so that it ends at row target. MoveItems wants the item to insert in front of,
// counted before the move: taking row 1 to row 3 therefore passes 4, while taking row 3 to row 1
// passes 1.
bool TfrmMain::MovePlaylistItem(int target, int source, bool keepCurrent) {
  RecordBreadcrumb(hsToolBar, "MovePlaylistItem");
  // The rows must come from the playlist now in use, or the row numbers would refer to another
  // list.
  if (!FKobPlaylist || FPlaylistModel->Playlist() != FKobPlaylist.get() || source < 0 ||
      source >= FPlaylistModel->RootCount() || target < 0)
    return false;
  // The item ends at target: before the item now at target, or after it when moving down.
  FPlaylistModel->MoveItems({source}, target > source ? target + 1 : target);
  const QModelIndex node = FPlaylistModel->RootNode(target);
  if (!node.isValid()) return false;
  SelectAndFocus(node);
  // With keepCurrent the moved item becomes the played node.
  if (keepCurrent) SetCurrentNodePlayed(node);
  // Needed even after SetCurrentNodePlayed, which may return early: the move changes the
  // neighbours of the played node.
  SetNextButtonsState();
  SetPreviousButtonsState();
  return true;
}

// A copy brings in files from outside, a move reorders the tree's own rows; any other effect
// raises an assertion.
void TfrmMain::vtV2SorterResultDragDrop(const QMimeData* data, int mode, const QModelIndex& node,
                                        Qt::DropAction effect) {
  RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultDragDrop");
  if (mode < dmNowhere || mode > dmBelow) RaiseAssertion("Wrong drop mode", __FILE__, __LINE__);
  // A drop outside the nodes appends. On row 2, dmAbove gives position 2 and the other modes give
  // 3, which is behind the node.
  const int count = FPlaylistModel->RootCount();
  // Where the drop lands, as an index of the item it goes in front of.
  const int at = mode == dmNowhere || !node.isValid() ? count : node.row() + (mode == dmAbove ? 0 : 1);

  if (effect == Qt::CopyAction) {
    std::vector<std::string> paths;
    // URLs that are not local files are left out; if none remain, the drop is ignored.
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty()) return;
    if (!ClassifyWithEvents(FSources, paths)) {
      if (FSources.StoppedEarly) ListLoadStopped(paths);
      return;
    }
    FDropSource = dstPlaylist;
    const EVideoKind kind = FSources.FSrcFileFormat;
    // Only plain files can be inserted into a playlist in use. Discs, external playlists and drops
    // without such a playlist go through a full load.
    if (FPlayerMode != vkPlaylist || !FKobPlaylist || kind == vkHdStructure || kind == vkDvd ||
        kind == vkExtPlaylist) {
      QueueLoad();
      return;
    }
    std::vector<std::string> files = std::move(FSources.FSrcPaths);
    // A vector that has been moved from has no specified content, so it is emptied explicitly.
    FSources.FSrcPaths.clear();
    // The position was worked out before the sources were classified, so it is fitted to the
    // list's present count.
    const int position = std::clamp(at, 0, FKobPlaylist->Count());
    // Read before the insertion, to tell afterwards whether the playing item's row has changed.
    const int playing = PlayingRow();
    std::vector<std::string> kept;
    const int added = AddFilesToPlayList(*FKobPlaylist, files, position, {}, &kept);
    // Nothing was added, so the wait window and the drop source are reset and the playlist is left
    // without an update.
    if (added == 0) {
      HideWaitWindow();
      FDropSource = dstNone;
      return;
    }
    // When the insertion changes the playing item's row, UpdatePlaylist receives the number of
    // added items instead of their position.
    const bool shift = PlayingIndexAfterAdd(playing, position, added) != playing;
    UpdatePlaylist(kept, shift ? added : position, shift);
    return;
  }
  if (effect != Qt::MoveAction) RaiseAssertion("Wrong d&d tree effect", __FILE__, __LINE__);
  const std::vector<int> rows = FPlaylistModel->DraggedRows(data);
  // Data without rows of this playlist moves nothing.
  if (rows.empty()) return;
  // The dragged items keep their order as one block; the node that plays stays on its item.
  const int start = FPlaylistModel->MoveItems(rows, at);
  // The block now begins at start, so selecting as many rows as were dragged shows it whole.
  SelectAndFocus(FPlaylistModel->RootNode(start), int(rows.size()));
  SetNextButtonsState();
  SetPreviousButtonsState();
}

}  // namespace zel
