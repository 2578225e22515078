// File associations in a private XDG tree, read back by the desktop's own tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMimeDatabase>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "foundation/extension_filter.h"
#include "player/desktop/mime_apps_list.h"
#include "player/desktop/mime_associations.h"
#include "qt_test_app.h"
#include "xdg_tree.h"

namespace zel {

namespace {

constexpr const char* kBackupKey = "\\Software\\ZEL\\AssocTest\\FileAssociations";

const TAssocItem& ItemOf(const std::vector<TAssocItem>& items, const std::string& ext) {
  const auto it =
      std::find_if(items.begin(), items.end(), [&](const TAssocItem& i) { return i.Extension == ext; });
  EXPECT_NE(it, items.end()) << ext;
  return *it;
}

// Lines of other programs that must come through every change untouched.
constexpr const char* kOthers =
    "# kept by hand\n"
    "[Default Applications]\n"
    "video/mp4=other-player.desktop;\n"
    "%s"
    "text/plain=editor.desktop;\n"
    "\n"
    "[Added Associations]\n"
    "audio/mpeg=other-player.desktop;tagger.desktop;\n";

std::string ListWith(const std::string& line) {
  std::string text = kOthers;
  text.replace(text.find("%s"), 2, line);
  return text;
}

class MimeAssociations : public TXdgTree {
 protected:
  void SetUp() override {
    TXdgTree::SetUp();
    TestApp();
    for (const char* app : {"other-player.desktop", "old-player.desktop", "third-player.desktop"})
      InstallOtherApp(app);
    Items = AssociationItems(default_extension_filter());
  }
  int Set(const std::string& ext, bool wanted) { return Assoc.Apply({{&ItemOf(Items, ext), wanted}}, Items); }
  std::vector<TAssocItem> Items;
  TMimeAssociations Assoc{kBackupKey};
  TKeptLog Log;
};

}  // namespace

TEST_F(MimeAssociations, ListsFollowTheFileTypeTable) {
  auto has = [&](const std::string& ext, bool video) {
    return std::any_of(Items.begin(), Items.end(),
                       [&](const TAssocItem& i) { return i.Extension == ext && i.Video == video; });
  };
  EXPECT_FALSE(has("iso", true) || has("iso", false) || has("ISO", true) || has("ISO", false));
  EXPECT_TRUE(has("ogg", true));
  EXPECT_FALSE(has("ogg", false));
  EXPECT_TRUE(has("mp3", false));
  EXPECT_TRUE(has("mkv", true));
  EXPECT_EQ(ItemOf(Items, "mp3").MimeType, "audio/mpeg");
  EXPECT_EQ(ItemOf(Items, "mkv").MimeType, "video/x-matroska");
  EXPECT_FALSE(ItemOf(Items, "mp3").Declared);
  for (const TAssocItem& i : Items) {
    SCOPED_TRACE(i.Extension);
    EXPECT_FALSE(i.MimeType.empty());
    EXPECT_EQ(i.Declared, i.MimeType.find("/x-zel-") != std::string::npos);
  }
}

// The earlier default comes back on removal, or no line at all when there was none; every
// other line stays as it was, byte for byte.
TEST_F(MimeAssociations, RemovalBringsBackTheEarlierDefault) {
  for (const std::string earlier : {"audio/mpeg=old-player.desktop;\n", ""}) {
    SCOPED_TRACE(earlier);
    const std::string list = TMimeAssociations::MimeAppsListPath();
    const std::string original = ListWith(earlier);
    WriteText(list, original);
    ASSERT_EQ(Set("mp3", true), 0);
    EXPECT_EQ(DefaultOf("audio/mpeg"), TMimeAssociations::kDesktopId);
    EXPECT_TRUE(Assoc.IsAssociated("audio/mpeg"));
    EXPECT_EQ(DefaultOf("video/mp4"), "other-player.desktop");
    ASSERT_EQ(Set("mp3", false), 0);
    EXPECT_EQ(ReadText(list), original);
    if (!earlier.empty()) {
      EXPECT_EQ(DefaultOf("audio/mpeg"), "old-player.desktop");
    }
    EXPECT_FALSE(Assoc.IsAssociated("audio/mpeg"));
  }
  const auto info = Log.Texts(LK_INFO);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "MP3 (Mpeg-1 Layer 3) files are now associated with Zel Media Player."),
            info.end())
      << (info.empty() ? "" : info.front());
}

TEST_F(MimeAssociations, ADefaultSetElsewhereMeanwhileStays) {
  const std::string list = TMimeAssociations::MimeAppsListPath();
  WriteText(list, ListWith("audio/mpeg=old-player.desktop;\n"));
  ASSERT_EQ(Set("mp3", true), 0);
  // Another program takes the type; our removal must leave its choice alone.
  const std::string theirs = ListWith("audio/mpeg=third-player.desktop;\n");
  WriteText(list, theirs);
  EXPECT_EQ(Set("mp3", false), 0);
  EXPECT_EQ(ReadText(list), theirs);
  EXPECT_EQ(DefaultOf("audio/mpeg"), "third-player.desktop");
}

TEST_F(MimeAssociations, DesktopEntryIsValidAndNamesEveryType) {
  ASSERT_EQ(Set("mp3", true), 0);
  const std::string entry = TMimeAssociations::DesktopFilePath();
  const auto [rc, out] = Run("desktop-file-validate", {QString::fromStdString(entry)});
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "");
  const std::string text = ReadText(entry);
  for (const TAssocItem& i : Items) EXPECT_NE(text.find(i.MimeType + ";"), std::string::npos) << i.MimeType;
}

// A type the shared database lacks is declared in our package and known to a new process.
TEST_F(MimeAssociations, DeclaredTypeIsKnownToAFreshProcess) {
  const auto declared =
      std::find_if(Items.begin(), Items.end(), [](const TAssocItem& i) { return i.Declared; });
  ASSERT_NE(declared, Items.end()) << "every extension has a shared type";
  ASSERT_TRUE(Assoc.Install(Items));
  EXPECT_TRUE(std::filesystem::exists(Data + "/mime/packages/zel-media-player.xml"));
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_MIME_PROBE", "file." + QString::fromStdString(declared->Extension));
  probe.setProcessEnvironment(env);
  probe.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MimeProbe.*"});
  ASSERT_TRUE(probe.waitForFinished(test::kStateDeadlineMs));
  const QString out = QString::fromUtf8(probe.readAllStandardOutput());
  EXPECT_TRUE(out.contains(QString("probe type: %1\n").arg(QString::fromStdString(declared->MimeType))))
      << out.toStdString();
}

// Run only as the child of the test above: prints the type a fresh database gives the name.
TEST(MimeProbe, PrintsTheTypeOfAName) {
  const char* name = std::getenv("ZEL_MIME_PROBE");
  if (!name) GTEST_SKIP() << "run by DeclaredTypeIsKnownToAFreshProcess";
  TestApp();
  std::cout << "probe type: "
            << QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toStdString()
            << "\n";
}

// Without our desktop entry in place nothing is associated, and every wanted item fails.
TEST_F(MimeAssociations, NothingIsAssociatedWithoutTheDesktopEntry) {
  std::filesystem::remove_all(Data + "/applications");
  WriteText(Data + "/applications", "not a folder");
  const std::string list = TMimeAssociations::MimeAppsListPath();
  const std::string original = ListWith("audio/mpeg=old-player.desktop;\n");
  WriteText(list, original);
  const int failed = Assoc.Apply({{&ItemOf(Items, "mp3"), true}, {&ItemOf(Items, "mkv"), true}}, Items);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(ReadText(list), original);
  const auto errors = Log.Texts(LK_ERROR);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Unable to set association for MP3 (Mpeg-1 Layer 3)."),
            errors.end());
}

// A list that cannot be read whole is not rewritten: the type fails, the file stays.
TEST_F(MimeAssociations, AnUnreadableListIsLeftAlone) {
  const std::string list = TMimeAssociations::MimeAppsListPath();
  const std::string original = ListWith("audio/mpeg=old-player.desktop;\n") + std::string(1, '\0');
  WriteText(list, original);
  EXPECT_EQ(Set("mp3", true), 1);
  EXPECT_EQ(ReadText(list), original);
  EXPECT_FALSE(Assoc.IsAssociated("audio/mpeg"));
}

// A config folder the list cannot be replaced in: each type fails on its own, the others are
// still tried, and the list stays as it was.
TEST_F(MimeAssociations, AnUnwritableConfigFolderFailsEachTypeAlone) {
  const std::string list = TMimeAssociations::MimeAppsListPath();
  const std::string original = ListWith("");
  WriteText(list, original);
  std::filesystem::permissions(Config,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access(Config.c_str(), W_OK) == 0) {
    // Permissions do not stop this user (root): the list's temporary name is taken by a folder.
    std::filesystem::permissions(Config, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(list + ".tmp/blocked");
  }
  const int failed = Assoc.Apply({{&ItemOf(Items, "mp3"), true}, {&ItemOf(Items, "mkv"), true}}, Items);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(ReadText(list), original);
  EXPECT_EQ(Log.Texts(LK_ERROR).size(), 2u);
}

}  // namespace zel
