#include "subtitles/ass_lib.h"

#include <ass/ass.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"
#include "subtitles/ass_limits.h"
#include "subtitles/font_cache.h"

namespace zel {

namespace {

// Information (4), verbose (6) and debug (7) messages are dropped; the rest go to the debug
// output, never to the log.
void MessageCallback(int level, const char* fmt, va_list args, void*) {
  if (level == 4 || level == 6 || level == 7) return;
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  DebugOut(std::string("libass: ") + buf);
}

}  // namespace

Tass_lib::~Tass_lib() {
  if (Flib) ass_library_done(Flib);
}

Tass_lib& ass_get_lib() {
  // Lives to the end of the process: tracks and renderers of other statics may outlive a
  // destroyed global.
  static Tass_lib* lib = [] {
    auto* l = new Tass_lib;
    l->init();
    return l;
  }();
  return *lib;
}

TFont_Cache& Tass_lib::font_cache() {
  return TFont_Cache::Global();
}

void Tass_lib::init() {
  std::lock_guard lock(FLock);
  if (Flib) return;
  font_cache();
  Flib = ass_library_init();
  if (!Flib) return;
  ass_set_message_cb(Flib, MessageCallback, nullptr);
  ass_set_extract_fonts(Flib, Fextract_embedded_fonts ? 1 : 0);
}

void Tass_lib::Setextract_embedded_fonts(bool value) {
  std::lock_guard lock(FLock);
  Fextract_embedded_fonts = value;
  if (Flib) ass_set_extract_fonts(Flib, value ? 1 : 0);
}

bool Tass_lib::add_memory_font(const std::string& name, const uint8_t* data, size_t size) {
  std::lock_guard lock(FLock);
  if (!Flib || !data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  font_cache().parse_font_data(name, data, size);
  if (Ffonts_given.insert(name).second)
    ass_add_font(Flib, name.c_str(), reinterpret_cast<const char*>(data), static_cast<int>(size));
  // Families looked up before may now be answered by this font.
  Ffamilies_resolved.clear();
  return true;
}

void Tass_lib::Setstyles_override(const TStringList* styles) {
  std::lock_guard lock(FLock);
  if (!Flib) return;
  std::vector<std::string> lines;
  if (styles)
    for (int i = 0; i < styles->Count(); ++i)
      if (!(*styles)[i].empty()) lines.push_back((*styles)[i]);
  std::vector<char*> list;
  for (std::string& l : lines) list.push_back(l.data());
  list.push_back(nullptr);
  // libass copies the list.
  ass_set_style_overrides(Flib, lines.empty() ? nullptr : list.data());
}

bool Tass_lib::add_font_file_locked(const std::string& path) {
  if (Ffonts_given.count(path)) return true;
  // The size is known before anything is read: a font file is never read past the bound.
  static_assert(kMaxFontFileSize <= static_cast<uint64_t>(INT32_MAX));
  std::vector<uint8_t> data;
  if (!ReadBoundedFile(path, kMaxFontFileSize, data) || data.empty()) return false;
  Ffonts_given.insert(path);
  ass_add_font(Flib, path.c_str(), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  return true;
}

bool Tass_lib::provide_family(std::string_view family) {
  std::lock_guard lock(FLock);
  if (!Flib) return false;
  // libass reads "@Family" as the vertical form of the family.
  while (!family.empty() && (family.front() == '@' || family.front() == ' ')) family.remove_prefix(1);
  while (!family.empty() && family.back() == ' ') family.remove_suffix(1);
  if (family.empty()) return false;
  const auto [it, added] = Ffamilies_resolved.try_emplace(AsciiLowerCase(family), false);
  if (!added) return it->second;
  bool answered = false;
  for (const std::string& path : font_cache().family_files(family)) answered |= add_font_file_locked(path);
  it->second = answered;
  return answered;
}

void Tass_lib::provide_families_of_text(std::string_view text) {
  ForEachAssFontName(text, [this](std::string_view family) { provide_family(family); });
}

}  // namespace zel
