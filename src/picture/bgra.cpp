/*
 * Converts four-byte colours between RGB, YCbCr and text. The YCbCr conversions use integer
 * coefficients with 8 fraction bits, chosen by range and by BT.601 or BT.709; Forward and Inverse
 * do the arithmetic for most of them, while GetYUV has its own formulas. Text is parsed as hex
 * digits, a random request, an integer or a colour name, in that order, and ToText writes forms
 * that FromText reads back. The state shared between calls is the sorted name list, read-only once
 * built, and a random generator behind a mutex.
 */
#include "picture/bgra.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"

namespace zel {

namespace {

// The value is 0xAARRGGBB with an alpha of FF. The name views a string literal, so copies of the
// record stay valid.
struct TNamedColor {
  std::string_view name;
  uint32_t value;
};

// The table need not be in order, since SortedNames sorts it. Several names may share a value, as
// Aqua and Cyan do; ToText then gives the one that sorts first.
constexpr TNamedColor kNamedColors[] = {
    {"AliceBlue", 0xFFF0F8FF},
    {"AntiqueWhite", 0xFFFAEBD7},
    {"Aqua", 0xFF00FFFF},
    {"Aquamarine", 0xFF7FFFD4},
    {"Azure", 0xFFF0FFFF},
    {"Beige", 0xFFF5F5DC},
    {"Bisque", 0xFFFFE4C4},
    {"Black", 0xFF000000},
    {"BlanchedAlmond", 0xFFFFEBCD},
    {"Blue", 0xFF0000FF},
    {"BlueViolet", 0xFF8A2BE2},
    {"Brown", 0xFFA52A2A},
    {"BurlyWood", 0xFFDEB887},
    {"CadetBlue", 0xFF5F9EA0},
    {"Chartreuse", 0xFF7FFF00},
    {"Chocolate", 0xFFD2691E},
    {"Coral", 0xFFFF7F50},
    {"CornflowerBlue", 0xFF6495ED},
    {"Cornsilk", 0xFFFFF8DC},
    {"Crimson", 0xFFDC143C},
    {"Cyan", 0xFF00FFFF},
    {"DarkBlue", 0xFF00008B},
    {"DarkCyan", 0xFF008B8B},
    {"DarkGoldenRod", 0xFFB8860B},
    {"DarkGray", 0xFFA9A9A9},
    {"DarkGrey", 0xFFA9A9A9},
    {"DarkGreen", 0xFF006400},
    {"DarkKhaki", 0xFFBDB76B},
    {"DarkMagenta", 0xFF8B008B},
    {"DarkOliveGreen", 0xFF556B2F},
    {"Darkorange", 0xFFFF8C00},
    {"DarkOrchid", 0xFF9932CC},
    {"DarkRed", 0xFF8B0000},
    {"DarkSalmon", 0xFFE9967A},
    {"DarkSeaGreen", 0xFF8FBC8F},
    {"DarkSlateBlue", 0xFF483D8B},
    {"DarkSlateGray", 0xFF2F4F4F},
    {"DarkSlateGrey", 0xFF2F4F4F},
    {"DarkTurquoise", 0xFF00CED1},
    {"DarkViolet", 0xFF9400D3},
    {"DeepPink", 0xFFFF1493},
    {"DeepSkyBlue", 0xFF00BFFF},
    {"DimGray", 0xFF696969},
    {"DimGrey", 0xFF696969},
    {"DodgerBlue", 0xFF1E90FF},
    {"FireBrick", 0xFFB22222},
    {"FloralWhite", 0xFFFFFAF0},
    {"ForestGreen", 0xFF228B22},
    {"Fuchsia", 0xFFFF00FF},
    {"Gainsboro", 0xFFDCDCDC},
    {"GhostWhite", 0xFFF8F8FF},
    {"Gold", 0xFFFFD700},
    {"GoldenRod", 0xFFDAA520},
    {"Gray", 0xFF808080},
    {"Grey", 0xFF808080},
    {"Green", 0xFF008000},
    {"GreenYellow", 0xFFADFF2F},
    {"HoneyDew", 0xFFF0FFF0},
    {"HotPink", 0xFFFF69B4},
    {"IndianRed", 0xFFCD5C5C},
    {"Indigo", 0xFF4B0082},
    {"Ivory", 0xFFFFFFF0},
    {"Khaki", 0xFFF0E68C},
    {"Lavender", 0xFFE6E6FA},
    {"LavenderBlush", 0xFFFFF0F5},
    {"LawnGreen", 0xFF7CFC00},
    {"LemonChiffon", 0xFFFFFACD},
    {"LightBlue", 0xFFADD8E6},
    {"LightCoral", 0xFFF08080},
    {"LightCyan", 0xFFE0FFFF},
    {"LightGoldenRodYellow", 0xFFFAFAD2},
    {"LightGray", 0xFFD3D3D3},
    {"LightGrey", 0xFFD3D3D3},
    {"LightGreen", 0xFF90EE90},
    {"LightPink", 0xFFFFB6C1},
    {"LightSalmon", 0xFFFFA07A},
    {"LightSeaGreen", 0xFF20B2AA},
    {"LightSkyBlue", 0xFF87CEFA},
    {"LightSlateGray", 0xFF778899},
    {"LightSlateGrey", 0xFF778899},
    {"LightSteelBlue", 0xFFB0C4DE},
    {"LightYellow", 0xFFFFFFE0},
    {"Lime", 0xFF00FF00},
    {"LimeGreen", 0xFF32CD32},
    {"Linen", 0xFFFAF0E6},
    {"Magenta", 0xFFFF00FF},
    {"Maroon", 0xFF800000},
    {"MediumAquaMarine", 0xFF66CDAA},
    {"MediumBlue", 0xFF0000CD},
    {"MediumOrchid", 0xFFBA55D3},
    {"MediumPurple", 0xFF9370D8},
    {"MediumSeaGreen", 0xFF3CB371},
    {"MediumSlateBlue", 0xFF7B68EE},
    {"MediumSpringGreen", 0xFF00FA9A},
    {"MediumTurquoise", 0xFF48D1CC},
    {"MediumVioletRed", 0xFFC71585},
    {"MidnightBlue", 0xFF191970},
    {"MintCream", 0xFFF5FFFA},
    {"MistyRose", 0xFFFFE4E1},
    {"Moccasin", 0xFFFFE4B5},
    {"NavajoWhite", 0xFFFFDEAD},
    {"Navy", 0xFF000080},
    {"OldLace", 0xFFFDF5E6},
    {"Olive", 0xFF808000},
    {"OliveDrab", 0xFF6B8E23},
    {"Orange", 0xFFFFA500},
    {"OrangeRed", 0xFFFF4500},
    {"Orchid", 0xFFDA70D6},
    {"PaleGoldenRod", 0xFFEEE8AA},
    {"PaleGreen", 0xFF98FB98},
    {"PaleTurquoise", 0xFFAFEEEE},
    {"PaleVioletRed", 0xFFD87093},
    {"PapayaWhip", 0xFFFFEFD5},
    {"PeachPuff", 0xFFFFDAB9},
    {"Peru", 0xFFCD853F},
    {"Pink", 0xFFFFC0CB},
    {"Plum", 0xFFDDA0DD},
    {"PowderBlue", 0xFFB0E0E6},
    {"Purple", 0xFF800080},
    {"Red", 0xFFFF0000},
    {"RosyBrown", 0xFFBC8F8F},
    {"RoyalBlue", 0xFF4169E1},
    {"SaddleBrown", 0xFF8B4513},
    {"Salmon", 0xFFFA8072},
    {"SandyBrown", 0xFFF4A460},
    {"SeaGreen", 0xFF2E8B57},
    {"SeaShell", 0xFFFFF5EE},
    {"Sienna", 0xFFA0522D},
    {"Silver", 0xFFC0C0C0},
    {"SkyBlue", 0xFF87CEEB},
    {"SlateBlue", 0xFF6A5ACD},
    {"SlateGray", 0xFF708090},
    {"SlateGrey", 0xFF708090},
    {"Snow", 0xFFFFFAFA},
    {"SpringGreen", 0xFF00FF7F},
    {"SteelBlue", 0xFF4682B4},
    {"Tan", 0xFFD2B48C},
    {"Teal", 0xFF008080},
    {"Thistle", 0xFFD8BFD8},
    {"Tomato", 0xFFFF6347},
    {"Turquoise", 0xFF40E0D0},
    {"Violet", 0xFFEE82EE},
    {"Wheat", 0xFFF5DEB3},
    {"White", 0xFFFFFFFF},
    {"WhiteSmoke", 0xFFF5F5F5},
    {"Yellow", 0xFFFFFF00},
    {"YellowGreen", 0xFF9ACD32},
};

// Returns -1, 0 or 1, folding ASCII letters only. A name that is a prefix of another sorts before
// it, so "Blue" precedes "BlueViolet".
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The names sorted without case, duplicates dropped; built once, read-only afterwards.
const std::vector<TNamedColor>& SortedNames() {
  static const std::vector<TNamedColor> list = [] {
    std::vector<TNamedColor> v(std::begin(kNamedColors), std::end(kNamedColors));
    // The stable sort keeps table order among equal names, so the earliest record is the one that
    // survives the removal of duplicates.
    std::stable_sort(v.begin(), v.end(), [](const TNamedColor& a, const TNamedColor& b) {
      return CompareNoCase(a.name, b.name) < 0;
    });
    // std::unique compares neighbours only and therefore relies on the sort above using the same
    // comparison.
    v.erase(std::unique(v.begin(), v.end(),
                        [](const TNamedColor& a, const TNamedColor& b) {
                          return CompareNoCase(a.name, b.name) == 0;
                        }),
            v.end());
    return v;
  }();
  return list;
}

// One character that is no hex digit makes the whole result 0: "12G456" gives 0, not 0x12. The
// callers pass at most six digits, so the value cannot overflow.
uint32_t HexOrZero(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return 0;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Decimal with an optional sign, or hexadecimal after "$" or "0x"; the value must fit
// 32 bits (signed, or unsigned for the hexadecimal forms).
bool ReadInteger(std::string_view s, uint32_t& out) {
  bool neg = false;
  // The sign comes before the base prefix, so "-$10" is read as -16 and stored as 0xFFFFFFF0.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Reached with nothing left for inputs such as "", "-" or "$", which are no numbers.
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars stops at the first foreign character, so the end must be checked too: "12px" and a
  // bare "0x" fail here. out is left untouched on failure.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  if (base == 10 && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  if (base == 16 && v > 0xFFFFFFFFull) return false;
  // Negation wraps modulo 2^32, so "-1" becomes 0xFFFFFFFF.
  out = neg ? static_cast<uint32_t>(0 - v) : static_cast<uint32_t>(v);
  return true;
}

uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
// Limits chroma before 128 is added, which keeps the sum within 0 to 255. Full-range BT.601 blue
// gives (128 * 255 + 128) >> 8 = 128; cut to 127 it ends as 255, where 256 would wrap to 0 in a
// byte.
int ClampSigned(int v) {
  return v < -128 ? -128 : (v > 127 ? 127 : v);
}

// Forward coefficients: Y (R, G, B), Cb (R, G, B), Cr (R, G, B), Y offset; 8 fraction bits.
struct TForward {
  int y[3], cb[3], cr[3], yoff;
};
// Indexed [full][hdtv]. The luma rows add up to 256 for full range and 220 for studio range, so
// white becomes 255 or 219 + 16 = 235.
constexpr TForward kForward[2][2] = {
    // studio: BT.601, BT.709
    {{{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}, 16},
     {{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}, 16}},
    // full: BT.601, BT.709
    {{{77, 150, 29}, {-43, -85, 128}, {128, -107, -21}, 0},
     {{55, 183, 18}, {-29, -99, 128}, {128, -116, -12}, 0}},
};

// Inverse coefficients: Y scale, Cr to R, Cr to G, Cb to G, Cb to B; 8 fraction bits.
struct TInverse {
  // The two green factors are stored as positive numbers and subtracted in Inverse.
  int ys, rv, gv, gu, bu;
};
constexpr TInverse kInverse[2][2] = {
    {{298, 410, 211, 101, 520}, {298, 459, 136, 55, 541}},  // studio: BT.601, BT.709
    {{256, 365, 188, 91, 454}, {256, 403, 120, 48, 475}},   // full: BT.601, BT.709
};

// Takes Cb before Cr, whereas Forward returns Cr before Cb; swapped arguments would compile
// without complaint. clampY has no effect in full range.
void Inverse(int Yv, int Cbv, int Crv, bool full, bool hdtv, bool clampY, uint8_t& r, uint8_t& g,
             uint8_t& b) {
  const TInverse& k = kInverse[full][hdtv];
  int cr = Crv - 128, cb = Cbv - 128;
  int ys;
  if (full)
    ys = 256 * Yv;
  else
    ys = k.ys * (clampY ? std::clamp(Yv - 16, 0, 239) : Yv - 16);
  // Adding 128, half of 256, rounds the shift to the nearest value. Extreme chroma can leave the
  // byte range on either side, hence the clamp.
  r = Clamp255((ys + k.rv * cr + 128) >> 8);
  g = Clamp255((ys - k.gv * cr - k.gu * cb + 128) >> 8);
  b = Clamp255((ys + k.bu * cb + 128) >> 8);
}

// Pure red in studio BT.601 gives Y = 66 + 16 = 82, Cb = -38 + 128 = 90 and Cr = 112 + 128 = 240.
void Forward(int r, int g, int b, bool full, bool hdtv, uint8_t& y, uint8_t& cr, uint8_t& cb) {
  const TForward& k = kForward[full][hdtv];
  y = Clamp255(((k.y[0] * r + k.y[1] * g + k.y[2] * b + 128) >> 8) + k.yoff);
  cb = static_cast<uint8_t>(ClampSigned((k.cb[0] * r + k.cb[1] * g + k.cb[2] * b + 128) >> 8) + 128);
  cr = static_cast<uint8_t>(ClampSigned((k.cr[0] * r + k.cr[1] * g + k.cr[2] * b + 128) >> 8) + 128);
}

// Default system colours by index (the classic desktop scheme).
constexpr uint32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0,
};

}  // namespace

// A negative value stands for a system colour whose index is in the low byte: 0xFF000005 gives
// entry 5, 0xFFFFFF. An index past the table gives black, and other values are returned unchanged.
TColor ColorToRGB(TColor color) {
  if (color >= 0) return color;
  uint32_t index = static_cast<uint32_t>(color) & 0xFF;
  if (index < std::size(kSystemColors)) return static_cast<TColor>(kSystemColors[index]);
  return 0;
}

// Counts the table as written, before SortedNames drops duplicates.
int NamedColorCount() {
  return static_cast<int>(std::size(kNamedColors));
}

// Uses BT.601 coefficients for both ranges.
void TBGRA::GetYUV(uint8_t& Yo, uint8_t& U, uint8_t& V, bool FullScale) const {
  int r = R, g = G, b = B;
  if (FullScale) {
    Yo = static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
    // No rounding term here: blue gives 32640 >> 8 = 127 and ends as 255, while adding 128 first
    // would reach 256 and wrap to 0.
    U = static_cast<uint8_t>(((128 * b - 43 * r - 85 * g) >> 8) + 128);
    V = static_cast<uint8_t>(((128 * r - 107 * g - 21 * b) >> 8) + 128);
  } else {
    // 4224 is 16 * 256 + 128, the studio offset and the rounding in one constant.
    Yo = static_cast<uint8_t>((66 * r + 129 * g + 25 * b + 4224) >> 8);
    // Chroma is capped at 239, so pure blue, which works out at 240, comes back one lower than
    // from Forward.
    U = static_cast<uint8_t>(std::min(((112 * b - 38 * r - 74 * g + 128) >> 8) + 128, 239));
    V = static_cast<uint8_t>(std::min(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128, 239));
  }
}

void TBGRA::SetYUV(uint8_t Yi, uint8_t U, uint8_t V, bool FullScale) {
  uint8_t r, g, b;
  // BT.601 without the luma clamp. A keeps its value.
  Inverse(Yi, U, V, FullScale, false, false, r, g, b);
  R = r, G = g, B = b;
}

void TBGRA::Convert_to_YCrCb(bool Fullscale, bool HDTV) {
  uint8_t y, cr, cb;
  Forward(R, G, B, Fullscale, HDTV, y, cr, cb);
  // Zero is cleared, and Convert_to_BGR copies it into A, so a round trip ends with an alpha of 0;
  // a caller that needs the opacity must keep it.
  Zero = 0, Y = y, Cr = cr, Cb = cb;
}

void TBGRA::Convert_to_BGR(bool Fullscale, bool HDTV) {
  uint8_t r, g, b;
  // Zero and the three components are read before any result is written, so the conversion can
  // work in place.
  uint8_t zero = Zero;
  Inverse(Y, Cb, Cr, Fullscale, HDTV, true, r, g, b);
  B = b, G = g, R = r, A = zero;
}

bool TBGRA::Set_BGR(TBGRA src) {
  // The comparison must come before the copy, or the result would always be false. A is not
  // copied.
  bool changed = !same_BGR(src);
  B = src.B, G = src.G, R = src.R;
  return changed;
}

// The squared distance without a root: good for ranking colours, at most 3 * 255 * 255 = 195075.
uint32_t TBGRA::BGR_distance(TBGRA c) const {
  int db = B - c.B, dg = G - c.G, dr = R - c.R;
  return static_cast<uint32_t>(db * db + dg * dg + dr * dr);
}

uint32_t TBGRA::BGRA_distance(TBGRA c) const {
  int da = A - c.A;
  return BGR_distance(c) + static_cast<uint32_t>(da * da);
}

std::string TBGRA::ToText() const {
  // The names are opaque, so only an alpha of 255 can match one; other colours go straight to the
  // form with "@" and the alpha digits.
  if (A == 255) {
    for (const TNamedColor& n : SortedNames())
      if (n.value == Color32) return std::string(n.name);
    return fmt::format("#{:06X}", Color32 & 0xFFFFFF);
  }
  return fmt::format("#{:06X}@{:02X}", Color32 & 0xFFFFFF, A);
}

void TBGRA::FromText(std::string_view text) {
  text = TrimSpaceAndControl(text);
  size_t n = text.size();
  // The lengths stand for #RRGGBB, #RRGGBBAA and #RRGGBB@AA. The separator in the longest form may
  // be any character, since just the last two digits are read.
  if ((n == 7 || n == 9 || n == 10) && (text[0] == '#' || text[0] == '$')) {
    Color32 = HexOrZero(text.substr(1, 6));
    // Without alpha digits the colour is opaque. A bad digit in the colour part gives black but
    // leaves the alpha as read.
    A = n == 7 ? 255 : static_cast<uint8_t>(HexOrZero(text.substr(n - 2)));
    return;
  }
  // The same three forms with a two-character prefix. A "0x" text of another length goes on to
  // ReadInteger, so "0xFF" sets all 32 bits to 0x000000FF, blue with an alpha of 0.
  if ((n == 8 || n == 10 || n == 11) && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    Color32 = HexOrZero(text.substr(2, 6));
    A = n == 8 ? 255 : static_cast<uint8_t>(HexOrZero(text.substr(n - 2)));
    return;
  }
  if (text == "random" || text == "bikeshed") {
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    // The generator's state changes with each draw and is shared by all callers, so drawing needs
    // the lock.
    std::lock_guard<std::mutex> guard(lock);
    // All 32 bits are random, the alpha included.
    Color32 = static_cast<uint32_t>(gen());
    return;
  }
  uint32_t v;
  if (ReadInteger(text, v)) {
    Color32 = v;
    return;
  }
  const auto& list = SortedNames();
  // The search needs the list ordered by CompareNoCase and finds the first name not below the
  // text, which may be a different one, so equality is tested afterwards.
  auto it = std::lower_bound(list.begin(), list.end(), text, [](const TNamedColor& a, std::string_view t) {
    return CompareNoCase(a.name, t) < 0;
  });
  if (it != list.end() && CompareNoCase(it->name, text) == 0) {
    Color32 = it->value;
    return;
  }
  AddLogMessage(LK_DBG_1,
                fmt::format("Invalid color string \"{}\": Acceptable forms are #RRGGBB[AA] (#, 0x or $ "
                            "prefix), one of the {} predefined color names, \"random\" or an integer value",
                            text, NamedColorCount()));
  // Unreadable text raises nothing: it is logged and leaves transparent black, whereas
  // FromAssColor raises.
  Color32 = 0;
}

std::string TBGRA::ToAssColor() const {
  // ASS stores transparency instead of opacity, and red in the low byte. Opaque red gives "255";
  // an alpha of 0 sets the top bit, so transparent black is written as "-16777216".
  uint32_t v = (static_cast<uint32_t>(255 - A) << 24) | (static_cast<uint32_t>(B) << 16) |
               (static_cast<uint32_t>(G) << 8) | R;
  return std::to_string(static_cast<int32_t>(v));
}

void TBGRA::FromAssColor(std::string_view text) {
  uint32_t v;
  // The exception leaves the colour unchanged. The text is not trimmed here, so a surrounding
  // space makes it invalid.
  if (!ReadInteger(text, v)) Raise<EConvertError>(fmt::format("'{}' is not a valid integer value", text));
  R = v & 0xFF;
  G = (v >> 8) & 0xFF;
  B = (v >> 16) & 0xFF;
  // Turns transparency back into opacity: "65535" is 0x0000FFFF and gives opaque yellow.
  A = static_cast<uint8_t>(255 - (v >> 24));
}

// Works in place on three bytes: R, G, B go in, and Cr, Cb, Y come out in that order. The locals
// keep the inputs intact until all three results are known.
void Convert_RGB_to_YCrCb(uint8_t* Triple, bool Fullscale, bool HDTV) {
  uint8_t y, cr, cb;
  Forward(Triple[0], Triple[1], Triple[2], Fullscale, HDTV, y, cr, cb);
  Triple[0] = cr, Triple[1] = cb, Triple[2] = y;
}

}  // namespace zel
