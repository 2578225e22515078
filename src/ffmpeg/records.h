#pragma once
// What the system adds to FFmpeg 5.1's own records (their layouts come from the headers):
// packets with owned data, dictionary access in UTF-8, stream comparison, the system's subtitle
// record and the copy and resize of subtitle rectangles. Memory that FFmpeg may free comes from
// the allocation slots (avutil_hooks.h).
//
// Threads: records belong to one thread at a time; nothing here locks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ffmpeg/constants.h"
#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

// ---- Packets ----------------------------------------------------------------------------------

// An AVPacket from av_packet_alloc, owned. Needs avcodec; without it the packet is null and
// every operation fails.
class TAVPacket {
 public:
  TAVPacket();
  ~TAVPacket();
  TAVPacket(const TAVPacket&) = delete;
  TAVPacket& operator=(const TAVPacket&) = delete;

  AVPacket* get() const { return FPacket; }
  AVPacket* operator->() const { return FPacket; }
  explicit operator bool() const { return FPacket != nullptr; }

  // Releases the data; pts and dts become AV_NOPTS_VALUE, pos -1.
  void av_init();
  // size <= 0 allocates nothing and succeeds; else size bytes of data followed by zeroed padding.
  bool av_alloc(int size, bool do_init);
  // A copy of src with its data duplicated and no side data; src without data (or of size 0)
  // gives a packet without data.
  bool Assign(const AVPacket& src);
  // Releases the data; data null and size 0.
  void av_free();
  // Moves the data on by n bytes (at most the size); true while bytes remain.
  bool consume_bytes(int n);
  // The bytes of the first side data block of the type.
  bool have_side(AVPacketSideDataType type, std::vector<uint8_t>& destination) const;

 private:
  AVPacket* FPacket = nullptr;
};

// ---- Dictionaries (keys and values UTF-8) ------------------------------------------------------

// Flags as FFmpeg's: AV_DICT_MATCH_CASE (1) compares with case, AV_DICT_IGNORE_SUFFIX (2) lets a
// key match the start of a longer entry key, AV_DICT_DONT_OVERWRITE (16) keeps a present value.
const AVDictionaryEntry* metadata_get(const AVDictionary* dict, const std::string& key, int flags = 0);
bool metadata_get(const AVDictionary* dict, const std::string& key, std::string& value, int flags = 0);
std::string metadata_getstring(const AVDictionary* dict, const std::string& key,
                               const std::string& default_value, int flags = 0);
// Stores the value (creating the dictionary when *dict is null); an empty value removes the key.
// True when a value was stored or removed as asked.
bool metadata_set(AVDictionary** dict, const std::string& key, const std::string& value, int flags = 0);
inline bool metadata_set_or_create(AVDictionary** dict, const std::string& key, const std::string& value,
                                   int flags = 0) {
  return metadata_set(dict, key, value, flags);
}
// Every entry as a key=value line, in order.
std::vector<std::string> build_stringlist(const AVDictionary* dict);

// ---- Streams and frames -----------------------------------------------------------------------

// The streams of a context, in order.
inline std::span<AVStream* const> streams_of(const AVFormatContext* ctx) {
  if (!ctx || !ctx->streams) return {};
  return {ctx->streams, ctx->nb_streams};
}

// How far two streams agree: same parameters (video: size, pixel format, sample aspect ratio;
// audio: sample rate, sample format, channel layout; subtitles: codec, size) and same language
// ("language" metadata without case; for audio also the audio service type).
AVstreamMatch AVStream_Match(const AVStream* a, const AVStream* b);

// (sar.num x width) / (sar.den x height); width / height without a sample aspect ratio; 0
// without a size.
double frame_aspect_ratio(const AVFrame* frame);

// ---- Subtitles --------------------------------------------------------------------------------

// A subtitle rectangle's own buffers (bitmap, palette, text, ass) go through the allocation
// slots, like FFmpeg's.
void AVSubtitleRect_init(AVSubtitleRect& r);
void AVSubtitleRect_free(AVSubtitleRect& r);
bool AVSubtitleRect_empty(const AVSubtitleRect& r);
int64_t AVSubtitleRect_eval_buffer_size(const AVSubtitleRect& r);
// Deep copy of src into dst (dst's own buffers are released first); answers the bytes copied,
// 0 for a rectangle without type or when memory runs out.
int64_t AVSubtitleRect_assign(AVSubtitleRect& dst, const AVSubtitleRect& src);
// Scales src's bitmap into dst's size (dst.w, dst.h, set by the caller) by nearest neighbour;
// a non-bitmap rectangle is assigned instead.
bool AVSubtitleRect_resize(const AVSubtitleRect& src, AVSubtitleRect& dst);
// As above with dst's geometry taken from src times the factors, each raised to an even number.
bool AVSubtitleRect_resize(const AVSubtitleRect& src, AVSubtitleRect& dst, double Xf, double Yf);

// The system's decoded subtitle: FFmpeg's AVSubtitle (filled by avcodec_decode_subtitle2) plus
// the system's fields. Owns its rectangles.
class TAVSubtitle {
 public:
  AVSubtitle sub{};           // format 0 graphics, 1 text; display times in ms after timestamp
  bool ForceDisplay = false;  // shown even when subtitles are off
  double timestamp = 0;       // seconds
  int render_width = 0;       // the frame size the rectangles refer to, 0 when unknown
  int render_height = 0;

  TAVSubtitle() = default;
  ~TAVSubtitle() { free_rect(); }
  TAVSubtitle(const TAVSubtitle&) = delete;
  TAVSubtitle& operator=(const TAVSubtitle&) = delete;

  static constexpr uint32_t kUntilNext = 0xFFFFFFFF;  // end_display_time not known

  void init();  // frees the rectangles and zeroes everything
  // n < 1 clears; otherwise n zeroed rectangles (there must be none yet). False when memory ran
  // out; num_rects then counts those obtained.
  bool Alloc_rect(int n);
  AVSubtitleRect* new_rect();
  bool add_rect(const AVSubtitleRect& src);
  void free_rect();
  // Deep copy into dst; 100 x num_rects plus the bytes copied, 0 when memory ran out.
  int64_t duplicate(TAVSubtitle& dst) const;
  bool empty() const;
  int64_t eval_buffer_size() const;
  // -1 before timestamp, 0 while shown, 1 after the end.
  int compare(double ts) const;
  bool has_text() const;
  // Copies into dst scaled from this render size to dst's (both must be known).
  bool scale(TAVSubtitle& dst) const;

  std::span<AVSubtitleRect* const> rects() const {
    return sub.rects ? std::span<AVSubtitleRect* const>(sub.rects, sub.num_rects)
                     : std::span<AVSubtitleRect* const>();
  }
};

}  // namespace zel
