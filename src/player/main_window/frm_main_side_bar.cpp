// The side bar's button row under the playlist tree (repeat mode, shuffle, pin, previous,
// play, next), the side bar's part in drags from other programs, and the player mode that
// the loaders switch once a source loaded.
#include <QAction>
#include <QBoxLayout>
#include <QCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "foundation/localiser.h"
#include "foundation/rtl/exception_fwd.h"
#include "player/common/theme_icons.h"
#include "player/main_window/frm_main.h"
#include "player/settings/qar_settings.h"
#include "widgets/zel_panel.h"

namespace zel {

namespace {

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// A button of the row that shows and runs its action: icon, hint and enabling follow it.
QToolButton* RowButton(QWidget* row, const char* name, QAction* action, int edge) {
  auto* b = new QToolButton(row);
  b->setObjectName(name);
  b->setDefaultAction(action);
  b->setIconSize(QSize(edge, edge));
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  return b;
}

}  // namespace

void TfrmMain::BuildSideBarButtons() {
  const QFontMetrics fm(font());
  const int edge = std::max(16, (fm.height() + 3) / 4 * 4);
  FUi.pnlSideBarButtons = new QWidget(FUi.PanelLeft);
  FUi.pnlSideBarButtons->setObjectName("pnlSideBarButtons");
  auto* row = new QHBoxLayout(FUi.pnlSideBarButtons);
  const int pad = std::max(2, fm.height() / 4);
  row->setContentsMargins(pad, pad / 2, pad, pad / 2);
  row->setSpacing(pad / 2);
  FUi.btnPngRepeatModeChange =
      RowButton(FUi.pnlSideBarButtons, "btnPngRepeatModeChange", FUi.actRepeatModeChange, edge);
  FUi.btnPngActToggleShuffle =
      RowButton(FUi.pnlSideBarButtons, "btnPngActToggleShuffle", FUi.ActToggleShuffle, edge);
  FUi.btnPngPinSideBar = RowButton(FUi.pnlSideBarButtons, "btnPngPinSideBar", FUi.actPinSideBar, edge);
  FUi.btnPngToolBarPrevious =
      RowButton(FUi.pnlSideBarButtons, "btnPngToolBarPrevious", FUi.actToolBarPrevious, edge);
  FUi.btnPngToolBarPlay = RowButton(FUi.pnlSideBarButtons, "btnPngToolBarPlay", FUi.actToolBarPlay, edge);
  FUi.btnPngToolBarNext = RowButton(FUi.pnlSideBarButtons, "btnPngToolBarNext", FUi.actToolBarNext, edge);
  // The modes on the left, the playing buttons on the right.
  row->addWidget(FUi.btnPngRepeatModeChange);
  row->addWidget(FUi.btnPngActToggleShuffle);
  row->addWidget(FUi.btnPngPinSideBar);
  row->addStretch(1);
  row->addWidget(FUi.btnPngToolBarPrevious);
  row->addWidget(FUi.btnPngToolBarPlay);
  row->addWidget(FUi.btnPngToolBarNext);
  static_cast<QBoxLayout*>(FUi.PanelLeft->layout())->addWidget(FUi.pnlSideBarButtons);
}

// ---- Drags from other programs

bool TfrmMain::DragRollInRule(const QPoint& p) const {
  // A drag carries no mouse moves: at the left edge it brings a playlist's side bar in, so
  // that the files can be dropped among its items.
  return FIsRolled && !FIsRolling && !FLoad.Runs() && FPlayerMode == vkPlaylist &&
         p.x() <= FSettings->RollOutThreshold;
}

void TfrmMain::DragOverWindow(const QPoint& windowPos) {
  if (!DragRollInRule(windowPos)) return;
  RecordBreadcrumb(hsDragAndDrop, "DragRollIn");
  // Out of the drag's own event: the roll animates while the drag goes on.
  QTimer::singleShot(0, this, [this] {
    if (Destroyed() || !FIsRolled) return;
    RollIn();
    // The user reaches for the tree: it stays while the pointer goes back for more files.
    if (!FIsSidePanelPinned) actPinSideBarExecute();
  });
}

// ---- The player mode

void TfrmMain::SetPlayerMode(EVideoKind mode) {
  RecordBreadcrumb(hsLoadMethods, "SetPlayerMode");
  const bool disc = mode == vkHdStructure || mode == vkDvd;
  if (mode != vkNone && mode != vkPlaylist && !disc) ZEL_WRONG_CASE();
  // The random order belongs to the playlist it was made for. Files added to a loaded
  // playlist keep its order; the builder appends them.
  if (mode != FPlayerMode || mode != vkPlaylist) ClearRandomList();
  if (FUi.vtV2SorterResult) {
    FUi.vtV2SorterResult->setRootIsDecorated(disc);
    FUi.vtV2SorterResult->setSelectionMode(disc ? QAbstractItemView::SingleSelection
                                                : QAbstractItemView::ExtendedSelection);
  }
  // A disc plays its titles in order, once.
  if (disc) {
    if (FShuffleMode) SetShuffleMode(false);
    if (FRepeatMode != rmNone) SetRepeatMode(rmNone);
  }
  const char* openHint = "Load files";
  const char* playHint = "Load files";
  if (disc) {
    openHint = "Change media";
    playHint = "Play/Pause";
    FUi.actDelete->setText(Tr("Remove media form playlist"));
    FUi.actDelete->setToolTip(Tr("Remove media form playlist"));
    FUi.actDelete->setIcon(ThemeIcon("media-eject-symbolic"));
  } else if (mode == vkPlaylist) {
    playHint = "Play/Pause";
    FUi.actDelete->setText(Tr("Delete"));
    FUi.actDelete->setToolTip(Tr("Remove file"));
    FUi.actDelete->setIcon(ThemeIcon("list-remove-symbolic"));
  }
  if (FUi.actOpenFile) FUi.actOpenFile->setToolTip(Tr(openHint));
  if (FUi.actToolBarPlay) FUi.actToolBarPlay->setToolTip(Tr(playHint));
  FPlayerMode = mode;
  ScheduleUpdateActions();
}

}  // namespace zel
