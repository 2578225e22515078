// The main window plays an item: the media built and opened for a playlist file or a disc
// title, the engine's events, the end of playback with its resume points and end actions.
#include "player/main_window/frm_main.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "audio/gp_audio_filter.h"
#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/qimage_picture.h"
#include "foundation/localiser.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "picture/image_filters.h"
#include "player/common/shown_text.h"
#include "player/common/theme_icons.h"
#include "player/desktop/power_manager.h"
#include "player/desktop/system_power.h"
#include "player/main_window/central_button.h"
#include "player/main_window/cover_picture.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/media_open_ahead.h"
#include "player/playlist/playback_rules.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/pumped_job.h"
#include "player/playlist/sister_files.h"
#include "player/settings/qar_settings.h"
#include "widgets/generic_dialog.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_track_bar.h"

namespace zel {

namespace {

constexpr int kWatchdogMs = 10000;
// Progress events in a row without movement before the media is left (about 2.2 s at 200 ms).
constexpr int kStallLimit = 10;

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// A picture that moves: a video stream that is not a cover picture attached to an audio file.
bool HasMovingVideo(const IMultimediaFilePtr& media) {
  const IMultimediaStreamListPtr list = media ? media->streams() : nullptr;
  if (!list) return false;
  for (const IMultimediaStreamPtr& s : list->items()) {
    if (s->codec_type() != AVMEDIA_TYPE_VIDEO) continue;
    for (const TExtAvStream& e : s->av_streams())
      if (e.St && !(e.St->disposition & AV_DISPOSITION_ATTACHED_PIC)) return true;
  }
  return false;
}

// The video stream the stream menus chose (by its tag).
IMultimediaStreamPtr VideoStreamOf(const IMultimediaFilePtr& media, intptr_t tag) {
  const IMultimediaStreamListPtr list = media ? media->streams() : nullptr;
  if (!list) return nullptr;
  for (const IMultimediaStreamPtr& s : list->items())
    if (s->codec_type() == AVMEDIA_TYPE_VIDEO && s->Tag() == tag) return s;
  return nullptr;
}

// The end actions: their count-down dialog, and what they do when it runs out.
struct TEndActionRow {
  EEndAction Action;
  const char* DialogKey;
  bool (TSystemPower::*Power)();  // null: the window closes
};
constexpr TEndActionRow kEndActions[] = {
    {eaClose, rkAppShutDown, nullptr},
    {eaPowerOff, rkPowerOff, &TSystemPower::PowerOff},
    {eaHibernate, rkHibernate, &TSystemPower::Hibernate},
    {eaLogOff, rkLogOff, &TSystemPower::LogOff},
    {eaReboot, rkReboot, &TSystemPower::Reboot},
    {eaSuspend, rkSuspend, &TSystemPower::Suspend},
};

}  // namespace

void TfrmMain::ConnectPreviewEvents() {
  FUi.TimerPlayBackError = new QTimer(this);
  FUi.TimerPlayBackError->setObjectName("TimerPlayBackError");
  FUi.TimerPlayBackError->setInterval(kWatchdogMs);
  connect(FUi.TimerPlayBackError, &QTimer::timeout, this, [this] { TimerPlayBackErrorTimer(); });
  FSystemPower = FStart.SystemPower;
  FPowerManager = FStart.PowerManager ? FStart.PowerManager : std::make_shared<TPowerManager>();
  FPW->OnStart = [this](TBaseZelPreviewWindow&) { PWStart(); };
  FPW->OnStop = [this](TBaseZelPreviewWindow&, EStopReason r) { PWStop(r); };
  FPW->OnPlaying = [this](TBaseZelPreviewWindow&, float position, float duration) {
    PWPlaying(duration, position);
  };
  FPW->OnMediaPlaybackStart = [this](TBaseZelPreviewWindow&, const IMultimediaFilePtr& m) {
    PWMediaPlaybackStart(m);
  };
  FPW->OnMediaPlaybackStop = [this](TBaseZelPreviewWindow&, const IMultimediaFilePtr& m) {
    PWMediaPlaybackstop(m);
  };
  FPW->OnStreamAdded = [this](TBaseZelPreviewWindow&, const IMultimediaStreamPtr& s) { PWStreamAdded(s); };
  // The processing hooks, on the engine's threads; the chains lock themselves and outlive the
  // engine's threads (freed only after the preview window, see FormDestroy). A picture goes
  // through the image chain once, when it is drawn; the samples through the audio chain on
  // the post thread.
  FPW->OnVideoProcessing = [chain = FZelFilterChain.get()](const IMultimediaStreamPtr&,
                                                           const TZelPictureBase& src, TZelPictureBase& dst,
                                                           bool& render_time) {
    if (render_time && chain) chain->process(src, nullptr, dst);
  };
  FPW->OnAudioProcessing = [chain = FAudioFilterChain.get()](const IMultimediaStreamPtr&,
                                                             const TAudioSampleBase* src,
                                                             TAudioSampleBase*& dst, bool& render_time) {
    if (render_time || !chain || !src) return;
    if (TAudioSampleBase* out = chain->process(*const_cast<TAudioSampleBase*>(src))) {
      dst = out;
      render_time = true;
    }
  };
  // Sleep and the screen saver are held off only while something really plays.
  FPW->OnPause = [this](TBaseZelPreviewWindow&) { FPowerManager->PlaybackChanged(false, false); };
  FPW->OnResume = [this](TBaseZelPreviewWindow&) {
    FPowerManager->PlaybackChanged(true, FMediaKind == mkVideo);
  };
}

TqarSimplePlayItem* TfrmMain::ItemOfNode(const QModelIndex& node) const {
  // A merged part's line belongs to the item above it.
  return node.isValid() && node.model() == FPlaylistModel ? FPlaylistModel->Item(node) : nullptr;
}

// The tree shows an item's changed length or state.
void TfrmMain::RefreshNode(const QModelIndex& node) {
  if (node.isValid() && node.model() == FPlaylistModel)
    FPlaylistModel->RefreshItem(TPlaylistTreeModel::ItemRow(node));
}

void TfrmMain::SetSeekBar(double maximum) {
  FUi.tbVpSeek->SetMax(maximum);
  FUi.lblPlayDuration->setText(QString::fromStdString(SecondsToHMS(maximum)));
}

void TfrmMain::PlayFileNode(const QModelIndex& node) {
  RecordBreadcrumb(hsLaunchMethods, "PlayFileNode");
  CancelEndAction();
  TqarSimplePlayItem* item = ItemOfNode(node);
  if (!item) {
    TimerPlayBackErrorTimer();
    FUi.tbVpSeek->SetPosition(0);
    return;
  }
  if (item->MediaKind == mkDownloader) {
    SetCurrentNodePlayed(node);
    PlayNext();
    return;
  }
  FPlaybackProtectedZone = true;
  if (isVisible()) ShowWaitWindow();  // not once the window closed: it would keep the program alive
  if (!FIsStoppingPreview) StopPreview(STOP_STOPPED);
  const unsigned playChange = ++FPlayChanges;
  SetCurrentNodePlayed(node);
  const std::string path = item->FullPath();
  // Named before the probe, so that a file that cannot be read is named in the error line.
  SetCurrentTitle(path);
  FPlayErrorReason.clear();
  item->FailReason.clear();

  // The file alone first: what cannot be opened is not built into a media. The file opened is
  // the media's first part: it is not opened (nor probed) a second time. Its parts and its
  // subtitle file open with it, on the open's thread.
  // Its subtitle files and parts are looked for there too: its folder may lie on a share that
  // does not answer.
  const int threads = DecoderThreadCount(FSettings->UseMultiProcessor);
  const TPlayedWith with = TPlayedWith::FoundBeside(item->SttFiles);
  TPlayedFiles played;
  std::shared_ptr<TFFmpegInputFile> probe;
  // The media made with the file where it was opened (the command line's while the window
  // built), the first picture decoding.
  std::shared_ptr<TFFmpegInputFileCluster> madeAhead;
  bool regularFile = false;
  try {
    bool opened = false;
    // The window answers while the file opens, however long FFmpeg takes: the file is opened
    // on a thread of its own, as the command line's is while the window builds. A close, a
    // termination request, or another start or stop meanwhile leaves the open.
    const auto abandon = [&] { return Going() || FPlayChanges != playChange; };
    bool abandoned = false;
    {
      // The command line's first start: the window paints once the engine has started, not
      // while the file opens (however the wait ends: a failed open throws).
      const bool paints = updatesEnabled();
      const bool hold = FFirstPaintAfterStart && paints;
      if (hold) setUpdatesEnabled(false);
      const std::unique_ptr<TfrmMain, void (*)(TfrmMain*)> resume(hold ? this : nullptr, [](TfrmMain* w) {
        if (!w->Destroyed()) w->setUpdatesEnabled(true);
      });
      probe =
          FOpenAhead.Take(path, threads, opened, madeAhead, abandon, &abandoned, with, &regularFile, &played);
      if (!probe && !abandoned) {
        FOpenAhead.Start(path, threads, with);
        probe = FOpenAhead.Take(path, threads, opened, madeAhead, abandon, &abandoned, with, &regularFile,
                                &played);
      }
    }
    // An open the stop ended (the program asked to end) says nothing of the file: the item is
    // left as it is, as by an open given up.
    abandoned = abandoned || (probe && !opened && probe->open_stopped());
    // The subtitle files found stay the item's, whether its file opened or not.
    if (!abandoned && item->SttFiles.empty()) item->SttFiles = played.SttFiles;
    if (abandoned) {
      // Another start took over, or the window goes: this one leaves the stage as it is.
      if (FPlayChanges == playChange && !Destroyed()) HideWaitWindow();
      FPlaybackProtectedZone = false;
      return;
    }
    if (probe && !opened) {
      FPlayErrorReason = probe->open_error();
      probe.reset();
    }
  } catch (const std::exception& e) {
    FPlayErrorReason = e.what();
    AddLogException(e);
    probe.reset();
  }
  // The media comes with the file: made where the file was opened, with its parts.
  if (!probe || !madeAhead) {
    FUi.tbVpSeek->SetPosition(0);
    TimerPlayBackErrorTimer();
    FPlaybackProtectedZone = false;
    return;
  }

  const std::shared_ptr<TFFmpegInputFileCluster> media = madeAhead;
  FMainMultiMediaFile = media;
  FCurrentTitleIsFile = regularFile;
  const bool merged = NoteSisterParts(*item, played.Parts);
  if (!item->SttFiles.empty())
    AddLogComposed(LK_INFO, "{srcName}Auto added subtitle file: '{srcName}'", {item->SttFiles.front()});

  if (FPW->AddToPlayback(media) < 0) {
    FMainMultiMediaFile.reset();
    TimerPlayBackErrorTimer();
    FUi.tbVpSeek->SetPosition(0);
    FPlaybackProtectedZone = false;
    return;
  }
  const std::string title =
      FKobPlaylist->Title.empty()
          ? FormatNamed(TranslateInCodeString("{fileName}{fileName}"), {item->name})
          : FormatNamed(TranslateInCodeString("{structureTitle, fileName}{structureTitle} - {fileName}"),
                        {FKobPlaylist->Title, item->name});
  PlayItem(title);
  if (FUi.vtV2SorterResult && FCurrentNodePlayed.isValid() &&
      FUi.vtV2SorterResult->model() == FCurrentNodePlayed.model()) {
    FUi.vtV2SorterResult->clearSelection();
    FUi.vtV2SorterResult->setCurrentIndex(FCurrentNodePlayed);
    // The parts shown under the item while they were merged fold away and leave the tree
    // (unless another item took over while the start let events run).
    if (merged && !FIsRolled && FMainMultiMediaFile == media) {
      FUi.vtV2SorterResult->collapse(FCurrentNodePlayed.sibling(FCurrentNodePlayed.row(), 0));
      QCoreApplication::processEvents();
      if (Destroyed()) return;
      if (TqarSimplePlayItem* played = ItemOfNode(FCurrentNodePlayed)) {
        played->AniMergedFiles.clear();
        RefreshNode(FCurrentNodePlayed);
      }
      QCoreApplication::processEvents();
      if (Destroyed()) return;
    }
  }
  FPlaybackProtectedZone = false;
}

// Once, however often the item is played; the side bar, when shown, lists the parts under it.
void TfrmMain::AddMergedFile(TqarSimplePlayItem& item, const std::string& fileName) {
  const auto add = [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), fileName) == list.end()) list.push_back(fileName);
  };
  add(item.MergedFiles);
  if (!FIsRolled) add(item.AniMergedFiles);
}

bool TfrmMain::NoteSisterParts(TqarSimplePlayItem& item, const std::vector<TMediaPart>& parts) {
  const std::string path = item.FullPath();
  const std::string fileName = FileNameOf(path);
  // The media's own parts: those of its subtitle file come after the subtitle file itself.
  std::vector<std::string> sisters;
  for (const TMediaPart& part : parts) {
    if (part.Block == 0) break;
    sisters.push_back(part.Path);
  }
  if (sisters.empty()) return false;
  for (size_t i = 0; i < sisters.size(); ++i) {
    if (i == 0) {
      AddMergedFile(item, fileName);
      item.name = NameWithoutPartMark(item.name, fileName);
    }
    AddLogComposed(LK_INFO, "{src1Name, src2Name}Merged files: '{src1Name}' & '{src2Name}'",
                   {path, sisters[i]});
    // Every part shows under the item, whether the playlist held it or not.
    AddMergedFile(item, FileNameOf(sisters[i]));
  }
  // The sisters' own items leave the playlist: they play inside this one.
  bool removed = false;
  for (const std::string& sister : sisters)
    for (int i = 0; i < FKobPlaylist->Count(); ++i) {
      const TqarSimplePlayItem& other = FKobPlaylist->GetItem(i);
      if (&other == &item || AsciiUpperCase(other.FullPath()) != AsciiUpperCase(sister)) continue;
      AddLogComposed(LK_INFO, "{src1Name}Removed '{src1Name}' after merge with sister", {other.FullPath()});
      if (FShuffleMode) RemoveRandomItem(FPlaylistModel->RootNode(i));
      FKobPlaylist->Delete(i);
      removed = true;
      break;
    }
  // The rows anew (the merged files show under the item), and the played node found again.
  int row = -1;
  if (FPlaylistModel->Playlist() == FKobPlaylist.get())
    for (int i = 0; i < FKobPlaylist->Count() && row < 0; ++i)
      if (&FKobPlaylist->GetItem(i) == &item) row = i;
  if (removed)
    FPlaylistModel->Rebuild();
  else if (row >= 0)
    FPlaylistModel->RefreshItem(row);
  if (row >= 0) SetCurrentNodePlayed(FPlaylistModel->RootNode(row));
  // The merge shows: the item opens on its parts while the side bar is out.
  if (removed && row >= 0 && !FIsRolled && FUi.vtV2SorterResult &&
      FUi.vtV2SorterResult->model() == FPlaylistModel)
    FUi.vtV2SorterResult->expand(FPlaylistModel->RootNode(row));
  return !sisters.empty();
}

bool TfrmMain::AddSubtitleFile(const std::string& path, bool menuEntries) {
  if (!FMainMultiMediaFile) return true;
  if (Going()) return false;
  // The file and its parts are looked for and opened on a thread of their own, the window's
  // events running meanwhile: the subtitle file may lie on a share that does not answer. Only
  // the files opened join the playing media, here, and only if it still plays.
  const IMultimediaFilePtr media = FMainMultiMediaFile;
  struct TOpenedPart {
    TMediaPart Part;
    std::shared_ptr<TFFmpegInputFile> File;
  };
  auto opened = std::make_shared<std::vector<TOpenedPart>>();
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  const bool ended = RunWithPump(
      [opened, stop, path, options = media->options()](const TLoadPump&) {
        for (const TMediaPart& part : SubtitleParts(path)) {
          if (stop->load()) return;
          auto file = std::make_shared<TFFmpegInputFile>();
          file->Setoptions(options);
          // A close meanwhile lets go of the open too.
          file->Setopen_stop(stop);
          file->Setfilename(part.Path);
          file->open(part.Block, {});
          opened->push_back({part, std::move(file)});
        }
      },
      [this](int64_t, int64_t) {
        QCoreApplication::processEvents();
        return !Going();
      });
  if (!ended) {
    stop->store(true);
    return false;
  }
  // Stopped, or another file plays: the files opened go with the work.
  if (FMainMultiMediaFile != media) return false;
  // A file that did not open said why in the log; it joins nothing, and the media never opens
  // it again here.
  if (opened->empty() || !opened->front().File->opened()) return false;
  for (const TOpenedPart& o : *opened) {
    if (!o.File->opened()) continue;
    if (o.Part.Block > 0)
      AddLogComposed(LK_INFO, "{src1Name, src2Name}Merged pg files: '{src1Name}' & '{src2Name}'",
                     {path, o.Part.Path});
    media->Add_file(o.File, o.Part.Block);
  }
  // A file added while playing gets its entries and is chosen; the others stay as they are.
  if (menuEntries) AddSubtitleEntries(media);
  return true;
}

void TfrmMain::ChooseVideoEngineFor(const IMultimediaFilePtr& media) {
  if (FSettings->UseGdi) {
    FPW->Setvideo_engine(VIDEO_ENGINE_GDI);
    return;
  }
  const IMultimediaStreamPtr video = VideoStreamOf(media, SelectedVideoStream());
  if (!video) {
    FPW->Setvideo_engine(VIDEO_ENGINE_OPENGL);
    return;
  }
  if (ChooseVideoEngine(*FPW, video) == VIDEO_ENGINE_OPENGL) return;
  // A stream the engine refused (logged with its reason) says nothing of the computer: this
  // one plays on the software engine and the setting stays. Only OpenGL failing here as a
  // whole is asked about once, and the software engine kept from then on.
  if (TOpenGLPreviewEngine::Unavailable().empty()) return;
  FDlgMgr->Display(rkD3dProblem, nullptr);
  AddLogMessage(LK_ERROR, "OpenGL not available, switching to the software video engine");
  FSettings->UseGdi = true;
  FSettings->SaveToRegistry();
}

void TfrmMain::ShowCoverPicture() {
  TqarSimplePlayItem* item = CurrentItem();
  FPW->logo().Setimage(PictureFromQImage(ThemeIcon("audio-x-generic").pixmap(256, 256).toImage()));
  FIsImageShown = true;
  if (!item) {
    FCoverLoader->Cancel();
    return;
  }
  // The picture of the item's tags, else one of its folder, is read and decoded off this
  // thread, so that a huge or slow file never holds the window: it takes the default picture's
  // place when it comes, unless the item stopped or another one plays by then.
  const std::string itemPath = item->FullPath();
  FCoverLoader->Start(std::filesystem::path(itemPath).parent_path().string(),
                      [this, itemPath](const QImage& cover, const std::string& found) {
                        if (Destroyed()) return;
                        // A picture that cannot be read is worth no failure: the default one shows.
                        if (cover.isNull()) {
                          if (!found.empty())
                            AddLogFormatted(LK_WARNING, "Unable to load the cover picture %s", {found});
                          return;
                        }
                        std::lock_guard lock(CriticalSection());
                        const TqarSimplePlayItem* playing = CurrentItem();
                        if (!FIsImageShown || FMediaKind != mkAudio || IsDiscTitlePlaying() || !playing ||
                            playing->FullPath() != itemPath)
                          return;
                        FPW->logo().Setimage(PictureFromQImage(cover));
                      },
                      {itemPath, item->MainPictureFrame()});
}

void TfrmMain::PlayItem(const std::string& title) {
  RecordBreadcrumb(hsLaunchMethods, "PlayItem");
  std::lock_guard lock(CriticalSection());
  setWindowTitle(QString::fromStdString(FormatNamed(
      TranslateInCodeString("{appName, title}{appName}: {title}"), {FAppName, ShortenedForDisplay(title)})));
  FCurrentD3DLblText = title;
  FUi.tbVpSeek->setEnabled(true);

  BuildStreamMenus(FMainMultiMediaFile);
  FMediaKind = HasMovingVideo(FMainMultiMediaFile) ? mkVideo : mkAudio;
  // An audio file's cover stream asks nothing of the video engines.
  if (FMediaKind == mkVideo) ChooseVideoEngineFor(FMainMultiMediaFile);

  TqarSimplePlayItem* item = CurrentItem();
  if (item) {
    item->MediaKind = FMediaKind;
    FKobPlaylist->Touch();
  }
  ShowItemLyrics(IsDiscTitlePlaying() ? nullptr : item);
  // A report keeps its time: the label comes back to this title when the report's time ends.
  if (!FReportShown) ShowInfoText(FCurrentD3DLblText);
  if (FMediaKind == mkAudio) {
    // The cover (or the audio picture) fills the video area in place of a video.
    if (IsDiscTitlePlaying())
      ShowTitlePicture();
    else
      ShowCoverPicture();
    FPW->Setvideo_engine(VIDEO_ENGINE_NONE);
    if (FIsFullScreen) SetFullScreen(false);
  }
  FUi.VideoWidget->update();
  // The engine's reports of the streams it added run now, before it starts: the chosen streams
  // are taken (the video stream given up and taken again) before the first packet is read. The
  // window paints once the engine has started, while the first picture decodes.
  const IMultimediaFilePtr starting = FMainMultiMediaFile;
  const bool paints = updatesEnabled();
  setUpdatesEnabled(false);
  QCoreApplication::processEvents();
  if (Destroyed()) return;
  setUpdatesEnabled(paints);
  if (FMainMultiMediaFile != starting) return;

  FUi.TimerPlayBackError->start(kWatchdogMs);
  SetSeekBar(IsDiscTitlePlaying() ? TitleSeekRange(FPW->PlayDuration())
                                  : SeekRange(FPW->PlayDuration(), item ? LengthTags(item->MediaTags())
                                                                        : std::vector<std::string>{}));
  if (FPW->Paused()) FPW->Resume();
  FPW->Start();
  NotifyPlaying();
  if (FUi.vtV2SorterResult && FCurrentNodePlayed.isValid() &&
      FUi.vtV2SorterResult->model() == FCurrentNodePlayed.model())
    FUi.vtV2SorterResult->scrollTo(FCurrentNodePlayed);
}

void TfrmMain::SeekTo(float seconds) {
  std::lock_guard lock(CriticalSection());
  // The engines are flushed with the request: flushed before it, they would present the picture
  // the post thread had decoded of the old place and go on decoding there.
  FPW->SetPlayPosition(seconds, true);
  MprisSeeked(seconds);
}

void TfrmMain::PWStart() {
  RecordBreadcrumb(hsPreviewMethods, "PWStart");
  // The engine reports its start at once; the watchdog waits for the media's first unit.
  SetPlayPauseImages(1);
  FPlayerStatus = psPlaying;
  StartTimerFade();
  FLastPlayPosition = -1;
  FDidNotMoveCount = 0;
  AddLogComposed(LK_INFO, "{srcName}Playing file: '{srcName}'", {FCurrentTitleShown});
  const double duration = FPW->PlayDuration();
  if (FPlayerMode == vkPlaylist)
    if (TqarSimplePlayItem* item = CurrentItem()) {
      item->Corrupted = false;
      item->Duration = std::round(duration);
      RefreshNode(FCurrentNodePlayed);
    }
  if (IsKnownDuration(duration) && FUi.tbVpSeek->Max() != duration) SetSeekBar(duration);
  FShownPlayLength = duration;
  FIsSeekAllowed = IsKnownDuration(duration);
  FUi.tbVpSeek->setEnabled(FIsSeekAllowed);
  FNeedResume = false;
  FResumeSeekPending = false;
  if (FIsSeekAllowed && AutoResumeApplies(FSettings->AutoResumeMode, FMediaKind))
    if (const TAutoResumeData* point = FResume.GetItemByFileName(FCurrentTitle);
        point && ResumePointUsable(point->Position, duration)) {
      FNeedResume = true;
      FResumeSeekPending = true;
      FResumePosition = point->Position;
      FPW->Pause();
    }
  FPowerManager->PlaybackChanged(true, FMediaKind == mkVideo);
  HideWaitWindow();
  if (FMediaKind == mkAudio) RollIn();
}

void TfrmMain::PWMediaPlaybackStart(const IMultimediaFilePtr& Media) {
  RecordBreadcrumb(hsPreviewMethods, "PWMediaPlaybackStart");
  if (!Media || Media != FMainMultiMediaFile) return;
  FUi.TimerPlayBackError->stop();
  if (!FNeedResume) return;
  FNeedResume = false;
  FIsSeekInProgress = true;
  // The seek goes in once the engine has settled; meanwhile the window keeps running.
  QTimer::singleShot(2 * FPW->Playback_Notify_Interval(), this, [this, media = Media, at = FResumePosition] {
    if (media == FMainMultiMediaFile) {
      SeekTo(at);
      FPW->Resume();
      FResumeSeekPending = false;
    }
    FIsSeekInProgress = false;
  });
}

void TfrmMain::PWPlaying(float Duration, float Position) {
  // A report sent before a stop and taken after it belongs to nothing that plays: it would give
  // the emptied seek bar its position back (and count towards a stall).
  if (FIsSeekInProgress || FPlayerStatus == psStopped) return;
  if (Position != FLastPlayPosition || FPW->Paused()) {
    // Paused on the same picture, the report changes nothing: no idle update follows it.
    if (Position == FLastPlayPosition && !(Position > FUi.tbVpSeek->Max())) ++FQuietReports;
    FDidNotMoveCount = 0;
    FLastPlayPosition = Position;
    (void)Duration;  // the taskbar's progress has no place on this desktop
    FollowPlayLength(FPW->PlayDuration());
    if (Position > FUi.tbVpSeek->Max()) SetSeekBar(Position);
    FUi.tbVpSeek->SetPosition(Position);
    return;
  }
  // Playing and not moving. A player waiting for its data (a read that has not returned from a
  // network share or a disk spinning up, a decoder that cannot keep up) waits however long it
  // takes: only a player that has what it needs and does not move has stalled.
  if (FPW->WaitsForData()) {
    FDidNotMoveCount = 0;
    return;
  }
  if (FDidNotMoveCount < kStallLimit) {
    ++FDidNotMoveCount;
    return;
  }
  RecordBreadcrumb(hsPreviewMethods, "PWPlaying");
  FDidNotMoveCount = 0;
  // While a load runs nothing else starts: the stall is judged again once it has ended.
  if (FLoad.Runs()) {
    if (FStalledMedia != FMainMultiMediaFile) {
      FStalledMedia = FMainMultiMediaFile;
      FStalledAt = FPW->PlayPosition();
    }
    FLoad.Defer(lrStall);
    return;
  }
  FStalledMedia = FMainMultiMediaFile;
  FStalledAt = FPW->PlayPosition();
  StallFound();
}

void TfrmMain::StallFound() {
  const IMultimediaFilePtr stalled = std::exchange(FStalledMedia, nullptr);
  // What a load held may have moved on since, or given way to another item.
  if (!stalled || stalled != FMainMultiMediaFile || FPlayerStatus != psPlaying ||
      FPW->PlayPosition() != FStalledAt)
    return;
  AddLogFormatted(LK_WARNING, "Playback stalled: %s", {FCurrentTitleShown});
  if (PlayNext()) return;
  // Nothing follows: the item pauses, and says why.
  actSwitchPlayPauseStatusExecute();
  ShowReportText(SafeFormat(TranslateInCodeString("Playback stalled: %s"), {FCurrentTitleShown}));
}

void TfrmMain::FollowPlayLength(double duration) {
  if (!IsKnownDuration(duration) || duration == FShownPlayLength || FPlayerStatus == psStopped) return;
  FShownPlayLength = duration;
  SetSeekBar(duration);
  if (!FIsSeekAllowed) {
    FIsSeekAllowed = true;
    FUi.tbVpSeek->setEnabled(true);
  }
  if (FPlayerMode == vkPlaylist)
    if (TqarSimplePlayItem* item = CurrentItem(); item && !item->Corrupted) {
      item->Duration = std::round(duration);
      RefreshNode(FCurrentNodePlayed);
    }
}

void TfrmMain::PWMediaPlaybackstop(const IMultimediaFilePtr& Media) {
  RecordBreadcrumb(hsPreviewMethods, "PWMediaPlaybackstop");
  if (Media && Media == FMainMultiMediaFile && !FPlaybackProtectedZone) StopPreview(STOP_END);
}

void TfrmMain::PWStreamAdded(const IMultimediaStreamPtr& Stream) {
  RecordBreadcrumb(hsPreviewMethods, "PWStreamAdded");
  if (!Stream) return;
  // A stream added while the engine is stopped belongs to the item about to start, from its
  // beginning; the engine's position is still the previous item's.
  AddLogComposed(LK_INFO, "{strDsc, time}Stream {strDsc} started at {time}",
                 {Stream->desc(), SecondsToHMS(FPW->Running() ? FPW->PlayPosition() : 0.0)});
  // The streams the stream menus chose play; the others of their kind are left out.
  const intptr_t tag = Stream->Tag();
  switch (Stream->codec_type()) {
    case AVMEDIA_TYPE_VIDEO:
      // The picture of an audio item shows as its cover; its stream plays as no video.
      if (tag != SelectedVideoStream() || FMediaKind == mkAudio) {
        Stream->Setselected(false);
        break;
      }
      // The video engine takes the chosen stream afresh: it gives it up, lets the events that
      // wait run, and takes it again (unless the media went meanwhile).
      Stream->Setselected(false);
      QCoreApplication::processEvents();
      if (Destroyed()) break;
      if (const auto played = FPW->streams()->items();
          std::find(played.begin(), played.end(), Stream) == played.end())
        break;
      Stream->Setselected(true);
      CheckStreamEntry(AVMEDIA_TYPE_VIDEO, tag);
      break;
    case AVMEDIA_TYPE_AUDIO:
      Stream->Setselected(tag == SelectedAudioStream());
      if (tag == SelectedAudioStream()) CheckStreamEntry(AVMEDIA_TYPE_AUDIO, tag);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      Stream->Setselected(tag == SelectedPgStream());
      if (tag == SelectedPgStream()) {
        SetCurrentPgStream(Stream);
        CheckStreamEntry(AVMEDIA_TYPE_SUBTITLE, tag);
        // One subtitle shows at a time: one added while playing takes over.
        for (const IMultimediaStreamPtr& s : FPW->streams()->items())
          if (s != Stream && s->codec_type() == AVMEDIA_TYPE_SUBTITLE) s->Setselected(false);
      }
      break;
    default:
      break;
  }
}

void TfrmMain::StoreResumePoint() {
  if (!AutoResumeApplies(FSettings->AutoResumeMode, FMediaKind) || FCurrentTitle.empty()) return;
  // Known since the file opened: a close stores the point without a look at the media's mount,
  // which may no longer answer (a share gone, a disk asleep).
  const bool disc = FPlayerMode == vkHdStructure || FPlayerMode == vkDvd;
  if (!disc && !FCurrentTitleIsFile) return;
  if (const auto point = ResumePointAfterStop(FPW->PlayPosition(), FPW->PlayDuration()))
    FResume.Add(FCurrentTitle, *point);
  else
    FResume.DeleteByName(FCurrentTitle);
}

void TfrmMain::StopPreview(EStopReason Reason) {
  RecordBreadcrumb(hsPreviewMethods, "StopPreview");
  // The quick settings go first: they act on what plays.
  if (FIsImageEqualizerPanelShown && !Destroyed() && FUi.pnlQuickSettings) actShowEqualizerFormExecute();
  if (FIsStoppingPreview) return;
  FIsStoppingPreview = true;
  ++FPlayChanges;
  FLastPlayPosition = -1;
  FDidNotMoveCount = 0;
  {
    std::lock_guard lock(CriticalSection());
    FStopReason = Reason;
    // A label naming what played names the player at once; a passing text returns to it.
    if (!Destroyed() && FUi.lblD3DInfo->text() == QString::fromStdString(FCurrentD3DLblText))
      FUi.lblD3DInfo->setText(QString::fromStdString(FAppName));
    FCurrentD3DLblText = FAppName;
    FUi.tbVpSeek->SetPosition(0);
    FUi.tbVpSeek->SetMax(0);
    FUi.tbVpSeek->setEnabled(false);
    FUi.lblPlayDuration->setText("--:--:--");
    if (FUi.TimerPlayBackError) FUi.TimerPlayBackError->stop();
    HideLyrics();
    // Stopped, ended or failed: the logo takes the place of a cover or of nothing; a disc's
    // own picture stays.
    if (FIsImageShown || FPW->logo().image().width() <= 0) FPW->logo().Shareimage(PlayerLogoPicture());
    FIsImageShown = false;
    FNeedResume = false;
    if (!std::exchange(FResumeSeekPending, false)) StoreResumePoint();
    if (!Destroyed()) setWindowTitle(QString::fromStdString(FAppName));
    if (Reason == STOP_STOPPED || Reason == STOP_ERROR) {
      SetCurrentNodePlayed({});
      FMediaKind = mkNone;
    }
    ClearStreamMenus();
    FPW->Stop_Immediate();
    FPW->Flush(true);
    FMainMultiMediaFile.reset();
    FPW->RemoveFromPlayback(nullptr);
    if (FPowerManager) FPowerManager->PlaybackChanged(false, false);
  }
  FPlayerStatus = psStopped;
  FIsStoppingPreview = false;
}

void TfrmMain::PWStop(EStopReason) {
  RecordBreadcrumb(hsPreviewMethods, "PWStop");
  // The engine's reason is not used: the window knows why it stopped.
  SetPlayPauseImages(0);
  switch (FStopReason) {
    case STOP_UNKNOWN:
      return;
    case STOP_END:
      EndOfClip();
      return;
    case STOP_STOPPED:
      FPlayerStatus = psStopped;
      FadeIn();
      return;
    case STOP_ERROR:
      // A failed item is reported and the list goes on; only its end runs the end action.
      HandlePlaybackError(FCurrentNodePlayed, false);
      return;
  }
}

void TfrmMain::EndOfClip() {
  if (Destroyed()) return;
  // A load that runs holds the playlist and starts no item: the next item, or the list's end
  // and its action, waits for the load's end, unless the window closes then.
  if (FLoad.Defer(lrClipEnd)) return;
  switch (FRepeatMode) {
    case rmNone:
      if (!PlayNext()) EndOfList();
      return;
    case rmAll:
      if (!PlayNext() && !PlayFirstTitle()) EndOfList();
      return;
    case rmOne:
      if (FUi.vtV2SorterResult && FCurrentNodePlayed.isValid())
        FUi.vtV2SorterResult->setCurrentIndex(FCurrentNodePlayed);
      if (!PlayFocusedNode()) EndOfList();
      return;
  }
}

bool TfrmMain::EndOfList() {
  FPlayerStatus = psStopped;
  if (FSettings->EndAction != eaNothing) return RunEndAction();
  if (FIsFullScreen) SetFullScreen(false);
  if (FPlayerMode == vkHdStructure || FPlayerMode == vkDvd ||
      (FPlayerMode == vkPlaylist && FKobPlaylist && FKobPlaylist->Count() > 1))
    RollIn();
  return false;
}

bool TfrmMain::RunEndAction() {
  RecordBreadcrumb(hsPreviewMethods, "RunEndAction");
  // A list's end seen during a load: whether the list has ended is known at the load's end.
  if (FLoad.Defer(lrEndAction)) return false;
  const EEndAction action = FSettings->EndAction;
  for (const TEndActionRow& row : kEndActions) {
    if (row.Action != action) continue;
    // Only the count-down running out (OK) does the action; Cancel, or something the user
    // plays meanwhile, leaves everything as it is.
    FEndActionCountDown = true;
    int answer = mrNone;
    try {
      answer = FDlgMgr->Display(row.DialogKey, nullptr);
    } catch (...) {
      FEndActionCountDown = false;
      throw;
    }
    FEndActionCountDown = false;
    if (answer != mrOk) return false;
    AddLogFormatted(LK_INFO, "End action: %s", {row.DialogKey});
    if (!row.Power) {
      QTimer::singleShot(0, this, &QWidget::close);
      return true;
    }
    if (!FSystemPower) FSystemPower = std::make_shared<TSystemPower>();
    return (FSystemPower.get()->*row.Power)();
  }
  return false;
}

void TfrmMain::CancelEndAction() {
  if (!FEndActionCountDown) return;
  FEndActionCountDown = false;
  GenericDialog().reject();
}

void TfrmMain::HandlePlaybackError(const QModelIndex& node, bool mark) {
  RecordBreadcrumb(hsLaunchMethods, "HandlePlaybackError");
  const bool disc = FPlayerMode == vkHdStructure || FPlayerMode == vkDvd;
  if (FPlayerMode == vkPlaylist)
    if (TqarSimplePlayItem* item = ItemOfNode(node)) {
      if (mark) {
        item->Corrupted = true;
        item->Duration = -13;  // the tree shows "Invalid"
        item->FailReason = FPlayErrorReason;
      } else {
        item->Duration = FPW->PlayPosition();
      }
      RefreshNode(node);
    }
  if (disc && mark) MarkTitleFailed(node);
  SetPlayPauseImages(0);
  FPlayerStatus = psStopped;
  if (mark) RollIn();
  if (FPlayErrorReason.empty())
    AddLogComposed(LK_ERROR,
                   disc ? "{FileName}Unknown error while playing title: {FileName}"
                        : "{FileName}Unknown error while playing file: {FileName}",
                   {FCurrentTitleShown});
  else
    AddLogComposed(LK_ERROR, "{FileName, Reason}Error while playing file: {FileName} - {Reason}",
                   {FCurrentTitleShown, FPlayErrorReason});
  FPlayErrorReason.clear();
  if (FPlayerMode == vkNone) {
    FadeIn();
    return;
  }
  // The next item starts on the loop's next pass: a failure inside a load (which starts no
  // item until it ends) is passed over, and a row of failures does not nest.
  QTimer::singleShot(0, this, [this] { MoveOnAfterError(); });
}

void TfrmMain::MoveOnAfterError() {
  // A close that waited for the load goes first: nothing more plays, and no end action runs.
  if (Going()) return;
  // A load that runs starts no item: the next one waits for the load's end.
  if (FLoad.Defer(lrPlayError)) return;
  // A start under way (its wait window lets this run) may still succeed: wait for it to end.
  if (FPlaybackProtectedZone) {
    QTimer::singleShot(20, this, [this] { MoveOnAfterError(); });
    return;
  }
  if (FMainMultiMediaFile) return;  // something else was started meanwhile
  // A failed item is not repeated, nor a list in which every item failed: that would go
  // round for ever.
  if (FRepeatMode != rmOne && !EveryItemFailed() && PlayNext()) return;
  RollIn();
  FadeIn();
  // The list has ended: the end action runs for the list, not for the failed item.
  if (FSettings->EndAction != eaNothing) RunEndAction();
}

bool TfrmMain::EveryItemFailed() const {
  if (FPlayerMode != vkPlaylist || !FKobPlaylist) return false;
  for (int i = 0; i < FKobPlaylist->Count(); ++i)
    if (!FKobPlaylist->GetItem(i).Corrupted) return false;
  return true;
}

void TfrmMain::TimerPlayBackErrorTimer() {
  RecordBreadcrumb(hsLaunchMethods, "TimerPlayBackErrorTimer");
  FUi.TimerPlayBackError->stop();
  // What never started is stopped before the next item (a stop that is no error).
  if (FPW->Running()) StopPreview(STOP_UNKNOWN);
  // Reported before the wait window goes: hiding it lets events run, which may start another
  // item and so change the node and title that failed.
  HandlePlaybackError(FCurrentNodePlayed, true);
  HideWaitWindow();
}

}  // namespace zel
