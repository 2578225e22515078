/*
 * Turns subtitle packets into rectangles that each hold a "Dialogue:" line. init takes the field
 * order from the script header, decode_subtitle looks at the packet's lines to pick a form, and
 * decode_lines or decode_chunk sets the timing and stores the lines through AddAssRect. Parsing
 * works on string views into the packet, so text is copied only when a line is built or stored.
 * FFormat is the one state kept between packets, and only decode_lines reads it while decoding.
 */
#include "media/ssa_subtitle_decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "ffmpeg/avutil_hooks.h"
#include "foundation/rtl/text_utils.h"
#include "ffmpeg/records.h"
#include "subtitles/ssa_text.h"

namespace zel {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

// The uint8_t casts matter: std::tolower is undefined for negative values other than EOF, which a
// plain char above 127 can be.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(uint8_t(s[i])) != std::tolower(uint8_t(prefix[i]))) return false;
  return true;
}
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Blanks before a field, blanks and line ends after it.
std::string_view TrimField(std::string_view s) {
  return TrimRight(TrimLeft(s, kBlanks), kWhiteSpace);
}

// Skips blanks, line ends and comment lines (";").
size_t SkipBlanks(std::string_view s, size_t pos) {
  // A comment skip stops at the line end, and the next turn consumes it, so several comment and
  // blank lines in a row go in one call.
  while (pos < s.size()) {
    if (IsBlank(s[pos]) || IsLineEnd(s[pos])) {
      ++pos;
    } else if (s[pos] == ';') {
      while (pos < s.size() && !IsLineEnd(s[pos])) ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Gives s.size() when no line end follows, so the result can be used as an end position without a
// check.
size_t LineEnd(std::string_view s, size_t pos) {
  while (pos < s.size() && !IsLineEnd(s[pos])) ++pos;
  return pos;
}

// Field names of a "Format:" line, empty ones left out.
std::vector<std::string> ReadFormatList(std::string_view line) {
  // "Start, End,,Text" gives Start, End and Text. An empty line gives an empty list, which makes
  // decode_lines use the default order.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    const std::string_view field =
        TrimField(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
    if (!field.empty()) out.emplace_back(field);
    // The last field has no comma after it, so the return comes after that field was stored.
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// The time of one field; the field already ends before its "," and the line end.
int32_t ReadTime(std::string_view field) {
  // The field is a view into the packet with no zero after it, so the reader is given its end as
  // well.
  const char* cursor = field.data();
  return ssa_read_time(cursor, field.data() + field.size());
}

// Used when the header names no fields. Text stands last because decode_lines gives it the rest of
// the line, commas included.
const std::vector<std::string> kDefaultFormat = {"Marked",  "Start",   "End",     "Style",  "Name",
                                                 "MarginL", "MarginR", "MarginV", "Effect", "Text"};

}  // namespace

bool PacketSeconds(const AVCodecContext* avctx, const AVPacket* pkt, double& seconds) {
  const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (t == AV_NOPTS_VALUE) return false;
  // A time base with a zero or negative part is unusable, so the codec's is tried next and then
  // milliseconds. With 1/90000, a time of 135000 becomes 1.5 seconds.
  AVRational tb = avctx->pkt_timebase;
  if (tb.num <= 0 || tb.den <= 0) tb = avctx->time_base;
  if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 1000};
  // Converting to double first keeps the product out of 64-bit integer overflow.
  seconds = double(t) * tb.num / tb.den;
  return std::isfinite(seconds) && seconds >= 0;
}

int64_t PacketDurationMs(const AVCodecContext* avctx, const AVPacket* pkt) {
  if (pkt->duration <= 0) return 0;
  AVRational tb = avctx->pkt_timebase;
  if (tb.num <= 0 || tb.den <= 0) tb = avctx->time_base;
  if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 1000};
  // 3003 ticks of 1/90000 are 33.37 ms and give 33. Less than half a millisecond rounds to 0,
  // which reads as not known.
  const double ms = std::round(double(pkt->duration) * tb.num * 1000 / tb.den);
  // The upper bound lets callers narrow the result to 32 bits; a longer duration also counts as
  // not known.
  return ms > 0 && ms < double(std::numeric_limits<int32_t>::max()) ? int64_t(ms) : 0;
}

// On a failed text allocation the new rectangle stays in sub, so the caller has to call free_rect.
// The line is copied and may therefore point into the packet.
bool AddAssRect(TAVSubtitle& sub, std::string_view line) {
  AVSubtitleRect* r = sub.new_rect();
  if (!r) return false;
  r->type = SUBTITLE_ASS;
  r->ass = static_cast<char*>(av_malloc_padded(ptrdiff_t(line.size()) + 1));
  if (!r->ass) return false;
  std::memcpy(r->ass, line.data(), line.size());
  r->ass[line.size()] = 0;
  return true;
}

int TSsaSubtitleDecoder::init(AVCodecContext* avctx) {
  // Without a usable header the list stays empty until decode_lines fills in the default.
  FFormat.clear();
  if (avctx->extradata && avctx->extradata_size > 0) {
    const std::string_view header(reinterpret_cast<const char*>(avctx->extradata),
                                  size_t(avctx->extradata_size));
    const size_t events = header.find("[Events]");
    if (events != std::string_view::npos) {
      // The search starts at the events section because the style sections before it have
      // "Format:" lines of their own.
      const size_t format = header.find("Format:", events);
      if (format != std::string_view::npos) {
        const size_t from = format + 7;
        FFormat = ReadFormatList(header.substr(from, LineEnd(header, from) - from));
      }
    }
  }
  avctx->time_base = AVRational{1, 1000};
  return 0;
}

int TSsaSubtitleDecoder::decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                                         const AVPacket* pkt) {
  *got_subtitle = 0;
  // An empty packet, such as one sent to flush, gives no subtitle and no error.
  if (!pkt || !pkt->data || pkt->size <= 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
  const size_t start = SkipBlanks(text, 0);
  // Any "Dialogue:" line makes it the line form; else it is an event chunk.
  bool lines = false;
  // Each step moves past a line end, so the scan finishes even when no line matches.
  for (size_t pos = start; pos < text.size() && !lines; pos = SkipBlanks(text, LineEnd(text, pos)))
    lines = text.substr(pos).starts_with("Dialogue:");
  const int r = lines ? decode_lines(sub, got_subtitle, text.substr(start))
                      : decode_chunk(avctx, sub, got_subtitle, pkt, text.substr(start));
  // A packet without a usable event still counts as consumed in full; only errors pass through.
  return r < 0 ? r : pkt->size;
}

int TSsaSubtitleDecoder::decode_lines(TAVSubtitle* sub, int* got_subtitle, std::string_view text) {
  if (FFormat.empty()) FFormat = kDefaultFormat;
  struct TEvent {
    int start, end;
    std::string_view line;
  };
  // The views point into the packet, which is enough because AddAssRect copies them before this
  // method returns.
  std::vector<TEvent> events;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = LineEnd(text, pos);
    // Lines other than events ("Format:", "Style:", comments) are not for the decoder.
    if (text.substr(pos, eol - pos).starts_with("Dialogue:")) {  // as the subtitle track matches it
      size_t p = pos + 9;
      // -1 stands for a time not read, so a format without Start or End yields no events.
      int start = -1, end = -1;
      bool have_text = false;
      size_t last = p;  // end of the last field read
      for (const std::string& name : FFormat) {
        if (EqualsNoCase(name, "Text")) {
          have_text = true;
          last = eol;
          break;
        }
        // The search runs over the whole text and may find a comma on a later line, or none.
        // Taking the smaller of it and eol keeps the field inside its line.
        const size_t comma = text.find(',', p);
        const size_t field_end = std::min(comma, eol);
        const std::string_view field = text.substr(p, field_end - p);
        if (EqualsNoCase(name, "Start")) start = ReadTime(field);
        if (EqualsNoCase(name, "End")) end = ReadTime(field);
        last = field_end;
        if (comma == std::string_view::npos || comma > eol) break;  // no comma: the line ends here
        p = comma + 1;
      }
      // A line with missing times, an end before its start or no text is dropped alone; the other
      // lines still count.
      if (start >= 0 && end >= start && have_text)
        events.push_back({start, end, text.substr(pos, last - pos)});
    }
    pos = SkipBlanks(text, eol);
  }
  if (events.empty()) return 0;
  // The subtitle spans from the earliest start to the latest end, while each line keeps its own
  // times in its text.
  int first = events[0].start, last = events[0].end;
  for (const TEvent& e : events) {
    first = std::min(first, e.start);
    last = std::max(last, e.end);
  }
  sub->sub.format = 1;
  sub->sub.start_display_time = 0;
  // Event times are in hundredths of a second. From 100 to 250 gives 1500 ms here, a timestamp of
  // 1.0 and a pts of 1000000 microseconds.
  sub->sub.end_display_time = uint32_t(last - first) * 10;
  sub->timestamp = first / 100.0;
  sub->sub.pts = int64_t(first) * 10000;
  for (const TEvent& e : events)
    if (!AddAssRect(*sub, e.line)) {
      // Drops the rectangles already added, so a failure leaves no partial subtitle.
      sub->free_rect();
      return AVERROR(ENOMEM);
    }
  *got_subtitle = 1;
  return 0;
}

int TSsaSubtitleDecoder::decode_chunk(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                                      const AVPacket* pkt, std::string_view text) {
  // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text": nine fields, the text
  // last (it may hold commas itself).
  text = text.substr(0, LineEnd(text, 0));
  // Eight commas part the nine fields; commas after the eighth belong to the text.
  size_t commas[8];
  size_t p = 0;
  for (size_t& c : commas) {
    c = text.find(',', p);
    if (c == std::string_view::npos) return AVERROR_INVALIDDATA;
    p = c + 1;
  }
  // The read order only proves that this is an event chunk; it is left out of the line built
  // below.
  const std::string_view read_order = TrimField(text.substr(0, commas[0]));
  if (read_order.empty() ||
      !std::all_of(read_order.begin(), read_order.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return AVERROR_INVALIDDATA;
  double start = 0;
  const int64_t duration = PacketDurationMs(avctx, pkt);
  // The chunk has no times of its own, so a packet without a time or a duration can't be shown.
  if (!PacketSeconds(avctx, pkt, start) || duration <= 0) return AVERROR_INVALIDDATA;
  const std::string_view layer = text.substr(commas[0] + 1, commas[1] - commas[0] - 1);
  const std::string_view rest = text.substr(commas[1] + 1);
  // The order is fixed and FFormat is not used. "3,0,Default,,0,0,0,,Hi, you" becomes "Dialogue:
  // 0,", the two times, then "Default,,0,0,0,,Hi, you".
  std::string line = "Dialogue: ";
  line.append(layer);
  line += ',' + ssa_time_to_text(start) + ',' + ssa_time_to_text(start + duration / 1000.0) + ',';
  line.append(rest);
  sub->sub.format = 1;
  sub->sub.start_display_time = 0;
  sub->sub.end_display_time = uint32_t(duration);
  sub->timestamp = start;
  sub->sub.pts = int64_t(std::llround(start * 1e6));
  if (!AddAssRect(*sub, line)) {
    sub->free_rect();
    return AVERROR(ENOMEM);
  }
  *got_subtitle = 1;
  return 0;
}

namespace {

// Both records share this factory, since the decoder does not depend on the codec identifier.
std::unique_ptr<IZelDecoder> CreateSsaDecoder() {
  return std::make_unique<TSsaSubtitleDecoder>();
}

}  // namespace

// The record is built on the first call and lives until the program ends, so the reference may be
// kept.
const TZelCodec& SsaDecoderRecord() {
  static const TZelCodec record{"ass subtitles",
                                "Substation Alpha (SSA), Advanced Subtstation Alpha (ASS) subtitles decoder",
                                AVMEDIA_TYPE_SUBTITLE,
                                AV_CODEC_ID_SSA,
                                {},
                                {},
                                CreateSsaDecoder};
  return record;
}

const TZelCodec& AssDecoderRecord() {
  static const TZelCodec record{"ass subtitles",
                                "Substation Alpha (SSA), Advanced Subtstation Alpha (ASS) subtitles decoder",
                                AVMEDIA_TYPE_SUBTITLE,
                                AV_CODEC_ID_ASS,
                                {},
                                {},
                                CreateSsaDecoder};
  return record;
}

}  // namespace zel
