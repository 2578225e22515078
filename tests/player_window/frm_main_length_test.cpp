// The length the user sees of recordings whose clock jumps, where the container claims hours for
// six seconds of media: the seek bar, its text and the playlist's Length from the first seconds
// of play, a click in the middle of the bar landing in the middle of the media, the length kept
// with the item for a replay; and the log's line of a stream's start for the item that starts.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "player/playlist/playlist_tree_model.h"
#include "player_window.h"
#include "support/fixture_clips.h"
#include "support/jump_clips.h"
#include "support/state_wait.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainLength : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
};

std::string LengthLabel(TPlayerWindow& w) {
  const auto* label = w->findChild<QLabel*>("lblPlayDuration");
  return label ? label->text().toStdString() : std::string("(no label)");
}

std::string LengthColumn(TPlayerWindow& w, int row) {
  const QAbstractItemModel* model = w->vtV2SorterResult()->model();
  return model->index(row, TPlaylistTreeModel::colLength).data().toString().toStdString();
}

int PlayingLines(TLockedLog& log, const std::string& path) {
  return log.Count("Playing file: '" + path + "'", LK_INFO);
}

TEST_F(FrmMainLength, ARecordingWhoseClockJumpsShowsItsTrueLengthFromTheFirstSecondsAndSeeksOnIt) {
  const auto clips = MakeJumpClips(RunFolder("jump"));
  ASSERT_EQ(clips.size(), 2u) << "ffmpeg could not make the clips";
  for (const TJumpClip& clip : clips) {
    SCOPED_TRACE(clip.name);
    TLockedLog log;
    TPlayerWindow w;
    w.Play({clip.path});
    ASSERT_TRUE(WaitFor([&] { return PlayingLines(log, clip.path) == 1; }));
    // While the first seconds play, not once the end has been read.
    ASSERT_TRUE(WaitFor([&] { return w->tbVpSeek()->Max() < 60 || w->PlayerStatus() != psPlaying; }))
        << w->tbVpSeek()->Max();
    ASSERT_EQ(w->PlayerStatus(), psPlaying);
    EXPECT_LT(w->PW().PlayPosition(), 3.0);
    EXPECT_NEAR(w->tbVpSeek()->Max(), clip.length, 0.02);
    EXPECT_EQ(LengthLabel(w), "0:00:06");
    EXPECT_EQ(LengthColumn(w, 0), TPlaylistTreeModel::DurationText(6).toStdString());
    EXPECT_NEAR(w->PW().PlayDuration(), clip.length, 0.02);

    // Paused, a click in the middle of the bar lands in the middle of the media.
    w->actSwitchPlayPauseStatus()->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
    TZelTrackBar* bar = w->tbVpSeek();
    const double middle = bar->Max() / 2;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->TimeToPosition(middle), bar->CenterLine()));
    ASSERT_TRUE(WaitFor([&] {
      return std::abs(w->PW().PlayPosition() - middle) < 0.5 && w->PW().SeekState() == ssArmed;
    })) << w->PW().PlayPosition();
    // And the media plays on from there, on its own time line.
    w->actSwitchPlayPauseStatus()->trigger();
    ASSERT_TRUE(
        WaitFor([&] { return w->PW().PlayPosition() > middle + 1 || w->PlayerStatus() != psPlaying; }));
    EXPECT_EQ(w->PlayerStatus(), psPlaying) << "ended after the seek";
    EXPECT_LT(w->PW().PlayPosition(), clip.length);

    // The item keeps the length; played again, the bar has it from the start.
    ASSERT_TRUE(WaitFor([&] { return !w->MainMultiMediaFile() && w->PlayerStatus() == psStopped; }));
    EXPECT_EQ(w.Item(0).Duration, 6);
    EXPECT_EQ(LengthColumn(w, 0), TPlaylistTreeModel::DurationText(6).toStdString());
    w->PlayFileNode(w.Node(0));
    ASSERT_TRUE(WaitFor([&] { return PlayingLines(log, clip.path) == 2; }));
    EXPECT_NEAR(w->tbVpSeek()->Max(), clip.length, 0.02);
    EXPECT_EQ(LengthLabel(w), "0:00:06");
    EXPECT_EQ(w.Item(0).Duration, 6);
  }
}

// The next item's streams start where it starts, not where the item before it stood.
TEST_F(FrmMainLength, TheLogGivesTheStartOfTheItemThatStartsForItsStreams) {
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  const std::string film = PlayerClips().Path("long.mkv"), a = PlayerClips().Path("a.mkv");
  TLockedLog log;
  TPlayerWindow w;
  w.Play({film, a});
  ASSERT_TRUE(WaitFor([&] { return PlayingLines(log, film) == 1 && w->PW().PlayPosition() > 2; }));
  const auto streamLines = [&] {
    std::lock_guard g(log.lock);
    std::vector<std::string> lines;
    bool after = false;  // the first item's start
    for (const auto& [kind, text] : log.lines) {
      after |= text == "Playing file: '" + film + "'";
      if (after && kind == LK_INFO && text.rfind("Stream ", 0) == 0) lines.push_back(text);
    }
    return lines;
  };
  ASSERT_TRUE(streamLines().empty());
  w->PlayFileNode(w.Node(1));
  ASSERT_TRUE(WaitFor([&] { return PlayingLines(log, a) == 1; }));
  const std::vector<std::string> lines = streamLines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(" started at 0:00:00")) << line;
}

}  // namespace
}  // namespace zel::test
