/*
 * Maps a media file's time line as a list of sections, with a bound per stream for the times and
 * bytes its packets cover. A packet enters through TMonotonizer::update_ts, which offers it to the
 * stream's current section, then to a neighbour, and adds a section when none takes it. Zero-based
 * times and Find_Section lay the sections end to end. The selected section and FCur_Sections are
 * shared by all streams' calls and move with packets and seeks. avinit has to give the file size
 * before LoadFromStream or adopt_walked, which compare it.
 */
#include "media/monotonizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace zel {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kNoTimestamp = INT64_MIN;  // FFmpeg's AV_NOPTS_VALUE
constexpr double kMinDuration = 0.0001;      // seconds: a packet always moves time on
// Seconds a stream's decoding time may fall back behind its previous one and still continue it:
// containers that carry presentation times only give reordered pictures times that fall back by
// a few pictures. Further back the clock stepped back (recordings joined), whatever the size of
// the step, and the time line goes on in a new section.
constexpr double kReorderTolerance = 0.5;

// Copies as many bytes as T has, at any alignment; callers cast to a fixed-width type so that the
// record layout holds.
template <class T>
void Put(uint8_t* dst, T value) {
  std::memcpy(dst, &value, sizeof value);  // x86-64 is little-endian, as the file
}
template <class T>
T Get(const uint8_t* src) {
  T value;
  std::memcpy(&value, src, sizeof value);
  return value;
}

// Reads exactly n bytes.
bool ReadExact(TStream& s, void* buffer, int64_t n) {
  // A zero length succeeds without touching the stream; n must fit an int32_t, the type the count
  // is passed in.
  return n == 0 || s.Read(buffer, static_cast<int32_t>(n)) == n;
}
bool WriteExact(TStream& s, const void* buffer, int64_t n) {
  return n == 0 || s.Write(buffer, static_cast<int32_t>(n)) == n;
}

// -1 below the range, +1 above, 0 inside; 0 too for a bound without a time or a NaN ts.
int RangeCheck(const TMonotonicStreamBound& b, double fwd, double rev, double ts) {
  if (!b.ts_initialized || std::isnan(ts)) return 0;
  double lo, hi;
  // A complete bound has its final span, so the thresholds play no part.
  if (b.complete) {
    lo = b.timestamp_min;
    hi = b.timestamp_max;
  } else if (b.ts_defined) {
    // The window moves with the last decoding time: at 100 with rev 3 and fwd 25 it runs from 99.5
    // to 125.
    lo = b.timestamp_cur - std::min(rev, kReorderTolerance);
    hi = b.timestamp_cur + fwd;
  } else {
    // Here the current time is an estimate or was reset, so the whole span counts: 10 to 20 with
    // rev 3 and fwd 25 accepts 7 to 45.
    lo = b.timestamp_min - rev;
    hi = b.timestamp_max + fwd;
  }
  return ts < lo ? -1 : ts > hi ? 1 : 0;
}

// Both ends are inside; a bound that has seen no position refuses none.
int PositionCheck(const TMonotonicStreamBound& b, int64_t position) {
  if (!b.pos_initialized) return 0;
  return position < b.pos_min ? -1 : position > b.pos_max ? 1 : 0;
}

// Widens the bound's span to [from, to].
void Widen(TMonotonicStreamBound& b, double from, double to) {
  // The first time sets both ends outright, since the old ends mean nothing until ts_initialized
  // is set.
  if (b.ts_initialized) {
    b.timestamp_min = std::min(b.timestamp_min, from);
    b.timestamp_max = std::max(b.timestamp_max, to);
  } else {
    b.timestamp_min = from;
    b.timestamp_max = to;
    b.ts_initialized = true;
  }
}

// ts: the packet's decoding time, shown: its presentation time (either NaN when unknown). The
// span a stream covers ends where its last picture is shown, past the last decoding time by
// the pictures held back for reordering, up to reorder seconds (a slide show's stills are held
// back by their own length). A packet without a decoding time (Matroska's first pictures) is
// taken in at its presentation time, its decoding time following the one before.
void StoreTimestamp(TMonotonicStreamBound& b, double duration, double ts, double shown, double fwd,
                    double reorder) {
  // RangeCheck later reads this flag to choose between the window around timestamp_cur and the one
  // around the whole span.
  b.ts_defined = !std::isnan(ts);
  const double d = std::max(duration, kMinDuration);
  if (std::isnan(ts)) {
    if (!b.ts_initialized && !std::isnan(shown)) b.timestamp_next = shown;
    // The clock runs on by durations alone: with timestamp_next at 4.0 and d 0.04, the packet gets
    // 4.0 and the next one 4.04.
    b.timestamp_cur = b.timestamp_next;
    b.timestamp_next += d;
    if (b.ts_initialized) b.timestamp_max = std::max(b.timestamp_max, b.timestamp_next);
    // A presentation time beyond what the span and the thresholds allow is damage.
    if (!b.complete && !std::isnan(shown) &&
        (!b.ts_initialized || (shown >= b.timestamp_min - fwd && shown <= b.timestamp_max + fwd)))
      Widen(b, shown, shown + d);
    return;
  }
  b.timestamp_cur = ts;
  b.timestamp_next = ts + d;
  // The current and next times have moved above, but a complete bound keeps its span.
  if (b.complete) return;
  // The end then moves out for a picture shown later: ts 10, shown 10.12 and d 0.04 give a maximum
  // of 10.16.
  Widen(b, ts, ts + d);
  if (shown > ts && shown - ts <= reorder) b.timestamp_max = std::max(b.timestamp_max, shown + d);
}

// A position of 0 or less counts as unknown: the byte span stays, while the size is still added. A
// negative size does not pull the end of the span below the position.
void StorePosition(TMonotonicStreamBound& b, int64_t size, int64_t position) {
  if (position > 0) {
    const int64_t end = position + std::max<int64_t>(size, 0);
    if (!b.pos_initialized) {
      b.pos_min = position;
      b.pos_max = end;
      b.pos_initialized = true;
    } else {
      b.pos_min = std::min(b.pos_min, position);
      b.pos_max = std::max(b.pos_max, end);
    }
  }
  // update_ts takes a zero total, together with no position, as the sign that the stream has had
  // no packet in this section.
  if (!b.complete) b.data_size += size;
}

// The difference between next and current time, kept when the current time moves.
double Step(const TMonotonicStreamBound& b) {
  return b.timestamp_next - b.timestamp_cur;
}
}  // namespace

// --- TMonotonicStreamBound

void TMonotonicStreamBound::Write(uint8_t* dst) const {
  // Bytes 5 to 7 belong to no field, so clearing them makes equal bounds give equal records. The
  // seven 8-byte fields fill offsets 8 to 63.
  std::memset(dst, 0, kRecordSize);
  dst[0] = ts_initialized;
  dst[1] = pos_initialized;
  dst[2] = ts_defined;
  dst[3] = continuous;
  dst[4] = complete;
  Put(dst + 8, pos_min);
  Put(dst + 16, pos_max);
  Put(dst + 24, data_size);
  Put(dst + 32, timestamp_min);
  Put(dst + 40, timestamp_cur);
  Put(dst + 48, timestamp_next);
  Put(dst + 56, timestamp_max);
}

// The offsets must match those of Write. The values are taken as they come, which is why pos_cur
// checks its result before converting it.
TMonotonicStreamBound TMonotonicStreamBound::Read(const uint8_t* src) {
  TMonotonicStreamBound b;
  b.ts_initialized = src[0] != 0;
  b.pos_initialized = src[1] != 0;
  b.ts_defined = src[2] != 0;
  b.continuous = src[3] != 0;
  b.complete = src[4] != 0;
  b.pos_min = Get<int64_t>(src + 8);
  b.pos_max = Get<int64_t>(src + 16);
  b.data_size = Get<int64_t>(src + 24);
  b.timestamp_min = Get<double>(src + 32);
  b.timestamp_cur = Get<double>(src + 40);
  b.timestamp_next = Get<double>(src + 48);
  b.timestamp_max = Get<double>(src + 56);
  return b;
}

// --- TMonotonicSection

TMonotonizer* TMonotonicSection::Monotonizer() const {
  // Gives null for a section that is in no TMonotonizer; the callers then use fixed defaults.
  return dynamic_cast<TMonotonizer*>(Collection());
}

// Creates missing bounds on demand, so asking for stream 3 in an empty section makes four. Growing
// the vector can move the bounds, so a reference from an earlier call must not be kept across this
// one. A negative index is taken as stream 0.
TMonotonicStreamBound& TMonotonicSection::bound(int stream) {
  if (stream < 0) stream = 0;
  if (static_cast<size_t>(stream) >= FStream_Bounds.size()) FStream_Bounds.resize(stream + 1);
  return FStream_Bounds[stream];
}

double TMonotonicSection::reorder_bound() const {
  const TMonotonizer* m = Monotonizer();
  return m ? m->reorder_bound() : 25.0;
}

void TMonotonicSection::thresholds(double& fwd, double& rev) const {
  const TMonotonizer* m = Monotonizer();
  fwd = m ? m->thresold_fwd() : 25.0;
  rev = m ? m->thresold_rev() : 3.0;
}

// Prepares a stream before its first packet. A NaN start leaves it without a time, so its first
// packet sets the span; a start of 5 on a continuous stream gives the span 5 to 5, while its byte
// counts still show that no packet came.
void TMonotonicSection::init_ts(int stream, bool continuous, double start) {
  TMonotonicStreamBound& b = bound(stream);
  b.continuous = continuous;
  b.complete = false;
  if (std::isnan(start)) {
    b.ts_initialized = false;
    return;
  }
  b.ts_initialized = true;
  if (continuous) b.timestamp_min = b.timestamp_max = start;
}

// Returns 0 when the packet was taken, -1 when it lies before what the section accepts and 1 when
// after. A refused packet changes no time, position or count, so the caller can offer it to
// another section.
int TMonotonicSection::update_ts(int stream, bool continuous, int64_t size, int64_t position, double duration,
                                 double ts, double shown) {
  // These are read before b.continuous changes, because ts_min counts continuous streams alone and
  // the tests below need the section as it was before this packet.
  const bool was_empty = empty();
  const double section_min = ts_min(), section_max = ts_max();
  TMonotonicStreamBound& b = bound(stream);
  b.continuous = continuous;
  double fwd, rev;
  thresholds(fwd, rev);
  // A stream that took no packet here has no span of its own, only the start its container
  // told: one first read later (a sound track chosen while playing), or one a walk never read
  // (kept discarded). A packet the section's span holds is its, as a stream's first is.
  const bool untaken = !b.pos_initialized && b.data_size == 0;
  // Measures against the span of all streams: 0 to 60 with rev 3 and fwd 25 holds times from -3 to
  // 85. A NaN time gives 0.
  const auto in_section = [&] { return ts < section_min - rev ? -1 : ts > section_max + fwd ? 1 : 0; };
  const auto section_holds = [&] {
    return untaken && continuous && !std::isnan(ts) && !was_empty && in_section() == 0;
  };
  // In a complete bound a known position decides before the time does. An accepted packet moves
  // the current time and the count, but not the byte span or the data size.
  if (b.complete) {
    int r = position > 0 ? PositionCheck(b, position) : RangeCheck(b, 0, 0, ts);
    if (r != 0 && section_holds()) r = 0;
    if (r == 0) {
      StoreTimestamp(b, duration, ts, shown, fwd, reorder_bound());
      ++Fts_count;
    }
    return r;
  }
  int r;
  // A stream with its own times is judged by them. In an empty section RangeCheck finds no time to
  // compare with and returns 0, so the first packet is taken whatever its time.
  if ((continuous && b.ts_initialized) || was_empty) {
    r = RangeCheck(b, fwd, rev, ts);
    // Decoded before the span but shown inside it (a span begun at the stream's start, a
    // presentation time): a picture held back by its decoder, a slide show's still for seconds.
    const double after = shown - ts;
    // With a bound just started at 10 and rev 3, a packet decoded at 5 and shown at 10.2 passes:
    // it is held back 5.2 seconds, inside a bound of 25. An unknown presentation time makes the
    // comparisons false and leaves r as it was.
    if (r < 0 && continuous && after > 0 && after <= reorder_bound() && RangeCheck(b, fwd, rev, shown) == 0)
      r = 0;
    if (r != 0 && section_holds()) r = 0;
  } else if (!continuous || std::isnan(ts)) {
    // Without a continuous clock or a time there is nothing to measure, so the packet goes where
    // the other streams are.
    r = 0;
  } else {  // a continuous stream's first time in a section that has others
    r = in_section();
  }
  if (r == 0) {
    StoreTimestamp(b, duration, ts, shown, fwd, reorder_bound());
    StorePosition(b, size, position);
    ++Fts_count;
  }
  return r;
}

// Stores without a range check and without raising Fts_count; the caller has already decided that
// the packet belongs here.
void TMonotonicSection::store_ts(int stream, bool continuous, int64_t size, int64_t position, double duration,
                                 double ts, double shown) {
  TMonotonicStreamBound& b = bound(stream);
  b.continuous = continuous;
  double fwd, rev;
  thresholds(fwd, rev);
  StoreTimestamp(b, duration, ts, shown, fwd, reorder_bound());
  StorePosition(b, size, position);
}

// An index that has no bound here, such as the -1 from mark_complete, closes all streams of the
// section.
void TMonotonicSection::complete_stream(int stream) {
  if (stream >= 0 && static_cast<size_t>(stream) < FStream_Bounds.size()) {
    FStream_Bounds[stream].complete = true;
    return;
  }
  for (auto& b : FStream_Bounds) b.complete = true;
}

bool TMonotonicSection::complete() const {
  // all_of is true for an empty range, so a section without bounds has to be ruled out first.
  if (FStream_Bounds.empty()) return false;
  return std::all_of(FStream_Bounds.begin(), FStream_Bounds.end(), [](auto& b) { return b.complete; });
}

// Empty means without times; bounds and byte counts may exist already.
bool TMonotonicSection::empty() const {
  return std::none_of(FStream_Bounds.begin(), FStream_Bounds.end(), [](auto& b) { return b.ts_initialized; });
}

// Streams that are not continuous are left out, so a stray subtitle time cannot move the start.
// The flag any is needed because the initial 0 would otherwise beat every positive time. Without a
// continuous stream the result is 0.
double TMonotonicSection::ts_min() const {
  double r = 0;
  bool any = false;
  for (auto& b : FStream_Bounds)
    if (b.ts_initialized && b.continuous && (!any || b.timestamp_min < r)) {
      r = b.timestamp_min;
      any = true;
    }
  return r;
}

// Unlike ts_min this takes in streams that are not continuous, and it gives NaN when no stream has
// a time.
double TMonotonicSection::ts_max() const {
  double r = kNaN;
  for (auto& b : FStream_Bounds)
    if (b.ts_initialized && (std::isnan(r) || b.timestamp_max > r)) r = b.timestamp_max;
  return r;
}

// NaN for a section without times, which the sums over sections have to skip.
double TMonotonicSection::ts_duration() const {
  return ts_max() - ts_min();
}

// Where this section begins when the sections lie end to end: after sections of 60 and 30 seconds
// the third begins at 90. The sum is made anew on each call, so later growth of an earlier section
// shows at once.
double TMonotonicSection::ts_offset() const {
  double r = 0;
  const TCollection* c = Collection();
  if (!c) return 0;
  for (int i = 0; i < Index(); ++i) {
    const double d = static_cast<TMonotonicSection*>(c->GetItem(i))->ts_duration();
    if (!std::isnan(d)) r += d;  // a section without times takes no room
  }
  return r;
}

// The slowest continuous stream decides. Streams whose current time is an estimate are skipped,
// and 0 comes back when none is left.
double TMonotonicSection::min_ts_cur() const {
  double r = 0;
  bool any = false;
  for (auto& b : FStream_Bounds)
    if (b.continuous && b.ts_defined && (!any || b.timestamp_cur < r)) {
      r = b.timestamp_cur;
      any = true;
    }
  return r;
}

int64_t TMonotonicSection::pos_min() const {
  int64_t r = 0;
  bool any = false;
  for (auto& b : FStream_Bounds)
    if (b.pos_initialized && (!any || b.pos_min < r)) {
      r = b.pos_min;
      any = true;
    }
  return r;
}

// Starting from 0 does no harm, since StorePosition records positive positions alone.
int64_t TMonotonicSection::pos_max() const {
  int64_t r = 0;
  for (auto& b : FStream_Bounds)
    if (b.pos_initialized) r = std::max(r, b.pos_max);
  return r;
}

// Estimates the byte position by proportion: bytes 1000 to 5000 over 0 to 40 seconds, with the
// current time at 10, give 2000. Without a usable duration it falls back to the first byte.
int64_t TMonotonicSection::pos_cur() const {
  const double d = ts_duration();
  const int64_t lo = pos_min();
  if (d == 0 || std::isnan(d)) return lo;
  // In doubles: a map read from a file may hold any values.
  const double p = double(lo) + (double(pos_max()) - double(lo)) * (min_ts_cur() - ts_min()) / d;
  // Written as a negation so that NaN fails as well; the upper limit lies just below the largest
  // int64_t, which keeps the conversion defined.
  if (!(p >= 0 && p < 9.2e18)) return lo;
  return static_cast<int64_t>(std::nearbyint(p));
}

// Does not create a bound as bound() would; an unknown stream or one without a time gives NaN.
double TMonotonicSection::Getts_cur(int stream) const {
  if (stream < 0 || static_cast<size_t>(stream) >= FStream_Bounds.size()) return kNaN;
  const TMonotonicStreamBound& b = FStream_Bounds[stream];
  return b.ts_initialized ? b.timestamp_cur : kNaN;
}

// Turns a stream's time into one on the joined time line: 110 in a section starting at 100, after
// 60 seconds of earlier sections and with a lead of 0.08, becomes 69.92.
double TMonotonicSection::getzerobased_ts(int stream) const {
  const double ts = Getts_cur(stream);
  if (std::isnan(ts) || ts == static_cast<double>(kNoTimestamp)) return ts;
  const TMonotonizer* m = Monotonizer();
  return ts - ts_min() + ts_offset() - (m ? m->lead() : 0.0);
}

// Puts the continuous streams t seconds into the section and returns that time on the section's
// own clock. Each keeps its step from current to next time. Setting ts_defined makes the next
// RangeCheck of an open bound measure from the target.
double TMonotonicSection::set_zerobased_time(double t) {
  const double target = ts_min() + t;
  for (auto& b : FStream_Bounds)
    if (b.ts_initialized && b.continuous) {
      const double step = Step(b);
      b.timestamp_cur = target;
      b.timestamp_next = target + step;
      b.ts_defined = true;
    }
  return target;
}

// Used for sections a seek has passed: with a maximum of 60 and a step of 0.04 the stream stands
// at 59.96 and continues at 60. Clearing ts_defined lets RangeCheck accept times over the whole
// span again.
void TMonotonicSection::current_ts_to_end() {
  for (auto& b : FStream_Bounds)
    if (b.ts_initialized) {
      const double step = Step(b);
      b.timestamp_next = b.timestamp_max;
      b.timestamp_cur = b.timestamp_max - step;
      b.ts_defined = false;
    }
}

// The counterpart for sections after the seek target, so that reading can enter them from their
// beginning.
void TMonotonicSection::current_ts_to_start() {
  for (auto& b : FStream_Bounds)
    if (b.ts_initialized) {
      const double step = Step(b);
      b.timestamp_cur = b.timestamp_min;
      b.timestamp_next = b.timestamp_min + step;
      b.ts_defined = false;
    }
}

// The out argument is written in both cases, null when there is no neighbour, so callers need not
// clear it first.
bool TMonotonicSection::next(TMonotonicSection*& section) const {
  TSelectableCollectionItem* item = nullptr;
  const bool r = TSelectableCollectionItem::Next(item);
  section = r ? static_cast<TMonotonicSection*>(item) : nullptr;
  return r;
}

bool TMonotonicSection::prev(TMonotonicSection*& section) const {
  TSelectableCollectionItem* item = nullptr;
  const bool r = TSelectableCollectionItem::Prev(item);
  section = r ? static_cast<TMonotonicSection*>(item) : nullptr;
  return r;
}

// Layout: name length, name, bound count, record size, the records, then Fts_count. It goes out in
// a single write.
bool TMonotonicSection::SaveToStream(TStream& stream) const {
  std::vector<uint8_t> buf(4 + Fname.size() + 8 + FStream_Bounds.size() * TMonotonicStreamBound::kRecordSize +
                           4);
  uint8_t* p = buf.data();
  Put(p, static_cast<int32_t>(Fname.size()));
  std::memcpy(p + 4, Fname.data(), Fname.size());
  p += 4 + Fname.size();
  Put(p, static_cast<int32_t>(FStream_Bounds.size()));
  Put(p + 4, static_cast<int32_t>(TMonotonicStreamBound::kRecordSize));
  p += 8;
  for (auto& b : FStream_Bounds) {
    b.Write(p);
    p += TMonotonicStreamBound::kRecordSize;
  }
  Put(p, Fts_count);
  return WriteExact(stream, buf.data(), static_cast<int64_t>(buf.size()));
}

// limit is the number of bytes left for this section and those after it. The members are assigned
// after the last read has succeeded, so a failed load leaves the section as it was, though the
// stream has moved.
bool TMonotonicSection::LoadFromStream(TStream& stream, int64_t limit) {
  uint8_t word[4];
  // Every count is checked against the bytes still to come before anything is allocated.
  if (limit < 4 || !ReadExact(stream, word, 4)) return false;
  limit -= 4;
  const int32_t name_length = Get<int32_t>(word);
  // The 12 bytes held back are the two counts and the closing Fts_count. limit is signed, so with
  // fewer bytes left the right side is negative and even an empty name is refused.
  if (name_length < 0 || name_length > limit - 12) return false;
  std::string name(static_cast<size_t>(name_length), '\0');
  if (!ReadExact(stream, name.data(), name_length)) return false;
  limit -= name_length;
  uint8_t counts[8];
  if (!ReadExact(stream, counts, 8)) return false;
  limit -= 8;
  const int32_t bound_count = Get<int32_t>(counts);
  const int32_t bound_size = Get<int32_t>(counts + 4);
  // Another record size means another layout. Dividing the remaining bytes avoids the overflow
  // that multiplying a large count could cause.
  if (bound_size != TMonotonicStreamBound::kRecordSize || bound_count < 0 ||
      bound_count > (limit - 4) / TMonotonicStreamBound::kRecordSize)
    return false;
  std::vector<uint8_t> records(static_cast<size_t>(bound_count) * TMonotonicStreamBound::kRecordSize + 4);
  if (!ReadExact(stream, records.data(), static_cast<int64_t>(records.size()))) return false;
  std::vector<TMonotonicStreamBound> bounds;
  bounds.reserve(bound_count);
  for (int32_t i = 0; i < bound_count; ++i)
    bounds.push_back(TMonotonicStreamBound::Read(records.data() + i * TMonotonicStreamBound::kRecordSize));
  Fname = std::move(name);
  FStream_Bounds = std::move(bounds);
  Fts_count = Get<uint32_t>(records.data() + records.size() - 4);
  return true;
}

// --- TMonotonizer

TMonotonizer::TMonotonizer(TPersistent* owner) : TGenericCollection<TMonotonicSection>(owner) {}

// The default name is given after the inherited call and uses the item's place in the list; a name
// already set stays.
void TMonotonizer::Notify(TCollectionItem* item, TCollectionNotification action) {
  Inherited::Notify(item, action);
  if (action == cnAdded) {
    auto* s = static_cast<TMonotonicSection*>(item);
    if (s->Fname.empty()) s->Fname = "Section #" + std::to_string(s->Index() + 1);
  } else {
    // A section that leaves must not remain as a stream's current one; getcurrent_section then
    // returns null and the stream picks a section anew.
    for (auto& s : FCur_Sections)
      if (s == item) s = nullptr;
  }
}

// The thresholds, FDiscont and FFile_size stay as they are; adopt_walked relies on the file size
// surviving this call.
void TMonotonizer::Clear() {
  FCur_Sections.clear();
  TCollection::Clear();
  Fstart_ts = 0;
  Fduration = 0;
  Fseeked = false;
  Flost_to = -1;
  Fpast_lost.clear();
}

// Forgetting which streams are past the damage gives each of them one new forward jump to be
// forgiven in update_ts.
void TMonotonizer::note_lost_bytes(int64_t to) {
  Flost_to = to;
  Fpast_lost.clear();
}

// The times arrive in microseconds, so 1500000 becomes 1.5 seconds; an unknown one becomes 0.
void TMonotonizer::avinit(bool discont, int64_t file_size, int64_t duration, int64_t start_time) {
  Fstart_ts = start_time == kNoTimestamp ? 0 : start_time / 1000000.0;
  Fduration = duration == kNoTimestamp ? 0 : duration / 1000000.0;
  FDiscont = discont;
  FFile_size = file_size;
}

TMonotonicSection* TMonotonizer::getcurrent_section(int stream) const {
  return stream >= 0 && static_cast<size_t>(stream) < FCur_Sections.size() ? FCur_Sections[stream] : nullptr;
}

void TMonotonizer::Setcurrent_section(int stream, TMonotonicSection* section) {
  if (stream < 0) return;
  if (static_cast<size_t>(stream) >= FCur_Sections.size()) FCur_Sections.resize(stream + 1, nullptr);
  FCur_Sections[stream] = section;
}

// A stream without a section of its own joins the selected one, so it starts where the others are
// reading. Failing that it takes the first section, or a new one in an empty map.
TMonotonicSection* TMonotonizer::GetOrCreateCurrentSection(int stream) {
  TMonotonicSection* s = getcurrent_section(stream);
  if (s) return s;
  s = Selected();
  if (!s) {
    s = Count() > 0 ? First() : Add();
    SetSelected(s);
  }
  Setcurrent_section(stream, s);
  return s;
}

void TMonotonizer::note_shown_after(bool continuous, double ts, double shown) {
  // Beyond the reorder bound the two times are no picture's: they take no part.
  const double after = shown - ts;
  // Keeps the longest delay seen between decoding and showing, which lead() accepts as an upper
  // limit. A NaN in either time fails the comparison.
  if (continuous && after > Fseen_lead && after <= reorder_bound()) Fseen_lead = after;
}

TMonotonicSection* TMonotonizer::store_ts(int stream, bool continuous, int64_t size, int64_t position,
                                          double duration, double ts, double shown) {
  note_shown_after(continuous, ts, shown);
  TMonotonicSection* s = GetOrCreateCurrentSection(stream);
  s->store_ts(stream, continuous, size, position, duration, ts, shown);
  return s;
}

TMonotonicSection* TMonotonizer::update_ts(int stream, bool continuous, int64_t size, int64_t position,
                                           double duration, double ts, double shown) {
  note_shown_after(continuous, ts, shown);
  TMonotonicSection* s = GetOrCreateCurrentSection(stream);
  // Without FDiscont the packet goes into the current section unchecked, and no section is added
  // for a clock that jumps.
  if (!FDiscont) {
    s->store_ts(stream, continuous, size, position, duration, ts, shown);
  } else {
    int r = s->update_ts(stream, continuous, size, position, duration, ts, shown);
    // Past a stretch of damage the clock runs on from where the data begins again: ahead by the
    // time lost, the same clock.
    if (Flost_to >= 0 && position >= Flost_to && stream >= 0) {
      if (size_t(stream) >= Fpast_lost.size()) Fpast_lost.resize(size_t(stream) + 1, false);
      // Only a jump ahead is forgiven; a step back still goes through the search below.
      if (!Fpast_lost[size_t(stream)] && r > 0) {
        s->store_ts(stream, continuous, size, position, duration, ts, shown);
        r = 0;
      }
      // Set even if the packet fitted, so a later jump of this stream is judged as usual.
      Fpast_lost[size_t(stream)] = true;
    }
    TMonotonicSection *prev = nullptr, *next = nullptr;
    // Closes the stream in the section it leaves. The new section is empty, so its update_ts takes
    // the packet whatever its time.
    auto append = [&] {
      s->complete_stream(stream);
      s = Add();
      s->update_ts(stream, continuous, size, position, duration, ts, shown);
    };
    // The previous section comes first, for a late packet. The next one may fit too, because its
    // clock can start lower: after a section ending at 3600, a joined recording may start at 0.
    if (r < 0) {
      if (s->prev(prev) && prev->update_ts(stream, continuous, size, position, duration, ts, shown) == 0) {
        s = prev;
      } else if (s->next(next) &&
                 next->update_ts(stream, continuous, size, position, duration, ts, shown) == 0) {
        s->complete_stream(stream);
        s = next;
      } else {
        append();
      }
    } else if (r > 0) {
      // Trying the next section first lets data read a second time enter the section made for it
      // earlier instead of adding another.
      if (s->next(next) && next->update_ts(stream, continuous, size, position, duration, ts, shown) == 0)
        s = next;
      else
        append();
    } else if (s->prev(prev)) {
      // Once the stream's packets are accepted here, its part in the section before is closed and
      // its span there is fixed.
      prev->complete_stream(stream);
    }
  }
  SetSelected(s);
  Setcurrent_section(stream, s);
  return s;
}

// Fixes the duration to the measured length and makes Completed() true for a map whose sections
// all have bounds. After a seek the map is left open.
void TMonotonizer::mark_complete() {
  if (Fseeked) return;
  for (int i = 0; i < Count(); ++i) Items(i)->complete_stream(-1);
  Fduration = total_ts_duration() - lead();
}

double TMonotonizer::reorder_bound() const {
  return std::max(double(Fthresold_fwd), Fmax_reorder);
}

// How far decoding begins ahead of the container's start time: a start of 0 and a first decoding
// time of -0.08 give 0.08. A lead that is negative or beyond both limits counts as 0, so that an
// unrelated clock does not shift the time line.
double TMonotonizer::lead() const {
  if (!(Fmax_lead > 0) || Count() == 0 || First()->empty()) return 0;
  const double l = Fstart_ts - First()->ts_min();
  return l > 0 && l <= std::max(Fmax_lead, Fseen_lead) ? l : 0;
}

bool TMonotonizer::Completed() const {
  if (Count() == 0) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->complete()) return false;
  return true;
}

double TMonotonizer::total_ts_duration() const {
  double r = 0;
  for (int i = 0; i < Count(); ++i) {
    const double d = Items(i)->ts_duration();
    if (!std::isnan(d)) r += d;
  }
  return r;
}

// Adds up forward jumps between neighbours: 0 to 60 followed by 100 to 130 gives 40. Clocks that
// step back add nothing.
double TMonotonizer::total_ts_gaps() const {
  double r = 0;
  for (int i = 1; i < Count(); ++i) {
    const double gap = Items(i)->ts_min() - Items(i - 1)->ts_max();
    if (gap > 0) r += gap;
  }
  return r;
}

// Until the map is complete the told duration may be the longer one, but it can include clock gaps
// the joined line leaves out: 130 told, less a gap of 40, gives 90.
double TMonotonizer::ts_duration() const {
  const double total = total_ts_duration() - lead();
  if (Completed()) return total;
  return std::max(total, Fduration - total_ts_gaps());
}

// A complete map ignores the value; otherwise it cannot fall below what has been measured.
void TMonotonizer::Setts_duration(double value) {
  if (!Completed()) Fduration = std::max(total_ts_duration() - lead(), value);
}

bool TMonotonizer::have_regressing_section() const {
  for (int i = 1; i < Count(); ++i)
    if (Items(i)->ts_min() < Items(i - 1)->ts_max()) return true;
  return false;
}

// The first match wins where spans overlap. Sections without positions span 0 to 0 and cannot
// match, since positions of 0 or less are turned away first.
TMonotonicSection* TMonotonizer::find_position(int64_t position) const {
  if (position <= 0) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TMonotonicSection* s = Items(i);
    if (s->pos_min() <= position && position <= s->pos_max()) return s;
  }
  return nullptr;
}

double TMonotonizer::Find_Section(bool /*AutoExtend*/, double t) {
  // A time past the known duration is accepted just while the map is incomplete and sections may
  // still be added; a NaN time is refused unless that holds.
  if (!(ts_duration() >= t || (!Completed() && FDiscont))) return kNaN;
  t += lead();  // the sections lie end to end from the first decoding time
  TMonotonicSection* s = Count() > 0 ? First() : Add();
  TMonotonicSection* next = nullptr;
  // With sections of 60 and 30 seconds and no lead, 75 leaves 15 for the second section, while
  // exactly 60 stays at the end of the first. The last section takes whatever remains, and one
  // without times ends the walk because NaN compares false.
  while (s->ts_duration() < t && s->next(next)) {
    s->current_ts_to_end();
    t -= s->ts_duration();
    s = next;
  }
  SetSelected(s);
  // All streams move together, or the next packet of one would be tested against the section it
  // read before the seek.
  for (auto& c : FCur_Sections) c = s;
  const double r = s->set_zerobased_time(t);
  for (TMonotonicSection* later = s; later->next(next);) {
    next->current_ts_to_start();
    later = next;
  }
  return r;
}

bool TMonotonizer::SaveToStream(TStream& stream) const {
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kSignature, 18);
  h[18] = 0;
  h[19] = kVersion;
  Put(h + 20, static_cast<int32_t>(Count()));
  Put(h + 24, Fthresold_rev);
  Put(h + 28, Fthresold_fwd);
  Put(h + 32, Fstart_ts);
  Put(h + 40, Fduration);
  Put(h + 48, FFile_size);
  // Marks a complete map with -1; LoadFromStream takes completeness from the flags in the bounds
  // instead.
  Put(h + 60, static_cast<int32_t>(Completed() ? -1 : 0));
  if (!WriteExact(stream, h, kHeaderSize)) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->SaveToStream(stream)) return false;
  return true;
}

bool TMonotonizer::LoadFromStream(TStream& stream) {
  uint8_t h[kHeaderSize];
  const int64_t size = stream.GetSize(), start = stream.GetPosition();
  if (size < 0 || start < 0 || !ReadExact(stream, h, kHeaderSize)) return false;
  // A map made for a file of another size is refused, as its byte positions would not fit.
  if (std::memcmp(h, kSignature, 18) != 0 || h[18] != 0 || h[19] != kVersion ||
      Get<int64_t>(h + 48) != FFile_size)
    return false;
  int64_t left = size - start - kHeaderSize;
  const int32_t count = Get<int32_t>(h + 20);
  constexpr int kSmallestSection = 16;  // empty name, no bound
  // Bounds the count by the bytes left before any section is added: the smallest takes 4 + 8 + 4
  // bytes.
  if (count < 0 || count > left / kSmallestSection) return false;
  // Sections are read into a map of their own: a file that fails half-way changes nothing.
  TMonotonizer loaded;
  for (int32_t i = 0; i < count; ++i) {
    TMonotonicSection* s = loaded.Add();
    const int64_t before = stream.GetPosition();
    if (!s->LoadFromStream(stream, left)) return false;
    left -= stream.GetPosition() - before;
  }
  // All reading is done, so no failure can leave the map half replaced from here on.
  Clear();
  Fthresold_rev = Get<float>(h + 24);
  Fthresold_fwd = Get<float>(h + 28);
  Fstart_ts = Get<double>(h + 32);
  Fduration = Get<double>(h + 40);
  BeginUpdate();
  for (int i = 0; i < loaded.Count(); ++i) {
    TMonotonicSection* s = Add();
    s->Fname = loaded.Items(i)->Fname;
    s->FStream_Bounds = std::move(loaded.Items(i)->FStream_Bounds);
    s->Fts_count = loaded.Items(i)->Fts_count;
  }
  EndUpdate();
  // Clear emptied FCur_Sections, so each stream will start from this selected section at its next
  // packet.
  if (Count() > 0) SetSelected(First());
  return true;
}

// Replaces an incomplete map by the finished one of a separate walk over the file while reading
// goes on. The sections are copied, so walked keeps its own.
bool TMonotonizer::adopt_walked(TMonotonizer& walked, int64_t position) {
  if (Completed() || !walked.Completed() || walked.FFile_size != FFile_size) return false;
  // Where each stream reads now: its section's place in the map and its times there.
  struct TReading {
    int section = -1;
    bool defined = false;
    double cur = 0, next = 0;
  };
  // Holds section indexes rather than pointers, because Clear below removes the sections. A stream
  // without a time keeps -1, which matches no section.
  std::vector<TReading> reading(FCur_Sections.size());
  for (size_t i = 0; i < FCur_Sections.size(); ++i) {
    const TMonotonicSection* s = FCur_Sections[i];
    if (!s || i >= s->FStream_Bounds.size() || !s->FStream_Bounds[i].ts_initialized) continue;
    const TMonotonicStreamBound& b = s->FStream_Bounds[i];
    reading[i] = {s->Index(), b.ts_defined, b.timestamp_cur, b.timestamp_next};
  }
  Clear();
  Fthresold_rev = walked.Fthresold_rev;
  Fthresold_fwd = walked.Fthresold_fwd;
  Fstart_ts = walked.Fstart_ts;
  Fduration = walked.Fduration;
  BeginUpdate();
  for (int i = 0; i < walked.Count(); ++i) {
    TMonotonicSection* s = Add();
    s->Fname = walked.Items(i)->Fname;
    s->FStream_Bounds = walked.Items(i)->FStream_Bounds;
    s->Fts_count = walked.Items(i)->Fts_count;
  }
  EndUpdate();
  TMonotonicSection* at = find_position(position);
  // First() exists here, since a map without sections is not Completed() and was refused at the
  // top.
  if (!at) at = First();
  SetSelected(at);
  for (size_t i = 0; i < reading.size(); ++i) {
    Setcurrent_section(static_cast<int>(i), at);
    // The walk left its times at the section's end; the reading's own go on from where it is.
    if (reading[i].section != at->Index() || i >= at->FStream_Bounds.size()) continue;
    // Reached if the stream was reading in a section with the same index as the one now chosen;
    // its old times would mean nothing on another section's clock.
    TMonotonicStreamBound& b = at->FStream_Bounds[i];
    b.ts_defined = reading[i].defined;
    b.timestamp_cur = reading[i].cur;
    b.timestamp_next = reading[i].next;
  }
  return true;
}

}  // namespace zel
