/*
 * Turns packets of plain text subtitles into ASS dialogue lines. decode_subtitle converts the
 * payload according to the codec, works out start and duration, and passes one finished line to
 * AddAssRect. The converters write line breaks as \N, and the UTF-8 one also turns simple
 * HTML-like tags into override blocks. No method here keeps anything from one packet to the next.
 * The three codec records at the end share one factory, and the codec id of the context decides
 * how a packet is read.
 */
#include "media/text_subtitle_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ffmpeg/records.h"
#include "media/ssa_subtitle_decoder.h"
#include "subtitles/ssa_text.h"

namespace zel {

namespace {

// Mac OS Roman bytes 0x80..0xFF as Unicode code points.
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Writes one code point in one to four bytes; U+00E9 becomes C3 A9. Surrogates are not checked
// here, so the caller has to replace them first.
void PutUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// A line break at s[i] (CR LF, LF CR, or either alone): its length, else 0.
template <typename T>
size_t LineBreak(const T* s, size_t n, size_t i) {
  if (s[i] != '\n' && s[i] != '\r') return 0;
  // Two equal characters are two breaks, so an empty line survives: LF LF gives 1 and then 1, CR
  // LF CR LF gives 2 and then 2.
  return i + 1 < n && (s[i + 1] == '\n' || s[i + 1] == '\r') && s[i + 1] != s[i] ? 2 : 1;
}

// Only the packet's side is lowered, so tag must be given in lower case. left keeps the comparison
// inside the packet.
bool MatchNoCase(const uint8_t* p, size_t left, const char* tag) {
  const size_t n = std::strlen(tag);
  if (left < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(p[i]) != tag[i]) return false;
  return true;
}

// Code units of a UTF-16 text with its byte-order mark, as UTF-8 with line breaks converted.
std::string Utf16ToText(const uint8_t* p, size_t size, bool big_endian) {
  // An odd last byte is dropped. The units are put together byte by byte, so neither the alignment
  // of the packet nor the byte order of the machine matters.
  std::vector<uint16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = big_endian ? uint16_t(p[2 * i] << 8 | p[2 * i + 1]) : uint16_t(p[2 * i + 1] << 8 | p[2 * i]);
  std::string out;
  for (size_t i = 0; i < units.size();) {
    if (const size_t br = LineBreak(units.data(), units.size(), i)) {
      out += "\\N";
      i += br;
      continue;
    }
    uint32_t c = units[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < units.size() && units[i] >= 0xDC00 && units[i] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    PutUtf8(out, c);
  }
  return out;
}

}  // namespace

// Returns two results: the text to show, and the length of the whole converted text including what
// is hidden, from which the caller derives a default duration. size must not be negative.
void ConvertUtf8Text(const uint8_t* p, int size, std::string& visible, size_t& converted_length) {
  std::string out;
  // A "{" that opens no override block ends the visible text.
  size_t cut = std::string::npos;
  // Looks at the packet before conversion, so the override blocks made from tags below are not
  // tested. "{\an8}" and "{ \b1}" pass, "{note}" sets the cut at its brace.
  for (int i = 0; i < size && cut == std::string::npos; ++i) {
    if (p[i] != '{') continue;
    int j = i + 1;
    while (j < size && p[j] == ' ') ++j;
    if (j >= size || p[j] != '\\') cut = size_t(i);
  }
  static constexpr struct {
    const char* tag;
    const char* override;
  } kTags[] = {{"<b>", "{\\b1}"},  {"<i>", "{\\i1}"},  {"<s>", "{\\s1}"},  {"<u>", "{\\u1}"},
               {"</b>", "{\\b0}"}, {"</i>", "{\\i0}"}, {"</s>", "{\\s0}"}, {"</u>", "{\\u0}"}};
  size_t visible_end = std::string::npos;
  for (size_t i = 0; i < size_t(size);) {
    // The brace becomes a zero byte and the conversion goes on, so the rest still counts in the
    // length: "Hi{x}" shows "Hi" but has length 5.
    if (i == cut) {
      visible_end = out.size();
      out += '\0';
      ++i;
      continue;
    }
    if (const size_t br = LineBreak(p, size_t(size), i)) {
      out += "\\N";
      i += br;
      continue;
    }
    bool tag = false;
    if (p[i] == '<') {
      for (const auto& t : kTags) {
        if (MatchNoCase(p + i, size_t(size) - i, t.tag)) {
          out += t.override;
          i += std::strlen(t.tag);
          tag = true;
          break;
        }
      }
    }
    if (tag) continue;
    out += char(p[i++]);
  }
  converted_length = out.size();
  // A zero byte in the packet ends the text as well.
  visible_end = std::min(visible_end, out.find('\0'));
  visible = out.substr(0, visible_end);
}

std::string ConvertMovText(const uint8_t* p, int size, bool mac_roman) {
  const size_t n = size_t(std::max(size, 0));
  // The mark selects UTF-16 and its byte order. It is not looked for in Mac Roman, where the same
  // bytes are ordinary characters.
  if (!mac_roman && n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)))
    return Utf16ToText(p + 2, n - 2, p[0] == 0xFE);
  std::string out;
  size_t i = 0;
  if (!mac_roman && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;  // UTF-8's mark
  while (i < n) {
    if (const size_t br = LineBreak(p, n, i)) {
      out += "\\N";
      i += br;
      continue;
    }
    // The lower half of Mac Roman equals ASCII, so only the upper half goes through the table.
    // Other text is passed on as the UTF-8 it already is.
    if (mac_roman && p[i] >= 0x80) {
      PutUtf8(out, kMacRoman[p[i] - 0x80]);
    } else {
      out += char(p[i]);
    }
    ++i;
  }
  return out;
}

int TTextSubtitleDecoder::init(AVCodecContext* /*avctx*/) {
  return 0;
}

int TTextSubtitleDecoder::decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                                          const AVPacket* pkt) {
  *got_subtitle = 0;
  if (!pkt || !pkt->data || pkt->size <= 0) return 0;
  std::string text;
  size_t converted = 0;
  if (avctx->codec_id == AV_CODEC_ID_MOV_TEXT) {
    // A MOV text sample starts with a 16-bit big-endian length, so fewer than two bytes cannot be
    // valid.
    if (pkt->size < 2) return AVERROR_INVALIDDATA;
    // The text's length, bounded by the bytes present; style boxes may follow the text.
    const int length = std::min(pkt->data[0] << 8 | pkt->data[1], pkt->size - 2);
    // The tag 'text' marks QuickTime's own text tracks, which are read as Mac Roman; other tags
    // are read as Unicode.
    text = ConvertMovText(pkt->data + 2, length, avctx->codec_tag == MKTAG('t', 'e', 'x', 't'));
    text = text.substr(0, text.find('\0'));
    converted = text.size();
  } else {
    ConvertUtf8Text(pkt->data, pkt->size, text, converted);
  }
  // An empty text is consumed without a subtitle. MOV tracks use such samples to fill the gaps
  // between subtitles.
  if (converted == 0) return pkt->size;
  double start = 0;
  if (!PacketSeconds(avctx, pkt, start)) return AVERROR_INVALIDDATA;
  int64_t duration = PacketDurationMs(avctx, pkt);
  // Without a duration the reading time is estimated at 80 ms per converted byte, at least 2 s: 20
  // bytes get 2000 ms, 50 bytes get 4000 ms.
  if (duration <= 0) duration = std::max<int64_t>(2000, 80 * int64_t(converted));
  sub->sub.format = 1;
  sub->sub.start_display_time = 0;
  // Kept one below kUntilNext, so a very long duration is not mistaken for a subtitle without an
  // end.
  sub->sub.end_display_time = uint32_t(std::min<int64_t>(duration, TAVSubtitle::kUntilNext - 1));
  sub->timestamp = start;
  // FFmpeg expects pts in microseconds, while timestamp holds seconds.
  sub->sub.pts = int64_t(std::llround(start * 1e6));
  const std::string line = "Dialogue: 0," + ssa_time_to_text(start) + "," +
                           ssa_time_to_text(start + double(duration) / 1000) + "," + text;
  if (!AddAssRect(*sub, line)) {
    // Releases whatever the failed call left behind, so the caller gets no half-filled record.
    sub->free_rect();
    return AVERROR(ENOMEM);
  }
  *got_subtitle = 1;
  return pkt->size;
}

namespace {

std::unique_ptr<IZelDecoder> CreateTextDecoder() {
  return std::make_unique<TTextSubtitleDecoder>();
}

}  // namespace

const TZelCodec& TextDecoderRecord() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const TZelCodec record{
      "UTF8Text", "UTF-8 Text subtitles", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_TEXT, {}, {}, CreateTextDecoder};
  return record;
}

const TZelCodec& SubripDecoderRecord() {
  // Differs from the plain text record only in the codec id; both take the UTF-8 path of
  // decode_subtitle.
  static const TZelCodec record{
      "UTF8Text", "UTF-8 Text subtitles", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, {},
      {},         CreateTextDecoder};
  return record;
}

const TZelCodec& MovTextDecoderRecord() {
  // Its codec id is the one decode_subtitle tests to expect the length prefix.
  static const TZelCodec record{
      "MOVText",        "Text subtitles in QT/MOV files", AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_MOV_TEXT, {}, {},
      CreateTextDecoder};
  return record;
}

}  // namespace zel
