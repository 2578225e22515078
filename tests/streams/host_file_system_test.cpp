/*
 * Checks a media file system that mirrors a host folder: lookup by volume path, enumeration,
 * removal, selection, read streams and copying out with progress reports. Before each test a
 * fixture writes four small files to a temporary folder and scans them into a new tree, so a test
 * may remove or rename entries without disturbing the next. Each file has a different size, which
 * lets the size alone tell which entry a lookup returned. The last test hands the tree a notifier
 * that counts finished files and can stop the copy through its flag.
 */
#include "streams/host_file_system.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

// disc/
//   A.TXT (1 byte)
//   VIDEO_TS/ VIDEO_TS.IFO (2), vts_01_1.vob (3)
//   extra/ deep/ a.txt (4)
class HostFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "disc/A.TXT", Pattern(1));
    WriteFile(dir / "disc/VIDEO_TS/VIDEO_TS.IFO", Pattern(2));
    WriteFile(dir / "disc/VIDEO_TS/vts_01_1.vob", Pattern(3, 5));
    WriteFile(dir / "disc/extra/deep/a.txt", Pattern(4));
    fs = THostFileSystem::Create();
    ASSERT_TRUE(fs->ScanFolder(dir / "disc"));
  }
  TempFolder dir;
  std::shared_ptr<THostFileSystem> fs;
};

TEST_F(HostFileSystemTest, FindsFilesByVolumePathWithOrWithoutThePrefix) {
  fs->SetFileAccessPrefix("X:\\");
  // Lookups ignore case and take either slash, with or without the drive prefix. \a.txt must give
  // the root's 1-byte file and not the 4-byte one under extra\deep, so the folder part of a path
  // counts.
  struct Case {
    const char* path;
    int64_t size;  // -1: not found
  } cases[] = {
      {"\\VIDEO_TS\\VTS_01_1.VOB", 3}, {"x:\\video_ts\\vts_01_1.vob", 3},
      {"/VIDEO_TS/video_ts.ifo", 2},   {"\\a.txt", 1},
      {"\\extra\\deep\\A.TXT", 4},     {"\\VIDEO_TS\\missing.vob", -1},
      {"\\nowhere\\a.txt", -1},        {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = fs->FindMediaFile(c.path);
    if (c.size < 0) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->GetSize(), c.size);
    }
  }
  auto vob = fs->FindMediaFile("\\VIDEO_TS\\VTS_01_1.VOB");
  // The media path keeps the case stored on disk, whatever case the lookup used.
  EXPECT_EQ(vob->GetMediaFilePath(), "\\VIDEO_TS\\vts_01_1.vob");
  EXPECT_EQ(vob->GetOriginalFilePath(), dir / "disc/VIDEO_TS/vts_01_1.vob");
  // Indexes start at 0 within the folder: VIDEO_TS.IFO is 0, this file 1.
  EXPECT_EQ(vob->GetFileIndex(), 1);
  EXPECT_GT(vob->GetUTCModificationTime(), 40000);  // after 2009
  EXPECT_EQ(fs->FindMediaPath("x:\\VIDEO_TS")->GetFileCount(), 2);
  // Only direct subfolders count: VIDEO_TS and extra, but not deep.
  EXPECT_EQ(fs->FindMediaPath("\\")->GetDirCount(), 2);
  EXPECT_EQ(fs->FindMediaPath("\\VIDEO_TS\\none"), nullptr);
  EXPECT_EQ(fs->GetVolumeId(), "disc");
  EXPECT_EQ(fs->GetScannedFilestotalSize(), 10);
}

TEST_F(HostFileSystemTest, FindAnySearchesOwnFilesFirstThenFoldersDepthFirst) {
  EXPECT_EQ(fs->FindAnyFileEntry("a.txt")->GetSize(), 1);  // the root's own file before extra/deep
  EXPECT_EQ(fs->GetRoot()->FindFileInFolder("VIDEO_TS.IFO"), nullptr);
  EXPECT_EQ(fs->FindAnyDirEntry("DEEP")->GetFileCount(), 1);
  EXPECT_EQ(fs->FindAnyFileEntry("*.*")->GetJolietName(), "A.TXT");
  EXPECT_EQ(fs->FindAnyFileEntry("nothing"), nullptr);
}

TEST_F(HostFileSystemTest, EnumerationsCountAndRemovalAsksEveryFileOnce) {
  std::vector<std::string> seen;
  EXPECT_EQ(fs->EnumFiles([&](const std::shared_ptr<IFileEntry>& e) { seen.push_back(e->GetJolietName()); }),
            4);
  // A folder's own files come before those of its subfolders, and folders follow in order, so
  // a.txt comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT", "VIDEO_TS.IFO", "vts_01_1.vob", "a.txt"}));
  std::vector<std::string> folders;
  EXPECT_EQ(
      fs->EnumFolders([&](const std::shared_ptr<IFolderEntry>& e) { folders.push_back(e->GetJolietName()); }),
      3);
  EXPECT_EQ(folders, (std::vector<std::string>{"VIDEO_TS", "extra", "deep"}));

  auto video = fs->FindMediaPath("\\VIDEO_TS");
  int asked = 0;
  // The callback answers true for each file, so both go; the counter shows that neither was asked
  // twice.
  EXPECT_EQ(video->RemoveFiles([&](const std::shared_ptr<IFileEntry>&) { return ++asked > 0; }, false), 2);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(video->GetFileCount(), 0);
  EXPECT_TRUE(video->GetEmpty());
  EXPECT_TRUE(std::filesystem::exists(dir / "disc/VIDEO_TS/VIDEO_TS.IFO"));  // the disk is untouched

  EXPECT_EQ(
      fs->RemoveFolders([](const std::shared_ptr<IFolderEntry>& e) { return e->GetJolietName() == "deep"; }),
      1);
  // Both files of VIDEO_TS are gone, and a.txt went with its folder deep, which leaves A.TXT.
  EXPECT_EQ(fs->GetAllFiles()->GetCount(), 1);
}

TEST_F(HostFileSystemTest, ListsEnumeratorsAndSelections) {
  auto all = fs->GetAllFiles();
  ASSERT_EQ(all->GetCount(), 4);
  // With four items, 0 to 3 are valid; below, at the count and far above it the list gives null.
  for (const int32_t bad : {-1, 4, INT32_MAX}) EXPECT_EQ(all->GetItem(bad), nullptr) << bad;
  EXPECT_EQ(all->GetItem(3)->GetJolietName(), "a.txt");

  auto walk = fs->GetFolderEnumerator("\\VIDEO_TS");
  ASSERT_NE(walk, nullptr);
  TFolderFindData fd;
  EXPECT_EQ(walk->First()->GetJolietName(), "VIDEO_TS.IFO");
  ASSERT_TRUE(walk->FillFindData(fd));
  EXPECT_EQ(fd.Size, 2);
  EXPECT_EQ(walk->Next()->GetJolietName(), "vts_01_1.vob");
  EXPECT_EQ(walk->Next(), nullptr);
  // Once Next has run off the end there is no current entry to describe.
  EXPECT_FALSE(walk->FillFindData(fd));
  EXPECT_EQ(fs->GetFolderEnumerator("\\none"), nullptr);

  auto root = fs->GetRoot();
  root->SelectAll();
  fs->FindMediaFile("\\A.TXT")->SetSelected(false);
  // A.TXT was taken out of the selection, so the other three files go and nothing selected is left
  // for ClearSelection to count.
  EXPECT_EQ(root->RemoveSelected(), 3);
  EXPECT_EQ(root->ClearSelection(), 0);
  EXPECT_EQ(fs->GetAllFiles()->GetCount(), 1);
}

TEST_F(HostFileSystemTest, ReadStreamsDuplicatesAndEmptyVolumes) {
  auto vob = fs->FindMediaFile("\\VIDEO_TS\\vts_01_1.vob");
  auto s = vob->GetMediaReadStream(nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> b(3);
  s->ReadBuffer(b.data(), 3);
  EXPECT_EQ(b, Pattern(3, 5));

  auto folder = fs->FindMediaPath("\\VIDEO_TS");
  fs->FindMediaFile("\\VIDEO_TS\\VIDEO_TS.IFO")->SetJolietName("VTS_01_1.VOB");
  EXPECT_TRUE(vob->GetIsNameDuplicated());
  // RemoveDuplicate drops the other entry and keeps the one passed in, which is why vob can still
  // be removed once below.
  EXPECT_EQ(folder->RemoveDuplicate(vob), 1);
  EXPECT_FALSE(vob->GetIsNameDuplicated());
  EXPECT_TRUE(vob->Remove());
  EXPECT_FALSE(vob->Remove());
  EXPECT_EQ(vob->GetFileIndex(), -1);

  fs->Clear();
  EXPECT_TRUE(fs->GetRoot()->GetEmpty());
  EXPECT_FALSE(fs->ScanFolder(dir / "disc/A.TXT"));
  EXPECT_TRUE(THostFileSystem::Create()->GetRoot()->GetEmpty());
  EXPECT_FALSE(fs->ReadFileSystem(nullptr, 0));
}

class TStopAfter : public IFileSystemNotifier {
 public:
  explicit TStopAfter(int files) : FLeft(files) {}
  std::vector<std::string> files;
  void FileOperationProgress(IFileSystem&, const std::shared_ptr<IFileEntry>& CurFile, int64_t LocalPos,
                             int64_t LocalMax, int64_t GlobalPos, int64_t GlobalMax, bool& OpOk) override {
    EXPECT_LE(LocalPos, LocalMax);
    EXPECT_LE(GlobalPos, GlobalMax);
    // A file is finished when its local position reaches its size; clearing OpOk at the last
    // counted one asks the copy to stop.
    if (LocalPos == LocalMax) {
      files.push_back(CurFile->GetJolietName());
      if (--FLeft == 0) OpOk = false;
    }
  }

 private:
  int FLeft;
};

TEST_F(HostFileSystemTest, RipCopiesTheTreeAndTheNotifierCanStopIt) {
  auto all = std::make_shared<TStopAfter>(100);
  fs->SetNotifier(all);
  ASSERT_TRUE(fs->RipToFolder(nullptr, dir / "rip"));
  EXPECT_EQ(all->files.size(), 4u);
  EXPECT_EQ(ReadFile(dir / "rip/VIDEO_TS/vts_01_1.vob"), Pattern(3, 5));
  EXPECT_EQ(ReadFile(dir / "rip/extra/deep/a.txt"), Pattern(4));

  auto two = std::make_shared<TStopAfter>(2);
  fs->SetNotifier(two);
  // Stopped after the second file, the copy answers false, and a.txt, last in order, never
  // appears.
  EXPECT_FALSE(fs->RipToFolder(nullptr, dir / "rip2"));
  EXPECT_EQ(two->files.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "rip2/extra/deep/a.txt"));
}

}  // namespace
}  // namespace zel
