// The video engines' cost of showing one 1920x1080 yuv420p picture on a 1920x1080 display, in
// CPU seconds of the whole process per frame (Mesa's llvmpipe draws on threads of its own):
// the software engine (scaler into the BGRA back buffer, as Paint does on the user-interface
// thread) and the OpenGL engine (planes up as textures, the shader, the frame buffer shown in
// a native window, as DoPulse does on the pulse thread), each against libswscale converting
// the same picture to BGRA at the same size. For information: the OpenGL line measures a
// software rasteriser standing in for a GPU.
//
// Needs a display for OpenGL; without one the benchmark starts itself again under xvfb-run.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "bench_common.h"
#include "engine/base_zel_preview_window.h"
#include "engine/gdi_preview_engine.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "ffmpeg/loader.h"
#include "media/multimedia_stream.h"
#include "media/stream_parameter_block.h"

namespace {

using namespace zel;
using namespace zel::bench;

constexpr int kW = 1920, kH = 1080;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Runs `draw` for the benchmark's iterations and reports the process's CPU seconds per frame.
template <class F>
void MeasureCpu(benchmark::State& state, F&& draw) {
  const double start = ProcessCpuSeconds();
  for (auto _ : state) draw();
  state.counters["cpu_s_per_frame"] = (ProcessCpuSeconds() - start) / double(state.iterations());
}

TZelPictureBase& Picture() {
  static TZelPictureBase p = [] {
    TZelPictureBase q;
    q.alloc(kW, kH, PFMT_YUV420P);
    FillDetailedYuv420(q);
    q.timestamp = 1.0;
    return q;
  }();
  return p;
}

// A window with one engine showing the picture; each draw shows it again.
struct TEngineRig {
  std::shared_ptr<TQueuedUiDispatcher> ui = std::make_shared<TQueuedUiDispatcher>();
  std::shared_ptr<TManualPulseClock> clock = std::make_shared<TManualPulseClock>(100.0);
  std::unique_ptr<TBaseZelPreviewWindow> w = std::make_unique<TBaseZelPreviewWindow>(ui, clock);
  std::unique_ptr<TOpenGLVideoWindow> native;  // OpenGL only
  TGdiPreviewEngine* e = nullptr;
  TOpenGLPreviewEngine* gl = nullptr;
  bool ok = false;

  explicit TEngineRig(bool opengl) {
    w->SetReal_time(true);
    w->SetDisplaySize(kW, kH);
    if (opengl) {
      native = std::make_unique<TOpenGLVideoWindow>();
      native->resize(kW, kH);
      native->show();
      for (int i = 0; i < 200 && !native->Exposed(); ++i) {
        QCoreApplication::processEvents();
        usleep(5000);
      }
      w->SetVideoEngineFactory([this](TBaseZelPreviewWindow& win, TVideoEngine) {
        return std::make_unique<TOpenGLPreviewEngine>(win, native.get());
      });
      w->Setvideo_engine(VIDEO_ENGINE_OPENGL);
      gl = dynamic_cast<TOpenGLPreviewEngine*>(&w->VideoEngine());
    } else {
      w->Setvideo_engine(VIDEO_ENGINE_GDI);
    }
    e = static_cast<TGdiPreviewEngine*>(&w->VideoEngine());
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_VIDEO);
    const IMultimediaStreamPtr stream = std::make_shared<TMultimediaStream>(p);
    e->Setplayback_stream(stream);
    if (!e->Start()) return;
    p.pict.copy(Picture());
    ok = e->Queue(std::make_shared<TThreadSafeImageHolder>(*e, 1.0, stream, p));
  }
  ~TEngineRig() {
    if (e) e->Stop(true);
    w.reset();
    ui->Shutdown();
  }
  void Draw() {
    ESyncSource sync = sync_pulsethread;
    double ts = 1.0;
    if (gl) {
      gl->Resize(TRect{0, 0, kW, kH});  // asks for the picture again
      e->DoPulse(sync, ts);
    } else {
      e->DoPulse(sync, ts);
      e->Paint(nullptr);
    }
  }
};

void BM_Engine(benchmark::State& state, bool opengl) {
  TEngineRig rig(opengl);
  if (!rig.ok) {
    state.SkipWithError("the engine does not start");
    return;
  }
  MeasureCpu(state, [&] { rig.Draw(); });
}

void BM_Swscale(benchmark::State& state) {
  TZelPictureBase out;
  out.alloc(kW, kH, PFMT_BGRA32);
  AVFrame* src = WrapFrame(Picture(), AV_PIX_FMT_YUV420P);
  AVFrame* dst = WrapFrame(out, AV_PIX_FMT_BGRA);
  SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  MeasureCpu(state, [&] { sws_scale_frame(ctx, dst, src); });
  sws_freeContext(ctx);
  av_frame_free(&src);
  av_frame_free(&dst);
}

// Starts the benchmark again under a virtual X server when there is no display.
void EnsureDisplay(int argc, char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("ZEL_BENCH_XVFB")) return;
  setenv("ZEL_BENCH_XVFB", "1", 1);
  std::vector<char*> args;
  static char xvfb[] = "xvfb-run", a[] = "-a", s[] = "-s", screen[] = "-screen 0 1920x1200x24";
  for (char* x : {xvfb, a, s, screen}) args.push_back(x);
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::fprintf(stderr, "bench_video_engine: no display and no xvfb-run; OpenGL will be missing\n");
}

}  // namespace

int main(int argc, char** argv) {
  EnsureDisplay(argc, argv);
  load_ffmpeg(true, true);
  static int qt_argc = 1;
  static char name[] = "bench_video_engine";
  static char* qt_argv[] = {name, nullptr};
  QGuiApplication app(qt_argc, qt_argv);
  const std::string unavailable = TOpenGLPreviewEngine::Unavailable();

  constexpr int kRepetitions = 5;
  auto reg = [&](const char* n, auto fn, auto... a) {
    benchmark::RegisterBenchmark(n, fn, a...)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
  };
  reg("engine_software/ours", BM_Engine, false);
  if (unavailable.empty()) reg("engine_opengl/ours", BM_Engine, true);
  reg("engine/ffmpeg", BM_Swscale);
  TRateReporter reporter("cpu_s_per_frame");
  const TRunLoad load = RunInterleaved(argc, argv, reporter);

  std::printf(
      "video engines: one 1920x1080 yuv420p picture shown on a 1920x1080 display; CPU seconds of the whole\n"
      "process per frame (median of %d repetitions), against libswscale converting it to BGRA. Rates below\n"
      "are frames per CPU second. Load average before %s, after %s\n",
      kRepetitions, load.before.c_str(), load.after.c_str());
  const double ffmpeg = reporter.Rate("engine/ffmpeg");
  struct TLine {
    const char* name;
    const char* bench;
    std::string note;
  };
  const TLine lines[] = {
      {"video_engine_software_1080p", "engine_software/ours", "ours: scaler into the back buffer"},
      {"video_engine_opengl_llvmpipe_1080p", "engine_opengl/ours",
       unavailable.empty() ? "ours: textures, shader and buffer swap on Mesa llvmpipe; for information"
                           : "OpenGL unavailable: " + unavailable},
  };
  for (const TLine& l : lines) {
    const double ours = reporter.Rate(l.bench);
    TRow r;
    r.name = l.name;
    r.ours = ours > 0 ? 1 / ours : 0;
    r.ffmpeg = ffmpeg > 0 ? 1 / ffmpeg : 0;
    r.unit = "frames/CPU-s";
    r.flags = "sws_scale SWS_BICUBIC yuv420p to bgra, same size";
    r.from_memory = false;
    r.quality = "not compared";
    r.note = l.note +
             "; ours' helper threads (task pool, llvmpipe) count in its CPU time; CPU s/frame ours " +
             Fixed(ours * 1000, 2) + " ms, ffmpeg " + Fixed(ffmpeg * 1000, 2) + " ms";
    PrintRow(r);
  }
  return 0;
}
