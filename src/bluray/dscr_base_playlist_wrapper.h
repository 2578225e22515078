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
#include "foundation/rtl/exception_fwd.h"

namespace zel {

class TDscrBaseList;

// Assertion texts of the candidates and lists.
inline constexpr const char* kDummyWrapperText = "Dummy wrapper";
inline constexpr const char* kStreamIndexText = "Asked for stream %d where stream count is %d";
inline constexpr const char* kEnumeratorProblemText = "Problem with TDscrHDListEnumerator";
inline constexpr const char* kNotImplementedText = "Not implemented yet";
// Fails the stream-index assertion unless 0 <= index < count.
void CheckStreamIndex(int32_t index, int32_t count);
// A code text that has no entry in its table stays empty: the tree must still show the title.
std::string SafeCodeText(const std::function<std::string()>& f);
// The language's own name for a stream's language code ("Unspecified" for an unknown one).
std::string LanguageNativeName(const std::string& code);

// The state of several lists read as one (a group's child lists, a discriminator's result
// lists): hdcsNo when each non-empty list is hdcsNo (also when all are empty), else hdcsChilds
// when one is not hdcsYes, else hdcsYes. Null lists count as empty.
EHDCheckState ListsEnabled(std::initializer_list<const TDscrBaseList*> lists);
// hdcsChilds is ignored; any other value goes to every list.
void SetListsEnabled(std::initializer_list<TDscrBaseList*> lists, EHDCheckState value);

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

  // Takes the compared figures of another candidate: size, ratio, video rank, stream counts,
  // audio channels and the working mark.
  void CopyFiguresFrom(const TDscrBasePlaylistWrapper& from);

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
// -1, 0 or 1 by the sign of a difference: the result of an order.
inline int CompareSign(int64_t v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
// Larger SdRatio first.
int CompareBySdRatio(const TDscrBasePlaylistWrapper& a, const TDscrBasePlaylistWrapper& b);

// A list that owns its candidates, with statistics over them and an order kept after every
// addition (larger SdRatio first unless set otherwise).
class TDscrBaseList {
 public:
  TDscrBaseList() = default;
  virtual ~TDscrBaseList() = default;
  TDscrBaseList(const TDscrBaseList&) = delete;
  TDscrBaseList& operator=(const TDscrBaseList&) = delete;

  // Empty: hdcsNo; all hdcsNo: hdcsNo; none hdcsNo: hdcsYes; else hdcsChilds.
  virtual EHDCheckState GetEnabled() const;
  // hdcsChilds is ignored; any other value goes to every entry.
  virtual void SetEnabled(EHDCheckState value);

  int Count() const { return static_cast<int>(FItems.size()); }
  TDscrBasePlaylistWrapper* BaseEntry(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // A different value frees the old entry and takes its place; the list is unstable then.
  void SetBaseEntry(int index, std::unique_ptr<TDscrBasePlaylistWrapper> value);
  // Deletes (frees) the entry; the list is unstable and its statistics recomputed.
  void DeleteEntry(int index);
  // Sorts by order now and after every addition; an empty order stops sorting.
  void SetCompareFunction(TDscrCompare order);
  const TDscrCompare& CompareFunction() const { return FCompareFunction; }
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
  // Raises the statistics, appends, sorts by the list's order; the list becomes unstable.
  TDscrBasePlaylistWrapper* AddBaseEntry(std::unique_ptr<TDscrBasePlaylistWrapper> item);
  // Raises the maxima to the candidate's values; a kind of list adds its own.
  virtual void RaiseStatistics(const TDscrBasePlaylistWrapper& item);
  // Recomputes the maxima from the entries (0 for an empty list); a kind of list clears its
  // own first.
  virtual void RecomputeStatistics();

  std::vector<std::unique_ptr<TDscrBasePlaylistWrapper>> FItems;
  TDscrCompare FCompareFunction = CompareBySdRatio;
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

// Walks a list in default parse mode ("Not implemented yet" for dscrpmAll); a group stands for
// its first child. The kinds of list choose where to walk (a parts list) and type Current.
class TDscrBaseListEnumerator {
 public:
  explicit TDscrBaseListEnumerator(TDscrBaseList& list);
  bool MoveNext();

 protected:
  // The entry at the index, descended through first children; problemText fails the
  // assertion when there is none.
  TDscrBasePlaylistWrapper* CurrentEntry(const char* problemText) const;

  TDscrBaseList* FList;  // borrowed
  int32_t FCurrentIndex = -1;
};

}  // namespace zel
