#pragma once
// Puts the main window into the states its rules read, where the routines that reach those
// states belong to other parts of the window or need a media that plays.

#include "player/main_window/frm_main.h"

namespace zel {

struct TfrmMainTestAccess {
  static void SetPlayerStatus(TfrmMain& w, EPlayerState s) { w.FPlayerStatus = s; }
  static void SetPlayerMode(TfrmMain& w, EVideoKind k) { w.FPlayerMode = k; }
  static void SetMediaKind(TfrmMain& w, EMediaKind k) { w.FMediaKind = k; }
  static void SetFullScreenFlag(TfrmMain& w, bool on) { w.FIsFullScreen = on; }
  static void SetOpenDialog(TfrmMain& w, bool on) { w.FIsOpenDialog = on; }
  static const TSourceClassifier& Pending(const TfrmMain& w) { return w.FSources; }
  // Whether the drag over the video waits for the look at what its paths are.
  static bool DragLookPending(const TfrmMain& w) { return w.FDragLookPending; }
  // How many times the action update rules have run.
  static int ActionUpdates(const TfrmMain& w) { return w.FActionUpdates; }
};

}  // namespace zel
