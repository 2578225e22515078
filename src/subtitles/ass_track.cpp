#include "subtitles/ass_track.h"

#include <iconv.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"
#include "picture/bgra.h"
#include "picture/plane_procs.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"

namespace zel {

namespace {

// Both locks in their one order: the track's, then the library's.
class TrackGuard {
 public:
  TrackGuard(std::recursive_mutex& track, Tass_lib& lib) : FTrack(track), FLib(lib.mutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> FTrack;
  std::lock_guard<std::recursive_mutex> FLib;
};

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Text of a Windows code page to UTF-8; the text unchanged when iconv does not know the page.
std::string FromCodePage(std::string_view text, uint32_t codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: 4 bytes a byte suffice
    // A byte the page does not map: skipped rather than losing the rest of the line.
    ++in, --inLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// "H:MM:SS.CC" as libass reads it, in milliseconds; false when it is no time.
bool ParseAssTime(std::string_view s, int64_t& ms) {
  int h = 0, m = 0, sec = 0, cs = 0;
  const std::string t(s);
  if (std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &cs) != 4) return false;
  ms = ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000 + cs * 10;
  return true;
}

// Blanks before a field, blanks and a CR of a CRLF line after it.
std::string_view TrimField(std::string_view s) {
  return TrimRight(TrimLeft(s, kBlanks), " \t\r");
}

// Blends one coverage row, leaving out the blank runs at its ends (bitmaps are padded and
// outlines mostly empty), which the blend would pass over unchanged anyway.
void BlendRow(const TPlaneProcs& procs, const uint8_t* mask, uint8_t* dst, int w, uint32_t colour,
              uint8_t master) {
  int first = 0, last = w;
  while (first < last && mask[first] == 0) ++first;
  while (last > first && mask[last - 1] == 0) --last;
  if (first < last)
    procs.BlendColorMaskProc(mask + first, dst + static_cast<ptrdiff_t>(first) * 4, last - first, colour,
                             master);
}

void LogCut(size_t from, size_t to, int64_t start_ms) {
  AddLogFormatted(
      LK_WARNING, "Subtitles: a line of %d bytes at %.2f s was cut to %d bytes to be drawn in time",
      {static_cast<int64_t>(from), static_cast<double>(start_ms) / 1000.0, static_cast<int64_t>(to)});
}

std::string AssColourHex(uint32_t c) {
  return fmt::format("{:08X}", c);
}

// What an event is told apart from its repeats by.
size_t EventKey(int64_t start, int64_t duration, std::string_view text) {
  size_t h = std::hash<std::string_view>()(text);
  for (const int64_t v : {start, duration})
    h ^= std::hash<int64_t>()(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

Tass_track::Tass_track(Tass_lib& alib, ASS_Track* atrack) : Flib(alib), ftrack(atrack) {
  std::lock_guard lock(Flib.mutex());
  if (!ftrack && Flib.lib()) ftrack = ass_new_track(Flib.lib());
  // A new track holds libass's own default style, which is not one of the stream's.
  if (ftrack && !ftrack->event_format) Fbuiltin_styles = ftrack->n_styles;
  clamp_locked(0, 0);
}

Tass_track::~Tass_track() {
  TrackGuard g(Fcs, Flib);
  if (ftrack) ass_free_track(ftrack);
}

int Tass_track::subtitle_autoscale() const {
  std::lock_guard lock(Fcs);
  return Fsubtitle_autoscale;
}
void Tass_track::Setsubtitle_autoscale(int value) {
  std::lock_guard lock(Fcs);
  Fsubtitle_autoscale = value;
}
int Tass_track::alignment() const {
  std::lock_guard lock(Fcs);
  return Falignment;
}
void Tass_track::Setalignment(int value) {
  std::lock_guard lock(Fcs);
  Falignment = value;
}
int Tass_track::nb_styles() const {
  std::lock_guard lock(Fcs);
  return ftrack ? ftrack->n_styles : 0;
}
int Tass_track::own_styles() const {
  std::lock_guard lock(Fcs);
  return ftrack ? std::max(ftrack->n_styles - Fbuiltin_styles, 0) : 0;
}
uint32_t Tass_track::code_page() const {
  std::lock_guard lock(Fcs);
  return Fcode_page;
}

bool Tass_track::has_style_locked() const {
  return ftrack && ftrack->n_styles > Fbuiltin_styles;
}

void Tass_track::add_default_style_locked() {
  if (!ftrack) return;
  // The play-resolution width libass will settle on.
  int playResX = ftrack->PlayResX;
  if (playResX <= 0)
    playResX = ftrack->PlayResY <= 0 ? 384 : ftrack->PlayResY == 1024 ? 1280 : ftrack->PlayResY * 4 / 3;
  double size = playResX / 25.0;
  static const double kAutoscale[] = {1.3, 1.4, 1.5};
  if (Fsubtitle_autoscale >= 2 && Fsubtitle_autoscale <= 4) size *= kAutoscale[Fsubtitle_autoscale - 2];
  // As script text, so that libass fills its own records; libass then applies the library's
  // style overrides to the track.
  std::string script =
      "[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
      "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
      "Alignment, "
      "MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Tahoma," +
      FloatToStrUS(size) +
      ",&H00FFFFFF,&H00FFFFFF,&H00000000,&H80808080,0,0,0,0,100,100,0,0,1,3,0,2,10,10,20,1\n"
      // Back to the events section, so that later dialogue lines are read as events.
      "\n[Events]\n";
  ingest_locked(TAssIngest::kHeader, std::move(script));
  provide_style_families_locked();
}

void Tass_track::provide_style_families_locked() {
  for (int i = 0; i < ftrack->n_styles; ++i)
    if (ftrack->styles[i].FontName) Flib.provide_family(ftrack->styles[i].FontName);
}

void Tass_track::prepare_srt(uint32_t encoding) {
  TrackGuard g(Fcs, Flib);
  Fcode_page = encoding;
  if (!ftrack) return;
  // libass derives the play-resolution height from the width (768).
  ingest_locked(TAssIngest::kHeader,
                "[Script Info]\nScriptType: v4.00+\nPlayResX: 1024\nTimer: 100.0\n\n[Events]\n"
                "Format: Layer, Start, End, Style, Text\n");
  if (!has_style_locked()) add_default_style_locked();
}

void Tass_track::process_extradata(const char* data, int size) {
  TrackGuard g(Fcs, Flib);
  if (!ftrack) return;
  // A header may set the play resolution anew, and may carry events of its own.
  ingest_locked(TAssIngest::kHeader,
                std::string(data ? data : "", data && size > 0 ? static_cast<size_t>(size) : 0));
  provide_style_families_locked();
}

bool Tass_track::is_duplicate_locked(int64_t start, int64_t duration, std::string_view text) const {
  const auto [first, last] = Fevent_index.equal_range(EventKey(start, duration, text));
  for (auto it = first; it != last; ++it) {
    if (it->second >= ftrack->n_events) continue;
    const ASS_Event& e = ftrack->events[it->second];
    if (e.Start == start && e.Duration == duration && e.Text && text == e.Text) return true;
  }
  return false;
}

void Tass_track::process_text(std::string_view text, int32_t start_ms, int32_t duration_ms) {
  TrackGuard g(Fcs, Flib);
  if (!ftrack) return;
  if (!has_style_locked()) add_default_style_locked();
  std::string source;
  if (Fcode_page != 0 && !IsValidUtf8(text)) {
    source = FromCodePage(text, Fcode_page);
    text = source;
  }
  std::string t;
  t.reserve(text.size() + 8);
  if (Falignment >= 1 && Falignment <= 9) t += "{\\an" + std::to_string(Falignment) + "}";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      // LF, CR, LF CR and CR LF each make one break.
      if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) ++i;
      t += "\\N";
    } else {
      t += c;
    }
  }
  while (t.size() > 2 && t.compare(t.size() - 2, 2, "\\N") == 0) t.resize(t.size() - 2);
  // Bounded before the repeat check, as the events kept are.
  TAssTextClamp what;
  const size_t length = t.size();
  t = ClampAssEventText(t, AssPlayResOf(*ftrack), &what, text_styles_locked(style_index_locked("Default")));
  if (is_duplicate_locked(start_ms, duration_ms, t)) return;
  if (what.cut) LogCut(length, t.size(), start_ms);
  Flib.provide_families_of_text(t);
  // A chunk of the track's event format after Start and End: read order, layer, style, text.
  ingest_locked(TAssIngest::kChunk, std::to_string(Fnext_read_order++) + ",0,Default," + t, start_ms,
                duration_ms);
}

void Tass_track::process_data(std::string_view dialogue) {
  TrackGuard g(Fcs, Flib);
  if (!ftrack || dialogue.empty()) return;
  if (!has_style_locked()) add_default_style_locked();
  // Start, End and Text by the track's event format, to drop a repeat before libass adds it.
  std::string_view body = TrimField(dialogue);
  if (ftrack->event_format && body.substr(0, 9) == "Dialogue:") {
    body.remove_prefix(9);
    std::string_view format = ftrack->event_format;
    int field = 0, startAt = -1, endAt = -1, styleAt = -1, textAt = -1;
    while (true) {
      const size_t comma = format.find(',');
      const std::string_view name = TrimField(format.substr(0, comma));
      if (SameTextAscii(name, "Start")) startAt = field;
      if (SameTextAscii(name, "End")) endAt = field;
      if (SameTextAscii(name, "Style")) styleAt = field;
      if (SameTextAscii(name, "Text")) textAt = field;
      ++field;
      if (comma == std::string_view::npos) break;
      format.remove_prefix(comma + 1);
    }
    std::string_view startText, endText, styleText, text;
    bool complete = textAt == field - 1 && startAt >= 0 && endAt >= 0;
    for (int f = 0; complete && f < field; ++f) {
      const size_t comma = f == textAt ? std::string_view::npos : body.find(',');
      if (f != textAt && comma == std::string_view::npos) complete = false;
      const std::string_view value = body.substr(0, comma);
      if (f == startAt) startText = TrimField(value);
      if (f == endAt) endText = TrimField(value);
      if (f == styleAt) styleText = TrimField(value);
      if (f == textAt) text = value;
      if (comma != std::string_view::npos) body.remove_prefix(comma + 1);
    }
    int64_t start, end;
    if (complete && ParseAssTime(startText, start) && ParseAssTime(endText, end)) {
      // libass keeps the text's leading blanks and drops its trailing ones.
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
      const TAssTextStyles styles = text_styles_locked(style_index_locked(styleText));
      if (is_duplicate_locked(start, end - start,
                              ClampAssEventText(text, AssPlayResOf(*ftrack), nullptr, styles)))
        return;
      Flib.provide_families_of_text(text.substr(0, kMaxAssEventText));
    }
  }
  // Data may hold more than one line, even a header's.
  ingest_locked(TAssIngest::kData, std::string(dialogue));
}

int Tass_track::get_styles(TStringList& list, int index) {
  TrackGuard g(Fcs, Flib);
  if (!ftrack) return 0;
  auto add = [&](const std::string& name, const std::string& value) { list.Add(name + "=" + value); };
  auto block = [&](const ASS_Style& s) {
    list.Add(std::string("[") + (s.Name ? s.Name : "") + "]");
    add("FontName", s.FontName ? s.FontName : "");
    add("FontSize", FloatToStrUS(s.FontSize));
    add("PrimaryColour", "$" + AssColourHex(s.PrimaryColour));
    add("SecondaryColour", "$" + AssColourHex(s.SecondaryColour));
    add("OutlineColour", "$" + AssColourHex(s.OutlineColour));
    add("BackColour", "$" + AssColourHex(s.BackColour));
    add("Bold", std::to_string(s.Bold));
    add("Italic", std::to_string(s.Italic));
    add("Underline", std::to_string(s.Underline));
    add("StrikeOut", std::to_string(s.StrikeOut));
    add("ScaleX", FloatToStrUS(s.ScaleX));
    add("ScaleY", FloatToStrUS(s.ScaleY));
    add("Spacing", FloatToStrUS(s.Spacing));
    add("Angle", FloatToStrUS(s.Angle));
    add("BorderStyle", std::to_string(s.BorderStyle));
    add("Outline", FloatToStrUS(s.Outline));
    add("Shadow", FloatToStrUS(s.Shadow));
    add("Alignment", std::to_string(s.Alignment));
    add("MarginL", std::to_string(s.MarginL));
    add("MarginR", std::to_string(s.MarginR));
    add("MarginV", std::to_string(s.MarginV));
    add("Encoding", std::to_string(s.Encoding));
  };
  if (index < 0) {
    add("PlayResX", std::to_string(ftrack->PlayResX));
    add("PlayResY", std::to_string(ftrack->PlayResY));
    add("Timer", FloatToStrUS(ftrack->Timer));
    add("WrapStyle", std::to_string(ftrack->WrapStyle));
    add("ScaledBorderAndShadow", std::to_string(ftrack->ScaledBorderAndShadow));
    add("Kerning", std::to_string(ftrack->Kerning));
    for (int i = Fbuiltin_styles; i < ftrack->n_styles; ++i) block(ftrack->styles[i]);
  } else if (index < ftrack->n_styles - Fbuiltin_styles) {
    block(ftrack->styles[Fbuiltin_styles + index]);
  }
  // libass's own default style of a new track is none of the script's.
  return std::max(ftrack->n_styles - Fbuiltin_styles, 0);
}

void Tass_track::apply_overrides(const TStringList* style_overrides) {
  TrackGuard g(Fcs, Flib);
  if (style_overrides) Flib.Setstyles_override(style_overrides);
  if (!ftrack) return;
  ingest_locked(TAssIngest::kForceStyle);
  provide_style_families_locked();
  Foverride_applied = true;
}

void Tass_track::ingest_locked(TAssIngest kind, std::string data, long long start_ms, long long duration_ms) {
  if (!ftrack) return;
  const int styles = ftrack->n_styles, events = ftrack->n_events;
  const int size = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
  switch (kind) {
    case TAssIngest::kHeader:
      ass_process_codec_private(ftrack, data.data(), size);
      // Every event's bound depends on the styles a header may add.
      clamp_locked(0, 0);
      break;
    case TAssIngest::kChunk:
      ass_process_chunk(ftrack, data.data(), size, start_ms, duration_ms);
      clamp_locked(styles, events);
      break;
    case TAssIngest::kData:
      ass_process_data(ftrack, data.data(), size);
      clamp_locked(styles, events);
      break;
    case TAssIngest::kForceStyle:
      ass_process_force_style(ftrack);
      clamp_locked(0, events);
      break;
  }
}

void Tass_track::clamp_locked(int first_style, int first_event) {
  if (!ftrack) return;
  const TAssPlayRes res = AssPlayResOf(*ftrack);
  if (res.x != Fclamped_res.x || res.y != Fclamped_res.y) {
    Fclamped_res = res;
    first_style = first_event = 0;
  }
  bool changed = false;
  for (int i = std::max(first_style, 0); i < ftrack->n_styles; ++i)
    changed |= ClampAssStyle(ftrack->styles[i], res);
  // Events are read with the styles as bounded.
  index_locked(first_style, ftrack->n_events);
  for (int i = std::max(first_event, 0); i < ftrack->n_events; ++i) {
    ASS_Event& e = ftrack->events[i];
    if (!e.Text) continue;
    const std::string_view text = e.Text;
    TAssTextClamp what;
    std::string bounded = ClampAssEventText(text, res, &what, text_styles_locked(e.Style));
    if (what.cut) LogCut(text.size(), bounded.size(), e.Start);
    if (!what.cut && !what.changed) continue;
    changed |= what.changed;
    // libass owns the text and frees it with free().
    char* copy = static_cast<char*>(std::malloc(bounded.size() + 1));
    if (!copy) continue;
    std::memcpy(copy, bounded.c_str(), bounded.size() + 1);
    std::free(e.Text);
    e.Text = copy;
  }
  if (changed && !Fclamp_logged) {
    Fclamp_logged = true;
    AddLogMessage(
        LK_WARNING,
        "Subtitles: sizes of styles or override tags beyond what can be drawn were brought within bounds");
  }
  index_locked(ftrack->n_styles, first_event);
}

void Tass_track::index_locked(int first_style, int first_event) {
  first_style = std::max(first_style, 0);
  first_event = std::max(first_event, 0);
  if (first_style == 0) {
    Fstyle_index.clear();
    Freset_size = TAssGlyphSize();
  }
  for (int i = first_style; i < ftrack->n_styles; ++i) {
    const ASS_Style& st = ftrack->styles[i];
    if (st.Name) Fstyle_index[st.Name] = i;
    const TAssGlyphSize g = AssGlyphSizeOf(st);
    Freset_size = i == 0 ? g : LargerGlyphSize(Freset_size, g);
  }
  // Bounding all events anew may have changed any text.
  if (first_event == 0) Fevent_index.clear();
  for (int i = first_event; i < ftrack->n_events; ++i) {
    const ASS_Event& e = ftrack->events[i];
    Fnext_read_order = std::max(Fnext_read_order, e.ReadOrder + 1);
    if (e.Text) Fevent_index.emplace(EventKey(e.Start, e.Duration, e.Text), i);
  }
}

int Tass_track::style_index_locked(std::string_view name) const {
  // As libass looks a style up: the last of the name, "Default" in any case, else its default.
  if (!name.empty() && name.front() == '*') name.remove_prefix(1);
  if (SameTextAscii(name, "Default")) name = "Default";
  const auto it = Fstyle_index.find(std::string(name));
  return it != Fstyle_index.end() ? it->second : ftrack->default_style;
}

TAssTextStyles Tass_track::text_styles_locked(int style) const {
  TAssTextStyles s;
  s.reset = Freset_size;
  s.style = style >= 0 && style < ftrack->n_styles ? AssGlyphSizeOf(ftrack->styles[style]) : s.reset;
  return s;
}

void Tass_track::reached_styles_locked(const ASS_Event& e, std::vector<int>& styles) const {
  if (e.Style >= 0 && e.Style < ftrack->n_styles) styles.push_back(e.Style);
  if (!e.Text || !std::strchr(e.Text, '{')) return;
  // libass looks a "\r" style up by its exact name, the last of the name; one of no style
  // goes back to the line's own.
  ForEachAssStyleReset(e.Text, [&](std::string_view name) {
    const auto it = Fstyle_index.find(std::string(name));
    if (it != Fstyle_index.end() && it->second < ftrack->n_styles) styles.push_back(it->second);
  });
}

ASS_Image* Tass_track::render_frame_locked(Tass_renderer& renderer, long long ms, int& detect) {
  // The events shown at once share one budget of glyph area and text: those past it are left
  // out of this picture, the first one always drawn.
  const TAssPlayRes res = AssPlayResOf(*ftrack);
  std::vector<int> drawn;  // events of ftrack
  int left_out = 0;
  double area = 0;
  size_t bytes = 0;
  for (int i = 0; i < ftrack->n_events; ++i) {
    const ASS_Event& e = ftrack->events[i];
    if (e.Start > ms || ms >= e.Start + e.Duration) continue;
    TAssTextClamp what;
    const size_t size = e.Text ? std::strlen(e.Text) : 0;
    const bool spent = left_out > 0 || bytes + size > kMaxAssPictureText ||
                       drawn.size() >= static_cast<size_t>(kMaxAssPictureEvents);
    if (!spent && e.Text) ClampAssEventText(e.Text, res, &what, text_styles_locked(e.Style));
    if (!drawn.empty() && (spent || area + what.area > kMaxAssPictureArea)) {
      ++left_out;
      continue;
    }
    area += what.area;
    bytes += size;
    drawn.push_back(i);
  }
  // Styles of families no font answers are drawn with the renderer's default family under its
  // own name, so that they share one font: every style a drawn line can reach.
  std::vector<int> reached;  // styles of ftrack
  for (const int i : drawn) reached_styles_locked(ftrack->events[i], reached);
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  std::vector<int> unanswered;  // styles of ftrack
  for (const int style : reached) {
    if (!ftrack->styles[style].FontName) continue;
    const std::string_view family = ftrack->styles[style].FontName;
    if (family.empty() || family == renderer.default_family() || Flib.provide_family(family)) continue;
    unanswered.push_back(style);
  }
  // So are the families of "\fn" tags no font answers, written in the text as the default one.
  Fpicture_texts.assign(drawn.size(), std::string());
  std::vector<bool> renamed(drawn.size(), false);
  bool anyRenamed = false;
  for (size_t k = 0; k < drawn.size(); ++k) {
    const char* text = ftrack->events[drawn[k]].Text;
    if (!text || !std::strstr(text, "fn")) continue;
    bool changed = false;
    std::string redirected = RedirectAssFontNames(
        text, renderer.default_family(), [&](std::string_view f) { return Flib.provide_family(f); },
        &changed);
    if (!changed) continue;
    Fpicture_texts[k] = std::move(redirected);
    renamed[k] = anyRenamed = true;
  }
  if (left_out == 0 && unanswered.empty() && !anyRenamed)
    return ass_render_frame(renderer.renderer(), ftrack, ms, &detect);
  Fpicture_events.clear();
  for (size_t k = 0; k < drawn.size(); ++k) {
    Fpicture_events.push_back(ftrack->events[drawn[k]]);
    if (renamed[k]) Fpicture_events.back().Text = Fpicture_texts[k].data();
  }
  Fpicture_view = *ftrack;
  Fpicture_view.events = Fpicture_events.data();
  Fpicture_view.n_events = Fpicture_view.max_events = static_cast<int>(Fpicture_events.size());
  if (!unanswered.empty()) {
    Fpicture_family = renderer.default_family();
    Fpicture_styles.assign(ftrack->styles, ftrack->styles + ftrack->n_styles);
    for (const int style : unanswered) Fpicture_styles[style].FontName = Fpicture_family.data();
    Fpicture_view.styles = Fpicture_styles.data();
    Fpicture_view.max_styles = Fpicture_view.n_styles;
  }
  ASS_Image* img = ass_render_frame(renderer.renderer(), &Fpicture_view, ms, &detect);
  // libass keeps where it placed a line with the event's record, making it on the line's first
  // drawing; the record's own event keeps it (and frees it with the event).
  for (size_t k = 0; k < drawn.size(); ++k) {
    ASS_Event& e = ftrack->events[drawn[k]];
    if (!e.render_priv) e.render_priv = Fpicture_events[k].render_priv;
  }
  if (left_out > 0 && !Fpicture_cut_logged) {
    Fpicture_cut_logged = true;
    AddLogFormatted(LK_WARNING,
                    "Subtitles: %d of %d lines shown at %.2f s were left out to draw the picture in time",
                    {static_cast<int64_t>(left_out), left_out + static_cast<int64_t>(drawn.size()),
                     static_cast<double>(ms) / 1000.0});
  }
  return img;
}

void Tass_track::prepare_render_locked(Tass_renderer& renderer, bool& force_repaint) {
  if (!renderer.configured()) renderer.configure();
  if (!has_style_locked()) add_default_style_locked();
  // A play resolution set by data after the styles and events were bounded bounds them anew.
  const TAssPlayRes res = AssPlayResOf(*ftrack);
  if (res.x != Fclamped_res.x || res.y != Fclamped_res.y) clamp_locked(0, 0);
  // libass keys its caches on the style values, so changed styles need no cache reset; the
  // picture is repainted all the same.
  force_repaint = Foverride_applied;
  Foverride_applied = false;
}

const TZelPicture* Tass_track::render_zel(bool& changed, Tass_renderer* renderer, TRect& dest_r,
                                          double timestamp) {
  changed = false;
  if (!renderer || !renderer->renderer()) return nullptr;
  TrackGuard g(Fcs, Flib);
  if (!ftrack) return nullptr;
  bool force = false;
  prepare_render_locked(*renderer, force);
  int detect = 0;
  const auto ms = static_cast<long long>(std::nearbyint(timestamp * 1000.0));
  ASS_Image* img = render_frame_locked(*renderer, ms, detect);
  Fass_img = nullptr;
  TRect bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (ASS_Image* i = img; i; i = i->next) {
    if (i->w <= 0 || i->h <= 0) continue;
    bounds.Left = std::min(bounds.Left, i->dst_x);
    bounds.Top = std::min(bounds.Top, i->dst_y);
    bounds.Right = std::max(bounds.Right, i->dst_x + i->w);
    bounds.Bottom = std::max(bounds.Bottom, i->dst_y + i->h);
  }
  // The picture never outgrows the frame, whatever libass places beyond it.
  bounds.Left = std::max(bounds.Left, 0);
  bounds.Top = std::max(bounds.Top, 0);
  bounds.Right = std::min(bounds.Right, renderer->width());
  bounds.Bottom = std::min(bounds.Bottom, renderer->height());
  if (bounds.IsEmpty()) {
    FBmp.unalloc();
    return nullptr;
  }
  if (detect != 0 || force || FBmp.picture()->is_empty() || !(bounds == Frect)) {
    changed = true;
    Frect = bounds;
    if (FBmp.width() != bounds.Width() || FBmp.height() != bounds.Height() || FBmp.picture()->is_empty())
      FBmp.alloc(bounds.Width(), bounds.Height(), PFMT_BGRA32, false, false);
    const TPlaneProcs& procs = PlaneProcs();
    TZelPictureBase& p = *FBmp.picture();
    for (int y = 0; y < p.height; ++y)
      procs.Fill32Proc(p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0], p.width, 0);
    for (ASS_Image* i = img; i; i = i->next) {
      const uint32_t transparency = i->color & 0xFF;
      if (i->w <= 0 || i->h <= 0 || transparency == 255) continue;
      TBGRA c;
      c.Set_RGBA(static_cast<uint8_t>(i->color >> 24), static_cast<uint8_t>(i->color >> 16),
                 static_cast<uint8_t>(i->color >> 8), 0);
      // Each glyph edge blends "over" what lies below: colour and opacity move toward the
      // image's by its coverage, so the result is premultiplied BGRA.
      const auto master = static_cast<uint8_t>(255 - transparency);
      const int x0 = std::max(i->dst_x, bounds.Left), x1 = std::min(i->dst_x + i->w, bounds.Right);
      const int y0 = std::max(i->dst_y, bounds.Top), y1 = std::min(i->dst_y + i->h, bounds.Bottom);
      for (int y = y0; x0 < x1 && y < y1; ++y) {
        uint8_t* row = p.data[0] + static_cast<ptrdiff_t>(y - bounds.Top) * p.linesize[0] +
                       static_cast<ptrdiff_t>(x0 - bounds.Left) * 4;
        BlendRow(procs, i->bitmap + static_cast<ptrdiff_t>(y - i->dst_y) * i->stride + (x0 - i->dst_x), row,
                 x1 - x0, c.Color32, master);
      }
    }
  }
  dest_r = Frect;
  return &FBmp;
}

bool Tass_track::Pre_renderD3D(bool& changed, Tass_renderer* renderer, double timestamp) {
  changed = false;
  if (!renderer || !renderer->renderer()) return false;
  TrackGuard g(Fcs, Flib);
  if (!ftrack) return false;
  bool force = false;
  prepare_render_locked(*renderer, force);
  int detect = 0;
  Fass_img = render_frame_locked(*renderer, static_cast<long long>(timestamp * 1000.0), detect);
  changed = detect != 0 || force;
  Frect = TRect{0, 0, renderer->width(), renderer->height()};
  Fframe_width = renderer->width();
  Fframe_height = renderer->height();
  return Fass_img != nullptr;
}

bool Tass_track::build_surface(uint8_t* data, int stride, bool YUVA) {
  TrackGuard g(Fcs, Flib);
  if (!Fass_img || !data) return false;
  const TPlaneProcs& procs = PlaneProcs();
  for (ASS_Image* i = Fass_img; i; i = i->next) {
    const uint32_t transparency = i->color & 0xFF;
    if (i->w <= 0 || i->h <= 0 || transparency == 255) continue;
    // Images never leave the frame they were rendered for.
    if (i->dst_x < 0 || i->dst_y < 0 || i->dst_x + i->w > Fframe_width || i->dst_y + i->h > Fframe_height)
      continue;
    uint8_t b[4] = {static_cast<uint8_t>(i->color >> 24), static_cast<uint8_t>(i->color >> 16),
                    static_cast<uint8_t>(i->color >> 8), 0};  // R, G, B
    if (YUVA)
      Convert_RGB_to_YCrCb(b, true, false);  // Cr, Cb, Y: the byte order of the YUV surface
    else
      std::swap(b[0], b[2]);  // B, G, R
    uint32_t colour;
    std::memcpy(&colour, b, 4);
    const auto master = static_cast<uint8_t>(255 - transparency);
    for (int y = 0; y < i->h; ++y)
      BlendRow(procs, i->bitmap + static_cast<ptrdiff_t>(y) * i->stride,
               data + static_cast<ptrdiff_t>(i->dst_y + y) * stride + static_cast<ptrdiff_t>(i->dst_x) * 4,
               i->w, colour, master);
  }
  return true;
}

}  // namespace zel
