/*
 * Keeps owning lists of title candidates sorted and measured, and lets them form a tree, since a
 * candidate can itself hold five child lists of this type. Titles come in through AddTitle, move
 * between lists with MoveEntry, and are then numbered and named by recursive walks. NumberEntries
 * has to run before UpdateKindTexts, because the texts print the numbers it writes into the
 * titles. Candidates only point to their titles, so an order number or continuous-play flag
 * written to a title shows in each candidate bound to it.
 */
#include "bluray/dscr_hd_list.h"

#include <algorithm>

#include "bluray/hd_vs_controller.h"
#include "bluray/logical_string_compare.h"
#include "bluray/vsc_hd_playlist.h"
#include "foundation/rtl/exception_fwd.h"

namespace zel {

namespace {

// The cast is unchecked, so the orders and statistics below may only meet Blu-ray/AVCHD
// candidates; AddEntry and SetEntry enforce that by their parameter type.
const TDscrHdPlaylistWrapper& Hd(const TDscrBasePlaylistWrapper& w) {
  return static_cast<const TDscrHdPlaylistWrapper&>(w);
}

// A holder or a candidate without a title compares as an empty name.
std::string NameOf(const TDscrBasePlaylistWrapper& w) {
  const TVscHdPlaylist* title = Hd(w).Playlist();
  return title ? title->GetPlaylistName() : std::string();
}

}  // namespace

// Widened to 64 bits before subtracting, so that orders far apart, such as 2147483647 and -1,
// cannot overflow and flip the sign.
int CompareByPrivateOrder(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return CompareSign(int64_t{a.PrivateOrder} - b.PrivateOrder);
}
int CompareByDurationDesc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return CompareSign(Hd(b).Duration - Hd(a).Duration);
}
int CompareByDurationAsc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return CompareSign(Hd(a).Duration - Hd(b).Duration);
}
int CompareByName(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return LogicalStringCompare(NameOf(a), NameOf(b));
}

TDscrHdList::TDscrHdList(TV2HdDiscriminator* iDiscriminator, TDscrHdList* sharedTrash)
    : FDiscriminator(iDiscriminator), FSharedTrash(sharedTrash) {}

void TDscrHdList::RaiseStatistics(const TDscrBasePlaylistWrapper& item) {
  TDscrBaseList::RaiseStatistics(item);
  FMaxDuration = std::max(FMaxDuration, Hd(item).Duration);
}

// RaiseStatistics can only raise FMaxDuration, so it is cleared first; otherwise the duration of a
// deleted longest title would stay.
void TDscrHdList::RecomputeStatistics() {
  FMaxDuration = 0;
  TDscrBaseList::RecomputeStatistics();
}

// The candidate is rebuilt rather than handed over, so pointers to the old one are dead
// afterwards. dest sorts on arrival, so the new position there depends on its order.
void TDscrHdList::MoveEntry(int index, TDscrHdList& dest, EDscrLevelMode levelMode,
                            EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds) {
  TDscrHdPlaylistWrapper* old = Entries(index);
  // The mode's value minus 1 is the step: from level 2, dlmUp gives 2 + 0 - 1 = 1 and dlmDown
  // gives 3. Moving up from level 0 gives -1, which is held at 0.
  int level = old->Level() + static_cast<int>(levelMode) - 1;
  auto moved = std::make_unique<TDscrHdPlaylistWrapper>(static_cast<uint8_t>(std::max(level, 0)));
  moved->SetPlaylist(old->Playlist());
  if (TVscHdPlaylist* title = old->Playlist()) {
    // Removed before added, so a kind that is in both sets ends up present.
    title->ExcludeSet(removeKinds);
    title->IncludeSet(addKinds);
  }
  moved->CopyFiguresFrom(*old);
  moved->Duration = old->Duration;
  moved->hasExternalStreams = old->hasExternalStreams;
  moved->hasSecondaryStreams = old->hasSecondaryStreams;
  moved->isContinousAudioStreams = old->isContinousAudioStreams;
  moved->BestAudioCodec = old->BestAudioCodec;
  // The child lists must leave the old candidate before DeleteEntry, which frees it with whatever
  // it still owns.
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
    // The refused candidate still points to its title, but the title's kinds and reference count
    // are untouched. Without a trash list the candidate is freed here.
    if (FSharedTrash) FSharedTrash->Append(std::move(item));
    return false;
  }
  title->KindSet = kinds;
  item->KindSet = kinds;
  title->AddRef();
  // Set before AddEntry, which sorts at once: an order by PrivateOrder would otherwise see the
  // default -1.
  item->PrivateOrder = privateOrder;
  AddEntry(std::move(item));
  return true;
}

// Merge, Matroska, angle and version lists already present are replaced and their candidates
// freed; only an existing parts list survives.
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

// Order runs on through the whole tree, depth first, while CategoryOrder restarts at 0 in each
// child list. With a holder of two angles followed by a plain title, the angles get Order 0 and 1
// and CategoryOrder 0 and 1, and the plain title gets Order 2 and CategoryOrder 1.
void TDscrHdList::NumberEntries(int32_t& order, int32_t& categoryOrder) {
  for (int i = 0; i < Count(); ++i) {
    TDscrHdPlaylistWrapper* e = Entries(i);
    if (!e->isDummy() && e->Playlist()) {
      e->Playlist()->Order = order++;
      e->Playlist()->CategoryOrder = categoryOrder;
    }
    // Counted for holders too, so that a group takes up one place among its neighbours.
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

// Entries are added to what dest already holds. The order is passed on first, because each
// AddEntry sorts by it.
void TDscrHdList::AssignEntriesTo(TDscrHdList& dest, THdVsController& controller) const {
  dest.FCompareFunction = FCompareFunction;
  for (int i = 0; i < Count(); ++i) {
    const TDscrHdPlaylistWrapper* e = Entries(i);
    auto copy = std::make_unique<TDscrHdPlaylistWrapper>(0);
    if (e->Playlist()) {
      const int at = e->Playlist()->Index();
      // AssignPlaylist measures the new title, so the values copied below have to come after it to
      // win. With an index past the controller's titles the copy stays without a title.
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
      // Empty child lists are not recreated; the copy keeps a null pointer, which counts as empty.
      if (!*from || (*from)->Count() == 0) continue;
      *to = std::make_unique<TDscrHdList>(dest.FDiscriminator, dest.FSharedTrash);
      (*from)->AssignEntriesTo(**to, controller);
    }
    dest.AddEntry(std::move(copy));
  }
}

TDscrHDListEnumerator::TDscrHDListEnumerator(TDscrHdList& list) : TDscrBaseListEnumerator(list) {
  if (!list.ResultType().Contains(v2dtrParts)) return;
  // Down from the first entry to the first one with parts; a chain without parts ends in
  // the list itself.
  TDscrHdList* walk = &list;
  // Follows first entries only, angles before versions. Lists entered on the way down are never
  // empty, so the loop condition matters only for an empty starting list.
  while (walk->Count() > 0) {
    TDscrHdPlaylistWrapper* first = walk->Entries(0);
    if (first->GethasParts()) {
      FList = first->Parts.get();
      return;
    }
    if (first->GethasAngles()) {
      walk = first->Angles.get();
    } else if (first->GethasVersions()) {
      walk = first->Versions.get();
    } else {
      // FList still points to the list given to the constructor.
      return;
    }
  }
}

}  // namespace zel
