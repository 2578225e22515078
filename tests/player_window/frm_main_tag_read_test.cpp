// The tags of the playlist's items are read off the window's thread: a file whose reads wait (a
// share that does not answer; read_gate.h holds them) holds neither the window nor its close,
// whatever brought the file: the desktop's open, a second start's hand-over, a list loaded. Its
// item shows its name at once and takes its tags once the reads come; the items before it play
// and take theirs meanwhile. Should the window wait for the held read, a watcher lets it go once
// a state wait's bound has passed, and the case fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/playlist/qar_playlist_file.h"
#include "player/tags/id3v2_tag.h"
#include "read_gate.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

using zel_test::TaggedSong;

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The held file's reads let through at the end, whatever failed.
struct TOpenAtTheEnd {
  ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
};

// Runs act, then the window's events until done holds. A watcher lets the held reads go once a
// state wait's bound has passed, should the window's thread wait for them: true then.
bool WindowWaitedForTheReads(const std::function<void()>& act, const std::function<bool()>& done) {
  std::atomic<bool> returned{false}, freed{false};
  std::thread watcher([&] {
    if (WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(1))) return;
    freed = true;
    TReadGate::Instance().Open();
  });
  act();
  EXPECT_TRUE(WaitFor(done));
  returned = true;
  watcher.join();
  return freed;
}

// The files of a case: a local song, and a song on the share whose reads are held.
struct TSongs {
  static constexpr int kLocalMs = 61000, kHeldMs = 123000;
  fs::path dir;
  std::string local, held;
  explicit TSongs(const std::string& name) : dir(fs::path(std::getenv("HOME")) / "tag_reads" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    local = TaggedSong(dir / "local.mp3", "Local song", kLocalMs);
    held = TaggedSong(dir / "held.mp3", "Held song", kHeldMs);
  }
  ~TSongs() { fs::remove_all(dir); }
  std::string List(const char* name, const std::vector<std::string>& files) const {
    TqarSmplItmCollection items;
    for (const std::string& f : files) items.FastAdd(fs::path(f).filename().string(), f, -1);
    std::string err;
    const std::string path = (dir / name).string();
    EXPECT_TRUE(SavePlaylistFile(path, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
    return path;
  }
};

// How a file comes to the window.
struct TRoute {
  const char* Name;
  bool Local;  // the local song comes first, the held one after it
  std::function<void(TfrmMain&, const TSongs&)> Act;
  bool StoredNames = false;  // a saved playlist: its names stay, the tags give the length
};

const std::vector<TRoute>& Routes() {
  static const std::vector<TRoute> routes{
      // As the desktop's OpenUri hands it over.
      {"the desktop's open of a file", false,
       [](TfrmMain& w, const TSongs& s) {
         w.ReceiveForwardedLine({"-forceplay", s.held});
       }},
      {"a second start's files", true,
       [](TfrmMain& w, const TSongs& s) {
         w.ReceiveForwardedLine({s.local, s.held});
       }},
      {"a list loaded", true,
       [](TfrmMain& w, const TSongs& s) {
         ASSERT_TRUE(w.PendingSource().ClassifySources({s.List("list.m3u", {s.local, s.held})}));
         w.ActLoadExecute();
       }},
      {"a saved playlist loaded", true,
       [](TfrmMain& w, const TSongs& s) {
         ASSERT_TRUE(w.PendingSource().ClassifySources({s.List("list.QarPlaylist", {s.local, s.held})}));
         w.ActLoadExecute();
       },
       true},
  };
  return routes;
}

// The window of a case: nothing really plays, the rows played are kept.
struct TTagWindow : TNotedPlayWindow {
  // The texts the playlist's tree shows of row: its name and its length.
  std::pair<QString, QString> Shown(int row) const {
    const QAbstractItemModel* m = (**this).PlaylistModel();
    return {m->index(row, TTitleTreeModel::colFeature).data().toString(),
            m->index(row, TTitleTreeModel::colLength).data().toString()};
  }
};

// The route brought the files and the first one played, with the held file's tags read at the gate.
bool Arrived(const TTagWindow& w, const TRoute& r, const TSongs& s) {
  const std::vector<std::string> expected =
      r.Local ? std::vector<std::string>{s.local, s.held} : std::vector<std::string>{s.held};
  return w.Paths() == expected && !w.played.empty() && w.played.front() == expected.front() &&
         TReadGate::Instance().Held() > 0;
}

TEST(FrmMainTagRead, TheWindowAnswersWhileATagReadWaitsAndTheTagsShowOnceTheyCome) {
  for (const TRoute& r : Routes()) {
    SCOPED_TRACE(r.Name);
    FreshStore();
    const TSongs songs(std::string("route ") + std::to_string(&r - Routes().data()));
    TOpenAtTheEnd openAtTheEnd;
    TTagWindow w;
    TReadGate& gate = TReadGate::Instance();
    gate.Close(songs.held);
    ASSERT_FALSE(WindowWaitedForTheReads([&] { r.Act(*w, songs); }, [&] { return Arrived(w, r, songs); }))
        << "the window waited for the held file's tags";
    ASSERT_TRUE(Arrived(w, r, songs));
    const int heldRow = r.Local ? 1 : 0;
    // Shown by its file's name until its tags come.
    EXPECT_EQ(w.Item(heldRow).name, "held.mp3");
    EXPECT_EQ(w.Shown(heldRow), std::make_pair(QString("held.mp3"), QString()));
    if (r.Local) {
      // The local song's tags are not held behind the share's.
      EXPECT_TRUE(WaitFor([&] { return w.Item(0).Duration == TSongs::kLocalMs / 1000.0; }));
      EXPECT_EQ(w.Item(0).name, r.StoredNames ? "local.mp3" : "Local song");
    }
    EXPECT_EQ(w.Item(heldRow).Duration, -1) << "the held file's tags came through the gate";

    gate.Open();
    EXPECT_TRUE(WaitFor([&] { return w.Item(heldRow).Duration == TSongs::kHeldMs / 1000.0; }))
        << "the held file's tags never came";
    const QString name = r.StoredNames ? "held.mp3" : "Held song";
    EXPECT_TRUE(WaitFor([&] { return w.Shown(heldRow).first == name; }));
    EXPECT_EQ(w.Shown(heldRow).second, TPlaylistTreeModel::DurationText(TSongs::kHeldMs / 1000.0));
  }
}

// The window closes while its tag read waits: the close saves the settings and the last files,
// and the window's end does not wait for the read.
TEST(FrmMainTagRead, TheCloseDuringAHeldTagReadSavesAndEnds) {
  FreshStore();
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
  const std::string lastFiles = LastFilesFileName(Stored()->AppDataPath());
  fs::remove(lastFiles);
  const TSongs songs("close");
  const TRoute& list = Routes()[2];
  TOpenAtTheEnd openAtTheEnd;
  TReadGate& gate = TReadGate::Instance();
  auto w = std::make_unique<TTagWindow>();
  gate.Close(songs.held);
  ASSERT_FALSE(
      WindowWaitedForTheReads([&] { list.Act(**w, songs); }, [&] { return Arrived(*w, list, songs); }))
      << "the window waited for the held file's tags";
  const ino_t settingsBefore = Inode(RegistryFile());
  ASSERT_NE(settingsBefore, 0u);

  std::atomic<bool> ended{false}, endWaited{false};
  std::thread opener([&] {
    if (!WaitUntil([&] { return ended.load(); }, std::chrono::milliseconds(5))) endWaited = true;
    TReadGate::Instance().Open();
  });
  (**w).close();
  EXPECT_NE(Inode(RegistryFile()), settingsBefore) << "the close did not save the settings";
  EXPECT_TRUE(fs::exists(lastFiles)) << "the close did not save the last files";
  EXPECT_EQ(gate.Held(), 1) << "the read was let through before the close ended";
  w.reset();
  ended = true;
  opener.join();
  EXPECT_FALSE(endWaited) << "the window's end waited for the held read";
  // The list stands for its files.
  EXPECT_EQ(LoadLastFiles(Stored()->AppDataPath()),
            std::vector<std::string>{(songs.dir / "list.m3u").string()});
}

}  // namespace
}  // namespace zel::test
