#pragma once
// The player's main window: the side bar (playlist, hidden at start), and the video between
// the top bar (menu, info label, window buttons) and the control bar (seek bar, buttons,
// volume bar). It owns the settings, the preview window with its engines, the image and audio
// chains and the dialog manager; it records a breadcrumb at the start of every handler, and
// the application-wide exception handler reads them to report by area and recover.
//
// Life: created (settings loaded and applied) -> shown (geometry) -> first activation (the
// command line, forwarded lines) -> working -> closed (playback stopped, settings saved,
// everything freed in order). User-interface thread only.

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/main_window/base_open_file.h"
#include "player/main_window/cover_picture.h"
#include "player/main_window/media_open_ahead.h"

#include "foundation/localisable_component.h"
#include "foundation/rtl/enum_info.h"
#include "foundation/rtl/log_base.h"
#include "media/media_model.h"
#include "player/desktop/instance_link.h"
#include "player/playlist/item_tag_reader.h"
#include "player/playlist/load_road.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_simple_play_item.h"
#include "player/playlist/random_play_list.h"
#include "player/playlist/source_classifier.h"

class QAction;
class QKeyEvent;
class QMimeData;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QTimer;
class QToolButton;
class QTreeView;

namespace zel {

class TBaseZelPreviewWindow;
class TCmdLine;
class TLocaliser;
class TGpAudioFilter;
class TTypeSettingEntry;
class TZELDialogManager;
class TZELPanel;
class TZelTrackBar;
class TZidoreDeImageFilter;
class TfrmSimpleProgress;
class TqarSettings;
class TZELTrayUpdater;
class TAudioFile;
class TTitleTreeModel;
class TPlaylistTreeModel;
class TMprisService;
class TCustomLog;
class TPlaylistTreeView;
class TQuickSettingsPanel;
class TCentralButton;
enum EUiMode : uint8_t;
class TDiscTreeModel;
class TfrmProgress;
class TV2HdDiscriminator;
class TV2DvdDiscriminator;
struct TStreamMenuEntry;

// The area of the main window that is working.
enum EHmiSection : uint8_t {
  hsWheel,
  hsActionUpdate,
  hsActionExecute,
  hsFormMethods,
  hsMessages,
  hsButtons,
  hsToolBar,
  hsDragAndDrop,
  hsProgressForm,
  hsPreviewMethods,
  hsSeek,
  hsLoadMethods,
  hsLaunchMethods,
  hsStreams,
  hsVirtualTree,
  hsRandom,
  hsAnimations,
  hsUnknown
};
ZEL_PUBLISHED_ENUM(EHmiSection, hsWheel, hsActionUpdate, hsActionExecute, hsFormMethods, hsMessages,
                   hsButtons, hsToolBar, hsDragAndDrop, hsProgressForm, hsPreviewMethods, hsSeek,
                   hsLoadMethods, hsLaunchMethods, hsStreams, hsVirtualTree, hsRandom, hsAnimations,
                   hsUnknown)

// One breadcrumb: the area and the routine's name (or empty).
struct rHmiSectionDesc {
  EHmiSection Section = hsUnknown;
  std::string Description;
};

enum EPlayerState : uint8_t { psPlaying, psPaused, psStopped, psReady };
enum ERepeatMode : uint8_t { rmNone, rmAll, rmOne };
ZEL_PUBLISHED_ENUM(ERepeatMode, rmNone, rmAll, rmOne)
enum EDropSource : uint8_t { dstUnknown, dstNone, dstPreview, dstPlaylist };

// What the exception handler does for an area beyond logging.
enum class EExceptionAction : uint8_t {
  None,
  ClearPlaylist,
  LaunchFailed,
  StopError,
  Catastrophic,
  StopRandom
};

struct TExceptionRow {
  EHmiSection Section;
  const char* Text;  // nullptr: nothing logged for the area itself
  TLog_Kind Kind;
  EExceptionAction Action;
};
// The handler's table, one row per area in the order of EHmiSection.
const std::array<TExceptionRow, hsUnknown + 1>& ExceptionTable();

class TfrmMain;

// What the seek bar and the wheel act on: the preview window unless the start record names
// another (tests put a recording fake there).
struct IMainWindowSeekTarget {
  virtual ~IMainWindowSeekTarget() = default;
  virtual EPlayerState State() = 0;
  virtual bool SeekAllowed() = 0;
  virtual bool Running() = 0;
  virtual double Position() = 0;  // seconds
  virtual double Duration() = 0;  // seconds
  virtual void Seek(float seconds) = 0;
  // A seek asked earlier is not finished yet; while busy, the engine carries one out and
  // would not take another.
  virtual bool SeekPending() { return SeekBusy(); }
  virtual bool SeekBusy() { return false; }
  // Whether the seek just asked for seconds was taken rather than dropped.
  virtual bool SeekTaken(double /*seconds*/) { return true; }
};

// What main (or a test) hands the window at creation.
struct TMainWindowStart {
  std::vector<std::string> Arguments;             // the argument vector after the program, as it is
  TInstanceLink* Link = nullptr;                  // the single-instance link, when this process serves it
  std::shared_ptr<class IPulseClock> PulseClock;  // the engine's clock; null: the monotonic one
  // The bug-report action; empty: the report tool is not part of this build.
  std::function<void()> OnSendReport;

  // What tests put in place of the system's; empty (null) in the program.
  // Plays a playlist node in place of PlayFileNode and answers the player's state then.
  std::function<EPlayerState(TfrmMain& window, const QModelIndex& node)> FakePlayFileNode;
  // The source choice shown by the main and the central button: 1 folder, 6 file, 12 playlist,
  // anything else nothing. Empty: the source-choice window.
  std::function<int(QWidget* owner)> ChooseSource;
  // The label of the file system holding a path; empty: the system's.
  std::function<std::string(const std::string& path)> VolumeLabel;
  // Runs after the pending events each time a disc load lets them run: after each of its
  // progress reports, and while a read of the disc waits.
  std::function<void(TfrmMain& window)> OnDiscLoadPump;
  // Runs after the pending events each time a list load lets them run: items done, of total.
  std::function<void(TfrmMain& window, int64_t done, int64_t total)> OnListLoadPump;
  IMainWindowSeekTarget* SeekTarget = nullptr;      // borrowed, outlives the window; null: the preview window
  std::shared_ptr<class TSystemPower> SystemPower;  // the power actions; null: logind on the system bus
  std::shared_ptr<class TPowerManager> PowerManager;  // sleep held off while playing; null: the desktop's
  // Where the notice of what starts playing goes; null: the session bus's notification service.
  std::shared_ptr<class TDesktopNotifier> Notifier;
};

class TfrmMain : public QWidget, public IForwardedLineReceiver, public ILoadRoadHost {
 public:
  static constexpr int kMinWidth = 800;
  static constexpr int kMinHeight = 565;

  explicit TfrmMain(TMainWindowStart Start = {});  // FormCreate
  ~TfrmMain() override;                            // FormDestroy when not run yet

  TqarSettings& Settings() const { return *FSettings; }
  TZELDialogManager& dlgMgr() const { return *FDlgMgr; }
  TBaseZelPreviewWindow& PW() const { return *FPW; }
  TZidoreDeImageFilter& ImageChain() const { return *FZelFilterChain; }
  TGpAudioFilter& AudioChain() const { return *FAudioFilterChain; }
  const TTypeSettingEntry& WorkingTs() const { return *FWorkingTs; }
  const std::string& AppName() const { return FAppName; }
  // The main lock around playing, seeking and stopping. Only the user-interface thread takes it
  // (the engine's threads reach the window through the dispatcher, never directly), so it keeps
  // no other thread out: it marks those steps as one section of the window's work, and is
  // re-entrant because they run inside one another and from handlers that event processing
  // runs while it is held (a modal window's loop). Asked for on another thread, it raises.
  std::recursive_mutex& CriticalSection() const;

  void RecordBreadcrumb(EHmiSection Section, const std::string& Description = {});
  const rHmiSectionDesc& LastMethod() const { return FLastMethod; }
  const rHmiSectionDesc& SecondToLastMethod() const { return FSecondToLastMethod; }

  void ApplySettings(bool ApplyUiMode);
  // Copies the window's state into the settings and stores them; false when the store failed.
  bool SaveSettings();
  // Runs once, on the first pass of the event loop after the first showing.
  void AppEvtActivate();
  // The application-wide exception handler; Sender is the class name of the raising object.
  void AppEvtException(const std::string& Sender, const std::exception& E);

  // Whether a load runs. SetIsWorking holds a load by hand (or ends the one so held), as tests
  // stand for a load that runs.
  bool IsWorking() const { return FLoad.Runs(); }
  void SetIsWorking(bool v) {
    if (!v)
      FHeldLoad.reset();
    else if (!FHeldLoad)
      FHeldLoad = std::make_unique<TLoadRun>(FLoad);
  }
  bool IsLaunching() const { return FIsLaunching; }
  bool IsFirstTimer() const { return FIsFirstTimer; }
  bool Destroyed() const { return FGoing == wgDestroyed; }
  EPlayerState PlayerStatus() const { return FPlayerStatus; }
  const TCmdLine& CmdLine() const { return *FCmdLine; }
  // The media entries of the command line that survived the first activation, with the lines
  // forwarded before it; the load road takes them from here.
  const std::vector<std::string>& CmdLinePaths() const { return FCmdLinePaths; }

  // Ends playback (the engine's threads stopped and joined) and empties the playback list.
  void StopPreview(EStopReason Reason);
  // Stops playback and empties the playlist; player mode vkNone.
  void ClearPlaylist() override;

  // The load road. The pending source, the resume points and the file playlist (none until
  // files were added; the tree that shows it comes with the playlist view).
  TSourceClassifier& PendingSource() { return FSources; }
  TqarAutoResumeList& ResumeList() { return FResume; }
  const TqarSmplItmCollection* Playlist() const { return FKobPlaylist.get(); }
  EVideoKind GetPlayerMode() const override { return FPlayerMode; }
  // The settings' data folder: the resume points and the last files live there.
  const std::string& AppDataPath() const;
  // The load message: ActLoadExecute on the loop's next pass.
  void QueueLoad();
  bool ActLoadExecute();
  // The open actions: the open dialog (chooser) over the audio, video and playlist types or
  // the video types only, then the load queued. False when nothing was chosen.
  bool actOpenFileExecute(const TOpenFilesChooser& chooser = RunOpenFilesDialog);
  bool actOpenVideoFileExecute(const TOpenFilesChooser& chooser = RunOpenFilesDialog);
  // The playlist-file actions' dialogs: a file name from the start folder (empty: cancelled).
  using TPlaylistFileChooser = std::function<QString(QWidget* owner, const QString& startFolder)>;
  // The load-playlist action: the chosen playlist file replaces the playlist; a file that
  // cannot be read keeps it. False when nothing was loaded.
  bool actLoadPlaylistExecute(const TPlaylistFileChooser& chooser = {});
  // The save-playlist action. False when nothing was written.
  bool actSavePlayListExecute(const TPlaylistFileChooser& chooser = {});
  TfrmSimpleProgress* SimpleProgress() const { return FSimpleProgress; }

  // ILoadRoadHost
  bool IsNodePlaying() const override;
  bool AddSubtitleFile(const std::string& path) override { return AddSubtitleFile(path, true); }
  void EnableStepButtons(bool enabled) override;
  TLoadState& LoadState() override { return FLoad; }
  bool LoadHdStructure(const std::vector<std::string>& paths) override;
  bool LoadDvd(const std::vector<std::string>& paths) override;
  bool LoadPlaylist(const std::vector<std::string>& paths, const std::string& sourceList) override;
  // Files of no one list.
  bool LoadPlaylist(const std::vector<std::string>& paths) { return LoadPlaylist(paths, {}); }
  bool OpenPlaylistFile(const std::string& path) override;
  void FadeIn() override;
  void ReportLoadFailure(EVideoKind failedKind, const std::string& text) override;
  // A source chosen or given with nothing loadable in it: why it was refused (refusal,
  // translated, logged already) shown, else "No playable media found in selection." logged
  // and shown.
  void ReportNothingPlayable(const std::string& refusal = {});

  // The settings action: the settings window on the first page; after OK the settings are
  // applied to the window and stored. Returns the window's result.
  int ActShowSettingsExecute();
  // The about action: the modal about box.
  int actAboutExecute();
  // The language list of the settings window; empty: the list shows only what is stored.
  TLocaliser* Localiser = nullptr;
  // Open over the main window (settings, about): the fades and the stay-on-top leave it alone.
  bool SecondaryFormVisible() const { return FSecondaryFormVisible; }

  // Shown full screen; the close leaves it first.
  bool IsFullScreen() const { return FIsFullScreen; }
  void SetFullScreen(bool On);

  // ---- Playlist tree, navigation and stepping (frm_main_playlist.cpp) ----
  TTitleTreeModel* TreeModel() const;
  // The node that plays (invalid: none); it survives moves of the model's rows.
  QModelIndex CurrentNodePlayed() const { return FCurrentNodePlayed; }
  void SetCurrentNodePlayed(const QModelIndex& node);
  QModelIndex GetNodeFromFullPath(const std::string& path) const;
  QModelIndex GetNextPlayableNode();
  QModelIndex GetPreviousPlayableNode();
  void SetNextButtonsState();
  void SetPreviousButtonsState();
  bool PlayFocusedNode();
  bool PlayFirstTitle();
  bool PlayNext();
  bool PlayPrevious();
  ERepeatMode RepeatMode() const { return FRepeatMode; }
  bool ShuffleMode() const { return FShuffleMode; }
  // The playlist's model (also when the tree shows a disc). Items leave the playlist through
  // its DeleteItems, so that the node that plays and the selection stay on their items.
  TPlaylistTreeModel* PlaylistModel() const { return FPlaylistModel; }
  // The tree shows the playlist's rows made anew (none without a playlist); no node plays.
  void ShowPlaylistRows();
  // The plain text and the HTML hint describing a node after prefix; empty for none.
  std::string SetToolTipText(const QModelIndex& node, const std::string& prefix) const;
  std::string SetHintText(const QModelIndex& node, const std::string& prefix) const;
  // The item at source goes to target; the node there is selected and focused and, with
  // keepCurrent, becomes the node that plays. False when target lies past the last node.
  bool MovePlaylistItem(int target, int source, bool keepCurrent);
  // The repeat mode, and shuffle: switched on, the order starts with what plays (index 0) and
  // takes the rest at random; both refresh the next and previous actions.
  void SetRepeatMode(ERepeatMode mode);
  void SetShuffleMode(bool on);
  // The random order of shuffle mode.
  TRandomPlayList& RandomList() { return FRandomList; }
  bool AddRandomItem();
  bool FillRandomList(bool refresh);
  void ClearRandomList();
  void RemoveRandomItem(const QModelIndex& node);
  QModelIndex FirstRandomNode() const;
  // The node a list starting to play anew plays first. Shuffling, the random order starts
  // there too, so that no item plays twice: the order begins with node (as a double click
  // begins it) or, with none given, at its own first entry (as the play button starts it).
  // Not shuffling: node, else the first root node.
  QModelIndex StartListAt(const QModelIndex& node);
  QModelIndex NextRandomNode() const;
  QModelIndex PreviousRandomNode() const;

  // ---- Playing an item, engine events, end of playback (frm_main_playback.cpp) ----
  void PlayFileNode(const QModelIndex& node);
  void PlayTitleNode(const QModelIndex& node);
  void PlayItem(const std::string& title);
  // Adds a subtitle file (and its sister parts) to the media that plays, opened off this thread
  // with the events running. False when it did not open, or the play ended meanwhile; true
  // when nothing plays.
  bool AddSubtitleFile(const std::string& path, bool menuEntries);
  // Under the main lock: flush, then the new play position.
  void SeekTo(float seconds);
  void HandlePlaybackError(const QModelIndex& node, bool mark);
  EMediaKind MediaKind() const { return FMediaKind; }
  // The engine's events, bound at creation; they arrive on the user-interface thread through
  // the engine's dispatcher. Public so that tests can raise them as the engine would.
  void PWStart();
  void PWStop(EStopReason Reason);
  void PWPlaying(float Duration, float Position);
  void PWMediaPlaybackStart(const IMultimediaFilePtr& Media);
  void PWMediaPlaybackstop(const IMultimediaFilePtr& Media);
  void PWStreamAdded(const IMultimediaStreamPtr& Stream);
  void TimerPlayBackErrorTimer();
  // The end action of the settings after its count-down dialog; false when the dialog was
  // cancelled or the action failed.
  bool RunEndAction();
  // key: what resume points are stored under; shown: what log lines name (the key by default).
  void SetCurrentTitle(const std::string& key, const std::string& shown = {}) {
    FCurrentTitle = key;
    FCurrentTitleShown = shown.empty() ? key : shown;
    FCurrentTitleIsFile = false;
  }
  const std::string& CurrentTitle() const { return FCurrentTitle; }
  const IMultimediaFilePtr& MainMultiMediaFile() const { return FMainMultiMediaFile; }
  bool IsImageShown() const { return FIsImageShown; }
  bool IsSeekAllowed() const { return FIsSeekAllowed; }
  // Holds sleep and the screen saver off while a media plays.
  class TPowerManager& PowerManager() const {
    return *FPowerManager;
  }

  // ---- Seek bar, volume, shortcuts, stream menus (frm_main_controls.cpp) ----
  // Fills the stream menus from the media (stream tags from 19) and chooses the streams to
  // play by the preferred, then backup languages. True when the media has an attachment.
  bool BuildStreamMenus(const IMultimediaFilePtr& media);
  // Empties the stream menus down to their fixed entries; no stream chosen.
  void ClearStreamMenus();
  // Entries for the subtitle streams the media gained while it plays, the last of them
  // chosen; the other entries and choices stay as they are.
  void AddSubtitleEntries(const IMultimediaFilePtr& media);
  // The chosen stream of each kind, by tag (65535: none); the engine selects them as it adds
  // them. The text subtitle stream that shows.
  uint16_t SelectedVideoStream() const { return FSelectedVideoStream; }
  uint16_t SelectedAudioStream() const { return FSelectedAudioStream; }
  uint16_t SelectedPgStream() const { return FSelectedPgStream; }
  const IMultimediaStreamPtr& CurrentPgStream() const { return FCurrentPgStream; }
  void SetCurrentPgStream(const IMultimediaStreamPtr& s) { FCurrentPgStream = s; }
  // Volume in percent: up to 100 the audio engine's gain, above it full gain and the audio
  // chain's compressor as boost. True when the engine took the gain.
  bool SetVolume(double volume);
  // Shows text on the info label for 2 seconds.
  void ShowInfoText(const std::string& text);
  // Shows a report the user must read (a failure, a file of a list that is gone) for 8
  // seconds; a title that starts meanwhile shows once the report's time ends.
  void ShowReportText(const std::string& text);
  // The wheel: steps of SeekStep seconds, or of VolumeStep percent (positive: down).
  void WheelSeek(int steps);
  void WheelVolume(int steps);
  // The window's key table, ahead of the focused control. True when the key acted: the key is
  // then consumed, so a focused button does not act on it a second time.
  bool AppEvtShortCut(int key, Qt::KeyboardModifiers modifiers);
  // The working subtitle style: copied in, and handed to the text subtitle stream that shows
  // unless that one is SSA or ASS, which keeps its own styles.
  void SetWorkingTs(const TTypeSettingEntry& style);
  // The step buttons of the subtitle font size and margin: the box's number (36 and 62 when
  // it holds none) plus delta, written back and into the working style.
  void StepSubtitleSize(QLineEdit* box, int delta);
  void StepSubtitleMargin(QLineEdit* box, int delta);
  // The subtitle controls of the quick settings (found by name: pnlPgSettings, cbbFontName,
  // clrbxFontColor, edtFontSize, edtFontMargin) show the working style; the panel is disabled
  // while the subtitle that shows has a number of styles other than one.
  void RefreshSubtitleControls();
  // True while code writes the subtitle controls (their change handlers then do nothing).
  bool ValueChanging() const { return FValueChanging; }
  // The picture sliders: the equaliser's value; a paused picture is drawn again.
  enum EPictureSlider { eqBrightness, eqContrast, eqGamma, eqSaturation };
  void PictureSliderChange(EPictureSlider slider, double value);
  using ISeekTarget = IMainWindowSeekTarget;
  // The wheel over the video: WheelSeek or WheelVolume, chosen by the settings at creation.
  using TWheelFunction = void (TfrmMain::*)(int steps);
  TWheelFunction WheelFunction() const { return FWheelFunction; }
  void SetWheelFunction(TWheelFunction f) { FWheelFunction = f; }
  // The side bar's width while it is dragged: at most half the window, at least 270, unless
  // it is rolling in or out.
  int PanelLeftCanResize(int newWidth, bool rolling) const;
  // Mute keeps the volume bar where it is; unmuting sets the volume back to it.
  bool Muted() const { return FMuted; }
  void SetMuted(bool muted);
  bool SeekDragging() const { return FIsSeekDragging; }
  bool SeekInProgress() const { return FIsSeekInProgress; }
  bool SeekStepPending() const { return FSeekStepTo >= 0; }

  // ---- Actions and menus (frm_main_actions.cpp) ----
  // Runs every action's update rule now; also run whenever the event loop goes idle.
  void UpdateActions();
  // The process log: "Open Log File" saves its first file and opens it.
  TCustomLog* Log = nullptr;
  // The execute handlers that tests and the desktop's media controls drive.
  void actMainButtonClickExecute();
  void actSwitchPlayPauseStatusExecute();
  void actRepeatModeChangeExecute();
  void ActToggleShuffleExecute();
  // fromButton: the control bar's side-bar button, which also pins what it shows.
  void actShowSidePanelExecute(bool fromButton);
  void actPinSideBarExecute();
  void actMuteVolumeExecute();
  void actDeleteExecute();
  void ActPopUpPlayFromTheBeginningExecute();
  // The folder dialog of a disc structure, and the subtitle file dialog (chooser: the test's
  // answer; empty: the real dialog). False when nothing was taken.
  bool actLoadFolderExecute(const TPlaylistFileChooser& chooser = {});
  bool actAddPgStreamExecute(const TPlaylistFileChooser& chooser = {});
  bool actOpenLogFileExecute();
  // The play buttons' look (0 "play", 1 "pause"), and the playback progress for the desktop:
  // state 0 none, 2 normal, 4 error, 8 paused; total and completed in whole seconds.
  void SetPlayPauseImages(int Look);
  void SetTaskbarProgress(int State, uint64_t Total, uint64_t Completed);
  EDropSource DropSource() const { return FDropSource; }
  // The message of the tree's double click: PlayFocusedNode on the loop's next pass.
  void QueuePlayFocusedNode();
  // The desktop's media controls (MPRIS) on the session bus, or on the bus at BusAddress;
  // main starts them, so windows made by tests stay off the desktop's bus. Null until then.
  void StartMpris(const QString& BusAddress = {});
  TMprisService* Mpris() const { return FMpris.get(); }
  // Window events of the whole window (resize bands, wheel, mouse leave, drops onto the video).
  bool HandleWindowEvent(QObject* Receiver, QEvent* Event);
  friend struct TfrmMainTestAccess;

  // ---- Fades, side bar, full screen (frm_main_fades.cpp) ----
  // The side bar slides in (to its remembered width, at most half the window) or away.
  void RollIn();
  void RollOut();
  // In full screen, the top and control bars slide away, or back with the cursor.
  void FadeOut();
  void ShowWaitWindow();
  void HideWaitWindow();
  // Arms the fade timer (full screen with the bars shown): the bars go after FadeStayTime.
  void StartTimerFade();
  // Full screen on the screen that holds the window; leaving restores the exact bounds.
  void EnterFullScreen();
  void LeaveFullScreen();
  // The framed window, or the frameless one with the top bar's own window buttons.
  void SwitchUiMode(EUiMode mode);
  // The main menu at a screen point, its stream entries enabled by their content.
  void PopUpMenu(const QPoint& screenPos);
  // The cover picture panel takes the video's place.
  void PlaceCoverPanel();
  void FormResize();
  void PWResize();
  // The quick settings panel slides in or out (the image settings action).
  void actShowEqualizerFormExecute();
  bool IsImageEqualizerPanelShown() const { return FIsImageEqualizerPanelShown; }
  // "More ...": the text style editor beside the window, modeless.
  void actEditCurrentSttExecute();
  bool actEditCurrentSttEnabled() const;
  // Where the style editor opens for the window's bounds and its monitor's width.
  static QPoint StyleEditorPosition(const QRect& window, int monitorWidth, bool fullScreen, int topBarHeight);
  // The play/pause feedback picture on the video, 200 ms after the key for 2 seconds.
  void ShowPlayPauseFeedback(bool playing);
  // The central button's hit test, in the video's client coordinates.
  bool IsOverCentralButton(const QPoint& p) const;
  bool IsFaded() const { return FIsFaded; }
  bool IsRolled() const { return FIsRolled; }
  bool IsRolling() const { return FIsRolling; }
  bool IsSidePanelPinned() const { return FIsSidePanelPinned; }
  void SetSidePanelPinned(bool pined);
  // The timers' intervals in milliseconds; tests shorten them. FadeStay < 0: FadeStayTime.
  struct TFadeTimes {
    int FadeStay = -1;
    int Grace = 100;
    int HideMouse = 100;
    int HidePreviewInfo = 2000;
    int D3DHidePlaylist = 1000;
    int FeedbackDelay = 200;
    int FeedbackShow = 2000;
    int PanelSlide = 200;
  } FadeTimes;
  TCentralButton* CentralButton() const { return FCentralButton.get(); }

  // ---- Disc loading (frm_main_discs.cpp) ----
  // The structure progress window (created on first use) shown over the disabled window while
  // a disc loads, and hidden again on every way out of the load.
  TfrmProgress& ProgressWindow();
  void ShowProgressWindow(bool dvd);
  void HideProgressWindow();
  // The DVD discriminator's texts go to the log.
  void LogDiscriminatorText(const std::string& text);
  // The loaded disc's discriminators (null: none) and the tree model that shows them.
  const TV2HdDiscriminator* V2Sorter() const;
  const TV2DvdDiscriminator* DvdSorter() const;
  TDiscTreeModel* DiscModel();
  // The tree forgets the disc, then both discriminators are freed and the logo emptied.
  void ClearDiscs();
  // The loaded disc's source path for the last files; empty when no disc is loaded.
  std::string DiscSourcePath() const;
  // A close asked while a load runs: a disc load stops waiting for its read (a Blu-ray read
  // aborts), and the window closes once the load ends. True when the close was put off.
  bool DeferCloseWhileLoading();
  // The window is going: a close was asked (a load stops at its next pump) or went through.
  // Nothing new starts then.
  bool Going() const { return FGoing != wgOpen; }
  // The one road of a close asked from outside the window (a termination signal, the desktop's
  // Quit): the windows that wait for an answer close first, then the main window as its close
  // button closes it.
  void QuitPlayer();
  // The display the window shows on ended, and the process ends with it: what the user keeps
  // is saved now, as a close saves it.
  void SaveAtTheDisplaysEnd() { SaveWhatTheUserKeeps(); }

  // ---- Disc titles (frm_main_disc_play.cpp) ----
  // The key of a title node's resume point; empty for any other node.
  std::string TitleNodeKey(const QModelIndex& node) const;
  // The same title as log lines name it.
  std::string TitleNodeLogName(const QModelIndex& node) const;
  // The volume label of a disc path: the start's own reader where a test gives one.
  std::function<std::string(const std::string&)> DiscVolumeLabel() const;
  // The main button while stopped with a disc: the focused title, or the first playable one
  // among its following siblings; else the disc's first title. False when nothing started.
  bool PlayFocusedOrFirstTitle();
  // Delete with a disc: asked first; on OK the whole disc goes. True when it went.
  bool DeleteDiscStructure();

  // Each line handed over joins a queue and is loaded in its turn: after what the window was
  // already loading, one line at a time, in arrival order.
  void ReceiveForwardedLine(const TForwardedLine& Line) override;

  // ---- Lyrics and the recovery after an exception (frm_main_recovery.cpp) ----
  // The lyrics window, made on first use; an audio item with lyrics shows them while it plays.
  class TfrmLyrics& frmLyrics();
  class TfrmLyrics* LyricsWindowIfAny() const {
    return FLyricsWindow;
  }

  // The window as a form of the localiser: its named controls and actions take the texts.
  TLocalisableComponentPtr LocalisableForm();

  // A drag from another program over the window (window coordinates): at the left edge it
  // brings the side bar in, pinned, so that the drop can land on the tree.
  void DragOverWindow(const QPoint& windowPos);
  bool DragRollInRule(const QPoint& windowPos) const;

  // The widgets, actions and timers that tests reach; the window keeps the others to itself.
  QTreeView* vtV2SorterResult() const { return FUi.vtV2SorterResult; }
  QTimer* TimerPlayBackError() const { return FUi.TimerPlayBackError; }
  QTimer* TimerHidePreviewInfo() const { return FUi.TimerHidePreviewInfo; }
  QAction* actOpenFile() const { return FUi.actOpenFile; }
  QAction* actLoadFolder() const { return FUi.actLoadFolder; }
  QAction* actLoadPlaylist() const { return FUi.actLoadPlaylist; }
  QAction* actSavePlayList() const { return FUi.actSavePlayList; }
  QAction* actMainButtonClick() const { return FUi.actMainButtonClick; }
  QAction* actSwitchPlayPauseStatus() const { return FUi.actSwitchPlayPauseStatus; }
  QAction* actToolBarPlay() const { return FUi.actToolBarPlay; }
  QAction* actToolBarNext() const { return FUi.actToolBarNext; }
  QAction* actToolBarPrevious() const { return FUi.actToolBarPrevious; }
  QAction* actToolBarMoveUp() const { return FUi.actToolBarMoveUp; }
  QAction* actToolBarMoveDown() const { return FUi.actToolBarMoveDown; }
  QAction* actDelete() const { return FUi.actDelete; }
  QAction* ActPopUpPlay() const { return FUi.ActPopUpPlay; }
  QAction* ActPopUpPlayFromTheBeginning() const { return FUi.ActPopUpPlayFromTheBeginning; }
  QAction* actRepeatModeChange() const { return FUi.actRepeatModeChange; }
  QAction* ActToggleShuffle() const { return FUi.ActToggleShuffle; }
  QAction* actShowSidePanel() const { return FUi.actShowSidePanel; }
  QAction* actPinSideBar() const { return FUi.actPinSideBar; }
  QAction* actToggleFullScreen() const { return FUi.actToggleFullScreen; }
  QAction* actMuteVolume() const { return FUi.actMuteVolume; }
  QAction* actAbout() const { return FUi.actAbout; }
  QAction* actOpenLogFile() const { return FUi.actOpenLogFile; }
  QAction* actSendReport() const { return FUi.actSendReport; }
  QAction* actExtraToolsConvert() const { return FUi.actExtraToolsConvert; }
  QMenu* TreePopupMenu() const { return FUi.TreePopupMenu; }
  QLabel* lblDropInfo() const { return FUi.lblDropInfo; }
  TQuickSettingsPanel* pnlQuickSettings() const { return FUi.pnlQuickSettings; }
  QTimer* TimerFade() const { return FUi.TimerFade; }
  QTimer* TimerRollingGrace() const { return FUi.TimerRollingGrace; }
  TZELPanel* PanelLeft() const { return FUi.PanelLeft; }
  QWidget* panelMain() const { return FUi.panelMain; }
  QWidget* PanelD3DTop() const { return FUi.PanelD3DTop; }
  QLabel* lblD3DInfo() const { return FUi.lblD3DInfo; }
  QToolButton* btnPngD3DTopMinimize() const { return FUi.btnPngD3DTopMinimize; }
  QToolButton* btnPngD3DTopClose() const { return FUi.btnPngD3DTopClose; }
  QWidget* VideoWidget() const { return FUi.VideoWidget; }
  QWidget* pnlTimeControl() const { return FUi.pnlTimeControl; }
  TZelTrackBar* tbVpSeek() const { return FUi.tbVpSeek; }
  QToolButton* btnSidePanel() const { return FUi.btnSidePanel; }
  QToolButton* btnPlay() const { return FUi.btnPlay; }
  QToolButton* btnMute() const { return FUi.btnMute; }
  TZelTrackBar* tbVolume() const { return FUi.tbVolume; }
  QMenu* mainPopUpMenu() const { return FUi.mainPopUpMenu; }
  QWidget* pnlSideBarButtons() const { return FUi.pnlSideBarButtons; }
  QToolButton* btnPngRepeatModeChange() const { return FUi.btnPngRepeatModeChange; }
  QToolButton* btnPngActToggleShuffle() const { return FUi.btnPngActToggleShuffle; }
  QToolButton* btnPngPinSideBar() const { return FUi.btnPngPinSideBar; }
  QToolButton* btnPngToolBarPrevious() const { return FUi.btnPngToolBarPrevious; }
  QToolButton* btnPngToolBarPlay() const { return FUi.btnPngToolBarPlay; }
  QToolButton* btnPngToolBarNext() const { return FUi.btnPngToolBarNext; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;  // FormCloseQuery
  void moveEvent(QMoveEvent* e) override;    // the frame learnt late: the least size again
  // A window manager's frame told in a property of the window: the least size again.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void changeEvent(QEvent* e) override;  // a new language: the looks that follow a state

 private:
  // The window's widgets, actions and timers: made and connected by the window's own files,
  // owned through their Qt parents. Outside code reaches what it needs through the accessors.
  struct TWidgets {
    // The side bar's tree; it shows the model of what is loaded (the playlist or a disc).
    QTreeView* vtV2SorterResult = nullptr;
    // The start watchdog: armed for 10 s by PlayItem, disarmed by the media's first unit; its
    // handler marks the item failed and goes on.
    QTimer* TimerPlayBackError = nullptr;
    QTimer* TimerHidePreviewInfo = nullptr;
    // Every command of the window; created with the window, enabled by their update rules.
    QAction* ActLoad = nullptr;
    QAction* actOpenFile = nullptr;
    QAction* actOpenVideoFile = nullptr;
    QAction* actLoadFolder = nullptr;
    QAction* actLoadPlaylist = nullptr;
    QAction* actSavePlayList = nullptr;
    QAction* actMainButtonClick = nullptr;
    QAction* actMenuButtonClick = nullptr;
    QAction* actSwitchPlayPauseStatus = nullptr;
    QAction* actToolBarPlay = nullptr;
    QAction* actToolBarNext = nullptr;
    QAction* actToolBarPrevious = nullptr;
    QAction* actToolBarMoveUp = nullptr;
    QAction* actToolBarMoveDown = nullptr;
    QAction* actDelete = nullptr;
    QAction* ActPopUpPlay = nullptr;
    QAction* ActPopUpPlayFromTheBeginning = nullptr;
    QAction* actRepeatModeChange = nullptr;
    QAction* ActToggleShuffle = nullptr;
    QAction* actShowSidePanel = nullptr;
    QAction* actPinSideBar = nullptr;
    QAction* actToggleFullScreen = nullptr;
    QAction* actMuteVolume = nullptr;
    QAction* actAddPgStream = nullptr;
    QAction* ActShowSettings = nullptr;
    QAction* actAbout = nullptr;
    QAction* actCheckForUpdate = nullptr;
    QAction* actOpenLogFile = nullptr;
    QAction* actSendReport = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actExtraToolsBackup = nullptr;
    QAction* actExtraToolsConvert = nullptr;
    QAction* actShowEqualizerForm = nullptr;
    QAction* actEditCurrentStt = nullptr;
    // The side bar tree's pop-up menu (set on the tree).
    QMenu* TreePopupMenu = nullptr;
    // The drop verdict shown over the video while files are dragged onto it.
    QLabel* lblDropInfo = nullptr;
    TQuickSettingsPanel* pnlQuickSettings = nullptr;
    QWidget* PanelImage = nullptr;  // the cover picture panel, when one is made
    QTimer* TimerFade = nullptr;
    QTimer* TimerFadingGrace = nullptr;
    QTimer* TimerRollingGrace = nullptr;
    QTimer* TimerHideMouse = nullptr;
    QTimer* TimerD3DHidePlaylist = nullptr;
    QTimer* TimerFFFeedback = nullptr;
    // The named parts, for the localiser and for tests.
    TZELPanel* PanelLeft = nullptr;
    QWidget* panelMain = nullptr;
    QWidget* PanelD3DTop = nullptr;
    QToolButton* btnMainMenu = nullptr;
    QLabel* lblD3DInfo = nullptr;
    QToolButton* btnPngD3DTopMinimize = nullptr;
    QToolButton* btnPngD3DTopMaximize = nullptr;
    QToolButton* btnPngD3DTopClose = nullptr;
    QWidget* VideoWidget = nullptr;
    QWidget* pnlTimeControl = nullptr;
    TZelTrackBar* tbVpSeek = nullptr;
    QLabel* lblPlayDuration = nullptr;
    QToolButton* btnSidePanel = nullptr;
    QToolButton* btnFullScreen = nullptr;
    QToolButton* btnPlay = nullptr;
    QToolButton* btnQuickSettings = nullptr;
    QToolButton* btnMute = nullptr;
    TZelTrackBar* tbVolume = nullptr;
    QMenu* mainPopUpMenu = nullptr;
    // The side bar's button row: repeat mode, shuffle, pin, previous, play, next.
    QWidget* pnlSideBarButtons = nullptr;
    QToolButton* btnPngRepeatModeChange = nullptr;
    QToolButton* btnPngActToggleShuffle = nullptr;
    QToolButton* btnPngPinSideBar = nullptr;
    QToolButton* btnPngToolBarPrevious = nullptr;
    QToolButton* btnPngToolBarPlay = nullptr;
    QToolButton* btnPngToolBarNext = nullptr;
  };
  TWidgets FUi;

  void FormCreate();
  void FormShow();
  void FormDestroy();
  void BuildLayout();
  void BuildMainMenu();
  // False when the window began closing while the entries were looked at: they are kept as
  // they were given, nothing of them judged.
  bool TakeCommandLine();
  void ResetGeometrySettings();
  // The least size, kMinWidth by kMinHeight, within the available area of the window's screen
  // less the window's frame: a small screen, or one scaled up, keeps the whole window on it.
  QSize LeastSize() const;
  void ApplyLeastSize();
  int OutputChannels() const;
  bool OpenFiles(TExtensionTypes types, bool alsoAudioFolder, const TOpenFilesChooser& chooser);
  bool UpdatePlaylist(const std::vector<std::string>& added, int count = -1, bool shift = false);
  // Switches the window to a kind of source: the random order, the tree's lines and selection,
  // repeat and shuffle (off for a disc), the hints of the open, play and delete actions.
  void SetPlayerMode(EVideoKind mode);
  // The side bar's button row under the tree (after the actions exist).
  void BuildSideBarButtons();  // frm_main_side_bar.cpp
  void SaveLastOpenedFiles();
  QString PlaylistStartFolder();
  // What path is, looked at off this thread while the window runs its events (see path_looks.h):
  // plUnknown when the share does not answer within the look's bound, or the window closes.
  EPathLook LookWithEvents(const std::string& path);
  // The folder a dialog starts in: last when a look finds a folder there (a share that does not
  // answer would hold the window, and the dialog's own listing), else otherwise.
  QString DialogStartFolder(const std::string& last, const std::string& otherwise);
  QString ChoosePlaylistFile(bool forSave, const TPlaylistFileChooser& chooser);
  struct TPlaylistApp PlaylistApp() const;
  // Runs a modal window over the main one with the secondary-window framing.
  int RunSecondaryWindow(const std::function<int()>& run);

  // Each topic's part of the window builds its widgets and connects them here.
  void BuildPlaylistTree();     // frm_main_playlist.cpp
  void ConnectPreviewEvents();  // frm_main_playback.cpp
  void ConnectControls();       // frm_main_controls.cpp
  void CreateActions();         // frm_main_actions.cpp

  // Playlist tree, navigation and stepping.
  TPlaylistTreeModel* FPlaylistModel = nullptr;  // owned by the window (Qt parent)
  TPlaylistTreeView* FPlaylistView = nullptr;    // vtV2SorterResult, owned by PanelLeft
  QPersistentModelIndex FCurrentNodePlayed;
  ERepeatMode FRepeatMode = rmNone;
  bool FShuffleMode = false;
  EDropSource FDropSource = dstNone;
  TRandomPlayList FRandomList;
  void PlayPlaylistNode(const QModelIndex& node);
  void SelectAndFocus(const QModelIndex& node, int count = 1);
  int PlayingRow() const;
  bool vtV2SorterResultKeyDown(QKeyEvent* e);
  void vtV2SorterResultDblClick(const QModelIndex& node);
  void vtV2SorterResultHotChange(const QModelIndex& node);
  bool vtV2SorterResultFocusChanging(const QModelIndex& node) const;
  void vtV2SorterResultDragDrop(const QMimeData* data, int mode, const QModelIndex& node,
                                Qt::DropAction effect);

  // Actions.
  int FWheelRest = 0;                     // wheel delta not yet a whole notch (120)
  std::unique_ptr<TMprisService> FMpris;  // owned; null until StartMpris (not a QObject)
  bool FMprisSeeking = false;             // a seek asked for by the desktop is under way
  QTimer* FUpdateTimer = nullptr;         // coalesces the state-change updates
  void ScheduleUpdateActions();
  // The update when the event loop goes idle, left out when every event since the last update
  // was a position report that changed nothing (a paused player gets one every interval).
  void IdleUpdateActions();
  // Events delivered on the UI thread since the last update (shared with the filter counting them).
  std::shared_ptr<uint64_t> FEventsSinceUpdate = std::make_shared<uint64_t>(0);
  uint64_t FQuietReports = 0;  // of those, position reports that changed nothing
  int FActionUpdates = 0;      // runs of the update rules
  void SetActionLooks();
  void BuildTreePopupMenu();
  void ConnectWindowMessages();
  void PushMprisState();
  // Every jump of the position tells the desktop, but for the one it asked for itself.
  void MprisSeeked(float seconds);
  void OnDragEnter(QEvent* e);
  void OnDrop(QEvent* e);
  void ShowDropInfo(const QString& text);
  // What the drag over the video may bring, told at its enter from its names alone, then from
  // what its paths are once a look off this thread answers: its drop is taken unless vkNone,
  // and classified by the load that follows.
  EVideoKind FDragKind = vkNone;
  // The drags entered and ended: a look's answer counts for the drag it was asked for only.
  uint64_t FDragTurn = 0;
  bool FDragLookPending = false;  // the drag over the video waits for its look's answer
  void LookAtDraggedPaths(const std::vector<std::string>& paths);
  void DraggedPathsLooked(uint64_t turn, const std::vector<std::string>& paths,
                          const std::vector<EPathLook>& looks);
  // The paths dropped onto the video: classified, and loaded to play at once, as one load;
  // what is not loaded is told.
  void LoadDroppedSources(const std::vector<std::string>& paths);

  // Discs.
  struct TDiscState;
  struct TDiscStateFree {
    void operator()(TDiscState* p) const;
  };
  std::unique_ptr<TDiscState, TDiscStateFree> FDiscs;
  TDiscState& Discs();
  const TDiscState* DiscsIfAny() const { return FDiscs.get(); }
  void ShowDiscTree(const std::string& discName);
  // The end of a load that succeeded: the notice of the files left out, then the side bar.
  void EndDiscLoad(const char* noticeKey, const std::vector<std::string>& lost);
  // Lets events run while a disc is read off this thread (after each of its progress reports,
  // and while a read waits); false once a close was asked, which ends the wait.
  bool DiscLoadPump();
  // The pump of a list load (playlist files, the files of a list): the progress and the
  // window's events some twenty times a second; false once a close was asked.
  bool ListLoadPump(int64_t done, int64_t total);
  // A list load the close cut short: logged, its progress hidden, its sources kept for the
  // last files so that the next start loads them again.
  void ListLoadStopped(const std::vector<std::string>& sources);
  // Classifies paths into sources as a load of its own, off this thread: the window's events
  // run meanwhile (with ListLoadPump), and a close cuts it short (StoppedEarly), never waiting
  // for a read held on a share. The paths are its own: the events may change the caller's.
  bool ClassifyWithEvents(TSourceClassifier& sources, std::vector<std::string> paths);
  std::chrono::steady_clock::time_point FLastListPump{};
  std::vector<std::string> FUnloadedSources;

  // Playing.
  IMultimediaFilePtr FMainMultiMediaFile;
  EMediaKind FMediaKind = mkNone;
  EStopReason FStopReason = STOP_UNKNOWN;
  bool FPlaybackProtectedZone = false;
  // Counted at each start and stop of a play: a start that waits for its file's open with the
  // events running gives way to whatever started or stopped meanwhile.
  unsigned FPlayChanges = 0;
  // How far the window's close has gone: asked while a load ran (the load's end closes the
  // window), saved (the close went through and saved what the user keeps; nothing more
  // starts), destroyed (everything let go).
  enum EWindowGoing : uint8_t { wgOpen, wgAsked, wgSaved, wgDestroyed };
  EWindowGoing FGoing = wgOpen;
  // Saves what the user keeps (the resume point of what plays, the last files, the resume
  // points, the settings), once, before anything of the close that may wait.
  void SaveWhatTheUserKeeps();
  bool FIsStoppingPreview = false;
  bool FIsSeekInProgress = false;
  bool FIsSeekAllowed = false;
  bool FIsImageShown = false;
  // Reads the folder's cover of the audio item playing.
  std::unique_ptr<TCoverPictureLoader> FCoverLoader;
  // Reads the tags of the playlist's items off this thread; each item takes them when they come.
  std::unique_ptr<TItemTagReader> FTagReader;
  // The tags of items came: their names and lengths show, and what plays shows their lyrics and
  // cover.
  void TagsCame(const std::vector<TqarSimplePlayItem*>& items);
  std::string FCurrentTitle;  // the key of what plays: resume points
  // What plays is a regular file, as its open saw it: a close looks at nothing on its mount.
  bool FCurrentTitleIsFile = false;
  std::string FCurrentTitleShown;  // what plays as log lines name it
  std::string FPlayErrorReason;    // why the item that failed could not be opened; "" unknown
  float FLastPlayPosition = -1;    // seconds, of the last progress event that moved
  int FDidNotMoveCount = 0;        // progress events in a row without movement
  bool FNeedResume = false;        // the resume point is sought once the media gives data
  float FResumePosition = 0;       // seconds
  // From the choice of the resume point until its seek went in: a stop meanwhile keeps the
  // stored point, which the position (still the start) would have deleted.
  bool FResumeSeekPending = false;
  std::shared_ptr<class TSystemPower> FSystemPower;
  std::shared_ptr<class TPowerManager> FPowerManager;
  TqarSimplePlayItem* ItemOfNode(const QModelIndex& node) const;
  TqarSimplePlayItem* CurrentItem() const { return ItemOfNode(FCurrentNodePlayed); }
  void RefreshNode(const QModelIndex& node);
  void SetSeekBar(double maximum);
  // The engine's length changed (the media found its true one while playing): the seek bar,
  // its text and the playing item take it, and a length learnt late allows seeking.
  void FollowPlayLength(double duration);
  double FShownPlayLength = 0;  // seconds: the engine's length the seek bar took last
  void ChooseVideoEngineFor(const IMultimediaFilePtr& media);
  void ShowCoverPicture();
  void StoreResumePoint();
  // The item's second, third ... parts among parts (the media holds them): they show under it,
  // and their own items leave the playlist. Whether it has any.
  bool NoteSisterParts(TqarSimplePlayItem& item, const std::vector<TMediaPart>& parts);
  void AddMergedFile(TqarSimplePlayItem& item, const std::string& fileName);
  bool EndOfList();
  // The end of a clip: the next item, else the end of the list.
  void EndOfClip();
  bool EveryItemFailed() const;
  void MoveOnAfterError();

  // Lyrics and the recovery after an exception.
  class TfrmLyrics* FLyricsWindow = nullptr;  // owned by the window (Qt parent)
  std::shared_ptr<class TDesktopNotifier> FNotifier;
  bool FNotifierChosen = false;  // the session bus's is made on the first notice
  void NotifyPlaying();
  void ShowItemLyrics(const TqarSimplePlayItem* item);
  void HideLyrics();
  // Secondary windows closed, no load running, the cover, side bar and bars at rest.
  void ResetAfterException();
  // An item that raised while it was started is marked failed; false when none is playing.
  bool MarkLaunchFailed();

  // Disc titles.
  bool IsDiscTitlePlaying() const;
  void ShowTitlePicture();  // a title without video: the disc's picture or the audio one
  double TitleSeekRange(double engineDuration) const;
  void MarkTitleFailed(const QModelIndex& node);

  TMainWindowStart FStart;
  std::unique_ptr<TqarSettings> FSettings;
  std::unique_ptr<TZELDialogManager> FDlgMgr;
  std::unique_ptr<std::recursive_mutex> FCriticalSection;
  std::unique_ptr<TZidoreDeImageFilter> FZelFilterChain;
  std::unique_ptr<TGpAudioFilter> FAudioFilterChain;
  std::unique_ptr<TTypeSettingEntry> FWorkingTs;
  std::unique_ptr<TCmdLine> FCmdLine;
  std::unique_ptr<TZELTrayUpdater> FUpdater;  // "Check for update" and the "co" switch
  std::unique_ptr<TAudioFile> FEventSounds;   // the settings' event sounds play through it
  // Declared after the chains: its threads call them, so it goes first.
  std::unique_ptr<TBaseZelPreviewWindow> FPW;
  TMediaOpenAhead FOpenAhead;  // the file a play opens (the command line's as the window builds)
  std::vector<std::string> FCmdLinePaths;
  std::vector<std::string> FSrcPaths;
  std::vector<std::string> FFilesToAdd;
  std::vector<std::string> FLastOpenedFiles;
  TSourceClassifier FSources;
  std::deque<TForwardedLine> FForwardedLines;  // handed over, not loaded yet, oldest first
  bool FForwardedRunQueued = false;
  void RunForwardedLines();
  TqarAutoResumeList FResume;
  std::unique_ptr<TqarSmplItmCollection> FKobPlaylist;
  TfrmSimpleProgress* FSimpleProgress = nullptr;  // owned by the window as its child
  EVideoKind FPlayerMode = vkNone;
  bool FIsOpenDialog = false;

  // Controls.
  struct TPreviewSeekTarget;
  void tbVpSeekMouseDown(QMouseEvent* e);
  void tbVpSeekMouseMove(QMouseEvent* e);
  void tbVpSeekMouseUp();
  void SeekShowsPosition(bool infoText);
  void tbVolumeChange();
  void StreamEntryClick(QAction* entry, AVMediaType kind);
  void SubtitleEntryClick(QAction* entry);
  // The stream entry of kind with tag takes the check mark of its menu from the others and
  // from the " Disable" entry.
  void CheckStreamEntry(AVMediaType kind, intptr_t tag);
  void AddStreamEntry(QMenu* menu, const TStreamMenuEntry& e);
  QMenu* StreamMenu(const char* name) const;
  std::unique_ptr<ISeekTarget> FDefaultSeekTarget;
  std::function<int(QWidget* owner)> FChooseSource;  // the start record's, else the source-choice window
  ISeekTarget* FSeekTarget = nullptr;
  // Wheel and key steps follow each other from the last step's target until the seek is done;
  // a step the busy engine cannot take yet is asked again once it can.
  double FSeekStepTo = -1;  // seconds; -1: no step pending
  bool FSeekStepDeferred = false;
  QTimer* FSeekStepTimer = nullptr;  // owned by the window (Qt parent)
  void SeekStepTick();
  void AskSeekStep();
  bool FIsSeekDragging = false;
  QPoint FMouseDownOriginalPos;
  QPoint FLastMousePos;
  intptr_t FStreamTagNumber = 19;
  uint16_t FSelectedVideoStream = 65535;
  uint16_t FSelectedAudioStream = 65535;
  uint16_t FSelectedPgStream = 65535;
  IMultimediaStreamPtr FCurrentPgStream;
  QObject* FShortCutFilter = nullptr;  // owned by the window (Qt parent)
  bool FMuted = false;
  bool FValueChanging = false;
  TWheelFunction FWheelFunction = nullptr;

  rHmiSectionDesc FLastMethod;
  rHmiSectionDesc FSecondToLastMethod;
  std::string FAppName;
  std::string FVersionString;
  std::string FCurrentD3DLblText;
  bool FReportShown = false;  // the info label holds a failure report until its time ends
  EPlayerState FPlayerStatus = psStopped;
  bool FIsLaunching = true;
  bool FInitialising = false;
  bool FIsFirstTimer = false;
  bool FIsCommandLineActive = false;
  // The command line's media starts in the first activation: the window paints once its
  // engine has started, while the first picture decodes.
  bool FFirstPaintAfterStart = false;
  // The load that runs and what waits for its end.
  TLoadState FLoad;
  std::unique_ptr<TLoadRun> FHeldLoad;  // a load held by SetIsWorking
  // The state that serves the requests kept during a load; one pass of the loop after its end.
  void ConnectLoadState();
  void ServeLoadRequests(const TLoadRequests& kept);
  // A stall seen during a load: the media and its position, judged again when the load ends.
  IMultimediaFilePtr FStalledMedia;
  double FStalledAt = 0;  // seconds
  void StallFound();
  // The hand-off mode of what is loaded (TSiblingHandOff), and what it was worked out from.
  struct TBackupModeKey {
    EVideoKind Mode = vkNone;
    const TqarSmplItmCollection* List = nullptr;
    uint64_t Revision = 0;
    bool operator==(const TBackupModeKey&) const = default;
  };
  TBackupModeKey FBackupModeKey{vkNone, nullptr, uint64_t(-1)};
  int FBackupMode = 0;
  int PlaylistBackupMode();
  // The end action's count-down shows; what the user asks to play meanwhile cancels it.
  bool FEndActionCountDown = false;
  void CancelEndAction();
  bool FIsFullScreen = false;
  bool FIsRolled = true;
  bool FSecondaryFormVisible = false;
  bool FActivated = false;
  bool FShown = false;
  int FLastLeftPanelWidth = 300;

  // Fades and modes.
  friend struct TFadesTestAccess;  // the playing state as the playing topic leaves it
  void BuildFadesAndModes();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void PWMouseDown(QMouseEvent* e);
  void PWMouseMove(QMouseEvent* e);
  void PWMouseUp(QMouseEvent* e);
  void PWMouseLeave();
  void PWDblClick(QMouseEvent* e);
  void TimerFadeTimer();
  void TimerHidePreviewInfoTimer();
  void TimerFFFeedbackTimer();
  void SideBarAsOverlay(bool overlay);
  void BarsAsOverlay(bool overlay);
  void PlaceOverlays();
  void SlideBars(bool in, int ms);
  void SlideQuickSettings(bool in, int ms);
  void SetSideBarWidth(int width);
  bool RollInRule(const QPoint& p) const;
  bool RollOutRule(const QPoint& p) const;
  void ShowCursor();
  void ClearPlaylistWindowPart();
  void KeepOverVideo(QWidget* overlay);
  // The OpenGL engine's window, when that engine is chosen, sends its mouse events to the window.
  void WatchVideoEngineWindow();
  int ClientHalf() const { return width() / 2; }
  std::unique_ptr<TCentralButton> FCentralButton;
  QPoint FLastMousePosition{0, 0};
  QPoint FPressPosition;      // where a left press began on the video
  bool FMovePending = false;  // a windowed press that moves the window once the pointer moves
  bool FIsRolling = false;
  bool FIsRollingGrace = false;
  bool FIsSidePanelPinned = false;
  bool FIsFaded = false;
  bool FIsFading = false;
  bool FIsFadingGrace = false;
  bool FIsImageEqualizerPanelShown = false;
  bool FIsFrmWaitWhileLoadingShown = false;
  bool FBarsOverlay = false;
  bool FSideBarOverlay = false;
  // The bars' places in panelMain's layout while they float over the picture.
  int FTopBarIndex = 0, FControlBarIndex = 2;
  class TfrmWaitWhileLoading* FWaitWindow = nullptr;  // owned by the window (Qt parent)
};

}  // namespace zel
