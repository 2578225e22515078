/*
 * Maps colours to the index of the nearest palette entry, with tables that remember earlier
 * answers. Reset empties the tables and must follow each change of the palette, since the
 * remembered indexes refer to it. Lookup and LookupRGBA fill empty slots on demand by a linear
 * search, one on plain channels and the other on premultiplied ones, which is why they need
 * separate tables.
 */
#include "picture/fast_color_lookup.h"

#include <algorithm>

#include "picture/quantizer.h"

namespace zel {

namespace {

inline int Key(uint8_t r, uint8_t g, uint8_t b) {
  // 16-bit bucket number: white gives 31 << 11 | 63 << 5 | 31 = 65535, the last slot of the
  // tables.
  return ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3);
}

}  // namespace

TFastColorLookup::TFastColorLookup(const TQuantizer& Quantizer) {
  // At most 256 entries, so that an index fits the uint8_t the lookups return.
  const int n = std::clamp(Quantizer.nb_colors(), 0, 256);
  std::vector<TBGRA> colours(static_cast<size_t>(std::max(n, Quantizer.GetColors(nullptr))));
  Quantizer.GetColors(colours.data());
  colours.resize(static_cast<size_t>(n));
  FPaletteEntries = std::move(colours);
  FColorcount = n;
  Reset();
}

TFastColorLookup::TFastColorLookup(const TBGRA* Palette, int nb_colors) {
  FColorcount = std::clamp(nb_colors, 0, 256);
  if (Palette) FPaletteEntries.assign(Palette, Palette + FColorcount);
  FPaletteEntries.resize(static_cast<size_t>(FColorcount));
  Reset();
}

void TFastColorLookup::SetColorCount(int count) {
  FColorcount = std::clamp(count, 0, 256);
  FPaletteEntries.resize(static_cast<size_t>(FColorcount));
  Reset();
}

void TFastColorLookup::Reset() {
  FInverseLookup.assign(65536, -1);
  FOpaqueLookup.clear();
  FTransparent = -1;
  // Each entry claims its own bucket, the first of equal buckets wins.
  for (int i = 0; i < FColorcount; ++i) {
    const TBGRA& e = FPaletteEntries[i];
    int16_t& slot = FInverseLookup[Key(e.R, e.G, e.B)];
    // Entries with red 8 and red 15, other channels equal, both fall into red bucket 1, and a
    // lookup of either gives the first.
    if (slot < 0) slot = static_cast<int16_t>(i);
  }
}

int TFastColorLookup::Search(uint8_t r, uint8_t g, uint8_t b) const {
  int best = 0;
  int64_t bestd = INT64_MAX;
  for (int i = 0; i < FColorcount; ++i) {
    const TBGRA& e = FPaletteEntries[i];
    const int64_t dr = r - e.R, dg = g - e.G, db = b - e.B;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

int TFastColorLookup::SearchRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
  int best = 0;
  int64_t bestd = INT64_MAX;
  for (int i = 0; i < FColorcount; ++i) {
    const TBGRA& e = FPaletteEntries[i];
    // Premultiplied channels, scaled by 255.
    const int64_t dr = int64_t{r} * a - int64_t{e.R} * e.A, dg = int64_t{g} * a - int64_t{e.G} * e.A;
    // One step of alpha weighs 255, like one step of an opaque channel. A difference can reach
    // 65025, whose square no longer fits a 32-bit int.
    const int64_t db = int64_t{b} * a - int64_t{e.B} * e.A, da = (int64_t{a} - e.A) * 255;
    const int64_t d = dr * dr + dg * dg + db * db + da * da;
    if (d < bestd) {
      bestd = d;
      best = i;
    }
  }
  return best;
}

uint8_t TFastColorLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue) {
  if (FColorcount == 0) return 0;
  int16_t& slot = FInverseLookup[Key(Red, Green, Blue)];
  if (slot < 0) slot = static_cast<int16_t>(Search(Red, Green, Blue));
  return static_cast<uint8_t>(slot);
}

uint8_t TFastColorLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& out_R, uint8_t& out_G,
                                 uint8_t& out_B) {
  const uint8_t i = Lookup(Red, Green, Blue);
  // An empty palette leaves the three outputs as the caller set them.
  if (FColorcount > 0) {
    out_R = FPaletteEntries[i].R;
    out_G = FPaletteEntries[i].G;
    out_B = FPaletteEntries[i].B;
  }
  return i;
}

uint8_t TFastColorLookup::LookupRGBA(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t Alpha) {
  if (FColorcount == 0) return 0;
  if (Alpha == 0) {
    if (FTransparent < 0) FTransparent = SearchRGBA(0, 0, 0, 0);
    return static_cast<uint8_t>(FTransparent);
  }
  // Partly transparent colours are searched anew each time, as the bucket key has no alpha.
  if (Alpha < 255) return static_cast<uint8_t>(SearchRGBA(Red, Green, Blue, Alpha));
  if (FOpaqueLookup.empty()) FOpaqueLookup.assign(65536, -1);
  int16_t& slot = FOpaqueLookup[Key(Red, Green, Blue)];
  if (slot < 0) slot = static_cast<int16_t>(SearchRGBA(Red, Green, Blue, 255));
  return static_cast<uint8_t>(slot);
}

}  // namespace zel
