/*
 * Converts between TColor, QColor and an integer hue, luminance and saturation form. System
 * colours are first resolved through the application palette, so the arithmetic works on plain
 * red, green and blue values. Lightening or darkening goes to HLS, moves the luminance and comes
 * back, with rounding in integers on the way.
 */
#include "widgets/zel_color.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>

namespace zel {

namespace {

constexpr int kHLSMax = 240;
constexpr int kRGBMax = 255;

struct TSystemRole {
  int index;
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// Which palette entry stands for which system colour.
constexpr TSystemRole kSystemRoles[] = {
    {2, QPalette::Active, QPalette::Highlight},    {3, QPalette::Inactive, QPalette::Mid},
    {5, QPalette::Active, QPalette::Base},         {8, QPalette::Active, QPalette::WindowText},
    {13, QPalette::Active, QPalette::Highlight},   {14, QPalette::Active, QPalette::HighlightedText},
    {15, QPalette::Active, QPalette::Button},      {16, QPalette::Active, QPalette::Mid},
    {18, QPalette::Active, QPalette::ButtonText},  {21, QPalette::Active, QPalette::Shadow},
    {23, QPalette::Active, QPalette::ToolTipText}, {24, QPalette::Active, QPalette::ToolTipBase},
};

// Gives one channel between n1 (low) and n2 (high): rising up to hue 40, high up to 120, falling
// up to 160, low beyond. The hue is wrapped only once, which is enough for a hue of 0..240 shifted
// by a third either way.
int HueToRGB(int n1, int n2, int hue) {
  if (hue < 0) hue += kHLSMax;
  if (hue > kHLSMax) hue -= kHLSMax;
  if (hue < kHLSMax / 6) return n1 + ((n2 - n1) * hue + kHLSMax / 12) / (kHLSMax / 6);
  if (hue < kHLSMax / 2) return n2;
  if (hue < kHLSMax * 2 / 3) return n1 + ((n2 - n1) * (kHLSMax * 2 / 3 - hue) + kHLSMax / 12) / (kHLSMax / 6);
  return n1;
}

}  // namespace

QColor ToQColor(TColor c) {
  // Tested first because neither value counts as a system colour: masked to 24 bits, clNone would
  // come out white and clDefault black.
  if (c == clNone || c == clDefault) return QColor(Qt::transparent);
  const TColor rgb = PaletteColorToRGB(c);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

TColor FromQColor(const QColor& c) {
  return RGBColor(c.red(), c.green(), c.blue());
}

// An index without an entry in kSystemRoles falls back to the window background.
TColor PaletteColorToRGB(TColor c) {
  if (!IsSystemColor(c)) return c & 0xFFFFFF;
  const int index = c & 0xFF;
  const QPalette palette = QApplication::palette();
  for (const TSystemRole& r : kSystemRoles)
    if (r.index == index) return FromQColor(palette.color(r.group, r.role));
  return FromQColor(palette.color(QPalette::Active, QPalette::Window));
}

THLSColor ColorRGBToHLS(TColor c) {
  const TColor rgb = PaletteColorToRGB(c);
  const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  const int cMax = std::max({r, g, b}), cMin = std::min({r, g, b});
  THLSColor out;
  out.L = ((cMax + cMin) * kHLSMax + kRGBMax) / (2 * kRGBMax);
  if (cMax == cMin) {
    out.S = 0;
    out.H = 160;  // undefined hue, as the Windows dialogs report it
    return out;
  }
  // Not zero here, as greys have returned already, so the divisions below are defined.
  const int delta = cMax - cMin;
  if (out.L <= kHLSMax / 2)
    out.S = (delta * kHLSMax + (cMax + cMin) / 2) / (cMax + cMin);
  else
    out.S = (delta * kHLSMax + (2 * kRGBMax - cMax - cMin) / 2) / (2 * kRGBMax - cMax - cMin);
  const int rDelta = ((cMax - r) * (kHLSMax / 6) + delta / 2) / delta;
  const int gDelta = ((cMax - g) * (kHLSMax / 6) + delta / 2) / delta;
  const int bDelta = ((cMax - b) * (kHLSMax / 6) + delta / 2) / delta;
  if (r == cMax)
    out.H = bDelta - gDelta;
  else if (g == cMax)
    out.H = kHLSMax / 3 + rDelta - bDelta;
  else
    out.H = 2 * kHLSMax / 3 + gDelta - rDelta;
  // Reds that lean to blue come out negative: for 255, 0, 128 the hue is 20 - 40 = -20, which
  // wraps to 220.
  if (out.H < 0) out.H += kHLSMax;
  if (out.H > kHLSMax) out.H -= kHLSMax;
  return out;
}

// Pure red, H 0, L 120, S 240, gives m2 = 240 and m1 = 0, and the three channels come out as 255,
// 0 and 0.
TColor ColorHLSToRGB(const THLSColor& hls) {
  const int l = std::clamp(hls.L, 0, kHLSMax), s = std::clamp(hls.S, 0, kHLSMax);
  if (s == 0) {
    const int v = (l * kRGBMax) / kHLSMax;
    return RGBColor(v, v, v);
  }
  const int m2 = l <= kHLSMax / 2 ? (l * (kHLSMax + s) + kHLSMax / 2) / kHLSMax
                                  : l + s - (l * s + kHLSMax / 2) / kHLSMax;
  const int m1 = 2 * l - m2;
  auto channel = [&](int hue) {
    return std::clamp((HueToRGB(m1, m2, hue) * kRGBMax + kHLSMax / 2) / kHLSMax, 0, kRGBMax);
  };
  return RGBColor(channel(hls.H + kHLSMax / 3), channel(hls.H), channel(hls.H - kHLSMax / 3));
}

TColor ColorAdjustLuma(TColor c, int n, bool /*scale*/) {
  // Skips the trip through HLS, whose rounding could change the colour slightly.
  if (n == 0) return PaletteColorToRGB(c);
  THLSColor hls = ColorRGBToHLS(c);
  hls.L = std::clamp(hls.L + n, 0, kHLSMax);
  return ColorHLSToRGB(hls);
}

}  // namespace zel
