// Building, re-allocating and saving information files, on tables made in memory and small
// folders written by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dvd/ifo.h"
#include "dvd/title_set_reallocator.h"
#include "foundation/rtl/exception.h"
#include "ifo_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A table of any kind whose block is Size bytes of Fill.
template <class T>
struct TRaw : T {
  TRaw(int32_t Size, uint8_t Fill) : T(nullptr) {
    this->AllocTable(Size);
    std::memset(this->TableBase(), Fill, static_cast<size_t>(Size));
  }
};

std::vector<uint8_t> ReadAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& f, const std::vector<uint8_t>& bytes, int64_t Size = -1) {
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (Size >= 0) fs::resize_file(f, static_cast<uintmax_t>(Size));
}

class IfoWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("zel-ifo-writer-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  fs::path Folder;
};

TEST(IfoBuilder, TitleSetTablesOnWholeSectorsWithZeroedTails) {
  TRaw<TVTS_PTT_SRPT_Table> chapters(100, 0xAA);
  TRaw<TTitle_Program_Chain_Table> chains(3000, 0xBB);
  TIfo ifo;
  ifo.AllocVTSFromMultiTables(&chapters, &chains, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ifo.Header(), "DVDVIDEO-VTS");
  EXPECT_EQ(ifo.VTS_PTT_SRPT_Sector(), 1u);
  EXPECT_EQ(ifo.VTS_PGCI_Sector(), 2u);
  EXPECT_EQ(ifo.VTSM_PGCI_UT_Sector(), 0u);
  EXPECT_EQ(ifo.VTS_VOBU_ADMAP_Sector(), 0u);
  EXPECT_EQ(ifo.LastIfoSector(), 3u);
  EXPECT_EQ(ifo.TableSize(), 8192);
  EXPECT_EQ(ifo.GetBytes(0x21), 0x11);
  EXPECT_EQ(ifo.VTS_MAT_EndByte(), 2047u);
  EXPECT_EQ(ifo.StartSectorOfMenuVob(), 0u);
  EXPECT_EQ(ifo.StartSectorOfTitleVob(), 0u);
  EXPECT_EQ(ifo.LastSector(), 0u);
  const auto all = [&](int From, int To, uint8_t B) {
    for (int i = From; i <= To; ++i)
      if (ifo.GetBytes(i) != B) return i;
    return -1;
  };
  EXPECT_EQ(all(2048, 2147, 0xAA), -1);
  EXPECT_EQ(all(2148, 4095, 0), -1);
  EXPECT_EQ(all(4096, 7095, 0xBB), -1);
  EXPECT_EQ(all(7096, 8191, 0), -1);
}

TEST(IfoBuilder, VideoManagerWithFirstPlayChain) {
  TVMG_PTT_SRPT_Table titles(nullptr);
  titles.Allocfor(2);  // 32 bytes
  ASSERT_EQ(titles.TableSize(), 32);
  titles.SetVideoTitleSetNumber(1, 2);
  TIfo ifo;
  ifo.AllocVMGFromMultiTables(1, &titles, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ifo.Header(), "DVDVIDEO-VMG");
  EXPECT_EQ(ifo.VMG_TT_SRPT_Sector(), 1u);
  EXPECT_EQ(ifo.LastIfoSector(), 1u);
  EXPECT_EQ(ifo.TableSize(), 4096);
  EXPECT_EQ(ifo.FP_PGC_Start(), 1024u);
  EXPECT_EQ(ifo.GetWords(1024 + 228), 236);  // the command table's offset
  // Jump to title 1 at the first pre-command of the table at byte 1260.
  EXPECT_EQ(ifo.GetWords(1260), 1);
  EXPECT_EQ(ifo.GetDWords(1268), 0x30020000u);
  EXPECT_EQ(ifo.GetDWords(1272), 0x00010000u);
  EXPECT_EQ(ifo.VMGI_MAT_EndByte(), 1275u);
  EXPECT_EQ(ifo.GetBytes(1024 + 7), 0x40);  // zero time, 25 frames a second
  EXPECT_EQ(ifo.VMGRegionMask(), 0x40);
  EXPECT_EQ(ifo.VMGNumberOfVolumes(), 1);
  EXPECT_EQ(ifo.VMGVolumeNumber(), 1);
  EXPECT_EQ(ifo.VMGDiscSide(), 1);
  EXPECT_EQ(ifo.VMGNumberOfTitleSets(), 1);
  EXPECT_EQ(ifo.VMGProviderID(), "ZEL SOFTWARE");
  // The title table part is re-pointed at the copy.
  EXPECT_EQ(ifo.VMG_PTT_SRPT().NumberOfTitles(), 2);
  EXPECT_EQ(ifo.VMG_PTT_SRPT().VideoTitleSetNumber(1), 2);
}

TEST(IfoBuilder, VideoManagerDeclaresTheTitleSetsOfItsAttributeTable) {
  TIfo vts1, vts2, vts3;
  for (TIfo* v : {&vts1, &vts2, &vts3}) {
    TMemoryStream s(test::BuildTitleSet());
    v->LoadFromStream(s);
  }
  TIfo* sets[] = {&vts1, &vts2, &vts3};
  TVMG_VTS_ATRT_Table atrt(nullptr);
  atrt.AllocFor(sets);
  TVMG_PTT_SRPT_Table titles(nullptr);
  titles.Allocfor(3);
  TIfo ifo;
  ifo.AllocVMGFromMultiTables(1, &titles, &atrt, nullptr, nullptr, nullptr);
  EXPECT_EQ(ifo.VMGNumberOfTitleSets(), 3);
  EXPECT_EQ(ifo.VMG_VTS_ATRT_Sector(), 2u);
  EXPECT_EQ(ifo.LastIfoSector(), 3u);  // 2348 bytes of attributes: two sectors
}

TEST_F(IfoWriter, SaveWritesExactlyTheTableAndReplacesALongerFile) {
  const fs::path f = Folder / "VTS_01_0.IFO";
  WriteFile(f, std::vector<uint8_t>(50000, 0xEE));
  const std::vector<uint8_t> bytes = test::BuildTitleSet();
  TIfo ifo;
  TMemoryStream s(bytes);
  ifo.LoadFromStream(s);
  ASSERT_TRUE(ifo.GoodIFO());
  ifo.SaveToFile(f.string());
  EXPECT_EQ(ifo.FileName(), f.string());
  EXPECT_EQ(ReadAll(f), bytes);
  EXPECT_THROW(ifo.SaveToFile((Folder / "VTS_01_0.IFO" / "x.IFO").string()), EZelException);
}

// A title set whose IFO declares no layout yet: the fields follow the files, and without a
// menu VOB the menu start stays 0 rather than pointing at the title VOB.
TEST_F(IfoWriter, ReallocateFollowsTheFilesAndLeavesAMissingMenuAtZero) {
  std::vector<uint8_t> vts = test::BuildTitleSet();
  const uint32_t ifoSectors = static_cast<uint32_t>(vts.size() / DVD_SECTOR_SIZE);
  test::PutBE(vts, 0x1C, 0, 4);  // wrong last IFO sector
  WriteFile(Folder / "VIDEO_TS.IFO", std::vector<uint8_t>(), 16 * 1024);
  WriteFile(Folder / "VIDEO_TS.BUP", std::vector<uint8_t>(), 16 * 1024);
  WriteFile(Folder / "VTS_01_0.IFO", vts);
  WriteFile(Folder / "VTS_01_0.BUP", vts);
  WriteFile(Folder / "VTS_01_1.VOB", {}, 100 * DVD_SECTOR_SIZE);
  TIfo ifo;
  ifo.LoadFromFile((Folder / "VTS_01_0.IFO").string());
  ASSERT_TRUE(ifo.GoodIFO());
  EXPECT_TRUE(ifo.ReallocateVTS());
  EXPECT_EQ(ifo.LastIfoSector(), ifoSectors - 1);
  EXPECT_EQ(ifo.StartSectorOfMenuVob(), 0u);
  EXPECT_EQ(ifo.StartSectorOfTitleVob(), ifoSectors);
  EXPECT_EQ(ifo.LastSector(), 2 * ifoSectors + 100 - 1);
  ifo.SaveToFile(ifo.FileName());
  // Saved, the next pass finds nothing to change.
  TIfo again;
  again.LoadFromFile((Folder / "VTS_01_0.IFO").string());
  EXPECT_FALSE(again.ReallocateVTS());
  // A menu VOB moves the title VOB behind it and gives the menu its start, though it was 0.
  WriteFile(Folder / "VTS_01_0.VOB", {}, 10 * DVD_SECTOR_SIZE);
  EXPECT_TRUE(again.ReallocateVTS());
  EXPECT_EQ(again.StartSectorOfMenuVob(), ifoSectors);
  EXPECT_EQ(again.StartSectorOfTitleVob(), ifoSectors + 10);
  EXPECT_EQ(again.LastSector(), 2 * ifoSectors + 110 - 1);
}

TEST_F(IfoWriter, ReallocateOfASetBeyondThoseFoundIsARangeError) {
  const std::vector<uint8_t> vts = test::BuildTitleSet();
  WriteFile(Folder / "VTS_05_0.IFO", vts);
  TIfo ifo;
  ifo.LoadFromFile((Folder / "VTS_05_0.IFO").string());
  ASSERT_TRUE(ifo.GoodIFO());
  try {
    ifo.ReallocateVTS();
    FAIL() << "no range error";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Index of of bounds");
  }
}

}  // namespace
}  // namespace zel
