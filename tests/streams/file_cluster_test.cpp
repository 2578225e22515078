/*
 * Exercises clusters, which join several files into one byte range, from their layout rules
 * through to the streams that read and write them. The tests share no state: where disk files
 * matter, a test writes patterned ones into its own temporary folder. It then builds a cluster by
 * hand or through a factory and checks member names, sizes and offsets. Where bytes matter, the
 * cluster goes into a stream, whose content must equal the members' bytes in order. Missing
 * members, gaps in numbering, differences in letter case and left-over files are covered as well.
 */
#include "streams/file_cluster.h"

#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "streams/host_file_system.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

// Reduces a path to its last component, so expected lists can be written without the temporary
// folder's name.
std::string ExtractNameForTest(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Collects the members' start positions in member order; comparing the whole list shows at once
// whether a change to one member moved those behind it.
std::vector<int64_t> Offsets(const TFileCluster& c) {
  std::vector<int64_t> v;
  for (int32_t i = 0; i < c.Count(); ++i) v.push_back(c.GetFiles(i)->Cluster_offset());
  return v;
}

std::vector<std::string> Names(const TFileCluster& c) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < c.Count(); ++i) v.push_back(ExtractNameForTest(c.GetFiles(i)->FileName()));
  return v;
}

// Reads a whole stream.
std::vector<uint8_t> ReadAll(TStream& s) {
  // The buffer takes the stream's full size and the seek comes first, so the result does not
  // depend on where the stream stood before.
  std::vector<uint8_t> all(static_cast<size_t>(s.GetSize()));
  s.Seek(0, TSeekOrigin::soBeginning);
  s.ReadBuffer(all.data(), static_cast<int64_t>(all.size()));
  return all;
}

// With a limit of 0, a member takes just its file's size: "a" fills 0 to 99, so "b" starts at 100.
TEST(FileCluster, OneLayoutRuleForAddInsertRemoveAndRepair) {
  TempFolder dir;
  WriteFile(dir / "a", Pattern(100));
  WriteFile(dir / "b", Pattern(50));
  WriteFile(dir / "c", Pattern(30));
  TFileCluster c;
  c.AddFileAtom(dir / "a", 0);
  c.AddFileAtom(dir / "b", 0);
  EXPECT_EQ(Offsets(c), (std::vector<int64_t>{0, 100}));
  EXPECT_EQ(c.size(), 150);
  // Inserting the 30 bytes of "c" at index 1 pushes "b" from 100 to 130. Removing "a" afterwards
  // closes its 100 bytes, leaving "c" at 0 and "b" at 30.
  c.InsertFileAtom(1, dir / "c", 0);
  EXPECT_EQ(Offsets(c), (std::vector<int64_t>{0, 100, 130}));
  EXPECT_TRUE(c.RemoveFileAtom(0));
  EXPECT_EQ(Offsets(c), (std::vector<int64_t>{0, 30}));
  // Two members are left, so index 2 is one past the end. A bad index is answered with false, not
  // with an exception.
  EXPECT_FALSE(c.RemoveFileAtom(2));
  EXPECT_FALSE(c.RemoveFileAtom(-1));

  // A limit keeps room for a missing file; a complete file before a non-empty one gives
  // back the room it does not use.
  TFileCluster w;
  // The file is absent, so its size is 0 while its limit still reserves 1000 bytes; this is why
  // the next member starts at 1000.
  w.AddFileAtom(dir / "missing", 1000);
  EXPECT_EQ(w.GetFiles(0)->FileSize(), 0);
  EXPECT_EQ(w.GetFiles(0)->MaxFileSize(), 1000);
  w.AddFileAtom(dir / "a", 1000);
  w.AddFileAtom(dir / "b", 0);
  EXPECT_EQ(Offsets(w), (std::vector<int64_t>{0, 1000, 1100}));  // no gap after "a"
  // Zero means no limit, but a negative limit is refused.
  EXPECT_THROW(w.AddFileAtom(dir / "b", -1), EStreamError);
}

// Check only compares and names the first member that differs, while Check_and_fix also takes over
// the sizes found on disk and returns how many members differed. Passing null instead of a list is
// allowed.
TEST(FileCluster, CheckAndFixReportsAndRelaysMembers) {
  TempFolder dir;
  WriteFile(dir / "a.ts", Pattern(100));
  WriteFile(dir / "b.ts", Pattern(50));
  WriteFile(dir / "c.ts", Pattern(10));
  TFileCluster c;
  for (const char* n : {"a.ts", "b.ts", "c.ts"}) c.AddFileAtom(dir / n, 0);
  std::string mf;
  EXPECT_TRUE(c.Check(mf));
  EXPECT_EQ(mf, "");
  EXPECT_EQ(c.Check_and_fix(nullptr), 0);

  // Two kinds of change at once: "a.ts" grows from 100 to 120 bytes and "b.ts" disappears. Check
  // reports only "a.ts", the first of them.
  WriteFile(dir / "a.ts", Pattern(120));
  std::filesystem::remove(dir / "b.ts");
  EXPECT_FALSE(c.Check(mf));
  EXPECT_EQ(mf, dir / "a.ts");
  EXPECT_FALSE(c.GetFiles(0)->Check_file());
  // This is the size found on disk now; the recorded size stays 100 until Check_and_fix runs, as
  // its message below shows.
  EXPECT_EQ(c.GetFiles(0)->check_size(), 120);
  EXPECT_FALSE(c.Exists());

  std::vector<std::string> lines;
  // One changed and one missing member make 2; the untouched "c.ts" adds no line. The text for a
  // changed file carries the bare name, that for a missing one the full path.
  EXPECT_EQ(c.Check_and_fix(&lines), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "File \"a.ts\" changed: expected size 100 bytes, got 120.\r\n",
                       "File \"" + dir / "b.ts" + "\" not found: expected size 50 bytes.\r\n"}));
  EXPECT_EQ(c.GetFiles(0)->FileSize(), 120);
  // The missing "b.ts" now counts 0 bytes, so it and "c.ts" both start at 120.
  EXPECT_EQ(Offsets(c), (std::vector<int64_t>{0, 120, 120}));
  // The check passes although "b.ts" is still absent, because its recorded size is now 0. Passing
  // it therefore does not mean that a read stream can be opened.
  EXPECT_TRUE(c.Check(mf));

  // Read back without gap or overlap: a's 120 bytes, then c's 10.
  auto s = TFileCluster::GetReadStream(Borrowing(c), 0);
  ASSERT_EQ(s, nullptr);  // b is gone: the stream cannot be made
  // The cluster was only lent to the failed attempt, so it can be changed here and tried again.
  c.RemoveFileAtom(1);
  s = TFileCluster::GetReadStream(Borrowing(c), 0);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> want = Pattern(120);
  const std::vector<uint8_t> tail = Pattern(10);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadAll(*s), want);
}

// A name below the cluster's path is stored without that path, a name elsewhere is stored whole,
// and a bare name is taken as lying in the path. FileName() gives the full path in all three
// cases.
TEST(FileCluster, NamesAreStoredRelativeToThePath) {
  TFileCluster c;
  c.SetPath("/v");
  // SetPath adds the closing separator when it is absent.
  EXPECT_EQ(c.Path(), "/v/");
  c.AddFileAtom("/v/a.vob", 0);
  c.AddFileAtom("/w/b.vob", 0);
  c.AddFileAtom("c.vob", 0);
  EXPECT_EQ(c.GetFiles(0)->StoredName(), "a.vob");
  EXPECT_EQ(c.GetFiles(1)->StoredName(), "/w/b.vob");
  EXPECT_EQ(c.GetFiles(0)->FileName(), "/v/a.vob");
  EXPECT_EQ(c.GetFiles(1)->FileName(), "/w/b.vob");
  EXPECT_EQ(c.GetFiles(2)->FileName(), "/v/c.vob");
  // Several names are each quoted and separated by a space; a single name, as in the next cluster,
  // comes without quotes.
  EXPECT_EQ(c.file_names(), "\"/v/a.vob\" \"/w/b.vob\" \"/v/c.vob\"");
  EXPECT_EQ(c.GetPath(), "/v/");

  // A cluster without a path takes the first file's folder.
  TFileCluster d;
  d.AddFileAtom("/x/y/one.ts", 0);
  EXPECT_EQ(d.Path(), "/x/y/");
  EXPECT_EQ(d.file_names(), "/x/y/one.ts");

  // Paths differing only in case are different folders here.
  TFileCluster e;
  e.SetPath("/Media/");
  e.AddFileAtom("/media/a.ts", 0);
  EXPECT_EQ(e.GetFiles(0)->FileName(), "/media/a.ts");
}

TEST(FileCluster, FileNamesTextRoundTripsAndListsParse) {
  TempFolder dir;
  WriteFile(dir / "a b.ts", Pattern(3));
  WriteFile(dir / "c.ts", Pattern(4));
  TFileCluster c;
  // Both quote characters are accepted in one text. The first name holds a space, so without
  // quotes it could not be told from two names.
  c.Setfile_names("\"" + dir / "a b.ts" + "\" '" + dir / "c.ts" + "'");
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.GetFiles(0)->FileName(), dir / "a b.ts");
  EXPECT_EQ(c.GetFiles(0)->FileSize(), 3);
  TFileCluster d;
  d.Setfile_names(c.file_names());
  EXPECT_TRUE(d.Equals(&c));
  EXPECT_TRUE(c.Equals(&c));
  // An empty cluster equals nothing, not even another empty one, as the next pair shows.
  EXPECT_FALSE(TFileCluster().Equals(&d));
  TFileCluster e1, e2;
  EXPECT_FALSE(e1.Equals(&e2));

  // A quoted first name of any length, then an unquoted one; missing files are skipped.
  for (const std::string& first : {std::string("a b.ts"), std::string(120, 'x') + ".ts"}) {
    WriteFile(dir / first, Pattern(2));
    // The text starts with a space and holds an empty entry between the two semicolons. Neither
    // adds a member, so with "none.ts" skipped the count is 2.
    auto m = TFileCluster::CreateMultifileCluster(" \"" + dir / first + "\" ; " + dir / "c.ts" + ";;" +
                                                  dir / "none.ts");
    ASSERT_EQ(m->Count(), 2) << first;
    EXPECT_EQ(m->GetFiles(0)->FileName(), dir / first);
    EXPECT_EQ(m->GetFiles(1)->FileName(), dir / "c.ts");
  }

  std::vector<std::string> list;
  // Passing true appends a comma and the size to each name, so the 3-byte file ends in ",3". The
  // return value is the number of names.
  EXPECT_EQ(c.Get_FileList(list, true), 2);
  EXPECT_EQ(list, (std::vector<std::string>{dir / "a b.ts" + ",3", dir / "c.ts" + ",4"}));
}

TEST(FileCluster, DeleteOnlyTouchesDiskMembers) {
  TempFolder dir;
  WriteFile(dir / "a", Pattern(5));
  {
    TFileCluster c;
    c.AddFileAtom(dir / "a", 7);
    // The inner scope ends right after this, so the destructor has already run when the file's
    // absence is checked.
    c.SetDeleteOnDestroy(true);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  WriteFile(dir / "b", Pattern(5));
  TFileCluster c;
  c.AddFileAtom(dir / "b", 7);
  EXPECT_TRUE(c.GetFiles(0)->Delete_File());
  EXPECT_EQ(c.GetFiles(0)->FileSize(), 0);
  // Deleting empties the member but keeps its limit of 7, so its room in the layout remains.
  EXPECT_EQ(c.GetFiles(0)->MaxFileSize(), 7);
  EXPECT_FALSE(c.Delete());  // nothing left to delete
}

// Set 0 gives the manager name, which has no part number. For other sets the flag selects part 0,
// and without it the name is that of part 1.
TEST(DvdNames, HelpersMatchWithoutCase) {
  EXPECT_EQ(VobFileName(0, false), "VIDEO_TS.VOB");
  EXPECT_EQ(VobFileName(3, true), "VTS_03_0.VOB");
  EXPECT_EQ(VobFileName(12, false), "VTS_12_1.VOB");
  // The name has two digits for the set, so 100 does not fit.
  EXPECT_THROW(VobFileName(100, false), EStreamError);

  struct Case {
    const char* name;
    // The two answers are independent: "VTS_00_1.VOB" passes as a DVD name but does not parse,
    // while "VTS_01_1.MPG" parses without being a DVD name.
    bool dvd, parsed;
    int32_t ts, index;
  } cases[] = {
      {"VIDEO_TS.VOB", true, true, 0, 0},
      {"video_ts.vob", true, true, 0, 0},
      {"/x/video_ts/vts_01_1.vob", true, true, 1, 1},
      {"D:\\VIDEO_TS\\VTS_99_9.BUP", true, true, 99, 9},
      {"VTS_02_0.IFO", true, true, 2, 0},
      {"VTS_00_1.VOB", true, false, 0, 0},
      {"VTS_1_1.VOB", false, false, 0, 0},
      {"VTS_01_1.MPG", false, true, 1, 1},
      {"VTS_01_1.VOB.bak", true, false, 0, 0},
      {"VTS_0A_1.VOB", false, false, 0, 0},
      {"movie.vob", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDvdFileName(c.name), c.dvd);
    // The start value -1 is not a valid result, so a parse that reports success without setting
    // both numbers fails the test.
    int32_t ts = -1, index = -1;
    EXPECT_EQ(ParseVobName(c.name, ts, index), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(ts, c.ts);
      EXPECT_EQ(index, c.index);
    }
  }
}

// Opening one segment must gather the ones that follow it without a gap. In the first case
// "rec.004" exists but stays out because "rec.003" does not; starting at "rec.002" does not reach
// back to "rec.001".
TEST(FileCluster, TransportStreamSegmentsReadAsTheirConcatenation) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string first;
    std::vector<std::string> members;
  } cases[] = {
      {"base then numbered",
       {"rec.ts", "rec.001", "rec.002", "rec.004"},
       "rec.ts",
       {"rec.ts", "rec.001", "rec.002"}},
      {"first segment", {"rec.001", "rec.002", "rec.003"}, "rec.001", {"rec.001", "rec.002", "rec.003"}},
      {"later segment", {"rec.001", "rec.002", "rec.003"}, "rec.002", {"rec.002", "rec.003"}},
      {"numbered stem",
       {"show.001.ts", "show.002.ts", "show.003.ts"},
       "show.001.ts",
       {"show.001.ts", "show.002.ts", "show.003.ts"}},
      {"alone", {"film.mkv"}, "film.mkv", {"film.mkv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder sub;
    std::vector<uint8_t> whole;
    // The seed changes both length and content: the first file has 107 bytes, the second 114.
    // Members that are swapped, missing or doubled therefore change the combined bytes.
    uint8_t seed = 1;
    for (const auto& n : c.present) {
      const std::vector<uint8_t> bytes = Pattern(100 + seed * 7, seed);
      WriteFile(sub / n, bytes);
      // Only files expected as members add to the wanted content, so a stray segment picked up by
      // the cluster would show in the comparison.
      if (std::find(c.members.begin(), c.members.end(), n) != c.members.end())
        whole.insert(whole.end(), bytes.begin(), bytes.end());
      ++seed;
    }
    auto cluster = TFileCluster::CreateCluster(sub / c.first);
    EXPECT_EQ(Names(*cluster), c.members);
    // The stream takes ownership and leaves the local pointer empty, so the names have to be
    // compared before this.
    auto s = TFileCluster::GetReadStream(Owning(std::move(cluster)), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(*s), whole);
  }
}

TEST(FileCluster, VobSetFoundInLowerCaseCopyOfDvdFolder) {
  TempFolder dir;
  // The closing slash matters, because file names are appended directly to this string.
  const std::string vts = dir / "video_ts/";
  std::vector<uint8_t> titles;
  for (int part = 1; part <= 3; ++part) {
    // The parts are 201, 202 and 203 bytes long, so each one can be told apart by size as well as
    // content.
    const auto bytes = Pattern(200 + part, static_cast<uint8_t>(part));
    WriteFile(vts + "vts_01_" + std::to_string(part) + ".vob", bytes);
    titles.insert(titles.end(), bytes.begin(), bytes.end());
  }
  WriteFile(vts + "vts_01_5.vob", Pattern(9));  // after a gap: not part of the run
  WriteFile(vts + "vts_01_0.vob", Pattern(11));
  WriteFile(vts + "video_ts.vob", Pattern(12));
  WriteFile(vts + "vts_01_0.ifo", Pattern(13));
  WriteFile(vts + "video_ts.ifo", Pattern(14));

  struct Case {
    const char* name;
    // The clusters are built while the table is initialised, so all files must be on disk by then.
    // Several entries ask in capitals for files stored in lower case.
    std::unique_ptr<TFileCluster> cluster;
    std::vector<std::string> members;
  } cases[] = {
      {"set from its IFO",
       TFileCluster::CreateVobSetReaderCluster(vts + "vts_01_0.ifo", false),
       {"vts_01_1.vob", "vts_01_2.vob", "vts_01_3.vob"}},
      {"menu from its IFO",
       TFileCluster::CreateVobSetReaderCluster(vts + "VTS_01_0.IFO", true),
       {"vts_01_0.vob"}},
      {"manager", TFileCluster::CreateVobSetReaderCluster(vts + "video_ts.ifo", false), {"video_ts.vob"}},
      {"by number",
       TFileCluster::CreateVobCluster(vts, 1, false),
       {"vts_01_1.vob", "vts_01_2.vob", "vts_01_3.vob"}},
      {"from a later part",
       TFileCluster::CreateVobCluster(vts + "VTS_01_2.VOB"),
       {"vts_01_2.vob", "vts_01_3.vob"}},
      {"through the cluster builder",
       TFileCluster::CreateCluster(vts + "vts_01_1.vob"),
       {"vts_01_1.vob", "vts_01_2.vob", "vts_01_3.vob"}},
      {"missing set", TFileCluster::CreateVobCluster(vts, 7, false), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(*c.cluster), c.members);
  }
  // This empties the first case's pointer, so it must come after the loop that reads every case's
  // names.
  auto s = TFileCluster::GetReadStream(Owning(std::move(cases[0].cluster)), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(*s), titles);
}

// The same search within a scanned file system: members refer to its entries, and the stream must
// still deliver the host files' bytes.
TEST(FileCluster, VobClusterInsideAFileSystem) {
  TempFolder dir;
  WriteFile(dir / "disc/video_ts/vts_02_1.vob", Pattern(30, 1));
  WriteFile(dir / "disc/video_ts/vts_02_2.vob", Pattern(40, 2));
  WriteFile(dir / "disc/video_ts/vts_02_0.vob", Pattern(5, 3));
  auto fs = THostFileSystem::Create();
  ASSERT_TRUE(fs->ScanFolder(dir / "disc"));
  fs->SetFileAccessPrefix(dir / "disc");

  auto c = TFileCluster::CreateVobCluster(fs, 2, false);
  // The folder part keeps the capitals used for the search, while the file names below appear as
  // they were found, in lower case.
  EXPECT_EQ(c->Path(), dir / "disc/VIDEO_TS/");
  ASSERT_EQ(c->Count(), 2);
  EXPECT_NE(c->GetFiles(0)->IFile(), nullptr);
  EXPECT_EQ(c->GetFiles(0)->FileName(), dir / "disc/VIDEO_TS/vts_02_1.vob");
  // The 5-byte "vts_02_0.vob" is left out of the titles, so the second part starts right after the
  // 30 bytes of the first.
  EXPECT_EQ(Offsets(*c), (std::vector<int64_t>{0, 30}));
  auto s = TFileCluster::GetReadStream(Owning(std::move(c)), 0);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> want = Pattern(30, 1);
  const auto second = Pattern(40, 2);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAll(*s), want);

  auto menu = TFileCluster::CreateVobCluster(fs, "\\VIDEO_TS\\VTS_02_0.VOB");
  ASSERT_EQ(menu->Count(), 1);
  EXPECT_EQ(menu->GetFiles(0)->FileSize(), 5);
  // A set that does not exist gives an empty cluster rather than null.
  EXPECT_EQ(TFileCluster::CreateVobCluster(fs, 3, false)->Count(), 0);
}

// Writer clusters plan names and limits for files that need not exist yet. A title set gets all
// nine possible parts, a menu or the manager just one.
TEST(FileCluster, WriterClusters) {
  auto c = TFileCluster::CreateVobWriterCluster("/out/VIDEO_TS", 4, false);
  ASSERT_EQ(c->Count(), 9);
  EXPECT_EQ(c->GetFiles(0)->FileName(), "/out/VIDEO_TS/VTS_04_1.VOB");
  EXPECT_EQ(c->GetFiles(8)->FileName(), "/out/VIDEO_TS/VTS_04_9.VOB");
  // Each part reserves its full limit even while empty, so part 9 starts after eight limits.
  EXPECT_EQ(c->GetFiles(8)->Cluster_offset(), 8 * VOB_FILE_SIZE_LIMIT);
  EXPECT_EQ(TFileCluster::CreateVobWriterCluster("/out", 4, true)->file_names(), "/out/VTS_04_0.VOB");
  EXPECT_EQ(TFileCluster::CreateVobWriterCluster("/out", 0, false)->file_names(), "/out/VIDEO_TS.VOB");
  EXPECT_THROW(TFileCluster::CreateVobWriterCluster("/out", -1, false), EStreamError);

  TFileCluster byName;
  // The name is parsed and rebuilt, which puts it in capitals; part 0 makes it a single menu file.
  byName.BuildVobWriterCluster("/dvd/vts_05_0.vob");
  EXPECT_EQ(byName.file_names(), "/dvd/VTS_05_0.VOB");
  byName.BuildVobWriterCluster("/dvd/notes.txt");
  // A name that does not parse as a DVD name is used as it stands. Looking at the last member
  // works whether or not earlier ones remain.
  EXPECT_EQ(byName.GetFiles(byName.Count() - 1)->FileName(), "/dvd/notes.txt");

  TFileCluster spanned;
  spanned.SetPath("/img");
  // The first part keeps the plain name and numbering starts at 00 with the second. A limit of
  // 1000 per part gives the offsets 0, 1000 and 2000.
  spanned.BuildSpannedWriterFileCluster("disc.iso", 3, 1000);
  EXPECT_EQ(Names(spanned), (std::vector<std::string>{"disc.iso", "disc00.iso", "disc01.iso"}));
  EXPECT_EQ(Offsets(spanned), (std::vector<int64_t>{0, 1000, 2000}));
}

TEST(FileCluster, SpannedImageWrittenThenReadBack) {
  TempFolder dir;
  const std::string base = dir / "disc.iso";
  // Left-overs of an older, larger image: emptied or removed.
  WriteFile(base, Pattern(5000));
  WriteFile(dir / "disc00.iso", Pattern(10));
  WriteFile(dir / "disc01.iso", Pattern(10));
  WriteFile(dir / "disc.i00", Pattern(10));

  struct Sizes {
    int64_t total;
    int32_t parts;
  } sizes[] = {{3000000000, 3}, {2147483648, 3}, {0, 1}};
  for (const auto& z : sizes) {
    TempFolder other;
    auto w = TFileCluster::CreateSpannedWriterStream(other / "x.iso", z.total);
    EXPECT_EQ(w->FileCluster()->Count(), z.parts) << z.total;
    // The last part has the full limit too, not just the remainder of the announced total.
    EXPECT_EQ(w->FileCluster()->GetFiles(z.parts - 1)->MaxFileSize(), SPANNED_PART_SIZE);
  }
  EXPECT_THROW(TFileCluster::CreateSpannedWriterStream(base, -1), EStreamError);

  // The first byte of the second part; the write below straddles it.
  const int64_t seam = SPANNED_PART_SIZE;
  const std::vector<uint8_t> data = Pattern(30, 9);
  {
    auto w = TFileCluster::CreateSpannedWriterStream(base, seam + 100);
    // The 5000 old bytes of the first part are dropped on opening, before anything is written.
    EXPECT_EQ(w->GetSize(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "disc01.iso"));
    EXPECT_FALSE(std::filesystem::exists(dir / "disc.i00"));
    w->SetSize(seam - 10);  // sparse
    w->Seek(0, TSeekOrigin::soEnd);
    w->WriteBuffer(data.data(), 30);  // 10 bytes before the seam, 20 after
    EXPECT_EQ(w->GetSize(), seam + 20);
  }
  // The writer's scope has ended, so its files are closed. The first part is filled exactly to its
  // limit and the second holds the other 20 bytes.
  EXPECT_EQ(std::filesystem::file_size(base), static_cast<uintmax_t>(seam));
  EXPECT_EQ(ReadFile(dir / "disc00.iso"), std::vector<uint8_t>(data.begin() + 10, data.end()));

  auto r = TFileCluster::CreateSpannedReaderStream(base);
  ASSERT_EQ(r->FileCluster()->Count(), 2);
  EXPECT_EQ(r->GetSize(), seam + 20);
  std::vector<uint8_t> back(40, 0xFF);
  r->Seek(seam - 10, TSeekOrigin::soBeginning);
  // From 10 bytes before the seam only 10 + 20 bytes remain, so asking for 40 gives a short count
  // of 30.
  EXPECT_EQ(r->Read(back.data(), 40), 30);
  back.resize(30);
  EXPECT_EQ(back, data);
  // Starting from 0xFF proves that the zero checked below was really read.
  uint8_t first = 0xFF;
  r->Seek(0, TSeekOrigin::soBeginning);
  r->ReadBuffer(&first, 1);
  EXPECT_EQ(first, 0);  // the old image's bytes are gone
  EXPECT_THROW(TFileCluster::CreateSpannedReaderStream(dir / "none.iso"), EStreamError);
}

TEST(FileCluster, SpannedReaderAlsoAcceptsTheOlderPartNames) {
  TempFolder dir;
  WriteFile(dir / "rec.iso", Pattern(10, 1));
  WriteFile(dir / "rec.i00", Pattern(20, 2));
  WriteFile(dir / "rec.i01", Pattern(30, 3));
  WriteFile(dir / "rec.i03", Pattern(40, 4));
  TFileCluster c;
  // The path must be set first, since the bare names passed below are looked up in it.
  c.SetPath(dir.Path());
  c.BuildSpannedReaderFileCluster("rec.iso");
  // "rec.i03" stays out because "rec.i02" is missing.
  EXPECT_EQ(Names(c), (std::vector<std::string>{"rec.iso", "rec.i00", "rec.i01"}));
  WriteFile(dir / "tv.ts", Pattern(1));
  WriteFile(dir / "tv.00", Pattern(1));
  c.BuildSpannedReaderFileCluster("tv.ts");
  // The second build replaces the "rec" members instead of adding to them.
  EXPECT_EQ(Names(c), (std::vector<std::string>{"tv.ts", "tv.00"}));
}

}  // namespace
}  // namespace zel
