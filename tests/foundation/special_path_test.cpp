/*
 * Checks how folder kinds, share data and the documents folder resolve to host paths, and how
 * file, version and path-text helpers answer. Pure functions are driven by tables, while tests
 * that need real folders use a fixture with a temporary directory. The expected paths depend on
 * the XDG variables and HOME of the process and on paths fixed at build time, so the suite must
 * run in the environment prepared for it. One test writes into the private configuration folder
 * and must remove its file again, because other results depend on that file being absent.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_info.h"
#include "build_paths.h"
#include "foundation/file_utils.h"
#include "foundation/os_utils.h"
#include "foundation/special_path.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// getenv returns null for an unset variable, and a std::string must not be built from null; unset
// and empty therefore look the same to the tests.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Gives each test its own empty folder and removes it with its contents afterwards. Tests create
// what they need below dir_.
class HostFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "paths.XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so the path has to be taken from tmpl
    // after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates missing parent folders and replaces existing content. The temporary stream is closed
  // at the end of its statement, so the text is in the file when the method returns.
  void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST(SpecialPath, KindsMapOntoTheXdgFolders) {
  // scripts/run-test gives the suite private XDG folders and HOME.
  const std::string data = Env("XDG_DATA_HOME"), cache = Env("XDG_CACHE_HOME"), home = Env("HOME");
  // With an empty variable the expected values below would start at the root folder, so the test
  // stops here instead.
  ASSERT_FALSE(data.empty());
  ASSERT_FALSE(cache.empty());
  const std::string cwd = fs::current_path().string();
  struct Case {
    Tspecial_Path kind;
    const char* sub;
    const char* file;
    std::string expected;
  };
  // A leading folder name equal to "zel" in any of the cases used merges with the application
  // folder, but only as a whole name: "Zelda" stays a subfolder. Backslashes become slashes, and
  // an empty file name leaves a trailing slash. Kinds without a host folder, and the value 42
  // outside the enumeration, give an empty path.
  const Case cases[] = {
      {SP_APPDATA, "ZEL", "x.log", data + "/zel/x.log"},
      {SP_APPDATA, "", "x.log", data + "/zel/x.log"},
      {SP_APPDATA, "ZEL\\ThumbsCache\\", "", data + "/zel/ThumbsCache/"},
      {SP_APPDATA, "Zelda", "f", data + "/zel/Zelda/f"},
      {SP_APPDATA, "zel\\ZelMediaPlayer\\1", "a.xml", data + "/zel/ZelMediaPlayer/1/a.xml"},
      {SP_COMMONAPPDATA, "zelmsl", "a.zelmsl", cache + "/zel/zelmsl/a.zelmsl"},
      {SP_EXELOCATION, "Lang", "", std::string(ZEL_SHARE_DIR_BUILD) + "/Lang/"},
      {SP_EXELOCATION, "", "Qar_original.ini", std::string(ZEL_SHARE_DIR_BUILD) + "/Qar_original.ini"},
      {SP_MYDOCUMENTS, "", "f.txt", home + "/Documents/f.txt"},
      {SP_NONE, "sub", "f", cwd + "/sub/f"},
      {SP_ABSOLUTE, "/tmp/Temp", "a.txt", "/tmp/Temp/a.txt"},
      {SP_ABSOLUTE, "/tmp/Temp/", "a.txt", "/tmp/Temp/a.txt"},
      {SP_ABSOLUTE, "", "a.txt", "a.txt"},
      {SP_COMMONDOCUMENTS, "x", "f", ""},
      {SP_WINDOWS, "x", "f", ""},
      {SP_SYSTEM, "", "f", ""},
      {Tspecial_Path(42), "x", "f", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.sub + " " + c.file);
    EXPECT_EQ(BuildSpecialPath(c.kind, c.sub, c.file), c.expected);
  }
}

TEST(SpecialPath, SuffixGoesBeforeTheExtensionOfTheFileNameOnly) {
  // The suffix lands before the last dot only, so "x.crash.log" keeps ".crash" in front of it. A
  // dot that begins the name, as in ".zelrc", starts no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/logs/x.crash.log", "/logs/x.crash_PID12.log"},
      {"C:\\Logs\\x.crash.log", "C:\\Logs\\x.crash_PID12.log"},
      {"/var/v1.0/log", "/var/v1.0/log_PID12"},  // a dot in a folder name is no extension
      {"C:\\v1.0\\log", "C:\\v1.0\\log_PID12"},
      {"/home/u/.zelrc", "/home/u/.zelrc_PID12"},
      {"plain", "plain_PID12"},
      {"a.b", "a_PID12.b"},
      {"", "_PID12"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(InsertBeforeExtension(in, "_PID12"), out) << in;
}

TEST_F(HostFolders, ShareFolderFollowsWhereTheExecutableLies) {
  const std::string d = dir_.string();
  const std::string build = d + "/src/share/zel-media-player";
  const std::string install = "/usr/local/share/zel-media-player";
  // Which of these folders exist decides the outcome: opt/zel and src2 get a share folder next to
  // bin, while "elsewhere" and "out2" get none and so fall through to the install path.
  fs::create_directories(build);
  fs::create_directories(dir_ / "opt/zel/share/zel-media-player");
  fs::create_directories(dir_ / "src2/share/zel-media-player");
  fs::create_directories(dir_ / "out/app");
  // Lets the same build folder be reached under two names, so a plain text comparison of the paths
  // would fail the rows that mix them.
  fs::create_symlink(dir_ / "out", dir_ / "link-to-out");
  struct Case {
    std::string exe, tree, expected;
  };
  // An executable inside the build tree, or inside the source tree that holds the build share
  // folder, gets that folder. Otherwise a share folder beside its own bin is taken if it exists,
  // and the install path is the last resort. An empty tree or an empty executable path also ends
  // there.
  const Case cases[] = {
      {d + "/src/build/main/app/zel-media-player", d + "/src/build/main", build},
      // A build folder outside the source tree, also when named through a link.
      {d + "/out/app/zel-media-player", d + "/out", build},
      {d + "/out/tests/foundation/test_foundation", d + "/link-to-out", build},
      {d + "/link-to-out/app/zel-media-player", d + "/out", build},
      // Another build folder of the same source tree.
      {d + "/src/build/bench/bench/bench_scaler", d + "/out", build},
      // Only whole folder names count: "out2" is not inside "out".
      {d + "/out2/app/zel-media-player", d + "/out", install},
      {d + "/opt/zel/bin/zel-media-player", d + "/out", d + "/opt/zel/share/zel-media-player"},
      // Beside the source tree, not in it.
      {d + "/src2/bin/zel-media-player", d + "/out", d + "/src2/share/zel-media-player"},
      {d + "/elsewhere/bin/zel-media-player", d + "/out", install},
      {d + "/elsewhere/bin/zel-media-player", "", install},
      {"", d + "/out", install},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveShareDir(c.exe, c.tree, build, install), c.expected) << c.exe << " built in " << c.tree;

  // The player of this build tree, wherever the tree was made, reads the source tree's data.
  const fs::path player = fs::read_symlink("/proc/self/exe").parent_path() / "../../app/zel-media-player";
  // The path is normalised as text, without asking the disk, so the player itself need not have
  // been built for this check. The test program lies two folders below the build tree, which is
  // why the path climbs two levels.
  EXPECT_EQ(ResolveShareDir(player.lexically_normal().string(), ZEL_BUILD_TREE, ZEL_SHARE_DIR_BUILD,
                            ZEL_SHARE_DIR_INSTALL),
            ZEL_SHARE_DIR_BUILD);
}

TEST_F(HostFolders, DocumentsFolderComesFromTheUserDirsFile) {
  const std::string home = "/home/u";
  struct Case {
    const char* text;
    std::string expected;
  };
  // The last valid line wins, a trailing slash is dropped, and escaped quotes are unescaped. A
  // value that is relative or lacks its closing quote yields an empty result.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/u/Dokumente"},
      {"# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", ""},  // neither $HOME/ nor absolute
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUserDirsDocuments(c.text, home), c.expected) << c.text;

  const fs::path file = fs::path(Env("XDG_CONFIG_HOME")) / "user-dirs.dirs";
  Touch(file, "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
  EXPECT_EQ(BuildSpecialPath(SP_MYDOCUMENTS, "", "f"), Env("HOME") + "/Papiers/f");
  // Once the file is gone the default folder must come back, so the setting cannot be remembered
  // from the earlier call. Leaving the file behind would also break the test that expects
  // Documents under HOME.
  fs::remove(file);
  EXPECT_EQ(GetDocumentsDir(), Env("HOME") + "/Documents");
}

TEST(OsUtils, OsReleaseNamePrefersThePrettyName) {
  // PRETTY_NAME is used even when it comes last; without it NAME and VERSION are joined by a
  // space. Either quote style, no quotes, escaped quotes and a carriage return at the line end are
  // handled.
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
       "(bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION='39 (Workstation Edition)'\n", "Fedora 39 (Workstation Edition)"},
      {"# comment\nNAME=\"Arch \\\"Linux\\\"\"\n", "Arch \"Linux\""},
      {"PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\r\n", "Ubuntu 22.04.3 LTS"},
      {"ID=x\n", ""},
      {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(ParseOsReleaseName(text), name) << text;

  const std::string os = OperatingSystemName();
  std::ifstream in("/etc/os-release");
  // The extra parentheses keep this from being parsed as a function declaration. If the file
  // cannot be opened the text stays empty, and the fallback name below applies.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected = ParseOsReleaseName(text);
  if (expected.empty()) expected = "Linux";
  // rfind with position 0 matches at the start only, so this is a prefix test; the rest of the
  // text depends on the running kernel.
  EXPECT_EQ(os.rfind(expected + " (Linux ", 0), 0u) << os;
}

TEST(OsUtils, OnlyTheRunningExecutableHasAVersion) {
  const std::string self = GetModuleFileNameStr(nullptr);
  ASSERT_EQ(self, fs::read_symlink("/proc/self/exe").string());
  // A leftover value shows that success overwrites the output; further down, failure is seen to
  // clear it.
  std::string version = "stale";
  EXPECT_TRUE(GetFileVersionString("", version));
  EXPECT_EQ(version, ZEL_VERSION_TEXT);
  version.clear();
  EXPECT_TRUE(GetFileVersionString(self, version));
  EXPECT_EQ(version, ZEL_VERSION_TEXT);
  // This file exists but is not the running program, so existence alone does not yield a version.
  EXPECT_FALSE(GetFileVersionString("/bin/sh", version));
  EXPECT_EQ(version, "");
  EXPECT_FALSE(GetFileVersionString("/no/such/file", version));

  TFixedFileInfo info;
  ASSERT_TRUE(GetFixedFileInfo("", info));
  EXPECT_EQ(info.Major, ZEL_VERSION_MAJOR);
  EXPECT_EQ(info.Minor, ZEL_VERSION_MINOR);
  EXPECT_EQ(info.Release, ZEL_VERSION_PATCH);
  EXPECT_FALSE(GetFixedFileInfo("/bin/sh", info));

  EXPECT_EQ(GetNormalizedFileVersion("", "none"), ZEL_VERSION_TEXT);
  EXPECT_EQ(GetNormalizedFileVersion("/bin/sh", "none"), "none");

  // Addresses inside the executable and inside a shared library.
  EXPECT_EQ(GetModuleFileNameStr(reinterpret_cast<const void*>(&GetModuleFileNameStr)), self);
  void* libm = ::dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  // The address of a function in the library leads back to the library's file. The lookup has to
  // happen before dlclose, while the library is certain to be mapped.
  const std::string lib = GetModuleFileNameStr(::dlsym(libm, "cos"));
  // The returned path equals its canonical form, so links on the way to the library are already
  // resolved.
  EXPECT_EQ(lib, fs::canonical(lib).string());
  EXPECT_EQ(fs::path(lib).filename().string().rfind("libm", 0), 0u) << lib;
  ::dlclose(libm);
}

TEST_F(HostFolders, FileQueriesTellFilesFromFoldersAndMissingNames) {
  const fs::path file = dir_ / "f.bin", folder = dir_ / "sub", missing = dir_ / "none";
  Touch(file, std::string(1234, 'a'));
  fs::create_directories(folder);
  EXPECT_EQ(FileSizeByName(file), 1234);
  EXPECT_EQ(LongFileSize(file), 1234);
  EXPECT_TRUE(LongFileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  // A size of 0 also stands for a folder or a missing name, so the size cannot tell whether a file
  // exists.
  for (const fs::path& p : {folder, missing}) {
    EXPECT_EQ(FileSizeByName(p), 0) << p;
    EXPECT_EQ(LongFileSize(p), 0) << p;
    EXPECT_FALSE(LongFileExists(p)) << p;
  }
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_FALSE(DirectoryExists(missing));
  EXPECT_FALSE(LongFileExists(""));
  EXPECT_FALSE(DirectoryExists(""));
  // A link to a folder counts as the folder, as the share-folder lookup relies on.
  fs::create_directory_symlink(folder, dir_ / "link");
  EXPECT_TRUE(DirectoryExists(dir_ / "link"));
  // A device is no folder; this one has nothing to seek over.
  EXPECT_EQ(LongFileSize("/dev/null"), 0);
  EXPECT_TRUE(LongFileExists("/dev/null"));

  struct Case {
    uint32_t mode;
    bool opens, reads, writes;
  };
  // By these rows 0x00 opens for reading, 0x01 for writing and 0x02 for both, while 0x40 behaves
  // like 0x00. 0x03 and 0x50 are refused.
  const Case cases[] = {
      {0x00, true, true, false}, {0x01, true, false, true},   {0x02, true, true, true},
      {0x40, true, true, false}, {0x03, false, false, false}, {0x50, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    int fd = LongFileOpen(file, c.mode);
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd < 0) continue;
    char ch = 0;
    // The descriptor is probed with real transfers at offset 0, since the system refuses the
    // direction it was not opened for. The write replaces one byte and leaves the size unchanged.
    EXPECT_EQ(::pread(fd, &ch, 1, 0) == 1, c.reads);
    EXPECT_EQ(::pwrite(fd, "b", 1, 0) == 1, c.writes);
    ::close(fd);
  }
  EXPECT_EQ(LongFileOpen("", 0), -1);
  EXPECT_EQ(LongFileOpen(missing, 2), -1);
  EXPECT_FALSE(fs::exists(missing));  // opening never creates
}

TEST(FileUtils, PathTextsSplitAtEverySeparator) {
  EXPECT_EQ(AddTrailingBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(AddTrailingBackslash("C:\\a\\"), "C:\\a\\");
  // Empty stays empty, because a lone backslash would turn "no folder" into a root folder.
  EXPECT_EQ(AddTrailingBackslash(""), "");
  // A colon separates too, and the separator is dropped from the folder part, so "D:name" gives
  // "D".
  const std::tuple<const char*, const char*, const char*> parts[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir"},
      {"/home/u/film.mkv", "film.mkv", "/home/u"},
      {"D:name", "name", "D"},
      {"plain", "plain", ""},
      {"dir/", "", "dir"},
  };
  for (const auto& [path, name, dir] : parts) {
    EXPECT_EQ(ExtractFileNamePart(path), name) << path;
    EXPECT_EQ(ExtractDirPart(path), dir) << path;
  }
  // The flag matters at a drive root alone: "C:\" keeps its backslash when asked to, while "C:\a"
  // has none even then.
  EXPECT_EQ(ExtractDirPart("C:\\x", true), "C:\\");
  EXPECT_EQ(ExtractDirPart("C:\\x", false), "C:");
  EXPECT_EQ(ExtractDirPart("C:\\a\\x", true), "C:\\a");

  // Only the last extension is replaced, and an empty replacement removes it together with its
  // dot.
  const std::tuple<const char*, const char*, const char*> exts[] = {
      {"C:\\dir.x\\file", ".bak", "C:\\dir.x\\file.bak"},
      {"/dir.x/file", ".bak", "/dir.x/file.bak"},  // the search stops at host folders too
      {"/dir/a.tar.gz", ".zip", "/dir/a.tar.zip"},
      {"a.txt", "", "a"},
      {"D:a", ".b", "D:a.b"},
  };
  for (const auto& [path, ext, out] : exts) EXPECT_EQ(ReplaceExtension(path, ext), out) << path;
}

}  // namespace
}  // namespace zel
