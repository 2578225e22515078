// The window never looks at a media path on its own thread: a share that stopped answering
// (read_gate.h holds the stats, opens and reads of a file there) holds neither the window nor
// the list, whatever brought the path: a list loaded, a second start's hand-over, the command
// line. The window runs its events while the look waits; an entry whose look does not answer
// is kept, the local items play, and once the share answers everything goes on as before.
// Should the window wait for the held look, a watcher lets it go once a state wait's bound has
// passed, and the case fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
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
#include "player/playlist/path_looks.h"
#include "player/playlist/playlist_tree_model.h"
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

// The files of a case: a local song, a missing one, and two songs on the share, the first of
// which the gate holds.
struct TShare {
  static constexpr int kHeldMs = 123000;
  fs::path dir;
  std::string local, missing, held, beside;
  explicit TShare(const std::string& name) : dir(fs::path(std::getenv("HOME")) / "path_looks" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir / "share");
    local = TaggedSong(dir / "local.mp3", "Local song", 61000);
    missing = (dir / "missing.mp3").string();
    held = TaggedSong(dir / "share" / "held.mp3", "Held song", kHeldMs);
    beside = TaggedSong(dir / "share" / "beside.mp3", "Beside song", 62000);
  }
  ~TShare() { fs::remove_all(dir); }
  std::string M3U() const {
    const std::string path = (dir / "list.m3u").string();
    std::ofstream(path) << local << "\n" << missing << "\n" << held << "\n" << beside << "\n";
    return path;
  }
  std::string Qar() const {
    TqarSmplItmCollection items;
    for (const std::string& f : {local, held, beside}) items.FastAdd(fs::path(f).filename().string(), f, -1);
    std::string err;
    const std::string path = (dir / "list.QarPlaylist").string();
    EXPECT_TRUE(SavePlaylistFile(path, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
    return path;
  }
};

// The window of a case: nothing really plays, the rows played are kept.
using TLookWindow = TNotedPlayWindow;

// How a path comes to the window: on its command line (Args), or by Act on a window started.
struct TRoute {
  const char* Name;
  std::function<std::vector<std::string>(const TShare&)> Args;
  std::function<void(TfrmMain&, const TShare&)> Act;
  std::function<std::vector<std::string>(const TShare&)> Expected;  // the playlist; its first plays
};

const std::vector<TRoute>& Routes() {
  static const std::vector<TRoute> routes{
      // The missing local entry is dropped, the share's are kept.
      {"an M3U list", nullptr,
       [](TfrmMain& w, const TShare& s) {
         ASSERT_TRUE(w.PendingSource().ClassifySources({s.M3U()}));
         w.ActLoadExecute();
       },
       [](const TShare& s) {
         return std::vector<std::string>{s.local, s.held, s.beside};
       }},
      {"a saved playlist", nullptr,
       [](TfrmMain& w, const TShare& s) {
         ASSERT_TRUE(w.PendingSource().ClassifySources({s.Qar()}));
         w.ActLoadExecute();
       },
       [](const TShare& s) {
         return std::vector<std::string>{s.local, s.held, s.beside};
       }},
      // As the desktop's OpenUri hands it over.
      {"a file handed over", nullptr,
       [](TfrmMain& w, const TShare& s) {
         w.ReceiveForwardedLine({"-forceplay", s.held});
       },
       [](const TShare& s) { return std::vector<std::string>{s.held}; }},
      {"the command line",
       [](const TShare& s) {
         return std::vector<std::string>{s.local, s.held};
       },
       nullptr,
       [](const TShare& s) {
         return std::vector<std::string>{s.local, s.held};
       }},
  };
  return routes;
}

// An event of the window's loop (as MPRIS's, a key's) that notes whether it ran while a look
// waited at the gate; it comes again until then, or until over.
struct TProbe {
  std::atomic<bool> over{false}, ranWhileHeld{false};
};
void Probe(const std::shared_ptr<TProbe>& p) {
  if (p->over) return;
  if (TReadGate::Instance().Held() > 0) {
    p->ranWhileHeld = true;
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [p] { Probe(p); }, Qt::QueuedConnection);
}

TEST(FrmMainPathLook, TheWindowAnswersWhileALookWaitsAndTheListLoadsAndGoesOn) {
  for (const TRoute& r : Routes()) {
    SCOPED_TRACE(r.Name);
    FreshStore();
    const TShare share(std::string("route ") + std::to_string(&r - Routes().data()));
    TReadGate& gate = TReadGate::Instance();
    struct TOpenAtTheEnd {
      ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
    } openAtTheEnd;
    std::unique_ptr<TLookWindow> w;
    if (!r.Args) w = std::make_unique<TLookWindow>(std::vector<std::string>{});
    gate.CloseWithLooks(share.held);
    const std::vector<std::string> expected = r.Expected(share);
    const auto probe = std::make_shared<TProbe>();
    TGateWatcher watcher;
    Probe(probe);
    if (r.Act)
      r.Act(**w, share);
    else
      w = std::make_unique<TLookWindow>(r.Args(share));
    EXPECT_TRUE(WaitFor([&] { return w->Paths() == expected && !w->played.empty(); }));
    probe->over = true;
    EXPECT_FALSE(watcher.End()) << "the window waited for the held look";
    EXPECT_TRUE(probe->ranWhileHeld) << "no event of the window ran while the look waited";
    EXPECT_EQ(w->Paths(), expected);
    ASSERT_FALSE(w->played.empty());
    EXPECT_EQ(w->played.front(), expected.front());
    EXPECT_GT(gate.Held(), 0);

    // The share answers: the look left behind ends, and the held song takes its tags.
    gate.Open();
    EXPECT_TRUE(WaitFor([] { return !LookLeftUnanswered(); }));
    const TqarSimplePlayItem* heldItem = nullptr;
    for (int i = 0; i < (**w).Playlist()->Count(); ++i)
      if ((**w).Playlist()->GetItem(i).FullPath() == share.held) heldItem = &(**w).Playlist()->GetItem(i);
    ASSERT_NE(heldItem, nullptr);
    EXPECT_TRUE(WaitFor([&] { return heldItem->Duration == TShare::kHeldMs / 1000.0; }))
        << "the held song's tags never came";
  }
}

}  // namespace
}  // namespace zel::test
