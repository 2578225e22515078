#include "subtitles/ass_limits.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font_fixture.h"
#include "foundation/rtl/log_base.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"
#include "support/hostile_subtitle_scripts.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"

// What libass is handed to draw: this program's own ass_render_frame comes before the
// library's for every caller in it, notes the text of the events a picture shows, and passes
// the call on.
namespace {
std::atomic<size_t> gLargestPictureText{0};  // bytes of the shown events, most of any one call
std::atomic<int> gPictures{0};
std::atomic<int> gLargestPictureEvents{0};  // shown events, most of any one call
}  // namespace

extern "C" ASS_Image* ass_render_frame(ASS_Renderer* priv, ASS_Track* track, long long now,
                                       int* detect_change) {
  using TRender = ASS_Image* (*)(ASS_Renderer*, ASS_Track*, long long, int*);
  static const auto library = reinterpret_cast<TRender>(dlsym(RTLD_NEXT, "ass_render_frame"));
  size_t bytes = 0;
  int events = 0;
  for (int i = 0; track && i < track->n_events; ++i) {
    const ASS_Event& e = track->events[i];
    if (e.Start <= now && now < e.Start + e.Duration) {
      ++events;
      if (e.Text) bytes += std::strlen(e.Text);
    }
  }
  size_t largest = gLargestPictureText.load();
  while (bytes > largest && !gLargestPictureText.compare_exchange_weak(largest, bytes)) {
  }
  int most = gLargestPictureEvents.load();
  while (events > most && !gLargestPictureEvents.compare_exchange_weak(most, events)) {
  }
  ++gPictures;
  return library(priv, track, now, detect_change);
}

namespace zel {
namespace {

using namespace zel_test;

Tass_lib& Lib() {
  PrivateGlobalCache();
  return ass_get_lib();
}

const TAssPlayRes kRes{384, 288};

class CapturingLog : public ILogTarget {
 public:
  void AddLog(TLog_Kind, const std::string& text) override { lines.push_back(text); }
  void AddException(const std::exception&) override {}
  std::vector<std::string> lines;
};

TEST(AssLimits, OverrideTagsAndDrawingsAreBoundedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* bounded;
  };
  const Case cases[] = {
      // Within the bounds: nothing changes, not even the way a number is written.
      {"{\\bord3.50\\shad2\\fs40\\fscx120\\fscy080\\blur2\\be1\\fsp-2\\fax0.2}Hi",
       "{\\bord3.50\\shad2\\fs40\\fscx120\\fscy080\\blur2\\be1\\fsp-2\\fax0.2}Hi"},
      {"Route 66 {\\b1}99999 {\\fnDejaVu Sans\\1c&H00FF00&\\an8\\pos(10000,20)}x",
       "Route 66 {\\b1}99999 {\\fnDejaVu Sans\\1c&H00FF00&\\an8\\pos(10000,20)}x"},
      // Sizes beyond them: the bound, written as a plain number.
      {"{\\fs99999\\blur1000}x", "{\\fs288\\blur14.4}x"},
      {"{\\bord10000\\xbord1e9\\ybord-4\\shad10000\\xshad-1e9\\yshad2}x",
       "{\\bord72\\xbord72\\ybord0\\shad288\\xshad-288\\yshad2}x"},
      {"{\\fsc\\fscx1000\\fscy-5\\fsp99999\\fax-100\\be500}x",
       "{\\fsc\\fscx400\\fscy0\\fsp96\\fax-4\\be127}x"},
      {"{ \\ bord 5000}x", "{ \\ bord72}x"},
      // Inside an animation, too.
      {"{\\t(0,1000,\\fscx5000\\bord9999)}x", "{\\t(0,1000,\\fscx400\\bord72)}x"},
      // Values this reading cannot vouch for how libass reads them: written anew or dropped.
      {"{\\bord0x7FFFFFFF\\shadinf\\blurnan\\be-inf}x", "{\\bord0\\shad288\\blur0\\be0}x"},
      {"{\\bord5abc\\shad}x", "{\\bord5\\shad}x"},
      {"{\\bord(5000)\\i1}x", "{\\i1}x"},
      // What trails such a group is dropped with it, not run on into the tag before.
      {"{\\shad5\\faxx3Ming(for ISO10646)00}x", "{\\shad5}x"},
      {"{\\t(\\i1\\fax(1)00)\\b1}x", "{\\t(\\i1)\\b1}x"},
      // Relative size steps multiply the size in force: dropped.
      {"{\\fs+90\\fs-2\\fs20}x", "{\\fs20}x"},
      // A block left open is no block for libass: its tags are drawn as text, and left as they are.
      {"x{\\bord999", "x{\\bord999"},
      // Drawing coordinates within the larger play dimension, scaled by the drawing level.
      {"{\\p1}m 0 0 l 5000 0 5000 -5000 0 5000{\\p0} 5000", "{\\p1}m 0 0 l 384 0 384 -384 0 384{\\p0} 5000"},
      {"{\\p3}m 0 0 l 5000 0 1000 10", "{\\p3}m 0 0 l 1536 0 1000 10"},
      {"{\\p1}m 0 0 l 100 0x7FFFFFFF 1e9", "{\\p1}m 0 0 l 100 0 384"},
      {"{\\p1}m 0 0 l 1e99 5 s 3-9999", "{\\p1}m 0 0 l 384 5 s 3-384"},
      {"{\\p99}m 0 0", "{\\p24}m 0 0"},
  };
  for (const Case& c : cases) {
    TAssTextClamp what;
    const std::string out = ClampAssEventText(c.text, kRes, &what);
    EXPECT_EQ(out, c.bounded) << c.text;
    EXPECT_EQ(what.changed, out != c.text) << c.text;
    EXPECT_FALSE(what.cut);
    EXPECT_EQ(ClampAssEventText(out, kRes), out) << "bounded text is left as it is: " << c.text;
  }
  // A coordinate written anew stays apart from the one before it, so that the bounded drawing is
  // its own fixed point: "-0" with a tail is written "0", and must not make "5" and "0" one "50".
  for (const char* text : {"{\\p1}m 0 1e9)-0,0 5", "{\\p1}m 5-0,1 5"})
    for (const TAssPlayRes res : {TAssPlayRes{1, 1}, kRes}) {
      const std::string out = ClampAssEventText(text, res);
      EXPECT_EQ(ClampAssEventText(out, res), out) << text;
    }
  // The bounds follow the play resolution.
  EXPECT_EQ(ClampAssEventText("{\\fs2000\\bord1000\\blur200}x", TAssPlayRes{1920, 1080}),
            "{\\fs1080\\bord270\\blur54}x");
}

// The styles "\r" tags name, as libass reads the tag: up to the next tag, "(" or ")", or of a
// tag written with parentheses the group's first argument; a tag without a name names none.
TEST(AssLimits, StyleResetTagsNameTheirStyles) {
  struct Case {
    const char* text;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"plain text {\\b1}x", {}},
      {"{\\rAlt}x", {"Alt"}},
      {"{\\b1\\rAlt Two\\i1}x{\\rThird}y", {"Alt Two", "Third"}},
      {"{\\r\\b1}back to the line's own", {}},
      {"{ \\ rAlt  }x", {"Alt"}},
      {"{\\t(0,500,\\rAlt)}x", {"Alt"}},
      {"{\\r(Alt)}x{\\r( Other , more)}y", {"Alt", "Other"}},
      // Outside a block it is text; a block left open is no block for libass.
      {"\\rAlt {\\b1}x{\\rAlt", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> named;
    ForEachAssStyleReset(c.text, [&](std::string_view name) { named.emplace_back(name); });
    EXPECT_EQ(named, c.named) << c.text;
  }
}

// "\fn" families no font answers are written as the default family, as libass reads the tag:
// up to the next tag, "(" or ")", blanks around it left out. Each tag costs one question.
TEST(AssLimits, FontFamiliesNoFontAnswersAreWrittenAsTheDefaultOne) {
  struct Case {
    const char* text;
    const char* redirected;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"{\\fnNoSuch}x", "{\\fnDefault Family}x"},
      {"{\\fnKnown\\b1}x {\\fnNoSuch 2\\i1}y", "{\\fnKnown\\b1}x {\\fnDefault Family\\i1}y"},
      // Back to the style's font, or the default family itself: kept.
      {"{\\fn\\fn0\\fn  0 \\fnDefault Family}x", "{\\fn\\fn0\\fn  0 \\fnDefault Family}x"},
      // Blanks before the name and around the family.
      {"{ \\ fn  NoSuch  \\b1}x", "{ \\ fnDefault Family\\b1}x"},
      {"{\\fn  Known }x", "{\\fn  Known }x"},
      // Inside an animation, the group's end ends the name.
      {"{\\t(0,500,\\fnNoSuch)\\b1}x", "{\\t(0,500,\\fnDefault Family)\\b1}x"},
      // Written with parentheses, the family is not read here: dropped with its group and what
      // trails it.
      {"{\\fn(Known)\\b1}x", "{\\b1}x"},
      {"{\\b1\\fnNoSuch(a,b)tail\\i1}x", "{\\b1\\i1}x"},
      // Outside a block it is text; a block left open is no block for libass.
      {"\\fnNoSuch {\\b1}x{\\fnNoSuch", "\\fnNoSuch {\\b1}x{\\fnNoSuch"},
      {"{\\fnA}{\\fnB}{\\fnKNOWN}", "{\\fnDefault Family}{\\fnDefault Family}{\\fnKNOWN}"},
  };
  for (const Case& c : cases) {
    const auto answered = [](std::string_view family) { return family == "Known" || family == "KNOWN"; };
    bool changed = true;
    const std::string out = RedirectAssFontNames(c.text, "Default Family", answered, &changed);
    EXPECT_EQ(out, c.redirected) << c.text;
    EXPECT_EQ(changed, out != c.text) << c.text;
    // The families named in the result are all answered or the default one.
    std::vector<std::string> named;
    ForEachAssFontName(out, [&](std::string_view f) { named.emplace_back(f); });
    for (const std::string& f : named)
      EXPECT_TRUE(f == "Default Family" || f == "Known" || f == "KNOWN") << c.text << ": " << f;
    EXPECT_EQ(RedirectAssFontNames(out, "Default Family", answered), out)
        << "its own fixed point: " << c.text;
  }
  // One question a tag, however many tags a line holds.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "{\\fnNoSuch" + std::to_string(i) + "}x";
  int asked = 0;
  const std::string out = RedirectAssFontNames(many, "D", [&](std::string_view) { return ++asked, false; });
  EXPECT_EQ(asked, 1000);
  EXPECT_EQ(out.find("NoSuch"), std::string::npos);
}

TEST(AssLimits, ALongLineIsCutAtACharacterOutsideABlock) {
  std::string line;
  while (line.size() < 1024 * 1024) line += "a \xC3\xA9 {\\i1}12345{\\i0} ";
  TAssTextClamp what;
  const std::string out = ClampAssEventText(line, kRes, &what);
  EXPECT_TRUE(what.cut);
  ASSERT_LE(out.size(), kMaxAssEventText);
  EXPECT_GT(out.size(), kMaxAssEventText - 32);
  EXPECT_EQ(line.compare(0, out.size(), out), 0) << "a cut, nothing else";
  // What follows the cut starts a character: the cut split none.
  EXPECT_NE(static_cast<unsigned char>(line[out.size()]) & 0xC0, 0x80u) << "ends on a whole character";
  EXPECT_LE(out.rfind('{') == std::string::npos ? 0 : out.rfind('{'), out.rfind('}')) << "no open block";
  EXPECT_EQ(ClampAssEventText(out, kRes), out);

  // A cut that would fall inside a block or a number falls before it.
  std::string edge(kMaxAssEventText - 4, 'x');
  EXPECT_EQ(ClampAssEventText(edge + "{\\bord2}y", kRes), edge);
  EXPECT_EQ(ClampAssEventText(edge + "{\\p1}m 0 0 l 123456", kRes), edge);
}

const char* const kStyleFormat =
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n";
const char* const kEventFormat =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Header(const std::string& style) {
  return std::string("[Script Info]\nScriptType: v4.00+\n\n") + kStyleFormat + "Style: " + style + "\n" +
         kEventFormat;
}

// The script of a file that aborted the player inside libass's stroker, and of one that kept it
// busy for minutes with hundreds of megabytes.
const std::string kAbortStyle =
    "Default,Arial,100000,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,10000,10000,2,10,"
    "10,"
    "10,1";
const std::string kAbortLine =
    "Dialogue: 0,0:00:00.50,0:00:09.00,Default,,0,0,0,,{\\fs99999\\blur1000}Hostile text";
const std::string kFreezeStyle =
    "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,10000,10000,2,10,10,"
    "10,1";
const std::string kFreezeLine = "Dialogue: 0,0:00:00.50,0:00:09.00,Default,,0,0,0,,Hostile text";
// A style line whose values moved a column (an angle of 3, a border of 72), each within its own
// bound; with the largest font and scales its 400 glyphs, turned, were most of a gigabyte and
// seconds of libass's work for one picture.
const std::string kShiftedStyle =
    "Default,DejaVu "
    "Sans,288,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,400,400,0,3,1,72,2,2,10,10,10,1";
const std::string kShiftedLine = "Dialogue: 0,0:00:00.50,0:00:09.00,Default,,0,0,0,," + std::string(400, 'w');

// The glyph area a text is read to draw with a style, in play areas.
double AreaOf(const std::string& text, const TAssTextStyles& styles = {}) {
  TAssTextClamp what;
  ClampAssEventText(text, kRes, &what, styles);
  return what.area;
}

TEST(AssLimits, TheGlyphsOfOneLineDrawAtMostABoundedArea) {
  const TAssGlyphSize big{288, 4, 4, 0, 72, 0};
  const TAssTextStyles bigStyle{big, big};
  const TAssGlyphSize turnedBig{288, 4, 4, 2, 10, 0, 10};
  const std::string ws(400, 'w');
  struct Case {
    const char* name;
    std::string text;
    TAssTextStyles styles;
  };
  const Case cases[] = {
      {"the largest glyphs of a style", ws, bigStyle},
      {"set by tags", "{\\fs288\\fscx400\\fscy400\\bord72}" + ws, {}},
      {"an animation toward smaller ones is no way round",
       "{\\fs288\\fscx400\\fscy400\\t(\\fscx1\\fscy1)}" + ws,
       {}},
      {"nor a later block that sets them small within an animation",
       "{\\fs288\\fscx400\\fscy400}w{\\t(0,9,\\clip(0,0,1,1)\\fs1)}" + ws,
       {}},
      {"a reset to another style is read as the largest", "{\\rBig}" + ws, {TAssGlyphSize{}, big}},
  };
  for (const Case& c : cases) {
    TAssTextClamp what;
    const std::string out = ClampAssEventText(c.text, kRes, &what, c.styles);
    EXPECT_TRUE(what.cut) << c.name;
    EXPECT_LE(what.area, kMaxAssPictureArea) << c.name;
    EXPECT_GT(what.area, kMaxAssPictureArea * 0.9) << c.name << ": cut where the area runs out, not before";
    EXPECT_EQ(c.text.compare(0, out.size(), out), 0) << c.name << ": a cut, nothing else";
    EXPECT_EQ(ClampAssEventText(out, kRes, nullptr, c.styles), out) << c.name;
  }

  // Drawings count the box of their points: a full-frame box, 300 times, is cut before a drawing.
  std::string boxes;
  for (int i = 0; i < 300; ++i) boxes += "{\\p1}m 0 0 l 384 0 384 288 0 288{\\p0}";
  TAssTextClamp what;
  const std::string drawn = ClampAssEventText(boxes, kRes, &what);
  EXPECT_TRUE(what.cut);
  EXPECT_NEAR(what.area, 256, 1) << "a play area each";
  EXPECT_EQ(drawn.substr(drawn.size() - 10), "{\\p0}{\\p1}") << "cut before the drawing, not within it";
  EXPECT_EQ(ClampAssEventText(drawn, kRes), drawn);

  // Turned text counts the square of its width as well: far fewer glyphs fit.
  TAssTextClamp turned;
  const std::string few = ClampAssEventText("{\\frz3}" + std::string(400, 'w'), kRes, &turned, bigStyle);
  EXPECT_TRUE(turned.cut);
  const std::string flat = ClampAssEventText(ws, kRes, nullptr, bigStyle);
  EXPECT_GE(std::count(few.begin(), few.end(), 'w'), 1);
  EXPECT_LT(std::count(few.begin(), few.end(), 'w'), std::count(flat.begin(), flat.end(), 'w') / 2);
  EXPECT_DOUBLE_EQ(AreaOf("{\\frz0}ww"), AreaOf("ww")) << "no turn at 0";
  EXPECT_GT(AreaOf("{\\fay0.1}ww"), AreaOf("ww"));
  EXPECT_DOUBLE_EQ(AreaOf("{\\frx20\\r}ww"), AreaOf("ww")) << "a reset ends the turn";

  // A block left open is text that draws: it counts (libass drew 72 turned glyphs of it for
  // tens of seconds).
  TAssTextClamp open;
  const std::string opened = "{\\obrd3H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,le text";
  const std::string kept = ClampAssEventText(opened, kRes, &open, TAssTextStyles{turnedBig, turnedBig});
  EXPECT_TRUE(open.cut);
  EXPECT_EQ(opened.compare(0, kept.size(), kept), 0);
  EXPECT_LT(kept.size(), 8u);
  EXPECT_DOUBLE_EQ(AreaOf("{\\bord3 ab"), AreaOf("{\\i1}0123456789"));

  // Ordinary lines are far from it: an area grows with the sizes in force where they stand.
  EXPECT_LT(AreaOf("A line of some forty characters at all.\\NAnd a second one of the same length."), 1);
  EXPECT_DOUBLE_EQ(AreaOf("{\\fs36}ww"), 4 * AreaOf("ww"));
  EXPECT_DOUBLE_EQ(AreaOf("{\\fscx200}w{\\fscx100}w"), 3 * AreaOf("w"));
  EXPECT_DOUBLE_EQ(AreaOf("{\\fs36}w{\\r}w"), 5 * AreaOf("w"));
  EXPECT_DOUBLE_EQ(AreaOf("\xC3\xA9\xE2\x82\xAC"), 2 * AreaOf("w")) << "a glyph a character, not a byte";
  TAssTextClamp plain;
  ClampAssEventText(std::string(kMaxAssEventText, 'w'), TAssPlayRes{1024, 768}, &plain,
                    {TAssGlyphSize{41, 1, 1, 0, 3, 0}, TAssGlyphSize{41, 1, 1, 0, 3, 0}});
  EXPECT_FALSE(plain.cut) << "the longest text at the size of plain-text lines fits, " << plain.area;
}

TEST(AssLimits, AShiftedStyleLineIsCutToTheAreaInTheTrack) {
  Tass_track t(Lib());
  const std::string header = Header(kShiftedStyle);
  t.process_extradata(header.data(), static_cast<int>(header.size()));
  CapturingLog log;
  SetProcessLog(&log);
  t.process_data(kShiftedLine);
  t.process_data(kShiftedLine);
  ClearProcessLog(&log);
  ASSERT_EQ(t.track()->n_events, 1) << "the repeat is still known, cut alike";
  const std::string kept = t.track()->events[0].Text;
  EXPECT_LT(kept.size(), 400u);
  EXPECT_GE(kept.size(), 1u) << "still drawn";
  EXPECT_EQ(kept, std::string(kept.size(), 'w'));
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                      "Subtitles: a line of 400 bytes at 0.50 s was cut to " + std::to_string(kept.size()) +
                          " bytes to be drawn in time"),
            log.lines.end());
}

TEST(AssLimits, LinesShownAtOnceShareTheAreaOfOnePicture) {
  Tass_track t(Lib());
  const std::string header = Header(kFreezeStyle);
  t.process_extradata(header.data(), static_cast<int>(header.size()));
  // 40 lines of about 90 play areas each at once, and one line alone later.
  const std::string text = "{\\fs200\\bord0}" + std::string(250, 'w');
  const double each = AreaOf(text);
  ASSERT_GT(each, kMaxAssPictureArea / 3);
  ASSERT_LT(each, kMaxAssPictureArea / 2);
  for (int i = 0; i < 40; ++i)
    t.process_data("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + text + std::to_string(i));
  t.process_data("Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\fs200\\bord0}" +
                 std::string(250, 'w'));
  ASSERT_EQ(t.track()->n_events, 41);
  Tass_renderer r(Lib());
  r.Setwidth(320);
  r.Setheight(240);
  CapturingLog log;
  SetProcessLog(&log);
  bool changed = false;
  TRect at;
  EXPECT_NE(t.render_zel(changed, &r, at, 1.5), nullptr);
  EXPECT_NE(t.render_zel(changed, &r, at, 1.6), nullptr);
  EXPECT_NE(t.render_zel(changed, &r, at, 3.5), nullptr);
  ClearProcessLog(&log);
  std::vector<std::string> lines;
  for (const std::string& l : log.lines)
    if (l.rfind("Subtitles: ", 0) == 0) lines.push_back(l);
  EXPECT_EQ(lines, std::vector<std::string>{"Subtitles: 38 of 40 lines shown at 1.50 s were left out to draw "
                                            "the picture in time"})
      << "one line, when it cuts";
  // Left out of the picture, not out of the track.
  for (int i = 0; i < t.track()->n_events; ++i) EXPECT_EQ(t.track()->events[i].Duration, 1000) << i;
}

TEST(AssLimits, HostileStylesAreBoundedInTheTrack) {
  Tass_track t(Lib());
  t.process_extradata(Header(kAbortStyle).data(), static_cast<int>(Header(kAbortStyle).size()));
  t.process_data(kAbortLine);
  TStringList styles;
  ASSERT_EQ(t.get_styles(styles, 0), 1);
  EXPECT_NE(styles.IndexOf("FontSize=288"), -1);
  EXPECT_NE(styles.IndexOf("Outline=72"), -1);
  EXPECT_NE(styles.IndexOf("Shadow=288"), -1);
  ASSERT_EQ(t.track()->n_events, 1);
  EXPECT_STREQ(t.track()->events[0].Text, "{\\fs288\\blur14.4}Hostile text");
  // The same line again is still known as a repeat.
  t.process_data(kAbortLine);
  EXPECT_EQ(t.track()->n_events, 1);

  // Overrides the user gives go through the same bounds.
  TStringList overrides;
  overrides.Add("Default.Outline=5000");
  overrides.Add("Default.ScaleX=900");
  t.apply_overrides(&overrides);
  EXPECT_DOUBLE_EQ(t.track()->styles[t.track()->n_styles - 1].Outline, 72);
  EXPECT_DOUBLE_EQ(t.track()->styles[t.track()->n_styles - 1].ScaleX, 4);
  t.apply_overrides(nullptr);
  Lib().Setstyles_override(nullptr);

  // A plain-text line of a megabyte is cut, with one log line.
  Tass_track srt(Lib());
  srt.prepare_srt(0);
  CapturingLog log;
  SetProcessLog(&log);
  srt.process_text(std::string(1024 * 1024, 'w'), 2500, 1000);
  srt.process_text("short", 4000, 1000);
  ClearProcessLog(&log);
  ASSERT_EQ(srt.track()->n_events, 2);
  EXPECT_EQ(std::string_view(srt.track()->events[0].Text).size(), kMaxAssEventText);
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "Subtitles: a line of 1048576 bytes at 2.50 s was cut to 16384 bytes to be "
                           "drawn in time"});
}

// Renders one picture of the track at t seconds on a 640x360 renderer, for a surface or as a
// picture: something is drawn, and once.
void RenderOnePicture(Tass_track& track, bool surface, double t) {
  Tass_renderer r(Lib());
  r.Setwidth(640);
  r.Setheight(360);
  const int before = gPictures;
  bool changed = false;
  TRect at;
  if (surface)
    EXPECT_TRUE(track.Pre_renderD3D(changed, &r, t));
  else
    EXPECT_NE(track.render_zel(changed, &r, at, t), nullptr);
  ASSERT_EQ(gPictures - before, 1);
}

// libass lays every shown line out again for each picture, in time growing with its text: a
// megabyte line drew a picture in seconds and the player fell behind. However long the lines
// and however many are shown at once, a picture hands libass at most two lines' worth of text,
// and still draws.
TEST(AssLimits, APictureOfMegabyteLinesHandsLibassAtMostTwoLinesOfText) {
  const std::string megabyte(1024 * 1024, 'w');
  Tass_track srt(Lib());
  srt.prepare_srt(0);
  for (int i = 0; i < 4; ++i) srt.process_text(std::to_string(i) + megabyte, 1000, 2000);
  Tass_track ssa(Lib());
  const std::string header = Header(
      "Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
      "100,100,0,0,1,1,0,2,10,10,10,1");
  ssa.process_extradata(header.data(), static_cast<int>(header.size()));
  for (int i = 0; i < 4; ++i)
    ssa.process_data("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,," + std::to_string(i) + megabyte);
  struct Case {
    const char* name;
    Tass_track& track;
  };
  for (const Case& c : {Case{"plain text", srt}, Case{"dialogue lines", ssa}}) {
    for (const bool surface : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (surface ? ", for a surface" : ", as a picture"));
      gLargestPictureText = 0;
      ASSERT_NO_FATAL_FAILURE(RenderOnePicture(c.track, surface, 2.0));
      EXPECT_GT(gLargestPictureText.load(), kMaxAssEventText / 2) << "the lines are drawn";
      EXPECT_LE(gLargestPictureText.load(), kMaxAssPictureText);
    }
    // Left out of the picture, not out of the track.
    EXPECT_EQ(c.track.track()->n_events, 4);
    for (int i = 0; i < c.track.track()->n_events; ++i)
      EXPECT_EQ(c.track.track()->events[i].Duration, 2000) << i;
  }
}

// Some 16,000 short lines at once, as cues of a second spread over seconds come: libass laid out
// and placed every one of them for each picture, seconds a picture, and the window waited on
// it. A picture hands libass at most kMaxAssPictureEvents of them, and draws them.
TEST(AssLimits, ThousandsOfShortLinesAtOnceHandLibassABoundedNumberOfThem) {
  constexpr int kShown = 16000;
  Tass_track srt(Lib());
  srt.prepare_srt(0);
  for (int i = 0; i < kShown; ++i) srt.process_text("cue " + std::to_string(i), 501 + i % 1000, 1000);
  Tass_track ssa(Lib());
  const std::string header = Header(
      "Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
      "100,100,0,0,1,1,0,2,10,10,10,1");
  ssa.process_extradata(header.data(), static_cast<int>(header.size()));
  for (int i = 0; i < kShown; ++i)
    ssa.process_data("Dialogue: 0," + test::AssTime(51 + i % 100) + "," + test::AssTime(151 + i % 100) +
                     ",Default,,0,0,0,,line " + std::to_string(i));
  struct Case {
    const char* name;
    Tass_track& track;
  };
  for (const Case& c : {Case{"plain text", srt}, Case{"dialogue lines", ssa}}) {
    ASSERT_EQ(c.track.track()->n_events, kShown) << c.name;
    for (const bool surface : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (surface ? ", for a surface" : ", as a picture"));
      gLargestPictureEvents = 0;
      ASSERT_NO_FATAL_FAILURE(RenderOnePicture(c.track, surface, 1.5));
      EXPECT_EQ(gLargestPictureEvents.load(), kMaxAssPictureEvents) << "as many as a picture takes are drawn";
    }
    EXPECT_EQ(c.track.track()->n_events, kShown) << "left out of the picture, not out of the track";
  }
}

// How a render run in a process of its own ended.
struct ChildRun {
  bool ended = false;  // within the bound of a state wait
  int status = 0;
  long max_rss_kb = 0;
  double seconds = 0;
};

template <class F>
ChildRun RunInChild(F&& body) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  ChildRun r;
  rusage ru{};
  r.ended = zel::test::WaitUntil([&] { return wait4(pid, &r.status, WNOHANG, &ru) == pid; },
                                 std::chrono::milliseconds(2));
  if (!r.ended) {
    kill(pid, SIGKILL);
    wait4(pid, &r.status, 0, &ru);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

// A script of 10,000 styles, each of a font nobody has and used by one line of half a second
// within 6 s: libass opened a font of its own for every family name (some 400 KB each), and
// the lines looked their styles up among all the others.
void RenderTenThousandStyles() {
  const std::string header = test::TenThousandStylesHeader();
  Tass_track t(Lib());
  t.process_extradata(header.data(), static_cast<int>(header.size()));
  for (int i = 0; i < 10000; ++i) t.process_data(test::TenThousandStylesEvent(i));
  if (t.track()->n_events != 10000) _exit(4);
  Tass_renderer r(Lib());
  r.Setwidth(640);
  r.Setheight(360);
  for (int ms = 0; ms < 6500; ms += 40) {
    bool changed = false;
    TRect at;
    // Late lines keep the places found while hundreds were shown, above the frame by then.
    if (!t.render_zel(changed, &r, at, ms / 1000.0) && ms < 1000) _exit(3);
  }
}

// 10,000 lines over 25 s, each naming a family nobody has in its own "\fn" tag: libass opened a
// font of its own for every name (gigabytes within seconds).
void RenderTenThousandFontNames() {
  const std::string script = test::TenThousandFontNamesScript();
  const size_t events = script.find("Dialogue:");
  Tass_track t(Lib());
  t.process_extradata(script.data(), static_cast<int>(events));
  for (size_t at = events, end; at < script.size(); at = end + 1) {
    end = script.find('\n', at);
    t.process_data(std::string_view(script).substr(at, end - at));
  }
  if (t.track()->n_events != 10000) _exit(4);
  Tass_renderer r(Lib());
  r.Setwidth(640);
  r.Setheight(360);
  for (int ms = 0; ms < 25500; ms += 40) {
    bool changed = false;
    TRect at;
    // As above, the late lines are placed above the frame.
    if (!t.render_zel(changed, &r, at, ms / 1000.0) && ms < 1000) _exit(3);
  }
}

// 100,000 cues of a second spread over 6 s, some 16,000 on screen at once: each cue was checked
// against all the others as it came, and every picture laid thousands out.
void RenderHundredThousandCues() {
  Tass_track t(Lib());
  t.prepare_srt(0);
  for (int i = 0; i < 100000; ++i) t.process_text("cue " + std::to_string(i), i % 6000, 1000);
  if (t.track()->n_events != 100000) _exit(4);
  Tass_renderer r(Lib());
  r.Setwidth(640);
  r.Setheight(360);
  for (int ms = 0; ms < 6500; ms += 40) {
    bool changed = false;
    TRect at;
    if (!t.render_zel(changed, &r, at, ms / 1000.0)) _exit(3);
  }
}

TEST(AssLimits, ScriptsOfThousandsOfStylesFamiliesOrCuesPlayTheirSecondsInBoundedTimeAndMemory) {
  Lib();
  struct Case {
    const char* name;
    void (*body)();
  };
  const Case cases[] = {{"10,000 styles of unknown fonts", RenderTenThousandStyles},
                        {"10,000 lines of their own unknown \\fn family", RenderTenThousandFontNames},
                        {"100,000 cues over 6 s", RenderHundredThousandCues}};
  for (const Case& c : cases) {
    const ChildRun run = RunInChild([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // Past the bound the render fails here, rather than taking the machine's memory.
      const rlimit cap{2048L << 20, 2048L << 20};
      setrlimit(RLIMIT_AS, &cap);
#endif
      c.body();
    });
    EXPECT_TRUE(run.ended) << c.name << ": still rendering after " << run.seconds << " s, "
                           << run.max_rss_kb / 1024 << " MB";
    if (!run.ended) continue;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << c.name << ": " << (WIFSIGNALED(run.status) ? "signal " : "exit ")
        << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : WEXITSTATUS(run.status)) << ", "
        << run.max_rss_kb / 1024 << " MB";
    EXPECT_LT(run.max_rss_kb, test::MemoryBoundKiB(256 * 1024)) << c.name;
    std::printf("%s: %.2f s, %ld MB\n", c.name, run.seconds, run.max_rss_kb / 1024);
  }
}

// A font file indexed by the cache that is no longer what it was when libass is handed it: grown
// to a gigabyte, or a FIFO put in its place. It was read whole, then its size checked (the
// gigabyte taken into memory, the FIFO waited on for ever). A line of its family is drawn all
// the same, with the font libass falls back to.
TEST(AssLimits, AFontFileThatGrewOrBecameAFifoIsNotReadAndItsLinesStillDraw) {
  Lib();
  struct Case {
    const char* name;
    void (*replace)(const std::string& path);
  };
  const Case cases[] = {
      {"grown to a gigabyte",
       [](const std::string& path) { std::filesystem::resize_file(path, 1ull << 30); }},
      {"a FIFO in its place",
       [](const std::string& path) {
         std::filesystem::remove(path);
         if (mkfifo(path.c_str(), 0600) != 0) _exit(5);
       }},
  };
  for (const Case& c : cases) {
    const std::string dir = NewTempDir("changed-font");
    const std::string path = dir + "/DejaVuMathTeXGyre.ttf";
    CopyFont("DejaVuMathTeXGyre.ttf", dir);
    const ChildRun run = RunInChild([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      const rlimit cap{2048L << 20, 2048L << 20};
      setrlimit(RLIMIT_AS, &cap);
#endif
      if (!PrivateGlobalCache().parse_font_file(path)) _exit(6);
      c.replace(path);
      Tass_track t(Lib());
      const std::string header = Header(
          "Default,DejaVu Math TeX Gyre,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
          "100,100,0,0,1,1,0,2,10,10,10,1");
      t.process_extradata(header.data(), static_cast<int>(header.size()));
      t.process_data("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,A line");
      Tass_renderer r(Lib());
      r.Setwidth(640);
      r.Setheight(360);
      bool changed = false;
      TRect at;
      if (!t.render_zel(changed, &r, at, 2.0)) _exit(3);
    });
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(run.ended) << c.name << ": still running after " << run.seconds << " s";
    if (!run.ended) continue;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << c.name << ": " << (WIFSIGNALED(run.status) ? "signal " : "exit ")
        << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : WEXITSTATUS(run.status));
    EXPECT_LT(run.max_rss_kb, test::MemoryBoundKiB(256 * 1024)) << c.name;
  }
}

// The track of a hostile script rendered at the frame sizes a player window takes.
void RenderHostile(const std::string& style, const std::string& line) {
  Tass_track t(Lib());
  const std::string header = Header(style);
  t.process_extradata(header.data(), static_cast<int>(header.size()));
  t.process_data(line);
  const int sizes[][2] = {{640, 480}, {352, 288}, {1280, 720}, {1920, 1080}};
  for (const auto& s : sizes) {
    Tass_renderer r(Lib());
    r.Setwidth(s[0]);
    r.Setheight(s[1]);
    r.Setdisplay_aspect_ratio(double(s[0]) / s[1]);
    r.Setstorage_aspect_ratio(double(s[0]) / s[1]);
    bool changed = false;
    TRect at;
    const TZelPicture* pic = t.render_zel(changed, &r, at, 1.0);
    // Bounded, the text is still drawn, within the frame.
    if (!pic || at.Left < 0 || at.Top < 0 || at.Right > s[0] || at.Bottom > s[1]) _exit(3);
  }
}

TEST(AssLimits, HostileStylesAndTagsRenderInBoundedTimeAndMemory) {
  Lib();
  struct Case {
    const char* name;
    std::string style, line;
  };
  const Case cases[] = {{"huge font, border, shadow and blur", kAbortStyle, kAbortLine},
                        {"huge border and shadow", kFreezeStyle, kFreezeLine},
                        {"largest glyphs of a shifted style line", kShiftedStyle, kShiftedLine}};
  for (const Case& c : cases) {
    const ChildRun run = RunInChild([&] { RenderHostile(c.style, c.line); });
    EXPECT_TRUE(run.ended) << c.name << ": still rendering after " << run.seconds << " s, "
                           << run.max_rss_kb / 1024 << " MB";
    if (!run.ended) continue;
    EXPECT_FALSE(WIFSIGNALED(run.status)) << c.name << ": ended by signal " << WTERMSIG(run.status);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << c.name << ": exit " << WEXITSTATUS(run.status);
    EXPECT_LT(run.max_rss_kb, test::MemoryBoundKiB(256 * 1024)) << c.name;
    std::printf("%s: %.2f s, %ld MB\n", c.name, run.seconds, run.max_rss_kb / 1024);
  }
}

}  // namespace
}  // namespace zel
