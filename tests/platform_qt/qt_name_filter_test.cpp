/*
 * Checks the file-dialog filter lines made from registered extensions, first as exact text, then
 * by cutting the patterns out of one line and letting QDir list real files with them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/qt/qt_name_filter.h"

namespace zel {
namespace {

TEST(QtNameFilter, EntriesInQtsFormMatchFilesLikeTheTable) {
  TExtensionFilter f;
  TExtensiongroup* video = f.RegisterExtensiongroup("Video", nullptr);
  f.RegisterExtension("mkv", "MKV video", {EXT_VIDEO}, video, false);
  f.RegisterExtension("AVI", "", {EXT_VIDEO}, video, false);
  // With no group, mp3 gets a line under its own description; mkv's description gives way to the
  // group name.
  f.RegisterExtension("mp3", "MP3 audio", {EXT_AUDIO}, nullptr, false);
  const QStringList filters = QtNameFilters(f, {EXT_VIDEO, EXT_AUDIO}, fstBoth, kAllFilterOptions);
  EXPECT_EQ(filters, (QStringList{"All supported files (*.AVI *.mkv *.mp3)", "MP3 audio (*.mp3)",
                                  "Video (*.AVI *.mkv)", "Any files (*)"}));

  // Qt reads the patterns back from the filter text.
  QTemporaryDir dir;
  for (const char* name : {"a.mkv", "b.AVI", "c.mp3", "readme"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QDir d(dir.path());
  const QString videoFilter = filters[2];
  // Keeps what lies between the brackets: "Video (*.AVI *.mkv)" becomes "*.AVI *.mkv", which
  // splits into two patterns.
  const QString patterns = videoFilter.mid(videoFilter.lastIndexOf('(') + 1).chopped(1);
  EXPECT_EQ(d.entryList(patterns.split(' '), QDir::Files, QDir::Name), (QStringList{"a.mkv", "b.AVI"}));
  EXPECT_EQ(d.entryList(QStringList{"*"}, QDir::Files).size(), 4);
}

}  // namespace
}  // namespace zel
