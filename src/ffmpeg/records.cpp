/*
 * Calls FFmpeg through tables of function pointers whose slots may be null, so several functions
 * test the slot before using it. Packets and dictionaries are thin layers over those calls.
 * Subtitles work on two levels: the AVSubtitleRect functions copy or scale one rectangle, and
 * TAVSubtitle owns the array of them, building on those functions in add_rect, duplicate and
 * scale. num_rects grows as each rectangle is obtained, so after a failure half way free_rect
 * still finds what there is to release. A target's old buffers go before a copy is made, so source
 * and target must be different objects unless the function tests for that.
 */
#include "ffmpeg/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"

namespace zel {

// ---- TAVPacket --------------------------------------------------------------------------------

TAVPacket::TAVPacket() {
  if (avcodec().av_packet_alloc) FPacket = avcodec().av_packet_alloc();
}

TAVPacket::~TAVPacket() {
  if (FPacket && avcodec().av_packet_free) avcodec().av_packet_free(&FPacket);
}

void TAVPacket::av_init() {
  if (FPacket) avcodec().av_packet_unref(FPacket);  // resets pts, dts and pos too
}

// With size <= 0 and do_init false the packet keeps whatever it held. With a positive size the
// timestamps are lost in either case, because av_new_packet sets the other fields to their
// defaults; set them after this call.
bool TAVPacket::av_alloc(int size, bool do_init) {
  if (!FPacket) return false;
  if (do_init) av_init();
  if (size <= 0) return true;
  // av_new_packet overwrites the buffer reference without releasing it, so a buffer still held
  // here would leak.
  if (FPacket->buf) avcodec().av_packet_unref(FPacket);
  return avcodec().av_new_packet(FPacket, size) == 0;
}

// src must not be this object's own packet, which is emptied before src is read. When memory runs
// out the answer is false and the old content is gone.
bool TAVPacket::Assign(const AVPacket& src) {
  if (!FPacket) return false;
  const TAvcodecApi& c = avcodec();
  c.av_packet_unref(FPacket);
  if (!src.data || src.size <= 0) {
    // The properties bring the timestamps, flags and stream index, but also a copy of the side
    // data, which is therefore freed right after.
    c.av_packet_copy_props(FPacket, &src);
    c.av_packet_free_side_data(FPacket);
    return true;
  }
  if (c.av_new_packet(FPacket, src.size) != 0) return false;
  std::memcpy(FPacket->data, src.data, static_cast<size_t>(src.size));
  // The properties come after av_new_packet, which would otherwise reset them to defaults.
  c.av_packet_copy_props(FPacket, &src);
  c.av_packet_free_side_data(FPacket);  // the copy carries no side data
  return true;
}

void TAVPacket::av_free() {
  if (!FPacket) return;
  // Only the data goes: the timestamps stay as they were.
  int64_t pts = FPacket->pts, dts = FPacket->dts, pos = FPacket->pos, duration = FPacket->duration;
  int stream_index = FPacket->stream_index, flags = FPacket->flags;
  // Unreferencing sets the whole packet back to defaults, side data included, hence the fields
  // saved above and written back below.
  avcodec().av_packet_unref(FPacket);
  FPacket->pts = pts;
  FPacket->dts = dts;
  FPacket->pos = pos;
  FPacket->duration = duration;
  FPacket->stream_index = stream_index;
  FPacket->flags = flags;
}

// Only data and size move; buf still refers to the whole allocation, so the release later on is
// not affected. With 100 bytes left, n = 150 is cut to 100, the size becomes 0 and the answer is
// false. With n <= 0 nothing moves and the call just tells whether bytes remain.
bool TAVPacket::consume_bytes(int n) {
  if (!FPacket) return false;
  if (n > 0) {
    n = std::min(n, FPacket->size);
    FPacket->data += n;
    FPacket->size -= n;
  }
  return FPacket->size > 0;
}

bool TAVPacket::have_side(AVPacketSideDataType type, std::vector<uint8_t>& destination) const {
  if (!FPacket) return false;
  size_t size = 0;
  const uint8_t* p = avcodec().av_packet_get_side_data(FPacket, type, &size);
  // destination keeps its old content when the packet has no such block.
  if (!p) return false;
  destination.assign(p, p + size);
  return true;
}

// ---- Dictionaries -----------------------------------------------------------------------------

const AVDictionaryEntry* metadata_get(const AVDictionary* dict, const std::string& key, int flags) {
  if (!dict || !avutil().av_dict_get) return nullptr;
  // Other flags are masked off, so metadata_set can hand on its own flags, AV_DICT_DONT_OVERWRITE
  // among them, without changing the lookup.
  return avutil().av_dict_get(dict, key.c_str(), nullptr,
                              flags & (AV_DICT_MATCH_CASE | AV_DICT_IGNORE_SUFFIX));
}

bool metadata_get(const AVDictionary* dict, const std::string& key, std::string& value, int flags) {
  const AVDictionaryEntry* e = metadata_get(dict, key, flags);
  if (!e) return false;
  value = e->value ? e->value : "";
  return true;
}

std::string metadata_getstring(const AVDictionary* dict, const std::string& key,
                               const std::string& default_value, int flags) {
  // default_value stands for a key missing from an existing dictionary; a null dictionary does not
  // lead to it.
  if (!dict) return "";
  std::string v;
  return metadata_get(dict, key, v, flags) ? v : default_value;
}

bool metadata_set(AVDictionary** dict, const std::string& key, const std::string& value, int flags) {
  if (!dict || key.empty() || !avutil().av_dict_set) return false;
  // The test is made here because av_dict_set below gets no flag but AV_DICT_MATCH_CASE. It comes
  // before the removal too: a present key is then neither replaced nor removed, and the answer is
  // false.
  if ((flags & AV_DICT_DONT_OVERWRITE) && metadata_get(*dict, key, flags)) return false;
  // An empty value removes the entry: FFmpeg keeps count and array in step.
  int r = avutil().av_dict_set(dict, key.c_str(), value.empty() ? nullptr : value.c_str(),
                               flags & AV_DICT_MATCH_CASE);
  return r >= 0;
}

std::vector<std::string> build_stringlist(const AVDictionary* dict) {
  std::vector<std::string> out;
  if (!dict) return out;
  const AVDictionaryEntry* e = nullptr;
  // Handing the previous entry back continues the walk behind it; the null at the start begins
  // with the first entry.
  while ((e = avutil().av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
    out.push_back(e->value ? std::string(e->key) + "=" + e->value : std::string(e->key));
  return out;
}

// ---- Streams and frames -----------------------------------------------------------------------

namespace {

// A stream without this side data counts as the main service, so it agrees with one that is marked
// as main.
int AudioServiceType(const AVStream* st) {
  if (!avformat().av_stream_get_side_data) return AV_AUDIO_SERVICE_TYPE_MAIN;
  size_t size = 0;
  const uint8_t* p = avformat().av_stream_get_side_data(st, AV_PKT_DATA_AUDIO_SERVICE_TYPE, &size);
  if (!p || size < sizeof(int32_t)) return AV_AUDIO_SERVICE_TYPE_MAIN;
  int32_t v;
  // Copied bytewise, since a byte pointer promises no alignment for an int32_t.
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool SameChannelLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
  // The comparison answers 0 for equal, 1 for different and a negative error code, so layouts that
  // cannot be compared count as different.
  if (avutil().av_channel_layout_compare) return avutil().av_channel_layout_compare(&a, &b) == 0;
  return a.order == b.order && a.nb_channels == b.nb_channels && a.u.mask == b.u.mask;
}

}  // namespace

// Two questions, parameters and language, give four answers. Two 1920x1080 streams of equal format
// and aspect, one "eng" and one "fra", give lang_differ; two audio streams that differ just in
// sample rate, both without language, give compatible. Other kinds of stream, such as data, are
// incompatible unless both pointers are the same.
AVstreamMatch AVStream_Match(const AVStream* a, const AVStream* b) {
  if (a == b && a) return perfect_match;
  if (!a || !b || !a->codecpar || !b->codecpar) return incompatible;
  const AVCodecParameters& p = *a->codecpar;
  const AVCodecParameters& q = *b->codecpar;
  if (p.codec_type != q.codec_type) return incompatible;
  bool same_params;
  switch (p.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // The codec is not compared for video and audio: two codecs with the same picture parameters
      // count as the same here. Subtitles do compare it.
      same_params = p.width == q.width && p.height == q.height && p.format == q.format &&
                    p.sample_aspect_ratio.num == q.sample_aspect_ratio.num &&
                    p.sample_aspect_ratio.den == q.sample_aspect_ratio.den;
      break;
    case AVMEDIA_TYPE_AUDIO:
      same_params = p.sample_rate == q.sample_rate && p.format == q.format &&
                    SameChannelLayout(p.ch_layout, q.ch_layout);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      same_params = p.codec_id == q.codec_id && p.width == q.width && p.height == q.height;
      break;
    default:
      return incompatible;
  }
  std::string la, lb;
  bool ha = metadata_get(a->metadata, "language", la);
  bool hb = metadata_get(b->metadata, "language", lb);
  // Two streams without a language agree; one with and one without do not.
  bool same_lang = ha == hb && (!ha || SameTextAscii(la, lb));
  if (p.codec_type == AVMEDIA_TYPE_AUDIO && AudioServiceType(a) != AudioServiceType(b)) same_lang = false;
  if (same_params) return same_lang ? perfect_match : lang_differ;
  return same_lang ? compatible : compatible_lang_differ;
}

// For example 720x576 with a sample aspect ratio of 16:15 gives 11520 / 8640 = 1.333. The products
// are formed in double, so large terms cannot overflow an int.
double frame_aspect_ratio(const AVFrame* frame) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return 0;
  const AVRational sar = frame->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0)
    return (static_cast<double>(sar.num) * frame->width) / (static_cast<double>(sar.den) * frame->height);
  return static_cast<double>(frame->width) / frame->height;
}

// ---- Subtitle rectangles ----------------------------------------------------------------------

void AVSubtitleRect_init(AVSubtitleRect& r) {
  std::memset(&r, 0, sizeof r);
}

// Releases the buffers and not the record itself, which add_rect and free_rect free separately.
void AVSubtitleRect_free(AVSubtitleRect& r) {
  for (auto& d : r.data) zel_av_freep(&d);
  zel_av_freep(&r.text);
  zel_av_freep(&r.ass);
}

// Looks at the bitmap alone: a rectangle that holds just text counts as empty, and so does a
// subtitle made of such rectangles. Ask has_text for those.
bool AVSubtitleRect_empty(const AVSubtitleRect& r) {
  return !(r.w != 0 && r.h != 0 && r.linesize[0] != 0 && r.data[0] != nullptr);
}

int64_t AVSubtitleRect_eval_buffer_size(const AVSubtitleRect& r) {
  // An estimate with the width rounded up to a multiple of 16 and the palette left out: 100x20
  // gives 112 * 20 = 2240.
  if (r.type == SUBTITLE_BITMAP) return int64_t{std::max(r.h, 0)} * ((std::max(r.w, 0) + 15) & ~15);
  int64_t n = 0;
  if (r.text) n += static_cast<int64_t>(std::strlen(r.text));
  if (r.ass) n += static_cast<int64_t>(std::strlen(r.ass));
  return n;
}

namespace {

// The block is zeroed over alloc_size before size bytes are copied in, so what lies beyond the
// copy reads as zero.
uint8_t* CopyBlock(const uint8_t* src, size_t size, size_t alloc_size) {
  auto* p = static_cast<uint8_t*>(zel_av_mallocz(alloc_size));
  if (p && src && size) std::memcpy(p, src, size);
  return p;
}

bool CopyText(char*& dst, const char* src) {
  zel_av_freep(&dst);
  if (!src) return true;
  size_t n = std::strlen(src) + 1;
  dst = static_cast<char*>(zel_av_malloc(n));
  if (!dst) return false;
  std::memcpy(dst, src, n);
  return true;
}

// The palette holds at least 16 entries of 4 bytes (blue, green, red, alpha).
constexpr int kMinPaletteEntries = 16;

}  // namespace

// dst must have been initialised or zeroed, as its pointers are freed first. A bitmap rectangle
// with neither bitmap nor palette also answers 0, which add_rect takes as a failure. When memory
// runs out, buffers already copied stay in dst for its owner to free.
int64_t AVSubtitleRect_assign(AVSubtitleRect& dst, const AVSubtitleRect& src) {
  if (&dst == &src) return 0;
  AVSubtitleRect_free(dst);
  AVSubtitleRect_init(dst);
  dst.x = src.x;
  dst.y = src.y;
  dst.w = src.w;
  dst.h = src.h;
  dst.nb_colors = src.nb_colors;
  dst.type = src.type;
  dst.flags = src.flags;
  int64_t copied = 0;
  switch (src.type) {
    case SUBTITLE_NONE:
      return 0;
    case SUBTITLE_BITMAP: {
      if (src.data[0] && src.linesize[0] > 0 && src.h > 0) {
        // Whole lines are copied, including any bytes between w and linesize, so the copy can keep
        // the source's linesize.
        size_t size = static_cast<size_t>(src.linesize[0]) * static_cast<size_t>(src.h);
        dst.data[0] = CopyBlock(src.data[0], size, size + 16);
        if (!dst.data[0]) return 0;
        dst.linesize[0] = src.linesize[0];
        copied += static_cast<int64_t>(size);
      }
      if (src.data[1] && src.nb_colors > 0) {
        size_t size = static_cast<size_t>(std::min(src.nb_colors, 256)) * 4;
        // With 4 colours 16 bytes are copied into a block of 64, the rest zero; more than 256
        // colours are cut to 256.
        size_t alloc = static_cast<size_t>(std::max(std::min(src.nb_colors, 256), kMinPaletteEntries)) * 4;
        dst.data[1] = CopyBlock(src.data[1], size, alloc);
        if (!dst.data[1]) return 0;
        dst.linesize[1] = src.linesize[1];
        copied += static_cast<int64_t>(size);
      }
      return copied;
    }
    case SUBTITLE_TEXT:
    case SUBTITLE_ASS:
      if (!CopyText(dst.text, src.text) || !CopyText(dst.ass, src.ass)) return 0;
      // The terminating zero is counted, so even an empty text does not look like a failed copy.
      if (src.text) copied += static_cast<int64_t>(std::strlen(src.text)) + 1;
      if (src.ass) copied += static_cast<int64_t>(std::strlen(src.ass)) + 1;
      return copied;
  }
  return 0;
}

// Buffers already in dst are written in place: the bitmap must hold dst.h lines of its linesize,
// and the palette the entries copied. Null ones are allocated here and belong to dst, also when a
// later step fails.
bool AVSubtitleRect_resize(const AVSubtitleRect& src, AVSubtitleRect& dst) {
  if (src.type != SUBTITLE_BITMAP) return AVSubtitleRect_assign(dst, src) > 0;
  if (src.w <= 0 || src.h <= 0 || dst.w <= 0 || dst.h <= 0 || !src.data[0] || src.linesize[0] < src.w)
    return false;
  if (!dst.data[0]) {
    dst.data[0] = static_cast<uint8_t*>(av_malloc_padded(int64_t{dst.w} * dst.h));
    if (!dst.data[0]) return false;
    std::memset(dst.data[0], 0, static_cast<size_t>(dst.w) * static_cast<size_t>(dst.h));
    dst.linesize[0] = dst.w;
  } else if (dst.linesize[0] < dst.w) {
    return false;  // a bitmap given by the caller must hold a whole line
  }
  dst.type = src.type;
  dst.nb_colors = src.nb_colors;
  if (src.data[1] && src.nb_colors > 0) {
    int entries = std::min(src.nb_colors, 256);
    if (!dst.data[1]) {
      dst.data[1] = static_cast<uint8_t*>(
          zel_av_mallocz(static_cast<size_t>(std::max(entries, kMinPaletteEntries)) * 4));
      if (!dst.data[1]) return false;
    }
    std::memcpy(dst.data[1], src.data[1], static_cast<size_t>(entries) * 4);
    dst.linesize[1] = src.linesize[1];
  }
  if (!CopyText(dst.text, src.text) || !CopyText(dst.ass, src.ass)) return false;
  // Nearest neighbour, the ratio held in single precision as the source pictures were made;
  // indexes are kept inside the source.
  const float xr = static_cast<float>(src.w) / static_cast<float>(dst.w);
  for (int y = 0; y < dst.h; ++y) {
    int sy = dst.h == src.h ? y : static_cast<int>(std::nearbyint(static_cast<double>(y) * src.h / dst.h));
    sy = std::clamp(sy, 0, src.h - 1);
    const uint8_t* s = src.data[0] + static_cast<ptrdiff_t>(sy) * src.linesize[0];
    uint8_t* d = dst.data[0] + static_cast<ptrdiff_t>(y) * dst.linesize[0];
    if (dst.w == src.w) {
      std::memcpy(d, s, static_cast<size_t>(dst.w));
      continue;
    }
    for (int x = 0; x < dst.w; ++x) {
      int sx = static_cast<int>(std::nearbyint(static_cast<float>(x) * xr));
      d[x] = s[std::clamp(sx, 0, src.w - 1)];
    }
  }
  return true;
}

// The geometry must be complete before the call at the end, which reads dst.w and dst.h as its
// target. A width of 98 with factor 0.5 gives 49, raised to 50; the position is made even in the
// same way.
bool AVSubtitleRect_resize(const AVSubtitleRect& src, AVSubtitleRect& dst, double Xf, double Yf) {
  auto even = [](double v) {
    int r = static_cast<int>(std::nearbyint(v));
    return (r + 1) & ~1;
  };
  dst.x = even(src.x * Xf);
  dst.w = even(src.w * Xf);
  dst.y = even(src.y * Yf);
  dst.h = even(src.h * Yf);
  return AVSubtitleRect_resize(src, dst);
}

// ---- TAVSubtitle ------------------------------------------------------------------------------

void TAVSubtitle::init() {
  // Must come before sub is zeroed, which would lose the pointers to the rectangles.
  free_rect();
  sub = AVSubtitle{};
  ForceDisplay = false;
  timestamp = 0;
  render_width = render_height = 0;
}

bool TAVSubtitle::Alloc_rect(int n) {
  if (n < 1) {
    free_rect();
    return true;
  }
  ZEL_ASSERT(sub.num_rects == 0, "Subtitle already has rectangles");
  sub.rects = static_cast<AVSubtitleRect**>(zel_av_mallocz(sizeof(AVSubtitleRect*) * static_cast<size_t>(n)));
  if (!sub.rects) return false;
  for (int i = 0; i < n; ++i) {
    sub.rects[i] = static_cast<AVSubtitleRect*>(zel_av_mallocz(sizeof(AVSubtitleRect)));
    if (!sub.rects[i]) return false;
    // Counted one by one, so that free_rect releases just the rectangles obtained if a later
    // allocation fails.
    sub.num_rects = static_cast<unsigned>(i + 1);
  }
  return true;
}

AVSubtitleRect* TAVSubtitle::new_rect() {
  auto* grown =
      static_cast<AVSubtitleRect**>(zel_av_realloc(sub.rects, sizeof(AVSubtitleRect*) * (sub.num_rects + 1)));
  if (!grown) return nullptr;
  // Stored at once, because realloc may have moved the array and freed the old one. If the next
  // allocation fails, the array merely has a spare slot and num_rects still holds. Rectangles are
  // allocated singly, so pointers to them survive the growth, while a span from rects() may not.
  sub.rects = grown;
  auto* r = static_cast<AVSubtitleRect*>(zel_av_mallocz(sizeof(AVSubtitleRect)));
  if (!r) return nullptr;
  sub.rects[sub.num_rects++] = r;
  return r;
}

bool TAVSubtitle::add_rect(const AVSubtitleRect& src) {
  AVSubtitleRect* r = new_rect();
  if (!r) return false;
  // A copy may have failed half way, so its buffers go before the record, and the count steps back
  // over the slot.
  if (AVSubtitleRect_assign(*r, src) == 0) {
    AVSubtitleRect_free(*r);
    zel_av_free(r);
    --sub.num_rects;
    return false;
  }
  return true;
}

void TAVSubtitle::free_rect() {
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    if (!sub.rects[i]) continue;
    AVSubtitleRect_free(*sub.rects[i]);
    zel_av_freep(&sub.rects[i]);
  }
  zel_av_freep(&sub.rects);
  sub.num_rects = 0;
}

// Also answers 0 when dst is this object or there are no rectangles; in the latter case the times
// and sizes have been copied. One text rectangle "Hi" without ass gives 100 + 3 = 103.
int64_t TAVSubtitle::duplicate(TAVSubtitle& dst) const {
  if (&dst == this) return 0;
  dst.free_rect();
  dst.sub.format = sub.format;
  dst.sub.start_display_time = sub.start_display_time;
  dst.sub.end_display_time = sub.end_display_time;
  dst.sub.pts = sub.pts;
  dst.ForceDisplay = ForceDisplay;
  dst.timestamp = timestamp;
  dst.render_width = render_width;
  dst.render_height = render_height;
  if (sub.num_rects == 0) return 0;
  if (!dst.Alloc_rect(static_cast<int>(sub.num_rects))) return 0;
  int64_t bytes = 100 * int64_t{sub.num_rects};
  for (unsigned i = 0; i < sub.num_rects; ++i)
    bytes += AVSubtitleRect_assign(*dst.sub.rects[i], *sub.rects[i]);
  return bytes;
}

bool TAVSubtitle::empty() const {
  for (const AVSubtitleRect* r : rects())
    if (r && !AVSubtitleRect_empty(*r)) return false;
  return true;
}

int64_t TAVSubtitle::eval_buffer_size() const {
  int64_t n = 0;
  for (const AVSubtitleRect* r : rects())
    if (r) n += AVSubtitleRect_eval_buffer_size(*r) + 100;
  return n;
}

int TAVSubtitle::compare(double ts) const {
  if (ts < timestamp) return -1;
  if (sub.end_display_time == kUntilNext) return 0;
  double end = timestamp + sub.end_display_time / 1000.0;
  // No comparison with NaN holds, so a subtitle that has rectangles but no display span is past
  // its end from its timestamp on. Otherwise timestamp 10 with an end of 2500 ms ends at 12.5,
  // that moment included.
  if (sub.num_rects > 0 && sub.start_display_time >= sub.end_display_time) end = std::nan("");
  return ts <= end ? 0 : 1;
}

bool TAVSubtitle::has_text() const {
  for (const AVSubtitleRect* r : rects())
    if (r && (r->type == SUBTITLE_TEXT || r->type == SUBTITLE_ASS)) return true;
  return false;
}

// The caller sets dst's render size beforehand; that is why dst is cleared with free_rect and not
// init, which would zero it. From 720x576 to 1920x1080 the factors are 2.667 and 1.875, so a
// rectangle at 90, 480 moves to 240, 900.
bool TAVSubtitle::scale(TAVSubtitle& dst) const {
  if (render_width <= 0 || render_height <= 0 || dst.render_width <= 0 || dst.render_height <= 0) {
    AddLogMessage(LK_DBG_1, fmt::format("Can't scale subtitle from {}x{} -> {}x{}", render_width,
                                        render_height, dst.render_width, dst.render_height));
    return false;
  }
  const double fx = static_cast<double>(dst.render_width) / render_width;
  const double fy = static_cast<double>(dst.render_height) / render_height;
  dst.free_rect();
  dst.sub.format = sub.format;
  dst.sub.start_display_time = sub.start_display_time;
  dst.sub.end_display_time = sub.end_display_time;
  dst.sub.pts = sub.pts;
  dst.ForceDisplay = ForceDisplay;
  dst.timestamp = timestamp;
  if (sub.num_rects == 0) return true;
  if (!dst.Alloc_rect(static_cast<int>(sub.num_rects))) return false;
  bool ok = true;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect& s = *sub.rects[i];
    AVSubtitleRect& d = *dst.sub.rects[i];
    d.x = static_cast<int>(std::nearbyint(s.x * fx));
    d.w = static_cast<int>(std::nearbyint(s.w * fx));
    d.y = static_cast<int>(std::nearbyint(s.y * fy));
    d.h = static_cast<int>(std::nearbyint(s.h * fy));
    d.type = s.type;
    d.nb_colors = s.nb_colors;
    // The resize stands before ok, so the remaining rectangles are still scaled after one has
    // failed. The new rectangle has no bitmap yet, so the resize allocates it at the size set
    // above.
    ok = AVSubtitleRect_resize(s, d) && ok;
  }
  return ok;
}

}  // namespace zel
