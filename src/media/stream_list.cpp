/*
 * Keeps the ordered list of a player's media streams and answers searches by kind, index, tag,
 * AVStream or likeness. Most searches walk a snapshot taken under FLock, while changes to the list
 * are made with FLock held. Methods that look first and add afterwards keep the lock over both
 * steps and call others that take it again, so FLock has to be recursive. Notifiers registered
 * here are remembered and handed to streams added later. The enumerator at the end holds the
 * list's lock for its whole life.
 */
#include "media/stream_list.h"

#include <algorithm>

#include "media/multimedia_stream.h"

namespace zel {

std::vector<IMultimediaStreamPtr> TMultimediaStreamList::snapshot() {
  // The copied pointers share ownership, so a stream removed by another thread stays alive while a
  // caller walks its copy. The copy may be out of date by then.
  std::lock_guard g(FLock);
  return FItems;
}

std::vector<IMultimediaStreamPtr> TMultimediaStreamList::items() {
  return snapshot();
}

int TMultimediaStreamList::Count() {
  std::lock_guard g(FLock);
  return int(FItems.size());
}

int TMultimediaStreamList::getcount_by_type(AVMediaType kind) {
  int n = 0;
  for (const auto& s : snapshot()) n += s->codec_type() == kind;
  return n;
}

IMultimediaStreamPtr TMultimediaStreamList::getstream_by_type(AVMediaType kind, int n) {
  if (n < 0) return nullptr;
  // n counts only streams of the kind, because it is lowered only after the kind matched. With
  // audio at positions 0, 2 and 3, n = 1 gives the one at 2.
  for (const auto& s : snapshot())
    if (s->codec_type() == kind && n-- == 0) return s;
  return nullptr;
}

IMultimediaStreamPtr TMultimediaStreamList::Getstream_by_index(int index) {
  std::lock_guard g(FLock);
  return index >= 0 && index < int(FItems.size()) ? FItems[size_t(index)] : nullptr;
}

IMultimediaStreamPtr TMultimediaStreamList::Getstream_by_avstream(const AVStream* st) {
  IMultimediaStreamPtr s;
  find_stream(st, s);
  return s;
}

// If several streams of the kind are selected, the first in list order is given.
IMultimediaStreamPtr TMultimediaStreamList::GetSelected(AVMediaType kind) {
  for (const auto& s : snapshot())
    if (s->codec_type() == kind && s->selected()) return s;
  return nullptr;
}

void TMultimediaStreamList::SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) {
  // With a stream given, kind is not looked at, and what happens to other streams is up to
  // Setselected. Null deselects the whole kind.
  if (stream) {
    stream->Setselected(true);
    return;
  }
  for (const auto& s : snapshot())
    if (s->codec_type() == kind) s->Setselected(false);
}

EAutoSelectMode TMultimediaStreamList::autoselect_mode() {
  std::lock_guard g(FLock);
  return Fautoselect_mode;
}

void TMultimediaStreamList::Setautoselect_mode(EAutoSelectMode value) {
  {
    // The inner block frees the lock taken here before streams are called. Setting the mode it
    // already has changes no selection.
    std::lock_guard g(FLock);
    if (value == Fautoselect_mode) return;
    Fautoselect_mode = value;
  }
  switch (value) {
    case AUTOSELECT_PLAYBACK:
      // Selects the current stream of each kind again; a kind with none selected gets null, which
      // deselects all its streams.
      for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE})
        SetSelected(kind, GetSelected(kind));
      break;
    case AUTOSELECT_PLAYBACK_NOSTT:
      SetSelected(AVMEDIA_TYPE_SUBTITLE, nullptr);
      break;
    case AUTOSELECT_PLAYBACK_AUDIO:
      SetSelected(AVMEDIA_TYPE_VIDEO, nullptr);
      break;
    // These modes leave the present selection as it is.
    case AUTOSELECT_NONE:
    case AUTOSELECT_ALL:
      break;
  }
}

int TMultimediaStreamList::register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  if (!notifier) return 0;
  {
    std::lock_guard g(FLock);
    // The list remembers a notifier once, yet the streams below are asked on every call. The
    // result is the sum of their answers.
    if (std::find(FNotifiers.begin(), FNotifiers.end(), notifier) == FNotifiers.end())
      FNotifiers.push_back(notifier);
  }
  int n = 0;
  for (const auto& s : snapshot()) n += s->register_notifier(notifier);
  return n;
}

int TMultimediaStreamList::revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  {
    std::lock_guard g(FLock);
    // Null forgets all remembered notifiers and returns 0 without asking the streams.
    if (!notifier)
      FNotifiers.clear();
    else
      FNotifiers.erase(std::remove(FNotifiers.begin(), FNotifiers.end(), notifier), FNotifiers.end());
  }
  if (!notifier) return 0;
  int n = 0;
  for (const auto& s : snapshot()) n += s->revoke_notifier(notifier);
  return n;
}

void TMultimediaStreamList::Clear() {
  std::lock_guard g(FLock);
  // Deselecting and emptying happen under one lock, so no stream can be added in between and
  // dropped without being deselected.
  for (const auto& s : FItems) s->Setselected(false);
  FItems.clear();
}

int TMultimediaStreamList::enum_avstream(const TAvStreamEnumProc& proc, int kind) {
  int n = 0;
  for (const auto& s : snapshot()) {
    // A kind of -1 takes streams of every kind. proc runs on a snapshot, without a lock taken
    // here.
    if (kind != -1 && s->codec_type() != kind) continue;
    for (const auto& e : s->av_streams()) {
      proc(e);
      ++n;
    }
  }
  return n;
}

bool TMultimediaStreamList::find_stream(intptr_t tag, IMultimediaStreamPtr& stream) {
  stream = nullptr;
  for (const auto& s : snapshot())
    if (s->Tag() == tag) {
      stream = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) {
  // Cleared first, so a failed search never leaves the caller's earlier stream in place.
  stream = nullptr;
  for (const auto& s : snapshot())
    if (s->contains(entry)) {
      stream = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const AVStream* st, IMultimediaStreamPtr& stream) {
  stream = nullptr;
  if (!st) return false;
  for (const auto& s : snapshot())
    if (s->contains(st)) {
      stream = s;
      return true;
    }
  return false;
}

bool TMultimediaStreamList::find_stream(const IMultimediaStreamPtr& stream, int& index) {
  std::lock_guard g(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), stream);
  // A null stream is never found. The index holds only while the list is unchanged, so callers
  // that use it to erase keep FLock from the search on.
  index = it == FItems.end() || !stream ? -1 : int(it - FItems.begin());
  return index >= 0;
}

bool TMultimediaStreamList::FindOrAdd_stream(const IMultimediaStreamPtr& stream) {
  // Held over search and insertion, so two threads can't both add the same stream. False means
  // null or already listed.
  std::lock_guard g(FLock);
  int index;
  if (!stream || find_stream(stream, index)) return false;
  Add_stream(stream);
  return true;
}

bool TMultimediaStreamList::FindOrAdd_stream(AVStream* st, IMultimediaStreamPtr& stream) {
  return FindOrAdd_stream(TExtAvStream{nullptr, st}, stream);
}

bool TMultimediaStreamList::FindOrAdd_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) {
  std::lock_guard g(FLock);
  // An entry without an owner can only be looked up by its AVStream pointer.
  if (entry.owner ? find_stream(entry, stream) : find_stream(static_cast<const AVStream*>(entry.St), stream))
    return false;
  stream = create_stream(entry);
  Add_stream(stream);
  return true;
}

bool TMultimediaStreamList::FollowOrAdd_stream(const TExtAvStream& entry, AVstreamMatch level, int count,
                                               IMultimediaStreamPtr& stream) {
  // Looks for a listed stream that the entry can continue and makes a new one only if none fits.
  // False means an existing stream took the entry, true that one was created.
  std::lock_guard g(FLock);
  IMultimediaStreamPtr best;
  AVstreamMatch best_match = incompatible;
  for (const auto& s : FItems) {
    // A stream already fed by this owner is passed over, so two streams of one input are not
    // joined.
    if (entry.owner && s->contains(entry.owner.get())) continue;
    // A negative count turns this check off; otherwise only streams with exactly that many
    // AVStreams qualify.
    if (count >= 0 && s->av_stream_count() != count) continue;
    const AVstreamMatch m = s->match(entry);
    // Relies on the numeric order of AVstreamMatch: a smaller value is the closer match and level
    // is the loosest one accepted.
    if (m == incompatible || m > level) continue;
    // The strict comparison keeps the earliest of equally close streams.
    if (!best || m < best_match) {
      best = s;
      best_match = m;
    }
  }
  if (best) {
    // Added up to the level asked, so a stream that follows is always fed by the entry.
    best->add(entry, level);
    stream = best;
    return false;
  }
  stream = create_stream(entry);
  Add_stream(stream);
  return true;
}

bool TMultimediaStreamList::find_equivalent(const TExtAvStream& entry, IMultimediaStreamPtr& stream) {
  stream = nullptr;
  IMultimediaStreamPtr compat, lang;
  for (const auto& s : snapshot()) {
    // The stream that holds the entry itself is no substitute for it.
    if (s->contains(entry)) continue;
    switch (s->match(entry)) {
      case perfect_match:
        // Nothing can beat a perfect match, so the search ends here. For the weaker grades the
        // first stream found is kept until the walk is over.
        stream = s;
        return true;
      case compatible:
        if (!compat) compat = s;
        break;
      case lang_differ:
      case compatible_lang_differ:
        if (!lang) lang = s;
        break;
      case incompatible:
        break;
    }
  }
  // A compatible stream wins over one that differs in language, wherever each stands in the list.
  stream = compat ? compat : lang;
  return stream != nullptr;
}

void TMultimediaStreamList::find_Matching(const TExtAvStream& entry, IMultiMediaStreamSelection& selection) {
  for (const auto& s : snapshot()) {
    if (entry.owner && s->contains(entry.owner.get())) continue;
    if (s->match(entry) == incompatible) selection.push_back(s);
  }
}

void TMultimediaStreamList::Add_stream(const TPreviewParam& params, IMultimediaStreamPtr& stream) {
  stream = create_stream(params);
  Add_stream(stream);
}

// Does not check for duplicates, which is left to FindOrAdd_stream. The stream must not be null,
// as it is called for each notifier.
int TMultimediaStreamList::Add_stream(const IMultimediaStreamPtr& stream) {
  std::vector<IMMStreamOperationNotifyPtr> notifiers;
  int index;
  {
    std::lock_guard g(FLock);
    FItems.push_back(stream);
    index = int(FItems.size()) - 1;
    // Copied so that the registration below needs no lock of its own; callers such as
    // FindOrAdd_stream still hold theirs.
    notifiers = FNotifiers;
  }
  for (const auto& n : notifiers) stream->register_notifier(n);
  return index;
}

bool TMultimediaStreamList::Remove_stream(int index) {
  std::lock_guard g(FLock);
  if (index < 0 || index >= int(FItems.size())) return false;
  // This copy keeps the stream alive after the erase, until its notifiers are revoked.
  IMultimediaStreamPtr s = FItems[size_t(index)];
  FItems.erase(FItems.begin() + index);
  for (const auto& n : FNotifiers) s->revoke_notifier(n);
  return true;
}

int TMultimediaStreamList::Remove_stream(const AVStream* st) {
  std::lock_guard g(FLock);
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (!FItems[i]->contains(st)) continue;
    FItems[i]->remove(st);
    // The stream leaves the list only with its last AVStream. With two, the first removal returns
    // -1, as for an AVStream not found, and the second returns the old index.
    if (FItems[i]->av_stream_count() > 0) return -1;
    FItems.erase(FItems.begin() + long(i));
    return int(i);
  }
  return -1;
}

int TMultimediaStreamList::Remove_stream(const TExtAvStream& entry) {
  // Only the AVStream pointer counts here; the owner is not compared.
  return Remove_stream(static_cast<const AVStream*>(entry.St));
}

int TMultimediaStreamList::Remove_stream(const IMultimediaStreamPtr& stream) {
  std::lock_guard g(FLock);
  int index;
  if (!find_stream(stream, index)) return -1;
  FItems.erase(FItems.begin() + index);
  for (const auto& n : FNotifiers) stream->revoke_notifier(n);
  return index;
}

IMultimediaStreamPtr TMultimediaStreamList::create_stream(const TExtAvStream& entry) {
  return std::make_shared<TMultimediaStream>(entry);
}

IMultimediaStreamPtr TMultimediaStreamList::create_stream(const TPreviewParam& params) {
  return std::make_shared<TMultimediaStream>(params);
}

// ---- The typed enumerator ----------------------------------------------------------------------

TMultimediaStreamEnum::TMultimediaStreamEnum(TMultimediaStreamList& list) : Fsrc(list) {
  // The lock is taken before the copy and released in the destructor, so other threads can't
  // change the list during the walk. The enumerator must be destroyed on the thread that made it,
  // and a long-lived one holds up the others.
  Fsrc.lock().lock();
  FItems = Fsrc.items();
}

TMultimediaStreamEnum::~TMultimediaStreamEnum() {
  Fsrc.lock().unlock();
}

bool TMultimediaStreamEnum::MoveNext() {
  // At the end the index stays on the last item, so Current still gives that item after a false
  // result.
  if (Findex + 1 >= int(FItems.size())) return false;
  ++Findex;
  return true;
}

TMultimediaStream* TMultimediaStreamEnum::Current() const {
  if (Findex < 0 || Findex >= int(FItems.size())) return nullptr;
  // Null also when the item does not offer IMultimediaStreamRef. The result is a plain pointer
  // without ownership, while the enumerator's own copy keeps the item alive.
  auto* ref = dynamic_cast<IMultimediaStreamRef*>(FItems[size_t(Findex)].get());
  return ref ? ref->GetObject() : nullptr;
}

}  // namespace zel
