#pragma once
// A Blu-ray/AVCHD candidate title: a title of the title model with the figures the
// classification compares (duration, size, bit rate, video rank, best audio), and five
// owned child lists (angles, versions, parts, merged duplicates, titles it contains).
// The title belongs to the title model; candidates made by TDscrHdList::AddTitle count
// themselves in its reference count.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/display_texts.h"
#include "bluray/dscr_base_playlist_wrapper.h"

namespace zel {

class TDscrHdList;
class TVscHdPlaylist;

class TDscrHdPlaylistWrapper : public TDscrBasePlaylistWrapper {
 public:
  explicit TDscrHdPlaylistWrapper(uint8_t iLevel) : TDscrBasePlaylistWrapper(iLevel) {}
  // Frees the child lists, not the title.
  ~TDscrHdPlaylistWrapper() override;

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
  bool GetIsContinuousPlay() const override;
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
  // Angles, then versions, parts, merged titles, contained titles.
  TDscrBasePlaylistWrapper* GetChild(int32_t index) const override;
  TDscrHdPlaylistWrapper* Children(int32_t index) const;

  // Takes the title and its figures; false (keeping what was set) when its first play item
  // has no primary video or its stripped duration is not positive.
  bool AssignPlaylist(TVscHdPlaylist* title);
  // Whether the primary audio PIDs of the first play item leave no gap; sets the audio span.
  bool CheckAudioPidContinuity();
  // The holder's kinds from its children, else the title's; then the kind text.
  void UpdateKindSet();
  // Releases the title (freed from the model at its last reference), then the children's.
  void FreeAllPlaylists();
  void FreeChildrenPlaylists();
  // Becomes a holder: the title is no longer referenced by it (the reference count is left
  // to the caller).
  void MakeHolder();

  TVscHdPlaylist* Playlist() const { return FPlaylist; }
  // Only the pointer: the title's figures are not read.
  void SetPlaylist(TVscHdPlaylist* title) { FPlaylist = title; }
  bool IsMatroska() const;
  uint16_t AudioSpanLow() const { return FAudioSpan[0]; }
  uint16_t AudioSpanHigh() const { return FAudioSpan[1]; }

  // The five child lists, owned; each may be absent.
  std::unique_ptr<TDscrHdList> Angles, Matroska, Merge, Parts, Versions;
  rAudioQuality BestAudioCodec;
  int64_t Duration = 0;  // microseconds, the title's stripped duration
  bool hasExternalStreams = false;
  bool hasSecondaryStreams = false;
  bool isContinousAudioStreams = false;

 private:
  TVscHdPlaylist* FPlaylist = nullptr;  // borrowed: the title model owns it
};

// Releases one reference of a title: it is freed from its model at the last one.
void ReleaseTitle(TVscHdPlaylist* title);

}  // namespace zel
