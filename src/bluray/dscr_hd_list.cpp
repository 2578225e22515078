#include "bluray/dscr_hd_list.h"

#include <algorithm>

#include "bluray/hd_vs_controller.h"
#include "bluray/logical_string_compare.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/rtl/exception.h"

namespace zel {

namespace {

const TDscrHdPlaylistWrapper& Hd(const TDscrBasePlaylistWrapper& w) {
  return static_cast<const TDscrHdPlaylistWrapper&>(w);
}

int Sign(int64_t v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string NameOf(const TDscrBasePlaylistWrapper& w) {
  const TVscHdPlaylist* title = Hd(w).Playlist();
  return title ? title->GetPlaylistName() : std::string();
}

}  // namespace

int CompareByPrivateOrder(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return Sign(int64_t{a.PrivateOrder} - b.PrivateOrder);
}
int CompareByDurationDesc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return Sign(Hd(b).Duration - Hd(a).Duration);
}
int CompareByDurationAsc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return Sign(Hd(a).Duration - Hd(b).Duration);
}
int CompareByName(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return LogicalStringCompare(NameOf(a), NameOf(b));
}

TDscrHdList::TDscrHdList(TV2HdDiscriminator* iDiscriminator, TDscrHdList* sharedTrash)
    : FDiscriminator(iDiscriminator), FSharedTrash(sharedTrash), FCompareFunction(CompareBySdRatio) {
  FStable = true;
  FParseMode = dscrpmDefault;
}

void TDscrHdList::SetEntry(int index, std::unique_ptr<TDscrHdPlaylistWrapper> value) {
  if (value.get() != Entries(index)) FItems.at(static_cast<size_t>(index)) = std::move(value);
  FStable = false;
}

EHDCheckState TDscrHdList::GetEnabled() const {
  if (FItems.empty()) return hdcsNo;
  int no = 0;
  for (const auto& item : FItems)
    if (item->GetEnabled() == hdcsNo) ++no;
  if (no == 0) return hdcsYes;
  return no == Count() ? hdcsNo : hdcsChilds;
}

void TDscrHdList::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  for (const auto& item : FItems) item->SetEnabled(value);
}

TDscrHdPlaylistWrapper* TDscrHdList::AddEntry(std::unique_ptr<TDscrHdPlaylistWrapper> item) {
  RaiseStatistics(*item);
  FMaxDuration = std::max(FMaxDuration, item->Duration);
  TDscrHdPlaylistWrapper* added = item.get();
  FItems.push_back(std::move(item));
  if (FCompareFunction) Sort(FCompareFunction);
  FStable = false;
  return added;
}

void TDscrHdList::DeleteEntry(int index) {
  Delete(index);
  FStable = false;
  RecomputeStatistics();
  FMaxDuration = 0;
  for (const auto& item : FItems) FMaxDuration = std::max(FMaxDuration, Hd(*item).Duration);
}

void TDscrHdList::MoveEntry(int index, TDscrHdList& dest, EDscrLevelMode levelMode,
                            EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds) {
  TDscrHdPlaylistWrapper* old = Entries(index);
  int level = old->Level() + static_cast<int>(levelMode) - 1;
  auto moved = std::make_unique<TDscrHdPlaylistWrapper>(static_cast<uint8_t>(std::max(level, 0)));
  moved->SetPlaylist(old->Playlist());
  if (TVscHdPlaylist* title = old->Playlist()) {
    title->ExcludeSet(removeKinds);
    title->IncludeSet(addKinds);
  }
  moved->Duration = old->Duration;
  moved->Size = old->Size;
  moved->VideoCodec = old->VideoCodec;
  moved->SetAudioStreamsCount(old->AudioStreamsCount());
  moved->SttStreamsCount = old->SttStreamsCount;
  moved->AudioChannels = old->AudioChannels;
  moved->hasExternalStreams = old->hasExternalStreams;
  moved->hasSecondaryStreams = old->hasSecondaryStreams;
  moved->Selected = old->Selected;
  moved->isContinousAudioStreams = old->isContinousAudioStreams;
  moved->SdRatio = old->SdRatio;
  moved->BestAudioCodec = old->BestAudioCodec;
  moved->Angles = std::move(old->Angles);
  moved->Matroska = std::move(old->Matroska);
  moved->Merge = std::move(old->Merge);
  moved->Parts = std::move(old->Parts);
  moved->Versions = std::move(old->Versions);
  // Taken out first, so that a move within one list keeps the index valid.
  DeleteEntry(index);
  dest.AddEntry(std::move(moved));
}

bool TDscrHdList::AddTitle(TVscHdPlaylist* title, EV2PlaylistKindSet kinds, int32_t privateOrder) {
  auto item = std::make_unique<TDscrHdPlaylistWrapper>(0);
  if (!item->AssignPlaylist(title)) {
    if (FSharedTrash) FSharedTrash->Append(std::move(item));
    return false;
  }
  title->KindSet = kinds;
  item->KindSet = kinds;
  title->AddRef();
  item->PrivateOrder = privateOrder;
  AddEntry(std::move(item));
  return true;
}

void TDscrHdList::SortBy(TDscrCompare order) {
  FCompareFunction = std::move(order);
  if (FCompareFunction) Sort(FCompareFunction);
}

void TDscrHdList::CreateChildLists() {
  for (int i = 0; i < Count(); ++i) {
    TDscrHdPlaylistWrapper* e = Entries(i);
    e->Merge = std::make_unique<TDscrHdList>(FDiscriminator, FSharedTrash);
    e->Matroska = std::make_unique<TDscrHdList>(FDiscriminator, FSharedTrash);
    e->Angles = std::make_unique<TDscrHdList>(FDiscriminator, FSharedTrash);
    e->Versions = std::make_unique<TDscrHdList>(FDiscriminator, FSharedTrash);
    if (!e->Parts) e->Parts = std::make_unique<TDscrHdList>(FDiscriminator, FSharedTrash);
  }
}

void TDscrHdList::NumberEntries(int32_t& order, int32_t& categoryOrder) {
  for (int i = 0; i < Count(); ++i) {
    TDscrHdPlaylistWrapper* e = Entries(i);
    if (!e->isDummy() && e->Playlist()) {
      e->Playlist()->Order = order++;
      e->Playlist()->CategoryOrder = categoryOrder;
    }
    ++categoryOrder;
    for (auto* list : {&e->Merge, &e->Matroska, &e->Angles, &e->Parts, &e->Versions}) {
      if (!*list) continue;
      int32_t childCategory = 0;
      (*list)->NumberEntries(order, childCategory);
    }
  }
}

void TDscrHdList::UpdateKindTexts() {
  for (int i = 0; i < Count(); ++i) {
    TDscrHdPlaylistWrapper* e = Entries(i);
    e->UpdateKindSet();
    for (auto* list : {&e->Merge, &e->Matroska, &e->Angles, &e->Parts, &e->Versions})
      if (*list) (*list)->UpdateKindTexts();
  }
}

void TDscrHdList::SetContinuousPlay(bool value) {
  for (int i = 0; i < Count(); ++i) {
    TDscrHdPlaylistWrapper* e = Entries(i);
    if (e->Playlist()) e->Playlist()->isContinuousPlay = value;
    for (auto* list : {&e->Merge, &e->Matroska, &e->Angles, &e->Parts, &e->Versions})
      if (*list) (*list)->SetContinuousPlay(value);
  }
}

void TDscrHdList::AssignEntriesTo(TDscrHdList& dest, THdVsController& controller) const {
  dest.FCompareFunction = FCompareFunction;
  for (int i = 0; i < Count(); ++i) {
    const TDscrHdPlaylistWrapper* e = Entries(i);
    auto copy = std::make_unique<TDscrHdPlaylistWrapper>(0);
    if (e->Playlist()) {
      const int at = e->Playlist()->Index();
      if (at < controller.Playlists().Count()) copy->AssignPlaylist(controller.Playlists().Item(at));
    }
    copy->Corrupted = e->Corrupted;
    if (e->isDummy()) copy->MakeHolder();
    copy->KindSet = e->KindSet;
    copy->KindSetToText = e->KindSetToText;
    copy->SetLevel(e->Level());
    copy->Selected = e->Selected;
    copy->Size = e->Size;
    for (auto [from, to] : {std::pair{&e->Angles, &copy->Angles}, std::pair{&e->Versions, &copy->Versions},
                            std::pair{&e->Parts, &copy->Parts}, std::pair{&e->Merge, &copy->Merge},
                            std::pair{&e->Matroska, &copy->Matroska}}) {
      if (!*from || (*from)->Count() == 0) continue;
      *to = std::make_unique<TDscrHdList>(dest.FDiscriminator, dest.FSharedTrash);
      (*from)->AssignEntriesTo(**to, controller);
    }
    dest.AddEntry(std::move(copy));
  }
}

TDscrHDListEnumerator::TDscrHDListEnumerator(TDscrHdList& list) : FDscrHdList(&list) {
  if (list.ParseMode() == dscrpmAll) RaiseAssertion(kNotImplementedText, __FILE__, __LINE__);
  if (list.ParseMode() != dscrpmDefault) ZEL_WRONG_CASE();
  if (!list.ResultType().Contains(v2dtrParts)) return;
  // Down from the first entry to the first one with parts; a chain without parts ends in
  // the list itself.
  TDscrHdList* walk = &list;
  while (walk->Count() > 0) {
    TDscrHdPlaylistWrapper* first = walk->Entries(0);
    if (first->GethasParts()) {
      FDscrHdList = first->Parts.get();
      return;
    }
    if (first->GethasAngles()) {
      walk = first->Angles.get();
    } else if (first->GethasVersions()) {
      walk = first->Versions.get();
    } else {
      return;
    }
  }
}

bool TDscrHDListEnumerator::MoveNext() {
  if (FCurrentIndex >= FDscrHdList->Count() - 1) return false;
  ++FCurrentIndex;
  return true;
}

TDscrHdPlaylistWrapper* TDscrHDListEnumerator::Current() const {
  TDscrHdPlaylistWrapper* current = FCurrentIndex >= 0 && FCurrentIndex < FDscrHdList->Count()
                                        ? FDscrHdList->Entries(FCurrentIndex)
                                        : nullptr;
  while (current && current->isDummy() && current->GethasChildren()) current = current->Children(0);
  if (!current) RaiseAssertion(kEnumeratorProblemText, __FILE__, __LINE__);
  return current;
}

}  // namespace zel
