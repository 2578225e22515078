#pragma once
// Colours of the UI components: one integer in 0x00BBGGRR order for plain colours, system
// colours as 0xFF000000 + an index that the platform palette answers, and clNone. ToQColor is
// the one place where such a colour becomes a QColor. User-interface thread only (the
// palette belongs to the application).

#include <QColor>
#include <cstdint>

namespace zel {

using TColor = int32_t;

constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clGray = 0x808080;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clOlive = 0x008080;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clFuchsia = 0xFF00FF;

// System colours, resolved through the application's palette.
constexpr TColor kSystemColorBase = static_cast<TColor>(0xFF000000u);
constexpr TColor clActiveCaption = kSystemColorBase | 2;
constexpr TColor clInactiveCaption = kSystemColorBase | 3;
constexpr TColor clWindow = kSystemColorBase | 5;
constexpr TColor clWindowText = kSystemColorBase | 8;
constexpr TColor clHighlight = kSystemColorBase | 13;
constexpr TColor clHighlightText = kSystemColorBase | 14;
constexpr TColor clBtnFace = kSystemColorBase | 15;
constexpr TColor clBtnShadow = kSystemColorBase | 16;
constexpr TColor clBtnText = kSystemColorBase | 18;
constexpr TColor cl3DDkShadow = kSystemColorBase | 21;
constexpr TColor clInfoText = kSystemColorBase | 23;
constexpr TColor clInfoBk = kSystemColorBase | 24;

constexpr bool IsSystemColor(TColor c) {
  return (static_cast<uint32_t>(c) & 0xFF000000u) == 0xFF000000u;
}

// The colour as Qt draws it: system colours from the application palette, clNone and
// clDefault transparent.
QColor ToQColor(TColor c);
// A plain colour from a QColor (alpha dropped).
TColor FromQColor(const QColor& c);
// System colours resolved through the palette to their plain value; plain colours unchanged.
// (Named apart from the picture library's ColorToRGB, which resolves through a fixed table:
// the player links both.)
TColor PaletteColorToRGB(TColor c);

// Hue, luminance and saturation on the 0..240 scale of the Windows colour dialogs.
struct THLSColor {
  int H = 0;
  int L = 0;
  int S = 0;
};
THLSColor ColorRGBToHLS(TColor rgb);
TColor ColorHLSToRGB(const THLSColor& hls);
// The colour with its luminance moved by n on the 0..240 scale (clamped); system colours are
// resolved first. The scale flag is kept for callers written against the three-argument form;
// it changes nothing.
TColor ColorAdjustLuma(TColor c, int n, bool scale = true);

}  // namespace zel
