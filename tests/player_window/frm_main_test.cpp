// The main window's life: start-up settings and geometry, the first activation's command line,
// the exception handler by area, the re-entrant lock, and the close in order.

#include "player/main_window/frm_main.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/gp_audio_filter.h"
#include "engine/base_zel_preview_window.h"
#include "engine/gdi_preview_engine.h"
#include "engine/qt/opengl_preview_engine.h"
#include "ffmpeg/loader.h"
#include "media/cuda_gpus.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/desktop/cmd_line.h"
#include "player/desktop/instance_link.h"
#include "player/main_window/main_window_dialogs.h"
#include "support/ffmpeg_test_support.h"
#include "widgets/zel_dialog_manager.h"
#include "widgets/zel_panel.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

// Fontconfig keeps its configuration, and the session bus library its connection data, until
// the process ends; the sanitizer's leak check is told so. Unused in other builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace test;

QRect Centred(int w, int h) {
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  return QRect(s.width() / 2 - w / 2, s.height() / 2 - h / 2, w, h);
}

TEST(FrmMain, AFirstStartOpens800x565CentredAndTheCloseStoresIt) {
  FreshStore();
  TLogCapture log;
  {
    TWindow w;
    EXPECT_TRUE(w->IsFirstTimer());
    EXPECT_EQ(w->geometry(), Centred(800, 565));
    EXPECT_EQ(w->minimumSize(), QSize(800, 565));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->PanelLeft()->isVisible());  // the side bar starts hidden
    EXPECT_FALSE(w->tbVpSeek()->isEnabled());
    EXPECT_FALSE(w->btnPngD3DTopClose()->isVisible());  // framed: the platform's caption buttons
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->windowTitle(), "Zel Media Player");
    // A localisable form whose named parts take their texts.
    const auto form = w->LocalisableForm();
    EXPECT_EQ(form->Name(), "frmMain");
    EXPECT_EQ(form->GetValueText("Caption"), "Zel Media Player");
    std::vector<std::string> names;
    for (const auto& c : form->OwnedComponents()) names.push_back(c->Name());
    for (const char* part : {"PanelLeft", "PanelD3DTop", "lblD3DInfo", "PW", "pnlTimeControl", "tbVpSeek",
                             "lblPlayDuration", "btnPlay", "tbVolume", "mnLoadVideoFile", "mnExit"})
      EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
  }
  const auto s = Stored();
  const QRect c = Centred(800, 565);
  EXPECT_EQ(QRect(s->FrmLeft, s->FrmTop, s->FrmWidth, s->FrmHeight), c);
  EXPECT_TRUE(log.Has("Program started", LK_INFO));
  EXPECT_TRUE(log.Has("Configuration - AnimationSpeed: 200", LK_VERBOSE));
}

TEST(FrmMain, StoredGeometryIsRestoredAndOffScreenGeometryIsReset) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const struct {
    QRect stored;
    QRect shown;
  } cases[] = {
      {QRect(100, 120, 900, 600), QRect(100, 120, 900, 600)},
      {QRect(-10, 120, 900, 600), Centred(800, 565)},
      {QRect(100, -1, 900, 600), Centred(800, 565)},
      {QRect(screen.width() - 900, 120, 900, 600), Centred(800, 565)},  // right edge reached
      {QRect(100, screen.height() - 600, 900, 600), Centred(800, 565)},
      {QRect(5000, 4000, 900, 600), Centred(800, 565)},
  };
  for (const auto& c : cases) {
    FreshStore();
    Store([&](TqarSettings& s) {
      s.FrmLeft = c.stored.x();
      s.FrmTop = c.stored.y();
      s.FrmWidth = c.stored.width();
      s.FrmHeight = c.stored.height();
    });
    {
      TWindow w;
      EXPECT_EQ(w->geometry(), c.shown) << c.stored.x() << "," << c.stored.y();
    }
    const auto s = Stored();
    EXPECT_EQ(QRect(s->FrmLeft, s->FrmTop, s->FrmWidth, s->FrmHeight), c.shown);
  }
}

TEST(FrmMain, FourSettingsAreForcedAndTheVolumeStartsAtMostAt100) {
  FreshStore();
  Store([](TqarSettings& s) {
    s.AnimationSpeed = 500;
    s.FadeStayTime = 9;
    s.VolumeStep = 20;
    s.RollOutThreshold = 80;
    s.Volume = 150;
    s.AllowAudioBoost = true;
    s.AudioChannelMode = ACM_STEREO;
    s.UiMode = uimClean;
  });
  {
    TWindow w;
    EXPECT_FALSE(w->IsFirstTimer());
    EXPECT_EQ(w->Settings().AnimationSpeed, 200);
    EXPECT_EQ(w->Settings().FadeStayTime, 2);
    EXPECT_EQ(w->Settings().VolumeStep, 5);
    EXPECT_EQ(w->Settings().RollOutThreshold, 50);
    EXPECT_EQ(w->tbVolume()->Max(), 200);  // boost allowed, yet the start is capped
    EXPECT_EQ(w->tbVolume()->Position(), 100);
    EXPECT_EQ(w->AudioChain().GetOutputChannels(), 2);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);  // clean mode: borderless
    EXPECT_TRUE(w->btnPngD3DTopClose()->isVisible());
  }
  const auto s = Stored();
  EXPECT_EQ(s->AnimationSpeed, 200);
  EXPECT_EQ(s->Volume, 100u);
}

TEST(FrmMain, TheCommandLineKeepsExistingFilesAsTheyAreAndLogsEachEntry) {
  FreshStore();
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "cmdline";
  fs::create_directories(dir / "folder");
  const std::string clip = (dir / "clip.mkv").string();
  const std::string spaced = (dir / "a clip, with blank.mkv").string();  // one entry, never split
  const std::string exe = (dir / "tool.exe").string();
  for (const std::string& f : {clip, spaced, exe}) std::ofstream(f) << "x";
  const std::string missing = (dir / "missing.mkv").string();
  const std::string folder = (dir / "folder").string();

  TLogCapture log;
  TWindow w({missing, "-forceplay", folder, clip, spaced, exe});
  EXPECT_TRUE(log.Has("Executing command line: \"" + missing + "\"", LK_INFO));
  EXPECT_TRUE(log.Has("Removed line: \"" + missing + "\"", LK_INFO));
  EXPECT_TRUE(log.Has("Added line: \"" + folder + "\"", LK_INFO));  // its disc or files are looked for
  EXPECT_TRUE(log.Has("Added line: \"" + clip + "\"", LK_INFO));
  EXPECT_TRUE(log.Has("Added line: \"" + spaced + "\"", LK_INFO));
  EXPECT_TRUE(log.Has("Removed line: \"" + exe + "\"", LK_INFO));  // executables never pass
  EXPECT_EQ(w->CmdLinePaths(), (std::vector<std::string>{folder, clip, spaced}));
  EXPECT_TRUE(w->CmdLine().FindSwitch("forceplay"));
  int entries = 0;
  for (const auto& l : log.lines)
    entries += l.second.starts_with("Added line: ") || l.second.starts_with("Removed line: ");
  EXPECT_EQ(entries, 5);  // the switch is no entry
}

TEST(FrmMain, TheUpdateSwitchLoadsNothingFromTheCommandLine) {
  FreshStore();
  TLogCapture log;
  TWindow w({"-co", "/tmp"});
  EXPECT_TRUE(w->CmdLinePaths().empty());
  EXPECT_EQ(log.Count("Removed line: \"/tmp\""), 0);
}

TEST(FrmMain, LinesForwardedBeforeTheFirstActivationJoinTheCommandLineAndLaterOnesArriveDirectly) {
  FreshStore();
  TestApp();
  auto dispatcher = std::make_shared<TQtUiDispatcher>();
  TUiDispatcherScope installed(dispatcher);
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "link";
  fs::create_directories(dir);
  {
    TInstanceLink link("frm_main_probe", dir.string());
    ASSERT_EQ(link.Start({}, dir.string()), TInstanceRole::irFirst);
    TLinkTimeouts t;
    t.ReplyWaitMs = 5000;
    std::string error;
    // Before the window exists: queued, and answered at once.
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"-forceplay", "/early one.mkv"}, t, error))
        << error;

    auto w = std::make_unique<TfrmMain>(TMainWindowStart{{}, &link});
    link.SetReceiverWindow(w.get());
    w->show();
    ASSERT_TRUE(WaitFor([&] { return !w->IsLaunching(); }));
    EXPECT_EQ(w->CmdLinePaths(), std::vector<std::string>{"/early one.mkv"});
    EXPECT_TRUE(link.PendingLines().empty());
    EXPECT_FALSE(link.QueueIncomingLines());

    // After it: handed to the window on the UI thread while the sender waits for the answer,
    // and loaded there.
    const std::string later = (dir / "later.mkv").string();
    std::ofstream(later) << "not media";
    bool sent = false;
    std::thread sender([&] {
      std::string e;
      sent = TInstanceLink::SendLine(link.ServerName(), {later}, t, e);
    });
    EXPECT_TRUE(WaitFor([&] { return w->Playlist() && w->Playlist()->Count() == 1; }));
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(w->Playlist()->GetItem(0).FullPath(), later);
    EXPECT_EQ(w->CmdLinePaths().size(), 1u);
    w.reset();  // the window leaves the link before it goes
  }
  dispatcher->Shutdown();
}

TEST(FrmMain, TheVideoEngineFollowsTheSoftwareSetting) {
  const bool gl = TOpenGLPreviewEngine::Unavailable().empty();
  const struct {
    bool useGdi;
    TVideoEngine engine;
  } cases[] = {{true, VIDEO_ENGINE_GDI}, {false, gl ? VIDEO_ENGINE_OPENGL : VIDEO_ENGINE_GDI}};
  for (const auto& c : cases) {
    FreshStore();
    Store([&](TqarSettings& s) { s.UseGdi = c.useGdi; });
    TWindow w;
    EXPECT_EQ(w->PW().video_engine(), c.engine) << c.useGdi;
    EXPECT_EQ(dynamic_cast<TOpenGLPreviewEngine*>(&w->PW().VideoEngine()) != nullptr,
              c.engine == VIDEO_ENGINE_OPENGL);
  }
}

// An object whose event handler raises, as a control of the window would.
class TThrower : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("probe failure");
    return QObject::event(e);
  }
};

TEST(FrmMain, AnExceptionFromEachAreaIsLoggedByAreaAndTheWindowStaysUsable) {
  FreshStore();
  TWindow w;
  TThrower thrower;
  // What each area logs, pinned here rather than read from the table under test.
  struct TExpected {
    EHmiSection Section;
    const char* Text;  // nullptr: only the exception and its origin
    TLog_Kind Kind;
  };
  const TExpected expected[] = {
      {hsWheel, "Wheel raised an exception:", LK_ERROR},
      {hsActionUpdate, "Action update raised an exception:", LK_ERROR},
      {hsActionExecute, "Action execution raised an exception:", LK_ERROR},
      {hsFormMethods, "Application raised an exception", LK_ERROR},
      {hsMessages, "Exception while handling messages", LK_ERROR},
      {hsButtons, "Button raised an exception", LK_ERROR},
      {hsToolBar, "Toolbar raised an exception", LK_ERROR},
      {hsDragAndDrop, "Drag & drop raised an exception", LK_ERROR},
      {hsProgressForm, "Progress logging raised an exception", LK_ERROR},
      {hsPreviewMethods, "Preview raised an exception", LK_CRITICAL},
      {hsSeek, "Exception while seeking", LK_ERROR},
      {hsLoadMethods, "Loading raised an exception", LK_ERROR},
      {hsLaunchMethods, nullptr, LK_ERROR},
      {hsStreams, "Raised an exception while parsing streams", LK_ERROR},
      {hsRandom, "Random playback raised an exception", LK_ERROR},
      {hsAnimations, "Animations raised an exception", LK_ERROR},
      {hsUnknown, "Unknown exception", LK_ERROR},
  };
  // Every area but the one that ends the program (below).
  ASSERT_EQ(std::size(expected), ExceptionTable().size() - 1);
  for (const TExpected& row : expected) {
    TLogCapture log;
    w->RecordBreadcrumb(hsButtons, "Earlier");
    w->RecordBreadcrumb(row.Section, "Probe");
    w->SetIsWorking(true);
    QEvent e(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &e));
    const std::string area = PublishedEnumInfo(row.Section).Name(row.Section);
    if (row.Text) {
      EXPECT_TRUE(log.Has(row.Text, row.Kind)) << area;
    } else {
      for (const auto& [kind, text] : log.lines)
        EXPECT_TRUE(text == "probe failure" || text.rfind("Exception originated in:", 0) == 0)
            << area << ": " << text;
    }
    EXPECT_TRUE(log.Has("probe failure", LK_ERROR)) << area;
    EXPECT_TRUE(log.Has("Exception originated in: QObject| Probe comming from: Earlier", LK_ERROR)) << area;
    // A load whose events raised runs on: only its own end ends it.
    EXPECT_TRUE(w->IsWorking()) << area;
    w->SetIsWorking(false);
    EXPECT_TRUE(w->isVisible()) << area;
    EXPECT_EQ(w->PlayerStatus(), psStopped) << area;
  }

  // A posted callback that raises reaches the same handler through the UI dispatcher.
  TLogCapture log;
  TQtUiDispatcher dispatcher;
  dispatcher.SetExceptionHandler(
      [](const std::exception& e) { TestApp().HandleException("TQtUiDispatcher", e); });
  w->RecordBreadcrumb(hsSeek, "Posted");
  w->SetIsWorking(true);
  dispatcher.Post([] { throw std::runtime_error("posted failure"); });
  ASSERT_TRUE(WaitFor([&] { return log.Has("Exception while seeking", LK_ERROR); }));
  EXPECT_TRUE(log.Has("posted failure", LK_ERROR));
  EXPECT_TRUE(w->IsWorking());
  w->SetIsWorking(false);
}

TEST(FrmMain, AnExceptionInThePlaylistTreeAsksToReportAndCloses) {
  const struct {
    TMsgDlgBtn press;
    int reports;
  } cases[] = {{TMsgDlgBtn::mbYes, 1}, {TMsgDlgBtn::mbNo, 0}};
  for (const auto& c : cases) {
    FreshStore();
    int reports = 0;
    TMainWindowStart start;
    start.OnSendReport = [&] { ++reports; };
    TWindow w(std::move(start));
    TThrower thrower;
    TLogCapture log;
    TDialogAnswer answer([&](TfrmGenericDialog& d) {
      EXPECT_EQ(d.HtmlLines().front(), "Sorry,<br>");
      d.Button(c.press)->click();
    });
    w->RecordBreadcrumb(hsVirtualTree, "vtV2SorterResultClick");
    QEvent e(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &e);
    EXPECT_EQ(answer.Shown, 1);
    EXPECT_TRUE(log.Has("Menu/Playlist raised an exception", LK_CRITICAL));
    EXPECT_EQ(reports, c.reports);
    EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }));
  }
}

TEST(FrmMain, TheMainLockIsReentrantAcrossEventProcessing) {
  FreshStore();
  TWindow w;
  std::lock_guard outer(w->CriticalSection());
  bool ran = false;
  QTimer::singleShot(0, w.w.get(), [&] {
    std::lock_guard inner(w->CriticalSection());  // a handler run while the lock is held
    w->StopPreview(STOP_STOPPED);                 // which takes it once more
    ran = true;
  });
  EXPECT_TRUE(WaitFor([&] { return ran; }));
}

TEST(FrmMain, HardwareDecodingThatIsUnavailableIsSwitchedOffWithARestartNotice) {
  if (CudaDecodingAvailable()) GTEST_SKIP() << "hardware decoding is available here";
  FreshStore();
  Store([](TqarSettings& s) { s.UseCudaDecoder = true; });
  TDialogAnswer answer([](TfrmGenericDialog& d) {
    EXPECT_EQ(d.HtmlLines().back(), "Application will shutdown now.");
    d.Button(TMsgDlgBtn::mbOK)->click();
  });
  TWindow w;
  EXPECT_EQ(answer.Shown, 1);
  EXPECT_FALSE(Stored()->UseCudaDecoder);  // saved off before the notice
  EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }));
}

// The engine's threads call the chains the window owns; closing while a clip plays must stop
// and join them first (the sanitizer build sees any use after free), and must not hang.
TEST(FrmMain, ClosingWhileAClipPlaysStopsTheEngineBeforeFreeingTheChains) {
  test::EnsureFFmpeg();
  register_own_components();
  const fs::path dir = test::TempDir("frm_main_play");
  const std::string clip = (dir / "clip.mkv").string();
  int status = 0;
  const std::string out = test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=20 -f lavfi -i "
      "sine=frequency=440:duration=20 -c:v mpeg4 -c:a pcm_s16le " +
          test::Quote(clip) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;

  // Where the reading has got to in the clip, kept beyond the media, which the window frees.
  class TReadClip : public TFFmpegInputFileCluster {
   public:
    explicit TReadClip(std::shared_ptr<std::atomic<double>> to) : FTo(std::move(to)) {}
    EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) override {
      const EDecoderStatus status = TFFmpegInputFileCluster::decode_packet(stream);
      *FTo = std::max(FTo->load(), demux_ts());
      return status;
    }

   private:
    std::shared_ptr<std::atomic<double>> FTo;
  };
  const auto readTo = std::make_shared<std::atomic<double>>(0.0);

  FreshStore();
  auto w = std::make_unique<TWindow>();
  auto media = std::make_shared<TReadClip>(readTo);
  media->Add_file(clip, 0);
  ASSERT_EQ((*w)->PW().AddToPlayback(media), 0);
  ASSERT_TRUE((*w)->PW().Start());
  auto& engine = static_cast<TGdiPreviewEngine&>((*w)->PW().VideoEngine());
  // Pictures shown or dropped as late: either way the post and pulse threads are at work.
  ASSERT_TRUE(WaitFor([&] { return engine.Played_Frames() + engine.Skipped_Frames() >= 5; }));
  ASSERT_GT(readTo->load(), 0.0) << "the reading is not seen";
  media.reset();
  (*w)->close();
  w.reset();  // the destruction runs while the post and pulse threads are busy
  // The threads were stopped where they were, a second or so into the 20 s: a close that
  // waited for the clip to play out would have read it to its end.
  EXPECT_LT(readTo->load(), 15.0) << "the close waited for the clip's end";
  EXPECT_EQ(Stored()->FrmWidth, 800);
}

}  // namespace
}  // namespace zel
