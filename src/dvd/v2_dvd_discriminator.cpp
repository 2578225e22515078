/*
 * Sorts the titles of a DVD into main features, bonuses, set-aside titles and trash. Load wraps
 * each of the controller's titles in an entry of FUnKnown, or of FTrash when it cannot be
 * assigned; Distribute then runs a fixed series of passes that move entries between the lists or
 * nest them as parts, angles and versions. Entries only point at titles that the controller holds,
 * so lists must go before the controller. ReleaseAll is what removes both an entry and its titles.
 * Failures end as an error result and a log line rather than an exception from the constructor or
 * Distribute.
 */
#include "dvd/v2_dvd_discriminator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>

#include "dvd/dvd_vs_controller.h"
#include "dvd/vob_pack_scanner.h"
#include "dvd/vsc_dvd_vtst.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/resolve_in_folder.h"
#include "streams/file_cluster_stream.h"
#include "streams/file_system_wrapper.h"

namespace zel {

namespace {

constexpr EV2PlaylistKindSet kAllKinds = EV2PlaylistKindSet::FromBits(~uint64_t{0});
constexpr float kShortTitleSeconds = 30;    // shorter titles are thrown away
constexpr double kSplittedRatio = 1.5;      // cells this much longer than declared: set aside
constexpr double kAngleClosePercent = 2.5;  // angle chains differ by at most this much
constexpr int kTotal = 80;                  // steps of the classification stage
constexpr int kScanNavPacks = 2;
constexpr int kScanSectors = 3000;
constexpr int64_t kSector = 2048;

// The title-set number of "VTS_nn_0.IFO" at the end of a path, 0 when it has none.
int32_t TitleSetOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string file = AsciiUpperCase(slash == std::string::npos ? path : path.substr(slash + 1));
  // The length test comes first so that characters 4 and 5 exist. "VTS_07_0.IFO" gives 7,
  // "VIDEO_TS.IFO" gives 0.
  if (file.size() < 7 || file.compare(0, 4, "VTS_") != 0 ||
      !std::isdigit(static_cast<unsigned char>(file[4])) ||
      !std::isdigit(static_cast<unsigned char>(file[5])))
    return 0;
  return (file[4] - '0') * 10 + (file[5] - '0');
}

// Progress of the cell check: steps 40 to 50 as the entries go by (rounded half to even).
int32_t CheckStep(int i, int count) {
  // Entry 4 of 10 gives 5 / 10 * 10 + 40 = 45. The floor of 1 avoids a division by zero when the
  // last entry has just left the list: i = 0 and count = 0 give 50.
  return static_cast<int32_t>(std::nearbyint(double(i + 1) / std::max(count, 1) * 10)) + 40;
}

bool IsAudioId(uint32_t id) {
  return (id >= 0x80 && id <= 0x8F) || (id >= 0xA0 && id <= 0xA7) || (id >= 0xC0 && id <= 0xC7) ||
         (id >= 0x1C0 && id <= 0x1C7);
}

// The coding mode of a stream found in the VOBs, from its identifier's bits 4 to 11.
uint8_t CodingOfId(uint32_t id) {
  // Must precede the switch: 0x88 shifted right by 4 is 0x8, which would be taken for AC-3.
  if (id >= 0x88 && id <= 0x8F) return 6;  // DTS
  switch ((id >> 4) & 0xFF) {
    case 0x8:
      return 0;  // AC-3
    case 0xA:
      return 4;  // linear PCM
    case 0xC:
      return 2;  // MPEG-1
    case 0x1C:
      return 3;  // MPEG-2 extended
    default:
      return 255;
  }
}

// Keeps the audio streams the cell's scan met, moves the others to the discarded list, and
// makes candidates of the identifiers met that are not candidates yet. True when the title
// still has audio, or found some.
bool MatchAudio(TVscDvdVtst& title, const std::vector<uint32_t>& ids) {
  // CheckCells calls this once per usable cell, so a declared stream missing from a single cell is
  // discarded; if met in another cell it can come back only as a candidate.
  std::vector<uint32_t> audio;
  for (uint32_t id : ids)
    if (id != 0xE0 && (id & 0xF0) >= 0x50) audio.push_back(id);
  // Runs backwards so that moving an item out does not shift those still to be looked at.
  for (int s = title.AudioStreams.Count() - 1; s >= 0; --s)
    if (std::find(audio.begin(), audio.end(), title.AudioStreams.Item(s)->PID) == audio.end())
      title.AudioStreams.MoveTo(s, title.AudioStreamsDiscarded);
  // An identifier met twice is added once, because the search also sees the candidates added just
  // before.
  for (uint32_t id : audio) {
    bool known = false;
    for (int c = 0; c < title.AudioStreamsCandidates.Count() && !known; ++c)
      known = title.AudioStreamsCandidates.Item(c)->PID == id;
    if (known) continue;
    TVscDvdAudioStream& candidate = *title.AudioStreamsCandidates.Add();
    candidate.PID = static_cast<uint16_t>(id);
    candidate.CodingMode = CodingOfId(id);
  }
  return title.AudioStreams.Count() > 0 || title.AudioStreamsCandidates.Count() > 0;
}

// A candidate whose identifier a declared stream still carries adds nothing: merging it would
// give that stream a second, silent entry.
void DropCarriedCandidates(TVscDvdVtst& title) {
  for (int c = title.AudioStreamsCandidates.Count() - 1; c >= 0; --c)
    if (title.AudioStreams.GetItemByPid(title.AudioStreamsCandidates.Item(c)->PID))
      title.AudioStreamsCandidates.Delete(c);
}

// Frees the entry's title and those of its whole tree from the controller.
void FreeTitles(TDscrDvdPlaylistWrapper& entry) {
  // The nested entries are visited first, while the entry still holds its lists.
  for (auto* list : {entry.Angles.get(), entry.Versions.get(), entry.Parts.get()})
    if (list)
      for (int i = 0; i < list->Count(); ++i) FreeTitles(*list->Entries(i));
  if (TVscDvdVtst* title = entry.Playlist()) {
    entry.MakeGroup();
    // A title in a collection is deleted through it, so that the collection keeps no pointer to a
    // freed title.
    if (title->Collection())
      title->Collection()->Delete(title->Index());
    else
      delete title;
  }
}

// The name of the folder that the file system holding path is mounted on ("" for the root).
std::string MountFolderName(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  struct stat st {};
  // The path need not exist: the climb first finds the nearest folder that does, and gives up with
  // an empty name at the root.
  while (::stat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path()) return {};
    p = p.parent_path();
  }
  const dev_t device = st.st_dev;
  // Climbs while the parent is on the same device. For "/media/DISC/VIDEO_TS" on its own file
  // system, "/media" has another device number, so the climb stops at "/media/DISC" and the answer
  // is "DISC".
  while (p.has_relative_path()) {
    const std::filesystem::path up = p.parent_path();
    struct stat ust {};
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != device) break;
    p = up;
  }
  return p.has_relative_path() ? p.filename().string() : std::string();
}

// The path as the file system knows it: absolute, without "." and ".." parts, so that a disc
// is the same disc however its path was written.
std::string NormalPath(const std::string& path) {
  // An empty path stays empty, and one that cannot be made absolute is returned as written. The
  // clean-up works on the text alone, so symbolic links are not resolved.
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The folder of a DVD source: the VIDEO_TS folder of a folder that holds one, a folder itself,
// or the folder of a file.
std::string FolderOf(const std::string& source) {
  std::error_code ec;
  std::string path = source;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  // Trailing separators are gone by now, otherwise the cut at the last slash further down would
  // remove nothing but the separator. "/d/VIDEO_TS/VIDEO_TS.IFO" gives "/d/VIDEO_TS".
  if (std::filesystem::is_directory(path, ec)) {
    const std::string sub = ResolveInFolder(path, "VIDEO_TS", TResolveKind::rkFolder);
    return sub.empty() ? path : sub;
  }
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Leaves no controller: until one is assigned, Distribute answers false and TotalEnabledDuration
// 0.
TV2DvdDiscriminator::TV2DvdDiscriminator() {
  CreateLists();
}

// Lists must exist before Load, which adds entries to them. No exception derived from
// std::exception leaves Load through here; the caller has to look at the error code or the result
// type.
TV2DvdDiscriminator::TV2DvdDiscriminator(const std::string& srcPath, TDscrProgressTarget target,
                                         bool iIsRipperMode, bool iIsCheckSubtitles) {
  CreateLists();
  FProgressTarget = std::move(target);
  try {
    Load(NormalPath(srcPath));
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s: %s", {srcPath, e.what()});
    CreateLists();  // entries of a half-made model go
    FErrorCode = ERROR_NO_TITLE_SET;
    FResultType = {v2dtrError};
    return;
  }
  if (FErrorCode != 0) {
    FResultType = {v2dtrError};
    AddLogFormatted(LK_ERROR, "%s: %s", {srcPath, ErrorText()});
    return;
  }
  FIsRipperMode = iIsRipperMode;
  FIsCheckSubtitles = iIsCheckSubtitles;
  FisProtected = false;
}

void TV2DvdDiscriminator::Load(const std::string& srcPath) {
  FController = std::make_unique<TDvdVsController>(srcPath);
  // Runs before the error status is looked at, so that the lost sets are listed even when no title
  // could be loaded.
  for (const std::string& skipped : FController->SkippedTitleSets) {
    // The text is split at its first ": " into name and reason. Without one the whole text is the
    // name and a general reason is used.
    const size_t colon = skipped.find(": ");
    LoseTitleSet(skipped.substr(0, colon),
                 colon == std::string::npos ? "its information file is damaged" : skipped.substr(colon + 2));
  }
  if (FController->ErrorStatus != 0) {
    FErrorCode = ERROR_NO_TITLE_SET;
    return;
  }
  FErrorCode = 0;
  FResultType = {v2dtrUK};
  FSrcModelPath = FController->SourcePath;
  TVscDvdVtstsCollection& titles = FController->Playlists;
  for (int i = 0; i < titles.Count(); ++i) {
    auto entry = std::make_unique<TDscrDvdPlaylistWrapper>(0);
    // A title that cannot be assigned still keeps its entry, in the trash, so ReleaseAll later
    // reaches it like the others.
    if (entry->AssignTitle(titles.Item(i))) {
      titles.Item(i)->KindSet = {v2pkUK};
      FUnKnown->AddEntry(std::move(entry));
    } else {
      FTrash->AddEntry(std::move(entry));
    }
  }
}

TV2DvdDiscriminator::~TV2DvdDiscriminator() {
  // Entries point at the controller's titles: they go first.
  FUnKnown.reset();
  FBonuses.reset();
  FMainFeatures.reset();
  FSplittedFeatures.reset();
  // Last of the lists, because the other four were given its pointer as their shared trash.
  FTrash.reset();
}

// Also serves to empty the model: assigning new lists destroys the old ones with their entries.
// The trash is made first because the others are handed its pointer.
void TV2DvdDiscriminator::CreateLists() {
  FTrash = std::make_unique<TDscrDvdList>();
  for (auto* list : {&FUnKnown, &FBonuses, &FMainFeatures, &FSplittedFeatures}) {
    *list = std::make_unique<TDscrDvdList>();
    (*list)->SetSharedTrash(FTrash.get());
  }
}

std::string TV2DvdDiscriminator::ErrorText() const {
  if (FErrorCode == 0) return {};
  if (FErrorCode == ERROR_NO_TITLE_SET) return "No readable DVD title set was found";
  return "The DVD structure could not be loaded (error " + std::to_string(FErrorCode) + ")";
}

// A set is listed once, with the first reason given; several titles of one set may report the same
// loss.
void TV2DvdDiscriminator::LoseTitleSet(const std::string& name, const std::string& reason) {
  for (const TDvdLostTitleSet& lost : FLostTitleSets)
    if (lost.Name == name) return;
  FLostTitleSets.push_back({TitleSetOf(name), name, reason});
  AddLogFormatted(LK_WARNING, "DVD title set left out: %s: %s", {name, reason});
}

void TV2DvdDiscriminator::Report(uint8_t type, int32_t state, int32_t step, int32_t total,
                                 const std::string& eventText, bool notify) {
  DoProgress(state, step, total, "", eventText, type, notify);
}

void TV2DvdDiscriminator::PostProgressMessage(int32_t state, int32_t step, int32_t total,
                                              const std::string& text, uint8_t type) {
  PostStructureProgress(state, step, total, text, type);
}

// The controller is copied before the entries, since CopyEntriesTo needs the destination's
// controller to tie the copies to its titles. Without a source controller the destination is left
// with empty lists and none of its own.
void TV2DvdDiscriminator::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TV2DvdDiscriminator*>(&dest);
  if (!d) RaiseVscAssignError(*this, dest);
  TV2BaseDiscriminator::AssignTo(dest);
  d->FReadErrorDetected = FReadErrorDetected;
  d->FLostTitleSets = FLostTitleSets;
  d->CreateLists();  // the old entries go before the old controller
  d->FController.reset();
  if (!FController) return;
  d->FController = std::make_unique<TDvdVsController>();
  d->FController->Assign(*FController);
  const std::pair<TDscrDvdList*, TDscrDvdList*> roles[] = {
      {FUnKnown.get(), d->FUnKnown.get()},
      {FBonuses.get(), d->FBonuses.get()},
      {FMainFeatures.get(), d->FMainFeatures.get()},
      {FTrash.get(), d->FTrash.get()},
      {FSplittedFeatures.get(), d->FSplittedFeatures.get()}};
  for (const auto& [from, to] : roles) from->CopyEntriesTo(to, *d->FController);
}

EHDCheckState TV2DvdDiscriminator::GetEnabled() const {
  // Trash and unclassified entries do not take part, here or in SetEnabled.
  return ListsEnabled({FMainFeatures.get(), FBonuses.get(), FSplittedFeatures.get()});
}

void TV2DvdDiscriminator::SetEnabled(EHDCheckState value) {
  SetListsEnabled({FMainFeatures.get(), FBonuses.get(), FSplittedFeatures.get()}, value);
}

std::string TV2DvdDiscriminator::GetSrcModelPath() const {
  return FController ? FController->SourcePath : std::string();
}

double TV2DvdDiscriminator::TotalEnabledDuration() const {
  if (!FController) return 0;
  double total = 0;
  // Sums the controller's titles rather than the entries, so a title counts once wherever it is
  // nested. Any state other than hdcsNo counts with the full duration.
  for (int i = 0; i < FController->Playlists.Count(); ++i) {
    const TVscDvdVtst* t = FController->Playlists.Item(i);
    if (t->Enabled != hdcsNo) total += t->DurationInSeconds();
  }
  return total;
}

// The three flags are not used. When a pass raises, every list is emptied together with its
// titles, so no half-sorted model remains.
bool TV2DvdDiscriminator::Distribute(bool, bool, bool) {
  if (!FController || FErrorCode != 0) {
    FResultType = {v2dtrError};
    return false;
  }
  try {
    return DistributeChecked();
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Classifying the titles of %s failed: %s", {FController->SourcePath, e.what()});
    for (TDscrDvdList* list :
         {FMainFeatures.get(), FBonuses.get(), FTrash.get(), FSplittedFeatures.get(), FUnKnown.get()})
      ReleaseAll(*list);
    FResultType = {v2dtrError};
    return false;
  }
}

// The order of the passes matters, as each sees only what the earlier ones left in FUnKnown. Short
// and splitted titles go before parts are sought, cells are read only for the titles that remain,
// and AcceptParts comes after angles and versions because it also descends into those lists.
bool TV2DvdDiscriminator::DistributeChecked() {
  FUnKnown->SetCompareFunction(CompareDvdByIndexes);
  TrashShortTitles();
  Report(dpsDistribute, 1, 10, kTotal, "DVD content analyser step 1", true);
  SetAsideSplittedTitles();
  Report(dpsDistribute, 1, 20, kTotal, "DVD content analyser step 2", true);
  FUnKnown->PropagateSharedTrash();
  FindParts();
  Report(dpsDistribute, 1, 30, kTotal, "DVD content analyser step 3", true);
  CheckCells();
  // A disc that cannot be read ends the whole classification, not just one title: every list is
  // emptied and the answer is false.
  if (FResultType.Contains(v2dtrDiscError)) {
    for (TDscrDvdList* list :
         {FMainFeatures.get(), FBonuses.get(), FTrash.get(), FSplittedFeatures.get(), FUnKnown.get()})
      ReleaseAll(*list);
    Report(dpsDistribute, 0, 1, 1, "DVD content analyser step 4: Disc error", true);
    return false;
  }
  Report(dpsDistribute, 1, 40, kTotal, "DVD content analyser step 4", true);
  FindAngleBlocks();
  FindAnglePgcs();
  FindVersions();
  Report(dpsDistribute, 1, 50, kTotal, "DVD content analyser step 5", true);
  AcceptParts(*FUnKnown);
  SplitMainFeaturesAndBonuses();
  Report(dpsDistribute, 1, 60, kTotal, "DVD content analyser step 6", true);
  KeepWidestMainFeatures();
  FBonuses->TrashUnnamedSubtitles();
  FMainFeatures->BuildGroups();
  FBonuses->BuildGroups();

  FResultType = {};
  if (FBonuses->Count() > 0) {
    FResultType = {v2dtrBonus};
    FBonuses->SetResultType({v2dtrBonus});
    FBonuses->SetKindSetToText(DiscriminatorResultSetToText({v2dtrBonus}));
    FBonuses->SetCompareFunction(CompareDvdByIndexes);
  }
  // Still answers true: the classification ran to its end, and the failure shows in the result
  // type and the name "Error". The longest title left would pass the main feature bound, so this
  // means the earlier passes left none.
  if (FMainFeatures->Count() == 0) {
    FResultType = {v2dtrError};
    FName = "Error";
    for (TDscrDvdList* list : {FTrash.get(), FSplittedFeatures.get(), FUnKnown.get()}) ReleaseAll(*list);
    Report(dpsDistribute, 0, kTotal, kTotal, "DVD content analyser step 7", true);
    return true;
  }
  EV2DiscriminatorTypeResultSet verdict = FMainFeatures->ResultType();
  // A single main feature is the film and becomes the default title; two or more are taken for
  // episodes of a series.
  if (FMainFeatures->Count() == 1) {
    TDscrDvdPlaylistWrapper* main = FMainFeatures->Entries(0);
    main->ApplyKinds({v2pkMainFeature}, {v2pkUK}, true, true);
    verdict.Include(v2dtrMainTitle);
    if (!main->isDummy() && main->Playlist()) main->Playlist()->IncludeSet({v2pkDefault});
    if (main->GethasAngles()) verdict.Include(v2dtrMultiAngle);
  } else {
    FMainFeatures->ApplyKindsToAll({v2pkEpisode}, {v2pkUK, v2pkMainFeature});
    verdict.Include(v2dtrSeries);
    FMainFeatures->SetCompareFunction(CompareDvdByIndexes);
  }
  FMainFeatures->SetResultType(verdict);
  FMainFeatures->SetKindSetToText(DiscriminatorResultSetToText(verdict));

  // One counter serves both calls, main features first and bonuses after them.
  int32_t order = 0;
  FMainFeatures->AssignOrders(order, 0);
  FBonuses->AssignOrders(order, 0);
  FResultType = FResultType | verdict;
  Report(dpsDistribute, 1, 70, kTotal, "DVD content analyser step 7", true);
  FMainFeatures->UpdateKindSets();
  FBonuses->UpdateKindSets();
  // The titles go from the controller too, so TotalEnabledDuration no longer counts what was
  // rejected.
  for (TDscrDvdList* list : {FTrash.get(), FSplittedFeatures.get(), FUnKnown.get()}) ReleaseAll(*list);
  FName = DiscName(FController->SourcePath, FController->IsIso);
  Report(dpsDistribute, 1, kTotal, kTotal, "DVD content analyser step 7", true);
  return true;
}

void TV2DvdDiscriminator::TrashShortTitles() {
  FShortTitlesOnly = false;
  std::vector<std::pair<float, const TVscDvdVtst*>> removed;  // seconds, title
  int i = 0;
  while (i < FUnKnown->Count()) {
    const TDscrDvdPlaylistWrapper* e = FUnKnown->Entries(i);
    if (e->Duration < kShortTitleSeconds) {
      // Titles without any duration are not remembered, so the rescue below never brings them
      // back.
      if (e->Duration > 0) removed.emplace_back(e->Duration, e->Playlist());
      FUnKnown->MoveEntry(i, *FTrash, kAllKinds, {v2pkTrash}, dlmSame);
    } else {
      ++i;
    }
  }
  // The rescue is only for a disc where no title reached the limit; one long title is enough to
  // leave the short ones in the trash.
  if (FUnKnown->Count() > 0 || removed.empty()) return;
  // A disc of nothing but short titles: they are what it has, so they are offered, longest first.
  std::stable_sort(removed.begin(), removed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Looked up by title pointer, not by index: the trash may hold other entries, and its indexes
  // shift with every move.
  for (const auto& [seconds, title] : removed)
    for (int t = 0; t < FTrash->Count(); ++t)
      if (FTrash->Entries(t)->Playlist() == title) {
        FTrash->MoveEntry(t, *FUnKnown, {v2pkTrash}, {v2pkUK}, dlmSame);
        break;
      }
  FShortTitlesOnly = true;
  AddLogMessage(LK_INFO, "Every title of the disc is shorter than 30 s: the short titles are kept");
}

// With 1000 s declared, cells of 1600 s give 1.6 and the title is set aside; 1500 s give exactly
// 1.5 and it stays.
void TV2DvdDiscriminator::SetAsideSplittedTitles() {
  int i = 0;
  while (i < FUnKnown->Count()) {
    const TDscrDvdPlaylistWrapper* e = FUnKnown->Entries(i);
    // A chain that declares no time gives no ratio: it stays.
    if (e->ExpectedDuration > 0 && e->Duration / e->ExpectedDuration > kSplittedRatio)
      FUnKnown->MoveEntry(i, *FSplittedFeatures, kAllKinds, {v2pkTrash}, dlmSame);
    else
      ++i;
  }
}

// Compares the entries in pairs and nests a part under its holder; titles from different source
// paths are never matched. The later entry is tested first, so if each were a part of the other,
// the earlier one would be the holder.
void TV2DvdDiscriminator::FindParts() {
  TDscrDvdList& list = *FUnKnown;
  int i = 0;
  while (i < list.Count()) {
    bool restart = false;
    int j = i + 1;
    while (j < list.Count() && !restart) {
      TDscrDvdPlaylistWrapper* a = list.Entries(i);
      TDscrDvdPlaylistWrapper* b = list.Entries(j);
      // Among short titles a title of short cells only would be a part of any other: there a
      // part shares a cell with its holder.
      if (a->GetSourcePath() != b->GetSourcePath() || (FShortTitlesOnly && !a->SharesCellWith(*b))) {
        ++j;
      } else if (b->IsPartOf(*a)) {
        // The mark is set with the first part only, so the test has to come before the move that
        // fills the list.
        if (!a->GethasParts() && a->Playlist()) a->Playlist()->IncludeSet({v2pkPart});
        list.MoveEntry(j, *a->Parts, kAllKinds, {v2pkTrash}, dlmDown);
      } else if (a->IsPartOf(*b)) {
        // The holder is marked as one found the other way round is.
        if (!b->GethasParts() && b->Playlist()) b->Playlist()->IncludeSet({v2pkPart});
        list.MoveEntry(i, *b->Parts, kAllKinds, {v2pkTrash}, dlmDown);
        // Entry i itself has left and its index now names the next entry, so the inner loop starts
        // over without advancing i.
        restart = true;
      } else {
        ++j;
      }
    }
    if (!restart) ++i;
  }
}

// Reads the start of each cell and deletes the cells that lack navigation data, video or audio; a
// title left without cells goes to the trash. Sorting by indexes lets neighbouring titles of one
// set share an open stream. The list's own order is put back on both ways out.
void TV2DvdDiscriminator::CheckCells() {
  TDscrDvdList& list = *FUnKnown;
  const TDscrCompare previous = list.CompareFunction();
  list.SetCompareFunction(CompareDvdByIndexes);
  const bool onImage = FController->IsIso;
  const std::shared_ptr<IFileSystem> fileSystem = onImage ? WrapImageTree(FController->ImageTree()) : nullptr;
  std::unique_ptr<TFileClusterReadOnlyStream> stream;
  std::string streamSet;
  TStringList scan;
  FReadErrorDetected = false;

  // Opens the VOBs of the entry at i; the title sets it had to drop are listed as lost.
  auto open = [&](int i) {
    // OpenEntryStream may drop entries from the list, so the titles from i on are noted first and
    // those no longer found are reported.
    std::vector<const TVscDvdVtst*> before;
    for (int k = i; k < list.Count(); ++k) before.push_back(list.Entries(k)->Playlist());
    stream = list.OpenEntryStream(i, onImage, fileSystem);
    for (const TVscDvdVtst* t : before) {
      bool kept = false;
      for (int k = i; k < list.Count() && !kept; ++k) kept = list.Entries(k)->Playlist() == t;
      if (!kept) LoseTitleSet(t->PhysicalSourcePath, "its VOB files are missing, unreadable or too short");
    }
    if (!stream) return;
    // The handler only raises a flag; the cell loop tests it after each scan, since a read error
    // need not show in the scan's result.
    stream->OnUntoleratedError = [this](TFileClusterStream&) { FReadErrorDetected = true; };
    // Read after the opening, because dropped entries can leave a title of another set at index i.
    streamSet = list.Entries(i)->Playlist()->PhysicalSourcePath;
  };

  int i = 0;
  while (i < list.Count()) {
    if (!stream || list.Entries(i)->Playlist()->PhysicalSourcePath != streamSet) {
      stream.reset();
      open(i);
      if (!stream) break;
    }
    TDscrDvdPlaylistWrapper* entry = list.Entries(i);
    TVscDvdVtst& title = *entry->Playlist();
    int c = 0;
    while (c < title.Cells.Count()) {
      const TVscDvdCell& cell = *title.Cells.Item(c);
      scan.Clear();
      // Widened before multiplying: sector 2097152 is byte 4294967296, which no longer fits in 32
      // bits.
      stream->SetPosition(int64_t{cell.EntryVobuSector} * kSector);
      const int dsi = scan_vob_packs(*stream, scan, kScanNavPacks, kScanSectors);
      // A read error or a negative scan result condemns the disc, unlike a cell that merely lacks
      // something, which is only deleted.
      if (FReadErrorDetected || dsi < 0) {
        FResultType = {v2dtrDiscError};
        Report(dpsCheck, 0, 1, 1, "", false);
        stream.reset();
        list.SetCompareFunction(previous);
        return;
      }
      std::vector<uint32_t> ids;
      // A value that is not a number makes std::stoul raise, which Distribute turns into an error
      // result.
      for (int k = 0; k < scan.Count(); ++k)
        ids.push_back(static_cast<uint32_t>(std::stoul(scan.ValueFromIndex(k))));
      const bool video = std::find(ids.begin(), ids.end(), 0xE0u) != ids.end();
      const bool audio = std::any_of(ids.begin(), ids.end(), IsAudioId);
      // MatchAudio stands last because it changes the title's streams: it must not run for a cell
      // that is about to be deleted for another reason.
      if (dsi >= 1 && video && audio && MatchAudio(title, ids))
        ++c;
      else
        title.Cells.Delete(c);
      Report(dpsCheck, 1, c, title.Cells.Count(), "", false);
    }
    if (title.Cells.Count() == 0 || title.Duration() < 30) {
      list.MoveEntry(i, *FTrash, kAllKinds, {v2pkTrash}, dlmSame);
      Report(dpsCheck, 1, CheckStep(i, list.Count()), kTotal, "", false);
    } else {
      DropCarriedCandidates(title);
      title.MergeAudioStreams();
      title.AudioStreams.Sort();
      // The figures follow the cells that stayed.
      entry->AssignTitle(&title);
      ++i;
    }
    Report(dpsDistribute, 1, CheckStep(i, list.Count()), kTotal, "", false);
  }
  list.SetCompareFunction(previous);
}

// Turns a title with interleaved angle cells into one title per angle. The original keeps angle 0
// and the others are nested under it; they are built before its cells are cut, since they copy
// from them.
void TV2DvdDiscriminator::FindAngleBlocks() {
  for (int i = 0; i < FUnKnown->Count(); ++i) {
    TDscrDvdPlaylistWrapper* e = FUnKnown->Entries(i);
    TVscDvdVtst* t = e->Playlist();
    if (!t) continue;
    int first = -1;
    for (int c = 0; c < t->Cells.Count() && first < 0; ++c)
      if (t->Cells.Item(c)->AngleBlock()) first = c;
    if (first < 0) continue;
    // The first block sets the length for all: from cell 2 to a last-angle cell at 4, n is 3. If
    // no cell is marked as last, the block is taken to run to the end of the title.
    int n = t->Cells.Count() - first;
    for (int c = first; c < t->Cells.Count(); ++c)
      if (t->Cells.Item(c)->AnglePosition() == abpLast) {
        n = c - first + 1;
        break;
      }
    // One title per further angle: of every block (taken as n cells long) only its cell k.
    for (int k = 1; k < n; ++k) {
      // The new title is added to the controller, which holds it like the loaded ones; the entry
      // made below only points at it.
      TVscDvdVtst& a = *FController->Playlists.Add();
      a.VideoStream.Assign(t->VideoStream);
      a.AudioStreams.Assign(t->AudioStreams);
      a.PGStreams.Assign(t->PGStreams);
      a.ChaptersOverview.Assign(t->ChaptersOverview);
      a.BigIndex = t->BigIndex;
      a.Fps = t->Fps;
      a.LittleIndex = t->LittleIndex;
      a.PhysicalSourcePath = t->PhysicalSourcePath;
      a.RootPath = t->RootPath;
      a.PgcCategory = t->PgcCategory;
      a.ExpectedDuration = t->ExpectedDuration;
      a.KindSet = t->KindSet;
      a.Angle = static_cast<uint8_t>(k);
      int c = 0;
      // For cells P, A0, A1, A2, Q with n = 3 and k = 1, the walk takes P at 0, A1 at 1 and Q at
      // 4. The bound test drops the cell of a last block that is cut short.
      while (c < t->Cells.Count()) {
        const bool block = t->Cells.Item(c)->AngleBlock();
        const int take = block ? c + k : c;
        if (take < t->Cells.Count()) a.Cells.Add(*t->Cells.Item(take))->SetAnglePosition(abpNone);
        c += block ? n : 1;
      }
      auto w = std::make_unique<TDscrDvdPlaylistWrapper>(static_cast<uint8_t>(e->Level() + 1));
      if (w->AssignTitle(&a))
        e->Angles->AddEntry(std::move(w));
      else
        FTrash->AddEntry(std::move(w));
    }
    e->ApplyKinds({v2pkAngle}, {v2pkUK}, true, true);
    t->Angle = 0;
    // Of each block only its first cell stays, as a plain cell.
    int c = 0;
    // The same cells P, A0, A1, A2, Q end as P, A0, Q. Deletion is always at c + 1, where the next
    // cell moves up, and stops early when the block is cut short.
    while (c < t->Cells.Count()) {
      if (!t->Cells.Item(c)->AngleBlock()) {
        ++c;
        continue;
      }
      t->Cells.Item(c)->SetAnglePosition(abpNone);
      for (int k = 1; k < n && c + 1 < t->Cells.Count(); ++k) t->Cells.Delete(c + 1);
      ++c;
    }
    // Assigned again because the entry's figures were taken from the uncut title.
    e->AssignTitle(t);
  }
}

// Finds angles stored as separate chains: same set, a shared cell and nearly equal length. The
// order by set and title places them side by side, so only neighbours are compared.
void TV2DvdDiscriminator::FindAnglePgcs() {
  TDscrDvdList& list = *FUnKnown;
  list.SetCompareFunction(CompareDvdBySetAndTitle);
  int i = 0;
  while (i + 1 < list.Count()) {
    TDscrDvdPlaylistWrapper* a = list.Entries(i);
    const TDscrDvdPlaylistWrapper* b = list.Entries(i + 1);
    if (a->BigIndex == b->BigIndex && a->SharesCellWith(*b) && a->IsDurationClose(*b, kAngleClosePercent)) {
      if (!a->GethasAngles()) {
        if (a->Playlist()) a->Playlist()->IncludeSet({v2pkAngle});
        a->AngleNumber = 0;
      }
      // The index i stays, so a third or fourth angle is compared with the same first one and
      // joins it.
      list.MoveEntry(i + 1, *a->Angles, {}, {v2pkAngle}, dlmDown);
    } else {
      ++i;
    }
  }
}

void TV2DvdDiscriminator::FindVersions() {
  TDscrDvdList& list = *FUnKnown;
  list.SetCompareFunction(CompareDvdByDurationDesc);
  for (int i = 0; i < list.Count(); ++i) {
    int j = i + 1;
    while (j < list.Count()) {
      TDscrDvdPlaylistWrapper* x = list.Entries(i);
      TDscrDvdPlaylistWrapper* y = list.Entries(j);
      const int cx = x->Playlist() ? x->Playlist()->Cells.Count() : 0;
      const int cy = y->Playlist() ? y->Playlist()->Cells.Count() : 0;
      // The title with more cells holds the other; with equal counts the later entry becomes the
      // holder.
      const bool aIsX = cx > cy;
      TDscrDvdPlaylistWrapper* a = aIsX ? x : y;
      TDscrDvdPlaylistWrapper* b = aIsX ? y : x;
      if (a->CompareVersion(*b) != 12) {
        ++j;
        continue;
      }
      // Replaces the whole set of kinds instead of adding to it.
      a->Playlist()->KindSet = {v2pkVersion};
      list.MoveEntry(aIsX ? j : i, *a->Versions, kAllKinds, {v2pkVersion}, dlmDown);
      // When the earlier entry went, the list closed up over it: its successor is compared anew.
      if (!aIsX) j = i + 1;
    }
  }
}

// Settles the nested parts, innermost lists first. Either the parts are the real titles and the
// chain that plays them all goes, or the chain is the title and its parts go. The answer tells
// whether a chain was dissolved in this list; the results for nested lists are not passed up.
bool TV2DvdDiscriminator::AcceptParts(TDscrDvdList& list) {
  bool changed = false;
  int i = 0;
  while (i < list.Count()) {
    TDscrDvdPlaylistWrapper* e = list.Entries(i);
    AcceptParts(*e->Angles);
    AcceptParts(*e->Versions);
    if (!e->GethasParts()) {
      ++i;
      continue;
    }
    if (e->Parts->AllEntryPgc() && e->PartsCoverCells()) {
      // A play-all chain: its parts are the titles, the chain itself goes.
      while (e->Parts->Count() > 0) e->Parts->MoveEntry(0, list, kAllKinds, {}, dlmUp);
      // The index is looked up again, since the parts just moved into the list may have shifted
      // the chain.
      list.MoveEntry(list.IndexOf(e), *FTrash, kAllKinds, {v2pkTrash}, dlmSame);
      changed = true;
      // Starts over because the parts moved up may stand before i and may have parts of their own.
      // It ends, as each restart takes one chain out of the list.
      i = 0;
    } else {
      while (e->Parts->Count() > 0) e->Parts->MoveEntry(0, *FTrash, kAllKinds, {v2pkTrash}, dlmUp);
      if (e->Playlist()) e->Playlist()->ExcludeSet({v2pkPart});
      ++i;
    }
  }
  return changed;
}

void TV2DvdDiscriminator::SplitMainFeaturesAndBonuses() {
  float longest = 0;
  for (int i = 0; i < FUnKnown->Count(); ++i) longest = std::max(longest, FUnKnown->Entries(i)->Duration);
  // A longest title of 6000 s gives a bound of 3840 s; the longest itself always reaches it, so
  // one main feature at least comes out of a list with titles.
  const float bound = longest / 100 * 64;
  while (FUnKnown->Count() > 0) {
    // Index 0 each time: the move takes the entry out and the next one follows up.
    TDscrDvdPlaylistWrapper* e = FUnKnown->Entries(0);
    const EV2PlaylistKind kind = e->Duration >= bound ? v2pkMainFeature : v2pkBonus;
    e->ApplyKinds({kind}, {v2pkUK}, true, true);
    FUnKnown->MoveEntry(0, kind == v2pkMainFeature ? *FMainFeatures : *FBonuses, {v2pkUK}, {kind}, dlmSame);
  }
}

// Main features with a lower aspect value than the highest one found become bonuses. At least one
// has the highest value, so the list never empties.
void TV2DvdDiscriminator::KeepWidestMainFeatures() {
  if (FMainFeatures->Count() < 2) return;
  auto aspect = [](const TDscrDvdPlaylistWrapper* e) {
    // An entry without a title ranks below any real value, so it becomes a bonus as soon as one
    // title is present.
    return e->Playlist() ? int{e->Playlist()->VideoStream.AspectRatio} : -1;
  };
  int widest = -1;
  for (int i = 0; i < FMainFeatures->Count(); ++i)
    widest = std::max(widest, aspect(FMainFeatures->Entries(i)));
  int i = 0;
  while (i < FMainFeatures->Count()) {
    if (aspect(FMainFeatures->Entries(i)) < widest)
      FMainFeatures->MoveEntry(i, *FBonuses, kAllKinds, {v2pkBonus}, dlmSame);
    else
      ++i;
  }
}

void TV2DvdDiscriminator::ReleaseAll(TDscrDvdList& list) {
  while (list.Count() > 0) {
    // The titles go first, because they are reached through the entry that is deleted next.
    FreeTitles(*list.Entries(0));
    list.DeleteEntry(0);
  }
}

// An image is named after its file, a folder after the place where its VIDEO_TS folder lies. "DVD"
// is the answer when nothing better is found.
std::string TV2DvdDiscriminator::DiscName(const std::string& sourcePath, bool isIso) {
  if (isIso) {
    const size_t slash = sourcePath.find_last_of("/\\");
    std::string file = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    // Only the last extension goes: "My.Film.iso" gives "My.Film". A name whose only dot comes
    // first is kept whole.
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file.empty() ? "DVD" : file;
  }
  const std::string folder = FolderOf(NormalPath(sourcePath));
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is stored too. "/films/Title/VIDEO_TS" gives
  // an empty part, "films", "Title" and "VIDEO_TS".
  for (size_t k = 0; k <= folder.size(); ++k) {
    if (k == folder.size() || folder[k] == '/' || folder[k] == '\\') {
      parts.push_back(folder.substr(start, k - start));
      start = k + 1;
    }
  }
  std::string name;
  bool rootVideoTs = false, anyVideoTs = false;
  // Searched from the end, so the deepest VIDEO_TS folder decides.
  for (int p = static_cast<int>(parts.size()) - 1; p >= 0 && name.empty(); --p) {
    if (AsciiUpperCase(parts[static_cast<size_t>(p)]) != "VIDEO_TS") continue;
    anyVideoTs = true;
    // In "/VIDEO_TS" the match has index 1 and only the empty part before the slash precedes it,
    // so there is no folder to take a name from.
    if (p < 2) {
      rootVideoTs = true;
      break;
    }
    // "/films/Title/DVD/VIDEO_TS" has its match at 4 and is named "Title", two parts up. The test
    // for 3 keeps that step from landing on the empty first part, so "/DVD/VIDEO_TS" is named
    // "DVD".
    const bool inDvd = AsciiUpperCase(parts[static_cast<size_t>(p - 1)]) == "DVD" && p >= 3;
    name = parts[static_cast<size_t>(inDvd ? p - 2 : p - 1)];
  }
  if (!anyVideoTs) name = parts.empty() ? std::string() : parts.back();
  // A VIDEO_TS folder at the root of its file system: the folder that file system is mounted
  // on stands for the volume label.
  if (rootVideoTs) name = MountFolderName(folder.empty() ? std::string(".") : folder);
  return name.empty() ? "DVD" : name;
}

}  // namespace zel
