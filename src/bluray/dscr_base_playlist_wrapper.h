#pragma once
// A candidate title of a discriminator, as the player's title tree shows it: one title of a
// title model, or a holder (isDummy) that only groups child candidates (angles, versions,
// parts). The tree reads kinds, texts, durations, stream descriptions and enabled states
// through the accessors and writes enabled states back. TDscrBaseList owns candidates and
// keeps running statistics over them. The Blu-ray/AVCHD and DVD kinds derive from both.
// Threads: the user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluray/display_texts.h"
#include "bluray/hd_project_persistent.h"
#include "bluray/v2_base_discriminator.h"

namespace zel {

// Assertion texts of the candidates and lists.
inline constexpr const char* kDummyWrapperText = "Dummy wrapper";
inline constexpr const char* kStreamIndexText = "Asked for stream %d where stream count is %d";
inline constexpr const char* kEnumeratorProblemText = "Problem with TDscrHDListEnumerator";
inline constexpr const char* kNotImplementedText = "Not implemented yet";
// Fails the stream-index assertion unless 0 <= index < count.
void CheckStreamIndex(int32_t index, int32_t count);

class TDscrBasePlaylistWrapper {
 public:
  explicit TDscrBasePlaylistWrapper(uint8_t iLevel) : FLevel(iLevel) {}
  virtual ~TDscrBasePlaylistWrapper() = default;
  TDscrBasePlaylistWrapper(const TDscrBasePlaylistWrapper&) = delete;
  TDscrBasePlaylistWrapper& operator=(const TDscrBasePlaylistWrapper&) = delete;

  // Stream accessors: a holder has no streams (counts 0); an index on a holder or not below
  // the count fails an assertion.
  virtual uint16_t GetAudioStreamCodecId(int32_t index) const = 0;
  virtual int32_t GetAudioStreamCount() const = 0;
  virtual EHDCheckState GetAudioStreamEnabledState(int32_t index) const = 0;
  virtual std::string GetAudioStreamDescription(int32_t index) const = 0;
  virtual std::string GetAudioStreamLanguageCode(int32_t index) const = 0;
  virtual uint16_t GetAudioStreamPID(int32_t index) const = 0;
  virtual std::string GetAudioStreamShortDescription(int32_t index) const = 0;
  virtual int32_t GetChildCount() const = 0;
  virtual float GetDurationInSeconds() const = 0;
  virtual std::string GetDurationToString() const = 0;
  virtual EHDCheckState GetEnabled() const = 0;
  virtual bool GethasAngles() const = 0;
  virtual bool GethasChildren() const = 0;
  virtual bool GethasParts() const = 0;
  virtual bool GethasVersions() const = 0;
  virtual bool GetIsContinuousPlay() const = 0;
  virtual int32_t GetOrder() const = 0;
  virtual int32_t GetPgStreamCount() const = 0;
  virtual EHDCheckState GetPgStreamEnabledState(int32_t index) const = 0;
  virtual std::string GetPgStreamDescription(int32_t index) const = 0;
  virtual uint16_t GetPgstreamPID(int32_t index) const = 0;
  virtual std::string GetPgStreamShortDescription(int32_t index) const = 0;
  virtual std::string GetPgStreamLanguageCode(int32_t index) const = 0;
  virtual std::string GetSourcePath() const = 0;
  virtual std::string GetVideoFormatToString() const = 0;
  virtual int32_t GetVideoStreamCount() const = 0;
  virtual EHDCheckState GetVideoStreamEnabledState(int32_t index) const = 0;
  virtual std::string GetVideoStreamDescription(int32_t index) const = 0;
  virtual uint16_t GetVideostreamPID(int32_t index) const = 0;
  virtual std::string GetVideoStreamShortDescription(int32_t index) const = 0;
  virtual void SetEnabled(EHDCheckState value) = 0;
  virtual void SetAudioStreamEnabledState(int32_t index, EHDCheckState value) = 0;
  virtual void SetPgStreamEnabledState(int32_t index, EHDCheckState value) = 0;
  virtual void SetVideoStreamEnabledState(int32_t index, EHDCheckState value) = 0;
  // The child at index over all child lists, nullptr past the end.
  virtual TDscrBasePlaylistWrapper* GetChild(int32_t index) const = 0;

  // Field-backed properties.
  int32_t PrivateOrder = -1;   // sort key of parts: the play item a part was cut from
  uint16_t AudioChannels = 0;  // highest audio presentation-type code of the primary audio
  bool Corrupted = false;
  EV2PlaylistKindSet KindSet;
  std::string KindSetToText;
  double SdRatio = 0;     // bytes per microsecond (sectors per second for DVD)
  bool Selected = false;  // working mark of the classification
  int64_t Size = 0;       // bytes (sectors for DVD)
  uint16_t SttStreamsCount = 0;
  uint16_t VideoCodec = 0;  // rank of the video format, higher is better
  void* Data = nullptr;     // borrowed; free for the users of the candidate

  bool isDummy() const { return FDummy; }
  uint8_t Level() const { return FLevel; }
  void SetLevel(uint8_t value) { FLevel = value; }
  uint8_t AudioStreamsCount() const { return FAudioStreamsCount; }
  void SetAudioStreamsCount(uint8_t value) { FAudioStreamsCount = value; }
  const std::string& SourcePathField() const { return FSourcePath; }

 protected:
  uint16_t FAudioSpan[2] = {0xFFFF, 0};  // lowest and highest primary audio PID
  uint8_t FAudioStreamsCount = 0;        // most primary audio streams in one play item
  bool FDummy = false;
  EHDCheckState FEnabled = hdcsYes;  // own state of a candidate that is not a holder
  uint8_t FLevel = 0;                // depth in the tree
  std::string FSourcePath;           // the title's playlist file name
};

// Sort order of a candidate list: negative when a goes first.
using TDscrCompare = std::function<int(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b)>;
// Larger SdRatio first.
int CompareBySdRatio(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);

// A list that owns its candidates, with statistics over them.
class TDscrBaseList {
 public:
  TDscrBaseList() = default;
  virtual ~TDscrBaseList() = default;
  TDscrBaseList(const TDscrBaseList&) = delete;
  TDscrBaseList& operator=(const TDscrBaseList&) = delete;

  virtual EHDCheckState GetEnabled() const = 0;
  virtual void SetEnabled(EHDCheckState value) = 0;

  int Count() const { return static_cast<int>(FItems.size()); }
  TDscrBasePlaylistWrapper* BaseEntry(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // Appends without statistics or sorting.
  void Append(std::unique_ptr<TDscrBasePlaylistWrapper> item);
  // Takes the entry out of the list without freeing it.
  std::unique_ptr<TDscrBasePlaylistWrapper> Extract(int index);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  int IndexOf(const TDscrBasePlaylistWrapper* item) const;
  // A stable sort.
  void Sort(const TDscrCompare& compare);

  uint16_t BestAudioChannel() const { return FBestAudioChannel; }
  uint16_t BestVideoCodec() const { return FBestVideoCodec; }
  double MaxSdRatio() const { return FMaxSdRatio; }
  int64_t MaxSize() const { return FMaxSize; }
  const std::string& KindSetToText() const { return FKindSetToText; }
  void SetKindSetToText(const std::string& value) { FKindSetToText = value; }
  EParseMode ParseMode() const { return FParseMode; }
  void SetParseMode(EParseMode value) { FParseMode = value; }
  EV2DiscriminatorTypeResultSet ResultType() const { return FResultType; }
  void SetResultType(EV2DiscriminatorTypeResultSet value) { FResultType = value; }
  bool Stable() const { return FStable; }
  void SetStable(bool value) { FStable = value; }

 protected:
  // Raises the base maxima to the candidate's values.
  void RaiseStatistics(const TDscrBasePlaylistWrapper& item);
  // Recomputes the base maxima from the entries (0 for an empty list).
  void RecomputeStatistics();

  std::vector<std::unique_ptr<TDscrBasePlaylistWrapper>> FItems;
  uint16_t FBestAudioChannel = 0;
  uint16_t FBestVideoCodec = 0;
  std::string FKindSetToText;
  double FMaxSdRatio = 0;
  int64_t FMaxSize = 0;
  EParseMode FParseMode = dscrpmDefault;
  EV2DiscriminatorTypeResultSet FResultType;
  bool FSorted = false;
  bool FStable = true;  // nothing added or removed since the last classification pass
};

}  // namespace zel
