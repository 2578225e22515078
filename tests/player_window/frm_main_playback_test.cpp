// The main window plays real clips made by ffmpeg: the start, the seek bar and the end; files
// that cannot be played; the watchdog and the stall rule with the engine's manual clock; resume
// points across two windows; the end actions against python3-dbusmock's logind; the OpenGL
// engine refusing a stream when no context can be made.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAbstractItemModel>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "engine/base_zel_preview_window.h"
#include "engine/qt/opengl_preview_engine.h"
#include "frm_main_test_access.h"
#include "player/desktop/power_manager.h"
#include "player/desktop/system_power.h"
#include "player/main_window/central_button.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/stream_menus.h"
#include "player/playlist/load_state.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player/tags/id3v2_tag.h"
#include "player_window.h"
#include "subtitles/type_setting_list.h"
#include "support/desktop_controls.h"
#include "support/ffmpeg_test_support.h"
#include "support/fixture_clips.h"
#include "support/private_buses.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Error lines of a file that could not be opened, with the reason given after the name.
int ReasonedErrors(TLockedLog& log, const std::string& file, const std::string& reason = "") {
  std::lock_guard g(log.lock);
  const std::string head = "Error while playing file: " + file + " - ";
  int n = 0;
  for (const auto& [kind, text] : log.lines)
    n += kind == LK_ERROR && text.rfind(head, 0) == 0 && text.size() > head.size() &&
         text.find(reason, head.size()) != std::string::npos;
  return n;
}

class FrmMainPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    ASSERT_TRUE(fs::exists(PlayerClips().Path("long.mkv"))) << PlayerClips().Log();
    FreshStore();
    fs::remove(AutoResumeFileName(Stored()->AppDataPath()));
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
};

TEST_F(FrmMainPlayback, AClipPlaysMovesTheSeekBarAndEnds) {
  TLockedLog log;
  TPlayerWindow w;
  const std::string a = PlayerClips().Path("a.mkv");
  w.Play({a});
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + a + "'", LK_INFO); }));
  EXPECT_EQ(w->MediaKind(), mkVideo);
  EXPECT_EQ(w->windowTitle().toStdString(), "Zel Media Player: a.mkv");
  EXPECT_NEAR(w->tbVpSeek()->Max(), 2.0, 0.1);
  EXPECT_TRUE(w->IsSeekAllowed());
  EXPECT_EQ(w->btnPlay()->icon().name().toStdString(), "media-playback-pause-symbolic");  // the pause look
  EXPECT_TRUE(WaitFor([&] { return w->tbVpSeek()->Position() > 0.4; }));
  EXPECT_TRUE(WaitFor([&] { return !w->TimerPlayBackError()->isActive(); }));
  // To its end: the player stops, the seek bar empties and the item keeps its length.
  ASSERT_TRUE(WaitFor([&] { return !w->MainMultiMediaFile() && w->PlayerStatus() == psStopped; }));
  EXPECT_EQ(w->tbVpSeek()->Max(), 0);
  EXPECT_EQ(w.Item(0).Duration, 2);
  EXPECT_FALSE(w.Item(0).Corrupted);
  EXPECT_EQ(w->windowTitle().toStdString(), "Zel Media Player");
  EXPECT_EQ(w->btnPlay()->icon().name().toStdString(), "media-playback-start-symbolic");
  // A report the engine sent at the end and the window takes after the stop (as a slow machine
  // delivers it) leaves the bar empty.
  w->PWPlaying(2.04f, 2.04f);
  EXPECT_EQ(w->tbVpSeek()->Max(), 0);
  EXPECT_EQ(w->tbVpSeek()->Position(), 0);
  EXPECT_EQ(w->PlayerStatus(), psStopped);
}

// An M3U list naming its files as file:// URLs, blanks written %20, opened as the user opens a
// playlist: its items appear in order and the first plays.
TEST_F(FrmMainPlayback, AnM3UOfFileUrlsOpensAndPlaysItsFirstItem) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "url list" / "clips here";
  fs::create_directories(dir);
  const std::string one = (dir / "clip one.mkv").string(), two = (dir / "clip two.mkv").string();
  fs::copy_file(PlayerClips().Path("a.mkv"), one, fs::copy_options::overwrite_existing);
  fs::copy_file(PlayerClips().Path("b.mkv"), two, fs::copy_options::overwrite_existing);
  const std::string url = QUrl::fromLocalFile(QString::fromStdString(dir.string())).toEncoded().toStdString();
  ASSERT_NE(url.find("%20"), std::string::npos) << url;
  const std::string list = (dir.parent_path() / "urls.m3u").string();
  std::ofstream(list, std::ios::binary) << "#EXTM3U\r\n#EXTINF:2,First\r\n"
                                        << url << "/clip%20one.mkv\r\n"
                                        << url << "/clip%20two.mkv\r\n";
  TLockedLog log;
  TPlayerWindow w;
  ASSERT_TRUE(
      w->actLoadPlaylistExecute([&](QWidget*, const QString&) { return QString::fromStdString(list); }));
  ASSERT_TRUE(WaitFor([&] { return w->Playlist() && w->Playlist()->Count() == 2; }));
  EXPECT_EQ(w.Item(0).FullPath(), one);
  EXPECT_EQ(w.Item(1).FullPath(), two);
  EXPECT_EQ(w->vtV2SorterResult()->model()->rowCount(), 2);
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + one + "'", LK_INFO); }));
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
}

// The top label names what plays, and the player once nothing does: after a clip's end, and
// after files handed over by a second start, forced to play at once or not.
TEST_F(FrmMainPlayback, TheTopLabelNamesWhatPlaysAfterEndsAndHandOvers) {
  TLockedLog log;
  TPlayerWindow w;
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv"),
                    film = PlayerClips().Path("long.mkv");
  const auto label = [&] { return w->lblD3DInfo()->text().toStdString(); };
  // What plays, as the window's title names it; the player's name when nothing does.
  const auto playing = [&] {
    const std::string title = w->windowTitle().toStdString(), head = "Zel Media Player: ";
    return w->PlayerStatus() == psPlaying && title.rfind(head, 0) == 0 ? title.substr(head.size())
                                                                       : std::string("Zel Media Player");
  };
  const auto ended = [&] { return w->PlayerStatus() == psStopped && !w->MainMultiMediaFile(); };
  w.Play({a});
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + a + "'", LK_INFO); }));
  EXPECT_TRUE(WaitFor([&] { return label() == "a.mkv"; })) << label();
  ASSERT_TRUE(WaitFor(ended));
  EXPECT_TRUE(WaitFor([&] { return label() == "Zel Media Player"; })) << label();

  w->ReceiveForwardedLine({"-forceplay", b});
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + b + "'", LK_INFO); }));
  EXPECT_TRUE(WaitFor([&] { return label() == "b.mkv"; })) << label();
  ASSERT_TRUE(WaitFor(ended));

  w->ReceiveForwardedLine({film});
  ASSERT_TRUE(WaitFor([&] { return w->Playlist() && w->Playlist()->Count() == 3; }));
  // Past the passing text of the added file, shown as the list took it: its time has run out.
  EXPECT_TRUE(WaitFor([&] { return !w->TimerHidePreviewInfo()->isActive(); }));
  EXPECT_TRUE(WaitFor([&] { return label() == playing(); })) << label() << " / " << playing();
}

// Two Right presses in quick succession seek two steps, though the engine takes no second
// request while it carries out the first.
TEST_F(FrmMainPlayback, TwoRightPressesInQuickSuccessionSeekTwoSteps) {
  TPlayerWindow w;
  w->Settings().SeekStep = 10;
  w.Play({PlayerClips().Path("long.mkv")});
  ASSERT_TRUE(
      WaitFor([&] { return w->PlayerStatus() == psPlaying && !w->TimerPlayBackError()->isActive(); }));
  // Paused, the position stays where a seek lands.
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().SeekState() == ssArmed; }));
  const double from = w->PW().PlayPosition();
  QWidget* video = w->VideoWidget();
  video->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(w.w.get());
  video->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == video; }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double start = w->PW().PlayPosition();
    QTest::keyClick(video, Qt::Key_Right);
    // The engine has taken the first: it no longer takes requests until it has landed.
    WaitFor([&] { return i == 0 || w->PW().SeekState() != ssRequested; });
    QTest::keyClick(video, Qt::Key_Right);
    ASSERT_TRUE(WaitFor([&] { return !w->SeekStepPending() && w->PW().SeekState() == ssArmed; }));
    EXPECT_NEAR(w->PW().PlayPosition(), start + 20, 1.5) << "from " << from;
  }
}

// Good items play again; items that all fail are tried once each and the player stops.
TEST_F(FrmMainPlayback, RepeatOneAndRepeatAllReplayGoodItemsAndTryFailingItemsOnce) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  const fs::path dir = RunFolder("all_bad");
  fs::create_directories(dir);
  const std::string one = (dir / "one.mkv").string(), two = (dir / "two.mkv").string();
  std::ofstream(one) << "not a film";
  std::ofstream(two) << "not a film either";
  const struct {
    ERepeatMode mode;
    std::vector<std::string> files;
    std::string again;  // played a second time; none: every file fails
  } cases[] = {{rmOne, {a}, a}, {rmAll, {a, b}, a}, {rmOne, {one}, ""}, {rmAll, {one, two}, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.mode)) + " " + c.files.front());
    TLockedLog log;
    TPlayerWindow w;
    w->SetRepeatMode(c.mode);
    w.Play(c.files);
    if (!c.again.empty()) {
      ASSERT_TRUE(WaitFor([&] { return log.Count("Playing file: '" + c.again + "'", LK_INFO) == 2; }));
      EXPECT_EQ(w->PlayerStatus(), psPlaying);
      EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
      continue;
    }
    // Every file has failed and the player stopped: none was tried again.
    EXPECT_TRUE(WaitFor([&] {
      return w->PlayerStatus() == psStopped &&
             std::all_of(c.files.begin(), c.files.end(),
                         [&](const std::string& f) { return ReasonedErrors(log, f) > 0; });
    }));
    for (const std::string& f : c.files) EXPECT_EQ(ReasonedErrors(log, f), 1);
    EXPECT_EQ(w->PlayerStatus(), psStopped);
  }
}

TEST_F(FrmMainPlayback, AnAudioFileShowsItsFoldersCoverOrTheDefaultPictureAndPlays) {
  TPlayerWindow w;
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "album";
  fs::create_directories(dir);
  fs::copy_file(PlayerClips().Path("tone.mka"), dir / "tone.mka", fs::copy_options::overwrite_existing);
  // A picture that cannot be read: the default picture shows and the item plays on.
  std::ofstream(dir / "cover.jpg") << "not a picture";
  TLockedLog log;
  w.Play({(dir / "tone.mka").string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  EXPECT_EQ(w->MediaKind(), mkAudio);
  EXPECT_TRUE(w->IsImageShown());
  EXPECT_GT(w->PW().logo().image().width(), 0);
  EXPECT_EQ(w->PW().video_engine(), VIDEO_ENGINE_NONE);
  // The picture fills the video area in place of a video: far from all black.
  ASSERT_TRUE(WaitFor([&] {
    const QImage shown = w->VideoWidget()->grab().toImage();
    int lit = 0;
    for (int y = 0; y < shown.height(); y += 4)
      for (int x = 0; x < shown.width(); x += 4) lit += qGray(shown.pixel(x, y)) > 40;
    return lit > shown.width() * shown.height() / 16 / 20;
  }));
  // Read off the window's thread: its failure comes when the reader gives up.
  EXPECT_TRUE(WaitFor([&] {
    return log.Has("Unable to load the cover picture " + (dir / "cover.jpg").string(), LK_WARNING);
  }));
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psStopped && !w->MainMultiMediaFile(); }));
  EXPECT_FALSE(w.Item(0).Corrupted);
  EXPECT_FALSE(w->IsImageShown());
}

// The share of the widget's pixels within a small distance of a colour.
double ShareOfColour(const QImage& shown, QRgb colour) {
  long near = 0, all = 0;
  for (int y = 0; y < shown.height(); y += 2)
    for (int x = 0; x < shown.width(); x += 2, ++all) {
      const QRgb p = shown.pixel(x, y);
      near += std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                  std::abs(qBlue(p) - qBlue(colour)) <
              24;
    }
  return all ? double(near) / all : 0;
}

// The folder's cover is read and decoded off the window's thread and shown once it comes; a file
// far past the bound of a picture (20 GB, sparse) is refused unread, and the default picture
// stays.
TEST_F(FrmMainPlayback, AFoldersCoverShowsOnceReadAndAHugeOneIsRefusedUnread) {
  const fs::path root = fs::path(std::getenv("ZEL_TEST_ROOT"));
  const QRgb green = qRgb(0x20, 0xC0, 0x40);
  for (const bool huge : {false, true}) {
    SCOPED_TRACE(huge ? "huge" : "a picture");
    const fs::path dir = root / (huge ? "huge_cover" : "green_cover");
    fs::create_directories(dir);
    fs::copy_file(PlayerClips().Path("tone.mka"), dir / "tone.mka", fs::copy_options::overwrite_existing);
    const fs::path cover = dir / "cover.jpg";
    if (huge) {
      std::ofstream(cover, std::ios::binary) << "\xFF\xD8\xFF\xE0";
      fs::resize_file(cover, uintmax_t(20) << 30);
    } else {
      QImage picture(96, 64, QImage::Format_RGB32);
      picture.fill(green);
      ASSERT_TRUE(picture.save(QString::fromStdString(cover.string()), "JPEG"));
    }
    TLockedLog log;
    TPlayerWindow w;
    w.Play({(dir / "tone.mka").string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    EXPECT_EQ(w->MediaKind(), mkAudio);
    if (huge) {
      EXPECT_TRUE(
          WaitFor([&] { return log.Has("Unable to load the cover picture " + cover.string(), LK_WARNING); }));
      EXPECT_LT(ShareOfColour(w->VideoWidget()->grab().toImage(), green), 0.05);
    } else {
      double share = 0;
      EXPECT_TRUE(WaitFor([&] {
        return (share = ShareOfColour(w->VideoWidget()->grab().toImage(), green)) > 0.3;
      })) << "the cover's colour covers "
          << share << " of the video area";
    }
    fs::remove(cover);
  }
}

// Its picture is a video stream of one frame, which makes no video of the song: the picture
// itself shows as the cover.
TEST_F(FrmMainPlayback, ASongWithAPictureInItsTagsIsAudioAndShowsThePicture) {
  RegisterId3TagClasses();  // as the start-up sequence does
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "tagged";
  fs::create_directories(dir);
  const std::string song = (dir / "song.mp3").string();
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=3 -f lavfi -i "
      "color=c=0x20C040:size=96x64:rate=1:duration=1 "
      "-frames:v 1 -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic -metadata:s:v "
      "comment=\"Cover (front)\" -id3v2_version 3 " +
          Quote(song) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  TPlayerWindow w;
  w.Play({song});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
  EXPECT_EQ(w->MediaKind(), mkAudio);
  EXPECT_TRUE(w->IsImageShown());
  EXPECT_EQ(w->PW().video_engine(), VIDEO_ENGINE_NONE);
  double share = 0;
  EXPECT_TRUE(WaitFor([&] {
    return (share = ShareOfColour(w->VideoWidget()->grab().toImage(), qRgb(0x20, 0xC0, 0x40))) > 0.3;
  })) << "the cover's colour covers "
      << share << " of the video area";
}

// Once a clip has played to its end, and once a file has failed, the video area shows the
// player's logo (its blue emblem), not a black area.
TEST_F(FrmMainPlayback, TheLogoShowsAfterTheEndAndAfterAFailure) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "logo";
  fs::create_directories(dir);
  const std::string garbage = (dir / "garbage.mkv").string();
  WriteNoiseFile(garbage, 11);
  const QRgb emblem = qRgb(0x2A, 0x6F, 0xDB);
  for (const std::string& file : {PlayerClips().Path("a.mkv"), garbage}) {
    SCOPED_TRACE(file);
    TLockedLog log;
    TPlayerWindow w;
    w.Play({file});
    ASSERT_TRUE(
        WaitFor([&] { return log.Has("Playing file: '" + file + "'", LK_INFO) || w.Item(0).Corrupted; }));
    ASSERT_TRUE(WaitFor([&] { return !w->MainMultiMediaFile() && w->PlayerStatus() == psStopped; }));
    double share = 0;
    EXPECT_TRUE(WaitFor([&] {
      return (share = ShareOfColour(w->VideoWidget()->grab().toImage(), emblem)) > 0.02;
    })) << "the logo's emblem covers "
        << share << " of the video area";
    // Shown from the one picture the player keeps of its logo, not from a copy of it.
    EXPECT_EQ(w->PW().logo().image().picture()->data[0], PlayerLogoPicture().picture()->data[0]);
  }
}

// The one clip of the command line is opened while the window builds, and played from that
// open: the file is opened once, however the command line names it.
TEST_F(FrmMainPlayback, TheCommandLineClipIsOpenedOnceHoweverItIsNamed) {
  const std::string a = PlayerClips().Path("a.mkv");
  const fs::path dir = fs::path(a).parent_path();
  for (const std::string& named :
       {a, (dir / "." / "a.mkv").string(), (dir / ".." / dir.filename() / "a.mkv").string()}) {
    SCOPED_TRACE(named);
    TLockedLog log;
    const auto count = [&log](const std::string& part) {
      std::lock_guard g(log.lock);
      int n = 0;
      for (const auto& [kind, text] : log.lines) n += text.find(part) != std::string::npos;
      return n;
    };
    TPlayerWindow w(TMainWindowStart{{named}, nullptr});
    ASSERT_TRUE(WaitFor([&] { return count("Playing file: '") > 0; }));
    EXPECT_TRUE(w->MainMultiMediaFile());
    EXPECT_EQ(count("\"a.mkv\" probed format"), 1);
  }
}

// Records, at the first paint of any part of one window, whether that window's engine runs.
class TFirstPaintWatch : public QObject {
 public:
  explicit TFirstPaintWatch(TfrmMain& window) : FWindow(window) { TestApp().installEventFilter(this); }
  ~TFirstPaintWatch() override { TestApp().removeEventFilter(this); }
  bool Painted() const { return FPainted; }
  bool RunningAtFirstPaint() const { return FRunning; }
  std::string FirstPainted() const { return FFirst; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!FPainted && event->type() == QEvent::Paint) {
      const auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window() == &FWindow) {
        FPainted = true;
        FRunning = FWindow.PW().Running();
        FFirst = widget->objectName().toStdString();
      }
    }
    return false;
  }

 private:
  TfrmMain& FWindow;
  bool FPainted = false;
  bool FRunning = false;
  std::string FFirst;
};

TEST_F(FrmMainPlayback, TheCommandLineClipsEngineRunsBeforeTheWindowFirstPaints) {
  // The window paints while the first picture decodes, not before the play starts.
  TUiDispatcherScope dispatcher{NewQtDispatcher()};
  auto w = std::make_unique<TfrmMain>(TMainWindowStart{{PlayerClips().Path("a.mkv")}, nullptr});
  TFirstPaintWatch watch(*w);
  w->show();
  ASSERT_TRUE(WaitFor([&] { return watch.Painted() && w->PW().Running(); }));
  EXPECT_TRUE(watch.RunningAtFirstPaint()) << "first painted: " << watch.FirstPainted();
  w.reset();
}

TEST_F(FrmMainPlayback, TheFirstSubtitleFileOfTheSameNamePlaysWithTheFilm) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "subtitled";
  fs::create_directories(dir);
  fs::copy_file(PlayerClips().Path("a.mkv"), dir / "Film.mkv", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "film.SRT") << "1\n00:00:00,000 --> 00:00:01,500\nfrom the srt\n";
  std::ofstream(dir / "Film.ass") << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                                     "Format: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n[Events]\n"
                                     "Format: Layer, Start, End, Style, Text\n"
                                     "Dialogue: 0,0:00:00.00,0:00:01.50,Default,from the ass\n";
  TLockedLog log;
  TPlayerWindow w;
  w.Play({(dir / "Film.mkv").string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
  EXPECT_EQ(w.Item(0).SttFiles,
            (std::vector<std::string>{(dir / "Film.ass").string(), (dir / "film.SRT").string()}));
  EXPECT_TRUE(log.Has("Auto added subtitle file: '" + (dir / "Film.ass").string() + "'", LK_INFO));
  int subtitles = 0;
  for (const IMultimediaStreamPtr& s : w->MainMultiMediaFile()->streams()->items())
    subtitles += s->codec_type() == AVMEDIA_TYPE_SUBTITLE;
  EXPECT_EQ(subtitles, 1);  // the others are not added
}

TEST_F(FrmMainPlayback, SisterPartsPlayAsOneMediaAndTheirItemsLeaveThePlaylist) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "parts";
  fs::create_directories(dir);
  const fs::path one = dir / "movie.cd1.mkv", two = dir / "Movie.CD2.mkv";
  fs::copy_file(PlayerClips().Path("a.mkv"), one, fs::copy_options::overwrite_existing);
  fs::copy_file(PlayerClips().Path("b.mkv"), two, fs::copy_options::overwrite_existing);
  TLockedLog log;
  TPlayerWindow w;
  w.Play({one.string(), two.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
  ASSERT_EQ(w->Playlist()->Count(), 1);
  EXPECT_EQ(w.Item(0).FullPath(), one.string());
  EXPECT_EQ(w.Item(0).name, "movie.mkv");
  EXPECT_EQ(w.Item(0).MergedFiles, (std::vector<std::string>{"movie.cd1.mkv", "Movie.CD2.mkv"}));
  EXPECT_TRUE(log.Has("Merged files: '" + one.string() + "' & '" + two.string() + "'", LK_INFO));
  EXPECT_TRUE(log.Has("Removed '" + two.string() + "' after merge with sister", LK_INFO));
  EXPECT_EQ(w->vtV2SorterResult()->model()->rowCount(), 1);
  EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
  // Both parts, one after the other, as one media.
  EXPECT_NEAR(w->PW().PlayDuration(), 4.0, 0.2);
  ASSERT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > 2.5; }));
  EXPECT_TRUE(w->MainMultiMediaFile());
  // Played again: the same two parts, listed once.
  w->PlayFileNode(w.Node(0));
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
  EXPECT_EQ(w.Item(0).MergedFiles, (std::vector<std::string>{"movie.cd1.mkv", "Movie.CD2.mkv"}));
  EXPECT_EQ(w.Item(0).name, "movie.mkv");
}

// With the side bar out, merging shows the parts under the item (opened), then the item folds
// them away once the media plays and they leave the tree; the item keeps its merged files.
// With the side bar in, the tree never shows them. (A list of the three parts rolls the side bar
// out as it loads, being several items while nothing plays: with the side bar in, the first
// part is opened alone and the others are found beside it.)
TEST_F(FrmMainPlayback, MergedPartsOpenUnderTheItemThenFoldAwayWhileTheSideBarIsOut) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "parts_tree";
  fs::create_directories(dir);
  const fs::path one = dir / "Film CD1.mkv", two = dir / "Film CD2.mkv", three = dir / "Film CD3.mkv";
  for (const fs::path& p : {one, two, three})
    fs::copy_file(PlayerClips().Path("a.mkv"), p, fs::copy_options::overwrite_existing);
  for (const bool sideBarOut : {true, false}) {
    SCOPED_TRACE(sideBarOut ? "side bar out" : "side bar in");
    TPlayerWindow w;
    if (sideBarOut) {
      w->SetSidePanelPinned(true);
      w->RollIn();
      ASSERT_TRUE(WaitFor([&] { return !w->IsRolled() && !w->IsRolling(); }));
    }
    QTreeView* tree = w->vtV2SorterResult();
    // What the tree did to the item's node, with the children it had then.
    std::vector<std::pair<std::string, int>> steps;
    QObject::connect(tree, &QTreeView::expanded, tree, [&](const QModelIndex& n) {
      steps.emplace_back("expanded", tree->model()->rowCount(n));
    });
    QObject::connect(tree, &QTreeView::collapsed, tree, [&](const QModelIndex& n) {
      steps.emplace_back("collapsed", tree->model()->rowCount(n));
    });
    int childrenShown = 0;  // the most merged-file rows the tree ever had under an item
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, tree,
                     [&](const QModelIndex& parent, int, int) {
                       if (parent.isValid())
                         childrenShown = std::max(childrenShown, tree->model()->rowCount(parent));
                     });
    if (sideBarOut)
      w.Play({one.string(), two.string(), three.string()});
    else
      w.Play({one.string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
    EXPECT_EQ(w->IsRolled(), !sideBarOut);
    ASSERT_EQ(w->Playlist()->Count(), 1);
    EXPECT_EQ(w.Item(0).name, "Film .mkv");
    EXPECT_EQ(w.Item(0).MergedFiles,
              (std::vector<std::string>{"Film CD1.mkv", "Film CD2.mkv", "Film CD3.mkv"}));
    EXPECT_TRUE(w.Item(0).AniMergedFiles.empty());
    EXPECT_EQ(tree->model()->rowCount(w.Node(0)), 0);
    EXPECT_FALSE(tree->isExpanded(w.Node(0)));
    if (sideBarOut) {
      EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{{"expanded", 3}, {"collapsed", 3}}));
    } else {
      EXPECT_TRUE(steps.empty());
      EXPECT_EQ(childrenShown, 0);
    }
    EXPECT_EQ(tree->currentIndex(), w.Node(0));
    EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
  }
}

TEST_F(FrmMainPlayback, TheStreamsTheMenusChosePlayAndTheOthersOfTheirKindDoNot) {
  const fs::path clip = fs::path(std::getenv("ZEL_TEST_ROOT")) / "two_languages.mkv";
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 "
      "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i sine=frequency=880:duration=2 "
      "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
      "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre " +
          Quote(clip.string()) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  Store([](TqarSettings& s) { s.PreferedAudioLanguage = "fr"; });
  TPlayerWindow w;
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->MainMultiMediaFile(); }));
  std::vector<std::pair<std::string, bool>> audio;  // language and selection, in stream order
  ASSERT_TRUE(WaitFor([&] {
    audio.clear();
    for (const IMultimediaStreamPtr& s : w->PW().streams()->items())
      if (s->codec_type() == AVMEDIA_TYPE_AUDIO) audio.emplace_back(s->language_iso639_1(), s->selected());
    return audio.size() == 2;
  }));
  EXPECT_EQ(audio, (std::vector<std::pair<std::string, bool>>{{"en", false}, {"fr", true}}));
  EXPECT_NE(w->SelectedAudioStream(), kNoStreamTag);
}

// Records the selection changes of the streams it is registered with: the new value, whether a
// marker event posted before the stream's report had run by then, and whether the engine ran.
struct TSelectionLog : IMMStreamOperationNotify {
  using TChange = std::tuple<bool, bool, bool>;
  void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t,
                               bool& flag) override {
    if (operation == STREAMOP_SELECTED) changes[stream.get()].emplace_back(flag, *markerRan, running());
  }
  std::shared_ptr<bool> markerRan = std::make_shared<bool>(false);
  std::function<bool()> running;
  std::map<const IMultimediaStream*, std::vector<TChange>> changes;
};

// A clip with two video streams: the chosen one (the first) is given up and taken again by the
// engine when it is added, with the waiting events run in between and before the engine starts
// (so no packet of it is lost), and its entry is checked; the other one is left deselected and
// changes no selection.
TEST_F(FrmMainPlayback, TheChosenVideoStreamIsDeselectedAndReselectedWhenTheEngineAddsIt) {
  const fs::path clip = fs::path(std::getenv("ZEL_TEST_ROOT")) / "two_videos.mkv";
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=10:duration=3 "
      "-f lavfi -i testsrc2=size=160x90:rate=10:duration=3 -f lavfi -i sine=duration=3 "
      "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_s16le " +
          Quote(clip.string()) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  auto selections = std::make_shared<TSelectionLog>();
  std::vector<IMultimediaStreamPtr> videos;  // in the order the engine added them
  TPlayerWindow w;
  selections->running = [&] { return w->PW().Running(); };
  const auto added = w->PW().OnStreamAdded;
  ASSERT_TRUE(added);
  w->PW().OnStreamAdded = [&, added](TBaseZelPreviewWindow& pw, const IMultimediaStreamPtr& s) {
    if (s && s->codec_type() == AVMEDIA_TYPE_VIDEO) {
      videos.push_back(s);
      s->register_notifier(selections);
      *selections->markerRan = false;
      QTimer::singleShot(0, [ran = selections->markerRan] { *ran = true; });
    }
    added(pw, s);
  };
  w.Play({clip.string()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && videos.size() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > 0.5; }));
  const IMultimediaStreamPtr chosen = videos[0]->Tag() == w->SelectedVideoStream() ? videos[0] : videos[1];
  const IMultimediaStreamPtr other = chosen == videos[0] ? videos[1] : videos[0];
  EXPECT_EQ(chosen->Tag(), kFirstStreamTag);  // the first video stream is chosen
  EXPECT_EQ(selections->changes[chosen.get()],
            (std::vector<TSelectionLog::TChange>{{false, false, false}, {true, true, false}}));
  EXPECT_TRUE(selections->changes[other.get()].empty());
  EXPECT_TRUE(chosen->selected());
  EXPECT_FALSE(other->selected());
  EXPECT_EQ(w->PW().VideoEngine().playback_stream(), chosen);
  const QList<QAction*> entries = w->mainPopUpMenu()->findChild<QMenu*>("mnVideostream")->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_FALSE(entries[0]->isChecked());  // " Disable"
  EXPECT_EQ(entries[1]->isChecked(), entries[1]->data().toLongLong() == chosen->Tag());
  EXPECT_EQ(entries[2]->isChecked(), entries[2]->data().toLongLong() == chosen->Tag());
  for (const IMultimediaStreamPtr& v : videos) v->revoke_notifier(selections);
  w->PW().OnStreamAdded = added;
}

// Files that cannot be played: each is marked and named, nothing else is lost.
TEST_F(FrmMainPlayback, BadFilesReadInvalidAndAreNamedInTheLog) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "bad";
  fs::create_directories(dir);
  WriteNoiseFile(dir / "noise.mkv", 7);
  std::ofstream(dir / "empty.mkv");
  std::ofstream(dir / "gone.mkv") << "soon gone";
  const std::vector<std::string> bad = {(dir / "noise.mkv").string(), (dir / "empty.mkv").string(),
                                        (dir / "gone.mkv").string()};
  TLockedLog log;
  TPlayerWindow w;
  w->ResumeList().Add("/elsewhere/film.mkv", 300);
  ASSERT_TRUE(w->LoadPlaylist(bad));
  fs::remove(dir / "gone.mkv");
  const std::string settingsBefore = ReadWhole(RegistryFile());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(bad[size_t(i)]);
    if (!w.Item(i).Corrupted) w->PlayFileNode(w.Node(i));
    EXPECT_TRUE(WaitFor([&] { return w.Item(i).Corrupted; }));
    EXPECT_EQ(w.Item(i).Duration, -13);
    EXPECT_EQ(ReasonedErrors(log, bad[size_t(i)]), 1);
  }
  EXPECT_EQ(w->Playlist()->Count(), 3);
  EXPECT_EQ(w->ResumeList().Count(), 1);
  EXPECT_EQ(ReadWhole(RegistryFile()), settingsBefore);
  EXPECT_NE(w->PlayerStatus(), psPlaying);
}

// A file that cannot be opened is logged with the reason, in FFmpeg's words where it gave
// some, and the item's hint says it too; an empty file is refused before any probe.
TEST_F(FrmMainPlayback, AFileThatCannotBeOpenedIsLoggedWithTheReason) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "reasons";
  fs::create_directories(dir);
  WriteNoiseFile(dir / "garbage.mkv", 5);
  std::ofstream(dir / "empty.mp4");
  // An MP4 whose index sits at its end, cut in the middle of its data.
  const std::string whole = (dir / "whole.mp4").string();
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
      "-c:v mpeg4 " +
          Quote(whole) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string bytes = ReadWhole(whole);
  ASSERT_GT(bytes.size(), 4096u);
  std::ofstream(dir / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // An AVI cut inside its header, and one cut inside its first picture, after a sound packet.
  const std::string avi = (dir / "whole.avi").string();
  const std::string avi_out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi "
      "-i "
      "sine=duration=2 -c:v mpeg4 -c:a libmp3lame " +
          Quote(avi) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << avi_out;
  const std::string avi_bytes = ReadWhole(avi);
  ASSERT_LT(avi_bytes.find("movi"), size_t(10240 - 16)) << "the movie data begins before the second cut";
  std::ofstream(dir / "cut300.avi", std::ios::binary) << avi_bytes.substr(0, 300);
  std::ofstream(dir / "cut10k.avi", std::ios::binary) << avi_bytes.substr(0, 10240);
  const std::string avi_size = std::to_string(avi_bytes.size());
  const struct {
    std::string file, reason;
  } cases[] = {
      {"garbage.mkv", "Invalid data found when processing input"},
      {"empty.mp4", "the file is empty"},
      {"cut.mp4", "moov atom not found"},
      {"cut300.avi", "truncated AVI: the file ends inside its header (300 of " + avi_size + " bytes)"},
      {"cut10k.avi",
       "truncated AVI: the file ends before its first whole picture (10240 of " + avi_size + " bytes)"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back((dir / c.file).string());
  TLockedLog log;
  TPlayerWindow w;
  ASSERT_TRUE(w->LoadPlaylist(files));
  for (int i = 0; i < int(files.size()); ++i) {
    const auto& c = cases[size_t(i)];
    SCOPED_TRACE(c.file);
    if (!w.Item(i).Corrupted) w->PlayFileNode(w.Node(i));
    ASSERT_TRUE(WaitFor([&] { return w.Item(i).Corrupted; }));
    EXPECT_EQ(ReasonedErrors(log, files[size_t(i)], c.reason), 1) << "one error line with the reason";
    EXPECT_EQ(log.Count("Unknown error while playing file: " + files[size_t(i)], LK_ERROR), 0);
    EXPECT_NE(w.Item(i).GetHtmlHint("").find(c.reason), std::string::npos) << w.Item(i).GetHtmlHint("");
  }
  std::lock_guard g(log.lock);
  for (const auto& [kind, text] : log.lines)
    EXPECT_EQ(text.find("\"empty.mp4\" probed format"), std::string::npos) << "the empty file was probed";
}

// A media that opens and never gives a unit: the subtitle file of no event, named as a film.
std::string SilentMedia() {
  const fs::path p = fs::path(std::getenv("ZEL_TEST_ROOT")) / "silent.mkv";
  std::ofstream(p) << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                      "Format: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n[Events]\n"
                      "Format: Layer, Start, End, Style, Text\n";
  return p.string();
}

TEST_F(FrmMainPlayback, TheWatchdogMarksAMediaThatNeverGivesAUnitWhileTheClockStandsStill) {
  auto clock = std::make_shared<TManualPulseClock>();
  TLockedLog log;
  TPlayerWindow w(clock);
  const std::string silent = SilentMedia();
  w.Play({silent});
  ASSERT_TRUE(WaitFor([&] { return w->PW().Running(); }));
  ASSERT_TRUE(w->TimerPlayBackError()->isActive());
  EXPECT_EQ(w->TimerPlayBackError()->interval(), 10000);
  // The engine started, but no unit came: only the watchdog can end this. Shortened here.
  QTest::qWait(300);
  EXPECT_FALSE(w.Item(0).Corrupted);
  w->TimerPlayBackError()->setInterval(100);
  ASSERT_TRUE(WaitFor([&] { return w.Item(0).Corrupted; }));
  EXPECT_EQ(w.Item(0).Duration, -13);
  EXPECT_EQ(log.Count("Unknown error while playing file: " + silent, LK_ERROR), 1);
  EXPECT_FALSE(w->PW().Running());
  EXPECT_FALSE(w->TimerPlayBackError()->isActive());
}

TEST_F(FrmMainPlayback, AMediaThatStopsMovingIsLeftAfterElevenStalledProgressEvents) {
  auto clock = std::make_shared<TManualPulseClock>();
  TLockedLog log;
  TPlayerWindow w(clock);
  w.Play({SilentMedia()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  // Each step of the engine's clock brings one progress event at the same position.
  int steps = 0;
  for (; steps < 30 && !w->PW().Paused(); ++steps) {
    // One pulse, one progress event (every 0.2 s): the pulse thread has posted it once the
    // step returns, and it is handled here before the next step.
    ASSERT_TRUE(clock->Advance(0.25));
    QCoreApplication::sendPostedEvents();
  }
  // The first event sets the position; ten more do not move it; the eleventh leaves.
  EXPECT_EQ(steps, 12);
  EXPECT_TRUE(w->PW().Paused());  // no next item: paused
  EXPECT_TRUE(log.Has("Playback stalled: " + SilentMedia(), LK_WARNING));
  // Paused as the user pauses, and told: the play button shows it and the info bar says why.
  EXPECT_EQ(w->PlayerStatus(), psPaused);
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), "Playback stalled: " + SilentMedia());
  w->TimerPlayBackError()->stop();
}

// A stall seen while a list handed over loads (the load lets the window's events run) stops
// nothing then, whatever the load holds up: once the load has ended it is judged again, and a
// clip that still does not move gives way to the next item.
TEST_F(FrmMainPlayback, AStallSeenDuringAListLoadIsJudgedOnceTheLoadHasEnded) {
  auto clock = std::make_shared<TManualPulseClock>();
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  const fs::path list = fs::path(std::getenv("ZEL_TEST_ROOT")) / "handed over while stalled.txtqar";
  {
    std::ofstream out(list);
    for (int i = 0; i < 3000; ++i) out << a << "\n";
  }
  TLockedLog log;
  bool armed = false, pausedDuringTheLoad = true, stalledDuringTheLoad = true;
  TMainWindowStart start;
  start.OnListLoadPump = [&](TfrmMain& window, int64_t, int64_t) {
    if (!std::exchange(armed, false)) return;
    // More than enough still progress events for a stall, all during the load.
    for (int i = 0; i < 15; ++i) {
      EXPECT_TRUE(clock->Advance(0.25));
      QCoreApplication::sendPostedEvents();
    }
    pausedDuringTheLoad = window.PW().Paused();
    stalledDuringTheLoad = log.Has("Playback stalled: " + SilentMedia(), LK_WARNING);
  };
  TPlayerWindow w(std::move(start), clock);
  w.Play({SilentMedia(), b});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  // The window idles once, as it does before a list comes, and the load's first step lets its
  // events run (the pump runs them at most every 50 ms), however fast the list loads.
  QTest::qWait(60);
  armed = true;
  w->ReceiveForwardedLine({list.string()});
  ASSERT_TRUE(WaitFor([&] { return w->Playlist()->Count() == 3002 && !w->IsWorking(); }));
  EXPECT_FALSE(armed) << "the load let no events run";
  EXPECT_FALSE(pausedDuringTheLoad) << "paused during the load";
  EXPECT_FALSE(stalledDuringTheLoad) << "the stall was acted on during the load";
  EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + b + "'", LK_INFO); }))
      << "the next item did not play after the load";
  EXPECT_EQ(log.Count("Playback stalled: " + SilentMedia(), LK_WARNING), 1);
  EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
  w->TimerPlayBackError()->stop();
}

// A paused player gets one position report, then none while nothing moves: the event loop's
// idle passes with nothing new since the last update (or position reports that changed
// nothing) run no update of the actions. Any other event still does.
TEST_F(FrmMainPlayback, APausedPlayersPositionReportsAreFollowedByNoActionUpdate) {
  auto clock = std::make_shared<TManualPulseClock>();
  TPlayerWindow w(clock);
  w.Play({SilentMedia()});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  w->actSwitchPlayPauseStatus()->trigger();
  ASSERT_TRUE(WaitFor([&] { return w->PW().Paused(); }));
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  ASSERT_NE(loop, nullptr);
  // One pulse of the engine's clock, its report handled, then the loop goes idle (emitted
  // here, so that only the events this test lets through come before it).
  const auto idleAfter = [&](bool otherEvent) {
    const int before = TfrmMainTestAccess::ActionUpdates(*w.w);
    if (otherEvent) QCoreApplication::postEvent(w.w.get(), new QEvent(QEvent::User));
    EXPECT_TRUE(clock->Advance(0.25));
    QCoreApplication::processEvents();
    emit loop->aboutToBlock();
    return TfrmMainTestAccess::ActionUpdates(*w.w) - before;
  };
  idleAfter(true);  // whatever the pause left
  // A timer of the window may fire in between now and then; a batch of the report alone
  // must come within a few.
  bool quiet = false;
  for (int i = 0; i < 20 && !quiet; ++i) quiet = idleAfter(false) == 0;
  EXPECT_TRUE(quiet) << "the rules ran after each paused report";
  EXPECT_EQ(idleAfter(true), 1) << "an event besides the report";
  EXPECT_TRUE(w->PW().Paused());
  w->TimerPlayBackError()->stop();
}

TEST_F(FrmMainPlayback, AResumePointIsStoredAtAStopAndSoughtInTheNextWindow) {
  const std::string film = PlayerClips().Path("long.mkv");
  {
    TPlayerWindow w;
    w.Play({film});
    ASSERT_TRUE(
        WaitFor([&] { return w->PlayerStatus() == psPlaying && !w->TimerPlayBackError()->isActive(); }));
    w->SeekTo(125);
    ASSERT_TRUE(WaitFor([&] { return SeekLandedAt(*w.w, 125); }));
    w->StopPreview(STOP_STOPPED);
    const TAutoResumeData* point = w->ResumeList().GetItemByFileName(film);
    ASSERT_NE(point, nullptr);
    EXPECT_NEAR(point->Position, 121, 1.0);
  }  // the window's end stores the list
  {
    TPlayerWindow w;
    const TAutoResumeData* point = w->ResumeList().GetItemByFileName(film);
    ASSERT_NE(point, nullptr);
    const float stored = point->Position;
    // Stopped before the seek to the point went in (held back here by a long report interval),
    // the point stays: the position, still the film's start, would have deleted it.
    const int interval = w->PW().Playback_Notify_Interval();
    w->PW().SetPlayback_Notify_Interval(60000);
    w.Play({film});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->SeekInProgress(); }));
    w->StopPreview(STOP_STOPPED);
    point = w->ResumeList().GetItemByFileName(film);
    ASSERT_NE(point, nullptr) << "the point went with a stop before its seek";
    EXPECT_EQ(point->Position, stored);
    w->PW().SetPlayback_Notify_Interval(interval);
    w->PlayFileNode(w.Node(0));
    ASSERT_TRUE(WaitFor([&] { return SeekLandedAt(*w.w, 121) && !w->PW().Paused(); }));
    EXPECT_TRUE(WaitFor([&] { return std::abs(w->tbVpSeek()->Position() - 121) < 1.5; }));
    // Stopped within a minute of either end: the point goes. The stop comes right after the
    // request, while the engine may still be carrying the seek out.
    for (float at : {30.0f, 580.0f}) {
      SCOPED_TRACE(at);
      w->SeekTo(at);
      ASSERT_TRUE(WaitFor([&] { return std::abs(w->PW().PlayPosition() - at) < 1.5; }));
      w->StopPreview(STOP_STOPPED);
      EXPECT_EQ(w->ResumeList().GetItemByFileName(film), nullptr);
      w->ResumeList().Add(film, 200);
      w->PlayFileNode(w.Node(0));
      ASSERT_TRUE(WaitFor([&] { return SeekLandedAt(*w.w, 200); }));
    }
  }
}

// The end actions against a logind of python3-dbusmock on a private bus.
class FrmMainEndAction : public FrmMainPlayback {
 protected:
  void SetUp() override {
    FrmMainPlayback::SetUp();
    if (IsSkipped()) return;
    buses = std::make_unique<TPrivateBuses>();
    ASSERT_TRUE(buses->Ok());
    ASSERT_TRUE(buses->StartMock(true, QStringLiteral("org.freedesktop.login1"),
                                 {QStringLiteral("--template"), QStringLiteral("logind")}));
    Store([](TqarSettings& s) { s.EndAction = eaPowerOff; });
  }
  // The power actions go to the mock logind.
  TMainWindowStart PoweredStart() {
    TMainWindowStart start;
    start.SystemPower = std::make_shared<TSystemPower>(buses->System());
    return start;
  }
  void Arm(TfrmMain& w) {
    // A count-down of one second in place of twenty.
    w.dlgMgr().Dialogs().GetItemByRegKey(rkPowerOff)->DlgCountDown().Time = 1;
  }
  int PowerOffCalls() {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    msg.setArguments({QStringLiteral("PowerOff")});
    const QDBusMessage reply = buses->System().call(msg);
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
      qulonglong time = 0;
      QVariantList args;
      arg.beginStructure();
      arg >> time >> args;
      arg.endStructure();
      ++n;
    }
    arg.endArray();
    return n;
  }
  // The inhibitors logind holds now.
  int Inhibitors() {
    const QDBusMessage reply = buses->System().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
      QString what, who, why, mode;
      uint uid = 0, pid = 0;
      arg.beginStructure();
      arg >> what >> who >> why >> mode >> uid >> pid;
      arg.endStructure();
      ++n;
    }
    arg.endArray();
    return n;
  }
  std::unique_ptr<TPrivateBuses> buses;
};

TEST_F(FrmMainEndAction, SleepIsHeldOffExactlyWhileAClipPlays) {
  Store([](TqarSettings& s) { s.EndAction = eaNothing; });
  auto power = std::make_shared<TPowerManager>(buses->System(), buses->Session());
  power->Setdisplay_required(false);  // no screen saver serves the private session bus
  TMainWindowStart start;
  start.PowerManager = power;
  TPlayerWindow w(std::move(start));
  w.Play({PlayerClips().Path("a.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  EXPECT_TRUE(WaitFor([&] { return Inhibitors() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psStopped && !w->MainMultiMediaFile(); }));
  EXPECT_TRUE(WaitFor([&] { return Inhibitors() == 0; }));
}

// The screen saver is held off while a video plays, and given back with that cookie at stop;
// a clip without a picture asks nothing of it.
TEST_F(FrmMainEndAction, TheScreenSaverIsHeldOffForAVideoOnly) {
  Store([](TqarSettings& s) { s.EndAction = eaNothing; });
  const QString log = QString::fromStdString((fs::path(std::getenv("ZEL_TEST_ROOT")) / "saver.log").string());
  ASSERT_TRUE(buses->StartScreenSaverMock(log));
  TMainWindowStart start;
  start.PowerManager = std::make_shared<TPowerManager>(buses->System(), buses->Session());
  TPlayerWindow w(std::move(start));
  w.Play({PlayerClips().Path("tone.mka")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  EXPECT_TRUE(WaitFor([&] { return Inhibitors() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psStopped && !w->MainMultiMediaFile(); }));
  EXPECT_EQ(TPrivateBuses::MockCalls(log), QStringList()) << "audio only";

  w->ClearPlaylist();
  w.Play({PlayerClips().Path("a.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  const QString inhibit = QStringLiteral("Inhibit \"Zel Media Player\" \"Playing media\"");
  EXPECT_TRUE(WaitFor([&] { return TPrivateBuses::MockCalls(log) == QStringList{inhibit}; }))
      << TPrivateBuses::MockCalls(log).join('\n').toStdString();
  w->StopPreview(STOP_STOPPED);
  EXPECT_EQ(TPrivateBuses::MockCalls(log),
            (QStringList{inhibit, QStringLiteral("UnInhibit %1").arg(TPrivateBuses::kSaverCookie)}));
  EXPECT_TRUE(WaitFor([&] { return Inhibitors() == 0; }));
}

TEST_F(FrmMainEndAction, TheCountDownRunningOutPowersOffOnce) {
  TPlayerWindow w(PoweredStart());
  Arm(*w.w);
  TLockedLog log;
  w.Play({PlayerClips().Path("a.mkv")});
  // The clip ends, no item follows: the count-down shows and runs out.
  ASSERT_TRUE(WaitFor([&] { return PowerOffCalls() == 1; }));
  EXPECT_TRUE(log.Has("End action: rkPowerOff", LK_INFO));
  QTest::qWait(200);
  EXPECT_EQ(PowerOffCalls(), 1);
}

TEST_F(FrmMainEndAction, CancelLeavesTheComputerRunningAndThePlayerStopped) {
  TPlayerWindow w(PoweredStart());
  Arm(*w.w);
  TDialogAnswer cancel = TDialogAnswer::Press(TMsgDlgBtn::mbCancel);
  w.Play({PlayerClips().Path("a.mkv")});
  ASSERT_TRUE(WaitFor([&] { return cancel.Shown == 1; }));
  QTest::qWait(1500);  // beyond the count-down
  EXPECT_EQ(PowerOffCalls(), 0);
  EXPECT_EQ(w->PlayerStatus(), psStopped);
}

TEST_F(FrmMainEndAction, AFailedItemWithANextItemPlaysTheNextAndPowersNothingOff) {
  const fs::path bad = fs::path(std::getenv("ZEL_TEST_ROOT")) / "broken.mkv";
  std::ofstream(bad) << "not a film at all";
  TPlayerWindow w(PoweredStart());
  Arm(*w.w);
  TLockedLog log;
  TDialogAnswer cancel = TDialogAnswer::Press(TMsgDlgBtn::mbCancel);  // for the list's end
  w.Play({bad.string(), PlayerClips().Path("a.mkv")});
  ASSERT_TRUE(
      WaitFor([&] { return log.Has("Playing file: '" + PlayerClips().Path("a.mkv") + "'", LK_INFO); }));
  EXPECT_TRUE(w.Item(0).Corrupted);
  EXPECT_EQ(cancel.Shown, 0);
  EXPECT_EQ(PowerOffCalls(), 0);
  // The end of the list asks, and Cancel leaves the computer on.
  ASSERT_TRUE(WaitFor([&] { return cancel.Shown == 1; }));
  EXPECT_EQ(PowerOffCalls(), 0);
}

// A clip that ends while a list loads (the load lets the window's events run): the next item
// plays once the load is over, and the list's end action waits for the load too, so neither
// its count-down nor a power action comes in the middle of a load. Here the list goes on, so
// the end action never comes.
TEST_F(FrmMainEndAction, AClipThatEndsDuringAListLoadGoesOnToTheNextItemAfterTheLoad) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  const fs::path list = fs::path(std::getenv("ZEL_TEST_ROOT")) / "loaded while playing.txtqar";
  {
    std::ofstream out(list);
    for (int i = 0; i < 3000; ++i) out << a << "\n";
  }
  for (const EEndAction action : {eaNothing, eaClose, eaPowerOff}) {
    SCOPED_TRACE(int(action));
    Store([&](TqarSettings& s) { s.EndAction = action; });
    TLockedLog log;
    TDialogAnswer cancel = TDialogAnswer::Press(TMsgDlgBtn::mbCancel);
    bool armed = false, endedDuringTheLoad = false;
    int ends = 0, dialogsDuringTheLoad = -1;
    TMainWindowStart start = PoweredStart();
    start.OnListLoadPump = [&](TfrmMain&, int64_t, int64_t) {
      if (!std::exchange(armed, false)) return;
      // The window has taken the engine's end of the clip, with all it does then.
      endedDuringTheLoad = WaitFor([&] { return ends > 0; });
      dialogsDuringTheLoad = cancel.Shown;
    };
    TPlayerWindow w(std::move(start));
    Arm(*w.w);
    w.Play({a, b});
    ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + a + "'", LK_INFO); }));
    // The engine's next stop is the clip's end (the window knows it so, whatever the engine's
    // reason).
    w->PW().OnStop = [&, taken = w->PW().OnStop](TBaseZelPreviewWindow& pw, EStopReason reason) {
      taken(pw, reason);
      ++ends;
    };
    ASSERT_TRUE(w->PendingSource().ClassifySources({list.string()}));
    QTest::qWait(60);  // the load's first item lets events run (the pump runs them every 50 ms)
    armed = true;
    ASSERT_TRUE(w->ActLoadExecute());
    ASSERT_TRUE(endedDuringTheLoad) << "the clip did not end during the load";
    EXPECT_EQ(dialogsDuringTheLoad, 0) << "the end action's count-down came during the load";
    ASSERT_EQ(w->Playlist()->Count(), 3002);
    EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + b + "'", LK_INFO); }))
        << "the next item did not play after the load";
    EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
    EXPECT_EQ(cancel.Shown, 0);
    EXPECT_EQ(PowerOffCalls(), 0);
    EXPECT_TRUE(w->isVisible());
  }
}

// Something handed over while the end action counts down (a second start's file) cancels the
// end action and plays: the count-down box goes, the computer stays on and the player open.
TEST_F(FrmMainEndAction, AClipHandedOverDuringTheCountDownCancelsTheEndActionAndPlays) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  for (const EEndAction action : {eaClose, eaPowerOff}) {
    SCOPED_TRACE(int(action));
    Store([&](TqarSettings& s) { s.EndAction = action; });
    TLockedLog log;
    TPlayerWindow w(PoweredStart());
    TDialogAnswer handOver([&](TfrmGenericDialog&) { w->ReceiveForwardedLine({b}); });
    w.Play({a});
    ASSERT_TRUE(WaitFor([&] { return handOver.Shown == 1; }));
    EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + b + "'", LK_INFO); }))
        << "the clip handed over did not play";
    EXPECT_FALSE(GenericDialog().isVisible());
    EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
    EXPECT_EQ(w->PlayerStatus(), psPlaying);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(log.Has("End action: rkAppShutDown", LK_INFO));
    EXPECT_FALSE(log.Has("End action: rkPowerOff", LK_INFO));
    EXPECT_EQ(PowerOffCalls(), 0);
    w->StopPreview(STOP_STOPPED);
  }
}

// Run with no OpenGL context (QT_XCB_GL_INTEGRATION=none): the OpenGL engine refuses every
// video stream.
TEST_F(FrmMainPlayback, WithoutOpenGLOneDialogSwitchesToTheSoftwareEngineForGood) {
  if (TOpenGLPreviewEngine::Unavailable().empty()) GTEST_SKIP() << "OpenGL works here";
  Store([](TqarSettings& s) { s.UseGdi = false; });
  TLockedLog log;
  TPlayerWindow w;
  TDialogAnswer ok = TDialogAnswer::Press(TMsgDlgBtn::mbOK);
  w.Play({PlayerClips().Path("a.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  EXPECT_EQ(ok.Shown, 1);
  EXPECT_EQ(w->PW().video_engine(), VIDEO_ENGINE_GDI);
  EXPECT_TRUE(Stored()->UseGdi);
  EXPECT_TRUE(log.Has("OpenGL not available, switching to the software video engine", LK_ERROR));
  // The next start asks nothing.
  TDialogAnswer again = TDialogAnswer::Press(TMsgDlgBtn::mbOK);
  w->PlayFileNode(w.Node(0));
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  QTest::qWait(200);
  EXPECT_EQ(again.Shown, 0);
}

// Paused on a clip with two subtitle tracks on at the same time (the SubRip one in a green
// working style, the ASS one red by its script) and settled there, the user chooses another
// track: the painted picture shows its text at once, without a seek; " Disable" shows none.
TEST_F(FrmMainPlayback, ASubtitleTrackChosenWhilePausedShowsAtOnceWithoutASeek) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "two_subtitles";
  fs::create_directories(dir);
  std::ofstream(dir / "en.srt") << "1\n00:00:00,000 --> 00:00:59,000\nHello\n";
  std::ofstream(dir / "fr.ass")
      << "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
         "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,DejaVu Sans,48,&H000000FF,&H000000FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,"
         "0,0,2,10,10,10,1\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.00,0:00:59.00,Default,,0,0,0,,Bonjour\n";
  const std::string clip = (dir / "clip.mkv").string();
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=black:size=320x180:rate=25:duration=60 -i " +
          Quote((dir / "en.srt").string()) + " -i " + Quote((dir / "fr.ass").string()) +
          " -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s:0 srt -c:s:1 ass "
          "-metadata:s:s:0 language=eng -metadata:s:s:1 language=fra " +
          Quote(clip) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  // The software engine paints into the widget, which a grab reads back.
  Store([](TqarSettings& s) { s.UseGdi = true; });
  TPlayerWindow w;
  TTypeSettingEntry green;
  green.Assign(w->WorkingTs());
  green.SetTextColor(TBGRA(0xFF00FF00u));
  w->SetWorkingTs(green);
  w.Play({clip});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 1.0; }));
  w->actSwitchPlayPauseStatus()->trigger();
  // Settled in the pause: the post thread waits for room, so nothing it posts wakes the pulse.
  ASSERT_TRUE(
      WaitFor([&] { return w->PlayerStatus() == psPaused && w->PW().Paused() && w->PW().PostWaiting(); }));
  // Each text's core colour on the painted picture (the video is black).
  const auto shows = [&](QRgb colour) {
    return ShareOfColour(w->VideoWidget()->grab().toImage(), colour) > 0;
  };
  const QRgb red = qRgb(255, 0, 0), greenText = qRgb(0, 255, 0);
  ASSERT_TRUE(WaitFor([&] { return shows(greenText) && !shows(red); })) << "the first track's text";
  const double pausedAt = w->PW().PlayPosition();
  QMenu* menu = w->mainPopUpMenu()->findChild<QMenu*>("mnSubtitleStreams");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 5);  // "Add Subtitle", "-", " Disable", English, French
  const struct {
    int entry;
    bool green, red;
  } choices[] = {{4, false, true}, {2, false, false}, {3, true, false}};
  for (const auto& c : choices) {
    SCOPED_TRACE(menu->actions()[c.entry]->text().toStdString());
    menu->actions()[c.entry]->trigger();
    EXPECT_TRUE(WaitFor([&] { return shows(greenText) == c.green && shows(red) == c.red; }))
        << "painted: green " << shows(greenText) << ", red " << shows(red);
    EXPECT_TRUE(w->PW().Paused());
    EXPECT_EQ(w->PW().PlayPosition(), pausedAt) << "the picture moved";
    EXPECT_EQ(w->PW().SeekState(), ssArmed);
  }
}

// The desktop's stop or pause (a bus call on a private session bus) while the end of a clip
// waits for a list load: the player stays as the user left it once the load has ended, the
// ended clip current and the next item not started.
class FrmMainUserDuringLoad : public FrmMainPlayback {
 protected:
  void SetUp() override {
    FrmMainPlayback::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(desktop.buses.Ok());
  }
  TDesktopControls desktop;
};

TEST_F(FrmMainUserDuringLoad, AStopOrPauseWhileAClipsEndWaitsForALoadKeepsTheNextItemFromStarting) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  for (const char* command : {"Stop", "Pause"}) {
    SCOPED_TRACE(command);
    TLockedLog log;
    TPlayerWindow w;
    w->StartMpris(desktop.address);
    ASSERT_TRUE(w->Mpris() && w->Mpris()->Registered());
    w.Play({a, b});
    ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + a + "'", LK_INFO); }));
    w->SetIsWorking(true);  // a load runs
    ASSERT_TRUE(WaitFor([&] { return w->LoadState().Kept()[lrClipEnd]; })) << "the clip's end did not wait";
    EXPECT_EQ(desktop.Property("PlaybackStatus"), "s \"Stopped\"");
    desktop.Call(command, {});
    EXPECT_EQ(desktop.LastExitCode, 0) << desktop.LastError;
    w->SetIsWorking(false);  // the load ends
    // What waited for the load is served on the loop's next pass, before this marker.
    bool served = false;
    QMetaObject::invokeMethod(
        w.w.get(), [&] { served = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return served; }));
    EXPECT_EQ(w->vtV2SorterResult()->currentIndex().row(), 0) << "the player moved on to the next item";
    EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
    EXPECT_EQ(w->PlayerStatus(), psStopped);
    EXPECT_FALSE(w->MainMultiMediaFile());
    EXPECT_FALSE(log.Has("Playing file: '" + b + "'", LK_INFO));
    EXPECT_EQ(desktop.Property("PlaybackStatus"), "s \"Stopped\"");
  }
}

}  // namespace
}  // namespace zel::test
