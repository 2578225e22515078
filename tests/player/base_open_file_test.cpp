/*
 * Drives the open-file routine with lambdas in place of a dialog and looks at what it leaves in
 * the folder, the flag and the classifier. The three calls share these, so their order counts: the
 * two that must fail are checked against the state the first one left.
 */
#include "player/main_window/base_open_file.h"

#include <gtest/gtest.h>

#include "qt_test_app.h"
#include "temp_tree.h"

namespace zel {
namespace {

TEST(BaseOpenFile, ClassifiesTheChosenFilesAndKeepsTheirFolder) {
  TestApp();
  TTempTree t;
  const std::string a = t.File("music/a.mp3"), l = t.File("music/l.m3u");
  std::string folder = t.Path("gone");
  bool dialogUp = false;
  QString started;
  QStringList filters;
  TSourceClassifier c;
  const auto classify = [&](std::vector<std::string> paths) { c.ClassifySources(paths); };
  auto chooser = [&](QWidget*, const QString& start, const QStringList& f) {
    // The flag is up while the chooser runs: false before the call, true here, false again on
    // return.
    EXPECT_TRUE(dialogUp);
    started = start;
    filters = f;
    return QStringList{QString::fromStdString(a), QString::fromStdString(l)};
  };
  ASSERT_TRUE(BaseOpenFile(nullptr, folder, {EXT_AUDIO}, classify, dialogUp, chooser));
  EXPECT_FALSE(dialogUp);
  EXPECT_NE(started, QString::fromStdString(t.Path("gone")));  // a missing folder is not used
  EXPECT_FALSE(filters.isEmpty());
  EXPECT_TRUE(filters.join(" ").contains("*.mp3", Qt::CaseInsensitive));
  EXPECT_EQ(folder, t.Path("music"));
  EXPECT_EQ(c.FSrcFileFormat, vkExtPlaylist);
  // The mp3 was chosen first, yet only the playlist remains as source.
  EXPECT_EQ(c.FSrcPaths, std::vector<std::string>{l});

  // Cancelled, or a first file that vanished: nothing changes.
  auto none = [](QWidget*, const QString&, const QStringList&) { return QStringList(); };
  EXPECT_FALSE(BaseOpenFile(nullptr, folder, {EXT_AUDIO}, classify, dialogUp, none));
  auto vanished = [&](QWidget*, const QString& start, const QStringList&) {
    started = start;
    return QStringList{QString::fromStdString(t.Path("music/gone.mp3"))};
  };
  EXPECT_FALSE(BaseOpenFile(nullptr, folder, {EXT_AUDIO}, classify, dialogUp, vanished));
  // The folder kept by the first call exists, so this time the chooser starts there.
  EXPECT_EQ(started, QString::fromStdString(t.Path("music")));
  EXPECT_EQ(folder, t.Path("music"));
  EXPECT_EQ(c.FSrcPaths, std::vector<std::string>{l});
}

}  // namespace
}  // namespace zel
