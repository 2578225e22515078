/*
 * Keeps the titles of a project, fills them from playlist files and derives their state, length
 * and size from their play items. AssignFromPlayList builds a title's sub paths, play items and
 * chapters, then updateEnabledState passes the resulting state on to the menu entries linked to
 * the title by GUID. Size and stripped length are cached and recomputed after a mark, so code that
 * changes play items has to mark them. The overviews are snapshots that stay as they are until
 * their update method runs again. Trim finally drops whatever is disabled.
 */
#include "bluray/vsc_hd_playlist.h"

#include <algorithm>
#include <set>

#include "bluray/hd_misc.h"
#include "bluray/hd_play_list.h"
#include "bluray/hd_vs_controller.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {

// Cuts after the last slash or backslash, whichever comes later: "a/b\\00001.mpls" gives
// "00001.mpls". A path without a separator comes back whole, and one that ends in a separator
// gives an empty name.
std::string FileNameOf(const std::string& path) {
  const size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// One bit per kind from bit 0 up to v2pkError. With 21 kinds this is (1 << 21) - 1 = 0x1FFFFF; the
// shift is done in 64 bits to match the set's bit type.
constexpr uint64_t kKindBits = (uint64_t{1} << (v2pkError + 1)) - 1;  // the 21 kinds

}  // namespace

// --- metadata

void TVscPlaylistMeta::Assign(const TPersistent& source) {
  // A source of another type is left to the base class, and no field here is touched.
  if (auto* src = dynamic_cast<const TVscPlaylistMeta*>(&source)) {
    Expanded = src->Expanded;
    Focused = src->Focused;
    Selected = src->Selected;
    DayLightSavingTimeFlag = src->DayLightSavingTimeFlag;
    HalfHourFlag = src->HalfHourFlag;
    PlayListCharacterSet = src->PlayListCharacterSet;
    TimeZoneSign = src->TimeZoneSign;
    TimeZoneValue = src->TimeZoneValue;
    MakerID = src->MakerID;
    MakerModelCode = src->MakerModelCode;
    RefToMenuThumbnailIndex = src->RefToMenuThumbnailIndex;
    PlaylistName = src->PlaylistName;
    RecordTimeAndDate = src->RecordTimeAndDate;
    return;
  }
  TPersistent::Assign(source);
}

// --- title

TVscHdPlaylist::TVscHdPlaylist() : GUID(TGuid::NewGuid()) {}

// Unlinks the title before its content goes. Links are found by comparing GUIDs, not pointers, so
// the GUID must still be the one the menu entries hold. The project is looked up once at the start
// and told of the size change at the end, after the lists are empty; it may be null for a title
// outside a project.
TVscHdPlaylist::~TVscHdPlaylist() {
  TVideoStructureControlerBase* project = Project();
  if (auto* c = dynamic_cast<THdVsController*>(project)) {
    for (int m = 0; m < c->Menus.Count(); ++m) {
      TVscHdActionCollection& actions = c->Menus.Item(m)->Actions;
      // Runs backwards because Delete moves the later actions down; a forward loop would skip the
      // one after each deleted action.
      for (int a = actions.Count() - 1; a >= 0; --a)
        if (actions.Item(a)->gotoGUID == GUID) actions.Delete(a);
    }
    // The intro and the top menu are members of the controller, not list entries, so they are
    // reset where a menu action is deleted.
    if (c->Intro.gotoGUID == GUID) c->Intro.Reset();
    if (c->TopMenu.gotoGUID == GUID) c->TopMenu.Reset();
  }
  // The play items release their clip files while the title is still whole.
  PlayItems.Clear();
  SubPaths.Clear();
  if (project) project->MarkSizeChanged();
}

void TVscHdPlaylist::SetGUIDText(std::string value) {
  TGuid::FromString(value, GUID);
}

// Goes from the title to its collection and on to that collection's owner. Callers must expect
// nullptr: the title may have no collection, the collection no owner, or the owner may be of
// another type.
TVideoStructureControlerBase* TVscHdPlaylist::Project() const {
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  return owner ? dynamic_cast<TVideoStructureControlerBase*>(owner) : nullptr;
}

// Computed from the play items on each call; the title stores no state of its own. Only hdcsNo
// items are counted, so a partly enabled item weighs as much as a full one: items hdcsYes and
// hdcsChilds give hdcsYes, while hdcsYes and hdcsNo give hdcsChilds.
EHDCheckState TVscHdPlaylist::GetEnabled() const {
  const int n = PlayItems.Count();
  if (n == 0) return hdcsNo;
  int no = 0;
  for (int i = 0; i < n; ++i) no += PlayItems.Item(i)->GetEnabled() == hdcsNo;
  if (no == n) return hdcsNo;
  return no == 0 ? hdcsYes : hdcsChilds;
}

// hdcsChilds describes a mix and can't be given to single items, so it leaves them alone and only
// refreshes the caches and the linked entries.
void TVscHdPlaylist::SetEnabled(EHDCheckState value) {
  if (value != hdcsChilds)
    for (int i = 0; i < PlayItems.Count(); ++i) PlayItems.Item(i)->SetEnabled(value);
  updateEnabledState();
}

void TVscHdPlaylist::updateEnabledState() {
  // Both caches depend on which items are enabled, so they are marked before the early return
  // below, which a title without play items takes.
  MarkSizeChanged();
  MarkDurationChanged();
  if (PlayItems.Count() == 0) return;
  const EHDCheckState value = GetEnabled();
  // Entries know only on or off here: a mixed title (hdcsChilds) can still be played, so its
  // entries get hdcsYes.
  const EHDCheckState target = value == hdcsNo || value == hdcsUnknown ? hdcsNo : hdcsYes;
  // The entries that lead to this title follow its state.
  if (auto* c = dynamic_cast<THdVsController*>(Project())) {
    for (int m = 0; m < c->Menus.Count(); ++m) {
      TVscHdActionCollection& actions = c->Menus.Item(m)->Actions;
      for (int a = 0; a < actions.Count(); ++a)
        if (actions.Item(a)->gotoGUID == GUID) actions.Item(a)->FEnabled = target;
    }
    if (c->Intro.gotoGUID == GUID) c->Intro.FEnabled = target;
    if (c->TopMenu.gotoGUID == GUID) c->TopMenu.FEnabled = target;
  }
}

// Counts each play item in full, disabled and repeated ones included; StrippedDuration leaves
// those out.
int64_t TVscHdPlaylist::Duration() const {
  int64_t sum = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) sum += PlayItems.Item(i)->Duration;
  return sum;
}

// Collects one segment per stretch of a clip and widens it when another enabled item overlaps or
// touches it. Items 0 to 100 and 50 to 150 of the same clip become one segment 0 to 150, so 150
// ticks count instead of 200. The result stays cached until MarkDurationChanged, which has to
// follow any change to an item's times, path or state.
int64_t TVscHdPlaylist::StrippedDuration() const {
  if (!FIsDurationChanged) return FStrippedDuration;
  struct TMicroPlayItem {
    int64_t Duration;
    uint32_t inTime, outTime;
    // Points into the play item to spare a copy of the path; valid because the items don't change
    // while the loop runs.
    const std::string* SourceLocationPath;
  };
  std::vector<TMicroPlayItem> micro;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = PlayItems.Item(i);
    if (item->GetEnabled() == hdcsNo) continue;
    bool merged = false;
    // Searches from the newest segment back and stops at the first match, so an item widens one
    // segment at most.
    for (auto m = micro.rbegin(); m != micro.rend(); ++m) {
      if (*m->SourceLocationPath != item->SourceLocationPath || m->outTime < item->inTime) continue;
      m->inTime = std::min(m->inTime, item->inTime);
      m->outTime = std::max(m->outTime, item->outTime);
      // A widened segment no longer matches a single item's Duration, so its length is
      // recalculated from the ticks; an unmerged one keeps the item's own value.
      m->Duration = TicksToMicroseconds(m->inTime, m->outTime);
      merged = true;
      break;
    }
    if (!merged) micro.push_back({item->Duration, item->inTime, item->outTime, &item->SourceLocationPath});
  }
  int64_t sum = 0;
  for (const TMicroPlayItem& m : micro) sum += m.Duration;
  FStrippedDuration = sum;
  FIsDurationChanged = false;
  return sum;
}

std::string TVscHdPlaylist::strDuration() const {
  // Shows the stripped length, not the sum of all items. The division is done in double and
  // narrowed to float last: 90000000 microseconds become 90 seconds.
  return SecondsToDurationString(static_cast<float>(static_cast<double>(StrippedDuration()) / 1000000.0));
}

int64_t TVscHdPlaylist::FileSize() const {
  // Tested before the cache, so a disabled title gives 0 at once and leaves the cached value and
  // its mark as they were.
  if (GetEnabled() == hdcsNo) return 0;
  if (!FIsSizeChanged) return FFileSize;
  std::set<std::string> seen;
  int64_t sum = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = PlayItems.Item(i);
    // The state is tested first, so a disabled item doesn't enter its path into the set, and a
    // later enabled item of the same clip still counts.
    if (item->GetEnabled() != hdcsNo && seen.insert(item->SourceLocationPath).second) sum += item->FileSize;
  }
  FFileSize = sum;
  FIsSizeChanged = false;
  return sum;
}

std::string TVscHdPlaylist::strFileSize() const {
  return BytesToSizeText(FileSize());
}

std::string TVscHdPlaylist::PlayListFileName() const {
  // The precision pads with zeros: index 7 gives "00007". The name follows the title's place in
  // the collection and changes when an earlier title is deleted.
  return Format("%.5d", {Index()});
}

void TVscHdPlaylist::IncludeSet(EV2PlaylistKindSet kinds) {
  // The mask drops bits above the last kind, so they can't get into KindSet this way.
  KindSet = KindSet | EV2PlaylistKindSet::FromBits(kinds.Bits() & kKindBits);
}

void TVscHdPlaylist::ExcludeSet(EV2PlaylistKindSet kinds) {
  KindSet = KindSet - EV2PlaylistKindSet::FromBits(kinds.Bits() & kKindBits);
}

// Partly enabled items (hdcsChilds) count as enabled here, in line with GetEnabled.
int TVscHdPlaylist::EnabledPlayItemsCount() const {
  int n = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) n += PlayItems.Item(i)->GetEnabled() != hdcsNo;
  return n;
}

namespace {

// Stops at the first play item that satisfies the test and gives false for an empty list. The
// queries that negate it, allHaveMenuItems and areStreamsSupported, are therefore true for a title
// without play items.
template <class Pred>
bool AnyItem(const TVscHdPlayItemsCollection& items, Pred pred) {
  for (int i = 0; i < items.Count(); ++i)
    if (pred(*items.Item(i))) return true;
  return false;
}

}  // namespace

bool TVscHdPlaylist::hasStreamWithPidX(uint16_t X) const {
  return AnyItem(PlayItems, [X](const TVscHdPlayItem& i) { return i.hasStreamWithPidX(X); });
}
bool TVscHdPlaylist::Is3D() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.Is3D; });
}
bool TVscHdPlaylist::hasExternalStreams() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.hasExternalStreams(); });
}
bool TVscHdPlaylist::hasExternalIgStreams() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) {
    for (int s = 0; s < i.IGStreams.Count(); ++s)
      if (i.IGStreams.Item(s)->IsExternal) return true;
    return false;
  });
}
bool TVscHdPlaylist::hasSecondaryStreams() const {
  return hasSecondaryAudioStreams() || hasSecondaryVideoStreams();
}
bool TVscHdPlaylist::hasSecondaryAudioStreams() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.SecondaryAudioStreams.Count() > 0; });
}
bool TVscHdPlaylist::hasSecondaryVideoStreams() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.SecondaryVideoStreams.Count() > 0; });
}
bool TVscHdPlaylist::hasMenuItems() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.IGStreams.Count() > 0; });
}
bool TVscHdPlaylist::allHaveMenuItems() const {
  return !AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.IGStreams.Count() == 0; });
}
bool TVscHdPlaylist::hasDivergences() const {
  return AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return i.isDivergence; });
}
bool TVscHdPlaylist::areStreamsSupported() const {
  return !AnyItem(PlayItems, [](const TVscHdPlayItem& i) { return !i.areStreamsSupported(); });
}

// Puts the play items end to end and shifts each chapter from clip time to title time. With items
// 1000 to 5000 and 2000 to 3000, the first offset is -1000 and the end 4000; the second offset is
// 2000, so its mark at 2500 lands at 4500 and the title ends at 5000. The chapters are copies, so
// the items keep their clip times.
void TVscHdPlaylist::UpdateChaptersOverview() {
  ChaptersOverview.Clear();
  int64_t end = 0;
  for (int i = 0; i < PlayItems.Count(); ++i) {
    const TVscHdPlayItem* item = PlayItems.Item(i);
    // Signed, because the offset is negative whenever an item starts later in its clip than the
    // title time reached so far.
    const int64_t offset = end - static_cast<int64_t>(item->inTime);
    for (int c = 0; c < item->Chapters.Count(); ++c) {
      TVscChapter* copy = ChaptersOverview.Add();
      copy->Assign(*item->Chapters.Item(c));
      copy->MarkTimeStamp += offset;
    }
    end = static_cast<int64_t>(item->outTime) + offset;
  }
}

namespace {

// One overview from the streams of the given kinds of every (selected) play item.
void UpdateOverview(THDProjectOwnedCollection& overview, const TVscHdPlayItemsCollection& items,
                    std::initializer_list<EStnType> kinds, bool byPID, bool onlySelectedItems) {
  overview.Clear();
  for (int i = 0; i < items.Count(); ++i) {
    TVscHdPlayItem* item = items.Item(i);
    if (onlySelectedItems && !item->Selected) continue;
    for (EStnType kind : kinds) {
      TVscStreamsCollectionBase& list = item->StreamList(kind);
      for (int s = 0; s < list.Count(); ++s) {
        TVscStreamBase* stream = list.Stream(s);
        // The new entry is added and filled first, so that it can be compared as a whole, and
        // removed again if an earlier entry already stands for the stream.
        auto* entry = static_cast<TVscOverviewStreamBase*>(overview.Add());
        entry->Assign(*stream);
        entry->ClipOwner = FileNameOf(item->SourceLocationPath);
        entry->Streams.AddStream(stream);
        entry->SetStnType(kind);
        // The bound leaves out the last entry, which is the new one itself. With byPID an equal
        // PID is enough, whatever the kind or clip; clips a.m2ts and b.m2ts sharing a PID give one
        // entry owned by "a.m2ts, b.m2ts". A clip played twice is named twice.
        for (int e = 0; e + 1 < overview.Count(); ++e) {
          auto* earlier = static_cast<TVscOverviewStreamBase*>(overview.GetItem(e));
          if ((byPID && earlier->PID == entry->PID) || PersistentEquals(earlier, entry)) {
            earlier->ClipOwner += ", " + entry->ClipOwner;
            earlier->Streams.AddStream(stream);
            // The new entry is gone after this, so the loop must end here; its clip name was
            // copied to the earlier entry beforehand.
            overview.Delete(overview.Count() - 1);
            break;
          }
        }
      }
    }
  }
}

}  // namespace

void TVscHdPlaylist::UpDateVideoStreamsCollection(bool byPID) {
  // Takes every play item, selected or not, unlike the audio and subtitle overviews, which can be
  // limited to the selection.
  UpdateOverview(VideoStreamsOverview, PlayItems, {stPrimaryVideo, stSecondaryVideo}, byPID, false);
}

void TVscHdPlaylist::UpDateAudioStreamsCollection(bool byPID, bool onlySelectedItems, bool primaryOnly) {
  if (primaryOnly)
    UpdateOverview(AudioStreamsOverview, PlayItems, {stPrimaryAudio}, byPID, onlySelectedItems);
  else
    UpdateOverview(AudioStreamsOverview, PlayItems, {stPrimaryAudio, stSecondaryAudio}, byPID,
                   onlySelectedItems);
}

void TVscHdPlaylist::UpDateSubtitleStreamCollection(bool byPID, bool onlySelectedItems, bool primaryOnly) {
  if (primaryOnly)
    UpdateOverview(PgStreamsOverview, PlayItems, {stPresentationGraphics}, byPID, onlySelectedItems);
  else
    UpdateOverview(PgStreamsOverview, PlayItems, {stPresentationGraphics, stPiP}, byPID, onlySelectedItems);
}

// Sub paths and play items are added behind those already in the title, while flags and metadata
// are overwritten. PlaylistPath has to be set early: the clip paths further down and the fallback
// name are derived from it.
void TVscHdPlaylist::AssignFromPlayList(const THdPlayList& source, TDateTime fileTime) {
  auto& src = const_cast<THdPlayList&>(source);  // the file's block accessors are not const
  const TblkAppInfoPlayList& app = src.blkAppInfoPlayList();
  AudioMixFlag = app.AudioMixFlag;
  LosslessBypassFlag = app.LosslessBypassFlag;
  PlaybackCount = app.PlaybackCount;
  PlaybackType = app.PlaybackType;
  RandomAccessFlag = app.RandomAccessFlag;
  PlaylistPath = src.PlaylistPath();
  ChapterFrequency = 0;
  isChapterForEachPlayItem = false;

  bool fromExtension = false;
  const THDblkPlayListExtensionDataCollection& ext = src.PlayListExtensionData().blkPlayListExtensionData;
  // Only the first extension entry is read; further ones are ignored.
  if (ext.Count() > 0) {
    const TblkPlayListMeta& meta = ext.Items(0)->blkPlayListMeta;
    TDateTime recorded = 0;
    try {
      // The conversion may throw, so it comes before fromExtension is set and before any metadata
      // is written. A bad date thus leaves PlaylistMeta untouched for the defaults below.
      recorded = meta.RecordTimeAndDate.toDate();
      fromExtension = true;
    } catch (const EConvertError&) {
      // A damaged date: the playlist counts as one without extension data.
    }
    if (fromExtension) {
      PlaylistMeta.PlaylistName = meta.PlayListName;
      PlaylistMeta.DayLightSavingTimeFlag = meta.blkTimeZone.DayLightSavingTimeFlag;
      PlaylistMeta.HalfHourFlag = meta.blkTimeZone.HalfHourFlag;
      PlaylistMeta.MakerID = meta.MakerID;
      PlaylistMeta.MakerModelCode = meta.MakerModelCode;
      PlaylistMeta.PlayListCharacterSet = meta.PlayListCharacterSet;
      PlaylistMeta.RecordTimeAndDate = recorded;
      PlaylistMeta.RefToMenuThumbnailIndex = meta.RefToMenuThumbnailIndex;
      PlaylistMeta.TimeZoneSign = meta.blkTimeZone.TimeZoneSign;
      PlaylistMeta.TimeZoneValue = meta.blkTimeZone.TimeZoneValue;
      if (PlaylistMeta.PlaylistName.empty())
        PlaylistMeta.PlaylistName = FormatDateTime("dddd d mmmm yyyy", recorded);
    }
  }
  if (!fromExtension) {
    PlaylistMeta.DayLightSavingTimeFlag = 0;
    PlaylistMeta.HalfHourFlag = 0;
    PlaylistMeta.MakerID = 1;
    PlaylistMeta.MakerModelCode = 1;
    PlaylistMeta.PlayListCharacterSet = 144;
    PlaylistMeta.RecordTimeAndDate = fileTime != 0 ? fileTime : Now();
    PlaylistMeta.RefToMenuThumbnailIndex = 0;
    PlaylistMeta.TimeZoneSign = 0;
    PlaylistMeta.TimeZoneValue = 1;
    // A name the title already has is kept here, whereas extension data replaces it above, even
    // with an empty one that then turns into the recording date.
    if (PlaylistMeta.PlaylistName.empty()) PlaylistMeta.PlaylistName = FileNameOf(PlaylistPath);
  }

  UOMask.Assign(app.blkUOMaskTable);
  const TblkPlayList& list = src.blkPlayList();
  for (int p = 0; p < list.SubPaths.Count(); ++p) {
    const TSubPath* from = static_cast<const TSubPath*>(list.SubPaths.GetItem(p));
    TVscSubPath* path = SubPaths.Add();
    path->SubPathType = from->SubPathType;
    for (int i = 0; i < from->SubPlayItems.Count(); ++i) {
      const auto* fi = static_cast<const TSubPlayItem*>(from->SubPlayItems.GetItem(i));
      TVscSubPlayItem* si = path->SubPlayItems.Add();
      si->Is3D = fi->Is3D;
      si->ClipCodecIdentifier = fi->ClipCodecIdentifier;
      // Keeps the low byte only, as the target field is narrower: 0x0105 becomes 5.
      si->ConnectionCondition = static_cast<uint8_t>(fi->ConnectionCondition & 0xFF);
      si->inTime = fi->InTime;
      si->outTime = fi->OutTime;
      si->SetStaticData(PlayListToClipInfPath(PlaylistPath, fi->ClipinformationFileName),
                        fi->OriginalStructurePath, m2tsClipInf, fi->FileSize);
    }
  }
  // Null when the title isn't in a titles collection; the clip paths are then simply not recorded.
  auto* titles = dynamic_cast<TVscHdPlaylistsCollection*>(Collection());
  for (int i = 0; i < list.PlayItems.Count(); ++i) {
    const TPlayItem* from = list.PlayItems.Items(i);
    TVscHdPlayItem* item = PlayItems.Add();
    const std::string clipPath = PlayListToClipInfPath(PlaylistPath, from->ClipinformationFileName);
    // A linear search keeps each path once, in the order of first use, however many items or
    // titles share the clip.
    if (titles && std::find(titles->CheckedCLPIList.begin(), titles->CheckedCLPIList.end(), clipPath) ==
                      titles->CheckedCLPIList.end())
      titles->CheckedCLPIList.push_back(clipPath);
    item->AssignFromPlayItem(*from);
    item->SetStaticData(clipPath, from->OriginalStructurePath, m2tsClipInf, from->FileSize);
    const TblkPlayListMarkCollection& marks = src.blkPlayListMarks();
    for (int m = 0; m < marks.Count(); ++m) {
      const auto* mark = static_cast<const TPlayListMark*>(marks.GetItem(m));
      // Marks refer to play items by their position in the file, counted from 0. Each item picks
      // its own out of the full list, so a mark with a position beyond the last item ends up
      // nowhere.
      if (mark->RefToPlayItemId == i)
        item->Chapters.AddChapter(i, mark->MarkTimeStamp, mark->Duration, mark->MarkType, mark->EntryESPID);
    }
  }
  // Must come after the play items are in place, since the state passed to the linked entries is
  // computed from them.
  updateEnabledState();
}

std::string TVscHdPlaylist::ToString() const {
  return "Playlist \"" + GetPlaylistName() + "\"";
}

void TVscHdPlaylist::Assign(const TPersistent& source) {
  auto* src = dynamic_cast<const TVscHdPlaylist*>(&source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  AssignFlags(*src);
  ChapterFrequency = src->ChapterFrequency;
  ChaptersOverview.Assign(src->ChaptersOverview);
  KindSet = src->KindSet;
  // The GUID is copied too, so links and lookups that match the source also match the copy.
  GUID = src->GUID;
  Hidden = src->Hidden;
  isContinuousPlay = src->isContinuousPlay;
  Order = src->Order;
  PlayItems.Assign(src->PlayItems);
  PlaylistPath = src->PlaylistPath;
  AudioMixFlag = src->AudioMixFlag;
  isChapterForEachPlayItem = src->isChapterForEachPlayItem;
  LosslessBypassFlag = src->LosslessBypassFlag;
  PlaybackCount = src->PlaybackCount;
  PlaybackType = src->PlaybackType;
  SubPaths.Assign(src->SubPaths);
  PlaylistMeta.Assign(src->PlaylistMeta);
  RandomAccessFlag = src->RandomAccessFlag;
  UOMask.Assign(src->UOMask);
  // The cached values aren't taken over; both are computed afresh from the copied items on the
  // next query.
  MarkSizeChanged();
  MarkDurationChanged();
}

// --- titles

TVscHdPlaylist* TVscHdPlaylistsCollection::Order(int index) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->Order == index) return Item(i);
  return nullptr;
}

TVscHdPlaylist* TVscHdPlaylistsCollection::FindByGUID(const TGuid& guid) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->GUID == guid) return Item(i);
  return nullptr;
}

TVideoStructureControlerBase* TVscHdPlaylistsCollection::Project() const {
  return dynamic_cast<TVideoStructureControlerBase*>(GetOwner());
}

TVscHdPlaylist* TVscHdPlaylistsCollection::AddPlayList(
    const std::string& vName, EHDCheckState vEnabled, bool vIsChapterForEachPlayItem,
    uint32_t vChapterFrequency, uint8_t vPlayBackType, uint16_t vPlaybackCount, uint8_t vLosslessByPassFlag,
    uint8_t vRandomAccesFlag, uint8_t vAudioMixFlag, uint8_t vDayLigthSavingTimeFlag, uint8_t vHalfHourFlag,
    uint16_t vMakerID, uint16_t vMakerModelCode, uint8_t vPlaylistCharacterSet,
    const std::string& vPlayListName, uint16_t vRefToMenuThumbNailIndex, uint8_t vTimeZoneSign,
    uint8_t vTimeZoneValue) {
  TVscHdPlaylist* t = Add();
  t->isChapterForEachPlayItem = vIsChapterForEachPlayItem;
  t->ChapterFrequency = vChapterFrequency;
  t->PlaybackType = vPlayBackType;
  t->PlaybackCount = vPlaybackCount;
  t->LosslessBypassFlag = vLosslessByPassFlag;
  t->RandomAccessFlag = vRandomAccesFlag;
  t->AudioMixFlag = vAudioMixFlag;
  t->SetEnabled(vEnabled);
  // Count() already includes the title just added, so the first unnamed title of an empty
  // collection becomes "Playlist 1".
  t->PlaylistMeta.PlaylistName = vName.empty() ? "Playlist " + std::to_string(Count()) : vName;
  t->PlaylistMeta.DayLightSavingTimeFlag = vDayLigthSavingTimeFlag;
  t->PlaylistMeta.HalfHourFlag = vHalfHourFlag;
  t->PlaylistMeta.MakerID = vMakerID;
  t->PlaylistMeta.MakerModelCode = vMakerModelCode;
  t->PlaylistMeta.PlayListCharacterSet = vPlaylistCharacterSet;
  t->PlaylistMeta.RefToMenuThumbnailIndex = vRefToMenuThumbNailIndex;
  t->PlaylistMeta.TimeZoneSign = vTimeZoneSign;
  t->PlaylistMeta.TimeZoneValue = vTimeZoneValue;
  t->PlaylistMeta.RecordTimeAndDate = Now();
  t->GUID = TGuid::NewGuid();
  if (TVideoStructureControlerBase* c = Project()) c->MarkSizeChanged();
  return t;
}

// One set of paths spans all titles, so a clip shared by two titles counts once. If one title has
// clips of 10 and 20 bytes and another the same 20 and a 5, the result is 35, although the titles
// report 30 and 25. Nothing is cached; each call walks all items.
int64_t TVscHdPlaylistsCollection::FileSize() const {
  const TVideoStructureControlerBase* c = Project();
  std::set<std::string> seen;
  int64_t sum = 0;
  for (int t = 0; t < Count(); ++t) {
    const TVscHdPlaylist* title = Item(t);
    // Posted before the state is tested, so progress also advances over disabled titles.
    if (c) c->PostProgress("", 17, t, Count(), 0);
    if (title->GetEnabled() == hdcsNo) continue;
    for (int i = 0; i < title->PlayItems.Count(); ++i) {
      const TVscHdPlayItem* item = title->PlayItems.Item(i);
      if (item->GetEnabled() != hdcsNo && seen.insert(item->SourceLocationPath).second) sum += item->FileSize;
    }
  }
  return sum;
}

std::string TVscHdPlaylistsCollection::strFileSize() const {
  return BytesToSizeText(FileSize());
}

// Works in two passes: first whole titles and play items, then the streams of the items that
// remain. Titles without play items go as well, because their state is hdcsNo.
void TVscHdPlaylistsCollection::Trim() {
  // Backwards, like the other deleting loops here, so that the indices still to be visited stay
  // valid.
  for (int t = Count() - 1; t >= 0; --t) {
    TVscHdPlaylist* title = Item(t);
    const EHDCheckState state = title->GetEnabled();
    if (state == hdcsNo) {
      Delete(t);
    } else if (state == hdcsChilds) {
      for (int i = title->PlayItems.Count() - 1; i >= 0; --i)
        if (title->PlayItems.Item(i)->GetEnabled() == hdcsNo) title->PlayItems.Delete(i);
    }
  }
  // Visits every remaining title, not just the mixed ones: a title can report hdcsYes while one of
  // its items is hdcsChilds.
  for (int t = 0; t < Count(); ++t) {
    TVscHdPlaylist* title = Item(t);
    for (int i = 0; i < title->PlayItems.Count(); ++i) {
      TVscHdPlayItem* item = title->PlayItems.Item(i);
      if (item->GetEnabled() != hdcsChilds) continue;
      for (int k = 0; k < TVscHdPlayItem::kStreamListCount; ++k) {
        TVscStreamsCollectionBase& list = item->StreamList(static_cast<EStnType>(k));
        for (int s = list.Count() - 1; s >= 0; --s)
          if (list.Stream(s)->GetEnabled() != hdcsYes) list.Delete(s);
      }
      item->updateEnabledState();
      // Only hdcsYes streams are left by now, so the item no longer counts as mixed.
      item->SetEnabled(hdcsYes);
    }
  }
}

void TVscHdPlaylistsCollection::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscHdPlaylistsCollection*>(&source)) {
    Expanded = src->Expanded;
    Focused = src->Focused;
    Selected = src->Selected;
    KindSet = src->KindSet;
  }
  // Runs for any source; the base class handles the items and also sources that aren't a titles
  // collection.
  TCollection::Assign(source);
}

}  // namespace zel
