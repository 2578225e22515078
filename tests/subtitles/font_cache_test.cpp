/*
 * Checks the font index: how it is built from a folder, kept in a compressed cache file, repaired
 * after damage and searched by family and character. Each Open call makes a new cache object on
 * the same folder and file, which stands for a program restart, so what passes from one to the
 * next is only what lies on disk. The number of fonts added and fonts_opened tell whether an entry
 * came from the file or from a fresh scan. Body, PutI32 and WithBody unpack, alter and repack a
 * cache file, and fc-query supplies independent values for names and coverage.
 */
#include "subtitles/font_cache.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "font_fixture.h"

namespace zel {
namespace {

using namespace zel_test;
namespace fs = std::filesystem;

// Every instance has its own font folder and cache path, so tests do not see each other's files.
// The initial folder yields four fonts.
struct CacheFiles {
  std::string fonts = MakeFontDir();
  std::string cache = NewTempDir("cache") + "/sub/font.cache";  // folder made on write
  std::unique_ptr<TFont_Cache> Open(int* added = nullptr) {
    auto c = std::make_unique<TFont_Cache>(cache, std::vector<std::string>{fonts});
    const int n = c->Open();
    if (added) *added = n;
    return c;
  }
};

TEST(FontCache, FirstStartWritesTheFileSecondOpensNoFontLaterFontsRewriteIt) {
  CacheFiles f;
  int added = 0;
  auto first = f.Open(&added);
  EXPECT_EQ(added, 4) << "the sub-folder and the upper-case extension are scanned";
  ASSERT_TRUE(fs::exists(f.cache));
  // A lower bound only, since the first start may open a font more than once. The later starts are
  // held to exact counts.
  EXPECT_GE(first->fonts_opened(), 4);

  auto second = f.Open(&added);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(second->fonts_opened(), 0) << "every font comes from the file";
  EXPECT_EQ(second->Describe(), first->Describe());
  TFontMatch a, b;
  // The differing case in the two lookups shows that family names are matched without regard to
  // case.
  ASSERT_TRUE(first->find_family("dejavu SERIF", 0, a));
  ASSERT_TRUE(second->find_family("DejaVu Serif", 0, b));
  EXPECT_EQ(a.font_path, b.font_path);
  EXPECT_EQ(fs::path(a.font_path).filename(), "DejaVuSerif.TTF");

  // Taken before the new font is copied in, so the comparison below shows that the third start
  // rewrote the file.
  const auto before = ReadAll(f.cache);
  CopyFont("DejaVuSansCondensed.ttf", f.fonts);
  auto third = f.Open(&added);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(third->fonts_opened(), 1) << "only the new font is opened";
  EXPECT_TRUE(third->has_family("DejaVu Sans Condensed"));
  EXPECT_NE(ReadAll(f.cache), before);
  // Zero opened fonts proves that the font added by the third start was written to the file, not
  // merely held in memory.
  auto fourth = f.Open(&added);
  EXPECT_EQ(fourth->fonts_opened(), 0);
  EXPECT_TRUE(fourth->has_family("DejaVu Sans Condensed"));

  // A font that left the folder leaves the index at the next start.
  fs::remove(f.fonts + "/DejaVuSansCondensed.ttf");
  auto fifth = f.Open(&added);
  EXPECT_EQ(added, 0);
  EXPECT_FALSE(fifth->has_family("DejaVu Sans Condensed"));
}

// The body of a cache file, decompressed, and the way back.
std::vector<uint8_t> Body(const std::vector<uint8_t>& file) {
  int32_t size;
  // The 24-byte header ends with the unpacked size at offset 20, and the zlib stream follows it.
  // memcpy reads the number without needing an aligned address.
  std::memcpy(&size, file.data() + 20, 4);
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  uLongf n = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &n, file.data() + 24, file.size() - 24), Z_OK);
  return raw;
}
// The first 20 header bytes are kept and the size is renewed, so the result is well formed apart
// from what was changed in raw.
std::vector<uint8_t> WithBody(const std::vector<uint8_t>& file, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out(file.begin(), file.begin() + 24);
  const int32_t size = static_cast<int32_t>(raw.size());
  std::memcpy(out.data() + 20, &size, 4);
  uLongf n = compressBound(raw.size());
  std::vector<uint8_t> packed(n);
  compress2(packed.data(), &n, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION);
  // compressBound gives only an upper limit. compress2 sets n to the length really used, and just
  // that many bytes are appended.
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(n));
  return out;
}
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

TEST(FontCache, DamagedFilesDoNoHarmAndTheScanRepairsThem) {
  CacheFiles f;
  f.Open();
  const auto good = ReadAll(f.cache);
  const auto body = Body(good);
  // Offsets in the body: file count at 0; the first file record's marker at 4, its path's
  // length at 8, then the path, then its face count.
  int32_t pathLen;
  std::memcpy(&pathLen, body.data() + 8, 4);
  // The path takes two bytes per unit of length, starting at offset 12. A length of 30 puts the
  // face count at 12 + 60 = 72.
  const size_t faceCountAt = 12 + 2 * static_cast<size_t>(pathLen);
  // Skips the face count itself and the 28 bytes after it to reach the range count of the first
  // face. With the face count at 72 this is 104.
  const size_t rangeCountAt = faceCountAt + 4 + 4 * 3 + 4 * 4;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // The altered body is compressed again under a matching size, so the file unpacks without error
  // and the bad number reaches the code that reads the records.
  auto patched = [&](size_t at, int32_t v) {
    auto b = body;
    PutI32(b, at, v);
    return WithBody(good, b);
  };
  {
    auto v79 = good;
    PutI32(v79, 16, 79);
    cases.push_back({"version 79", v79});
  }
  cases.push_back({"truncated body", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 24)});
  {
    auto big = good;
    // Only the stated size is wrong here. The compressed data behind it is untouched.
    PutI32(big, 20, 0x7FFFFFFF);
    cases.push_back({"stated size 2^31-1", big});
  }
  cases.push_back({"file count 2^31-1", patched(0, 0x7FFFFFFF)});
  cases.push_back({"path length 2^31-1", patched(8, 0x7FFFFFFF)});
  cases.push_back({"face count 2^31-1", patched(faceCountAt, 0x7FFFFFFF)});
  cases.push_back({"range count 2^31-1", patched(rangeCountAt, 0x7FFFFFFF)});
  cases.push_back({"negative file count", patched(0, -1)});
  cases.push_back({"wrong marker", patched(4, 65)});
  {
    auto magic = good;
    magic[3] = 'X';
    cases.push_back({"magic", magic});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the previous round left a repaired file behind.
    WriteAll(f.cache, c.bytes);
    int added = 0;
    auto cache = f.Open(&added);
    EXPECT_EQ(added, 4) << "nothing usable was read, so every font is scanned again";
    EXPECT_TRUE(cache->has_family("DejaVu Sans Mono"));
    auto again = f.Open(&added);
    EXPECT_EQ(again->fonts_opened(), 0) << "the scan rewrote a sound file";
    EXPECT_EQ(again->Describe(), cache->Describe());
  }
}

// "20-7e a0-2e9 2ec" as a set of ranges from 0x20 up (fontconfig leaves out control codes).
std::vector<TGlyph_range> FcRanges(const std::string& text) {
  std::vector<TGlyph_range> out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    // For an item without a dash, such as 2ec, find returns npos. The substr call then takes the
    // whole item, and the end code is set equal to the start.
    const size_t dash = item.find('-');
    TGlyph_range r;
    r.start_code = static_cast<uint32_t>(std::stoul(item.substr(0, dash), nullptr, 16));
    r.end_code = dash == std::string::npos
                     ? r.start_code
                     : static_cast<uint32_t>(std::stoul(item.substr(dash + 1), nullptr, 16));
    out.push_back(r);
  }
  return out;
}
// A range that crosses the limit is cut, so 0-7e becomes 20-7e, and one that lies wholly below it
// is dropped.
std::vector<TGlyph_range> From0x20(std::vector<TGlyph_range> r) {
  std::vector<TGlyph_range> out;
  for (TGlyph_range g : r) {
    if (g.end_code < 0x20) continue;
    g.start_code = std::max<uint32_t>(g.start_code, 0x20);
    out.push_back(g);
  }
  return out;
}

TEST(FontCache, FamiliesAndCoverageAgreeWithFcQuery) {
  CacheFiles f;
  auto cache = f.Open();
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(f.fonts)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    const TFontFile_MetaInfo* file = cache->find_FontFile(path);
    ASSERT_NE(file, nullptr);
    // Prints one line per face with index, first family name and character set, split below at the
    // first two bars.
    const std::string fc = RunCommand("fc-query -f '%{index}|%{family[0]}|%{charset}\\n' '" + path + "'");
    std::istringstream lines(fc);
    std::string line;
    size_t faces = 0;
    while (std::getline(lines, line)) {
      const size_t a = line.find('|'), b = line.find('|', a + 1);
      ASSERT_NE(b, std::string::npos) << line;
      ASSERT_LT(faces, file->faces.size());
      const TFace_MetaInfo& face = *file->faces[faces++];
      EXPECT_EQ(std::to_string(face.index), line.substr(0, a));
      // Name 1 is the family name in the OpenType name table.
      ASSERT_NE(face.name_of(1), nullptr);
      EXPECT_EQ(*face.name_of(1), line.substr(a + 1, b - a - 1));
      const auto ours = From0x20(face.glyph_map.ranges);
      const auto theirs = FcRanges(line.substr(b + 1));
      // The sizes must agree before the loop, which indexes both lists with the same i.
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].start_code, theirs[i].start_code) << i;
        EXPECT_EQ(ours[i].end_code, theirs[i].end_code) << i;
      }
      ++checked;
    }
    // Together with the bound inside the loop, this shows that neither side lists a face the other
    // lacks.
    EXPECT_EQ(faces, file->faces.size());
  }
  EXPECT_EQ(checked, 4);
}

TEST(FontCache, FamilyLookupFallsBackByFamilyAndByCharacter) {
  CacheFiles f;
  auto cache = f.Open();
  cache->Setdefault_family("DejaVu Serif");
  TFontMatch m;
  // A code of 0 asks for the family alone, with no demand on its characters.
  ASSERT_TRUE(cache->find_family("Arial", 0, m)) << "an absent family gives the default face";
  EXPECT_EQ(fs::path(m.font_path).filename(), "DejaVuSerif.TTF");
  ASSERT_TRUE(cache->find_family("Tahoma", 'A', m));
  EXPECT_EQ(fs::path(m.font_path).filename(), "DejaVuSerif.TTF");

  // U+2603 (snowman) is in DejaVu Sans and Mono, not in Serif: the first face in cache order
  // that maps it answers ("-" sorts before ".").
  ASSERT_TRUE(cache->find_family("DejaVu Serif", 0x2603, m));
  EXPECT_EQ(fs::path(m.font_path).filename(), "DejaVuSans-Bold.ttf");
  // The renderer is given every file of a family, and files named by their full name.
  const auto sans = cache->family_files("dejavu sans");
  ASSERT_EQ(sans.size(), 2u);
  EXPECT_EQ(fs::path(sans[0]).filename(), "DejaVuSans-Bold.ttf");
  EXPECT_EQ(fs::path(sans[1]).filename(), "DejaVuSans.ttf");
  const auto bold = cache->family_files("DejaVu Sans Bold");
  ASSERT_EQ(bold.size(), 1u);
  EXPECT_EQ(fs::path(bold[0]).filename(), "DejaVuSans-Bold.ttf");
  // Unlike find_family, this lookup does not fall back to the default family.
  EXPECT_TRUE(cache->family_files("Arial").empty());

  // No face maps U+E000: the answer is the family's face, reported as not found.
  EXPECT_FALSE(cache->find_family("DejaVu Sans Mono", 0xE000, m));
  EXPECT_EQ(fs::path(m.font_path).filename(), "DejaVuSansMono.ttf");
}

TEST(FontCache, MemoryFontsAndFacesWithoutANameTable) {
  CacheFiles f;
  auto cache = f.Open();
  const auto cond = ReadAll(kDejaVuDir + "/DejaVuSansCondensed.ttf");
  EXPECT_TRUE(cache->parse_font_data("attached.ttf", cond.data(), cond.size()));
  EXPECT_FALSE(cache->parse_font_data("attached.ttf", cond.data(), cond.size())) << "a name is added once";
  // Data that cannot be parsed is refused and not counted, so the count below is still 1.
  EXPECT_FALSE(cache->parse_font_data("junk", reinterpret_cast<const uint8_t*>("not a font"), 10));
  EXPECT_EQ(cache->datafont_count(), 1);
  TFontMatch m;
  ASSERT_TRUE(cache->find_family("DejaVu Sans Condensed", 0, m));
  // For a memory font the path is the name it was added under. The font folder has no condensed
  // face, so this match can come only from memory.
  EXPECT_EQ(m.font_path, "attached.ttf");

  // A bitmap font has no name table: it is indexed under FreeType's family name.
  const std::string bdf =
      "STARTFONT 2.1\nFONT -misc-Zel Bitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
      "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 7\nFAMILY_NAME \"Zel Bitmap\"\n"
      "WEIGHT_NAME \"Medium\"\nSLANT \"R\"\nPIXEL_SIZE 8\nFONT_ASCENT 8\nFONT_DESCENT 0\n"
      "CHARSET_REGISTRY \"ISO10646\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\n"
      "SWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nFF\nFF\nFF\nFF\nFF\nFF\nFF\nFF\nENDCHAR\nENDFONT\n";
  ASSERT_TRUE(cache->parse_font_data("bitmap.bdf", reinterpret_cast<const uint8_t*>(bdf.data()), bdf.size()));
  // The single glyph has encoding 65, the letter A, so this lookup also needs the character map of
  // the bitmap font.
  ASSERT_TRUE(cache->find_family("zel bitmap", 'A', m));
  EXPECT_EQ(m.font_path, "bitmap.bdf");

  // Memory fonts are not kept in the file: the next start drops them.
  ASSERT_TRUE(cache->write_cache());
  auto next = f.Open();
  // The file written while memory fonts were loaded still serves all the folder's fonts without
  // opening them.
  EXPECT_EQ(next->fonts_opened(), 0);
  EXPECT_FALSE(next->has_family("Zel Bitmap"));
}

TEST(FontCache, GlyphMapRangesAreBisected) {
  TGlyph_map g;
  // Ranges are inclusive at both ends, ascending and disjoint, as a bisection needs. The probes
  // hit the ends and the codes just beside them, including a range of a single code and values
  // before the first and past the last range.
  g.ranges = {{0x20, 0x7E}, {0xA0, 0xA0}, {0x400, 0x4FF}};
  const std::set<uint32_t> yes = {0x20, 0x7E, 0xA0, 0x400, 0x4FF};
  for (uint32_t c : {0x1Fu, 0x20u, 0x7Eu, 0x7Fu, 0x9Fu, 0xA0u, 0xA1u, 0x3FFu, 0x400u, 0x4FFu, 0x500u})
    EXPECT_EQ(g.have_glyph(c), yes.count(c) == 1) << std::hex << c;
  EXPECT_FALSE(TGlyph_map().have_glyph(0));
}

}  // namespace
}  // namespace zel
