// The install rule: what `cmake --install` puts under a prefix, the desktop entry and the
// AppStream metainfo as the desktop's own validators read them, and the types the entry names.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "foundation/extension_filter.h"
#include "installed_player.h"
#include "player/desktop/mime_associations.h"
#include "install_test_app.h"

namespace zel::test {
namespace {

TEST(InstalledTree, HoldsTheProgramItsRunTimeDataTheDesktopEntryIconsAndMetainfo) {
  const TInstall& install = Installed();
  ASSERT_TRUE(install.Done) << install.Log;
  const std::vector<std::string> files = FilesBelow(install.Prefix);
  std::string listing;
  for (const std::string& f : files) listing += f + "\n";
  std::vector<std::string> expected = {
      "bin/zel-media-player",
      "share/applications/zel-media-player.desktop",
      "share/mime/packages/zel-media-player.xml",
      "share/metainfo/org.zel.ZelMediaPlayer.metainfo.xml",
      "share/icons/hicolor/scalable/apps/zel-media-player.svg",
      "share/zel-media-player/Lang/Qar_original.ini",
      "share/zel-media-player/Lang/Qar_France.ini",
      "share/zel-media-player/Lang/Qar_Germany.ini",
  };
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    expected.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                       "/apps/zel-media-player.png");
  for (const char* event :
       {"OnNewVersion", "OnOperationComplete", "OnProblemDetected", "OnQuestion", "OnWritableMediaRequired"})
    for (const char* lang : {"0407", "0409", "040C", "0411", "0419", "0C0A"})
      expected.push_back(std::string("share/zel-media-player/Common/Sounds/") + event + "_" + lang + ".ogg");
  for (const std::string& e : expected)
    EXPECT_TRUE(std::find(files.begin(), files.end(), e) != files.end()) << e << " missing from\n" << listing;
  // Nothing else: no test program, library or header of the build.
  EXPECT_EQ(files.size(), expected.size()) << listing;
  EXPECT_EQ(access((install.Prefix / "bin/zel-media-player").c_str(), X_OK), 0);
}

TEST(InstalledTree, DesktopEntryAndMetainfoPassTheDesktopValidators) {
  const TInstall& install = Installed();
  ASSERT_TRUE(install.Done) << install.Log;
  int status = 0;
  const std::string desktop = RunCommand(
      "desktop-file-validate " +
          Quote((install.Prefix / "share/applications/zel-media-player.desktop").string()) + " 2>&1",
      &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << desktop;
  EXPECT_EQ(desktop, "") << "warnings and hints count too";
  const std::string appstream = RunCommand(
      "appstreamcli validate --no-net --pedantic --no-color " +
          Quote((install.Prefix / "share/metainfo/org.zel.ZelMediaPlayer.metainfo.xml").string()) + " 2>&1",
      &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << appstream;
  // Only the pedantic remark on the upper-case letters of the reverse-domain name is left.
  EXPECT_EQ(std::regex_replace(appstream, std::regex("P: [^\n]*cid-contains-uppercase-letter[^\n]*\n"), ""),
            "\n\xE2\x9C\x94 Validation was successful: pedantic: 1\n")
      << appstream;
  // The MIME package as the shared database's indexer reads it: each type of its own gets its
  // extension.
  const fs::path mime = RunFolder("mime");
  fs::create_directories(mime / "packages");
  fs::copy_file(install.Prefix / "share/mime/packages/zel-media-player.xml",
                mime / "packages/zel-media-player.xml", fs::copy_options::overwrite_existing);
  const std::string indexed =
      RunCommand("update-mime-database " + Quote(mime.string()) + " 2>/dev/null", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << indexed;
  const std::string globs = ReadText(mime / "globs2");
  for (const char* glob : {"video/x-zel-clp:*.clp", "video/x-zel-ifo:*.ifo", "audio/x-zel-mpa:*.mpa"})
    EXPECT_NE(globs.find(glob), std::string::npos) << glob << " not in\n" << globs;
  // The tree as a whole: the metainfo finds its desktop entry and icon.
  const std::string tree = RunCommand(
      "appstreamcli validate-tree --no-net --no-color " + Quote(install.Prefix.string()) + " 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tree;
}

// The entry names each type the settings window can associate with the player and no other,
// but PostScript: the shared database gives "*.ps" to PostScript documents, and the player is
// not one to offer for them. The types of the player's own (for extensions the database does not
// know) come with the MIME package installed beside the entry. The entry starts the installed
// program by name with the files it is given.
TEST(InstalledTree, DesktopEntryNamesTheTypesThePlayerAssociates) {
  App();
  const std::string entry = ReadText(fs::path(ZEL_SOURCE_DIR) / "data/zel-media-player.desktop");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(entry, m, std::regex("\nMimeType=([^\n]*)\n")));
  std::vector<std::string> named;
  std::stringstream types(m[1].str());
  for (std::string t; std::getline(types, t, ';');)
    if (!t.empty()) named.push_back(t);
  const std::vector<TAssocItem> items = AssociationItems(default_extension_filter());
  std::vector<std::string> associated;
  std::string expected;
  for (const TAssocItem& item : items)
    if (item.MimeType != "application/postscript" &&
        std::find(associated.begin(), associated.end(), item.MimeType) == associated.end()) {
      associated.push_back(item.MimeType);
      expected += item.MimeType + ";";
    }
  EXPECT_EQ(named, associated) << "MimeType=" << expected;
  EXPECT_NE(entry.find("\nExec=zel-media-player %F\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=zel-media-player\n"), std::string::npos);

  const std::string package = TMimeAssociations::MimePackageText(items);
  EXPECT_EQ(ReadText(fs::path(ZEL_SOURCE_DIR) / "data/zel-media-player-mime.xml"), package) << package;
  EXPECT_NE(package.find("video/x-zel-"), std::string::npos);
}

}  // namespace
}  // namespace zel::test
