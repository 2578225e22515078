// The sector layout of a folder and the choice of a layer break, on folders written by the
// test: title VOBs are sparse files of 1 GiB parts, so nothing that large is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dvd/title_set_reallocator.h"
#include "foundation/rtl/exception.h"
#include "ifo_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
constexpr int64_t GiB = int64_t{1} << 30;

void WriteFile(const fs::path& f, const std::vector<uint8_t>& bytes, int64_t Size = -1) {
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (Size >= 0) fs::resize_file(f, static_cast<uintmax_t>(Size));
}

// A title set IFO of 20 KiB whose cells start at Cells and whose VOBUs start at Vobus (sectors
// within the title VOB); one time-map entry a second, every 1000 sectors.
std::vector<uint8_t> LayerBreakIfo(const std::vector<uint32_t>& Cells, const std::vector<uint32_t>& Vobus) {
  TCell_Address_Table cadt(nullptr);
  cadt.AllocFor(static_cast<int>(Cells.size()));
  cadt.SetNumberOfVOBs(1);
  for (size_t i = 0; i < Cells.size(); ++i) {
    cadt.SetVOBIdn(static_cast<int>(i), 1);
    cadt.SetCellIdn(static_cast<int>(i), static_cast<uint8_t>(i + 1));
    cadt.SetStartingSectorWithinVOB(static_cast<int>(i), Cells[i]);
    cadt.SetEndingSectorWithinVOB(static_cast<int>(i),
                                  i + 1 < Cells.size() ? Cells[i + 1] - 1 : Cells[i] + 10);
  }
  TVOBU_Address_Map map(nullptr);
  map.AllocFor(static_cast<int>(Vobus.size()));
  for (size_t i = 0; i < Vobus.size(); ++i) map.SetVOBUStartingSectorWithinVob(static_cast<int>(i), Vobus[i]);
  TTime_Map times(nullptr);
  const int entries[] = {4};
  times.AllocFor(entries);
  times.SetTimeUnit(0, 1);
  for (int e = 0; e < 4; ++e) times.SetSectorOffsetOfNearestVOBU(0, e, 1000 * (e + 1));
  TIfo ifo;
  ifo.AllocVTSFromMultiTables(nullptr, nullptr, nullptr, &times, nullptr, nullptr, &cadt, &map);
  std::vector<uint8_t> bytes(ifo.TableBase(), ifo.TableBase() + ifo.TableSize());
  EXPECT_LE(bytes.size(), 20u * 1024);
  bytes.resize(20 * 1024, 0);
  return bytes;
}

class ReAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("zel-reallocator-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  // The layout of the edge case: a 16 KiB video manager without menu VOB and with a BUP, one
  // title set of a 20 KiB IFO, no menu VOB and two 1 GiB title parts. The title VOB starts at
  // sector 26.
  void MakeFolder(const std::vector<uint8_t>& Vts) {
    WriteFile(Folder / "VIDEO_TS.IFO", {}, 16 * 1024);
    WriteFile(Folder / "VIDEO_TS.BUP", {}, 16 * 1024);
    WriteFile(Folder / "VTS_01_0.IFO", Vts);
    WriteFile(Folder / "VTS_01_0.BUP", Vts);
    WriteFile(Folder / "VTS_01_1.VOB", {}, GiB);
    WriteFile(Folder / "VTS_01_2.VOB", {}, GiB);
  }
  fs::path Folder;
};

TEST_F(ReAllocator, LayoutOfTheFolder) {
  MakeFolder(LayerBreakIfo({0}, {0}));
  TTitleSetReAllocator r(Folder.string());
  EXPECT_EQ(r.Path(), Folder.string() + "/");
  EXPECT_EQ(r.TsCount(), 2);
  EXPECT_EQ(r.FirstSectorOfVTS(0), 0);
  EXPECT_EQ(r.LastSectorOfVTS(0), 15);
  EXPECT_EQ(r.LastSectorOfVTSI(0), 7);
  EXPECT_EQ(r.VTSM_VOBS_Size(0), 0);
  EXPECT_EQ(r.FirstSectorOfVTS(1), 16);
  EXPECT_EQ(r.LastSectorOfVTSI(1), 9);
  EXPECT_EQ(r.VTSM_VOBS_Size(1), 0);
  EXPECT_EQ(r.LastSectorOfVTS(1), 16 + 20 + 1048576 - 1);
  EXPECT_EQ(r.FirstSectorOfVTS(2), r.LastSectorOfVTS(1) + 1);  // the first missing set: empty
  EXPECT_EQ(r.Total_size_Sector(), 16u + 20u + 1048576u);
  std::vector<std::string> files;
  r.BuildDvdfileList(files);
  const std::string p = r.Path();
  EXPECT_EQ(files, (std::vector<std::string>{p + "VIDEO_TS.IFO", p + "VIDEO_TS.BUP", p + "VTS_01_0.IFO",
                                             p + "VTS_01_1.VOB", p + "VTS_01_2.VOB", p + "VTS_01_0.BUP"}));
  for (int bad : {-1, 3}) {
    for (auto get : {&TTitleSetReAllocator::FirstSectorOfVTS, &TTitleSetReAllocator::LastSectorOfVTS,
                     &TTitleSetReAllocator::LastSectorOfVTSI, &TTitleSetReAllocator::VTSM_VOBS_Size}) {
      try {
        (r.*get)(bad);
        ADD_FAILURE() << "no range error for " << bad;
      } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Index of of bounds");
      }
    }
  }
}

// Title VOB sector = 26 + sector within the VOB.
struct TBreakCase {
  const char* Name;
  std::vector<uint32_t> Cells, Vobus;
  int32_t Min, Max;
  bool Block;
  bool Found;
  int32_t Sector, Cell;
};

TEST_F(ReAllocator, LayerBreakChoices) {
  const uint32_t b = 26;
  const TBreakCase cases[] = {
      // Cells at 500,000 (at Min) and 500,500; the VOBU before the second is heavier.
      {"bound inclusive at Min",
       {0, 500000 - b, 500500 - b},
       {0, 499990 - b, 500000 - b, 500010 - b, 500400 - b, 500500 - b, 500600 - b},
       500000,
       600000,
       false,
       true,
       500000,
       2},
      // The cell at Max is lighter but not taken.
      {"bound exclusive at Max",
       {0, 550000 - b, 600000 - b},
       {0, 549000 - b, 550000 - b, 551000 - b, 599999 - b, 600000 - b, 600001 - b},
       500000,
       600000,
       false,
       true,
       550000,
       2},
      {"block boundary",
       {0, 1000008 - b, 1000016 - b},
       {0, 1000007 - b, 1000008 - b, 1000016 - b, 1000100 - b},
       1000000,
       1100000,
       true,
       true,
       1000016,
       3},
      {"no block boundary",
       {0, 1000008 - b, 1000016 - b},
       {0, 1000007 - b, 1000008 - b, 1000016 - b, 1000100 - b},
       1000000,
       1100000,
       false,
       true,
       1000008,
       2},
      // Equal weights of 20: the first keeps the choice.
      {"tie",
       {0, 700010 - b, 700040 - b},
       {0, 700000 - b, 700010 - b, 700020 - b, 700030 - b, 700040 - b, 700050 - b},
       600000,
       800000,
       false,
       true,
       700010,
       2},
      // No cell between the bounds: the lightest VOBU start, cell 0.
      {"VOBU fallback",
       {0, 900000 - b},
       {0, 700000 - b, 700100 - b, 700105 - b, 700300 - b, 900000 - b},
       600000,
       800000,
       false,
       true,
       700100,
       0},
      // A cell start that begins no VOBU is not weighed; the other cell is taken.
      {"cell off the VOBU map",
       {0, 700003 - b, 700200 - b},
       {0, 700000 - b, 700100 - b, 700200 - b, 700300 - b},
       600000,
       800000,
       false,
       true,
       700200,
       3},
      // Bounds around the whole set (Min in the video manager, Max past the end).
      {"set wholly inside",
       {0, 300000 - b},
       {0, 299000 - b, 300000 - b, 301000 - b},
       5,
       2000000,
       false,
       true,
       300000,
       2},
      {"nothing in range", {0}, {0, 100}, 600000, 800000, false, false, 0, 0},
  };
  for (const TBreakCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeFolder(LayerBreakIfo(c.Cells, c.Vobus));
    TTitleSetReAllocator r(Folder.string());
    r.SetCheckBlockBoundary(c.Block);
    int32_t sector = -7;
    EXPECT_EQ(r.GetLayerBreakCandidate(c.Min, c.Max, sector), c.Found);
    if (!c.Found) {
      EXPECT_EQ(sector, -7);
      continue;
    }
    EXPECT_EQ(sector, c.Sector);
    EXPECT_EQ(r.LayerBreakCell(), c.Cell);
  }
}

TEST_F(ReAllocator, LayerBreakTimeComesFromTheTimeMap) {
  // The chosen cell starts at sector 2000 of the title VOB, the map's second entry: one second
  // in, as the time map counts (its first entry is at time 0).
  MakeFolder(LayerBreakIfo({0, 2000}, {0, 1000, 2000, 3000}));
  TTitleSetReAllocator r(Folder.string());
  int32_t sector = 0;
  ASSERT_TRUE(r.GetLayerBreakCandidate(26 + 1500, 26 + 2500, sector));
  EXPECT_EQ(sector, 26 + 2000);
  EXPECT_NEAR(r.LayerBreakTime() * 86400.0, 1.0, 0.01);
}

TEST_F(ReAllocator, DamagedOrMissingTitleSetIsNoCandidateAndNoCrash) {
  std::vector<uint8_t> bad = LayerBreakIfo({0, 1000}, {0, 1000});
  bad[0] = 'X';
  MakeFolder(bad);
  TTitleSetReAllocator r(Folder.string());
  int32_t sector = -1;
  EXPECT_FALSE(r.GetLayerBreakCandidate(0, 2000000, sector));
  EXPECT_EQ(sector, -1);
  // Both the IFO and the BUP are bad: skipped, nothing counted.
  EXPECT_EQ(r.CheckAndReallocate(), 0);
  fs::remove(Folder / "VTS_01_0.IFO");
  fs::remove(Folder / "VTS_01_0.BUP");
  TTitleSetReAllocator gone(Folder.string());
  EXPECT_FALSE(gone.GetLayerBreakCandidate(0, 2000000, sector));
}

TEST_F(ReAllocator, RegisteredAsTheImageBuildersLayerBreakFinder) {
  MakeFolder(LayerBreakIfo({0, 2000}, {0, 1000, 2000, 3000}));
  RegisterLayerBreakFinderMaker(nullptr);
  EXPECT_EQ(CreateLayerBreakFinder(Folder.string()), nullptr);
  RegisterTitleSetReAllocator();
  const std::unique_ptr<ILayerBreakFinder> finder = CreateLayerBreakFinder(Folder.string());
  ASSERT_NE(finder, nullptr);
  int32_t sector = 0;
  ASSERT_TRUE(finder->GetLayerBreakCandidate(26 + 1500, 26 + 2500, sector));
  EXPECT_EQ(sector, 26 + 2000);
  EXPECT_EQ(finder->LayerBreakCell(), 2);
  RegisterLayerBreakFinderMaker(nullptr);
}

}  // namespace
}  // namespace zel
