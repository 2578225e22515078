// The main window plays the titles of a loaded disc: the media of a Blu-ray/AVCHD title (its
// structure trimmed to the title, handed to the demultiplexer) or of a DVD title (a copy of
// the title), what shows while it plays, a title that fails, and the disc's actions (the main
// button, delete, play from the beginning, the side bar's menu entry).
#include <QTreeView>
#include <cmath>
#include <memory>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/v2_hd_discriminator.h"
#include "dvd/v2_dvd_discriminator.h"
#include "engine/base_zel_preview_window.h"
#include "engine/qt/qimage_picture.h"
#include "foundation/localiser.h"
#include "foundation/rtl/log_base.h"
#include "foundation/task_pool.h"
#include "foundation/various_utils.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "player/common/theme_icons.h"
#include "player/discs/disc_title_media.h"
#include "player/discs/disc_tree_model.h"
#include "player/discs/disc_tree_walk.h"
#include "player/main_window/central_button.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/playlist/playback_rules.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/title_tree_walk.h"
#include "player/settings/qar_settings.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

bool IsDiscMode(EVideoKind mode) {
  return mode == vkHdStructure || mode == vkDvd;
}

// The view may show another model, and an invalid index has none; the cast then gives null, and
// TitleOf and the methods built on it treat that as no title.
const TDiscTreeModel* DiscModelOf(const QModelIndex& node) {
  return dynamic_cast<const TDiscTreeModel*>(node.model());
}

TDscrBasePlaylistWrapper* TitleOf(const QModelIndex& node) {
  const TDiscTreeModel* m = DiscModelOf(node);
  return m ? m->Title(node.siblingAtColumn(0)) : nullptr;
}

}  // namespace

std::function<std::string(const std::string&)> TfrmMain::DiscVolumeLabel() const {
  return FStart.VolumeLabel ? TVolumeLabelFn(FStart.VolumeLabel) : TVolumeLabelFn(VolumeLabelOf);
}

// Gives an empty key for a node that is no title, such as an invalid index.
std::string TfrmMain::TitleNodeKey(const QModelIndex& node) const {
  const TDscrBasePlaylistWrapper* title = TitleOf(node);
  return title ? TitleKey(*title, DiscVolumeLabel()) : std::string();
}

std::string TfrmMain::TitleNodeLogName(const QModelIndex& node) const {
  const TDscrBasePlaylistWrapper* title = TitleOf(node);
  return title ? TitleLogName(*title, DiscVolumeLabel()) : std::string();
}

// Starts one title in fixed steps: stop what plays, build the title's media object, open the
// cluster, then hand it to the engine. FPlaybackProtectedZone is raised before the stop, and every
// return below has to lower it again.
void TfrmMain::PlayTitleNode(const QModelIndex& node) {
  RecordBreadcrumb(hsLaunchMethods, "PlayTitleNode");
  CancelEndAction();
  TDscrBasePlaylistWrapper* title = TitleOf(node);
  FPlaybackProtectedZone = true;
  ShowWaitWindow();
  if (!FIsStoppingPreview) StopPreview(STOP_STOPPED);

  auto media = std::make_shared<TFFmpegInputFileCluster>();
  TFFOptions options;
  // Added before the options go to AddDiscTitleObject and Setoptions, so both get the same set; a
  // pool of 8 threads gives "threads=8".
  if (FSettings->UseMultiProcessor) options.add("threads=" + std::to_string(TaskPoolThreadCount()));
  SetCurrentTitle(TitleNodeKey(node), TitleNodeLogName(node));
  // The object handed to the demultiplexer is shared with it: nothing is freed here.
  const TDiscTitleMedia made = AddDiscTitleObject(title, FPlayerMode == vkDvd, DiscSourcePath(), options);
  const std::string& path = made.Path;
  SetCurrentNodePlayed(node);
  media->Setoptions(options);
  // The title and its node were recorded as current above, so the error handling called here
  // already finds them set.
  if (!made.Sound || path.empty()) {
    TimerPlayBackErrorTimer();
    FPlaybackProtectedZone = false;
    return;
  }
  media->Add_file(path, 0);
  FMainMultiMediaFile = media;
  bool opened = false;
  try {
    // The cluster reaches the engine only when open() returned at least 1; a negative result of
    // AddToPlayback or an exception leaves opened false and leads to the same failure branch.
    opened = media->open() >= 1 && FPW->AddToPlayback(media) >= 0;
  } catch (const std::exception& e) {
    AddLogException(e);
  }
  if (!opened) {
    FMainMultiMediaFile.reset();
    TimerPlayBackErrorTimer();
    FUi.tbVpSeek->SetPosition(0);
    FPlaybackProtectedZone = false;
    return;
  }
  // The name comes from the discriminator of the current mode, and is empty when none is held.
  const std::string discName = FPlayerMode == vkDvd ? (DvdSorter() ? DvdSorter()->name() : std::string())
                                                    : (V2Sorter() ? V2Sorter()->name() : std::string());
  const std::string text = node.siblingAtColumn(0).data(Qt::DisplayRole).toString().toStdString();
  // The first braces list the names the values are bound to, in order: a disc called Alps and a
  // row text of Title 1 show as "Alps - Title 1".
  PlayItem(FormatNamed(TranslateInCodeString("{bdName, fileName}{bdName} - {fileName}"), {discName, text}));
  FPlaybackProtectedZone = false;
}

bool TfrmMain::IsDiscTitlePlaying() const {
  return IsDiscMode(FPlayerMode) && TitleOf(FCurrentNodePlayed) != nullptr;
}

void TfrmMain::ShowTitlePicture() {
  // The disc's own picture, when its metadata gave one, stays; else the audio picture.
  if (FPW->logo().image().width() > 0 && !IsPlayerLogo(FPW->logo().image())) return;
  FPW->logo().Setimage(PictureFromQImage(ThemeIcon("audio-x-generic").pixmap(256, 256).toImage()));
  FIsImageShown = true;
}

// Takes the first usable length: the engine's, then the title's own, then kUnknownSeekRange. With
// no known engine duration, an own length of 5400 gives 5400, while 0, infinity or NaN gives the
// fallback.
double TfrmMain::TitleSeekRange(double engineDuration) const {
  if (IsKnownDuration(engineDuration)) return engineDuration;
  const TDscrBasePlaylistWrapper* title = TitleOf(FCurrentNodePlayed);
  const double own = title ? title->GetDurationInSeconds() : 0;
  return own > 0 && std::isfinite(own) ? own : kUnknownSeekRange;
}

// The flag lives on the title, the row is only redrawn from it; the cast is needed because an
// index hands out its model as const.
void TfrmMain::MarkTitleFailed(const QModelIndex& node) {
  TDscrBasePlaylistWrapper* title = TitleOf(node);
  if (!title) return;
  title->Corrupted = true;
  if (auto* m = const_cast<TDiscTreeModel*>(DiscModelOf(node))) m->RefreshNode(node);
}

// Searches from the focused row down through its siblings and plays the first playable one: with
// rows 0 to 4, focus on 2, and 2 and 3 unplayable, row 4 plays. Past the last row the sibling is
// invalid, which ends the search; rows above are left to PlayFirstTitle. A focused category goes
// there directly.
bool TfrmMain::PlayFocusedOrFirstTitle() {
  RecordBreadcrumb(hsButtons, "PlayFocusedOrFirstTitle");
  const TDiscTreeModel* m = DiscModelOf(FUi.vtV2SorterResult->currentIndex());
  QModelIndex node = FUi.vtV2SorterResult->currentIndex().siblingAtColumn(0);
  if (m && m->Level(node) >= TDiscTreeModel::lvTitle)
    for (; node.isValid(); node = node.siblingAtRow(node.row() + 1))
      if (m->IsPlayable(node)) {
        SelectAndFocus(node);
        return PlayFocusedNode();
      }
  return PlayFirstTitle();
}

// False means nothing was cleared: no disc is loaded, or the dialog was not confirmed.
bool TfrmMain::DeleteDiscStructure() {
  RecordBreadcrumb(hsVirtualTree, "DeleteDiscStructure");
  if (!IsDiscMode(FPlayerMode)) return false;
  if (FDlgMgr->Display(rkDeleteStructure, nullptr) != mrOk) return false;
  ClearPlaylist();
  return true;
}

}  // namespace zel
