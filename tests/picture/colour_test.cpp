/*
 * Pins down how a 32-bit colour is read from and written to text, and how it converts between RGB
 * and YCrCb. The text tests pair fixed examples with seeded random round trips, so a written form
 * that the reader does not understand shows up as a changed value. The conversion tests run the
 * record's in-place methods and the free functions for full and studio range, partly against exact
 * values and partly against each other. Log output goes to a capturing target that has to be
 * registered before the call and removed before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "picture/bgra.h"
#include "picture/yuv_standard.h"

namespace zel {
namespace {

struct Capture : ILogTarget {
  std::vector<std::string> lines;
  void AddLog(TLog_Kind, const std::string& t) override { lines.push_back(t); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

TEST(ColourText, ReadsEveryForm) {
  struct Case {
    const char* text;
    uint32_t color32;
  };
  // Six hex digits give an opaque colour, eight carry alpha last: #FF000080 becomes 0x80FF0000. A
  // decimal number is taken as the whole 32-bit value, so 16711680 (0xFF0000) keeps alpha 0. Bad
  // hex digits in a text of the right length give opaque black, not 0.
  const Case cases[] = {
      {"#FF0000", 0xFFFF0000},      {"#FF000080", 0x80FF0000},
      {"#FF0000@80", 0x80FF0000},   {"$00FF00", 0xFF00FF00},
      {"0x0000FFff", 0xFF0000FF},   {"  Navy  ", 0xFF000080},
      {"navy", 0xFF000080},         {"16711680", 0x00FF0000},
      {"$FF00FF", 0xFFFF00FF},      {"0x123456", 0xFF123456},
      {"-1", 0xFFFFFFFF},           {"#GG0000", 0xFF000000},
      {"MediumPurple", 0xFF9370D8}, {"PaleVioletRed", 0xFFD87093},
      {"DarkOrange", 0xFFFF8C00},
  };
  for (const Case& c : cases) EXPECT_EQ(TBGRA::FromString(c.text).Color32, c.color32) << c.text;
}

TEST(ColourText, UnreadableTextGivesZeroAndOneDebugLine) {
  Capture log;
  SetProcessLog(&log);
  for (const char* bad : {"#12345", "blurple", "", "99999999999"}) {
    TBGRA c(0xFFFFFFFF);
    c.FromText(bad);
    EXPECT_EQ(c.Color32, 0u) << bad;
  }
  // Detached before the ASSERT, which returns on failure and would leave the process log pointing
  // at a dead local.
  ClearProcessLog(&log);
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(
      log.lines[0],
      "Invalid color string \"#12345\": Acceptable forms are #RRGGBB[AA] (#, 0x or $ prefix), one of the 147 "
      "predefined color names, \"random\" or an integer value");
}

TEST(ColourText, WritesNamesHexAndAlpha) {
  EXPECT_EQ(TBGRA(0xFF00FFFF).ToText(), "Aqua");
  EXPECT_EQ(TBGRA(0xFFFF00FF).ToText(), "Fuchsia");
  EXPECT_EQ(TBGRA(0xFFA9A9A9).ToText(), "DarkGray");
  EXPECT_EQ(TBGRA(0xFF123456).ToText(), "#123456");
  EXPECT_EQ(TBGRA(0x80123456).ToText(), "#123456@80");
  EXPECT_EQ(NamedColorCount(), 147);
  std::mt19937 gen(7);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds are opaque and even ones keep a random alpha, so both the plain and the @alpha
    // forms are read back.
    const TBGRA c(static_cast<uint32_t>(gen()) | (i % 2 ? 0xFF000000u : 0u));
    EXPECT_EQ(TBGRA::FromString(c.ToText()).Color32, c.Color32) << c.ToText();
  }
}

TEST(ColourText, AssColoursRoundTrip) {
  EXPECT_EQ(TBGRA(0xFFFFFFFF).ToAssColor(), "16777215");
  // ASS alpha is inverted and the number is signed: transparent white 0x00FFFFFF becomes
  // 0xFFFFFFFF, written as -1.
  EXPECT_EQ(TBGRA(0x00FFFFFF).ToAssColor(), "-1");
  TBGRA c;
  c.FromAssColor("16777215");
  EXPECT_EQ(c.Color32, 0xFFFFFFFFu);
  c.FromAssColor("-16777216");
  EXPECT_EQ(c.Color32, 0x00000000u);
  c.FromAssColor("$000000FF");  // red in ASS order
  EXPECT_EQ(c.Color32, 0xFFFF0000u);
  EXPECT_THROW(c.FromAssColor("white"), EConvertError);
  std::mt19937 gen(3);
  for (int i = 0; i < 5000; ++i) {
    const TBGRA v(static_cast<uint32_t>(gen()));
    TBGRA back;
    back.FromAssColor(v.ToAssColor());
    EXPECT_EQ(back.Color32, v.Color32);
  }
}

TEST(ColourRecord, YCrCbConversions) {
  TBGRA white(0xFFFFFFFF);
  white.Convert_to_YCrCb(true, false);
  EXPECT_EQ(white.Zero, 0);
  EXPECT_EQ(white.Y, 255);
  EXPECT_EQ(white.Cr, 128);
  EXPECT_EQ(white.Cb, 128);
  TBGRA studio(0xFFFFFFFF);
  studio.Convert_to_YCrCb(false, false);
  EXPECT_EQ(studio.Y, 235);

  TBGRA black;
  black.Zero = 0, black.Y = 10, black.Cr = 128, black.Cb = 128;  // below 16 counts as 16
  black.Convert_to_BGR(false, false);
  EXPECT_EQ(black.Color32 & 0xFFFFFF, 0u);

  uint8_t y, u, v;
  TBGRA blue(0xFF0000FF);
  blue.GetYUV(y, u, v, false);
  EXPECT_EQ(u, 239);

  // Each standard and range comes back close to where it started, so BT.709 is honoured on
  // the way back as well as on the way there.
  std::mt19937 gen(11);
  for (bool full : {false, true})
    for (bool hdtv : {false, true})
      for (int i = 0; i < 3000; ++i) {
        const TBGRA c(static_cast<uint32_t>(gen()) | 0xFF000000u);
        TBGRA t = c;
        t.Convert_to_YCrCb(full, hdtv);
        t.Convert_to_BGR(full, hdtv);
        // Rounding to 8 bits in both directions loses a little, more so in studio range, where
        // luma has only 220 levels.
        EXPECT_LE(std::abs(t.R - c.R), 4) << full << hdtv << " " << c.ToText();
        EXPECT_LE(std::abs(t.G - c.G), 4) << full << hdtv << " " << c.ToText();
        EXPECT_LE(std::abs(t.B - c.B), 4) << full << hdtv << " " << c.ToText();
      }

  // SetYUV and Convert_to_BGR use one coefficient set.
  for (int i = 0; i < 3000; ++i) {
    // Random triples include many that no RGB colour produces, so both paths must also agree on
    // clamping.
    const uint8_t Y = gen() & 0xFF, U = gen() & 0xFF, V = gen() & 0xFF;
    TBGRA a, b;
    a.SetYUV(Y, U, V, true);
    b.Zero = 0, b.Y = Y, b.Cr = V, b.Cb = U;
    b.Convert_to_BGR(true, false);
    EXPECT_EQ(a.Color32 & 0xFFFFFF, b.Color32 & 0xFFFFFF);
  }

  uint8_t triple[3] = {255, 255, 255};
  Convert_RGB_to_YCrCb(triple, false, false);
  // The in-place result has Y in the last byte, not the first.
  EXPECT_EQ(triple[0], 128);
  EXPECT_EQ(triple[1], 128);
  EXPECT_EQ(triple[2], 235);
}

TEST(SingleColour, ConvertsLikeTheStandardMatrices) {
  uint8_t r, g, b, y, u, v;
  YUVToRGB(16, 128, 128, r, g, b, false);
  EXPECT_EQ(r + g + b, 0);
  YUVToRGB(235, 128, 128, r, g, b, false);
  EXPECT_EQ(r, 255);
  RGBToYUV(255, 255, 255, y, u, v, true);
  EXPECT_EQ((std::array<int, 3>{y, u, v}), (std::array<int, 3>{255, 131, 130}));
  RGBToYUV(255, 255, 255, y, u, v, false);
  EXPECT_EQ((std::array<int, 3>{y, u, v}), (std::array<int, 3>{235, 130, 131}));
  RGBToYUV(255, 0, 0, y, u, v, true);
  EXPECT_EQ((std::array<int, 3>{y, u, v}), (std::array<int, 3>{76, 86, 255}));
  uint8_t cy, cu, cv;
  // Red sits in the low byte here, so 0x0000FF must match RGBToYUV(255, 0, 0) above.
  ColorToYUV(0x0000FF, cy, cu, cv, true);
  EXPECT_EQ((std::array<int, 3>{cy, cu, cv}), (std::array<int, 3>{76, 86, 255}));
}

}  // namespace
}  // namespace zel
