#pragma once
// A DVD candidate title of the discriminator (v2_dvd_discriminator.h), as the player's title
// tree shows it: one title of the DVD title model, or a group (isDummy, no title) gathering
// the angles, versions or parts of one film. The figures the classification compares are
// copied from the title when the candidate is made. Titles belong to the controller; only
// FreeAllPlaylists frees them.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/dscr_base_playlist_wrapper.h"

namespace zel {

class TDscrDvdList;
class TVscDvdCell;
class TVscDvdVtst;

class TDscrDvdPlaylistWrapper : public TDscrBasePlaylistWrapper {
 public:
  // Level, and the three empty children lists.
  explicit TDscrDvdPlaylistWrapper(uint8_t iLevel);
  // Frees the children lists and their entries, not the titles.
  ~TDscrDvdPlaylistWrapper() override;

  uint16_t GetAudioStreamCodecId(int32_t index) const override;
  int32_t GetAudioStreamCount() const override;
  EHDCheckState GetAudioStreamEnabledState(int32_t index) const override;
  std::string GetAudioStreamDescription(int32_t index) const override;
  std::string GetAudioStreamLanguageCode(int32_t index) const override;
  uint16_t GetAudioStreamPID(int32_t index) const override;
  std::string GetAudioStreamShortDescription(int32_t index) const override;
  int32_t GetChildCount() const override;
  float GetDurationInSeconds() const override;
  std::string GetDurationToString() const override;
  EHDCheckState GetEnabled() const override;
  bool GethasAngles() const override;
  bool GethasChildren() const override;
  bool GethasParts() const override;
  bool GethasVersions() const override;
  bool GetIsContinuousPlay() const override { return true; }
  int32_t GetOrder() const override;
  int32_t GetPgStreamCount() const override;
  EHDCheckState GetPgStreamEnabledState(int32_t index) const override;
  std::string GetPgStreamDescription(int32_t index) const override;
  uint16_t GetPgstreamPID(int32_t index) const override;
  std::string GetPgStreamShortDescription(int32_t index) const override;
  std::string GetPgStreamLanguageCode(int32_t index) const override;
  std::string GetSourcePath() const override;
  std::string GetVideoFormatToString() const override;
  int32_t GetVideoStreamCount() const override;
  EHDCheckState GetVideoStreamEnabledState(int32_t index) const override;
  std::string GetVideoStreamDescription(int32_t index) const override;
  uint16_t GetVideostreamPID(int32_t index) const override;
  std::string GetVideoStreamShortDescription(int32_t index) const override;
  void SetEnabled(EHDCheckState value) override;
  void SetAudioStreamEnabledState(int32_t index, EHDCheckState value) override;
  void SetPgStreamEnabledState(int32_t index, EHDCheckState value) override;
  void SetVideoStreamEnabledState(int32_t index, EHDCheckState value) override;
  // Angles, then versions, then parts; past the end the assertion "Not so many kids".
  TDscrBasePlaylistWrapper* GetChild(int32_t index) const override;
  TDscrDvdPlaylistWrapper* Children(int32_t index) const;

  // Binds the title and copies its figures; false (size and ratio untouched) when it has no
  // cell or no duration.
  bool AssignTitle(TVscDvdVtst* title);
  // On the title (when applySelf and not a group): removeKinds out, then addKinds in; with
  // recurse, the same on every child with both flags set.
  void ApplyKinds(EV2PlaylistKindSet addKinds, EV2PlaylistKindSet removeKinds, bool applySelf, bool recurse);
  // Index of the title's first cell with the cell's VOB and cell ids, -1 when none.
  int FindCell(const TVscDvdCell& cell) const;
  bool SharesCellWith(const TDscrDvdPlaylistWrapper& other) const;
  // Shorter / longer duration (frames) x 100 >= 100 - percent.
  bool IsDurationClose(const TDscrDvdPlaylistWrapper& other, double percent) const;
  // Not longer, not more cells, and every cell above 5 seconds is one of other's.
  bool IsPartOf(const TDscrDvdPlaylistWrapper& other) const;
  // This entry (the one with more cells) against b: 11 equal length, 12 a version, else 0.
  int CompareVersion(const TDscrDvdPlaylistWrapper& b) const;
  // Every cell but the first and last is a cell of some part.
  bool PartsCoverCells() const;
  // Every member of the entry (itself, or each of a group's members) is an entry chain.
  bool IsAllEntryPgc() const;
  // The kind text, with the category number of a numbered kind.
  std::string KindSetText() const;
  void UpdateKindSet();
  // Frees the title from its controller, then FreeChildrenPlaylists.
  void FreeAllPlaylists();
  // All but the last entry of each children list are freed with their titles.
  void FreeChildrenPlaylists();
  // Becomes a group: the title is no longer referenced.
  void MakeGroup();

  TVscDvdVtst* Playlist() const { return FPlaylist; }
  void SetDummy(bool value) { FDummy = value; }
  void SetSourcePath(const std::string& value) { FSourcePath = value; }

  std::unique_ptr<TDscrDvdList> Angles, Parts, Versions;
  float Duration = 0;          // seconds
  float ExpectedDuration = 0;  // seconds, the chain's declared time
  int32_t BigIndex = 0;
  int32_t LittleIndex = 0;
  uint8_t AngleNumber = 0;
  bool EntryPgc = false;
  int32_t TitleNumber = 0;

 private:
  TVscDvdVtst* FPlaylist = nullptr;  // borrowed: the controller owns it
};

}  // namespace zel
