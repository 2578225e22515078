#pragma once
// The bounds within which style values and override tags reach libass. libass draws whatever
// it is given: a border, font size, scale or drawing of a hostile script makes it stroke and
// fill outlines of many screens (seconds to minutes and gigabytes for one picture), and some
// values abort the process inside its stroker. Every bound is relative to the script's
// play resolution, as libass scales the script to the frame by it, so one bound keeps the
// pixels of a picture in proportion to the frame whatever resolution the script claims.
//
// Threads: any thread; no state.

#include <cstddef>
#include <string>
#include <string_view>

#include <ass/ass.h>

namespace zel {

// The play resolution libass settles on for a track.
struct TAssPlayRes {
  double x = 384, y = 288;
};
TAssPlayRes AssPlayResOf(const ASS_Track& track);

// Longest event text handed to libass, in bytes; a longer one is cut at a character boundary
// outside an override block. Tens of thousands of glyphs already take a noticeable part of a
// frame to lay out.
inline constexpr size_t kMaxAssEventText = 64 * 1024;

// Largest font size, as a part of the play height (a glyph as tall as the frame).
inline constexpr double kMaxAssFontSize = 1.0;
// Largest border ("Outline", "\bord", "\xbord", "\ybord"), as a part of the play height.
inline constexpr double kMaxAssBorder = 0.25;
// Largest shadow offset either way, as a part of the play height.
inline constexpr double kMaxAssShadow = 1.0;
// Largest glyph scale ("ScaleX", "\fscx" ...) in percent.
inline constexpr double kMaxAssScale = 400;
// Largest letter spacing either way, as a part of the play width.
inline constexpr double kMaxAssSpacing = 0.25;
// Largest "\blur", as a part of the play height, and at most libass's own largest; the blur's
// padding and passes cost more than any other value. Largest "\be" (libass's own).
inline constexpr double kMaxAssBlur = 0.05;
inline constexpr double kMaxAssBlurAtAll = 100;
inline constexpr double kMaxAssBe = 127;
// Largest shear ("\fax", "\fay") either way.
inline constexpr double kMaxAssShear = 4;
// Largest drawing coordinate either way, as a part of the larger play dimension, before the
// drawing's own "\p" scale divides it.
inline constexpr double kMaxAssDrawing = 1.0;
// Largest drawing scale exponent "\p".
inline constexpr int kMaxAssDrawingLevel = 24;

// Brings the style's sizes within the bounds; true when a value changed.
bool ClampAssStyle(ASS_Style& style, const TAssPlayRes& res);

// What ClampAssEventText did.
struct TAssTextClamp {
  bool cut = false;      // the text was longer than kMaxAssEventText
  bool changed = false;  // a tag or drawing value was brought within the bounds
};

// The event text with every size tag and drawing coordinate within the bounds (each such value
// written anew as a plain decimal number, relative "\fs" steps dropped) and at most
// kMaxAssEventText bytes. Text within the bounds comes back unchanged; the result is its own
// fixed point.
std::string ClampAssEventText(std::string_view text, const TAssPlayRes& res, TAssTextClamp* what = nullptr);

}  // namespace zel
