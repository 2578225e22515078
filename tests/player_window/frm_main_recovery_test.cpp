// The lyrics of an MP3 shown while it plays, the quick settings that a stop hides first, and
// the window's way back after an exception: secondary windows gone, the item that raised
// while starting marked and the playlist kept, shuffle off after a random-order failure.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "fades_test_support.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/quick_settings_panel.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/tags/id3v2_tag.h"
#include "player/windows/frm_lyrics.h"
#include "player/windows/frm_wait.h"
#include "player_window.h"
#include "widgets/zel_panel.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// An eight-second tone as MP3 with an unsynchronised lyrics frame written by id3v2.
std::string SongWithLyrics(const fs::path& dir) {
  const std::string song = (dir / "song.mp3").string();
  int status = 0;
  std::string out = RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=8 "
      "-c:a libmp3lame " +
          Quote(song) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // Description "words", three lines, English.
  out = RunCommand(
      "id3v2 -2 --USLT \"$(printf 'words:Over the hills\\nand far away\\nthe tune goes on:eng')\" " +
          Quote(song) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << "id3v2 must be installed: " << out;
  return song;
}

TEST(FrmMainRecovery, AnMp3WithLyricsShowsThemWhileItPlaysAndTheStopHidesThem) {
  PrepareRealPlaying();
  RegisterId3TagClasses();  // as the start-up sequence does
  FreshStore();
  const fs::path dir = TempDir("frm_main_lyrics");
  const std::string song = SongWithLyrics(dir);
  TPlayerWindow w;
  w.Play({song});
  // The tags are read off the window's thread, and come while the song plays or before.
  ASSERT_TRUE(WaitFor([&] { return w.Item(0).Lyrics.size() == 3u; }))
      << "the lyrics were not read from the tags";
  ASSERT_TRUE(WaitFor([&] { return w->LyricsWindowIfAny() && w->LyricsWindowIfAny()->isVisible(); }))
      << "no lyrics window while the song plays";
  TfrmLyrics& lyrics = *w->LyricsWindowIfAny();
  EXPECT_EQ(lyrics.Lines(), (std::vector<std::string>{"Over the hills", "and far away", "the tune goes on"}));
  EXPECT_EQ(w->MediaKind(), mkAudio);
  // Over the video area as it is once the side bar has rolled in for the song, never over
  // the side bar.
  ASSERT_TRUE(WaitFor([&] { return !w->IsRolling(); }));
  QApplication::processEvents();
  const QRect video(w->VideoWidget()->mapToGlobal(QPoint(0, 0)), w->VideoWidget()->size());
  EXPECT_TRUE(video.adjusted(-4, -w->PanelD3DTop()->height() - 4, 4, 4).contains(lyrics.frameGeometry()))
      << "video " << video.x() << "," << video.y() << " " << video.width() << "x" << video.height();
  if (w->PanelLeft()->isVisible()) {
    const QRect bar(w->PanelLeft()->mapToGlobal(QPoint(0, 0)), w->PanelLeft()->size());
    EXPECT_FALSE(bar.intersects(lyrics.frameGeometry()));
  }

  w->StopPreview(STOP_STOPPED);
  EXPECT_FALSE(lyrics.isVisible());
  EXPECT_TRUE(lyrics.Lines().empty());
}

TEST(FrmMainRecovery, AStopHidesTheQuickSettingsFirst) {
  FreshStore();
  TFadesWindow w;
  w->actShowEqualizerFormExecute();
  ASSERT_TRUE(w->IsImageEqualizerPanelShown());
  w->StopPreview(STOP_STOPPED);
  EXPECT_FALSE(w->IsImageEqualizerPanelShown());
  EXPECT_TRUE(WaitFor([&] { return !w->pnlQuickSettings()->isVisible(); }));
}

TEST(FrmMainRecovery, AnExceptionWhileStartingMarksTheItemAndKeepsThePlaylist) {
  FreshStore();
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  TFadesWindow w(std::move(start));
  const TMediaNames names("recovery_launch");
  ASSERT_TRUE(w->LoadPlaylist({names.Make("a.mkv"), names.Make("b.mkv"), names.Make("c.mkv")}));
  const QModelIndex second = w->PlaylistModel()->RootNode(1);
  w->SetCurrentNodePlayed(second);
  w->ShowWaitWindow();
  w->SetIsWorking(true);

  w->RecordBreadcrumb(hsLaunchMethods, "PlayFileNode");
  w->AppEvtException("TfrmMain", std::runtime_error("the decoder fell over"));
  ASSERT_NE(w->Playlist(), nullptr);
  EXPECT_EQ(w->Playlist()->Count(), 3);
  EXPECT_TRUE(w->Playlist()->GetItem(1).Corrupted);
  EXPECT_EQ(w->Playlist()->GetItem(1).Duration, -13.0);
  EXPECT_FALSE(w->Playlist()->GetItem(0).Corrupted);
  EXPECT_EQ(w->GetPlayerMode(), vkPlaylist);
  // The window is usable again: the wait window gone, the main one enabled; a load that ran
  // meanwhile runs on until its own end.
  EXPECT_TRUE(w->IsWorking());
  w->SetIsWorking(false);
  EXPECT_FALSE(w->SecondaryFormVisible());
  EXPECT_TRUE(w->isEnabled());
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<TfrmWaitWhileLoading*>(top) && top->isVisible());

  // Without a playing item the failed start empties the playlist as before.
  w->SetCurrentNodePlayed({});
  w->RecordBreadcrumb(hsLaunchMethods, "PlayFileNode");
  w->AppEvtException("TfrmMain", std::runtime_error("again"));
  EXPECT_EQ(w->Playlist(), nullptr);
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
}

TEST(FrmMainRecovery, AnExceptionInTheRandomOrderSwitchesShuffleOff) {
  FreshStore();
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  TFadesWindow w(std::move(start));
  const TMediaNames names("recovery_random");
  ASSERT_TRUE(w->LoadPlaylist({names.Make("a.mkv"), names.Make("b.mkv")}));
  w->SetShuffleMode(true);
  ASSERT_TRUE(w->ShuffleMode());
  w->RecordBreadcrumb(hsRandom, "FillRandomList");
  w->AppEvtException("TfrmMain", std::runtime_error("bad order"));
  EXPECT_FALSE(w->ShuffleMode());
  EXPECT_EQ(w->RandomList().Count(), 0);
  EXPECT_EQ(w->Playlist()->Count(), 2);
}

}  // namespace
}  // namespace zel::test
