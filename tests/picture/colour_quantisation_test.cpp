#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/fast_color_lookup.h"
#include "picture/quad_color_quantizer.h"
#include "picture/quantizer.h"
#include "rgb_fixtures.h"

namespace zel {
namespace {

using test::BgraPicture;
using test::ConvertTo;

TBGRA Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  TBGRA c;
  c.Set_RGBA(r, g, b, a);
  return c;
}

// Largest difference of premultiplied channels (what a viewer sees over any background).
int SeenDifference(TBGRA a, TBGRA b) {
  auto pre = [](int v, int alpha) { return v * alpha / 255; };
  return std::max({std::abs(pre(a.R, a.A) - pre(b.R, b.A)), std::abs(pre(a.G, a.A) - pre(b.G, b.A)),
                   std::abs(pre(a.B, a.A) - pre(b.B, b.A)), std::abs(a.A - b.A)});
}

// Subtitle text as a renderer draws it: white letters with a black outline and a half
// transparent rim, on a transparent background whose colour bytes are left over from
// something else.
std::vector<uint32_t> SubtitleText(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0x00FF00FFu);
  auto stroke = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0 - 3; y <= y1 + 3; ++y)
      for (int x = x0 - 3; x <= x1 + 3; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const int d = std::max({x0 - x, x - x1, y0 - y, y - y1, 0});
        uint32_t& p = px[static_cast<size_t>(y) * w + x];
        const uint32_t c = d == 0 ? 0xFFFFFFFFu : d <= 2 ? 0xFF000000u : 0x80000000u;
        // Never paint a rim over an outline or an outline over a letter.
        const auto rank = [](uint32_t v) {
          return v == 0xFFFFFFFFu ? 3 : v == 0xFF000000u ? 2 : v == 0x80000000u ? 1 : 0;
        };
        if (rank(c) > rank(p)) p = c;
      }
  };
  // A few letters of vertical and horizontal strokes.
  for (int i = 0; i < 8; ++i) {
    const int x = 8 + 22 * i;
    stroke(x, 8, x + 2, 31);
    stroke(x, 8, x + 12, 10);
    if (i % 2) stroke(x + 10, 8, x + 12, 31);
    if (i % 3) stroke(x, 20, x + 10, 22);
  }
  return px;
}

// Four-colour subtitles through the registry (neural quantiser of 4 colours): the palette
// holds the text's fill, outline and background, and nearly every pixel takes the palette
// colour nearest to it, so the text stays readable.
TEST(ColourQuantisation, FourColourSubtitleTextStaysReadable) {
  const int w = 190, h = 40;
  std::vector<uint32_t> text = SubtitleText(w, h);
  // A soft shadow under the first letters: alpha levels no palette of four holds.
  for (int y = 34; y < 38; ++y)
    for (int x = 4; x < 60; ++x) text[static_cast<size_t>(y) * w + x] = uint32_t(40 + 40 * (y - 34)) << 24;
  const TZelPictureBase src = BgraPicture(text, w, h);
  const TZelPictureBase pal2 = ConvertTo(src, PFMT_PAL2);
  ASSERT_FALSE(pal2.is_empty());
  std::vector<TBGRA> palette(4);
  std::memcpy(palette.data(), pal2.data[1], 16);
  auto nearest = [&](TBGRA c) {
    int best = 0;
    for (int i = 1; i < 4; ++i)
      if (SeenDifference(palette[i], c) < SeenDifference(palette[best], c)) best = i;
    return palette[best];
  };
  for (uint32_t c : {0xFFFFFFFFu, 0xFF000000u, 0x80000000u, 0x00FF00FFu})
    EXPECT_LE(SeenDifference(nearest(TBGRA(c)), TBGRA(c)), 8) << "no entry for " << std::hex << c;

  const TZelPictureBase back = ConvertTo(pal2, PFMT_BGRA32);
  int good = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TBGRA got;
      std::memcpy(&got, back.data[0] + y * back.linesize[0] + 4 * x, 4);
      good += SeenDifference(got, nearest(TBGRA(text[static_cast<size_t>(y) * w + x]))) <= 2 ? 1 : 0;
    }
  EXPECT_GE(good, w * h * 99 / 100) << good << " of " << w * h;

  // The fixed four-colour palette with the text's colours maps every pixel to its own entry,
  // the transparent background included, wherever that entry sits.
  TQuadColorQuantizer quad;
  quad.set_color(Rgba(255, 255, 255, 255), 0);
  quad.set_color(Rgba(0, 0, 0, 255), 1);
  quad.set_color(Rgba(0, 0, 0, 128), 2);
  quad.set_color(Rgba(0, 0, 0, 0), 3);
  TBGRA entries[4];
  ASSERT_EQ(quad.GetColors(entries), 4);
  int wrong = 0;
  for (uint32_t p : SubtitleText(w, h))
    wrong += SeenDifference(entries[quad.index_of(TBGRA(p))], TBGRA(p)) > 1;
  EXPECT_EQ(wrong, 0);
}

TEST(ColourQuantisation, QuadQuantiserDefaults) {
  TQuadColorQuantizer quad;
  TBGRA e[4];
  quad.GetColors(e);
  EXPECT_EQ(e[1], Rgba(85, 85, 85, 85));
  EXPECT_EQ(quad.index_of(Rgba(200, 10, 10, 0)), 0);
  EXPECT_EQ(quad.index_of(e[2]), 2);
  EXPECT_EQ(quad.index_of(Rgba(250, 250, 250, 255)), 3);
  quad.set_color(Rgba(1, 2, 3, 255), 6);  // index mod 4
  quad.GetColors(e);
  EXPECT_EQ(e[2], Rgba(1, 2, 3, 255));
}

TEST(ColourQuantisation, OctreeKeepsAtMostItsColours) {
  TOctreeQuantizer q(256);
  for (int i = 0; i < 300; ++i)
    q.ProcessPixel(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), 255);
  EXPECT_LE(q.nb_colors(), 256);
  std::vector<TBGRA> colours(256);
  EXPECT_EQ(q.GetColors(colours.data()), q.nb_colors());
  EXPECT_EQ(q.GetColors(nullptr), q.nb_colors());

  // Transparent pixels and opaque black never share an entry.
  TOctreeQuantizer t(4);
  for (int i = 0; i < 100; ++i) {
    t.ProcessPixel(0, 0, 0, 0);
    t.ProcessPixel(0, 0, 0, 255);
    t.ProcessPixel(255, 255, 255, 255);
    t.ProcessPixel(static_cast<uint8_t>(i), 0, 0, 0);  // transparent, whatever its colour bytes
  }
  std::vector<TBGRA> four(4);
  const int n = t.GetColors(four.data());
  four.resize(n);
  EXPECT_NE(std::find(four.begin(), four.end(), Rgba(0, 0, 0, 0)), four.end());
  EXPECT_NE(std::find(four.begin(), four.end(), Rgba(0, 0, 0, 255)), four.end());
  EXPECT_NE(std::find(four.begin(), four.end(), Rgba(255, 255, 255, 255)), four.end());
}

TEST(ColourQuantisation, SettingsAreBounded) {
  EXPECT_EQ(TOctreeQuantizer(1000).max_colors(), 256);
  EXPECT_EQ(TNeuronalQuantizer(0).max_colors(), 1);
  TNeuronalQuantizer n(16);
  n.set_gamma(5);
  EXPECT_EQ(n.gamma(), 2.5);
  n.set_gamma(0);
  EXPECT_EQ(n.gamma(), 0.1);
  n.set_sampling_factor(0);
  EXPECT_EQ(n.sampling_factor(), 1);
  n.set_sampling_factor(99);
  EXPECT_EQ(n.sampling_factor(), 30);
}

// The neural quantiser samples pixels, never the bytes after the end of a line.
TEST(ColourQuantisation, NeuralQuantiserNeverSamplesPadding) {
  const int w = 50, h = 40, stride = 4 * w + 400;
  std::vector<uint8_t> memory(static_cast<size_t>(stride) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride / 4; ++x) {
      const uint32_t c = x < w ? 0xFF2040C0u : 0xFFFF0000u;  // blue picture, red padding
      std::memcpy(&memory[static_cast<size_t>(y) * stride + 4 * x], &c, 4);
    }
  TZelPictureBase pic;
  uint8_t* planes[4] = {memory.data(), nullptr, nullptr, nullptr};
  const int linesize[4] = {stride, 0, 0, 0};
  pic.MapAvPicture(planes, linesize, w, h, PFMT_BGRA32);
  for (int colours : {4, 16}) {
    TNeuronalQuantizer q(colours);
    q.set_sampling_factor(1);
    q.ProcessPicture(pic);
    std::vector<TBGRA> p(static_cast<size_t>(colours));
    ASSERT_EQ(q.GetColors(p.data()), colours);
    // The winner sits on the picture's colour; nothing was pulled toward red.
    EXPECT_NE(std::find(p.begin(), p.end(), Rgba(0x20, 0x40, 0xC0, 255)), p.end()) << colours;
    for (const TBGRA& c : p) EXPECT_LE(c.R, c.B) << colours;
  }
}

TEST(ColourQuantisation, FastLookupFindsPaletteColours) {
  const TBGRA palette[] = {Rgba(10, 20, 30, 255), Rgba(200, 100, 50, 255), Rgba(10, 20, 30, 255),
                           Rgba(0, 0, 0, 0), Rgba(250, 250, 250, 255)};
  TFastColorLookup lookup(palette, 5);
  EXPECT_EQ(lookup.ColorCount(), 5);
  EXPECT_EQ(lookup.Lookup(10, 20, 30), 0);  // the first of two equal entries
  EXPECT_EQ(lookup.Lookup(200, 100, 50), 1);
  EXPECT_EQ(lookup.Lookup(240, 245, 255), 4);
  uint8_t r = 0, g = 0, b = 0;
  EXPECT_EQ(lookup.Lookup(199, 99, 49, r, g, b), 1);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 100);
  EXPECT_EQ(b, 50);
  // With alpha: any transparent colour finds the transparent entry, opaque black does not.
  EXPECT_EQ(lookup.LookupRGBA(250, 250, 250, 0), 3);
  EXPECT_EQ(lookup.LookupRGBA(0, 0, 0, 255), 0);
  EXPECT_EQ(lookup.LookupRGBA(250, 250, 250, 255), 4);

  // Built from a quantiser: its palette.
  TOctreeQuantizer q(8);
  q.ProcessPixel(1, 2, 3, 255);
  q.ProcessPixel(200, 201, 202, 255);
  TFastColorLookup from(q);
  EXPECT_EQ(from.ColorCount(), 2);
  EXPECT_EQ(from.Palette()[from.Lookup(200, 201, 202)], Rgba(200, 201, 202, 255));
}

}  // namespace
}  // namespace zel
