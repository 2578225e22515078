// Which font draws a style whose family is missing, and a character its font lacks.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "font_fixture.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"
#include "subtitles/font_cache.h"

namespace zel {
namespace {

using namespace zel_test;

const char* const kFallbackFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

Tass_lib& Lib() {
  PrivateGlobalCache();
  return ass_get_lib();
}

// The coverage of a render as one byte a pixel over the frame (the picture's alpha).
struct Ink {
  int w = 0, h = 0;
  std::vector<uint8_t> a;
  int At(int x, int y) const { return a[static_cast<size_t>(y) * w + x]; }
  long Lit() const {
    return std::count_if(a.begin(), a.end(), [](uint8_t v) { return v >= 128; });
  }
};

Ink RenderAt(Tass_track& t, double at, int w = 640, int h = 360) {
  Tass_renderer r(Lib());
  r.Setwidth(w);
  r.Setheight(h);
  r.Setdisplay_aspect_ratio(double(w) / h);
  r.Setstorage_aspect_ratio(double(w) / h);
  r.Sethinting(ASS_HINTING_NONE);
  Ink ink{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
  TRect rect;
  bool changed;
  const TZelPicture* p = t.render_zel(changed, &r, rect, at);
  if (!p) return ink;
  const TZelPictureBase& pic = *p->picture();
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const int fx = rect.Left + x, fy = rect.Top + y;
      if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
      ink.a[static_cast<size_t>(fy) * w + fx] =
          pic.data[0][static_cast<ptrdiff_t>(y) * pic.linesize[0] + x * 4 + 3];
    }
  return ink;
}

// Mean length of the horizontal runs of solid ink: the stroke width of upright stems.
double StrokeWidth(const Ink& ink) {
  long runs = 0, total = 0;
  for (int y = 0; y < ink.h; ++y)
    for (int x = 0, run = 0; x <= ink.w; ++x) {
      if (x < ink.w && ink.At(x, y) >= 128) {
        ++run;
      } else if (run > 0) {
        ++runs, total += run, run = 0;
      }
    }
  return runs ? double(total) / runs : 0;
}

std::string Script(const std::string& styles) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nScaledBorderAndShadow: yes\n\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
         "Alignment, MarginL, MarginR, MarginV, Encoding\n" +
         styles +
         "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

// A style of that family and weight, without outline or shadow, so only the glyphs ink.
std::string Style(const std::string& name, const std::string& family, bool bold) {
  return "Style: " + name + "," + family + ",64,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000," +
         (bold ? "-1" : "0") + ",0,0,0,100,100,0,0,1,0,0,5,10,10,10,1\n";
}

Ink RenderLine(const std::string& script, const std::string& dialogue) {
  Tass_track t(Lib());
  t.process_extradata(script.data(), static_cast<int>(script.size()));
  t.process_data(dialogue);
  return RenderAt(t, 1.0);
}

TEST(AssFontChoice, AMissingFamilyDrawsWithTheRegularDefaultFace) {
  const std::string text = "IIll Hill lIlI";
  const std::string script = Script(Style("Dv", "DejaVu Sans", false) + Style("DvB", "DejaVu Sans", true) +
                                    Style("Ar", "Arial", false) + Style("Ta", "Tahoma", false) +
                                    Style("Xx", "No Such Family 7", false));
  auto line = [&](const char* style) {
    return RenderLine(script, std::string("Dialogue: 0,0:00:00.00,0:00:05.00,") + style + ",,0,0,0,," + text);
  };
  const double regular = StrokeWidth(line("Dv")), bold = StrokeWidth(line("DvB"));
  ASSERT_GT(regular, 2.0) << "the regular face drew stems";
  // The measure tells the two weights apart.
  ASSERT_GT(bold, regular * 1.25) << "regular " << regular << ", bold " << bold;
  for (const char* style : {"Ar", "Ta", "Xx"}) {
    const double w = StrokeWidth(line(style));
    EXPECT_NEAR(w, regular, regular * 0.10)
        << style << ": stroke " << w << ", regular " << regular << ", bold " << bold;
  }
}

TEST(AssFontChoice, PlainTextTrackWithItsMissingDefaultFamilyIsNotBold) {
  // A SubRip track's own style names a family that is not installed.
  Tass_track srt(Lib());
  srt.prepare_srt(0);
  srt.process_text("IIll Hill lIlI", 0, 5000);
  const double plain = StrokeWidth(RenderAt(srt, 1.0, 1024, 768));

  // The default style's outline thickens the stems alike in both.
  Tass_track outlined(Lib());
  outlined.prepare_srt(0);
  outlined.process_text("{\\fnDejaVu Sans}IIll Hill lIlI", 0, 5000);
  outlined.process_text("{\\fnDejaVu Sans\\b1}IIll Hill lIlI", 6000, 5000);
  const double regular = StrokeWidth(RenderAt(outlined, 1.0, 1024, 768));
  const double bold = StrokeWidth(RenderAt(outlined, 7.0, 1024, 768));
  ASSERT_GT(bold, regular * 1.1) << "regular " << regular << ", bold " << bold;
  EXPECT_NEAR(plain, regular, regular * 0.10) << "bold " << bold;
}

TEST(AssFontChoice, CharactersTheStyleFontLacksComeFromAFontThatHasThem) {
  ASSERT_TRUE(std::filesystem::exists(kFallbackFont)) << "fonts-droid-fallback (scripts/install-deps)";
  const std::string script = Script(Style("Dv", "DejaVu Sans", false));
  auto line = [&](const std::string& text) {
    return RenderLine(script, "Dialogue: 0,0:00:00.00,0:00:05.00,Dv,,0,0,0,," + text);
  };
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xB9\x95";    // four Han characters
  const std::string other = "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B";  // four others
  const std::string named = "{\\fnDroid Sans Fallback}";
  auto differing = [](const Ink& a, const Ink& b) {
    long differ = 0, lit = 0;
    for (size_t i = 0; i < a.a.size(); ++i) {
      if (a.a[i] >= 128 || b.a[i] >= 128) ++lit;
      if (std::abs(a.a[i] - b.a[i]) >= 128) ++differ;
    }
    return lit ? double(differ) / lit : 0.0;
  };
  const Ink ours = line(cjk), theirs = line(named + cjk);
  ASSERT_GT(theirs.Lit(), 1500) << "the fallback font named in the line draws it";
  // Boxes of missing glyphs look alike whatever the characters; real glyphs do not.
  ASSERT_GT(differing(theirs, line(named + other)), 0.3) << "the named fallback font draws glyphs, not boxes";
  EXPECT_GT(differing(ours, line(other)), 0.3) << "the line in the style's font drew boxes";
  EXPECT_LT(differing(ours, theirs), 0.05)
      << "ours " << ours.Lit() << " inked pixels, with the fallback font named " << theirs.Lit();
}

// The families libass was asked for, as its font selection reports them: "fontselect: (family,
// bold, italic) -> ..." and the like, the family first within the parentheses.
void CollectAskedFamilies(int, const char* fmt, va_list args, void* data) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  const std::string_view m = buf;
  const size_t open = m.find('(');
  if (!m.starts_with("fontselect:") || open == std::string_view::npos) return;
  const size_t comma = m.find(',', open);
  static_cast<std::set<std::string>*>(data)->insert(std::string(m.substr(open + 1, comma - open - 1)));
}

// Styles of families nobody has, reached by a line only through its "\r" tags, are drawn with
// the renderer's default family like a line's own style of such a family: libass is never
// asked for one (it asked fontconfig for each, seconds a picture for thousands of styles).
TEST(AssFontChoice, StylesReachedByResetTagsOfFamiliesNobodyHasDrawWithTheDefaultFamily) {
  PrivateGlobalCache();
  std::string styles = Style("Default", "DejaVu Sans", false);
  for (int i = 0; i < 8; ++i) styles += Style("R" + std::to_string(i), "NoSuchFamily" + std::to_string(i), false);
  const std::string script = Script(styles);
  const char* const texts[] = {
      "{\\rR0}reset",
      "a {\\b1\\rR1\\i1}reset among tags",
      "{\\r(R2)}reset written with parentheses",
      "{\\rR3}one{\\rR4}after another",
      "{\\t(0,500,\\rR5)}reset in a transform",
      "{\\rR6\\fnNoSuchFamilyInTag}reset and a family of a tag",
  };
  for (const char* text : texts) {
    // A library of its own, so that its messages come here.
    Tass_lib lib;
    lib.init();
    ASSERT_NE(lib.lib(), nullptr);
    std::set<std::string> asked;
    ass_set_message_cb(lib.lib(), CollectAskedFamilies, &asked);
    Tass_track t(lib);
    t.process_extradata(script.data(), static_cast<int>(script.size()));
    t.process_data(std::string("Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,,") + text);
    Tass_renderer r(lib);
    r.Setdefault_family("DejaVu Sans");
    r.Setwidth(640);
    r.Setheight(360);
    bool changed = false;
    TRect at;
    EXPECT_NE(t.render_zel(changed, &r, at, 1.0), nullptr) << text << ": the line is drawn";
    EXPECT_FALSE(asked.empty()) << text << ": libass reported no font selection";
    for (const std::string& family : asked)
      EXPECT_EQ(family.find("NoSuchFamily"), std::string::npos) << text << ": libass was asked for " << family;
  }
}

TEST(AssFontChoice, CacheFallsBackToTheRegularFaceOfTheDefaultFamily) {
  TFont_Cache& cache = PrivateGlobalCache();
  for (const char* family : {"Arial", "Tahoma", "DejaVu Sans"}) {
    TFontMatch m;
    ASSERT_TRUE(cache.find_family(family, 0, m)) << family;
    EXPECT_EQ(std::filesystem::path(m.font_path).filename(), "DejaVuSans.ttf") << family;
  }
}

TEST(AssTrackStyles, StyleLinesAreTheScriptsOwn) {
  const std::string script =
      Script(Style("First", "DejaVu Sans", false) + Style("Second", "DejaVu Serif", true));
  Tass_track t(Lib());
  t.process_extradata(script.data(), static_cast<int>(script.size()));
  TStringList all;
  EXPECT_EQ(t.get_styles(all, -1), 2);
  std::vector<std::string> names;
  for (int i = 0; i < all.Count(); ++i)
    if (!all[i].empty() && all[i][0] == '[') names.push_back(all[i]);
  EXPECT_EQ(names, (std::vector<std::string>{"[First]", "[Second]"}));
  TStringList one;
  t.get_styles(one, 0);
  ASSERT_GT(one.Count(), 1);
  EXPECT_EQ(one[0], "[First]");
  EXPECT_EQ(one.Values("FontName"), "DejaVu Sans");
  TStringList second;
  t.get_styles(second, 1);
  ASSERT_GT(second.Count(), 1);
  EXPECT_EQ(second[0], "[Second]");
  EXPECT_EQ(second.Values("Bold"), "1");
  TStringList none;
  t.get_styles(none, 2);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace zel
