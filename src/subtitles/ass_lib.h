#pragma once
// The process-wide libass library object: its lock, the fonts handed to libass, the style
// overrides and the routing of libass's messages to the debug output.
//
// libass 0.17 has no public font-provider hook, so the font cache answers through the library:
// before events render, the font file that the cache resolves for every style family and "\fn"
// family goes into the library by ass_add_font (libass keeps a failed family lookup, so a font
// added after the first render of its family would be ignored). Fonts attached to a media file
// go in the same way. Renderers add libass's fontconfig provider beside these fonts, for the
// characters that none of them maps.
//
// Lock order: a track's lock, then this library lock; the font cache's lock is innermost.
// Everything that reaches libass's library state (ass_add_font, overrides, renderer font
// set-up and renders) runs under this lock. Any thread may call.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "foundation/rtl/string_list.h"

struct ass_library;
typedef struct ass_library ASS_Library;

namespace zel {

class TFont_Cache;

class Tass_lib {
 public:
  Tass_lib() = default;
  ~Tass_lib();
  Tass_lib(const Tass_lib&) = delete;
  Tass_lib& operator=(const Tass_lib&) = delete;

  // Opens the font cache (the scan runs before libass is first used), then libass; nothing
  // more when libass cannot start. Repeated calls do nothing.
  void init();
  ASS_Library* lib() const { return Flib; }

  void Lock() { FLock.lock(); }
  bool TryLock() { return FLock.try_lock(); }
  void Unlock() { FLock.unlock(); }
  std::recursive_mutex& mutex() { return FLock; }

  bool extract_embedded_fonts() const { return Fextract_embedded_fonts; }
  void Setextract_embedded_fonts(bool value);

  // A font held in memory (attached to a media file): into the font cache and libass, which
  // copies the data. True when the library exists.
  bool add_memory_font(const std::string& name, const uint8_t* data, size_t size);
  // The style override lines (name=value, as the text styles write them) for libass; nullptr
  // or an empty list clears them. Tracks apply them with their apply_overrides.
  void Setstyles_override(const TStringList* styles);

  // Hands libass the cached font file of a family unless it went in already; true when a font
  // answers the family. Caller holds the lock.
  bool provide_family(std::string_view family);
  // Every "\fn" family of an event text; caller holds the lock.
  void provide_families_of_text(std::string_view text);
  // The font cache this library answers from.
  TFont_Cache& font_cache();

 private:
  bool add_font_file_locked(const std::string& path);

  ASS_Library* Flib = nullptr;  // owned: ass_library_done
  bool Fextract_embedded_fonts = false;
  std::recursive_mutex FLock;
  std::set<std::string> Ffonts_given;              // paths and names handed to ass_add_font
  std::map<std::string, bool> Ffamilies_resolved;  // families looked up, lower case: a font answers
};

// The global library object, created and initialised on first use.
Tass_lib& ass_get_lib();

}  // namespace zel
