/*
 * Presents one DVD title, or a group of them, through the common playlist wrapper interface, and
 * compares titles by their cells to find parts and versions. AssignTitle binds a borrowed title
 * and copies its figures; stream queries and switches then go straight to that title. MakeGroup
 * drops the title, after which counts and texts come back empty, stream accessors assert, and the
 * enabled state is taken from the three child lists. The cell comparisons and PartsCoverCells need
 * the title, so they give a negative answer once an entry is a group.
 */
#include "dvd/dscr_dvd_playlist_wrapper.h"

#include <algorithm>

#include "dvd/dscr_dvd_list.h"
#include "dvd/vsc_dvd_vtst.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

// A null list counts as empty; MoveEntry leaves such nulls behind when it moves the lists out of
// the old entry.
int ListCount(const std::unique_ptr<TDscrDvdList>& list) {
  return list ? list->Count() : 0;
}

}  // namespace

TDscrDvdPlaylistWrapper::TDscrDvdPlaylistWrapper(uint8_t iLevel)
    : TDscrBasePlaylistWrapper(iLevel),
      Angles(std::make_unique<TDscrDvdList>()),
      Parts(std::make_unique<TDscrDvdList>()),
      Versions(std::make_unique<TDscrDvdList>()) {}

// Defined here because unique_ptr needs the complete TDscrDvdList to delete the lists, while the
// list's header itself includes the wrapper's. The title is not deleted with the wrapper.
TDscrDvdPlaylistWrapper::~TDscrDvdPlaylistWrapper() = default;

// The stream of a title's collection at index, after the group and index checks.
#define ZEL_DVD_STREAM(Collection)                                     \
  ZEL_ASSERT(!FDummy, kDummyWrapperText);                              \
  const int32_t count = FPlaylist ? FPlaylist->Collection.Count() : 0; \
  CheckStreamIndex(index, count);                                      \
  auto* entry = FPlaylist->Collection.Item(index)
// A title has exactly one video stream, so 0 is the one valid index. Without a title the count is
// 0, and CheckStreamIndex has to refuse the index before the pointer is used.
#define ZEL_DVD_VIDEO()                       \
  ZEL_ASSERT(!FDummy, kDummyWrapperText);     \
  CheckStreamIndex(index, FPlaylist ? 1 : 0); \
  auto* entry = &FPlaylist->VideoStream

uint16_t TDscrDvdPlaylistWrapper::GetAudioStreamCodecId(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return entry->CodingMode;
}
// Gives 0 for a group instead of asserting, so a loop bounded by this count never enters the
// accessors that assert.
int32_t TDscrDvdPlaylistWrapper::GetAudioStreamCount() const {
  return FDummy || !FPlaylist ? 0 : FPlaylist->AudioStreams.Count();
}
EHDCheckState TDscrDvdPlaylistWrapper::GetAudioStreamEnabledState(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return entry->Enabled;
}
std::string TDscrDvdPlaylistWrapper::GetAudioStreamDescription(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return LanguageNativeName(entry->Language) + " - " +
         SafeCodeText([&] { return entry->CodingModeToString(); }) + " - " +
         std::to_string(entry->ChannelCount) + " channels - " +
         SafeCodeText([&] { return entry->SampleRateToString(); });
}
std::string TDscrDvdPlaylistWrapper::GetAudioStreamLanguageCode(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return entry->Language;
}
uint16_t TDscrDvdPlaylistWrapper::GetAudioStreamPID(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return entry->PID;
}
std::string TDscrDvdPlaylistWrapper::GetAudioStreamShortDescription(int32_t index) const {
  ZEL_DVD_STREAM(AudioStreams);
  return LanguageNativeName(entry->Language);
}
// The state is stored in the title's stream, not in the wrapper, so another entry bound to the
// same title shows it too.
void TDscrDvdPlaylistWrapper::SetAudioStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_DVD_STREAM(AudioStreams);
  entry->Enabled = value;
}

int32_t TDscrDvdPlaylistWrapper::GetPgStreamCount() const {
  return FDummy || !FPlaylist ? 0 : FPlaylist->PGStreams.Count();
}
EHDCheckState TDscrDvdPlaylistWrapper::GetPgStreamEnabledState(int32_t index) const {
  ZEL_DVD_STREAM(PGStreams);
  return entry->Enabled;
}
std::string TDscrDvdPlaylistWrapper::GetPgStreamDescription(int32_t index) const {
  ZEL_DVD_STREAM(PGStreams);
  return LanguageNativeName(entry->Language);
}
uint16_t TDscrDvdPlaylistWrapper::GetPgstreamPID(int32_t index) const {
  ZEL_DVD_STREAM(PGStreams);
  return entry->PID;
}
std::string TDscrDvdPlaylistWrapper::GetPgStreamShortDescription(int32_t index) const {
  ZEL_DVD_STREAM(PGStreams);
  return LanguageNativeName(entry->Language);
}
std::string TDscrDvdPlaylistWrapper::GetPgStreamLanguageCode(int32_t index) const {
  ZEL_DVD_STREAM(PGStreams);
  return entry->Language;
}
void TDscrDvdPlaylistWrapper::SetPgStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_DVD_STREAM(PGStreams);
  entry->Enabled = value;
}

int32_t TDscrDvdPlaylistWrapper::GetVideoStreamCount() const {
  return FDummy || !FPlaylist ? 0 : 1;
}
EHDCheckState TDscrDvdPlaylistWrapper::GetVideoStreamEnabledState(int32_t index) const {
  ZEL_DVD_VIDEO();
  return entry->Enabled;
}
std::string TDscrDvdPlaylistWrapper::GetVideoStreamDescription(int32_t index) const {
  ZEL_DVD_VIDEO();
  return SafeCodeText([&] { return entry->CodingModeToString(); }) + " - " + entry->Resolution() + " - " +
         SafeCodeText([&] { return entry->AspectRatioToString(); });
}
// The lookup runs only for its group and index checks; the PID is the same constant for every
// title.
uint16_t TDscrDvdPlaylistWrapper::GetVideostreamPID(int32_t index) const {
  ZEL_DVD_VIDEO();
  (void)entry;
  return 0x1E0;
}
std::string TDscrDvdPlaylistWrapper::GetVideoStreamShortDescription(int32_t index) const {
  ZEL_DVD_VIDEO();
  return entry->Resolution() + " - " + SafeCodeText([&] { return entry->AspectRatioToString(); });
}
void TDscrDvdPlaylistWrapper::SetVideoStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_DVD_VIDEO();
  entry->Enabled = value;
}
#undef ZEL_DVD_STREAM
#undef ZEL_DVD_VIDEO

std::string TDscrDvdPlaylistWrapper::GetVideoFormatToString() const {
  if (FDummy || !FPlaylist) return {};
  return SafeCodeText([&] { return FPlaylist->VideoStream.CodingModeToString(); });
}
// Asks the title on each call, whereas the Duration field holds the copy made by AssignTitle and
// stays set when the entry becomes a group.
float TDscrDvdPlaylistWrapper::GetDurationInSeconds() const {
  return FDummy || !FPlaylist ? 0.0f : FPlaylist->DurationInSeconds();
}
std::string TDscrDvdPlaylistWrapper::GetDurationToString() const {
  return FDummy || !FPlaylist ? std::string() : FPlaylist->DurationInShortString();
}
// Needs no group test: MakeGroup clears the title, so a group gives -1 as well.
int32_t TDscrDvdPlaylistWrapper::GetOrder() const {
  return FPlaylist ? FPlaylist->Order : -1;
}
std::string TDscrDvdPlaylistWrapper::GetSourcePath() const {
  return FDummy || !FPlaylist ? std::string() : FPlaylist->PhysicalSourcePath;
}

int32_t TDscrDvdPlaylistWrapper::GetChildCount() const {
  return ListCount(Angles) + ListCount(Versions) + ListCount(Parts);
}
// The index runs through angles, versions and parts as if they were one list. With 2 angles, no
// versions and 3 parts, index 3 becomes 1 after the angles and picks the second part; index 5 runs
// off the end and gives nullptr, as does a negative one.
TDscrDvdPlaylistWrapper* TDscrDvdPlaylistWrapper::Children(int32_t index) const {
  if (index >= 0)
    for (const auto* list : {&Angles, &Versions, &Parts}) {
      const int n = ListCount(*list);
      if (index < n) return (*list)->Entries(index);
      index -= n;
    }
  return nullptr;
}
TDscrBasePlaylistWrapper* TDscrDvdPlaylistWrapper::GetChild(int32_t index) const {
  TDscrDvdPlaylistWrapper* child = Children(index);
  ZEL_ASSERT(child, "Not so many kids");
  return child;
}
bool TDscrDvdPlaylistWrapper::GethasAngles() const {
  return ListCount(Angles) > 0;
}
bool TDscrDvdPlaylistWrapper::GethasParts() const {
  return ListCount(Parts) > 0;
}
bool TDscrDvdPlaylistWrapper::GethasVersions() const {
  return ListCount(Versions) > 0;
}
bool TDscrDvdPlaylistWrapper::GethasChildren() const {
  return GetChildCount() > 0;
}

// In a group FEnabled is ignored, since the state is worked out from the children.
EHDCheckState TDscrDvdPlaylistWrapper::GetEnabled() const {
  return FDummy ? ListsEnabled({Angles.get(), Versions.get(), Parts.get()}) : FEnabled;
}

void TDscrDvdPlaylistWrapper::SetEnabled(EHDCheckState value) {
  if (FDummy)
    SetListsEnabled({Versions.get(), Angles.get(), Parts.get()}, value);
  else
    FEnabled = value;
}

// Returns false for a null title, which clears the pointer but leaves the earlier figures, and for
// a title without cells or duration, which fills the fields but leaves Size and SdRatio as they
// were.
bool TDscrDvdPlaylistWrapper::AssignTitle(TVscDvdVtst* title) {
  FPlaylist = title;
  if (!title) return false;
  AngleNumber = title->Angle;
  // Capped because the field is a uint8_t: 256 streams would otherwise wrap to 0.
  FAudioStreamsCount = static_cast<uint8_t>(std::min(title->AudioStreams.Count(), 255));
  BigIndex = title->BigIndex;
  Duration = title->DurationInSeconds();
  EntryPgc = title->EntryPgc();
  ExpectedDuration = title->ExpectedDurationInSeconds();
  LittleIndex = title->LittleIndex;
  FSourcePath = title->PhysicalSourcePath;
  TitleNumber = title->TitleNumber();
  // Also keeps the division below from a zero duration. A size of 4,500,000,000 over 6,000 s gives
  // a ratio of 750,000.
  if (title->Cells.Count() == 0 || Duration <= 0) return false;
  Size = title->Size();
  SdRatio = static_cast<double>(Size) / Duration;
  return true;
}

// Kinds are removed before others are added, so one present in both sets ends up set. applySelf
// spares this entry alone; with recurse, everything below it is changed.
void TDscrDvdPlaylistWrapper::ApplyKinds(EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds,
                                         bool applySelf, bool recurse) {
  if (applySelf && !FDummy && FPlaylist) {
    FPlaylist->ExcludeSet(removeKinds);
    FPlaylist->IncludeSet(addKinds);
  }
  if (!recurse) return;
  for (const auto* list : {&Angles, &Versions, &Parts})
    for (int i = 0; i < ListCount(*list); ++i)
      (*list)->Entries(i)->ApplyKinds(addKinds, removeKinds, true, true);
}

// VOB and cell numbers are unique only within one title set, and the set is not compared here, so
// a match across sets says nothing; CompareVersion tests BigIndex before calling.
int TDscrDvdPlaylistWrapper::FindCell(const TVscDvdCell& cell) const {
  if (FDummy || !FPlaylist) return -1;
  for (int i = 0; i < FPlaylist->Cells.Count(); ++i) {
    const TVscDvdCell* c = FPlaylist->Cells.Item(i);
    if (c->VobId == cell.VobId && c->CellId == cell.CellId) return i;
  }
  return -1;
}

bool TDscrDvdPlaylistWrapper::SharesCellWith(const TDscrDvdPlaylistWrapper& other) const {
  if (FDummy || !FPlaylist || other.FDummy || !other.FPlaylist) return false;
  for (int i = 0; i < other.FPlaylist->Cells.Count(); ++i)
    if (FindCell(*other.FPlaylist->Cells.Item(i)) >= 0) return true;
  return false;
}

// The shorter duration must reach 100 - percent of the longer. With percent 5, 5760 against 6000
// is 96 % and close, 5640 is 94 % and not. Two zero durations are not close.
bool TDscrDvdPlaylistWrapper::IsDurationClose(const TDscrDvdPlaylistWrapper& other, double percent) const {
  if (FDummy || !FPlaylist || other.FDummy || !other.FPlaylist) return false;
  const int64_t a = FPlaylist->Duration(), b = other.FPlaylist->Duration();
  const int64_t longer = std::max(a, b);
  if (longer <= 0) return false;
  return static_cast<double>(std::min(a, b)) / static_cast<double>(longer) * 100.0 >= 100.0 - percent;
}

// This title must be neither longer nor richer in cells than the other, and its cells of more than
// five seconds must occur there, in whatever order. At 25 fps a cell of 125 frames is still
// ignored and one of 126 is looked up. A title with short cells only therefore passes on the first
// test alone.
bool TDscrDvdPlaylistWrapper::IsPartOf(const TDscrDvdPlaylistWrapper& other) const {
  if (FDummy || !FPlaylist || other.FDummy || !other.FPlaylist) return false;
  if (Duration > other.Duration || FPlaylist->Cells.Count() > other.FPlaylist->Cells.Count()) return false;
  for (int i = 0; i < FPlaylist->Cells.Count(); ++i) {
    const TVscDvdCell* c = FPlaylist->Cells.Item(i);
    if (c->PlayBackTime > 5 * int64_t{FPlaylist->Fps} && other.FindCell(*c) < 0) return false;
  }
  return true;
}

// Looks up b's cells in this title, so swapping the two can change the result. They must share the
// title set and b's last cell, or the result is 0; equal durations then give 11. Otherwise a b of
// at least three cells with one missing here gives 12: b with cells 1, 4, 9 against 1, 2, 3, 9
// lacks 4, while b with 1, 2, 9 gives 0.
int TDscrDvdPlaylistWrapper::CompareVersion(const TDscrDvdPlaylistWrapper& b) const {
  if (FDummy || !FPlaylist || b.FDummy || !b.FPlaylist || BigIndex != b.BigIndex) return 0;
  const TVscDvdCellsCollection& cells = b.FPlaylist->Cells;
  if (cells.Count() == 0 || FindCell(*cells.Last()) < 0) return 0;
  if (FPlaylist->Duration() == b.FPlaylist->Duration()) return 11;
  if (cells.Count() > 2)
    for (int i = 0; i + 1 < cells.Count(); ++i)
      if (FindCell(*cells.Item(i)) < 0) return 12;
  return 0;
}

namespace {
// Whether some member of the part (the entry, or a group's members) holds the cell.
bool PartHoldsCell(const TDscrDvdPlaylistWrapper& part, const TVscDvdCell& cell) {
  // FindCell gives -1 for a group, so the search goes on to its members.
  if (part.FindCell(cell) >= 0) return true;
  for (int i = 0; i < part.GetChildCount(); ++i)
    if (PartHoldsCell(*part.Children(i), cell)) return true;
  return false;
}
}  // namespace

// The first and last cells are not tested: of five cells, indexes 1 to 3 must each be held by some
// part. With two cells or fewer nothing is tested and the answer is true. Call it before MakeGroup
// takes the title away.
bool TDscrDvdPlaylistWrapper::PartsCoverCells() const {
  if (FDummy || !FPlaylist) return false;
  const TVscDvdCellsCollection& cells = FPlaylist->Cells;
  for (int c = 1; c + 1 < cells.Count(); ++c) {
    bool held = false;
    for (int p = 0; p < ListCount(Parts) && !held; ++p)
      held = PartHoldsCell(*Parts->Entries(p), *cells.Item(c));
    if (!held) return false;
  }
  return true;
}

// Recurses through AllEntryPgc of the child lists; an entry with neither title nor children counts
// as true.
bool TDscrDvdPlaylistWrapper::IsAllEntryPgc() const {
  if (FPlaylist && !FDummy) return FPlaylist->EntryPgc();
  for (const auto* list : {&Angles, &Versions, &Parts})
    if (*list && !(*list)->AllEntryPgc()) return false;
  return true;
}

std::string TDscrDvdPlaylistWrapper::KindSetText() const {
  std::string text = PlaylistKindSetToText(KindSet);
  // Parts and episodes are numbered all, the default (first) one too.
  const bool always = KindSet.Contains(v2pkPart) || KindSet.Contains(v2pkEpisode);
  // CategoryOrder counts from 0 and the label from 1: a version with order 1 gets " 2". The
  // default version gets no number, but a default part with order 0 gets " 1".
  if (FPlaylist && (!KindSet.Contains(v2pkDefault) || always) &&
      !(KindSet & EV2PlaylistKindSet{v2pkEpisode, v2pkAngle, v2pkVersion, v2pkPart, v2pkBonus}).Empty())
    text += " " + std::to_string(FPlaylist->CategoryOrder + 1);
  return text;
}

// A group's kinds are rebuilt from nothing, so kinds set on the wrapper itself are lost. They are
// read from the first child's title rather than its wrapper, so a parent can be updated before its
// children.
void TDscrDvdPlaylistWrapper::UpdateKindSet() {
  if (FDummy) {
    EV2PlaylistKindSet kinds;
    const std::pair<const std::unique_ptr<TDscrDvdList>*, EV2PlaylistKind> groups[] = {
        {&Angles, v2pkMultiAngles}, {&Versions, v2pkMultiVersions}, {&Parts, v2pkPart}};
    for (const auto& [list, kind] : groups) {
      if (ListCount(*list) == 0) continue;
      kinds.Include(kind);
      const TDscrDvdPlaylistWrapper* first = (*list)->Entries(0);
      // A first child that is itself a group has no title and adds no kinds of its own.
      if (!first->isDummy() && first->Playlist())
        kinds = kinds | (first->Playlist()->KindSet &
                         EV2PlaylistKindSet{v2pkMainFeature, v2pkEpisode, v2pkBonus, v2pkSlideShow});
    }
    KindSet = kinds;
  } else if (FPlaylist) {
    KindSet = FPlaylist->KindSet;
  }
  // Comes last because the label is made from the KindSet just stored.
  KindSetToText = KindSetText();
}

void TDscrDvdPlaylistWrapper::FreeAllPlaylists() {
  if (FPlaylist) {
    TVscDvdVtst* title = FPlaylist;
    // Cleared before the deletion so that this wrapper never points to a dead title. Other entries
    // bound to the same title must not use it afterwards. A title in a collection is deleted
    // through it, by index; one without is deleted directly.
    FPlaylist = nullptr;
    if (title->Collection())
      title->Collection()->Delete(title->Index());
    else
      delete title;
  }
  FreeChildrenPlaylists();
}

// Works from the front and stops at one entry per list: of three, the first two go and the last
// stays. Titles are freed before their entry, since deleting the entry alone would leave them
// alive.
void TDscrDvdPlaylistWrapper::FreeChildrenPlaylists() {
  for (const auto* list : {&Angles, &Versions, &Parts})
    while (ListCount(*list) > 1) {
      (*list)->Entries(0)->FreeAllPlaylists();
      (*list)->DeleteEntry(0);
    }
}

// The title is dropped, not deleted, so BuildGroups must have put it into a child already. Figures
// such as Duration and BigIndex stay, which lets a list go on sorting the group.
void TDscrDvdPlaylistWrapper::MakeGroup() {
  FPlaylist = nullptr;
  FDummy = true;
}

}  // namespace zel
