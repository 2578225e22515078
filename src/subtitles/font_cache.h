#pragma once
// The index of the fonts that subtitles may use: every font file of the fontconfig folders and
// every font handed over in memory (fonts attached to a media file). For each face it keeps the
// face index, the style flags, the strings of the name table and the character ranges the face
// maps, so the renderer can ask for the file of a family and for a face that has a character.
// The index lives between runs in "font.cache" of the maker's folder, so that a start compares
// the folder listing with the cached paths and opens only new fonts.
//
// One lock guards the whole cache; any thread may call. Paths compare exactly, family names
// without regard to ASCII case.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/stream.h"

namespace zel {

class TFace_MetaInfo;
class TFontFile_MetaInfo;

// Ascending, non-touching ranges of mapped character codes.
struct TGlyph_range {
  uint32_t start_code;  // inclusive
  uint32_t end_code;    // inclusive
};

class TGlyph_map {
 public:
  int32_t Fnum_Glyphs = 0;
  uint32_t Fmin_Code = 0;
  uint32_t Fmax_code = 0;
  std::vector<TGlyph_range> ranges;

  bool have_glyph(uint32_t ucs4_code) const;
};

// One string of a face's name table.
struct TFont_MetaInfo {
  int32_t name_id = 0;  // 1 family, 2 subfamily, 4 full name, 6 PostScript name
  int32_t lcid = 0;     // Windows language identifier; 1033 English (United States)
  std::string value;
};

class TFace_MetaInfo {
 public:
  TFontFile_MetaInfo* owner = nullptr;  // borrowed: the file owns its faces
  int32_t index = 0;                    // face index within the file
  uint32_t style_flags = 0;             // FreeType's style flags
  TGlyph_map glyph_map;
  std::vector<TFont_MetaInfo> names;

  // The value of the first record of name_id, preferring English (United States); nullptr
  // when the face has none.
  const std::string* name_of(int32_t name_id) const;
};

class TFontFile_MetaInfo {
 public:
  std::string font_file;  // the path, or for a font given in memory the name it came under
  std::vector<std::unique_ptr<TFace_MetaInfo>> faces;  // owned, in file order
};

// Largest font file read whole (a collection of large CJK faces stays well within it).
inline constexpr uint64_t kMaxFontFileSize = 256u << 20;

// Where a family or a character is found.
struct TFontMatch {
  std::string font_path;
  int32_t face_index = 0;
};

class TFont_Cache {
 public:
  static constexpr int32_t kVersion = 80;

  // Nothing is read or scanned yet: see Open.
  TFont_Cache(std::string cache_path, std::vector<std::string> font_dirs);
  ~TFont_Cache();
  TFont_Cache(const TFont_Cache&) = delete;
  TFont_Cache& operator=(const TFont_Cache&) = delete;

  // Reads the cache file, scans the font folders and rewrites the file when the scan added a
  // font. Returns the number of fonts added by the scan.
  int Open();

  // The process-wide cache over the fontconfig folders and "font.cache" in the maker's folder,
  // opened on first use.
  static TFont_Cache& Global();
  // Makes an opened cache the process-wide one (tests use a private font folder); only before
  // the first call of Global. False when a cache is already in use.
  static bool SetGlobal(std::unique_ptr<TFont_Cache> cache);

  const std::string& cache_path() const { return Fcache_path; }

  // Scans a folder and its sub-folders for font files; the number of files added.
  int parse_folder(const std::string& folder);
  // False when the path is cached already or FreeType opens no face of it.
  bool parse_font_file(const std::string& file_name);
  // A font held in memory under a name; false when the name is present or the data is no font.
  bool parse_font_data(const std::string& name, const uint8_t* data, size_t size);

  // The file and face of a family (else the default face). With a code other than 0 that
  // face lacks, a face that maps it. False when no face answers with the character.
  bool find_family(std::string_view family_name, uint32_t ucs4_code, TFontMatch& match);
  // True when the family is in the index.
  bool has_family(std::string_view family_name);
  // Every file or memory font with a face of that family, full name or PostScript name (any
  // weight and slant), in cache order; the renderer takes them all and picks the face itself.
  std::vector<std::string> family_files(std::string_view family_name);
  // The default face's file, or false when the cache holds no face.
  bool default_font(TFontMatch& match);

  std::string default_family() const;
  void Setdefault_family(const std::string& value);
  int32_t datafont_count() const;

  // All files and their faces, as "path|index|family" lines in cache order; for tests and
  // diagnostics.
  std::vector<std::string> Describe();
  // The faces of one file (nullptr when not cached); the pointer stays valid while the file
  // stays cached.
  const TFontFile_MetaInfo* find_FontFile(const std::string& file_name);
  // How many times FreeType opened a font file or memory font since creation.
  int fonts_opened() const;

  // The file format, apart from the file system: false with what was read before the damage
  // kept; a stream from another version or with a wrong size loads nothing.
  bool read_stream(TStream& S);
  bool write_stream(TStream& S);
  bool read_cache();
  bool write_cache();

 private:
  using FileMap = std::map<std::string, std::unique_ptr<TFontFile_MetaInfo>>;
  struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  bool load_locked(const std::string& key, const std::string& path, const uint8_t* data, size_t size);
  void insert_locked(std::unique_ptr<TFontFile_MetaInfo> file);
  void index_file_locked(const TFontFile_MetaInfo& file);
  void init_family_cache_locked();
  TFace_MetaInfo* default_face_locked();
  TFace_MetaInfo* find_face_locked(uint32_t code);

  mutable std::recursive_mutex FLock;
  void* FT_lib = nullptr;  // FT_Library, owned
  std::string Fcache_path;
  std::vector<std::string> Ffont_dirs;
  FileMap FFiles;                                                           // by path, owned
  std::unique_ptr<std::map<std::string, TFace_MetaInfo*, CaseLess>> FList;  // family index
  std::string Fdefault_family;
  TFace_MetaInfo* Fdefault_face = nullptr;  // borrowed
  TFace_MetaInfo* Falt_face = nullptr;      // borrowed: the last fallback found
  int32_t FDataFont_Count = 0;
  int Fopened = 0;
};

}  // namespace zel
