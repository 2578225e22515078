#pragma once
// The settings of one libass renderer (frame size, margins, aspect ratios, font scale, line
// spacing, hinting, default font) and the renderer itself. A renderer belongs to one output
// and is used by one thread at a time; tracks configure it under the library lock before they
// render.

#include <string>

#include <ass/ass.h>

namespace zel {

class Tass_lib;

class Tass_renderer {
 public:
  explicit Tass_renderer(Tass_lib& alib);
  ~Tass_renderer();
  Tass_renderer(const Tass_renderer&) = delete;
  Tass_renderer& operator=(const Tass_renderer&) = delete;

  ASS_Renderer* renderer() const { return Frenderer; }
  Tass_lib& lib() const { return Flib; }

  // Frame settings: a changed value makes the next render configure libass again.
  int width() const { return Fwidth; }
  void Setwidth(int value) { Store(Fwidth, value); }
  int height() const { return Fheight; }
  void Setheight(int value) { Store(Fheight, value); }
  int top_margin() const { return Ftop_margin; }
  void Settop_margin(int value) { Store(Ftop_margin, value); }
  int bottom_margin() const { return Fbottom_margin; }
  void Setbottom_margin(int value) { Store(Fbottom_margin, value); }
  int left_margin() const { return Fleft_margin; }
  void Setleft_margin(int value) { Store(Fleft_margin, value); }
  int right_margin() const { return Fright_margin; }
  void Setright_margin(int value) { Store(Fright_margin, value); }
  bool use_margin() const { return Fuse_margin; }
  void Setuse_margin(bool value) { Store(Fuse_margin, value); }
  double font_scale() const { return Ffont_scale; }
  void Setfont_scale(double value) { Store(Ffont_scale, value); }
  double line_spacing() const { return Fline_spacing; }
  void Setline_spacing(double value) { Store(Fline_spacing, value); }
  ASS_Hinting hinting() const { return Fhinting; }
  void Sethinting(ASS_Hinting value) { Store(Fhinting, value); }
  double display_aspect_ratio() const { return Fdisplay_aspect_ratio; }
  void Setdisplay_aspect_ratio(double value) { Store(Fdisplay_aspect_ratio, value); }
  double storage_aspect_ratio() const { return Fstorage_aspect_ratio; }
  void Setstorage_aspect_ratio(double value) { Store(Fstorage_aspect_ratio, value); }
  bool configured() const { return Fconfigured; }

  // Font settings: a changed value is passed to libass at once.
  const std::string& default_font_path() const { return Fdefault_font_path; }
  void Setdefault_font_path(const std::string& value);
  const std::string& default_family() const { return Fdefault_family; }
  void Setdefault_family(const std::string& value);
  // With it, libass's fontconfig provider stands beside the fonts the cache hands over, so a
  // character missing from a style's font is drawn from an installed font that has it.
  bool use_fontconfig() const { return Fuse_fontconfig; }
  void Setuse_fontconfig(bool value);

  // Passes the frame settings to libass; tracks call it (under the library lock) before a
  // render when the settings changed.
  void configure();

 private:
  template <class V>
  void Store(V& field, const V& value) {
    if (field == value) return;
    field = value;
    Fconfigured = false;
  }
  void update_font_config();

  Tass_lib& Flib;                     // not owned
  ASS_Renderer* Frenderer = nullptr;  // owned: ass_renderer_done
  // A file the renderer falls back to; when it does not exist, the font cache's file for the
  // default family, else the cache's default face.
  std::string Fdefault_font_path;
  std::string Fdefault_family = "Tahoma";
  bool Fuse_fontconfig = true;
  double Fline_spacing = 0;  // pixels
  double Ffont_scale = 1;
  int Ftop_margin = 0, Fleft_margin = 0;  // pixels, as are the other margins
  int Fwidth = 352;                       // frame size in pixels
  double Fstorage_aspect_ratio = 352.0 / 288.0;
  int Fright_margin = 0;
  bool Fuse_margin = false;
  ASS_Hinting Fhinting = ASS_HINTING_LIGHT;
  double Fdisplay_aspect_ratio = 352.0 / 288.0;
  int Fbottom_margin = 0;
  int Fheight = 288;
  bool Fconfigured = false;
};

}  // namespace zel
