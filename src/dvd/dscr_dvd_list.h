#pragma once
// A list of DVD candidates (dscr_dvd_playlist_wrapper.h): it owns them, keeps the longest
// duration and most audio streams with the base statistics, sorts them by its order after
// every addition, and moves refused candidates into a trash list shared with the
// discriminator's other lists.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/dscr_hd_list.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"

namespace zel {

class TDvdVsController;
class TFileClusterReadOnlyStream;
class IFileSystem;

// Orders: title set, chain number, angle number ascending.
int CompareDvdByIndexes(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
// Title set ascending, then title number descending.
int CompareDvdBySetAndTitle(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
// Longest first / shortest first; the duration difference rounded half to even.
int CompareDvdByDurationDesc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);
int CompareDvdByDurationAsc(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);

class TDscrDvdList : public TDscrBaseList {
 public:
  // Sorted by ratio, parse mode dscrpmDefault, stable.
  TDscrDvdList();

  TDscrDvdPlaylistWrapper* Entries(int index) const {
    return static_cast<TDscrDvdPlaylistWrapper*>(BaseEntry(index));
  }
  void SetEntry(int index, std::unique_ptr<TDscrDvdPlaylistWrapper> value) {
    SetBaseEntry(index, std::move(value));
  }
  TDscrDvdPlaylistWrapper* AddEntry(std::unique_ptr<TDscrDvdPlaylistWrapper> item) {
    return static_cast<TDscrDvdPlaylistWrapper*>(AddBaseEntry(std::move(item)));
  }
  // A new entry with the old one's title, figures and children lists goes to dest; the title's
  // kinds lose removeKinds, then gain addKinds.
  void MoveEntry(int index, TDscrDvdList& dest, EV2PlaylistKindSet removeKinds, EV2PlaylistKindSet addKinds,
                 EDscrLevelMode levelMode);
  // The title VOBs of the entry's title set as a read stream that tolerates no read error
  // (fileSystem given for an image). An entry whose set does not open or is shorter than 1500
  // bytes goes to the shared trash and the entry taking its place is tried; nullptr when none
  // is left at index.
  std::unique_ptr<TFileClusterReadOnlyStream> OpenEntryStream(int index, bool onImage,
                                                              const std::shared_ptr<IFileSystem>& fileSystem);
  // Copies of the entries into dest, bound to controller's titles of the same collection index.
  void CopyEntriesTo(TDscrDvdList* dest, TDvdVsController& controller) const;
  void PropagateSharedTrash();
  void ApplyKindsToAll(EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds);
  // Every entry with children becomes a group holding its own title as one more child.
  void BuildGroups();
  bool AllEntryPgc() const;
  // Entries with an unnamed sub-picture stream, and emptied groups, go to the shared trash.
  void TrashUnnamedSubtitles();
  void UpdateKindSets();
  // Titles get the running order (one counter over the whole tree) and their category order.
  void AssignOrders(int32_t& order, int32_t categoryOrder);

  float MaxDuration() const { return FMaxDuration; }
  uint8_t MaxAudioStreams() const { return FMaxAudioStreams; }
  TDscrDvdList* SharedTrash() const { return FSharedTrash; }
  void SetSharedTrash(TDscrDvdList* trash) { FSharedTrash = trash; }

 protected:
  void RaiseStatistics(const TDscrBasePlaylistWrapper& item) override;
  void RecomputeStatistics() override;

 private:
  TDscrDvdList* FSharedTrash = nullptr;  // borrowed: the discriminator owns it
  float FMaxDuration = 0;
  uint8_t FMaxAudioStreams = 0;
};

// Walks a list: the first entry's parts when the list's verdict holds v2dtrParts; a group
// stands for its first child.
class TDscrDvdListEnumerator : public TDscrBaseListEnumerator {
 public:
  explicit TDscrDvdListEnumerator(TDscrDvdList& list);
  TDscrDvdPlaylistWrapper* Current() const {
    return static_cast<TDscrDvdPlaylistWrapper*>(CurrentEntry("Problem with TDscrDvdListEnumerator"));
  }
};

}  // namespace zel
