// The main window's smaller controls: the seek bar, the volume, the keyboard shortcuts, the
// quick controls, the information label and the stream menus.
#include "player/frm_main.h"

#include <QLabel>

namespace zel {

void TfrmMain::ConnectControls() {}

void TfrmMain::BuildStreamMenus(const IMultimediaFilePtr&) {}
void TfrmMain::ClearStreamMenus() {}
void TfrmMain::SetVolume(int) {}

void TfrmMain::ShowInfoText(const std::string& text) {
  FCurrentD3DLblText = text;
  lblD3DInfo->setText(QString::fromStdString(text));
}

}  // namespace zel
