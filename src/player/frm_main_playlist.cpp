// The main window's playlist tree, the choice of the next and previous node, and stepping
// through the playlist (in order or at random).
#include "player/frm_main.h"

#include <QTreeView>

#include "player/title_tree_model.h"
#include "widgets/zel_panel.h"

namespace zel {

void TfrmMain::BuildPlaylistTree() {
  vtV2SorterResult = new QTreeView(PanelLeft);
  vtV2SorterResult->setObjectName("vtV2SorterResult");
}

TTitleTreeModel* TfrmMain::TreeModel() const {
  return vtV2SorterResult ? dynamic_cast<TTitleTreeModel*>(vtV2SorterResult->model()) : nullptr;
}

void TfrmMain::SetCurrentNodePlayed(const QModelIndex& node) {
  FCurrentNodePlayed = node;
  if (TTitleTreeModel* m = TreeModel()) m->SetPlayingNode(node);
}

QModelIndex TfrmMain::GetNodeFromFullPath(const std::string&) const {
  return {};
}
QModelIndex TfrmMain::GetNextPlayableNode() {
  return {};
}
QModelIndex TfrmMain::GetPreviousPlayableNode() {
  return {};
}
void TfrmMain::SetNextButtonsState() {}
void TfrmMain::SetPreviousButtonsState() {}
bool TfrmMain::PlayFocusedNode() {
  return false;
}
bool TfrmMain::PlayFirstTitle() {
  return false;
}
bool TfrmMain::PlayNext() {
  return false;
}
bool TfrmMain::PlayPrevious() {
  return false;
}

}  // namespace zel
