// What the main window does with the window system's events: the resize bands of the
// borderless window, the mouse leaving it, the wheel by the control under the pointer, files
// dragged onto the video, the lines a second start forwards, and its queued load and
// play-focused-node messages.
#include "player/main_window/frm_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <filesystem>
#include <thread>

#include "foundation/localiser.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/termination_request.h"
#include "player/desktop/cmd_line.h"
#include "player/main_window/borderless_hit_test.h"
#include "player/playlist/path_looks.h"
#include "player/settings/qar_settings.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

// Hands every event of the application to the window, which keeps what concerns it.
class TWindowEventFilter : public QObject {
 public:
  explicit TWindowEventFilter(TfrmMain* w) : QObject(w), FWindow(w) {}
  bool eventFilter(QObject* receiver, QEvent* event) override {
    return FWindow->HandleWindowEvent(receiver, event);
  }

 private:
  TfrmMain* FWindow;
};

// The margins of the bottom panel inside which the resize bands lie.
const QMargins kBandMargins(4, 4, 4, 4);

bool Within(const QWidget* w, const QWidget* area) {
  return w && area && (w == area || area->isAncestorOf(w));
}

std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

void TfrmMain::ConnectWindowMessages() {
  auto* filter = new TWindowEventFilter(this);
  filter->setObjectName("zelWindowEventFilter");
  qApp->installEventFilter(filter);
  FUi.VideoWidget->setAcceptDrops(true);
  // The drop verdict over the video, in place of a text under the dragged picture.
  FUi.lblDropInfo = new QLabel(FUi.VideoWidget);
  FUi.lblDropInfo->setObjectName("lblDropInfo");
  FUi.lblDropInfo->setAlignment(Qt::AlignCenter);
  FUi.lblDropInfo->setWordWrap(true);
  FUi.lblDropInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
  FUi.lblDropInfo->setStyleSheet(
      QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 8px; }"));
  FUi.lblDropInfo->hide();
  auto* layout = new QVBoxLayout(FUi.VideoWidget);
  layout->addStretch(1);
  layout->addWidget(FUi.lblDropInfo, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

bool TfrmMain::HandleWindowEvent(QObject* Receiver, QEvent* Event) {
  if (Destroyed() || !Receiver->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(Receiver);
  if (widget->window() != this) return false;
  switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove: {
      if (FSettings->UiMode != uimClean || FIsFullScreen) return false;
      // Only the window's own surfaces resize it: buttons, bars and the video keep their presses.
      if (widget != this && widget != FUi.panelMain && widget != FUi.PanelD3DTop &&
          widget != FUi.pnlTimeControl)
        return false;
      auto* me = static_cast<QMouseEvent*>(Event);
      const Qt::Edges edges =
          BorderlessResizeEdges(mapFromGlobal(me->globalPosition().toPoint()), size(), kBandMargins);
      if (Event->type() == QEvent::MouseMove) {
        if (me->buttons() == Qt::NoButton) setCursor(ResizeCursor(edges));
        return false;
      }
      if (!edges || me->button() != Qt::LeftButton || !windowHandle()) return false;
      RecordBreadcrumb(hsMessages, "WMNCHitTest");
      return windowHandle()->startSystemResize(edges);
    }
    case QEvent::Leave: {
      if (widget != this) return false;
      RecordBreadcrumb(hsMessages, "CMMouseLeave");
      // A leave towards a child control is no leave of the window.
      if (rect().contains(mapFromGlobal(QCursor::pos()))) return false;
      if (!FIsSidePanelPinned && FMediaKind != mkAudio && FMediaKind != mkNone) RollOut();
      return false;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(Event);
      const bool overVolume = Within(widget, FUi.tbVolume);
      const bool overVideo = Within(widget, FUi.VideoWidget);
      // The seek bar takes its own wheel; elsewhere the wheel is the control's own.
      if (!overVolume && !(overVideo && FWheelFunction)) return false;
      RecordBreadcrumb(hsWheel, "WMMouseWheel");
      // High-resolution wheels send parts of a notch: they count once they make a whole one.
      FWheelRest += we->angleDelta().y();
      const int notches = FWheelRest / 120;
      FWheelRest -= notches * 120;
      if (notches == 0) return true;
      // A wheel turned away from the user raises the volume.
      if (overVolume)
        WheelVolume(-notches);
      else
        (this->*FWheelFunction)(FSettings->MouseWheelControls == mwcVolume ? -notches : notches);
      return true;
    }
    case QEvent::DragEnter:
      if (!Within(widget, FUi.VideoWidget)) return false;
      DragOverWindow(widget->mapTo(this, static_cast<QDropEvent*>(Event)->position().toPoint()));
      OnDragEnter(Event);
      return true;
    case QEvent::DragMove: {
      if (!Within(widget, FUi.VideoWidget)) return false;
      auto* de = static_cast<QDragMoveEvent*>(Event);
      DragOverWindow(widget->mapTo(this, de->position().toPoint()));
      if (FDragKind != vkNone && !FLoad.Runs() && !FIsOpenDialog)
        de->acceptProposedAction();
      else
        de->ignore();
      return true;
    }
    case QEvent::DragLeave:
      if (!Within(widget, FUi.VideoWidget)) return false;
      RecordBreadcrumb(hsDragAndDrop, "ddPreviewDragLeave");
      ++FDragTurn;
      FDragLookPending = false;
      FUi.lblDropInfo->hide();
      return true;
    case QEvent::Drop:
      if (!Within(widget, FUi.VideoWidget)) return false;
      OnDrop(Event);
      return true;
    default:
      return false;
  }
}

void TfrmMain::ShowDropInfo(const QString& text) {
  FUi.lblDropInfo->setText(text);
  FUi.lblDropInfo->setVisible(!text.isEmpty());
}

void TfrmMain::OnDragEnter(QEvent* Event) {
  RecordBreadcrumb(hsDragAndDrop, "ddPreviewDragEnter");
  auto* e = static_cast<QDragEnterEvent*>(Event);
  if (FLoad.Runs() || FIsOpenDialog) {
    e->ignore();
    FDragKind = vkNone;
    ++FDragTurn;
    FDragLookPending = false;
    // A load holds the playlist until it ends; it says what it does meanwhile.
    ShowDropInfo(QString::fromStdString(
        FIsOpenDialog ? TranslateInCodeString("Drag & drop from inside an open dialog is not allowed")
                      : TranslateInCodeString("Adding files to playlist, please wait ...")));
    return;
  }
  // Answered at once, from the names: the desktop drops onto a window that has answered,
  // and a list of a million lines is read by the load, with the window's events running.
  // What each path is comes from a look off this thread, the share it lies on may not answer;
  // meanwhile the drag is taken to go on getting its moves, which follow the verdict.
  const std::vector<std::string> paths = LocalPaths(e->mimeData());
  std::string description;
  FDragKind = GuessSourceKind(paths, {}, IsNodePlaying(), description);
  ShowDropInfo(QString::fromStdString(description));
  if (!paths.empty())
    e->acceptProposedAction();
  else
    e->ignore();
  LookAtDraggedPaths(paths);
}

void TfrmMain::LookAtDraggedPaths(const std::vector<std::string>& paths) {
  const uint64_t turn = ++FDragTurn;
  FDragLookPending = !paths.empty();
  if (paths.empty()) return;
  // Ends on its own within the look's bound; a window gone by then is told nothing. The answer
  // goes through the application, which outlives any window.
  std::thread([self = QPointer<TfrmMain>(this), turn, paths] {
    const TLeftWork left;
    std::vector<EPathLook> looks = LookAtPaths(paths).Looks;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, turn, paths, looks = std::move(looks)] {
          if (self && !self->Destroyed()) self->DraggedPathsLooked(turn, paths, looks);
        },
        Qt::QueuedConnection);
  }).detach();
}

void TfrmMain::DraggedPathsLooked(uint64_t turn, const std::vector<std::string>& paths,
                                  const std::vector<EPathLook>& looks) {
  // A drag that left, dropped or was refused meanwhile keeps what it was told.
  if (turn != FDragTurn) return;
  FDragLookPending = false;
  if (FLoad.Runs() || FIsOpenDialog) return;
  std::string description;
  FDragKind = GuessSourceKind(paths, looks, IsNodePlaying(), description);
  ShowDropInfo(QString::fromStdString(description));
}

void TfrmMain::OnDrop(QEvent* Event) {
  RecordBreadcrumb(hsDragAndDrop, "ddPreviewDrop");
  auto* e = static_cast<QDropEvent*>(Event);
  const QString told = FUi.lblDropInfo->text();
  ++FDragTurn;
  FDragLookPending = false;
  FUi.lblDropInfo->hide();
  if (FDragKind == vkNone || FLoad.Runs() || FIsOpenDialog) {
    e->ignore();
    // Refused with the word the drag showed.
    if (!told.isEmpty()) ShowReportText(told.toStdString());
    return;
  }
  e->acceptProposedAction();
  FDragKind = vkNone;
  // Loaded once the drop has ended, on the loop's next pass.
  QMetaObject::invokeMethod(
      this, [this, paths = LocalPaths(e->mimeData())] { LoadDroppedSources(paths); }, Qt::QueuedConnection);
}

bool TfrmMain::ClassifyWithEvents(TSourceClassifier& sources, std::vector<std::string> paths) {
  const TLoadRun run(FLoad);
  // Read off this thread, which runs the window's events meanwhile.
  return ClassifyWithPump(sources, std::move(paths),
                          [this](int64_t done, int64_t total) { return ListLoadPump(done, total); });
}

void TfrmMain::LoadDroppedSources(const std::vector<std::string>& paths) {
  if (Destroyed()) return;
  RecordBreadcrumb(hsDragAndDrop, "LoadDroppedSources");
  if (FLoad.Runs()) {  // one came first, from the queue
    ShowReportText(TranslateInCodeString("Adding files to playlist, please wait ..."));
    return;
  }
  TSourceClassifier sources;
  const bool found = ClassifyWithEvents(sources, paths);
  if (sources.StoppedEarly) {
    ListLoadStopped(paths);
    return;
  }
  if (!found) {
    ReportNothingPlayable(sources.Refusal);
    return;
  }
  // The dialogs start where the dropped source came from.
  const std::string folder = FolderOf(sources.FSrcPaths.front());
  switch (sources.FSrcFileFormat) {
    case vkHdStructure:
    case vkDvd:
      FSettings->LastVideoStructurePath = folder;
      break;
    case vkPlaylist:
      FSettings->LastAudioFilePath = folder;
      FSettings->LastVideoFilePath = folder;
      break;
    case vkPgFile:
    case vkExtPlaylist:
      FSettings->LastPlaylistPath = folder;
      break;
    case vkNone:
      break;
  }
  // What is dropped onto the video plays at once.
  FDropSource = dstPreview;
  zel::ActLoadExecute(*this, sources);
}

void TfrmMain::ReceiveForwardedLine(const TForwardedLine& Line) {
  RecordBreadcrumb(hsMessages, "ReceiveForwardedLine");
  // What the user hands over during the end action's count-down plays instead of it.
  const bool countDown = FEndActionCountDown;
  CancelEndAction();
  raise();
  activateWindow();
  FForwardedLines.push_back(Line);
  if (countDown) FForwardedLines.back().push_back("-forceplay");
  if (FForwardedRunQueued) return;
  // Behind whatever load is queued already (the command line's at the first activation).
  FForwardedRunQueued = true;
  QMetaObject::invokeMethod(
      this, [this] { RunForwardedLines(); }, Qt::QueuedConnection);
}

void TfrmMain::RunForwardedLines() {
  FForwardedRunQueued = false;
  while (!Destroyed() && !FForwardedLines.empty()) {
    // A load in progress (its progress lets events run): the next line waits for its end.
    if (FLoad.Defer(lrHandOver)) {
      FForwardedRunQueued = true;
      return;
    }
    const TForwardedLine line = std::move(FForwardedLines.front());
    FForwardedLines.pop_front();
    std::vector<std::string> paths;
    bool forcePlay = false;
    for (const std::string& item : line) {
      if (IsSwitch(item))
        forcePlay = forcePlay || QString::fromStdString(item).compare("-forceplay", Qt::CaseInsensitive) == 0;
      else
        paths.push_back(item);
    }
    // Classified on its own, so that a drop or dialog waiting for its load keeps its paths.
    TSourceClassifier sources;
    if (paths.empty()) continue;
    // The walk of a long list lets the window's events run: it is part of the load.
    const bool found = ClassifyWithEvents(sources, paths);
    if (sources.StoppedEarly) {
      // The window is closing: what was handed over is kept for the next start.
      ListLoadStopped(paths);
      continue;
    }
    // Told as a choice in the window is told: a folder handed over by "Open with" may hold
    // nothing to play.
    if (!found) {
      ReportNothingPlayable(sources.Refusal);
      continue;
    }
    if (forcePlay) FDropSource = dstPreview;
    zel::ActLoadExecute(*this, sources);
  }
}

void TfrmMain::QueuePlayFocusedNode() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (Destroyed()) return;
        RecordBreadcrumb(hsMessages, "WM_PLAY_FOCUSED_NODE");
        PlayFocusedNode();
      },
      Qt::QueuedConnection);
}

}  // namespace zel
