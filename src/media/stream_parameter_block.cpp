/*
 * Fills the block from an FFmpeg stream, refreshes it after a decode step, copies it and turns it
 * into menu text. Init starts from an empty block and reads the container's parameters; Update
 * then prefers the open decoder's values and falls back to the container's when it gets no
 * context. A decoded frame is first referenced into frame, and pict or aud is then built as a view
 * of that reference, so the view has to be rebuilt or dropped whenever frame changes. codec_type
 * picks the branch in the switches below and must be right before a timestamp is read or set. An
 * unknown time is NaN, an unknown duration or bit rate 0.
 */
#include "media/stream_parameter_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ffmpeg/constants.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {

// Stands for a time that is not known. It compares unequal even to itself, so test for it with
// std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A null stream or an unset denominator gives 0 instead of a division by zero; 1/25 gives 0.04.
double time_base_of(const AVStream* st) {
  return st && st->time_base.den > 0 ? double(st->time_base.num) / st->time_base.den : 0;
}

// A time in the stream's time base as seconds; NaN for AV_NOPTS_VALUE.
double seconds_of(int64_t t, const AVStream* st) {
  if (t == AV_NOPTS_VALUE || !st) return kNaN;
  return t * st->time_base;
}

// Seconds per frame of a plausible frame rate (below 1000 frames per second), else 0.
double period_of(AVRational rate) {
  // FFmpeg leaves an unknown rate as 0/0 or 0/1, which must not reach the division.
  if (rate.num <= 0 || rate.den <= 0) return 0;
  double p = double(rate.den) / rate.num;
  // 30000/1001 gives 0.0334 s and passes; a clock rate such as 90000/1 gives about 0.00001 s and
  // is refused, so the caller tries its next source.
  return p >= 0.001 ? p : 0;
}

// FFmpeg keeps bit rates in 64 bits, the block in 32. A negative value becomes 0, which means
// unknown, and 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int32_t clamp_int32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

// The tolerance absorbs the rounding of ratios that were reached by different calculations. A NaN
// on either side counts as no difference, because the comparison is then false.
bool ratio_differs(double a, double b) {
  return std::fabs(a - b) > 1e-6;
}

// The picture's display aspect ratio; square pixels when its own ratio is unknown.
double display_ratio(const TZelPictureBase& p) {
  // 720x576 with an unknown pixel ratio gives 1.25; a picture without height gives 0 rather than a
  // division by zero.
  if (p.height <= 0) return 0;
  return p.sample_aspect_ratio > 0 ? p.display_aspect_ratio() : double(p.width) / p.height;
}

// u is a union, and only in native order does it hold a speaker mask. For other orders 0 is
// returned and desc falls back to the plain channel count.
uint64_t layout_mask(const AVChannelLayout& l) {
  return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0;
}

// 0 is also FFmpeg's value for the main service, so a stream without this side data, or a library
// without the function, is described as main audio.
int audio_service_of(const AVStream* st) {
  if (!st || !avformat().av_stream_get_side_data) return 0;
  size_t size = 0;
  const uint8_t* p = avformat().av_stream_get_side_data(st, AV_PKT_DATA_AUDIO_SERVICE_TYPE, &size);
  return p && size >= sizeof(int32_t) ? *reinterpret_cast<const int32_t*>(p) : 0;
}

// FFmpeg gives the display matrix's angle counter-clockwise, from -180 to 180 degrees; a
// matrix that turns by no quarter turn (within a degree) is not followed, nor one that is cut.
EImageRotation display_rotation_of(const AVStream* st) {
  if (!st || !avformat().av_stream_get_side_data || !avutil().av_display_rotation_get) return ROTATE_NONE;
  size_t size = 0;
  const uint8_t* p = avformat().av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  int32_t matrix[9];
  if (!p || size < sizeof matrix) return ROTATE_NONE;
  // The side data is a plain byte array, so it is copied into real int32_t storage before FFmpeg
  // reads it as a matrix.
  std::memcpy(matrix, p, sizeof matrix);
  const double quarters = avutil().av_display_rotation_get(matrix) / 90;
  // A matrix that cannot be inverted gives NaN and is caught by the first test. An angle of 90.5
  // degrees is 1.006 quarters and passes, 92 degrees is 1.022 and does not.
  if (!std::isfinite(quarters) || std::fabs(quarters - std::round(quarters)) > 1.0 / 90) return ROTATE_NONE;
  // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
  // again: -90 degrees gives -1, then 3, a right turn. Both -180 and 180 end at 2.
  switch ((int(std::lround(quarters)) % 4 + 4) % 4) {
    case 1:
      return ROTATE_LEFT;
    case 2:
      return ROTATE_HALF;
    case 3:
      return ROTATE_RIGHT;
    default:
      return ROTATE_NONE;
  }
}

// Holds a reference of src in *dst (allocated on first use); false when FFmpeg refuses.
bool reference_frame(AVFrame*& dst, const AVFrame* src) {
  // av_frame_ref needs an empty destination, so the old reference goes first. That may free the
  // buffers pict or aud still view, and the caller must rebuild or clear the view afterwards. src
  // must not be dst itself, as it would be emptied before it is referenced.
  const TAvutilApi& u = avutil();
  if (!dst) dst = u.av_frame_alloc();
  if (!dst) return false;
  u.av_frame_unref(dst);
  return u.av_frame_ref(dst, src) >= 0;
}

// Drops the buffers but keeps the AVFrame itself, so the next reference_frame needs no allocation.
void unreference_frame(AVFrame* f) {
  if (f) avutil().av_frame_unref(f);
}

}  // namespace

// Tries the sources from the most to the least specific: the decoder's rate, the stream's average
// rate, its base rate, then the time base. Either pointer may be null.
double video_frame_duration(const AVStream* st, const AVCodecContext* ctx) {
  double p = 0;
  if (ctx) p = period_of(ctx->framerate);
  if (p == 0 && st) p = period_of(st->avg_frame_rate);
  if (p == 0 && st) p = period_of(st->r_frame_rate);
  if (p == 0) {
    // A time base of a frame rate (1/25, 1001/30000), not of a clock (1/90000).
    double tb = time_base_of(st);
    // 0.008 s is 125 frames per second. A time base of 1/25 is taken as 0.04 s, while a
    // millisecond time base of 1/1000 is refused, as it says nothing about the frame rate.
    if (tb >= 0.008) p = tb;
  }
  // This is one plain period. Update adds half a period for each repeat_pict, so 0.04 s with a
  // repeat_pict of 1 becomes 0.06 s.
  return p;
}

TPreviewParam::~TPreviewParam() {
  if (frame) avutil().av_frame_free(&frame);
}

// The member initialisers have already run, so copy_from finds a null frame and empty buffers.
TPreviewParam::TPreviewParam(const TPreviewParam& o) {
  copy_from(o);
}

TPreviewParam& TPreviewParam::operator=(const TPreviewParam& o) {
  // Without this test a self-assignment would release the very picture and samples it is about to
  // copy.
  if (this != &o) {
    pict.free(true);
    aud.free(true);
    stt.init();
    // Only the reference is dropped. When the source has no frame, ours stays allocated but empty,
    // which is why copy_from looks at buf[0] and not just at the pointer.
    unreference_frame(frame);
    copy_from(o);
  }
  return *this;
}

// Expects a destination whose picture, samples and subtitle have been released, as the constructor
// and the assignment see to. Extradata and data bytes are copied as pointers only, so the copy
// depends on the same lender as the source.
void TPreviewParam::copy_from(const TPreviewParam& o) {
  codec_type = o.codec_type;
  index = o.index;
  id = o.id;
  play_pos = o.play_pos;
  time_section = o.time_section;
  tag = o.tag;
  codec_id = o.codec_id;
  chapter_id = o.chapter_id;
  discontinuous = o.discontinuous;
  generated_pts = o.generated_pts;
  changed = o.changed;
  display_rotation = o.display_rotation;
  Discard = o.Discard;
  duration = o.duration;
  lang_rec = o.lang_rec;
  codec_name = o.codec_name;
  std::memcpy(lang_name, o.lang_name, sizeof lang_name);
  bitrate = o.bitrate;
  profile = o.profile;
  extradata = o.extradata;
  extradata_size = o.extradata_size;
  cached_pkt = o.cached_pkt;
  pkt_decoded = o.pkt_decoded;
  buf_alloc = o.buf_alloc;
  dat_buffer = o.dat_buffer;
  dat_buffer_size = o.dat_buffer_size;
  // The copy holds its own reference of the decoded frame, so its views outlive the source.
  if (o.frame && o.frame->buf[0] && !reference_frame(frame, o.frame)) unreference_frame(frame);
  // Memory the source owns is copied; views are views of the frame referenced above.
  own_buffer = false;
  // The two kinds of picture need different care: owned pixels have to be duplicated, since the
  // source may release them, while a view only needs the frame reference taken above.
  if (o.pict.own_buffer()) {
    own_buffer = pict.copy(o.pict);
    pict.copy_extras(o.pict);
    pict.timestamp = o.pict.timestamp;
  } else {
    pict = o.pict.View();
  }
  if (o.aud.own_buffer()) {
    aud.map(o.aud, true);
    // The call stands to the left of || so that the samples are copied even when the picture has
    // already set own_buffer; the other way round it would be skipped.
    own_buffer = aud.add(o.aud) || own_buffer;
    aud.timestamp = o.aud.timestamp;
  } else {
    aud.map(o.aud, false);
  }
  aud.timestamp = o.aud.timestamp;
  // Each block gets its own rectangles, so releasing one block's subtitle leaves the other's
  // intact.
  o.stt.duplicate(stt);
}

// Assigning an empty block releases the picture, the samples and the frame reference through
// operator=, and resets the owner's fields such as tag and cached_pkt too.
void TPreviewParam::Init(AVMediaType type) {
  *this = TPreviewParam();
  codec_type = type;
}

void TPreviewParam::Init(const AVStream* aStream) {
  const AVCodecParameters* par = aStream ? aStream->codecpar : nullptr;
  // The reset comes first, so whatever is not set below has its default. A null stream leaves an
  // empty block of unknown kind.
  Init(par ? par->codec_type : AVMEDIA_TYPE_UNKNOWN);
  if (!aStream || !par) return;
  id = aStream->id;
  index = aStream->index;
  codec_id = par->codec_id;
  // Works only after Init has set codec_type, which selects the member that takes the time. NaN
  // says that there has been no frame yet.
  Setframe_ts(kNaN);
  duration = 0;
  std::string lang;
  if (metadata_get(aStream->metadata, "language", lang)) {
    const TIso639Entry* row = nullptr;
    // row stays null when the lookup finds nothing. The text is stored all the same, so desc can
    // still show a language the table does not know.
    FindIso639Language(lang, row);
    // Row 0 is the undetermined language: no language to name.
    lang_rec = row == Iso639Table().data() ? nullptr : row;
    set_lang_name(lang);
  }
  extradata = par->extradata;
  extradata_size = par->extradata_size;
  profile = par->profile;
  bitrate = clamp_int32(par->bit_rate);
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.width = par->width;
      pict.height = par->height;
      pict.sample_aspect_ratio =
          par->sample_aspect_ratio.den > 0 ? rational_to_double(par->sample_aspect_ratio) : 0;
      pict.pixel_format = PixelFormatFromAv(par->format);
      duration = video_frame_duration(aStream, nullptr);
      display_rotation = display_rotation_of(aStream);
      break;
    case AVMEDIA_TYPE_AUDIO:
      aud.sample_format = par->format;
      aud.sample_rate = par->sample_rate;
      aud.channel_count = par->ch_layout.nb_channels;
      aud.frame_size = par->frame_size;
      aud.channel_layout = layout_mask(par->ch_layout);
      aud.service = audio_service_of(aStream);
      // An AAC frame of 1024 samples at 48000 Hz lasts 0.0213 s. Vorbis switches between two block
      // sizes, so no single frame size gives its duration.
      if (par->frame_size > 0 && par->sample_rate > 0 && par->codec_id != AV_CODEC_ID_VORBIS)
        duration = double(par->frame_size) / par->sample_rate;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      stt.render_width = par->width;
      stt.render_height = par->height;
      break;
    default:
      break;
  }
}

void TPreviewParam::Update(const AVStream* iStream, const AVCodecContext* ctx, const AVFrame* iFrame,
                           bool ready, int64_t iDts) {
  if (!iStream || !iStream->codecpar) return;
  const AVCodecParameters* par = iStream->codecpar;
  // Has to run before the switch, because it sets the codec_type that the switch tests.
  take_stream_facts(iStream, ctx);
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      if (iFrame) {
        // Compared before pict is replaced below; afterwards the old format is gone.
        changed = iFrame->width != pict.width || iFrame->height != pict.height ||
                  PixelFormatFromAv(iFrame->format) != pict.pixel_format ||
                  ratio_differs(frame_aspect_ratio(iFrame), display_ratio(pict));
        if (ready && reference_frame(frame, iFrame)) {
          // Replacing pict and duration loses both values, and a picture without a time of its own
          // is placed by them.
          const double prev_ts = pict.timestamp;
          const double prev_duration = duration;
          // Built from our own reference, not from iFrame, which the decoder may reuse for its
          // next output.
          pict = TZelPictureBase(*frame);
          int64_t t = frame->best_effort_timestamp;
          if (t == AV_NOPTS_VALUE) t = frame->pts;
          if (t == AV_NOPTS_VALUE) t = frame->pkt_dts;
          if (t != AV_NOPTS_VALUE) {
            pict.timestamp = seconds_of(t, iStream);
            generated_pts = false;
          } else {
            generated_pts = true;
            // A picture at 10.00 s that lasted 0.04 s puts this one at 10.04 s. If no picture has
            // had a time yet, the sum stays NaN.
            pict.timestamp = prev_ts + prev_duration;
          }
          // The container's duration of the picture (a slide show's still stays seconds), else
          // one period of the frame rate.
          duration = frame->pkt_duration > 0
                         ? seconds_of(frame->pkt_duration, iStream)
                         : video_frame_duration(iStream, ctx) * (1.0 + frame->repeat_pict / 2.0);
        } else {
          // Reached when the frame is no new output or could not be referenced. The view is
          // dropped before the frame it points into, and the time is kept so that a later picture
          // can still be placed after it.
          const double ts = pict.timestamp;
          pict.free(false);
          pict.timestamp = ts;
          unreference_frame(frame);
        }
      } else {
        // Without a frame only the format is refreshed, from the open decoder if there is one.
        const int w = ctx ? ctx->width : par->width;
        const int h = ctx ? ctx->height : par->height;
        const int fmt = ctx ? int(ctx->pix_fmt) : par->format;
        const AVRational sar = ctx ? ctx->sample_aspect_ratio : par->sample_aspect_ratio;
        // FFmpeg writes an unknown pixel ratio as 0/1; it is stored as 0, which display_ratio
        // treats as square pixels.
        const double sar_d = sar.den > 0 && sar.num > 0 ? rational_to_double(sar) : 0;
        changed = w != pict.width || h != pict.height || PixelFormatFromAv(fmt) != pict.pixel_format ||
                  ratio_differs(sar_d, pict.sample_aspect_ratio);
        pict.pixel_format = PixelFormatFromAv(fmt);
        pict.width = w;
        pict.height = h;
        pict.sample_aspect_ratio = sar_d;
      }
      break;
    }
    case AVMEDIA_TYPE_AUDIO: {
      const int fmt = ctx ? int(ctx->sample_fmt) : par->format;
      const int rate = ctx ? ctx->sample_rate : par->sample_rate;
      const AVChannelLayout& layout = ctx ? ctx->ch_layout : par->ch_layout;
      changed =
          fmt != aud.sample_format || rate != aud.sample_rate || layout.nb_channels != aud.channel_count;
      const double prev_ts = aud.timestamp;
      // The service comes from the stream's side data, not from the frame, so it is put back after
      // mapping.
      const int service = aud.service;
      // The order matters: the samples are mapped from our own reference, so it must exist first.
      // If a step fails, the branch below clears the samples and keeps only the format.
      if (iFrame && ready && reference_frame(frame, iFrame) && aud.map_frame(*frame)) {
        aud.service = service;
        aud.frame_size = ctx ? ctx->frame_size : par->frame_size;
        int64_t t = frame->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) t = frame->pts;
        if (t == AV_NOPTS_VALUE) {
          generated_pts = true;
          // A stream that has had no time so far starts at 0, not at NaN.
          aud.timestamp = std::isnan(prev_ts) ? 0 : prev_ts;
        } else {
          aud.timestamp = seconds_of(t, iStream);
          generated_pts = false;
        }
        // Taken from the samples really decoded, so a short last block gets its true length.
        duration = aud.sample_rate > 0 ? double(aud.sample_count) / aud.sample_rate : 0;
      } else {
        aud.free(false);
        unreference_frame(frame);
        aud.sample_rate = rate;
        aud.channel_count = layout.nb_channels;
        aud.frame_size = ctx ? ctx->frame_size : par->frame_size;
        aud.channel_layout = layout_mask(layout);
        aud.sample_format = fmt;
        aud.timestamp = prev_ts;
        // With no samples, a given time still moves the stream's position; the duration is 0 as
        // there is nothing to play.
        if (iDts != AV_NOPTS_VALUE) {
          aud.timestamp = seconds_of(iDts, iStream);
          duration = 0;
          generated_pts = false;
        }
      }
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      // The cast picks the subtitle overload, since a bare nullptr would fit both. A null subtitle
      // refreshes the format only, and that overload stores the extradata itself, hence the
      // return.
      Update(iStream, ctx, static_cast<const TAVSubtitle*>(nullptr), ready, iDts);
      return;
    default:
      break;
  }
  extradata = par->extradata;
  extradata_size = par->extradata_size;
}

void TPreviewParam::Update(const AVStream* iStream, const AVCodecContext* ctx, const TAVSubtitle* iSub,
                           bool ready, int64_t iDts) {
  if (!iStream || !iStream->codecpar) return;
  const AVCodecParameters* par = iStream->codecpar;
  take_stream_facts(iStream, ctx);
  const int w = ctx ? ctx->width : par->width;
  const int h = ctx ? ctx->height : par->height;
  // Extradata is compared by address and size, not by content, and stored only at the end so that
  // the old values are still here to compare.
  changed = w != stt.render_width || h != stt.render_height || extradata != par->extradata ||
            extradata_size != par->extradata_size;
  // iSub may be the block's own stt, filled in place by the decoder; it is then already where it
  // belongs and must not be duplicated onto itself.
  if (iSub && iSub != &stt) {
    iSub->duplicate(stt);
  } else if (!iSub) {
    stt.render_width = w;
    stt.render_height = h;
  }
  // FFmpeg counts display times in milliseconds, so 2500 gives 2.5 s. A subtitle that stays until
  // the next one has no known duration and gets 0.
  duration = stt.sub.end_display_time == TAVSubtitle::kUntilNext ? 0 : stt.sub.end_display_time / 1000.0;
  // Without a time from the caller, the timestamp already in stt stays.
  if (iDts != AV_NOPTS_VALUE) stt.timestamp = seconds_of(iDts, iStream);
  extradata = par->extradata;
  extradata_size = par->extradata_size;
}

void TPreviewParam::take_stream_facts(const AVStream* st, const AVCodecContext* ctx) {
  const AVCodecParameters* par = st->codecpar;
  id = st->id;
  index = st->index;
  codec_id = par->codec_id;
  codec_type = par->codec_type;
  profile = ctx ? ctx->profile : par->profile;
  // A decoder that does not know its bit rate reports 0; the container's figure is then used.
  bitrate = clamp_int32(ctx && ctx->bit_rate ? ctx->bit_rate : par->bit_rate);
  pkt_decoded = true;
  // Each part of a joined media has its own.
  if (codec_type == AVMEDIA_TYPE_VIDEO) display_rotation = display_rotation_of(st);
}

// Sets changed either way, so an earlier true does not survive. Only this block's kind is looked
// at, not Src's, and an unknown kind always counts as changed.
void TPreviewParam::is_changed(const TPreviewParam& Src) {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Display ratios are compared, not pixel ratios, so an unknown pixel ratio equals an
      // explicit 1:1.
      changed =
          !(pict.pixel_format == Src.pict.pixel_format && pict.width == Src.pict.width &&
            pict.height == Src.pict.height && !ratio_differs(display_ratio(pict), display_ratio(Src.pict)));
      break;
    case AVMEDIA_TYPE_AUDIO:
      // The layout counts as well: 5.1 with side speakers and 5.1 with back speakers both have six
      // channels but need different handling.
      changed = !(aud.sample_format == Src.aud.sample_format && aud.sample_rate == Src.aud.sample_rate &&
                  aud.channel_count == Src.aud.channel_count && aud.channel_layout == Src.aud.channel_layout);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      changed = !(stt.render_width == Src.stt.render_width && stt.render_height == Src.stt.render_height);
      break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      changed = false;
      break;
    default:
      changed = true;
      break;
  }
}

void TPreviewParam::frame_free() {
  if (!own_buffer) return;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.free(true);
      break;
    case AVMEDIA_TYPE_AUDIO:
      aud.free(true);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      stt.free_rect();
      break;
    default:
      break;
  }
  unreference_frame(frame);
  own_buffer = false;
}

double TPreviewParam::frame_ts() const {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return pict.timestamp;
    case AVMEDIA_TYPE_SUBTITLE:
      return stt.timestamp;
    default:
      return aud.timestamp;
  }
}

// Must choose the same member as frame_ts for each kind. Data, attachments and unknown kinds share
// the audio timestamp.
void TPreviewParam::Setframe_ts(double value) {
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pict.timestamp = value;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      stt.timestamp = value;
      break;
    default:
      aud.timestamp = value;
      break;
  }
}

void TPreviewParam::set_lang_name(const std::string& value) {
  // Clearing the whole array first guarantees the closing zero and leaves no rest of a longer
  // earlier name.
  std::memset(lang_name, 0, sizeof lang_name);
  std::memcpy(lang_name, value.data(), std::min(value.size(), sizeof lang_name - 1));
}

std::string TPreviewParam::lang_text() const {
  return std::string(lang_name, strnlen(lang_name, sizeof lang_name - 1));
}

std::string TPreviewParam::desc() const {
  const std::string codec = codec_name ? std::string(codec_name) : codec_id_to_name(codec_id);
  std::string text;
  switch (codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      text = Format("#%d - %s video, %dx%d, %s", {index, codec, pict.width, pict.height,
                                                  std::string(PixelFormatInfo(pict.pixel_format).name)});
      // An unknown size can make the ratio 0 or not finite, and it is then left out. 1920x1080
      // with square pixels adds ", 1.78".
      const double dar = pict.display_aspect_ratio();
      if (dar != 0 && std::isfinite(dar)) text += Format(", %.2f", {dar});
      break;
    }
    case AVMEDIA_TYPE_AUDIO: {
      // Indexed by FFmpeg's audio service number, so the order must follow that enumeration. A
      // number outside the table adds no role.
      static const char* const kRoles[] = {"main",     "effects",    "visually impaired", "hearing impaired",
                                           "dialogue", "commentary", "emergency",         "voice over",
                                           "karaoke"};
      std::string name = codec;
      if (aud.service >= 0 && aud.service < int(std::size(kRoles)))
        name += std::string(" ") + kRoles[aud.service];
      const std::string channels = aud.channel_layout != 0
                                       ? SpeakerLayoutDescription(false, aud.channel_layout)
                                       : Format("%d Ch.", {aud.channel_count});
      // The rate is cut to whole kHz, so 44100 shows as 44.
      text = Format("#%d - %s audio, %d kHz, %s", {index, name, aud.sample_rate / 1000, channels});
      if (bitrate > 0) text += Format(", %d kbps", {bitrate / 1000});
      break;
    }
    case AVMEDIA_TYPE_DATA:
      text = Format("#%d - %s data", {index, codec});
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      text = Format("#%d - %s subtitle", {index, codec});
      if (stt.render_width != 0 && stt.render_height != 0)
        text += Format(", %dx%d", {stt.render_width, stt.render_height});
      break;
    case AVMEDIA_TYPE_ATTACHMENT:
      text = Format("#%d - %s attachment, %d bytes", {index, codec, extradata_size});
      break;
    default:
      // An unknown kind gives an empty text, without even a language.
      return {};
  }
  // The table's English name wins; the stream's own text is shown only when the language has no
  // row.
  const std::string lang = lang_rec ? std::string(lang_rec->EnglishName) : lang_text();
  if (!lang.empty()) text += " [" + lang + "]";
  return text;
}

}  // namespace zel
