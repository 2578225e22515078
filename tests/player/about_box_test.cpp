// The about box's rows against what ffprobe reports of the same libraries, and with the
// libraries hidden.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

#include "build_info.h"
#include "ffmpeg/loader.h"
#include "picture/zel_scaler.h"
#include "player/windows/frm_about.h"
#include "qt_test_app.h"
#include "support/state_wait.h"

namespace zel {

namespace {

// "libavcodec" -> "59.37.100": the run-time versions ffprobe prints after the "/".
std::map<std::string, std::string> FfprobeVersions() {
  QProcess p;
  p.start("ffprobe", {"-hide_banner", "-version"});
  p.waitForFinished(test::kStateDeadlineMs);
  std::map<std::string, std::string> out;
  static const QRegularExpression line(R"(^(lib\w+)\s+[\d. ]+/\s*(\d+)\.\s*(\d+)\.\s*(\d+))",
                                       QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
    const auto m = it.next();
    out[m.captured(1).toStdString()] =
        QStringLiteral("%1.%2.%3").arg(m.captured(2), m.captured(3), m.captured(4)).toStdString();
  }
  return out;
}

// "libavcodec" of "/usr/lib/x86_64-linux-gnu/libavcodec.so.59".
std::string LibraryOf(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  return name.substr(0, name.find(".so"));
}

}  // namespace

TEST(AboutBox, RowsMatchFfprobe) {
  TestApp();
  ASSERT_TRUE(load_ffmpeg_libraries(true));
  const auto versions = FfprobeVersions();
  ASSERT_GE(versions.size(), 5u);
  const auto rows = TfrmAbout::Rows("Zel Media Player");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], std::make_pair(std::string("Zel Media Player"), std::string(ZEL_VERSION_TEXT)));
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    EXPECT_NE(rows[i].first.find(".so."), std::string::npos);
    ASSERT_TRUE(versions.count(LibraryOf(rows[i].first)));
    EXPECT_EQ(rows[i].second, versions.at(LibraryOf(rows[i].first)));
  }
  // The box shows the rows and the title line.
  TfrmAbout about;
  auto* grid = about.findChild<QTreeWidget*>("VirtualStringTree1");
  ASSERT_EQ(grid->topLevelItemCount(), 6);
  EXPECT_EQ(grid->topLevelItem(2)->text(1).toStdString(), rows[2].second);
}

// The program loads FFmpeg without its scaler, which the scaler front end's probe loads next:
// then every library the box lists is there, named by the file this process mapped.
TEST(AboutBox, AfterStartUpEachLibraryIsTheFileThatLoaded) {
  TestApp();
  unload_ffmpeg_libraries();
  ASSERT_TRUE(load_ffmpeg(true, false));  // as the main routine does, then the scaler probe
  EXPECT_EQ(ProbeScalerLibraries() & 4, 4);
  std::ifstream in("/proc/self/maps");
  const std::string maps{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto rows = TfrmAbout::Rows("Zel Media Player");
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    EXPECT_NE(rows[i].second, "file not found");
    ASSERT_TRUE(std::filesystem::path(rows[i].first).is_absolute());
    EXPECT_NE(maps.find(std::filesystem::canonical(rows[i].first).string() + "\n"), std::string::npos)
        << "not the file mapped";
  }
  TfrmAbout about;
  auto* grid = about.findChild<QTreeWidget*>("VirtualStringTree1");
  ASSERT_EQ(grid->topLevelItemCount(), 6);
  EXPECT_EQ(grid->topLevelItem(4)->text(0).toStdString(), rows[4].first);
  EXPECT_EQ(grid->topLevelItem(4)->text(1).toStdString(), rows[4].second);
}

TEST(AboutBox, HiddenLibrariesReadFileNotFound) {
  TestApp();
  const std::string empty = (std::filesystem::temp_directory_path() / "zel-no-ffmpeg").string();
  std::filesystem::create_directories(empty);
  setenv(kFFmpegLibraryDirVariable, empty.c_str(), 1);
  unload_ffmpeg_libraries();
  EXPECT_FALSE(load_ffmpeg_libraries(true));
  const auto rows = TfrmAbout::Rows("Zel Media Player");
  unsetenv(kFFmpegLibraryDirVariable);
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, "file not found") << rows[i].first;
  unload_ffmpeg_libraries();
  EXPECT_TRUE(load_ffmpeg_libraries(true));
}

}  // namespace zel
