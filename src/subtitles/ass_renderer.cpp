#include "subtitles/ass_renderer.h"

#include <filesystem>
#include <mutex>

#include "subtitles/ass_lib.h"
#include "subtitles/font_cache.h"

namespace zel {

Tass_renderer::Tass_renderer(Tass_lib& alib) : Flib(alib) {
  std::lock_guard lock(Flib.mutex());
  if (Flib.lib()) Frenderer = ass_renderer_init(Flib.lib());
  update_font_config();
}

Tass_renderer::~Tass_renderer() {
  std::lock_guard lock(Flib.mutex());
  if (Frenderer) ass_renderer_done(Frenderer);
}

void Tass_renderer::Setdefault_font_path(const std::string& value) {
  if (value == Fdefault_font_path) return;
  Fdefault_font_path = value;
  update_font_config();
}

void Tass_renderer::Setdefault_family(const std::string& value) {
  if (value == Fdefault_family) return;
  Fdefault_family = value;
  update_font_config();
}

void Tass_renderer::Setuse_fontconfig(bool value) {
  if (value == Fuse_fontconfig) return;
  Fuse_fontconfig = value;
  update_font_config();
}

void Tass_renderer::update_font_config() {
  std::lock_guard lock(Flib.mutex());
  if (!Frenderer) return;
  // The families go into the library from the font cache, and the fallback file is the one
  // the cache gives when the configured one does not exist. fontconfig, when used, only adds
  // installed fonts for the families and characters these do not answer.
  std::error_code ec;
  std::string path = Fdefault_font_path;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    TFontMatch m;
    path.clear();
    if (Flib.font_cache().find_family(Fdefault_family, 0, m) &&
        std::filesystem::is_regular_file(m.font_path, ec))
      path = m.font_path;
  }
  Flib.provide_family(Fdefault_family);
  ass_set_fonts(Frenderer, path.empty() ? nullptr : path.c_str(), Fdefault_family.c_str(),
                Fuse_fontconfig ? ASS_FONTPROVIDER_FONTCONFIG : ASS_FONTPROVIDER_NONE, nullptr, 1);
}

void Tass_renderer::configure() {
  std::lock_guard lock(Flib.mutex());
  if (!Frenderer) return;
  ass_set_frame_size(Frenderer, Fwidth, Fheight);
  ass_set_margins(Frenderer, Ftop_margin, Fbottom_margin, Fleft_margin, Fright_margin);
  ass_set_use_margins(Frenderer, Fuse_margin ? 1 : 0);
  ass_set_font_scale(Frenderer, Ffont_scale);
  ass_set_hinting(Frenderer, Fhinting);
  ass_set_line_spacing(Frenderer, Fline_spacing);
  ass_set_pixel_aspect(Frenderer,
                       Fstorage_aspect_ratio > 0 ? Fdisplay_aspect_ratio / Fstorage_aspect_ratio : 0);
  Fconfigured = true;
}

}  // namespace zel
