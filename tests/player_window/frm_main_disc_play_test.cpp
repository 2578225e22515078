// The main window plays the titles of discs written by our writers over a one-second ffmpeg
// clip, as a folder and as a genisoimage UDF image: a double-click or the main button starts a
// title with its caption, key and seek bar; the titles follow in tree order to the disc's end;
// a title whose clip went missing after the load is reported, drawn red and passed over; the
// delete action asks before the disc goes; play from the beginning forgets a resume point; a
// title stopped halfway resumes after a restart.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/disc_table_maker.h"
#include "support/ffmpeg_test_support.h"
#include "bluray/dscr_base_playlist_wrapper.h"
#include "bluray/hd_structure_demuxer.h"
#include "bluray/v2_hd_discriminator.h"
#include "disc_test_support.h"
#include "engine/base_zel_preview_window.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/discs/disc_tree_model.h"
#include "player/discs/disc_tree_walk.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/settings/qar_settings.h"
#include "player/playlist/title_tree_walk.h"
#include "widgets/zel_dialogs_body.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
constexpr double kMin = 60;

class FrmMainDiscPlay : public TRealEngineSuite {
 protected:
  void SetUp() override {
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
    root = fs::path(std::getenv("ZEL_TEST_ROOT")) / "disc_play";
    fs::create_directories(root);
    if (!fs::exists(root / "clip.ts")) {
      ASSERT_TRUE(MakeClip(root / "clip.ts", 1)) << "ffmpeg must be installed";
    }
    clip = ProbeClip(root / "clip.ts", "00001", "eng");
  }
  // A film with bonuses: a feature, two bonuses, and a title of three clips.
  std::string Folder(const std::string& as) {
    const fs::path folder = root / as;
    fs::remove_all(folder);
    WriteTableDisc(folder, clip,
                   {{0, {{1, 100 * kMin}}},
                    {1, {{2, 2 * kMin}}},
                    {2, {{3, 20 * kMin}}},
                    {3, {{4, 40}, {5, 40}, {6, 40}}, false}},
                   false);
    return folder.string();
  }

  fs::path root;
  TClipFacts clip;
};

TEST_F(FrmMainDiscPlay, TitlesStartWithTheirCaptionAndSeekBarAndFollowEachOtherToTheDiscsEnd) {
  const std::string folder = Folder("film");
  for (const std::string& source : {folder, UdfImage(folder)}) {
    SCOPED_TRACE(source);
    TThreadLog log;
    TMainWindowStart start;
    start.VolumeLabel = [](const std::string&) { return std::string("FILM_DISC"); };
    TWindow w(std::move(start));
    ASSERT_TRUE(LoadSource(w, source));
    TDiscTreeModel& m = *w->DiscModel();
    const std::vector<QModelIndex> titles = TitlesInTreeOrder(m);
    ASSERT_GE(titles.size(), 3u);
    const QModelIndex first = titles.front();
    const TDscrBasePlaylistWrapper* feature = m.Title(first);
    const std::string key = w->TitleNodeKey(first);
    ASSERT_EQ(key.rfind("FILM_DISC, ", 0), 0u) << key;

    if (source == folder) {
      // The main title by a double-click on its line, the side bar shown.
      ASSERT_TRUE(DoubleClickNode(w, first));
    } else {
      // The main button while stopped and nothing focused: the first title.
      w->vtV2SorterResult()->setCurrentIndex({});
      ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
    }
    ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(key), LK_INFO); }));
    EXPECT_EQ(w->CurrentTitle(), key);
    EXPECT_EQ(w->CurrentNodePlayed(), first);
    EXPECT_EQ(w->windowTitle().toStdString(),
              "Zel Media Player: " + w->V2Sorter()->name() + " - " + first.data().toString().toStdString());
    // The bar spans the title: its playlist's claim until the walk through its clip finds the
    // true length, which here is the one-second clip the claim of 100 minutes was written over.
    // Which of the two the bar shows when the title starts depends on which came first.
    {
      const double max = w->tbVpSeek()->Max();
      const double clipLength = double(clip.endPts - clip.firstPts) / 90000;
      EXPECT_TRUE(std::abs(max - feature->GetDurationInSeconds()) < 1.0 || std::abs(max - clipLength) < 0.1)
          << max << " s, neither the title's " << feature->GetDurationInSeconds() << " s nor its clip's "
          << clipLength << " s";
    }
    EXPECT_TRUE(first.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(first.data(Qt::DecorationRole).isNull());
    // The clip's H.264 names its pixel format only in its pictures: the video entry and the
    // stream's log line name it as ffprobe does, though the menus came before any picture.
    const QList<QAction*> video = w->mainPopUpMenu()->findChild<QMenu*>("mnVideostream")->actions();
    ASSERT_EQ(video.size(), 2);
    const std::string entry = video[1]->text().toStdString();
    EXPECT_EQ(entry.rfind("#0 - h264 video, ", 0), 0u) << entry;
    EXPECT_NE(entry.find(", YUV420P"), std::string::npos) << entry;
    EXPECT_TRUE(log.Has("Stream " + entry + " started at 0:00:00", LK_INFO)) << log.Dump();

    // Each title to its end, then the next in tree order; the last stops the player. The walk
    // is the window's, whatever the disc is read from: the folder shows it, the image would
    // only play the same titles again.
    if (source != folder) continue;
    for (size_t i = 1; i < titles.size(); ++i) {
      const std::string next = w->TitleNodeKey(titles[i]);
      ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(next), LK_INFO); })) << next;
    }
    ASSERT_TRUE(WaitFor([&] { return !w->MainMultiMediaFile() && w->PlayerStatus() == psStopped; }));
    EXPECT_TRUE(WaitFor([&] { return !w->IsRolled() && w->PanelLeft()->isVisible(); }))
        << "the side bar rolls in";
    EXPECT_FALSE(w->actToolBarNext()->isEnabled());
    for (const QModelIndex& t : titles) EXPECT_FALSE(m.Title(t)->Corrupted);
  }
}

TEST_F(FrmMainDiscPlay, TheFirstPictureShownIsFfmpegsFirstOfTheFeaturesClip) {
  const std::string folder = Folder("first");
  const std::vector<uint8_t> reference =
      FfmpegFirstPicture(folder + "/BDMV/STREAM/00001.m2ts", (root / "first_picture.yuv").string());
  ASSERT_FALSE(reference.empty());
  for (const std::string& source : {folder, UdfImage(folder)}) {
    SCOPED_TRACE(source);
    // The pictures keep the engine's clock, which moves only as the test moves it; no sound
    // device plays (one would keep real time and leave the pictures behind as late).
    const auto clock = std::make_shared<TManualPulseClock>();
    TPlayerWindow w(clock);
    w->PW().Setaudio_engine(AUDIO_ENGINE_NONE);
    const auto first_picture = CatchFirstPicture(*w.w);
    ASSERT_TRUE(LoadSource(w, source));
    ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
    ASSERT_TRUE(WaitForFirstPicture(*first_picture, *clock));
    ExpectFfmpegsFirstPicture(*first_picture, reference, 0,
                              source == folder ? "Blu-ray folder" : "Blu-ray image");
  }
}

TEST_F(FrmMainDiscPlay, ATitleWhoseClipWentMissingIsReportedDrawnRedAndPassedOver) {
  const std::string folder = Folder("damaged");
  TThreadLog log;
  TMainWindowStart start;
  start.VolumeLabel = [](const std::string&) { return std::string(); };
  TWindow w(std::move(start));
  ASSERT_TRUE(LoadSource(w, folder));
  TDiscTreeModel& m = *w->DiscModel();
  const std::vector<QModelIndex> titles = TitlesInTreeOrder(m);
  ASSERT_GE(titles.size(), 2u);
  // The feature's one clip goes after the load.
  fs::remove(fs::path(folder) / "BDMV" / "STREAM" / "00001.m2ts");
  // No label: the log names the playlist file alone.
  const std::string shown = w->TitleNodeLogName(titles[0]);
  EXPECT_EQ(shown, w->TitleNodeKey(titles[0]).substr(2));
  EXPECT_EQ(shown.front(), '/');
  w->vtV2SorterResult()->setCurrentIndex(titles[0]);
  w->PlayFocusedNode();
  ASSERT_TRUE(WaitFor([&] { return log.Has("Unknown error while playing title: " + shown, LK_ERROR); }));
  EXPECT_TRUE(m.Title(titles[0])->Corrupted);
  EXPECT_EQ(titles[0].data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return log.Has(PlayingLine(w->TitleNodeLogName(titles[1])), LK_INFO); }));
}

TEST_F(FrmMainDiscPlay, TheMainButtonPlaysTheFocusedTitleAndPlayFromTheBeginningForgetsItsResumePoint) {
  const std::string folder = Folder("actions");
  TThreadLog log;
  TMainWindowStart start;
  start.VolumeLabel = [](const std::string&) { return std::string("L"); };
  TWindow w(std::move(start));
  ASSERT_TRUE(LoadSource(w, folder));
  TDiscTreeModel& m = *w->DiscModel();
  const std::vector<QModelIndex> titles = TitlesInTreeOrder(m);
  ASSERT_GE(titles.size(), 3u);

  w->vtV2SorterResult()->setCurrentIndex(titles[1]);
  ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
  EXPECT_EQ(w->CurrentNodePlayed(), titles[1]);
  ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(w->TitleNodeLogName(titles[1])), LK_INFO); }))
      << log.Dump();

  const std::string other = w->TitleNodeKey(titles[2]);
  w->ResumeList().Add(other, 70);
  w->ResumeList().Add("kept", 70);
  w->vtV2SorterResult()->setCurrentIndex(titles[2]);
  w->ActPopUpPlayFromTheBeginningExecute();
  EXPECT_EQ(w->ResumeList().GetItemByFileName(other), nullptr);
  EXPECT_NE(w->ResumeList().GetItemByFileName("kept"), nullptr);
  EXPECT_EQ(w->CurrentNodePlayed(), titles[2]);
  // On the title that plays: back to 0, the media kept.
  const IMultimediaFilePtr media = w->MainMultiMediaFile();
  w->ActPopUpPlayFromTheBeginningExecute();
  EXPECT_EQ(w->MainMultiMediaFile(), media);
}

// A main title in two versions: two playlists of one length on clips of their own, or the same
// playlist once more with a second angle in its play items. The tree labels one version the
// default; Space with nothing focused starts that one, whichever the disc lists first.
TEST_F(FrmMainDiscPlay, SpaceStartsTheVersionTheTreeLabelsTheDefault) {
  const struct {
    const char* name;
    std::vector<TPlaylistSpec> playlists;
  } discs[] = {
      {"versions", {{0, {{1, 100 * kMin}}}, {1, {{2, 100 * kMin}}}}},
      {"second_angle",
       {{800, {{1, 50 * kMin}, {2, 50 * kMin, 5}}}, {801, {{1, 50 * kMin}, {2, 50 * kMin, 5, {3}}}}}},
  };
  for (const auto& disc : discs) {
    SCOPED_TRACE(disc.name);
    const fs::path folder = root / disc.name;
    fs::remove_all(folder);
    WriteTableDisc(folder, clip, disc.playlists, false);
    TThreadLog log;
    TWindow w;
    ASSERT_TRUE(LoadSource(w, folder.string()));
    TDiscTreeModel& m = *w->DiscModel();
    std::vector<QModelIndex> titles;
    PlayableTitles(m, {}, titles);
    std::string shown;
    QModelIndex labelled;
    for (const QModelIndex& t : titles) {
      shown += NodeText(t).toStdString() + "\n";
      if (NodeText(t).contains("(default)")) {
        EXPECT_FALSE(labelled.isValid()) << "two defaults:\n" << shown;
        labelled = t;
      }
    }
    ASSERT_EQ(titles.size(), 2u) << shown;
    ASSERT_TRUE(labelled.isValid()) << shown;

    // Space on the picture with nothing focused in the tree.
    w->vtV2SorterResult()->setCurrentIndex({});
    w->UpdateActions();
    ASSERT_TRUE(w->actMainButtonClick()->isEnabled());
    QWidget* video = w->VideoWidget();
    video->setFocusPolicy(Qt::StrongFocus);
    QApplication::setActiveWindow(w.w.get());
    video->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == video; }));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(video, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(video, &release);
    ASSERT_TRUE(WaitFor([&] { return w->CurrentNodePlayed().isValid(); })) << "Space started nothing";
    const std::string played = w->TitleNodeLogName(w->CurrentNodePlayed());
    ASSERT_TRUE(WaitFor([&] { return log.Has(PlayingLine(played), LK_INFO); })) << log.Dump();
    EXPECT_EQ(NodeText(w->CurrentNodePlayed()).toStdString(), NodeText(labelled).toStdString())
        << "the tree shows\n"
        << shown;
    EXPECT_EQ(played, w->TitleNodeLogName(labelled));
  }
}

TEST_F(FrmMainDiscPlay, DeleteAsksFirstAndTheMenuEntryNamesTheMenu) {
  const std::string folder = Folder("delete");
  TWindow w;
  ASSERT_TRUE(LoadSource(w, folder));
  w->UpdateActions();
  EXPECT_EQ(w->actShowSidePanel()->text().toStdString(), "Show menu (Ctrl-L)");
  {
    TDialogAnswer cancel = TDialogAnswer::Press(TMsgDlgBtn::mbCancel);
    EXPECT_FALSE(w->DeleteDiscStructure());
    EXPECT_EQ(cancel.Shown, 1);
  }
  EXPECT_EQ(w->GetPlayerMode(), vkHdStructure);
  EXPECT_GT(w->DiscModel()->rowCount(), 0);
  {
    TDialogAnswer ok = TDialogAnswer::Press(TMsgDlgBtn::mbOK);
    EXPECT_TRUE(w->DeleteDiscStructure());
    EXPECT_EQ(ok.Shown, 1);
  }
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
  EXPECT_EQ(w->DiscModel()->rowCount(), 0);
  w->UpdateActions();
  EXPECT_EQ(w->actShowSidePanel()->text().toStdString(), "Show playlist (Ctrl-L)");
  EXPECT_FALSE(w->DeleteDiscStructure()) << "nothing to delete";
}

TEST_F(FrmMainDiscPlay, ATitleStoppedHalfwayResumesFourSecondsEarlierAfterARestart) {
  const fs::path long_clip = root / "long.ts";
  if (!fs::exists(long_clip)) {
    ASSERT_TRUE(MakeClip(long_clip, 140));
  }
  const fs::path folder = root / "resume";
  fs::remove_all(folder);
  WriteTableDisc(folder, ProbeClip(long_clip, "00001", "eng"), {{0, {{1, 140}}}}, false);
  std::string key;
  {
    TWindow w;
    ASSERT_TRUE(LoadSource(w, folder.string()));
    ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
    key = w->CurrentTitle();
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(
        WaitFor([&] { return w->PlayerStatus() == psPlaying && !w->TimerPlayBackError()->isActive(); }));
    EXPECT_NEAR(w->tbVpSeek()->Max(), 140, 1.0);
    w->SeekTo(70);
    ASSERT_TRUE(WaitFor([&] { return SeekLandedAt(*w.w, 70); }));
    w->StopPreview(STOP_STOPPED);
    const TAutoResumeData* point = w->ResumeList().GetItemByFileName(key);
    ASSERT_NE(point, nullptr);
    EXPECT_NEAR(point->Position, 66, 1.0);
  }  // the window's end stores the list
  TWindow w;
  ASSERT_TRUE(LoadSource(w, folder.string()));
  ASSERT_NE(w->ResumeList().GetItemByFileName(key), nullptr);
  ASSERT_TRUE(w->PlayFocusedOrFirstTitle());
  EXPECT_EQ(w->CurrentTitle(), key);
  EXPECT_TRUE(WaitFor([&] { return std::abs(w->PW().PlayPosition() - 66) < 1.5 && !w->PW().Paused(); }));
}

}  // namespace
}  // namespace zel::test
