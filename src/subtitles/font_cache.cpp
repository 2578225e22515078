/*
 * Indexes fonts with FreeType and keeps the index in a zlib-packed file, so that known fonts need
 * not be opened again. Open reads that file, then scans the folders; disk and memory fonts both
 * pass through load_locked, which turns faces into records and hands them to insert_locked. FFiles
 * owns the records, while FList, Fdefault_face and Falt_face only point into it. The family index
 * is built at the first lookup and kept in step by insert_locked after that. Methods ending in
 * _locked rely on the caller holding FLock, which is recursive because public methods call each
 * other.
 */
#include "subtitles/font_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/file_utils.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"
#include "foundation/special_path.h"
#include "foundation/various_utils.h"

namespace zel {

namespace {

// Exactly 16 bytes without a terminating zero, so it is written by sizeof and compared with
// memcmp, never as a C string.
constexpr char kMagic[16] = {'*', 'Z', 'E', 'L', ' ', 'F', 'O', 'N', 'T', ' ', 'C', 'A', 'C', 'H', 'E', '*'};
// One of these precedes each record of its kind, so a reader that has lost its place fails at the
// next record instead of taking stray bytes for data.
constexpr int32_t kFileMarker = 64, kFaceMarker = 48, kGlyphMarker = 32, kNameMarker = 16;
constexpr int32_t kEnglishUS = 1033;
// zlib expands at most about 1032:1; a larger stated size is a forgery.
constexpr uint64_t kMaxExpansion = 1032;
// Bounds both the packed and the unpacked size in read_stream, before either buffer is allocated.
constexpr uint64_t kMaxBody = 256u << 20;
// Smallest encoded records, to bound counts by the bytes left.
constexpr int64_t kMinFileRecord = 12, kMinFaceRecord = 36, kMinRange = 8, kMinNameRecord = 16;

FT_Library Lib(void* p) {
  return static_cast<FT_Library>(p);
}

// Writes the low byte first whatever the host's byte order: 1033 (0x0409) becomes 09 04 00 00.
void PutI32(TStream& s, int32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
  s.WriteBuffer(b, 4);
}
// Leaves v untouched on a short read. The top byte is widened to unsigned before its shift, since
// moving a set high bit into an int's sign would overflow.
bool GetI32(TStream& s, int32_t& v) {
  uint8_t b[4];
  if (s.Read(b, 4) != 4) return false;
  v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24));
  return true;
}
bool GetU32(TStream& s, uint32_t& v) {
  int32_t i;
  if (!GetI32(s, i)) return false;
  v = static_cast<uint32_t>(i);
  return true;
}
// A count that the bytes left can hold, each item taking at least minBytes.
bool GetCount(TStream& s, int64_t minBytes, int32_t& n) {
  // With 100 bytes left and items of at least 12 bytes, 8 passes and 9 fails. Callers resize
  // vectors by the count before reading the items, so a damaged count must fail here rather than
  // ask for gigabytes.
  if (!GetI32(s, n) || n < 0) return false;
  return n <= (s.GetSize() - s.GetPosition()) / minBytes;
}

// Looks at the last dot only, and a slash after it means the dot belongs to a folder:
// "/fonts.d/readme" has no extension. "A.TTF" passes because the extension is lowered first.
bool IsFontExtension(std::string_view path) {
  static const char* const kExt[] = {".ttf", ".ttc", ".otf", ".fon", ".fnt", ".pfa", ".pfb", ".pfm"};
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  const std::string ext = AsciiLowerCase(path.substr(dot));
  return std::any_of(std::begin(kExt), std::end(kExt), [&](const char* e) { return ext == e; });
}

// Walks the face's current character map in ascending order and joins neighbouring codes: 65, 66,
// 67, 97 become 65..67 and 97..97. have_glyph and read_stream both depend on the ranges being
// ascending and separate.
void ParseGlyphs(FT_Face face, TGlyph_map& map) {
  map = TGlyph_map();
  map.Fnum_Glyphs = static_cast<int32_t>(face->num_glyphs);
  FT_UInt gindex = 0;
  FT_ULong code = FT_Get_First_Char(face, &gindex);
  TGlyph_range cur{0, 0};
  // Tells a started range from the initial 0..0. Without it a face whose first code is 1 would
  // extend that placeholder to 0..1 and claim code 0.
  bool open = false;
  bool first = true;
  while (gindex != 0) {
    const uint32_t c = static_cast<uint32_t>(code);
    if (first) map.Fmin_Code = map.Fmax_code = c, first = false;
    map.Fmin_Code = std::min(map.Fmin_Code, c);
    map.Fmax_code = std::max(map.Fmax_code, c);
    if (open && c >= cur.start_code && c <= cur.end_code + 1) {
      cur.end_code = std::max(cur.end_code, c);
    } else {
      if (open) map.ranges.push_back(cur);
      cur = {c, c};
      open = true;
    }
    // FreeType sets gindex to 0 after the last mapped character, which ends the loop; the range
    // still open then is pushed below it.
    code = FT_Get_Next_Char(face, code, &gindex);
  }
  // A face whose map yields nothing still gets the one range 0..0.
  map.ranges.push_back(cur);
}

// Copies all it needs out of the open face, so the caller may close the face straight afterwards.
std::unique_ptr<TFace_MetaInfo> FaceInfo(FT_Face face) {
  auto info = std::make_unique<TFace_MetaInfo>();
  // FreeType keeps a variable font's named instance in the upper 16 bits; the mask leaves the
  // plain face number, so 0x00020001 gives 1.
  info->index = static_cast<int32_t>(face->face_index & 0xFFFF);
  info->style_flags = static_cast<uint32_t>(face->style_flags);
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // Platform 3 is Windows: its strings are read as big-endian UTF-16 and its language numbers
    // are the identifiers that name_of compares with 1033.
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.platform_id != 3) continue;
    // string_len counts bytes, and the string has no terminator. An odd last byte is dropped by
    // the division; the bytes 00 41 make the one unit U+0041.
    std::u16string wide(name.string_len / 2, u'\0');
    for (size_t k = 0; k < wide.size(); ++k)
      wide[k] = static_cast<char16_t>((name.string[2 * k] << 8) | name.string[2 * k + 1]);
    info->names.push_back({name.name_id, name.language_id, Utf16ToUtf8(wide)});
  }
  // Bitmap and Type 1 fonts have no name table: FreeType's family name stands for the family,
  // the PostScript name and the style, so the family index finds them too.
  if (info->names.empty() && face->family_name && *face->family_name) {
    // A font whose name table holds no Windows record comes here too, since the loop skipped all
    // of its names. A face without even a FreeType family name stays nameless, and load_locked
    // leaves it out.
    const std::string family = face->family_name;
    info->names.push_back({6, kEnglishUS, family});
    info->names.push_back({2, kEnglishUS, face->style_name ? face->style_name : ""});
    info->names.push_back({1, kEnglishUS, family});
  }
  ParseGlyphs(face, info->glyph_map);
  return info;
}

}  // namespace

// ---- glyph map and face -----------------------------------------------------------------------

bool TGlyph_map::have_glyph(uint32_t code) const {
  // Finds the first range that starts after code, so the range before it is the only one that can
  // hold it. With 65..67 and 97..97, code 70 lands on the second; the one before ends at 67, so
  // the answer is false. A code below the first range, or an empty list, yields begin().
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](uint32_t c, const TGlyph_range& r) { return c < r.start_code; });
  return it != ranges.begin() && code <= std::prev(it)->end_code;
}

// The result points into this face's own names, so it lives no longer than they do.
const std::string* TFace_MetaInfo::name_of(int32_t name_id) const {
  const std::string* first = nullptr;
  for (const TFont_MetaInfo& n : names) {
    if (n.name_id != name_id) continue;
    // An English record wins wherever it stands in the table; another language is used only when
    // the loop ends without one.
    if (n.lcid == kEnglishUS) return &n.value;
    if (!first) first = &n.value;
  }
  return first;
}

// ---- the cache --------------------------------------------------------------------------------

bool TFont_Cache::CaseLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so that UTF-8 bytes above 127 sort after ASCII whether or not
    // char is signed on the platform.
    const unsigned char x = AnsiLowerChar(a[i]), y = AnsiLowerChar(b[i]);
    if (x != y) return x < y;
  }
  // A name sorts before its own extensions, "Arial" before "Arial Black". Names that differ only
  // in case are less in neither direction, which makes them one key of the map.
  return a.size() < b.size();
}

TFont_Cache::TFont_Cache(std::string cache_path, std::vector<std::string> font_dirs)
    : Fcache_path(std::move(cache_path)), Ffont_dirs(std::move(font_dirs)) {
  // When FreeType fails to start, FT_lib stays null and no font can be opened, but the object
  // still works on what the cache file brings.
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) == 0) FT_lib = lib;
}

TFont_Cache::~TFont_Cache() {
  if (FT_lib) FT_Done_FreeType(Lib(FT_lib));
}

namespace {
std::mutex gGlobalLock;
std::unique_ptr<TFont_Cache> gGlobal;  // lives to the end of the process
}  // namespace

// The first caller opens the cache with gGlobalLock held, so other threads wait for the finished
// scan instead of seeing a half-filled index. Once set, gGlobal is never replaced, which keeps the
// returned reference valid.
TFont_Cache& TFont_Cache::Global() {
  std::lock_guard lock(gGlobalLock);
  if (!gGlobal) {
    gGlobal = std::make_unique<TFont_Cache>(GetMakerAppDataDir() + "/font.cache", GetFontsDirs());
    // The desktop's own font answers for absent families (Arial, Tahoma) when installed;
    // otherwise the first family in alphabetical order does.
    gGlobal->Setdefault_family("DejaVu Sans");
    gGlobal->Open();
  }
  return *gGlobal;
}

// The cache is taken by value, so a refused one is destroyed on return.
bool TFont_Cache::SetGlobal(std::unique_ptr<TFont_Cache> cache) {
  std::lock_guard lock(gGlobalLock);
  if (gGlobal) return false;
  gGlobal = std::move(cache);
  return true;
}

int TFont_Cache::Open() {
  std::lock_guard lock(FLock);
  // Must come before the scan, which skips paths already in FFiles. The result is ignored on
  // purpose of that order: a missing or damaged file only leaves more fonts for the scan to open.
  read_cache();
  int added = 0;
  for (const std::string& dir : Ffont_dirs) added += parse_folder(dir);
  // Entries that read_stream dropped do not cause a rewrite by themselves; they are dropped again
  // at the next read until a new font brings one.
  if (added > 0) write_cache();
  return added;
}

int TFont_Cache::parse_folder(const std::string& folder) {
  std::lock_guard lock(FLock);
  if (!FT_lib) return 0;
  TStringList files;
  int counter = 0;
  FindFilesRecursive(files, folder, "*.*", 0, true, 0, "", counter);
  int added = 0;
  for (int i = 0; i < files.Count(); ++i)
    if (IsFontExtension(files[i]) && parse_font_file(files[i])) ++added;
  return added;
}

bool TFont_Cache::parse_font_file(const std::string& file_name) {
  std::lock_guard lock(FLock);
  if (FFiles.count(file_name)) return false;
  // A font on disk uses its path both as key and as the place to open; a memory font passes an
  // empty path, by which load_locked tells the two apart.
  return load_locked(file_name, file_name, nullptr, 0);
}

bool TFont_Cache::parse_font_data(const std::string& name, const uint8_t* data, size_t size) {
  std::lock_guard lock(FLock);
  // Memory fonts share FFiles with the disk fonts, so a name equal to a cached path is refused as
  // well.
  if (FFiles.count(name) || !data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  // The data is needed only during this call: load_locked closes its faces before it returns and
  // keeps copies of what it read.
  if (!load_locked(name, std::string(), data, size)) return false;
  ++FDataFont_Count;
  return true;
}

// Opens face 0 to learn the number of faces, then records one face per round. If face 1 of 3 fails
// to open, faces 0 and 2 are still recorded; only a failure of face 0 rejects the file.
bool TFont_Cache::load_locked(const std::string& key, const std::string& path, const uint8_t* data,
                              size_t size) {
  if (!FT_lib) return false;
  auto open = [&](FT_Long index, FT_Face& face) {
    // Counts attempts, including those that FreeType refuses.
    ++Fopened;
    return path.empty() ? FT_New_Memory_Face(Lib(FT_lib), data, static_cast<FT_Long>(size), index, &face)
                        : FT_New_Face(Lib(FT_lib), path.c_str(), index, &face);
  };
  FT_Face face = nullptr;
  if (open(0, face) != 0) return false;
  auto file = std::make_unique<TFontFile_MetaInfo>();
  file->font_file = key;
  const FT_Long count = face->num_faces;
  for (FT_Long i = 0;;) {
    auto info = FaceInfo(face);
    FT_Done_Face(face);
    // A file whose faces are all nameless is still inserted, with an empty list, so that the next
    // scan finds its path and does not open it again.
    if (!info->names.empty()) {
      // The file object is on the heap and only its unique_ptr moves later, so this back pointer
      // stays right.
      info->owner = file.get();
      file->faces.push_back(std::move(info));
    }
    // Files of many faces are rare; a forged count cannot run away with the loop.
    do {
      // The limit 0xFFFF is also the largest face number that the mask in FaceInfo can keep.
      if (++i >= count || i > 0xFFFF) {
        insert_locked(std::move(file));
        return true;
      }
    } while (open(i, face) != 0);
  }
}

// The key must be new, as the callers check first: for a key already present, emplace may destroy
// the file and leave f dangling.
void TFont_Cache::insert_locked(std::unique_ptr<TFontFile_MetaInfo> file) {
  TFontFile_MetaInfo& f = *file;
  FFiles.emplace(f.font_file, std::move(file));
  // Before the first family lookup there is no index to update; init_family_cache_locked will then
  // walk all files, this one included.
  if (FList) index_file_locked(f);
}

void TFont_Cache::index_file_locked(const TFontFile_MetaInfo& file) {
  // A family stands for its upright regular face, whatever order its files come in: the
  // renderer emboldens and slants that face itself.
  auto weight = [](const TFace_MetaInfo* f) {
    // FreeType's italic flag is 1 and bold is 2, so the order is regular 0, italic 1, bold 2, bold
    // italic 3. A bold face indexed first gives way to a regular one, while an equal weight leaves
    // the first in place.
    return f->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC);
  };
  // A face without a family record gets no entry here, but find_face_locked can still choose it by
  // character.
  for (const auto& face : file.faces)
    if (const std::string* family = face->name_of(1)) {
      auto [it, added] = FList->emplace(*family, face.get());
      if (!added && weight(face.get()) < weight(it->second)) {
        // The default was this family's former face; clearing it makes the next request resolve
        // the default again and get the better one.
        if (Fdefault_face == it->second) Fdefault_face = nullptr;
        it->second = face.get();
      }
    }
}

void TFont_Cache::init_family_cache_locked() {
  if (FList) return;
  FList = std::make_unique<std::map<std::string, TFace_MetaInfo*, CaseLess>>();
  // FFiles is ordered by path, so among faces of equal weight the one from the first path stands
  // for the family.
  for (const auto& [path, file] : FFiles) index_file_locked(*file);
}

// The choice is remembered in Fdefault_face. With an empty index nothing is remembered, so the
// search runs again once fonts have been added.
TFace_MetaInfo* TFont_Cache::default_face_locked() {
  if (Fdefault_face) return Fdefault_face;
  init_family_cache_locked();
  auto it = FList->find(Fdefault_family);
  if (it == FList->end()) it = FList->begin();
  if (it != FList->end()) Fdefault_face = it->second;
  return Fdefault_face;
}

TFace_MetaInfo* TFont_Cache::find_face_locked(uint32_t code) {
  // The last fallback is tried first, so a run of characters from one script tends to stay in one
  // face and skips the walk over all files.
  if (Falt_face && Falt_face->glyph_map.have_glyph(code)) return Falt_face;
  for (const auto& [path, file] : FFiles)
    for (const auto& face : file->faces)
      if (face->glyph_map.have_glyph(code)) return Falt_face = face.get();
  // Reached when no face maps the code: this is the previous fallback or null, so the caller has
  // to test have_glyph itself.
  return Falt_face;
}

bool TFont_Cache::find_family(std::string_view family_name, uint32_t code, TFontMatch& match) {
  std::lock_guard lock(FLock);
  init_family_cache_locked();
  auto it = FList->find(std::string(family_name));
  TFace_MetaInfo* face = it != FList->end() ? it->second : default_face_locked();
  // Code 0 stands for "no particular character", so the presence of a face is enough.
  bool found = face && (code == 0 || face->glyph_map.have_glyph(code));
  if (!found && code != 0) {
    if (TFace_MetaInfo* alt = find_face_locked(code); alt && alt->glyph_map.have_glyph(code)) {
      face = alt;
      found = true;
    }
  }
  if (!face) return false;
  // The match is filled even when the answer is false: if no face has the character, it names the
  // family's face or the default one. It is left untouched only when there is no face at all.
  match.face_index = face->index;
  match.font_path = face->owner->font_file;
  return found;
}

// Unlike find_family, this never falls back to the default face, so callers can tell an absent
// family from a present one.
bool TFont_Cache::has_family(std::string_view family_name) {
  std::lock_guard lock(FLock);
  init_family_cache_locked();
  return FList->count(std::string(family_name)) != 0;
}

std::vector<std::string> TFont_Cache::family_files(std::string_view family_name) {
  std::lock_guard lock(FLock);
  std::vector<std::string> out;
  const std::string wanted(family_name);
  // Equal under the index's own order, so names match here exactly when they would share a key in
  // FList.
  auto same = [&](const std::string& v) { return !CaseLess()(v, wanted) && !CaseLess()(wanted, v); };
  // libass matches a style's font name against the family, full and PostScript names in
  // every language, so every file that may answer goes in.
  for (const auto& [path, file] : FFiles) {
    bool match = false;
    for (const auto& face : file->faces)
      for (const TFont_MetaInfo& n : face->names)
        match = match || ((n.name_id == 1 || n.name_id == 4 || n.name_id == 6) && same(n.value));
    // Added once per file, however many of its faces or names match.
    if (match) out.push_back(path);
  }
  return out;
}

bool TFont_Cache::default_font(TFontMatch& match) {
  std::lock_guard lock(FLock);
  TFace_MetaInfo* face = default_face_locked();
  if (!face) return false;
  match.face_index = face->index;
  match.font_path = face->owner->font_file;
  return true;
}

std::string TFont_Cache::default_family() const {
  std::lock_guard lock(FLock);
  return Fdefault_family;
}

void TFont_Cache::Setdefault_family(const std::string& value) {
  std::lock_guard lock(FLock);
  Fdefault_family = value;
}

int32_t TFont_Cache::datafont_count() const {
  std::lock_guard lock(FLock);
  return FDataFont_Count;
}

int TFont_Cache::fonts_opened() const {
  std::lock_guard lock(FLock);
  return Fopened;
}

// A face without a family record gives a line with nothing after the last bar.
std::vector<std::string> TFont_Cache::Describe() {
  std::lock_guard lock(FLock);
  std::vector<std::string> out;
  for (const auto& [path, file] : FFiles)
    for (const auto& face : file->faces) {
      const std::string* family = face->name_of(1);
      out.push_back(path + "|" + std::to_string(face->index) + "|" + (family ? *family : ""));
    }
  return out;
}

// No method of the class erases from FFiles, so the pointer outlives the lock taken here and lasts
// as long as the cache.
const TFontFile_MetaInfo* TFont_Cache::find_FontFile(const std::string& file_name) {
  std::lock_guard lock(FLock);
  auto it = FFiles.find(file_name);
  return it == FFiles.end() ? nullptr : it->second.get();
}

// ---- the file ---------------------------------------------------------------------------------

bool TFont_Cache::write_stream(TStream& S) {
  // Writes the magic, the version, the unpacked size and then the packed body. The body is built
  // in memory first because its size has to precede it. read_stream expects the fields in exactly
  // this order, so a change of layout needs a new kVersion.
  std::lock_guard lock(FLock);
  TMemoryStream body;
  PutI32(body, static_cast<int32_t>(FFiles.size()));
  for (const auto& [path, file] : FFiles) {
    PutI32(body, kFileMarker);
    WriteStreamString(body, file->font_file);
    PutI32(body, static_cast<int32_t>(file->faces.size()));
    for (const auto& face : file->faces) {
      PutI32(body, kFaceMarker);
      PutI32(body, face->index);
      PutI32(body, static_cast<int32_t>(face->style_flags));
      const TGlyph_map& g = face->glyph_map;
      PutI32(body, kGlyphMarker);
      PutI32(body, g.Fnum_Glyphs);
      PutI32(body, static_cast<int32_t>(g.Fmin_Code));
      PutI32(body, static_cast<int32_t>(g.Fmax_code));
      PutI32(body, static_cast<int32_t>(g.ranges.size()));
      for (const TGlyph_range& r : g.ranges) {
        PutI32(body, static_cast<int32_t>(r.start_code));
        PutI32(body, static_cast<int32_t>(r.end_code));
      }
      PutI32(body, static_cast<int32_t>(face->names.size()));
      for (const TFont_MetaInfo& n : face->names) {
        PutI32(body, kNameMarker);
        PutI32(body, n.name_id);
        PutI32(body, n.lcid);
        WriteStreamString(body, n.value);
      }
    }
  }
  const std::vector<uint8_t>& raw = body.Data();
  // compressBound gives the worst case, so the buffer cannot prove too small; compress2 then
  // lowers packedSize to the bytes really used, and only those are written.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;
  try {
    S.WriteBuffer(kMagic, sizeof kMagic);
    PutI32(S, kVersion);
    PutI32(S, static_cast<int32_t>(raw.size()));
    S.WriteBuffer(packed.data(), static_cast<int64_t>(packedSize));
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}

bool TFont_Cache::read_stream(TStream& S) {
  std::lock_guard lock(FLock);
  char magic[16];
  int32_t version = 0, bodySize = 0;
  if (S.Read(magic, 16) != 16 || std::memcmp(magic, kMagic, 16) != 0) return false;
  // A body shorter than 4 bytes could not even hold the file count.
  if (!GetI32(S, version) || version != kVersion || !GetI32(S, bodySize) || bodySize < 4) return false;
  // Everything after the header counts as the packed body. By the checks below, 1000 packed bytes
  // may state at most 1000 * 1032 + 64 = 1032064 unpacked ones.
  const int64_t packedSize = S.GetSize() - S.GetPosition();
  // The stated size is bounded by what the compressed bytes can expand to.
  if (packedSize <= 0 || static_cast<uint64_t>(packedSize) > kMaxBody ||
      static_cast<uint64_t>(bodySize) > kMaxBody ||
      static_cast<uint64_t>(bodySize) > static_cast<uint64_t>(packedSize) * kMaxExpansion + 64)
    return false;
  std::vector<uint8_t> packed(static_cast<size_t>(packedSize));
  if (S.Read(packed.data(), static_cast<int32_t>(packed.size())) != packedSize) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(bodySize));
  // Goes in as the room available and comes back as the size produced, which must equal the stated
  // size exactly.
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
      rawSize != raw.size())
    return false;

  TMemoryStream body(std::move(raw));
  int32_t fileCount;
  if (!GetCount(body, kMinFileRecord, fileCount)) return false;
  for (int32_t f = 0; f < fileCount; ++f) {
    int32_t marker, faceCount;
    // Handed to insert_locked only after its last face was read, so a damaged record drops this
    // file whole while the files before it stay.
    auto file = std::make_unique<TFontFile_MetaInfo>();
    if (!GetI32(body, marker) || marker != kFileMarker || !ReadStreamString(body, file->font_file) ||
        !GetCount(body, kMinFaceRecord, faceCount))
      return false;
    for (int32_t k = 0; k < faceCount; ++k) {
      auto face = std::make_unique<TFace_MetaInfo>();
      TGlyph_map& g = face->glyph_map;
      int32_t rangeCount, nameCount;
      if (!GetI32(body, marker) || marker != kFaceMarker || !GetI32(body, face->index) ||
          !GetU32(body, face->style_flags) || !GetI32(body, marker) || marker != kGlyphMarker ||
          !GetI32(body, g.Fnum_Glyphs) || !GetU32(body, g.Fmin_Code) || !GetU32(body, g.Fmax_code) ||
          !GetCount(body, kMinRange, rangeCount))
        return false;
      // GetCount has already limited the count to the bytes left, 8 for each range, so this
      // allocation stays in proportion to the body.
      g.ranges.resize(static_cast<size_t>(rangeCount));
      for (TGlyph_range& r : g.ranges)
        if (!GetU32(body, r.start_code) || !GetU32(body, r.end_code)) return false;
      // Ranges are searched by bisection: out-of-order ranges would answer wrongly.
      for (size_t i = 0; i < g.ranges.size(); ++i)
        if (g.ranges[i].end_code < g.ranges[i].start_code ||
            (i > 0 && g.ranges[i].start_code <= g.ranges[i - 1].end_code))
          return false;
      if (!GetCount(body, kMinNameRecord, nameCount)) return false;
      face->names.resize(static_cast<size_t>(nameCount));
      for (TFont_MetaInfo& n : face->names)
        if (!GetI32(body, marker) || marker != kNameMarker || !GetI32(body, n.name_id) ||
            !GetI32(body, n.lcid) || !ReadStreamString(body, n.value))
          return false;
      face->owner = file.get();
      file->faces.push_back(std::move(face));
    }
    // Fonts that left the folder and fonts that came from memory are dropped.
    std::error_code ec;
    // Tested after the faces were read, so that skipping a file leaves the stream at the next
    // record. With ec a file system error counts as "not a regular file" instead of throwing, and
    // the check for a cached path keeps the key new for insert_locked.
    if (file->font_file.empty() || FFiles.count(file->font_file) ||
        !std::filesystem::is_regular_file(file->font_file, ec))
      continue;
    insert_locked(std::move(file));
  }
  return true;
}

bool TFont_Cache::read_cache() {
  std::vector<uint8_t> bytes;
  // The 24 extra bytes are the header: 16 of magic, 4 of version and 4 of size.
  if (!ReadBoundedFile(Fcache_path, kMaxBody + 24, bytes)) return false;
  TMemoryStream s(std::move(bytes));
  return read_stream(s);
}

bool TFont_Cache::write_cache() {
  namespace fs = std::filesystem;
  const fs::path path(Fcache_path);
  // The cache lists the user's fonts: its folders are the user's alone.
  int error = 0;
  if (!ForcePrivateFolders(path.parent_path().string(), error)) return false;
  TMemoryStream s;
  // The whole stream is made in memory before the file is touched, so a failure here leaves the
  // previous cache file as it was.
  if (!write_stream(s)) return false;
  // Written beside and renamed, so a reader never sees half a file; the temporary file is made
  // anew, so a link planted in its place is never written through.
  const std::string_view bytes(reinterpret_cast<const char*>(s.Data().data()), s.Data().size());
  return ReplaceFileAtomically(path.string(), bytes) == 0;
}

}  // namespace zel
