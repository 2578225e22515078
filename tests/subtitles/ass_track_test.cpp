/*
 * Feeds plain text and dialogue lines to subtitle tracks, then checks the libass events, the
 * premultiplied BGRA pictures and the blended surfaces that come out. A typical test makes a
 * renderer of fixed frame size and a track on the shared library object, prepares the track, adds
 * text and renders. Events are timed in milliseconds, renders in seconds. OnBlack turns a picture
 * into plain RGB, to be compared with a surface, another track or the output of ffmpeg. The
 * library object is common to the tests, so those that set style overrides clear them at the end.
 */
#include "subtitles/ass_track.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "font_fixture.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"

namespace zel {
namespace {

using namespace zel_test;

// PrivateGlobalCache comes first on every call, so it has already run when ass_get_lib is reached
// for the first time.
Tass_lib& Lib() {
  PrivateGlobalCache();
  return ass_get_lib();
}

std::vector<std::string> EventTexts(Tass_track& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.track()->n_events; ++i) out.push_back(t.track()->events[i].Text);
  return out;
}

// The picture as rows of premultiplied BGRA, composited on black: the colour bytes as they are.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3
  // Channel c is 0 for red, 1 for green and 2 for blue. Nothing checks the range, so x and y must
  // lie inside the frame.
  int At(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * w + x) * 3 + c]; }
};

// Over black, a premultiplied pixel contributes its colour bytes unchanged, so copying them is the
// whole blend and alpha is not needed. Source bytes are B, G, R, A and the frame holds R, G, B,
// hence the crossed indexes. The picture covers only the rectangle r, so its pixels are shifted by
// Left and Top, and those outside the frame are skipped. A null picture gives an all-black frame.
Frame OnBlack(const TZelPicture* pic, const TRect& r, int w, int h) {
  Frame f{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 0)};
  if (!pic) return f;
  const TZelPictureBase& p = *pic->picture();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* s = p.data[0] + static_cast<ptrdiff_t>(y) * p.linesize[0] + x * 4;
      const int fx = r.Left + x, fy = r.Top + y;
      if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
      uint8_t* d = &f.rgb[(static_cast<size_t>(fy) * w + fx) * 3];
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  return f;
}

// The box is half-open: a single lit pixel at 5,7 gives 5,7,6,8. It starts inverted, so the first
// lit pixel sets all four sides, and an all-black frame returns it still inverted, with Left equal
// to the width and Right 0.
TRect TextBox(const Frame& f) {
  TRect b{f.w, f.h, 0, 0};
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (f.At(x, y, 0) + f.At(x, y, 1) + f.At(x, y, 2) > 0) {
        b.Left = std::min(b.Left, x), b.Top = std::min(b.Top, y);
        b.Right = std::max(b.Right, x + 1), b.Bottom = std::max(b.Bottom, y + 1);
      }
  return b;
}

std::string WriteText(const std::string& name, const std::string& text) {
  const std::string path = TempRoot() + "/" + name;
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // another program is given the path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Both aspect ratios are set to that of the frame, so the text is not stretched: 640 by 360 gives
// 1.78 for each.
struct Renderer {
  Tass_renderer r{Lib()};
  Renderer(int w, int h) {
    r.Setwidth(w);
    r.Setheight(h);
    r.Setdisplay_aspect_ratio(double(w) / h);
    r.Setstorage_aspect_ratio(double(w) / h);
  }
};

// PlayRes equals the 640 by 360 frame of the ffmpeg comparison, so one script unit is one pixel
// there. ASS colours are written alpha, blue, green, red, with alpha 00 opaque: &H0000FFFF makes
// the Sign style yellow. Its alignment 7 anchors text at the top left, while Default uses 2,
// bottom centre.
const char* const kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nWrapStyle: 0\nScaledBorderAndShadow: "
    "yes\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu "
    "Sans,36,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,"
    "20,1\n"
    "Style: Sign,DejaVu "
    "Sans,28,&H0000FFFF,&H000000FF,&H00802000,&H00000000,-1,0,0,0,100,100,0,0,1,1.5,0,7,10,10,"
    "10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
// At one second the first two lines are on screen and the third is not, since it starts at six.
const char* const kDialogues[] = {
    "Dialogue: 0,0:00:00.50,0:00:05.00,Default,,0,0,0,,Hello {\\fnDejaVu Serif}world, again",
    "Dialogue: 0,0:00:00.50,0:00:05.00,Sign,,0,0,0,,{\\pos(40,50)}Sign text",
    "Dialogue: 0,0:00:06.00,0:00:08.00,Default,,0,0,0,,Later",
};

TEST(AssRenderer, OnlyAChangedSettingMakesTheNextRenderConfigureAgain) {
  Renderer r(640, 360);
  Tass_track t(Lib());
  t.prepare_srt(0);
  t.process_text("x", 0, 1000);
  TRect rect;
  bool changed;
  EXPECT_FALSE(r.r.configured());
  t.render_zel(changed, &r.r, rect, 0.5);
  EXPECT_TRUE(r.r.configured());
  // Both setters are given values the renderer already holds, so the configuration survives them.
  // Only the width of 1280 below differs and drops it.
  r.r.Setwidth(640);
  r.r.Setfont_scale(1.0);
  EXPECT_TRUE(r.r.configured());
  r.r.Setwidth(1280);
  EXPECT_FALSE(r.r.configured());
  const TZelPicture* p = t.render_zel(changed, &r.r, rect, 0.5);
  EXPECT_TRUE(r.r.configured());
  ASSERT_NE(p, nullptr);
  EXPECT_GT(rect.Left, 320) << "centred in the wider frame";
}

TEST(AssTrack, PlainTextBecomesEventsWithBreaksAlignmentAndNoRepeats) {
  Tass_track t(Lib());
  t.prepare_srt(0);
  // A line feed followed by a carriage return counts as one break, and the break at the end is
  // dropped.
  t.process_text("two\n\rwords\n", 1000, 2000);
  // Text that is nothing but a break still makes an event, holding a single \N.
  t.process_text("\n", 4000, 500);
  t.process_text("a\r\nb\rc\r\r", 5000, 500);
  t.process_text("two\n\rwords\n", 1000, 2000);  // the same again after a seek
  // The same text with another start time is a new event, not a repeat, which is why the expected
  // list holds it twice.
  t.process_text("two\n\rwords\n", 1100, 2000);
  // The alignment reaches only text added after this call, as an {\an8} tag in front. The four
  // earlier events stay as they are.
  t.Setalignment(8);
  t.process_text("top, with a comma", 9000, 100);
  EXPECT_EQ(EventTexts(t), (std::vector<std::string>{"two\\Nwords", "\\N", "a\\Nb\\Nc", "two\\Nwords",
                                                     "{\\an8}top, with a comma"}));
  EXPECT_EQ(t.track()->events[4].Start, 9000);
  EXPECT_EQ(t.track()->events[4].Duration, 100);

  // Times are 32-bit milliseconds: past 24 days still exact.
  t.process_text("late", 2'000'000'000, 5000);
  EXPECT_EQ(t.track()->events[5].Start, 2'000'000'000);
}

TEST(AssTrack, DialogueLinesAreKeptAsTheyAreAndRepeatsDropped) {
  Tass_track t(Lib());
  // The code page is set so that the last line of this test can show that a dialogue line passes
  // by the conversion.
  t.prepare_srt(1251);
  t.process_extradata(kHeader, static_cast<int>(std::strlen(kHeader)));
  for (const char* d : kDialogues) t.process_data(d);
  t.process_data(kDialogues[0]);
  t.process_data(std::string(kDialogues[1]) + " \r");  // the same event as libass stores it
  t.process_data("");
  // Latin-1 bytes in a dialogue line are not converted (only plain text is).
  t.process_data("Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,caf\xe9");
  ASSERT_EQ(t.track()->n_events, 4);
  EXPECT_EQ(std::string(t.track()->events[0].Text), "Hello {\\fnDejaVu Serif}world, again");
  EXPECT_EQ(std::string(t.track()->events[3].Text), "caf\xe9");
}

TEST(AssTrack, DefaultStyleOfAPlainTextTrackAndStyleLines) {
  // The expected sizes come to 0.04, 0.052 and 0.06 times the PlayResX of 1024. The autoscale mode
  // is set before prepare_srt, so the style read back was made under it.
  for (auto [autoscale, size] : {std::pair{1, "40.96"}, {2, "53.248"}, {4, "61.44"}}) {
    Tass_track t(Lib());
    t.Setsubtitle_autoscale(autoscale);
    t.prepare_srt(0);
    TStringList lines;
    // Index -1 asks for the script-wide values and the result is the number of styles, so n - 1
    // below is the last style. The check for at least one style keeps that index from becoming -1
    // again.
    const int n = t.get_styles(lines, -1);
    EXPECT_EQ(lines.Values("PlayResX"), "1024");
    EXPECT_EQ(lines.Values("Timer"), "100");
    ASSERT_GE(n, 1);
    TStringList last;
    t.get_styles(last, n - 1);
    EXPECT_EQ(last[0], "[Default]");
    EXPECT_EQ(last.Values("FontName"), "Tahoma");
    EXPECT_EQ(last.Values("FontSize"), size);
    // libass keeps colours as red, green, blue and inverted alpha, so a last byte of 00 is opaque
    // and 80 is about half transparent.
    EXPECT_EQ(last.Values("PrimaryColour"), "$FFFFFF00");
    EXPECT_EQ(last.Values("BackColour"), "$80808080");
    EXPECT_EQ(last.Values("Outline"), "3");
  }
}

TEST(AssTrack, NothingOutsideAnEventsTimeAndAnUnchangedFrameIsNotRepainted) {
  Renderer r(640, 360);
  Tass_track t(Lib());
  t.prepare_srt(0);
  t.process_text("Shown", 1000, 1000);
  TRect rect;
  // Starting from true shows that a render without a picture writes false, instead of leaving the
  // flag alone.
  bool changed = true;
  // The event runs from 1.0 up to but not including 2.0 seconds: 0.999 and 2.0 draw nothing, while
  // 1.0 does.
  for (double at : {0.0, 0.999, 2.0, 3.5}) {
    EXPECT_EQ(t.render_zel(changed, &r.r, rect, at), nullptr) << at;
    EXPECT_FALSE(changed);
  }
  const TZelPicture* a = t.render_zel(changed, &r.r, rect, 1.0);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(rect.IsEmpty());
  // The pixels are copied because the next render returns the same picture object. Comparing that
  // object with itself would not reveal a repaint.
  const std::vector<uint8_t> first(a->picture()->data[0],
                                   a->picture()->data[0] + a->picture()->linesize[0] * a->height());
  const TZelPicture* b = t.render_zel(changed, &r.r, rect, 1.5);
  EXPECT_EQ(b, a);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), b->picture()->data[0]));
  EXPECT_EQ(t.render_zel(changed, nullptr, rect, 1.5), nullptr) << "no renderer, no picture";
}

// White at coverage 128 over an opaque black outline gives colour 128 and alpha 128 + 255 * 127 /
// 255 = 255. Such grey but opaque pixels are what the second counter looks for. One colour byte is
// enough for that, since white text over black has equal channels.
TEST(AssTrack, EdgesBlendOverSoTheOutlineStaysOpaqueUnderAntialiasedText) {
  Renderer r(640, 360);
  Tass_track t(Lib());
  t.prepare_srt(0);
  t.process_text("Opaque outline", 0, 5000);
  TRect rect;
  bool changed;
  const TZelPicture* p = t.render_zel(changed, &r.r, rect, 1);
  ASSERT_NE(p, nullptr);
  // Premultiplied: no colour byte exceeds its alpha. Wherever the opaque outline covers a pixel
  // fully, the pixel stays opaque whatever the glyph's antialiased edge adds.
  int opaque = 0, partial = 0;
  for (int y = 0; y < p->height(); ++y)
    for (int x = 0; x < p->width(); ++x) {
      const uint8_t* s = p->picture()->data[0] + y * p->picture()->linesize[0] + x * 4;
      ASSERT_LE(std::max({s[0], s[1], s[2]}), s[3]) << x << "," << y;
      if (s[3] == 255) ++opaque;
      if (s[3] == 255 && s[0] > 0 && s[0] < 255) ++partial;  // grey: white edge over black outline
    }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(partial, 10) << "antialiased text edges over the outline keep alpha 255";
}

TEST(AssTrack, AnOverrideShowsAtTheNextRender) {
  Renderer r(640, 360);
  Tass_track t(Lib());
  t.prepare_srt(0);
  t.process_text("Colour", 0, 5000);
  TRect rect;
  bool changed;
  ASSERT_NE(t.render_zel(changed, &r.r, rect, 1), nullptr);
  TStringList overrides;
  overrides.Add("Default.PrimaryColour=&H000000FF");  // red, as ASS writes BGR
  overrides.Add("Default.Outline=0");
  t.apply_overrides(&overrides);
  // The time moves by only 40 ms within the same event, so the reported change comes from the
  // override and not from other text.
  const TZelPicture* p = t.render_zel(changed, &r.r, rect, 1.04);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(changed);
  int red = 0, other = 0;
  for (int y = 0; y < p->height(); ++y)
    for (int x = 0; x < p->width(); ++x) {
      const uint8_t* s = p->picture()->data[0] + y * p->picture()->linesize[0] + x * 4;
      // In premultiplied form an antialiased red edge has red equal to alpha, for example 0, 0,
      // 100, 100. The test below therefore accepts soft edges as well as solid red.
      if (s[3] == 0) continue;
      (s[2] == s[3] && s[0] == 0 && s[1] == 0 ? red : other)++;
    }
  EXPECT_GT(red, 50);
  EXPECT_EQ(other, 0) << "no outline and only red";
  // The overrides sit in the shared library object, so without this reset later tests would draw
  // with them too.
  Lib().Setstyles_override(nullptr);
}

TEST(AssTrack, SubRipAndItsCp1251CopyShowTheSameText) {
  const std::string utf8 =
      WriteText("cyr.srt",
                "1\n00:00:01,000 --> 00:00:03,000\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, "
                "\xd0\xbc\xd0\xb8\xd1\x80\n");
  const std::string cp = TempRoot() + "/cyr-1251.srt";
  ASSERT_EQ(std::system(("iconv -f UTF-8 -t CP1251 '" + utf8 + "' > '" + cp + "'").c_str()), 0);
  // Returns what follows the timing line, still in the bytes of the file. Its trailing newline is
  // removed by process_text.
  auto text = [](const std::string& path) {
    const auto bytes = ReadAll(path);
    const std::string s(bytes.begin(), bytes.end());
    const size_t at = s.find('\n', s.find("-->"));
    return s.substr(at + 1);
  };
  ASSERT_NE(text(utf8), text(cp)) << "the copy holds other bytes";
  Renderer r(640, 360);
  std::vector<Frame> frames;
  std::vector<std::string> events;
  for (const std::string& path : {utf8, cp}) {
    Tass_track t(Lib());
    // Both tracks are told 1251, so the UTF-8 text has to be recognised as such and left alone,
    // while the other copy is converted.
    t.prepare_srt(1251);
    t.process_text(text(path), 1000, 2000);
    events.push_back(EventTexts(t).at(0));
    TRect rect;
    bool changed;
    const TZelPicture* p = t.render_zel(changed, &r.r, rect, 2);
    ASSERT_NE(p, nullptr);
    frames.push_back(OnBlack(p, rect, 640, 360));
  }
  EXPECT_EQ(events[0], "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80");
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(frames[0].rgb, frames[1].rgb);
}

// The surfaces start zeroed, which is black, so blending onto them must give the same colours as
// OnBlack does for the picture. Pre_renderD3D prepares the content and build_surface can then
// write it several times, here once as BGRA and once as YUV.
TEST(AssTrack, SurfaceBlendMatchesThePictureAndConvertsToYuv) {
  Renderer r(320, 180);
  Tass_track t(Lib());
  t.prepare_srt(0);
  // Large enough that the regular face has stems of solid white.
  t.process_text("{\\fs80}Surface", 0, 5000);
  TRect rect;
  bool changed;
  const TZelPicture* p = t.render_zel(changed, &r.r, rect, 1);
  ASSERT_NE(p, nullptr);
  const Frame pic = OnBlack(p, rect, 320, 180);

  ASSERT_TRUE(t.Pre_renderD3D(changed, &r.r, 1));
  std::vector<uint8_t> bgra(320 * 180 * 4, 0), yuva(320 * 180 * 4, 0);
  ASSERT_TRUE(t.build_surface(bgra.data(), 320 * 4, false));
  ASSERT_TRUE(t.build_surface(yuva.data(), 320 * 4, true));
  EXPECT_FALSE(t.build_surface(nullptr, 320 * 4, false));
  bool white = false;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint8_t* s = &bgra[(y * 320 + x) * 4];
      ASSERT_EQ(s[2], pic.At(x, y, 0));
      ASSERT_EQ(s[1], pic.At(x, y, 1));
      ASSERT_EQ(s[0], pic.At(x, y, 2));
      const uint8_t* v = &yuva[(y * 320 + x) * 4];
      if (s[0] == 255 && s[1] == 255 && s[2] == 255) {
        white = true;
        // Limited range would give 235 here. The chroma bytes of white are neutral, 128, with one
        // step allowed for rounding.
        EXPECT_EQ(v[2], 255) << "full-range Y of white";
        EXPECT_NEAR(v[0], 128, 1);
        EXPECT_NEAR(v[1], 128, 1);
      }
    }
  // Without a fully white pixel the YUV checks above would never have run.
  EXPECT_TRUE(white);
  // The event ends at five seconds, so nothing is prepared at nine, and build_surface then fails
  // instead of drawing the earlier text again.
  EXPECT_FALSE(t.Pre_renderD3D(changed, &r.r, 9));
  EXPECT_FALSE(t.build_surface(bgra.data(), 320 * 4, false));
}

TEST(AssTrack, MatchesFfmpegSubtitlesFilterOnBlack) {
  const std::string fonts = NewTempDir("ass-fonts");
  CopyFont("DejaVuSans.ttf", fonts);
  CopyFont("DejaVuSans-Bold.ttf", fonts);
  CopyFont("DejaVuSerif.ttf", fonts);
  std::string script = kHeader;
  for (const char* d : kDialogues) script += std::string(d) + "\n";
  const std::string ass = WriteText("compare.ass", script);
  const std::string out = TempRoot() + "/compare.rgb";
  // Frame 1 of a 1 fps black clip: t = 1 s.
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=640x360:r=1:d=3 -vf "
      "\"format=rgb24,subtitles=filename='" +
      ass + "':fontsdir='" + fonts + "',select=eq(n\\,1)\" -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + out +
      "'";
  // The clip is turned into rgb24 before the subtitles are drawn, so blending happens in RGB as in
  // the renderer here. The select filter comes after them and its comma is escaped, since a bare
  // one would end the filter.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Frame theirs{640, 360, ReadAll(out)};
  ASSERT_EQ(theirs.rgb.size(), 640u * 360 * 3);

  Renderer r(640, 360);
  r.r.Sethinting(ASS_HINTING_NONE);  // as the filter leaves it
  Tass_track t(Lib());
  t.process_extradata(kHeader, static_cast<int>(std::strlen(kHeader)));
  for (const char* d : kDialogues) t.process_data(d);
  TRect rect;
  bool changed;
  const TZelPicture* p = t.render_zel(changed, &r.r, rect, 1);
  ASSERT_NE(p, nullptr);
  const Frame ours = OnBlack(p, rect, 640, 360);

  const TRect a = TextBox(ours), b = TextBox(theirs);
  EXPECT_NEAR(a.Left, b.Left, 1);
  EXPECT_NEAR(a.Top, b.Top, 1);
  EXPECT_NEAR(a.Right, b.Right, 1);
  EXPECT_NEAR(a.Bottom, b.Bottom, 1);
  double sum = 0;
  long n = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      int d = 0, lit = 0;
      for (int c = 0; c < 3; ++c) {
        d += std::abs(ours.At(x, y, c) - theirs.At(x, y, c));
        lit += ours.At(x, y, c) + theirs.At(x, y, c);
      }
      // Pixels black in both frames are left out, otherwise the large empty background would pull
      // the mean towards zero. A pixel that differs by 6 in each channel adds 18 / 3 = 6.
      if (lit == 0) continue;
      sum += d / 3.0;
      ++n;
    }
  // This also keeps the divisions by n below from dividing by zero.
  ASSERT_GT(n, 2000) << "both styles and the serif run drew text";
  std::printf("text box ours %d,%d-%d,%d ffmpeg %d,%d-%d,%d; %ld text pixels, mean difference %.3f\n", a.Left,
              a.Top, a.Right, a.Bottom, b.Left, b.Top, b.Right, b.Bottom, n, sum / n);
  EXPECT_LT(sum / n, 8.0) << "mean difference over text pixels";
  // The yellow sign of the second style lies at its \pos, top left.
  EXPECT_LT(a.Top, 60);
  EXPECT_LT(a.Left, 60);
}

TEST(AssTrack, EventsFontsRendersAndOverridesOnThreeThreads) {
  Renderer r(320, 180);
  Tass_track t(Lib());
  t.prepare_srt(0);
  // The font bytes are declared outside the threads and outlive them, so they stay valid while
  // renders use the attached font.
  const auto mono = ReadAll(kDejaVuDir + "/DejaVuSansMono.ttf");
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    for (int i = 0; i < 60; ++i) {
      t.process_text("line " + std::to_string(i), i * 100, 150);
      t.process_data("Dialogue: 0,0:00:0" + std::to_string(i % 6) +
                     ".00,0:00:09.00,Default,{\\fnDejaVu Sans Mono}mono");
      if (i == 20) Lib().add_memory_font("attached-mono.ttf", mono.data(), mono.size());
    }
  });
  std::thread ui([&] {
    for (int i = 0; i < 30; ++i) {
      TStringList o;
      o.Add("Default.Outline=" + std::to_string(i % 3));
      t.apply_overrides(&o);
    }
  });
  int shown = 0;
  std::thread pulse([&] {
    // Runs at least 60 renders and goes on until stop is set, so rendering overlaps the other two
    // threads to their end. The times cycle from 0 to 5.9 seconds.
    for (int i = 0; i < 60 || !stop; ++i) {
      TRect rect;
      bool changed;
      if (t.render_zel(changed, &r.r, rect, (i % 60) * 0.1)) ++shown;
    }
  });
  decoder.join();
  ui.join();
  // Must come after the first two joins and before the third, because the render loop does not end
  // until it sees the flag. The plain counter shown is read only after that last join.
  stop = true;
  pulse.join();
  Lib().Setstyles_override(nullptr);
  EXPECT_EQ(t.track()->n_events, 66) << "60 lines, 6 distinct dialogue lines";
  // How many of the concurrent renders came after the first event depends on scheduling; once
  // every thread is done, the track must draw what was added.
  TRect rect;
  bool changed;
  EXPECT_TRUE(t.render_zel(changed, &r.r, rect, 5.5)) << "after " << shown << " concurrent renders that drew";
}

}  // namespace
}  // namespace zel
