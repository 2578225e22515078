/*
 * Fills and maintains the play items of a title from a playlist's play item or a clip-information
 * file, and writes them back as playlist entries. Items reach upward through Playlist() and
 * Controller(), so an item has to sit in its title's collection before calls that use shared clip
 * files or report changes have their effect there. Streams live in seven lists walked through
 * kAllKinds. Changes travel the same way up: a stream's new state marks the item's cached Enabled
 * stale, then the title's size and duration and the controller's size. Times are 45 kHz ticks;
 * durations are derived from them by UpdateDuration.
 */
#include "bluray/vsc_hd_play_item.h"

#include <algorithm>
#include <cstdlib>

#include "bluray/display_texts.h"
#include "bluray/hd_clip_information_file.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/play_item.h"
#include "bluray/stream_attribute_type.h"
#include "bluray/vsc_hd_playlist.h"

namespace zel {

namespace {

// Cuts at the last slash or backslash, whichever comes later, so paths of either style work:
// "a/b\c.x" gives "c.x". A path ending in a separator gives an empty name.
std::string FileNameOf(const std::string& path) {
  const size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The loops over all stream lists run on this table. A new kind needs an entry here as well as a
// case in StreamList, or enabling, counting, copying and searching would pass over its list.
constexpr EStnType kAllKinds[] = {
    stPrimaryVideo,   stPrimaryAudio, stPresentationGraphics, stInteractiveGraphics, stSecondaryVideo,
    stSecondaryAudio, stPiP};

}  // namespace

// One tick is 1000000 / 45000 = 200 / 9 microseconds. The difference is widened to 64 bits before
// the multiplication, which could overflow 32 bits, and the division comes last to lose less than
// one microsecond: 45000 ticks give 9000000 / 9 = 1000000.
int64_t TicksToMicroseconds(uint32_t inTime, uint32_t outTime) {
  if (outTime < inTime) return 0;
  return static_cast<int64_t>(outTime - inTime) * 200 / 9;
}

// --- play-item base

void TVscPlayItemBase::SetClipGUIDText(std::string value) {
  TGuid::FromString(value, ClipGUID);
}
void TVscPlayItemBase::SetGUIDText(std::string value) {
  TGuid::FromString(value, GUID);
}

std::string TVscPlayItemBase::GetPlayItemName() const {
  return FPlayItemName.empty() ? FileNameOf(SourceLocationPath) : FPlayItemName;
}

// nullptr while the item has no title, so callers test the result before they use it.
TVideoStructureControlerBase* TVscPlayItemBase::Controller() const {
  TVscHdPlaylist* title = Playlist();
  return title ? title->Project() : nullptr;
}

// Call it once the item is in its title: without a controller only the four fields are stored and
// ClipGUID stays as it was. The old clip has to be released before addInit's result overwrites
// ClipGUID, since that is the only handle on it.
void TVscPlayItemBase::SetStaticData(const std::string& iSrcPath, const std::string& iOriStrPath,
                                     EMovieType iSrcType, int64_t iFileSize) {
  if (TVideoStructureControlerBase* c = Controller()) {
    if (!ClipGUID.IsNull()) c->ClipFilesCollection().Release(ClipGUID, GUID);
    ClipGUID = c->ClipFilesCollection().addInit(iSrcPath, iOriStrPath, iSrcType, iFileSize, GUID)->GUID;
  }
  SourceLocationPath = iSrcPath;
  OriginalStructurePath = iOriStrPath;
  sourceType = iSrcType;
  FileSize = iFileSize;
}

// The name is looked up in the controller's clip files on each call and not kept in the item, so
// it depends on ClipGUID and on the item being in a title.
std::string TVscPlayItemBase::FileName() const {
  TVideoStructureControlerBase* c = Controller();
  TVscClipFile* clip = c ? c->ClipFilesCollection().FindByGUID(ClipGUID) : nullptr;
  return clip ? clip->FileName() : "";
}

void TVscPlayItemBase::AssignBase(const TVscPlayItemBase& source) {
  AssignFlags(source);
  ClipGUID = source.ClipGUID;
  ConnectionCondition = source.ConnectionCondition;
  FileSize = source.FileSize;
  GUID = source.GUID;
  inTime = source.inTime;
  outTime = source.outTime;
  Is3D = source.Is3D;
  OriginalStructurePath = source.OriginalStructurePath;
  SourceLocationPath = source.SourceLocationPath;
  sourceType = source.sourceType;
  // Copied as the raw field and not through GetPlayItemName, so an item without a name of its own
  // stays that way and goes on showing the file name of its SourceLocationPath.
  FPlayItemName = source.FPlayItemName;
}

// Controller() calls the pure virtual Playlist(), which can no longer be dispatched to the derived
// class once the base destructor runs. That is why the derived destructors make this call.
void TVscPlayItemBase::ReleaseClipFile() {
  if (ClipGUID.IsNull()) return;
  if (TVideoStructureControlerBase* c = Controller()) c->ClipFilesCollection().Release(ClipGUID, GUID);
}

// --- chapters

float TVscChapter::MarkTimeInSeconds() const {
  // Marks in an overview already count from the title's start, so no in time is subtracted. The
  // collection's type tells the two meanings of MarkTimeStamp apart.
  if (dynamic_cast<const TVscChaptersOverviewCollection*>(Collection()))
    return static_cast<float>(static_cast<double>(MarkTimeStamp * 200 / 9) / 1000000.0);
  // Marks of a play item are on the clip's own time line: with inTime 45000 a mark at 90000 lies
  // 45000 ticks in, which is 1.0 second.
  if (Collection())
    if (auto* item = dynamic_cast<const TVscHdPlayItem*>(Collection()->GetOwner()))
      return static_cast<float>(static_cast<double>((MarkTimeStamp - item->inTime) * 200 / 9) / 1000000.0);
  return -1;
}

std::string TVscChapter::MarkAsStrTime() const {
  return SecondsToDurationString(MarkTimeInSeconds());
}

// Asks the owner for its present index instead of storing one, so the answer follows when play
// items are moved or deleted.
int TVscChapter::RefToPlayItemId() const {
  if (Collection() && !dynamic_cast<const TVscChaptersOverviewCollection*>(Collection()))
    if (auto* item = dynamic_cast<const TVscHdPlayItem*>(Collection()->GetOwner())) return item->Index();
  return -1;
}

std::string TVscChapter::ToString() const {
  if (dynamic_cast<const TVscChaptersOverviewCollection*>(Collection()))
    return "chapter " + std::to_string(Index()) + " starting at " + MarkAsStrTime();
  std::string owner;
  if (Collection())
    if (auto* item = dynamic_cast<const TVscHdPlayItem*>(Collection()->GetOwner())) owner = item->ToString();
  return "chapter " + std::to_string(Index()) + " in " + owner;
}

// Takes only another chapter; other classes go to the base. The collection the chapter sits in is
// not touched, so the copied time stamp is read relative to the new owner.
void TVscChapter::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscChapter*>(&source)) {
    AssignFlags(*src);
    Duration = src->Duration;
    EntryESPID = src->EntryESPID;
    isChapterForPlayItem = src->isChapterForPlayItem;
    MarkTimeStamp = src->MarkTimeStamp;
    MarkType = src->MarkType;
    return;
  }
  TPersistent::Assign(source);
}

TVscChapter* TVscChaptersCollection::AddChapter(int vRefToPlayItem, int64_t vMarkTimeStamp, int64_t vDuration,
                                                uint8_t vMarkType, uint16_t vEntryESPID) {
  int at = 0;
  // Searches from the end for the last smaller time stamp, which suits chapters that arrive in
  // order. A new chapter goes before those with an equal stamp: 200 added to 100, 200, 300 gets
  // index 1. The list must already be sorted for the result to be sorted.
  for (int i = Count() - 1; i >= 0; --i)
    if (Item(i)->MarkTimeStamp < vMarkTimeStamp) {
      at = i + 1;
      break;
    }
  auto* c = static_cast<TVscChapter*>(Insert(at));
  c->MarkTimeStamp = vMarkTimeStamp;
  c->Duration = vDuration;
  c->MarkType = vMarkType;
  c->EntryESPID = vEntryESPID;
  return c;
}

// --- play item

TVscHdPlayItem::~TVscHdPlayItem() {
  // Has to happen here, while Playlist() still resolves to this class.
  ReleaseClipFile();
}

// The one place that maps a kind to its member list. The switch has no default; a value outside
// the enum falls through to ZEL_WRONG_CASE.
TVscStreamsCollectionBase& TVscHdPlayItem::StreamList(EStnType kind) {
  switch (kind) {
    case stPrimaryVideo:
      return PrimaryVideoStreams;
    case stPrimaryAudio:
      return PrimaryAudioStreams;
    case stPresentationGraphics:
      return PGStreams;
    case stInteractiveGraphics:
      return IGStreams;
    case stSecondaryVideo:
      return SecondaryVideoStreams;
    case stSecondaryAudio:
      return SecondaryAudioStreams;
    case stPiP:
      return PiPStreams;
  }
  ZEL_WRONG_CASE();
}

const TVscStreamsCollectionBase& TVscHdPlayItem::StreamList(EStnType kind) const {
  // The cast only reuses the switch above; nothing is written, and the caller gets the list back
  // as const.
  return const_cast<TVscHdPlayItem*>(this)->StreamList(kind);
}

TVscHdPlaylist* TVscHdPlayItem::Playlist() const {
  return Collection() ? dynamic_cast<TVscHdPlaylist*>(Collection()->GetOwner()) : nullptr;
}

// Recomputes only when updateEnabledState has marked the cache stale, which is why the cached
// fields are mutable. Empty lists have no vote. With three filled lists, three yes give hdcsYes,
// three no give hdcsNo, and two yes with one no give hdcsChilds. An item without streams counts as
// hdcsYes.
EHDCheckState TVscHdPlayItem::GetEnabled() const {
  if (!FIsCheckStateChanged) return FEnabled;
  FIsCheckStateChanged = false;
  int lists = 0, no = 0, yes = 0;
  for (EStnType k : kAllKinds) {
    const TVscStreamsCollectionBase& list = StreamList(k);
    if (list.Count() == 0) continue;
    ++lists;
    // A list that is itself mixed adds to neither counter, so neither total can reach the number
    // of lists and the item becomes hdcsChilds.
    const EHDCheckState s = list.GetEnabled();
    no += s == hdcsNo;
    yes += s == hdcsYes;
  }
  if (lists == 0 || yes == lists)
    FEnabled = hdcsYes;
  else if (no == lists)
    FEnabled = hdcsNo;
  else
    FEnabled = hdcsChilds;
  return FEnabled;
}

void TVscHdPlayItem::SetEnabled(EHDCheckState value) {
  // hdcsChilds only describes a mixture and cannot be handed down to streams, so it is ignored, as
  // is the value already in force.
  if (value == GetEnabled() || value == hdcsChilds) return;
  // Streams report back through updateEnabledState while they are being written. The flag keeps
  // each of those reports from going on to the title.
  FInSetEnabled = true;
  for (EStnType k : kAllKinds) StreamList(k).SetEnabled(value);
  FInSetEnabled = false;
  // Must follow the loop: the streams' reports set FIsCheckStateChanged again, and clearing it
  // earlier would leave the cache marked stale.
  FEnabled = value;
  FIsCheckStateChanged = false;
  MarkChanged();
  if (TVscHdPlaylist* title = Playlist()) title->updateEnabledState();
}

// Only marks the cache as stale; the new state is worked out at the next GetEnabled.
void TVscHdPlayItem::updateEnabledState() {
  FIsCheckStateChanged = true;
  MarkChanged();
  if (FInSetEnabled) return;  // SetEnabled tells the title once at its end
  if (TVscHdPlaylist* title = Playlist()) title->updateEnabledState();
}

// Sets marks only and computes nothing, so it is cheap to call repeatedly. An item outside a title
// marks just itself.
void TVscHdPlayItem::MarkChanged() {
  isFileSizeChanged = true;
  if (TVscHdPlaylist* title = Playlist()) {
    title->MarkSizeChanged();
    title->MarkDurationChanged();
  }
  if (TVideoStructureControlerBase* c = Controller()) c->MarkSizeChanged();
}

// An item without streams passes, as no list objects.
bool TVscHdPlayItem::areStreamsSupported() const {
  for (EStnType k : kAllKinds)
    if (!StreamList(k).areStreamsSupported()) return false;
  return true;
}

bool TVscHdPlayItem::hasExternalStreams() const {
  for (EStnType k : kAllKinds)
    for (int i = 0; i < StreamList(k).Count(); ++i)
      if (StreamList(k).Stream(i)->IsExternal) return true;
  return false;
}

bool TVscHdPlayItem::hasStreamWithPidX(uint16_t X) const {
  for (EStnType k : kAllKinds)
    if (StreamList(k).hasStreamWithPid(X)) return true;
  return false;
}

int TVscHdPlayItem::EnabledStreamsCount() const {
  int n = 0;
  for (EStnType k : kAllKinds) n += StreamList(k).EnabledStreamsCount();
  return n;
}

int TVscHdPlayItem::streamCount() const {
  int n = 0;
  for (EStnType k : kAllKinds) n += StreamList(k).Count();
  return n;
}

std::string TVscHdPlayItem::strFileSize() const {
  return BytesToSizeText(FileSize);
}

void TVscHdPlayItem::AddMissingStreamsFromPlayItem(const TVscHdPlayItem& srcPlayItem,
                                                   bool IsAddExternalStreams) {
  for (EStnType k : kAllKinds) {
    const TVscStreamsCollectionBase& from = srcPlayItem.StreamList(k);
    for (int i = 0; i < from.Count(); ++i) {
      const TVscStreamBase* s = from.Stream(i);
      // The PID is looked up in all seven lists of this item, not just the one of kind k, so a
      // stream already held under another kind is not added again. The lists grow during the loop,
      // and later checks see the streams added before.
      if (hasStreamWithPidX(s->PID) || (s->IsExternal && !IsAddExternalStreams)) continue;
      StreamList(k).Add()->Assign(*s);
    }
  }
  // Called once after the loop, because the new streams can change the combined state.
  updateEnabledState();
}

void TVscHdPlayItem::SortStreams() {
  for (EStnType k : kAllKinds) StreamList(k).SortStreams();
}

// Finds the smallest distance in either direction, however large it is. The strict comparison
// keeps the earlier index on a tie: with chapters at 100 and 200 and time 150, the one at 100
// goes.
uint16_t TVscHdPlayItem::RemoveChapter(int64_t time) {
  if (Chapters.Count() == 0) return 50;
  int best = 0;
  for (int i = 1; i < Chapters.Count(); ++i)
    if (std::llabs(Chapters.Item(i)->MarkTimeStamp - time) <
        std::llabs(Chapters.Item(best)->MarkTimeStamp - time))
      best = i;
  Chapters.Delete(best);
  return 0;
}

// Passes over neighbours until nothing moves. Only a strictly smaller stamp is moved forward, so
// equal ones keep their order and the loop ends. Stamps 300, 100, 300 become 100, 300, 300 and
// then 100, 300.
uint16_t TVscHdPlayItem::SortAndTrimChapters() {
  for (bool moved = true; moved;) {
    moved = false;
    for (int i = 0; i + 1 < Chapters.Count(); ++i)
      if (Chapters.Item(i + 1)->MarkTimeStamp < Chapters.Item(i)->MarkTimeStamp) {
        Chapters.Move(i, i + 1);
        moved = true;
      }
  }
  // Two chapters at one time stamp mark the same place: the first stays.
  for (int i = Chapters.Count() - 1; i > 0; --i)
    if (Chapters.Item(i)->MarkTimeStamp == Chapters.Item(i - 1)->MarkTimeStamp) Chapters.Delete(i);
  return 0;
}

// Has to be called after each change of inTime or outTime, as the three duration fields are stored
// and do not follow by themselves. An out time below the in time gives 0 in all of them.
void TVscHdPlayItem::UpdateDuration() {
  Duration = TicksToMicroseconds(inTime, outTime);
  DurationInSeconds = static_cast<float>(static_cast<double>(Duration) / 1000000.0);
  strDuration = SecondsToDurationString(DurationInSeconds);
  MarkChanged();
}

namespace {

// One stream of the model from an entry of the file's stream table.
void AddStreamFromPair(TVscStreamsCollectionBase& list, const TStreamInfoPair& pair, EStreamKind kind) {
  auto* s = static_cast<TVscStreamBase*>(list.Add());
  s->PID = pair.GetStreamPID();
  s->StreamCodingType = pair.StreamAttribute.StreamCodingType;
  // Entry types 2 and 3 mark the stream as external; AddEntries later leaves such streams out of
  // the written table.
  s->IsExternal = pair.StreamEntry.seType == 2 || pair.StreamEntry.seType == 3;
  s->StreamKind = kind;
  const TStreamAttributeType* def = pair.StreamAttribute.StreamAttributeDefinition.get();
  TStreamAttributeType* attr = s->Attribute();
  // The attributes are copied only when both sides are exactly the same class. Otherwise the
  // stream keeps the attributes it was created with.
  if (def && attr && &def->ClassInfo() == &attr->ClassInfo()) attr->Assign(*def);
  // Fills in a missing aspect ratio from the video format: formats 1 to 3 give 2, formats 4 to 7
  // give 3. A ratio that is already set is kept, and other formats leave it at 0.
  if (auto* v = dynamic_cast<TStreamAttributeVideo*>(attr); v && v->AspectRatio == 0) {
    if (v->VideoFormat >= 1 && v->VideoFormat <= 3)
      v->AspectRatio = 2;
    else if (v->VideoFormat >= 4 && v->VideoFormat <= 7)
      v->AspectRatio = 3;
  }
}

void AddStreamsFromPairs(TVscStreamsCollectionBase& list, const THDStreamInfoPairCollection& pairs,
                         EStreamKind kind) {
  for (int i = 0; i < pairs.Count(); ++i) AddStreamFromPair(list, *pairs.Items(i), kind);
}

}  // namespace

void TVscHdPlayItem::AssignFromPlayItem(const TPlayItem& src) {
  inTime = src.InTime;
  outTime = src.OutTime;
  // Keeps the low eight bits, the width of the field here: 0x0105 would become 5.
  ConnectionCondition = static_cast<uint8_t>(src.ConnectionCondition & 0xFF);
  stillMode = src.StillMode;
  StillTime = src.StillTime;
  Is3D = src.Is3D;
  UpdateDuration();
  // Angles here and streams below are appended to what the item already holds, so the item should
  // start out empty; a second call would list them twice.
  for (int i = 0; i < src.AngleCollection.Count(); ++i) {
    const THDAngle* a = src.AngleCollection.Items(i);
    Angles.AddAngle(a->ClipinformationFileName, a->ClipCodecIdentifier, a->RefToSTCID);
  }
  Angles.isDifferentAudios = src.AngleCollection.isDifferentAudios;
  Angles.isSeamlessAngleChange = src.AngleCollection.isSeamlessAngleChange;
  UOMask.Assign(src.blkUOMaskTable);
  const TblkSTNTable& stn = src.blkSTNTable;
  AddStreamsFromPairs(PrimaryVideoStreams, stn.PrimaryVideoStreamEntries, skMain);
  AddStreamsFromPairs(PrimaryAudioStreams, stn.PrimaryAudioStreamEntries, skMain);
  AddStreamsFromPairs(PGStreams, stn.PGStreamEntries, skMain);
  AddStreamsFromPairs(IGStreams, stn.IGStreamEntries, skMain);
  AddStreamsFromPairs(PiPStreams, stn.PiPPGTextSTStreamEntry, skBonus);
  AddStreamsFromPairs(SecondaryAudioStreams, stn.SecondaryAudioStreamEntry, skBonus);
  AddStreamsFromPairs(SecondaryVideoStreams, stn.SecondaryVideoStreamEntry, skBonus);
  // Needed after the streams are in, so that Enabled is worked out from the new lists.
  updateEnabledState();
}

void TVscHdPlayItem::AssignFromClipInfo(const THdClipInformationFile& clip, uint32_t vInTime,
                                        uint32_t vOutTime) {
  auto& c = const_cast<THdClipInformationFile&>(clip);  // the file's block accessors are not const
  const TblkProgramInfo& program = c.blkProgramInfo();
  for (int i = 0; i < program.Count(); ++i) {
    const TblkStreamCodingInfo* info = program.Items(i);
    TVscStreamsCollectionBase* list = nullptr;
    // The coding type alone decides the list, and video and audio first go to the primary lists.
    // Types of unknown kind get no list and are skipped.
    switch (StreamAttributeKindOf(info->StreamCodingType)) {
      case TStreamAttributeKind::sakVideo:
        list = &PrimaryVideoStreams;
        break;
      case TStreamAttributeKind::sakAudio:
        list = &PrimaryAudioStreams;
        break;
      case TStreamAttributeKind::sakOverlayBitmap:
        list = &PGStreams;
        break;
      case TStreamAttributeKind::sakMenu:
        list = &IGStreams;
        break;
      case TStreamAttributeKind::sakUnknown:
        break;
    }
    if (!list) continue;
    auto* s = static_cast<TVscStreamBase*>(list->Add());
    s->PID = info->StreamPID;
    s->StreamCodingType = info->StreamCodingType;
    const TStreamAttributeType* def = info->blkStreamCodingType.get();
    if (TStreamAttributeType* attr = s->Attribute(); def && attr && &def->ClassInfo() == &attr->ClassInfo())
      attr->Assign(*def);
  }
  ConnectionCondition = c.blkClipInfo().IsCC5 ? 5 : 1;
  clipStreamType = c.blkClipInfo().ClipstreamType;
  TSRecordingRate = c.blkClipInfo().TSRecordingRate;
  const TblkSequenceInfo& seq = c.blkSequenceInfo();
  const TSTCSequence* first = seq.Count() > 0 ? seq.Items(0) : nullptr;
  // A time of 0 means that the caller gave none. In 0 and out 90000 take the start from the first
  // sequence but keep 90000 as the end; without a sequence the 0 stays.
  inTime = vInTime != 0 || !first ? vInTime : first->PresentationStartTime;
  outTime = vOutTime != 0 || !first ? vOutTime : first->PresentationEndTime;
  UpdateDuration();

  // The best primary video stays primary; the others play as secondary video.
  if (PrimaryVideoStreams.Count() >= 2) {
    // Quality 255 ranks below every other value, so such a stream stays primary only when no other
    // stream has a better one.
    auto rank = [](const TVscVideoStream* v) {
      const uint8_t q = v->StreamAttribute.VideoQuality();
      return q == 255 ? -1 : static_cast<int>(q);
    };
    int best = -1;
    for (int i = 0; i < PrimaryVideoStreams.Count(); ++i)
      best = std::max(best, rank(PrimaryVideoStreams.Item(i)));
    // Streams that share the best rank all stay primary: qualities 4, 255, 4 rank as 4, -1, 4 and
    // only the second moves. After a deletion the next stream has slid into index i, so i advances
    // only when nothing was removed. The copy must be made before the delete.
    for (int i = 0; i < PrimaryVideoStreams.Count();) {
      if (rank(PrimaryVideoStreams.Item(i)) < best) {
        SecondaryVideoStreams.Add()->Assign(*PrimaryVideoStreams.Item(i));
        PrimaryVideoStreams.Delete(i);
      } else {
        ++i;
      }
    }
  }
  updateEnabledState();
}

std::string TVscHdPlayItem::ToString() const {
  std::string owner;
  if (TVscHdPlaylist* title = Playlist()) owner = title->ToString();
  return "Playitem \"" + FileNameOf(SourceLocationPath) + "\" in " + owner;
}

// Accepts another play item of the model, copied in full, or a playlist file's play item, which is
// converted; other classes go to the base.
void TVscHdPlayItem::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscHdPlayItem*>(&source)) {
    AssignBase(*src);
    Angles.Assign(src->Angles);
    Chapters.Assign(src->Chapters);
    clipStreamType = src->clipStreamType;
    Duration = src->Duration;
    DurationInSeconds = src->DurationInSeconds;
    strDuration = src->strDuration;
    TSRecordingRate = src->TSRecordingRate;
    stillMode = src->stillMode;
    StillTime = src->StillTime;
    isDivergence = src->isDivergence;
    ErrorStatus = src->ErrorStatus;
    for (EStnType k : kAllKinds) StreamList(k).Assign(src->StreamList(k));
    UOMask.Assign(src->UOMask);
    // Comes after the lists are copied, so that state changes reported during the copying cannot
    // outlast it. GetEnabled also refreshes the source's cache, so the flag copied next is already
    // cleared.
    FEnabled = src->GetEnabled();
    FIsCheckStateChanged = src->FIsCheckStateChanged;
    MarkChanged();
    return;
  }
  if (auto* src = dynamic_cast<const TPlayItem*>(&source)) {
    AssignFromPlayItem(*src);
    return;
  }
  TPersistent::Assign(source);
}

namespace {

void AddEntries(THDStreamInfoPairCollection& pairs, const TVscStreamsCollectionBase& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const TVscStreamBase* s = list.Stream(i);
    // Disabled streams are dropped here, which is how a deselection takes effect in the written
    // playlist. External ones are left out because the entry type used below refers to a PID of
    // the main clip.
    if (s->GetEnabled() == hdcsNo || s->IsExternal) continue;
    TStreamInfoPair* pair = static_cast<TStreamInfoPair*>(pairs.TCollection::Add());
    // Must come before the cast below, which takes the definition to be of type one without a
    // check.
    pair->StreamEntry.SetType(1);
    static_cast<TStreamEntryTypeOne*>(pair->StreamEntry.StreamEntryDefinition.get())
        ->RefToStreamPIDOfMainClip = s->PID;
    // Set before the definition is fetched, so that the class comparison below sees the definition
    // belonging to this coding type.
    pair->StreamAttribute.SetCodingType(s->StreamCodingType);
    TStreamAttributeType* def = pair->StreamAttribute.StreamAttributeDefinition.get();
    const TStreamAttributeType* attr = s->Attribute();
    if (def && attr && &def->ClassInfo() == &attr->ClassInfo()) def->Assign(*attr);
  }
}

}  // namespace

// The opposite direction of AssignFromPlayItem: fills a playlist file's play item from the model.
// Chapters are not part of it.
void TVscHdPlayItem::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TPlayItem*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  d->blkUOMaskTable.Assign(UOMask);
  d->Is3D = Is3D;
  // Resolved through the title's controller, so an item outside a title writes an empty name.
  d->ClipinformationFileName = FileName();
  d->ClipCodecIdentifier = "M2TS";
  d->ConnectionCondition = ConnectionCondition;
  d->RefToSTCID = 0;
  d->InTime = inTime;
  d->OutTime = outTime;
  d->PlayItemRandomAccesFlag = 0;
  d->SourceClipInfPath = SourceLocationPath;
  d->OriginalStructurePath = OriginalStructurePath;
  d->StillMode = stillMode;
  d->StillTime = StillTime;
  // The target may have been filled before; without this and the clearing of the stream tables
  // below, its old entries would stay in front of the new ones.
  d->AngleCollection.Clear();
  for (int i = 0; i < Angles.Count(); ++i) {
    const TVscAngle* a = Angles.Item(i);
    d->AngleCollection.AddAngle(a->ClipinformationFileName, a->ClipCodecIdentifier, a->RefToSTCID);
  }
  d->AngleCollection.isDifferentAudios = Angles.isDifferentAudios;
  d->AngleCollection.isSeamlessAngleChange = Angles.isSeamlessAngleChange;
  TblkSTNTable& stn = d->blkSTNTable;
  // The elements of a braced range must all have one type, hence the casts on the last two.
  for (THDStreamInfoPairCollection* c :
       {&stn.PrimaryVideoStreamEntries, &stn.PrimaryAudioStreamEntries, &stn.PGStreamEntries,
        &stn.PiPPGTextSTStreamEntry, &stn.IGStreamEntries,
        static_cast<THDStreamInfoPairCollection*>(&stn.SecondaryVideoStreamEntry),
        static_cast<THDStreamInfoPairCollection*>(&stn.SecondaryAudioStreamEntry)})
    c->Clear();
  AddEntries(stn.PrimaryVideoStreamEntries, PrimaryVideoStreams);
  AddEntries(stn.PrimaryAudioStreamEntries, PrimaryAudioStreams);
  AddEntries(stn.PGStreamEntries, PGStreams);
  AddEntries(stn.PiPPGTextSTStreamEntry, PiPStreams);
  AddEntries(stn.IGStreamEntries, IGStreams);
  AddEntries(stn.SecondaryVideoStreamEntry, SecondaryVideoStreams);
  AddEntries(stn.SecondaryAudioStreamEntry, SecondaryAudioStreams);
}

// --- collections and sub paths

TVscHdPlaylist* TVscHdPlayItemsCollection::Playlist() const {
  return dynamic_cast<TVscHdPlaylist*>(GetOwner());
}

// Reacts the same way to each notification, without looking at the item or the action. Add
// triggers it before the new item has its values, so AddPlayItem relies on UpdateDuration to mark
// the title again.
void TVscHdPlayItemsCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  if (TVscHdPlaylist* title = Playlist()) {
    title->MarkSizeChanged();
    title->MarkDurationChanged();
    if (TVideoStructureControlerBase* c = title->Project()) c->MarkSizeChanged();
  }
}

TVscHdPlayItem* TVscHdPlayItemsCollection::AddPlayItem(const std::string& vSourceLocationPath,
                                                       uint32_t vInTime, uint32_t vOutTime,
                                                       uint8_t vConnectionCondition, uint8_t vStillMode,
                                                       uint16_t vStillTime) {
  // The item joins the collection first, because SetStaticData finds the controller through it. It
  // stays there when loading fails, so callers have to look at ErrorStatus.
  TVscHdPlayItem* item = Add();
  item->ErrorStatus = 0;
  TVscHdPlaylist* title = Playlist();
  TVideoStructureControlerBase* c = title ? title->Project() : nullptr;
  IHdClipInfoLoader* loader = c ? c->ClipInfoLoader() : nullptr;
  THdClipInformationFile clip;
  // Without a structure to read from, the clip counts as missing.
  const uint16_t status = loader ? loader->LoadClipInfo(vSourceLocationPath, clip) : 6;
  item->ErrorStatus = status;
  // Sets the size without marking anything as changed; both branches below reach MarkChanged
  // through UpdateDuration, by which time the new size is in place.
  item->SetStaticData(vSourceLocationPath, "", m2tsClipInf,
                      loader ? loader->StreamFileSize(vSourceLocationPath) : 0);
  // These three results fill the item from the clip. With other results the given times are used
  // as they are, so a 0 is not replaced by a sequence time and there are no streams.
  if (status == 0 || status == 63 || status == 64) {
    item->AssignFromClipInfo(clip, vInTime, vOutTime);
  } else {
    item->inTime = vInTime;
    item->outTime = vOutTime;
    item->UpdateDuration();
  }
  item->stillMode = vStillMode;
  item->StillTime = vStillTime;
  const IHd3DQuery* query = c ? c->Get3DQuery() : nullptr;
  // The query's answer takes precedence over the clip's own, which is used only when there is no
  // query.
  item->Is3D = query ? query->IsClip3D(vSourceLocationPath) : clip.Is3D();
  return item;
}

// Climbs two levels: the collection's owner is the sub path, and that path's collection belongs to
// the title. A gap at either level gives nullptr.
TVscHdPlaylist* TVscSubPlayItem::Playlist() const {
  auto* path = Collection() ? dynamic_cast<TVscSubPath*>(Collection()->GetOwner()) : nullptr;
  return path ? path->Playlist() : nullptr;
}

void TVscSubPlayItem::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscSubPlayItem*>(&source)) {
    AssignBase(*src);
    ClipCodecIdentifier = src->ClipCodecIdentifier;
    return;
  }
  TPersistent::Assign(source);
}

TVscHdPlaylist* TVscSubPath::Playlist() const {
  return Collection() ? dynamic_cast<TVscHdPlaylist*>(Collection()->GetOwner()) : nullptr;
}

// Replaces the type and the sub play items from another sub path; other classes go to the base.
void TVscSubPath::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscSubPath*>(&source)) {
    AssignFlags(*src);
    SubPathType = src->SubPathType;
    SubPlayItems.Assign(src->SubPlayItems);
    return;
  }
  TPersistent::Assign(source);
}

}  // namespace zel
