#pragma once
// The stream list: the streams of a media, or in the engine the streams being played. It finds
// streams by FFmpeg stream, input file, tag or identity, creates a stream for a new FFmpeg
// stream or lets it continue a stream of an earlier part of the media, keeps one selected stream
// per kind according to its auto-select mode, and passes its registered operation notifiers on
// to every stream it holds.
//
// Ownership: the list holds its streams and notifiers by shared_ptr; create it with
// std::make_shared.
// Threads: single item operations hold the list's lock (re-entrant) for their own run; Clear,
// Remove_stream by index and a TMultimediaStreamEnum hold it across their whole work. Searches
// do not hold it between items. Notifications run on the thread that caused them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/media_model.h"

namespace zel {

class TMultimediaStreamList : public IMultimediaStreamListRef,
                              public std::enable_shared_from_this<TMultimediaStreamList> {
 public:
  TMultimediaStreamList() = default;
  ~TMultimediaStreamList() override = default;
  TMultimediaStreamList(const TMultimediaStreamList&) = delete;
  TMultimediaStreamList& operator=(const TMultimediaStreamList&) = delete;

  TMultimediaStreamList* GetObject() override { return this; }

  int getcount_by_type(AVMediaType kind) override;
  IMultimediaStreamPtr getstream_by_type(AVMediaType kind, int n) override;
  IMultimediaStreamPtr Getstream_by_index(int index) override;
  IMultimediaStreamPtr Getstream_by_avstream(const AVStream* st) override;
  IMultimediaStreamPtr GetSelected(AVMediaType kind) override;
  void SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) override;
  EAutoSelectMode autoselect_mode() override;
  void Setautoselect_mode(EAutoSelectMode value) override;
  int Count() override;
  std::vector<IMultimediaStreamPtr> items() override;
  int register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  int revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  void Clear() override;
  int enum_avstream(const TAvStreamEnumProc& proc, int kind) override;
  bool find_stream(intptr_t tag, IMultimediaStreamPtr& stream) override;
  bool find_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) override;
  bool find_stream(const AVStream* st, IMultimediaStreamPtr& stream) override;
  bool find_stream(const IMultimediaStreamPtr& stream, int& index) override;
  bool FindOrAdd_stream(const IMultimediaStreamPtr& stream) override;
  bool FindOrAdd_stream(AVStream* st, IMultimediaStreamPtr& stream) override;
  bool FindOrAdd_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) override;
  bool FollowOrAdd_stream(const TExtAvStream& entry, AVstreamMatch level, int count,
                          IMultimediaStreamPtr& stream) override;
  void find_Matching(const TExtAvStream& entry, IMultiMediaStreamSelection& selection) override;
  void Add_stream(const TPreviewParam& params, IMultimediaStreamPtr& stream) override;
  int Add_stream(const IMultimediaStreamPtr& stream) override;
  bool Remove_stream(int index) override;
  int Remove_stream(const AVStream* st) override;
  int Remove_stream(const IMultimediaStreamPtr& stream) override;
  // As Remove_stream(AVStream) for the entry's stream.
  int Remove_stream(const TExtAvStream& entry);

  // Among the streams that do not hold the entry: a perfect match, else the first compatible,
  // else the first differing only in language; null when none.
  bool find_equivalent(const TExtAvStream& entry, IMultimediaStreamPtr& stream);

  // The streams the list creates; a derived list may create a derived stream.
  virtual IMultimediaStreamPtr create_stream(const TExtAvStream& entry);
  virtual IMultimediaStreamPtr create_stream(const TPreviewParam& params);

  std::recursive_mutex& lock() { return FLock; }

 private:
  std::vector<IMultimediaStreamPtr> snapshot();

  std::recursive_mutex FLock;
  std::vector<IMultimediaStreamPtr> FItems;
  std::vector<IMMStreamOperationNotifyPtr> FNotifiers;
  EAutoSelectMode Fautoselect_mode = AUTOSELECT_NONE;
};

// Visits every stream of a list in order as its object, holding the list's lock from creation
// to destruction. Current is null for an item that is not a TMultimediaStream.
class TMultimediaStreamEnum {
 public:
  explicit TMultimediaStreamEnum(TMultimediaStreamList& list);
  ~TMultimediaStreamEnum();
  TMultimediaStreamEnum(const TMultimediaStreamEnum&) = delete;
  TMultimediaStreamEnum& operator=(const TMultimediaStreamEnum&) = delete;

  bool MoveNext();
  TMultimediaStream* Current() const;

 private:
  TMultimediaStreamList& Fsrc;
  std::vector<IMultimediaStreamPtr> FItems;
  int Findex = -1;
};

}  // namespace zel
