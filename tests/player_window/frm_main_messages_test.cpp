// What the main window does with the window system's events and with the outside world: files
// dragged onto the video, the wheel over the volume bar and the video, lines forwarded by a
// second start (in this process and between two real player processes), and the desktop's
// media controls driven by playerctl on a private session bus.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "../ffmpeg/test_support.h"
#include "../player/desktop_controls.h"
#include "frm_main_test_access.h"
#include "player/frm_source_choice.h"
#include "player/mpris_service.h"
#include "player/playlist_tree_model.h"
#include "player/qar_auto_resume_list.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using Acc = TfrmMainTestAccess;

// Two short clips made by ffmpeg, one with a blank in its name, and a subtitle file.
struct TClips {
  fs::path dir;
  std::string a, b, srt;
  TClips() : dir(TempDir("frm_main_messages")) {
    EnsureFFmpeg();
    a = (dir / "a.mkv").string();
    b = (dir / "b c.mkv").string();
    for (const std::string& clip : {a, b}) {
      if (fs::exists(clip)) continue;
      int status = 0;
      const std::string out = RunCommand(
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=3 -f lavfi -i "
          "sine=frequency=440:duration=3 -c:v mpeg4 -c:a pcm_s16le " +
              Quote(clip) + " 2>&1",
          &status);
      EXPECT_EQ(status, 0) << out;
    }
    srt = (dir / "a.srt").string();
    std::ofstream(srt) << "1\r\n00:00:00,000 --> 00:00:02,000\r\nHello\r\n\r\n";
  }
};

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

struct TDragResult {
  bool enterAccepted = false;
  QString infoDuringDrag;
  bool infoShown = false;
  bool dropAccepted = false;
};

// Drags local files onto target as the window system would deliver it, and drops them.
TDragResult DragAndDrop(TfrmMain& w, QWidget* target, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  TDragResult r;
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  r.enterAccepted = enter.isAccepted();
  r.infoDuringDrag = w.lblDropInfo->text();
  r.infoShown = w.lblDropInfo->isVisibleTo(w.VideoWidget);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  r.dropAccepted = drop.isAccepted();
  return r;
}

TEST(FrmMainMessages, AFileDroppedOntoTheVideoIsLoadedToPlayAtOnce) {
  TClips clips;
  FreshStore();
  TWindow w;
  std::vector<std::string> played;
  w->FakePlayFileNode = [&](const QModelIndex& node) {
    played.push_back(w->PlaylistModel()->Item(node)->FullPath());
    return psPlaying;
  };
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget, {clips.a});
  EXPECT_TRUE(r.enterAccepted);
  EXPECT_TRUE(r.infoShown);
  EXPECT_FALSE(r.infoDuringDrag.isEmpty());
  EXPECT_TRUE(r.dropAccepted);
  EXPECT_FALSE(w->lblDropInfo->isVisibleTo(w->VideoWidget));
  ASSERT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w) == std::vector<std::string>{clips.a}; }));
  // The dropped file plays at once.
  EXPECT_EQ(played, std::vector<std::string>{clips.a});
  // The dialogs start where the dropped files came from.
  EXPECT_EQ(w->Settings().LastVideoFilePath, clips.dir.string());
  EXPECT_EQ(w->Settings().LastAudioFilePath, clips.dir.string());
}

TEST(FrmMainMessages, ADropWhileLoadingOrWhileADialogIsOpenIsRefusedWithItsText) {
  TClips clips;
  struct TCase {
    const char* name;
    std::function<void(TfrmMain&, bool)> set;
  };
  for (const TCase& c : {TCase{"loading", [](TfrmMain&w, bool on) { w.SetIsWorking(on); }},
                         TCase{"dialog", [](TfrmMain&w, bool on) { Acc::SetOpenDialog(w, on); }}}) {
    SCOPED_TRACE(c.name);
    FreshStore();
    TWindow w;
    c.set(*w.w, true);
    const TDragResult r = DragAndDrop(*w.w, w->VideoWidget, {clips.a});
    EXPECT_FALSE(r.enterAccepted);
    EXPECT_FALSE(r.dropAccepted);
    EXPECT_TRUE(r.infoShown);
    EXPECT_EQ(r.infoDuringDrag, "Drag & drop from inside an open dialog is not allowed");
    EXPECT_EQ(Acc::Pending(*w.w).FSrcFileFormat, vkNone);
    c.set(*w.w, false);
    QTest::qWait(50);
    EXPECT_EQ(w->Playlist(), nullptr);
    EXPECT_NE(w->DropSource(), dstPreview);
  }
}

// Subtitle files dropped on a playing video go to what plays; nothing else is loaded.
TEST(FrmMainMessages, ASubtitleFileDroppedOnAPlayingVideoGoesToWhatPlays) {
  TClips clips;
  FreshStore();
  TWindow w;
  w->FakePlayFileNode = [&](const QModelIndex& node) {
    w->SetCurrentNodePlayed(node);
    return psPlaying;
  };
  w->ReceiveForwardedLine({clips.a});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  TLogCapture log;
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget, {clips.srt});
  EXPECT_TRUE(r.enterAccepted);
  EXPECT_TRUE(WaitFor([&] { return log.Count("Auto added subtitle file: '" + clips.srt + "'") == 1; }));
  EXPECT_EQ(PlaylistPaths(*w.w), std::vector<std::string>{clips.a});
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
}

TEST(FrmMainMessages, NothingLoadableIsRefusedAndOtherControlsTakeNoDrops) {
  TClips clips;
  FreshStore();
  TWindow w;
  const std::string missing = (clips.dir / "gone.mkv").string();
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget, {missing});
  EXPECT_FALSE(r.enterAccepted);
  EXPECT_FALSE(r.dropAccepted);
  EXPECT_FALSE(w->IsWorking());
  QTest::qWait(50);
  EXPECT_EQ(w->Playlist(), nullptr);
  // The seek bar is no drop target of the window's.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(clips.a))});
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->tbVpSeek, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

void Wheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &e);
}

TEST(FrmMainMessages, TheWheelMovesTheVolumeByWholeNotchesWhereTheSettingsSaySo) {
  for (EMwControls controls : {mwcVolume, mwcSeek}) {
    SCOPED_TRACE(int(controls));
    FreshStore();
    Store([&](TqarSettings& s) { s.MouseWheelControls = controls; });
    TWindow w;
    w->tbVolume->SetPosition(50);
    Wheel(w->tbVolume, 60);  // half a notch: nothing yet
    EXPECT_EQ(w->tbVolume->Position(), 50);
    Wheel(w->tbVolume, 60);  // the notch is whole: up by 5
    EXPECT_EQ(w->tbVolume->Position(), 55);
    Wheel(w->tbVolume, -240);
    EXPECT_EQ(w->tbVolume->Position(), 45);
    // Over the video, towards the user: down by 5 per notch when the wheel drives the volume.
    Wheel(w->VideoWidget, -120);
    EXPECT_EQ(w->tbVolume->Position(), controls == mwcVolume ? 40 : 45);
    w->tbVolume->SetPosition(w->tbVolume->Max() - 2);
    Wheel(w->tbVolume, 360);
    EXPECT_EQ(w->tbVolume->Position(), w->tbVolume->Max());  // the bar's own maximum
  }
}

TEST(FrmMainMessages, AForwardedLineLoadsEveryPathAndForcePlayPlaysTheFirstAtOnce) {
  TClips clips;
  const std::string c = (clips.dir / "c.mkv").string();
  fs::copy_file(clips.a, c, fs::copy_options::overwrite_existing);
  struct TCase {
    const char* name;
    TForwardedLine line;
    std::string plays;  // what plays after the line
  };
  for (const TCase& t : {TCase{"with -forceplay", {"-forceplay", clips.a, clips.b}, clips.a},
                         TCase{"without", {clips.a, clips.b}, c}}) {
    SCOPED_TRACE(t.name);
    FreshStore();
    TWindow w;
    std::string playing;
    w->FakePlayFileNode = [&](const QModelIndex& node) {
      w->SetCurrentNodePlayed(node);
      playing = w->PlaylistModel()->Item(node)->FullPath();
      return psPlaying;
    };
    // Something plays already.
    w->ReceiveForwardedLine({c});
    ASSERT_TRUE(WaitFor([&] { return playing == c; }));
    w->ReceiveForwardedLine(t.line);
    ASSERT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w).size() == 3; }));
    EXPECT_EQ(PlaylistPaths(*w.w), (std::vector<std::string>{c, clips.a, clips.b}));
    EXPECT_EQ(playing, t.plays);
    EXPECT_TRUE(w->CmdLinePaths().empty());
  }
}

// The player of this build tree: app/ beside tests/ of the test executable's tree.
QString AppExe() {
  return QString::fromStdString(
      (fs::read_symlink("/proc/self/exe").parent_path() / "../../app/zel-media-player")
          .lexically_normal()
          .string());
}

TEST(FrmMainMessages, ASecondPlayerHandsItsRelativePathsToTheFirstAndEnds) {
  TClips clips;
  FreshStore();
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = true; });
  const std::string appData = Stored()->AppDataPath();
  fs::remove(LastFilesFileName(appData));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess first;
  first.setProcessEnvironment(env);
  first.start(AppExe(), {"--zel-test-hold"});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return first.canReadLine(); }, 30000));
  ASSERT_EQ(first.readLine().trimmed(), "ready");

  QProcess second;
  second.setProcessEnvironment(env);
  second.setWorkingDirectory(QString::fromStdString(clips.dir.string()));
  second.start(AppExe(), {"-forceplay", "a.mkv", "b c.mkv"});
  ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  // The first stores its playlist when it closes: both files, made absolute, in order.
  QTest::qWait(500);
  first.closeWriteChannel();
  ASSERT_TRUE(WaitFor([&] { return first.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_EQ(LoadLastFiles(appData), (std::vector<std::string>{clips.a, clips.b}));
}

TEST(FrmMainMessages, PlayerctlDrivesThePlayerAndReadsItsState) {
  TDesktopControls desktop;
  ASSERT_TRUE(desktop.buses.Ok());
  FreshStore();
  TWindow w;
  w->StartMpris(desktop.address);
  ASSERT_NE(w->Mpris(), nullptr);
  ASSERT_TRUE(w->Mpris()->Registered());
  EXPECT_EQ(w->Mpris()->ServiceName().toStdString(), TMprisService::kBaseName);
  int asked = 0;
  w->ChooseSource = [&](QWidget*) {
    ++asked;
    return TfrmChooseFormat::kCancel;
  };
  EXPECT_EQ(desktop.Playerctl({"status"}), "Stopped");
  // Play/pause while stopped is the play button: the source choice, no assertion.
  desktop.Playerctl({"play-pause"});
  EXPECT_TRUE(WaitFor([&] { return asked == 1; }));
  EXPECT_EQ(w->PlayerStatus(), psStopped);

  Acc::SetPlayerStatus(*w.w, psPlaying);
  w->UpdateActions();
  EXPECT_EQ(desktop.Playerctl({"status"}), "Playing");
  desktop.Playerctl({"play-pause"});
  EXPECT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPaused; }));
  EXPECT_EQ(desktop.Playerctl({"status"}), "Paused");
  desktop.Playerctl({"play"});
  EXPECT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));

  // Next and previous run the step actions only while those are enabled; CanGoNext and
  // CanGoPrevious mirror them.
  int next = 0, previous = 0;
  QObject::connect(w->actToolBarNext, &QAction::triggered, [&] { ++next; });
  QObject::connect(w->actToolBarPrevious, &QAction::triggered, [&] { ++previous; });
  w->actToolBarNext->setEnabled(true);
  w->actToolBarPrevious->setEnabled(false);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b true");
  EXPECT_EQ(desktop.Property("CanGoPrevious"), "b false");
  desktop.Playerctl({"next"});
  desktop.Playerctl({"previous"});
  EXPECT_TRUE(WaitFor([&] { return next == 1; }));
  EXPECT_EQ(previous, 0);
  w->actToolBarNext->setEnabled(false);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b false");
  desktop.Playerctl({"next"});
  QTest::qWait(50);
  EXPECT_EQ(next, 1);

  // A real playlist: on its last item without repeat there is no next; repeat all gives one.
  TClips clips;
  w->FakePlayFileNode = [&](const QModelIndex& node) {
    w->SetCurrentNodePlayed(node);
    return psPlaying;
  };
  ASSERT_TRUE(w->LoadPlaylist({clips.a, clips.b}));
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b true");
  ASSERT_TRUE(w->PlayNext());
  ASSERT_EQ(w->CurrentNodePlayed().row(), 1);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b false");
  EXPECT_EQ(desktop.Property("CanGoPrevious"), "b true");
  w->actRepeatModeChange->trigger();
  ASSERT_EQ(w->RepeatMode(), rmAll);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b true");

  // A second player on the same bus keeps a name of its own.
  {
    const QDBusConnection second = QDBusConnection::connectToBus(desktop.address, "second player");
    TMprisService other(second);
    EXPECT_EQ(other.ServiceName().toStdString(),
              std::string(TMprisService::kBaseName) + ".instance" + std::to_string(getpid()));
  }
  QDBusConnection::disconnectFromBus("second player");
}

}  // namespace
}  // namespace zel::test
