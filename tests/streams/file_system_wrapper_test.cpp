// The image tree through the file-system interfaces, and trees gathered from host folders.

#include "streams/file_system_wrapper.h"

#include <gtest/gtest.h>

#include "streams/image_tree.h"
#include "streams/zel_istream.h"
#include "test_files.h"
#include "udf_test_image.h"

namespace zel {
namespace {

using testing_files::TUdfTestImage;

// Counts progress calls, so a test can tell whether a tree forwards them at all.
class TCountingNotifier : public IFileSystemNotifier {
 public:
  void FileOperationProgress(IFileSystem&, const std::shared_ptr<IFileEntry>& CurFile, int64_t, int64_t, int64_t,
                             int64_t, bool&) override {
    ++Calls;
    // A call may come without a current file; it still counts, but the last name is kept.
    if (CurFile) LastName = CurFile->GetJolietName();
  }
  int Calls = 0;
  std::string LastName;
};

// Builds a small disc image of the given revision in memory. The returned stream owns the memory
// stream beneath it, so the caller has only one object to keep.
std::shared_ptr<IStream> ImageStream(TUDF_Revision r) {
  TUdfTestImage img(r);
  return std::make_shared<TZelIStream>(Owning(std::make_unique<TMemoryStream>(img.Bytes)));
}

// Passing null makes the wrapper create its own tree, which starts out empty. The notifier has to
// be set before the read, because the calls come while files are being found.
TEST(FileSystemWrapper, OwnTreeReadsAStreamAndForwardsProgress) {
  auto fsw = WrapImageTree(nullptr);
  EXPECT_TRUE(fsw->GetRoot()->GetEmpty());
  auto notifier = std::make_shared<TCountingNotifier>();
  fsw->SetNotifier(notifier);
  ASSERT_TRUE(fsw->ReadFileSystem(ImageStream(UDF_250), 0));
  EXPECT_EQ(fsw->GetVolumeId(), "TESTVOL");
  EXPECT_EQ(notifier->Calls, 2);  // each file found
  // After this, lookups work with or without the prefix, and letter case does not matter: both
  // "x:\sub\note.txt" and "\sub\note.txt" find the file.
  fsw->SetFileAccessPrefix("X:\\");
  auto note = fsw->FindMediaFile("x:\\sub\\note.txt");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(fsw->FindMediaFile("\\sub\\note.txt")->GetSize(), 5);
  auto s = note->GetMediaReadStream(nullptr);
  ASSERT_NE(s, nullptr);
  // Six zeroed bytes leave a terminator behind the five that are read, which the string comparison
  // needs.
  char text[6] = {};
  EXPECT_EQ(s->read(text, 5), 5);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(fsw->FindAnyDirEntry("SUB")->GetFileCount(), 1);
  EXPECT_EQ(fsw->GetAllFiles()->GetCount(), 2);
  // With two files the valid indexes are 0 and 1; one past the end and -1 both give null.
  EXPECT_EQ(fsw->GetAllFiles()->GetItem(2), nullptr);
  EXPECT_EQ(fsw->GetAllFiles()->GetItem(-1), nullptr);

  // Views of an entry that was removed, or a volume that was cleared, answer neutral values.
  auto movie = fsw->FindAnyFileEntry("movie.vob");
  ASSERT_NE(movie, nullptr);
  // The predicate is asked about the entries, and the return value is the number removed. The
  // pointer taken before stays valid as a view, but has no file behind it any more.
  EXPECT_EQ(fsw->RemoveFiles([](const std::shared_ptr<IFileEntry>& e) { return e->GetJolietName() == "movie.vob"; }),
            1);
  EXPECT_EQ(movie->GetSize(), 0);
  EXPECT_EQ(movie->GetMediaReadStream(nullptr), nullptr);
  fsw->Clear();
  EXPECT_EQ(note->GetJolietName(), "");
  EXPECT_TRUE(fsw->GetRoot()->GetEmpty());
}

// Here the wrapper works on the caller's tree: what it reads appears there directly, and the
// notifier is never called.
TEST(FileSystemWrapper, BorrowedTreeForwardsNoProgressAndStaysTheCallers) {
  TImageTree tree;
  auto fsw = WrapImageTree(&tree);
  auto notifier = std::make_shared<TCountingNotifier>();
  fsw->SetNotifier(notifier);
  ASSERT_TRUE(fsw->ReadFileSystem(ImageStream(UDF_102), 0));
  EXPECT_EQ(notifier->Calls, 0);
  EXPECT_EQ(ImageTreeOf(*fsw), &tree);
  EXPECT_EQ(tree.TotalFilecount(), 2);
  int folders = 0;
  // The root is not counted, so the image's one subfolder gives 1, both as calls and as return
  // value.
  EXPECT_EQ(fsw->EnumFolders([&](const std::shared_ptr<IFolderEntry>&) { ++folders; }), 1);
  EXPECT_EQ(folders, 1);
  // The last path component is a pattern matched within the folder. First() selects the entry that
  // FillFindData then describes; "note.txt" is the only match, so Next() gives null.
  auto e = fsw->GetFolderEnumerator("\\sub\\*.txt");
  ASSERT_NE(e->First(), nullptr);
  TFolderFindData fd;
  EXPECT_TRUE(e->FillFindData(fd));
  EXPECT_EQ(fd.Name, "note.txt");
  EXPECT_EQ(e->Next(), nullptr);
}

// Each line holds a source path, then after a tab the target folder, and optionally after another
// tab a new name. Text behind a bar is a comment, and a line starting with a semicolon is ignored.
TEST(ImageTreeScan, ListLinesGatherFoldersFilesAndSkipCommentsAndHiddenFiles) {
  testing_files::TempFolder src;
  testing_files::WriteFile(src / "Holiday/clip.vob", testing_files::Pattern(3000));
  testing_files::WriteFile(src / "Holiday/.hidden", {1});
  testing_files::WriteFile(src / "Holiday/.secret/inner.txt", {2, 3});
  testing_files::WriteFile(src / "single.txt", {4});
  TImageTree tree;
  // Must be set before the scan. It keeps out hidden files but not files inside hidden folders.
  tree.SetIncludeHidden(false);
  std::vector<std::string> warnings;
  tree.OnLog = [&](TLog_Kind, const std::string& t) { warnings.push_back(t); };
  const std::vector<std::string> lines = {
      src / "Holiday" + "\tDVD",
      "; a skipped line",
      src / "single.txt" + "\tDocs\trenamed.txt | a comment",
      "iso<" + src / "missing.iso" + ">\\VIDEO_TS\\VIDEO_TS.IFO",
  };
  // The missing image only causes a warning; the other lines are still gathered and the scan
  // succeeds.
  ASSERT_TRUE(tree.ScanList(lines, false, true, true));
  // The scanned folder keeps its own name below the target, hence DVD\Holiday and not just DVD.
  EXPECT_NE(tree.FindMediaFile("DVD\\Holiday\\clip.vob"), nullptr);
  EXPECT_EQ(tree.FindMediaFile("DVD\\Holiday\\.hidden"), nullptr);
  EXPECT_NE(tree.FindMediaFile("DVD\\Holiday\\.secret\\inner.txt"), nullptr);  // folders are walked
  TFileEntry* renamed = tree.FindMediaFile("Docs\\renamed.txt");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->OriginalFilePath(), src / "single.txt");
  // 3000 for the clip, 2 for the file in the hidden folder and 1 for the renamed one; the 1-byte
  // ".hidden" is not counted.
  EXPECT_EQ(tree.ScannedFilestotalSize(), 3000 + 2 + 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "iso source file \"" + src / "missing.iso" + "\" not found or invalid");
  // The host file's bytes come through its read stream.
  auto s = tree.FindMediaFile("DVD\\Holiday\\clip.vob")->GetMediaReadStream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSize(), 3000);
}

TEST(ImageTreeEntries, FragmentPropertiesSizesAndWeights) {
  TImageTree tree;
  TOn_Media_File_Time t;
  TDirEntry* video = tree.rootdir()->AddDir("VIDEO_TS", t, 2);
  // The two extents hold 2048 and 1000 bytes, which add up to the file's 3048.
  TFileEntry* f = video->AddFile("x", 0, 3048, {{100, 1, 2048}, {101, 1, 1000}}, "VTS_02_3.VOB", t);
  ASSERT_NE(f, nullptr);
  // Two extents lying side by side, sectors 100 and 101, are neither contiguous nor fragmented, so
  // one answer is not the opposite of the other.
  EXPECT_FALSE(f->Contiguous());
  EXPECT_FALSE(f->Fragmented());
  // Set 2, part 3 lowers the weight by 24 and 3, giving 11171. The audio name in the table below
  // loses 12 and 1 for set 1, part 1.
  EXPECT_EQ(f->Weight(), 11198 - 24 - 3);
  EXPECT_EQ(f->MediaStartLba(), 100u);
  EXPECT_EQ(f->MediaEndLba(), 101u);
  EXPECT_EQ(tree.ScannedFilestotalSize(), 3048);
  // The first extent alone covers 1500 bytes, so the second is dropped and the first cut from 2048
  // to 1500. The tree's total follows at once.
  f->SetSize(1500);
  EXPECT_EQ(f->Fragments().size(), 1u);
  EXPECT_EQ(f->Fragments()[0].Len, 1500);
  EXPECT_EQ(tree.ScannedFilestotalSize(), 1500);
  f->SetSize(0);
  EXPECT_TRUE(f->Fragments().empty());
  const struct {
    const char* Folder;
    const char* Name;
    int32_t Weight;
  } weights[] = {{"VIDEO_TS", "VIDEO_TS.IFO", 11199}, {"VIDEO_TS", "VTS_1_1.VOB", 0}, {"AUDIO_TS", "AUDIO_PP.IFO", 32000},
                 {"AUDIO_TS", "ATS_01_1.AOB", 31198 - 12 - 1}, {"OTHER", "VIDEO_TS.IFO", 0}};
  // The folder counts as well as the name: "VIDEO_TS.IFO" weighs 11199 in VIDEO_TS but 0 in OTHER.
  // A malformed name also gives 0.
  for (const auto& w : weights) EXPECT_EQ(DvdFileWeight(w.Folder, w.Name), w.Weight) << w.Name;
  EXPECT_EQ(tree.rootdir()->FindAnyFileEntry("*.*", false, false), nullptr);  // no file named so
  EXPECT_EQ(tree.rootdir()->FindAnyFileEntry("*.*", true, false), f);        // the first file below
  EXPECT_EQ(tree.rootdir()->FindAnyFileEntry("vts_02_3.vob", true, false), f);
  EXPECT_TRUE(f->Remove());
  // The file was already cut to 0 bytes, so removing it must leave the total at 0 rather than
  // subtract anything again.
  EXPECT_EQ(tree.ScannedFilestotalSize(), 0);
}

}  // namespace
}  // namespace zel
