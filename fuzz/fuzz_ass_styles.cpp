// Arbitrary bytes as an SSA/ASS script through the subtitle track and renderer: the bytes up to
// the first zero byte follow a script header's style format (style lines, or any header lines
// such as a play resolution), every line after it is the text of one dialogue line of the first
// style. Each line is rendered at a small frame; libass must neither abort nor take long, the
// bounded text must be its own fixed point and no longer than the bound, and a line given twice
// is kept once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "subtitles/ass_lib.h"
#include "subtitles/ass_limits.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"

namespace {

const char kHeader[] =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n";

const char kEventFormat[] = "Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t zero = in.find('\0');
  const std::string_view styles = in.substr(0, zero);
  const std::string_view lines = zero == std::string_view::npos ? std::string_view() : in.substr(zero + 1);

  zel::Tass_lib& lib = zel::ass_get_lib();
  static zel::Tass_renderer* renderer = [&] {
    auto* r = new zel::Tass_renderer(lib);
    r->Setuse_fontconfig(false);
    r->Setwidth(320);
    r->Setheight(240);
    r->Setdisplay_aspect_ratio(4.0 / 3.0);
    r->Setstorage_aspect_ratio(4.0 / 3.0);
    return r;
  }();

  zel::Tass_track track(lib);
  std::string header = kHeader;
  header.append(styles);
  header += "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  track.process_extradata(header.data(), static_cast<int>(header.size()));
  const std::string style =
      track.track() && track.track()->n_styles > 0 && track.track()->styles[track.track()->n_styles - 1].Name
          ? track.track()->styles[track.track()->n_styles - 1].Name
          : "Default";
  size_t pos = 0;
  int n = 0;
  while (pos <= lines.size() && n < 8) {
    const size_t end = std::min(lines.find('\n', pos), lines.size());
    const std::string_view text = lines.substr(pos, end - pos);
    pos = end + 1;
    const std::string bounded = zel::ClampAssEventText(text, zel::AssPlayResOf(*track.track()));
    if (bounded.size() > zel::kMaxAssEventText) std::abort();
    if (zel::ClampAssEventText(bounded, zel::AssPlayResOf(*track.track())) != bounded) std::abort();
    const std::string at = "0:00:0" + std::to_string(n) + ".00";
    const std::string dialogue = "Dialogue: 0," + at + "," + "0:00:0" + std::to_string(n + 1) + ".00," +
                                 style + ",,0,0,0,," + std::string(text);
    track.process_data(dialogue);
    // A repeat is known by its times and text, however the line was bounded.
    const int events = track.track() ? track.track()->n_events : 0;
    track.process_data(dialogue);
    // Lines as the demultiplexers hand them over: no zero byte, no second line within.
    const bool plain = text.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos &&
                       style.find(',') == std::string::npos && track.track() && track.track()->event_format &&
                       std::string_view(track.track()->event_format) == kEventFormat;
    if (plain && track.track()->n_events != events) std::abort();
    bool changed = false;
    zel::TRect r;
    track.render_zel(changed, renderer, r, n + 0.5);
    ++n;
    if (end == lines.size()) break;
  }
  return 0;
}
