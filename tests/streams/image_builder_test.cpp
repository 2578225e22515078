// The image builder: what it writes is read back by outside readers (isoinfo, isovfy, 7z,
// udfinfo, libudfread) and by our own image reader, and its places are checked where they are
// fixed.
#include "streams/image_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/unicode.h"
#include "image_check_tools.h"
#include "streams/file_cluster.h"
#include "streams/image_tree.h"
#include "streams/zel_file_stream.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;
namespace fs = std::filesystem;

// A host folder of names that are hard on every file system: nested and empty folders, an
// empty file, accents, non-Latin script, blanks, 120-character names and names that become
// equal once cut to 8.3, 31 or 110 characters.
std::map<std::string, std::vector<uint8_t>> MakeHostTree(const std::string& Root) {
  // The keys are relative to Root, with "/" between, and Root itself must end in "/". The files
  // with content differ in the second argument to Pattern, so bytes read from the wrong file show
  // up. The two 120-character names differ first at character 116, "n" against "m", which lies
  // past the 106 characters that Joliet keeps before the extension.
  std::map<std::string, std::vector<uint8_t>> files = {
      {"nested/deeper/deepest/leaf.bin", Pattern(5000, 1)},
      {"zero.bin", {}},
      {"café au lait.txt", Pattern(3000, 2)},
      {"日本語のファイル.txt", Pattern(2048, 3)},
      {std::string(116, 'n') + ".txt", Pattern(100, 4)},
      {std::string(115, 'n') + "m.txt", Pattern(101, 5)},
      {"clash/longfilename1.txt", Pattern(10, 6)},
      {"clash/longfilename2.txt", Pattern(11, 7)},
      {"clash/" + std::string(40, 'a') + "1.txt", Pattern(12, 8)},
      {"clash/" + std::string(40, 'a') + "2.txt", Pattern(13, 9)},
      {"VIDEO_TS/VTS_01_1.VOB", Pattern(4096, 10)},
      {"semi;colon.txt", Pattern(20, 11)},
  };
  for (const auto& [rel, bytes] : files) WriteFile(Root + rel, bytes);
  // The returned map lists files only, so this folder is seen just through the folder counts and
  // the libudfread folder list.
  fs::create_directories(Root + "empty folder");
  return files;
}

// One choice of file systems and options for a build. Revision matters only when Udf is set;
// otherwise Scan puts UDF_102 in its place.
struct TConfig {
  const char* Name;
  bool Iso, Joliet, Udf;
  TUDF_Revision Revision;
  // True cuts ISO names to 8.3 characters, false to 31: longfilename1.txt becomes LONGFILE.TXT
  // when true.
  bool Level1;
  bool VersionAndCgms = false;  // ";1" after file identifiers, 6 more bytes per record
};
// Other tests take entries by position: 1 is ISO with Joliet, 2 is UDF 1.02 beside both, 5 is UDF
// 2.50 alone. Put new configurations at the end, or those tests silently change what they check.
const TConfig kConfigs[] = {
    {"iso", true, false, false, UDF_NONE, true},    {"iso_joliet", true, true, false, UDF_NONE, false},
    {"udf102", true, true, true, UDF_102, false},   {"udf150", true, true, true, UDF_150, false},
    {"udf201", true, true, true, UDF_201, false},   {"udf250", false, false, true, UDF_250, false},
    {"udf260", false, false, true, UDF_260, false}, {"udf200_cgms", true, true, true, UDF_200, false, true},
};

// Sets the tree up as the configuration says and reads the host folder into it. The fatal
// assertion returns only from this helper, so a caller goes on after a failed scan, with the
// failure already recorded.
void Scan(TImageTree& Tree, const std::string& Folder, const TConfig& C) {
  Tree.IsoLevel1 = C.Level1;
  Tree.IncludeIso = C.Iso;
  Tree.IncludeJoliet = C.Joliet;
  Tree.IncludeUdf = C.Udf;
  Tree.UDF_Rev = C.Udf ? C.Revision : UDF_102;
  Tree.IncludeIsoFileVersion = Tree.IncludeCGMSInISO = C.VersionAndCgms;
  Tree.Volume().Iso.VolumeId = "ZELTEST";
  Tree.SetSourceRoot(Folder);
  ASSERT_TRUE(Tree.ScanSingle());
}

enum class TNames { Iso, Joliet, Long };

// The path of an entry in the image by the names of one file system, "/" between.
std::string RecordPath(const TBaseEntry& E, const TDirEntry* Parent, TNames Kind) {
  const std::string& own = Kind == TNames::Iso      ? E.IsoRecordName()
                           : Kind == TNames::Joliet ? E.JolietRecordName()
                                                    : E.JolietName();
  std::string path;
  // Walks from the parent up to the root and puts each folder in front, leaving the root itself
  // out. For nested/deeper/deepest/leaf.bin the path grows from /deepest to /deeper/deepest to
  // /nested/deeper/deepest, and then /leaf.bin is added.
  for (const TDirEntry* d = Parent; d && !d->Root(); d = d->ParentDir())
    path = "/" +
           (Kind == TNames::Iso      ? d->IsoRecordName()
            : Kind == TNames::Joliet ? d->JolietRecordName()
                                     : d->JolietName()) +
           path;
  return path + "/" + own;
}

// Host-relative path -> built entry.
std::map<std::string, TFileEntry*> EntriesByHostPath(TImageTree& Tree, const std::string& Root) {
  std::map<std::string, TFileEntry*> m;
  // Root must end in "/", or the keys would begin with one and miss those of the host map. The
  // pointers are the tree's entries, so the map is good only while the tree stands unchanged.
  Tree.rootdir()->EnumFile(
      true, [&](TDirEntry*, TFileEntry* f, bool&) { m[f->OriginalFilePath().substr(Root.size())] = f; });
  return m;
}

// A Joliet path as isoinfo shows it: Latin-1 bytes, "_" for any other character.
std::string IsoInfoJolietName(const std::string& Utf8) {
  std::string out;
  // Works on UTF-16 units: é (U+00E9) becomes the single byte E9, while each of the eight
  // characters before .txt in the Japanese name becomes "_". A character stored as a surrogate
  // pair would give two.
  for (char16_t c : Utf8ToUtf16(Utf8)) out += c <= 0xFF ? static_cast<char>(c) : '_';
  return out;
}

// "name -> size" of every file isoinfo lists; a name listed twice (extents) adds up.
std::map<std::string, int64_t> IsoInfoListing(const std::string& Image, bool Joliet) {
  std::map<std::string, int64_t> files;
  const std::string out = RunTool("isoinfo -i " + Quote(Image) + (Joliet ? " -J" : "") + " -l 2>/dev/null");
  static const std::regex header("^Directory listing of (.*)$");
  // A record of a file's first extents shows its flags without the closing bracket.
  static const std::regex entry(
      R"(^(-)\S+\s+\d+\s+\d+\s+\d+\s+(\d+) \w+ +\d+ \d+ \[ *\d+ [0-9A-F]+\]? +(.*) $)");
  std::string folder;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, header))
      folder = m[1];
    else if (std::regex_match(line, m, entry))
      files[folder + std::string(m[3])] += std::stoll(m[2]);
  }
  return files;
}

// "path -> size" of every file 7z lists with the given handler.
std::map<std::string, int64_t> SevenZipListing(const std::string& Image, const char* Type) {
  std::map<std::string, int64_t> files;
  const std::string out = RunTool(std::string("7z l -slt -t") + Type + " " + Quote(Image) + " 2>/dev/null");
  std::istringstream lines(out);
  std::string line, path;
  bool folder = false;
  bool listing = false;
  while (std::getline(lines, line)) {
    if (line == "----------") listing = true;
    if (!listing) continue;
    // Each entry begins with its Path, which clears the folder flag of the entry before. Folder
    // has to come ahead of Size within an entry, since the size is stored as soon as its line is
    // read.
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7), folder = false;
    if (line.rfind("Folder = +", 0) == 0) folder = true;
    if (line.rfind("Size = ", 0) == 0 && !folder) files["/" + path] = std::stoll(line.substr(7));
  }
  return files;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Every file of the host tree is read back from the image through each reader that knows its
// file systems, by its names there, with its size and bytes.
void CheckImage(const std::string& Image, const TConfig& C, TImageTree& Built, const std::string& Root,
                const std::map<std::string, std::vector<uint8_t>>& Host) {
  SCOPED_TRACE(C.Name);
  // Keyed as Host is, these entries supply the name that each file got in each file system. The
  // lookups with at() below throw on a missing key, so a difference in count ends the check first.
  const auto entries = EntriesByHostPath(Built, Root);
  ASSERT_EQ(entries.size(), Host.size());
  if (C.Iso) {
    int status = -1;
    std::string vfy = RunTool("isovfy " + Quote(Image) + " 2>&1", &status);
    // With the extra bytes the "No errors found" line is not asked for. Instead the 16 characters
    // of each known complaint are cut out of the output, and a remaining "**" fails the test.
    if (C.VersionAndCgms) {
      // isovfy takes the 6 zero bytes after each record for a system use area it cannot read;
      // nothing else may be marked.
      for (size_t at; (at = vfy.find("[**BAD SUSP 0 0]")) != std::string::npos;) vfy.erase(at, 16);
      EXPECT_EQ(vfy.find("**"), std::string::npos) << vfy;
    } else {
      EXPECT_NE(vfy.find("No errors found"), std::string::npos) << vfy;
    }
    for (const bool joliet : {false, true}) {
      if (joliet && !C.Joliet) {
        continue;
      }
      const auto listed = IsoInfoListing(Image, joliet);
      EXPECT_EQ(listed.size(), Host.size()) << "isoinfo" << (joliet ? " -J" : "");
      for (const auto& [rel, bytes] : Host) {
        const TFileEntry* f = entries.at(rel);
        std::string path = RecordPath(*f, f->ParentDir(), joliet ? TNames::Joliet : TNames::Iso);
        if (joliet) path = IsoInfoJolietName(path);
        // isoinfo shows the version as part of the name, while the record names of the built tree
        // leave it out.
        if (C.VersionAndCgms) path += ";1";
        ASSERT_TRUE(listed.count(path)) << path;
        EXPECT_EQ(listed.at(path), static_cast<int64_t>(bytes.size())) << path;
        EXPECT_EQ(Bytes(RunTool("isoinfo -i " + Quote(Image) + (joliet ? " -J" : "") + " -x " + Quote(path))),
                  bytes)
            << path;
      }
    }
  }
  // 7z reads UDF when there is one, else ISO 9660 with Joliet.
  const char* type = C.Udf ? "udf" : "iso";
  // Picks the names that the 7z handler and our own reader show for this image: UDF names first,
  // then Joliet, then ISO. The same choice serves both comparisons below.
  const TNames names = C.Udf ? TNames::Long : C.Joliet ? TNames::Joliet : TNames::Iso;
  const auto listed = SevenZipListing(Image, type);
  EXPECT_EQ(listed.size(), Host.size()) << "7z";
  for (const auto& [rel, bytes] : Host) {
    const TFileEntry* f = entries.at(rel);
    const std::string path = RecordPath(*f, f->ParentDir(), names);
    ASSERT_TRUE(listed.count(path)) << "7z " << path;
    EXPECT_EQ(listed.at(path), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Bytes(RunTool(std::string("7z x -so -t") + type + " " + Quote(Image) + " " +
                            Quote(path.substr(1)) + " 2>/dev/null")),
              bytes)
        << "7z " << path;
  }
  if (C.Udf) {
    const TUdfInfo info = UdfInfo(Image);
    // The revision recorded, and the lowest that may read it (2.60 media read as 2.50).
    static const std::map<TUDF_Revision, std::pair<std::string, std::string>> revisions = {
        {UDF_102, {"1.02", "1.02"}}, {UDF_150, {"1.50", "1.50"}}, {UDF_200, {"2.00", "2.00"}},
        {UDF_201, {"2.01", "2.00"}}, {UDF_250, {"2.50", "2.50"}}, {UDF_260, {"2.60", "2.50"}}};
    // A key that is absent gives an empty string, so the comparison fails with a message instead
    // of at() throwing.
    auto value = [&](const char* key) { return info.Values.count(key) ? info.Values.at(key) : ""; };
    EXPECT_EQ(value("udfwriterev"), revisions.at(C.Revision).first);
    EXPECT_EQ(value("udfrev"), revisions.at(C.Revision).second);
    EXPECT_EQ(info.Values.count("numfiles") ? info.Values.at("numfiles") : "", std::to_string(Host.size()));
    // The root, nested, deeper, deepest, clash, VIDEO_TS and "empty folder".
    EXPECT_EQ(info.Values.count("numdirs") ? info.Values.at("numdirs") : "", "7");
    const auto place = [&](const char* type) {
      auto it = info.Places.find(type);
      return it == info.Places.end() ? 0u : it->second;
    };
    EXPECT_EQ(place("MVDS"), 32u);
    EXPECT_EQ(place("LVID"), 64u);
    EXPECT_EQ(place("ANCHOR"), 256u);
    // The fixed place holds up to 2.01 only; for 2.50 PlacesOfSmallTrees finds the reserve
    // sequence at sector 448, behind the volume's 416 sectors. The comparison needs the revision
    // constants in rising order.
    if (C.Revision <= UDF_201) {
      EXPECT_EQ(place("RVDS"), 48u);
    }
    // 256 and the last sector; beside ISO 9660 also 256 before the end, in the trailing area.
    std::set<uint32_t> anchors;
    for (auto [it, end] = info.Places.equal_range("ANCHOR"); it != end; ++it) anchors.insert(it->second);
    const uint32_t last = Built.ImageSize - 1;
    const std::set<uint32_t> expected =
        C.Revision <= UDF_201 ? std::set<uint32_t>{256, last - 256, last} : std::set<uint32_t>{256, last};
    EXPECT_EQ(anchors, expected);
    const TUdfReadListing udf = UdfReadAll(Image);
    ASSERT_TRUE(udf.Opened);
    EXPECT_EQ(udf.Files.size(), Host.size());
    // UDF keeps the host names whole, so the keys of Host serve here without RecordPath, even for
    // semi;colon.txt and the 120-character names.
    for (const auto& [rel, bytes] : Host) {
      ASSERT_TRUE(udf.Files.count("/" + rel)) << "libudfread " << rel;
      EXPECT_EQ(udf.Files.at("/" + rel), bytes) << "libudfread " << rel;
    }
    EXPECT_EQ(std::set<std::string>(udf.Folders.begin(), udf.Folders.end()),
              (std::set<std::string>{"/VIDEO_TS", "/clash", "/empty folder", "/nested", "/nested/deeper",
                                     "/nested/deeper/deepest"}));
  }
  // Our reader takes UDF, else Joliet, else ISO 9660.
  TImageTree back;
  ASSERT_TRUE(back.ReadIso(Image)) << back.LastError();
  EXPECT_EQ(back.TotalFilecount(), static_cast<int32_t>(Host.size()));
  // The root is left out here, whereas udfinfo's count of 7 includes it.
  EXPECT_EQ(back.TotalDirCount(), 6);
  for (const auto& [rel, bytes] : Host) {
    const TFileEntry* f = entries.at(rel);
    std::string path = RecordPath(*f, f->ParentDir(), names);
    std::replace(path.begin(), path.end(), '/', '\\');
    TFileEntry* g = back.FindMediaFile(path);
    ASSERT_NE(g, nullptr) << path;
    EXPECT_EQ(g->Size(), static_cast<int64_t>(bytes.size()));
    auto s = g->GetMediaReadStream(nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> got(bytes.size());
    if (!got.empty()) s->ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
    EXPECT_EQ(got, bytes) << path;
  }
}

TEST(ImageBuilder, EveryFileSystemIsReadBackByOutsideReadersAndOurs) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  const auto host = MakeHostTree(root);
  for (const TConfig& c : kConfigs) {
    TImageTree tree;
    Scan(tree, root, c);
    // All host files go into the image itself, so it is complete and can be given to the outside
    // readers at once.
    tree.CacheStrategy = cache_all;
    const std::string image = tmp / (std::string(c.Name) + ".iso");
    ASSERT_TRUE(tree.BuildStructures(image, true)) << c.Name;
    EXPECT_EQ(fs::file_size(image), static_cast<uintmax_t>(tree.ImageSize) * 2048) << c.Name;
    CheckImage(image, c, tree, root, host);
  }
}

TEST(ImageBuilder, IdentifiersCutToTheSameNameAreNumberedInTheirFolder) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  MakeHostTree(root);
  // Both rounds scan the same host folder, once with 8.3 names and once with 31-character ones;
  // the Joliet names must come out the same in both.
  for (const bool level1 : {true, false}) {
    TImageTree tree;
    Scan(tree, root, {"names", true, true, false, UDF_NONE, level1});
    TMemoryStream out;
    ASSERT_TRUE(tree.BuildStructures(out));
    const auto entries = EntriesByHostPath(tree, root);
    struct TCase {
      std::string Host;
      // The round in which Iso applies; an empty Iso checks the Joliet name only.
      bool Level1;
      std::string Iso, Joliet;
    };
    // These lengths fill each limit together with the extension: 26 + "A" + ".TXT" is 31, and 106
    // + ".txt" is 110. The number takes the place of the last characters and does not lengthen the
    // name: 25 + "_1" + ".TXT" is again 31, 104 + "~1" + ".txt" again 110, and LONGFI_1 keeps to
    // 8.
    const std::string a40(40, 'a'), a26(26, 'A'), n106(106, 'n');
    const TCase cases[] = {
        {"clash/longfilename1.txt", true, "LONGFILE.TXT", "longfilename1.txt"},
        {"semi;colon.txt", false, "", "semi_colon.txt"},
        {"clash/longfilename2.txt", true, "LONGFI_1.TXT", "longfilename2.txt"},
        {"clash/" + a40 + "1.txt", false, a26 + "A.TXT", a40 + "1.txt"},
        {"clash/" + a40 + "2.txt", false, a26.substr(1) + "_1.TXT", a40 + "2.txt"},
        // Sorted, "...m.txt" comes first and keeps the cut name.
        {std::string(115, 'n') + "m.txt", false, "", n106 + ".txt"},
        {std::string(116, 'n') + ".txt", false, "", n106.substr(0, 104) + "~1.txt"},
    };
    for (const TCase& k : cases) {
      const TFileEntry* f = entries.at(k.Host);
      if (k.Level1 == level1 && !k.Iso.empty()) {
        EXPECT_EQ(f->IsoRecordName(), k.Iso) << k.Host;
      }
      EXPECT_EQ(f->JolietRecordName(), k.Joliet) << k.Host;
    }
    // Whatever the cut, no two records of one folder carry one identifier.
    std::vector<TDirEntry*> dirs;
    tree.rootdir()->PopulateDirList(dirs);
    for (TDirEntry* d : dirs) {
      std::set<std::string> iso, joliet;
      for (TBaseEntry* e : d->Sorted_Iso_Dir_List) EXPECT_TRUE(iso.insert(e->IsoRecordName()).second);
      for (TBaseEntry* e : d->Sorted_Joliet_Dir_List)
        EXPECT_TRUE(joliet.insert(e->JolietRecordName()).second);
    }
  }
}

// UDF descriptors start with a tag whose first two bytes, low byte first, tell the kind of
// descriptor. Sector counts from the start of Image and must lie inside it.
uint16_t TagAt(const std::vector<uint8_t>& Image, uint32_t Sector) {
  return static_cast<uint16_t>(Image[Sector * 2048] | (Image[Sector * 2048 + 1] << 8));
}
// The tag's location field takes four bytes from offset 12, low byte first; 703 is BF 02 00 00.
// Casting the top byte keeps a value of 80 hex or more from overflowing a signed int in the shift.
uint32_t TagLocationAt(const std::vector<uint8_t>& Image, uint32_t Sector) {
  const uint8_t* p = &Image[Sector * 2048 + 12];
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(ImageBuilder, PlacesOfSmallTrees) {
  TempFolder tmp;
  WriteFile(tmp / "one/file.bin", Pattern(1000));
  fs::create_directories(tmp / "none");
  struct TCase {
    const char* Name;
    const char* Folder;
    TConfig Config;
    // A zero here means that the value is not compared for that case; the checks chosen by name or
    // revision further down still apply.
    uint32_t DataLba, VolumeSize, ImageSize, Trailing;
  };
  const TCase cases[] = {
      {"ISO only", "one/", {"", true, false, false, UDF_NONE, false}, 21, 22, 192, 170},
      {"ISO, Joliet, UDF 1.02", "one/", {"", true, true, true, UDF_102, false}, 0, 0, 0, 0},
      {"UDF 2.50 root only", "none/", {"", false, false, true, UDF_250, false}, 352, 0, 0, 0},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TImageTree tree;
    Scan(tree, tmp / k.Folder, k.Config);
    TMemoryStream out;
    ASSERT_TRUE(tree.BuildStructures(out));
    const auto& v = tree.Volume();
    const std::vector<uint8_t>& img = out.Data();
    ASSERT_EQ(img.size(), static_cast<size_t>(tree.ImageSize) * 2048);
    if (k.DataLba) {
      EXPECT_EQ(v.DataLba, k.DataLba);
    }
    if (k.VolumeSize) {
      EXPECT_EQ(v.VolumeSize, k.VolumeSize);
    }
    if (k.ImageSize) {
      EXPECT_EQ(tree.ImageSize, k.ImageSize);
    }
    if (k.Trailing) {
      EXPECT_EQ(tree.InCacheTrailingDataSize, k.Trailing);
    }
    // The layout is tight: descriptor 16, terminator 17, the two path tables 18 and 19, the
    // directory records 20, and the 1000-byte file in one sector at 21. So the volume ends at 22,
    // and 170 trailing sectors bring the image to 192.
    if (std::string(k.Name) == "ISO only") {
      EXPECT_EQ(v.Iso.VDLba, 16u);
      EXPECT_EQ(img[17 * 2048], 255);  // the terminator
      EXPECT_EQ(v.Iso.LPathTableLba, 18u);
      EXPECT_EQ(v.Iso.MPathTableLba, 19u);
      EXPECT_EQ(v.Iso.DRTLba, 20u);
      EXPECT_EQ(tree.FirstFile()->MediaStartLba(), 21u);
    } else if (k.Config.Revision == UDF_102) {
      // The ISO and Joliet descriptors and the terminator take sectors 16 to 18, so the UDF
      // recognition sequence begins at 19. The + 1 steps over the type byte in front of each
      // identifier.
      EXPECT_EQ(v.Udf.BVRSLba, 19u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[19 * 2048 + 1]), 5), "BEA01");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[20 * 2048 + 1]), 5), "NSR02");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[21 * 2048 + 1]), 5), "TEA01");
      EXPECT_EQ(v.Udf.MVDSLba, 32u);
      EXPECT_EQ(v.Udf.RVDSLba, 48u);
      EXPECT_EQ(v.Udf.LVISLba, 64u);
      EXPECT_EQ(v.Udf.AnchorLba, 256u);
      EXPECT_EQ(v.Iso.LPathTableLba, 257u);
      for (uint32_t s : {32u, 48u}) EXPECT_EQ(TagAt(img, s), UDF_TAG_PVD);
      EXPECT_EQ(TagAt(img, 64), UDF_TAG_LVID);
      // The trailing area: one anchor per sector, each tagged with its own place.
      EXPECT_GE(tree.InCacheTrailingDataSize, 256u);
      for (uint32_t i = 0; i < tree.InCacheTrailingDataSize; ++i) {
        const uint32_t s = tree.InCacheTrailingDataStartLba + i;
        ASSERT_EQ(TagAt(img, s), UDF_TAG_AVDP) << s;
        ASSERT_EQ(TagLocationAt(img, s), s);
      }
    } else {
      // Sectors of this layout: the metadata file's entry at 288, its 32 sectors from 320 (file
      // set 320, root entry 322, the root's identifiers 323), the mirror's entry at 352 and the
      // mirror's 32 sectors from 384. The volume ends at 384 + 32 = 416.
      EXPECT_EQ(tree.rootdir()->udf_file_entry_sector, 322u);
      EXPECT_EQ(v.Udf.FileSystemAllocation, 64u);
      EXPECT_EQ(v.Udf.MetaDataFileSize, 32u);
      EXPECT_EQ(TagAt(img, 288), UDF_TAG_EFE);
      EXPECT_EQ(TagAt(img, 320), UDF_TAG_FSD);
      EXPECT_EQ(TagAt(img, 322), UDF_TAG_EFE);
      EXPECT_EQ(TagAt(img, 323), UDF_TAG_FID);
      // Nothing cached: the mirror entry follows the file system's 64 sectors, its copy 32 after.
      EXPECT_EQ(v.Udf.MirrorMetaDataFileStart, 64u);
      // The start of 64 counts from sector 288: 288 + 64 = 352.
      EXPECT_EQ(TagAt(img, 352), UDF_TAG_EFE);
      // The file type byte of an entry: the ICB tag follows the 16-byte descriptor tag and holds
      // the type at its own offset 11.
      EXPECT_EQ(img[352 * 2048 + 27], UDF_FT_METADATA_MIRROR);
      // Compares sector 320 + k with 384 + k; this k is a sector offset and hides the test case of
      // the same name.
      for (uint32_t k = 0; k < 32; ++k)
        EXPECT_TRUE(std::equal(img.begin() + (320 + k) * 2048, img.begin() + (321 + k) * 2048,
                               img.begin() + (384 + k) * 2048))
            << k;
      EXPECT_EQ(v.VolumeSize, 416);
      EXPECT_EQ(v.Udf.RVDSLba, 448u);
      EXPECT_EQ(TagAt(img, 448), UDF_TAG_PVD);
      EXPECT_EQ(tree.ImageSize, 704u);
      EXPECT_EQ(TagAt(img, 703), UDF_TAG_AVDP);
    }
  }
}

TEST(ImageBuilder, NewSessionLargerThanTheFreeBlocksIsRefused) {
  TempFolder tmp;
  WriteFile(tmp / "one/file.bin", Pattern(1000));
  TImageTree first;
  Scan(first, tmp / "one/", {"", true, true, true, UDF_102, false});
  ASSERT_TRUE(first.BuildStructures(tmp / "first.iso", true));
  TImageTree next;
  ASSERT_TRUE(next.ReadIso(tmp / "first.iso"));
  // The session begins 16 sectors after the first image and may use 100 sectors. The limit itself
  // is accepted; only the build finds that the session does not fit.
  EXPECT_TRUE(next.SetSessionLimit(first.ImageSize + 16, 100));
  next.IncludeIso = next.IncludeJoliet = next.IncludeUdf = true;
  TMemoryStream out;
  try {
    next.BuildStructures(out);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("pas assez de place dans la session"), std::string::npos)
        << e.what();
  }
  TImageTree fresh;
  // A tree that has read no previous session refuses a limit, and its start stays 0.
  EXPECT_FALSE(fresh.SetSessionLimit(500, 1000));
  EXPECT_EQ(fresh.NewSessionStartLba, 0);
}

TEST(ImageBuilder, NewSessionKeepsThePreviousFilesAndIdentity) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  const auto host = MakeHostTree(root);
  TImageTree first;
  Scan(first, root, {"first", true, true, true, UDF_150, false});
  first.Volume().Udf.VolumeId = "FIRSTSESSION";
  const std::string image = tmp / "multi.iso";
  ASSERT_TRUE(first.BuildStructures(image, true));
  TImageTree next;
  // Nothing is scanned from the host for this tree; it holds just the files read from the first
  // session.
  ASSERT_TRUE(next.ReadIso(image));
  const uint32_t start = first.ImageSize + 16;
  ASSERT_TRUE(next.SetSessionLimit(static_cast<int32_t>(start), 100000));
  next.IncludeIso = next.IncludeJoliet = next.IncludeUdf = true;
  next.UDF_Rev = UDF_201;
  next.CopyPsVolumeDescription = true;
  // The new session is built as a stream of its own whose sector 0 is disc sector start, yet the
  // places it records, such as VDLba, count from the start of the disc.
  TMemoryStream session;
  ASSERT_TRUE(next.BuildStructures(session));
  EXPECT_EQ(next.Volume().Udf.VolumeId, "FIRSTSESSION");
  EXPECT_EQ(next.Volume().Iso.VolumeId, "ZELTEST");
  EXPECT_EQ(next.Volume().Udf.Revision, UDF_150) << "the previous session's revision is kept";
  EXPECT_EQ(next.Volume().Iso.VDLba, start + 16);
  EXPECT_EQ(session.GetSize(), static_cast<int64_t>(next.ImageSize) * 2048);
  // The disc: the first session, then the new one; its files still lie in the first.
  {
    // Opening for both reading and writing keeps the first session, where writing alone would
    // truncate it. Seeking past its end leaves a gap of 16 sectors that reads as zeros. The block
    // closes the file before isoinfo and our reader open it.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(start) * 2048);
    f.write(reinterpret_cast<const char*>(session.Data().data()),
            static_cast<std::streamsize>(session.GetSize()));
  }
  const std::string listing =
      RunTool("isoinfo -i " + Quote(image) + " -T " + std::to_string(start) + " -J -l");
  EXPECT_NE(listing.find("longfilename1.txt"), std::string::npos) << listing;
  auto stream = TZelFileStream::Create_to_read(image);
  TImageTree back;
  // The start has to be given, since sector 16 of the disc still holds the first session's
  // descriptors; the new ones lie at start + 16.
  ASSERT_TRUE(back.ReadFileSystem(stream.get(), static_cast<int32_t>(start))) << back.LastError();
  EXPECT_EQ(back.FileSystemRead(), TImageFileSystem::Udf);
  EXPECT_EQ(back.PrecedentSessionVolume().Udf.VolumeId, "FIRSTSESSION");
  EXPECT_EQ(back.TotalFilecount(), static_cast<int32_t>(host.size()));
  for (const auto& [rel, bytes] : host) {
    std::string path = rel;
    std::replace(path.begin(), path.end(), '/', '\\');
    TFileEntry* f = back.FindMediaFile(path);
    ASSERT_NE(f, nullptr) << rel;
    auto s = f->GetMediaReadStream(stream.get());
    std::vector<uint8_t> got(bytes.size());
    if (!got.empty()) s->ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
    EXPECT_EQ(got, bytes) << rel;
  }
}

TEST(ImageBuilder, MissingVolumeIdentityIsTakenFromTheOtherParts) {
  TImageTree tree;
  auto& v = tree.Volume();
  v.Joliet.VolumeId = "JOLIET";
  v.Iso.VolumeId = "ISO";
  v.Iso.VolumeSetId = "SET";
  v.Joliet.CreationDateTime = 45000.5;
  v.Iso.CreationDateTime = 44000;
  v.Iso.ModificationDateTime = 44001;
  // Empty fields are filled from the other parts and set ones stay. Where both could serve, Joliet
  // goes before ISO: UDF takes JOLIET and 45000.5, not ISO and 44000. The set identifier, given
  // for ISO alone, reaches both others.
  tree.Fill_Missing_Parameters();
  EXPECT_EQ(v.Udf.VolumeId, "JOLIET");
  EXPECT_EQ(v.Iso.VolumeId, "ISO");
  EXPECT_EQ(v.Udf.VolumeSetId, "SET");
  EXPECT_EQ(v.Joliet.VolumeSetId, "SET");
  EXPECT_EQ(v.Udf.RecordingDateTime, 45000.5);
  EXPECT_EQ(v.Iso.CreationDateTime, 44000);
  EXPECT_EQ(v.Joliet.ModificationDateTime, 44001);
}

// The disc writer's part: the structures, each host file at its place, the trailing area.
void CompleteImage(TImageTree& Tree, const std::vector<uint8_t>& Cache, const std::string& Image) {
  auto out = TZelFileStream::Create_to_write(Image);
  ASSERT_TRUE(out->Opened());
  // The cache stream begins with DataLba sectors of structures, which go to the same sectors of
  // the image.
  out->WriteBuffer(Cache.data(), static_cast<int64_t>(Tree.Volume().DataLba) * 2048);
  Tree.rootdir()->EnumFile(true, [&](TDirEntry*, TFileEntry* f, bool&) {
    EXPECT_FALSE(f->InCache());
    // A big sparse host file: only its last 4 KiB hold data, the rest stays a hole.
    const int64_t skip = f->Size() > (64 << 20) ? f->Size() - 4096 : 0;
    std::ifstream in(f->OriginalFilePath(), std::ios::binary);
    // The same offset is applied to the host file and to the image: for 4295090752 bytes it is
    // 4295086656. Data elsewhere in a file above 64 MiB would not be copied, so a test must put it
    // in the last 4 KiB.
    in.seekg(skip);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out->SetPosition(static_cast<int64_t>(f->MediaStartLba()) * 2048 + skip);
    out->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  });
  out->SetPosition(static_cast<int64_t>(Tree.InCacheTrailingDataStartLba) * 2048);
  // The trailing area has two places: its offset in the cache stream, right behind the structures
  // when no file is cached, and its start sector in the image, behind the files.
  out->WriteBuffer(Cache.data() + static_cast<size_t>(Tree.InCacheTrailingDataOffset) * 2048,
                   static_cast<int64_t>(Tree.InCacheTrailingDataSize) * 2048);
}

TEST(ImageBuilder, UncachedBuildCompletedByItsPlacesEqualsTheCachedImage) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  const auto host = MakeHostTree(root);
  for (const TConfig& c : {kConfigs[2], kConfigs[5]}) {
    SCOPED_TRACE(c.Name);
    TImageTree tree;
    Scan(tree, root, c);
    tree.CacheStrategy = cache_none;
    TMemoryStream cache;
    ASSERT_TRUE(tree.BuildStructures(cache));
    EXPECT_EQ(tree.CacheSize, 0);
    EXPECT_EQ(cache.GetSize(),
              (static_cast<int64_t>(tree.Volume().DataLba) + tree.InCacheTrailingDataSize) * 2048);
    const std::string image = tmp / (std::string("completed_") + c.Name + ".iso");
    CompleteImage(tree, cache.Data(), image);
    CheckImage(image, c, tree, root, host);
  }
}

TEST(ImageBuilder, CacheRuleSelectsSmallFilesOnlyWhenAsked) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  MakeHostTree(root);
  TImageTree tree;
  Scan(tree, root, kConfigs[2]);
  tree.CacheStrategy = cache_cond;
  tree.CacheSmallFiles = true;
  // The bound is inclusive: café au lait.txt has exactly 3000 bytes and is cached, while the files
  // of 4096 and 5000 bytes and the empty one are not.
  tree.CacheFileBelowSize = 3000;
  TMemoryStream out;
  ASSERT_TRUE(tree.BuildStructures(out));
  int64_t cached = 0;
  tree.rootdir()->EnumFile(true, [&](TDirEntry*, TFileEntry* f, bool&) {
    EXPECT_EQ(f->InCache(), f->Size() > 0 && f->Size() <= 3000) << f->JolietName();
    if (f->InCache()) {
      cached += f->Size();
      // Its bytes lie in the output at its cache place.
      const auto bytes = ReadFile(f->OriginalFilePath());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.Data().begin() + f->CacheLba() * 2048));
    }
  });
  // Counts bytes, not sectors: the nine cached files give 3000 + 2048 + 100 + 101 + 10 + 11 + 12 +
  // 13 + 20 = 5315, which take 10 sectors.
  EXPECT_EQ(tree.CacheSize, cached);
  EXPECT_EQ(tree.rootdir()->CachedFileAllocation(), 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1);  // 3000 bytes take 2
}

TEST(ImageBuilder, AbortDuringTheCopyAnswersFalse) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  MakeHostTree(root);
  TImageTree tree;
  Scan(tree, root, kConfigs[2]);
  int copies = 0;
  tree.OnBuildProgress = [&](TImageTree& t, uint16_t, uint8_t op) {
    // Code 8 is reported while files are copied. Its second report sets the flag, and the count
    // staying at 2 shows that the builder stops before reporting another copy.
    if (op == 8 && ++copies == 2) t.Abort_Query = true;
  };
  TMemoryStream out;
  EXPECT_FALSE(tree.BuildStructures(out));
  EXPECT_TRUE(tree.Abort_Query);
  EXPECT_EQ(copies, 2);
}

TEST(ImageBuilder, SpannedBuildRemovesPartsOfAnOlderLongerImage) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  const auto host = MakeHostTree(root);
  const std::string base = tmp / "span.iso";
  // An older image of four parts: span.iso, span00.iso, span01.iso, span02.iso.
  for (int k : {0, 1, 2})
    WriteFile(tmp / SpannedPartName("span.iso", k), Pattern(4096, static_cast<uint8_t>(k)));
  TImageTree tree;
  Scan(tree, root, kConfigs[2]);
  std::vector<uint8_t> steps;  // each progress step once, in the order first seen
  tree.OnBuildProgress = [&](TImageTree&, uint16_t, uint8_t op) {
    if (std::find(steps.begin(), steps.end(), op) == steps.end()) steps.push_back(op);
  };
  // The false asks for spanned output; the tests that want one plain file pass true.
  ASSERT_TRUE(tree.BuildStructures(base, false));
  EXPECT_EQ(steps, (std::vector<uint8_t>{5, 6, 7, 8, 255}));
  for (int k : {0, 1, 2}) EXPECT_FALSE(fs::exists(tmp / SpannedPartName("span.iso", k))) << k;
  auto reader = TFileCluster::CreateSpannedReaderStream(base);
  EXPECT_EQ(reader->GetSize(), static_cast<int64_t>(tree.ImageSize) * 2048);
  // The first part, read as one image, is the image.
  CheckImage(base, kConfigs[2], tree, root, host);
}

TEST(ImageBuilder, FileOf4GiBOrMoreGetsSeveralIsoExtents) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  // In all 4295090752 bytes, just too many for the 32-bit length of one ISO 9660 directory record,
  // so the file needs a second.
  const int64_t size = 0x100000000LL + 123456;
  const auto tail = Pattern(4096, 77);
  {
    // Sparse: only the last 4 KiB are written.
    WriteFile(root + "big.bin", {});
    // Extending the empty file makes a hole that takes next to no disk space; appending then puts
    // the tail at the very end.
    ASSERT_EQ(truncate((root + "big.bin").c_str(), size - 4096), 0);
    std::ofstream f(root + "big.bin", std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(tail.data()), 4096);
  }
  WriteFile(root + "small.txt", Pattern(10));
  // With UDF beside it, and without, so that our reader reads the ISO 9660 extents.
  for (const TConfig& c : {kConfigs[2], kConfigs[1]}) {
    SCOPED_TRACE(c.Name);
    TImageTree tree;
    Scan(tree, root, c);
    // Structures only, completed as a disc writer would: copying 4 GiB of holes is no test.
    tree.CacheStrategy = cache_none;
    TMemoryStream cache;
    ASSERT_TRUE(tree.BuildStructures(cache));
    const std::string image = tmp / (std::string(c.Name) + ".iso");
    CompleteImage(tree, cache.Data(), image);
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_GT(st.st_size, size);
    EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the image is written sparse";
    const std::string isoinfo = RunTool("isoinfo -i " + Quote(image) + " -l 2>/dev/null");
    // Two records: 4 GiB less a sector, then the rest.
    EXPECT_NE(isoinfo.find(" 4294965248 "), std::string::npos) << isoinfo;
    // The first record holds 4294967296 - 2048 = 4294965248 bytes, a whole number of sectors, so
    // the second has 4295090752 - 4294965248 = 125504.
    EXPECT_NE(isoinfo.find(" 125504 "), std::string::npos) << isoinfo;
    EXPECT_EQ(IsoInfoListing(image, false).at("/BIG.BIN"), size);
    EXPECT_EQ(IsoInfoListing(image, true).at("/big.bin"), size);
    EXPECT_EQ(SevenZipListing(image, "iso").at("/big.bin"), size);
    // isovfy is left out here: it reads a record's length as signed and stops at 0xFFFFF800.
    if (c.Udf) {
      const TUdfReadListing udf = UdfReadAll(image);
      EXPECT_EQ(udf.Sizes.at("/big.bin"), size);
      // For a file this big UdfReadAll hands back just the last 4 KiB, so the content is compared
      // with tail and the full length through Sizes.
      EXPECT_EQ(udf.Files.at("/big.bin"), tail);
    }
    TImageTree back;
    ASSERT_TRUE(back.ReadIso(image));
    EXPECT_EQ(back.FileSystemRead(), c.Udf ? TImageFileSystem::Udf : TImageFileSystem::Joliet);
    TFileEntry* big = back.FindMediaFile("big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size(), size);
    auto s = big->GetMediaReadStream(nullptr);
    // Offset 4295086656 lies 121408 bytes into the second ISO 9660 extent, so without UDF this
    // read works only if the reader has joined both extents.
    s->SetPosition(size - 4096);
    std::vector<uint8_t> got(4096);
    s->ReadBuffer(got.data(), 4096);
    EXPECT_EQ(got, tail);
  }
}

TEST(ImageBuilder, OutputFolderWithoutRoomForTheCacheIsRefused) {
  TempFolder tmp;
  struct statvfs room {};
  ASSERT_EQ(statvfs(tmp.Path().c_str(), &room), 0);
  // A sparse host file twice as big as the room left, so that its copy cannot fit.
  const int64_t size = static_cast<int64_t>(room.f_bavail) * room.f_frsize * 2 + (1LL << 30);
  WriteFile(tmp / "host/huge.bin", {});
  // The size is twice the free bytes plus 1 GiB, a length some file systems do not allow; the test
  // is then skipped, as it cannot set up its case.
  if (truncate((tmp / "host/huge.bin").c_str(), size) != 0)
    GTEST_SKIP() << "no sparse file of " << size << " bytes";
  TImageTree tree;
  Scan(tree, tmp / "host/", kConfigs[2]);
  tree.CacheStrategy = cache_all;
  // Should the check let it through, the copy stops at once.
  tree.OnBuildProgress = [](TImageTree& t, uint16_t, uint8_t op) {
    if (op == 6) t.Abort_Query = true;
  };
  try {
    tree.BuildStructures(tmp / "huge.iso", true);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(),
                 "Not enough free space for temp. files. Free up some space or change temp. folder");
  }
  // A refused build must leave no output file behind.
  EXPECT_FALSE(fs::exists(tmp / "huge.iso"));
}

TEST(ImageBuilder, SizeEstimatesFollowTheTree) {
  TempFolder tmp;
  const std::string root = tmp / "host/";
  MakeHostTree(root);
  TImageTree tree;
  Scan(tree, root, kConfigs[2]);
  const int64_t files = tree.TotalFilecount(), dirs = tree.TotalDirCount();
  // Directory records are taken as 120 bytes each and rounded up to whole sectors: 12 files and 6
  // folders give 2160 bytes, so 4096.
  const int64_t records = ((files + dirs) * 120 + 2047) / 2048 * 2048;
  // UDF adds two sectors per file and 512 more, here 536; the 40960 bytes are 20 sectors and
  // remain when UDF is off.
  EXPECT_EQ(tree.ScannedFilestotalSizeWithGranularity(),
            tree.ScannedFilestotalSectors() * 2048 + (2 * files + 512) * 2048 + records + 40960);
  tree.CacheStrategy = cache_cond;
  tree.CacheSmallFiles = true;
  tree.CacheFileBelowSize = 100;
  // With UDF two sectors per folder and one per file; then the sectors of the six files of 1 to
  // 100 bytes.
  EXPECT_EQ(tree.EstimatedCacheSize(),
            (2 * tree.CurrentDirIndex() + tree.CurrentFileIndex() + 300 + 6) * 2048);
  // Switching UDF off after the scan changes both estimates, as they are worked out from the
  // current settings.
  tree.IncludeUdf = false;
  EXPECT_EQ(tree.ScannedFilestotalSizeWithGranularity(),
            tree.ScannedFilestotalSectors() * 2048 + records + 40960);
  EXPECT_EQ(tree.EstimatedCacheSize(),
            (tree.CurrentDirIndex() * 12 / 10 + tree.CurrentFileIndex() / 40 + 20 + 6) * 2048);
}

}  // namespace
}  // namespace zel
