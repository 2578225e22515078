#pragma once
// The DVD title model's titles: one title per program chain of a title set, with the chain's
// cells in playing order, its chapters (programs), its video stream and the audio and
// sub-picture streams it declares. The model holds data only: no navigation command runs
// here, and menu chains make no titles. Frame counts are at the title's nominal rate (Fps, 25
// or 30); sectors are 2048-byte sectors from the start of the title set's VOB files.
// User-interface thread, or the one thread that loaded it.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/display_texts.h"
#include "bluray/hd_project_persistent.h"

namespace zel {

class TDvdVsController;
class TImageTree;
class TStringList;
class TVscDvdVtst;

// Which of a sub-picture stream's four numbers a presentation uses.
enum EPgFor : uint8_t { pgf43, pgfWide, pgfLetterBox, pgfPanScan };
ZEL_PUBLISHED_ENUM(EPgFor, pgf43, pgfWide, pgfLetterBox, pgfPanScan)

enum EVscDvdAngleBlockPosition : uint8_t { abpNone, abpFirst, abpMiddle, abpLast };
ZEL_PUBLISHED_ENUM(EVscDvdAngleBlockPosition, abpNone, abpFirst, abpMiddle, abpLast)

// One cell of a title: an entry of the chain's cell playback and cell position tables.
class TVscDvdCell : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscDvdCell, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscDvdCell>& p) {
    using C = TVscDvdCell;
    p.Prop("BlockType", &C::BlockType)
        .Prop("CellId", &C::CellId)
        .Prop("CellNumber", &C::CellNumber)
        .Prop("CellType", &C::CellType)
        .Prop("CommandNumber", &C::CommandNumber)
        .Prop("EndTime", &C::EndTime)
        .Prop("EntryVobuSector", &C::EntryVobuSector)
        .Prop("FirstIlvuEnd", &C::FirstIlvuEnd)
        .Prop("LastVobuEnd", &C::LastVobuEnd)
        .Prop("LastVobuStart", &C::LastVobuStart)
        .Prop("PlayBackTime", &C::PlayBackTime)
        .Prop("Restricted", &C::Restricted)
        .Prop("StillTime", &C::StillTime)
        .Prop("VobId", &C::VobId);
  }
  TVscDvdCell() = default;

  uint8_t BlockType = 0;
  uint8_t CellId = 0;
  int32_t CellNumber = 0;  // 1-based position in the chain
  uint8_t CellType = 0;    // the cell category flags
  uint8_t CommandNumber = 0;  // 0: no cell command
  int32_t EndTime = 0;
  int32_t EntryVobuSector = 0;  // sector of the first VOBU
  int32_t FirstIlvuEnd = 0;
  int32_t LastVobuEnd = 0;  // last sector of the last VOBU
  int32_t LastVobuStart = 0;
  int32_t PlayBackTime = 0;  // frames
  bool Restricted = false;
  uint8_t StillTime = 0;  // seconds
  uint16_t VobId = 0;

  bool GetFlag(int bit) const { return (CellType >> bit) & 1; }
  void SetFlag(int bit, bool on);
  bool SeamlessAngleChange() const { return GetFlag(0); }
  bool StcDiscontinuity() const { return GetFlag(1); }
  bool InterleavedAllocation() const { return GetFlag(2); }
  bool SeamlessPlaybackJoint() const { return GetFlag(3); }
  bool AngleBlock() const { return GetFlag(4); }
  void SetSeamlessAngleChange(bool v) { SetFlag(0, v); }
  void SetStcDiscontinuity(bool v) { SetFlag(1, v); }
  void SetInterleavedAllocation(bool v) { SetFlag(2, v); }
  void SetSeamlessPlaybackJoint(bool v) { SetFlag(3, v); }
  void SetAngleBlock(bool v) { SetFlag(4, v); }
  // abpNone outside angle blocks; else from bits 7 and 6.
  EVscDvdAngleBlockPosition AnglePosition() const;
  // Clears the block bit and the position bits, then sets both for a position other than none.
  void SetAnglePosition(EVscDvdAngleBlockPosition value);

  TVscDvdVtst* Playlist() const;
  // Frames, the still time counted at the title's rate (25 without a title).
  int64_t FullPlaybackTime() const;
  // Sectors.
  int64_t Size() const { return int64_t{LastVobuEnd} - EntryVobuSector; }
  // "Name=value" of each published property, joined by ", ".
  std::string MuxMetaData() const;

  void Assign(const TPersistent& source) override;
};

class TVscDvdChapter : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscDvdChapter, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscDvdChapter>& p) {
    p.Prop("CellNumber", &TVscDvdChapter::CellNumber).Prop("ProgramNumber", &TVscDvdChapter::ProgramNumber);
  }
  TVscDvdChapter() = default;
  int32_t CellNumber = 0;     // the program's entry cell, 1-based
  int32_t ProgramNumber = 0;  // 1-based

  TVscDvdVtst* Playlist() const;
  // Seconds of the cells before the entry cell.
  float MarkTimeAsSeconds() const;
  void LogChapter() const;
  void Assign(const TPersistent& source) override;
};

class TVscDvdBaseStreamItem : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscDvdBaseStreamItem, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscDvdBaseStreamItem>& p) {
    using C = TVscDvdBaseStreamItem;
    p.Prop("Enabled", &C::Enabled).Prop("Language", &C::Language).Prop("PID", &C::PID);
  }
  TVscDvdBaseStreamItem() = default;
  EHDCheckState Enabled = hdcsYes;
  std::string Language;  // two letters; "" or " " when not specified
  uint16_t PID = 0;      // the stream identifier its packs carry; 0xFFFF for none
  virtual void LogStream() const = 0;
  void Assign(const TPersistent& source) override;
};

class TVscDvdAudioStream : public TVscDvdBaseStreamItem {
  ZEL_PERSISTENT(TVscDvdAudioStream, TVscDvdBaseStreamItem)
  static void Publish(TPublisher<TVscDvdAudioStream>& p) {
    using C = TVscDvdAudioStream;
    p.Prop("ApplicationMode", &C::ApplicationMode)
        .Prop("AudioStreamControl", &C::AudioStreamControl)
        .Prop("ChannelCount", &C::ChannelCount)
        .Prop("CodingMode", &C::CodingMode)
        .Prop("Quantization", &C::Quantization)
        .Prop("SampleRate", &C::SampleRate);
  }
  TVscDvdAudioStream() { Selected = true; }
  uint8_t ApplicationMode = 0;
  uint16_t AudioStreamControl = 0;  // the chain's control word of the stream
  uint8_t ChannelCount = 0;
  uint8_t CodingMode = 0;
  uint8_t Quantization = 0;
  uint8_t SampleRate = 0;

  std::string ApplicationModeToString() const;
  std::string CodingModeToString() const;
  std::string QuantizationToString() const;
  std::string SampleRateToString() const;
  void LogStream() const override;
  void Assign(const TPersistent& source) override;
};

class TVscDvdPgStream : public TVscDvdBaseStreamItem {
  ZEL_PERSISTENT(TVscDvdPgStream, TVscDvdBaseStreamItem)
  static void Publish(TPublisher<TVscDvdPgStream>& p) {
    using C = TVscDvdPgStream;
    p.Prop("ForThirdsStream", &C::ForThirdsStream)
        .Prop("LetterBoxStream", &C::LetterBoxStream)
        .Prop("PanScanStream", &C::PanScanStream)
        .Prop("WideStream", &C::WideStream);
  }
  TVscDvdPgStream() { Selected = true; }
  uint8_t ForThirdsStream = 0, WideStream = 0, LetterBoxStream = 0, PanScanStream = 0;
  uint8_t GetStreamUsed(EPgFor presentation) const;
  void LogStream() const override;
  void Assign(const TPersistent& source) override;
};

class TVscDvdVideoStream : public THDProjectPersistent {
  ZEL_PERSISTENT(TVscDvdVideoStream, THDProjectPersistent)
  static void Publish(TPublisher<TVscDvdVideoStream>& p) {
    using C = TVscDvdVideoStream;
    p.Prop("AspectRatio", &C::AspectRatio)
        .Prop("CodingMode", &C::CodingMode)
        .Prop("Enabled", &C::Enabled)
        .Prop("Height", &C::Height)
        .Prop("Standard", &C::Standard)
        .Prop("Width", &C::Width);
  }
  TVscDvdVideoStream() = default;
  uint8_t AspectRatio = 0;  // 0 4:3, 3 16:9
  uint8_t CodingMode = 0;   // 0 MPEG-1, 1 MPEG-2
  EHDCheckState Enabled = hdcsYes;
  int32_t Height = 0;
  uint8_t Standard = 0;  // 0 NTSC, 1 PAL
  int32_t Width = 0;
  std::string AspectRatioToString() const;
  std::string CodingModeToString() const;
  std::string StandardToString() const;
  std::string Resolution() const;  // "720x576 (PAL)"
  void LogStream() const;
  void Assign(const TPersistent& source) override;
};

template <class T>
class TVscDvdCollection : public THDProjectOwnedCollection {
 public:
  explicit TVscDvdCollection(TPersistent* owner) : THDProjectOwnedCollection(owner, T::StaticClassInfo()) {}
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Item(int index) const { return static_cast<T*>(GetItem(index)); }
  void SetItem(int index, const T& value) { Item(index)->Assign(value); }
  T* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
};

class TVscDvdCellsCollection : public TVscDvdCollection<TVscDvdCell> {
  ZEL_PERSISTENT(TVscDvdCellsCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscDvdCellsCollection>& p) { p.template Items<TVscDvdCell>(); }
  explicit TVscDvdCellsCollection(TPersistent* owner = nullptr) : TVscDvdCollection(owner) {}
  using TVscDvdCollection::Add;
  TVscDvdCell* Add(const TVscDvdCell& copy);
};

class TVscDvdChaptersOverview : public TVscDvdCollection<TVscDvdChapter> {
  ZEL_PERSISTENT(TVscDvdChaptersOverview, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscDvdChaptersOverview>& p) { p.template Items<TVscDvdChapter>(); }
  explicit TVscDvdChaptersOverview(TPersistent* owner = nullptr) : TVscDvdCollection(owner) {}
  using TVscDvdCollection::Add;
  TVscDvdChapter* Add(int iProgramNumber, int iCellNumber);
  void LogChapters() const;
};

// The two stream lists share moving, sorting and logging.
class TVscDvdBaseStreamCollectionClass : public THDProjectOwnedCollection {
  ZEL_PERSISTENT(TVscDvdBaseStreamCollectionClass, THDProjectOwnedCollection)
  TVscDvdBaseStreamCollectionClass(TPersistent* owner, const TClassInfo& itemClass)
      : THDProjectOwnedCollection(owner, itemClass) {}
  TVscDvdBaseStreamItem* Stream(int index) const { return static_cast<TVscDvdBaseStreamItem*>(GetItem(index)); }
  // Appends a copy of item index to dest and deletes it here; collections of different classes
  // raise "Unable to move object between different kinds of collections".
  void MoveTo(int index, TVscDvdBaseStreamCollectionClass& dest);
  // By ascending PID, equal PIDs keeping their order.
  void Sort();
  void LogStreams() const;
};

template <class T>
class TVscDvdStreamCollection : public TVscDvdBaseStreamCollectionClass {
 public:
  explicit TVscDvdStreamCollection(TPersistent* owner)
      : TVscDvdBaseStreamCollectionClass(owner, T::StaticClassInfo()) {}
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Item(int index) const { return static_cast<T*>(GetItem(index)); }
  T* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
};

class TVscDvdAudioStreamsCollection : public TVscDvdStreamCollection<TVscDvdAudioStream> {
  ZEL_PERSISTENT(TVscDvdAudioStreamsCollection, TVscDvdBaseStreamCollectionClass)
  static void Publish(TPublisher<TVscDvdAudioStreamsCollection>& p) { p.template Items<TVscDvdAudioStream>(); }
  explicit TVscDvdAudioStreamsCollection(TPersistent* owner = nullptr) : TVscDvdStreamCollection(owner) {}
  TVscDvdAudioStream* GetItemByPid(uint16_t pid) const;
};

class TVscDvdPgStreamsCollection : public TVscDvdStreamCollection<TVscDvdPgStream> {
  ZEL_PERSISTENT(TVscDvdPgStreamsCollection, TVscDvdBaseStreamCollectionClass)
  static void Publish(TPublisher<TVscDvdPgStreamsCollection>& p) { p.template Items<TVscDvdPgStream>(); }
  explicit TVscDvdPgStreamsCollection(TPersistent* owner = nullptr) : TVscDvdStreamCollection(owner) {}
};

// One title: one program chain of one title set.
class TVscDvdVtst : public THDProjectCollectionItem {
  ZEL_PERSISTENT(TVscDvdVtst, THDProjectCollectionItem)
  static void Publish(TPublisher<TVscDvdVtst>& p) {
    using C = TVscDvdVtst;
    p.Prop("Angle", &C::Angle)
        .Prop("AudioStreams", &C::AudioStreams)
        .Prop("AudioStreamsCandidates", &C::AudioStreamsCandidates)
        .Prop("AudioStreamsDiscarded", &C::AudioStreamsDiscarded)
        .Prop("BigIndex", &C::BigIndex)
        .Prop("CategoryOrder", &C::CategoryOrder)
        .Prop("Cells", &C::Cells)
        .Prop("ChaptersOverview", &C::ChaptersOverview)
        .Prop("Enabled", &C::Enabled)
        .Prop("Fps", &C::Fps)
        .Prop("FreeOnDemuxerClose", &C::FreeOnDemuxerClose)
        .Prop("KindSet", &C::KindSet)
        .Prop("LittleIndex", &C::LittleIndex)
        .Prop("Order", &C::Order)
        .Prop("PgcCategory", &C::PgcCategory)
        .Prop("PGStreams", &C::PGStreams)
        .Prop("PhysicalSourcePath", &C::PhysicalSourcePath)
        .Prop("RootPath", &C::RootPath)
        .Prop("VideoStream", &C::VideoStream);
  }
  TVscDvdVtst();
  ~TVscDvdVtst() override;

  uint8_t Angle = 255;  // 255: none chosen
  TVscDvdAudioStreamsCollection AudioStreams{this};
  TVscDvdAudioStreamsCollection AudioStreamsCandidates{this};  // found in the VOBs
  TVscDvdAudioStreamsCollection AudioStreamsDiscarded{this};   // declared by the IFO
  int32_t BigIndex = 0;      // the title set's number
  int32_t CategoryOrder = -1;
  TVscDvdCellsCollection Cells{this};
  TVscDvdChaptersOverview ChaptersOverview{this};
  EHDCheckState Enabled = hdcsYes;
  uint8_t Fps = 25;  // 25 or 30
  // Kept for the persistent form; ownership of a copy travels as a shared pointer instead.
  bool FreeOnDemuxerClose = false;
  EV2PlaylistKindSet KindSet;
  int32_t LittleIndex = 0;  // the chain's number, 1-based
  int32_t Order = -1;
  uint32_t PgcCategory = 0;
  TVscDvdPgStreamsCollection PGStreams{this};
  std::string PhysicalSourcePath;  // the title set's IFO: its path, or its bare name in an image
  std::string RootPath;
  TVscDvdVideoStream VideoStream;

  int64_t ExpectedDuration = 0;  // frames: the chain's declared playback time
  std::string strDuration;

  // Frames: the cells' playback times and still times.
  int64_t Duration() const;
  float DurationInSeconds() const { return Fps ? float(Duration()) / Fps : 0.0f; }
  float ExpectedDurationInSeconds() const { return Fps ? float(ExpectedDuration) / Fps : 0.0f; }
  std::string DurationInString() const { return SecondsToDurationString(DurationInSeconds()); }
  std::string ExpectedDurationInString() const { return SecondsToDurationString(ExpectedDurationInSeconds()); }
  std::string DurationInShortString() const { return SecondsToShortDurationString(DurationInSeconds()); }
  bool EntryPgc() const { return (PgcCategory >> 31) & 1; }
  int TitleNumber() const { return (PgcCategory >> 24) & 0x7F; }
  int64_t Size() const;  // sectors

  // The owning controller, or nullptr for a title that stands alone.
  TDvdVsController* Project() const;
  bool IsIso() const;
  std::string ProjectSourcePath() const;
  uint16_t ErrorStatus() const;
  // The title's own image tree when it has one, else its controller's.
  TImageTree* LocalImageTree() const;
  std::string DemuxerPath() const;

  void IncludeSet(EV2PlaylistKindSet kinds);
  void ExcludeSet(EV2PlaylistKindSet kinds);

  // Moves the streams found in the VOBs into AudioStreams, each taking the declared stream of
  // its PID (or of its PID without bit 8) when there is one.
  void MergeAudioStreams();
  // One MuxMetaData line per cell.
  void SetMuxMetaData(TStringList& vMetaData) const;
  void LogPlaylist(bool fullCells) const;

  // A stand-alone copy for the demultiplexer: everything copied, an image of its own read
  // when the title is on an image, and with iOutputCheckState hdcsYes or hdcsNo that state on
  // the title and every stream.
  static std::shared_ptr<TVscDvdVtst> CreateVtstForDemuxer(const TVscDvdVtst& Playlist,
                                                           bool isFreeStructureOnDMuxerClose,
                                                           EHDCheckState iOutputCheckState);

  std::string ToString() const override;
  void Assign(const TPersistent& source) override;

 private:
  // Copies used when the title stands alone.
  uint16_t FLocalErrorStatus = 0;
  bool FIsIso = false;
  std::string FProjectSourcePath;
  std::string FDemuxerPath;
  std::unique_ptr<TImageTree> FLocalImageTree;
};

class TVscDvdVtstsCollection : public TVscDvdCollection<TVscDvdVtst> {
  ZEL_PERSISTENT(TVscDvdVtstsCollection, THDProjectOwnedCollection)
  static void Publish(TPublisher<TVscDvdVtstsCollection>& p) { p.template Items<TVscDvdVtst>(); }
  explicit TVscDvdVtstsCollection(TPersistent* owner = nullptr) : TVscDvdCollection(owner) {}
  // The first title whose Order is order, or nullptr.
  TVscDvdVtst* GetItemByOrder(int order) const;
  void SetItemByOrder(int order, const TVscDvdVtst& value);
};

}  // namespace zel
