/*
 * Keeps a block of audio samples with its format, rate, layout and timestamp, in planes that are
 * either owned or borrowed. Mapping makes a record view another's memory without copying. Growing
 * goes through reserve_samples, which turns a view into owned planes, and callers then raise
 * sample_count and write behind the old end. The plane array, when not empty, ends with a null
 * pointer, so its size is one more than the number of planes. Samples are taken from the front,
 * and read_samples combines these steps to move audio between records.
 */
#include "audio/audio_sample_base.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace zel {

namespace {

// Bytes after every owned plane's data, zeroed when the plane is made.
constexpr size_t PLANE_TAIL = 128;
// Must stay a power of two: posix_memalign demands it, and AllocPlane rounds sizes with a bit mask
// built from it.
constexpr size_t PLANE_ALIGN = 64;
// A plane never grows beyond this; larger requests are refused rather than attempted.
constexpr int64_t MAX_PLANE_BYTES = int64_t{1} << 31;
// Owned planes are reused while they are at most this much larger than needed.
constexpr int64_t SPARE_BYTES = 64 * 1024;

// Only the tail is zeroed; the data area is left uninitialised. The size is rounded up to the
// alignment: 100 bytes plus the 128 byte tail become 256. Returns null on failure, and the result
// is released with std::free.
uint8_t* AllocPlane(int64_t bytes) {
  void* p = nullptr;
  const size_t size = (static_cast<size_t>(bytes) + PLANE_TAIL + PLANE_ALIGN - 1) & ~(PLANE_ALIGN - 1);
  if (posix_memalign(&p, PLANE_ALIGN, size) != 0) return nullptr;
  std::memset(static_cast<uint8_t*>(p) + bytes, 0, PLANE_TAIL);
  return static_cast<uint8_t*>(p);
}

int RoundToInt(double v) {
  // Halves to even; values outside the int range are clamped (NaN gives 0).
  if (!(v == v)) return 0;
  v = std::nearbyint(v);
  // The clamp precedes the cast because converting an out-of-range double to int is undefined.
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// Indexed by the bit number in a channel layout mask, so the order is fixed. Bits 18 to 30 have no
// name.
const char* const ChannelNames[32] = {
    "front left",
    "front right",
    "front center",
    "low frequency",
    "back left",
    "back right",
    "front left of center",
    "front right of center",
    "back center",
    "side left",
    "side right",
    "top center",
    "top front left",
    "top front center",
    "top front right",
    "top back left",
    "top back center",
    "top back right",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "unknown",
};

// Matched by exact mask, one bit per speaker: 0x60F sets bits 0, 1, 2, 3, 9 and 10, which makes
// the six channels of 5.1.
const TSpeakerLayoutDescriptor SpeakerLayoutTable[SPEAKER_LAYOUT_COUNT] = {
    {0x4, "Mono", "1 Channel, monophonic speaker"},
    {0x600, "2 Ch. side", "2 Channels, side speakers"},
    {0x30, "2 Ch. back", "2 Channels, back speakers"},
    {0xC0, "2 Ch. center", "2 Channels, front/back center speakers"},
    {0x3, "Stereo", "2 Channels stereo, front speakers"},
    {0x103, "2+1 Ch.", "2+1 Channels, stereo + back center speaker"},
    {0x7, "Surround", "2.1 Channels surround, stereo + front center speaker"},
    {0x107, "4.0 Ch.", "4.0 Channels surround, stereo + front/back center speakers"},
    {0x603, "2+2 Ch.", "2+2 Channels, stereo + sides speakers"},
    {0x33, "Quad", "4 Channels quadraphonic, stereo + back speakers"},
    {0x607, "5.0 Ch.", "5.0 Channels, stereo + front center + sides speakers"},
    {0x60F, "5.1 Ch.", "5.1 Channels, stereo + front center + sides + low frequency speakers"},
    {0x37, "5.0 Ch. back", "5.0 Channels, stereo + front center + back speakers"},
    {0x3F, "5.1 Ch. back", "5.1 Channels, stereo + front center + back + low frequency speakers"},
    {0x137, "6.0 Ch.", "6.0 Channels, stereo + front/back centers + back speakers"},
    {0x837, "6.0 Ch. ovh", "6.0 Channels overhead, stereo + front/top centers + back speakers"},
    {0x6C3, "6.0 Ch. wide",
     "6.0 Channels wide, stereo + front left of center/center/right of center + side speakers"},
    {0x637, "7.0 Ch.", "7.0 Channels, Surround + side + back speakers"},
    {0x6C7, "7.0 Ch. wide",
     "7.0 Channels wide, stereo + front left of center/center/right of center + side speakers"},
    {0x63F, "7.1 Ch.", "7.1 Channels, Surround + side + back + low frequency speakers"},
    {0xFF, "7.1 Ch. wide",
     "7.1 Channels wide, stereo + front left of center/center/right of center + side + low frequency "
     "speakers"},
};

// Uses the table's text for a listed mask and otherwise builds one from the bits. The unlisted
// 0x13 gives "3 Ch." or "3 Channels, front left, front right, back left". An empty layout gives an
// empty string.
std::string SpeakerLayoutDescription(bool long_text, uint64_t layout) {
  if (layout == 0) return {};
  if ((layout >> 32) == 0) {
    for (const TSpeakerLayoutDescriptor& row : SpeakerLayoutTable)
      if (row.layout == layout) return long_text ? row.long_desc : row.desc;
  }
  const int n = std::popcount(layout);
  if (!long_text) return fmt::format("{} Ch.", n);
  std::string text = fmt::format("{} Channels", n);
  for (int bit = 0; bit <= 30; ++bit)
    if (layout & (uint64_t{1} << bit)) (text += ", ") += ChannelNames[bit];
  return text;
}

// --- TAudioSampleBase

TAudioSampleBase::~TAudioSampleBase() {
  release_planes();
}

double TAudioSampleBase::duration() const {
  return sample_rate == 0 ? 0.0 : static_cast<double>(sample_count) / sample_rate;
}

bool TAudioSampleBase::is_planar() const {
  return SampleFormatInfo(sample_format).planar;
}

int TAudioSampleBase::sample_bytesize() const {
  return SampleFormatInfo(sample_format).bytes;
}

int TAudioSampleBase::frame_bytesize() const {
  return sample_bytesize() * channel_count;
}

// Bytes held in one plane, which is also the offset where appended data starts. For 1000 stereo
// 16-bit samples this is 4000 when interleaved and 2000 when planar.
int64_t TAudioSampleBase::plane_bytesize() const {
  const int64_t n = static_cast<int64_t>(sample_count) * sample_bytesize();
  return is_planar() ? n : n * channel_count;
}

// NaN marks a missing timestamp; the 0.0 that free(true) sets counts as a real one.
bool TAudioSampleBase::has_timestamp() const {
  return !std::isnan(timestamp);
}

int TAudioSampleBase::plane_count() const {
  if (sample_bytesize() == 0 || channel_count <= 0) return 0;
  return is_planar() ? channel_count : 1;
}

// Leaves sample_count alone, so callers have to set it themselves. The closing null entry passes
// through std::free harmlessly.
void TAudioSampleBase::release_planes() {
  if (Fown_buffer)
    for (uint8_t* p : FPlanes) std::free(p);
  FPlanes.clear();
  FCapacity = 0;
  Fown_buffer = false;
}

void TAudioSampleBase::view_planes(uint8_t* const* planes, int count) {
  // std::less gives a total order even for pointers into unrelated arrays, which the built-in
  // comparison does not promise.
  const std::less<const void*> before;
  if (!FPlanes.empty() && !before(planes, FPlanes.data()) &&
      before(planes, FPlanes.data() + FPlanes.size())) {
    // The planes come from this record's own array: copied before it is touched.
    std::vector<uint8_t*> copy(planes, planes + count);
    release_planes();
    FPlanes = std::move(copy);
    FPlanes.push_back(nullptr);
    return;
  }
  // The array is reused (one allocation at most, for a fresh record): mapping is on every
  // block's path.
  if (Fown_buffer)
    for (uint8_t* p : FPlanes) std::free(p);
  FCapacity = 0;
  Fown_buffer = false;
  FPlanes.clear();
  FPlanes.reserve(static_cast<size_t>(count) + 1);
  FPlanes.assign(planes, planes + count);
  FPlanes.push_back(nullptr);
}

void TAudioSampleBase::init() {
  free(true);
}

// Without clean_all only the samples go, and format, rate and timestamp stay. This name hides the
// C function inside the class, which is why memory is released with a qualified std::free.
void TAudioSampleBase::free(bool clean_all) {
  release_planes();
  sample_count = 0;
  if (clean_all) {
    timestamp = 0.0;
    sample_format = 0;
    sample_rate = 0;
    channel_count = 0;
    frame_size = 0;
    channel_layout = 0;
    service = 0;
    Changed = false;
  }
}

// Timestamp, frame_size and the sample count do not take part, so two blocks of one stream compare
// equal.
bool TAudioSampleBase::compare(const TAudioSampleBase& src) const {
  return sample_format == src.sample_format && sample_rate == src.sample_rate &&
         channel_count == src.channel_count && channel_layout == src.channel_layout && service == src.service;
}

bool TAudioSampleBase::map(const TAudioSampleBase& src, bool OnlyExtra) {
  // Taken before the fields are overwritten, so the result tells whether the format was already
  // the same.
  const bool same = compare(src);
  if (&src == this) return same;
  // With OnlyExtra the record ends up empty but described like src, with timestamp and frame_size
  // at zero. A full map borrows the planes, so src's memory must outlive the view.
  if (OnlyExtra) {
    free(true);
  } else {
    // A full map views src; memory this record owned is released rather than leaked.
    if (src.FPlanes.empty())
      release_planes();
    else
      view_planes(src.FPlanes.data(), static_cast<int>(src.FPlanes.size()) - 1);
    timestamp = src.timestamp;
    frame_size = src.frame_size;
    sample_count = src.sample_count;
    Changed = src.Changed;
  }
  sample_format = src.sample_format;
  sample_rate = src.sample_rate;
  channel_count = src.channel_count;
  channel_layout = src.channel_layout;
  service = src.service;
  return same;
}

// Views the caller's planes, which must stay alive meanwhile; a null buf empties the record. While
// no format is set, the planes are counted up to a null entry, so buf must then be
// null-terminated.
bool TAudioSampleBase::map_samples(uint8_t* const* buf, int nb_samples) {
  if (!buf) {
    release_planes();
    sample_count = 0;
    return true;
  }
  int count = plane_count();
  if (count == 0)
    while (buf[count]) ++count;
  view_planes(buf, count);
  sample_count = std::max(nb_samples, 0);
  return true;
}

// Checks the frame before touching the record, so a refusal changes nothing. The planes are
// borrowed and the frame must outlive the view. The timestamp becomes NaN, for the caller to fill
// in. extended_data is read because it covers planar audio with more channels than the frame's
// fixed data array holds.
bool TAudioSampleBase::map_frame(const AVFrame& frame) {
  const AVChannelLayout& layout = frame.ch_layout;
  if (frame.format < SAMPLE_FMT_U8 || frame.format >= SAMPLE_FMT_COUNT) return false;
  if (layout.nb_channels <= 0 || frame.sample_rate <= 0 || frame.nb_samples < 0) return false;
  if (!frame.extended_data) return false;
  const bool planar = SampleFormatInfo(frame.format).planar;
  const int planes = planar ? layout.nb_channels : 1;
  for (int i = 0; i < planes; ++i)
    if (!frame.extended_data[i]) return false;

  uint64_t mask = 0;
  if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
    mask = layout.u.mask;
    // A mask that disagrees with the channel count is dropped; 0 stands for an unknown layout.
    if (std::popcount(mask) != layout.nb_channels) mask = 0;
  } else if (layout.order == AV_CHANNEL_ORDER_CUSTOM && layout.u.map) {
    // A custom order that is the native order of its channels still has a mask.
    int last = -1;
    for (int i = 0; i < layout.nb_channels; ++i) {
      const int id = layout.u.map[i].id;
      // Ids must rise strictly, as mask bits carry no order: 0, 1, 2 gives 0x7, while 1, 0 gives
      // 0. Starting from -1 also rejects negative ids, and ids from 64 on have no bit.
      if (id <= last || id >= 64) {
        mask = 0;
        break;
      }
      mask |= uint64_t{1} << id;
      last = id;
    }
  }
  sample_format = frame.format;
  sample_rate = frame.sample_rate;
  channel_count = layout.nb_channels;
  channel_layout = mask;
  timestamp = std::numeric_limits<double>::quiet_NaN();
  view_planes(frame.extended_data, planes);
  sample_count = frame.nb_samples;
  return true;
}

// Makes owned planes with room for new_count samples in total, not in addition, and copies what is
// held. sample_count is not changed. A false return leaves the record as it was.
bool TAudioSampleBase::reserve_samples(int64_t new_count) {
  const int planes = plane_count();
  if (planes == 0 || new_count < 0 || new_count > std::numeric_limits<int32_t>::max()) return false;
  const int64_t per =
      is_planar() ? sample_bytesize() : static_cast<int64_t>(sample_bytesize()) * channel_count;
  // Divides rather than multiplies, so the limit test itself cannot overflow; per is nonzero
  // because plane_count was.
  if (new_count > MAX_PLANE_BYTES / per) return false;
  const int64_t bytes = new_count * per;
  const int old_planes = FPlanes.empty() ? 0 : static_cast<int>(FPlanes.size()) - 1;
  // For 100000 bytes, planes with a capacity from 100000 to 365536 are kept. Larger ones are
  // replaced by smaller ones, which gives memory back.
  if (Fown_buffer && old_planes == planes && bytes <= FCapacity && FCapacity <= 3 * bytes + SPARE_BYTES)
    return true;

  // A queue that grows while it holds samples gets some room ahead, so that appending
  // window by window does not copy everything held each time.
  int64_t capacity = bytes;
  // With 100000 bytes owned and 104000 needed, 150000 are allocated.
  if (Fown_buffer && sample_count > 0 && old_planes == planes && bytes > FCapacity)
    capacity = std::min(std::max(bytes, FCapacity + FCapacity / 2), MAX_PLANE_BYTES);
  std::vector<uint8_t*> fresh(static_cast<size_t>(planes) + 1, nullptr);
  for (int i = 0; i < planes; ++i) {
    fresh[i] = AllocPlane(capacity);
    if (!fresh[i]) {
      for (uint8_t* p : fresh) std::free(p);
      return false;
    }
  }
  // Keep what is held; an owned plane never gives more than it has.
  int64_t keep = std::min<int64_t>(sample_count, new_count) * per;
  if (Fown_buffer) keep = std::min(keep, FCapacity);
  if (keep > 0)
    for (int i = 0; i < std::min(planes, old_planes); ++i) std::memcpy(fresh[i], FPlanes[i], keep);
  // Comes after the copy, which reads the old planes, and before the new capacity and ownership
  // are stored, since it resets both.
  release_planes();
  FPlanes = std::move(fresh);
  FCapacity = capacity;
  Fown_buffer = true;
  return true;
}

// Extends the record and returns in D where each plane's new, uninitialised part begins. The
// caller must fill it, and the pointers last only until the planes are next replaced or moved. D
// is empty on failure.
bool TAudioSampleBase::alloc_samples(std::vector<uint8_t*>& D, int nb_samples) {
  D.clear();
  if (nb_samples < 0) return false;
  const int64_t old = plane_bytesize();
  if (!reserve_samples(static_cast<int64_t>(sample_count) + nb_samples)) return false;
  sample_count += nb_samples;
  const int planes = plane_count();
  D.reserve(planes);
  for (int i = 0; i < planes; ++i) D.push_back(FPlanes[i] + old);
  return true;
}

// buf needs one pointer per plane, so a single one for interleaved audio. It must not point into
// this record's own planes, because growing may free them before the copy.
bool TAudioSampleBase::add_samples(const uint8_t* const* buf, int nb_samples) {
  if (nb_samples == 0) return true;
  if (!buf || nb_samples < 0) return false;
  const int64_t per = is_planar() ? sample_bytesize() : static_cast<int64_t>(frame_bytesize());
  // Straight into the planes: appending is on every block's path and allocates nothing once
  // the planes have room.
  const int64_t old = plane_bytesize();
  if (!reserve_samples(static_cast<int64_t>(sample_count) + nb_samples)) return false;
  sample_count += nb_samples;
  const int planes = plane_count();
  for (int i = 0; i < planes; ++i)
    std::memcpy(FPlanes[i] + old, buf[i], static_cast<size_t>(nb_samples * per));
  return true;
}

// Both records must have the same sample format, as only the number of planes is compared here.
bool TAudioSampleBase::add(const TAudioSampleBase& src) {
  if (src.sample_count == 0) return true;
  if (src.FPlanes.empty() || src.plane_count() != plane_count()) return false;
  // Appending a record to itself reads from planes that the growth replaces.
  if (&src == this) {
    // The copy takes over the format first, then owns its samples, so the nested add sees a
    // different record and does not come back here.
    TAudioSampleBase copy;
    copy.map(src, true);
    return copy.add_samples(src.buffers(), src.sample_count) && add(copy);
  }
  return add_samples(src.buffers(), src.sample_count);
}

uint8_t* TAudioSampleBase::get_samples_buffer_interleaved() const {
  if (FPlanes.empty() || is_planar()) return nullptr;
  return FPlanes[0];
}

// Removes from the front; a negative count removes everything. With update_ts the timestamp
// follows the new first sample: 480 samples at 48000 Hz move it by 0.01 s.
int TAudioSampleBase::delete_samples(int nb_samples, bool update_ts) {
  if (nb_samples == 0) return 0;
  if (nb_samples < 0) nb_samples = sample_count;
  const int removed = std::min(nb_samples, sample_count);
  if (removed <= 0) return 0;
  sample_count -= removed;
  if (update_ts && has_timestamp() && sample_rate > 0)
    timestamp += static_cast<double>(removed) / sample_rate;
  // An emptied record keeps its planes, so the next append can reuse them.
  if (sample_count == 0 || FPlanes.empty()) return removed;
  const int64_t per = is_planar() ? sample_bytesize() : static_cast<int64_t>(frame_bytesize());
  const int64_t skip = removed * per;
  const int64_t rest = plane_bytesize();
  for (size_t i = 0; i + 1 < FPlanes.size(); ++i) {
    // Owned data is moved down because the plane's start is the pointer to be freed, and the
    // ranges may overlap. A view just steps forward and leaves the lender's memory untouched.
    if (Fown_buffer)
      std::memmove(FPlanes[i], FPlanes[i] + skip, static_cast<size_t>(rest));
    else
      FPlanes[i] += skip;
  }
  return removed;
}

// Appends zeros until the record lasts to_duration and returns how many samples were added. With
// 480 samples at 48000 Hz, a target of 0.02 s adds 480. A record that is already longer is not
// cut, and the result is then negative.
int TAudioSampleBase::fill_silence(double to_duration) {
  if (sample_rate <= 0) return 0;
  const int n = RoundToInt((to_duration - duration()) * sample_rate);
  if (n <= 0) return n;
  if (n > std::numeric_limits<int32_t>::max() - sample_count) return 0;
  const int64_t per = is_planar() ? sample_bytesize() : static_cast<int64_t>(frame_bytesize());
  const int64_t old = plane_bytesize();
  if (!reserve_samples(static_cast<int64_t>(sample_count) + n)) return 0;
  sample_count += n;
  const int planes = plane_count();
  for (int i = 0; i < planes; ++i) std::memset(FPlanes[i] + old, 0, static_cast<size_t>(n * per));
  return n;
}

// Moves samples from the front of src until this record lasts To_duration, and returns how many
// were moved. An empty record first adopts src's format, but not its timestamp; a differing format
// gives -1.
int TAudioSampleBase::read_samples(TAudioSampleBase& src, double To_duration, bool fill_gaps) {
  if (src.sample_count == 0) return 0;
  if (src.plane_count() == 0 || src.FPlanes.empty() || src.sample_rate <= 0) return -1;
  if (sample_count == 0) {
    sample_format = src.sample_format;
    sample_rate = src.sample_rate;
    channel_count = src.channel_count;
    frame_size = src.frame_size;
    channel_layout = src.channel_layout;
    service = src.service;
  } else if (!compare(src)) {
    return -1;
  }
  if (fill_gaps && has_timestamp() && src.has_timestamp()) {
    // Positive when src starts after the end of the held audio, negative when it overlaps. With
    // 0.5 s held from 10.0, a src at 10.6 gets 0.1 s of silence before it, while one at 10.4 loses
    // its first 0.1 s.
    const double gap = src.timestamp - (timestamp + duration());
    const double room = To_duration - duration();
    const double m = std::min(gap, room);
    if (m > 0) {
      fill_silence(duration() + m);
      if (To_duration <= duration()) return 0;
    } else if (m < 0) {
      const int drop = RoundToInt(-m * src.sample_rate);
      if (drop > 0) src.delete_samples(drop, true);
      if (src.sample_count == 0) return 0;
    }
  }
  const int64_t want = RoundToInt((To_duration - duration()) * sample_rate);
  const int n = static_cast<int>(std::min<int64_t>(src.sample_count, want));
  if (n <= 0) return n;
  // src is shortened only after the copy succeeded, so a failed allocation loses no samples.
  if (!add_samples(src.buffers(), n)) return 0;
  src.delete_samples(n, true);
  return n;
}

// Scales in place, so a view changes the lender's samples too. Only interleaved 16-bit and float
// are handled, which is why plane 0 holds all channels; 0 dB succeeds for every format.
bool TAudioSampleBase::apply_gain(double dB) {
  if (dB == 0) return true;
  if (sample_format != SAMPLE_FMT_S16 && sample_format != SAMPLE_FMT_FLT) return false;
  if (FPlanes.empty() || sample_count == 0 || channel_count <= 0) return true;
  // 6 dB is a factor of about 1.995, so a 16-bit sample of 20000 would reach about 39905 and is
  // clamped to 32767 instead of wrapping.
  const double gain = std::pow(10.0, dB / 20.0);
  const int64_t n = static_cast<int64_t>(sample_count) * channel_count;
  if (sample_format == SAMPLE_FMT_S16) {
    auto* s = reinterpret_cast<int16_t*>(FPlanes[0]);
    for (int64_t i = 0; i < n; ++i)
      s[i] = static_cast<int16_t>(std::clamp(std::nearbyint(s[i] * gain), -32768.0, 32767.0));
  } else {
    auto* s = reinterpret_cast<float*>(FPlanes[0]);
    for (int64_t i = 0; i < n; ++i) s[i] = static_cast<float>(std::clamp(s[i] * gain, -1.0, 1.0));
  }
  return true;
}

}  // namespace zel
