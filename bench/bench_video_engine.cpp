// The OpenGL video engine at real speed on the 1080p H.264 clip bench_preview_engine plays with
// the software engine: the clip played whole into a 1920x1080 display on the monotonic clock,
// in CPU seconds of the whole process per frame, against `ffmpeg -benchmark -threads 1 -i CLIP
// -f null -` decoding it (planes up as textures, the shader, the frame buffer shown in a native
// window on the pulse thread). For information: Mesa's llvmpipe stands in for a GPU, and its
// own threads count.
//
// Needs a display for OpenGL; without one the benchmark starts itself again under xvfb-run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "engine/base_zel_preview_window.h"
#include "engine/gdi_preview_engine.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"

namespace {

using namespace zel;
using namespace zel::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;

struct TNullCanvas : IVideoCanvas {
  void DrawPicture(const TZelPictureBase&) override {}
};

struct TPlayResult {
  double cpu = 0;  // seconds
  int drawn = 0, skipped = 0;
  bool finished = false;
};

// Plays the clip whole with one engine; the user-interface thread is this one, which also runs
// Qt's events for the OpenGL engine's window.
TPlayResult PlayWhole(const std::string& clip, bool opengl) {
  TPlayResult r;
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  auto w = std::make_unique<TBaseZelPreviewWindow>(ui, std::make_shared<TMonotonicPulseClock>());
  TNullCanvas canvas;
  std::unique_ptr<TOpenGLVideoWindow> native;
  w->SetReal_time(true);
  w->Setvideo_refresh_rate(60);
  w->SetDisplaySize(kW, kH);
  w->Setvideo_scale(smNone);
  w->RepaintCanvas = &canvas;
  if (opengl) {
    native = std::make_unique<TOpenGLVideoWindow>();
    native->resize(kW, kH);
    native->show();
    for (int i = 0; i < 400 && !native->Exposed(); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    w->SetVideoEngineFactory([&native](TBaseZelPreviewWindow& win, TVideoEngine) {
      return std::make_unique<TOpenGLPreviewEngine>(win, native.get());
    });
    w->Setvideo_engine(VIDEO_ENGINE_OPENGL);
  } else {
    w->Setvideo_engine(VIDEO_ENGINE_GDI);
  }
  bool finished = false;
  w->OnMediaPlaybackStop = [&](auto&, const IMultimediaFilePtr&) { finished = true; };
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(clip, 0);
  const double cpu0 = ProcessCpuSeconds();
  if (w->AddToPlayback(media) == 0 && w->Start()) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!finished && Clock::now() < end) {
      ui->WaitForQueued(2);
      ui->ProcessQueued();
      QCoreApplication::processEvents();
    }
  }
  r.cpu = ProcessCpuSeconds() - cpu0;
  r.finished = finished;
  r.drawn = w->VideoEngine().Played_Frames();
  r.skipped = w->VideoEngine().Skipped_Frames();
  w->Stop_Immediate();
  w->RemoveFromPlayback(nullptr);
  w.reset();
  ui->Shutdown();
  return r;
}

// Starts the benchmark again under a virtual X server when there is no display.
void EnsureDisplay(char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("ZEL_BENCH_XVFB")) return;
  setenv("ZEL_BENCH_XVFB", "1", 1);
  static char xvfb[] = "xvfb-run", a[] = "-a", s[] = "-s", screen[] = "-screen 0 1920x1200x24";
  char* args[] = {xvfb, a, s, screen, argv[0], nullptr};
  execvp("xvfb-run", args);
  std::fprintf(stderr, "bench_video_engine: no display and no xvfb-run; OpenGL will be missing\n");
}

}  // namespace

int main(int, char** argv) {
  EnsureDisplay(argv);
  if (!load_ffmpeg(true, false)) {
    std::fprintf(stderr, "FFmpeg libraries missing\n");
    return 1;
  }
  avutil().av_log_set_level(AV_LOG_QUIET);
  register_own_components();
  static int qt_argc = 1;
  static char name[] = "bench_video_engine";
  static char* qt_argv[] = {name, nullptr};
  QGuiApplication app(qt_argc, qt_argv);
  const std::string unavailable = TOpenGLPreviewEngine::Unavailable();

  const fs::path dir = fs::temp_directory_path() / ("zel_bench_video_engine_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string clip = (dir / "1080p.mp4").string();
  const int frames = Make1080pClip(clip);
  const double ffmpeg_cpu = FfmpegDecodeCpuSeconds(clip);

  std::printf("Video engines at real speed: 1080p H.264, 8 s, monotonic clock, 1920x1080 display. Load %s\n",
              LoadAverage().c_str());
  struct TEngine {
    const char* name;
    bool opengl;
    const char* what;
  };
  // The software engine's line, with its quality checks and goal, is bench_preview_engine's.
  const TEngine engines[] = {
      {"video_engine_opengl_llvmpipe_1080p", true,
       "textures, shader and buffer swap on Mesa llvmpipe; for information"},
  };
  for (const TEngine& e : engines) {
    TRow r;
    r.name = e.name;
    r.unit = "frames/CPU-s";
    r.flags = "-benchmark -threads 1 -map 0:v -f null (decode only)";
    r.from_memory = false;
    r.ffmpeg = ffmpeg_cpu > 0 && frames > 0 ? frames / ffmpeg_cpu : 0;
    if (e.opengl && !unavailable.empty()) {
      r.quality_ok = false;
      r.quality = "not run: " + unavailable;
      PrintRow(r);
      continue;
    }
    const TPlayResult p = PlayWhole(clip, e.opengl);
    r.ours = p.cpu > 0 && frames > 0 ? frames / p.cpu : 0;
    r.quality_ok = p.finished && frames > 0 && p.drawn + p.skipped == frames;
    r.quality = "drawn " + std::to_string(p.drawn) + " + skipped " + std::to_string(p.skipped) + " of " +
                std::to_string(frames) + " frames";
    r.note = std::string("ours: ") + e.what + "; CPU per frame ours " +
             Fixed(frames > 0 ? 1000 * p.cpu / frames : 0, 2) +
             " ms (decoding included, every thread counted), ffmpeg " +
             Fixed(frames > 0 ? 1000 * ffmpeg_cpu / frames : 0, 2) + " ms";
    PrintRow(r);
  }
  fs::remove_all(dir);
  return 0;
}
