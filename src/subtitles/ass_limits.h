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
#include <functional>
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
// outside an override block. libass lays a line out again for every picture: 64 KiB of plain
// text took some 70 ms a picture at 640x360, more than a frame of 25 a second, 16 KiB some
// 15 ms; no frame shows that many glyphs at a readable size anyway.
inline constexpr size_t kMaxAssEventText = 16 * 1024;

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

// Most glyph area one event, and all events of one picture together, may hand to libass, in
// play areas (PlayResX * PlayResY). Each bound above keeps one glyph within a few frames; this
// one keeps their number in check: libass strokes, blurs and combines every glyph of a line,
// seen or not, and its time and memory grow with that area (at 1920x1080, some 2 ms and
// 0.25 MB a play area). A glyph counts its em box scaled, widened by the letter spacing and
// padded by its border and blur; a drawing counts the box of its points. Turned text (an
// angle, "\frz", "\frx", "\fry", "\fay") counts the square of its whole width too, as the
// box of a turned line holds it both ways. A line of the longest text at an ordinary size
// stays well within it.
inline constexpr double kMaxAssPictureArea = 256;
// Most event text one picture may hand to libass, in bytes: two of the longest lines, for
// the same reason as their own bound.
inline constexpr size_t kMaxAssPictureText = 2 * kMaxAssEventText;
// Most events one picture may hand to libass. Each shown event is laid out and placed against
// the others for every picture, however short: some 16,000 lines of a few letters at once took
// libass seconds a picture. No frame shows more lines than this readably.
inline constexpr int kMaxAssPictureEvents = 512;

// The sizes a glyph of a style is drawn at, in play pixels (scales as fractions).
struct TAssGlyphSize {
  double font_size = 18;
  double scale_x = 1, scale_y = 1;
  double spacing = 0;
  double border = 0;
  double blur = 0;
  double angle = 0;  // degrees; any other than 0 turns the text
};
// Those of a style as it stands (bounded or not).
TAssGlyphSize AssGlyphSizeOf(const ASS_Style& style);
// The larger of each value.
TAssGlyphSize LargerGlyphSize(const TAssGlyphSize& a, const TAssGlyphSize& b);

// Brings the style's sizes within the bounds; true when a value changed.
bool ClampAssStyle(ASS_Style& style, const TAssPlayRes& res);

// What ClampAssEventText did.
struct TAssTextClamp {
  bool cut = false;      // the text was longer than kMaxAssEventText or drew more than kMaxAssPictureArea
  bool changed = false;  // a tag or drawing value was brought within the bounds
  double area = 0;       // the glyph area of the text returned, in play areas
};

// The styles an event's text is read with: its own, and what a "\r" may go back to (the
// largest values of all the script's styles, as the name is not followed here).
struct TAssTextStyles {
  TAssGlyphSize style, reset;
};

// The event text with every size tag and drawing coordinate within the bounds (each such value
// written anew as a plain decimal number, relative "\fs" steps dropped), at most
// kMaxAssEventText bytes and kMaxAssPictureArea of glyphs (cut at a character outside an
// override block, or before a drawing). Text within the bounds comes back unchanged; the
// result is its own fixed point.
std::string ClampAssEventText(std::string_view text, const TAssPlayRes& res, TAssTextClamp* what = nullptr,
                              const TAssTextStyles& styles = {});

// Calls each with the family named by every "\fn" tag of the text's override blocks, as libass
// reads the tag: the name up to the next tag, a "(" or ")" (the end of a "\t" group) or the
// block's end, blanks around it left out. A tag without a name or of "0" (back to the style's
// font) and one written with parentheses name no family here.
void ForEachAssFontName(std::string_view text, const std::function<void(std::string_view)>& each);

// Calls each with the style named by every "\r" tag of the text's override blocks, read as
// ForEachAssFontName reads a family, or for a tag written with parentheses the group's first
// argument. A tag without a name (back to the line's own style) names none.
void ForEachAssStyleReset(std::string_view text, const std::function<void(std::string_view)>& each);

// The event text with every "\fn" family that answered refuses written as family, and every
// "\fn" tag written with parentheses (not read here) dropped whole with its group. libass opens
// a font of its own for every family name it is given, and draws a family no font answers
// with its default one all the same: a script naming thousands took gigabytes. Text without
// such a tag comes back unchanged; changed (when given) tells whether any was rewritten. The
// cost is one pass over the text and one answered call per tag.
std::string RedirectAssFontNames(std::string_view text, std::string_view family,
                                 const std::function<bool(std::string_view)>& answered,
                                 bool* changed = nullptr);

}  // namespace zel
