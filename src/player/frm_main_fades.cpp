// The main window's side bar, fades of the bars, full screen and wait window.
#include "player/frm_main.h"

namespace zel {

void TfrmMain::RollIn() {}
void TfrmMain::RollOut() {}
void TfrmMain::FadeOut() {}
void TfrmMain::ShowWaitWindow() {}
void TfrmMain::HideWaitWindow() {}

void TfrmMain::FadeIn() {
  // The bars fade in with the window's modes; nothing hides them yet.
}

void TfrmMain::SetFullScreen(bool On) {
  if (On == FIsFullScreen) return;
  FIsFullScreen = On;
  On ? showFullScreen() : showNormal();
}

}  // namespace zel
