// Entry point of zel-media-player: runs the start-up sequence in its fixed order.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractNativeEventFilter>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_processor_base.h"
#include "bluray/hd_structure_demuxer.h"
#include "build_info.h"
#include "dvd/dvd_demuxer.h"
#include "dvd/title_set_reallocator.h"
#include "ffmpeg/loader.h"
#include "foundation/cpu_info.h"
#include "foundation/instruction_set.h"
#include "foundation/localiser.h"
#include "foundation/log_startup.h"
#include "foundation/rtl/log_base.h"
#include "foundation/termination_request.h"
#include "media/cuda_gpus.h"
#include "media/own_components.h"
#include "picture/thumb_cache.h"
#include "picture/zel_scaler.h"
#include "platform/qt/display_end.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/desktop/bug_report.h"
#include "player/desktop/instance_link.h"
#include "player/desktop/mpris_service.h"
#include "player/desktop/zel_application.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/player_localiser.h"
#include "player/main_window/video_engine_choice.h"
#include "player/tags/id3v2_tag.h"
#include "widgets/generic_dialog.h"

// Fontconfig keeps its configuration, and the session bus library its connection data, until
// the process ends; the sanitizer's leak check is told so. Unused in other builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

// Steps every later unit relies on: routine tables are chosen from these values.
void StartUp() {
  zel::CpuInfo();
  zel::InstructionSetLevel();
}

// "--log-stderr" shows the process log on the standard error until the log component exists.
class TStderrLog : public zel::ILogTarget {
 public:
  void AddLog(zel::TLog_Kind kind, const std::string& text) override {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(zel::LogKindText(kind).size()),
                 zel::LogKindText(kind).data(), text.c_str());
  }
  void AddException(const std::exception& e) override { AddLog(zel::LK_ERROR, e.what()); }
};

// For the tests ("--zel-test-hold"): says "ready" on standard output once the window has been
// activated, and closes it when standard input ends.
void HoldUntilInputEnds(zel::TfrmMain& window) {
  QTimer::singleShot(0, &window, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
  QObject::connect(input, &QSocketNotifier::activated, &window, [input, &window] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) > 0) return;
    input->setEnabled(false);
    window.close();
  });
}

// Termination signals (a logout, a kill from a shell, Ctrl+C in a terminal) close the window as
// its close button does, so that what the player keeps is saved and its log closed; a message
// box, a file dialog or a menu left open is closed first (the window's QuitPlayer). The signals' own thread
// (TakeTerminationSignals, from the first line of main) writes each signal's number into a pipe that the
// event loop watches; one that came during the start waits there until now.
int gSignalPipe[2] = {-1, -1};

void CloseOnTerminationSignals(zel::TfrmMain& window) {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    unsigned char numbers[16];
    ssize_t n = 0;
    while ((n = read(gSignalPipe[0], numbers, sizeof numbers)) > 0)
      zel::AddLogFormatted(zel::LK_INFO, "Closing on signal %d", {int(numbers[n - 1])});
    window.QuitPlayer();
  });
  zel::SetTerminationAnswer([](int sig) {
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &number, 1);
  });
}

// The termination signals are held from before the libraries' own start-up code runs (it may
// start threads, which inherit the block): one that comes while the program loads waits for
// TakeTerminationSignals in main, which takes it and unblocks them, instead of ending the
// process by the signal. Only the loading of the libraries comes before.
void HoldTerminationSignalsWhileLoading(int, char**, char**) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const gHoldTerminationSignals)(int, char**, char**) = HoldTerminationSignalsWhileLoading;

// On X11, a main window destroyed from outside (a tool, a broken desktop) ends the player as a
// close does, instead of leaving it playing without a window. The X server says so in a
// DestroyNotify event: code 17, the window's id in the 32 bits at byte 8.
class TMainWindowGoneFilter : public QAbstractNativeEventFilter {
 public:
  explicit TMainWindowGoneFilter(QWidget& window) : FWindow(window) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* bytes = static_cast<const uint8_t*>(message);
    constexpr uint8_t kDestroyNotify = 17;
    if ((bytes[0] & 0x7F) != kDestroyNotify) return false;
    uint32_t gone = 0;
    std::memcpy(&gone, bytes + 8, sizeof gone);
    if (!FWindow.testAttribute(Qt::WA_WState_Created) || gone != static_cast<uint32_t>(FWindow.winId()))
      return false;
    zel::AddLogMessage(zel::LK_ERROR, "The main window was destroyed from outside; closing");
    QTimer::singleShot(0, &FWindow, &QWidget::close);
    return false;
  }

 private:
  QWidget& FWindow;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that all of them hand the termination signals to the thread
  // that takes them: a signal during the start waits for the window's close, or, when the start
  // is held past its bound, ends the process cleanly.
  zel::TakeTerminationSignals();
  // Every thread that allocates (the decoder's, the rasteriser's, the engine's) would get a heap
  // of its own that keeps what it freed; two heaps hold the same with less kept aside.
  mallopt(M_ARENA_MAX, 2);
  StartUp();
  bool log_stderr = false;
  bool hold = false;
  std::vector<std::string> arguments;  // as the system hands them over, one entry each
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Zel Media Player %s\n", ZEL_VERSION_TEXT);
      return 0;
    }
    if (std::strcmp(argv[i], "--log-stderr") == 0) {
      log_stderr = true;
      continue;
    }
    // For the tests: keeps the process alive, its log open, until standard input ends.
    if (std::strcmp(argv[i], "--zel-test-hold") == 0) {
      hold = true;
      continue;
    }
    arguments.emplace_back(argv[i]);
  }
  TStderrLog stderr_log;
  if (log_stderr) zel::SetProcessLog(&stderr_log);

  zel::TZelApplication app(argc, argv);
  // The player's name, as dialogs titled with it show it. No display name: Qt would add it to
  // every window's title, the main window's title naming the player already. The desktop
  // entry groups the windows.
  QApplication::setApplicationName("Zel Media Player");
  QGuiApplication::setDesktopFileName("zel-media-player");
  // Every worker hands its events to the UI thread through this one, so it comes first.
  auto dispatcher = std::make_shared<zel::TQtUiDispatcher>();
  zel::SetUiDispatcher(dispatcher);

  // One running player takes every request: a second start hands its arguments over and ends.
  auto link = std::make_unique<zel::TInstanceLink>();
  switch (link->Start(arguments, QDir::currentPath().toStdString())) {
    case zel::TInstanceRole::irForwarded:
      return 0;
    case zel::TInstanceRole::irForwardFailed:
      return 1;
    case zel::TInstanceRole::irFirst:
    case zel::TInstanceRole::irIndependent:
      break;
  }

  // The session bus comes up while FFmpeg loads and the window builds.
  std::jthread sessionBus = zel::ConnectSessionBusAhead();

  // FFmpeg: a missing library is logged and start-up goes on; media then fail to open.
  zel::load_ffmpeg(true, false);
  // The system's own demultiplexers, parsers and decoders join FFmpeg's in the lookups.
  zel::register_own_components({&zel::HdStructureDemuxerRecord(), &zel::DvdDemuxerRecord()});
  // The tag block classes, in the order their blocks appear in a media's list.
  zel::RegisterId3TagClasses();
  // Hardware decoding can be switched on only when a test decoder opens on the fastest card.
  zel::cuda_decoding_probe();
  // The scaler front end learns which libraries it may use; the thumbnail values are read once.
  zel::ProbeScalerLibraries();
  zel::ThumbSettings();
  // The audio processor framework's filter classes, creatable by name.
  zel::RegisterAudioProcessorFilters();
  // The disc-image builder asks the DVD re-allocator where a dual-layer image may break.
  zel::RegisterTitleSetReAllocator();
  zel::ClearProcessLog(&stderr_log);

  auto log = zel::StartProcessLog();
  // The display's end (its X server or compositor gone, as at a logout) is a close: what the
  // user keeps is saved and the log closed before Qt ends the process, with Qt's status.
  zel::TfrmMain* saving = nullptr;  // the main window while its close may still save
  zel::AnswerTheDisplaysEnd([&saving, &log] {
    if (saving) saving->SaveAtTheDisplaysEnd();
    zel::StopProcessLog(std::move(log));
    std::fflush(nullptr);
    _exit(1);
  });
  // The OpenGL driver loads while the window builds, when the settings ask for the OpenGL
  // engine. Not earlier: the dynamic loader does one load at a time, and FFmpeg's libraries
  // waited for the driver's (tens of milliseconds) when both loaded at once.
  std::jthread openGLProbe = zel::ProbeOpenGLAhead();

  int result = 0;
  zel::TLocaliser localiser;  // the process-wide one; outlives the windows it translates
  {
    zel::TMainWindowStart start{arguments, link.get()};
    // "Send bug report": the log files written and their folder opened for the user.
    start.OnSendReport = [&log] { zel::TBugReport::actSendReportExecute(log.get()); };
    auto frmMain = std::make_unique<zel::TfrmMain>(std::move(start));
    frmMain->Log = log.get();  // "Open Log File"
    saving = frmMain.get();
    frmMain->StartMpris();     // the desktop's media controls
    sessionBus.join();
    zel::GenericDialog();
    // The windows' texts in the chosen language once the window is first active; "/co".
    frmMain->Localiser = &localiser;
    QTimer::singleShot(0, frmMain.get(), [&] { zel::StartPlayerLocaliser(localiser, *frmMain, arguments); });
    app.SetExceptionHandler([&frmMain](const std::string& sender, const std::exception& e) {
      frmMain->AppEvtException(sender, e);
    });
    dispatcher->SetExceptionHandler(
        [&app](const std::exception& e) { app.HandleException("TQtUiDispatcher", e); });
    if (link->IsFirstInstance()) link->SetReceiverWindow(frmMain.get());
    frmMain->show();  // the first activation is queued here
    if (hold) HoldUntilInputEnds(*frmMain);
    CloseOnTerminationSignals(*frmMain);
    TMainWindowGoneFilter windowGone(*frmMain);
    app.installNativeEventFilter(&windowGone);
    result = app.exec();
    app.removeNativeEventFilter(&windowGone);
    app.SetExceptionHandler(nullptr);
    dispatcher->SetExceptionHandler(nullptr);
    link->SetReceiverWindow(nullptr);  // later lines stay queued, never reach a window gone
    saving = nullptr;                  // the window's own end saves first
    frmMain.reset();                   // stops playback, saves the settings, frees in order
    delete &zel::GenericDialog();
  }
  link.reset();
  dispatcher->Shutdown();
  zel::ClearUiDispatcher(dispatcher.get());
  // Work left inside a library call that does not return (an open FFmpeg cannot cut) is waited
  // for within the close's bound only: what the player keeps is saved, so its log is closed as
  // in any clean stop and the process ends at once, without the unloading and the destructors
  // that such work may still be using.
  const bool leftWorkEnded = zel::WaitForLeftWork();
  if (!leftWorkEnded)
    zel::AddLogMessage(
        zel::LK_INFO,
        "Closing: work left running (a read or an open that has not returned) did not end in time");
  zel::StopProcessLog(std::move(log));
  zel::AnswerTheDisplaysEnd(nullptr);
  if (!leftWorkEnded) {
    std::fflush(nullptr);
    _exit(result);
  }

  zel::unload_ffmpeg_libraries();
  return result;
}
