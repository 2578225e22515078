// Saving and re-allocating the information files of discs authored by dvdauthor
// (scripts/make-fixtures dvd-video), checked against libdvdread, lsdvd and the places
// genisoimage gives the files when it packs the folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "dvd/title_set_reallocator.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace zel {
namespace {

namespace fs = std::filesystem;

// Reads the output to its end before pclose, so the command can finish writing. *status receives
// the raw wait status, which callers take apart with WIFEXITED and WEXITSTATUS; when popen fails
// it keeps the caller's value. Only stdout comes through the pipe, so commands add 2>&1 where
// their messages are wanted too.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Logger callback for DvdreadTitleStarts that drops libdvdread's messages, keeping them out of the
// test output.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// Changes ASCII letters only, whatever the locale, so names and extensions in either case compare
// alike.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// The first sector of every file of the folder packed by genisoimage -dvd-video -udf, by
// upper-case name.
std::map<std::string, int64_t> IsoPlaces(const fs::path& DvdRoot, const fs::path& Image, std::string& Log) {
  int status = 0;
  Log = RunCommand("genisoimage -quiet -dvd-video -udf -V ZEL_DVD -o '" + Image.string() + "' '" +
                       DvdRoot.string() + "' 2>&1",
                   &status);
  // A failure of either tool shows as names missing from the map, which the caller tests for; Log
  // holds the output of both to explain it.
  const std::string listing = RunCommand("isoinfo -l -i '" + Image.string() + "' 2>&1", &status);
  Log += listing;
  std::map<std::string, int64_t> places;
  // Takes sector and name from a listing line: "[    281 00]  VIDEO_TS.IFO;1" gives 281 and
  // VIDEO_TS.IFO. The name is matched lazily so that a trailing ;1 stays out of it, and lines
  // without the bracketed numbers are passed over.
  static const std::regex line(R"(\[\s*(\d+)\s+\d+\]\s+(\S+?)(;1)?\s*$)");
  std::istringstream in(listing);
  std::string l;
  std::smatch m;
  while (std::getline(in, l))
    if (std::regex_search(l, m, line)) places[Upper(m[2].str())] = std::stoll(m[1].str());
  return places;
}

// Authors the discs once for the suite under Root and gives each test a fresh Work folder there.
// Tests that change files do so on a Copy, so the originals stay as dvdauthor wrote them for the
// tests that follow.
class ReallocateOutside : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs going on at the same time out of each other's folders.
    Root = fs::temp_directory_path() / ("zel-dvd-realloc-" + std::to_string(::getpid()));
    int status = 0;
    Log = RunCommand(
        "'" + std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures' dvd-video '" + Root.string() + "' 2>&1",
        &status);
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Exit code 77 means that tools are missing, and the tests are then skipped. Another non-zero
    // code, or an end by signal, leaves both flags false and fails SetUp instead.
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  }
  static void TearDownTestSuite() { fs::remove_all(Root); }
  void SetUp() override {
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    Work = Root / ("work-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Work);
    fs::create_directories(Work);
  }
  // A copy of the upper-case disc (Work/dvd/VIDEO_TS) or of the lower-case folder.
  fs::path Copy(bool LowerCase) {
    const fs::path from = LowerCase ? Root / "lower" / "video_ts" : Root / "dvd" / "VIDEO_TS";
    // The last folder name keeps its case, since the reallocator is tested on upper-case and
    // lower-case names.
    const fs::path to = Work / (LowerCase ? "lower" : "dvd") / from.filename();
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }
  static std::vector<fs::path> IfoAndBup(const fs::path& Folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Folder)) {
      const std::string ext = Upper(e.path().extension().string());
      if (ext == ".IFO" || ext == ".BUP") files.push_back(e.path());
    }
    // Directory iteration has no set order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
  }
  // libdvdread's start sector of every title's title set.
  static std::vector<uint32_t> DvdreadTitleStarts(const fs::path& DvdRoot, int* Sets) {
    static const dvd_logger_cb logger = {Quiet};
    std::vector<uint32_t> starts;
    dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, DvdRoot.string().c_str());
    if (!dvd) return starts;
    // Title set 0 is the video manager, whose search pointer table lists the titles of the whole
    // disc. *Sets is written only if it opens, so the caller sets it beforehand.
    if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
      for (int i = 0; i < vmg->tt_srpt->nr_of_srpts; ++i)
        starts.push_back(vmg->tt_srpt->title[i].title_set_sector);
      *Sets = vmg->vmgi_mat->vmg_nr_of_title_sets;
      for (int ts = 1; ts <= *Sets; ++ts) {
        ifo_handle_t* vts = ifoOpen(dvd, ts);
        // A title set that libdvdread can't open empties the result, and the caller's check for an
        // empty list then fails. Opening the sets thus tests their IFO files too.
        if (!vts) starts.clear();
        if (vts) ifoClose(vts);
      }
      // Handles are closed before the reader they were opened from.
      ifoClose(vmg);
    }
    DVDClose(dvd);
    return starts;
  }
  // Title-set, VOB and IFO places of the folder against genisoimage's and libdvdread's.
  void CheckPlaces(const fs::path& Folder) {
    TTitleSetReAllocator r(Folder.string());
    std::string log;
    const std::map<std::string, int64_t> iso = IsoPlaces(Folder.parent_path(), Work / "check.iso", log);
    ASSERT_TRUE(iso.count("VIDEO_TS.IFO")) << "isoinfo listed no VIDEO_TS.IFO: " << log;
    // The image puts its own structures ahead of the files, so sectors are counted from
    // VIDEO_TS.IFO, where the reallocator has its sector 0.
    const int64_t zero = iso.at("VIDEO_TS.IFO");
    int sets = 0;
    const std::vector<uint32_t> starts = DvdreadTitleStarts(Folder.parent_path(), &sets);
    ASSERT_FALSE(starts.empty()) << "libdvdread did not open the folder";
    // TsCount includes the video manager as set 0, hence one more than the title sets libdvdread
    // counts.
    ASSERT_EQ(r.TsCount(), sets + 1);
    std::unique_ptr<TIfo> vmg = r.GetIFO(0);
    ASSERT_TRUE(vmg->GoodIFO());
    // The video manager's menu starts behind its IFO, or nowhere without a menu VOB.
    if (iso.count("VIDEO_TS.VOB"))
      EXPECT_EQ(int64_t{vmg->StartSectorOfMenuVob()}, iso.at("VIDEO_TS.VOB") - zero);
    else
      EXPECT_EQ(vmg->StartSectorOfMenuVob(), 0u);
    // The set ends with its BUP, which is as long as the IFO. With an IFO of 8 sectors,
    // LastSectorOfVTSI is 7; a BUP starting at sector 8 then ends at 8 + 7 = 15.
    EXPECT_EQ(int64_t{vmg->LastSector()}, iso.at("VIDEO_TS.BUP") + r.LastSectorOfVTSI(0) - zero);
    for (size_t i = 0; i < starts.size(); ++i) {
      // Titles may share a title set, so the set is looked up for each title rather than taken
      // from its index.
      const int ts = vmg->VMG_PTT_SRPT().VideoTitleSetNumber(static_cast<int>(i));
      EXPECT_EQ(static_cast<uint32_t>(r.FirstSectorOfVTS(ts)), starts[i]) << "title " << i + 1;
    }
    for (int ts = 1; ts <= sets; ++ts) {
      SCOPED_TRACE("title set " + std::to_string(ts));
      const std::string prefix = "VTS_0" + std::to_string(ts) + "_";
      ASSERT_TRUE(iso.count(prefix + "0.IFO"));
      // Pointers inside a title set count from that set's own IFO, while FirstSectorOfVTS counts
      // from the video manager. Both origins are needed below.
      const int64_t ifoAt = iso.at(prefix + "0.IFO");
      EXPECT_EQ(r.FirstSectorOfVTS(ts), ifoAt - zero);
      std::unique_ptr<TIfo> vts = r.GetIFO(ts);
      ASSERT_TRUE(vts->GoodIFO());
      EXPECT_EQ(int64_t{vts->StartSectorOfTitleVob()}, iso.at(prefix + "1.VOB") - ifoAt);
      if (iso.count(prefix + "0.VOB"))
        EXPECT_EQ(int64_t{vts->StartSectorOfMenuVob()}, iso.at(prefix + "0.VOB") - ifoAt);
      else
        EXPECT_EQ(vts->StartSectorOfMenuVob(), 0u);
      // The same sum as for the video manager: the BUP's start plus its length in sectors, less
      // one for the last sector, counted from this set's IFO.
      EXPECT_EQ(int64_t{vts->LastSector()},
                iso.at(prefix + "0.BUP") + (r.LastSectorOfVTSI(ts) + 1) - 1 - ifoAt);
    }
  }
  // Static, because SetUpTestSuite fills these before a fixture object exists and they must last
  // through the whole suite.
  static inline fs::path Root;
  static inline std::string Log;
  static inline bool Made = false, Missing = false;
  fs::path Work;
};

TEST_F(ReallocateOutside, LoadedAndSavedUnchangedIsByteIdentical) {
  for (bool lower : {false, true}) {
    for (const fs::path& f : IfoAndBup(lower ? Root / "lower" / "video_ts" : Root / "dvd" / "VIDEO_TS")) {
      SCOPED_TRACE(f.string());
      TIfo ifo;
      ifo.LoadFromFile(f.string());
      ASSERT_TRUE(ifo.GoodIFO());
      // Saved under Work, so the source is only read and stays available for the comparison.
      const fs::path out = Work / f.filename();
      ifo.SaveToFile(out.string());
      EXPECT_EQ(ReadAll(out), ReadAll(f));
    }
  }
}

TEST_F(ReallocateOutside, FirstRunRewritesOnlyDifferingPairsAndSecondRunNothing) {
  for (bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower-case copy" : "folder");
    const fs::path folder = Copy(lower);
    std::map<fs::path, std::pair<std::vector<uint8_t>, fs::file_time_type>> before;
    for (const fs::path& f : IfoAndBup(folder)) {
      // An old time, so that a rewrite shows even within the clock's resolution.
      fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
      // The time is read back after setting it, so the stored value is the one the file system
      // really keeps.
      before[f] = {ReadAll(f), fs::last_write_time(f)};
    }
    TTitleSetReAllocator r(folder.string());
    const int count = r.CheckAndReallocate();
    int changedPairs = 0;
    for (const auto& [f, was] : before) {
      const bool same = ReadAll(f) == was.first;
      // A pair is counted once, by its IFO.
      if (Upper(f.extension().string()) == ".IFO") changedPairs += same ? 0 : 1;
      if (same) {
        // A pair that is rewritten is rewritten whole; an untouched file keeps its time.
        const fs::path bup = fs::path(f).replace_extension(f.extension() == ".ifo" ? ".bup" : ".BUP");
        const fs::path ifo = fs::path(f).replace_extension(f.extension() == ".bup" ? ".ifo" : ".IFO");
        if (ReadAll(ifo) == before[ifo].first && ReadAll(bup) == before[bup].first) {
          EXPECT_EQ(fs::last_write_time(f), was.second) << f;
        }
      }
    }
    EXPECT_EQ(count, changedPairs);
    // dvdauthor's video manager declares a padded layout: it is the one pair rewritten.
    EXPECT_NE(ReadAll(folder / (lower ? "video_ts.ifo" : "VIDEO_TS.IFO")),
              before[folder / (lower ? "video_ts.ifo" : "VIDEO_TS.IFO")].first);
    for (const fs::path& f : IfoAndBup(folder))
      if (Upper(f.extension().string()) == ".BUP") {
        // Whether or not its pair was rewritten, a BUP must end up as an exact copy of its IFO.
        EXPECT_EQ(ReadAll(f),
                  ReadAll(fs::path(f).replace_extension(f.extension() == ".bup" ? ".ifo" : ".IFO")))
            << f;
      }
    // A rewrite with the same bytes would not show in the content, so the second run is judged by
    // file times as well as by its count of 0.
    std::map<fs::path, fs::file_time_type> times;
    for (const fs::path& f : IfoAndBup(folder)) times[f] = fs::last_write_time(f);
    EXPECT_EQ(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 0);
    for (const auto& [f, t] : times) EXPECT_EQ(fs::last_write_time(f), t) << f;
    if (!lower) CheckPlaces(folder);
  }
}

TEST_F(ReallocateOutside, ChangedCopiesAreRewrittenToTheirNewLayout) {
  const fs::path folder = Copy(false);
  // Settles the layout first, so that the later count comes from the edits below alone.
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 1);
  // A menu VOB 10 sectors longer, a BUP unlike its IFO; title set 2 has no menu VOB.
  ASSERT_TRUE(fs::exists(folder / "VTS_01_0.VOB"));
  ASSERT_FALSE(fs::exists(folder / "VTS_02_0.VOB"));
  // Adds whole sectors: 10 * 2048 = 20480 bytes. Set 1's title VOB and the start of set 2 each
  // move by 10.
  fs::resize_file(folder / "VTS_01_0.VOB", fs::file_size(folder / "VTS_01_0.VOB") + 10 * 2048);
  {
    std::fstream bup(folder / "VTS_02_0.BUP", std::ios::in | std::ios::out | std::ios::binary);
    // Opened for reading and writing, the file is not truncated, so one byte changes and the
    // length stays. The enclosing block closes the stream, flushing the byte before the
    // reallocator reads the file.
    bup.seekp(0x3E);
    bup.put('\x7F');
  }
  TTitleSetReAllocator r(folder.string());
  // The video manager (set 2 moved), set 1 (its title VOB moved) and set 2's BUP.
  EXPECT_EQ(r.CheckAndReallocate(), 3);
  for (const fs::path& f : IfoAndBup(folder))
    if (f.extension() == ".BUP") {
      EXPECT_EQ(ReadAll(f), ReadAll(fs::path(f).replace_extension(".IFO"))) << f;
    }
  int status = 0;
  const std::string lsdvd = RunCommand("lsdvd -x -Ox '" + folder.parent_path().string() + "' 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lsdvd;
  EXPECT_NE(lsdvd.find("<lsdvd>"), std::string::npos) << lsdvd;
  CheckPlaces(folder);
  EXPECT_EQ(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 0);
}

// lsdvd's listing without the lines that name the folder.
std::string Listing(const fs::path& DvdRoot) {
  int status = 0;
  const std::string out = RunCommand("lsdvd -x -Ox '" + DvdRoot.string() + "' 2>/dev/null", &status);
  // libdvdread's notes come first; the provider is the writer's own name.
  std::string kept;
  // Without "<?xml", find gives npos, which substr would reject with an exception; min turns it
  // into the length, and the listing is then empty.
  std::istringstream in(out.substr(std::min(out.find("<?xml"), out.size())));
  std::string l;
  while (std::getline(in, l))
    if (l.find("<device>") == std::string::npos && l.find("<provider_id>") == std::string::npos)
      kept += l + "\n";
  return kept;
}

// Every IFO rebuilt from the tables of dvdauthor's, then re-allocated and saved under both
// names: the tables land on the same sectors with the same bytes, and the outside readers list
// the same disc.
TEST_F(ReallocateOutside, RebuiltFilesMatchDvdauthors) {
  const fs::path folder = Copy(false);
  // The number of rewritten pairs doesn't matter here. The run brings dvdauthor's files to the
  // reallocator's layout, so that the reference listing and the rebuilt files start from the same
  // state.
  ASSERT_GE(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 0);
  const std::string listing = Listing(folder.parent_path());
  ASSERT_NE(listing.find("<lsdvd>"), std::string::npos) << listing;
  TTitleSetReAllocator r(folder.string());
  for (int ts = 0; ts < r.TsCount(); ++ts) {
    SCOPED_TRACE("set " + std::to_string(ts));
    std::unique_ptr<TIfo> source = r.GetIFO(ts);
    ASSERT_TRUE(source->GoodIFO());
    // Turns an empty table into nullptr, which tells the Alloc methods that the file has no such
    // table.
    const auto given = []<class T>(T& p) -> const T* { return p.Empty() ? nullptr : &p; };
    TIfo built;
    std::vector<std::pair<uint32_t, uint32_t>> sectors;  // built, source
    if (ts > 0) {
      TIfo& s = *source;
      built.AllocVTSFromMultiTables(given(s.VTS_PTT_SRPT()), given(s.VTS_PGCI_Table()),
                                    given(s.VTSM_PGCI_UT_Table()), given(s.VTS_TMAPTI_Table()),
                                    given(s.VTSM_C_ADT_Table()), given(s.VTSM_VOBU_ADMAP_Table()),
                                    given(s.VTS_C_ADT_Table()), given(s.VTS_VOBU_ADMAP_Table()));
      // The attributes are the caller's to copy.
      std::memcpy(built.At(0x100, 0x300), s.At(0x100, 0x300), 0x300);
      // Eight pointers, from 0xC8 to 0xE4 in steps of 4, matching the eight tables handed over
      // above.
      for (int64_t p = 0xC8; p <= 0xE4; p += 4) sectors.emplace_back(built.GetDWords(p), s.GetDWords(p));
    } else {
      TIfo& s = *source;
      const uint8_t commands = static_cast<uint8_t>(s.FP_PGC_Table().CtNumberOfPreCommands());
      // A loaded attribute table does not count its size: it is made anew from the title sets.
      std::vector<std::unique_ptr<TIfo>> sets;
      // The list holds plain pointers for AllocFor while sets owns the objects. Set 0 is rebuilt
      // first, so the title sets read here are not yet overwritten.
      std::vector<TIfo*> list;
      for (int t = 1; t < r.TsCount(); ++t) list.push_back(sets.emplace_back(r.GetIFO(t)).get());
      TVMG_VTS_ATRT_Table atrt(nullptr);
      atrt.AllocFor(list);
      built.AllocVMGFromMultiTables(commands, given(s.VMG_PTT_SRPT()), &atrt, given(s.VMGM_C_ADT_Table()),
                                    given(s.VMGM_VOBU_ADMAP_Table()), given(s.VMGM_PGCI_UT_Table()));
      std::memcpy(built.At(0x100, 0x300), s.At(0x100, 0x300), 0x300);
      // Five pointers for the five tables handed over.
      for (int64_t p : {0xC4, 0xC8, 0xD0, 0xD8, 0xDC})
        sectors.emplace_back(built.GetDWords(p), s.GetDWords(p));
      EXPECT_EQ(built.VMGNumberOfTitleSets(), s.VMGNumberOfTitleSets());
    }
    for (size_t i = 0; i < sectors.size(); ++i) {
      EXPECT_EQ(sectors[i].first, sectors[i].second) << "pointer " << i;
      // Pointers are in sectors of 2048 bytes, so sector 3 is byte 6144. Widening comes before the
      // multiplication, which could overflow 32 bits. Zero stands for no table and is not
      // compared.
      const int64_t at = int64_t{sectors[i].second} * 2048;
      if (sectors[i].first == sectors[i].second && at > 0) {
        // Both files must hold the whole sector before memcmp reads it. The first sector of each
        // table is compared.
        ASSERT_LE(at + 2048, source->TableSize());
        ASSERT_LE(at + 2048, built.TableSize());
        EXPECT_EQ(0, std::memcmp(built.At(at, 2048), source->At(at, 2048), 2048))
            << "table at sector " << sectors[i].second;
      }
    }
    const fs::path ifo = source->FileName();
    // Overwrites the copy on disk; source was loaded from the same name.
    built.SaveToFile(ifo.string());
    built.SaveToFile(fs::path(ifo).replace_extension(".BUP").string());
  }
  // The tables carry no VOB sizes, so the rebuilt files can't have the folder's layout yet and at
  // least one pair must be rewritten.
  EXPECT_GT(TTitleSetReAllocator(folder.string()).CheckAndReallocate(), 0);
  EXPECT_EQ(Listing(folder.parent_path()), listing);
  CheckPlaces(folder);
}

}  // namespace
}  // namespace zel
