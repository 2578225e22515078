// Hands arbitrary bytes to the font cache as a font held in memory (as fonts attached to a
// media file arrive). Data that is no font must be refused; a font that is taken must give
// ascending, non-touching character ranges and be found under each family it indexed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "subtitles/font_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TFont_Cache cache("/nonexistent/font.cache", {});
  if (!cache.parse_font_data("fuzz", data, size)) {
    if (cache.find_FontFile("fuzz") || cache.datafont_count() != 0) std::abort();
    return 0;
  }
  const zel::TFontFile_MetaInfo* file = cache.find_FontFile("fuzz");
  if (!file || cache.datafont_count() != 1) std::abort();
  for (const auto& face : file->faces) {
    const auto& r = face->glyph_map.ranges;
    if (r.empty()) std::abort();
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i].end_code < r[i].start_code || (i > 0 && r[i].start_code <= r[i - 1].end_code + 1))
        std::abort();
      if (!face->glyph_map.have_glyph(r[i].start_code) || !face->glyph_map.have_glyph(r[i].end_code))
        std::abort();
    }
    if (const std::string* family = face->name_of(1)) {
      zel::TFontMatch m;
      if (!cache.find_family(*family, 0, m) || m.font_path != "fuzz") std::abort();
    }
  }
  if (cache.parse_font_data("fuzz", data, size)) std::abort();  // a name is taken once
  return 0;
}
