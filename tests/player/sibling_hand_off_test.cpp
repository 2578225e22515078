// Hand-offs to sibling programs and the bug report, offscreen: URLs the desktop would open are
// caught by a handler; a sibling is a script, named through its product row's executable hook,
// that writes down the arguments it received.
#include "player/desktop/sibling_hand_off.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTextBrowser>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_log.h"
#include "support/state_wait.h"
#include "foundation/custom_log.h"
#include "foundation/log_file.h"
#include "foundation/product_info.h"
#include "player/desktop/bug_report.h"
#include "qt_test_app.h"
#include "temp_tree.h"
#include "support/url_catcher.h"

namespace zel {
namespace {

// Runs the hand-offs and the bug report without a real sibling program or browser. Install puts a
// shell script behind a product row, the hand-off starts it, and ArgsOf waits for the file in
// which the script noted its arguments. Without a program, the page that would open lands in
// Catcher and is read through Pages. Files are read in binary, so the \r\n line ends of the lists
// are compared as written. Product rows are shared by the whole process, so the fixture saves
// their versions first and puts the rows back after each test.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The rows that SetUp saves and TearDown restores. A row passed to Install has to be listed here,
// or its hook would stay in place for later tests.
constexpr int kRows[] = {BACKUP_VIDEO_PLAYLIST, BACKUP_HD_STRUCTURE, 30, 31, BACKUP_PLAYLIST, BACKUP_DVD};

class SiblingHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    Catcher = std::make_unique<TUrlCatcher>(QStringLiteral("https"));
    // Saved in the order of kRows, since TearDown pairs the two by index.
    for (int row : kRows) Majors.push_back(SoftwareInformationByIndex(row).MajorVersion);
    // Both folder names contain a blank, so a path split at blanks on its way to the sibling would
    // show up in the arguments.
    Data = Tree.Folder("app data/Zel Media Player");
    Bin = Tree.Folder("with blank/bin");
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kRows); ++i) {
      TZELProduct& p = SoftwareInformationByIndex(kRows[i]);
      // The hook returns a path inside this test's temporary tree, so it must not outlast the
      // test. Reset follows once the fields are changed, as in Install.
      p.FExeProc = nullptr;
      p.MajorVersion = Majors[i];
      p.Reset();
    }
  }
  // Makes `row` installed as a script that writes its arguments, one a line, to <name>.args.
  std::string Install(int row, const std::string& name, uint16_t major = 0) {
    // The script writes to a .tmp file and renames it when done, so the .args file appears
    // complete or not at all. Quoting "$@" keeps each argument whole: one that contains a blank
    // still fills a single line.
    const std::string exe =
        Tree.File("with blank/bin/" + name,
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                  "mv \"$0.tmp\" \"$0.args\"\n");
    // The script needs the execute permission, or it could not be started.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    TZELProduct& p = SoftwareInformationByIndex(row);
    // The path is captured by value because the hook is called after Install has returned.
    p.FExeProc = [exe](const TZELProduct&) { return exe; };
    // A major version of 0 leaves the row's own version in place.
    if (major) p.MajorVersion = major;
    p.Reset();
    return exe;
  }
  // The arguments the script received, once it has run.
  static std::string ArgsOf(const std::string& exe) {
    // Existence is enough to wait for, thanks to the rename in the script. A file left by an
    // earlier run would end the wait at once, so a test that uses the same script twice removes it
    // in between.
    test::WaitUntil([&] { return std::filesystem::exists(exe + ".args"); }, std::chrono::milliseconds(10));
    return ReadAll(exe + ".args");
  }
  static std::string Page(int row) {
    return TSiblingHandOff::ProductPageUrl(SoftwareInformationByIndex(row));
  }

  TTempTree Tree;
  std::string Data, Bin;
  std::vector<uint16_t> Majors;
  std::unique_ptr<TUrlCatcher> Catcher;  // made once the application exists
  std::vector<std::string>& Pages() { return Catcher->Urls; }
};

// Path and kind are set by hand, so paths such as /m/a.mkv need not exist on disk.
TqarSimplePlayItem Item(const std::string& path, EMediaKind kind, std::vector<std::string> merged = {}) {
  TqarSimplePlayItem i;
  i.SetFullPathOnly(path);
  i.MediaKind = kind;
  i.MergedFiles = std::move(merged);
  return i;
}

// With no program to start, all three kinds of backup lead to the page of row 32, whereas a
// conversion has a page for each source: 20 for video files, 25 for a Blu-ray and 41 for a DVD.
TEST_F(SiblingHandOffTest, NoSiblingInstalledOpensItsProductPage) {
  const TqarSimplePlayItem video = Item("/m/a.mkv", mkVideo);
  struct Case {
    const char* name;
    bool backup;
    THandOffSource source;
    int pageRow;
  } cases[] = {
      {"backup of a Blu-ray", true, {vkHdStructure, BACKUP_HD_STRUCTURE, "/m/Film/BDMV/index.bdmv", {}}, 32},
      {"backup of a DVD", true, {vkDvd, BACKUP_DVD, "/m/Film/VIDEO_TS/VIDEO_TS.IFO", {}}, 32},
      {"backup of a playlist", true, {vkPlaylist, BACKUP_VIDEO_PLAYLIST, "", {&video}}, 32},
      {"convert of video files", false, {vkPlaylist, BACKUP_VIDEO_PLAYLIST, "", {&video}}, 20},
      {"convert of a Blu-ray", false, {vkHdStructure, BACKUP_HD_STRUCTURE, "/m/Film/BDMV/index.bdmv", {}}, 25},
      {"convert of a DVD", false, {vkDvd, BACKUP_DVD, "/m/Film/VIDEO_TS/VIDEO_TS.IFO", {}}, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catcher gathers URLs across cases, so it is emptied to let each case prove that exactly
    // one page opened.
    Pages().clear();
    if (c.backup)
      TSiblingHandOff::actExtraToolsBackupExecute(c.source, Data);
    else
      TSiblingHandOff::actExtraToolsConvertExecute(c.source, Data);
    EXPECT_EQ(Pages(), std::vector<std::string>{Page(c.pageRow)});
  }
  // Page uses the same function as the code under test, so the comparisons above would miss a
  // wrong format; this literal pins it down.
  EXPECT_EQ(
      Page(32),
      "https://www.zel-software.example/products/zel-burn-engine.html?autoDetectLang=1/?afs=app_QAR&adl=1");
  // No list file is written when no program is there to take it.
  EXPECT_TRUE(std::filesystem::is_empty(Data));
}

TEST_F(SiblingHandOffTest, SiblingsReceiveWholeArguments) {
  // The quotes and the blank in the folder name must reach the sibling unchanged, as part of one
  // argument.
  const std::string film = Tree.Folder("with blank/Film \"One\"");
  const std::string burner = Install(BACKUP_PLAYLIST, "burner");
  // The source names the IFO file, but the burner is given its folder with the closing slash:
  // .../VIDEO_TS/VIDEO_TS.IFO becomes /dvdvideo=.../VIDEO_TS/.
  TSiblingHandOff::actExtraToolsBackupExecute({vkDvd, BACKUP_DVD, film + "/VIDEO_TS/VIDEO_TS.IFO", {}}, Data);
  EXPECT_EQ(ArgsOf(burner), "/dvdvideo=" + film + "/VIDEO_TS/\n");
  // Without this the next ArgsOf would find the DVD run's file and return its old arguments.
  std::filesystem::remove(burner + ".args");
  TSiblingHandOff::actExtraToolsBackupExecute(
      {vkHdStructure, BACKUP_HD_STRUCTURE, film + "/BDMV/index.bdmv", {}}, Data);
  EXPECT_EQ(ArgsOf(burner), "/bdvideo=" + film + "/BDMV/\n");

  const TqarSimplePlayItem a = Item("/m/one.mkv", mkVideo), b = Item("/m/two.mkv", mkVideo);
  // The burner is still installed, yet the playlist goes to the manager, which receives only the
  // path of a list file.
  const std::string manager = Install(31, "manager");
  TSiblingHandOff::actExtraToolsBackupExecute({vkPlaylist, BACKUP_VIDEO_PLAYLIST, "", {&a, &b}}, Data);
  EXPECT_EQ(ArgsOf(manager), Data + "/QarFilesToBackup.txt\n");
  EXPECT_EQ(ReadAll(Data + "/QarFilesToBackup.txt"), ";type=0\r\n/m/one.mkv\r\n/m/two.mkv\r\n");

  const std::string toDvd = Install(BACKUP_VIDEO_PLAYLIST, "todvd");
  TSiblingHandOff::actExtraToolsConvertExecute({vkPlaylist, BACKUP_VIDEO_PLAYLIST, "", {&a, &b}}, Data);
  // The switch and the list path arrive as two separate arguments, hence two lines. Unlike the
  // backup list, the list for conversion has no ;type line.
  EXPECT_EQ(ArgsOf(toDvd), "/fl\n" + Data + "/QarFilesToConvert.txt\n");
  EXPECT_EQ(ReadAll(Data + "/QarFilesToConvert.txt"), "/m/one.mkv\r\n/m/two.mkv\r\n");

  const std::string bd = Install(BACKUP_HD_STRUCTURE, "bd");
  TSiblingHandOff::actExtraToolsConvertExecute(
      {vkHdStructure, BACKUP_HD_STRUCTURE, film + "/BDMV/index.bdmv", {}}, Data);
  // A conversion passes on the index file itself, with no switch and without cutting the path back
  // to its folder.
  EXPECT_EQ(ArgsOf(bd), film + "/BDMV/index.bdmv\n");
  EXPECT_TRUE(Pages().empty());
}

TEST_F(SiblingHandOffTest, DiscCopierRules) {
  // Only a copier too old for Blu-ray: nothing starts, the burn engine's page opens.
  const std::string copier = Install(30, "DuploraCopy", 3);
  TSiblingHandOff::actExtraToolsBackupExecute({vkHdStructure, BACKUP_HD_STRUCTURE, "/m/F/BDMV/index.bdmv", {}},
                                              Data);
  EXPECT_EQ(Pages(), std::vector<std::string>{Page(32)});
  // It takes a DVD whatever its version.
  TSiblingHandOff::actExtraToolsBackupExecute({vkDvd, BACKUP_DVD, "/m/F/VIDEO_TS/VIDEO_TS.IFO", {}}, Data);
  EXPECT_EQ(ArgsOf(copier), "/dvdvideo=/m/F/VIDEO_TS/\n");
  // A playlist goes to the manager found beside the copier.
  const std::string manager =
      Tree.File("with blank/bin/DuploraManager",
                "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0.args\"\n");
  // No product row points to this script; it is found by its file name in the copier's folder, so
  // it has to lie there and be executable.
  std::filesystem::permissions(manager, std::filesystem::perms::owner_all);
  const TqarSimplePlayItem song = Item("/m/song.mp3", mkAudio);
  TSiblingHandOff::actExtraToolsBackupExecute({vkPlaylist, BACKUP_PLAYLIST, "", {&song}}, Data);
  EXPECT_EQ(ArgsOf(manager), Data + "/QarFilesToBackup.txt\n");
  // The one page is that of the refused Blu-ray; the DVD and the playlist added none.
  EXPECT_EQ(Pages().size(), 1u);
}

// The ;type line is 0 as soon as one item is a video and 1 otherwise, also for an empty list.
// Merged files follow their own item directly, before the next item.
TEST(SiblingHandOffLists, EdgeCasesByteForByte) {
  const TqarSimplePlayItem a1 = Item("/m/Früh.mp3", mkAudio), a2 = Item("/m/b c.ogg", mkAudio),
                           v = Item("/m/film.mkv", mkVideo, {"/m/film CD2.mkv", "/m/film CD3.mkv"});
  struct Case {
    const char* name;
    std::vector<const TqarSimplePlayItem*> items;
    std::string backup, convert;
    // The mode is stricter than the ;type line: a film with a song gives ;type=0 but mode 32, and
    // only the list made up of video alone gives 20.
    int mode;
  } cases[] = {
      {"two audio files",
       {&a1, &a2},
       ";type=1\r\n/m/Früh.mp3\r\n/m/b c.ogg\r\n",
       "/m/Früh.mp3\r\n/m/b c.ogg\r\n",
       32},
      {"video and audio",
       {&v, &a1},
       ";type=0\r\n/m/film.mkv\r\n/m/film CD2.mkv\r\n/m/film CD3.mkv\r\n/m/Früh.mp3\r\n",
       "/m/film.mkv\r\n/m/film CD2.mkv\r\n/m/film CD3.mkv\r\n/m/Früh.mp3\r\n",
       32},
      {"merged video only",
       {&v},
       ";type=0\r\n/m/film.mkv\r\n/m/film CD2.mkv\r\n/m/film CD3.mkv\r\n",
       "/m/film.mkv\r\n/m/film CD2.mkv\r\n/m/film CD3.mkv\r\n",
       20},
      {"empty", {}, ";type=1\r\n", "", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSiblingHandOff::BackupListText(c.items), c.backup);
    EXPECT_EQ(TSiblingHandOff::ConvertListText(c.items), c.convert);
    const int mode = TSiblingHandOff::BackupModeFor(vkPlaylist, c.items);
    EXPECT_EQ(mode, c.mode);
    EXPECT_TRUE(TSiblingHandOff::BackupEnabled(mode));
    // Among these playlists only mode 20 allows a conversion, so a single audio item turns it off
    // while backup stays on.
    EXPECT_EQ(TSiblingHandOff::ConvertEnabled(mode), c.mode == 20);
  }
  EXPECT_FALSE(TSiblingHandOff::BackupEnabled(TSiblingHandOff::BackupModeFor(vkNone, {})));
  // For a disc the source kind alone decides, so the item list may be empty.
  EXPECT_TRUE(TSiblingHandOff::ConvertEnabled(TSiblingHandOff::BackupModeFor(vkDvd, {})));
  EXPECT_TRUE(TSiblingHandOff::ConvertEnabled(TSiblingHandOff::BackupModeFor(vkHdStructure, {})));
}

TEST(BugReport, SavesTheLogAndOpensTheLogFolder) {
  TestApp();
  // The log folder is opened as a file URL, so this catcher takes that scheme and not https.
  TUrlCatcher folders(QStringLiteral("file"));
  const std::string file = TBugReport::LogFolder() + "report-test.log";
  TFileLog log(file, "what happened before the report");
  EXPECT_TRUE(TBugReport::actSendReportExecute(&log.log));
  // The log is still open at this point, so the text has to be on disk without the help of its
  // closing.
  EXPECT_NE(ReadAll(file).find("what happened before the report"), std::string::npos);
  ASSERT_EQ(folders.Urls.size(), 1u);
  // The expected URL is built by Qt as well, so characters that need escaping in the folder's path
  // compare equal.
  EXPECT_EQ(folders.Urls[0],
            QUrl::fromLocalFile(QString::fromStdString(TBugReport::LogFolder())).toString().toStdString());
  EXPECT_NE(folders.Urls[0].find("/zel/"), std::string::npos);
  // The file lies in the real log folder and not in a temporary tree, so nothing else here would
  // remove it.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace zel
