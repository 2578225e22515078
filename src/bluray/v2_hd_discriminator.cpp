/*
 * Sorts the playlists of a Blu-ray or AVCHD structure into main features, bonuses, slide shows and
 * trash. Construction loads a structure into a controller, or borrows a controller, and puts its
 * titles as candidates into FUnKnown or, for unusable AVCHD titles, FTrash. Distribute then moves
 * candidates from list to list, groups related ones as angles, versions or parts, empties the
 * trash and names the disc. The order of the steps matters, because each works on what the earlier
 * ones left in the lists. Lists are sorted by a compare function, so positions are looked up again
 * after moves.
 */
#include "bluray/v2_hd_discriminator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// All 64 bits set, so it covers a kind whatever its bit. Calls to MoveEntry pass it beside the few
// kinds that a candidate is to carry in its new list.
constexpr EV2PlaylistKindSet kAllKinds = EV2PlaylistKindSet::FromBits(~uint64_t{0});
constexpr int64_t kMinuteUs = 60'000'000;

// The rules that pick a disc's main titles out of all its playlists (durations in microseconds).
// A disc carries many playlists besides its films: logos, warnings, menu loops, trailers, extras.
// What tells a film from the rest is how long it runs and how richly it is encoded, so:
// - a title below half a minute is a logo, a warning or a menu's loop: thrown away;
constexpr int64_t kTrashBelowUs = 30'000'000;
// - a main title runs at least this share of the longest title: a film and its other cuts
//   are of much the same length, extras and trailers are far shorter;
constexpr int64_t kMainTitleMinPercentOfLongest = 40;
// - the film is the disc's best-encoded picture, extras get a lower bit rate: a main title's
//   bytes per microsecond are at most this share below the best title's;
constexpr double kMainTitleMaxPercentBelowBestRate = 15;
// - several main titles, the shortest of them at most an hour and a half, are a series'
//   episodes; several longer ones are cuts of one film (theatrical, extended, director's).
//   The shortest cut plays by default: it is most often the theatrical one, the cut a viewer
//   expects, and the longer cuts stay one choice away as its versions.
constexpr int64_t kSeriesAtMostUs = 5'400'000'000;
constexpr int kStep = 5;  // steps of the classification stage
constexpr int kMaxStabilisationPasses = 16;

int Round(double v) {
  // In the default rounding mode a half goes to the even neighbour: 0.5 gives 0, 1.5 gives 2. The
  // percentage tests below compare these rounded values, so "below 1 percent" means at most half a
  // percent.
  return static_cast<int>(std::nearbyint(v));
}

const std::string& ClipOf(const TVscHdPlayItem* item) {
  return item->SourceLocationPath;
}

// The same clip with the same further angles: a play item with an angle more is another title.
bool SameClipAndAngles(const TVscHdPlayItem* a, const TVscHdPlayItem* b) {
  // The angle counts are compared first, so the loop can use one index for both lists.
  if (ClipOf(a) != ClipOf(b) || a->Angles.Count() != b->Angles.Count()) return false;
  for (int i = 0; i < a->Angles.Count(); ++i)
    if (a->Angles.Item(i)->ClipinformationFileName != b->Angles.Item(i)->ClipinformationFileName)
      return false;
  return true;
}

bool UsesClip(const TVscHdPlaylist* title, const std::string& clip) {
  // Compares clip paths alone. In and out times play no part, so two titles that play different
  // spans of one clip still count as sharing it.
  for (int i = 0; i < title->PlayItems.Count(); ++i)
    if (ClipOf(title->PlayItems.Item(i)) == clip) return true;
  return false;
}

int ItemCount(const TDscrHdPlaylistWrapper& w) {
  return w.Playlist() ? w.Playlist()->PlayItems.Count() : 0;
}

// Properties a merge ignores when it compares the play items of two titles.
const std::vector<std::string> kMergeIgnored = {"GUID",
                                                "UOMask",
                                                "Enabled",
                                                "Expanded",
                                                "Focused",
                                                "isDivergence",
                                                "Selected",
                                                "SecondaryVideoStreams",
                                                "SecondaryAudioStreams",
                                                "IGStreams",
                                                "PiPStreams",
                                                "ClipGUID"};

// Whether a contained title only repeats a run of its parent's clips: aligned on the first
// parent item whose clip the child uses, every child item plays the same clip in turn.
bool RepeatsParent(const TVscHdPlaylist& child, const TVscHdPlaylist& parent) {
  if (child.PlayItems.Count() == 0) return true;
  const std::string& first = ClipOf(child.PlayItems.Item(0));
  int start = -1;
  // Stops at the first parent item with the child's first clip. A later run that starts with the
  // same clip is not tried.
  for (int i = 0; i < parent.PlayItems.Count() && start < 0; ++i)
    if (ClipOf(parent.PlayItems.Item(i)) == first) start = i;
  // Rejects a run that would leave the parent before anything is indexed: with 5 parent items, a
  // start of 3 and 3 child items, 3 + 3 is more than 5.
  if (start < 0 || start + child.PlayItems.Count() > parent.PlayItems.Count()) return false;
  for (int i = 0; i < child.PlayItems.Count(); ++i)
    if (ClipOf(child.PlayItems.Item(i)) != ClipOf(parent.PlayItems.Item(start + i))) return false;
  return true;
}

void RemoveStreamsIf(TVscHdPlaylist& title, bool (*drop)(EStnType, const TVscStreamBase&)) {
  for (int p = 0; p < title.PlayItems.Count(); ++p) {
    TVscHdPlayItem* item = title.PlayItems.Item(p);
    for (int k = 0; k < TVscHdPlayItem::kStreamListCount; ++k) {
      TVscStreamsCollectionBase& list = item->StreamList(static_cast<EStnType>(k));
      // Goes from the last stream down, so a deletion does not shift the indexes still to be
      // visited.
      for (int s = list.Count() - 1; s >= 0; --s)
        if (drop(static_cast<EStnType>(k), *list.Stream(s))) list.Delete(s);
    }
  }
}

bool IsExternalOrSecondary(EStnType kind, const TVscStreamBase& s) {
  switch (kind) {
    case stPrimaryVideo:
    case stPrimaryAudio:
    case stPresentationGraphics:
      return s.IsExternal;
    case stInteractiveGraphics:
    case stSecondaryVideo:
    case stSecondaryAudio:
      // These three kinds go whether or not the stream is marked external, while the primary kinds
      // above go only when it is.
      return true;
    case stPiP:
      return false;
  }
  return false;
}

bool IsBonusStream(EStnType, const TVscStreamBase& s) {
  return s.StreamKind == skBonus;
}

// Over every candidate that is not a holder, and through the child lists of those.
void ForEachTitle(TDscrHdList& list, const std::function<void(TDscrHdPlaylistWrapper&)>& f) {
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* e = list.Entries(i);
    if (e->isDummy()) continue;
    f(*e);
    for (auto* child : {&e->Merge, &e->Matroska, &e->Angles, &e->Parts, &e->Versions})
      if (*child) ForEachTitle(**child, f);
  }
}

void RemoveExternalStreams(TDscrHdList& list) {
  ForEachTitle(list, [](TDscrHdPlaylistWrapper& w) {
    if (w.Playlist()) RemoveStreamsIf(*w.Playlist(), IsExternalOrSecondary);
  });
}

void RemoveBonusStreams(TDscrHdList& list) {
  ForEachTitle(list, [](TDscrHdPlaylistWrapper& w) {
    if (w.Playlist()) RemoveStreamsIf(*w.Playlist(), IsBonusStream);
  });
}

void ClearDivergence(const TDscrHdPlaylistWrapper& w) {
  if (!w.Playlist()) return;
  // Clears the marks of all items, including those set while comparing with some other title. That
  // is why FindAngles and FindVersions mark their final pairs once more at the end.
  for (int i = 0; i < w.Playlist()->PlayItems.Count(); ++i)
    w.Playlist()->PlayItems.Item(i)->isDivergence = false;
}

// A holder's children in order, the default one first: the tree labels it "(default)" and
// Play starts a holder's first child, so the two agree even where the order alone would put
// another first (versions of one length: the default, added last, came after its equal).
TDscrCompare DefaultFirst(TDscrCompare order) {
  // The order is moved into the returned function, which therefore owns it and can be kept by a
  // list after this call has ended.
  return [order = std::move(order)](const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
    auto isDefault = [](const TDscrBasePlaylistWrapper& w) {
      const TVscHdPlaylist* title = static_cast<const TDscrHdPlaylistWrapper&>(w).Playlist();
      return title && title->KindSet.Contains(v2pkDefault);
    };
    const bool da = isDefault(a), db = isDefault(b);
    // When both or neither are default, the given order decides, so several defaults in one list
    // still sort in a defined way.
    if (da != db) return da ? -1 : 1;
    return order(a, b);
  };
}

void IncludeKinds(TDscrHdPlaylistWrapper& w, EV2PlaylistKindSet kinds) {
  // The kinds go to the title, not to the candidate's own KindSet, and a candidate without a title
  // is left unchanged. Code that asks for a kind may have to look in both places, as EmptyTrash
  // does.
  if (w.Playlist()) w.Playlist()->IncludeSet(kinds);
}
void ExcludeKinds(TDscrHdPlaylistWrapper& w, EV2PlaylistKindSet kinds) {
  if (w.Playlist()) w.Playlist()->ExcludeSet(kinds);
}

}  // namespace

TV2HdDiscriminator::TV2HdDiscriminator() = default;

// Loads the structure and collects the candidates, but classifies nothing; that is left to
// Distribute. The early returns leave the controller and the lists empty, which Distribute
// recognises and answers with an error verdict.
TV2HdDiscriminator::TV2HdDiscriminator(const std::string& path, TDscrProgressTarget target,
                                       bool iIsRipperMode, bool iIsCheckSubtitles) {
  FProgressTarget = std::move(target);
  // Absolute and without "." and ".." parts: the disc's name must not depend on how its path
  // was written.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // On a POSIX system "/media/x/./disc" becomes "/media/x/disc". An empty path, or one that cannot
  // be made absolute, is kept as given.
  const std::string srcPath = ec || path.empty() ? path : absolute.lexically_normal().string();
  FSourcePath = srcPath;
  FSrcModelPath = srcPath;
  try {
    std::unique_ptr<THdStructure> s =
        THdStructure::CreateSpecializedStructureHD(srcPath, FProgressTarget.Poster, FProgressTarget.Pump);
    if (!s) {
      // No stage has run, yet each is reported as complete, so a listener sees all four reach
      // their total on this way out too.
      for (uint8_t type : {dpsLoad, dpsCheck, dpsBuild}) Report(type, 0, 100, 100);
      Report(dpsDistribute, 0, kStep, kStep);
      FErrorCode = hdlNoStructure;
      FResultType = {v2dtrDiscError};
      AddLogFormatted(LK_ERROR, "%s: %s", {srcPath, ErrorText()});
      return;
    }
    FErrorCode = s->Load(2, 1);
    FisProtected = s->IsProtected();
    if (FisProtected) Report(dpsLoad, 0, 100, 100);
    FMissingFiles.Assign(s->MissingFilesList());
    // A disc that lost some playlists, clips or play items is classified from what loaded.
    if (FErrorCode == hdlPlayListMissing || FErrorCode == hdlClipFilesMissing || FErrorCode == 21) {
      for (int i = 0; i < FMissingFiles.Count(); ++i)
        AddLogFormatted(LK_WARNING, "Missing or unreadable: %s", {FMissingFiles[i]});
      // With the code back at hdlOk the test below lets creation go on. The losses stay on record
      // in FMissingFiles and in the log.
      FErrorCode = hdlOk;
    }
    if (FErrorCode != hdlOk) {
      Report(dpsCheck, 0, 100, 100);
      Report(dpsBuild, 0, 100, 100);
      Report(dpsDistribute, 0, kStep, kStep);
      FResultType = {v2dtrDiscError};
      AddLogFormatted(LK_ERROR, "%s: %s", {srcPath, ErrorText()});
      return;
    }
    // The structure is freed at the end of this block, while the controller it fills stays with
    // the discriminator. CreateListsAndCollect reads the titles from the controller, so it has to
    // come after this.
    FController = Owning(std::make_unique<THdVsController>());
    s->AssignToController(*FController);
    FName = FController->AVCHDName;
    FIsRipperMode = iIsRipperMode;
    FIsCheckSubtitles = iIsCheckSubtitles;
    CreateListsAndCollect();
    if (FisProtected) Report(dpsCheck, 0, 100, 100);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s: %s", {srcPath, e.what()});
    // A failure code from the load is kept, being more precise. An exception after a good load
    // would otherwise leave the code for success.
    if (FErrorCode == hdlOk) FErrorCode = hdlUnknownMode;
    FResultType = {v2dtrError};
  }
}

// Works on a controller that somebody else owns, so it has to outlive this object. FSourcePath
// stays empty here, and NameDisc then goes by the path of the first clip.
TV2HdDiscriminator::TV2HdDiscriminator(THdVsController* iPrj, bool iIsRipperMode, bool iIsCheckSubtitles) {
  ZEL_ASSERT(iPrj != nullptr, "Wrong discriminator");
  FController = Borrowing(*iPrj);
  FIsRipperMode = iIsRipperMode;
  FIsCheckSubtitles = iIsCheckSubtitles;
  FName = iPrj->AVCHDName;
  CreateListsAndCollect();
}

TV2HdDiscriminator::~TV2HdDiscriminator() {
  // The other four lists were built with a pointer to FTrash, so it goes last. The controller is a
  // member and is destroyed after this body, so the titles of an owned one are still there while
  // the candidates go.
  FUnKnown.reset();
  FBonuses.reset();
  FSlideShows.reset();
  FMainFeatures.reset();
  FTrash.reset();
}

std::string TV2HdDiscriminator::ErrorText() const {
  switch (FErrorCode) {
    case hdlOk:
      return {};
    case hdlAborted:
      return "Loading was aborted";
    case hdlNoStructure:
      return "No Blu-ray or AVCHD structure (index file) was found";
    case hdlIndexBad:
      return "The index file is missing or damaged";
    case hdlMovieObjectBad:
      return "The movie object file is missing or damaged";
    case hdlProtected:
      return "The disc is protected";
    case hdlNoPlayList:
      return "The disc holds no playable playlist";
    default:
      return "The disc structure could not be loaded (error " + std::to_string(FErrorCode) + ")";
  }
}

void TV2HdDiscriminator::CreateListsAndCollect() {
  // The trash comes first because the other lists are given its address when they are made.
  FTrash = std::make_unique<TDscrHdList>(this, nullptr);
  for (auto* list : {&FBonuses, &FMainFeatures, &FSlideShows, &FUnKnown})
    *list = std::make_unique<TDscrHdList>(this, FTrash.get());
  FResultType = {v2dtrUK};
  FIsAvchd = FController->sourceMediaType != pstBDMV;
  TVscHdPlaylistsCollection& titles = FController->Playlists();
  for (int i = 0; i < titles.Count(); ++i) {
    TVscHdPlaylist* title = titles.Item(i);
    // A Blu-ray title is taken in unjudged, as FirstPass will weigh it. The AVCHD titles further
    // down are judged on the spot, since DistributeAvchd turns whatever is in FUnKnown into a main
    // feature.
    if (!FIsAvchd) {
      FUnKnown->AddTitle(title, {v2pkUK}, -1);
      continue;
    }
    // AVCHD titles are not referenced by their candidates: they always stay in the model.
    auto w = std::make_unique<TDscrHdPlaylistWrapper>(0);
    w->SetPlaylist(title);
    w->Duration = title->StrippedDuration();
    const TVscHdPlayItem* first = title->PlayItems.Count() > 0 ? title->PlayItems.Item(0) : nullptr;
    // Looks at the first play item only: it needs both primary audio and primary video, and the
    // title a length above zero. A title without play items fails at the first test and goes to
    // the trash.
    if (first && first->PrimaryAudioStreams.Count() > 0 && first->PrimaryVideoStreams.Count() > 0 &&
        w->Duration > 0)
      FUnKnown->AddEntry(std::move(w));
    else
      FTrash->Append(std::move(w));
  }
}

void TV2HdDiscriminator::Report(uint8_t type, int32_t state, int32_t step, int32_t total) {
  DoProgress(state, step, total, "", "", type, false);
}

void TV2HdDiscriminator::PostProgressMessage(int32_t state, int32_t step, int32_t total,
                                             const std::string& text, uint8_t type) {
  PostStructureProgress(state, step, total, text, type);
}

void TV2HdDiscriminator::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TV2HdDiscriminator*>(&dest);
  // Another kind of destination raises here, so d can be used without a test from this line on.
  if (!d) RaiseVscAssignError(*this, dest);
  TV2BaseDiscriminator::AssignTo(dest);
  d->FIsAvchd = FIsAvchd;
  d->FMissingFiles.Assign(FMissingFiles);
  d->FSourcePath = FSourcePath;
  // The controller d had lives until the copy is made: it may be the one copied.
  const TOwnedOrBorrowed<THdVsController> previous = std::move(d->FController);
  // In a self-assignment FController was emptied by the move above, so the controller to copy is
  // the one now held in previous.
  const THdVsController* source = d == this ? previous.get() : FController.get();
  // The old lists go while previous still keeps their controller alive. It is released when the
  // function returns.
  d->FUnKnown.reset();
  d->FBonuses.reset();
  d->FSlideShows.reset();
  d->FMainFeatures.reset();
  d->FTrash.reset();
  // A source that never got a controller leaves the destination without controller and lists, the
  // state that Distribute reports as an error.
  if (!source) return;
  d->FController = Owning(std::make_unique<THdVsController>());
  // The copy gets its own controller with its own titles, so the two discriminators do not share
  // title objects afterwards.
  d->FController->Assign(*source);
  d->FController->SilentMode = true;
  d->FTrash = std::make_unique<TDscrHdList>(d, nullptr);
  for (auto* list : {&d->FBonuses, &d->FMainFeatures, &d->FSlideShows, &d->FUnKnown})
    *list = std::make_unique<TDscrHdList>(d, d->FTrash.get());
  const std::pair<const std::unique_ptr<TDscrHdList>*, std::unique_ptr<TDscrHdList>*> roles[] = {
      {&FUnKnown, &d->FUnKnown},
      {&FBonuses, &d->FBonuses},
      {&FSlideShows, &d->FSlideShows},
      {&FMainFeatures, &d->FMainFeatures},
      {&FTrash, &d->FTrash}};
  for (const auto& [from, to] : roles)
    if (*from) (*from)->AssignEntriesTo(**to, *d->FController);
}

EHDCheckState TV2HdDiscriminator::GetEnabled() const {
  // Trash and unsorted candidates have no say in the state, and SetEnabled leaves them alone in
  // the same way.
  return ListsEnabled({FMainFeatures.get(), FBonuses.get(), FSlideShows.get()});
}

void TV2HdDiscriminator::SetEnabled(EHDCheckState value) {
  SetListsEnabled({FMainFeatures.get(), FBonuses.get(), FSlideShows.get()}, value);
}

std::string TV2HdDiscriminator::GetSrcModelPath() const {
  // The first clip stands for the whole structure. Without a controller or without clips the
  // answer is an empty string, which NameDisc copes with.
  if (!FController || FController->ClipFilesCollection().Count() == 0) return {};
  return FController->ClipFilesCollection().Item(0)->OriginalStructurePath;
}

double TV2HdDiscriminator::TotalEnabledDuration() const {
  if (!FController) return 0;
  double total = 0;
  // Sums over the controller's titles, not over the lists, so it also works before Distribute. Any
  // state other than hdcsNo counts with the full duration; 90,000,000 microseconds add 90 seconds.
  const TVscHdPlaylistsCollection& titles = FController->Playlists();
  for (int i = 0; i < titles.Count(); ++i)
    if (titles.Item(i)->GetEnabled() != hdcsNo)
      total += static_cast<double>(titles.Item(i)->StrippedDuration()) / 1e6;
  return total;
}

void TV2HdDiscriminator::RemoveExternalAndSecondaryStreams() {
  for (const auto* list : {&FMainFeatures, &FBonuses, &FSlideShows})
    if (*list) RemoveExternalStreams(**list);
}

bool TV2HdDiscriminator::Distribute(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                                    bool iDeactivatePartsHolderWrapper) {
  // Creation that failed early leaves no controller or lists, so there is nothing to sort.
  if (!FController || !FMainFeatures) {
    FResultType = {v2dtrError};
    return false;
  }
  try {
    // Whatever is thrown while sorting ends in the handler below. The candidates then stay in the
    // lists they had reached; nothing is moved back.
    return DistributeChecked(iRemoveExternalStreams, iRemoveBonusStreams, iDeactivatePartsHolderWrapper);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Classifying the titles of %s failed: %s", {FSourcePath, e.what()});
    FResultType = {v2dtrError};
    return false;
  }
}

bool TV2HdDiscriminator::DistributeChecked(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                                           bool iDeactivatePartsHolderWrapper) {
  // The Blu-ray way can end without a main feature, and then CommonEnd is skipped: no streams are
  // removed, no parts are made and the disc is not named.
  if (FIsAvchd) {
    DistributeAvchd();
  } else if (!DistributeBluray()) {
    return false;
  }
  CommonEnd(iRemoveExternalStreams, iRemoveBonusStreams, iDeactivatePartsHolderWrapper);
  return true;
}

void TV2HdDiscriminator::DistributeAvchd() {
  Report(dpsDistribute, 1, 1, kStep);
  // Set before the candidates arrive, so that the numbering below follows their names.
  FMainFeatures->SetCompareFunction(CompareByName);
  while (FUnKnown->Count() > 0) FUnKnown->MoveEntry(0, *FMainFeatures, dlmSame, {v2pkAvchdClip}, kAllKinds);
  int32_t order = 0, category = 0;
  FMainFeatures->NumberEntries(order, category);
  FResultType = {v2dtrAvchd};
  FMainFeatures->SetResultType({v2dtrAvchd});
  FMainFeatures->SetContinuousPlay(false);
  FMainFeatures->SetKindSetToText(DiscriminatorResultSetToText(FMainFeatures->ResultType()));
  Report(dpsDistribute, 1, 2, kStep);
  for (auto* list : {FBonuses.get(), FSlideShows.get()})
    while (list->Count() > 0) list->MoveEntry(0, *FTrash, dlmSame, {v2pkBonus}, kAllKinds);
  Report(dpsDistribute, 1, 3, kStep);
  // Unlike the Blu-ray way, this frees the titles of parts along with the rest.
  EmptyTrash(false);
  Report(dpsDistribute, 1, 4, kStep);
  for (auto* list : {FBonuses.get(), FMainFeatures.get(), FSlideShows.get(), FTrash.get(), FUnKnown.get()})
    list->SetStable(true);
}

bool TV2HdDiscriminator::DistributeBluray() {
  Report(dpsDistribute, 1, 0, kStep);
  FirstPass();
  // Repeats until all five lists are marked stable. FirstPass marks FUnKnown and the steps in the
  // loop mark the other four; the limit of 16 passes ends a run that does not settle.
  for (int pass = 0; pass < kMaxStabilisationPasses; ++pass) {
    bool stable = true;
    for (auto* list : {FBonuses.get(), FMainFeatures.get(), FSlideShows.get(), FTrash.get(), FUnKnown.get()})
      stable = stable && list->Stable();
    if (stable) break;
    // The verdicts are built up by inclusion, so a repeated pass has to begin with empty ones or
    // it would keep findings that no longer hold.
    FResultType = {};
    for (auto* list : {FMainFeatures.get(), FBonuses.get(), FSlideShows.get()}) list->SetResultType({});
    Report(dpsDistribute, 1, 1, kStep);
    ClassifyMainFeatures();
    FMainFeatures->SetKindSetToText(DiscriminatorResultSetToText(FMainFeatures->ResultType()));
    // ChooseMainTitle adds a verdict whenever it finds a candidate, so an empty set means that no
    // main feature is left.
    if (FResultType.Empty()) {
      FResultType = {v2dtrError};
      return false;
    }
    Report(dpsDistribute, 1, 2, kStep);
    ClassifyBonuses();
    // ResultType returns a copy, so the set is changed here and then stored again.
    EV2DiscriminatorTypeResultSet bonusVerdict = FBonuses->ResultType();
    bonusVerdict.Include(v2dtrBonus);
    FBonuses->SetResultType(bonusVerdict);
    FBonuses->SetKindSetToText(DiscriminatorResultSetToText(bonusVerdict));
    Report(dpsDistribute, 1, 3, kStep);
    // A slide show of 19 play items goes to the trash, one of 20 stays. A candidate without a
    // title counts as having 0 items and goes too.
    for (int i = FSlideShows->Count() - 1; i >= 0; --i)
      if (ItemCount(*FSlideShows->Entries(i)) < 20)
        FSlideShows->MoveEntry(i, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
    FSlideShows->SetStable(true);
    EV2DiscriminatorTypeResultSet slideVerdict = FSlideShows->ResultType();
    slideVerdict.Include(v2dtrBonus);
    FSlideShows->SetResultType(slideVerdict);
    FSlideShows->SetKindSetToText(DiscriminatorResultSetToText(slideVerdict));
    FTrash->SetStable(true);
  }
  Report(dpsDistribute, 1, 4, kStep);
  while (FSlideShows->Count() > 0) FSlideShows->MoveEntry(0, *FTrash, dlmSame, {v2pkBonus}, kAllKinds);
  EmptyTrash(true);
  for (auto* list : {FMainFeatures.get(), FSlideShows.get(), FBonuses.get()}) MakeChildHolders(*list);
  // The order number runs on through the three lists, while the category number starts again at 0
  // for each of them.
  int32_t order = 0;
  for (auto* list : {FMainFeatures.get(), FBonuses.get(), FSlideShows.get()}) {
    int32_t category = 0;
    list->NumberEntries(order, category);
  }
  return true;
}

void TV2HdDiscriminator::EmptyTrash(bool keepParts) {
  // Takes the first candidate until none is left. The deletion at the foot of the loop is reached
  // on both branches, and the loop depends on it to end.
  while (FTrash->Count() > 0) {
    TDscrHdPlaylistWrapper* e = FTrash->Entries(0);
    TVscHdPlaylist* title = e->Playlist();
    // The kind may sit on the candidate or on its title, as IncludeKinds writes to the title
    // alone.
    const bool isPart = e->KindSet.Contains(v2pkPart) || (title && title->KindSet.Contains(v2pkPart));
    // A part keeps its title and merely loses the trash mark. The candidate itself is deleted
    // either way.
    if (keepParts && isPart) {
      e->KindSet.Exclude(v2pkTrash);
      if (title) title->KindSet.Exclude(v2pkTrash);
    } else {
      e->FreeAllPlaylists();
    }
    FTrash->DeleteEntry(0);
  }
}

// A chain of filters, each taking its finds out of FUnKnown. Silent titles, repeats, slide shows
// and short titles leave before the longest duration and the best rate are measured, so none of
// them can set the bar for a main title. Changing the order changes which titles count as main
// features.
void TV2HdDiscriminator::FirstPass() {
  TDscrHdList& u = *FUnKnown;
  CheckContinuousPlay(u);
  // This walk and the similar ones below go backwards because a move takes the candidate out of
  // the list.
  for (int i = u.Count() - 1; i >= 0; --i)
    if (u.Entries(i)->AudioChannels == 0) u.MoveEntry(i, *FSlideShows, dlmSame, {v2pkSlideShow}, kAllKinds);
  u.SetCompareFunction(CompareByDurationDesc);
  MoveContainedTitles(u, *FTrash);
  // The loop that picks the main features takes candidates from the front until one falls below
  // the threshold, so it relies on this order putting the highest rate first.
  u.SetCompareFunction(CompareBySdRatio);
  for (int i = u.Count() - 1; i >= 0; --i) {
    const TVscHdPlaylist* t = u.Entries(i)->Playlist();
    bool slides = false;
    for (int p = 0; t && p + 1 < t->PlayItems.Count() && !slides; ++p) {
      const TVscHdPlayItem* a = t->PlayItems.Item(p);
      const TVscHdPlayItem* b = t->PlayItems.Item(p + 1);
      // Two neighbouring items of one clip, where the first ends at or after the point at which
      // the second begins. An out time of 900 followed by an in time of 900 is enough, and one
      // such pair marks the whole title.
      slides = ClipOf(a) == ClipOf(b) && a->outTime >= b->inTime;
    }
    if (slides) u.MoveEntry(i, *FSlideShows, dlmSame, {v2pkSlideShow}, kAllKinds);
  }
  for (int i = u.Count() - 1; i >= 0; --i)
    if (u.Entries(i)->Duration < kTrashBelowUs) u.MoveEntry(i, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
  int64_t longest = 0;
  for (int i = 0; i < u.Count(); ++i) longest = std::max(longest, u.Entries(i)->Duration);
  // In whole hundredths of the longest (integer arithmetic), so a title right on the bound is
  // filed the same way whatever the compiler does with floating point.
  const int64_t bound = (longest / 100) * kMainTitleMinPercentOfLongest;
  // With a longest title of 7,200,000,000 microseconds (two hours) the bound is 2,880,000,000, or
  // 48 minutes. A title of exactly 48 minutes stays, a shorter one becomes a bonus.
  for (int i = u.Count() - 1; i >= 0; --i)
    if (u.Entries(i)->Duration < bound) u.MoveEntry(i, *FBonuses, dlmSame, {v2pkBonus}, kAllKinds);
  double best = 0;
  for (int i = 0; i < u.Count(); ++i) best = std::max(best, u.Entries(i)->SdRatio);
  // With a best rate of 5 bytes per microsecond the threshold is 5 - 0.05 * 15 = 4.25. When all
  // rates are 0 the threshold is 0 as well, and all remaining candidates become main features.
  const double threshold = best - best / 100 * kMainTitleMaxPercentBelowBestRate;
  while (u.Count() > 0 && u.Entries(0)->SdRatio >= threshold)
    u.MoveEntry(0, *FMainFeatures, dlmSame, {v2pkMainFeature}, kAllKinds);
  while (u.Count() > 0) u.MoveEntry(0, *FBonuses, dlmSame, {v2pkBonus}, kAllKinds);
  u.SetStable(true);
}

// Clears isContinuousPlay on titles that cannot be played through without a break; it does not set
// the flag. SplitIntoParts later cuts Blu-ray titles into parts where the flag is off.
void TV2HdDiscriminator::CheckContinuousPlay(TDscrHdList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* e = list.Entries(i);
    TVscHdPlaylist* t = e->Playlist();
    for (int p = 0; t && p + 1 < t->PlayItems.Count(); ++p) {
      const TVscHdPlayItem* a = t->PlayItems.Item(p);
      const TVscHdPlayItem* b = t->PlayItems.Item(p + 1);
      // Both neighbours must run longer than a minute. A break next to a short item, such as a
      // logo before the film, therefore leaves the title continuous.
      if (a->Duration <= kMinuteUs || b->Duration <= kMinuteUs) continue;
      // A non-seamless connection is marked on the item that follows it.
      bool breaks = b->ConnectionCondition == 1;
      // Compares the stream lists kind by kind, so a difference in any one kind between the two
      // items counts as a break.
      for (int k = 0; k < TVscHdPlayItem::kStreamListCount && !breaks; ++k)
        breaks = !PersistentEquals(&a->StreamList(static_cast<EStnType>(k)),
                                   &b->StreamList(static_cast<EStnType>(k)));
      if (breaks) t->isContinuousPlay = false;
    }
    for (auto* child : {&e->Merge, &e->Matroska, &e->Angles, &e->Versions})
      if (*child) CheckContinuousPlay(**child);
  }
}

// Tells how much of X is foreign to Y: the time X spends on clips that Y does not use, in percent
// of Y's duration. 100 stands for "not contained" and is also the answer when X is not the shorter
// one. With X at 60 minutes, one of them foreign, and Y at 100, the result is 1 and shorter
// becomes 40. On a 100 returned early, shorter keeps the caller's value.
int TV2HdDiscriminator::ExtraPercent(const TDscrHdPlaylistWrapper& X, const TDscrHdPlaylistWrapper& Y,
                                     int& shorter) {
  const TVscHdPlaylist* x = X.Playlist();
  const TVscHdPlaylist* y = Y.Playlist();
  if (!x || !y || X.Duration >= Y.Duration || Y.Duration <= 0) return 100;
  bool shared = false;
  int64_t extra = 0;
  for (int i = 0; i < x->PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = x->PlayItems.Item(i);
    if (UsesClip(y, ClipOf(item)))
      shared = true;
    else
      extra += item->Duration;
  }
  // Without this test a one-minute trailer with no clip in common with a 100-minute film would
  // count as 1 percent foreign, and so as contained in it.
  if (!shared) return 100;
  const double yd = static_cast<double>(Y.Duration);
  shorter = Round(100.0 - static_cast<double>(X.Duration) / yd * 100.0);
  return Round(static_cast<double>(extra) / yd * 100.0);
}

// Marks the items of both titles whose clip the other does not use, and answers true when the
// titles share some clips and differ in others. The marks stay after true and are cleared from
// both titles after false. Callers that only want the answer have to clear them themselves.
bool TV2HdDiscriminator::MarkDivergence(const TDscrHdPlaylistWrapper& A, const TDscrHdPlaylistWrapper& B,
                                        int& pb, int& pa) {
  TVscHdPlaylist* a = A.Playlist();
  TVscHdPlaylist* b = B.Playlist();
  // This exit comes before any marking and leaves pb and pa as the caller set them.
  if (!a || !b) return false;
  bool shared = false, diverged = false;
  auto mark = [&](TVscHdPlaylist* from, const TVscHdPlaylist* other) {
    int64_t sum = 0;
    for (int i = 0; i < from->PlayItems.Count(); ++i) {
      TVscHdPlayItem* item = from->PlayItems.Item(i);
      if (UsesClip(other, ClipOf(item))) {
        shared = true;
      } else {
        item->isDivergence = true;
        diverged = true;
        sum += item->Duration;
      }
    }
    return sum;
  };
  const int64_t sa = mark(a, b);
  const int64_t sb = mark(b, a);
  // Says true with the two shares. If A runs 100 minutes with 10 of its own and B runs 110 with 20
  // of its own, pa is 10 and pb is 18.
  if (shared && diverged && A.Duration > 0 && B.Duration > 0) {
    pb = Round(static_cast<double>(sb) / static_cast<double>(B.Duration) * 100.0);
    pa = Round(static_cast<double>(sa) / static_cast<double>(A.Duration) * 100.0);
    return true;
  }
  ClearDivergence(A);
  ClearDivergence(B);
  return false;
}

// Throws out titles that another title in the list already contains. Candidates are first marked
// through Selected and moved afterwards, so a title that is itself contained can still show that a
// third one is.
void TV2HdDiscriminator::MoveContainedTitles(TDscrHdList& list, TDscrHdList& dest) {
  const int64_t bound = (list.MaxDuration() / 100) * 70;
  for (int i = 0; i < list.Count(); ++i) list.Entries(i)->Selected = false;
  for (int x = 0; x < list.Count(); ++x) {
    TDscrHdPlaylistWrapper* X = list.Entries(x);
    for (int y = 0; y < list.Count(); ++y) {
      if (x == y) continue;
      int shorter = 100;
      // Containment alone does not suffice, since a shorter cut of a film is contained too. With a
      // longest title of 100 minutes, a contained title of 60 goes, being below 70 percent, and
      // one of 99 goes as a near copy of it, but one of 80 stays for the later steps.
      if (ExtraPercent(*X, *list.Entries(y), shorter) <= 2 && (X->Duration < bound || shorter <= 2)) {
        X->Selected = true;
        if (X->Playlist()) X->Playlist()->KindSet = {};
      }
    }
  }
  for (int i = list.Count() - 1; i >= 0; --i)
    if (list.Entries(i)->Selected) list.MoveEntry(i, dest, dlmSame, {v2pkTrash}, {});
}

void TV2HdDiscriminator::ClassifyMainFeatures() {
  TDscrHdList& m = *FMainFeatures;
  // MergeIdenticalTitles chooses the title to keep by its number of chapters, so the overviews
  // have to be current before it runs.
  for (int i = 0; i < m.Count(); ++i)
    if (m.Entries(i)->Playlist()) m.Entries(i)->Playlist()->UpdateChaptersOverview();
  // The searches below pass over candidates that have no child list of the kind they fill.
  m.CreateChildLists();
  FindMergeableTitles(m);
  FindMatroskaTitles(m);
  // Angles come before versions: diverging titles of equal length are taken out here, which leaves
  // FindVersions the pairs that differ in length.
  FindAngles(m, true);
  FindVersions(m);
  ChooseMainTitle(m);
  m.SetStable(true);
}

void TV2HdDiscriminator::FindMergeableTitles(TDscrHdList& list) {
  list.SetCompareFunction(CompareByName);
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* a = list.Entries(i);
    const TVscHdPlaylist* ta = a->Playlist();
    if (!ta || !a->Merge) continue;
    for (int j = i + 1; j < list.Count();) {
      TDscrHdPlaylistWrapper* b = list.Entries(j);
      const TVscHdPlaylist* tb = b->Playlist();
      // Equal length and item count are cheap tests that come first. The item count also lets the
      // loop below use one index for both titles.
      bool same = tb && b->Duration == a->Duration && tb->PlayItems.Count() == ta->PlayItems.Count();
      for (int p = 0; same && p < ta->PlayItems.Count(); ++p)
        same = SameClipAndAngles(ta->PlayItems.Item(p), tb->PlayItems.Item(p));
      if (!same) {
        ++j;
        continue;
      }
      // After the move the next candidate stands at j, so j is not advanced.
      list.MoveEntry(j, *a->Merge, dlmDown, {}, {});
      i = list.IndexOf(a);
    }
  }
  // The Merge lists filled above are only temporary; this call turns each group back into one
  // candidate of the list.
  MergeIdenticalTitles(list);
}

// Reduces each candidate with merge children to one title: exact copies are dropped, one member is
// kept, the streams it lacks are added from the others, and the rest goes to the trash. Between
// rounds Selected means "done"; inside a group it means "may be kept".
void TV2HdDiscriminator::MergeIdenticalTitles(TDscrHdList& list) {
  for (int i = 0; i < list.Count(); ++i)
    list.Entries(i)->Selected = !list.Entries(i)->Merge || list.Entries(i)->Merge->Count() == 0;
  for (;;) {
    // The search starts from the front each time, because putting a kept candidate back changes
    // positions in the sorted list.
    int at = -1;
    for (int i = 0; i < list.Count() && at < 0; ++i)
      if (!list.Entries(i)->Selected) at = i;
    if (at < 0) break;
    TDscrHdPlaylistWrapper* c = list.Entries(at);
    c->Selected = true;
    TDscrHdList group(this, FTrash.get());
    group.SetCompareFunction(CompareByName);
    while (c->Merge->Count() > 0) c->Merge->MoveEntry(0, group, dlmUp, {}, {});
    // The candidate joins its own former children, so that all members compete on equal terms for
    // being kept.
    list.MoveEntry(at, group, dlmSame, {}, {});
    // Comes before the comparison, so copies that differ in nothing but these streams count as
    // equal, and none of them reaches the kept title.
    RemoveExternalStreams(group);
    for (int i = 0; i < group.Count(); ++i) {
      // Compares each member with the later ones from the end down. Of two equal members the one
      // earlier by name survives, and removing j does not disturb the indexes still to come.
      for (int j = group.Count() - 1; j > i; --j) {
        std::vector<TDiffEntry> diff;
        const TVscHdPlaylist* a = group.Entries(i)->Playlist();
        const TVscHdPlaylist* b = group.Entries(j)->Playlist();
        if (a && b && !PersistentDiff(&a->PlayItems, &b->PlayItems, diff, true, kMergeIgnored))
          group.MoveEntry(j, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
      }
    }
    // Select by audio PIDs: members whose audio lies wholly above the others' are bonus audio.
    for (int i = 0; i < group.Count(); ++i) group.Entries(i)->Selected = true;
    bool allContinuous = group.Count() >= 2;
    // The check stands to the left of && so that it runs for all members, even after one has
    // failed.
    for (int i = 0; i < group.Count(); ++i)
      allContinuous = group.Entries(i)->CheckAudioPidContinuity() && allContinuous;
    if (allContinuous) {
      // Becomes the lowest of the members' highest audio PIDs. With spans 0x1100 to 0x1103 and
      // 0x1104 to 0x1105 it is 0x1103, so the second member, which starts above it, is taken for
      // bonus audio. The member that supplied the value cannot lie above it, so one is left to
      // keep.
      uint16_t m = 0xFFFF;
      for (int i = 0; i < group.Count(); ++i) m = std::min(m, group.Entries(i)->AudioSpanHigh());
      for (int i = 0; i < group.Count(); ++i) {
        TDscrHdPlaylistWrapper* w = group.Entries(i);
        if (w->AudioSpanLow() <= m || !w->Playlist()) continue;
        w->Selected = false;
        for (int p = 0; p < w->Playlist()->PlayItems.Count(); ++p) {
          TVscHdPlayItem* item = w->Playlist()->PlayItems.Item(p);
          // Subtitles are marked along with the audio. RemoveBonusStreams goes by this mark when
          // the caller of Distribute asks for it.
          for (auto* l : {static_cast<TVscStreamsCollectionBase*>(&item->PrimaryAudioStreams),
                          static_cast<TVscStreamsCollectionBase*>(&item->PGStreams)})
            for (int s = 0; s < l->Count(); ++s) l->Stream(s)->StreamKind = skBonus;
        }
      }
    }
    int keep = -1;
    for (int i = 0; i < group.Count(); ++i) {
      TDscrHdPlaylistWrapper* w = group.Entries(i);
      if (!w->Selected) continue;
      // Prefers the member with the most chapters. An equal count does not replace the earlier
      // choice, so the first by name wins a tie.
      if (keep < 0 || (w->Playlist() && group.Entries(keep)->Playlist() &&
                       w->Playlist()->ChaptersOverview.Count() >
                           group.Entries(keep)->Playlist()->ChaptersOverview.Count()))
        keep = i;
    }
    if (keep < 0) keep = group.Count() - 1;
    TVscHdPlaylist* kept = group.Entries(keep)->Playlist();
    for (int i = 0; kept && i < group.Count(); ++i) {
      const TVscHdPlaylist* other = group.Entries(i)->Playlist();
      if (i == keep || !other) continue;
      // Items are paired by position, which fits because members were grouped for playing the same
      // clips in the same order.
      for (int p = 0; p < kept->PlayItems.Count() && p < other->PlayItems.Count(); ++p)
        kept->PlayItems.Item(p)->AddMissingStreamsFromPlayItem(*other->PlayItems.Item(p), false);
    }
    // Sorting waits until the streams of all members have been added.
    for (int p = 0; kept && p < kept->PlayItems.Count(); ++p) kept->PlayItems.Item(p)->SortStreams();
    group.MoveEntry(keep, list, dlmSame, {}, {});
    while (group.Count() > 0) group.MoveEntry(0, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
    // The kept candidate is done; it keeps (or gets) its child lists.
    for (int i = 0; i < list.Count(); ++i) {
      TDscrHdPlaylistWrapper* w = list.Entries(i);
      // The kept candidate is found by its title, since its place in the sorted list is not known
      // after the move.
      if (w->Playlist() != kept) continue;
      // Without this mark a kept candidate could be taken for an unfinished group and be handled
      // again.
      w->Selected = true;
      for (auto* child : {&w->Merge, &w->Matroska, &w->Angles, &w->Versions, &w->Parts})
        if (!*child) *child = std::make_unique<TDscrHdList>(this, FTrash.get());
    }
  }
}

// Looks for long titles that consist of a shorter title plus inserted clips. If the film plays A,
// B and the long one plays A, x, B, y, the film becomes a child of the long one, is later put back
// as a main title, and the long one goes to the bonuses as a commented version.
void TV2HdDiscriminator::FindMatroskaTitles(TDscrHdList& list) {
  // Ascending order puts a containing title behind the one it contains, so looking at later
  // candidates is enough.
  list.SetCompareFunction(CompareByDurationAsc);
  for (int i = 0; i < list.Count(); ++i) {
    for (int j = i + 1; j < list.Count(); ++j) {
      TDscrHdPlaylistWrapper* S = list.Entries(i);
      TDscrHdPlaylistWrapper* L = list.Entries(j);
      int shorter = 0;
      if (!L->Matroska || ExtraPercent(*S, *L, shorter) >= 1) continue;
      IncludeKinds(*L, {v2pkMatroska});
      list.MoveEntry(i, *L->Matroska, dlmDown, {}, {});
      // Together with the loop's increment this restarts at i + 1, so the candidate now at i is
      // compared with all that follow it.
      j = i;  // go on with the candidate that took S's place
      if (i >= list.Count()) break;
    }
  }
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* L = list.Entries(i);
    if (!L->IsMatroska() || !L->Playlist()) continue;
    for (int c = L->Matroska->Count() - 1; c >= 0; --c) {
      const TVscHdPlaylist* child = L->Matroska->Entries(c)->Playlist();
      // A child that plays an unbroken run of the parent's clips adds nothing and goes. One that
      // leaves out clips in between, like A, B against A, x, B, fails the test and stays.
      if (child && RepeatsParent(*child, *L->Playlist()))
        L->Matroska->MoveEntry(c, *FTrash, dlmUp, {v2pkTrash}, kAllKinds);
    }
    // When the last child has gone, the parent is an ordinary title again and loses the kind it
    // was given above.
    if (!L->IsMatroska()) ExcludeKinds(*L, {v2pkMatroska});
  }
  // No sorting while children are put back, because the loop below goes through the same list by
  // index.
  list.SetCompareFunction({});
  for (int i = 0; i < list.Count();) {
    TDscrHdPlaylistWrapper* L = list.Entries(i);
    if (!L->IsMatroska()) {
      ++i;
      continue;
    }
    while (L->Matroska->Count() > 0) L->Matroska->MoveEntry(0, list, dlmUp, {}, {v2pkMatroska});
    // The index is not advanced after this move, since another candidate now stands at i. The
    // position of L is looked up because its children have just joined the list.
    list.MoveEntry(list.IndexOf(L), *FBonuses, dlmSame, {v2pkBonus, v2pkCommentedVersion}, {v2pkMainFeature});
  }
  list.SetCompareFunction(CompareBySdRatio);
}

// Groups titles of equal length that share some clips and differ in others as angles of the first
// by name. Bonuses pass false for setDiscVerdict, so an angle among the extras does not make the
// disc a multi-angle one.
void TV2HdDiscriminator::FindAngles(TDscrHdList& list, bool setDiscVerdict) {
  list.SetCompareFunction(CompareByName);
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* A = list.Entries(i);
    if (!A->Angles) continue;
    for (int j = i + 1; j < list.Count();) {
      TDscrHdPlaylistWrapper* B = list.Entries(j);
      int pb = 0, pa = 0;
      const bool diverge = MarkDivergence(*A, *B, pb, pa);
      // The marks of a trial comparison must not stay, as most candidates are tried against
      // several others.
      ClearDivergence(*A);
      ClearDivergence(*B);
      if (!diverge || A->Duration != B->Duration) {
        ++j;
        continue;
      }
      IncludeKinds(*A, {v2pkDefault, v2pkAngle});
      A->Angles->SetCompareFunction(CompareByName);
      list.MoveEntry(j, *A->Angles, dlmDown, {v2pkAngle}, {});
      EV2DiscriminatorTypeResultSet verdict = list.ResultType();
      verdict.Include(v2dtrMultiAngle);
      list.SetResultType(verdict);
      if (setDiscVerdict) FResultType.Include(v2dtrMultiAngle);
      i = list.IndexOf(A);
    }
  }
  // The groups are final now, so the marks are set for good. With several angles, the marks on A
  // add up over the comparisons.
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* A = list.Entries(i);
    for (int a = 0; A->Angles && a < A->Angles->Count(); ++a) {
      int pb = 0, pa = 0;
      MarkDivergence(*A, *A->Angles->Entries(a), pb, pa);
    }
  }
}

// Groups titles that diverge but have material in common as versions of the shortest one, then
// lets ChooseDefaultVersion settle which of them leads.
void TV2HdDiscriminator::FindVersions(TDscrHdList& list) {
  list.SetCompareFunction(CompareByDurationAsc);
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* A = list.Entries(i);
    if (!A->Versions) continue;
    for (int j = i + 1; j < list.Count();) {
      TDscrHdPlaylistWrapper* B = list.Entries(j);
      int pb = 100, pa = 100;
      const bool diverge = MarkDivergence(*A, *B, pb, pa);
      ClearDivergence(*A);
      ClearDivergence(*B);
      // Where both titles are at least 98 percent their own, they share next to nothing. Two
      // 45-minute episodes with a common 30-second logo come to 99 each and stay apart, while a
      // short cut wholly inside a longer one gives 0 on its side and is grouped.
      if (!diverge || std::min(pb, pa) >= 98) {
        ++j;
        continue;
      }
      A->Versions->SetCompareFunction(CompareByDurationAsc);
      list.MoveEntry(j, *A->Versions, dlmDown, {}, {});
      i = list.IndexOf(A);
    }
  }
  // The choice comes before the marking below, as it may swap titles or send versions to the
  // bonuses.
  for (int i = 0; i < list.Count(); ++i)
    if (list.Entries(i)->GethasVersions()) ChooseDefaultVersion(*list.Entries(i));
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* A = list.Entries(i);
    // Asked again because the choice above may have removed the last version.
    if (!A->GethasVersions()) continue;
    EV2DiscriminatorTypeResultSet verdict = list.ResultType();
    verdict.Include(v2dtrMultiVersion);
    list.SetResultType(verdict);
    FResultType.Include(v2dtrMultiVersion);
    IncludeKinds(*A, {v2pkDefault, v2pkVersion});
    for (int v = 0; v < A->Versions->Count(); ++v) {
      IncludeKinds(*A->Versions->Entries(v), {v2pkVersion});
      int pb = 0, pa = 0;
      MarkDivergence(*A, *A->Versions->Entries(v), pb, pa);
    }
  }
}

// The default among a title and its versions: the one that keeps the best audio, subtitles,
// most audio streams and no extra streams. Versions that fail a criterion the others pass go to
// the bonuses.
void TV2HdDiscriminator::ChooseDefaultVersion(TDscrHdPlaylistWrapper& title) {
  TDscrHdPlaylistWrapper* A = &title;
  TDscrHdList& versions = *A->Versions;
  // The title itself stands at index 0 and its versions follow, which is what the k > 0 test and
  // the swap below rely on.
  std::vector<TDscrHdPlaylistWrapper*> all{A};
  for (int v = 0; v < versions.Count(); ++v) all.push_back(versions.Entries(v));
  rAudioQuality q = all[0]->BestAudioCodec;
  int na = 0;
  bool withSecondary = false, withoutSecondary = false, withExternal = false, withoutExternal = false;
  for (auto* w : all) {
    // A negative result means the better codec, so q ends as the best one in the group and na as
    // the highest number of audio streams.
    if (CompareAudioQuality(w->BestAudioCodec, q) < 0) q = w->BestAudioCodec;
    na = std::max<int>(na, w->AudioStreamsCount());
    (w->hasSecondaryStreams ? withSecondary : withoutSecondary) = true;
    (w->hasExternalStreams ? withExternal : withoutExternal) = true;
  }
  const bool secondarySplit = withSecondary && withoutSecondary;
  const bool externalSplit = withExternal && withoutExternal;
  auto fails = [&](int criterion, TDscrHdPlaylistWrapper* w, bool isVersion) {
    switch (criterion) {
      case 0:
        return CompareAudioQuality(w->BestAudioCodec, q) > 0;
      case 1:
        return w->SttStreamsCount == 0;
      case 2:
        // Fails a version with fewer than two audio streams, but only if another has three or
        // more; against one with two it passes.
        return w->AudioStreamsCount() < 2 && na > 2;
      default:
        // Extra streams count only when some members have them and others do not. The title at
        // index 0 cannot fail here, so this criterion causes no swap.
        return isVersion &&
               ((secondarySplit && w->hasSecondaryStreams) || (externalSplit && w->hasExternalStreams));
    }
  };
  for (int criterion = 0; criterion < 4; ++criterion) {
    std::vector<bool> marked(all.size());
    bool allFail = true, anyFail = false;
    for (size_t k = 0; k < all.size(); ++k) {
      marked[k] = fails(criterion, all[k], k > 0);
      allFail = allFail && marked[k];
      anyFail = anyFail || marked[k];
    }
    // A criterion that all members fail, or none, does not tell them apart.
    if (allFail || !anyFail) continue;
    if (marked[0]) {
      // The first version that passed becomes the default: swap the titles.
      for (size_t k = 1; k < all.size(); ++k) {
        if (marked[k]) continue;
        TVscHdPlaylist* ta = A->Playlist();
        TVscHdPlaylist* tv = all[k]->Playlist();
        // The titles change places and the candidates stay, so the leading candidate keeps its
        // child lists and its position. The marks are swapped to follow the titles.
        A->AssignPlaylist(tv);
        all[k]->AssignPlaylist(ta);
        marked[0] = false;
        marked[k] = true;
        break;
      }
    }
    bool moved = false;
    for (int v = versions.Count() - 1; v >= 0; --v) {
      TDscrHdPlaylistWrapper* w = versions.Entries(v);
      // The position in all is looked up by pointer, since the sorted list need not have the order
      // in which all was filled.
      const auto at = std::find(all.begin(), all.end(), w) - all.begin();
      if (!marked[static_cast<size_t>(at)]) continue;
      if (w->Parts)
        while (w->Parts->Count() > 0) w->Parts->MoveEntry(0, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
      versions.MoveEntry(v, *FBonuses, dlmUp, {v2pkBonus, v2pkCommentedVersion}, {v2pkMainFeature});
      moved = true;
    }
    // The first criterion that removes a version is the last one tried: all and the totals above
    // describe the group as it was before the move.
    if (moved) break;
  }
}

void TV2HdDiscriminator::ChooseMainTitle(TDscrHdList& list) {
  list.SetCompareFunction(CompareByDurationAsc);
  EV2DiscriminatorTypeResultSet verdict = list.ResultType();
  // Leaves the disc's verdict empty, which DistributeBluray takes as "no main feature".
  if (list.Count() == 0) return;
  if (list.Count() == 1) {
    IncludeKinds(*list.Entries(0), {v2pkDefault});
    verdict.Include(v2dtrMainTitle);
    FResultType.Include(v2dtrMainTitle);
  } else if (list.Entries(0)->Duration <= kSeriesAtMostUs) {
    verdict.Include(v2dtrSeries);
    FResultType.Include(v2dtrSeries);
    list.SetCompareFunction(CompareByName);
    // The list is ascending here, so the shortest title has decided: 45, 45 and 95 minutes make a
    // series, 95 and 120 two cuts of one film. Each episode is a default, and sorting by name
    // replaces the order by length.
    for (int i = 0; i < list.Count(); ++i) {
      IncludeKinds(*list.Entries(i), {v2pkEpisode, v2pkDefault});
      ExcludeKinds(*list.Entries(i), {v2pkMainFeature});
    }
  } else {
    // Cuts of one film: the shortest is the default (see kSeriesAtMostUs), the others its versions.
    verdict = verdict | EV2DiscriminatorTypeResultSet{v2dtrMainTitle, v2dtrMultiVersion};
    FResultType = FResultType | EV2DiscriminatorTypeResultSet{v2dtrMainTitle, v2dtrMultiVersion};
    TDscrHdPlaylistWrapper* first = list.Entries(0);
    IncludeKinds(*first, {v2pkDefault, v2pkVersion});
    if (!first->Versions) first->Versions = std::make_unique<TDscrHdList>(this, FTrash.get());
    while (list.Count() > 1) {
      // Takes whichever of the first two places is not held by the leading title, so that one is
      // left alone in the list.
      const int at = list.IndexOf(first) == 0 ? 1 : 0;
      list.MoveEntry(at, *first->Versions, dlmDown, {v2pkVersion}, {});
    }
  }
  list.SetResultType(verdict);
}

// Drops menus from the bonuses, merges equal ones, and marks those whose length matches a main
// feature. It needs the finished main features and the series verdict, so it runs after
// ClassifyMainFeatures.
void TV2HdDiscriminator::ClassifyBonuses() {
  TDscrHdList& b = *FBonuses;
  FMainFeatures->SetCompareFunction(CompareByDurationAsc);
  // The shortest main feature, holders standing for their first child.
  int64_t D = 0;
  // Ascending order makes the first duration other than 0 the shortest one.
  for (int i = 0; i < FMainFeatures->Count() && D == 0; ++i) D = FMainFeatures->Entries(i)->Duration;
  // A tenth of it: for 50 minutes T is 5, so the range used for episodes below is 45 to 55
  // minutes.
  const int64_t T = (D / 100) * 10;
  for (int i = b.Count() - 1; i >= 0; --i) {
    TDscrHdPlaylistWrapper* w = b.Entries(i);
    const TVscHdPlaylist* t = w->Playlist();
    if (!t || t->PlayItems.Count() == 0) continue;
    bool allIg = true;
    for (int p = 0; p < t->PlayItems.Count() && allIg; ++p)
      allIg = t->PlayItems.Item(p)->IGStreams.Count() > 0;
    // Interactive graphics in every play item point to a menu. Commented versions and titles
    // within a tenth of the main feature's length, or longer, are spared.
    if (allIg && !t->hasExternalIgStreams() && !t->KindSet.Contains(v2pkCommentedVersion) &&
        w->Duration < D - T)
      b.MoveEntry(i, *FTrash, dlmSame, {v2pkTrash}, kAllKinds);
  }
  b.CreateChildLists();
  b.SetCompareFunction(CompareByName);
  FindMergeableTitles(b);
  if (FResultType.Contains(v2dtrSeries)) {
    FMainFeatures->SetCompareFunction(CompareByName);
    for (int i = 0; i < b.Count(); ++i) {
      TDscrHdPlaylistWrapper* w = b.Entries(i);
      // Such a title gains the episode kind but stays among the bonuses. For a disc that is no
      // series, the branch below asks for exactly equal length instead.
      if (w->Playlist() && !w->Playlist()->KindSet.Contains(v2pkCommentedVersion) && w->Duration >= D - T &&
          w->Duration <= D + T)
        IncludeKinds(*w, {v2pkEpisode});
    }
  } else {
    FMainFeatures->SetCompareFunction(CompareByDurationAsc);
    for (int i = 0; i < b.Count(); ++i) {
      TDscrHdPlaylistWrapper* w = b.Entries(i);
      if (w->Playlist() && !w->Playlist()->KindSet.Contains(v2pkCommentedVersion) && w->Duration == D)
        IncludeKinds(*w, {v2pkMainFeature, v2pkVersion});
    }
  }
  FindAngles(b, false);
  if (b.Count() == 0) {
    FResultType.Exclude(v2dtrBonus);
  } else {
    // FindAngles gives the first title of an angle group the default kind, which no bonus may
    // keep.
    for (int i = 0; i < b.Count(); ++i)
      if (!b.Entries(i)->isDummy()) ExcludeKinds(*b.Entries(i), {v2pkDefault});
    b.SetCompareFunction(CompareByDurationDesc);
    FResultType.Include(v2dtrBonus);
  }
  b.SetStable(true);
}

// Turns a candidate that leads angles or versions into a mere holder and puts a new candidate with
// its title among the children, so that all alternatives stand side by side one level down.
void TV2HdDiscriminator::MakeChildHolders(TDscrHdList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    TDscrHdPlaylistWrapper* c = list.Entries(i);
    if (!c->GethasChildren() || c->isDummy()) continue;
    TDscrHdList* chosen = nullptr;
    if (c->GethasAngles()) {
      chosen = c->Angles.get();
      chosen->SetCompareFunction(DefaultFirst(CompareByName));
    } else if (c->GethasVersions()) {
      chosen = c->Versions.get();
      chosen->SetCompareFunction(DefaultFirst(CompareByDurationAsc));
    } else if (c->GethasParts()) {
      // Parts alone need no holder, as they belong under their title.
      continue;
    } else {
      // The merge and containment steps have emptied their child lists by now. Children of another
      // sort stop the classification; Distribute catches the exception and reports an error.
      Raise<EZelException>("Wrong children present");
    }
    auto own = std::make_unique<TDscrHdPlaylistWrapper>(static_cast<uint8_t>(c->Level() + 1));
    // The title and kinds are handed over before MakeHolder takes them from c.
    own->AssignPlaylist(c->Playlist());
    own->KindSet = c->KindSet;
    c->MakeHolder();
    chosen->AddEntry(std::move(own));
    // Children may lead groups of their own, for instance a version with angles. The candidate
    // just added has no children, so it is not turned into a holder again.
    MakeChildHolders(*chosen);
    if (c->GethasParts() && chosen->Count() > 0) {
      chosen->CreateChildLists();
      // Parts follow the title to the first child, where DefaultFirst has put the default one.
      TDscrHdList& parts = *chosen->Entries(0)->Parts;
      parts.SetCompareFunction(CompareByPrivateOrder);
      while (c->Parts->Count() > 0) c->Parts->MoveEntry(0, parts, dlmDown, {}, {});
    }
  }
}

// Makes one new title per play item for titles that do not play through without a break; on AVCHD,
// for all with more than one item. The new titles are added to the controller, and the parts hang
// under the candidate they came from.
void TV2HdDiscriminator::SplitIntoParts(TDscrHdList& list, bool deactivate) {
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    TDscrHdPlaylistWrapper* e = list.Entries(i);
    if (e->isDummy()) {
      for (auto* child : {&e->Angles, &e->Versions}) {
        if (!*child) continue;
        SplitIntoParts(**child, deactivate);
        // A holder is not split itself; a split among its children is passed up to the verdict of
        // this list.
        if ((*child)->ResultType().Contains(v2dtrParts)) {
          EV2DiscriminatorTypeResultSet verdict = list.ResultType();
          verdict.Include(v2dtrParts);
          list.SetResultType(verdict);
        }
      }
      continue;
    }
    TVscHdPlaylist* title = e->Playlist();
    if (!title || title->PlayItems.Count() <= 1 || !(FIsAvchd || !title->isContinuousPlay)) continue;
    for (auto* child : {&e->Merge, &e->Matroska, &e->Angles, &e->Parts, &e->Versions})
      *child = std::make_unique<TDscrHdList>(this, FTrash.get());
    e->Parts->SetCompareFunction(CompareByPrivateOrder);
    const EV2PlaylistKindSet kinds = title->KindSet | EV2PlaylistKindSet{v2pkPart};
    for (int p = 0; p < title->PlayItems.Count(); ++p) {
      const TVscHdPlayItem* from = title->PlayItems.Item(p);
      TVscHdPlaylist* part = FController->Playlists().AddPlayList("", hdcsYes, true, 0, 1, 0, 0, 0, 0, 0, 0,
                                                                  1, 1, 144, "", 0, 0, 1);
      part->PlaylistPath = "playlist." + from->SourceLocationPath;
      // The part plays its item's span of the clip, not the whole clip.
      TVscHdPlayItem* item = part->PlayItems.Add();
      item->Assign(*from);
      // The item is a copy, so it gets an identity of its own beside the original that stays in
      // the whole title.
      item->GUID = TGuid::NewGuid();
      item->ClipGUID = TGuid();
      item->SetStaticData(from->SourceLocationPath, from->OriginalStructurePath, from->sourceType,
                          from->FileSize);
      // The part stands alone, so the connection and the still settings it had inside the whole
      // title are replaced.
      item->ConnectionCondition = 5;
      item->stillMode = 0;
      item->StillTime = 0;
      part->MarkDurationChanged();
      part->MarkSizeChanged();
      // The item's index goes in as the private order, which CompareByPrivateOrder uses to keep
      // the parts in playing order.
      e->Parts->AddTitle(part, kinds, p);
    }
    for (int p = 0; p < e->Parts->Count(); ++p) e->Parts->Entries(p)->UpdateKindSet();
    EV2DiscriminatorTypeResultSet verdict = list.ResultType();
    verdict.Include(v2dtrParts);
    list.SetResultType(verdict);
    if (deactivate) {
      // AVCHD candidates hold no reference on their titles.
      if (title->RefCount() > 0) title->RemoveReff();
      e->MakeHolder();
    }
  }
}

void TV2HdDiscriminator::CommonEnd(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                                   bool iDeactivatePartsHolderWrapper) {
  for (auto* list : {FMainFeatures.get(), FBonuses.get(), FSlideShows.get()}) list->UpdateKindTexts();
  // Streams are removed before the titles are split, so the parts are copied from play items that
  // have already been thinned out.
  for (auto* list : {FMainFeatures.get(), FBonuses.get(), FSlideShows.get()}) {
    if (iRemoveExternalStreams) RemoveExternalStreams(*list);
    if (iRemoveBonusStreams) RemoveBonusStreams(*list);
  }
  for (auto* list : {FMainFeatures.get(), FBonuses.get(), FSlideShows.get()})
    SplitIntoParts(*list, iDeactivatePartsHolderWrapper);
  TVscHdPlaylistsCollection& titles = FController->Playlists();
  // Runs over all titles of the controller, including the parts just added, and after the stream
  // removal, so the overviews match what is left.
  for (int i = 0; i < titles.Count(); ++i) {
    TVscHdPlaylist* t = titles.Item(i);
    t->UpdateChaptersOverview();
    t->UpDateVideoStreamsCollection(true);
    t->UpDateAudioStreamsCollection(true, false, true);
    t->UpDateSubtitleStreamCollection(true, false, true);
  }
  NameDisc();
  Report(dpsDistribute, 1, 5, kStep);
}

void TV2HdDiscriminator::NameDisc() {
  // The length test keeps the subtraction from wrapping round on a path shorter than an extension.
  const std::string ext =
      FSourcePath.size() >= 4 ? AsciiUpperCase(FSourcePath.substr(FSourcePath.size() - 4)) : "";
  if (ext == ".ISO") {
    const size_t slash = FSourcePath.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? FSourcePath : FSourcePath.substr(slash + 1);
    // "/films/Disc1.iso" gives "Disc1".
    FName = file.substr(0, file.size() - 4);
    return;
  }
  const std::string path = GetSrcModelPath();
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character, so the final part is stored even without a closing
  // separator.
  for (size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '\\' || path[k] == '/') {
      parts.push_back(path.substr(start, k - start));
      start = k + 1;
    }
  }
  // Searches from the end for the innermost BDMV folder and takes the folder above it:
  // "/media/Film/BDMV/STREAM" gives "Film". An AVCHD folder in between is skipped, so
  // "/card/PRIVATE/AVCHD/BDMV" gives "PRIVATE". The limit k > 1 keeps the index of the folder
  // above at 1 or more, past the empty part before a leading slash.
  for (int k = static_cast<int>(parts.size()) - 1; k > 1; --k) {
    if (AsciiUpperCase(parts[static_cast<size_t>(k)]) != "BDMV") continue;
    const std::string& before = parts[static_cast<size_t>(k - 1)];
    if (AsciiUpperCase(before) != "AVCHD") {
      FName = before;
      return;
    }
    if (k > 2) {
      FName = parts[static_cast<size_t>(k - 2)];
      return;
    }
  }
  // No volume labels here: the verdict names a disc that has no other name.
  if (FName.empty()) FName = DiscriminatorResultSetToText(FResultType);
}

}  // namespace zel
