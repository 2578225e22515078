#pragma once
// The play items of the title model: each plays one clip from its in to its out time (45 kHz
// ticks) with its streams, angles, user-operation mask and chapters; sub paths with their sub
// play items; and the conversion from a playlist file's play item.

#include <cstdint>
#include <string>

#include "bluray/hd_guid.h"
#include "bluray/hd_project_persistent.h"
#include "bluray/vsc_stream.h"

namespace zel {

class TVscHdPlaylist;
class TVideoStructureControlerBase;
class TPlayItem;
class THdClipInformationFile;

// Microseconds of a span of 45 kHz ticks; a span whose out time is below its in time lasts 0
// (a damaged playlist must not become the longest title).
int64_t TicksToMicroseconds(uint32_t inTime, uint32_t outTime);

// What play items and sub play items share: the clip they play and where it came from.
class TVscPlayItemBase : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscPlayItemBase, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscPlayItemBase>& p) {
    using C = TVscPlayItemBase;
    p.Prop("ClipGUID", &C::GetClipGUIDText, &C::SetClipGUIDText)
        .Prop("ConnectionCondition", &C::ConnectionCondition)
        .Prop("FileSize", &C::FileSize)
        .Prop("GUID", &C::GetGUIDText, &C::SetGUIDText)
        .Prop("inTime", &C::inTime)
        .Prop("outTime", &C::outTime)
        .Prop("Is3D", &C::Is3D)
        .Prop("OriginalStructurePath", &C::OriginalStructurePath)
        .Prop("PlayItemName", &C::GetPlayItemName, &C::SetPlayItemName)
        .Prop("SourceLocationPath", &C::SourceLocationPath)
        .Prop("sourceType", &C::sourceType);
  }
  TVscPlayItemBase() : GUID(TGuid::NewGuid()) {}

  TGuid ClipGUID;
  uint8_t ConnectionCondition = 0;
  int64_t FileSize = 0;  // bytes of the clip's stream file
  TGuid GUID;
  uint32_t inTime = 0;   // 45 kHz ticks
  uint32_t outTime = 0;  // 45 kHz ticks
  bool Is3D = false;
  std::string OriginalStructurePath;
  std::string SourceLocationPath;  // the clip-information file
  EMovieType sourceType = m2tsClipInf;

  std::string GetClipGUIDText() const { return ClipGUID.ToString(); }
  void SetClipGUIDText(std::string value);
  std::string GetGUIDText() const { return GUID.ToString(); }
  void SetGUIDText(std::string value);
  // The source file's name when none was given.
  std::string GetPlayItemName() const;
  void SetPlayItemName(std::string value) { FPlayItemName = std::move(value); }

  // The title the item belongs to, or nullptr.
  virtual TVscHdPlaylist* Playlist() const = 0;
  TVideoStructureControlerBase* Controller() const;
  // Registers the clip with the controller's clip files (one clip file per clip path) and
  // stores the paths, type and size.
  void SetStaticData(const std::string& iSrcPath, const std::string& iOriStrPath, EMovieType iSrcType,
                     int64_t iFileSize);
  // The file name of its clip file ("00003"), "" without one.
  std::string FileName() const;

 protected:
  void AssignBase(const TVscPlayItemBase& source);
  // Drops the reference on its clip file (freed at 0); the kinds call it when destroyed, while
  // their title is still known.
  void ReleaseClipFile();

 private:
  std::string FPlayItemName;
};

class TVscChapter : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscChapter, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscChapter>& p) {
    using C = TVscChapter;
    p.Prop("Duration", &C::Duration)
        .Prop("EntryESPID", &C::EntryESPID)
        .Prop("isChapterForPlayItem", &C::isChapterForPlayItem)
        .Prop("MarkTimeStamp", &C::MarkTimeStamp)
        .Prop("MarkType", &C::MarkType);
  }
  TVscChapter() = default;
  int64_t Duration = 0;
  uint16_t EntryESPID = 0;
  bool isChapterForPlayItem = false;
  int64_t MarkTimeStamp = 0;  // 45 kHz ticks
  uint8_t MarkType = 0;

  // Seconds from the play item's in time (chapter of a play item) or from the title's start
  // (chapter of a title overview); -1 elsewhere.
  float MarkTimeInSeconds() const;
  std::string MarkAsStrTime() const;
  // The index of the play item that owns the chapter, -1 for a title's chapter.
  int RefToPlayItemId() const;
  std::string ToString() const override;
  void Assign(const TPersistent& source) override;
};

class TVscChaptersCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscChaptersCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscChaptersCollection>& p) { p.template Items<TVscChapter>(); }
  explicit TVscChaptersCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscChapter::StaticClassInfo()) {}
  TVscChapter* Item(int index) const { return static_cast<TVscChapter*>(GetItem(index)); }
  TVscChapter* Add() { return static_cast<TVscChapter*>(TCollection::Add()); }
  // Placed after the last chapter with a smaller time stamp (first when none).
  TVscChapter* AddChapter(int vRefToPlayItem, int64_t vMarkTimeStamp, int64_t vDuration, uint8_t vMarkType,
                          uint16_t vEntryESPID);
  std::string ToString() const override { return "Chapters in " + OwnerText(); }
};

// A title's chapters on one time line from its start.
class TVscChaptersOverviewCollection : public TVscChaptersCollection {
  ZEL_PERSISTENT(TVscChaptersOverviewCollection, TVscChaptersCollection)
  static void Publish(TPublisher<TVscChaptersOverviewCollection>& p) { p.template Items<TVscChapter>(); }
  explicit TVscChaptersOverviewCollection(TPersistent* owner = nullptr) : TVscChaptersCollection(owner) {}
};

class TVscHdPlayItem : public TVscPlayItemBase {
  ZEL_PERSISTENT(TVscHdPlayItem, TVscPlayItemBase)
  static void Publish(TPublisher<TVscHdPlayItem>& p) {
    using C = TVscHdPlayItem;
    p.Prop("Angles", &C::Angles)
        .Prop("Chapters", &C::Chapters)
        .Prop("clipStreamType", &C::clipStreamType)
        .Prop("Duration", &C::Duration)
        .Prop("DurationInSeconds", &C::DurationInSeconds)
        .Prop("Enabled", &C::GetEnabled, &C::SetEnabled)
        .Prop("ErrorStatus", &C::ErrorStatus)
        .Prop("IGStreams", &C::IGStreams)
        .Prop("isDivergence", &C::isDivergence)
        .Prop("PGStreams", &C::PGStreams)
        .Prop("PiPStreams", &C::PiPStreams)
        .Prop("PrimaryAudioStreams", &C::PrimaryAudioStreams)
        .Prop("PrimaryVideoStreams", &C::PrimaryVideoStreams)
        .Prop("SecondaryAudioStreams", &C::SecondaryAudioStreams)
        .Prop("SecondaryVideoStreams", &C::SecondaryVideoStreams)
        .Prop("stillMode", &C::stillMode)
        .Prop("StillTime", &C::StillTime)
        .Prop("strDuration", &C::strDuration)
        .Prop("TSRecordingRate", &C::TSRecordingRate)
        .Prop("UOMask", &C::UOMask);
  }
  // Marks its title's size and duration and the controller's size as changed.
  TVscHdPlayItem() = default;
  ~TVscHdPlayItem() override;

  TVscAngleCollection Angles{this};
  TVscChaptersCollection Chapters{this};
  uint8_t clipStreamType = 0;
  int64_t Duration = 0;  // microseconds
  float DurationInSeconds = 0;
  uint16_t ErrorStatus = 0;
  TVscIgStreamsCollection IGStreams{this};
  bool isDivergence = false;
  bool isFileSizeChanged = true;
  TVscPgStreamsCollection PGStreams{this};
  TVscPgStreamsCollection PiPStreams{this};
  TVscAudioStreamsCollection PrimaryAudioStreams{this};
  TVscAudioStreamsCollection SecondaryAudioStreams{this};
  TVscVideoStreamsCollection PrimaryVideoStreams{this};
  TVscVideoStreamsCollection SecondaryVideoStreams{this};
  uint8_t stillMode = 0;
  uint16_t StillTime = 0;
  std::string strDuration;
  uint32_t TSRecordingRate = 0;
  TVscUoMask UOMask;

  static constexpr int kStreamListCount = 7;
  // The seven lists in the order primary video, primary audio, PG, IG, secondary video,
  // secondary audio, PiP (the order of EStnType).
  TVscStreamsCollectionBase& StreamList(EStnType kind);
  const TVscStreamsCollectionBase& StreamList(EStnType kind) const;

  TVscHdPlaylist* Playlist() const override;

  // True while the cached Enabled must be recomputed.
  bool IsCheckStateChanged() const { return FIsCheckStateChanged; }
  // Recomputed from the stream lists when they changed.
  EHDCheckState GetEnabled() const;
  // A new value other than hdcsChilds goes to every stream, then the title updates its state.
  void SetEnabled(EHDCheckState value);
  // Called by a stream whose state changed.
  void updateEnabledState();

  bool areStreamsSupported() const;
  bool hasExternalStreams() const;
  bool hasStreamWithPidX(uint16_t X) const;
  int EnabledStreamsCount() const;
  int streamCount() const;
  std::string strFileSize() const;
  // Appends copies of the source's streams whose PID this item lacks (external ones only with
  // IsAddExternalStreams).
  void AddMissingStreamsFromPlayItem(const TVscHdPlayItem& srcPlayItem, bool IsAddExternalStreams);
  void SortStreams();
  // The chapter nearest to the time (45 kHz ticks) is removed: 0; 50 without chapters.
  uint16_t RemoveChapter(int64_t time);
  // Sorted by time stamp, chapters with equal time stamps after the first dropped.
  uint16_t SortAndTrimChapters();
  // Times, angles, mask and streams of a playlist file's play item; durations from the times.
  void AssignFromPlayItem(const TPlayItem& src);
  // Streams and clip data of a clip-information file (the clip's first sequence gives the times
  // left 0); with two or more primary video streams, the lower-quality ones become secondary.
  void AssignFromClipInfo(const THdClipInformationFile& clip, uint32_t vInTime, uint32_t vOutTime);
  // Duration, DurationInSeconds and strDuration from the in and out times.
  void UpdateDuration();

  std::string ToString() const override;
  void Assign(const TPersistent& source) override;

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  void MarkChanged();
  mutable EHDCheckState FEnabled = hdcsUnknown;
  mutable bool FIsCheckStateChanged = true;
  bool FInSetEnabled = false;  // streams written by SetEnabled tell the title once, at the end
};

class TVscHdPlayItemsCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscHdPlayItemsCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscHdPlayItemsCollection>& p) { p.template Items<TVscHdPlayItem>(); }
  explicit TVscHdPlayItemsCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscHdPlayItem::StaticClassInfo()) {}
  TVscHdPlayItem* Add() { return static_cast<TVscHdPlayItem*>(TCollection::Add()); }
  TVscHdPlayItem* Item(int index) const { return static_cast<TVscHdPlayItem*>(GetItem(index)); }
  TVscHdPlayItem* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
  TVscHdPlaylist* Playlist() const;
  // A play item on the clip information at vSourceLocationPath, read through the controller's
  // clip loader; its ErrorStatus carries the load's result. vConnectionCondition is not used:
  // the clip says whether it connects seamlessly.
  TVscHdPlayItem* AddPlayItem(const std::string& vSourceLocationPath, uint32_t vInTime, uint32_t vOutTime,
                              uint8_t vConnectionCondition, uint8_t vStillMode, uint16_t vStillTime);
  std::string ToString() const override { return "Playitems in " + OwnerText(); }

 protected:
  // An item added or deleted changes the title's size and duration and the controller's size.
  void Notify(TCollectionItem* item, TCollectionNotification action) override;
};

class TVscSubPlayItem : public TVscPlayItemBase {
  ZEL_PERSISTENT(TVscSubPlayItem, TVscPlayItemBase)
  static void Publish(TPublisher<TVscSubPlayItem>& p) {
    p.Prop("ClipCodecIdentifier", &TVscSubPlayItem::ClipCodecIdentifier);
  }
  TVscSubPlayItem() = default;
  ~TVscSubPlayItem() override { ReleaseClipFile(); }
  std::string ClipCodecIdentifier;
  TVscHdPlaylist* Playlist() const override;
  void Assign(const TPersistent& source) override;
};

class TVscSubPlayItemCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscSubPlayItemCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscSubPlayItemCollection>& p) { p.template Items<TVscSubPlayItem>(); }
  explicit TVscSubPlayItemCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscSubPlayItem::StaticClassInfo()) {}
  TVscSubPlayItem* Add() { return static_cast<TVscSubPlayItem*>(TCollection::Add()); }
  TVscSubPlayItem* Item(int index) const { return static_cast<TVscSubPlayItem*>(GetItem(index)); }
};

class TVscSubPath : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscSubPath, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscSubPath>& p) {
    p.Prop("SubPathType", &TVscSubPath::SubPathType).Prop("SubPlayItems", &TVscSubPath::SubPlayItems);
  }
  TVscSubPath() = default;
  // Its sub play items go while their title is still known.
  ~TVscSubPath() override { SubPlayItems.Clear(); }
  uint8_t SubPathType = 0;
  TVscSubPlayItemCollection SubPlayItems{this};
  TVscHdPlaylist* Playlist() const;
  void Assign(const TPersistent& source) override;
};

class TVscSubPathCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscSubPathCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscSubPathCollection>& p) { p.template Items<TVscSubPath>(); }
  explicit TVscSubPathCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscSubPath::StaticClassInfo()) {}
  TVscSubPath* Add() { return static_cast<TVscSubPath*>(TCollection::Add()); }
  TVscSubPath* Item(int index) const { return static_cast<TVscSubPath*>(GetItem(index)); }
};

}  // namespace zel
