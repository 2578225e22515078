#pragma once
// A list of Blu-ray/AVCHD candidates: it owns them, keeps the longest duration with the base
// statistics, sorts them by its order after every addition, and drops refused candidates into
// a trash list shared with the discriminator's other lists.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/dscr_hd_playlist_wrapper.h"

namespace zel {

class THdVsController;
class TV2HdDiscriminator;
class TVscHdPlaylist;

// Sort orders.
int CompareByPrivateOrder(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
int CompareByDurationDesc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
int CompareByDurationAsc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
// The titles' playlist names in logical order.
int CompareByName(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);

// How MoveEntry sets the moved candidate's level.
enum EDscrLevelMode : uint8_t { dlmUp = 0, dlmSame = 1, dlmDown = 2 };

class TDscrHdList : public TDscrBaseList {
 public:
  // Sorted by ratio, parse mode dscrpmDefault, stable.
  explicit TDscrHdList(TV2HdDiscriminator* iDiscriminator = nullptr, TDscrHdList* sharedTrash = nullptr);

  TDscrHdPlaylistWrapper* Entries(int index) const {
    return static_cast<TDscrHdPlaylistWrapper*>(BaseEntry(index));
  }
  void SetEntry(int index, std::unique_ptr<TDscrHdPlaylistWrapper> value) {
    SetBaseEntry(index, std::move(value));
  }
  TDscrHdPlaylistWrapper* AddEntry(std::unique_ptr<TDscrHdPlaylistWrapper> item) {
    return static_cast<TDscrHdPlaylistWrapper*>(AddBaseEntry(std::move(item)));
  }
  // A new candidate with the entry's title and figures and its child lists goes to dest; the
  // title's kinds lose removeKinds and gain addKinds.
  void MoveEntry(int index, TDscrHdList& dest, EDscrLevelMode levelMode, EV2PlaylistKindSet addKinds,
                 EV2PlaylistKindSet removeKinds);
  // A candidate for the title; a refused title's candidate goes to the shared trash (false).
  bool AddTitle(TVscHdPlaylist* title, EV2PlaylistKindSet kinds, int32_t privateOrder);
  // Every entry gets empty merge, Matroska, angle and version lists, and a parts list when it
  // has none.
  void CreateChildLists();
  void NumberEntries(int32_t& order, int32_t& categoryOrder);
  void UpdateKindTexts();
  void SetContinuousPlay(bool value);
  // A copy of the entries bound to controller's titles of the same collection index.
  void AssignEntriesTo(TDscrHdList& dest, THdVsController& controller) const;

  int64_t MaxDuration() const { return FMaxDuration; }
  TDscrHdList* SharedTrash() const { return FSharedTrash; }
  void SetSharedTrash(TDscrHdList* trash) { FSharedTrash = trash; }
  TV2HdDiscriminator* Discriminator() const { return FDiscriminator; }

 protected:
  void RaiseStatistics(const TDscrBasePlaylistWrapper& item) override;
  void RecomputeStatistics() override;

 private:
  TV2HdDiscriminator* FDiscriminator;  // borrowed
  int64_t FMaxDuration = 0;
  TDscrHdList* FSharedTrash;  // borrowed: the discriminator owns it
};

// Walks a list: the parts of the first entry with parts when the list's verdict holds
// v2dtrParts, else the list itself; a holder stands for its first child.
class TDscrHDListEnumerator : public TDscrBaseListEnumerator {
 public:
  explicit TDscrHDListEnumerator(TDscrHdList& list);
  TDscrHdPlaylistWrapper* Current() const {
    return static_cast<TDscrHdPlaylistWrapper*>(CurrentEntry(kEnumeratorProblemText));
  }
};

}  // namespace zel
