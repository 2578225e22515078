#pragma once
// Audio processing: decoded sound travels through the system in TAudioSampleBase records: the
// media model maps decoded FFmpeg frames into them, every audio filter reads one and appends to
// its own, and the sound output consumes them. Beside the record stand the sample-format and
// speaker-layout tables and the text of a channel mask.
//
// Threads: a record has no lock; one thread uses it at a time (a filter's records under the
// filter's lock, a stream's record under its parameter lock). The tables are constant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace zel {

// FFmpeg's sample-format numbers (AVSampleFormat); the last five are planar.
enum : int32_t {
  SAMPLE_FMT_NONE = -1,
  SAMPLE_FMT_U8 = 0,
  SAMPLE_FMT_S16 = 1,
  SAMPLE_FMT_S32 = 2,
  SAMPLE_FMT_FLT = 3,
  SAMPLE_FMT_DBL = 4,
  SAMPLE_FMT_U8P = 5,
  SAMPLE_FMT_S16P = 6,
  SAMPLE_FMT_S32P = 7,
  SAMPLE_FMT_FLTP = 8,
  SAMPLE_FMT_DBLP = 9,
  SAMPLE_FMT_COUNT = 10,  // formats known here: 0 .. 9
};

struct TSampleFormatDescriptor {
  const char* name;
  uint8_t bits;   // per sample
  uint8_t bytes;  // per sample
  bool planar;
  int32_t alt;  // the same samples in the other layout
};

// Indexed by sample format + 1.
inline constexpr TSampleFormatDescriptor SampleFormatTable[11] = {
    {"none", 0, 0, false, -1}, {"u8", 8, 1, false, 5},   {"s16", 16, 2, false, 6}, {"s32", 32, 4, false, 7},
    {"flt", 32, 4, false, 8},  {"dbl", 64, 8, false, 9}, {"u8p", 8, 1, true, 0},   {"s16p", 16, 2, true, 1},
    {"s32p", 32, 4, true, 2},  {"fltp", 32, 4, true, 3}, {"dblp", 64, 8, true, 4},
};

// The row of a sample format; the "none" row for any number outside -1 .. 9. Inline: every
// size question of a record asks it.
inline const TSampleFormatDescriptor& SampleFormatInfo(int32_t sample_format) {
  if (sample_format < -1 || sample_format >= SAMPLE_FMT_COUNT) return SampleFormatTable[0];
  return SampleFormatTable[sample_format + 1];
}

// Indexed by channel-mask bit.
extern const char* const ChannelNames[32];

struct TSpeakerLayoutDescriptor {
  uint32_t layout;  // channel mask
  const char* desc;
  const char* long_desc;  // the long text
};

inline constexpr int SPEAKER_LAYOUT_COUNT = 21;
extern const TSpeakerLayoutDescriptor SpeakerLayoutTable[SPEAKER_LAYOUT_COUNT];

// The user-interface text of a channel mask: the table's text of an exact match, else the
// channel count and (long form) the names of the channels.
std::string SpeakerLayoutDescription(bool long_text, uint64_t layout);

// Typed plane pointers, one per plane.
template <class T>
using TBufferArray = std::vector<T*>;

class TAudioSampleBase {
 public:
  double timestamp = 0.0;     // seconds of the first sample held; NaN when unknown
  int32_t sample_format = 0;  // FFmpeg's numbering, SAMPLE_FMT_*
  int32_t sample_rate = 0;    // per second
  int32_t channel_count = 0;
  int32_t frame_size = 0;       // the producing codec's frame, samples; carried only
  uint64_t channel_layout = 0;  // FFmpeg channel mask, 0 when unknown
  int32_t service = 0;          // AVAudioServiceType
  int32_t sample_count = 0;     // samples per channel held
  bool Changed = false;         // carried for producers and consumers

  TAudioSampleBase() = default;
  ~TAudioSampleBase();
  TAudioSampleBase(const TAudioSampleBase&) = delete;
  TAudioSampleBase& operator=(const TAudioSampleBase&) = delete;

  // Plane pointers ended by a null entry (one plane per channel when planar, one plane of
  // frames when interleaved); nullptr without buffers. A view has its own copy of the pointer
  // array, so deleting from it never moves the producer's pointers.
  uint8_t* const* buffers() const { return FPlanes.empty() ? nullptr : FPlanes.data(); }
  // The record owns the sample memory.
  bool own_buffer() const { return Fown_buffer; }

  double duration() const;
  bool is_planar() const;
  int sample_bytesize() const;
  int frame_bytesize() const;
  // Bytes held per plane.
  int64_t plane_bytesize() const;
  bool has_timestamp() const;
  // Planes of the format: channel_count when planar, else 1 (0 for an unusable format).
  int plane_count() const;

  // Zeroes the whole record (owned memory is released first).
  void init();
  // Releases owned memory; forgets the buffers; with clean_all zeroes the whole record.
  void free(bool clean_all);
  // Same format, rate, channels, layout and service.
  bool compare(const TAudioSampleBase& src) const;
  // Gives compare(src) as it was before. OnlyExtra: empties the record and takes src's format
  // fields. Otherwise the record becomes a view of src's samples with all of src's fields.
  bool map(const TAudioSampleBase& src, bool OnlyExtra);
  // Releases owned memory, then views buf (plane pointers of the record's format) holding
  // nb_samples samples.
  bool map_samples(uint8_t* const* buf, int nb_samples);
  // Views a decoded FFmpeg frame without copying: format, rate, channels and mask (native or
  // custom order) and its samples. The timestamp becomes NaN (the caller knows the time base);
  // the frame must outlive the view. False for a frame this record cannot describe.
  bool map_frame(const AVFrame& frame);

  // Appending: the source has the record's format. False when out of memory or the sizes do
  // not fit; the record then still holds what it held.
  bool add_samples(const uint8_t* const* buf, int nb_samples);
  bool add(const TAudioSampleBase& src);
  // Appends room for nb_samples; D receives per plane where the new samples start.
  bool alloc_samples(std::vector<uint8_t*>& D, int nb_samples);
  template <class T>
  TBufferArray<T> alloc_samples_buffers(int nb_samples) {
    std::vector<uint8_t*> d;
    if (!alloc_samples(d, nb_samples)) return {};
    return Typed<T>(d);
  }
  template <class T>
  TBufferArray<T> get_samples_buffers() const {
    if (FPlanes.empty()) return {};
    return Typed<T>(std::vector<uint8_t*>(FPlanes.begin(), FPlanes.end() - 1));
  }
  // The single plane of an interleaved record; nullptr when planar or empty.
  uint8_t* get_samples_buffer_interleaved() const;

  // Drops samples from the front (-1: all); returns how many went. With update_ts the
  // timestamp moves by the samples removed.
  int delete_samples(int nb_samples, bool update_ts);
  // Appends silence until the record lasts to_duration seconds; the number added (0 or
  // negative when nothing was needed or nothing could be added).
  int fill_silence(double to_duration);
  // Moves samples from src until this record lasts To_duration seconds; -1 when the formats
  // differ. fill_gaps: a gap between the two timestamps is filled with silence, an overlap
  // dropped from src.
  int read_samples(TAudioSampleBase& src, double To_duration, bool fill_gaps);
  // Scales s16 and flt samples in place (rounded, clamped); false for other formats.
  bool apply_gain(double dB);

 private:
  template <class T>
  static TBufferArray<T> Typed(const std::vector<uint8_t*>& planes) {
    TBufferArray<T> r;
    r.reserve(planes.size());
    for (uint8_t* p : planes) r.push_back(reinterpret_cast<T*>(p));
    return r;
  }
  // Makes the owned planes hold new_count samples, keeping the samples held (up to
  // new_count); the record is unchanged on failure.
  bool reserve_samples(int64_t new_count);
  void release_planes();
  void view_planes(uint8_t* const* planes, int count);

  std::vector<uint8_t*> FPlanes;  // plane pointers and a null entry; empty without buffers
  int64_t FCapacity = 0;          // bytes allocated per owned plane (before the zeroed tail)
  bool Fown_buffer = false;
};

}  // namespace zel
