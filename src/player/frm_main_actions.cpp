// The main window's actions and its main pop-up menu.
#include "player/frm_main.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "foundation/localiser.h"
#include "player/tray_updater.h"

namespace zel {

// The table pairs the address of each action field with the object name, so one loop can fill
// both. Call it once: a second call would overwrite the fields while the first actions stay
// children of the window under the same names.
void TfrmMain::CreateActions() {
  // The window owns its actions; the localiser finds them by name among its children.
  const std::pair<QAction**, const char*> actions[] = {
      {&ActLoad, "ActLoad"},
      {&actOpenFile, "actOpenFile"},
      {&actOpenVideoFile, "actOpenVideoFile"},
      {&actLoadFolder, "actLoadFolder"},
      {&actLoadPlaylist, "actLoadPlaylist"},
      {&actSavePlayList, "actSavePlayList"},
      {&actMainButtonClick, "actMainButtonClick"},
      {&actMenuButtonClick, "actMenuButtonClick"},
      {&actSwitchPlayPauseStatus, "actSwitchPlayPauseStatus"},
      {&actToolBarPlay, "actToolBarPlay"},
      {&actToolBarNext, "actToolBarNext"},
      {&actToolBarPrevious, "actToolBarPrevious"},
      {&actToolBarMoveUp, "actToolBarMoveUp"},
      {&actToolBarMoveDown, "actToolBarMoveDown"},
      {&actDelete, "actDelete"},
      {&ActPopUpPlay, "ActPopUpPlay"},
      {&ActPopUpPlayFromTheBegining, "ActPopUpPlayFromTheBegining"},
      {&actRepeatModeChange, "actRepeatModeChange"},
      {&ActToggleShuffle, "ActToggleShuffle"},
      {&actShowSidePanel, "actShowSidePanel"},
      {&actPinSideBar, "actPinSideBar"},
      {&actToggleFullScreen, "actToggleFullScreen"},
      {&actMuteVolume, "actMuteVolume"},
      {&actAddPgStream, "actAddPgStream"},
      {&ActShowSettings, "ActShowSettings"},
      {&actAbout, "actAbout"},
      {&actCheckForUpdate, "actCheckForUpdate"},
      {&actOpenLogFile, "actOpenLogFile"},
      {&actSendReport, "actSendReport"},
      {&actFileExit, "actFileExit"},
      {&actExtraToolsBackup, "actExtraToolsBackup"},
      {&actExtraToolsConvert, "actExtraToolsConvert"},
      {&actShowEqualizerForm, "actShowEqualizerForm"},
      {&actEditCurrentStt, "actEditCurrentStt"},
  };
  // The actions leave here disabled, with neither text nor handler. A new action field needs its
  // line in the table, or nothing is created for it here.
  for (auto [field, name] : actions) {
    *field = new QAction(this);
    (*field)->setObjectName(name);
    (*field)->setEnabled(false);
  }
}

void TfrmMain::UpdateActions() {}

// Can be called again to rebuild the menu. Deleting an old entry also ends its connections, so a
// click does not run a handler twice after a rebuild.
void TfrmMain::BuildMainMenu() {
  RecordBreadcrumb(hsFormMethods, "BuildMainMenu");
  // Only the menu's own entries are rebuilt; the window's actions stay.
  for (QAction* a : findChildren<QAction*>(Qt::FindDirectChildrenOnly))
    if (a->property("zelMenuEntry").toBool()) delete a;
  // The deleted entries have already left the menu; this takes out the rest, the separators and
  // the submenus' own entries.
  mainPopUpMenu->clear();
  // The items whose actions belong to later parts of the window start disabled.
  // Actions belong to the window, so the localiser finds them among its components.
  auto item = [this](QMenu* parent, const char* name, const char* caption, bool enabled = false) {
    auto* a = new QAction(QString::fromUtf8(caption), this);
    parent->addAction(a);
    a->setObjectName(name);
    // The mark by which the next build finds this entry. Without it the entry would outlive the
    // menu's rebuild as a second child of the window with the same name.
    a->setProperty("zelMenuEntry", true);
    a->setEnabled(enabled);
    return a;
  };
  // Unlike the entries, a submenu is created by its parent menu and belongs to it, so it is not
  // among the window's direct children.
  auto sub = [](QMenu* parent, const char* name, const char* caption) {
    QMenu* m = parent->addMenu(QString::fromUtf8(caption));
    m->setObjectName(name);
    return m;
  };
  QMenu* m = mainPopUpMenu;
  item(m, "mnOpenBluRay", "Open folder");
  // item copies the caption into a QString within this statement, so the pointer from c_str() need
  // not stay valid after it.
  connect(item(m, "mnLoadVideoFile", TranslateInCodeString("Open file").c_str(), true), &QAction::triggered,
          this, [this] { actOpenFileExecute(); });
  connect(item(m, "mnLoadPlaylist", "Open playlist", true), &QAction::triggered, this,
          [this] { actLoadPlaylistExecute(); });
  QAction* save = item(m, "mnSavePlaylist", "Save Playlist");
  connect(save, &QAction::triggered, this, [this] { actSavePlayListExecute(); });
  // Enabled while idle with a playlist of at least one item.
  connect(mainPopUpMenu, &QMenu::aboutToShow, save, [this, save] {
    // Worked out at each opening, as the playlist and the mode can change in between. The action
    // is also the connection's context, so deleting it in a rebuild ends the connection and the
    // captured pointer is not used again. The playlist pointer is tested before Count is called.
    save->setEnabled(!FIsWorking && FPlayerMode == vkPlaylist && FKobPlaylist && FKobPlaylist->Count() > 0);
  });
  m->addSeparator()->setObjectName("N1");
  QMenu* video = sub(m, "mnVideo", "Video");
  // The inner submenu is created first and then becomes the parent of its entry, which is disabled
  // by item's default.
  item(sub(video, "mnVideostream", "Video streams"), "mnDisableVideo", " Disable");
  QMenu* audio = sub(m, "mnAudio", "Audio");
  item(sub(audio, "mnAudioTrack", "Audio streams"), "mnDisableAudio", " Disable");
  QMenu* subs = sub(m, "mnSubtitleStreams", "Subtitles");
  item(subs, "Addsubtitle", "Add Subtitle");
  subs->addSeparator()->setObjectName("N2");
  item(subs, "mnDisableSubttle", " Disable");
  m->addSeparator()->setObjectName("N3");
  // Clicks the side panel's button instead of opening the panel itself, so menu and button take
  // one path. Qt ignores the click while the button is disabled.
  connect(item(m, "Showplaylist1", "Show playlist", true), &QAction::triggered, btnSidePanel,
          &QToolButton::click);
  connect(item(m, "Fullscreen1", TranslateInCodeString("Toggle full screen").c_str(), true),
          &QAction::triggered, this, [this] {
            RecordBreadcrumb(hsActionExecute, "actToggleFullScreenExecute");
            // Asks for the opposite of the present mode; SetFullScreen updates the flag, so the
            // next click switches back.
            SetFullScreen(!FIsFullScreen);
          });
  QMenu* tools = sub(m, "mnExtraTools", "Extra Tools");
  item(tools, "mnBackup", "Backup 1:1");
  item(tools, "mnConvert", "Convert");
  connect(item(m, "mnSettings", "Settings", true), &QAction::triggered, this,
          [this] { ActShowSettingsExecute(); });
  QMenu* help = sub(m, "mnInfo", "Help");
  connect(item(help, "mnCheckforupdate", "Check for update", true), &QAction::triggered, this, [this] {
    RecordBreadcrumb(hsActionExecute, "actCheckForUpdateExecute");
    FUpdater->CheckForUpdate(true);
  });
  item(help, "mnOpenLogFile", "Open Log File");
  // Whether a report can be sent is decided when the menu is built: a handler set later enables
  // the entry only after another build.
  QAction* report = item(help, "mnSendReport", "Send bug report", bool(OnSendReport));
  connect(report, &QAction::triggered, this, [this] {
    // Tested again at the click, since the handler may have been cleared after the menu was built,
    // and calling an empty std::function throws.
    if (OnSendReport) OnSendReport();
  });
  help->addSeparator()->setObjectName("N4");
  connect(item(help, "mnAbout", "About", true), &QAction::triggered, this, [this] { actAboutExecute(); });
  m->addSeparator()->setObjectName("N5");
  connect(item(m, "mnExit", "Exit", true), &QAction::triggered, this, [this] {
    RecordBreadcrumb(hsActionExecute, "actFileExitExecute");
    // Goes through the window's close event like its title bar button, so whatever handles that
    // event runs here too and can refuse.
    close();
  });
}

}  // namespace zel
