// The main window's lyrics of what plays, the desktop's notice of it, and its way back to a usable state
// after an exception reached the application.
#include <QAbstractAnimation>
#include <QApplication>
#include <QLayout>
#include <QVariantAnimation>

#include "foundation/rtl/log_base.h"
#include "player/desktop/desktop_notifier.h"
#include "player/main_window/frm_main.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/windows/frm_about.h"
#include "player/windows/frm_lyrics.h"
#include "player/windows/frm_settings.h"
#include "widgets/zel_panel.h"

namespace zel {

// ---- Lyrics

TfrmLyrics& TfrmMain::frmLyrics() {
  // Its own window over the main one, owned by it.
  if (!FLyricsWindow) {
    FLyricsWindow = new TfrmLyrics(this);
    FLyricsWindow->setObjectName("frmLyrics");
  }
  return *FLyricsWindow;
}

void TfrmMain::ShowItemLyrics(const TqarSimplePlayItem* item) {
  RecordBreadcrumb(hsLaunchMethods, "ShowItemLyrics");
  const std::vector<std::string> none;
  const std::vector<std::string>& lyrics = item ? item->Lyrics : none;
  // Nothing is made for an item without lyrics while no window exists yet.
  if (lyrics.empty() && !FLyricsWindow) return;
  // The first show places the window over the video area: while the side bar rolls, that area
  // is still changing, so the window waits for the roll's end.
  if (!lyrics.empty() && (!FLyricsWindow || FLyricsWindow->IsFirstShow()) && FIsRolling)
    if (auto* roll = FUi.PanelLeft->findChild<QVariantAnimation*>("roll")) {
      connect(roll, &QAbstractAnimation::finished, this, [this] {
        if (Destroyed() || !IsNodePlaying()) return;
        if (layout()) layout()->activate();
        ShowItemLyrics(IsDiscTitlePlaying() ? nullptr : CurrentItem());
      });
      return;
    }
  UpdateLyricsWindow(frmLyrics(), FMediaKind == mkAudio, lyrics, FUi.VideoWidget, FUi.PanelD3DTop->height());
}

void TfrmMain::HideLyrics() {
  if (!FLyricsWindow || Destroyed()) return;
  FLyricsWindow->hide();
  FLyricsWindow->SetLyrics(nullptr);
}

// ---- The notice of what starts playing

void TfrmMain::NotifyPlaying() {
  RecordBreadcrumb(hsLaunchMethods, "NotifyPlaying");
  if (!FNotifierChosen) {
    FNotifierChosen = true;
    FNotifier = FStart.Notifier;
    // Without a session bus there is nobody to tell (and no bus is started for a notice).
    if (!FNotifier && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
      FNotifier = std::make_shared<TDesktopNotifier>();
  }
  if (!FNotifier || !FCurrentNodePlayed.isValid()) return;
  const std::string text = SetToolTipText(FCurrentNodePlayed, "");
  FNotifier->Notify(QString::fromStdString(FAppName), QString::fromStdString(text), 5000);
}

// ---- After an exception

void TfrmMain::ResetAfterException() {
  // Windows shown over the main one go. A load that raised has ended with its unwinding; one
  // whose events raised runs on.
  if (FSecondaryFormVisible) {
    HideProgressWindow();
    HideWaitWindow();
  }
  FSecondaryFormVisible = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<TfrmAbout*>(w) || dynamic_cast<TfrmSettings*>(w)) w->close();
  if (FIsImageShown) {
    FIsImageShown = false;
    if (FUi.PanelImage) FUi.PanelImage->hide();
  }
  // Slides cut short: the side bar and the bars back in their resting state.
  if (FUi.PanelLeft)
    for (auto* a : FUi.PanelLeft->findChildren<QVariantAnimation*>("roll")) a->stop();
  FIsRolling = false;
  FIsRollingGrace = false;
  FIsFadingGrace = false;
  if (!FIsRolled) RollOut();
  if (FIsFaded) FadeIn();
  if (FIsFullScreen) SetFullScreen(false);
}

bool TfrmMain::MarkLaunchFailed() {
  // What failed to start is marked as the watchdog marks a file that never plays; the rest of
  // the playlist stays.
  if (FPlayerMode != vkPlaylist) return false;
  TqarSimplePlayItem* item = CurrentItem();
  if (!item) return false;
  item->Corrupted = true;
  item->Duration = -13.0;
  RefreshNode(FCurrentNodePlayed);
  RollIn();
  return true;
}

}  // namespace zel
