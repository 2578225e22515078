#pragma once
// The titles of the title model: one per playlist file, a list of play items with sub paths,
// a user-operation mask, the playlist's metadata, and per-title overviews of streams and
// chapters built from the play items. Durations in microseconds.

#include <cstdint>
#include <string>
#include <vector>

#include "bluray/display_texts.h"
#include "bluray/hd_guid.h"
#include "bluray/hd_project_persistent.h"
#include "bluray/vsc_hd_play_item.h"
#include "bluray/vsc_stream.h"
#include "foundation/rtl/date_time.h"

namespace zel {

class THdPlayList;
class TVideoStructureControlerBase;

class TVscPlaylistMeta : public THDProjectPersistent {
  ZEL_PERSISTENT(TVscPlaylistMeta, THDProjectPersistent)
  static void Publish(TPublisher<TVscPlaylistMeta>& p) {
    using C = TVscPlaylistMeta;
    p.Prop("DayLightSavingTimeFlag", &C::DayLightSavingTimeFlag)
        .Prop("HalfHourFlag", &C::HalfHourFlag)
        .Prop("MakerID", &C::MakerID)
        .Prop("MakerModelCode", &C::MakerModelCode)
        .Prop("PlayListCharacterSet", &C::PlayListCharacterSet)
        .Prop("PlaylistName", &C::PlaylistName)
        .Prop("RecordTimeAndDate", &C::RecordTimeAndDate)
        .Prop("RefToMenuThumbnailIndex", &C::RefToMenuThumbnailIndex)
        .Prop("TimeZoneSign", &C::TimeZoneSign)
        .Prop("TimeZoneValue", &C::TimeZoneValue);
  }
  TVscPlaylistMeta() = default;
  uint8_t DayLightSavingTimeFlag = 0, HalfHourFlag = 0, PlayListCharacterSet = 0, TimeZoneSign = 0,
          TimeZoneValue = 0;
  uint16_t MakerID = 0, MakerModelCode = 0, RefToMenuThumbnailIndex = 0;
  std::string PlaylistName;
  TDateTime RecordTimeAndDate = 0;
  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return "TprjPlaylistMeta"; }
};

class TVscHdPlaylist : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscHdPlaylist, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscHdPlaylist>& p) {
    using C = TVscHdPlaylist;
    p.Prop("AudioMixFlag", &C::AudioMixFlag)
        .Prop("CategoryOrder", &C::CategoryOrder)
        .Prop("ChapterFrequency", &C::ChapterFrequency)
        .Prop("Enabled", &C::GetEnabled, &C::SetEnabled)
        .Prop("GUID", &C::GetGUIDText, &C::SetGUIDText)
        .Prop("Hidden", &C::Hidden)
        .Prop("isChapterForEachPlayItem", &C::isChapterForEachPlayItem)
        .Prop("isContinuousPlay", &C::isContinuousPlay)
        .Prop("KindSet", &C::KindSet)
        .Prop("LosslessBypassFlag", &C::LosslessBypassFlag)
        .Prop("Order", &C::Order)
        .Prop("PlaybackCount", &C::PlaybackCount)
        .Prop("PlaybackType", &C::PlaybackType)
        .Prop("PlayItems", &C::PlayItems)
        .Prop("PlaylistMeta", &C::PlaylistMeta)
        .Prop("PlaylistPath", &C::PlaylistPath)
        .Prop("RandomAccessFlag", &C::RandomAccessFlag)
        .Prop("SubPaths", &C::SubPaths)
        .Prop("UOMask", &C::UOMask);
  }
  // Kinds [v2pkUK], a random GUID, Order -1, continuous play; the controller's size changes.
  TVscHdPlaylist();
  // Frees the menu actions that point to it and resets an intro or top menu on it.
  ~TVscHdPlaylist() override;

  uint8_t AudioMixFlag = 0, LosslessBypassFlag = 0, PlaybackType = 0, RandomAccessFlag = 0;
  int32_t CategoryOrder = 0;
  uint32_t ChapterFrequency = 0;
  TGuid GUID;
  bool Hidden = false;
  bool isChapterForEachPlayItem = false;
  bool isContinuousPlay = true;
  EV2PlaylistKindSet KindSet{v2pkUK};
  int32_t Order = -1;
  uint16_t PlaybackCount = 0;
  TVscHdPlayItemsCollection PlayItems{this};
  TVscPlaylistMeta PlaylistMeta;
  std::string PlaylistPath;
  TVscSubPathCollection SubPaths{this};
  TVscUoMask UOMask;

  TVscAudioStreamsOverviewCollection AudioStreamsOverview{this};
  TVscVideoStreamsOverviewCollection VideoStreamsOverview{this};
  TVscPgStreamsOverviewCollection PgStreamsOverview{this};
  TVscChaptersOverviewCollection ChaptersOverview{this};

  std::string GetGUIDText() const { return GUID.ToString(); }
  void SetGUIDText(std::string value);

  // The controller that owns the title's collection, or nullptr.
  TVideoStructureControlerBase* Project() const;

  // No play item: hdcsNo; all hdcsNo: hdcsNo; none hdcsNo: hdcsYes; else hdcsChilds.
  EHDCheckState GetEnabled() const;
  // Other than hdcsChilds: to every play item; then the menu actions, intro and top menu on
  // this title follow (hdcsNo for hdcsNo and hdcsUnknown, else hdcsYes).
  void SetEnabled(EHDCheckState value);
  void updateEnabledState();

  // Sum of the play items' durations, microseconds.
  int64_t Duration() const;
  // A clip segment played more than once counts once (cached until marked changed).
  int64_t StrippedDuration() const;
  float DurationInSeconds() const { return static_cast<float>(Duration()) / 1000000.0f; }
  std::string strDuration() const;
  // Bytes of the clips of the play items that are not hdcsNo, each clip once; 0 for a
  // disabled title (cached until marked changed).
  int64_t FileSize() const;
  std::string strFileSize() const;
  void MarkSizeChanged() { FIsSizeChanged = true; }
  void MarkDurationChanged() { FIsDurationChanged = true; }

  std::string PlayListFileName() const;  // the index as "%.5d"
  int RefToTitleID() const { return Index(); }
  std::string GetPlaylistName() const { return PlaylistMeta.PlaylistName; }
  void SetPlaylistName(const std::string& value) { PlaylistMeta.PlaylistName = value; }
  int RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  void RemoveReff() { --FRefCount; }
  void IncludeSet(EV2PlaylistKindSet kinds);
  void ExcludeSet(EV2PlaylistKindSet kinds);
  std::string KindSetToText() const { return PlaylistKindSetToText(KindSet); }
  int EnabledPlayItemsCount() const;

  bool hasStreamWithPidX(uint16_t X) const;
  bool Is3D() const;
  bool hasExternalStreams() const;
  bool hasExternalIgStreams() const;
  bool hasSecondaryStreams() const;
  bool hasSecondaryAudioStreams() const;
  bool hasSecondaryVideoStreams() const;
  bool hasMenuItems() const;
  bool allHaveMenuItems() const;
  bool hasDivergences() const;
  bool areStreamsSupported() const;

  // The chapters of the play items on the title's time line.
  void UpdateChaptersOverview();
  // Overviews of the play items' streams: entries of the same stream merged (by PID, or when
  // equal in every published property), their clip names joined by ", ".
  void UpDateVideoStreamsCollection(bool byPID);
  void UpDateAudioStreamsCollection(bool byPID, bool onlySelectedItems, bool primaryOnly);
  void UpDateSubtitleStreamCollection(bool byPID, bool onlySelectedItems, bool primaryOnly);

  // From a loaded playlist file: flags, metadata (from its extension data, else defaults with
  // fileTime, the file's modification time, or now when it is 0), mask, sub paths, play items
  // with their chapters. A recording date in the extension data that does not convert counts
  // as no extension data.
  void AssignFromPlayList(const THdPlayList& src, TDateTime fileTime = 0);

  std::string ToString() const override;
  void Assign(const TPersistent& source) override;

 private:
  mutable int64_t FFileSize = 0;
  mutable int64_t FStrippedDuration = 0;
  mutable bool FIsSizeChanged = true;
  mutable bool FIsDurationChanged = true;
  int FRefCount = 0;
};

class TVscHdPlaylistsCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscHdPlaylistsCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscHdPlaylistsCollection>& p) {
    p.template Items<TVscHdPlaylist>().Prop("KindSet", &TVscHdPlaylistsCollection::KindSet);
  }
  explicit TVscHdPlaylistsCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscHdPlaylist::StaticClassInfo()) {}

  EV2DiscriminatorTypeResultSet KindSet{v2dtrUK};  // the disc verdict
  // Clip-information paths met while titles were built from playlists.
  std::vector<std::string> CheckedCLPIList;

  TVscHdPlaylist* Add() { return static_cast<TVscHdPlaylist*>(TCollection::Add()); }
  TVscHdPlaylist* Item(int index) const { return static_cast<TVscHdPlaylist*>(GetItem(index)); }
  TVscHdPlaylist* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
  // The title whose Order is index, or nullptr.
  TVscHdPlaylist* Order(int index) const;
  TVscHdPlaylist* FindByGUID(const TGuid& guid) const;
  TVideoStructureControlerBase* Project() const;

  // A title with the flags and metadata given, recorded now; named vName, or "Playlist "
  // and the new count when vName is empty (vPlayListName is not used).
  TVscHdPlaylist* AddPlayList(const std::string& vName, EHDCheckState vEnabled,
                              bool vIsChapterForEachPlayItem, uint32_t vChapterFrequency,
                              uint8_t vPlayBackType, uint16_t vPlaybackCount, uint8_t vLosslessByPassFlag,
                              uint8_t vRandomAccesFlag, uint8_t vAudioMixFlag,
                              uint8_t vDayLigthSavingTimeFlag, uint8_t vHalfHourFlag, uint16_t vMakerID,
                              uint16_t vMakerModelCode, uint8_t vPlaylistCharacterSet,
                              const std::string& vPlayListName, uint16_t vRefToMenuThumbNailIndex,
                              uint8_t vTimeZoneSign, uint8_t vTimeZoneValue);
  // Bytes of the clips of the enabled titles, each clip once over the collection; reports
  // progress type 17 per title unless the controller is silent.
  int64_t FileSize() const;
  std::string strFileSize() const;
  // Frees disabled titles and disabled play items of mixed titles; mixed play items lose
  // their streams that are not hdcsYes.
  void Trim();
  std::string KindSetToText() const { return DiscriminatorResultSetToText(KindSet); }
  std::string ToString() const override { return "Playlists"; }
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
