// The main window's smaller controls: the seek bar, the volume, the keyboard shortcuts, the
// quick controls, the information label and the stream menus.
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "audio/gp_audio_filter.h"
#include "bluray/display_texts.h"
#include "engine/base_zel_preview_window.h"
#include "engine/mci_audio_preview_engine.h"
#include "foundation/localiser.h"
#include "foundation/various_utils.h"
#include "picture/image_filters.h"
#include "player/windows/color_selector.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/menu_style.h"
#include "player/settings/qar_settings.h"
#include "player/main_window/stream_menus.h"
#include "player/common/theme_icons.h"
#include "subtitles/ass_track.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

// ShowInfoText passes this again at each start of the timer, since a report may have left the
// timer with another interval.
constexpr int kInfoTextMs = 2000;
constexpr int kDragPixels = 3;  // a press moves this far before the bar seeks at every move
constexpr TColor kPlayedZoneColor = 16628881;
constexpr int kDefaultFontSize = 36;
constexpr int kDefaultFontMargin = 62;
constexpr int kMinSidePanelWidth = 270;

// Sends the window's key presses through its key table before the focused control sees them.
class TShortCutFilter : public QObject {
 public:
  // The window is also the filter's parent, so the filter is deleted with it and Qt then drops it
  // from the application.
  explicit TShortCutFilter(TfrmMain* window) : QObject(window), FWindow(window) {}

 protected:
  // Installed on the application, this sees the events of other windows too, hence the Ours test.
  // True ends the event here, so a key that AppEvtShortCut has used never reaches the focused
  // control; false lets it go on as usual.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || !Ours(watched)) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    return FWindow->AppEvtShortCut(k->key(), k->modifiers());
  }

 private:
  // Widgets of this window (pop-up menus and dialogs are windows of their own), and windows
  // embedded in it (the OpenGL video), which get their keys without a widget in between. A
  // menu's or a dialog's window has this one only as its transient parent: its keys are its own.
  bool Ours(QObject* o) const {
    if (auto* w = qobject_cast<QWidget*>(o)) return w->window() == FWindow;
    auto* embedded = qobject_cast<QWindow*>(o);
    // The handle is null until the native window exists. The window's own handle is left out
    // because its keys go on to a widget: counting both would run one key press through the table
    // twice.
    const QWindow* top = FWindow->windowHandle();
    return embedded && top && embedded != top && top->isAncestorOf(embedded, QWindow::ExcludeTransients);
  }

  TfrmMain* FWindow;
};

// The result goes back through AppEvtShortCut to the key filter: with a missing or disabled action
// the key stays unused and passes on to the focused control.
bool TriggerIfEnabled(QAction* a) {
  if (!a || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

// A text subtitle stream takes the style; SSA and ASS streams keep their own.
void GiveTextStyle(const IMultimediaStreamPtr& stream, TTypeSettingEntry& style) {
  // Does nothing for an empty stream or one without an ASS track. Otherwise the style is written
  // out as text lines, and each line goes to the stream as one option.
  if (!stream || !stream->ass_track() || IsSsaCodec(stream->codec_id())) return;
  TStringList lines;
  style.ToOptions(lines);
  TFFOptions options;
  for (int i = 0; i < lines.Count(); ++i) options.add(lines[i]);
  stream->Setoptions(&options);
}

std::string PositionText(double position, double duration) {
  return SecondsToShortDurationString(float(position)) + "/" + SecondsToShortDurationString(float(duration));
}

}  // namespace

// The preview window as the seek bar sees it.
struct TfrmMain::TPreviewSeekTarget : TfrmMain::ISeekTarget {
  explicit TPreviewSeekTarget(TfrmMain& w) : W(w) {}
  EPlayerState State() override { return W.FPlayerStatus; }
  bool SeekAllowed() override { return W.FIsSeekAllowed; }
  bool Running() override { return W.FPW->Running(); }
  double Position() override { return W.FPW->PlayPosition(); }
  double Duration() override { return W.FPW->PlayDuration(); }
  void Seek(float seconds) override { W.SeekTo(seconds); }
  // Wider than SeekBusy: a request the engine has not started on yet (ssRequested) is pending but
  // not busy, and a newer one may still replace it. From ssNotified on, the engine drops new
  // requests.
  bool SeekPending() override { return W.FPW->SeekState() == ssRequested || SeekBusy(); }
  // From a request until it lands, the engine's position is the request's target; one it
  // dropped leaves the earlier target there, a step away.
  bool SeekTaken(double seconds) override { return std::abs(W.FPW->PlayPosition() - seconds) < 0.5; }
  bool SeekBusy() override {
    const TSeekState s = W.FPW->SeekState();
    return s == ssNotified || s == ssSuccess;
  }
  TfrmMain& W;
};

// Runs once per window, after the widgets in FUi exist. A second run would add another played zone
// to the seek bar and install a second key filter, so that one key press could act twice.
void TfrmMain::ConnectControls() {
  FDefaultSeekTarget = std::make_unique<TPreviewSeekTarget>(*this);
  // A target given at the start takes the preview's place. FSeekTarget is a plain pointer and owns
  // nothing: the default lives in FDefaultSeekTarget, and a given one must outlive its use here.
  FSeekTarget = FStart.SeekTarget ? FStart.SeekTarget : FDefaultSeekTarget.get();
  FSeekStepTimer = new QTimer(this);
  // The timer is set up here but not started. WheelSeek starts it when a step has not landed yet,
  // and SeekStepTick stops it.
  FSeekStepTimer->setInterval(20);
  connect(FSeekStepTimer, &QTimer::timeout, this, &TfrmMain::SeekStepTick);

  // The seek bar: the time as the cursor, the played part as a zone, the hint over the track.
  FUi.tbVpSeek->CursorKind = ECursorKind::ckText;
  FUi.tbVpSeek->CursorSize = 14;
  FUi.tbVpSeek->SetThickness(14);
  FUi.tbVpSeek->Padding().SetLeft(5);
  FUi.tbVpSeek->Padding().SetRight(5);
  FUi.tbVpSeek->HintData().AllowHoverHint = true;
  FUi.tbVpSeek->HintData().AllowCursorHint = false;
  FUi.tbVpSeek->HintData().AllowMarkHint = false;
  FUi.tbVpSeek->Marks().SetVisible(false);
  FUi.tbVpSeek->TrackBarMode = ETrackBarMode::tbmTrackBar;
  TZelTrackBarZone* played = FUi.tbVpSeek->TrackZones().Add();
  played->SetKind(ETrckSectionKind::tskRight);
  played->SetColor(kPlayedZoneColor);
  played->SetDrawKind(EtrckSectionDrawKind::tsdkInherited);
  played->SetVisible(true);
  FUi.tbVpSeek->OnGetText = [this](TZelTrackBar* bar, std::string& text) {
    text = CurrentNodePlayed().isValid() ? SecondsToShortDurationString(float(bar->Position()))
                                         : TranslateInCodeString("No media");
  };
  // Shows the time under the mouse pointer, not the time being played: the pointer's global place
  // is turned into the bar's own x and that into a time. In other hint modes both outputs stay
  // empty.
  FUi.tbVpSeek->OnHint = [this](TZelTrackBar* bar, EHintMode mode, std::string& caption,
                                std::vector<std::string>& lines, TPersistent*) {
    RecordBreadcrumb(hsSeek, "tbVpSeekHint");
    caption.clear();
    lines.clear();
    if (mode == EHintMode::vhmTrackBar)
      lines.push_back(SecondsToHMS(bar->PositionToTime(bar->mapFromGlobal(QCursor::pos()).x())));
  };
  FUi.tbVpSeek->OnMouseDown = [this](TZelTrackBar*, QMouseEvent* e) { tbVpSeekMouseDown(e); };
  FUi.tbVpSeek->OnMouseMove = [this](TZelTrackBar*, QMouseEvent* e) { tbVpSeekMouseMove(e); };
  FUi.tbVpSeek->OnMouseUp = [this](TZelTrackBar*, QMouseEvent*) { tbVpSeekMouseUp(); };
  // Wheel notches (or a touchpad's small deltas gathered into notches) seek by steps.
  FUi.tbVpSeek->OnMouseWheel = [this, steps = std::make_shared<TWheelSteps>()](TZelTrackBar*,
                                                                               QWheelEvent* e) {
    if (const int n = steps->Take(*e)) WheelSeek(n);
  };

  // The volume bar: the wheel over it moves nothing (the window's wheel handling does).
  FUi.tbVolume->OnPosChange = [this](TZelTrackBar*) { tbVolumeChange(); };
  FUi.tbVolume->OnUserPosChange = [this](TZelTrackBar*) { tbVolumeChange(); };
  FUi.tbVolume->OnHint = [](TZelTrackBar* bar, EHintMode mode, std::string&, std::vector<std::string>& lines,
                            TPersistent*) {
    if (mode != EHintMode::vhmCursor) return;
    lines.assign(1, std::to_string(std::lround(bar->Position())) + "%");
  };
  FUi.tbVolume->OnMouseWheel = [](TZelTrackBar*, QWheelEvent*) {};
  connect(FUi.btnMute, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnPngMuteVolumeClick");
    SetMuted(!FMuted);
  });

  FUi.TimerHidePreviewInfo = new QTimer(this);
  FUi.TimerHidePreviewInfo->setObjectName("TimerHidePreviewInfo");
  FUi.TimerHidePreviewInfo->setSingleShot(true);
  FUi.TimerHidePreviewInfo->setInterval(kInfoTextMs);
  // When the time is up, the label goes back to its standing text, FCurrentD3DLblText, and no
  // longer counts as showing a report.
  connect(FUi.TimerHidePreviewInfo, &QTimer::timeout, this, [this] {
    FReportShown = false;
    FUi.lblD3DInfo->setText(QString::fromStdString(FCurrentD3DLblText));
  });

  // Both functions take a count of steps, so the wheel handling can call either through one member
  // pointer. The setting is read here once; changing it later does not move the pointer by itself.
  FWheelFunction = FSettings->MouseWheelControls == mwcVolume ? &TfrmMain::WheelVolume : &TfrmMain::WheelSeek;
  ApplyMenuStyle(FUi.mainPopUpMenu);
  FShortCutFilter = new TShortCutFilter(this);
  // The filter sits on the application because a key event goes straight to the focused widget or
  // embedded window; a filter on the main window alone would not see it.
  qApp->installEventFilter(FShortCutFilter);
}

// ---- Seek bar --------------------------------------------------------------------------------

void TfrmMain::SeekShowsPosition(bool infoText) {
  // The bar's position is in seconds, so it goes to the seek target and into the label without
  // conversion. The mouse handlers call this after the bar has moved its cursor.
  const float target = float(FUi.tbVpSeek->Position());
  // The bar's own place replaces any step still on its way.
  FSeekStepTo = -1;
  // The step timer may still be running. With nothing deferred, its next ticks ask for no further
  // seek; they wait for this one to land and then stop the timer.
  FSeekStepDeferred = false;
  FSeekTarget->Seek(target);
  if (infoText) ShowInfoText(PositionText(target, FSeekTarget->Duration()));
}

void TfrmMain::tbVpSeekMouseDown(QMouseEvent* e) {
  RecordBreadcrumb(hsSeek, "tbVpSeekMouseDown");
  FIsSeekDragging = false;
  // Stays set from the press to the release, whereas WheelSeek sets it for the length of one call.
  FIsSeekInProgress = true;
  // The bar has already moved its cursor to the click.
  if (FSeekTarget->Running()) SeekShowsPosition(true);
  // The seek above answers a press of whichever button, but a drag needs the left one, so the
  // starting point is kept for that button alone.
  if (e->button() == Qt::LeftButton) {
    FMouseDownOriginalPos = e->position().toPoint();
    FLastMousePos = FMouseDownOriginalPos;
  }
}

void TfrmMain::tbVpSeekMouseMove(QMouseEvent* e) {
  RecordBreadcrumb(hsSeek, "tbVpSeekMouseMove");
  if (!(e->buttons() & Qt::LeftButton)) return;
  const QPoint p = e->position().toPoint();
  // A move event without a change of place would repeat the same seek.
  if (p == FLastMousePos) return;
  FLastMousePos = p;
  // Measured in a straight line from the press: from (100, 5) to (102, 7) is about 2.8 pixels and
  // does not count yet, to (103, 5) is 3 and does. Once begun, the drag lasts until the release,
  // even if the pointer comes back to where it started.
  if (!FIsSeekDragging &&
      std::hypot(p.x() - FMouseDownOriginalPos.x(), p.y() - FMouseDownOriginalPos.y()) >= kDragPixels)
    FIsSeekDragging = true;
  if (FIsSeekDragging && FSeekTarget->Running()) SeekShowsPosition(false);
}

// The release asks for no seek of its own: the press or the last move of the drag has already
// asked for that place.
void TfrmMain::tbVpSeekMouseUp() {
  RecordBreadcrumb(hsSeek, "tbVpSeekMouseUp");
  FIsSeekDragging = false;
  FIsSeekInProgress = false;
}

// Sends FSeekStepTo to the target and leaves in FSeekStepDeferred whether it must be sent again.
// WheelSeek calls it for a new step, SeekStepTick for one that had to wait.
void TfrmMain::AskSeekStep() {
  FSeekTarget->Seek(float(FSeekStepTo));
  // The engine may have started on the earlier request meanwhile: it then drops this one.
  FSeekStepDeferred = !FSeekTarget->SeekTaken(FSeekStepTo) && FSeekTarget->SeekBusy();
}

// Carries a wheel or key step to its end. The order matters: wait while the engine is busy, then
// send the deferred step, then wait for it to land, and only then forget the target. If playback
// has ended, every wait is skipped and the step is dropped.
void TfrmMain::SeekStepTick() {
  const EPlayerState state = FSeekTarget->State();
  const bool playing = state == psPlaying || state == psPaused;
  if (playing && FSeekTarget->SeekBusy()) return;
  if (playing && FSeekStepDeferred) AskSeekStep();
  // The engine got busy again between the test above and the request, so the next tick tries once
  // more.
  if (playing && FSeekStepDeferred) return;
  FSeekStepDeferred = false;
  // FSeekStepTo is kept while the seek is on its way, because WheelSeek adds further steps to it.
  if (playing && FSeekTarget->SeekPending()) return;
  FSeekStepTo = -1;
  FSeekStepTimer->stop();
}

// Serves the wheel and the left and right keys alike; positive steps go forward. With a SeekStep
// of 5, two notches back give -10 seconds.
void TfrmMain::WheelSeek(int steps) {
  RecordBreadcrumb(hsWheel, "WheelSeek");
  if (!FSeekTarget->SeekAllowed()) return;
  switch (FSeekTarget->State()) {
    case psStopped:
      // With nothing playing there is no seek to ask for; the bar just goes back to the start.
      FUi.tbVpSeek->SetPosition(0);
      break;
    case psPlaying:
    case psPaused: {
      const int seconds = steps * FSettings->SeekStep;
      DebugOut("Wheel seek " + std::to_string(seconds) + " seconds");
      FIsSeekInProgress = true;
      const double duration = FSeekTarget->Duration();
      // A step while the last one is still on its way goes on from where that one goes.
      const bool pending = FSeekStepTo >= 0 && (FSeekStepDeferred || FSeekTarget->SeekPending());
      // With steps of 5 seconds from 100, the first notch goes to 105. A second one, made before
      // that lands, goes to 110; counted from the position of an engine still busy with an older
      // seek, it could lose the first.
      const double from = pending ? FSeekStepTo : FSeekTarget->Position();
      // A negative duration counts as 0, since std::clamp needs an upper bound no lower than the
      // lower one. At 3 seconds, a step of -5 ends at 0.
      const double target = std::clamp(from + seconds, 0.0, std::max(duration, 0.0));
      FSeekStepTo = target;
      // A busy engine would drop the request, so it is not asked now: the step is marked as
      // deferred and SeekStepTick sends it later.
      FSeekStepDeferred = FSeekTarget->SeekBusy();
      if (!FSeekStepDeferred) AskSeekStep();
      // A seek that is already over needs no timer, and its target is forgotten at once so that
      // the next step counts from the real position.
      if (FSeekStepDeferred || FSeekTarget->SeekPending())
        FSeekStepTimer->start();
      else
        FSeekStepTo = -1;
      // Shows where the step is going, as the engine may not have got there yet.
      ShowInfoText(PositionText(target, duration));
      FIsSeekInProgress = false;
      break;
    }
    case psReady:
      break;
  }
}

// ---- Volume ----------------------------------------------------------------------------------

bool TfrmMain::SetVolume(double volume) {
  // The engine's gain does up to 100 %; beyond it the compressor lifts quiet passages, and
  // never a peak past full scale.
  const double gain = volume > 100 ? 1.0 : std::max(volume, 0.0) / 100.0;
  // Tells the caller whether the audio engine took the gain: false when it is of another type. The
  // compressor below is set either way.
  bool set = false;
  if (auto* engine = dynamic_cast<TMCIAudioPreviewEngine*>(&FPW->AudioEngine())) {
    engine->SetVolume(gain);
    set = true;
  }
  if (Tcompressor_filter* c = FAudioFilterChain->Compressor()) {
    if (volume > 100) {
      c->SetEnabled(true);
      // At a volume of 150 the gain stays at 1.0 and the knot is 150 - 100 + 45 = 95; at 101 it is
      // 46.
      FAudioFilterChain->SetKnots({volume - 100 + 45});
    } else {
      // Needed when the volume comes back from a boost, or is muted during one: otherwise the
      // compressor would go on lifting quiet passages.
      c->SetEnabled(false);
    }
  }
  return set;
}

void TfrmMain::tbVolumeChange() {
  RecordBreadcrumb(hsFormMethods, "tbVolumeChange");
  if (Destroyed()) return;
  const double position = FUi.tbVolume->Position();
  // Moving the bar ends a mute, whatever place it moves to.
  FMuted = false;
  SetVolume(position);
  // The rounded value serves the message alone; SetVolume has had the exact one. A position of 125
  // is shown as 100 with a boost of 25, while 100.4 rounds to 100 and is shown without a boost.
  const long a = std::lround(position);
  if (position != 0) {
    FUi.btnMute->setIcon(ThemeIcon("audio-volume-high-symbolic"));
    if (a > 100)
      ShowInfoText(FormatNamed(TranslateInCodeString("{vol, boost}Volume: {vol}% + {boost}% boost"),
                               {"100", std::to_string(a - 100)}));
    else
      ShowInfoText(FormatNamed(TranslateInCodeString("{val}Volume: {val}%"), {std::to_string(a)}));
  } else {
    FUi.btnMute->setIcon(ThemeIcon("audio-volume-muted-symbolic"));
    ShowInfoText(TranslateInCodeString("Mute"));
  }
  FUi.btnMute->update();
}

// The bar keeps its place during a mute, and unmuting takes the volume from there. Moving the bar
// here instead would lose that place and, through tbVolumeChange, clear FMuted again.
void TfrmMain::SetMuted(bool muted) {
  RecordBreadcrumb(hsActionExecute, "actMuteVolumeExecute");
  FMuted = muted;
  SetVolume(muted ? 0 : FUi.tbVolume->Position());
  FUi.btnMute->setIcon(ThemeIcon(muted ? "audio-volume-muted-symbolic" : "audio-volume-high-symbolic"));
  FUi.btnMute->update();
  if (muted) ShowInfoText(TranslateInCodeString("Mute"));
}

void TfrmMain::WheelVolume(int steps) {
  RecordBreadcrumb(hsWheel, "WheelVolume");
  // The sign is the reverse of WheelSeek's: negative steps raise the volume, which is why the Up
  // key passes -1. From 50 with a VolumeStep of 5, that gives 55. The change handler of the bar
  // then sets the engine, the icon and the label.
  FUi.tbVolume->SetPosition(std::clamp(FUi.tbVolume->Position() - steps * FSettings->VolumeStep,
                                       FUi.tbVolume->Min(), FUi.tbVolume->Max()));
}

int TfrmMain::PanelLeftCanResize(int newWidth, bool rolling) const {
  if (rolling) return newWidth;
  // The minimum is applied last and so wins over the half-window limit. In a window 1000 wide, 600
  // becomes 500 and 100 becomes 270; in one 400 wide, the result is 270 although half is 200. A
  // rolling panel skips both limits.
  return std::max(std::min(newWidth, width() / 2), kMinSidePanelWidth);
}

// ---- Quick controls --------------------------------------------------------------------------

void TfrmMain::PictureSliderChange(EPictureSlider slider, double value) {
  RecordBreadcrumb(hsFormMethods, "PictureSliderPosChange");
  // While the window is being set up, slider changes do not reach the filter.
  if (FInitialising) return;
  Tequalizer_filter* eq = FZelFilterChain->equalize();
  if (!eq) return;
  switch (slider) {
    case eqBrightness:
      eq->Setbrightness(value);
      break;
    case eqContrast:
      eq->Setcontrast(value);
      break;
    case eqGamma:
      eq->Setgamma(value);
      break;
    case eqSaturation:
      eq->Setsaturation(value);
      break;
  }
  // A still picture shows the change at once.
  if (FPW->Paused()) FPW->Invalidate();
}

void TfrmMain::SetWorkingTs(const TTypeSettingEntry& style) {
  // Compares addresses, not contents. Passing *FWorkingTs itself does nothing, not even for the
  // stream, so a caller must change a copy and pass that, as the two step methods below do.
  if (&style == FWorkingTs.get()) return;
  FWorkingTs->Assign(style);
  // The subtitle stream now in use takes the new style at once; AddStreamEntry gives it to streams
  // listed later.
  GiveTextStyle(FCurrentPgStream, *FWorkingTs);
}

void TfrmMain::RefreshSubtitleControls() {
  RecordBreadcrumb(hsFormMethods, "RefreshSubtitleControls");
  auto* panel = findChild<QWidget*>("pnlPgSettings");
  // With such a track the panel is switched off and its boxes keep what they last showed. Without
  // a current subtitle stream the panel stays usable and shows the working style.
  if (FCurrentPgStream && FCurrentPgStream->ass_track() && FCurrentPgStream->ass_track()->own_styles() != 1) {
    if (panel) panel->setEnabled(false);
    return;
  }
  if (panel) panel->setEnabled(true);
  // Set while the boxes are filled by code, so that this can be told from the user's own edits. It
  // must be cleared again below; there is no return in between.
  FValueChanging = true;
  if (auto* name = findChild<QComboBox*>("cbbFontName")) {
    const int i = name->findText(QString::fromStdString(FWorkingTs->Font()->name()), Qt::MatchExactly);
    // A font missing from the list gives -1, and the box then keeps its present entry instead of
    // going blank.
    if (i >= 0) name->setCurrentIndex(i);
  }
  if (auto* colour = findChild<TColorSelector*>("clrbxFontColor")) {
    const TBGRA c = FWorkingTs->TextColor();
    colour->SetColor(QColor(c.R, c.G, c.B));
  }
  if (auto* size = findChild<QLineEdit*>("edtFontSize"))
    size->setText(QString::number(std::lround(FWorkingTs->Font()->size())));
  if (auto* margin = findChild<QLineEdit*>("edtFontMargin"))
    margin->setText(QString::number(FWorkingTs->VertMargin()));
  FValueChanging = false;
}

void TfrmMain::StepSubtitleSize(QLineEdit* box, int delta) {
  RecordBreadcrumb(hsButtons, "spBtnFontSizeClick");
  const int size = StepBoxValue(box->text().toStdString(), kDefaultFontSize, delta);
  box->setText(QString::number(size));
  // A copy is changed, not FWorkingTs itself: SetWorkingTs ignores its own object, and the stream
  // would never get the new size.
  TTypeSettingEntry style;
  style.Assign(*FWorkingTs);
  style.Font()->Setsize(size);
  SetWorkingTs(style);
}

void TfrmMain::StepSubtitleMargin(QLineEdit* box, int delta) {
  RecordBreadcrumb(hsButtons, "spBtnFontMarginClick");
  // The style holds the margin in 16 unsigned bits. Without the limits, a result of -2 would turn
  // into 65534 in the cast below.
  const int margin = std::clamp(StepBoxValue(box->text().toStdString(), kDefaultFontMargin, delta), 0, 65535);
  box->setText(QString::number(margin));
  TTypeSettingEntry style;
  style.Assign(*FWorkingTs);
  style.SetVertMargin(uint16_t(margin));
  SetWorkingTs(style);
}

// ---- Keyboard shortcuts ----------------------------------------------------------------------

bool TfrmMain::AppEvtShortCut(int key, Qt::KeyboardModifiers modifiers) {
  // True means the key is used up, false that the focused control gets it. Keys whose action is
  // disabled, or that the tree or a text box needs, therefore return false.
  RecordBreadcrumb(hsFormMethods, "AppEvtShortCut");
  const QWidget* focus = QApplication::focusWidget();
  // Focus on a child of the tree, such as an editor inside it, counts as the tree's own. Page and
  // arrow keys then stay with the list.
  const bool treeFocused = FUi.vtV2SorterResult && focus &&
                           (focus == FUi.vtV2SorterResult || FUi.vtV2SorterResult->isAncestorOf(focus));
  const bool ctrl = modifiers & Qt::ControlModifier;
  // A text box keeps the keys that edit its text.
  const bool textFocused =
      qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
      (qobject_cast<const QComboBox*>(focus) && static_cast<const QComboBox*>(focus)->isEditable());
  // Just these keys are held back; Escape, Ctrl+F and the media keys still work while a text box
  // has the focus.
  if (textFocused && (key == Qt::Key_Space || key == Qt::Key_Left || key == Qt::Key_Right ||
                      key == Qt::Key_Up || key == Qt::Key_Down))
    return false;
  switch (key) {
    case Qt::Key_Escape:
      // Outside full screen, Escape is left to the focused control.
      return FIsFullScreen && TriggerIfEnabled(FUi.actToggleFullScreen);
    case Qt::Key_Space:
      return TriggerIfEnabled(FUi.actMainButtonClick);
    case Qt::Key_PageUp:
      if (treeFocused) return false;
      PlayPrevious();
      return true;
    case Qt::Key_PageDown:
      if (treeFocused) return false;
      PlayNext();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (treeFocused) return false;
      WheelSeek(key == Qt::Key_Left ? -1 : 1);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (treeFocused) return false;
      WheelVolume(key == Qt::Key_Up ? -1 : 1);
      return true;
    case Qt::Key_F:
      // Without Ctrl the letter is not taken, so it can still be typed.
      return ctrl && TriggerIfEnabled(FUi.actToggleFullScreen);
    case Qt::Key_L:
      return ctrl && TriggerIfEnabled(FUi.actShowSidePanel);
    case Qt::Key_MediaNext:
      // The media keys follow the state of the toolbar's actions: while the action is disabled,
      // the key is passed on unused.
      if (!FUi.actToolBarNext->isEnabled()) return false;
      PlayNext();
      return true;
    case Qt::Key_MediaPrevious:
      if (!FUi.actToolBarPrevious->isEnabled()) return false;
      PlayPrevious();
      return true;
    case Qt::Key_MediaTogglePlayPause:
      return TriggerIfEnabled(FUi.actSwitchPlayPauseStatus);
    default:
      return false;
  }
}

// ---- Information label -----------------------------------------------------------------------

void TfrmMain::ShowInfoText(const std::string& text) {
  // Nothing before the window first shows (the controls take their settings then).
  if (Destroyed() || !FShown) return;
  // A new text replaces the one on show and gets the full time for itself; a timer left running
  // from the earlier text would take it away too soon.
  FUi.TimerHidePreviewInfo->stop();
  FReportShown = false;
  FUi.lblD3DInfo->setText(QString::fromStdString(text));
  // Its own time, whatever a report shown before took (ReportLoadFailure).
  FUi.TimerHidePreviewInfo->start(kInfoTextMs);
}

// ---- Stream menus ----------------------------------------------------------------------------

QMenu* TfrmMain::StreamMenu(const char* name) const {
  // Null until the menus are built or when the name is unknown, so the callers test the result.
  return FUi.mainPopUpMenu->findChild<QMenu*>(QLatin1String(name));
}

namespace {

// The " Disable" entry of a stream menu: the first one with that name.
QAction* DisableEntry(QMenu* menu, const char* name) {
  for (QAction* a : menu->actions())
    if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

// Leaves the first `fixed` entries as they are, the " Disable" one among them, so callers set that
// tick themselves. With `fixed` at 2 and five entries, numbers 2 to 4 are set. At most the entries
// carrying the chosen tag end up ticked.
void CheckByTag(QMenu* menu, int fixed, uint16_t chosen) {
  const QList<QAction*> entries = menu->actions();
  for (int i = fixed; i < entries.size(); ++i)
    entries[i]->setChecked(entries[i]->data().toLongLong() == chosen);
}

}  // namespace

void TfrmMain::ClearStreamMenus() {
  RecordBreadcrumb(hsStreams, "ClearStreamMenus");
  // Tags start over for each media; AddStreamEntry moves the number on by one for every entry it
  // adds.
  FStreamTagNumber = kFirstStreamTag;
  FSelectedVideoStream = FSelectedAudioStream = FSelectedPgStream = kNoStreamTag;
  FCurrentPgStream.reset();
  const std::pair<const char*, int> menus[] = {{"mnVideostream", kFixedVideoEntries},
                                               {"mnAudioTrack", kFixedAudioEntries},
                                               {"mnSubtitleStreams", kFixedSubtitleEntries}};
  for (auto [name, fixed] : menus) {
    QMenu* menu = StreamMenu(name);
    if (!menu) continue;
    // This list is a copy, so taking entries out of the menu does not shift the indexes of the
    // loop below.
    const QList<QAction*> entries = menu->actions();
    for (int i = fixed; i < entries.size(); ++i) {
      menu->removeAction(entries[i]);
      delete entries[i];
    }
    // The menu is asked again because the copy above still holds the deleted entries. What is left
    // are the fixed ones.
    for (QAction* a : menu->actions()) a->setChecked(false);
  }
}

// Rebuilds the three stream menus for a media and tells whether it has an attachment. Without a
// media it returns false and leaves the menus as they were.
bool TfrmMain::BuildStreamMenus(const IMultimediaFilePtr& media) {
  RecordBreadcrumb(hsStreams, "BuildStreamMenus");
  if (!media) return false;
  // Menus built with the window's first showing; a media may start before it in tests.
  if (!StreamMenu("mnAudioTrack")) BuildMainMenu();
  // Must come before the choices are stored below, since it resets them, and before entries are
  // added, since it restarts the tags and removes the last media's entries.
  ClearStreamMenus();
  const TqarSettings& s = *FSettings;
  const TStreamMenus built = BuildStreamEntries(
      media->streams()->items(), {s.PreferedAudioLanguage, s.BackupAudioLanguage, s.PreferedSttLanguage,
                                  s.BackupSttLanguage, FPlayerMode == vkPlaylist});
  FSelectedVideoStream = built.Choice.Video;
  FSelectedAudioStream = built.Choice.Audio;
  FSelectedPgStream = built.Choice.Subtitle;

  QMenu* video = StreamMenu("mnVideostream");
  QMenu* audio = StreamMenu("mnAudioTrack");
  QMenu* subtitles = StreamMenu("mnSubtitleStreams");
  // The choices are already stored by now, and the caller still gets its answer about attachments.
  if (!video || !audio || !subtitles) return built.HasAttachment;
  // The " Disable" entries take the stream menus' drawing and click handling.
  const std::tuple<QMenu*, const char*, AVMediaType, bool> disables[] = {
      {video, "mnDisableVideo", AVMEDIA_TYPE_VIDEO, false},
      {audio, "mnDisableAudio", AVMEDIA_TYPE_AUDIO, true},
      {subtitles, "mnDisableSubttle", AVMEDIA_TYPE_SUBTITLE, true}};
  for (auto [menu, name, kind, highlight] : disables) {
    QAction* d = DisableEntry(menu, name);
    // These entries survive ClearStreamMenus, so they come by here again with every media. The
    // property marks those already set up; without it each media would add one more connection,
    // and one click would run the handler several times.
    if (!d || d->property("zelStreamEntry").toBool()) continue;
    d->setCheckable(true);
    d->setEnabled(true);
    // Tag 0 stands for no stream: the click handlers match it with none and so deselect every
    // stream of the kind.
    d->setData(0);
    d->setProperty("zelStreamEntry", true);
    d->setProperty("zelHighlight", highlight);
    // A copy: clang 14 cannot capture a structured binding.
    const AVMediaType streamKind = kind;
    connect(d, &QAction::triggered, this, [this, d, streamKind] {
      streamKind == AVMEDIA_TYPE_SUBTITLE ? SubtitleEntryClick(d) : StreamEntryClick(d, streamKind);
    });
  }

  for (const TStreamMenuEntry& e : built.Entries) {
    QMenu* menu = e.Kind == AVMEDIA_TYPE_VIDEO ? video : e.Kind == AVMEDIA_TYPE_AUDIO ? audio : subtitles;
    AddStreamEntry(menu, e);
  }
  CheckByTag(video, kFixedVideoEntries, FSelectedVideoStream);
  CheckByTag(audio, kFixedAudioEntries, FSelectedAudioStream);
  CheckByTag(subtitles, kFixedSubtitleEntries, FSelectedPgStream);
  // CheckByTag does not reach the fixed entries, so their ticks are cleared here.
  for (QAction* d : {DisableEntry(video, "mnDisableVideo"), DisableEntry(audio, "mnDisableAudio")})
    if (d) d->setChecked(false);
  return built.HasAttachment;
}

// Moves the tick and nothing more: it neither selects a stream nor changes the FSelected fields.
void TfrmMain::CheckStreamEntry(AVMediaType kind, intptr_t tag) {
  const char* menuName = kind == AVMEDIA_TYPE_VIDEO   ? "mnVideostream"
                         : kind == AVMEDIA_TYPE_AUDIO ? "mnAudioTrack"
                                                      : "mnSubtitleStreams";
  QMenu* menu = StreamMenu(menuName);
  if (!menu) return;
  const int fixed = kind == AVMEDIA_TYPE_VIDEO   ? kFixedVideoEntries
                    : kind == AVMEDIA_TYPE_AUDIO ? kFixedAudioEntries
                                                 : kFixedSubtitleEntries;
  // Tags are kept in 16 bits, and a larger one would be cut: 65537 would be looked for as 1.
  CheckByTag(menu, fixed, uint16_t(tag));
  const char* disable = kind == AVMEDIA_TYPE_VIDEO   ? "mnDisableVideo"
                        : kind == AVMEDIA_TYPE_AUDIO ? "mnDisableAudio"
                                                     : "mnDisableSubttle";
  if (QAction* d = DisableEntry(menu, disable)) d->setChecked(false);
}

void TfrmMain::AddStreamEntry(QMenu* menu, const TStreamMenuEntry& e) {
  // No mnemonics: a stream's description is shown as it is.
  auto* a = new QAction(QString::fromStdString(e.Caption).replace("&", "&&"), menu);
  // The click handlers read this tag back to find the stream, so it must equal the stream's own
  // Tag().
  a->setData(qlonglong(e.Tag));
  a->setCheckable(true);
  a->setProperty("zelStreamEntry", true);
  // A negative Picture means that the entry has none.
  a->setProperty("zelHighlight", e.Picture >= 0);
  if (e.Picture >= 0) a->setProperty("zelPicture", QString::fromStdString(LanguagePicturePath(e.Picture)));
  // Copied because the handler runs long after this call, when the entry behind the reference may
  // be gone.
  const AVMediaType kind = e.Kind;
  connect(a, &QAction::triggered, this, [this, a, kind] {
    kind == AVMEDIA_TYPE_SUBTITLE ? SubtitleEntryClick(a) : StreamEntryClick(a, kind);
  });
  menu->addAction(a);
  // Keeps the number at the next free tag, which AddSubtitleEntries hands on for streams that
  // arrive later.
  ++FStreamTagNumber;
  // Text subtitles other than SSA and ASS take the working style.
  if (e.Kind == AVMEDIA_TYPE_SUBTITLE) GiveTextStyle(e.Stream, *FWorkingTs);
}

void TfrmMain::AddSubtitleEntries(const IMultimediaFilePtr& media) {
  RecordBreadcrumb(hsStreams, "AddSubtitleEntries");
  QMenu* subtitles = StreamMenu("mnSubtitleStreams");
  if (!media || !subtitles) return;
  // The last argument is the count of subtitle streams already listed: seven entries of which two
  // are fixed would give 5.
  const std::vector<TStreamMenuEntry> added = AddedSubtitleEntries(
      media->streams()->items(), FStreamTagNumber, int(subtitles->actions().size()) - kFixedSubtitleEntries);
  if (added.empty()) return;
  for (const TStreamMenuEntry& e : added) AddStreamEntry(subtitles, e);
  // The file the user just added is what they want to see.
  FSelectedPgStream = uint16_t(added.back().Tag);
  // Comes after the entries are added, so that it ticks the new one and clears the tick of the one
  // used before.
  CheckByTag(subtitles, kFixedSubtitleEntries, FSelectedPgStream);
  if (QAction* d = DisableEntry(subtitles, "mnDisableSubttle")) d->setChecked(false);
}

void TfrmMain::StreamEntryClick(QAction* entry, AVMediaType kind) {
  RecordBreadcrumb(hsStreams, kind == AVMEDIA_TYPE_VIDEO ? "mnVideostreamClick" : "mnAudioTrackClick");
  QMenu* menu = StreamMenu(kind == AVMEDIA_TYPE_VIDEO ? "mnVideostream" : "mnAudioTrack");
  if (!menu) return;
  // Qt has already toggled the clicked entry, so all ticks are cleared first and the right one is
  // set below.
  for (QAction* a : menu->actions()) a->setChecked(false);
  const intptr_t tag = entry->data().toLongLong();
  uint16_t& chosen = kind == AVMEDIA_TYPE_VIDEO ? FSelectedVideoStream : FSelectedAudioStream;
  bool matched = false;
  for (const IMultimediaStreamPtr& s : FPW->streams()->items()) {
    if (s->codec_type() != kind) continue;
    // The test for 0 keeps the " Disable" entry from matching a stream whose own tag is 0.
    if (s->Tag() == tag && tag != 0) {
      s->Setselected(true);
      chosen = uint16_t(tag);
      matched = true;
    } else {
      s->Setselected(false);
    }
  }
  if (matched) {
    entry->setChecked(true);
    // AddStreamEntry doubled each "&" for the menu; this undoes it, so that "R&&B" is shown as
    // "R&B" in the label.
    ShowInfoText(
        FormatNamed(TranslateInCodeString(kind == AVMEDIA_TYPE_VIDEO ? "{txt}Switching video stream to: {txt}"
                                                                     : "{txt}Switching sound to: {txt}"),
                    {entry->text().replace("&&", "&").toStdString()}));
  } else {
    // Reached through " Disable", and also when no stream of this kind carries the tag. Every
    // stream of the kind has been deselected by then.
    chosen = kNoStreamTag;
    ShowInfoText(TranslateInCodeString(kind == AVMEDIA_TYPE_VIDEO ? "Disabling video" : "Disabling audio"));
    if (QAction* d = DisableEntry(menu, kind == AVMEDIA_TYPE_VIDEO ? "mnDisableVideo" : "mnDisableAudio"))
      d->setChecked(true);
  }
}

void TfrmMain::SubtitleEntryClick(QAction* entry) {
  RecordBreadcrumb(hsStreams, "mnSubtitleStreamsClick");
  QMenu* menu = StreamMenu("mnSubtitleStreams");
  if (!menu) return;
  for (QAction* a : menu->actions()) a->setChecked(false);
  // Unlike in StreamEntryClick, the tick and the message go to the clicked entry before the
  // streams are searched, and " Disable" is announced by its own caption.
  entry->setChecked(true);
  ShowInfoText(FormatNamed(TranslateInCodeString("{txt}Switching subtitles to: {txt}"),
                           {entry->text().replace("&&", "&").toStdString()}));
  const intptr_t tag = entry->data().toLongLong();
  FSelectedPgStream = tag == 0 ? kNoStreamTag : uint16_t(tag);
  // Dropped first, so that after " Disable" no stream is left for SetWorkingTs to restyle. The
  // loop below sets it to the stream that matches.
  FCurrentPgStream.reset();
  for (const IMultimediaStreamPtr& s : FPW->streams()->items()) {
    if (s->codec_type() != AVMEDIA_TYPE_SUBTITLE) continue;
    const bool match = tag != 0 && s->Tag() == tag;
    s->Setselected(match);
    if (match) FCurrentPgStream = s;
  }
}

}  // namespace zel
