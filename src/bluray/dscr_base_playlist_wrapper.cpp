/*
 * Keeps a list of title entries that it owns, with an optional sort order, running maxima over the
 * entries and a combined enabled state. AddBaseEntry and DeleteEntry look after the maxima, while
 * Append, Extract and Delete only change the list and leave the rest to the caller. The enabled
 * state is worked out from the entries on each request, and setting it passes the value down to
 * them. The enumerator steps through the list by index and looks through dummy entries to their
 * children.
 */
#include "bluray/dscr_base_playlist_wrapper.h"

#include <algorithm>

#include "foundation/iso639.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"

namespace zel {

// Gives an empty text when f raises an EZelException; other exceptions pass through to the caller.
std::string SafeCodeText(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const EZelException&) {
    return {};
  }
}

void CheckStreamIndex(int32_t index, int32_t count) {
  if (index < 0 || index >= count)
    RaiseAssertion(Format(kStreamIndexText, {index, count}), __FILE__, __LINE__);
}

std::string LanguageNativeName(const std::string& code) {
  return Iso639EntryOfCode(code).NativeName;
}

// Copies the plain figures and the selection, and touches nothing else in the entry.
void TDscrBasePlaylistWrapper::CopyFiguresFrom(const TDscrBasePlaylistWrapper& from) {
  Size = from.Size;
  SdRatio = from.SdRatio;
  VideoCodec = from.VideoCodec;
  FAudioStreamsCount = from.FAudioStreamsCount;
  SttStreamsCount = from.SttStreamsCount;
  AudioChannels = from.AudioChannels;
  Selected = from.Selected;
}

EHDCheckState ListsEnabled(std::initializer_list<const TDscrBaseList*> lists) {
  // Both start true and are knocked down by each list that counts. Null and empty lists are
  // skipped, so with nothing to count allNo survives and the answer is hdcsNo.
  bool allNo = true, allYes = true;
  for (const TDscrBaseList* list : lists) {
    if (!list || list->Count() == 0) continue;
    const EHDCheckState s = list->GetEnabled();
    allNo = allNo && s == hdcsNo;
    allYes = allYes && s == hdcsYes;
  }
  if (allNo) return hdcsNo;
  return allYes ? hdcsYes : hdcsChilds;
}

void SetListsEnabled(std::initializer_list<TDscrBaseList*> lists, EHDCheckState value) {
  // hdcsChilds describes a mixture and is not a state that can be given to entries, so it changes
  // nothing.
  if (value == hdcsChilds) return;
  for (TDscrBaseList* list : lists)
    if (list) list->SetEnabled(value);
}

int CompareBySdRatio(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  // The larger ratio goes first; equal ratios give 0 and keep their order in Sort.
  if (a.SdRatio > b.SdRatio) return -1;
  if (a.SdRatio < b.SdRatio) return 1;
  return 0;
}

EHDCheckState TDscrBaseList::GetEnabled() const {
  if (FItems.empty()) return hdcsNo;
  // With three entries, none off gives hdcsYes, one or two off give hdcsChilds and three off give
  // hdcsNo.
  int no = 0;
  for (const auto& item : FItems)
    if (item->GetEnabled() == hdcsNo) ++no;
  if (no == 0) return hdcsYes;
  return no == Count() ? hdcsNo : hdcsChilds;
}

void TDscrBaseList::SetEnabled(EHDCheckState value) {
  if (value == hdcsChilds) return;
  for (const auto& item : FItems) item->SetEnabled(value);
}

void TDscrBaseList::SetBaseEntry(int index, std::unique_ptr<TDscrBasePlaylistWrapper> value) {
  if (value.get() != BaseEntry(index)) FItems.at(static_cast<size_t>(index)) = std::move(value);
  FStable = false;
}

TDscrBasePlaylistWrapper* TDscrBaseList::AddBaseEntry(std::unique_ptr<TDscrBasePlaylistWrapper> item) {
  RaiseStatistics(*item);
  // The pointer is taken before the move, which empties item. It stays valid through the sort,
  // since sorting moves the owning pointers and not the entries.
  TDscrBasePlaylistWrapper* added = item.get();
  FItems.push_back(std::move(item));
  if (FCompareFunction) Sort(FCompareFunction);
  FStable = false;
  return added;
}

void TDscrBaseList::DeleteEntry(int index) {
  Delete(index);
  FStable = false;
  // A maximum can't be lowered by looking at the removed entry alone: after 30 is taken from sizes
  // 10 and 30, only a new pass finds 10.
  RecomputeStatistics();
}

void TDscrBaseList::SetCompareFunction(TDscrCompare order) {
  FCompareFunction = std::move(order);
  // The order is kept for later additions too. An empty function ends the sorting and leaves the
  // entries where they are.
  if (FCompareFunction) Sort(FCompareFunction);
}

void TDscrBaseList::Append(std::unique_ptr<TDscrBasePlaylistWrapper> item) {
  // No maxima and no sorting here; a caller that needs them calls RecomputeStatistics or Sort
  // afterwards.
  FItems.push_back(std::move(item));
}

std::unique_ptr<TDscrBasePlaylistWrapper> TDscrBaseList::Extract(int index) {
  auto it = FItems.begin() + index;
  // Ownership goes to the caller. The slot is erased after the move, so the entry itself survives;
  // the index must be valid, as it is not checked.
  std::unique_ptr<TDscrBasePlaylistWrapper> item = std::move(*it);
  FItems.erase(it);
  return item;
}

void TDscrBaseList::Delete(int index) {
  FItems.erase(FItems.begin() + index);
}

int TDscrBaseList::IndexOf(const TDscrBasePlaylistWrapper* item) const {
  // Compares addresses, so an equal copy of an entry is not found.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TDscrBaseList::Sort(const TDscrCompare& compare) {
  // A negative result puts a first. The sort is stable, so entries that compare equal keep the
  // order in which they were added.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
}

// Can only raise the maxima, which is enough for an added entry.
void TDscrBaseList::RaiseStatistics(const TDscrBasePlaylistWrapper& item) {
  FBestVideoCodec = std::max(FBestVideoCodec, item.VideoCodec);
  FBestAudioChannel = std::max(FBestAudioChannel, item.AudioChannels);
  FMaxSdRatio = std::max(FMaxSdRatio, item.SdRatio);
  FMaxSize = std::max(FMaxSize, item.Size);
}

void TDscrBaseList::RecomputeStatistics() {
  // Has to start from zero, or maxima of entries no longer in the list would remain.
  FBestVideoCodec = FBestAudioChannel = 0;
  FMaxSdRatio = 0;
  FMaxSize = 0;
  for (const auto& item : FItems) RaiseStatistics(*item);
}

TDscrBaseListEnumerator::TDscrBaseListEnumerator(TDscrBaseList& list) : FList(&list) {
  // Only dscrpmDefault can be enumerated; any other mode stops at construction.
  if (list.ParseMode() == dscrpmAll) RaiseAssertion(kNotImplementedText, __FILE__, __LINE__);
  if (list.ParseMode() != dscrpmDefault) ZEL_WRONG_CASE();
}

bool TDscrBaseListEnumerator::MoveNext() {
  // At the end the index stays on the last entry. For an empty list Count() - 1 is -1, so an index
  // of -1 already ends the walk.
  if (FCurrentIndex >= FList->Count() - 1) return false;
  ++FCurrentIndex;
  return true;
}

TDscrBasePlaylistWrapper* TDscrBaseListEnumerator::CurrentEntry(const char* problemText) const {
  TDscrBasePlaylistWrapper* current =
      FCurrentIndex >= 0 && FCurrentIndex < FList->Count() ? FList->BaseEntry(FCurrentIndex) : nullptr;
  while (current && current->isDummy() && current->GethasChildren()) current = current->GetChild(0);
  // Reached with null when the index is outside the list or a first child is null. A dummy without
  // children is not null and is returned as it is.
  if (!current) RaiseAssertion(problemText, __FILE__, __LINE__);
  return current;
}

}  // namespace zel
