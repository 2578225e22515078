/*
 * Keeps the enabled state of play-item streams and sums it up for the collections and title
 * overview entries that group them. A change made on a group is handed down to its single streams,
 * and a stream whose value differs tells its play item to recompute. Overview entries hold
 * borrowed pointers to the play items' streams, while their PID, coding type and attributes are
 * copies taken by Assign. Assign from a stream attaches no reference, so AddStream on the entry's
 * Streams is a separate step. The user-operation mask and the angles share no state with the
 * streams.
 */
#include "bluray/vsc_stream.h"

#include <vector>

#include "bluray/blk_uo_mask_table.h"
#include "bluray/display_texts.h"
#include "bluray/stream_attribute_type.h"
#include "bluray/vsc_hd_play_item.h"

namespace zel {

namespace {

// Every flag of one mask to the same-named flag of another (the file's mask table has the
// same names).
void CopyFlagsByName(const TPersistent& src, TPersistent& dest) {
  for (const TPropInfo& prop : src.ClassInfo().Properties()) {
    // rfind with start 0 can match only at the front, so this is a prefix test; published
    // properties that are not flags are left out of the copy.
    if (prop.Name().rfind("uo", 0) != 0) continue;
    const TPropInfo* target = dest.ClassInfo().FindProperty(prop.Name());
    // A flag that the destination lacks or publishes read-only is skipped without an error, and
    // destination flags without a source counterpart keep their value.
    if (target && !target->IsReadOnly()) SetOrdProp(dest, *target, GetOrdProp(src, prop));
  }
}

// A state shared by all members: hdcsYes / hdcsNo when all are, hdcsChilds when they differ,
// empty when there are none.
template <class Each>
EHDCheckState CombinedState(int count, Each stateOf, EHDCheckState whenEmpty) {
  // Must come first: with a count of 0 the test no == count below would hold and whenEmpty would
  // never be used.
  if (count == 0) return whenEmpty;
  int no = 0;
  int yes = 0;
  for (int i = 0; i < count; ++i) {
    const EHDCheckState s = stateOf(i);
    if (s == hdcsNo)
      ++no;
    else if (s == hdcsYes)
      ++yes;
  }
  // Only hdcsNo members decide the result. Of three members, three hdcsNo give hdcsNo, none gives
  // hdcsYes, and one gives hdcsChilds, because 1 is neither 3 nor 0.
  if (no == count) return hdcsNo;
  if (no == 0) return hdcsYes;
  return hdcsChilds;
}

}  // namespace

// --- streams

void TVscStreamBase::SetEnabled(EHDCheckState value) {
  // An unchanged value stops here, which spares the play item a recompute. The new value is stored
  // before updateEnabledState runs, so a recompute that reads this stream sees it.
  if (value == FEnabled) return;
  FEnabled = value;
  if (TVscHdPlayItem* item = PlayItem()) item->updateEnabledState();
}

TVscHdPlayItem* TVscStreamBase::PlayItem() const {
  // The play item is found through the collection's owner, so a stream outside a collection, or in
  // one owned by something else, yields nullptr and SetEnabled then only stores the value.
  return Collection() ? dynamic_cast<TVscHdPlayItem*>(Collection()->GetOwner()) : nullptr;
}

bool TVscStreamBase::isStreamsSupported() const {
  // One stream with a code outside this list is enough to make areStreamsSupported false for its
  // whole collection.
  switch (StreamCodingType) {
    case 27:   // H.264
    case 128:  // LPCM
    case 129:  // AC-3
    case 144:  // presentation graphics
    case 145:  // interactive graphics
      return true;
    default:
      return false;
  }
}

std::string TVscStreamBase::StreamCodingTypeToString() const {
  return StreamCodingTypeText(StreamCodingType);
}

std::string TVscStreamBase::ToString() const {
  std::string owner;
  // Stream and collection texts are chained: a video stream with PID 4113 reads "Video stream 4113
  // in Video streams in " followed by the collection's owner text. Without a suitable collection
  // the text ends after "in ".
  if (auto* c = dynamic_cast<const THDProjectOwnedCollection*>(Collection())) owner = c->ToString();
  return KindText() + std::to_string(PID) + " in " + owner;
}

void TVscStreamBase::Assign(const TPersistent& source) {
  auto* src = dynamic_cast<const TVscStreamBase*>(&source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  // Written to the field and not through SetEnabled, so an assignment does not make the play item
  // recompute its state.
  FEnabled = src->FEnabled;
  ErrorStatus = src->ErrorStatus;
  ExternalPath = src->ExternalPath;
  IsExternal = src->IsExternal;
  PID = src->PID;
  StreamCodingType = src->StreamCodingType;
  StreamKind = src->StreamKind;
  Focused = src->Focused;
  Selected = src->Selected;
  // The attribute only between streams of one kind; the base fields are copied first.
  if (&src->ClassInfo() != &ClassInfo()) RaiseVscAssignError(source, *this);
  // The class check above guarantees that the source has an attribute object of the same type
  // whenever this stream has one, which is why its pointer is not tested.
  if (TStreamAttributeType* a = Attribute()) a->Assign(*src->Attribute());
}

void TVscStreamBase::AssignTo(TPersistent& dest) const {
  // A stream cannot be pushed into another object. Types that accept one, such as the overview
  // entries, read it in their own Assign.
  RaiseVscAssignError(*this, dest);
}

// --- collection base

EHDCheckState TVscStreamsCollectionBase::GetEnabled() const {
  return CombinedState(
      Count(), [this](int i) { return Stream(i)->GetEnabled(); }, hdcsNo);
}

void TVscStreamsCollectionBase::SetEnabled(EHDCheckState value) {
  // hdcsChilds describes a mixture and is no value a group can hand down. With any other value,
  // each stream that really changes triggers its own recompute, so three changed streams of one
  // play item cause three.
  if (value == hdcsChilds) return;
  for (int i = 0; i < Count(); ++i) Stream(i)->SetEnabled(value);
}

int TVscStreamsCollectionBase::EnabledStreamsCount() const {
  int n = 0;
  // The comparison adds 1 or 0; only hdcsYes counts, so a stream in state hdcsChilds is left out.
  for (int i = 0; i < Count(); ++i) n += Stream(i)->GetEnabled() == hdcsYes;
  return n;
}

bool TVscStreamsCollectionBase::areStreamsSupported() const {
  for (int i = 0; i < Count(); ++i)
    if (!Stream(i)->isStreamsSupported()) return false;
  // An empty collection also ends here and counts as supported.
  return true;
}

bool TVscStreamsCollectionBase::hasStreamWithPid(uint16_t pid) const {
  for (int i = 0; i < Count(); ++i)
    if (Stream(i)->PID == pid) return true;
  return false;
}

void TVscStreamsCollectionBase::SortStreams() {
  // Insertion sort: stable, and moves items without copying them.
  for (int i = 1; i < Count(); ++i) {
    // Looks for the target slot before anything moves, so Stream(i) stays the same item during the
    // search. The strict comparison stops at an equal PID, which keeps equal ones in order. PIDs
    // 3, 1, 2 become 1, 3, 2 at i = 1 and 1, 2, 3 at i = 2.
    int j = i;
    while (j > 0 && Stream(j - 1)->PID > Stream(i)->PID) --j;
    if (j != i) Move(i, j);
  }
}

// --- overview entries

void TVscStreamsAccessors::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscStreamsAccessors*>(&source)) {
    // Copies the pointer alone; both accessors then refer to the same stream and neither owns it.
    Ori = src->Ori;
    return;
  }
  TPersistent::Assign(source);
}

void TVscStreamsAccessorsCollection::AddStream(TVscStreamBase* Value) {
  // The cast holds because the collection's constructor fixes TVscStreamsAccessors as its item
  // class. The stream must outlive the new entry, or the entry must be dropped first.
  static_cast<TVscStreamsAccessors*>(Add())->Ori = Value;
}

std::string TVscOverviewStreamBase::StnTypeToString() const {
  switch (FStnType) {
    case stPrimaryVideo:
    case stPrimaryAudio:
      return "Primary";
    case stPresentationGraphics:
      return "Subtitle";
    case stInteractiveGraphics:
      return "Menu";
    case stSecondaryVideo:
    case stSecondaryAudio:
      return "Secondary";
    case stPiP:
      return "Picture in picture";
  }
  // Reached only if FStnType holds a value outside the cases above.
  ZEL_WRONG_CASE();
}

std::string TVscOverviewStreamBase::StreamCodingTypeToString() const {
  return StreamCodingTypeText(StreamCodingType);
}

EHDCheckState TVscOverviewStreamBase::GetEnabled() const {
  // An accessor whose Ori is nullptr counts as hdcsNo, so one such entry beside an enabled stream
  // turns the result into hdcsChilds.
  return CombinedState(
      Streams.Count(),
      [this](int i) { return Streams.Item(i)->Ori ? Streams.Item(i)->Ori->GetEnabled() : hdcsNo; }, hdcsNo);
}

void TVscOverviewStreamBase::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  // Works on the play items' own streams, so the change also shows in their collections. Accessors
  // without a stream are passed over.
  for (int i = 0; i < Streams.Count(); ++i)
    if (TVscStreamBase* s = Streams.Item(i)->Ori) s->SetEnabled(value);
}

std::string TVscOverviewStreamBase::ToString() const {
  std::string owner;
  if (auto* c = dynamic_cast<const THDProjectOwnedCollection*>(Collection())) owner = c->ToString();
  return KindText() + std::to_string(PID) + " in " + owner;
}

void TVscOverviewStreamBase::Assign(const TPersistent& source) {
  // A single stream supplies only what it knows: ClipOwner, the type in FStnType and the Streams
  // list keep their earlier contents and have to be filled separately.
  if (auto* s = dynamic_cast<const TVscStreamBase*>(&source)) {
    IsExternal = s->IsExternal;
    PID = s->PID;
    StreamCodingType = s->StreamCodingType;
    StreamKind = s->StreamKind;
    return;
  }
  if (auto* o = dynamic_cast<const TVscOverviewStreamBase*>(&source)) {
    ClipOwner = o->ClipOwner;
    IsExternal = o->IsExternal;
    PID = o->PID;
    StreamCodingType = o->StreamCodingType;
    StreamKind = o->StreamKind;
    FStnType = o->FStnType;
    // Copies references and not streams, so afterwards both entries switch the same play-item
    // streams.
    Streams.Assign(o->Streams);
    return;
  }
  RaiseVscAssignError(source, *this);
}

void TVscOverviewVideoStream::Assign(const TPersistent& source) {
  // Both kind checks run before the base Assign, which would accept a stream of any kind. A
  // mismatch is therefore raised while this entry is still unchanged, unlike in
  // TVscStreamBase::Assign.
  if (auto* s = dynamic_cast<const TVscStreamBase*>(&source); s && !dynamic_cast<const TVscVideoStream*>(s))
    RaiseVscAssignError(source, *this);
  if (dynamic_cast<const TVscOverviewStreamBase*>(&source) &&
      !dynamic_cast<const TVscOverviewVideoStream*>(&source))
    RaiseVscAssignError(source, *this);
  TVscOverviewStreamBase::Assign(source);
  // Stays nullptr when the source is another overview entry; the values then come from that
  // entry's own copies instead of a stream attribute.
  const TStreamAttributeVideo* a = nullptr;
  if (auto* s = dynamic_cast<const TVscVideoStream*>(&source)) a = &s->StreamAttribute;
  if (a) {
    AspectRatio = a->AspectRatio;
    CCFlag = a->CCFlag;
    FrameRate = a->FrameRate;
    VideoFormat = a->VideoFormat;
  } else if (auto* o = dynamic_cast<const TVscOverviewVideoStream*>(&source)) {
    AspectRatio = o->AspectRatio;
    CCFlag = o->CCFlag;
    FrameRate = o->FrameRate;
    VideoFormat = o->VideoFormat;
  }
}

std::string TVscOverviewVideoStream::AspectRatioToString() const {
  return AspectRatioText(AspectRatio);
}
std::string TVscOverviewVideoStream::FrameRateToString() const {
  return FrameRateText(FrameRate);
}
std::string TVscOverviewVideoStream::VideoFormatToString() const {
  return VideoFormatText(VideoFormat);
}

void TVscOverviewAudioStream::Assign(const TPersistent& source) {
  // Same guard as for video: a stream or overview entry of another kind is refused before any
  // field is written.
  if (auto* s = dynamic_cast<const TVscStreamBase*>(&source); s && !dynamic_cast<const TVscAudioStream*>(s))
    RaiseVscAssignError(source, *this);
  if (dynamic_cast<const TVscOverviewStreamBase*>(&source) &&
      !dynamic_cast<const TVscOverviewAudioStream*>(&source))
    RaiseVscAssignError(source, *this);
  TVscOverviewStreamBase::Assign(source);
  // The stream keeps these values inside StreamAttribute, the overview entry directly in its
  // fields, hence two branches for the same three values.
  if (auto* s = dynamic_cast<const TVscAudioStream*>(&source)) {
    AudioLanguageCode = s->StreamAttribute.AudioLanguageCode;
    AudioPresentationType = s->StreamAttribute.AudioPresentationType;
    SamplingFrequency = s->StreamAttribute.SamplingFrequency;
  } else if (auto* o = dynamic_cast<const TVscOverviewAudioStream*>(&source)) {
    AudioLanguageCode = o->AudioLanguageCode;
    AudioPresentationType = o->AudioPresentationType;
    SamplingFrequency = o->SamplingFrequency;
  }
}

std::string TVscOverviewAudioStream::AudioPresentationTypeToString() const {
  return AudioPresentationTypeText(AudioPresentationType);
}
std::string TVscOverviewAudioStream::SamplingFrequencyToString() const {
  return SamplingFrequencyText(SamplingFrequency);
}

void TVscOverviewPgStream::Assign(const TPersistent& source) {
  // Subtitle entries take only TvscPgStream or another subtitle entry; the menu stream class is
  // refused too.
  if (auto* s = dynamic_cast<const TVscStreamBase*>(&source); s && !dynamic_cast<const TvscPgStream*>(s))
    RaiseVscAssignError(source, *this);
  if (dynamic_cast<const TVscOverviewStreamBase*>(&source) &&
      !dynamic_cast<const TVscOverviewPgStream*>(&source))
    RaiseVscAssignError(source, *this);
  TVscOverviewStreamBase::Assign(source);
  // The language code is the one value this kind adds to those copied by the base.
  if (auto* s = dynamic_cast<const TvscPgStream*>(&source))
    OBLanguageCode = s->StreamAttribute.OBLanguageCode;
  else if (auto* o = dynamic_cast<const TVscOverviewPgStream*>(&source))
    OBLanguageCode = o->OBLanguageCode;
}

// --- mask and angles

void TVscUoMask::Publish(TPublisher<TVscUoMask>& p) {
  using C = TVscUoMask;
  // These names are what CopyFlagsByName matches on. A flag missing here, spelled differently from
  // the mask table's, or named without the "uo" prefix is dropped from copies in both directions
  // without any error.
  p.Prop("uoMenuCall", &C::uoMenuCall)
      .Prop("uoTitleSearch", &C::uoTitleSearch)
      .Prop("uoChapterSearch", &C::uoChapterSearch)
      .Prop("uoTimeSearch", &C::uoTimeSearch)
      .Prop("uoSkipToNextPoint", &C::uoSkipToNextPoint)
      .Prop("uoSkipToPrevPoint", &C::uoSkipToPrevPoint)
      .Prop("uoPlayFirstPlay", &C::uoPlayFirstPlay)
      .Prop("uoStop", &C::uoStop)
      .Prop("uoPauseOn", &C::uoPauseOn)
      .Prop("uoPauseOff", &C::uoPauseOff)
      .Prop("uoStill", &C::uoStill)
      .Prop("uoForward", &C::uoForward)
      .Prop("uoBackward", &C::uoBackward)
      .Prop("uoResume", &C::uoResume)
      .Prop("uoMoveUp", &C::uoMoveUp)
      .Prop("uoMoveDown", &C::uoMoveDown)
      .Prop("uoMoveLeft", &C::uoMoveLeft)
      .Prop("uoMoveRight", &C::uoMoveRight)
      .Prop("uoSelect", &C::uoSelect)
      .Prop("uoActivate", &C::uoActivate)
      .Prop("uoSelectAndActivate", &C::uoSelectAndActivate)
      .Prop("uoPrimaryAudioChange", &C::uoPrimaryAudioChange)
      .Prop("uoAngleChange", &C::uoAngleChange)
      .Prop("uoPopupOn", &C::uoPopupOn)
      .Prop("uoPopupOff", &C::uoPopupOff)
      .Prop("uoPGEnableDisable", &C::uoPGEnableDisable)
      .Prop("uoPGChange", &C::uoPGChange)
      .Prop("uoSecondaryVideoEnableDisable", &C::uoSecondaryVideoEnableDisable)
      .Prop("uoSecondaryVideoChange", &C::uoSecondaryVideoChange)
      .Prop("uoSecondaryAudioEnableDisable", &C::uoSecondaryAudioEnableDisable)
      .Prop("uoSecondaryAudioChange", &C::uoSecondaryAudioChange)
      .Prop("uoPipPGChange", &C::uoPipPGChange);
}

void TVscUoMask::Assign(const TPersistent& source) {
  // Both accepted types publish their flags under the same names, so one helper serves them; any
  // other source is left to the base class.
  if (dynamic_cast<const TVscUoMask*>(&source) || dynamic_cast<const TblkUOMaskTable*>(&source)) {
    CopyFlagsByName(source, *this);
    return;
  }
  TPersistent::Assign(source);
}

void TVscUoMask::AssignTo(TPersistent& dest) const {
  // The opposite direction, with this mask as the source, which lets a mask be written back into a
  // playlist's table.
  if (dynamic_cast<TVscUoMask*>(&dest) || dynamic_cast<TblkUOMaskTable*>(&dest)) {
    CopyFlagsByName(*this, dest);
    return;
  }
  TPersistent::AssignTo(dest);
}

void TVscAngle::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscAngle*>(&source)) {
    AssignFlags(*src);
    ClipCodecIdentifier = src->ClipCodecIdentifier;
    ClipinformationFileName = src->ClipinformationFileName;
    RefToSTCID = src->RefToSTCID;
    return;
  }
  TPersistent::Assign(source);
}

TVscAngle* TVscAngleCollection::AddAngle(const std::string& vClipName, const std::string& vClipCodec,
                                         uint8_t vRef) {
  // The angle is created inside the collection; the returned pointer lets the caller set further
  // fields and is not the caller's to delete.
  auto* a = static_cast<TVscAngle*>(Add());
  a->ClipinformationFileName = vClipName;
  a->ClipCodecIdentifier = vClipCodec;
  a->RefToSTCID = vRef;
  return a;
}

void TVscAngleCollection::Assign(const TPersistent& source) {
  if (auto* src = dynamic_cast<const TVscAngleCollection*>(&source)) {
    // The two flags belong to the collection and not to its items, so the item copy below would
    // not carry them over. A source of another collection type leaves them as they are.
    isDifferentAudios = src->isDifferentAudios;
    isSeamlessAngleChange = src->isSeamlessAngleChange;
  }
  TCollection::Assign(source);
}

}  // namespace zel
