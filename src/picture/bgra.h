#pragma once
// The four-byte colour value of the picture code: one BGRA pixel, a palette entry or a text
// style colour, readable as B, G, R, A or (after Convert_to_YCrCb) as Zero, Y, Cr, Cb.
// Colour texts, the named colours and ASS colour integers are read and written here.
// Values are plain data; the name list is read-only and may be used from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Windows-style colour value: R in the low byte, G, B above; a negative value names a system
// colour by its index in the low byte.
using TColor = int32_t;
// 32-bit ARGB value (A in the top byte, B in the low byte).
using TColor32 = uint32_t;

// Resolves a system colour to its RGB value (R in the low byte); other values pass unchanged.
TColor ColorToRGB(TColor color);

struct TBGRA {
  union {
    struct {
      uint8_t B, G, R, A;  // A: 255 = opaque
    };
    struct {
      uint8_t Zero, Y, Cr, Cb;  // the YCrCb view; Cr and Cb are 128 when neutral
    };
    uint32_t Color32;  // A << 24 | R << 16 | G << 8 | B
    uint32_t BGRA;
  };

  constexpr TBGRA() : Color32(0) {}
  constexpr explicit TBGRA(uint32_t color32) : Color32(color32) {}
  static TBGRA FromString(std::string_view text) {
    TBGRA c;
    c.FromText(text);
    return c;
  }

  // BT.601 conversion between the B, G, R bytes and separate Y, U (Cb), V (Cr) values.
  void GetYUV(uint8_t& Yo, uint8_t& U, uint8_t& V, bool FullScale) const;
  void SetYUV(uint8_t Yi, uint8_t U, uint8_t V, bool FullScale);  // leaves A unchanged
  // In-place conversion between the BGR view and the YCrCb view; HDTV selects BT.709.
  void Convert_to_YCrCb(bool Fullscale, bool HDTV);
  void Convert_to_BGR(bool Fullscale, bool HDTV);

  void Set_RGB(uint8_t Rc, uint8_t Gc, uint8_t Bc) { R = Rc, G = Gc, B = Bc; }
  void Set_RGBA(uint8_t Rc, uint8_t Gc, uint8_t Bc, uint8_t Ac) { R = Rc, G = Gc, B = Bc, A = Ac; }
  void Get_RGB(uint8_t& Rc, uint8_t& Gc, uint8_t& Bc) const { Rc = R, Gc = G, Bc = B; }
  void Get_RGBA(uint8_t& Rc, uint8_t& Gc, uint8_t& Bc, uint8_t& Ac) const { Rc = R, Gc = G, Bc = B, Ac = A; }
  bool Set_BGR(TBGRA src);  // copies B, G, R; true when any of them changed
  uint32_t BGR_distance(TBGRA color) const;
  uint32_t BGRA_distance(TBGRA color) const;
  bool same_BGR(TBGRA color) const { return ((Color32 ^ color.Color32) & 0xFFFFFF) == 0; }
  void SwapRB() { std::swap(B, R); }
  void rol() { Color32 = (Color32 << 8) | (Color32 >> 24); }
  void ror() { Color32 = (Color32 >> 8) | (Color32 << 24); }
  uint32_t RGB() const { return Color32 & 0xFFFFFF; }
  TColor ToColor() const { return R + G * 256 + B * 65536; }
  void FromColor(TColor c) {
    R = c & 0xFF;
    G = (c >> 8) & 0xFF;
    B = (c >> 16) & 0xFF;
  }

  // "AliceBlue", "#123456" or "#123456@80"; FromText also reads #RRGGBB[AA], $ and 0x forms,
  // "random" and integers. An unreadable text gives 0 and a debug log line, never an error.
  std::string ToText() const;
  void FromText(std::string_view text);
  // ASS subtitle colour: decimal (255 - A) << 24 | B << 16 | G << 8 | R as a signed integer.
  std::string ToAssColor() const;
  void FromAssColor(std::string_view text);  // raises EConvertError for a non-integer

  bool operator==(const TBGRA& o) const { return Color32 == o.Color32; }
};
static_assert(sizeof(TBGRA) == 4);

// Three bytes R, G, B replaced by Cr, Cb, Y (the layout of the YUV subtitle surface).
void Convert_RGB_to_YCrCb(uint8_t* Triple, bool Fullscale, bool HDTV);

// Number of colour names the texts accept (147).
int NamedColorCount();

}  // namespace zel
