// The mouse on the main window's video: the central button, the window moved by the picture,
// the bars and the side bar brought by the pointer, the menu, the main button and full screen
// by clicks. Also routes the resize events of the window's parts to their handlers.
#include "player/main_window/frm_main.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "player/main_window/central_button.h"
#include "player/settings/qar_settings.h"
#include "widgets/zel_panel.h"

namespace zel {

namespace {

// The engines that draw the central button and answer the pointer over the picture.
bool DrawingEngine(TVideoEngine e) {
  return e == VIDEO_ENGINE_GDI || e == VIDEO_ENGINE_OPENGL;
}

}  // namespace

// Returning false lets the watched object still get the event; the one move held back is a drag of
// the side bar's edge, as the width is set here. An object matched by none of the tests above the
// switch is taken for the picture, so a newly watched widget needs its own test there.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == this) {
    if (type == QEvent::Resize) FormResize();
    return false;
  }
  if (watched == FUi.panelMain) {
    if (type == QEvent::Resize && (FBarsOverlay || FSideBarOverlay)) PlaceOverlays();
    return false;
  }
  if (watched == FUi.PanelLeft) {
    // The side bar's right edge dragged: the width is the window's to set, within limits.
    if (type != QEvent::MouseMove) return false;
    auto* m = static_cast<QMouseEvent*>(event);
    if ((m->buttons() & Qt::LeftButton) && FUi.PanelLeft->IsResizing() && !FIsRolling) {
      RecordBreadcrumb(hsFormMethods, "PanelLeftCanResize");
      // Positions count from 0 and widths from 1: a pointer at x 249 asks for 250, which
      // PanelLeftCanResize may alter before it becomes the width.
      SetSideBarWidth(PanelLeftCanResize(m->position().toPoint().x() + 1, FIsRolling));
      return true;
    }
    return false;
  }
  if (watched == FUi.lblD3DInfo) {
    // This branch returns before the switch, so PWMouseMove isn't told of moves over the label and
    // the fade timer has to be started here.
    if (type == QEvent::MouseMove && FIsFullScreen) StartTimerFade();
    return false;
  }
  // The video widget, or the OpenGL engine's window over it (same coordinates).
  switch (type) {
    case QEvent::MouseButtonPress:
      PWMouseDown(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseMove:
      PWMouseMove(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseButtonRelease:
      PWMouseUp(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::MouseButtonDblClick:
      PWDblClick(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::Leave:
      PWMouseLeave();
      break;
    case QEvent::Resize:
      if (watched == FUi.VideoWidget) PWResize();
      break;
    default:
      break;
  }
  return false;
}

// Works from the sizes at the moment of the call, so nothing has to be refreshed after a resize or
// a roll; a hidden side bar counts as 0 wide.
bool TfrmMain::IsOverCentralButton(const QPoint& p) const {
  TCentralButtonFrame frame;
  frame.Window = frameGeometry().size();
  frame.FullScreen = FIsFullScreen;
  frame.SidePanelWidth = FUi.PanelLeft->isVisible() ? FUi.PanelLeft->width() : 0;
  frame.TopBarHeight = FUi.PanelD3DTop->height();
  frame.ControlBarHeight = FUi.pnlTimeControl->height();
  return CentralButtonRect(frame).Contains(p);
}

void TfrmMain::PWMouseDown(QMouseEvent* e) {
  RecordBreadcrumb(hsPreviewMethods, "PWMouseDown");
  const QPoint p = e->position().toPoint();
  if (DrawingEngine(FPW->video_engine()) && FCentralButton->ShowsWhenStopped() && IsOverCentralButton(p)) {
    FCentralButton->SetState(isPressed);
  } else if (!FIsFullScreen && e->button() == Qt::LeftButton) {
    // The window moves once the pointer moves with the button held, so that a click or a
    // double-click still reaches the video.
    FMovePending = true;
    FPressPosition = p;
  }
  if (FIsImageEqualizerPanelShown) actShowEqualizerFormExecute();
}

// The limits on y keep clear of the window's top and the control bar: with a height of 600 and a
// bar of 50, bottom is 530 and y has to be 31 to 529. A playlist of fewer than two entries doesn't
// bring the side bar in; a disc has no such test.
bool TfrmMain::RollInRule(const QPoint& p) const {
  const int bottom = height() - FUi.pnlTimeControl->height() - 20;
  const bool shortPlaylist = FPlayerMode == vkPlaylist && (!FKobPlaylist || FKobPlaylist->Count() < 2);
  return FIsRolled && !FIsRolling && p.x() <= FSettings->RollOutThreshold && p.y() > 30 && p.y() < bottom &&
         !FSettings->AutoPinSideBar && FPlayerMode != vkNone && !shortPlaylist;
}

bool TfrmMain::RollOutRule(const QPoint& p) const {
  // With a RollOutThreshold of 10 and a side bar 250 wide, the pointer has to pass x 260 in full
  // screen but just 10 in a window.
  const int threshold = FSettings->RollOutThreshold + (FIsFullScreen ? FUi.PanelLeft->width() : 0);
  return !FIsRolled && !FIsSidePanelPinned && !FIsRolling && !FUi.TimerD3DHidePlaylist->isActive() &&
         p.x() > threshold && (FPlayerStatus == psPlaying || FPlayerStatus == psPaused);
}

void TfrmMain::PWMouseMove(QMouseEvent* e) {
  RecordBreadcrumb(hsPreviewMethods, "PWMouseMove");
  FUi.VideoWidget->setFocus();
  const QPoint p = e->position().toPoint();
  if (FMovePending) {
    if (!(e->buttons() & Qt::LeftButton)) {
      FMovePending = false;
    } else if ((p - FPressPosition).manhattanLength() >= QApplication::startDragDistance()) {
      // Cleared first, because the window system takes the pointer over and the release may not
      // come back to PWMouseUp.
      FMovePending = false;
      if (QWindow* w = window()->windowHandle()) w->startSystemMove();
      return;
    }
  }
  // A repeated position is no movement: going on would show the cursor again and restart the fade
  // under a still pointer.
  if (p == FLastMousePosition) return;
  const QPoint d = p - FLastMousePosition;
  // A step of (1, 1) is 1.41 long and leaves the controls faded; (2, 1) is 2.24 and brings them
  // back. The last position is updated either way, so tiny steps don't add up.
  if (std::hypot(d.x(), d.y()) > 2 && FIsFaded && FIsFullScreen) FadeIn();
  FLastMousePosition = p;
  FUi.TimerFade->stop();
  ShowCursor();
  bool rollIn = false, rollOut = false;
  if (DrawingEngine(FPW->video_engine())) {
    const bool button = FCentralButton->ShowsWhenStopped();
    const bool over = button && IsOverCentralButton(p);
    FUi.VideoWidget->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (button)
      FCentralButton->SetState(!over ? isNormal : (e->buttons() & Qt::LeftButton) != 0 ? isPressed : isHover);
    rollIn = RollInRule(p);
    rollOut = RollOutRule(p);
  }
  // TimerFade was stopped above, so a real move in full screen starts the wait afresh, while in a
  // window the timer stays stopped.
  if (!FIsFaded && FIsFullScreen) StartTimerFade();
  // The two can't both be true: RollOutRule needs FIsRolled clear and RollInRule needs it set.
  // With an engine that isn't a drawing one, both stay false.
  if (rollOut)
    RollOut();
  else if (rollIn)
    RollIn();
}

void TfrmMain::PWMouseUp(QMouseEvent* e) {
  RecordBreadcrumb(hsPreviewMethods, "PWMouseUp");
  FMovePending = false;
  const QPoint p = e->position().toPoint();
  switch (e->button()) {
    case Qt::RightButton:
      PopUpMenu(e->globalPosition().toPoint());
      break;
    case Qt::MiddleButton:
      FUi.actMainButtonClick->trigger();
      break;
    case Qt::LeftButton: {
      const bool over = IsOverCentralButton(p);
      if (FCentralButton->ShowsWhenStopped() && FCentralButton->State() == isPressed)
        FCentralButton->SetState(over ? isHover : isNormal);
      if (!over || FPlayerStatus != psStopped || FPlayerMode != vkNone || !FChooseSource) break;
      switch (FChooseSource(this)) {
        case 1:
          FUi.actLoadFolder->trigger();
          break;
        case 6:
          actOpenFileExecute();
          break;
        case 12:
          actLoadPlaylistExecute();
          break;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

void TfrmMain::PWMouseLeave() {
  if (!FIsFullScreen) return;
  // Over the bars the controls stay; over the information label the fade goes on.
  const QPoint c = mapFromGlobal(QCursor::pos());
  // A leave also comes when the pointer goes onto a widget over the picture, so the cursor's place
  // decides: outside the window the timer is left running.
  if (rect().contains(c) && !QRect(0, 0, FUi.lblD3DInfo->width(), FUi.lblD3DInfo->height()).contains(c))
    FUi.TimerFade->stop();
}

void TfrmMain::PWDblClick(QMouseEvent* e) {
  RecordBreadcrumb(hsPreviewMethods, "PWDblClick");
  FMovePending = false;
  const QPoint p = e->position().toPoint();
  if (DrawingEngine(FPW->video_engine()) &&
      ((FCentralButton->ShowsWhenStopped() && IsOverCentralButton(p)) || FMediaKind != mkVideo))
    return;
  // FIsFullScreen is tested too, so that full screen can be left even while the action is
  // disabled.
  if (FUi.actToggleFullScreen->isEnabled() || FIsFullScreen) SetFullScreen(!FIsFullScreen);
}

}  // namespace zel
