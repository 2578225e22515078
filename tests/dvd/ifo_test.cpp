// The information file: loading, its checks, the management table and the domain estimates.
#include "dvd/ifo.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ifo_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::PutBE;
using test::TLogCapture;

// Loads whole information files, mostly images built in memory, and checks what becomes of their
// tables. A typical test builds a good image, overwrites a field with PutBE, passes the bytes to
// this helper and then judges the result by GoodIFO, DummyIfo, the attached tables and the
// captured log. The helper drops the count that LoadFromStream returns, so tests that need it call
// that method themselves. The bytes come by value and the stream ends with the call, so a test can
// go on changing its own image without touching a loaded object. A TLogCapture has to exist before
// the load whose records it counts.
std::unique_ptr<TIfo> Load(std::vector<uint8_t> bytes) {
  TMemoryStream s(std::move(bytes));
  auto ifo = std::make_unique<TIfo>();
  ifo->LoadFromStream(s);
  return ifo;
}

TEST(Ifo, CreatedEmpty) {
  TIfo ifo;
  EXPECT_FALSE(ifo.GoodIFO());
  EXPECT_TRUE(ifo.VTS_PGCI_Table().Empty());
  EXPECT_TRUE(ifo.FP_PGC_Table().Empty());
  // The part's default rate holds until a load finds another, and both estimates fall back to 0
  // without a VOBU map.
  EXPECT_EQ(ifo.Fps(), 30);
  EXPECT_EQ(ifo.RoughtDuration(), 0);
  EXPECT_EQ(ifo.VobuSectorAtTime(false, 1.0), 0u);
}

TEST(Ifo, LoadsATitleSet) {
  TLogCapture log;
  TMemoryStream s(test::BuildTitleSet(true));
  TIfo ifo;
  // A successful load returns the number of bytes read, here the whole stream; a refused one
  // returns 0.
  EXPECT_EQ(ifo.LoadFromStream(s), static_cast<int32_t>(s.GetSize()));
  ASSERT_TRUE(ifo.GoodIFO());
  EXPECT_TRUE(log.Records.empty());
  EXPECT_TRUE(ifo.VTS());
  EXPECT_EQ(ifo.Header(), "DVDVIDEO-VTS");
  EXPECT_FLOAT_EQ(ifo.VersionNumber(), 1.1f);
  EXPECT_EQ(ifo.Fps(), 25);
  // The rate found in the video attributes is handed on to the other tables, not kept by the file
  // object alone.
  EXPECT_EQ(ifo.VTS_C_ADT_Table().Fps(), 25);
  EXPECT_EQ(ifo.VTS_VOBS_Attributes().ResolutionAsString(), "720x576 (PAL)");
  EXPECT_EQ(ifo.VTS_VOBS_Attributes().AudioLanguage(0), "en");
  ASSERT_EQ(ifo.VTS_PGCI_Table().Count(), 2);
  TPGC_Table& a = *ifo.VTS_PGCI_Table().VTS_PGC(0);
  // The chain's parent is the file itself, not the table that lists it.
  EXPECT_EQ(a.Parent(), &ifo);
  EXPECT_EQ(a.NumberOfCells(), 3);
  EXPECT_EQ(a.CellStartTimeAsAvTimeStamp(2), 40000000);
  EXPECT_EQ(ifo.VTS_PGCI_Table().VTS_PGC(1)->CpiCellStillTime(0), 0xFF);
  EXPECT_EQ(ifo.VTS_PTT_SRPT().NumberOfParts(), 4);
  EXPECT_EQ(ifo.VTS_C_ADT_Table().NumberOfCells(), 4);
  EXPECT_EQ(ifo.VTS_VOBU_ADMAP_Table().Count(), 10);
  // Times are fractions of a day, so the factor 86400 turns them into seconds.
  EXPECT_NEAR(ifo.VTS_TMAPTI_Table().TimeAtSector(250) * 86400, 15, 1e-9);
  // Absent tables stay empty without making the file a dummy.
  EXPECT_TRUE(ifo.VTSM_PGCI_UT_Table().Empty());
  EXPECT_TRUE(ifo.VTSM_VOBU_ADMAP_Table().Empty());
  EXPECT_FALSE(ifo.DummyIfo());
  // The video manager's parts keep what they had: nothing.
  EXPECT_TRUE(ifo.VMG_PTT_SRPT().Empty());
}

TEST(Ifo, LoadsAVideoManager) {
  const auto ifo_owner = Load(test::BuildVideoManager());
  TIfo& ifo = *ifo_owner;
  ASSERT_TRUE(ifo.GoodIFO());
  EXPECT_FALSE(ifo.VTS());
  EXPECT_EQ(ifo.VMGProviderID(), "Zel test disc");
  EXPECT_EQ(ifo.VMGNumberOfTitleSets(), 2);
  EXPECT_FLOAT_EQ(ifo.VersionNumber(), 1.0f);
  EXPECT_EQ(ifo.Fps(), 25);  // PAL menu attributes
  EXPECT_EQ(ifo.VMG_PTT_SRPT().Fps(), 25);
  EXPECT_EQ(ifo.VMG_PTT_SRPT().NumberOfTitles(), 2);
  EXPECT_EQ(ifo.VMG_PTT_SRPT().NumberOfChapters(0), 4);
  EXPECT_EQ(ifo.VMG_PTT_SRPT().VideoTitleSetNumber(1), 2);
  EXPECT_EQ(ifo.FP_PGC_Table().CtNumberOfPreCommands(), 1);
  EXPECT_EQ(ifo.VMGM_PGCI_UT_Table().PGC_Tables_Count(), 1);
  EXPECT_EQ(ifo.VMG_VTS_ATRT_Table().NumberOfTitleSets(), 2);
  EXPECT_EQ(ifo.VMG_VTS_ATRT_Table().CopyOfVTSAttributes(1)[0x100], 0x4C);
  EXPECT_TRUE(ifo.VTS_VOBS_Attributes().Empty());
  // The new name is shorter than the old one. The field starts at 0x40, so "abc" ends at 0x42 and
  // byte 0x43, which held the blank of "Zel test disc", must be cleared or the old tail would
  // still be read.
  ifo.SetVMGProviderID("abc");
  EXPECT_EQ(ifo.GetBytes(0x43), 0);
  EXPECT_EQ(ifo.VMGProviderID(), "abc");
  ifo.SetVTS(true);
  EXPECT_TRUE(ifo.VTS());
}

TEST(Ifo, ChecksOfTheManagementTable) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
  };
  // Lambdas without captures convert to the plain function pointer in Case. Each row breaks one
  // condition: a full 2048-byte management table, a zero at 0x20, and a header matched by exact
  // case.
  const Case cases[] = {
      {"1024 bytes", [](std::vector<uint8_t>& b) { b.resize(1024); }},
      {"byte 0x20", [](std::vector<uint8_t>& b) { b[0x20] = 1; }},
      {"lower-case header", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "dvdvideo-vmg", 12); }},
      {"other header", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "DVDVIDEO-XYZ", 12); }},
  };
  for (const Case& c : cases) {
    // A fresh image for each row keeps the damage of one from hiding that of the next.
    std::vector<uint8_t> b = test::BuildVideoManager();
    c.damage(b);
    TLogCapture log;
    const auto ifo_owner = Load(b);
    TIfo& ifo = *ifo_owner;
    EXPECT_FALSE(ifo.GoodIFO()) << c.name;
    // A file refused at this stage is not a dummy; that state is for a recognised file whose table
    // pointer leads nowhere, as in the test of table pointers.
    EXPECT_FALSE(ifo.DummyIfo()) << c.name;
    EXPECT_TRUE(ifo.VMG_PTT_SRPT().Empty()) << c.name;
    EXPECT_EQ(log.Records.size(), 1u) << c.name;
  }
  // The header is trimmed of blanks and control characters.
  std::vector<uint8_t> b = test::BuildTitleSet();
  const auto ifo_owner = Load(b);
  TIfo& ifo = *ifo_owner;
  EXPECT_TRUE(ifo.GoodIFO());
}

TEST(Ifo, TablePointers) {
  // Pointers count sectors of 2048 bytes. 0x00200001 would wrap to offset 2048 in 32 bits,
  // 0x00100000 would become 0x80000000, negative when signed, and 1000 is simply past the end at
  // 2,048,000.
  const uint32_t bad[] = {0xFFFFFFFF, 0x00200001, 0x00100000, 1000};
  for (uint32_t sector : bad) {
    std::vector<uint8_t> b = test::BuildTitleSet();
    PutBE(b, 0xD0, sector, 4);  // the menu program chains
    TLogCapture log;
    const auto ifo_owner = Load(b);
    TIfo& ifo = *ifo_owner;
    EXPECT_TRUE(ifo.DummyIfo()) << sector;
    EXPECT_FALSE(ifo.GoodIFO());
    // The tables before it stay attached, the later ones not.
    EXPECT_FALSE(ifo.VTS_PTT_SRPT().Empty());
    EXPECT_EQ(ifo.VTS_PGCI_Table().Count(), 2);
    EXPECT_TRUE(ifo.VTSM_PGCI_UT_Table().Empty());
    EXPECT_TRUE(ifo.VTS_C_ADT_Table().Empty());
    // The load stops at the first bad pointer, so there is one record and not one for each later
    // table.
    ASSERT_EQ(log.Records.size(), 1u);
    EXPECT_NE(log.Records[0].second.find("past"), std::string::npos) << log.Records[0].second;
  }
  // 0x00200001 x 2048 wraps in 32 bits onto sector 1 of the file; in 64 bits it lies past it.
  std::vector<uint8_t> b = test::BuildTitleSet();
  PutBE(b, 0xCC, 0x00200001, 4);
  const auto wrapped_owner = Load(b);
  TIfo& wrapped = *wrapped_owner;
  EXPECT_FALSE(wrapped.GoodIFO());
  EXPECT_TRUE(wrapped.VTS_PGCI_Table().Empty());
  b = test::BuildTitleSet();
  // Zero means that the table is absent, which is allowed, unlike a pointer past the end.
  PutBE(b, 0xD4, 0, 4);  // no time map
  const auto noMap_owner = Load(b);
  TIfo& noMap = *noMap_owner;
  EXPECT_TRUE(noMap.GoodIFO());
  EXPECT_TRUE(noMap.VTS_TMAPTI_Table().Empty());
}

TEST(Ifo, InconsistentEndAddressesFailTheLoadWithTheirText) {
  std::vector<uint8_t> b = test::BuildTitleSet();
  // An undamaged load supplies the sector of the time map, so the test doesn't depend on where the
  // builder places it.
  const auto probe_owner = Load(b);
  TIfo& probe = *probe_owner;
  const int64_t tmap = probe.VTS_TMAPTI_Sector() * int64_t{2048};
  // The end address is the 32-bit field at offset 4 of the table. The size of 28 is 8 bytes of
  // header, 4 for the chain's offset, 4 for the chain's own header and 3 x 4 for its entries.
  PutBE(b, static_cast<size_t>(tmap + 4), 20, 4);  // 1 chain of 3 entries: 28 bytes
  TLogCapture log;
  const auto ifo_owner = Load(b);
  TIfo& ifo = *ifo_owner;
  EXPECT_FALSE(ifo.GoodIFO());
  // Loading again shows the return value of a failure, which the helper hides. It also adds the
  // second of the two records counted below.
  EXPECT_EQ(ifo.LoadFromStream(*std::make_unique<TMemoryStream>(b)), 0);
  ASSERT_EQ(log.Records.size(), 2u);
  EXPECT_NE(log.Records[0].second.find("Time Map: End address 20 doesn't match table size 28"),
            std::string::npos)
      << log.Records[0].second;

  std::vector<uint8_t> v = test::BuildVideoManager();
  const auto vmg_owner = Load(v);
  TIfo& vmg = *vmg_owner;
  // The same field in the title table; the message prints it in hexadecimal, so 30 appears as
  // 0000001E.
  PutBE(v, vmg.VMG_TT_SRPT_Sector() * size_t{2048} + 4, 30, 4);
  TLogCapture log2;
  const auto bad_owner = Load(v);
  TIfo& bad = *bad_owner;
  EXPECT_FALSE(bad.GoodIFO());
  ASSERT_EQ(log2.Records.size(), 1u);
  EXPECT_NE(log2.Records[0].second.find(
                "VMG_PTT_SRPT: Inconsistent end address 0000001E for the number of titles 2"),
            std::string::npos);
}

TEST(Ifo, StreamCountsPastTheEntriesRefuseTheFile) {
  // The offsets are the audio and subpicture stream counts of the menu block at 0x100 and of the
  // title block at 0x200.
  for (size_t at : {0x102, 0x154, 0x202, 0x254}) {
    std::vector<uint8_t> b = test::BuildTitleSet();
    // Offsets ending in 02 are audio counts, with room for 8 entries, and those ending in 54 are
    // subpicture counts, with room for 32. So 9 and 33 are each one too many.
    PutBE(b, at, at % 0x100 == 2 ? 9 : 33, 2);
    TLogCapture log;
    const auto owner = Load(b);
    EXPECT_FALSE(owner->GoodIFO()) << at;
    EXPECT_EQ(log.Records.size(), 1u);
    // The block that failed is not left attached.
    EXPECT_TRUE((at < 0x200 ? owner->VTSM_VOBS_Attributes() : owner->VTS_VOBS_Attributes()).Empty());
  }
}

TEST(Ifo, FrameRateReachesEveryPart) {
  // The standard sits in bits 4 and 5 of the first attribute byte: 0x50 gives 1, which is PAL;
  // 0x40 gives 0 and 0x60 gives 2, and both count as 30. The first pair names its type so that the
  // braced ones can take it.
  for (auto [standard, fps] : {std::pair{0x50, 25}, {0x40, 30}, {0x60, 30}}) {
    std::vector<uint8_t> b = test::BuildVideoManager();
    b[0x100] = static_cast<uint8_t>(standard);
    const auto ifo_owner = Load(b);
    TIfo& ifo = *ifo_owner;
    ASSERT_TRUE(ifo.GoodIFO());
    EXPECT_EQ(ifo.Fps(), fps);
    EXPECT_EQ(ifo.VMGM_C_ADT_Table().Fps(), fps);
    // A title-set table has no data in a video manager, yet it must still receive the rate.
    EXPECT_EQ(ifo.VTS_TMAPTI_Table().Fps(), fps);
  }
  TIfo ifo;
  EXPECT_THROW(ifo.SetFps(50), EZelException);
}

TEST(Ifo, FileNamesAndTitleSetNumbers) {
  const fs::path dir = fs::path(::testing::TempDir()) / "zel-ifo-names";
  fs::create_directories(dir);
  const std::vector<uint8_t> vts = test::BuildTitleSet();
  const struct {
    const char* name;
    int ts;
  } cases[] = {{"VTS_12_0.IFO", 12}, {"vts_03_0.bup", 3}, {"VIDEO_TS.BUP", 0}, {"VTS_1X_0.IFO", 0}};
  for (const auto& c : cases) {
    const std::string f = (dir / c.name).string();
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // LoadFromFile opens the file.
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(vts.data()), vts.size());
    TIfo ifo;
    ifo.LoadFromFile(f);
    // The number comes from the two digits of the name, in either letter case and for both
    // extensions. A name without two digits there, such as VTS_1X_0, gives 0, the same as
    // VIDEO_TS.
    EXPECT_EQ(ifo.TsIndex(), c.ts) << c.name;
    EXPECT_EQ(ifo.FileName(), f);
    EXPECT_TRUE(ifo.GoodIFO());
  }
  // A file that can't be opened raises nothing: the object is just not good, and its name stays
  // empty.
  TIfo missing;
  missing.LoadFromFile((dir / "VTS_02_0.IFO").string());
  EXPECT_FALSE(missing.GoodIFO());
  EXPECT_EQ(missing.FileName(), "");
  fs::remove_all(dir);
}

TEST(Ifo, TotalDomainSectorSize) {
  const fs::path dir = fs::path(::testing::TempDir()) / "zel-ifo-domain";
  // The ASSERT below can leave the test before its final cleanup, and VOB files left by such a run
  // would change the sums.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto make = [&](const char* name, uint64_t size) {
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(dir / name).close();
    fs::resize_file(dir / name, size);  // sparse
  };
  make("VTS_01_0.VOB", 4 << 20);
  make("vts_01_1.vob", 1ull << 30);
  make("VTS_01_2.VOB", 1ull << 30);
  make("Vts_01_3.Vob", 1ull << 30);
  make("VTS_01_5.VOB", 1ull << 30);  // after a gap: not counted
  std::vector<uint8_t> b = test::BuildTitleSet();
  b.resize(40 * 1024);
  std::ofstream(dir / "VTS_01_0.IFO", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), b.size());
  TIfo ifo;
  ifo.LoadFromFile((dir / "VTS_01_0.IFO").string());
  ASSERT_TRUE(ifo.GoodIFO());
  // In sectors of 2048 bytes, 4 MiB are 2048 and each 1 GiB part is 524288. The loaded file of 40
  // KiB is 20 sectors and adds twice that. The next call shows that the trailing slash is
  // optional.
  EXPECT_EQ(ifo.TotalDomainSectorSize(dir.string() + "/"), 2048 + 3 * 524288 + 40);
  EXPECT_EQ(ifo.TotalDomainSectorSize(dir.string()), 2048 + 3 * 524288 + 40);
  // Index 0 selects the video manager's VOB, here 10 sectors, while the share of the loaded file
  // stays at 40.
  ifo.SetTsIndex(0);
  make("video_ts.vob", 10 * 2048);
  EXPECT_EQ(ifo.TotalDomainSectorSize(dir.string()), 10 + 40);
  // No VOB exists for title set 2, so only the loaded file's own share remains.
  ifo.SetTsIndex(2);
  EXPECT_EQ(ifo.TotalDomainSectorSize(dir.string()), 40);
  fs::remove_all(dir);
}

TEST(Ifo, VobuSectorAtTimeAndRoughDuration) {
  const auto pal_owner = Load(test::BuildTitleSet(true));
  TIfo& pal = *pal_owner;
  ASSERT_TRUE(pal.GoodIFO());
  const double second = 1.0 / 86400;
  // A PAL VOBU counts as 12 frames, or 0.48 s. One second divided by that is 2.08, cut down to
  // index 2; 0.47 s is still inside VOBU 0, and a time past the end is held at index 9, 9 x 35 =
  // 315.
  EXPECT_EQ(pal.VobuSectorAtTime(false, 1 * second), 70u);  // VOBU 2 of 35-sector steps
  EXPECT_EQ(pal.VobuSectorAtTime(false, 0.47 * second), 0u);
  EXPECT_EQ(pal.VobuSectorAtTime(false, 10 * 3600 * second), 315u);  // the last VOBU
  EXPECT_EQ(pal.VobuSectorAtTime(true, 1 * second), 0u);             // no menu map
  EXPECT_EQ(pal.VobuSectorAtTime(false, -1 * second), 0u);
  // The duration is only the number of VOBUs times their nominal length: 10 x 0.48 = 4.8 s.
  EXPECT_NEAR(pal.RoughtDuration() / second, 10 * 12 / 25.0, 1e-9);
  const auto ntsc_owner = Load(test::BuildTitleSet(false));
  TIfo& ntsc = *ntsc_owner;
  // An NTSC VOBU counts as 15 frames at 29.97, about 0.5005 s. A length of exactly 0.5 s would
  // give index 2 and sector 70 instead.
  EXPECT_EQ(ntsc.VobuSectorAtTime(false, 1 * second), 35u);  // 1 / 0.5005 = 1.998
  EXPECT_NEAR(ntsc.RoughtDuration() / second, 10 * 15 / 29.97, 1e-9);
  // 12,000 NTSC VOBUs: about 6006 seconds.
  std::vector<uint8_t> b = test::BuildTitleSet(false);
  TVOBU_Address_Map big(nullptr);
  big.AllocFor(12000);
  const uint32_t sector = test::Place(b, big);
  // Points the title VOBU map at the larger table just placed in the image; until then the file
  // still refers to its 10 entries.
  PutBE(b, 0xE4, sector, 4);
  const auto longer_owner = Load(b);
  TIfo& longer = *longer_owner;
  ASSERT_TRUE(longer.GoodIFO());
  EXPECT_NEAR(longer.RoughtDuration() / second, 6006, 0.01);
}

TEST(Ifo, ReadMenuVobIsUnsupported) {
  TIfo ifo;
  char data[4];
  // Reading the menu VOB raises an assertion even without a file, whereas ReadVOB just reports 0
  // bytes.
  EXPECT_THROW(ifo.ReadMenuVOB(0, data, 4), EAssertionFailed);
  EXPECT_EQ(ifo.ReadVOB(0, data, 4), 0);  // no file loaded by name
}

// A title set of 11,861 bytes whose menu table has 256 language units, 255 of them pointing at
// the table's own header: 65,280 menus name a few hundred offsets. Each offset is read once,
// so the work of a load follows the file's size, not the pointers' count.
TEST(Ifo, MenusThatShareAnOffsetShareOneChain) {
  TIfo ifo;
  ifo.LoadFromFile(std::string(ZEL_SOURCE_DIR) + "/tests/data/dvd/menus-sharing-one-unit.ifo");
  const TMenu_Program_Chain_Table& menus = ifo.VTSM_PGCI_UT_Table();
  ASSERT_FALSE(menus.Empty());
  // 256 units with 255 menus each make 65,280, so sharing a chain must not shorten the list.
  ASSERT_EQ(menus.PGC_Tables_Count(), 65280);  // every menu the units list stays listed
  std::set<const TPGC_Table*> chains;
  std::set<const uint8_t*> offsets;
  for (int i = 0; i < menus.PGC_Tables_Count(); ++i) {
    chains.insert(menus.PGC_Tables(i));
    offsets.insert(menus.PGC_Tables(i)->TableBase());
  }
  // A chain has one base address, so there can't be fewer chains than offsets. Equal counts
  // therefore mean that no offset was given a second chain.
  EXPECT_EQ(chains.size(), offsets.size());
  EXPECT_LE(chains.size(), size_t{512});
  EXPECT_EQ(menus.VMGM_PGC(7, 3), menus.VMGM_PGC(0, 3));  // units on one offset list one chain
}

}  // namespace
}  // namespace zel
