/*
 * Checks the colour helpers: RGB to hue, lightness and saturation and back, the shift of
 * lightness, and the exchange with QColor and the palette.
 */
#include "widgets/zel_color.h"

#include <gtest/gtest.h>

#include <QPalette>

#include "widgets_test_app.h"

namespace zel {
namespace {

TEST(ZelColor, HLSConversionsOnThe240Scale) {
  const struct {
    TColor rgb;
    THLSColor hls;
  } cases[] = {
      {RGBColor(255, 0, 0), {0, 120, 240}},
      {RGBColor(0, 255, 0), {80, 120, 240}},
      {RGBColor(0, 0, 255), {160, 120, 240}},
      {clWhite, {160, 240, 0}},
      {clBlack, {160, 0, 0}},
      {RGBColor(127, 127, 127), {160, 120, 0}},
  };
  // Both directions must match exactly. For the grey, lightness 120 of 240 is 127.5 of 255, which
  // has to come back as 127.
  for (const auto& c : cases) {
    const THLSColor hls = ColorRGBToHLS(c.rgb);
    EXPECT_EQ(hls.H, c.hls.H) << std::hex << c.rgb;
    EXPECT_EQ(hls.L, c.hls.L) << std::hex << c.rgb;
    EXPECT_EQ(hls.S, c.hls.S) << std::hex << c.rgb;
    EXPECT_EQ(ColorHLSToRGB(c.hls), c.rgb) << std::hex << c.rgb;
  }
}

TEST(ZelColor, AdjustLumaMovesLuminanceAndKeepsHue) {
  EXPECT_EQ(ColorAdjustLuma(clBlack, 120), RGBColor(127, 127, 127));
  EXPECT_EQ(ColorAdjustLuma(clWhite, 50), clWhite);  // clamped at 240
  EXPECT_EQ(ColorAdjustLuma(clWhite, -240), clBlack);
  const TColor blue = 16628881;  // the seek bar's played colour
  const THLSColor before = ColorRGBToHLS(blue), after = ColorRGBToHLS(ColorAdjustLuma(blue, 35));
  EXPECT_EQ(after.L, std::min(240, before.L + 35));
  // The shifted colour is rounded to whole RGB channels before its hue is taken again, hence the
  // tolerance.
  EXPECT_NEAR(after.H, before.H, 2);
  EXPECT_EQ(ColorAdjustLuma(blue, 0), blue);
}

TEST(ZelColor, QColorsComeFromOnePlaceSystemColoursFromThePalette) {
  TestApp();
  EXPECT_EQ(ToQColor(RGBColor(0x12, 0x34, 0x56)), QColor(0x12, 0x34, 0x56));
  // 16628881 is 0xFDBC91, so the low byte 0x91 is red and the high byte 0xFD is blue.
  EXPECT_EQ(ToQColor(16628881), QColor(0x91, 0xBC, 0xFD));  // 0x00BBGGRR
  EXPECT_EQ(ToQColor(clNone).alpha(), 0);
  const QPalette pal = QApplication::palette();
  EXPECT_EQ(ToQColor(clBtnFace), pal.color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(ToQColor(clInfoBk), pal.color(QPalette::Active, QPalette::ToolTipBase));
  EXPECT_EQ(ToQColor(clWindowText), pal.color(QPalette::Active, QPalette::WindowText));
  // A QColor no longer knows which system colour it came from, so the way back gives the resolved
  // RGB value.
  EXPECT_EQ(FromQColor(ToQColor(clHighlight)), PaletteColorToRGB(clHighlight));
}

}  // namespace
}  // namespace zel
