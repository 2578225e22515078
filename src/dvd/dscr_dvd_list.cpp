/*
 * Sorts DVD title candidates, tracks their maxima and moves refused ones to a shared trash list.
 * Entries form a tree, since each can hold angles, versions and parts as lists of this same type,
 * and the grouping, trashing, labelling and numbering passes walk down it. Titles are only pointed
 * to, so moving an entry re-wraps the same title. Child lists need PropagateSharedTrash before
 * TrashUnnamedSubtitles can take entries from them, and AssignOrders belongs before
 * UpdateKindSets, whose labels print the category numbers.
 */
#include "dvd/dscr_dvd_list.h"

#include <algorithm>
#include <cmath>

#include "dvd/dvd_vs_controller.h"
#include "dvd/vsc_dvd_vtst.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"

namespace zel {

namespace {

// The cast is unchecked, so the comparers below fit only lists whose entries are
// TDscrDvdPlaylistWrapper.
const TDscrDvdPlaylistWrapper& Dvd(const TDscrBasePlaylistWrapper& w) {
  return static_cast<const TDscrDvdPlaylistWrapper&>(w);
}

// A VOB set shorter than this holds no playable title.
constexpr int64_t kMinVobSetBytes = 1500;

}  // namespace

int CompareDvdByIndexes(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  const TDscrDvdPlaylistWrapper &x = Dvd(a), &y = Dvd(b);
  if (x.BigIndex != y.BigIndex) return CompareSign(int64_t{x.BigIndex} - y.BigIndex);
  if (x.LittleIndex != y.LittleIndex) return CompareSign(int64_t{x.LittleIndex} - y.LittleIndex);
  return CompareSign(int64_t{x.AngleNumber} - y.AngleNumber);
}
// The title numbers are swapped to sort downwards: for titles 3 and 1 of one set the difference is
// 1 - 3, so 3 comes first.
int CompareDvdBySetAndTitle(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  const TDscrDvdPlaylistWrapper &x = Dvd(a), &y = Dvd(b);
  if (x.BigIndex != y.BigIndex) return CompareSign(int64_t{x.BigIndex} - y.BigIndex);
  return CompareSign(int64_t{y.TitleNumber} - x.TitleNumber);
}
// Durations up to half a second apart compare as equal: a difference of 0.5 rounds to 0, one of
// 1.5 to 2.
int CompareDvdByDurationDesc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return static_cast<int>(std::nearbyint(Dvd(b).Duration - Dvd(a).Duration));
}
int CompareDvdByDurationAsc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b) {
  return static_cast<int>(std::nearbyint(Dvd(a).Duration - Dvd(b).Duration));
}

TDscrDvdList::TDscrDvdList() = default;

void TDscrDvdList::RaiseStatistics(const TDscrBasePlaylistWrapper& item) {
  TDscrBaseList::RaiseStatistics(item);
  FMaxAudioStreams = std::max(FMaxAudioStreams, item.AudioStreamsCount());
  FMaxDuration = std::max(FMaxDuration, Dvd(item).Duration);
}

// Cleared before the base call, because clearing afterwards would wipe maxima raised through the
// RaiseStatistics override during it.
void TDscrDvdList::RecomputeStatistics() {
  FMaxDuration = 0;
  FMaxAudioStreams = 0;
  TDscrBaseList::RecomputeStatistics();
}

void TDscrDvdList::MoveEntry(int index, TDscrDvdList& dest, EV2PlaylistKindSet removeKinds,
                             EV2PlaylistKindSet addKinds, EDscrLevelMode levelMode) {
  TDscrDvdPlaylistWrapper* old = Entries(index);
  // The shift is the ordinal of levelMode minus one. Level 0 with ordinal 0 gives -1, which would
  // become 255 as uint8_t without the floor at 0.
  const int level = old->Level() + static_cast<int>(levelMode) - 1;
  auto moved = std::make_unique<TDscrDvdPlaylistWrapper>(static_cast<uint8_t>(std::max(level, 0)));
  if (TVscDvdVtst* title = old->Playlist()) {
    moved->AssignTitle(title);
    title->ExcludeSet(removeKinds);
    title->IncludeSet(addKinds);
  }
  // AssignTitle has filled several of these fields from the title; copying afterwards lets the old
  // entry's values win, and covers an entry without a title.
  moved->SetDummy(old->isDummy());
  moved->SetSourcePath(old->SourcePathField());
  moved->AngleNumber = old->AngleNumber;
  moved->BigIndex = old->BigIndex;
  moved->LittleIndex = old->LittleIndex;
  moved->EntryPgc = old->EntryPgc;
  moved->TitleNumber = old->TitleNumber;
  moved->Duration = old->Duration;
  moved->ExpectedDuration = old->ExpectedDuration;
  moved->CopyFiguresFrom(*old);
  // The new entry's own lists are still empty here, so for a group the value reaches no child, and
  // the children arrive below with their states unchanged.
  moved->SetEnabled(old->isDummy() ? hdcsChilds : old->GetEnabled());
  moved->Angles = std::move(old->Angles);
  moved->Versions = std::move(old->Versions);
  moved->Parts = std::move(old->Parts);
  // Taken out first, so that a move within one list keeps the index valid.
  DeleteEntry(index);
  dest.AddEntry(std::move(moved));
}

std::unique_ptr<TFileClusterReadOnlyStream> TDscrDvdList::OpenEntryStream(
    int index, bool onImage, const std::shared_ptr<IFileSystem>& fileSystem) {
  while (index >= 0 && index < Count()) {
    TDscrDvdPlaylistWrapper* entry = Entries(index);
    // A group that slides into the place of a refused entry trips this too, so call it before
    // BuildGroups.
    ZEL_ASSERT(!entry->isDummy() && entry->Playlist(), "Dummy entry not allowed here");
    const TVscDvdVtst* title = entry->Playlist();
    std::unique_ptr<TFileCluster> cluster =
        onImage ? TFileCluster::CreateVobCluster(fileSystem, title->BigIndex, false)
                : TFileCluster::CreateVobSetReaderCluster(title->PhysicalSourcePath, false);
    std::unique_ptr<TFileClusterReadOnlyStream> stream;
    if (cluster && cluster->Count() > 0)
      stream = TFileCluster::GetReadStream(TOwnedOrBorrowed<TFileCluster>(std::move(cluster)), 255);
    if (stream && stream->GetSize() >= kMinVobSetBytes) {
      // The first read error marks the stream corrupted and tells its owner.
      stream->SetErrosTolerated(0);
      return stream;
    }
    stream.reset();
    if (FSharedTrash)
      MoveEntry(index, *FSharedTrash, EV2PlaylistKindSet::FromBits(~uint64_t{0}), {v2pkTrash}, dlmSame);
    else
      DeleteEntry(index);
  }
  return nullptr;
}

// Titles are paired by collection index, so controller must hold the same titles in the same
// order; an index out of its range leaves the copy without a title. dest is not emptied first.
void TDscrDvdList::CopyEntriesTo(TDscrDvdList* dest, TDvdVsController& controller) const {
  if (!dest) Raise<EConvertError>(Format("Unable to assign %s to %s", {"TDscrDvdList", "nil"}));
  dest->FCompareFunction = FCompareFunction;
  for (int i = 0; i < Count(); ++i) {
    const TDscrDvdPlaylistWrapper* e = Entries(i);
    auto copy = std::make_unique<TDscrDvdPlaylistWrapper>(e->Level());
    if (e->Playlist()) {
      const int at = e->Playlist()->Index();
      if (at >= 0 && at < controller.Playlists.Count()) copy->AssignTitle(controller.Playlists.Item(at));
    }
    copy->AngleNumber = e->AngleNumber;
    copy->Corrupted = e->Corrupted;
    copy->SetDummy(e->isDummy());
    copy->KindSet = e->KindSet;
    copy->KindSetToText = e->KindSetToText;
    copy->Selected = e->Selected;
    copy->Size = e->Size;
    copy->SetSourcePath(e->SourcePathField());
    e->Angles->CopyEntriesTo(copy->Angles.get(), controller);
    e->Versions->CopyEntriesTo(copy->Versions.get(), controller);
    e->Parts->CopyEntriesTo(copy->Parts.get(), controller);
    dest->AddEntry(std::move(copy));
  }
}

// Reaches one level down only, and lists of entries added later are not covered.
void TDscrDvdList::PropagateSharedTrash() {
  for (int i = 0; i < Count(); ++i)
    for (auto* list : {&Entries(i)->Angles, &Entries(i)->Versions, &Entries(i)->Parts})
      (*list)->SetSharedTrash(FSharedTrash);
}

void TDscrDvdList::ApplyKindsToAll(EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds) {
  for (int i = 0; i < Count(); ++i) Entries(i)->ApplyKinds(addKinds, removeKinds, true, true);
}

// The first non-empty list, in the order angles, versions, parts, takes the entry's own title. A
// 600 s entry with versions of 580 s and 650 s becomes a group of 580, 600 and 650, and the 580 s
// title gets v2pkDefault.
void TDscrDvdList::BuildGroups() {
  for (int i = 0; i < Count(); ++i) {
    TDscrDvdPlaylistWrapper* e = Entries(i);
    if (!e->GethasChildren() || e->isDummy()) continue;
    TDscrDvdList* children = nullptr;
    if (e->GethasAngles()) {
      children = e->Angles.get();
      children->SetCompareFunction(CompareDvdByIndexes);
    } else if (e->GethasVersions()) {
      children = e->Versions.get();
      children->SetCompareFunction(CompareDvdByDurationAsc);
    } else if (e->GethasParts()) {
      children = e->Parts.get();
      children->SetCompareFunction(CompareDvdByDurationAsc);
    } else {
      RaiseAssertion("Wrong children present", __FILE__, __LINE__);
    }
    // The title has to be wrapped before MakeGroup, which clears the entry's pointer to it.
    auto own = std::make_unique<TDscrDvdPlaylistWrapper>(0);
    own->AssignTitle(e->Playlist());
    children->AddEntry(std::move(own));
    e->MakeGroup();
    // Marked before the recursion, which may turn this first child into a group without a title.
    if (TVscDvdVtst* first = children->Entries(0)->Playlist()) first->IncludeSet({v2pkDefault});
    children->BuildGroups();
  }
}

bool TDscrDvdList::AllEntryPgc() const {
  for (int i = 0; i < Count(); ++i)
    if (!Entries(i)->IsAllEntryPgc()) return false;
  return true;
}

void TDscrDvdList::TrashUnnamedSubtitles() {
  const EV2PlaylistKindSet all = EV2PlaylistKindSet::FromBits(~uint64_t{0});
  int i = 0;
  while (i < Count()) {
    TDscrDvdPlaylistWrapper* e = Entries(i);
    bool trash = false;
    if (e->isDummy()) {
      for (auto* list : {&e->Angles, &e->Versions, &e->Parts}) (*list)->TrashUnnamedSubtitles();
      // Tested after the child lists were cleaned, so a group emptied just now goes in the same
      // pass.
      trash = !e->GethasChildren();
    } else if (const TVscDvdVtst* title = e->Playlist()) {
      for (int s = 0; s < title->PGStreams.Count() && !trash; ++s)
        trash = title->PGStreams.Item(s)->Language == " ";
    }
    // After a move the next entry sits at i, so i advances only when nothing was taken out.
    if (trash && FSharedTrash) {
      MoveEntry(i, *FSharedTrash, all, {v2pkTrash}, dlmSame);
    } else {
      ++i;
    }
  }
}

void TDscrDvdList::UpdateKindSets() {
  for (int i = 0; i < Count(); ++i) {
    TDscrDvdPlaylistWrapper* e = Entries(i);
    e->UpdateKindSet();
    for (auto* list : {&e->Angles, &e->Versions, &e->Parts}) (*list)->UpdateKindSets();
  }
}

// Groups use up a category number but no running order. Starting from 0 and 0, title A, a group of
// B and C, then title D get orders 0, 1, 2, 3 and category orders 0, 0, 1, 2.
void TDscrDvdList::AssignOrders(int32_t& order, int32_t categoryOrder) {
  for (int i = 0; i < Count(); ++i) {
    TDscrDvdPlaylistWrapper* e = Entries(i);
    if (TVscDvdVtst* title = e->Playlist()) {
      title->Order = order++;
      title->CategoryOrder = categoryOrder;
    }
    ++categoryOrder;
    for (auto* list : {&e->Angles, &e->Versions, &e->Parts}) (*list)->AssignOrders(order, 0);
  }
}

// An empty list has no first entry to ask and stays the list being walked.
TDscrDvdListEnumerator::TDscrDvdListEnumerator(TDscrDvdList& list) : TDscrBaseListEnumerator(list) {
  if (list.ResultType().Contains(v2dtrParts) && list.Count() > 0) FList = list.Entries(0)->Parts.get();
}

}  // namespace zel
