// Paths of the command line typed relative to the folder the player was started in: the window
// keeps them whole, so that the playlists saved from it and the last files load from anywhere.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "build_info.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// The test process works in folder for the object's life.
struct TWorkingFolder {
  fs::path before = fs::current_path();
  explicit TWorkingFolder(const fs::path& folder) { fs::current_path(folder); }
  ~TWorkingFolder() { fs::current_path(before); }
};

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FrmMainCommandLine, RelativePathsAreStoredWholeAndLoadFromAnotherFolder) {
  FreshStore();
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
  const fs::path root = fs::path(std::getenv("HOME")) / "relative paths";
  fs::remove_all(root);
  fs::create_directories(root / "media" / "short");
  fs::create_directories(root / "lists");
  for (const char* name : {"clipA.mkv", "clipB.mkv"}) std::ofstream(root / "media" / name) << "not media";
  const std::vector<std::string> whole = {(root / "media" / "clipA.mkv").string(),
                                          (root / "media" / "clipB.mkv").string()};
  const std::string list = (root / "lists" / "kept.QarPlaylist").string();
  const std::string m3u = (root / "lists" / "kept.m3u").string();
  const std::string data = std::string(std::getenv("XDG_DATA_HOME")) + "/zel/ZelMediaPlayer/" +
                           std::to_string(ZEL_VERSION_MAJOR);
  fs::remove(LastFilesFileName(data));
  {
    TWorkingFolder typedIn(root / "media" / "short");
    TWindow w({"../../media/clipA.mkv", "../short/../clipB.mkv"});
    ASSERT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w).size() == 2; }));
    EXPECT_EQ(PlaylistPaths(*w.w), whole);
    for (const std::string& file : {list, m3u})
      ASSERT_TRUE(
          w->actSavePlayListExecute([&](QWidget*, const QString&) { return QString::fromStdString(file); }));
    // The last files are saved at the close.
  }
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(list.c_str()));
  std::vector<std::string> stored;
  for (pugi::xml_node item : doc.first_child().child("Playlist").children())
    if (const char* path = item.child_value("FullPath"); *path) stored.push_back(path);
  EXPECT_EQ(stored, whole);
  // The lists' folder is beside the media's: the M3U names them whole.
  const std::string text = ReadText(m3u);
  for (const std::string& file : whole) EXPECT_NE(text.find("\r\n" + file + "\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(".."), std::string::npos) << text;
  EXPECT_EQ(LoadLastFiles(data), whole);

  // The next start, from another folder, loads the last files and each saved list.
  TWorkingFolder elsewhere("/");
  TLogCapture log;
  {
    TWindow next;
    EXPECT_TRUE(WaitFor([&] { return PlaylistPaths(*next.w).size() == 2; })) << ReadText(LastFilesFileName(data));
    EXPECT_EQ(PlaylistPaths(*next.w), whole);
  }
  EXPECT_FALSE(log.Has("Unable to load last opened files (corrupted files)", LK_ERROR));
  for (const std::string& file : {list, m3u}) {
    TWindow other({file});
    EXPECT_TRUE(WaitFor([&] { return PlaylistPaths(*other.w).size() == 2; })) << file;
    EXPECT_EQ(PlaylistPaths(*other.w), whole) << file;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace zel::test
