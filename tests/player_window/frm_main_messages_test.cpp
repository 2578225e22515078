// What the main window does with the window system's events and with the outside world: files
// dragged onto the video (played by the real engine), the wheel over the volume bar and the
// video, lines forwarded by a second start, and the desktop's media controls driven by
// playerctl on a private session bus. Two real player processes handing a line over: tests/app.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "support/ffmpeg_test_support.h"
#include "support/desktop_controls.h"
#include "build_info.h"
#include "engine/base_zel_preview_window.h"
#include "engine/subtitle_engine.h"
#include "frm_main_test_access.h"
#include "player/windows/frm_source_choice.h"
#include "player/desktop/mpris_service.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/playlist/qar_playlist_file.h"
#include "player_window.h"
#include "widgets/zel_track_bar.h"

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
    srt = (dir / "talk.srt").string();
    std::ofstream(srt) << "1\r\n00:00:00,000 --> 00:00:09,000\r\nHello\r\n\r\n";
  }
};

std::vector<std::string> PlaylistPaths(const TfrmMain& w) {
  std::vector<std::string> out;
  if (const TqarSmplItmCollection* p = w.Playlist())
    for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
  return out;
}

struct TDragResult {
  bool taken = false;  // the drag, once the window knew what its paths are
  QString infoDuringDrag;
  bool infoShown = false;
  bool dropAccepted = false;
};

// Drags local files onto target as the window system would deliver it, and drops them. What
// the paths are is looked at off the window's thread while the pointer moves on: the move after
// the look's answer is taken or not.
TDragResult DragAndDrop(TfrmMain& w, QWidget* target, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  TDragResult r;
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (enter.isAccepted()) {
    EXPECT_TRUE(WaitFor([&] { return !Acc::DragLookPending(w); }));
    QDragMoveEvent move(QPoint(11, 11), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    r.taken = move.isAccepted();
  }
  r.infoDuringDrag = w.lblDropInfo()->text();
  r.infoShown = w.lblDropInfo()->isVisibleTo(w.VideoWidget());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  r.dropAccepted = drop.isAccepted();
  return r;
}

// Pixels of the video area far from black, in a grid of every fourth one.
int LitPixels(QWidget* video) {
  const QImage shown = video->grab().toImage();
  int lit = 0;
  for (int y = 0; y < shown.height(); y += 4)
    for (int x = 0; x < shown.width(); x += 4) lit += qGray(shown.pixel(x, y)) > 40;
  return lit;
}

TEST(FrmMainMessages, AFileDroppedOntoTheVideoPlaysAtOnce) {
  PrepareRealPlaying();
  TClips clips;
  FreshStore();
  TLockedLog log;
  TPlayerWindow w;
  const QSize area = w->VideoWidget()->size();
  const int quarter = area.width() * area.height() / 16 / 4;  // of the pixels LitPixels reads
  EXPECT_LT(LitPixels(w->VideoWidget()), quarter);
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {clips.a});
  EXPECT_TRUE(r.taken);
  EXPECT_TRUE(r.infoShown);
  EXPECT_FALSE(r.infoDuringDrag.isEmpty());
  EXPECT_TRUE(r.dropAccepted);
  EXPECT_FALSE(w->lblDropInfo()->isVisibleTo(w->VideoWidget()));
  // The engine plays the dropped file: its position moves and its pictures fill the video.
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + clips.a + "'", LK_INFO); }));
  EXPECT_EQ(PlaylistPaths(*w.w), std::vector<std::string>{clips.a});
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_TRUE(w->PW().Running());
  EXPECT_TRUE(WaitFor([&] { return w->PW().PlayPosition() > 0.5; }));
  EXPECT_TRUE(WaitFor([&] { return LitPixels(w->VideoWidget()) > quarter; }));
  // The dialogs start where the dropped files came from.
  EXPECT_EQ(w->Settings().LastVideoFilePath, clips.dir.string());
  EXPECT_EQ(w->Settings().LastAudioFilePath, clips.dir.string());
}

TEST(FrmMainMessages, ADropWhileLoadingOrWhileADialogIsOpenIsRefusedWithItsText) {
  TClips clips;
  struct TCase {
    const char* name;
    std::function<void(TfrmMain&, bool)> set;
    const char* text;  // shown while the drag is over the picture
  };
  // A load says what it does: it holds the playlist until it ends.
  for (const TCase& c : {TCase{"loading", [](TfrmMain&w, bool on) { w.SetIsWorking(on); },
                               "Adding files to playlist, please wait ..."},
                         TCase{"dialog", [](TfrmMain&w, bool on) { Acc::SetOpenDialog(w, on); },
                               "Drag & drop from inside an open dialog is not allowed"}}) {
    SCOPED_TRACE(c.name);
    FreshStore();
    TWindow w;
    c.set(*w.w, true);
    const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {clips.a});
    EXPECT_FALSE(r.taken);
    EXPECT_FALSE(r.dropAccepted);
    EXPECT_TRUE(r.infoShown);
    EXPECT_EQ(r.infoDuringDrag, c.text);
    EXPECT_EQ(Acc::Pending(*w.w).FSrcFileFormat, vkNone);
    c.set(*w.w, false);
    QTest::qWait(50);
    EXPECT_EQ(w->Playlist(), nullptr);
    EXPECT_NE(w->DropSource(), dstPreview);
  }
}

// A drag onto the video is answered from the names and what each path is, never from the
// file's content, and its drop is taken whenever the drag was: what the load then finds is told on the
// information bar, refusals included. A list too large to read, a folder, a file of no type the player takes;
// the last one is refused with the word the drag shows.
TEST(FrmMainMessages, ADragOntoTheVideoIsAnsweredFromTheNamesAndNoDropIsRefusedSilently) {
  TClips clips;
  const fs::path dir = TempDir("frm_main_messages_drag_names");
  const std::string big = (dir / "big.txtqar").string();
  std::ofstream(big).close();
  fs::resize_file(big, 64u << 20);  // beyond what a text list may be: refused by the load
  const std::string notes = (dir / "notes.zzz").string();
  std::ofstream(notes) << "no media";
  const fs::path folder = dir / "folder";
  fs::create_directories(folder);
  std::ofstream(folder / "readme.txt") << "no media";
  struct TCase {
    const char* name;
    std::string path;
    const char* toldDuringDrag;
    std::string toldAfter;  // on the information bar once the drop was dealt with; empty: refused
  };
  const TCase cases[] = {
      {"a list too large to read", big, "Multiple video/audio files",
       "List not read, too large or unreadable: " + big},
      {"a folder of nothing to play", folder.string(), "Checking selected files, please wait ...",
       "No playable media found in selection."},
      {"a file of no type the player takes", notes, "Invalid file", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshStore();
    TWindow w;
    w->lblD3DInfo()->clear();
    const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {c.path});
    const bool taken = !c.toldAfter.empty();
    EXPECT_EQ(r.taken, taken);
    EXPECT_EQ(r.dropAccepted, taken);
    EXPECT_TRUE(r.infoShown);
    EXPECT_EQ(r.infoDuringDrag.toStdString(), c.toldDuringDrag);
    if (taken) {
      EXPECT_TRUE(WaitFor([&] { return w->lblD3DInfo()->text().toStdString() == c.toldAfter; }))
          << w->lblD3DInfo()->text().toStdString();
    }
    EXPECT_EQ(w->Playlist(), nullptr);
  }
}

// A long text list dropped onto the video is read by the load the drop starts, with the
// window's events running: they first run while the list is read, before any of its items
// joined the playlist, and a close there cuts the reading short.
TEST(FrmMainMessages, AListDroppedOntoTheVideoIsReadWithTheWindowsEventsRunning) {
  TClips clips;
  const fs::path dir = TempDir("frm_main_messages_dropped_list");
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += clips.a + "\n";
  const std::string list = (dir / "long.txtqar").string();
  std::ofstream(list) << lines;
  FreshStore();
  TLogCapture log;
  int pumps = 0;
  size_t itemsAtFirstPump = 0;
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  start.OnListLoadPump = [&](TfrmMain& window, int64_t, int64_t) {
    if (++pumps > 1) return;
    itemsAtFirstPump = PlaylistPaths(window).size();
    window.close();
  };
  TWindow w(std::move(start));
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {list});
  EXPECT_TRUE(r.taken);
  EXPECT_TRUE(r.dropAccepted);
  ASSERT_TRUE(WaitFor([&] { return pumps > 0; })) << "the load let no events run";
  EXPECT_EQ(itemsAtFirstPump, 0u) << "the window's events first ran once the list had been read";
  EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); })) << "the close did not follow the load";
  EXPECT_TRUE(log.Has("Sources not read to their end, the window is closing", LK_INFO));
  EXPECT_EQ(w->Playlist(), nullptr);
}

std::vector<IMultimediaStreamPtr> StreamsOf(const TfrmMain& w, AVMediaType kind) {
  std::vector<IMultimediaStreamPtr> out;
  for (const IMultimediaStreamPtr& s : w.PW().streams()->items())
    if (s->codec_type() == kind) out.push_back(s);
  return out;
}

// The tags of the checked entries of a stream menu.
std::vector<int> CheckedTags(const TfrmMain& w, const char* menu) {
  std::vector<int> tags;
  for (QAction* a : w.mainPopUpMenu()->findChild<QMenu*>(menu)->actions())
    if (a->isChecked()) tags.push_back(a->data().toInt());
  return tags;
}

// A subtitle file dropped on a playing video becomes a stream of what plays and shows in place
// of the film's own subtitle; the sound the user chose plays on, nothing else is loaded.
TEST(FrmMainMessages, ASubtitleFileDroppedOnAPlayingVideoShowsAndTheOtherChoicesStay) {
  PrepareRealPlaying();
  TClips clips;
  const std::string film = (clips.dir / "two languages.mkv").string();
  int status = 0;
  const std::string out = RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25:duration=4 "
      "-f lavfi -i sine=frequency=440:duration=4 -f lavfi -i sine=frequency=880:duration=4 "
      "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a pcm_s16le -metadata:s:a:0 language=eng "
      "-metadata:s:a:1 language=fre " +
          Quote(film) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  // Its own subtitle, found by its name.
  std::ofstream(clips.dir / "two languages.srt") << "1\r\n00:00:00,000 --> 00:00:09,000\r\nOwn\r\n\r\n";
  FreshStore();
  TLockedLog log;
  TPlayerWindow w;
  w.Play({film});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying && w->PW().PlayPosition() > 0.2; }));
  ASSERT_EQ(StreamsOf(*w.w, AVMEDIA_TYPE_SUBTITLE).size(), 1u);
  const std::vector<IMultimediaStreamPtr> sounds = StreamsOf(*w.w, AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(sounds.size(), 2u);
  // The user chooses the second sound.
  const int french = int(sounds[1]->Tag());
  for (QAction* a : w->mainPopUpMenu()->findChild<QMenu*>("mnAudioTrack")->actions())
    if (a->data().toInt() == french) a->trigger();
  ASSERT_EQ(w->SelectedAudioStream(), french);

  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {clips.srt});
  EXPECT_TRUE(r.taken);
  EXPECT_TRUE(r.dropAccepted);
  EXPECT_TRUE(
      WaitFor([&] { return log.Count("Auto added subtitle file: '" + clips.srt + "'", LK_INFO) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return StreamsOf(*w.w, AVMEDIA_TYPE_SUBTITLE).size() == 2; }));
  const std::vector<IMultimediaStreamPtr> subtitles = StreamsOf(*w.w, AVMEDIA_TYPE_SUBTITLE);
  const IMultimediaStreamPtr& dropped = subtitles[1];
  // The dropped one is chosen and its text is on now; the film's own no longer shows.
  EXPECT_EQ(w->SelectedPgStream(), dropped->Tag());
  EXPECT_EQ(CheckedTags(*w.w, "mnSubtitleStreams"), std::vector<int>{int(dropped->Tag())});
  EXPECT_TRUE(w->mainPopUpMenu()
                  ->findChild<QMenu*>("mnSubtitleStreams")
                  ->actions()
                  .back()
                  ->text()
                  .endsWith("Track #2"));
  EXPECT_TRUE(WaitFor([&] { return dropped->selected() && !subtitles[0]->selected(); }));
  EXPECT_TRUE(WaitFor([&] {
    const auto shown = w->PW().GetCurrentSubtitle();
    return shown && shown->Getstream() == dropped;
  }));
  // The sound chosen before plays on, and its entry keeps the check mark.
  EXPECT_EQ(w->SelectedAudioStream(), french);
  EXPECT_EQ(CheckedTags(*w.w, "mnAudioTrack"), std::vector<int>{french});
  EXPECT_TRUE(sounds[1]->selected());
  EXPECT_FALSE(sounds[0]->selected());
  EXPECT_EQ(PlaylistPaths(*w.w), std::vector<std::string>{film});
  EXPECT_EQ(w->PlayerStatus(), psPlaying);
  EXPECT_EQ(log.Count("Playing file: '" + film + "'", LK_INFO), 1);
}

TEST(FrmMainMessages, NothingLoadableIsRefusedAndOtherControlsTakeNoDrops) {
  TClips clips;
  FreshStore();
  TWindow w;
  const std::string missing = (clips.dir / "gone.mkv").string();
  const TDragResult r = DragAndDrop(*w.w, w->VideoWidget(), {missing});
  EXPECT_FALSE(r.taken);
  EXPECT_FALSE(r.dropAccepted);
  EXPECT_FALSE(w->IsWorking());
  QTest::qWait(50);
  EXPECT_EQ(w->Playlist(), nullptr);
  // The seek bar is no drop target of the window's.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(clips.a))});
  QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->tbVpSeek(), &enter);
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
    w->tbVolume()->SetPosition(50);
    Wheel(w->tbVolume(), 60);  // half a notch: nothing yet
    EXPECT_EQ(w->tbVolume()->Position(), 50);
    Wheel(w->tbVolume(), 60);  // the notch is whole: up by 5
    EXPECT_EQ(w->tbVolume()->Position(), 55);
    Wheel(w->tbVolume(), -240);
    EXPECT_EQ(w->tbVolume()->Position(), 45);
    // Over the video, towards the user: down by 5 per notch when the wheel drives the volume.
    Wheel(w->VideoWidget(), -120);
    EXPECT_EQ(w->tbVolume()->Position(), controls == mwcVolume ? 40 : 45);
    w->tbVolume()->SetPosition(w->tbVolume()->Max() - 2);
    Wheel(w->tbVolume(), 360);
    EXPECT_EQ(w->tbVolume()->Position(), w->tbVolume()->Max());  // the bar's own maximum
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
    std::string playing;
    TMainWindowStart start;
    start.FakePlayFileNode = [&](TfrmMain& window, const QModelIndex& node) {
      window.SetCurrentNodePlayed(node);
      playing = window.PlaylistModel()->Item(node)->FullPath();
      return psPlaying;
    };
    TWindow w(std::move(start));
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

// A playlist file handed over by a second start names a file that is gone: the window tells of
// it for a report's time, as of a folder with nothing playable; the list's titles of 2 s
// starting meanwhile leave it shown, and the label comes back to what plays only at its end.
TEST(FrmMainMessages, AListHandedOverTellsOfItsGoneFileForAReportsTime) {
  PrepareRealPlaying();
  FreshStore();
  if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
  const fs::path folder = RunFolder("handed list");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  const std::string film = PlayerClips().Path("long.mkv"), gone = (folder / "gone.mkv").string();
  const std::string list = (folder / "handed.QarPlaylist").string();
  {
    TqarSmplItmCollection items;
    for (const std::string& p : {a, gone, b, film}) items.FastAdd(fs::path(p).filename().string(), p, -1);
    std::string err;
    ASSERT_TRUE(SaveQarPlaylist(list, items, {"Zel Media Player", ZEL_VERSION_TEXT}, err)) << err;
  }
  TPlayerWindow w;
  w.Play({film});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));

  const std::string told = "File not found: " + gone;
  w->ReceiveForwardedLine({list});
  ASSERT_TRUE(WaitFor([&] { return PlaylistPaths(*w.w) == std::vector<std::string>{a, b, film}; }));
  const QTimer* hide = w->findChild<QTimer*>("TimerHidePreviewInfo");
  ASSERT_NE(hide, nullptr);
  constexpr int kReportMs = 8000;
  EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), told);
  EXPECT_TRUE(hide->isActive());
  EXPECT_EQ(hide->interval(), kReportMs);
  // The list's second title starts while the report shows (on a machine slow enough for the
  // report's time to pass first, there is nothing to see here), and leaves it shown.
  ASSERT_TRUE(WaitFor([&] { return w->CurrentNodePlayed() == w.Node(1) && w->PlayerStatus() == psPlaying; }));
  if (hide->isActive() && hide->interval() == kReportMs) {
    EXPECT_EQ(w->lblD3DInfo()->text().toStdString(), told);
  }
  ASSERT_TRUE(WaitFor([&] { return w->lblD3DInfo()->text().toStdString() != told; }));
  EXPECT_FALSE(hide->isActive());
  EXPECT_EQ(hide->interval(), kReportMs);
  EXPECT_NE(w->lblD3DInfo()->text().toStdString(), "");
}

TEST(FrmMainMessages, PlayerctlDrivesThePlayerAndReadsItsState) {
  TDesktopControls desktop;
  ASSERT_TRUE(desktop.buses.Ok());
  FreshStore();
  int asked = 0;
  TMainWindowStart start;
  start.ChooseSource = [&](QWidget*) {
    ++asked;
    return TfrmChooseFormat::kCancel;
  };
  // The playlist's items play through a fake that marks them (the last part of the test).
  start.FakePlayFileNode = [](TfrmMain& window, const QModelIndex& node) {
    window.SetCurrentNodePlayed(node);
    return psPlaying;
  };
  TWindow w(std::move(start));
  w->StartMpris(desktop.address);
  ASSERT_NE(w->Mpris(), nullptr);
  ASSERT_TRUE(w->Mpris()->Registered());
  EXPECT_EQ(w->Mpris()->ServiceName().toStdString(), TMprisService::kBaseName);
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
  QObject::connect(w->actToolBarNext(), &QAction::triggered, [&] { ++next; });
  QObject::connect(w->actToolBarPrevious(), &QAction::triggered, [&] { ++previous; });
  w->actToolBarNext()->setEnabled(true);
  w->actToolBarPrevious()->setEnabled(false);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b true");
  EXPECT_EQ(desktop.Property("CanGoPrevious"), "b false");
  desktop.Playerctl({"next"});
  desktop.Playerctl({"previous"});
  EXPECT_TRUE(WaitFor([&] { return next == 1; }));
  EXPECT_EQ(previous, 0);
  w->actToolBarNext()->setEnabled(false);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b false");
  desktop.Playerctl({"next"});
  QTest::qWait(50);
  EXPECT_EQ(next, 1);

  // A real playlist: on its last item without repeat there is no next; repeat all gives one.
  TClips clips;
  ASSERT_TRUE(w->LoadPlaylist({clips.a, clips.b}));
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b true");
  ASSERT_TRUE(w->PlayNext());
  ASSERT_EQ(w->CurrentNodePlayed().row(), 1);
  w->UpdateActions();
  EXPECT_EQ(desktop.Property("CanGoNext"), "b false");
  EXPECT_EQ(desktop.Property("CanGoPrevious"), "b true");
  w->actRepeatModeChange()->trigger();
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
