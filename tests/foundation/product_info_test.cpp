/*
 * Checks the product rows: the registry paths, names and links built from a row's fields, the
 * search for the row of the running program, and how Init decides whether a product is installed.
 * The install tests put a store over a file in a temporary folder in place of the machine registry
 * root, write values there, call Init and look at the row. Rows of the table are shared by the
 * whole process and keep what Init found, so a test that initializes one invalidates it before and
 * after.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_info.h"
#include "foundation/os_utils.h"
#include "foundation/product_info.h"
#include "foundation/rtl/exception.h"
#include "platform/posix/registry.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A row outside the table, so the expected texts do not depend on a real product. It has no
// history page, which one of the checks needs.
TZELProduct Abc() {
  TZELProduct p;
  p.ProductName = "Abc";
  p.FRegistryPath = "Abc";
  p.MajorVersion = 2;
  p.RegSubKey = "X";
  p.FileVersion = "2.1.3";
  p.FProductPage = "abc.html";
  p.UpdaterFile = "abc_update.xml";
  return p;
}

TEST(ProductInfo, TextsBuiltFromARow) {
  const TZELProduct abc = Abc();
  // The version part is the major version followed by .0, so FileVersion 2.1.3 plays no part in
  // it.
  EXPECT_EQ(abc.RegistryPath(false, false), "\\Software\\ZEL\\Abc\\2.0");
  EXPECT_EQ(abc.RegistryPath(false, true), "\\Software\\ZEL\\Abc\\2.0\\X");
  // With the first argument true the path ends at the product, and the sub key is left out even
  // though the second argument asks for it.
  EXPECT_EQ(abc.RegistryPath(true, true), "\\Software\\ZEL\\Abc");
  TZELProduct noSub = abc;
  noSub.RegSubKey.clear();
  EXPECT_EQ(noSub.RegistryPath(false, true), "\\Software\\ZEL\\Abc\\2.0");
  TZELProduct unnamed = abc;
  // Without a registry name the path is empty, not the common parent key of all products.
  unnamed.FRegistryPath.clear();
  EXPECT_EQ(unnamed.RegistryPath(false, false), "");
  EXPECT_EQ(unnamed.RegistryPath(true, false), "");

  EXPECT_EQ(abc.ProductNameWithVersion(true), "Abc 2");
  EXPECT_EQ(abc.ProductNameWithVersion(false), "Abc 2.1.3");
  EXPECT_THAT(abc.ProductPageLink(), EndsWith("/abc.html?autoDetectLang=1"));
  EXPECT_EQ(abc.HistoryPage(), "");  // the row names none
  TZELProduct withHistory = abc;
  withHistory.FHistoryPage = "abc_history.html";
  // Takes the part of the product link in front of abc.html and puts the history page behind it,
  // so the test need not repeat the base address.
  EXPECT_EQ(withHistory.HistoryPage(),
            abc.ProductPageLink().substr(0, abc.ProductPageLink().find("abc.html")) +
                "abc_history.html?autoDetectLang=1");
  EXPECT_THAT(abc.UpdaterFileLink(), EndsWith("/abc_update.xml"));
  EXPECT_EQ(SoftwareRegistryKey(abc, false, false), abc.RegistryPath(false, false));
}

TEST(ProductInfo, TheTableHoldsThePlayerAndTheRowsOfItsHandOffs) {
  // The tests refer to rows by fixed index, so moving rows within the table breaks them. The
  // player is 48.
  const TZELProduct& player = SoftwareInformationByIndex(48);
  EXPECT_EQ(player.ProductName, "Zel Media Player");
  EXPECT_EQ(player.ShortName + ".log", "ZelMediaPlayer.log");
  EXPECT_EQ(player.MajorVersion, ZEL_VERSION_MAJOR);
  EXPECT_EQ(player.RegistryPath(false, false),
            "\\Software\\ZEL\\ZelMediaPlayer\\" + std::to_string(ZEL_VERSION_MAJOR) + ".0");
  for (int index : {20, 25, 32, 41}) {
    const TZELProduct& row = SoftwareInformationByIndex(index);
    EXPECT_FALSE(row.ProductName.empty()) << index;
    EXPECT_FALSE(row.EXEName.empty()) << index;
    EXPECT_FALSE(row.FProductPage.empty()) << index;
  }
  EXPECT_EQ(SoftwareInformationByIndex(20).ProductName, "Transiq");
  // The nearest index on each side of the valid range, which runs from 0 to ZEL_PRODUCT_COUNT - 1.
  for (int index : {-1, ZEL_PRODUCT_COUNT}) {
    try {
      SoftwareInformationByIndex(index);
      // Reached only when the call did not throw.
      ADD_FAILURE() << index << " was accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(e.what(), HasSubstr("Out of range"));
    }
  }
}

TEST(ProductInfo, TheRunningProgramIsFoundByNameAndMajorVersion) {
  const int player = 48;
  struct Case {
    const char* exe;
    bool hasVersion;
    uint16_t major;
    int expected;
  };
  // Case is ignored, and an unmatched or absent version falls back to the name. A name that no row
  // has, or an empty one, gives -1.
  const Case cases[] = {
      {"zel-media-player", true, ZEL_VERSION_MAJOR, player},
      {"ZEL-MEDIA-PLAYER", true, ZEL_VERSION_MAJOR, player},
      {"zel-media-player", true, uint16_t(ZEL_VERSION_MAJOR + 7), player},  // by name alone
      {"zel-media-player", false, 0, player},
      {"Transiq", true, 5, 20},
      {"test_foundation", true, ZEL_VERSION_MAJOR, -1},
      {"", true, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindProductRow(c.exe, c.hasVersion, c.major), c.expected) << c.exe;
  // This test program is no product of the table.
  EXPECT_EQ(RunningSoftwareInformation(), nullptr);
}

// The machine registry root of these tests is a private file.
class InstalledProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "machine.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and dir_ is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Only the path is chosen here. The file appears with the first Install, and one test depends
    // on its absence.
    file_ = (dir_ / "zel" / "registry.xml").string();
    SetRegistryStore(HKEY_LOCAL_MACHINE, std::make_shared<TRegistryStore>(file_, false));
    // This test program stands in for the installed product, because it exists and carries the
    // version of the build.
    self_ = GetModuleFileNameStr(nullptr);
  }
  void TearDown() override {
    // The store is taken out before its file is deleted, so later tests do not keep using it.
    SetRegistryStore(HKEY_LOCAL_MACHINE, nullptr);
    fs::remove_all(dir_);
  }
  // Writes the install values as an administrator would.
  void Install(const std::function<void(TRegistry&)>& write) {
    // Writes through a separate store on the same file, so the rows have to pick up the change
    // through the registered one. A failed assertion here leaves only Install, not the calling
    // test.
    TRegistry reg(std::make_shared<TRegistryStore>(file_, true));
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Zel", true));
    write(reg);
  }
  TZELProduct Probe(uint16_t major) {
    TZELProduct p;
    p.ProductName = "Probe";
    p.FRegistryPath = "Probe";
    // Lets a value that names only the folder lead to this program: folder plus EXEName gives
    // self_.
    p.EXEName = fs::path(self_).filename().string();
    p.MajorVersion = major;
    return p;
  }
  fs::path dir_;
  std::string file_, self_;
};

TEST_F(InstalledProducts, AProductCountsAsInstalledOnlyInItsOwnMajorVersion) {
  // XDG_DATA_HOME must be set in the environment, since a std::string cannot be built from a null
  // pointer.
  const std::string data = std::getenv("XDG_DATA_HOME");
  const fs::path unversioned = dir_ / "tool";
  // A file that exists but carries no version, to tell that case apart from a missing file.
  std::ofstream(unversioned) << "#!/bin/sh\n";
  struct Case {
    const char* label;
    std::function<void(TRegistry&)> value;
    uint16_t major;
    std::string exe;  // expected FExePath
  };
  const uint16_t ours = ZEL_VERSION_MAJOR, other = ZEL_VERSION_MAJOR + 1;
  const std::string folder = fs::path(self_).parent_path().string();
  // The cases run in order on one registry value. Each overwrites what the previous one left, and
  // "no value" deletes it.
  const std::vector<Case> cases = {
      {"executable", [&](TRegistry& r) { r.WriteString("Probe", self_); }, ours, self_},
      {"its folder", [&](TRegistry& r) { r.WriteString("Probe", folder); }, ours, self_},
      {"its folder with a slash", [&](TRegistry& r) { r.WriteString("Probe", folder + "/"); }, ours, self_},
      {"other major version", [&](TRegistry& r) { r.WriteString("Probe", self_); }, other, ""},
      {"no version", [&](TRegistry& r) { r.WriteString("Probe", unversioned.string()); }, ours, ""},
      {"missing file", [&](TRegistry& r) { r.WriteString("Probe", (dir_ / "gone").string()); }, ours, ""},
      {"no value", [&](TRegistry& r) { r.DeleteValue("Probe"); }, ours, ""},
      {"value of another type", [&](TRegistry& r) { r.WriteInteger("Probe", 1); }, ours, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install(c.value);
    // A new row for each case, because Init does not read a completed row again.
    TZELProduct p = Probe(c.major);
    p.Init();
    EXPECT_TRUE(p.FIsInitialized);
    EXPECT_EQ(p.FExePath, c.exe);
    EXPECT_EQ(p.Installed, !c.exe.empty());
    // The user's data folder, whether or not the install record names the executable.
    EXPECT_EQ(p.AppDataPath, data + "/zel/Probe/" + std::to_string(c.major));
  }
}

TEST_F(InstalledProducts, TheDataFolderIsTheUsersWithoutAnInstallRecord) {
  // The machine registry file does not exist at all, as on a machine where nothing is installed.
  ASSERT_FALSE(fs::exists(file_));
  const std::string data = std::getenv("XDG_DATA_HOME");
  TZELProduct& player = SoftwareInformationByIndex(48);
  // An earlier test in this process may already have initialized the shared row, and Init would
  // then keep that result.
  InvalidateSoftwareInformation(player);
  player.Init();
  EXPECT_FALSE(player.Installed);
  EXPECT_EQ(player.FExePath, "");
  EXPECT_EQ(player.AppDataPath, data + "/zel/ZelMediaPlayer/" + std::to_string(ZEL_VERSION_MAJOR));
  InvalidateSoftwareInformation(player);

  // A row without a registry name has no folder of its own: empty, never a relative path.
  TZELProduct nameless;
  nameless.ProductName = "Nameless";
  nameless.MajorVersion = 1;
  nameless.Init();
  EXPECT_EQ(nameless.AppDataPath, "");
}

TEST_F(InstalledProducts, RowsAreReadOnceUntilReset) {
  Install([&](TRegistry& r) { r.WriteString("Probe", self_); });
  TZELProduct p = Probe(ZEL_VERSION_MAJOR);
  p.Init();
  ASSERT_EQ(p.FExePath, self_);
  // The record is gone from the file, but the row still holds the path until it is invalidated.
  Install([&](TRegistry& r) { r.DeleteValue("Probe"); });
  p.Init();
  EXPECT_EQ(p.FExePath, self_);  // completed rows are not read again
  InvalidateSoftwareInformation(p);
  p.Init();
  EXPECT_EQ(p.FExePath, "");

  TZELProduct custom = Probe(ZEL_VERSION_MAJOR);
  // The registry value was deleted above, so this path can only come from the function, and it is
  // taken although nothing was installed there.
  custom.FExeProc = [](const TZELProduct&) { return std::string("/opt/probe/probe"); };
  custom.Init();
  EXPECT_EQ(custom.FExePath, "/opt/probe/probe");
}

TEST_F(InstalledProducts, FindInstalledSoftwareWantsTheNameAndAnExistingExecutable) {
  // The player's row is installed when its value names this very executable, whose version
  // is the build's; the copier's row of another major version is not.
  static_assert(ZEL_VERSION_MAJOR != 4, "the copier's row must be of another major version");
  Install([&](TRegistry& r) {
    r.WriteString("ZelMediaPlayer", self_);
    r.WriteString("Duplora", self_);
  });
  TZELProduct& player = SoftwareInformationByIndex(48);
  TZELProduct& copier = SoftwareInformationByIndex(30);
  InvalidateSoftwareInformation(player);
  InvalidateSoftwareInformation(copier);
  // Compares addresses: the result is the row of the table itself, not a copy.
  EXPECT_EQ(FindInstalledSoftware("Zel Media Player"), &player);
  EXPECT_EQ(player.FExePath, self_);
  // Its value names the same existing program, but the copier's major version is 4 and the program
  // carries the build's.
  EXPECT_EQ(FindInstalledSoftware("Duplora"), nullptr);
  EXPECT_EQ(copier.FExePath, "");
  EXPECT_EQ(FindInstalledSoftware(""), nullptr);
  EXPECT_EQ(FindInstalledSoftware("zel media player"), nullptr);  // names match exactly
  // Clears the path to this test program from the shared rows before the private registry goes
  // away.
  InvalidateSoftwareInformation(player);
  InvalidateSoftwareInformation(copier);
}

}  // namespace
}  // namespace zel
