/*
 * Presents one Blu-ray/AVCHD title to the title tree and measures it for ranking against others.
 * AssignPlaylist binds the title and fills the figures that the lists sort by and compare; the
 * stream accessors then read and write the title's own overview collections. A holder has no title
 * and takes its kinds and enabled state from its child lists. References to titles are given back
 * by FreeAllPlaylists and FreeChildrenPlaylists, not by the destructor, so those have to run
 * before candidates are dropped for good.
 */
#include "bluray/dscr_hd_playlist_wrapper.h"

#include <algorithm>
#include <set>

#include "bluray/dscr_hd_list.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {}  // namespace

// The last reference deletes the title from its collection, so the pointer must not be used
// afterwards. With more references only the count drops, and a title with a count of 0 is left
// alone.
void ReleaseTitle(TVscHdPlaylist* title) {
  if (!title) return;
  if (title->RefCount() == 1) {
    title->Collection()->Delete(title->Index());
  } else if (title->RefCount() > 1) {
    title->RemoveReff();
  }
}

// Defined here because freeing the child lists needs the complete TDscrHdList type.
TDscrHdPlaylistWrapper::~TDscrHdPlaylistWrapper() = default;

// The overview entry at index, after the holder and index checks; nullptr when they fail.
#define ZEL_OVERVIEW_ENTRY(Collection)                                 \
  ZEL_ASSERT(!FDummy, kDummyWrapperText);                              \
  const int32_t count = FPlaylist ? FPlaylist->Collection.Count() : 0; \
  CheckStreamIndex(index, count);                                      \
  auto* entry = FPlaylist->Collection.Item(index)

// The macro declares entry for the rest of the method, so it can be used once per method. Without
// a title the count is 0, and each index fails the check.
uint16_t TDscrHdPlaylistWrapper::GetAudioStreamCodecId(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return entry->StreamCodingType;
}
int32_t TDscrHdPlaylistWrapper::GetAudioStreamCount() const {
  return FDummy || !FPlaylist ? 0 : FPlaylist->AudioStreamsOverview.Count();
}
EHDCheckState TDscrHdPlaylistWrapper::GetAudioStreamEnabledState(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return entry->GetEnabled();
}
// Language, coding type, presentation type and sampling frequency in that order. An unknown code
// leaves its place empty, but the separators around it stay.
std::string TDscrHdPlaylistWrapper::GetAudioStreamDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return LanguageNativeName(entry->AudioLanguageCode) + " - " +
         SafeCodeText([&] { return entry->StreamCodingTypeToString(); }) + " - " +
         SafeCodeText([&] { return entry->AudioPresentationTypeToString(); }) + " - " +
         SafeCodeText([&] { return entry->SamplingFrequencyToString(); });
}
std::string TDscrHdPlaylistWrapper::GetAudioStreamLanguageCode(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return entry->AudioLanguageCode;
}
uint16_t TDscrHdPlaylistWrapper::GetAudioStreamPID(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return entry->PID;
}
std::string TDscrHdPlaylistWrapper::GetAudioStreamShortDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  return LanguageNativeName(entry->AudioLanguageCode);
}
// The state is stored in the title's overview entry, not in the candidate, so another candidate
// with the same title sees the change.
void TDscrHdPlaylistWrapper::SetAudioStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_OVERVIEW_ENTRY(AudioStreamsOverview);
  entry->SetEnabled(value);
}

// Zero for a holder, so a loop over the streams never reaches the accessors that would fail on it.
int32_t TDscrHdPlaylistWrapper::GetPgStreamCount() const {
  return FDummy || !FPlaylist ? 0 : FPlaylist->PgStreamsOverview.Count();
}
EHDCheckState TDscrHdPlaylistWrapper::GetPgStreamEnabledState(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  return entry->GetEnabled();
}
// Nothing but the language is shown for these streams, so the full and the short description are
// the same.
std::string TDscrHdPlaylistWrapper::GetPgStreamDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  return LanguageNativeName(entry->OBLanguageCode);
}
uint16_t TDscrHdPlaylistWrapper::GetPgstreamPID(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  return entry->PID;
}
std::string TDscrHdPlaylistWrapper::GetPgStreamShortDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  return LanguageNativeName(entry->OBLanguageCode);
}
std::string TDscrHdPlaylistWrapper::GetPgStreamLanguageCode(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  return entry->OBLanguageCode;
}
void TDscrHdPlaylistWrapper::SetPgStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_OVERVIEW_ENTRY(PgStreamsOverview);
  entry->SetEnabled(value);
}

int32_t TDscrHdPlaylistWrapper::GetVideoStreamCount() const {
  return FDummy || !FPlaylist ? 0 : FPlaylist->VideoStreamsOverview.Count();
}
EHDCheckState TDscrHdPlaylistWrapper::GetVideoStreamEnabledState(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(VideoStreamsOverview);
  return entry->GetEnabled();
}
std::string TDscrHdPlaylistWrapper::GetVideoStreamDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(VideoStreamsOverview);
  return SafeCodeText([&] { return entry->StreamCodingTypeToString(); }) + " - " +
         SafeCodeText([&] { return entry->VideoFormatToString(); }) + " - " +
         SafeCodeText([&] { return entry->AspectRatioToString(); });
}
uint16_t TDscrHdPlaylistWrapper::GetVideostreamPID(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(VideoStreamsOverview);
  return entry->PID;
}
// The full description without the coding type.
std::string TDscrHdPlaylistWrapper::GetVideoStreamShortDescription(int32_t index) const {
  ZEL_OVERVIEW_ENTRY(VideoStreamsOverview);
  return SafeCodeText([&] { return entry->VideoFormatToString(); }) + " - " +
         SafeCodeText([&] { return entry->AspectRatioToString(); });
}
void TDscrHdPlaylistWrapper::SetVideoStreamEnabledState(int32_t index, EHDCheckState value) {
  ZEL_OVERVIEW_ENTRY(VideoStreamsOverview);
  entry->SetEnabled(value);
}
#undef ZEL_OVERVIEW_ENTRY

// Speaks for the title by its first video stream. Unlike the stream accessors it may be asked of a
// holder, which gives an empty text.
std::string TDscrHdPlaylistWrapper::GetVideoFormatToString() const {
  if (!FPlaylist || FPlaylist->VideoStreamsOverview.Count() == 0) return {};
  return SafeCodeText([&] { return FPlaylist->VideoStreamsOverview.Item(0)->VideoFormatToString(); });
}

// A holder may be asked for its duration and gives 0, or an empty text below; the play flag and
// the order fail the assertion instead.
float TDscrHdPlaylistWrapper::GetDurationInSeconds() const {
  return FPlaylist ? FPlaylist->DurationInSeconds() : 0;
}
std::string TDscrHdPlaylistWrapper::GetDurationToString() const {
  return FPlaylist ? FPlaylist->strDuration() : std::string();
}
bool TDscrHdPlaylistWrapper::GetIsContinuousPlay() const {
  ZEL_ASSERT(!FDummy, kDummyWrapperText);
  return FPlaylist && FPlaylist->isContinuousPlay;
}
int32_t TDscrHdPlaylistWrapper::GetOrder() const {
  ZEL_ASSERT(!FDummy, kDummyWrapperText);
  // -1 tells a candidate without a title from the first numbered one, which has 0.
  return FPlaylist ? FPlaylist->Order : -1;
}
std::string TDscrHdPlaylistWrapper::GetSourcePath() const {
  return FDummy || !FPlaylist ? std::string() : FPlaylist->PlaylistPath;
}

namespace {
// Child lists are optional, so a null one counts as empty throughout this class.
int ListCount(const std::unique_ptr<TDscrHdList>& list) {
  return list ? list->Count() : 0;
}
}  // namespace

int32_t TDscrHdPlaylistWrapper::GetChildCount() const {
  return ListCount(Angles) + ListCount(Versions) + ListCount(Parts) + ListCount(Merge) + ListCount(Matroska);
}
// Treats the five lists as one sequence by taking each list's length off the index. With 2 angles,
// no versions and 3 parts, index 3 becomes 1 after the angles, stays 1 after the versions and
// picks the second part; index 5 runs past the end. The index must not be negative, since -1 would
// pass the test even for an empty or null list.
TDscrHdPlaylistWrapper* TDscrHdPlaylistWrapper::Children(int32_t index) const {
  for (const auto* list : {&Angles, &Versions, &Parts, &Merge, &Matroska}) {
    const int n = ListCount(*list);
    if (index < n) return (*list)->Entries(index);
    index -= n;
  }
  return nullptr;
}
TDscrBasePlaylistWrapper* TDscrHdPlaylistWrapper::GetChild(int32_t index) const {
  // Filters out the negative indexes that Children cannot take.
  return index < 0 ? nullptr : Children(index);
}
bool TDscrHdPlaylistWrapper::GethasAngles() const {
  return ListCount(Angles) > 0;
}
bool TDscrHdPlaylistWrapper::GethasParts() const {
  return ListCount(Parts) > 0;
}
bool TDscrHdPlaylistWrapper::GethasVersions() const {
  return ListCount(Versions) > 0;
}
bool TDscrHdPlaylistWrapper::GethasChildren() const {
  return GetChildCount() > 0;
}
bool TDscrHdPlaylistWrapper::IsMatroska() const {
  return ListCount(Matroska) > 0;
}

// A holder's state is computed from its angles, versions and parts at each call: one enabled and
// one disabled angle give hdcsChilds. Other candidates answer with their own state, whatever
// children they have.
EHDCheckState TDscrHdPlaylistWrapper::GetEnabled() const {
  return FDummy ? ListsEnabled({Angles.get(), Versions.get(), Parts.get()}) : FEnabled;
}

// On a holder the value goes down to the children and hdcsChilds changes nothing; FEnabled is not
// touched there.
void TDscrHdPlaylistWrapper::SetEnabled(EHDCheckState value) {
  if (FDummy)
    SetListsEnabled({Versions.get(), Angles.get(), Parts.get()}, value);
  else
    FEnabled = value;
}

// Returns false for a null title, one without play items, one whose first play item has no primary
// video, or one without a positive duration. The title and duration are already stored by then, so
// a refused candidate still shows which title it was for.
bool TDscrHdPlaylistWrapper::AssignPlaylist(TVscHdPlaylist* title) {
  FPlaylist = title;
  Duration = title ? title->StrippedDuration() : 0;
  if (!title || title->PlayItems.Count() == 0 || title->PlayItems.Item(0)->PrimaryVideoStreams.Count() == 0 ||
      Duration <= 0)
    return false;
  Size = title->FileSize();
  FSourcePath = title->PlayListFileName();
  hasExternalStreams = title->hasExternalStreams();
  hasSecondaryStreams = title->hasSecondaryStreams();
  // The positive duration checked above keeps this from dividing by zero. Both sides are converted
  // first, since whole-number division would lose the fraction that separates close titles: 7 over
  // 2 must give 3.5, not 3.
  SdRatio = static_cast<double>(Size) / static_cast<double>(Duration);
  const uint8_t rank =
      VideoQualityOf(title->PlayItems.Item(0)->PrimaryVideoStreams.Item(0)->StreamAttribute.VideoFormat);
  // A rank of 255 is not stored, because higher is better and it would beat all other formats.
  // VideoCodec then keeps its value, 0 on a new candidate.
  if (rank != 255) VideoCodec = rank;
  // Reset along with the counts below, so that a second call does not keep maxima of the title
  // bound before.
  BestAudioCodec = AudioQualityOf(0, 0, 0);
  FAudioStreamsCount = 0;
  AudioChannels = 0;
  SttStreamsCount = 0;
  for (int i = 0; i < title->PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = title->PlayItems.Item(i);
    // Counts are the largest in a single play item, not sums: items with 2 and 3 streams give 3.
    SttStreamsCount = std::max<uint16_t>(SttStreamsCount, static_cast<uint16_t>(item->PGStreams.Count()));
    FAudioStreamsCount =
        std::max<uint8_t>(FAudioStreamsCount, static_cast<uint8_t>(item->PrimaryAudioStreams.Count()));
    for (int a = 0; a < item->PrimaryAudioStreams.Count(); ++a) {
      const TVscAudioStream* s = item->PrimaryAudioStreams.Item(a);
      AudioChannels = std::max<uint16_t>(AudioChannels, s->StreamAttribute.AudioPresentationType);
      const rAudioQuality q = AudioQualityOf(s->StreamCodingType, s->StreamAttribute.SamplingFrequency,
                                             s->StreamAttribute.AudioPresentationType);
      // A negative result means q ranks ahead of the best so far; on a tie the earlier stream
      // stays.
      if (CompareAudioQuality(q, BestAudioCodec) < 0) BestAudioCodec = q;
    }
  }
  return true;
}

// Tells whether the primary audio PIDs of the first play item form an unbroken run; later play
// items are not looked at. The result is also kept in isContinousAudioStreams.
bool TDscrHdPlaylistWrapper::CheckAudioPidContinuity() {
  FAudioSpan[0] = 0xFFFF;
  FAudioSpan[1] = 0;
  // A set, so that a repeated PID counts once and cannot hide a gap.
  std::set<uint16_t> pids;
  if (FPlaylist && FPlaylist->PlayItems.Count() > 0) {
    const TVscAudioStreamsCollection& audio = FPlaylist->PlayItems.Item(0)->PrimaryAudioStreams;
    for (int a = 0; a < audio.Count(); ++a) {
      const uint16_t pid = audio.Item(a)->PID;
      pids.insert(pid);
      FAudioSpan[0] = std::min(FAudioSpan[0], pid);
      FAudioSpan[1] = std::max(FAudioSpan[1], pid);
    }
  }
  bool result = true;
  // A run without gaps has as many PIDs as its span: 0x1100 to 0x1102 spans 3, so three PIDs pass,
  // but 0x1100 and 0x1102 alone do not. With no PID or just one the result is true.
  if (pids.size() > 1 && FAudioSpan[1] >= FAudioSpan[0])
    result = pids.size() == static_cast<size_t>(FAudioSpan[1] - FAudioSpan[0] + 1);
  isContinousAudioStreams = result;
  return result;
}

// Refreshes KindSet from the title or the children, then builds the text from it. CategoryOrder
// must be set before this, or the number in the text is out of date.
void TDscrHdPlaylistWrapper::UpdateKindSet() {
  if (FDummy) {
    KindSet = {};
    const EV2PlaylistKindSet carried{v2pkMainFeature, v2pkEpisode, v2pkBonus, v2pkSlideShow};
    auto carry = [&](const std::unique_ptr<TDscrHdList>& list, EV2PlaylistKind kind) {
      if (ListCount(list) == 0) return;
      KindSet.Include(kind);
      const TVscHdPlaylist* first = list->Entries(0)->Playlist();
      // Only the kinds in carried rise from the first child: if its title is a default angle of
      // the main feature, the holder becomes a multi-angle main feature without the default and
      // angle kinds. They are read from the child's title, so the child need not be updated first.
      if (first) KindSet = KindSet | (first->KindSet & carried);
    };
    carry(Angles, v2pkMultiAngles);
    carry(Parts, v2pkMultiVersions);
    carry(Versions, v2pkMultiVersions);
  } else if (FPlaylist) {
    KindSet = FPlaylist->KindSet;
  }
  const std::string name = FPlaylist ? FPlaylist->GetPlaylistName() : std::string();
  if (KindSet.Contains(v2pkAvchdClip) && name.find(".MPL") == std::string::npos) {
    KindSetToText = name;
    KindSet.Include(v2pkNoNumber);
    // Stored in the title as well, because the next call copies KindSet from there and would lose
    // it.
    if (FPlaylist) FPlaylist->KindSet.Include(v2pkNoNumber);
    return;
  }
  if (KindSet.Contains(v2pkAvchdClip)) {
    KindSetToText = name;
    return;
  }
  KindSetToText = PlaylistKindSetToText(KindSet);
  if (!FPlaylist) return;
  // Parts and episodes are numbered all, the default one too; a part by its play item, since
  // parts are made after the titles are numbered.
  if (KindSet.Contains(v2pkPart)) {
    // Counted from 1 for display: the part cut from play item 0 is shown as 1.
    KindSetToText += " " + std::to_string(PrivateOrder + 1);
    return;
  }
  const EV2PlaylistKindSet numbered{v2pkEpisode, v2pkAngle, v2pkVersion, v2pkBonus};
  // A default angle, version or bonus gets no number, while an angle with CategoryOrder 2 that is
  // not the default gets 3. A title with none of the numbered kinds shows its kind text alone.
  if ((!KindSet.Contains(v2pkDefault) || KindSet.Contains(v2pkEpisode)) && !(KindSet & numbered).Empty())
    KindSetToText += " " + std::to_string(FPlaylist->CategoryOrder + 1);
}

// The pointer is cleared after the release, so a second call cannot give back the same reference
// twice.
void TDscrHdPlaylistWrapper::FreeAllPlaylists() {
  ReleaseTitle(FPlaylist);
  FPlaylist = nullptr;
  FreeChildrenPlaylists();
}

void TDscrHdPlaylistWrapper::FreeChildrenPlaylists() {
  for (auto* list : {&Angles, &Versions, &Parts, &Merge, &Matroska}) {
    if (!*list) continue;
    // Each child gives back its titles, and those of its own children, before DeleteEntry frees
    // it, because deleting a candidate releases no title. The emptied list objects stay.
    while ((*list)->Count() > 0) {
      (*list)->Entries(0)->FreeAllPlaylists();
      (*list)->DeleteEntry(0);
    }
  }
}

// The title is let go without ReleaseTitle, so its reference count stays as it was; a caller that
// still needs the title must take the pointer first. The measured figures stay too.
void TDscrHdPlaylistWrapper::MakeHolder() {
  FDummy = true;
  FPlaylist = nullptr;
}

}  // namespace zel
