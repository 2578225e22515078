#pragma once
// The streams of the title model's play items (one object per stream of a play item's stream
// table, with a copy of its attributes), their collections, the per-title overview entries that
// stand for the same stream across several play items, the user-operation mask and the angles.

#include <cstdint>
#include <string>

#include "bluray/hd_project_persistent.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_video.h"

namespace zel {

class TVscHdPlayItem;
class TblkUOMaskTable;

class TVscStreamBase : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscStreamBase, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscStreamBase>& p) {
    using C = TVscStreamBase;
    p.Prop("Enabled", &C::GetEnabled, &C::SetEnabled)
        .Prop("ErrorStatus", &C::ErrorStatus)
        .Prop("ExternalPath", &C::ExternalPath)
        .Prop("IsExternal", &C::IsExternal)
        .Prop("PID", &C::PID)
        .Prop("StreamCodingType", &C::StreamCodingType)
        .Prop("StreamKind", &C::StreamKind);
  }
  TVscStreamBase() = default;

  EHDCheckState GetEnabled() const { return FEnabled; }
  // A different value is stored and the owning play item recomputes its state.
  void SetEnabled(EHDCheckState value);

  uint16_t ErrorStatus = 0;
  std::string ExternalPath;
  bool IsExternal = false;  // from a sub path (stream entry of type 2 or 3)
  uint16_t PID = 0;
  uint8_t StreamCodingType = 0;
  EStreamKind StreamKind = skMain;

  // The play item that owns the collection the stream is in, or nullptr.
  TVscHdPlayItem* PlayItem() const;
  // H.264, LPCM, AC-3, presentation and interactive graphics.
  bool isStreamsSupported() const;
  std::string StreamCodingTypeToString() const;
  // The attribute object of the kind; nullptr in the base.
  virtual TStreamAttributeType* Attribute() { return nullptr; }
  const TStreamAttributeType* Attribute() const { return const_cast<TVscStreamBase*>(this)->Attribute(); }

  void Assign(const TPersistent& source) override;

 protected:
  void AssignTo(TPersistent& dest) const override;
  // "Video stream " and the like.
  virtual std::string KindText() const { return "Stream "; }

 public:
  std::string ToString() const override;

 private:
  EHDCheckState FEnabled = hdcsYes;
};

class TVscVideoStream : public TVscStreamBase {
  ZEL_PERSISTENT(TVscVideoStream, TVscStreamBase)
  static void Publish(TPublisher<TVscVideoStream>& p) {
    p.Prop("StreamAttribute", &TVscVideoStream::StreamAttribute);
  }
  TVscVideoStream() = default;
  TStreamAttributeVideo StreamAttribute;
  TStreamAttributeType* Attribute() override { return &StreamAttribute; }

 protected:
  std::string KindText() const override { return "Video stream "; }
};

class TVscAudioStream : public TVscStreamBase {
  ZEL_PERSISTENT(TVscAudioStream, TVscStreamBase)
  static void Publish(TPublisher<TVscAudioStream>& p) {
    p.Prop("StreamAttribute", &TVscAudioStream::StreamAttribute);
  }
  TVscAudioStream() = default;
  TStreamAttributeAudio StreamAttribute;
  TStreamAttributeType* Attribute() override { return &StreamAttribute; }

 protected:
  std::string KindText() const override { return "Audio stream "; }
};

class TvscPgStream : public TVscStreamBase {
  ZEL_PERSISTENT(TvscPgStream, TVscStreamBase)
  static void Publish(TPublisher<TvscPgStream>& p) {
    p.Prop("StreamAttribute", &TvscPgStream::StreamAttribute);
  }
  TvscPgStream() = default;
  TStreamAttributeOverlayBitmap StreamAttribute;
  TStreamAttributeType* Attribute() override { return &StreamAttribute; }

 protected:
  std::string KindText() const override { return "Subtitle stream "; }
};

class TVscIgStream : public TVscStreamBase {
  ZEL_PERSISTENT(TVscIgStream, TVscStreamBase)
  static void Publish(TPublisher<TVscIgStream>& p) {
    p.Prop("StreamAttribute", &TVscIgStream::StreamAttribute);
  }
  TVscIgStream() = default;
  TStreamAttributeMenu StreamAttribute;
  TStreamAttributeType* Attribute() override { return &StreamAttribute; }

 protected:
  std::string KindText() const override { return "Menu stream "; }
};

// What the four stream collections share: the collection's enabled state, counting and sorting.
class TVscStreamsCollectionBase : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscStreamsCollectionBase, THDProjectOwnedCollection)
  TVscStreamsCollectionBase(TPersistent* owner, const TClassInfo& itemClass)
      : THDProjectOwnedCollection(owner, itemClass) {}

  TVscStreamBase* Stream(int index) const { return static_cast<TVscStreamBase*>(GetItem(index)); }
  // No stream or all hdcsNo: hdcsNo; none hdcsNo: hdcsYes; else hdcsChilds.
  EHDCheckState GetEnabled() const;
  // hdcsChilds is ignored; any other value goes to every stream.
  void SetEnabled(EHDCheckState value);
  int EnabledStreamsCount() const;
  bool areStreamsSupported() const;
  bool hasStreamWithPid(uint16_t pid) const;
  // By PID ascending, equal PIDs keeping their order.
  void SortStreams();
};

template <class S>
class TVscStreamsCollection : public TVscStreamsCollectionBase {
 public:
  explicit TVscStreamsCollection(TPersistent* owner)
      : TVscStreamsCollectionBase(owner, S::StaticClassInfo()) {}
  S* Add() { return static_cast<S*>(TCollection::Add()); }
  S* Item(int index) const { return static_cast<S*>(GetItem(index)); }
  S* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
};

#define ZEL_VSC_STREAMS_COLLECTION(Name, Stream, Text)                                    \
  class Name : public TVscStreamsCollection<Stream> {                                     \
    ZEL_PERSISTENT(Name, TVscStreamsCollectionBase)                                       \
    static void Publish(TPublisher<Name>& p) { p.template Items<Stream>(); }              \
    explicit Name(TPersistent* owner = nullptr) : TVscStreamsCollection<Stream>(owner) {} \
    std::string ToString() const override { return std::string(Text) + OwnerText(); }     \
  };

ZEL_VSC_STREAMS_COLLECTION(TVscVideoStreamsCollection, TVscVideoStream, "Video streams in ")
ZEL_VSC_STREAMS_COLLECTION(TVscAudioStreamsCollection, TVscAudioStream, "Audio streams in ")
ZEL_VSC_STREAMS_COLLECTION(TVscPgStreamsCollection, TvscPgStream, "Subtitle streams in ")
ZEL_VSC_STREAMS_COLLECTION(TVscIgStreamsCollection, TVscIgStream, "Menu streams in ")
#undef ZEL_VSC_STREAMS_COLLECTION

// A reference to a play item's stream that an overview entry stands for.
class TVscStreamsAccessors : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscStreamsAccessors, THDProjectCollectionItem)
  TVscStreamsAccessors() = default;
  TVscStreamBase* Ori = nullptr;  // borrowed: the play item owns the stream
  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return ""; }
};

class TVscStreamsAccessorsCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscStreamsAccessorsCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscStreamsAccessorsCollection>& p) {
    p.template Items<TVscStreamsAccessors>();
  }
  explicit TVscStreamsAccessorsCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscStreamsAccessors::StaticClassInfo()) {}
  TVscStreamsAccessors* Item(int index) const { return static_cast<TVscStreamsAccessors*>(GetItem(index)); }
  void AddStream(TVscStreamBase* Value);
};

// One stream of a title overview: the same stream across the title's play items. The streams
// it refers to belong to the play items; an overview is rebuilt after the play items change.
class TVscOverviewStreamBase : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscOverviewStreamBase, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscOverviewStreamBase>& p) {
    using C = TVscOverviewStreamBase;
    p.Prop("ClipOwner", &C::ClipOwner)
        .Prop("IsExternal", &C::IsExternal)
        .Prop("PID", &C::PID)
        .Prop("StreamCodingType", &C::StreamCodingType)
        .Prop("StreamKind", &C::StreamKind)
        .Prop("Streams", &C::Streams)
        .Prop("StnType", &C::GetStnType);
  }
  TVscOverviewStreamBase() = default;

  std::string ClipOwner;  // file names of the clips, ", " between them
  bool IsExternal = false;
  uint16_t PID = 0;
  uint8_t StreamCodingType = 0;
  EStreamKind StreamKind = skMain;
  TVscStreamsAccessorsCollection Streams{this};

  EStnType GetStnType() const { return FStnType; }
  void SetStnType(EStnType value) { FStnType = value; }
  // "Primary", "Subtitle", "Menu", "Secondary", "Picture in picture".
  std::string StnTypeToString() const;
  std::string StreamCodingTypeToString() const;

  // hdcsNo without streams; hdcsYes / hdcsNo when all streams are; else hdcsChilds.
  EHDCheckState GetEnabled() const;
  // hdcsChilds is ignored; any other value goes to every stream.
  void SetEnabled(EHDCheckState value);

  void Assign(const TPersistent& source) override;

 protected:
  virtual std::string KindText() const { return "Stream "; }

 public:
  std::string ToString() const override;

 private:
  EStnType FStnType = stPrimaryVideo;
};

class TVscOverviewVideoStream : public TVscOverviewStreamBase {
  ZEL_PERSISTENT(TVscOverviewVideoStream, TVscOverviewStreamBase)
  static void Publish(TPublisher<TVscOverviewVideoStream>& p) {
    using C = TVscOverviewVideoStream;
    p.Prop("AspectRatio", &C::AspectRatio)
        .Prop("CCFlag", &C::CCFlag)
        .Prop("FrameRate", &C::FrameRate)
        .Prop("VideoFormat", &C::VideoFormat);
  }
  TVscOverviewVideoStream() = default;
  uint8_t AspectRatio = 0, CCFlag = 0, FrameRate = 0, VideoFormat = 0;
  std::string AspectRatioToString() const;
  std::string FrameRateToString() const;
  std::string VideoFormatToString() const;
  std::string CCFlagToString() const { return std::to_string(CCFlag); }
  void Assign(const TPersistent& source) override;

 protected:
  std::string KindText() const override { return "Video stream "; }
};

class TVscOverviewAudioStream : public TVscOverviewStreamBase {
  ZEL_PERSISTENT(TVscOverviewAudioStream, TVscOverviewStreamBase)
  static void Publish(TPublisher<TVscOverviewAudioStream>& p) {
    using C = TVscOverviewAudioStream;
    p.Prop("AudioLanguageCode", &C::AudioLanguageCode)
        .Prop("AudioPresentationType", &C::AudioPresentationType)
        .Prop("SamplingFrequency", &C::SamplingFrequency);
  }
  TVscOverviewAudioStream() = default;
  std::string AudioLanguageCode;
  uint8_t AudioPresentationType = 0, SamplingFrequency = 0;
  std::string AudioPresentationTypeToString() const;
  std::string SamplingFrequencyToString() const;
  void Assign(const TPersistent& source) override;

 protected:
  std::string KindText() const override { return "Audio stream "; }
};

class TVscOverviewPgStream : public TVscOverviewStreamBase {
  ZEL_PERSISTENT(TVscOverviewPgStream, TVscOverviewStreamBase)
  static void Publish(TPublisher<TVscOverviewPgStream>& p) {
    p.Prop("OBLanguageCode", &TVscOverviewPgStream::OBLanguageCode);
  }
  TVscOverviewPgStream() = default;
  std::string OBLanguageCode;
  void Assign(const TPersistent& source) override;

 protected:
  std::string KindText() const override { return "Subtitle stream "; }
};

template <class S>
class TVscOverviewCollection : public THDProjectOwnedCollection {
 public:
  explicit TVscOverviewCollection(TPersistent* owner)
      : THDProjectOwnedCollection(owner, S::StaticClassInfo()) {}
  S* Add() { return static_cast<S*>(TCollection::Add()); }
  S* Item(int index) const { return static_cast<S*>(GetItem(index)); }
  S* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
};

#define ZEL_VSC_OVERVIEW_COLLECTION(Name, Entry, Text)                                    \
  class Name : public TVscOverviewCollection<Entry> {                                     \
    ZEL_PERSISTENT(Name, THDProjectOwnedCollection)                                       \
    static void Publish(TPublisher<Name>& p) { p.template Items<Entry>(); }               \
    explicit Name(TPersistent* owner = nullptr) : TVscOverviewCollection<Entry>(owner) {} \
    std::string ToString() const override { return std::string(Text) + OwnerText(); }     \
  };

ZEL_VSC_OVERVIEW_COLLECTION(TVscVideoStreamsOverviewCollection, TVscOverviewVideoStream, "Video streams in ")
ZEL_VSC_OVERVIEW_COLLECTION(TVscAudioStreamsOverviewCollection, TVscOverviewAudioStream, "Audio streams in ")
ZEL_VSC_OVERVIEW_COLLECTION(TVscPgStreamsOverviewCollection, TVscOverviewPgStream, "Subtitle streams in ")
#undef ZEL_VSC_OVERVIEW_COLLECTION

// The user-operation mask: the same 32 flags, by the same names, as the playlist file's.
class TVscUoMask : public THDProjectPersistent {
  ZEL_PERSISTENT(TVscUoMask, THDProjectPersistent)
  static void Publish(TPublisher<TVscUoMask>& p);
  TVscUoMask() = default;

  uint8_t uoMenuCall = 0, uoTitleSearch = 0, uoChapterSearch = 0, uoTimeSearch = 0, uoSkipToNextPoint = 0,
          uoSkipToPrevPoint = 0, uoPlayFirstPlay = 0, uoStop = 0, uoPauseOn = 0, uoPauseOff = 0, uoStill = 0,
          uoForward = 0, uoBackward = 0, uoResume = 0, uoMoveUp = 0, uoMoveDown = 0, uoMoveLeft = 0,
          uoMoveRight = 0, uoSelect = 0, uoActivate = 0, uoSelectAndActivate = 0, uoPrimaryAudioChange = 0,
          uoAngleChange = 0, uoPopupOn = 0, uoPopupOff = 0, uoPGEnableDisable = 0, uoPGChange = 0,
          uoSecondaryVideoEnableDisable = 0, uoSecondaryVideoChange = 0, uoSecondaryAudioEnableDisable = 0,
          uoSecondaryAudioChange = 0, uoPipPGChange = 0;

  // From another mask or from a playlist file's mask table, flag by flag.
  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return "UOMask"; }

 protected:
  // To another mask or to a playlist file's mask table.
  void AssignTo(TPersistent& dest) const override;
};

class TVscAngle : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscAngle, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscAngle>& p) {
    using C = TVscAngle;
    p.Prop("ClipCodecIdentifier", &C::ClipCodecIdentifier)
        .Prop("ClipinformationFileName", &C::ClipinformationFileName)
        .Prop("RefToSTCID", &C::RefToSTCID);
  }
  TVscAngle() = default;
  std::string ClipCodecIdentifier;
  std::string ClipinformationFileName;
  uint8_t RefToSTCID = 0;
  void Assign(const TPersistent& source) override;
};

// The angles after the first.
class TVscAngleCollection : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscAngleCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscAngleCollection>& p) {
    using C = TVscAngleCollection;
    p.template Items<TVscAngle>()
        .Prop("isDifferentAudios", &C::isDifferentAudios)
        .Prop("isSeamlessAngleChange", &C::isSeamlessAngleChange);
  }
  explicit TVscAngleCollection(TPersistent* owner = nullptr)
      : THDProjectOwnedCollection(owner, TVscAngle::StaticClassInfo()) {}
  uint8_t isDifferentAudios = 0;
  uint8_t isSeamlessAngleChange = 0;
  TVscAngle* Item(int index) const { return static_cast<TVscAngle*>(GetItem(index)); }
  TVscAngle* AddAngle(const std::string& vClipName, const std::string& vClipCodec, uint8_t vRef);
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
