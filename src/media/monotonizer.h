#pragma once
// Monotonic sections of one input file. Containers such as MPEG transport streams restart or
// jump their timestamps (spliced recordings, clock wraps); the monotonizer keeps a map of
// sections inside which every stream's timestamps run continuously. Sections are laid end to
// end, so every packet gets a zero-based time that only grows (counted from the first picture or
// sound shown, not the first decoded: B-frames are decoded before they are shown), and a
// zero-based position turns
// back into a file timestamp (or a byte position) for seeking. The map grows while packets are
// read, is completed by a full scan and is kept in the sections file beside the media
// ("<media>.zelmsl"), so that the next opening knows the true duration at once.
//
// Sections file, little-endian: a 64-byte header ("MONOTONIC SECTIONS", 0, 3, section count,
// both thresholds as singles, start and announced duration as doubles, the media's size, 0,
// -1 when complete), then per section: name length and UTF-8 name, bound count, bound size
// (always 64), the 64-byte bound records by stream index, and the accepted-timestamp count.
// A file that does not read whole, of another version, or written for a media of another size,
// is ignored whole.
//
// Threads: one thread at a time (the one reading the input file).

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "foundation/selectable_collection.h"

namespace zel {

class TMonotonizer;

// One stream's time and byte range inside a section. Times in seconds, positions in bytes.
struct TMonotonicStreamBound {
  bool ts_initialized = false;   // has a first timestamp
  bool pos_initialized = false;  // has a byte position
  bool ts_defined = false;       // timestamp_cur came from a packet, not computed
  bool continuous = false;       // video or audio: takes part in the section's time range
  bool complete = false;         // closed: no more widening
  int64_t pos_min = 0;           // lowest packet position
  int64_t pos_max = 0;           // highest packet end (position + size)
  int64_t data_size = 0;         // bytes of the stream's packets counted here
  double timestamp_min = 0;      // earliest timestamp
  double timestamp_cur = 0;      // current timestamp
  double timestamp_next = 0;     // expected timestamp of the next packet
  double timestamp_max = 0;      // latest end (timestamp + duration)

  static constexpr int kRecordSize = 64;  // bytes of the record in the sections file
  void Write(uint8_t* dst) const;
  static TMonotonicStreamBound Read(const uint8_t* src);
};

class TMonotonicSection : public TSelectableCollectionItem {
  ZEL_PERSISTENT(TMonotonicSection, TSelectableCollectionItem)
  static void Publish(TPublisher<TMonotonicSection>& p) {
    p.Prop("name", &TMonotonicSection::Fname, &TMonotonicSection::Setname);
  }

  static constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

  TMonotonicSection() = default;

  const std::string& name() const { return Fname; }
  void Setname(const std::string& value) { Fname = value; }
  TMonotonizer* Monotonizer() const;

  // continuous := continuous, complete := false; a NaN start leaves the bound without a time.
  void init_ts(int stream, bool continuous, double start);
  // -1 when the packet lies before this section, +1 after, 0 when it was taken. ts: the packet's
  // decoding time, shown: its presentation time (seconds, NaN when unknown).
  int update_ts(int stream, bool continuous, int64_t size, int64_t position, double duration, double ts,
                double shown = kNoTime);
  // Takes the packet without any range check.
  void store_ts(int stream, bool continuous, int64_t size, int64_t position, double duration, double ts,
                double shown = kNoTime);
  // Closes one bound; an index outside the bounds (-1) closes every bound.
  void complete_stream(int stream);

  bool complete() const;  // every bound closed; false without bounds
  bool empty() const;     // no bound has a time
  bool is_new() const { return Fts_count == 1; }
  double ts_min() const;       // least start of the continuous bounds, 0 when none
  double ts_max() const;       // greatest end of all bounds with a time, NaN when none
  double ts_duration() const;  // ts_max - ts_min
  // Sum of the durations of the sections before this one: the section's start on the line of
  // decoding times, which runs lead ahead of the zero-based line.
  double ts_offset() const;
  double min_ts_cur() const;  // least defined current time of the continuous bounds, 0 when none
  int64_t pos_min() const;
  int64_t pos_max() const;
  // The byte position of the current time, interpolated inside the section.
  int64_t pos_cur() const;
  // The stream's current file timestamp, NaN without a time.
  double Getts_cur(int stream) const;
  // The stream's current timestamp on the media's zero-based line (NaN stays NaN).
  double getzerobased_ts(int stream) const;
  // Moves every continuous bound's current time to ts_min + t (t on the section's own line of
  // decoding times); answers that file time.
  double set_zerobased_time(double t);
  void current_ts_to_end();
  void current_ts_to_start();
  bool next(TMonotonicSection*& section) const;
  bool prev(TMonotonicSection*& section) const;

  uint32_t ts_count() const { return Fts_count; }
  const std::vector<TMonotonicStreamBound>& bounds() const { return FStream_Bounds; }

  bool SaveToStream(TStream& stream) const;
  // Reads one section record of the sections file; at most limit bytes. False when the record
  // does not read whole or announces counts beyond the bytes left; the section is then unchanged.
  bool LoadFromStream(TStream& stream, int64_t limit);

 private:
  friend class TMonotonizer;
  TMonotonicStreamBound& bound(int stream);
  void thresholds(double& fwd, double& rev) const;
  double reorder_bound() const;  // the monotonizer's, seconds

  std::string Fname;
  std::vector<TMonotonicStreamBound> FStream_Bounds;  // by stream index, grown on demand
  uint32_t Fts_count = 0;                             // timestamps taken by range-tested updates
};

class TMonotonizer : public TGenericCollection<TMonotonicSection> {
  ZEL_PERSISTENT(TMonotonizer, TGenericCollection<TMonotonicSection>)
  static void Publish(TPublisher<TMonotonizer>& p) {
    using M = TMonotonizer;
    p.Prop("thresold_rev", &M::Fthresold_rev)
        .Prop("thresold_fwd", &M::Fthresold_fwd)
        .Prop("start_ts", &M::Fstart_ts)
        .Prop("quick_duration", &M::Fduration);
  }

  static constexpr char kSignature[] = "MONOTONIC SECTIONS";
  // 2: the spans reach the last presentation and take in packets known only by theirs; the
  // maps of version 1 began the media at its first decoding time and are made anew. 3: the
  // spans reach pictures held back longer than the forward threshold (stills of ten seconds
  // and more); the maps of version 2 ended such a media early.
  static constexpr uint8_t kVersion = 3;
  static constexpr int kHeaderSize = 64;

  explicit TMonotonizer(TPersistent* owner = nullptr);

  // Seconds a timestamp may fall below a section's range; behind the stream's own previous
  // timestamp, half a second at most.
  float thresold_rev() const { return Fthresold_rev; }
  float thresold_fwd() const { return Fthresold_fwd; }  // seconds a timestamp may run ahead
  void set_thresholds(float rev, float fwd) {
    Fthresold_rev = rev;
    Fthresold_fwd = fwd;
  }
  // The first presentation time of the input's pictures and sound (file seconds), where the
  // zero-based line begins; 0 when the container does not tell.
  double start_ts() const { return Fstart_ts; }
  // Pictures held back for reordering are decoded before they are shown: the first decoding time
  // lies before the first presentation time, by at most max_lead seconds (0, the default: the
  // line begins at the first decoding time), or by as much as a picture taken since was shown
  // after its decoding time (a still held back, its seconds where the frame rate tells a
  // fraction of one). Not part of the sections file: the reader's to set, which forgets what the
  // pictures told.
  void set_max_lead(double seconds) {
    Fmax_lead = seconds;
    Fseen_lead = 0;
  }
  // The most a picture may be shown after its decoding time (pictures held back for reordering,
  // as long as their frame rate makes them: seconds for a slide show's stills); the forward
  // threshold when less. Not part of the sections file: the reader's to set.
  void set_max_reorder(double seconds) { Fmax_reorder = seconds; }
  double reorder_bound() const;
  // Seconds from the first section's first decoding time to start_ts: zero-based times are
  // counted from start_ts, the sections laid end to end from that decoding time.
  double lead() const;
  double quick_duration() const { return Fduration; }
  int64_t file_size() const { return FFile_size; }
  void set_file_size(int64_t value) { FFile_size = value; }
  bool Discont() const { return FDiscont; }
  void SetDiscont(bool value) { FDiscont = value; }

  // No sections, start and announced duration 0.
  void Clear();
  // From the opened container: duration and start time in AV_TIME_BASE units (AV_NOPTS_VALUE: 0).
  void avinit(bool discont, int64_t file_size, int64_t duration, int64_t start_time);

  // The section that took the packet; its getzerobased_ts gives the packet's zero-based time.
  // ts: the packet's decoding time, shown: its presentation time (seconds, NaN when unknown).
  TMonotonicSection* update_ts(int stream, bool continuous, int64_t size, int64_t position, double duration,
                               double ts, double shown = TMonotonicSection::kNoTime);
  // The stream's current section takes the packet without checks.
  TMonotonicSection* store_ts(int stream, bool continuous, int64_t size, int64_t position, double duration,
                              double ts, double shown = TMonotonicSection::kNoTime);
  // End of the input: every bound closes and the announced duration becomes the measured one.
  // Nothing after a seek of an incomplete map: what was read then is not the whole input.
  void mark_complete();
  // The bytes before `to` hold a stretch of damage passed over (zeros where data was): the
  // first packet of each stream from `to` on may run ahead of its section by the time lost
  // with them, and the section takes it, where a jump of the clock would begin a new one.
  void note_lost_bytes(int64_t to);
  // A seek moved the reading; an incomplete map stays incomplete from now on.
  void note_seek() {
    if (!Completed()) Fseeked = true;
  }

  bool Completed() const;
  double total_ts_duration() const;
  double total_ts_gaps() const;
  // The measured duration once complete; before, never below the announced one less the gaps.
  // From start_ts: the sections' total less the lead.
  double ts_duration() const;
  void Setts_duration(double value);
  bool have_regressing_section() const;
  TMonotonicSection* find_position(int64_t position) const;
  // The file timestamp of zero-based position t (the decoding time that far past the lead), NaN
  // when the map cannot tell.
  double Find_Section(bool AutoExtend, double t);

  TMonotonicSection* GetOrCreateCurrentSection(int stream);
  TMonotonicSection* getcurrent_section(int stream) const;
  void Setcurrent_section(int stream, TMonotonicSection* section);

  bool SaveToStream(TStream& stream) const;
  // The map from a sections file. False, with the map unchanged, when the header is short or
  // foreign, the stored size differs from file_size, or any section fails to read.
  bool LoadFromStream(TStream& stream);
  // Takes the complete map of a walk through the same input in place of this incomplete one,
  // while reading goes on: every stream goes on in the walked section that holds the byte
  // position read last (the first without one), where it keeps its current time. False, with
  // nothing changed, when this map is complete, the walked one is not, or the sizes differ.
  bool adopt_walked(TMonotonizer& walked, int64_t position);

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  // A packet of a continuous stream decoded at ts and shown at shown (seconds, NaN when unknown).
  void note_shown_after(bool continuous, double ts, double shown);

  float Fthresold_rev = 3.0f;
  float Fthresold_fwd = 25.0f;
  double Fstart_ts = 0;     // seconds
  double Fmax_lead = 0;     // seconds: see set_max_lead
  double Fseen_lead = 0;    // seconds: the most a picture taken was shown after its decoding time
  double Fmax_reorder = 0;  // seconds: see set_max_reorder
  double Fduration = 0;     // seconds: announced, later measured
  int64_t FFile_size = 0;   // bytes of the input
  bool FDiscont = false;
  bool Fseeked = false;                           // sought before the map was complete
  int64_t Flost_to = -1;                          // bytes: see note_lost_bytes; -1: none
  std::vector<bool> Fpast_lost;                   // by stream index: took a packet from Flost_to on
  std::vector<TMonotonicSection*> FCur_Sections;  // borrowed, by stream index
};

}  // namespace zel
