// The main window plays an item: the media built and opened for a playlist file or a disc
// title, the engine's events, the end of playback with its resume points and end actions.
#include "player/frm_main.h"

#include "engine/base_zel_preview_window.h"

namespace zel {

void TfrmMain::ConnectPreviewEvents() {}

void TfrmMain::PlayFileNode(const QModelIndex&) {
  RecordBreadcrumb(hsLaunchMethods, "PlayFileNode");
}

void TfrmMain::PlayTitleNode(const QModelIndex&) {
  RecordBreadcrumb(hsLaunchMethods, "PlayTitleNode");
}

void TfrmMain::PlayItem(const std::string&) {
  RecordBreadcrumb(hsLaunchMethods, "PlayItem");
}

bool TfrmMain::AddSubtitleFile(const std::string&, bool) {
  return true;
}

void TfrmMain::SeekTo(float seconds) {
  std::lock_guard lock(*FCriticalSection);
  FPW->Flush(false);
  FPW->SetPlayPosition(seconds);
}

void TfrmMain::HandlePlaybackError(const QModelIndex&, bool) {}

void TfrmMain::StopPreview(EStopReason Reason) {
  RecordBreadcrumb(hsPreviewMethods, "StopPreview");
  std::lock_guard lock(*FCriticalSection);
  (void)Reason;  // resume points and end actions follow the reason once playback items exist
  FPW->Stop_Immediate();
  FPW->RemoveFromPlayback(nullptr);
  FPlayerStatus = psStopped;
}

}  // namespace zel
