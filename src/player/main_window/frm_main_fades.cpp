// The main window's side bar, fades of the bars, full screen and the user-interface modes, the
// quick settings panel, the main menu's enabling and the wait window.
#include "player/main_window/frm_main.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "engine/qt/qimage_picture.h"
#include "engine/qt/zel_video_widget.h"
#include "ffmpeg/options.h"
#include "foundation/localiser.h"
#include "foundation/rtl/string_list.h"
#include "picture/image_filters.h"
#include "player/common/theme_icons.h"
#include "player/main_window/central_button.h"
#include "player/main_window/quick_settings_panel.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "player/windows/frm_wait.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_panel.h"

namespace zel {

namespace {

constexpr int kRememberedSideBarWidth = 300;  // the least width a roll-in comes back to
// The width StyleEditorPosition reserves when it looks for room beside the window.
constexpr int kStyleEditorWidth = 400;

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// The default source choice: folder (1), file (6), playlist (12), or nothing (2).
int AskSource(QWidget* owner) {
  QMessageBox box(QMessageBox::Question, Tr("Open"), Tr("What do you want to open?"), QMessageBox::Cancel,
                  owner);
  QAbstractButton* folder = box.addButton(Tr("Open folder"), QMessageBox::AcceptRole);
  QAbstractButton* file = box.addButton(Tr("Open file"), QMessageBox::AcceptRole);
  QAbstractButton* playlist = box.addButton(Tr("Open playlist"), QMessageBox::AcceptRole);
  box.exec();
  // Three buttons share the accept role, so the clicked button itself is compared. Cancel and
  // closing the box both fall through to 2.
  return box.clickedButton() == folder     ? 1
         : box.clickedButton() == file     ? 6
         : box.clickedButton() == playlist ? 12
                                           : 2;
}

// Runs an animation of the property from one value to another, replacing a running one of the
// same name on the target; done runs when it ends (also at once for no duration).
void Animate(QObject* target, const char* name, const QByteArray& property, const QVariant& from,
             const QVariant& to, int ms, const std::function<void()>& done = {}) {
  // An animation stopped before its end emits no finished signal, so the done of a replaced one
  // does not run. Its name is cleared because deleteLater waits for the event loop, and another
  // call before that would find it again.
  for (QAbstractAnimation* a : target->findChildren<QAbstractAnimation*>(name, Qt::FindDirectChildrenOnly)) {
    a->setObjectName({});
    a->stop();
    a->deleteLater();
  }
  // With no duration, done runs before Animate returns; callers must have set the flags their done
  // reads beforehand.
  if (ms <= 0) {
    target->setProperty(property, to);
    if (done) done();
    return;
  }
  auto* a = new QPropertyAnimation(target, property, target);
  a->setObjectName(name);
  a->setStartValue(from);
  a->setEndValue(to);
  a->setDuration(ms);
  a->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(a, &QAbstractAnimation::finished, target, [done] {
    if (done) done();
  });
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// Creates the timers, the quick settings panel and the wait window, and connects them. It needs
// FPW, FWorkingTs and the controls in FUi, TimerHidePreviewInfo among them, to exist already.
void TfrmMain::BuildFadesAndModes() {
  FCentralButton = std::make_unique<TCentralButton>(*FPW);

  const std::pair<QTimer**, const char*> timers[] = {
      {&FUi.TimerFade, "TimerFade"},
      {&FUi.TimerFadingGrace, "TimerFadingGrace"},
      {&FUi.TimerRollingGrace, "TimerRollingGrace"},
      {&FUi.TimerHideMouse, "TimerHideMouse"},
      {&FUi.TimerD3DHidePlaylist, "TimerD3DHidePlaylist"},
      {&FUi.TimerFFFeedback, "TimerFFFeedback"},
  };
  // A QTimer repeats unless told otherwise, so the timeout handlers of these timers stop them
  // themselves.
  for (auto [field, name] : timers) {
    *field = new QTimer(this);
    (*field)->setObjectName(name);
  }
  connect(FUi.TimerFade, &QTimer::timeout, this, [this] { TimerFadeTimer(); });
  // While FIsFadingGrace is set, FadeIn and FadeOut return without effect; the rolling grace does
  // the same for RollIn and RollOut.
  connect(FUi.TimerFadingGrace, &QTimer::timeout, this, [this] {
    FUi.TimerFadingGrace->stop();
    FIsFadingGrace = false;
  });
  connect(FUi.TimerRollingGrace, &QTimer::timeout, this, [this] {
    FUi.TimerRollingGrace->stop();
    FIsRollingGrace = false;
  });
  connect(FUi.TimerHideMouse, &QTimer::timeout, this, [this] {
    FUi.TimerHideMouse->stop();
    // Tested when the time is up, not when the timer starts, since full screen may have been left
    // or the side bar rolled in meanwhile.
    if (FIsFullScreen && FIsRolled && !FSecondaryFormVisible) FUi.VideoWidget->setCursor(Qt::BlankCursor);
  });
  // The info label's timer belongs to the controls; in full screen its end also takes the
  // top bar away again.
  connect(FUi.TimerHidePreviewInfo, &QTimer::timeout, this, [this] { TimerHidePreviewInfoTimer(); });
  connect(FUi.TimerD3DHidePlaylist, &QTimer::timeout, FUi.TimerD3DHidePlaylist, &QTimer::stop);
  connect(FUi.TimerFFFeedback, &QTimer::timeout, this, [this] { TimerFFFeedbackTimer(); });

  // The quick settings slide up from behind the control bar.
  FUi.pnlQuickSettings = new TQuickSettingsPanel(FUi.panelMain);
  FUi.pnlQuickSettings->ImageChange = [this](TQuickSettingsPanel::EImageSlider slider, double value) {
    // Indexed by the panel's slider enum, so the order here has to follow that enum. Changes made
    // while the window launches are not passed on.
    static constexpr EPictureSlider kSlider[] = {eqBrightness, eqContrast, eqGamma, eqSaturation};
    if (!FIsLaunching) PictureSliderChange(kSlider[slider], value);
  };
  FUi.pnlQuickSettings->PgStream = [this] { return FCurrentPgStream; };
  // A plain pointer taken once: the object FWorkingTs holds must stay the same one while the panel
  // exists. A new style is assigned into it rather than put in its place.
  FUi.pnlQuickSettings->WorkingTs = FWorkingTs.get();
  FUi.pnlQuickSettings->SetWorkingTs = [this](const TTypeSettingEntry& style) { SetWorkingTs(style); };
  FUi.pnlQuickSettings->RefreshSubtitleControls = [this] { RefreshSubtitleControls(); };
  FUi.pnlQuickSettings->ValueChanging = [this] { return FValueChanging; };
  FUi.pnlQuickSettings->Step = [this](QLineEdit* box, bool size, int delta) {
    size ? StepSubtitleSize(box, delta) : StepSubtitleMargin(box, delta);
  };
  FUi.pnlQuickSettings->RepaintIfPaused = [this] {
    if (FPW && FPW->Paused()) FPW->Invalidate();
  };
  FUi.pnlQuickSettings->stackUnder(FUi.pnlTimeControl);
  connect(FUi.pnlQuickSettings->btnMoreSttOptions, &QPushButton::clicked, this, [this] {
    if (actEditCurrentSttEnabled()) actEditCurrentSttExecute();
  });
  connect(FUi.btnQuickSettings, &QToolButton::clicked, this, [this] { actShowEqualizerFormExecute(); });

  // The main menu's own showing: the quick settings go, the cursor comes.
  connect(FUi.mainPopUpMenu, &QMenu::aboutToShow, this, [this] {
    RecordBreadcrumb(hsAnimations, "mainPopUpMenuPopup");
    // The action toggles the panel, so without this test opening the menu would open a closed
    // panel.
    if (FIsImageEqualizerPanelShown) actShowEqualizerFormExecute();
    ShowCursor();
  });

  // The mouse on the video; on the OpenGL engine's native window too, once the engine is
  // chosen (WatchVideoEngineWindow).
  FUi.VideoWidget->setMouseTracking(true);
  FUi.VideoWidget->installEventFilter(this);
  FUi.lblD3DInfo->setMouseTracking(true);
  FUi.lblD3DInfo->installEventFilter(this);
  FUi.PanelLeft->installEventFilter(this);
  FUi.panelMain->installEventFilter(this);
  // The window filters its own events as well, so they pass through the same eventFilter as those
  // of the watched widgets.
  installEventFilter(this);

  FWaitWindow = new TfrmWaitWhileLoading(this);
  FChooseSource = AskSource;
}

// Has an effect only once the OpenGL engine is chosen and its surface exists. Calling it again
// leaves a single filter, because Qt moves an installed filter instead of adding it twice.
void TfrmMain::WatchVideoEngineWindow() {
  // The OpenGL engine's native window takes the events over the picture while that engine plays.
  if (FPW->video_engine() == VIDEO_ENGINE_OPENGL)
    if (auto* video = dynamic_cast<TZelVideoWidget*>(FUi.VideoWidget))
      if (TOpenGLVideoWindow* surface = video->OpenGLSurface()) surface->installEventFilter(this);
}

// ---- The side bar

void TfrmMain::SetSideBarWidth(int width) {
  width = std::max(0, width);
  FUi.PanelLeft->setFixedWidth(width);
  // As an overlay the panel is outside the layout, which therefore does not resize it.
  if (FSideBarOverlay) FUi.PanelLeft->resize(width, FUi.PanelLeft->height());
}

// The flag is kept even when the action does not exist yet. ClearPlaylistWindowPart reads it to
// decide whether the bar stays, and the tool tip names what the next click will do.
void TfrmMain::SetSidePanelPinned(bool pined) {
  FIsSidePanelPinned = pined;
  if (FUi.actPinSideBar) {
    FUi.actPinSideBar->setCheckable(true);
    FUi.actPinSideBar->setChecked(pined);
    FUi.actPinSideBar->setToolTip(Tr(pined ? "Unpin the side bar" : "Pin the side bar"));
    SetActionLooks();
  }
}

// Brings the side bar in; FIsRolled true means the bar is away. A call during a roll or its grace
// time is dropped, not remembered. FIsRolling stays set until the finish handler has settled the
// width and the flags.
void TfrmMain::RollIn() {
  if (FIsRolling || !FIsRolled || FIsRollingGrace) return;
  RecordBreadcrumb(hsAnimations, "RollIn");
  FIsRolling = true;
  ShowCursor();
  if (FSettings->AutoPinSideBar) SetSidePanelPinned(true);
  // A remembered width of 420 with ClientHalf() at 350 rolls in to 350. The finish handler takes
  // the limit again, as the window may have been resized during the roll.
  const int target = std::min(FLastLeftPanelWidth, ClientHalf());
  if (FIsFullScreen) SideBarAsOverlay(true);
  // Set before the panel is shown, so it does not appear at its old width for a moment.
  SetSideBarWidth(0);
  FUi.PanelLeft->show();
  if (FSideBarOverlay) KeepOverVideo(FUi.PanelLeft);
  auto finish = [this, target] {
    SetSideBarWidth(std::min(target, ClientHalf()));
    FUi.btnSidePanel->setToolTip(Tr("Hide playlist"));
    FIsRolled = false;
    if (FUi.vtV2SorterResult) FUi.vtV2SorterResult->setFocus();
    FIsRollingGrace = true;
    FUi.TimerRollingGrace->start(FadeTimes.Grace);
    FIsRolling = false;
    // Left while it rolled in: away again at once when something plays.
    const QRect around = rect().adjusted(-10, -10, 10, 10);
    // The cursor counts as inside up to 10 pixels beyond the window's edge.
    if (!around.contains(mapFromGlobal(QCursor::pos())) && IsNodePlaying()) {
      // RollOut refuses to run during the grace time started just above, so that has to be ended
      // first.
      FIsRollingGrace = false;
      FUi.TimerRollingGrace->stop();
      RollOut();
    }
  };
  auto* roll = new QVariantAnimation(FUi.PanelLeft);
  roll->setObjectName("roll");
  roll->setStartValue(0);
  roll->setEndValue(target);
  // A setting of 0 becomes 1 ms, so the finish handler runs after start() has returned and not
  // inside it.
  roll->setDuration(std::max(1, int(FSettings->AnimationSpeed)));
  connect(roll, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { SetSideBarWidth(v.toInt()); });
  connect(roll, &QAbstractAnimation::finished, this, finish);
  roll->start(QAbstractAnimation::DeleteWhenStopped);
}

// Takes the side bar away and unpins it. FIsRolled changes only when the roll has ended; until
// then FIsRolling keeps both directions from starting again.
void TfrmMain::RollOut() {
  if (FIsRolling || FIsRolled || FIsRollingGrace) return;
  RecordBreadcrumb(hsAnimations, "RollOut");
  FIsRolling = true;
  // A hidden panel counts as width 0, whatever width it last had.
  const int w = FUi.PanelLeft->isVisible() ? FUi.PanelLeft->width() : 0;
  SetSidePanelPinned(false);
  auto finish = [this, w] {
    FUi.PanelLeft->hide();
    SetSideBarWidth(0);
    // Keeps the width for the next RollIn, with a floor: 420 is remembered as 420, while 180 or 0
    // becomes 300.
    FLastLeftPanelWidth = std::max(w, kRememberedSideBarWidth);
    FUi.btnSidePanel->setToolTip(Tr("Show playlist"));
    FIsRolled = true;
    FIsRollingGrace = true;
    FUi.TimerRollingGrace->start(FadeTimes.Grace);
    FIsRolling = false;
  };
  auto* roll = new QVariantAnimation(FUi.PanelLeft);
  roll->setObjectName("roll");
  roll->setStartValue(w);
  roll->setEndValue(0);
  roll->setDuration(std::max(1, int(FSettings->AnimationSpeed)));
  connect(roll, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { SetSideBarWidth(v.toInt()); });
  connect(roll, &QAbstractAnimation::finished, this, finish);
  roll->start(QAbstractAnimation::DeleteWhenStopped);
}

// Moves the side bar between the window's layout, where it takes room beside the video, and a free
// position above the picture. The flag is set first because PlaceOverlays positions the panel only
// when it is set.
void TfrmMain::SideBarAsOverlay(bool overlay) {
  if (overlay == FSideBarOverlay) return;
  FSideBarOverlay = overlay;
  // The cast is unchecked, so the window's layout has to remain a box layout with the side bar as
  // its first item.
  auto* outer = static_cast<QBoxLayout*>(layout());
  if (overlay) {
    outer->removeWidget(FUi.PanelLeft);
    PlaceOverlays();
    KeepOverVideo(FUi.PanelLeft);
  } else {
    outer->insertWidget(0, FUi.PanelLeft);
  }
}

// ---- The bars in full screen

void TfrmMain::KeepOverVideo(QWidget* overlay) {
  // The OpenGL engine draws into a native window that covers the widgets drawn into the main
  // window: over it, an overlay is a native window of its own, raised above it.
  if (FPW->video_engine() == VIDEO_ENGINE_OPENGL && !overlay->testAttribute(Qt::WA_NativeWindow))
    overlay->setAttribute(Qt::WA_NativeWindow);
  // Needed for the other engines too: an overlay may have been created before its siblings and
  // would lie beneath them.
  overlay->raise();
  // The software engine's pictures leave their own window while the overlay is across them.
  if (auto* video = dynamic_cast<TZelVideoWidget*>(FUi.VideoWidget)) video->WatchOverlay(overlay);
}

void TfrmMain::BarsAsOverlay(bool overlay) {
  if (overlay == FBarsOverlay) return;
  FBarsOverlay = overlay;
  auto* column = static_cast<QBoxLayout*>(FUi.panelMain->layout());
  // Over the picture the bars let it show through by the settings' opacity.
  for (QWidget* bar : {FUi.PanelD3DTop, FUi.pnlTimeControl}) {
    QPalette p = bar->palette();
    QColor c = p.color(QPalette::Window);
    // A native window over the OpenGL picture cannot let it show through.
    c.setAlpha(overlay && FPW->video_engine() != VIDEO_ENGINE_OPENGL ? FSettings->UiOpacity : 255);
    p.setColor(QPalette::Window, c);
    bar->setPalette(p);
  }
  if (overlay) {
    // Each index is taken just before its removal. With a column of top bar, video and control
    // bar, the top bar is 0 and the control bar then 1, not 2; putting the control bar back at 1
    // and the top bar at 0 restores the order.
    FTopBarIndex = column->indexOf(FUi.PanelD3DTop);
    column->removeWidget(FUi.PanelD3DTop);
    FControlBarIndex = column->indexOf(FUi.pnlTimeControl);
    column->removeWidget(FUi.pnlTimeControl);
    PlaceOverlays();
    KeepOverVideo(FUi.PanelD3DTop);
    KeepOverVideo(FUi.pnlTimeControl);
  } else {
    // Back in the reverse order of their removal: the control bar's index was taken without
    // the top bar.
    column->insertWidget(std::max(0, FControlBarIndex), FUi.pnlTimeControl);
    // indexOf gives -1 for a widget that was not in the layout, and insertWidget would append at a
    // negative index; the limit of 0 puts it first instead.
    column->insertWidget(std::max(0, FTopBarIndex), FUi.PanelD3DTop);
  }
}

void TfrmMain::PlaceOverlays() {
  const int w = FUi.panelMain->width(), h = FUi.panelMain->height();
  // Size hints are used because bars outside the layout get no height from it.
  const int top = FUi.PanelD3DTop->sizeHint().height(), ctl = FUi.pnlTimeControl->sizeHint().height();
  if (FBarsOverlay) {
    // Faded bars lie just outside the panel. With a height of 1080, a top bar of 40 and a control
    // bar of 60, the shown positions are 0 and 1020, the faded ones -40 and 1080.
    FUi.PanelD3DTop->setGeometry(0, FIsFaded ? -top : 0, w, top);
    FUi.pnlTimeControl->setGeometry(0, FIsFaded ? h : h - ctl, w, ctl);
  }
  // The side bar fits between the two bars with 2 pixels of space at each end: with a height of
  // 1080 and bars of 40 and 60 it starts at 42, is 976 high and ends at 1018.
  if (FSideBarOverlay)
    FUi.PanelLeft->setGeometry(0, top + 2, FUi.PanelLeft->width(), height() - top - ctl - 4);
  // Comes last because the quick settings panel is placed against the control bar's new position.
  PWResize();
}

// Moves both bars between their places in the panel and just outside it. With ms of 0 they are
// there when the call returns.
void TfrmMain::SlideBars(bool in, int ms) {
  const int w = FUi.panelMain->width(), h = FUi.panelMain->height();
  const int top = FUi.PanelD3DTop->height(), ctl = FUi.pnlTimeControl->height();
  // The bars are outside the layout in full screen, so their width is brought up to date before
  // they move.
  FUi.PanelD3DTop->resize(w, top);
  FUi.pnlTimeControl->resize(w, ctl);
  const QPoint topShown(0, 0), topGone(0, -top), ctlShown(0, h - ctl), ctlGone(0, h);
  if (in) {
    FUi.PanelD3DTop->show();
    FUi.pnlTimeControl->show();
    KeepOverVideo(FUi.PanelD3DTop);
    KeepOverVideo(FUi.pnlTimeControl);
  }
  // The bar is hidden only if it is still faded when the slide ends; leaving full screen, for one,
  // clears FIsFaded.
  Animate(FUi.PanelD3DTop, "slide", "pos", in ? topGone : topShown, in ? topShown : topGone, ms, [this, in] {
    if (!in && FIsFaded) FUi.PanelD3DTop->hide();
  });
  Animate(FUi.pnlTimeControl, "slide", "pos", in ? ctlGone : ctlShown, in ? ctlShown : ctlGone, ms,
          [this, in] {
            if (!in && FIsFaded) FUi.pnlTimeControl->hide();
          });
}

void TfrmMain::ShowCursor() {
  FUi.VideoWidget->setCursor(Qt::ArrowCursor);
}

// The cursor comes back even when the bars do not. An opacity setting of 0 turns fading in and out
// off.
void TfrmMain::FadeIn() {
  ShowCursor();
  if (FIsFading || FIsFadingGrace || !FIsFaded || !FIsFullScreen || FSettings->UiOpacity == 0) return;
  RecordBreadcrumb(hsAnimations, "FadeIn");
  FIsFading = true;
  FIsFaded = false;
  SlideBars(true, FSettings->AnimationSpeed);
  // FIsFading covers only this call, while the slide goes on after it. The grace time is what
  // holds off the next fade.
  FIsFadingGrace = true;
  FUi.TimerFadingGrace->start(FadeTimes.Grace);
  FIsFading = false;
}

// Slides the bars away in full screen, except during audio, where they stay. The quick settings
// panel goes with them.
void TfrmMain::FadeOut() {
  if (FIsFading || FIsFadingGrace || FIsFaded || !FIsFullScreen || FSettings->UiOpacity == 0 ||
      FMediaKind == mkAudio)
    return;
  RecordBreadcrumb(hsAnimations, "FadeOut");
  FIsFading = true;
  if (FIsImageEqualizerPanelShown) {
    // Started before the bars move, because the panel's position is worked out from where the
    // control bar stands now.
    SlideQuickSettings(false, FadeTimes.PanelSlide);
    FIsImageEqualizerPanelShown = false;
  }
  // Set before the slide: with an animation speed of 0 the slide's end runs inside SlideBars and
  // hides the bars only if this flag is set.
  FIsFaded = true;
  SlideBars(false, FSettings->AnimationSpeed);
  FIsFadingGrace = true;
  FUi.TimerFadingGrace->start(FadeTimes.Grace);
  FUi.TimerHideMouse->start(FadeTimes.HideMouse);
  FIsFading = false;
}

// A countdown already running is left alone, so repeated calls do not postpone the fade.
void TfrmMain::StartTimerFade() {
  if (FUi.TimerFade->isActive() || FIsFaded || FIsFading || !FIsFullScreen) return;
  if (FPW->video_engine() == VIDEO_ENGINE_NONE) {
    FUi.TimerFade->stop();
    return;
  }
  // FadeStay is in milliseconds and wins when it is not negative; otherwise the setting counts in
  // seconds, so 3 gives 3000.
  FUi.TimerFade->start(FadeTimes.FadeStay >= 0 ? FadeTimes.FadeStay : FSettings->FadeStayTime * 1000);
}

void TfrmMain::TimerFadeTimer() {
  FUi.TimerFade->stop();
  // A held left button, as in dragging a slider, puts the fade off by another full period. The
  // stop above is needed for this, since StartTimerFade does nothing while the timer is active.
  if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
    StartTimerFade();
    return;
  }
  const QPoint cursor = mapFromGlobal(QCursor::pos());
  const int controlTop = FUi.pnlTimeControl->mapTo(this, QPoint(0, 0)).y();
  // A cursor on the control bar or an open quick settings panel keeps the bars; the timer is not
  // started again here.
  if (cursor.y() < controlTop && !FIsImageEqualizerPanelShown) FadeOut();
}

void TfrmMain::TimerHidePreviewInfoTimer() {
  // Applies when the bars are faded and the top bar alone came back to show the information. With
  // the bars in, or a fade already counting down, that fade takes the top bar away.
  if (!FIsFullScreen || FUi.TimerFade->isActive() || !FIsFaded) return;
  const int top = FUi.PanelD3DTop->height();
  // FIsFaded is read again at the end, as the bars may have come back while the top bar was
  // sliding.
  Animate(FUi.PanelD3DTop, "slide", "pos", QPoint(0, 0), QPoint(0, -top), FSettings->AnimationSpeed, [this] {
    if (FIsFaded) FUi.PanelD3DTop->hide();
  });
}

// Prepares the picture but leaves it invisible; TimerFFFeedbackTimer shows it after a delay and
// takes it away on its second run.
void TfrmMain::ShowPlayPauseFeedback(bool playing) {
  TZelPreviewLayerPtr layer = FPW->layers().layer(TCentralButton::kFeedbackLayer);
  if (!layer) return;
  const QImage picture =
      ThemeIcon(playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic")
          .pixmap(QSize(128, 128), 1.0)
          .toImage();
  FPW->layers().BeginUpdate();
  layer->SetImage(PictureFromQImage(picture));
  // Besides hiding the picture, an alpha of 0 tells the timer's handler that showing is the next
  // step.
  layer->SetMain_Alpha(0);
  FPW->layers().EndUpdate();
  FUi.TimerFFFeedback->start(FadeTimes.FeedbackDelay);
}

void TfrmMain::TimerFFFeedbackTimer() {
  FUi.TimerFFFeedback->stop();
  TZelPreviewLayerPtr layer = FPW->layers().layer(TCentralButton::kFeedbackLayer);
  if (!layer) return;
  // The layer's alpha serves as the state: not 0 means the picture is showing and its time is
  // over, 0 means it is due to appear.
  if (layer->Main_Alpha() != 0) {
    layer->SetMain_Alpha(0);
    layer->SetShow_When_Playing(false);
    // The timer was stopped above, so this stores the interval without starting it, and the cycle
    // ends here.
    FUi.TimerFFFeedback->setInterval(FadeTimes.FeedbackDelay);
    FPW->Invalidate();
  } else {
    // The status is read now, not when the feedback was asked for, since playback may have changed
    // during the delay.
    layer->SetShow_When_Playing(FPlayerStatus == psPlaying);
    layer->SetMain_Alpha(160);
    FPW->Invalidate();
    FUi.TimerFFFeedback->start(FadeTimes.FeedbackShow);
  }
}

// ---- Full screen and the modes

void TfrmMain::SetFullScreen(bool On) {
  if (On == FIsFullScreen) return;
  // Set before the switch, because FadeOut, SlideBars' callers and the resize handling run during
  // it and read the new state.
  FIsFullScreen = On;
  On ? EnterFullScreen() : LeaveFullScreen();
}

void TfrmMain::EnterFullScreen() {
  RecordBreadcrumb(hsAnimations, "EnterFullScreen");
  const bool clean = FSettings->UiMode == uimClean;
  FUi.btnPngD3DTopMinimize->setVisible(false);
  FUi.btnPngD3DTopMaximize->setVisible(false);
  FUi.btnPngD3DTopClose->setVisible(true);
  if (clean) layout()->setContentsMargins(0, 0, 0, 0);
  // The windowed bounds, restored exactly on leaving.
  const QRect bounds = geometry();
  FSettings->FrmLeft = bounds.x();
  FSettings->FrmTop = bounds.y();
  FSettings->FrmWidth = bounds.width();
  FSettings->FrmHeight = bounds.height();
  const QRect monitor = (screen() ? screen() : QGuiApplication::primaryScreen())->geometry();
  FUi.btnFullScreen->setIcon(ThemeIcon("view-restore-symbolic"));
  // A small or scaled screen may be smaller than the window's least size.
  setMinimumSize(0, 0);
  showFullScreen();
  // Without a window manager nobody else sizes the window.
  if (geometry() != monitor) setGeometry(monitor);
  // A side bar that is away stays in the layout; RollIn makes it an overlay when it is next shown.
  if (!FIsRolled) SideBarAsOverlay(true);
  BarsAsOverlay(true);
  // Has to be false for the FadeOut at the end, which does nothing when the bars already count as
  // faded.
  FIsFaded = false;
  // Lets the pending resize arrive, so the overlays are then placed by the full screen size and
  // not the windowed one.
  QCoreApplication::processEvents();
  PlaceOverlays();
  FadeOut();
}

void TfrmMain::LeaveFullScreen() {
  RecordBreadcrumb(hsAnimations, "LeaveFullScreen");
  const bool clean = FSettings->UiMode == uimClean;
  showNormal();
  for (QToolButton* b : {FUi.btnPngD3DTopMinimize, FUi.btnPngD3DTopMaximize, FUi.btnPngD3DTopClose})
    b->setVisible(clean);
  FUi.TimerFade->stop();
  FIsFaded = false;
  for (QWidget* bar : {FUi.PanelD3DTop, FUi.pnlTimeControl}) {
    // A duration of 0 ends a slide still under way, without its done hiding the bar, and puts the
    // bar at the origin at once.
    Animate(bar, "slide", "pos", bar->pos(), QPoint(0, 0), 0);
    bar->show();
  }
  BarsAsOverlay(false);
  SideBarAsOverlay(false);
  if (clean && !isMaximized()) layout()->setContentsMargins(4, 4, 4, 4);
  FUi.btnFullScreen->setIcon(ThemeIcon("view-fullscreen-symbolic"));
  // Entering full screen removed the least size; it is set again before the saved bounds are
  // applied.
  ApplyLeastSize();
  setGeometry(FSettings->FrmLeft, FSettings->FrmTop, FSettings->FrmWidth, FSettings->FrmHeight);
  QCoreApplication::processEvents();
  // Full screen may have allowed a wider side bar than half of the restored window.
  if (FUi.PanelLeft->isVisible() && FUi.PanelLeft->width() >= ClientHalf()) SetSideBarWidth(ClientHalf());
  ShowCursor();
}

void TfrmMain::SwitchUiMode(EUiMode mode) {
  RecordBreadcrumb(hsAnimations, "SwitchUiMode");
  const bool clean = mode == uimClean;
  if (bool(windowFlags() & Qt::FramelessWindowHint) != clean) {
    // Qt hides a window whose flags change, so a visible one has to be shown again. The test above
    // avoids this when the frame already fits the mode.
    const bool shown = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, clean);
    if (shown) show();
  }
  // The clean window keeps a frame of 4 pixels to be resized by.
  const int m = clean && !isMaximized() ? 4 : 0;
  layout()->setContentsMargins(m, m, m, m);
  for (QToolButton* b : {FUi.btnPngD3DTopMinimize, FUi.btnPngD3DTopMaximize, FUi.btnPngD3DTopClose})
    b->setVisible(clean);
}

// ---- Menus, resizing, clearing

void TfrmMain::PopUpMenu(const QPoint& screenPos) {
  RecordBreadcrumb(hsAnimations, "PopUpMenu");
  // Keeps the bars from starting to fade while the menu is open.
  FUi.TimerFade->stop();
  auto menu = [this](const char* name) { return FUi.mainPopUpMenu->findChild<QMenu*>(name); };
  auto entry = [this](const char* name) { return findChild<QAction*>(name); };
  // Counts entries without separators; a menu that was not found counts as 0 and so as having no
  // streams.
  auto entries = [](QMenu* m) {
    int n = 0;
    if (m)
      for (QAction* a : m->actions()) n += !a->isSeparator();
    return n;
  };
  // Each stream menu holds fixed entries: " Disable"; "Add Subtitle" and " Disable".
  QMenu* video = menu("mnVideostream");
  QMenu* audio = menu("mnAudioTrack");
  QMenu* subs = menu("mnSubtitleStreams");
  // With " Disable" and one track the audio menu counts 2 and is enabled; a subtitle menu with its
  // two fixed entries alone also counts 2, but needs 3.
  const bool videoStreams = entries(video) > 1, audioStreams = entries(audio) > 1;
  const bool subtitleStreams = entries(subs) > 2;
  if (video) video->setEnabled(videoStreams);
  if (audio) audio->setEnabled(audioStreams);
  if (QMenu* m = menu("mnVideo")) m->setEnabled(videoStreams);
  if (QMenu* m = menu("mnAudio")) m->setEnabled(audioStreams);
  // A playing playlist item keeps the menu usable without any subtitle stream, so that one can be
  // added; the entry that disables subtitles still needs a stream.
  const bool subsEnabled = subtitleStreams || (FPlayerMode == vkPlaylist && IsNodePlaying());
  if (subs) subs->setEnabled(subsEnabled);
  if (QAction* a = entry("mnDisableSubttle")) a->setEnabled(subsEnabled && subtitleStreams);
  // Must come before the lines below, which copy the enabled state of the two actions into their
  // menu entries.
  UpdateActions();
  const bool backup = FUi.actExtraToolsBackup && FUi.actExtraToolsBackup->isEnabled();
  const bool convert = FUi.actExtraToolsConvert && FUi.actExtraToolsConvert->isEnabled();
  if (QAction* a = entry("mnBackup")) a->setEnabled(backup);
  if (QAction* a = entry("mnConvert")) a->setEnabled(convert);
  if (QMenu* m = menu("mnExtraTools")) m->setEnabled(backup || convert);
  FUi.mainPopUpMenu->popup(screenPos);
}

void TfrmMain::FormResize() {
  if (FIsLaunching && !FShown) return;
  // Skipped during a roll, when the animation sets the width on each step and its end applies the
  // limit itself.
  if (FUi.PanelLeft->isVisible() && !FIsRolling && FUi.PanelLeft->width() > ClientHalf())
    SetSideBarWidth(ClientHalf());
  if (FBarsOverlay || FSideBarOverlay) PlaceOverlays();
}

void TfrmMain::PWResize() {
  PlaceCoverPanel();
  // The 0 ms slide moves an open panel straight to its new place.
  if (FIsImageEqualizerPanelShown && FUi.pnlQuickSettings && FUi.pnlQuickSettings->isVisible())
    SlideQuickSettings(true, 0);
}

void TfrmMain::PlaceCoverPanel() {
  if (!FUi.PanelImage || !FUi.PanelImage->isVisible()) return;
  QWidget* parent = FUi.PanelImage->parentWidget();
  const QRect video(FUi.VideoWidget->mapTo(parent, QPoint(0, 0)), FUi.VideoWidget->size());
  // The left edge is 0 with the side bar away, the side bar's width beside it in a window, and the
  // video's own left edge in full screen, where the side bar lies over the picture.
  const int left = FIsRolled || !FIsFullScreen ? (FIsRolled ? 0 : FUi.PanelLeft->width()) : video.left();
  FUi.PanelImage->setGeometry(left, video.top(), video.width(), video.height());
}

void TfrmMain::ClearPlaylistWindowPart() {
  // A pinned side bar stays open when the list is cleared.
  if (!FIsSidePanelPinned) RollOut();
  FPW->logo().Setimage(TZelPicture());
  FCentralButton->SetShowWhenStopped(true);
  FCentralButton->SetState(isNormal);
  if (FIsFullScreen) SetFullScreen(false);
}

// ---- The quick settings panel

void TfrmMain::SlideQuickSettings(bool in, int ms) {
  TQuickSettingsPanel* p = FUi.pnlQuickSettings;
  p->adjustSize();
  const QRect video(FUi.VideoWidget->mapTo(FUi.panelMain, QPoint(0, 0)), FUi.VideoWidget->size());
  // QRect's bottom() is the last row inside: a video from 40 with a height of 960 gives 999, and
  // the edge below it is 1000.
  int bottom = video.bottom() + 1;
  // Overlay bars cover the lower part of the video, so the panel then rests on the control bar's
  // upper edge.
  if (FBarsOverlay && FUi.pnlTimeControl->isVisible()) bottom = std::min(bottom, FUi.pnlTimeControl->y());
  const int x = std::max(0, video.right() + 1 - p->width());
  // The panel moves by its own height: with the edge at 1000 and a height of 300 it rises from
  // 1000 to 700, at the right side of the video.
  const QPoint shown(x, bottom - p->height()), gone(x, bottom);
  if (in) {
    p->show();
    KeepOverVideo(p);
    // KeepOverVideo has just raised the panel above its siblings; this puts it back behind the
    // control bar, from where it slides out.
    p->stackUnder(FUi.pnlTimeControl);
  }
  Animate(p, "slide", "pos", in ? gone : shown, in ? shown : gone, ms, [this, in] {
    if (!in) FUi.pnlQuickSettings->hide();
  });
}

void TfrmMain::actShowEqualizerFormExecute() {
  RecordBreadcrumb(hsProgressForm, "actShowEqualizerFormExecute");
  if (FIsImageEqualizerPanelShown) {
    QCoreApplication::processEvents();
    SlideQuickSettings(false, FadeTimes.PanelSlide);
  } else {
    FUi.pnlQuickSettings->PrepareToShow();
    SlideQuickSettings(true, FadeTimes.PanelSlide);
    QCoreApplication::processEvents();
  }
  // Changed last: a resize handled by the processEvents of the opening branch still finds it
  // false, so PWResize does not jump the sliding panel to its end.
  FIsImageEqualizerPanelShown = !FIsImageEqualizerPanelShown;
}

bool TfrmMain::actEditCurrentSttEnabled() const {
  if (SharedStyleEditor(const_cast<TfrmMain*>(this)).Displayed() ||
      !FUi.pnlQuickSettings->TextSubtitleInUse())
    return false;
  // The stream is read only after TextSubtitleInUse has agreed. SSA and ASS subtitles carry styles
  // of their own and are left out.
  const AVCodecID codec = FCurrentPgStream->codec_id();
  return codec != AV_CODEC_ID_SSA && codec != AV_CODEC_ID_ASS;
}

// Tries the places in order: inside the window in full screen, left of it, right of it, else the
// edge at 0. A left of 500 gives x 100. A left of 200 with a width of 1000 on a 1920 monitor needs
// 1600, so it goes right, to 1200; a width of 1400 needs 2000 and gives 0.
QPoint TfrmMain::StyleEditorPosition(const QRect& window, int monitorWidth, bool fullScreen,
                                     int topBarHeight) {
  if (fullScreen) return {window.left() + 5, window.top() + topBarHeight + 5};
  if (window.left() > kStyleEditorWidth) return {window.left() - kStyleEditorWidth, window.top()};
  if (window.left() + kStyleEditorWidth + window.width() < monitorWidth)
    return {window.left() + window.width(), window.top()};
  return {0, window.top()};
}

void TfrmMain::actEditCurrentSttExecute() {
  RecordBreadcrumb(hsActionExecute, "actEditCurrentSttExecute");
  TFrm_LesserTypeSettings& editor = SharedStyleEditor(this);
  const QRect bounds = frameGeometry();
  QScreen* monitor = QGuiApplication::screenAt(bounds.topLeft());
  // No screen holds the corner when the window is partly moved off the desktop; its own screen is
  // then used.
  if (!monitor) monitor = screen();
  const QPoint at = StyleEditorPosition(bounds, monitor ? monitor->geometry().width() : bounds.width(),
                                        FIsFullScreen, FUi.PanelD3DTop->height());
  // The panel's style controls stay disabled while the editor is open; the first callback below
  // enables them again, accepted or not.
  FUi.pnlQuickSettings->pnlPgSettings->setEnabled(false);
  IMultimediaStream* stream = FCurrentPgStream.get();
  editor.ExecuteRestrained(
      *FWorkingTs, FSettings->TypeSettings(), stream, at,
      [this](QObject*, bool accepted, TTypeSettingEntry& style, TTypeSettingList& list, IMultimediaStream*) {
        // Accepted: the settings take the edited list, the listed style of the edited name
        // the edited values (its default flag kept), and the working style the edited one.
        if (accepted) {
          TTypeSettingList& styles = FSettings->TypeSettings();
          styles.Assign(list);
          // Looked up after the whole list was taken over, so the entry found belongs to the new
          // list. An edited name missing from it falls back to the first style, and an empty list
          // leaves the working style as it was.
          if (TTypeSettingEntry* listed = styles.GetSettingOf(style.Name())) {
            const bool isDefault = listed->Default_style();
            listed->Assign(style);
            listed->SetDefault_style(isDefault);
            FWorkingTs->Assign(style);
          } else if (styles.Count() > 0) {
            FWorkingTs->Assign(*styles.GetSettings(0));
          }
        }
        // Cancelled or not, the stream shows the working style again.
        TTypeSettingEntry working;
        working.Assign(*FWorkingTs);
        SetWorkingTs(working);
        FUi.pnlQuickSettings->pnlPgSettings->setEnabled(true);
        RefreshSubtitleControls();
        FPW->Invalidate();
      },
      [this](QObject*, bool accepted, TTypeSettingEntry& style, IMultimediaStream* stream) {
        // This callback passes the edited style to the stream alone, as option lines; the settings
        // and the working style are not touched.
        if (!accepted || !stream) return;
        TStringList lines;
        style.ToOptions(lines);
        TFFOptions options;
        for (int i = 0; i < lines.Count(); ++i) options.add(lines[i]);
        stream->Setoptions(&options);
        RefreshSubtitleControls();
        FPW->Invalidate();
      });
}

// ---- The wait window

void TfrmMain::ShowWaitWindow() {
  // Shows are not counted: a second call does nothing, and a single HideWaitWindow undoes them.
  if (FIsFrmWaitWhileLoadingShown) return;
  FIsFrmWaitWhileLoadingShown = true;
  setEnabled(false);
  FSecondaryFormVisible = true;
  // Disabling the main window also disables its children, the wait window among them, so it is
  // enabled again on its own.
  FWaitWindow->setEnabled(true);
  FWaitWindow->ShowCentred();
}

void TfrmMain::HideWaitWindow() {
  if (!FIsFrmWaitWhileLoadingShown) return;
  FWaitWindow->hide();
  // Run while the main window is still disabled, so clicks and keys queued during the wait are
  // dropped instead of acting on its controls.
  QCoreApplication::processEvents();
  FIsFrmWaitWhileLoadingShown = false;
  FSecondaryFormVisible = false;
  setEnabled(true);
  activateWindow();
}

}  // namespace zel
