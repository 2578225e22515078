// The main window's actions with their update rules and execute handlers, its main pop-up
// menu and the tree's pop-up menu, and the desktop's media controls that mirror them.
#include "player/main_window/frm_main.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "engine/base_zel_preview_window.h"
#include "foundation/custom_log.h"
#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "foundation/log_file.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/special_path.h"
#include "foundation/various_utils.h"
#include "picture/image_filters.h"
#include "platform/qt/qt_name_filter.h"
#include "player/common/theme_icons.h"
#include "player/desktop/mime_associations.h"
#include "player/desktop/mpris_service.h"
#include "player/desktop/sibling_hand_off.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/menu_style.h"
#include "player/playlist/playback_rules.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/title_tree_model.h"
#include "player/settings/qar_settings.h"
#include "player/update/tray_updater.h"
#include "player/windows/frm_source_choice.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

// Counts the events delivered on the UI thread, for the idle update of the actions.
class TEventCounter : public QObject {
 public:
  TEventCounter(QObject* parent, std::shared_ptr<uint64_t> count)
      : QObject(parent), FCount(std::move(count)) {}
  bool eventFilter(QObject*, QEvent*) override {
    ++*FCount;
    return false;
  }

 private:
  std::shared_ptr<uint64_t> FCount;
};

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// A theme icon, or the player's own drawing where the theme has none.
QIcon ActionIcon(const char* name) {
  QIcon icon = ThemeIcon(name);
  if (icon.isNull()) icon = QIcon(QStringLiteral(":/player/%1.svg").arg(QLatin1String(name)));
  return icon;
}

// The looks that follow a state: icon and hint.
struct TLook {
  const char* icon;
  const char* hint;
};
constexpr TLook kRepeatLooks[] = {
    {"media-playlist-consecutive-symbolic", "No repeat"},   // rmNone
    {"media-playlist-repeat-symbolic", "Repeat all"},       // rmAll
    {"media-playlist-repeat-song-symbolic", "Repeat one"},  // rmOne
};
constexpr TLook kShuffleLooks[] = {
    {"media-playlist-shuffle-symbolic", "Activate random playback"},     // off: not pressed
    {"media-playlist-shuffle-symbolic", "De-Activate random playback"},  // on
};
constexpr TLook kPinLooks[] = {
    {"view-pin-symbolic", "Pin the side bar"},      // not pinned
    {"view-unpin-symbolic", "Unpin the side bar"},  // pinned
};
constexpr TLook kMuteLooks[] = {
    {"audio-volume-high-symbolic", "Mute"},     // sound on
    {"audio-volume-muted-symbolic", "Unmute"},  // muted
};
constexpr TLook kPlayLooks[] = {
    {"media-playback-start-symbolic", "Play"},   // 0 "play"
    {"media-playback-pause-symbolic", "Pause"},  // 1 "pause"
};

// The desktop's loop status and the repeat button's modes, each way.
constexpr EMprisLoop kLoopOfRepeat[] = {EMprisLoop::None, EMprisLoop::Playlist,
                                        EMprisLoop::Track};      // by ERepeatMode
constexpr ERepeatMode kRepeatOfLoop[] = {rmNone, rmOne, rmAll};  // by EMprisLoop

QString IconName(const QAction* a) {
  return a->icon().name();
}

void ApplyLook(QAction* a, const TLook& look) {
  a->setIcon(ActionIcon(look.icon));
  a->setToolTip(Tr(look.hint));
}

void ApplyLook(QToolButton* b, const TLook& look) {
  if (!b) return;
  b->setIcon(ActionIcon(look.icon));
  b->setToolTip(Tr(look.hint));
  b->update();
}

}  // namespace

void TfrmMain::CreateActions() {
  // The window owns its actions; the localiser finds them by name among its children.
  // Category groups them; hint is the tool tip (empty: the caption). run is the execute
  // handler, with the breadcrumb "<name>Execute" first (null: the action is run elsewhere).
  auto handOff = [this] {
    THandOffSource source;
    source.PlayerMode = FPlayerMode;
    if (FKobPlaylist)
      for (int i = 0; i < FKobPlaylist->Count(); ++i) source.Items.push_back(&FKobPlaylist->GetItem(i));
    source.BackupMode = TSiblingHandOff::BackupModeFor(FPlayerMode, source.Items);
    return source;
  };
  auto move = [this](int step) {
    const QModelIndex focused = FUi.vtV2SorterResult->currentIndex();
    if (focused.isValid() && !focused.parent().isValid())
      MovePlaylistItem(focused.row() + step, focused.row(), false);
  };
  struct TActionRow {
    QAction** field;
    const char* name;
    const char* category;
    const char* caption;
    const char* hint;
    const char* icon;
    EHmiSection section;
    std::function<void()> run;
  };
  const TActionRow actions[] = {
      {&FUi.ActLoad, "ActLoad", "Open", "Load", "", "document-open-symbolic", hsLoadMethods,
       [this] { ActLoadExecute(); }},
      {&FUi.actOpenFile, "actOpenFile", "Open", "Add file", "", "document-open-symbolic", hsLoadMethods,
       [this] { actOpenFileExecute(); }},
      {&FUi.actOpenVideoFile, "actOpenVideoFile", "Open", "Open Video File", "", "video-x-generic-symbolic",
       hsLoadMethods, [this] { actOpenVideoFileExecute(); }},
      {&FUi.actLoadFolder, "actLoadFolder", "", "Open Blu-Ray/DVD", "", "media-optical-symbolic",
       hsLoadMethods, [this] { actLoadFolderExecute(); }},
      {&FUi.actLoadPlaylist, "actLoadPlaylist", "Open", "Load Playlist", "", "folder-open-symbolic",
       hsLoadMethods, [this] { actLoadPlaylistExecute(); }},
      {&FUi.actSavePlayList, "actSavePlayList", "ToolBar", "Save Playlist", "", "document-save-as-symbolic",
       hsLoadMethods, [this] { actSavePlayListExecute(); }},
      {&FUi.actMainButtonClick, "actMainButtonClick", "", "", "Play", "media-playback-start-symbolic",
       hsButtons, [this] { actMainButtonClickExecute(); }},
      {&FUi.actMenuButtonClick, "actMenuButtonClick", "", "", "Menu", "open-menu-symbolic", hsButtons,
       [this] {
         // 25 right of and 30 below the client origin, beyond the side bar when it shows.
         const int left = 25 + (FUi.PanelLeft && FUi.PanelLeft->isVisible() ? FUi.PanelLeft->width() : 0);
         FUi.mainPopUpMenu->popup(mapToGlobal(QPoint(left, 30)));
       }},
      {&FUi.actSwitchPlayPauseStatus, "actSwitchPlayPauseStatus", "", "Play/Pause", "",
       "media-playback-start-symbolic", hsButtons, [this] { actSwitchPlayPauseStatusExecute(); }},
      {&FUi.actToolBarPlay, "actToolBarPlay", "ToolBar", "", "Play", "media-playback-start-symbolic",
       hsToolBar, [this] { FUi.actMainButtonClick->trigger(); }},
      {&FUi.actToolBarNext, "actToolBarNext", "ToolBar", "", "Next", "media-skip-forward-symbolic", hsToolBar,
       [this] { PlayNext(); }},
      {&FUi.actToolBarPrevious, "actToolBarPrevious", "ToolBar", "", "Previous",
       "media-skip-backward-symbolic", hsToolBar, [this] { PlayPrevious(); }},
      {&FUi.actToolBarMoveUp, "actToolBarMoveUp", "ToolBar", "Move up", "", "go-up-symbolic", hsToolBar,
       [move] { move(-1); }},
      {&FUi.actToolBarMoveDown, "actToolBarMoveDown", "ToolBar", "Move down", "", "go-down-symbolic",
       hsToolBar, [move] { move(1); }},
      {&FUi.actDelete, "actDelete", "", "Delete", "", "list-remove-symbolic", hsVirtualTree,
       [this] { actDeleteExecute(); }},
      {&FUi.ActPopUpPlay, "ActPopUpPlay", "", "Play", "", "media-playback-start-symbolic", hsLaunchMethods,
       [this] { PlayFocusedNode(); }},
      // The object name is the key of its texts in the language files, spelled as they know it.
      {&FUi.ActPopUpPlayFromTheBeginning, "ActPopUpPlayFromTheBegining", "", "Play from the begining", "",
       "media-seek-backward-symbolic", hsLaunchMethods, [this] { ActPopUpPlayFromTheBeginningExecute(); }},
      {&FUi.actRepeatModeChange, "actRepeatModeChange", "", "", "No repeat",
       "media-playlist-consecutive-symbolic", hsButtons, [this] { actRepeatModeChangeExecute(); }},
      {&FUi.ActToggleShuffle, "ActToggleShuffle", "", "", "Activate random playback",
       "media-playlist-shuffle-symbolic", hsButtons, [this] { ActToggleShuffleExecute(); }},
      {&FUi.actShowSidePanel, "actShowSidePanel", "", "Show playlist (Ctrl-L)", "", "sidebar-show-symbolic",
       hsButtons, [this] { actShowSidePanelExecute(false); }},
      {&FUi.actPinSideBar, "actPinSideBar", "ToolBar", "", "Pin the side bar", "view-pin-symbolic", hsButtons,
       [this] { actPinSideBarExecute(); }},
      {&FUi.actToggleFullScreen, "actToggleFullScreen", "", "Toggle full screen", "",
       "view-fullscreen-symbolic", hsAnimations, [this] { SetFullScreen(!FIsFullScreen); }},
      {&FUi.actMuteVolume, "actMuteVolume", "", "", "Mute", "audio-volume-high-symbolic", hsActionExecute,
       [this] { actMuteVolumeExecute(); }},
      {&FUi.actAddPgStream, "actAddPgStream", "", "Add subtitle", "", "media-view-subtitles-symbolic",
       hsLoadMethods, [this] { actAddPgStreamExecute(); }},
      {&FUi.ActShowSettings, "ActShowSettings", "", "Settings", "", "preferences-system-symbolic", hsButtons,
       [this] { ActShowSettingsExecute(); }},
      {&FUi.actAbout, "actAbout", "?", "About", "", "help-about-symbolic", hsProgressForm,
       [this] { actAboutExecute(); }},
      {&FUi.actCheckForUpdate, "actCheckForUpdate", "?", "Check for update", "",
       "software-update-available-symbolic", hsProgressForm, [this] { FUpdater->CheckForUpdate(true); }},
      {&FUi.actOpenLogFile, "actOpenLogFile", "?", "Open Log File", "", "text-x-generic-symbolic", hsButtons,
       [this] { actOpenLogFileExecute(); }},
      {&FUi.actSendReport, "actSendReport", "?", "Report bug", "", "bug-report-symbolic", hsButtons,
       [this] {
         if (FStart.OnSendReport) FStart.OnSendReport();
       }},
      {&FUi.actFileExit, "actFileExit", "", "Exit", "", "application-exit-symbolic", hsButtons,
       [this] { close(); }},
      {&FUi.actExtraToolsBackup, "actExtraToolsBackup", "Extra Tools", "Backup 1:1", "",
       "media-optical-dvd-symbolic", hsLoadMethods,
       [this, handOff] { TSiblingHandOff::actExtraToolsBackupExecute(handOff(), AppDataPath()); }},
      {&FUi.actExtraToolsConvert, "actExtraToolsConvert", "Extra Tools", "Convert", "", "send-to-symbolic",
       hsLoadMethods,
       [this, handOff] { TSiblingHandOff::actExtraToolsConvertExecute(handOff(), AppDataPath()); }},
      {&FUi.actShowEqualizerForm, "actShowEqualizerForm", "ToolBar", "", "Show / hide image settings",
       "color-select-symbolic", hsButtons, nullptr},
      {&FUi.actEditCurrentStt, "actEditCurrentStt", "", "More ...", "", "view-more-symbolic", hsButtons,
       nullptr},
  };
  for (const TActionRow& r : actions) {
    auto* a = new QAction(this);
    *r.field = a;
    a->setObjectName(r.name);
    a->setProperty("category", QString::fromUtf8(r.category));
    a->setText(QString::fromUtf8(r.caption));
    a->setToolTip(QString::fromUtf8(*r.hint ? r.hint : r.caption));
    a->setIcon(ActionIcon(r.icon));
    a->setEnabled(false);
    if (!r.run) continue;
    connect(a, &QAction::triggered, this,
            [this, section = r.section, crumb = std::string(r.name) + "Execute", run = r.run] {
              RecordBreadcrumb(section, crumb);
              run();
              ScheduleUpdateActions();
            });
  }
  FUi.actToggleFullScreen->setCheckable(true);

  // The control bar's buttons run their actions; their looks follow the states below.
  connect(FUi.btnPlay, &QToolButton::clicked, FUi.actMainButtonClick, &QAction::trigger);

  // The update rules run after each change made here and whenever the event loop goes idle.
  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setSingleShot(true);
  FUpdateTimer->setInterval(0);
  connect(FUpdateTimer, &QTimer::timeout, this, &TfrmMain::UpdateActions);
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &TfrmMain::IdleUpdateActions);
  qApp->installEventFilter(new TEventCounter(this, FEventsSinceUpdate));

  BuildTreePopupMenu();
  ConnectWindowMessages();
  // The main button and the central button ask with the source-choice window.
  FChooseSource =
      FStart.ChooseSource ? FStart.ChooseSource : [](QWidget* owner) { return zel::ChooseSource(owner); };
  SetActionLooks();
  UpdateActions();
}

int TfrmMain::PlaylistBackupMode() {
  // Worked out again only when the source or its items changed: the actions follow every idle
  // pass, and a list may hold a million items.
  const TBackupModeKey key{FPlayerMode, FKobPlaylist.get(), FKobPlaylist ? FKobPlaylist->Revision() : 0};
  if (key != FBackupModeKey) {
    std::vector<const TqarSimplePlayItem*> items;
    if (FKobPlaylist) {
      items.reserve(size_t(FKobPlaylist->Count()));
      for (int i = 0; i < FKobPlaylist->Count(); ++i) items.push_back(&FKobPlaylist->GetItem(i));
    }
    FBackupMode = TSiblingHandOff::BackupModeFor(FPlayerMode, items);
    FBackupModeKey = key;
  }
  return FBackupMode;
}

void TfrmMain::ScheduleUpdateActions() {
  if (FUpdateTimer && !Destroyed()) FUpdateTimer->start();
}

void TfrmMain::IdleUpdateActions() {
  // Nothing since the last update but position reports that changed nothing, or nothing at all.
  const bool quiet = *FEventsSinceUpdate == FQuietReports;
  if (!quiet) UpdateActions();
  *FEventsSinceUpdate = FQuietReports = 0;  // the update's own events included
}

void TfrmMain::UpdateActions() {
  if (Destroyed() || !FSettings || !FUi.ActLoad) return;
  ++FActionUpdates;
  const bool idle = !FLoad.Runs();
  const bool playlist = FPlayerMode == vkPlaylist;
  const bool disc = FPlayerMode == vkHdStructure || FPlayerMode == vkDvd;
  const QModelIndex focused = FUi.vtV2SorterResult ? FUi.vtV2SorterResult->currentIndex() : QModelIndex();
  int selected = 0;
  if (FUi.vtV2SorterResult && FUi.vtV2SorterResult->selectionModel())
    selected = int(FUi.vtV2SorterResult->selectionModel()->selectedRows().size());
  const QAbstractItemModel* model = FUi.vtV2SorterResult ? FUi.vtV2SorterResult->model() : nullptr;
  const bool hasPrevSibling = focused.isValid() && focused.row() > 0;
  const bool hasNextSibling =
      focused.isValid() && model && focused.row() + 1 < model->rowCount(focused.parent());
  // The playlist is handed to the sibling programs only while no load changes it.
  const int backupMode = idle ? PlaylistBackupMode() : BACKUP_NONE;

  // actToolBarNext and actToolBarPrevious follow the playlist's stepping, not these rules;
  // actEditCurrentStt belongs to the quick settings.
  const std::pair<QAction*, bool> rules[] = {
      {FUi.ActLoad, idle},
      {FUi.actOpenFile, idle},
      {FUi.actOpenVideoFile, idle},
      {FUi.actLoadFolder, idle},
      {FUi.actLoadPlaylist, idle},
      {FUi.actSavePlayList, idle && playlist && FKobPlaylist && FKobPlaylist->Count() > 0},
      {FUi.actMainButtonClick, idle},
      {FUi.actMenuButtonClick, idle},
      {FUi.actSwitchPlayPauseStatus, idle},
      {FUi.actToolBarPlay, idle},
      {FUi.actToolBarMoveUp, idle && selected == 1 && playlist && hasPrevSibling},
      {FUi.actToolBarMoveDown, idle && selected == 1 && playlist && hasNextSibling},
      {FUi.actDelete, idle && ((playlist && selected > 0) || disc)},
      {FUi.ActPopUpPlay, idle && focused.isValid()},
      {FUi.ActPopUpPlayFromTheBeginning, idle && focused.isValid()},
      {FUi.actRepeatModeChange, idle && playlist},
      {FUi.ActToggleShuffle, idle && playlist},
      {FUi.actShowSidePanel, !FIsRolling},
      {FUi.actPinSideBar, idle},
      {FUi.actToggleFullScreen,
       (idle && FMediaKind == mkVideo && FPlayerStatus != psStopped) || FIsFullScreen},
      {FUi.actMuteVolume, true},
      {FUi.actAddPgStream,
       idle && FPlayerMode != vkNone && FCurrentNodePlayed.isValid() && FMediaKind == mkVideo},
      {FUi.ActShowSettings, true},
      {FUi.actAbout, true},
      {FUi.actCheckForUpdate, idle},
      {FUi.actOpenLogFile, true},
      {FUi.actSendReport, bool(FStart.OnSendReport)},
      {FUi.actFileExit, true},
      {FUi.actExtraToolsBackup, TSiblingHandOff::BackupEnabled(backupMode)},
      {FUi.actExtraToolsConvert, TSiblingHandOff::ConvertEnabled(backupMode)},
      {FUi.actShowEqualizerForm, FZelFilterChain != nullptr},
  };
  for (const auto& [action, enabled] : rules) action->setEnabled(enabled);
  FUi.actToggleFullScreen->setChecked(FIsFullScreen);
  // The mute button mutes without the action: its look follows the state.
  if (IconName(FUi.actMuteVolume) != QLatin1String(kMuteLooks[FMuted ? 1 : 0].icon))
    ApplyLook(FUi.actMuteVolume, kMuteLooks[FMuted ? 1 : 0]);

  // The side-bar entry names what it does for the source that is loaded.
  const char* sideCaption = "Show playlist (Ctrl-L)";
  if (disc)
    sideCaption = FIsRolled ? "Show menu (Ctrl-L)" : "Hide menu (Ctrl-L)";
  else if (playlist)
    sideCaption = FIsRolled ? "Show playlist (Ctrl-L)" : "Hide playlist (Ctrl-L)";
  const QString side = Tr(sideCaption);
  if (FUi.actShowSidePanel->text() != side) FUi.actShowSidePanel->setText(side);
  PushMprisState();
}

void TfrmMain::SetActionLooks() {
  if (!FUi.actRepeatModeChange) return;
  ApplyLook(FUi.actRepeatModeChange, kRepeatLooks[FRepeatMode]);
  ApplyLook(FUi.ActToggleShuffle, kShuffleLooks[FShuffleMode ? 1 : 0]);
  ApplyLook(FUi.actPinSideBar, kPinLooks[FIsSidePanelPinned ? 1 : 0]);
  ApplyLook(FUi.actMuteVolume, kMuteLooks[FMuted ? 1 : 0]);
  // Shuffle and pin show as pressed while on.
  for (auto [a, on] :
       {std::pair{FUi.ActToggleShuffle, FShuffleMode}, std::pair{FUi.actPinSideBar, FIsSidePanelPinned}}) {
    a->setCheckable(true);
    a->setChecked(on);
  }
}

void TfrmMain::changeEvent(QEvent* e) {
  // The localiser puts the texts of the window's start back; the state's own texts follow.
  if (e->type() == QEvent::LanguageChange) {
    SetActionLooks();
    UpdateActions();
    // The tree's words (its length column's width follows them) are painted from the model.
    if (FUi.vtV2SorterResult) QCoreApplication::sendEvent(FUi.vtV2SorterResult, e);
  }
  QWidget::changeEvent(e);
}

// ---- The execute handlers ----

void TfrmMain::actMainButtonClickExecute() {
  RecordBreadcrumb(hsButtons, "actMainButtonClickExecute");
  switch (FPlayerStatus) {
    case psPlaying:
    case psPaused:
      actSwitchPlayPauseStatusExecute();
      return;
    case psStopped:
      break;
    case psReady:
      ZEL_WRONG_CASE();
  }
  if (FPlayerMode == vkNone) {
    if (FSecondaryFormVisible || !FChooseSource) return;
    FSecondaryFormVisible = true;
    int choice = TfrmChooseFormat::kCancel;
    try {
      choice = FChooseSource(this);
    } catch (...) {
      FSecondaryFormVisible = false;
      throw;
    }
    FSecondaryFormVisible = false;
    switch (choice) {
      case TfrmChooseFormat::kOpenStructure:
        FUi.actLoadFolder->trigger();
        break;
      case TfrmChooseFormat::kOpenFile:
        FUi.actOpenFile->trigger();
        break;
      case TfrmChooseFormat::kLoadPlaylist:
        FUi.actLoadPlaylist->trigger();
        break;
      default:
        break;  // Cancel, the close box: nothing
    }
    return;
  }
  if (FPlayerMode == vkHdStructure || FPlayerMode == vkDvd) {
    PlayFocusedOrFirstTitle();
    return;
  }
  // A playlist in random order starts at the random list's first entry.
  if (FShuffleMode) {
    FRandomList.SetIndex(0);
    const QModelIndex first = FirstRandomNode();
    if (first.isValid()) PlayPlaylistNode(first);
    return;
  }
  // Otherwise the focused node, else the first one, focused and selected.
  if (PlayFocusedNode()) return;
  if (TreeModel() != FPlaylistModel || FPlaylistModel->RootCount() == 0) return;
  const QModelIndex first = FPlaylistModel->RootNode(0);
  SelectAndFocus(first);
  PlayPlaylistNode(first);
}

void TfrmMain::actSwitchPlayPauseStatusExecute() {
  RecordBreadcrumb(hsButtons, "actSwitchPlayPauseStatusExecute");
  const auto total = uint64_t(std::max(0.0, FPW->PlayDuration()));
  const auto done = uint64_t(std::max(0.0, FPW->PlayPosition()));
  switch (FPlayerStatus) {
    case psPlaying:
      if (FIsFullScreen) ShowPlayPauseFeedback(true);
      FPlayerStatus = psPaused;
      SetPlayPauseImages(0);
      SetTaskbarProgress(8, total, done);
      FPW->Pause();
      break;
    case psPaused:
      if (FIsFullScreen) ShowPlayPauseFeedback(false);
      FPlayerStatus = psPlaying;
      SetPlayPauseImages(1);
      SetTaskbarProgress(2, total, done);
      FPW->Resume();
      break;
    default:
      // Stopped (a media key, the desktop's controls, the tree's key): the play button's
      // meaning, never an assertion.
      actMainButtonClickExecute();
      break;
  }
  ScheduleUpdateActions();
}

void TfrmMain::actRepeatModeChangeExecute() {
  RecordBreadcrumb(hsButtons, "actRepeatModeChangeExecute");
  SetRepeatMode(ERepeatMode((FRepeatMode + 1) % 3));
  ApplyLook(FUi.actRepeatModeChange, kRepeatLooks[FRepeatMode]);
}

void TfrmMain::ActToggleShuffleExecute() {
  RecordBreadcrumb(hsButtons, "ActToggleShuffleExecute");
  // Switched on, the random order starts with what plays.
  SetShuffleMode(!FShuffleMode);
  ApplyLook(FUi.ActToggleShuffle, kShuffleLooks[FShuffleMode ? 1 : 0]);
}

void TfrmMain::actDeleteExecute() {
  RecordBreadcrumb(hsVirtualTree, "actDeleteExecute");
  switch (FPlayerMode) {
    case vkNone:
      RaiseAssertion("Wrong player mode", __FILE__, __LINE__);
    case vkHdStructure:
    case vkDvd:
      // The whole structure goes, once the user agrees.
      DeleteDiscStructure();
      return;
    case vkPlaylist:
      break;
    default:
      ZEL_WRONG_CASE();
  }
  if (!FKobPlaylist || TreeModel() != FPlaylistModel) return;
  std::vector<int> rows;
  for (const QModelIndex& n : FUi.vtV2SorterResult->selectionModel()->selectedRows())
    if (TPlaylistTreeModel::IsRootNode(n)) rows.push_back(n.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) return;
  // What is selected afterwards: the node that follows the deleted ones, else the one before.
  const int count = int(rows.size());
  const int select =
      rows.back() + 1 < FPlaylistModel->RootCount() ? rows.back() - count + 1 : rows.front() - 1;
  int playing = PlayingRow();
  for (int r : rows) {
    if (r == playing) StopPreview(STOP_STOPPED);
    if (FShuffleMode) RemoveRandomItem(FPlaylistModel->RootNode(r));
  }
  // The rows are made anew below; nothing runs in between that could draw them.
  for (auto r = rows.rbegin(); r != rows.rend(); ++r) FKobPlaylist->Delete(*r);
  if (FKobPlaylist->Count() == 0) {
    ClearPlaylist();
    return;
  }
  // A playing item that stays keeps playing where it now stands; a deleted one leaves its
  // index to the item that took its place.
  if (playing >= 0 && !std::binary_search(rows.begin(), rows.end(), playing))
    playing -= int(std::lower_bound(rows.begin(), rows.end(), playing) - rows.begin());
  ShowPlaylistRows();
  if (playing >= 0) {
    if (playing >= FPlaylistModel->RootCount()) return;
    SetCurrentNodePlayed(FPlaylistModel->RootNode(playing));
    FUi.vtV2SorterResult->selectionModel()->setCurrentIndex(FPlaylistModel->RootNode(playing),
                                                            QItemSelectionModel::NoUpdate);
  }
  if (select < 0) return;
  const QModelIndex node = FPlaylistModel->RootNode(std::min(select, FPlaylistModel->RootCount() - 1));
  FUi.vtV2SorterResult->selectionModel()->select(
      node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FUi.vtV2SorterResult->scrollTo(node);
}

void TfrmMain::actShowSidePanelExecute(bool fromButton) {
  RecordBreadcrumb(hsButtons, "actShowSidePanelExecute");
  if (FIsRolling) return;
  if (FIsRolled) {
    RollIn();
    // Showing the side bar with the control bar's button pins it.
    if (fromButton && !FIsSidePanelPinned) actPinSideBarExecute();
  } else {
    RollOut();
  }
  ScheduleUpdateActions();
}

void TfrmMain::actPinSideBarExecute() {
  RecordBreadcrumb(hsButtons, "actPinSideBarExecute");
  SetSidePanelPinned(!FIsSidePanelPinned);
  ApplyLook(FUi.actPinSideBar, kPinLooks[FIsSidePanelPinned ? 1 : 0]);
}

void TfrmMain::actMuteVolumeExecute() {
  // The volume bar keeps its position: unmuting returns to it.
  SetMuted(!FMuted);
  ApplyLook(FUi.actMuteVolume, kMuteLooks[FMuted ? 1 : 0]);
}

void TfrmMain::ActPopUpPlayFromTheBeginningExecute() {
  RecordBreadcrumb(hsLaunchMethods, "ActPopUpPlayFromTheBeginningExecute");
  const QModelIndex focused = FUi.vtV2SorterResult ? FUi.vtV2SorterResult->currentIndex() : QModelIndex();
  if (!focused.isValid()) return;
  if (FCurrentNodePlayed.isValid() &&
      focused.siblingAtColumn(0) == QModelIndex(FCurrentNodePlayed).siblingAtColumn(0)) {
    FIsSeekInProgress = true;
    SeekTo(0);
    FIsSeekInProgress = false;
    ShowInfoText(TranslateInCodeString("Playing from the beginning"));
    return;
  }
  // Another node: its resume point is forgotten before it plays.
  if (const TqarSimplePlayItem* item =
          TreeModel() == FPlaylistModel ? FPlaylistModel->Item(focused) : nullptr)
    FResume.DeleteByName(item->FullPath());
  else if (const std::string key = TitleNodeKey(focused); !key.empty())
    FResume.DeleteByName(key);
  PlayFocusedNode();
}

bool TfrmMain::actLoadFolderExecute(const TPlaylistFileChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actLoadFolderExecute");
  if (FLoad.Runs()) return false;
  const QString start = DialogStartFolder(FSettings->LastVideoStructurePath, GetDocumentsDir());
  FIsOpenDialog = true;
  QString chosen;
  try {
    chosen = chooser ? chooser(this, start)
                     : QFileDialog::getExistingDirectory(
                           this, Tr("Select a folder containing a Blu-Ray, AVCHD or DVD structure"), start);
  } catch (...) {
    FIsOpenDialog = false;
    throw;
  }
  FIsOpenDialog = false;
  if (chosen.isEmpty() || LookWithEvents(chosen.toStdString()) == plMissing) return false;
  FSettings->LastVideoStructurePath = chosen.toStdString();
  if (!ClassifyWithEvents(FSources, {chosen.toStdString()})) {
    if (FSources.StoppedEarly)
      ListLoadStopped({chosen.toStdString()});
    else
      ReportNothingPlayable(FSources.Refusal);
    return false;
  }
  QueueLoad();
  return true;
}

bool TfrmMain::actAddPgStreamExecute(const TPlaylistFileChooser& chooser) {
  RecordBreadcrumb(hsLoadMethods, "actAddPgStreamExecute");
  const QString start = DialogStartFolder(FSettings->LastVideoFilePath, GetDocumentsDir());
  // A playing media waits while the dialog is up; a paused or stopped one stays as it was.
  const bool wasPlaying = FPlayerStatus == psPlaying;
  if (wasPlaying) FPW->Pause();
  FIsOpenDialog = true;
  QString chosen;
  try {
    if (chooser) {
      chosen = chooser(this, start);
    } else {
      const QString filters =
          QtNameFilters(default_extension_filter(), {EXT_SUBTITLES}, fstBoth, FilterOption(foCompactByGroup))
              .join(";;");
      chosen = QFileDialog::getOpenFileName(this, Tr("Select a subtitle file"), start, filters);
    }
  } catch (...) {
    FIsOpenDialog = false;
    if (wasPlaying) FPW->Resume();
    throw;
  }
  FIsOpenDialog = false;
  if (wasPlaying) FPW->Resume();
  if (chosen.isEmpty() || LookWithEvents(chosen.toStdString()) == plMissing) return false;
  const std::string path = chosen.toStdString();
  if (!AddSubtitleFile(path, true)) return false;
  // The playing item remembers it for its next play.
  const QModelIndex playing = FCurrentNodePlayed;
  if (FPlayerMode == vkPlaylist && FKobPlaylist && playing.isValid() && !playing.parent().isValid() &&
      playing.row() < FKobPlaylist->Count())
    FKobPlaylist->GetItem(playing.row()).SttFiles.push_back(path);
  AddLogComposed(LK_INFO, "{srcName}Added subtitle file: '{srcName}'", {path});
  return true;
}

bool TfrmMain::actOpenLogFileExecute() {
  RecordBreadcrumb(hsButtons, "actOpenLogFileExecute");
  if (!Log || Log->Files().Count() == 0) return false;
  TLogFile* file = Log->Files().Logfile(0);
  // A log that cannot be saved opens nothing.
  if (!file->DoSave()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file->GetFqFileName())));
}

// ---- Menus ----

void TfrmMain::BuildMainMenu() {
  RecordBreadcrumb(hsFormMethods, "BuildMainMenu");
  // Only the menu's own entries are rebuilt; the window's actions stay.
  for (QAction* a : findChildren<QAction*>(Qt::FindDirectChildrenOnly))
    if (a->property("zelMenuEntry").toBool()) delete a;
  FUi.mainPopUpMenu->clear();
  // Entries are the window's children, so the localiser finds them among its components.
  auto item = [this](QMenu* parent, const char* name, const char* caption, bool enabled = false) {
    auto* a = new QAction(QString::fromUtf8(caption), this);
    parent->addAction(a);
    a->setObjectName(name);
    a->setProperty("zelMenuEntry", true);
    a->setEnabled(enabled);
    return a;
  };
  // An entry that runs an action and follows its state; caption null: the action's own.
  auto linked = [item](QMenu* parent, const char* name, QAction* action, const char* caption = nullptr) {
    QAction* a = item(parent, name, caption ? caption : "");
    auto follow = [a, action, own = caption != nullptr] {
      // The entry's picture is the menu style's (full-colour, for the dark menu).
      a->setEnabled(action->isEnabled());
      a->setCheckable(action->isCheckable());
      a->setChecked(action->isChecked());
      if (!own) a->setText(action->text());
    };
    follow();
    QObject::connect(action, &QAction::changed, a, follow);
    QObject::connect(a, &QAction::triggered, action, [action] {
      if (action->isEnabled()) action->trigger();
    });
    return a;
  };
  auto sub = [](QMenu* parent, const char* name, const char* caption) {
    QMenu* m = parent->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    return m;
  };
  QMenu* m = FUi.mainPopUpMenu;
  linked(m, "mnOpenBluRay", FUi.actLoadFolder);
  linked(m, "mnLoadVideoFile", FUi.actOpenFile, TranslateInCodeString("Open file").c_str());
  linked(m, "mnLoadPlaylist", FUi.actLoadPlaylist);
  linked(m, "mnSavePlaylist", FUi.actSavePlayList);
  m->addSeparator()->setObjectName("N1");
  // The stream entries are filled from the media that plays.
  QMenu* video = sub(m, "mnVideo", "Video");
  item(sub(video, "mnVideostream", "Video streams"), "mnDisableVideo", " Disable");
  QMenu* audio = sub(m, "mnAudio", "Audio");
  item(sub(audio, "mnAudioTrack", "Audio streams"), "mnDisableAudio", " Disable");
  QMenu* subs = sub(m, "mnSubtitleStreams", "Subtitles");
  linked(subs, "Addsubtitle", FUi.actAddPgStream, "Add Subtitle");
  subs->addSeparator()->setObjectName("N2");
  item(subs, "mnDisableSubttle", " Disable");
  m->addSeparator()->setObjectName("N3");
  linked(m, "Showplaylist1", FUi.actShowSidePanel);
  linked(m, "Fullscreen1", FUi.actToggleFullScreen, TranslateInCodeString("Toggle full screen").c_str());
  QMenu* tools = sub(m, "mnExtraTools", "Extra Tools");
  linked(tools, "mnBackup", FUi.actExtraToolsBackup, "Backup 1:1");
  linked(tools, "mnConvert", FUi.actExtraToolsConvert, "Convert");
  linked(m, "mnSettings", FUi.ActShowSettings, "Settings");
  QMenu* help = sub(m, "mnInfo", "Help");
  linked(help, "mnCheckforupdate", FUi.actCheckForUpdate, "Check for update");
  linked(help, "mnOpenLogFile", FUi.actOpenLogFile, "Open Log File");
  linked(help, "mnSendReport", FUi.actSendReport, "Send bug report");
  help->addSeparator()->setObjectName("N4");
  linked(help, "mnAbout", FUi.actAbout, "About");
  m->addSeparator()->setObjectName("N5");
  linked(m, "mnExit", FUi.actFileExit, "Exit");
  // The menu shows the rules' state of the moment it opens.
  connect(FUi.mainPopUpMenu, &QMenu::aboutToShow, this, &TfrmMain::UpdateActions, Qt::UniqueConnection);
  UpdateActions();
}

void TfrmMain::BuildTreePopupMenu() {
  FUi.TreePopupMenu = new QMenu(this);
  FUi.TreePopupMenu->setObjectName("TreePopupMenu");
  const std::initializer_list<QAction*> groups[] = {
      {FUi.ActPopUpPlay, FUi.ActPopUpPlayFromTheBeginning},
      {FUi.actOpenFile, FUi.actLoadPlaylist, FUi.actSavePlayList},
      {FUi.actToolBarMoveUp, FUi.actToolBarMoveDown},
      {FUi.actDelete},
  };
  for (const auto& group : groups) {
    if (!FUi.TreePopupMenu->isEmpty()) FUi.TreePopupMenu->addSeparator();
    for (QAction* a : group) FUi.TreePopupMenu->addAction(a);
  }
  // Drawn as the main menu is, with each action's picture in front.
  ApplyActionMenuStyle(FUi.TreePopupMenu);
  connect(FUi.TreePopupMenu, &QMenu::aboutToShow, this, &TfrmMain::UpdateActions);
  if (!FUi.vtV2SorterResult) return;
  FUi.vtV2SorterResult->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi.vtV2SorterResult, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    FUi.TreePopupMenu->popup(FUi.vtV2SorterResult->viewport()->mapToGlobal(pos));
  });
}

// ---- Looks and the desktop's media controls ----

void TfrmMain::SetPlayPauseImages(int Look) {
  RecordBreadcrumb(hsButtons, "SetPlayPauseImages");
  const TLook& look = kPlayLooks[Look == 1 ? 1 : 0];
  ApplyLook(FUi.btnPlay, look);
  for (QAction* a : {FUi.actMainButtonClick, FUi.actToolBarPlay, FUi.actSwitchPlayPauseStatus})
    a->setIcon(ActionIcon(look.icon));
  PushMprisState();
}

void TfrmMain::SetTaskbarProgress(int State, uint64_t Total, uint64_t Completed) {
  RecordBreadcrumb(hsProgressForm, "SetTaskbarProgress");
  (void)State;  // the desktop reads the status and the position when it wants them
  (void)Total;
  (void)Completed;
  PushMprisState();
}

void TfrmMain::StartMpris(const QString& BusAddress) {
  if (FMpris || Destroyed()) return;
  // The window's own: it leaves the bus when the window is destroyed.
  FMpris = std::make_unique<TMprisService>(BusAddress.isEmpty()
                                               ? QDBusConnection::sessionBus()
                                               : QDBusConnection::connectToBus(BusAddress, BusAddress));
  QStringList types;
  for (const TAssocItem& item : AssociationItems(default_extension_filter()))
    if (const QString t = QString::fromStdString(item.MimeType); !types.contains(t)) types << t;
  FMpris->SetSupportedMimeTypes(types);
  FMpris->OnCommand = [this](EMprisCommand c) {
    if (Destroyed()) return;
    switch (c) {
      case EMprisCommand::Previous:
        if (FUi.actToolBarPrevious->isEnabled()) FUi.actToolBarPrevious->trigger();
        break;
      case EMprisCommand::Next:
        if (FUi.actToolBarNext->isEnabled()) FUi.actToolBarNext->trigger();
        break;
      case EMprisCommand::PlayPause:
        if (!FLoad.Runs()) actSwitchPlayPauseStatusExecute();
        break;
      case EMprisCommand::Play:
        if (!FLoad.Runs() && FPlayerStatus != psPlaying) actSwitchPlayPauseStatusExecute();
        break;
      case EMprisCommand::Pause:
        // Also when an item's end waits for a load: the next item does not start by itself,
        // and a load that runs starts nothing at its end either.
        FLoad.Halt(false);
        if (FPlayerStatus == psPlaying) actSwitchPlayPauseStatusExecute();
        break;
      case EMprisCommand::Stop:
        // A load that runs starts nothing at its end either.
        FLoad.Halt(true);
        if (FPlayerStatus != psStopped) StopPreview(STOP_STOPPED);
        break;
      case EMprisCommand::Raise:
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
        break;
      case EMprisCommand::Quit:
        // A close asked from outside, as a signal's, once the bus call has returned: the
        // service goes with the window, and a box left open does not hold the close.
        QTimer::singleShot(0, this, [this] { QuitPlayer(); });
        break;
    }
    UpdateActions();
  };
  FMpris->OnPosition = [this]() -> int64_t {
    if (Destroyed() || !FSeekTarget || FPlayerStatus == psStopped) return 0;
    return int64_t(std::max(0.0, FSeekTarget->Position()) * 1e6);
  };
  FMpris->OnSeek = [this](int64_t us) {
    if (Destroyed() || !FSeekTarget) return;
    RecordBreadcrumb(hsSeek, "MprisSeek");
    FIsSeekInProgress = true;
    FMprisSeeking = true;  // the service announces its own seek
    FSeekTarget->Seek(float(double(us) / 1e6));
    FMprisSeeking = false;
    FIsSeekInProgress = false;
  };
  FMpris->OnRefresh = [this] { PushMprisState(); };
  // A file from the desktop loads and plays as one handed over by a second start.
  FMpris->OnOpen = [this](const QString& path) {
    if (!Destroyed()) ReceiveForwardedLine({"-forceplay", path.toStdString()});
  };
  FMpris->OnWrite = [this](const TMprisState& wanted) {
    if (Destroyed()) return;
    const TMprisState& now = FMpris->State();
    // The volume bar takes the volume (unmuting when it asks for sound).
    if (wanted.Volume != now.Volume) {
      if (FMuted && wanted.Volume > 0) actMuteVolumeExecute();
      FUi.tbVolume->SetPosition(std::clamp(wanted.Volume * 100, FUi.tbVolume->Min(), FUi.tbVolume->Max()));
    }
    // The repeat and shuffle buttons' states, where the buttons could change them.
    if (wanted.Loop != now.Loop && FUi.actRepeatModeChange->isEnabled()) {
      SetRepeatMode(kRepeatOfLoop[size_t(wanted.Loop)]);
      ApplyLook(FUi.actRepeatModeChange, kRepeatLooks[FRepeatMode]);
    }
    if (wanted.Shuffle != now.Shuffle && FUi.ActToggleShuffle->isEnabled()) ActToggleShuffleExecute();
    UpdateActions();
  };
  PushMprisState();
}

void TfrmMain::MprisSeeked(float seconds) {
  if (FMpris && !FMprisSeeking && !Destroyed()) FMpris->AnnounceSeek(int64_t(double(seconds) * 1e6));
}

void TfrmMain::PushMprisState() {
  if (!FMpris || Destroyed()) return;
  TMprisState s;
  s.Status = FPlayerStatus == psPlaying  ? TMprisState::Playing
             : FPlayerStatus == psPaused ? TMprisState::Paused
                                         : TMprisState::Stopped;
  s.CanGoNext = FUi.actToolBarNext->isEnabled();
  s.CanGoPrevious = FUi.actToolBarPrevious->isEnabled();
  s.CanPlay = !FLoad.Runs();
  s.CanPause = FPlayerStatus == psPlaying;
  s.CanSeek = s.Status != TMprisState::Stopped && FSeekTarget && FSeekTarget->SeekAllowed();
  s.Loop = kLoopOfRepeat[FRepeatMode];
  s.Shuffle = FShuffleMode;
  s.Volume = FMuted ? 0.0 : FUi.tbVolume->Position() / 100;
  FMpris->MaxVolume = FUi.tbVolume->Max() / 100;
  const QModelIndex playing = FCurrentNodePlayed;
  if (s.Status != TMprisState::Stopped && playing.isValid()) {
    s.Title = playing.siblingAtColumn(0).data().toString();
    if (FPlayerMode == vkPlaylist && FKobPlaylist && !playing.parent().isValid() &&
        playing.row() < FKobPlaylist->Count()) {
      const TqarSimplePlayItem& item = FKobPlaylist->GetItem(playing.row());
      s.Url = QUrl::fromLocalFile(QString::fromStdString(item.FullPath())).toString();
      if (item.Duration > 0) s.LengthUs = int64_t(item.Duration * 1e6);
      if (s.Title.isEmpty()) s.Title = QString::fromStdString(item.name);
    }
    // What plays knows its length best (a disc title has no item).
    if (const double length = FSeekTarget ? FSeekTarget->Duration() : 0; IsKnownDuration(length))
      s.LengthUs = int64_t(length * 1e6);
  }
  FMpris->SetState(s);
}

}  // namespace zel
