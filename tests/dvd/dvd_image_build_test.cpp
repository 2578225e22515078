// DVD-Video folders authored by dvdauthor (scripts/make-fixtures dvd-video) built into images
// by the stream subsystem's image builder, with the re-allocator as its layer-break finder:
// libdvdread, lsdvd and isoinfo read what was built.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "dvd/title_set_reallocator.h"
#include "foundation/rtl/stream.h"
#include "streams/image_tree.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// The first sector of every file isoinfo lists, by name.
std::map<std::string, int64_t> IsoPlaces(const std::string& Image) {
  std::map<std::string, int64_t> places;
  static const std::regex line(R"(\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
  std::istringstream in(Shell("isoinfo -l -i '" + Image + "' 2>/dev/null"));
  std::string l;
  std::smatch m;
  while (std::getline(in, l))
    if (std::regex_search(l, m, line)) places[m[2].str()] = std::stoll(m[1].str());
  return places;
}

// lsdvd's listing without libdvdread's notes and the lines that name the device or disc.
std::string LsdvdListing(const std::string& Path) {
  const std::string out = Shell("lsdvd -x -Ox '" + Path + "' 2>/dev/null");
  std::string kept;
  std::istringstream in(out.substr(std::min(out.find("<?xml"), out.size())));
  std::string l;
  while (std::getline(in, l))
    if (l.find("<device>") == std::string::npos && l.find("<title>") == std::string::npos) kept += l + "\n";
  return kept;
}

class DvdImageBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterTitleSetReAllocator();
    Root = fs::temp_directory_path() / ("zel-dvd-image-" + std::to_string(::getpid()));
    int status = 0;
    Log = Shell(
        "'" + std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures' dvd-video '" + Root.string() + "' 2>&1",
        &status);
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void TearDownTestSuite() {
    RegisterLayerBreakFinderMaker(nullptr);
    fs::remove_all(Root);
  }
  void SetUp() override {
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    Work = Root / ("work-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Work);
    fs::create_directories(Work / "dvd");
    fs::copy(Root / "dvd" / "VIDEO_TS", Work / "dvd" / "VIDEO_TS", fs::copy_options::recursive);
  }
  // A tree of the disc folder set up for a DVD-Video image: ISO 9660 and UDF 1.02.
  void Scan(TImageTree& Tree) {
    Tree.IncludeIso = true;
    Tree.IncludeJoliet = false;
    Tree.IncludeUdf = true;
    Tree.UDF_Rev = UDF_102;
    Tree.Volume().Iso.VolumeId = "ZEL_DVD";
    Tree.OnLog = [this](TLog_Kind Kind, const std::string& Text) { Logged.emplace_back(Kind, Text); };
    Tree.SetSourceRoot((Work / "dvd").string());
    ASSERT_TRUE(Tree.ScanSingle());
  }
  bool LoggedLine(TLog_Kind Kind, const std::string& Part) const {
    for (const auto& [k, text] : Logged)
      if (k == Kind && text.find(Part) != std::string::npos) return true;
    return false;
  }
  static inline fs::path Root;
  static inline std::string Log;
  static inline bool Made = false, Missing = false;
  fs::path Work;
  std::vector<std::pair<TLog_Kind, std::string>> Logged;
};

TEST_F(DvdImageBuild, ReallocatedFolderBuildsIntoAPlayableImage) {
  const fs::path folder = Work / "dvd" / "VIDEO_TS";
  // As dvdauthor wrote it, the video manager declares a padded layout: a warning, not silence.
  {
    TImageTree tree;
    Scan(tree);
    TMemoryStream out;
    ASSERT_TRUE(tree.BuildStructures(out));
    ASSERT_EQ(tree.BuildWarnings().size(), 1u);
    EXPECT_NE(tree.BuildWarnings()[0].find("\"\\VIDEO_TS\""), std::string::npos) << tree.BuildWarnings()[0];
    EXPECT_NE(tree.BuildWarnings()[0].find("title set 1 "), std::string::npos) << tree.BuildWarnings()[0];
    EXPECT_TRUE(LoggedLine(LK_WARNING, "do not match the places of its files"));
  }
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 1);
  TImageTree tree;
  Scan(tree);
  const std::string image = (Work / "dvd.iso").string();
  ASSERT_TRUE(tree.BuildStructures(image, true));
  EXPECT_TRUE(tree.BuildWarnings().empty()) << tree.BuildWarnings()[0];
  // The outside readers list the same titles, chapters and cells from the image as from the folder.
  const std::string fromFolder = LsdvdListing((Work / "dvd").string());
  ASSERT_NE(fromFolder.find("<cell>"), std::string::npos) << fromFolder;
  EXPECT_EQ(LsdvdListing(image), fromFolder);
  // Each title set lies, counted from VIDEO_TS.IFO, where the video manager says.
  const auto places = IsoPlaces(image);
  ASSERT_TRUE(places.count("VIDEO_TS.IFO"));
  static const dvd_logger_cb logger = {Quiet};
  dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, image.c_str());
  ASSERT_NE(dvd, nullptr);
  ifo_handle_t* vmg = ifoOpen(dvd, 0);
  ASSERT_NE(vmg, nullptr);
  ASSERT_GT(vmg->tt_srpt->nr_of_srpts, 0);
  for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i) {
    const title_info_t& t = vmg->tt_srpt->title[i];
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", t.title_set_nr);
    ASSERT_TRUE(places.count(name)) << name;
    EXPECT_EQ(int64_t{t.title_set_sector}, places.at(name) - places.at("VIDEO_TS.IFO")) << name;
    EXPECT_EQ(
        int64_t{t.title_set_sector},
        tree.FindMediaFile(std::string("VIDEO_TS\\") + name)->MediaStartLba() - tree.VideoDVDStartSector());
  }
  ifoClose(vmg);
  DVDClose(dvd);
}

// Moves the cells (CellScale) and VOBU starts (VobuScale) of title set 1 that many times further
// into its title VOBs and makes those VOBs sparse parts of 1 GiB up to about 4.4 GB, as a long
// film would be.
void SpreadTitleSet(const fs::path& Folder, uint32_t CellScale, uint32_t VobuScale) {
  const fs::path ifoPath = Folder / "VTS_01_0.IFO";
  std::fstream ifo(ifoPath, std::ios::in | std::ios::out | std::ios::binary);
  auto get32 = [&](int64_t at) {
    uint8_t b[4];
    ifo.seekg(at);
    ifo.read(reinterpret_cast<char*>(b), 4);
    return (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  };
  auto put32 = [&](int64_t at, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    ifo.seekp(at);
    ifo.write(b, 4);
  };
  {
    const int64_t cells = int64_t{get32(0xE0)} * 2048, map = int64_t{get32(0xE4)} * 2048;
    const uint32_t cellsEnd = get32(cells + 4);
    for (int64_t at = cells + 8; at + 12 <= cells + cellsEnd + 1; at += 12) {
      put32(at + 4, get32(at + 4) * CellScale);
      put32(at + 8, (get32(at + 8) + 1) * CellScale - 1);
    }
    const uint32_t mapEnd = get32(map);
    for (int64_t at = map + 4; at + 4 <= map + mapEnd + 1; at += 4) put32(at, get32(at) * VobuScale);
  }
  ifo.close();
  fs::copy_file(ifoPath, Folder / "VTS_01_0.BUP", fs::copy_options::overwrite_existing);
  // About 4.4 GB of title VOBs whichever the scale: only the first part's start holds data.
  const int64_t total = 2150000LL * 2048;
  for (int part = 1; part * (1LL << 30) < total + (1LL << 30); ++part) {
    const fs::path vob = Folder / ("VTS_01_" + std::to_string(part) + ".VOB");
    if (!fs::exists(vob)) std::ofstream(vob, std::ios::binary).flush();
    fs::resize_file(vob, std::min<int64_t>(1LL << 30, total - (part - 1) * (1LL << 30)));
  }
}

struct TLightestCell {
  int64_t Sector = -1;  // within the title VOBs
  int Cell = 0;
};

// The lightest cell starting a VOBU at a sector of the title VOBs in [Low, High): the VOBU
// before it and its own together, read from libdvdread's tables.
// Cells: false weighs every VOBU start instead, the VOBU before counting nothing for the first.
TLightestCell LightestCell(const std::string& DvdRoot, int64_t Low, int64_t High, bool Cells) {
  static const dvd_logger_cb logger = {Quiet};
  TLightestCell best;
  dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, DvdRoot.c_str());
  if (!dvd) return best;
  if (ifo_handle_t* vts = ifoOpen(dvd, 1)) {
    const c_adt_t* cells = vts->vts_c_adt;
    const vobu_admap_t* map = vts->vts_vobu_admap;
    const int nCells = static_cast<int>((cells->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t));
    const int nVobus = static_cast<int>((map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
    int64_t bestWeight = 0;
    for (int k = 0; k < (Cells ? nCells : nVobus); ++k) {
      const int64_t s = Cells ? cells->cell_adr_table[k].start_sector : map->vobu_start_sectors[k];
      if (s < Low || s >= High) continue;
      for (int j = 0; j < nVobus; ++j) {
        if (map->vobu_start_sectors[j] != s) continue;
        const int64_t before = j > 0 ? s - map->vobu_start_sectors[j - 1] : Cells ? s : 0;
        const int64_t own = j + 1 < nVobus ? map->vobu_start_sectors[j + 1] - s : 0;
        if (best.Sector < 0 || before + own < bestWeight)
          best = {s, Cells ? k + 1 : 0}, bestWeight = before + own;
      }
    }
    ifoClose(vts);
  }
  DVDClose(dvd);
  return best;
}

// The structures of a cache-free build, padded sparse to the image's size: enough for isoinfo.
int64_t TitleVobPlace(TImageTree& Tree, const TMemoryStream& Cache, const std::string& Image) {
  std::ofstream(Image, std::ios::binary)
      .write(reinterpret_cast<const char*>(Cache.Data().data()), int64_t{Tree.Volume().DataLba} * 2048);
  fs::resize_file(Image, int64_t{Tree.ImageSize} * 2048);
  const auto places = IsoPlaces(Image);
  return places.count("VTS_01_1.VOB") ? places.at("VTS_01_1.VOB") : -1;
}

TEST_F(DvdImageBuild, DualLayerBreakFallsOnTheLightestCellInItsRange) {
  const fs::path folder = Work / "dvd" / "VIDEO_TS";
  SpreadTitleSet(folder, 7000, 7000);
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 1);
  TImageTree tree;
  Scan(tree);
  tree.DiscSize = 4173824;
  tree.CacheStrategy = cache_none;
  TMemoryStream cache;
  ASSERT_TRUE(tree.BuildStructures(cache));
  // The structures alone, padded sparse to the image's size: enough for isoinfo's listing.
  const int64_t vob = TitleVobPlace(tree, cache, (Work / "dvd9.iso").string());
  ASSERT_GE(vob, 0);
  // The range: half the disc and more, at most half of the disc's sectors.
  const int64_t gap = tree.LayerBreakGap;
  const int64_t e = tree.ScannedFilestotalSize() / 2048 + (tree.Volume().DataLba - gap) + 256;
  const int64_t low = (e / 2 + 15) / 16 * 16, high = (4173824 - 256) / 2;
  const TLightestCell cell =
      LightestCell((Work / "dvd").string(), low - (vob - gap), high - 15 - (vob - gap), true);
  ASSERT_GE(cell.Sector, 0) << "no cell of the spread title set lies in the range";
  const int64_t proposed = tree.ProposedLayerBreakSector();
  EXPECT_EQ(proposed, vob + cell.Sector);
  EXPECT_EQ(proposed % 16, 0);
  EXPECT_GE(proposed, low);
  EXPECT_LE(proposed, high);
  EXPECT_GE(gap, 0);
  EXPECT_LT(gap, 16);
  EXPECT_TRUE(
      LoggedLine(LK_INFO, "Optimal Layer Break is in cell " + std::to_string(cell.Cell) + ", around "));
  EXPECT_TRUE(tree.BuildWarnings().empty()) << tree.BuildWarnings()[0];
}

TEST_F(DvdImageBuild, WithoutACellInTheRangeTheLightestVobuStartIsTaken) {
  const fs::path folder = Work / "dvd" / "VIDEO_TS";
  // The cells stay at the start, the VOBUs spread over the disc.
  SpreadTitleSet(folder, 1, 7000);
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 1);
  TImageTree tree;
  Scan(tree);
  tree.DiscSize = 4173824;
  tree.CacheStrategy = cache_none;
  TMemoryStream cache;
  ASSERT_TRUE(tree.BuildStructures(cache));
  const int64_t vob = TitleVobPlace(tree, cache, (Work / "dvd9.iso").string());
  ASSERT_GE(vob, 0);
  const int64_t gap = tree.LayerBreakGap;
  const int64_t e = tree.ScannedFilestotalSize() / 2048 + (tree.Volume().DataLba - gap) + 256;
  const int64_t low = (e / 2 + 15) / 16 * 16, high = (4173824 - 256) / 2;
  const std::string root = (Work / "dvd").string();
  ASSERT_LT(LightestCell(root, low - (vob - gap), high - 15 - (vob - gap), true).Sector, 0);
  const TLightestCell vobu = LightestCell(root, low - (vob - gap), high - 15 - (vob - gap), false);
  ASSERT_GE(vobu.Sector, 0);
  EXPECT_EQ(tree.ProposedLayerBreakSector(), vob + vobu.Sector);
  EXPECT_EQ(tree.ProposedLayerBreakSector() % 16, 0);
  EXPECT_TRUE(LoggedLine(LK_WARNING, "optimal value can't be set within the possible range of [" +
                                         std::to_string(low) + ".." + std::to_string(high) + "]."));
}

TEST_F(DvdImageBuild, NoCellInTheRangeGivesAWarningAndNoBreak) {
  const fs::path folder = Work / "dvd" / "VIDEO_TS";
  // The tables stay in the first sectors: nothing starts near the middle of the disc.
  SpreadTitleSet(folder, 1, 1);
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 1);
  TImageTree tree;
  Scan(tree);
  tree.DiscSize = 4173824;
  tree.CacheStrategy = cache_none;
  TMemoryStream cache;
  ASSERT_TRUE(tree.BuildStructures(cache));
  EXPECT_EQ(tree.ProposedLayerBreakSector(), 0);
  EXPECT_EQ(tree.LayerBreakGap, 0);
  EXPECT_TRUE(LoggedLine(LK_WARNING, "Optimal layer break can't be set within the possible range of ["));
}

}  // namespace
}  // namespace zel
