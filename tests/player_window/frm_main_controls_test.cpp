// The main window's seek bar, wheel seeking, volume and key table, driven with QTest input
// against a fake seek target that records every seek.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>
#include <QWindow>
#include <regex>

#include <unistd.h>

#include "support/media_test_support.h"
#include "audio/compressor_filter.h"
#include "audio/gp_audio_filter.h"
#include "bluray/display_texts.h"
#include "engine/base_zel_preview_window.h"
#include "engine/mci_audio_preview_engine.h"
#include "foundation/various_utils.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "platform/posix/capture_audio_device.h"
#include "player/main_window/frm_main.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

namespace zel {
namespace {

using namespace test;

// Playback as the seek bar sees it, with every seek recorded.
struct TFakeSeeks : TfrmMain::ISeekTarget {
  EPlayerState state = psPlaying;
  bool allowed = true, running = true;
  double position = 0, duration = 600;
  std::vector<float> seeks;
  EPlayerState State() override { return state; }
  bool SeekAllowed() override { return allowed; }
  bool Running() override { return running; }
  double Position() override { return position; }
  double Duration() override { return duration; }
  void Seek(float s) override { seeks.push_back(s); }
};

class FrmMainControls : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshStore();
    w = std::make_unique<TWindow>(SeekingStart());
    bar()->SetMax(fake.duration);
    bar()->setEnabled(true);
  }
  void TearDown() override { w.reset(); }
  // The window's seek bar and wheel act on the fake.
  TMainWindowStart SeekingStart() {
    TMainWindowStart start;
    start.SeekTarget = &fake;
    return start;
  }
  TfrmMain& win() { return *w->w; }
  TZelTrackBar* bar() { return win().tbVpSeek(); }
  QPoint OnTrack(int x) { return QPoint(x, bar()->CenterLine()); }
  std::string Info() { return win().lblD3DInfo()->text().toStdString(); }

  TFakeSeeks fake;
  std::unique_ptr<TWindow> w;
};

TEST_F(FrmMainControls, AClickSeeksOnceAndADragSeeksAtEveryMoveFromThreePixels) {
  const int x = bar()->width() / 3;
  // A click: one seek, to where the cursor went; progress is ignored from press to release.
  QTest::mousePress(bar(), Qt::LeftButton, {}, OnTrack(x));
  EXPECT_TRUE(win().SeekInProgress());
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, OnTrack(x));
  EXPECT_FALSE(win().SeekInProgress());
  ASSERT_EQ(fake.seeks.size(), 1u);
  EXPECT_FLOAT_EQ(fake.seeks[0], float(bar()->Position()));
  EXPECT_NEAR(fake.seeks[0], bar()->PositionToTime(x), 1e-3);
  EXPECT_EQ(Info(), SecondsToShortDurationString(fake.seeks[0]) + "/0:10:00");

  // Two pixels away: only the press seeks.
  fake.seeks.clear();
  QTest::mousePress(bar(), Qt::LeftButton, {}, OnTrack(x));
  QTest::mouseMove(bar(), OnTrack(x + 1));
  QTest::mouseMove(bar(), OnTrack(x + 2));
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, OnTrack(x + 2));
  EXPECT_EQ(fake.seeks.size(), 1u);

  // Three pixels: dragging; every move to a new point seeks, a move to the same point not.
  fake.seeks.clear();
  QTest::mousePress(bar(), Qt::LeftButton, {}, OnTrack(x));
  QTest::mouseMove(bar(), OnTrack(x + 3));
  EXPECT_TRUE(win().SeekDragging());
  QTest::mouseMove(bar(), OnTrack(x + 9));
  QTest::mouseMove(bar(), OnTrack(x + 9));
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, OnTrack(x + 9));
  EXPECT_FALSE(win().SeekDragging());
  ASSERT_EQ(fake.seeks.size(), 3u);
  EXPECT_LT(fake.seeks[0], fake.seeks[1]);
  EXPECT_LT(fake.seeks[1], fake.seeks[2]);
  EXPECT_NEAR(fake.seeks[2], bar()->PositionToTime(x + 9), 1e-3);

  // A stopped engine: the cursor moves, nothing is sought.
  fake.seeks.clear();
  fake.running = false;
  QTest::mouseClick(bar(), Qt::LeftButton, {}, OnTrack(2 * x));
  EXPECT_TRUE(fake.seeks.empty());
  EXPECT_NEAR(bar()->Position(), bar()->PositionToTime(2 * x), 1e-3);
}

TEST_F(FrmMainControls, TheHintNamesTheTimeUnderTheMouseAndTheCursorReadsNoMedia) {
  bar()->SetMax(2 * 3600);
  const int x = bar()->width() * 3 / 4;
  QCursor::setPos(bar()->mapToGlobal(OnTrack(x)));
  ASSERT_TRUE(WaitFor([&] { return bar()->mapFromGlobal(QCursor::pos()).x() == x; }));
  std::string caption = "old";
  std::vector<std::string> lines{"old"};
  bar()->OnHint(bar(), EHintMode::vhmTrackBar, caption, lines, nullptr);
  EXPECT_EQ(caption, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], SecondsToHMS(bar()->PositionToTime(x)));
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(1:[0-5]\d:[0-5]\d)"))) << lines[0];
  // The other places of the bar show nothing.
  bar()->OnHint(bar(), EHintMode::vhmCursor, caption, lines, nullptr);
  EXPECT_TRUE(lines.empty());

  std::string text;
  bar()->OnGetText(bar(), text);
  EXPECT_EQ(text, "No media");
}

TEST_F(FrmMainControls, WheelSeekingStaysBetweenZeroAndTheDuration) {
  win().Settings().SeekStep = 10;
  fake.position = 5;
  win().WheelSeek(-2);  // two notches back at 5 s
  fake.position = 595;
  win().WheelSeek(1);  // forward near the end
  fake.state = psPaused;
  fake.position = 300;
  win().WheelSeek(3);
  EXPECT_EQ(fake.seeks, (std::vector<float>{0, 600, 330}));
  EXPECT_EQ(Info(), "0:05:30/0:10:00");
  EXPECT_FALSE(win().SeekInProgress());

  // Stopped: the bar goes back to 0; ready, or seeking not allowed: nothing.
  fake.seeks.clear();
  bar()->SetPosition(50);
  fake.state = psStopped;
  win().WheelSeek(1);
  EXPECT_EQ(bar()->Position(), 0);
  fake.state = psReady;
  win().WheelSeek(1);
  fake.state = psPlaying;
  fake.allowed = false;
  win().WheelSeek(1);
  EXPECT_TRUE(fake.seeks.empty());
}

TEST_F(FrmMainControls, EightTouchpadWheelEventsOfFifteenOverTheSeekBarMakeOneStep) {
  win().Settings().SeekStep = 10;
  fake.position = 100;
  const QPoint at = OnTrack(bar()->width() / 2);
  for (int i = 1; i <= 8; ++i) {
    QWheelEvent e(at, bar()->mapToGlobal(at), QPoint(), QPoint(0, 15), Qt::NoButton, Qt::NoModifier,
                  Qt::ScrollUpdate, false);
    QApplication::sendEvent(bar(), &e);
    EXPECT_EQ(fake.seeks.size(), i < 8 ? 0u : 1u) << i;
  }
  EXPECT_EQ(fake.seeks, (std::vector<float>{110}));
}

TEST_F(FrmMainControls, TheVolumeIsTheEnginesGainUpTo100AndTheCompressorAbove) {
  auto* engine = dynamic_cast<TMCIAudioPreviewEngine*>(&win().PW().AudioEngine());
  ASSERT_NE(engine, nullptr);
  Tcompressor_filter* compressor = win().AudioChain().Compressor();
  // The knots the compressor's range routine makes of one value.
  const auto knots = [](double value) {
    Tcompressor_filter f;
    f.CompressRange({value});
    return std::pair(f.GetKnots()->Knots(0)->FGainDb, f.GetKnots()->Knots(1)->FGainDb);
  };
  const auto current = [&] {
    return std::pair(compressor->GetKnots()->Knots(0)->FGainDb, compressor->GetKnots()->Knots(1)->FGainDb);
  };
  win().tbVolume()->SetMax(200);
  const struct {
    double volume, gain;
    bool boost;
    double knot;
    const char* info;
  } cases[] = {
      {150, 1.0, true, 95, "Volume: 100% + 50% boost"},
      {80, 0.8, false, 0, "Volume: 80%"},
      {200, 1.0, true, 145, "Volume: 100% + 100% boost"},
      {100, 1.0, false, 0, "Volume: 100%"},
      {0, 0.0, false, 0, "Mute"},
  };
  for (const auto& c : cases) {
    win().tbVolume()->SetPosition(c.volume);
    EXPECT_DOUBLE_EQ(engine->Volume(), c.gain) << c.volume;
    EXPECT_EQ(compressor->GetEnabled(), c.boost) << c.volume;
    if (c.boost) {
      EXPECT_EQ(current(), knots(c.knot)) << c.volume;
    }
    EXPECT_EQ(Info(), c.info);
  }
  EXPECT_TRUE(win().SetVolume(30));

  // Mute and unmute keep the bar where it is.
  win().tbVolume()->SetPosition(80);
  win().btnMute()->click();
  EXPECT_TRUE(win().Muted());
  EXPECT_EQ(engine->Volume(), 0.0);
  EXPECT_EQ(win().tbVolume()->Position(), 80);
  EXPECT_EQ(Info(), "Mute");
  win().btnMute()->click();
  EXPECT_FALSE(win().Muted());
  EXPECT_DOUBLE_EQ(engine->Volume(), 0.8);
  EXPECT_EQ(win().tbVolume()->Position(), 80);

  // The volume bar's hint over its cursor: the rounded position and "%".
  std::string caption;
  std::vector<std::string> lines;
  win().tbVolume()->SetPosition(62.6);
  win().tbVolume()->OnHint(win().tbVolume(), EHintMode::vhmCursor, caption, lines, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"63%"}));
}

TEST_F(FrmMainControls, TheInfoTextGoesBackToTheLabelsTextAfterTwoSeconds) {
  win().ShowInfoText("hello");
  EXPECT_EQ(Info(), "hello");
  EXPECT_EQ(win().TimerHidePreviewInfo()->interval(), 2000);
  ASSERT_TRUE(win().TimerHidePreviewInfo()->isActive());
  QTest::qWait(50);
  EXPECT_EQ(Info(), "hello");
  win().TimerHidePreviewInfo()->start(10);  // the rest of the two seconds, shortened
  ASSERT_TRUE(WaitFor([&] { return Info() == "Zel Media Player"; }));
}

// Counts presses of one key that reach a widget (after the window's key table).
struct TKeyRecorder : QObject {
  explicit TKeyRecorder(int k) : key(k) {}
  int key;
  int presses = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    presses += e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == key;
    return false;
  }
};

// A key pressed and released on a widget as the platform would deliver it (QTest's key
// helpers know no media keys).
void PressAndRelease(QWidget* target, int key, Qt::KeyboardModifiers mods, QObject* recorder) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  target->installEventFilter(recorder);
  QApplication::sendEvent(target, &press);
  target->removeEventFilter(recorder);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(target, &release);
}

// An engine that takes a seek request at its own pace: asked, then carried out (busy, when it
// takes no other request), then landed.
struct TSlowSeeks : TFakeSeeks {
  bool asked = false, busy = false;
  bool SeekPending() override { return asked || busy; }
  bool SeekBusy() override { return busy; }
  void Seek(float s) override {
    TFakeSeeks::Seek(s);
    if (!busy) asked = true;
  }
};

// Presses in quick succession step on from the last step's target while its seek is on its
// way; one the busy engine cannot take yet is asked again as soon as it can.
TEST_F(FrmMainControls, AKeyStepWhileTheLastSeekIsOnItsWayGoesOnFromItsTarget) {
  TSlowSeeks slow;
  slow.position = 100;
  w.reset();
  TMainWindowStart start;
  start.SeekTarget = &slow;
  w = std::make_unique<TWindow>(std::move(start));
  bar()->SetMax(slow.duration);
  bar()->setEnabled(true);
  win().Settings().SeekStep = 10;
  QWidget* video = win().VideoWidget();
  video->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(&win());
  video->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == video; }));
  TKeyRecorder rec(Qt::Key_Right);
  PressAndRelease(video, Qt::Key_Right, {}, &rec);
  PressAndRelease(video, Qt::Key_Right, {}, &rec);  // the first is asked, not carried out yet
  EXPECT_EQ(slow.seeks, (std::vector<float>{110, 120}));

  // The engine carries the second out: a step meanwhile waits for it, then is asked.
  slow.asked = false;
  slow.busy = true;
  PressAndRelease(video, Qt::Key_Right, {}, &rec);
  PressAndRelease(video, Qt::Key_Right, {}, &rec);
  EXPECT_EQ(slow.seeks, (std::vector<float>{110, 120}));
  slow.position = 120;
  slow.busy = false;
  ASSERT_TRUE(WaitFor([&] { return slow.seeks.size() == 3; }));
  EXPECT_EQ(slow.seeks.back(), 140);

  // Landed: the next step starts from where playback is.
  slow.asked = false;
  slow.position = 143;
  ASSERT_TRUE(WaitFor([&] { return !win().SeekStepPending(); }));
  PressAndRelease(video, Qt::Key_Left, {}, &rec);
  EXPECT_EQ(slow.seeks.back(), 133);
  w.reset();  // before the engine it seeks
}

TEST_F(FrmMainControls, TheKeyTableWithTheFocusInTheTreeAndOnTheVideo) {
  win().Settings().SeekStep = 10;
  win().Settings().VolumeStep = 5;
  fake.position = 100;
  std::map<QAction*, int> fired;
  for (QAction* a : {win().actMainButtonClick(), win().actToggleFullScreen(), win().actShowSidePanel(),
                     win().actSwitchPlayPauseStatus(), win().actToolBarNext()}) {
    // The keys' routing alone: the window's own handlers (the source choice, playing) stay out.
    QObject::disconnect(a, &QAction::triggered, &win(), nullptr);
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, [&fired, a] { ++fired[a]; });
  }
  win().PanelLeft()->show();
  QTreeView* tree = win().vtV2SorterResult();
  QWidget* video = win().VideoWidget();
  video->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(&win());

  enum EEffect { None, Main, FullScreen, SidePanel, PlayPause, SeekBack, SeekOn, Louder, Softer, Consumed };
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    EEffect inTree, onVideo;
  } table[] = {
      {Qt::Key_Escape, {}, None, None},  // not in full screen
      {Qt::Key_Space, {}, Main, Main},
      {Qt::Key_Left, {}, None, SeekBack},
      {Qt::Key_Right, {}, None, SeekOn},
      {Qt::Key_Up, {}, None, Louder},
      {Qt::Key_Down, {}, None, Softer},
      {Qt::Key_PageDown, {}, None, Consumed},
      {Qt::Key_PageUp, {}, None, Consumed},
      {Qt::Key_F, Qt::ControlModifier, FullScreen, FullScreen},
      {Qt::Key_F, {}, None, None},
      {Qt::Key_L, Qt::ControlModifier, SidePanel, SidePanel},
      {Qt::Key_MediaTogglePlayPause, {}, PlayPause, PlayPause},
      {Qt::Key_MediaNext, {}, Consumed, Consumed},  // next enabled
      {Qt::Key_MediaPrevious, {}, None, None},      // previous disabled
  };
  for (QWidget* target : {static_cast<QWidget*>(tree), video}) {
    target->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == target; }));
    for (const auto& row : table) {
      const EEffect expected = target == tree ? row.inTree : row.onVideo;
      const std::string what = QKeySequence(row.key | row.mods).toString().toStdString() +
                               (target == tree ? " in the tree" : " on the video");
      fired.clear();
      fake.seeks.clear();
      win().tbVolume()->SetPosition(50);
      TKeyRecorder rec(row.key);
      PressAndRelease(target, row.key, row.mods, &rec);

      const std::map<EEffect, QAction*> actions = {{Main, win().actMainButtonClick()},
                                                   {FullScreen, win().actToggleFullScreen()},
                                                   {SidePanel, win().actShowSidePanel()},
                                                   {PlayPause, win().actSwitchPlayPauseStatus()}};
      for (auto [effect, action] : actions)
        EXPECT_EQ(fired[action], expected == effect ? 1 : 0)
            << what << " " << action->objectName().toStdString();
      EXPECT_EQ(fake.seeks, expected == SeekBack ? std::vector<float>{90}
                            : expected == SeekOn ? std::vector<float>{110}
                                                 : std::vector<float>{})
          << what;
      EXPECT_EQ(win().tbVolume()->Position(), expected == Louder ? 55 : expected == Softer ? 45 : 50) << what;
      // A key that acted is consumed; the others reach the focused control.
      EXPECT_EQ(rec.presses, expected == None ? 1 : 0) << what;
    }
  }
}

TEST_F(FrmMainControls, ATextBoxKeepsTheKeysThatEditItsText) {
  // The keys' routing alone: the window's own handlers (the source choice, full screen) stay out.
  for (QAction* a : {win().actMainButtonClick(), win().actToggleFullScreen()})
    QObject::disconnect(a, &QAction::triggered, &win(), nullptr);
  win().actMainButtonClick()->setEnabled(true);
  win().actToggleFullScreen()->setEnabled(true);
  int toggles = 0, fullScreen = 0;
  QObject::connect(win().actMainButtonClick(), &QAction::triggered, [&] { ++toggles; });
  QObject::connect(win().actToggleFullScreen(), &QAction::triggered, [&] { ++fullScreen; });
  auto* box = new QLineEdit("12", win().panelMain());
  box->show();
  QApplication::setActiveWindow(&win());
  box->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == box; }));
  box->setCursorPosition(2);
  QTest::keyClick(box, Qt::Key_Left);
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_EQ(box->text(), "1 2");
  EXPECT_TRUE(fake.seeks.empty());
  EXPECT_EQ(toggles, 0);
  QTest::keyClick(box, Qt::Key_F, Qt::ControlModifier);  // the rest of the table still acts
  EXPECT_EQ(fullScreen, 1);
}

TEST_F(FrmMainControls, SpaceWithThePlayButtonFocusedTogglesOnce) {
  int toggles = 0;
  // The keys' routing alone: the window's own handler (the source choice) stays out.
  QObject::disconnect(win().actMainButtonClick(), &QAction::triggered, &win(), nullptr);
  win().actMainButtonClick()->setEnabled(true);
  QObject::connect(win().actMainButtonClick(), &QAction::triggered, [&] { ++toggles; });
  // The play button runs the same action when clicked (the window connects it).
  win().btnPlay()->setFocusPolicy(Qt::StrongFocus);
  QApplication::setActiveWindow(&win());
  win().btnPlay()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == win().btnPlay(); }));
  QTest::keyClick(win().btnPlay(), Qt::Key_Space);
  EXPECT_EQ(toggles, 1);
  win().btnPlay()->click();  // the button itself still works
  EXPECT_EQ(toggles, 2);

  // A window embedded in the main one (the OpenGL video) gets its keys directly: the table
  // still acts, once.
  QWindow embedded(win().windowHandle());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(&embedded, &press);
  EXPECT_EQ(toggles, 3);
}

TEST_F(FrmMainControls, TheKeysOfTheMenuOpenOverTheWindowMoveThroughTheMenu) {
  QApplication::setActiveWindow(&win());
  QMenu* menu = win().mainPopUpMenu();
  menu->popup(win().mapToGlobal(QPoint(50, 50)));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible() && menu->windowHandle(); }));
  const double volume = win().tbVolume()->Position();
  // The menu's window has the main one as its transient parent: the key goes to the menu,
  // which takes its last entry, and the volume stays.
  QTest::keyClick(menu->windowHandle(), Qt::Key_Up);
  EXPECT_EQ(win().tbVolume()->Position(), volume);
  ASSERT_NE(menu->activeAction(), nullptr);
  EXPECT_EQ(menu->activeAction()->objectName(), "mnExit");
  menu->hide();
}

TEST_F(FrmMainControls, TheSideBarStaysBetween270AndHalfTheWindowAndTheWheelFollowsTheSettings) {
  win().resize(1000, 600);
  EXPECT_EQ(win().PanelLeftCanResize(700, false), 500);
  EXPECT_EQ(win().PanelLeftCanResize(100, false), 270);
  EXPECT_EQ(win().PanelLeftCanResize(400, false), 400);
  EXPECT_EQ(win().PanelLeftCanResize(700, true), 700);     // rolling: the animation sets it
  EXPECT_EQ(win().WheelFunction(), &TfrmMain::WheelSeek);  // the default setting
  w.reset();
  Store([](TqarSettings& s) { s.MouseWheelControls = mwcVolume; });
  w = std::make_unique<TWindow>(SeekingStart());
  EXPECT_EQ(win().WheelFunction(), &TfrmMain::WheelVolume);
}

TEST_F(FrmMainControls, TheFontStepButtonsReadTheBoxOrItsDefault) {
  const struct {
    const char* text;
    bool size;
    int delta;
    const char* after;
  } cases[] = {
      {"abc", true, +1, "37"},  {"", true, -1, "35"},    {" 20 ", true, +1, "21"},
      {"12x", false, +1, "63"}, {"40", false, -1, "39"}, {"0", false, -1, "0"},
  };
  for (const auto& c : cases) {
    QLineEdit box(QString::fromUtf8(c.text));
    c.size ? win().StepSubtitleSize(&box, c.delta) : win().StepSubtitleMargin(&box, c.delta);
    EXPECT_EQ(box.text().toStdString(), c.after) << c.text;
    EXPECT_EQ(c.size ? int(win().WorkingTs().Font()->size()) : int(win().WorkingTs().VertMargin()),
              std::stoi(c.after))
        << c.text;
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

using namespace test;

// A quiet sine (-40 dBFS) played through the window's audio chain and engine onto a capturing
// device: 50 % halves its level, 200 % lifts it above 100 %, and no sample reaches full scale.
TEST(FrmMainVolume, TwoHundredPercentRaisesAQuietSineWithoutClipping) {
  EnsureFFmpeg();
  register_own_components();
  const std::filesystem::path dir = TempDir("frm_main_volume_" + std::to_string(getpid()));
  const std::string clip = (dir / "quiet.mka").string();
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i 'aevalsrc=0.01*sin(2*PI*440*t)|0.01*sin(2*PI*440*t):s=48000:d=2' "
                     "-c:a pcm_s16le",
                     clip));
  FreshStore();
  TWindow w;
  TCaptureAudioDevice* device = nullptr;
  w->PW().SetAudioEngineFactory([&](TBaseZelPreviewWindow& pw, TAudioEngine) {
    auto d = std::make_unique<TCaptureAudioDevice>(nullptr, TAudioDeviceCaps{2, false});
    device = d.get();
    return std::make_unique<TMCIAudioPreviewEngine>(pw, std::move(d));
  });
  w->PW().Setaudio_engine(AUDIO_ENGINE_NONE);
  w->PW().Setaudio_engine(AUDIO_ENGINE_MCI);
  ASSERT_NE(device, nullptr);
  w->tbVolume()->SetMax(200);

  // RMS and peak of the last second written at a volume, in 16-bit units.
  const auto play = [&](double volume) {
    w->tbVolume()->SetPosition(volume);
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file(clip, 0);
    EXPECT_EQ(w->PW().AddToPlayback(media), 0);
    EXPECT_TRUE(w->PW().Start());
    // 1.5 s written at the opened format (stereo 16-bit).
    const auto seconds = [&] {
      const auto opens = device->Opens();
      return opens.empty() ? 0.0 : double(device->Recorded().size()) / 4 / opens.back().sample_rate;
    };
    EXPECT_TRUE(WaitFor([&] { return seconds() >= 1.5; }));
    w->PW().Stop_Immediate();
    w->PW().RemoveFromPlayback(media);
    const std::vector<int16_t> s = device->RecordedAs<int16_t>();
    const size_t tail = size_t(device->Opens().back().sample_rate) * 2 / 2;  // the last half second
    device->ClearRecorded();
    double sum = 0;
    int peak = 0, n = 0;
    for (size_t i = s.size() > tail ? s.size() - tail : 0; i < s.size(); ++i, ++n) {
      sum += double(s[i]) * s[i];
      peak = std::max(peak, std::abs(int(s[i])));
    }
    return std::pair(std::sqrt(sum / std::max(n, 1)), peak);
  };
  const auto [rms100, peak100] = play(100);
  const auto [rms50, peak50] = play(50);
  const auto [rms200, peak200] = play(200);
  ASSERT_GT(rms100, 50);
  EXPECT_NEAR(rms50 / rms100, 0.5, 0.02);  // the engine's gain
  // The compressor's gain rises at its limited rate: well above after a second.
  EXPECT_GT(rms200, 1.3 * rms100) << rms100 << " " << rms200;
  EXPECT_LT(peak200, 32767);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zel
