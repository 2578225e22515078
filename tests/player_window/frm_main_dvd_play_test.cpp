// The main window plays the titles of DVD-Video discs authored by dvdauthor (scripts/make-fixtures
// dvd-titles), as folders and as images, through the real engine and the DVD demultiplexer: a
// double-click starts the main title from ffmpeg's first picture of its first VOB, with its
// caption and seek bar; a title of several cells plays across them to its end, the titles
// follow in tree order, and after the last the player stops with the side bar rolled in.

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "bluray/dscr_base_playlist_wrapper.h"
#include "disc_test_support.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"
#include "dvd/v2_dvd_discriminator.h"
#include "dvd/vsc_dvd_vtst.h"
#include "player/discs/disc_tree_walk.h"
#include "player/desktop/mpris_service.h"
#include "player/settings/qar_settings.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainDvdPlay : public TRealEngineSuite {
 protected:
  void SetUp() override {
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
  static const TVscDvdVtst& Vtst(const TDiscTreeModel& m, const QModelIndex& node) {
    return *dynamic_cast<const TDscrDvdPlaylistWrapper&>(*m.Title(node)).Playlist();
  }
  TAllDialogs dialogs;  // the disc warning
};

TEST_F(FrmMainDvdPlay, TheMainTitlePlaysByADoubleClickFromFfmpegsFirstPictureWithItsCaptionAndSeekBar) {
  const std::string root = DvdTitleDiscs();
  // The feature opens on ffmpeg's moving test pattern: a picture from later on would differ.
  const std::vector<uint8_t> reference =
      FfmpegFirstPicture(root + "/pattern/VIDEO_TS/VTS_01_1.VOB", root + "/first_picture.yuv");
  ASSERT_FALSE(reference.empty());
  for (const std::string& source : {root + "/pattern/VIDEO_TS", root + "/pattern.iso"}) {
    SCOPED_TRACE(source);
    TThreadLog log;
    // The pictures keep the engine's clock, which moves only as the test moves it (below); the
    // sound's device would keep real time.
    const auto clock = std::make_shared<TManualPulseClock>();
    TPlayerWindow w(clock);
    w->PW().Setaudio_engine(AUDIO_ENGINE_NONE);
    const auto first_picture = CatchFirstPicture(*w.w);
    ASSERT_TRUE(LoadSource(w, source));
    TDiscTreeModel& m = *w->DiscModel();
    const QModelIndex main = FirstPlayableTitleInTree(m);
    ASSERT_TRUE(main.isValid());
    ASSERT_EQ(Vtst(m, main).BigIndex, 1);
    ASSERT_EQ(Vtst(m, main).Cells.Count(), 5) << "the pattern's two chapters and the film's three";

    ASSERT_TRUE(DoubleClickNode(w, main));
    ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(w->TitleNodeLogName(main)), LK_INFO); })) << log.Dump();
    EXPECT_EQ(w->CurrentNodePlayed(), main);
    EXPECT_EQ(w->windowTitle().toStdString(), "Zel Media Player: pattern - " + NodeText(main).toStdString());
    EXPECT_NEAR(w->tbVpSeek()->Max(), m.Title(main)->GetDurationInSeconds(), 1.0);
    EXPECT_NEAR(w->tbVpSeek()->Max(), 64, 1.0);
    EXPECT_TRUE(main.data(Qt::FontRole).value<QFont>().bold());

    // The first picture shown is the title's first, as ffmpeg decodes the VOB; one frame in,
    // as the demultiplexer moves the title's pictures on by a frame.
    ASSERT_TRUE(WaitForFirstPicture(*first_picture, *clock));
    ExpectFfmpegsFirstPicture(*first_picture, reference, 0.04,
                              fs::path(source).extension() == ".iso" ? "DVD image" : "DVD folder");
  }
}

TEST_F(FrmMainDvdPlay, ATitleOfSeveralCellsPlaysAcrossThemAndTheTitlesFollowToTheDiscsEnd) {
  TThreadLog log;
  TWindow w;
  // The desktop's feed without a desktop: the state the window hands it is kept all the same.
  w->StartMpris(QString::fromStdString("unix:path=" + std::string(std::getenv("ZEL_TEST_ROOT")) + "/no-bus"));
  ASSERT_NE(w->Mpris(), nullptr);
  ASSERT_TRUE(LoadSource(w, DvdTitleDiscs() + "/film/VIDEO_TS"));
  TDiscTreeModel& m = *w->DiscModel();
  const std::vector<QModelIndex> titles = TitlesInTreeOrder(m);
  ASSERT_EQ(titles.size(), 2u) << "the feature and the bonus (the short title is set aside)";
  EXPECT_EQ(NodeText(titles[0]).toStdString() + ", " + NodeText(titles[1]).toStdString(),
            "Main feature, Bonus 1");
  ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
  ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(w->TitleNodeLogName(titles[0])), LK_INFO); }))
      << log.Dump();
  // The sound is described as its stream holds it: AC-3 in one channel at 48 kHz (the count
  // as declared, or the decoder's layout once it has decoded).
  const std::regex sound("Stream #\\d+ - ac3 main audio, 48 kHz, (1 Ch\\.|Mono)[, ].*");
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard g(log.lock);
    for (const auto& line : log.lines)
      if (std::regex_match(line.second, sound)) return true;
    return false;
  })) << log.Dump();

  // Across the feature's first cell boundary at 20 s: the clock runs on into the second cell.
  ASSERT_TRUE(
      WaitFor([&] { return w->PlayerStatus() == psPlaying && !w->TimerPlayBackError()->isActive(); }));
  w->SeekTo(18.5);
  ASSERT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > 21; })) << w->PW().PlayPosition();
  EXPECT_LT(w->PW().PlayPosition(), 25);
  EXPECT_EQ(w->CurrentNodePlayed(), titles[0]);

  // Each title from two seconds before its end: it ends, and the next in tree order follows.
  for (size_t i = 0; i < titles.size(); ++i) {
    const QModelIndex& t = titles[i];
    SCOPED_TRACE(NodeText(t).toStdString());
    ASSERT_TRUE(WaitFor([&] { return w->CurrentNodePlayed() == t && w->PlayerStatus() == psPlaying; }));
    ASSERT_TRUE(WaitFor([&] { return !w->TimerPlayBackError()->isActive(); }));
    // Next and previous, on the buttons and to the desktop, follow the disc's walk.
    const bool last = i + 1 == titles.size();
    // (The window hands the feed its state each time its loop goes idle; the test's waits
    // never let it block, so the update runs here.)
    EXPECT_TRUE(WaitFor([&] {
      w->UpdateActions();
      const TMprisState& s = w->Mpris()->State();
      return s.CanGoNext == !last && s.CanGoPrevious == (i > 0) && s.Status == TMprisState::Playing &&
             s.Title == NodeText(t);
    }));
    EXPECT_EQ(w->actToolBarNext()->isEnabled(), !last);
    EXPECT_EQ(w->actToolBarPrevious()->isEnabled(), i > 0);
    if (!last) {
      EXPECT_TRUE(w->actToolBarNext()->toolTip().contains("Next title: " + NodeText(titles[i + 1])))
          << w->actToolBarNext()->toolTip().toStdString();
    }
    if (i > 0) {
      EXPECT_TRUE(w->actToolBarPrevious()->toolTip().contains("Previous title: " + NodeText(titles[i - 1])))
          << w->actToolBarPrevious()->toolTip().toStdString();
    }
    const double duration = m.Title(t)->GetDurationInSeconds();
    EXPECT_NEAR(w->tbVpSeek()->Max(), duration, 1.0);
    w->SeekTo(float(duration - 2));
    if (i + 1 < titles.size()) {
      ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(w->TitleNodeLogName(titles[i + 1])), LK_INFO); }))
          << log.Dump();
    }
  }
  // After the last: stopped, nothing failed, the side bar rolled in.
  ASSERT_TRUE(WaitFor([&] { return !w->MainMultiMediaFile() && w->PlayerStatus() == psStopped; }));
  EXPECT_TRUE(WaitFor([&] { return !w->IsRolled() && w->PanelLeft()->isVisible(); }));
  EXPECT_FALSE(w->actToolBarNext()->isEnabled());
  EXPECT_TRUE(WaitFor([&] {
    w->UpdateActions();
    return w->Mpris()->State().Status == TMprisState::Stopped && !w->Mpris()->State().CanGoNext;
  }));
  for (const QModelIndex& t : titles) EXPECT_FALSE(m.Title(t)->Corrupted) << NodeText(t).toStdString();
}

}  // namespace
}  // namespace zel::test
