#include "player/main_window/frm_main.h"

#include "player/desktop/audio_file.h"
#include "player/desktop/mpris_service.h"
#include "player/main_window/central_button.h"
#include "player/update/tray_updater.h"
#include "player/windows/frm_lesser_type_settings.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <xcb/xcb.h>

#include "audio/gp_audio_filter.h"
#include "build_info.h"
#include "engine/base_zel_preview_window.h"
#include "engine/mci_audio_preview_engine.h"
#include "foundation/localiser.h"
#include "foundation/product_info.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/string_list.h"
#include "foundation/special_path.h"
#include "foundation/termination_request.h"
#include "foundation/various_utils.h"
#include "media/cuda_gpus.h"
#include "media/cuda_video_decoder.h"
#include "picture/image_filters.h"
#include "platform/qt/qt_localisable_component.h"
#include "platform/qt/qt_name_filter.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/common/theme_icons.h"
#include "player/desktop/cmd_line.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/video_engine_choice.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_playlist_file.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_about.h"
#include "player/windows/frm_settings.h"
#include "player/windows/frm_wait.h"
#include "subtitles/type_setting_list.h"
#include "widgets/generic_dialog.h"
#include "widgets/modal_windows.h"
#include "widgets/screen_room.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

constexpr const char* kAppTitle = "Zel Media Player";
// A failure report is a sentence to read, not a passing note: the info label keeps it longer.
constexpr int kReportTextMs = 8000;

// Edge of a square tool button's icon: the text height, so the bars follow the UI font.
int IconEdge(const QFontMetrics& fm) {
  return std::max(16, (fm.height() + 3) / 4 * 4);
}

// Room at both ends for the round cursor at the first and last values.
void PadEnds(TZelTrackBar* bar) {
  bar->Padding().SetLeft(bar->CursorSize / 2 + 2);
  bar->Padding().SetRight(bar->CursorSize / 2 + 2);
}

QToolButton* ToolButton(QWidget* parent, const char* name, const char* icon, const char* tip, int edge) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(ThemeIcon(icon));
  b->setIconSize(QSize(edge, edge));
  b->setToolTip(QString::fromUtf8(tip));
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

std::string UpperExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return ext;
}

// The media entries of the command line, each made whole against the process's working folder,
// the folder the user typed them in: the playlist and the last files keep them as given here.
std::vector<std::string> CommandLineMedia(const std::vector<std::string>& arguments) {
  const std::string folder = QDir::currentPath().toStdString();
  std::vector<std::string> media;
  for (const std::string& a : arguments)
    if (!IsSwitch(a)) media.push_back(WholeCommandLinePath(a, folder));
  return media;
}

}  // namespace

const std::array<TExceptionRow, hsUnknown + 1>& ExceptionTable() {
  using A = EExceptionAction;
  static const std::array<TExceptionRow, hsUnknown + 1> table = {{
      {hsWheel, "Wheel raised an exception:", LK_ERROR, A::None},
      {hsActionUpdate, "Action update raised an exception:", LK_ERROR, A::None},
      {hsActionExecute, "Action execution raised an exception:", LK_ERROR, A::None},
      {hsFormMethods, "Application raised an exception", LK_ERROR, A::ClearPlaylist},
      {hsMessages, "Exception while handling messages", LK_ERROR, A::None},
      {hsButtons, "Button raised an exception", LK_ERROR, A::None},
      {hsToolBar, "Toolbar raised an exception", LK_ERROR, A::None},
      {hsDragAndDrop, "Drag & drop raised an exception", LK_ERROR, A::None},
      {hsProgressForm, "Progress logging raised an exception", LK_ERROR, A::None},
      {hsPreviewMethods, "Preview raised an exception", LK_CRITICAL, A::None},
      {hsSeek, "Exception while seeking", LK_ERROR, A::None},
      {hsLoadMethods, "Loading raised an exception", LK_ERROR, A::None},
      {hsLaunchMethods, nullptr, LK_ERROR, A::LaunchFailed},
      {hsStreams, "Raised an exception while parsing streams", LK_ERROR, A::StopError},
      {hsVirtualTree, "Menu/Playlist raised an exception", LK_CRITICAL, A::Catastrophic},
      {hsRandom, "Random playback raised an exception", LK_ERROR, A::StopRandom},
      {hsAnimations, "Animations raised an exception", LK_ERROR, A::None},
      {hsUnknown, "Unknown exception", LK_ERROR, A::ClearPlaylist},
  }};
  return table;
}

TfrmMain::TfrmMain(TMainWindowStart Start) : FStart(std::move(Start)) {
  setObjectName("frmMain");
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // A load held by hand ends without telling the half-destroyed window.
  FLoad.OnRunsChanged = nullptr;
  FLoad.OnServe = nullptr;
  FHeldLoad.reset();
  if (!Destroyed()) FormDestroy();
  // The application-wide filters call into the window: they go before it is half destroyed.
  delete findChild<QObject*>("zelWindowEventFilter", Qt::FindDirectChildrenOnly);
  delete FShortCutFilter;
  FShortCutFilter = nullptr;
}

TLocalisableComponentPtr TfrmMain::LocalisableForm() {
  return zel::LocalisableForm(this);
}

void TfrmMain::RecordBreadcrumb(EHmiSection Section, const std::string& Description) {
  // The window's record of its last handlers, read by the exception handler: written on the
  // user-interface thread alone.
  ZEL_ASSERT(QThread::currentThread() == thread(), "RecordBreadcrumb called off the user-interface thread");
  FSecondToLastMethod = FLastMethod;
  FLastMethod = {Section, Description};
}

int TfrmMain::OutputChannels() const {
  switch (FSettings->AudioChannelMode) {
    case ACM_MONO:
      return 1;
    case ACM_STEREO:
      return 2;
    default:
      return 6;
  }
}

void TfrmMain::FormCreate() {
  RecordBreadcrumb(hsFormMethods, "FormCreate");
  FIsLaunching = true;

  // Settings: whatever was stored, these four always start at their fixed values.
  FSettings = std::make_unique<TqarSettings>();
  FIsFirstTimer = FSettings->IsFirstTimer();
  try {
    FSettings->LoadFromRegistry();
  } catch (const std::exception& e) {
    AddLogException(e);
    FSettings->SetDefaults();
  }
  FSettings->AnimationSpeed = 200;
  FSettings->FadeStayTime = 2;
  FSettings->VolumeStep = 5;
  FSettings->RollOutThreshold = 50;
  // The one media file of the command line opens while the window builds.
  {
    // Looked at on the open's thread, the window building meanwhile: the file may lie on a
    // share that does not answer.
    const std::vector<std::string> files = CommandLineMedia(FStart.Arguments);
    if (files.size() == 1 && default_extension_filter().Matches(files[0], {EXT_VIDEO, EXT_AUDIO}, nullptr))
      FOpenAhead.Start(files[0], DecoderThreadCount(FSettings->UseMultiProcessor),
                       TPlayedWith::FoundBeside({}), true);
  }

  // The working text style: the default one, else the first.
  FWorkingTs = std::make_unique<TTypeSettingEntry>();
  TTypeSettingList& styles = FSettings->TypeSettings();
  const TTypeSettingEntry* source = nullptr;
  for (int i = 0; i < styles.Count() && !source; ++i)
    if (styles.GetSettings(i)->Default_style()) source = styles.GetSettings(i);
  if (!source && styles.Count() > 0) source = styles.GetSettings(0);
  if (source) FWorkingTs->Assign(*source);

  FCriticalSection = std::make_unique<std::recursive_mutex>();
  FZelFilterChain = std::make_unique<TZidoreDeImageFilter>();
  FAudioFilterChain = std::make_unique<TGpAudioFilter>();
  FAudioFilterChain->SetOutputChannels(OutputChannels());

  FPW = std::make_unique<TBaseZelPreviewWindow>(UiDispatcher(), FStart.PulseClock);
  std::shared_ptr<IUiDispatcher> coverDispatcher = UiDispatcher();
  if (!coverDispatcher) coverDispatcher = std::make_shared<TQtUiDispatcher>();
  FCoverLoader = std::make_unique<TCoverPictureLoader>(coverDispatcher);
  FTagReader = std::make_unique<TItemTagReader>(
      std::move(coverDispatcher), [this](const std::vector<TqarSimplePlayItem*>& items) { TagsCame(items); });
  FPW->SetCache_duration(2.0f);
  FPW->SetReal_time(true);
  FPW->Setvideo_scale(FSettings->ScaleMode);
  FPW->Setpad_color(clBlack);
  // Stopped, ended or failed: the logo's place on black, letter-boxed.
  FPW->logo().Setshow_on_stop(true);
  FPW->logo().Setshow_on_end(true);
  FPW->logo().Setshow_on_error(true);
  FPW->logo().SetScale_Mode(smLetterBox);
  FPW->logo().Setfill_color(clBlack);
  // The sound device plays for AUDIO_ENGINE_MCI only; no engine asked for means no sound, and no
  // sound clock running beside the engine's own.
  FPW->SetAudioEngineFactory(CreateAudioEngine);
  FPW->Setaudio_engine(AUDIO_ENGINE_MCI);
  FDlgMgr = std::make_unique<TZELDialogManager>();
  DeclareMainWindowDialogs(*FDlgMgr);
  FUpdater = std::make_unique<TZELTrayUpdater>(this);
  FUpdater->OnLeaveFullScreen = [this] {
    if (FIsFullScreen) SetFullScreen(false);
  };
  FEventSounds = std::make_unique<TAudioFile>();
  ConnectEventSounds(*FSettings, *FEventSounds);
  // The text style editor: made on first use as the window's own, reused by its openers. Not
  // built here: the start and the first picture do not wait for it.
  SetStyleEditorOwner(this);

  BuildLayout();
  BuildFadesAndModes();
  CreateActions();
  BuildSideBarButtons();
  ConnectPreviewEvents();

  FInitialising = true;
  FSettings->PutToComp(this);
  FInitialising = false;
  if (Tequalizer_filter* eq = FZelFilterChain->equalize()) {
    eq->Setcontrast(FSettings->Contrast);
    eq->Setbrightness(FSettings->Brightness);
    eq->Setsaturation(FSettings->Saturation);
    eq->Setgamma(FSettings->Gamma);
  }
  ApplyLeastSize();

  TStringList conf;
  FSettings->GetConfAsStrings(conf);
  for (int i = 0; i < conf.Count(); ++i) AddLogFormatted(LK_VERBOSE, "Configuration - %s", {conf[i]});

  FIsRolled = true;
  ApplySettings(false);
  // The clean mode is a borderless window with the top bar's own caption buttons.
  setWindowFlag(Qt::FramelessWindowHint, FSettings->UiMode == uimClean);
  FSettings->PanelTimeHeight = 76;
  FIsCommandLineActive = false;

  FAppName = kAppTitle;
  setWindowTitle(QString::fromStdString(FAppName));
  setWindowIcon(ThemeIcon("applications-multimedia-symbolic"));
  if (TZELProduct* p = RunningSoftwareInformation()) {
    FDlgMgr->ApplicationRegistryPath = p->RegistryPath(false, false);
    FVersionString = p->FileVersion;
  } else {
    FDlgMgr->ApplicationRegistryPath = FSettings->FullRegistryPath();
  }
  FCmdLine = std::make_unique<TCmdLine>(FStart.Arguments);
  FPlayerStatus = psStopped;
  FCurrentD3DLblText = FAppName;
  FUi.tbVolume->SetPosition(std::min<uint32_t>(FSettings->Volume, 100));
  ConnectLoadState();
  // Resume points of earlier runs; points at the very start are worth nothing.
  FResume.LoadFromIni(AppDataPath());
  FResume.DeleteZeroPositions();
  FSimpleProgress = new TfrmSimpleProgress(this);
  // The engine last: choosing it waits for the OpenGL driver probed ahead, which loads while
  // the window builds.
  SetStartVideoEngine(*FPW, FSettings->UseGdi);
  WatchVideoEngineWindow();
  AddLogMessage(LK_INFO, "Program started");
}

void TfrmMain::BuildLayout() {
  const QFontMetrics fm(font());
  const int edge = IconEdge(fm);
  const int pad = std::max(2, fm.height() / 4);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Side bar: no caption, not collapsible, sized from its right edge only, hidden at start.
  FUi.PanelLeft = new TZELPanel(this);
  FUi.PanelLeft->setObjectName("PanelLeft");
  FUi.PanelLeft->Caption().SetVisible(false);
  FUi.PanelLeft->SetCanCollaps(false);
  FUi.PanelLeft->SetBorderSize(2);
  FUi.PanelLeft->SizeableDirections().SetSdUp(false);
  FUi.PanelLeft->SizeableDirections().SetSdDown(false);
  FUi.PanelLeft->SizeableDirections().SetSdLeft(false);
  FUi.PanelLeft->SizeableDirections().SetSdRight(true);
  FUi.PanelLeft->resize(FLastLeftPanelWidth, height());
  FUi.PanelLeft->hide();
  outer->addWidget(FUi.PanelLeft);
  BuildPlaylistTree();

  FUi.panelMain = new QWidget(this);
  FUi.panelMain->setObjectName("panelMain");
  outer->addWidget(FUi.panelMain, 1);
  auto* main = new QVBoxLayout(FUi.panelMain);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  // Top bar: menu, info label, window buttons.
  FUi.PanelD3DTop = new QWidget(FUi.panelMain);
  FUi.PanelD3DTop->setObjectName("PanelD3DTop");
  FUi.PanelD3DTop->setAutoFillBackground(true);
  auto* top = new QHBoxLayout(FUi.PanelD3DTop);
  top->setContentsMargins(pad, pad / 2, pad, pad / 2);
  top->setSpacing(pad);
  FUi.btnMainMenu = ToolButton(FUi.PanelD3DTop, "btnMainMenu", "open-menu-symbolic", "Menu", edge);
  FUi.lblD3DInfo = new QLabel(FUi.PanelD3DTop);
  FUi.lblD3DInfo->setObjectName("lblD3DInfo");
  FUi.lblD3DInfo->setAlignment(Qt::AlignCenter);
  FUi.btnPngD3DTopMinimize =
      ToolButton(FUi.PanelD3DTop, "btnPngD3DTopMinimize", "window-minimize-symbolic", "Minimize", edge);
  FUi.btnPngD3DTopMaximize =
      ToolButton(FUi.PanelD3DTop, "btnPngD3DTopMaximize", "window-maximize-symbolic", "Maximize", edge);
  FUi.btnPngD3DTopClose =
      ToolButton(FUi.PanelD3DTop, "btnPngD3DTopClose", "window-close-symbolic", "Close", edge);
  top->addWidget(FUi.btnMainMenu);
  top->addWidget(FUi.lblD3DInfo, 1);
  for (QToolButton* b : {FUi.btnPngD3DTopMinimize, FUi.btnPngD3DTopMaximize, FUi.btnPngD3DTopClose})
    top->addWidget(b);
  main->addWidget(FUi.PanelD3DTop);
  connect(FUi.btnPngD3DTopMinimize, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnPngD3DTopMinimizeClick");
    showMinimized();
  });
  connect(FUi.btnPngD3DTopMaximize, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnPngD3DTopMaximizeClick");
    isMaximized() ? showNormal() : showMaximized();
  });
  connect(FUi.btnPngD3DTopClose, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnPngD3DTopCloseClick");
    close();
  });

  // The video, on black.
  FUi.VideoWidget = CreateVideoWidget(*FPW, FUi.panelMain);
  FUi.VideoWidget->setObjectName("PW");
  FUi.VideoWidget->setMinimumSize(1, 1);
  FUi.VideoWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  main->addWidget(FUi.VideoWidget, 1);

  // Control bar: the seek bar over the buttons and the volume bar.
  FUi.pnlTimeControl = new QWidget(FUi.panelMain);
  FUi.pnlTimeControl->setObjectName("pnlTimeControl");
  FUi.pnlTimeControl->setAutoFillBackground(true);
  auto* ctl = new QVBoxLayout(FUi.pnlTimeControl);
  ctl->setContentsMargins(pad, pad / 2, pad, pad / 2);
  ctl->setSpacing(pad / 2);
  auto* seekRow = new QHBoxLayout();
  seekRow->setSpacing(pad);
  FUi.tbVpSeek = new TZelTrackBar(FUi.pnlTimeControl);
  FUi.tbVpSeek->setObjectName("tbVpSeek");
  FUi.tbVpSeek->SetAllowOverflow(false);
  FUi.tbVpSeek->SetMax(0);
  FUi.tbVpSeek->SetMin(0);
  FUi.tbVpSeek->SetPosition(0);
  FUi.tbVpSeek->setEnabled(false);
  FUi.tbVpSeek->setFixedHeight(fm.height() + pad);
  PadEnds(FUi.tbVpSeek);
  FUi.lblPlayDuration = new QLabel("--:--:--", FUi.pnlTimeControl);
  FUi.lblPlayDuration->setObjectName("lblPlayDuration");
  FUi.lblPlayDuration->setMinimumWidth(fm.horizontalAdvance("00:00:00") + pad);
  FUi.lblPlayDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  seekRow->addWidget(FUi.tbVpSeek, 1);
  seekRow->addWidget(FUi.lblPlayDuration);
  ctl->addLayout(seekRow);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(pad);
  FUi.btnSidePanel =
      ToolButton(FUi.pnlTimeControl, "btnSidePanel", "sidebar-show-symbolic", "Show playlist", edge);
  FUi.btnFullScreen =
      ToolButton(FUi.pnlTimeControl, "btnFullScreen", "view-fullscreen-symbolic", "Toggle full screen", edge);
  FUi.btnPlay =
      ToolButton(FUi.pnlTimeControl, "btnPlay", "media-playback-start-symbolic", "Play", edge + edge / 2);
  FUi.btnQuickSettings = ToolButton(FUi.pnlTimeControl, "btnQuickSettings", "preferences-system-symbolic",
                                    "Quick settings", edge);
  FUi.btnMute = ToolButton(FUi.pnlTimeControl, "btnMute", "audio-volume-high-symbolic", "Mute", edge);
  FUi.tbVolume = new TZelTrackBar(FUi.pnlTimeControl);
  FUi.tbVolume->setObjectName("tbVolume");
  FUi.tbVolume->SetMin(0);
  FUi.tbVolume->SetMax(100);
  FUi.tbVolume->setFixedSize(fm.horizontalAdvance('0') * 14, fm.height() + pad);
  PadEnds(FUi.tbVolume);
  buttons->addWidget(FUi.btnSidePanel);
  buttons->addWidget(FUi.btnFullScreen);
  buttons->addStretch(1);
  buttons->addWidget(FUi.btnPlay);
  buttons->addStretch(1);
  buttons->addWidget(FUi.btnQuickSettings);
  buttons->addWidget(FUi.btnMute);
  buttons->addWidget(FUi.tbVolume);
  ctl->addLayout(buttons);
  main->addWidget(FUi.pnlTimeControl);
  connect(FUi.btnFullScreen, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnFullScreenClick");
    SetFullScreen(!FIsFullScreen);
  });
  // Shown with this button, the side bar is pinned.
  connect(FUi.btnSidePanel, &QToolButton::clicked, this, [this] { actShowSidePanelExecute(true); });

  FUi.mainPopUpMenu = new QMenu(this);
  FUi.mainPopUpMenu->setObjectName("mainPopUpMenu");
  connect(FUi.btnMainMenu, &QToolButton::clicked, this, [this] {
    RecordBreadcrumb(hsButtons, "btnMainMenuClick");
    FUi.mainPopUpMenu->popup(FUi.btnMainMenu->mapToGlobal(QPoint(0, FUi.btnMainMenu->height())));
  });
  ConnectControls();
}

void TfrmMain::ApplySettings(bool ApplyUiMode) {
  RecordBreadcrumb(hsFormMethods, "ApplySettings");
  FSettings->BackGroundColor = clBtnFace;
  if (FSettings->AllowAudioBoost) {
    FUi.tbVolume->SetMax(200);
  } else {
    if (FUi.tbVolume->Position() >= 100) FUi.tbVolume->SetPosition(100);
    FUi.tbVolume->SetMax(100);
  }
  enable_cuda_decoders(FSettings->UseCudaDecoder);
  FPW->Setvideo_scale(FSettings->ScaleMode);
  FAudioFilterChain->SetOutputChannels(OutputChannels());
  if (ApplyUiMode && !FIsFullScreen) SwitchUiMode(FSettings->UiMode);
}

int TfrmMain::RunSecondaryWindow(const std::function<int()>& run) {
  // A full-screen window on top would hide the modal one: off while it is open.
  const bool onTop = FIsFullScreen && (windowFlags() & Qt::WindowStaysOnTopHint);
  if (onTop) {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    showFullScreen();
  }
  FSecondaryFormVisible = true;
  int result = 0;
  try {
    result = run();
  } catch (...) {
    FSecondaryFormVisible = false;
    throw;
  }
  FSecondaryFormVisible = false;
  if (onTop && !Destroyed()) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    showFullScreen();
  }
  return result;
}

int TfrmMain::ActShowSettingsExecute() {
  RecordBreadcrumb(hsButtons, "ActShowSettingsExecute");
  return RunSecondaryWindow([this] {
    const int result = ShowSettings(
        this, *FSettings, Localiser, [this](const std::string& key) { FDlgMgr->Display(key, nullptr); },
        [this](TfrmSettings& window) { ConnectStyleEditor(window, SharedStyleEditor(this)); });
    // Cancel leaves the settings object as it was: nothing to apply or store.
    if (result == QDialog::Accepted) {
      ApplySettings(true);
      if (!SaveSettings()) AddLogMessage(LK_ERROR, "The settings could not be stored");
    }
    return result;
  });
}

int TfrmMain::actAboutExecute() {
  RecordBreadcrumb(hsProgressForm, "actAboutExecute");
  return RunSecondaryWindow([this] { return ShowAbout(this); });
}

void TfrmMain::ResetGeometrySettings() {
  const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
  const QSize least = LeastSize();
  FSettings->FrmHeight = least.height();
  FSettings->FrmWidth = least.width();
  // Centred with its frame, which a move places.
  const QSize framed = least.grownBy(windowHandle() ? windowHandle()->frameMargins() : QMargins());
  FSettings->FrmLeft = screen.x() + screen.width() / 2 - framed.width() / 2;
  FSettings->FrmTop = screen.y() + screen.height() / 2 - framed.height() / 2;
}

QSize TfrmMain::LeastSize() const {
  const QSize least(kMinWidth, kMinHeight);
  const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!on) return least;
  // The frame is known once the window exists on the screen; before, the window alone.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QSize room = on->availableGeometry().size().shrunkBy(frame);
  return least.boundedTo(room.expandedTo(QSize(1, 1)));
}

void TfrmMain::ApplyLeastSize() {
  const QSize least = LeastSize();
  if (FIsFullScreen || least == minimumSize()) return;
  setMinimumSize(least);
  // Held to a smaller least size (a frame learnt after the first showing, a smaller screen), a
  // window that no longer fits is brought within the screen's room, frame included.
  const QScreen* on = screen();
  if (!on || !isVisible() || isMaximized() || least == QSize(kMinWidth, kMinHeight)) return;
  const QRect room = on->availableGeometry();
  // The frame as the window manager told it last: frameGeometry() learns of a new frame only
  // once the window moves.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QRect outer = geometry().marginsAdded(frame);
  if (room.contains(outer)) return;
  resize(size().boundedTo(room.size().shrunkBy(frame)));
  const QSize framed = size().grownBy(frame);
  const QPoint at = PlaceWithinRoom(outer.topLeft(), framed, room);
  // The window's own place inside the frame told (a move takes the frame the widget learnt at
  // its last move).
  if (QWindow* handle = windowHandle())
    handle->setPosition(at + QPoint(frame.left(), frame.top()));
  else
    move(at);
}

void TfrmMain::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (FShown) ApplyLeastSize();
}

bool TfrmMain::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  // An X window manager tells the frame it draws in a property of the window, often once the
  // window shows and without moving it. Qt reads the property after this event, so the least
  // size follows on the loop's next pass.
  if (FShown && eventType == "xcb_generic_event_t" &&
      (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
    QTimer::singleShot(0, this, [this] { ApplyLeastSize(); });
  return QWidget::nativeEvent(eventType, message, result);
}

void TfrmMain::FormShow() {
  RecordBreadcrumb(hsFormMethods, "FormShow");
  BuildMainMenu();
  FUi.lblD3DInfo->clear();
  if (!FIsFullScreen) {
    const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
    const TqarSettings& s = *FSettings;
    if (s.FrmTop < screen.y() || s.FrmLeft < screen.x() ||
        s.FrmTop + s.FrmHeight >= screen.y() + screen.height() ||
        s.FrmLeft + s.FrmWidth >= screen.x() + screen.width() || s.FrmWidth < LeastSize().width() ||
        s.FrmHeight < LeastSize().height())
      ResetGeometrySettings();
    resize(FSettings->FrmWidth, FSettings->FrmHeight);
    move(FSettings->FrmLeft, FSettings->FrmTop);
  }
  // Framed mode: the platform's caption buttons; the clean mode shows the bar's own.
  const bool clean = FSettings->UiMode == uimClean;
  for (QToolButton* b : {FUi.btnPngD3DTopMinimize, FUi.btnPngD3DTopMaximize, FUi.btnPngD3DTopClose})
    b->setVisible(clean);
  if (FSettings->StartFullScreen) SetFullScreen(true);
}

void TfrmMain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (FShown) return;
  FShown = true;
  // Another screen, or the same one's area changed, brings another least size.
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, [this](QScreen* to) {
      ApplyLeastSize();
      if (to) connect(to, &QScreen::availableGeometryChanged, this, [this] { ApplyLeastSize(); });
    });
    if (QScreen* on = window->screen())
      connect(on, &QScreen::availableGeometryChanged, this, [this] { ApplyLeastSize(); });
  }
  ApplyLeastSize();  // the frame is known now
  // Geometry first, then the first activation on the loop's next pass.
  FormShow();
  QTimer::singleShot(0, this, [this] { AppEvtActivate(); });
}

void TfrmMain::AppEvtActivate() {
  RecordBreadcrumb(hsFormMethods, "AppEvtActivate");
  if (FActivated || Destroyed() || !FSettings) return;
  FActivated = true;

  // Hardware decoding asked for but unavailable: switched off and saved, the user told to
  // restart; the window closes once the loop runs again, after the rest of this activation.
  if (FSettings->UseCudaDecoder && !CudaDecodingAvailable()) {
    FSettings->UseCudaDecoder = false;
    SaveSettings();
    FDlgMgr->Display(rkNeedRestart, nullptr);
    QTimer::singleShot(0, this, &QWidget::close);
  }

  // The update checker's switch: nothing is loaded, not even the last files.
  const bool updateOnly = HandleUpdateFileSwitch(*FCmdLine, *FUpdater);
  // A termination request cut the look or the classification short: what was asked for is
  // kept as it was given, as a close during its load keeps it, and nothing else loads.
  bool stoppedEarly = false;
  if (!updateOnly) {
    stoppedEarly = !TakeCommandLine();
    if (FStart.Link && FStart.Link->IsFirstInstance()) {
      for (const TForwardedLine& line : FStart.Link->TakePendingLines())
        for (const std::string& item : line)
          if (!IsSwitch(item)) FCmdLinePaths.push_back(item);
    }
  }
  // The command line's media loads at the end of this activation, before the window's first
  // paint: its engine starts, and decodes, while the window paints.
  bool loadCommandLine = false;
  if (!updateOnly && stoppedEarly) {
    ListLoadStopped(FCmdLinePaths);
  } else if (!updateOnly && !FCmdLinePaths.empty()) {
    if (ClassifyWithEvents(FSources, FCmdLinePaths)) {
      FIsCommandLineActive = true;
      loadCommandLine = true;
    } else if (FSources.StoppedEarly) {
      stoppedEarly = true;
      ListLoadStopped(FCmdLinePaths);
    } else {
      ReportNothingPlayable(FSources.Refusal);
    }
  }
  if (FStart.Link && FStart.Link->IsFirstInstance()) {
    FStart.Link->SetQueueIncomingLines(false);
    FStart.Link->FlushPendingLines();
    // Lines that came while the command line was taken load after it, as part of it.
    if (!FForwardedLines.empty()) FIsCommandLineActive = true;
  }
  if (!updateOnly && !FIsCommandLineActive && !stoppedEarly && FSettings->RememberLastOpenedFiles &&
      std::filesystem::exists(LastFilesFileName(AppDataPath()))) {
    try {
      FLastOpenedFiles = LoadLastFiles(AppDataPath());
      if (ClassifyWithEvents(FSources, FLastOpenedFiles))
        QueueLoad();
      else if (FSources.StoppedEarly)
        ListLoadStopped(FLastOpenedFiles);
      else
        AddLogMessage(LK_ERROR, "Unable to load last opened files (corrupted files)");
    } catch (const std::exception&) {
      AddLogMessage(LK_ERROR, "Unable to load last opened files");
    }
  }
  FIsLaunching = false;
  FUi.tbVolume->SetPosition(std::min<uint32_t>(FSettings->Volume, 100));
  if (loadCommandLine) {
    // Its open is waited for with the events running: the window's first paint waits for the
    // engine all the same.
    FFirstPaintAfterStart = true;
    ActLoadExecute();
    FFirstPaintAfterStart = false;
  }
}

bool TfrmMain::TakeCommandLine() {
  // Each argument is one entry as the system handed it over: blanks and commas stay inside.
  std::string raw;
  for (const std::string& a : FStart.Arguments) raw += (raw.empty() ? "" : " ") + a;
  if (!raw.empty()) AddLogFormatted(LK_INFO, "Raw command line: \"%s\"", {raw});
  const std::vector<std::string> entries = CommandLineMedia(FStart.Arguments);
  if (entries.empty()) return true;
  AddLogFormatted(LK_INFO, "Executing command line: \"%s\"", {entries.front()});
  // Looked at off this thread while the window, shown, runs its events as a load's do (a drop
  // meanwhile is refused, a close waits for the look's end): an entry on a share that does not
  // answer within the look's bound is kept, to say it cannot be reached when played.
  TPathLooks looks;
  {
    const TLoadRun run(FLoad);
    looks = LookAtPaths(entries, [this](int64_t done, int64_t total) { return ListLoadPump(done, total); });
  }
  if (looks.Stopped) {
    FCmdLinePaths.insert(FCmdLinePaths.end(), entries.begin(), entries.end());
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    const EPathLook look = looks.Looks[i];
    // A folder is classified as a drop of it is: its disc, else its media files.
    if (((look == plFile || look == plUnknown) && UpperExtension(entry) != ".EXE") || look == plFolder) {
      AddLogFormatted(LK_INFO, "Added line: \"%s\"", {entry});
      FCmdLinePaths.push_back(entry);
    } else {
      AddLogFormatted(LK_INFO, "Removed line: \"%s\"", {entry});
    }
  }
  return true;
}

bool TfrmMain::SaveSettings() {
  RecordBreadcrumb(hsFormMethods, "SaveSettings");
  FSettings->GetFromComp(this);
  const QRect g = geometry();
  FSettings->FrmHeight = g.height();
  FSettings->FrmLeft = g.x();
  FSettings->FrmTop = g.y();
  FSettings->FrmWidth = g.width();
  FSettings->Volume = static_cast<uint32_t>(std::lround(FUi.tbVolume->Position()));
  return FSettings->SaveToRegistry();
}

void TfrmMain::ClearPlaylist() {
  StopPreview(STOP_STOPPED);
  FCmdLinePaths.clear();
  FSrcPaths.clear();
  FKobPlaylist.reset();
  ShowPlaylistRows();
  ClearDiscs();
  SetPlayerMode(vkNone);
  FUi.tbVpSeek->SetMax(0);
  FUi.tbVpSeek->SetPosition(0);
  FUi.tbVpSeek->setEnabled(false);
  FUi.lblPlayDuration->setText("--:--:--");
  ClearPlaylistWindowPart();
}

TPlaylistApp TfrmMain::PlaylistApp() const {
  // The build's own version, as the log and the about box give it.
  return {FAppName, FVersionString.empty() ? std::string(ZEL_VERSION_TEXT) : FVersionString};
}

const std::string& TfrmMain::AppDataPath() const {
  return FSettings->AppDataPath();
}

void TfrmMain::SaveLastOpenedFiles() {
  if (!FSettings->RememberLastOpenedFiles) return;
  // Named from the gathering of a long list's paths on: a close cut there says which file it kept.
  const TSaveUnderWay saving(LastFilesFileName(AppDataPath()));
  FLastOpenedFiles.clear();
  // Disc structures add their source path with their loaders. A playlist that is exactly what
  // one list file gave is kept as that file alone. Beside the sources of a load the close cut
  // short its items are kept instead: a list file among other paths would replace them when
  // the next start classifies them.
  if (FPlayerMode == vkPlaylist && FKobPlaylist) {
    if (!FKobPlaylist->SourceList().empty() && FUnloadedSources.empty())
      FLastOpenedFiles.push_back(FKobPlaylist->SourceList());
    else
      for (int i = 0; i < FKobPlaylist->Count(); ++i)
        FLastOpenedFiles.push_back(FKobPlaylist->GetItem(i).FullPath());
  }
  if (const std::string disc = DiscSourcePath(); !disc.empty()) FLastOpenedFiles.push_back(disc);
  FLastOpenedFiles.insert(FLastOpenedFiles.end(), FUnloadedSources.begin(), FUnloadedSources.end());
  try {
    if (!SaveLastFiles(AppDataPath(), FLastOpenedFiles))
      AddLogMessage(LK_ERROR, "Unable to save last opened files");
  } catch (const std::exception&) {
    AddLogMessage(LK_ERROR, "Unable to save last opened files");
  }
}

void TfrmMain::QueueLoad() {
  QMetaObject::invokeMethod(
      this, [this] { ActLoadExecute(); }, Qt::QueuedConnection);
}

bool TfrmMain::ActLoadExecute() {
  RecordBreadcrumb(hsLoadMethods, "ActLoadExecute");
  if (Destroyed() || FSources.FSrcPaths.empty()) return false;
  return zel::ActLoadExecute(*this, FSources);
}

bool TfrmMain::OpenFiles(TExtensionTypes types, bool alsoAudioFolder, const TOpenFilesChooser& chooser) {
  if (FLoad.Runs()) return false;
  std::string folder = FSettings->LastVideoFilePath;
  const auto classify = [this](std::vector<std::string> paths) {
    // A close meanwhile keeps them for the next start; the queued load then finds nothing.
    if (!ClassifyWithEvents(FSources, paths) && FSources.StoppedEarly) ListLoadStopped(paths);
  };
  if (!BaseOpenFile(this, folder, types, classify, FIsOpenDialog, chooser,
                    [this](const std::string& path) { return LookWithEvents(path); }))
    return false;
  FSettings->LastVideoFilePath = folder;
  if (alsoAudioFolder) FSettings->LastAudioFilePath = folder;
  QueueLoad();
  return true;
}

bool TfrmMain::actOpenFileExecute(const TOpenFilesChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actOpenFileExecute");
  return OpenFiles({EXT_VIDEO, EXT_AUDIO, EXT_PLAYLIST}, true, chooser);
}

bool TfrmMain::actOpenVideoFileExecute(const TOpenFilesChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actOpenVideoFileExecute");
  return OpenFiles({EXT_VIDEO}, false, chooser);
}

EPathLook TfrmMain::LookWithEvents(const std::string& path) {
  const TPathLooks looks = LookAtPaths({path}, [this](int64_t, int64_t) {
    QCoreApplication::processEvents();
    return !Going();
  });
  return looks.Stopped ? plUnknown : looks.Looks.front();
}

QString TfrmMain::DialogStartFolder(const std::string& last, const std::string& otherwise) {
  return QString::fromStdString(!last.empty() && LookWithEvents(last) == plFolder ? last : otherwise);
}

QString TfrmMain::PlaylistStartFolder() {
  const std::string last = FSettings->LastPlaylistPath;
  if (!last.empty() && LookWithEvents(last) == plFolder) return QString::fromStdString(last);
  // The player's own folder among the user's documents, made on first use.
  const std::string own = GetDocumentsDir() + "/Zel Media Player";
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  return QString::fromStdString(own);
}

QString TfrmMain::ChoosePlaylistFile(bool forSave, const TPlaylistFileChooser& chooser) {
  const QString start = PlaylistStartFolder();
  FIsOpenDialog = true;
  QString chosen;
  if (chooser) {
    chosen = chooser(this, start);
  } else {
    const QString filters =
        QtNameFilters(default_extension_filter(), {EXT_PLAYLIST}, fstBoth, FilterOption(foCompactByGroup))
            .join(";;");
    chosen = forSave ? QFileDialog::getSaveFileName(
                           this, QString::fromStdString(TranslateInCodeString("Save as ...")), start, filters)
                     : QFileDialog::getOpenFileName(
                           this, QString::fromStdString(TranslateInCodeString("Select a QAR playlist file")),
                           start, filters);
  }
  FIsOpenDialog = false;
  return chosen;
}

bool TfrmMain::actLoadPlaylistExecute(const TPlaylistFileChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actLoadPlaylistExecute");
  if (FLoad.Runs()) return false;
  const QString chosen = ChoosePlaylistFile(false, chooser);
  if (chosen.isEmpty() || LookWithEvents(chosen.toStdString()) == plMissing) return false;
  FSettings->LastPlaylistPath = QFileInfo(chosen).absolutePath().toStdString();
  TfrmWaitWhileLoading wait(this);
  wait.ShowCentred();
  bool ok = false;
  {
    const TLoadRun run(FLoad);
    if (run.Started()) ok = OpenPlaylistFile(chosen.toStdString());
  }
  wait.hide();
  return ok;
}

bool TfrmMain::actSavePlayListExecute(const TPlaylistFileChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actSavePlayListExecute");
  if (FLoad.Runs() || FPlayerMode != vkPlaylist || !FKobPlaylist || FKobPlaylist->Count() == 0) return false;
  const QString chosen = ChoosePlaylistFile(true, chooser);
  if (chosen.isEmpty()) return false;
  const std::string path = PlaylistSaveName(chosen.toStdString());
  FSettings->LastPlaylistPath = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
  std::string err;
  if (!SavePlaylistFile(path, *FKobPlaylist, PlaylistApp(), err)) {
    AddLogFormatted(LK_ERROR, "Unable to save playlist: %s %s", {path, err});
    ShowInfoText(TranslateInCodeString("Unable to save playlist: ") + path);
    return false;
  }
  AddLogFormatted(LK_INFO, "Playlist saved: %s", {path});
  return true;
}

bool TfrmMain::IsNodePlaying() const {
  return FPlayerStatus == psPlaying || FPlayerStatus == psPaused;
}

void TfrmMain::EnableStepButtons(bool enabled) {
  // Switched on, they follow what plays.
  if (enabled) {
    SetNextButtonsState();
    SetPreviousButtonsState();
  } else {
    FUi.actToolBarNext->setEnabled(false);
    FUi.actToolBarPrevious->setEnabled(false);
  }
}

void TfrmMain::ConnectLoadState() {
  // A load lets the window's events run between its items but never idles: the actions that
  // would change the playlist under it are switched off now, and on again at its end.
  FLoad.OnRunsChanged = [this](bool) { UpdateActions(); };
  // What waited for the load is served on the loop's next pass, after whatever called the
  // load has finished with its end; the user's stop or pause until then still counts.
  FLoad.OnServe = [this] {
    QMetaObject::invokeMethod(
        this, [this] { ServeLoadRequests(FLoad.Take()); }, Qt::QueuedConnection);
  };
}

void TfrmMain::ServeLoadRequests(const TLoadRequests& kept) {
  if (Destroyed() || kept.none()) return;
  RecordBreadcrumb(hsLoadMethods, "ServeLoadRequests");
  // Each is asked again in the order the user would see it happen; one that finds a load
  // running again is kept for that load's end. A close goes first: nothing more plays then.
  if (kept[lrClose]) {
    if (FLoad.Defer(lrClose)) return;
    close();
    return;
  }
  if (Going()) return;
  // An item the load started plays: the end or the failure of what played before is over.
  if (kept[lrPlayError] && !FMainMultiMediaFile) MoveOnAfterError();
  if (kept[lrClipEnd] && !FMainMultiMediaFile) EndOfClip();
  if (kept[lrStall]) StallFound();
  if (kept[lrEndAction] && !FMainMultiMediaFile && FPlayerStatus == psStopped) RunEndAction();
  if (kept[lrHandOver]) RunForwardedLines();
}

bool TfrmMain::LoadPlaylist(const std::vector<std::string>& paths, const std::string& sourceList) {
  RecordBreadcrumb(hsLoadMethods, "LoadPlaylist");
  FSimpleProgress->ShowAbove(
      QString::fromStdString(TranslateInCodeString("Adding files to playlist, please wait ...")),
      FUi.pnlTimeControl->height());
  if (!FKobPlaylist) FKobPlaylist = std::make_unique<TqarSmplItmCollection>();
  std::vector<std::string> files;  // those added
  const int firstNew = FKobPlaylist->Count();
  // A list's files that make the whole playlist: the list stands for them.
  const bool wholeList = firstNew == 0 && !sourceList.empty();
  bool stopped = false;
  const int added = AddFilesToPlayList(
      *FKobPlaylist, paths, -1,
      [this, &stopped](int step, int total) {
        // Input and engine events run between files, as the rest of the load road expects; after
        // the last one the play follows at once.
        stopped = step < total && !ListLoadPump(step, total);
        return !stopped;
      },
      &files);
  if (stopped) {
    // The window is closing: the files added go again, and the whole source is kept.
    FKobPlaylist->DeleteFrom(firstNew);
    if (FKobPlaylist->Count() == 0) {
      FKobPlaylist.reset();
      ShowPlaylistRows();
    }
    if (wholeList)
      ListLoadStopped({sourceList});
    else
      ListLoadStopped(paths);
    return true;
  }
  if (wholeList) FKobPlaylist->SetSourceList(sourceList);
  if (added == 0) {
    FSimpleProgress->HideProgress();
    HideWaitWindow();
    if (FKobPlaylist && FKobPlaylist->Count() == 0) {
      FKobPlaylist.reset();
      ShowPlaylistRows();
    }
    return false;
  }
  return UpdatePlaylist(files, firstNew, false);
}

bool TfrmMain::ListLoadPump(int64_t done, int64_t total) {
  // Often enough for the window to answer at once, seldom enough that painting the progress
  // costs nothing next to the load.
  constexpr auto kInterval = std::chrono::milliseconds(50);
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastListPump >= kInterval) {
    FLastListPump = now;
    const auto bounded = [](int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    FSimpleProgress->Progress(0, 0, bounded(done), bounded(total));
    QCoreApplication::processEvents();
    if (FStart.OnListLoadPump) FStart.OnListLoadPump(*this, done, total);
  }
  return !Going();
}

void TfrmMain::ListLoadStopped(const std::vector<std::string>& sources) {
  AddLogMessage(LK_INFO, "Loading stopped, the window is closing");
  FSimpleProgress->HideProgress();
  HideWaitWindow();
  FUnloadedSources.insert(FUnloadedSources.end(), sources.begin(), sources.end());
}

// The tree shows the playlist anew; what played stays current (moved down by count with
// shift), else the first item plays. A drop onto the video plays the first added item. After
// the user's stop or pause during the load, the item is only focused, for the user's Play.
bool TfrmMain::UpdatePlaylist(const std::vector<std::string>& added, int count, bool shift) {
  RecordBreadcrumb(hsLoadMethods, "UpdatePlaylist");
  if (!FKobPlaylist || FKobPlaylist->Count() == 0) {
    HideWaitWindow();
    FDropSource = dstNone;
    return false;
  }
  FKobPlaylist->Title.clear();
  FSimpleProgress->HideProgress();
  int playing = PlayingRow();
  if (shift && playing >= 0) playing += count;
  ShowPlaylistRows();
  // The items show their names at once; their tags are read off this thread, which never waits
  // for a file's share.
  if (FTagReader) FTagReader->Request(*FKobPlaylist);
  SetPlayerMode(vkPlaylist);
  // The cover of what played is no longer shown once stopped.
  if (FPW->video_engine() == VIDEO_ENGINE_GDI || FPW->video_engine() == VIDEO_ENGINE_DIRECT3D)
    if (TZelPreviewLayerPtr cover = FPW->layers().layer(0)) cover->SetShow_When_Stopped(false);
  if (FShuffleMode) FillRandomList(false);
  const int items = FKobPlaylist->Count();
  if (FDropSource != dstPreview && playing >= 0) {
    const QModelIndex node = FPlaylistModel->RootNode(std::min(playing, items - 1));
    SetCurrentNodePlayed(node);
    SelectAndFocus(node);
  }
  ShowInfoText(AddedFilesText(added));
  const bool held = FLoad.UserHalted();
  const auto start = [this, held](const QModelIndex& node) {
    if (held)
      SelectAndFocus(node);
    else
      PlayPlaylistNode(node);
  };
  if (FDropSource == dstPreview) {
    start(StartListAt(FPlaylistModel->RootNode(std::clamp(count, 0, items - 1))));
    FDropSource = dstNone;
    return true;
  }
  bool allAudio = true;
  for (int i = 0; i < items; ++i) allAudio = allAudio && FKobPlaylist->GetItem(i).MediaKind == mkAudio;
  if (items == 1 && allAudio && !FSettings->AutoPinSideBar) RollIn();
  if (items < 2) {
    start(StartListAt({}));
  } else {
    if (!FSettings->AutoPinSideBar && (allAudio || FPlayerStatus != psPlaying)) RollIn();
    if (!FCurrentNodePlayed.isValid()) {
      const QModelIndex first = StartListAt({});
      SelectAndFocus(first);
      start(first);
    }
  }
  FDropSource = dstNone;
  return true;
}

void TfrmMain::TagsCame(const std::vector<TqarSimplePlayItem*>& items) {
  if (Destroyed()) return;
  if (FPlaylistModel && FPlaylistModel->Playlist() == FKobPlaylist.get()) FPlaylistModel->RefreshItems(items);
  // What plays shows the lyrics and the cover its tags brought, as it would had they come first.
  TqarSimplePlayItem* playing = CurrentItem();
  if (!playing || !FMainMultiMediaFile || IsDiscTitlePlaying() ||
      std::find(items.begin(), items.end(), playing) == items.end())
    return;
  ShowItemLyrics(playing);
  if (FMediaKind == mkAudio && FIsImageShown && playing->MainPictureFrame()) ShowCoverPicture();
  PushMprisState();  // its title
}

bool TfrmMain::OpenPlaylistFile(const std::string& path) {
  RecordBreadcrumb(hsLoadMethods, "OpenPlaylistFile");
  FSimpleProgress->ShowAbove(
      QString::fromStdString(TranslateInCodeString("Adding files to playlist, please wait ...")),
      FUi.pnlTimeControl->height());
  TPlaylistLoad load = zel::OpenPlaylistFile(
      path, PlaylistApp(), [this](int64_t done, int64_t total) { return ListLoadPump(done, total); });
  FSimpleProgress->HideProgress();
  if (load.Stopped) {
    ListLoadStopped({path});
    return true;
  }
  // A file that could not be read leaves the current playlist as it was.
  if (!load.Read || !load.Playlist) {
    for (const std::string& m : load.Messages) ShowReportText(m);
    if (load.Messages.empty()) ReportNothingPlayable();
    return false;
  }
  ClearPlaylist();
  FKobPlaylist = std::move(load.Playlist);
  const bool shown = UpdatePlaylist(load.AddedFiles);
  // Told once the list shows, the files it named that are gone keep their time past the
  // titles that start.
  for (const std::string& m : load.Messages) ShowReportText(m);
  if (!shown) {
    // The files it named that are gone were told; the log keeps that nothing of it plays.
    if (load.Messages.empty())
      ReportNothingPlayable();
    else
      LogFailedLoad(vkNone, {});
  }
  return shown;
}

void TfrmMain::ReportLoadFailure(EVideoKind failedKind, const std::string& text) {
  RecordBreadcrumb(hsLoadMethods, "ReportLoadFailure");
  // A structure that does not load is an error the user answers; the rest is information.
  if (failedKind == vkHdStructure)
    FDlgMgr->Display(rkHdStructureError, text);
  else
    ShowReportText(text);
}

void TfrmMain::ShowReportText(const std::string& text) {
  ShowInfoText(text);
  if (FUi.TimerHidePreviewInfo->isActive()) {
    FUi.TimerHidePreviewInfo->start(kReportTextMs);
    FReportShown = true;
  }
}

void TfrmMain::ReportNothingPlayable(const std::string& refusal) {
  if (!refusal.empty()) {
    // The bar tells why; the log keeps its line that the load found nothing to play.
    LogFailedLoad(vkNone, {});
    ShowReportText(refusal);
    return;
  }
  const std::string text = FailedLoadReport(vkNone, {});
  LogFailedLoad(vkNone, {});
  ReportLoadFailure(vkNone, text);
}

void TfrmMain::AppEvtException(const std::string& Sender, const std::exception& E) {
  const EHmiSection area = FLastMethod.Section;
  const std::string origin = "Exception originated in: " + Sender + "| " + FLastMethod.Description +
                             " comming from: " + FSecondToLastMethod.Description;
  AddLogException(E);
  if (Destroyed()) return;
  ResetAfterException();

  const TExceptionRow& row = ExceptionTable()[area];
  if (row.Text) AddLogMessage(row.Kind, row.Text);
  switch (row.Action) {
    case EExceptionAction::None:
      break;
    case EExceptionAction::LaunchFailed:
      // The item that was starting is marked; without one the whole list goes.
      if (!MarkLaunchFailed()) ClearPlaylist();
      break;
    case EExceptionAction::ClearPlaylist:
      ClearPlaylist();
      break;
    case EExceptionAction::StopError:
      StopPreview(STOP_ERROR);
      break;
    case EExceptionAction::StopRandom:
      StopPreview(STOP_ERROR);
      if (FShuffleMode) SetShuffleMode(false);
      break;
    case EExceptionAction::Catastrophic:
      if (FDlgMgr->Display(rkCatastrophicFailure, nullptr) == mrYes && FStart.OnSendReport)
        FStart.OnSendReport();
      QTimer::singleShot(0, this, &QWidget::close);
      break;
  }
  AddLogFormatted(LK_ERROR, "%s", {origin});
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  RecordBreadcrumb(hsFormMethods, "FormCloseQuery");
  if (DeferCloseWhileLoading()) return e->ignore();
  if (FIsFullScreen) SetFullScreen(false);
  // Saved before anything that may wait (the stop of playback, a slow machine's destructors):
  // a close cut short after this loses nothing.
  SaveWhatTheUserKeeps();
  e->accept();
}

void TfrmMain::QuitPlayer() {
  if (Destroyed()) return;
  CloseModalWindowsForGood();
  close();
}

void TfrmMain::SaveWhatTheUserKeeps() {
  if (FGoing >= wgSaved) return;
  FGoing = wgSaved;
  {
    const TSaveUnderWay saving;
    // Where the playing item stands now; the stop that follows stores the same.
    if ((FPlayerStatus == psPlaying || FPlayerStatus == psPaused) && !FResumeSeekPending) StoreResumePoint();
    // The small saves first: the last files of a long list make megabytes, which a slow home
    // may not take within the close's bound, and the resume points and the settings, a few
    // kilobytes, would be lost with them. Always written, an empty list too: deleting the last
    // resume point must last.
    if (!FResume.SaveToIni(AppDataPath())) AddLogMessage(LK_ERROR, "Unable to save the resume points");
    SaveSettings();
    SaveLastOpenedFiles();
  }
  NoteCloseSaved();
}

std::recursive_mutex& TfrmMain::CriticalSection() const {
  ZEL_ASSERT(QThread::currentThread() == thread(), "The main lock taken off the user-interface thread");
  return *FCriticalSection;
}

void TfrmMain::FormDestroy() {
  std::unique_lock lock(CriticalSection());
  RecordBreadcrumb(hsFormMethods, "FormDestroy");
  if (FStart.Link) FStart.Link->SetReceiverWindow(nullptr);
  // A window destroyed without a close (its owner let it go) saves here, still first.
  SaveWhatTheUserKeeps();
  // Tags still to come go nowhere; a read under way ends on its own.
  FTagReader.reset();
  // The engine's threads are stopped and joined before anything they call is freed.
  StopPreview(STOP_STOPPED);
  FFilesToAdd.clear();
  FWorkingTs.reset();
  FSrcPaths.clear();
  FCmdLine.reset();
  FLastOpenedFiles.clear();
  FKobPlaylist.reset();
  ShowPlaylistRows();
  ClearDiscs();
  // The video widget shows the preview window, which calls the chains: widget, window, chains.
  delete FUi.VideoWidget;
  FUi.VideoWidget = nullptr;
  // The engine's message poster holds its own lock while a handler of ours takes this one, so
  // the engine goes after this lock is let go (playback has stopped: only this thread takes it).
  auto previewWindow = std::move(FPW);
  auto audioChain = std::move(FAudioFilterChain);
  auto pictureChain = std::move(FZelFilterChain);
  lock.unlock();
  previewWindow.reset();
  audioChain.reset();
  pictureChain.reset();
  FSettings.reset();
  FGoing = wgDestroyed;
  FCriticalSection.reset();
}

}  // namespace zel
