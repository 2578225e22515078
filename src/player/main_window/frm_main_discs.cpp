// The main window loads disc structures: Blu-ray and AVCHD folders and images, DVD-Video. The
// discriminator of the disc reads the structure and sorts its titles on a thread of its own (the
// disc may lie on a share that stopped answering), its reports shown in the progress window and
// the window's events run after each of them and while a read waits; the window takes the
// discriminator once it is whole, and the tree then shows the disc's categories and titles.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/v2_hd_discriminator.h"
#include "bluray/vsc_hd_playlist.h"
#include "dvd/v2_dvd_discriminator.h"
#include "engine/base_zel_preview_window.h"
#include "engine/qt/qimage_picture.h"
#include "foundation/iso639.h"
#include "foundation/localiser.h"
#include "foundation/message_poster.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "foundation/various_utils.h"
#include "platform/posix/resolve_in_folder.h"
#include "player/common/shown_text.h"
#include "player/discs/disc_tree_model.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/playlist/pumped_job.h"
#include "player/settings/qar_settings.h"
#include "player/windows/frm_progress.h"
#include "widgets/zel_dialog_manager.h"

namespace zel {

namespace {

// Thrown by the progress pump of a Blu-ray read the window stopped waiting for (it is closing):
// the discriminator takes it as a failed load and returns at once.
class ELoadAborted : public EZelException {
 public:
  ELoadAborted() : EZelException("Loading was aborted: the window is closing") {}
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Escaped(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

void Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The metadata entry that names a disc: the first titled entry in the first of the languages
// that has one (a three-letter entry compared with the language's three-letter code), else the
// first titled entry; null when no entry has a title.
const THdBdmT* ChooseDiscMetadata(const THDBdmTCollection& entries,
                                  const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    if (language.empty()) continue;
    const std::string two = Lower(language);
    const std::string three = Lower(Iso639CodeLetters(language));
    for (int i = 0; i < entries.Count(); ++i) {
      const THdBdmT* e = entries.Items(i);
      if (e->Title().empty()) continue;
      const std::string own = Lower(e->Language());
      if ((own.size() == 2 && own == two) || (own.size() == 3 && !three.empty() && own == three)) return e;
    }
  }
  for (int i = 0; i < entries.Count(); ++i)
    if (!entries.Items(i)->Title().empty()) return entries.Items(i);
  return nullptr;
}

// The largest existing file of the list (a missing file never wins; the earlier on a tie);
// empty when none exists.
std::string LargestExistingFile(const TStringList& files) {
  std::string best;
  std::uintmax_t bestSize = 0;
  for (int i = 0; i < files.Count(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(files[i], ec);
    if (ec) continue;
    if (best.empty() || size > bestSize) {
      best = files[i];
      bestSize = size;
    }
  }
  return best;
}

// A disc read off the window's thread. The discriminator posts its reports to a queue that
// only the window's pump empties, into the progress window, while the load waits; after each
// report it calls the runner's pump and waits for the window's answer. Left behind by a close,
// the read reaches nothing of the window: its queue is never emptied again.
struct TDiscRead {
  std::shared_ptr<TQueuedUiDispatcher> Queue = std::make_shared<TQueuedUiDispatcher>();
  std::shared_ptr<TMessagePoster> Poster;  // the discriminator's, posting to Queue
  TLoadPump Told;                          // the runner's pump while the read runs; then empty
};

// Made on the window's thread, which its queue answers to: the reports go to the progress window's
// poster of this load.
std::shared_ptr<TDiscRead> NewDiscRead(TfrmProgress& progress) {
  auto read = std::make_shared<TDiscRead>();
  read->Poster = std::make_shared<TMessagePoster>("discRead", read->Queue);
  read->Poster->SetOnMessage(
      [shown = std::weak_ptr<TMessagePoster>(progress.Poster())](TMessagePoster&, TMessage& msg) {
        if (const std::shared_ptr<TMessagePoster> poster = shown.lock()) poster->WndProc(msg);
      });
  return read;
}

// The progress target of a discriminator made by the read: its pump waits for the window's
// answer to each report; once the window stopped waiting, an abortable discriminator ends there.
TDscrProgressTarget ReadTarget(const std::shared_ptr<TDiscRead>& read, bool abortable) {
  return {read->Poster, [read, abortable] {
            if (read->Told && !read->Told(0, 0) && abortable) throw ELoadAborted();
          }};
}

// Runs work on a thread of its own while windowPump runs on this one, the read's reports shown
// before each run. False when the pump stopped the wait (the window is going): the work is left
// to end on its own, and nothing it made is taken.
bool RunDiscRead(const std::shared_ptr<TDiscRead>& read, std::function<void()> work,
                 const std::function<bool()>& windowPump) {
  const bool ended = RunWithPump(
      [read, work = std::move(work)](const TLoadPump& told) {
        read->Told = told;
        struct TForget {
          TDiscRead& Read;
          ~TForget() { Read.Told = nullptr; }
        } forget{*read};
        work();
      },
      [&](int64_t, int64_t) {
        read->Queue->ProcessQueued();
        return windowPump();
      },
      true);
  if (ended) read->Queue->ProcessQueued();  // the reports after the last answer
  return ended;
}

// The notice after a load that left files out: the lost files, escaped, one a line.
std::string LostFilesNotice(const std::vector<std::string>& lost) {
  std::string list;
  for (size_t i = 0; i < lost.size(); ++i) list += (i ? "<br>" : "") + Escaped(lost[i]);
  return TranslateNamed(
      "{FileName}Some files of this disc could not be read and were left out:<br>{FileName}", {list});
}

}  // namespace

std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

bool IsIsoImage(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  return Lower(ext) == ".iso";
}

struct TfrmMain::TDiscState {
  std::unique_ptr<TV2HdDiscriminator> V2Sorter;
  std::unique_ptr<TV2DvdDiscriminator> DvdSorter;
  TDiscTreeModel* Model = nullptr;   // owned by the window (Qt parent)
  TfrmProgress* Progress = nullptr;  // owned by the window (Qt parent)
};

void TfrmMain::TDiscStateFree::operator()(TDiscState* p) const {
  delete p;
}

TfrmMain::TDiscState& TfrmMain::Discs() {
  if (!FDiscs) FDiscs.reset(new TDiscState);
  return *FDiscs;
}

TfrmProgress& TfrmMain::ProgressWindow() {
  TDiscState& d = Discs();
  if (!d.Progress) d.Progress = new TfrmProgress(this);
  return *d.Progress;
}

TDiscTreeModel* TfrmMain::DiscModel() {
  TDiscState& d = Discs();
  if (!d.Model) d.Model = new TDiscTreeModel(this);
  return d.Model;
}

const TV2HdDiscriminator* TfrmMain::V2Sorter() const {
  return FDiscs ? FDiscs->V2Sorter.get() : nullptr;
}

const TV2DvdDiscriminator* TfrmMain::DvdSorter() const {
  return FDiscs ? FDiscs->DvdSorter.get() : nullptr;
}

void TfrmMain::ShowProgressWindow(bool dvd) {
  RecordBreadcrumb(hsAnimations, "ShowProgressWindow");
  FSecondaryFormVisible = true;
  setEnabled(false);
  ProgressWindow().ShowProgress(dvd ? TfrmProgress::EDiscPicture::dpDvd
                                    : TfrmProgress::EDiscPicture::dpBluray);
}

void TfrmMain::HideProgressWindow() {
  RecordBreadcrumb(hsAnimations, "HideProgressWindow");
  ProgressWindow().HideProgress();
  FSecondaryFormVisible = false;
  setEnabled(true);
  if (ProgressWindow().SetTaskbarProgress) ProgressWindow().SetTaskbarProgress(0, 0, 0);
  activateWindow();
}

void TfrmMain::LogDiscriminatorText(const std::string& text) {
  RecordBreadcrumb(hsProgressForm, "LogDiscriminatorText");
  AddLogFormatted(LK_INFO, "%s", {text});
}

void TfrmMain::ClearDiscs() {
  if (!FDiscs) return;
  // The tree lets go of the candidates before they are freed.
  if (FDiscs->Model) FDiscs->Model->Clear();
  if (FUi.vtV2SorterResult) FUi.vtV2SorterResult->setTextElideMode(Qt::ElideRight);
  FDiscs->V2Sorter.reset();
  FDiscs->DvdSorter.reset();
  if (FPW) FPW->logo().Setimage(TZelPicture());
}

std::string TfrmMain::DiscSourcePath() const {
  if (FPlayerMode == vkHdStructure && V2Sorter()) return V2Sorter()->GetSrcModelPath();
  if (FPlayerMode == vkDvd && DvdSorter()) return DvdSorter()->GetSrcModelPath();
  return {};
}

bool TfrmMain::DeferCloseWhileLoading() {
  if (!FLoad.Runs()) return false;
  FGoing = std::max(FGoing, wgAsked);
  // The load's end closes the window.
  FLoad.Defer(lrClose);
  return true;
}

bool TfrmMain::DiscLoadPump() {
  QCoreApplication::processEvents();
  if (FStart.OnDiscLoadPump) FStart.OnDiscLoadPump(*this);
  return !Going();
}

void TfrmMain::ShowDiscTree(const std::string& discName) {
  setWindowTitle(QString::fromStdString(FAppName + ": " + ShortenedForDisplay(discName)));
  if (FUi.vtV2SorterResult) {
    // A disc: tree lines, one title at a time.
    FUi.vtV2SorterResult->setModel(DiscModel());
    FUi.vtV2SorterResult->setRootIsDecorated(true);
    FUi.vtV2SorterResult->setItemsExpandable(true);
    FUi.vtV2SorterResult->setSelectionMode(QAbstractItemView::SingleSelection);
    FUi.vtV2SorterResult->expandAll();
    // A long entry keeps its start and end; its hint holds the whole text.
    FUi.vtV2SorterResult->setTextElideMode(Qt::ElideMiddle);
  }
}

bool TfrmMain::LoadHdStructure(const std::vector<std::string>& paths) {
  RecordBreadcrumb(hsLoadMethods, "LoadHdStructure");
  ClearDiscs();
  if (paths.empty()) return false;
  const std::string& source = paths.front();
  AddLogComposed(LK_INFO, "{srcName}Loading Blu-ray/AVCHD from: '{srcName}'", {source});
  // The load road found the structure at this path: never one in a folder above it.
  auto found = std::make_shared<bool>(false);
  if (!RunWithPump(
          [found, source](const TLoadPump&) {
            *found = DetectStructureSource(source, false).Format != sffError;
          },
          [this](int64_t, int64_t) { return DiscLoadPump(); })) {
    // The window is closing: no report; the close runs once the load returns.
    return true;
  }
  if (!*found) {
    AddLogMessage(LK_ERROR, "Load failed");
    return false;
  }
  ShowProgressWindow(false);
  // What the read made, the window's once the read ended: the discriminator, and the disc's
  // picture when its metadata names one.
  struct TMade {
    std::unique_ptr<TV2HdDiscriminator> Sorter;
    bool Named = false;
    QImage Picture;
  };
  auto made = std::make_shared<TMade>();
  const auto read = NewDiscRead(ProgressWindow());
  const std::vector<std::string> languages = {FSettings->PreferedAudioLanguage,
                                              FSettings->BackupAudioLanguage, FSettings->PreferedSttLanguage,
                                              FSettings->BackupSttLanguage};
  const bool ended = RunDiscRead(
      read,
      [read, made, source, languages] {
        auto sorter = std::make_unique<TV2HdDiscriminator>(source, ReadTarget(read, true), false, true);
        if (sorter->ErrorCode() == 0) sorter->Distribute(false, false, true);
        const bool loaded = sorter->ErrorCode() == 0 && !sorter->ResultType().Contains(v2dtrDiscError) &&
                            !sorter->ResultType().Contains(v2dtrError);
        // The disc's name and logo from its library metadata, in the user's languages first.
        if (const THdBdmT* meta =
                loaded ? ChooseDiscMetadata(sorter->Controller()->HdInfo, languages) : nullptr) {
          sorter->Setname(meta->Title());
          made->Named = true;
          const std::string thumbnail = LargestExistingFile(meta->Thumbnails());
          if (!thumbnail.empty() && !made->Picture.load(QString::fromStdString(thumbnail)))
            AddLogFormatted(LK_WARNING, "Unable to read the disc picture: %s", {thumbnail});
        }
        made->Sorter = std::move(sorter);
      },
      [this] { return DiscLoadPump(); });
  if (!ended || Going()) {
    // The window is closing: no dialog, no report; the close runs once the load returns.
    HideProgressWindow();
    return true;
  }
  std::unique_ptr<TV2HdDiscriminator> sorter = std::move(made->Sorter);
  if (sorter->isProtected()) FDlgMgr->Display(rkProtectedBD, nullptr);
  if (sorter->ErrorCode() != 0) {
    AddLogMessage(LK_ERROR, "Load failed");
    HideProgressWindow();
    return false;
  }
  if (sorter->ResultType().Contains(v2dtrDiscError) || sorter->ResultType().Contains(v2dtrError)) {
    AddLogMessage(LK_ERROR, "Load failed");
    HideProgressWindow();
    return false;
  }
  if (TZelPreviewLayerPtr layer0 = FPW->layers().layer(0)) layer0->SetShow_When_Stopped(false);
  THdVsController& controller = *sorter->Controller();
  controller.Playlists().KindSet = sorter->ResultType();
  if (made->Named) {
    // A picture that does not decode leaves the logo empty; the disc still loads.
    FPW->layers().BeginUpdate();
    FPW->logo().Setimage(PictureFromQImage(made->Picture));
    FPW->layers().EndUpdate();
  }
  AddLogComposed(LK_INFO, "{srcName}Loaded Blu-ray: '{srcName}'", {sorter->name()});
  for (int i = 0; i < controller.Playlists().Count(); ++i) {
    TVscHdPlaylist* title = controller.Playlists().Item(i);
    title->UpDateVideoStreamsCollection(true);
    title->UpDateAudioStreamsCollection(true, false, true);
    title->UpDateSubtitleStreamCollection(true, false, true);
  }

  TDiscState& d = Discs();
  d.V2Sorter = std::move(sorter);
  DiscModel()->SetDisc(d.V2Sorter.get(),
                       {d.V2Sorter->MainFeatures(), d.V2Sorter->Bonuses(), d.V2Sorter->SlideShows()});
  SetPlayerMode(vkHdStructure);
  ShowDiscTree(d.V2Sorter->name());
  HideProgressWindow();
  std::vector<std::string> lost;
  for (int i = 0; i < d.V2Sorter->MissingFiles().Count(); ++i) lost.push_back(d.V2Sorter->MissingFiles()[i]);
  EndDiscLoad(rkHdStructureError, lost);
  return true;
}

void TfrmMain::EndDiscLoad(const char* noticeKey, const std::vector<std::string>& lost) {
  // A damaged disc loads what it can; one notice names every file left out.
  if (!lost.empty()) {
    for (const std::string& file : lost) AddLogFormatted(LK_ERROR, "Left out of the disc: %s", {file});
    FDlgMgr->Display(noticeKey, LostFilesNotice(lost));
  }
  QCoreApplication::processEvents();
  Pause(100);
  RollIn();
}

bool TfrmMain::LoadDvd(const std::vector<std::string>& paths) {
  RecordBreadcrumb(hsLoadMethods, "LoadDvd");
  ClearDiscs();
  if (paths.empty()) return false;
  const std::string& first = paths.front();
  const std::string folder = FolderOf(first);
  const bool image = IsIsoImage(first);
  // An image is named itself, a folder of files by the folder.
  AddLogComposed(LK_INFO, "{srcName}Loading DVD from: '{srcName}'", {image ? first : folder});
  ShowProgressWindow(true);
  auto made = std::make_shared<std::unique_ptr<TV2DvdDiscriminator>>();
  const auto read = NewDiscRead(ProgressWindow());
  const bool ended = RunDiscRead(
      read,
      [read, made, first, folder, image, window = this] {
        // The video manager's information file of the folder, whatever the case of its name.
        std::string source = first;
        if (!image) {
          source = ResolveInFolder(folder, "VIDEO_TS.IFO");
          if (source.empty()) source = folder + "/VIDEO_TS.IFO";
        }
        // A DVD read runs to its end, even once the window stopped waiting for it.
        auto sorter = std::make_unique<TV2DvdDiscriminator>(source, ReadTarget(read, false), false, true);
        // Its texts are logged by the window, as the window's answer to the report they follow.
        sorter->SetOnProgress(
            [read, window](TV2BaseDiscriminator&, int32_t, int32_t, int32_t, const std::string& text) {
              read->Queue->Post([window, text] { window->LogDiscriminatorText(text); });
              if (read->Told) read->Told(0, 0);
            });
        if (sorter->ErrorCode() == 0) sorter->Distribute(true, true, true);
        *made = std::move(sorter);
      },
      [this] { return DiscLoadPump(); });
  // Texts for the dialogs name the folder, or the image itself, escaped; the log gets them as
  // they are.
  const std::string where = image ? first : folder;
  auto fail = [&](const char* tmpl, const std::string& more) {
    HideProgressWindow();
    AddLogComposed(LK_ERROR, tmpl, {where});
    FDlgMgr->Display(rkDvdLoadError, TranslateNamed(tmpl, {Escaped(where)}) + more);
    return false;
  };
  // A close asked meanwhile needs no dialog.
  if (!ended || Going()) {
    HideProgressWindow();
    return true;
  }
  std::unique_ptr<TV2DvdDiscriminator> sorter = std::move(*made);
  sorter->SetOnProgress([this](TV2BaseDiscriminator&, int32_t, int32_t, int32_t, const std::string& text) {
    LogDiscriminatorText(text);
  });
  if (sorter->ErrorCode() != 0) return fail("{FileName}Error while loading DVD in: <br>{FileName}", {});
  if (sorter->ResultType().Contains(v2dtrError))
    return fail("{FileName}Sorry, no titles were found in: {FileName}", {});
  if (sorter->ResultType().Contains(v2dtrDiscError))
    return fail("{FileName}Error while reading: {FileName}<br>",
                TranslateInCodeString("This disc may be protected.<br>") +
                    TranslateNamed("{url}Click <a href=\"{url}\">here</a> for more information.",
                                   {kDecryptionHelpUrl}));
  FDlgMgr->Display(rkDiscWarning, nullptr);
  if (TZelPreviewLayerPtr layer0 = FPW->layers().layer(0)) layer0->SetShow_When_Stopped(false);
  AddLogComposed(LK_INFO, "{srcName}Loaded DVD: '{srcName}'", {sorter->name()});

  TDiscState& d = Discs();
  d.DvdSorter = std::move(sorter);
  DiscModel()->SetDisc(d.DvdSorter.get(), {d.DvdSorter->MainFeatures(), d.DvdSorter->Bonuses()});
  SetPlayerMode(vkDvd);
  ShowDiscTree(d.DvdSorter->name());
  HideProgressWindow();
  std::vector<std::string> lost;
  for (const TDvdLostTitleSet& set : d.DvdSorter->LostTitleSets())
    lost.push_back(set.Name + (set.Reason.empty() ? "" : " (" + set.Reason + ")"));
  EndDiscLoad(rkDvdLoadError, lost);
  return true;
}

}  // namespace zel
