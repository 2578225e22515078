// The playback engine at real speed, as the player runs it: a window on the monotonic clock,
// the software video engine drawing into a back buffer of the display's size, the null sound
// device, and a user-interface loop that paints what the pulse thread asks for.
//
// - CPU seconds per frame: a 1080p H.264 clip made at run time, played whole with a 1920x1080
//   back buffer, against `ffmpeg -benchmark -threads 1 -i CLIP -map 0:v -f null -` (the decoder
//   runs one thread on both sides; our side also converts and scales every drawn picture).
//   Checked first: every picture drawn or skipped, and the first drawn picture against
//   ffmpeg's BGRA decode at PSNR >= 35 dB.
// - Start to the first painted picture, on the same clip.
// - A/V offset: a clip with a 10 ms burst and a white picture each whole second; the clock time
//   the device has played each burst against the time its white picture was painted.
// - Seek latency: PlayPosition written to the first picture at the target, 20 seeks.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/gp_audio_filter.h"
#include "bench_common.h"
#include "engine/base_zel_preview_window.h"
#include "engine/gdi_preview_engine.h"
#include "engine/mci_audio_preview_engine.h"
#include "engine/pulse_clock.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "platform/posix/null_audio_device.h"

namespace {

using namespace zel;
using namespace zel::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Records each painted picture: when, the green of a centre pixel of its top and bottom halves,
// and (on request) a copy of the whole picture.
class TTimedCanvas : public IVideoCanvas {
 public:
  struct TPaint {
    double at;      // steady clock, seconds
    bool white;     // the bottom half is white
    int top_green;  // the top half's centre pixel
  };
  std::mutex lock;
  std::vector<TPaint> paints;
  std::vector<uint8_t> first;  // the first painted picture, packed BGRA
  int width = 0, height = 0;

  std::atomic<bool> armed{false};  // paints before Start are the stopped window's
  // True while the video engine draws the paints: until it is started and has its stream, a
  // repaint (Start's own, say) shows the stopped window's plain background instead.
  std::function<bool()> showing_video;

  void DrawPicture(const TZelPictureBase& p) override {
    if (!armed || (showing_video && !showing_video())) return;
    const double now = Seconds(Clock::now());
    auto px = [&](int x, int y) { return p.data[0] + size_t(y) * p.linesize[0] + size_t(x) * 4; };
    std::lock_guard g(lock);
    if (paints.empty()) {
      width = p.width;
      height = p.height;
      first.resize(size_t(p.width) * p.height * 4);
      for (int y = 0; y < p.height; ++y)
        std::copy(px(0, y), px(0, y) + p.width * 4, &first[size_t(y) * p.width * 4]);
    }
    paints.push_back({now, px(p.width / 2, 3 * p.height / 4)[1] > 128, px(p.width / 2, p.height / 4)[1]});
  }
  size_t count() {
    std::lock_guard g(lock);
    return paints.size();
  }
};

// A window as the player runs one: real time, monotonic clock, software video engine, the null
// sound device through the audio engine with the player's chain in the hook, and a
// user-interface thread of its own running the queued callbacks.
class TRealTimeWindow {
 public:
  std::shared_ptr<TQueuedUiDispatcher> ui = std::make_shared<TQueuedUiDispatcher>();
  std::unique_ptr<TBaseZelPreviewWindow> w;
  TTimedCanvas canvas;
  TNullAudioDevice* device = nullptr;
  std::atomic<int> finished{0};

  TRealTimeWindow(int width, int height) {
    ui_thread_ = std::thread([this] {
      ui->SetUiThread(std::this_thread::get_id());
      {
        std::lock_guard g(ready_lock_);
        ready_ = true;
      }
      ready_cond_.notify_all();
      while (!stop_) {
        ui->WaitForQueued(50);
        ui->ProcessQueued();
      }
    });
    {
      std::unique_lock g(ready_lock_);
      ready_cond_.wait(g, [&] { return ready_; });
    }
    w = std::make_unique<TBaseZelPreviewWindow>(ui, std::make_shared<TMonotonicPulseClock>());
    w->SetReal_time(true);
    w->Setvideo_engine(VIDEO_ENGINE_GDI);
    w->SetAudioEngineFactory([this](TBaseZelPreviewWindow& win, TAudioEngine) {
      auto d = std::make_unique<TNullAudioDevice>(nullptr, TAudioDeviceCaps{2, true});
      device = d.get();
      return std::make_unique<TMCIAudioPreviewEngine>(win, std::move(d));
    });
    w->Setaudio_engine(AUDIO_ENGINE_MCI);
    chain_.SetSampleRate(48000);
    chain_.SetOutpuChannels(2);
    w->OnAudioProcessing = [this](const IMultimediaStreamPtr&, const TAudioSampleBase* src,
                                  TAudioSampleBase*& dst, bool& use) {
      view_.map(*src, false);
      dst = chain_.process(view_);
      use = dst != nullptr;
    };
    w->Setvideo_refresh_rate(60);
    w->SetDisplaySize(width, height);
    w->RepaintCanvas = &canvas;
    canvas.showing_video = [this] {
      return w->Enabled() && w->VideoEngine().Started() && w->VideoEngine().Active();
    };
    w->OnMediaPlaybackStop = [this](auto&, const IMultimediaFilePtr&) { ++finished; };
  }
  ~TRealTimeWindow() {
    canvas.armed = false;  // the canvas asks the window, which goes below
    w->Stop_Immediate();
    w->RemoveFromPlayback(nullptr);
    // The window goes on the user-interface thread's watch: its last callbacks still run.
    w.reset();
    stop_ = true;
    ui_thread_.join();
    ui->Shutdown();
  }
  std::shared_ptr<TFFmpegInputFileCluster> Open(const std::string& path) {
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file(path, 0);
    return w->AddToPlayback(media) == 0 ? media : nullptr;
  }
  template <class F>
  static bool WaitUntil(F cond, double seconds, int poll_ms = 1) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
  }

 private:
  std::thread ui_thread_;
  std::atomic<bool> stop_{false};
  std::mutex ready_lock_;
  std::condition_variable ready_cond_;
  bool ready_ = false;
  TGpAudioFilter chain_;
  TAudioSampleBase view_;
};

double PsnrBgr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (n == 0 || a.size() != b.size()) return 0;
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// equal: the picture pool runs one thread, as ffmpeg's decoder does (the comparison line);
// otherwise the pool keeps its own size (a line for information).
void SoftwareEngine1080p(const fs::path& dir, bool equal) {
  const std::string clip = (dir / "1080p.mp4").string();
  const int defaultPool = PoolThreads();
  const int frames = Make1080pClip(clip);
  UsePoolThreads(equal ? 1 : defaultPool);
  const std::string ref_path = (dir / "first.bgra").string();
  RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(clip) +
             " -frames:v 1 -f rawvideo -pix_fmt bgra " + ShellQuote(ref_path));
  std::ifstream rf(ref_path, std::ios::binary);
  const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(rf)), {});

  const double ffmpeg_cpu = FfmpegDecodeCpuSeconds(clip);

  TRealTimeWindow rt(1920, 1080);
  rt.w->Setvideo_scale(smNone);
  auto media = rt.Open(clip);
  const double cpu0 = ProcessCpuSeconds();
  rt.canvas.armed = true;
  const auto t0 = Clock::now();
  const bool started = media && rt.w->Start();
  const bool painted = started && TRealTimeWindow::WaitUntil([&] { return rt.canvas.count() > 0; }, 5);
  const double first_ms = painted ? 1000 * (Seconds(Clock::now()) - Seconds(t0)) : -1;
  double first_paint_ms = -1;
  if (painted) {
    std::lock_guard g(rt.canvas.lock);
    first_paint_ms = 1000 * (rt.canvas.paints.front().at - Seconds(t0));
  }
  // The waiting thread's own wake-ups count in the process's CPU time: a coarse poll here.
  const bool done = started && TRealTimeWindow::WaitUntil([&] { return rt.finished.load() > 0; }, 60, 20);
  const double cpu = ProcessCpuSeconds() - cpu0;
  auto& v = static_cast<TGdiPreviewEngine&>(rt.w->VideoEngine());
  const int drawn = v.Played_Frames(), skipped = v.Skipped_Frames();
  rt.w->Stop_Immediate();
  double psnr = 0;
  {
    std::lock_guard g(rt.canvas.lock);
    psnr = PsnrBgr(rt.canvas.first, ref);
  }
  (void)first_ms;

  TRow r;
  r.name = equal ? "engine_software_1080p" : "engine_software_1080p_default_pool";
  r.unit = "frames/CPU-s";
  r.ours = cpu > 0 && frames > 0 ? frames / cpu : 0;
  r.ffmpeg = ffmpeg_cpu > 0 && frames > 0 ? frames / ffmpeg_cpu : 0;
  r.flags = "-benchmark -threads 1 -map 0:v -f null (decode only)";
  r.threads = 1;
  r.from_memory = false;
  r.quality_ok = done && frames > 0 && drawn + skipped == frames && psnr >= 35;
  r.quality = "drawn " + std::to_string(drawn) + " + skipped " + std::to_string(skipped) + " of " +
              std::to_string(frames) + " frames, first picture PSNR " + Fixed(psnr, 2) +
              " dB against ffmpeg's BGRA decode";
  r.note = "ours " + Fixed(frames > 0 ? 1000 * cpu / frames : 0, 2) +
           " ms CPU per frame with conversion and 1920x1080 " + "back buffer, ffmpeg " +
           Fixed(frames > 0 ? 1000 * ffmpeg_cpu / frames : 0, 2) + " ms; " +
           std::to_string(rt.canvas.count()) + " paints; picture pool " +
           std::to_string(equal ? 1 : defaultPool) + " threads" + (equal ? "" : ", for information") +
           "; load " + LoadAverage();
  if (equal)
    r.goals.push_back({"CPU seconds per frame at most 1.2 x ffmpeg's (ratio >= 0.83)",
                       r.quality_ok && r.ffmpeg > 0 && r.ours / r.ffmpeg >= 1 / 1.2});
  if (equal)
    PrintRow(r);
  else
    std::printf(
        "%s: ours %.2f ms CPU per frame (decoder 1 thread, picture pool %d threads), ffmpeg %.2f ms "
        "(1 thread); quality %s; for information\n",
        r.name.c_str(), frames > 0 ? 1000 * cpu / frames : 0, defaultPool,
        frames > 0 ? 1000 * ffmpeg_cpu / frames : 0, r.quality.c_str());
  UsePoolThreads(defaultPool);
  if (equal)
    std::printf("engine_start_to_first_picture: %.1f ms; goal under 300 ms %s\n", first_paint_ms,
                painted && first_paint_ms < 300 ? "met" : "NOT met");
}

void AvOffset(const fs::path& dir) {
  const std::string clip = (dir / "bursts.mp4").string();
  RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i "
      "\"color=c=black:s=320x180:r=25:d=10,format=yuv420p,geq=lum='if(lt(mod(N\\,25)\\,1)*gt(Y\\,H/"
      "2)\\,235\\,16)':"
      "cb=128:cr=128\" -f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=10\" "
      "-c:v libx264 -preset veryfast -crf 12 -g 25 -c:a aac -b:a 96k " +
      ShellQuote(clip) + " 2>&1");
  TRealTimeWindow rt(320, 180);
  auto media = rt.Open(clip);
  rt.canvas.armed = true;
  if (!media || !rt.w->Start()) {
    std::printf("engine_av_offset: FAIL (the clip did not open)\n");
    return;
  }
  // The device's played frames against the steady clock, sampled every millisecond.
  std::vector<std::pair<double, int64_t>> played;
  while (rt.finished.load() == 0 && played.size() < 20000) {
    int64_t frames = 0;
    if (rt.device && rt.device->Position(frames)) played.emplace_back(Seconds(Clock::now()), frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  rt.w->Stop_Immediate();
  // The bursts start at whole seconds of the 48 kHz stream the chain hands the device.
  std::vector<double> offsets;
  std::vector<double> whites;
  {
    std::lock_guard g(rt.canvas.lock);
    bool was = false;
    for (const auto& p : rt.canvas.paints) {
      if (p.white && !was) whites.push_back(p.at);
      was = p.white;
    }
  }
  for (size_t s = 0; s < whites.size() && s < 10; ++s) {
    const int64_t frame = int64_t(s) * 48000;
    auto it = std::find_if(played.begin(), played.end(), [&](const auto& e) { return e.second > frame; });
    if (it == played.end()) break;
    offsets.push_back(std::fabs(it->first - whites[s]));
  }
  const double worst = offsets.empty() ? -1 : *std::max_element(offsets.begin(), offsets.end());
  std::printf(
      "engine_av_offset: largest %.1f ms over %zu seconds (null device at real speed, 1 ms sampling); goal "
      "under 40 ms %s\n",
      1000 * worst, offsets.size(), offsets.size() >= 9 && worst < 0.040 ? "met" : "NOT met");
}

void SeekLatency(const fs::path& dir) {
  const std::string clip = (dir / "1080p.mp4").string();
  TRealTimeWindow rt(1920, 1080);
  auto media = rt.Open(clip);
  rt.canvas.armed = true;
  if (!media || !rt.w->Start() || !TRealTimeWindow::WaitUntil([&] { return rt.canvas.count() > 0; }, 5)) {
    std::printf("engine_seek_latency: FAIL (the clip did not play)\n");
    return;
  }
  rt.w->SetSeek_in_pause(true);
  rt.w->Pause();
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const double target = 0.5 + (i * 7 % 13) * 0.5;  // spread over the clip, back and forth
    TRealTimeWindow::WaitUntil([&] { return rt.w->SeekState() == ssArmed || rt.w->SeekState() == ssSuccess; },
                               5);
    const size_t before = rt.canvas.count();
    const auto t0 = Clock::now();
    rt.w->SetPlayPosition(target);
    if (!TRealTimeWindow::WaitUntil(
            [&] { return rt.canvas.count() > before && std::fabs(rt.w->PlayPosition() - target) < 0.05; }, 5))
      continue;
    ms.push_back(1000 * std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double largest = ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end());
  std::printf(
      "engine_seek_latency: median %.1f ms, largest %.1f ms over %zu of 20 seeks (1080p H.264, GOP 2 s, "
      "paused); information\n",
      Median(ms), largest, ms.size());
}

}  // namespace

int main() {
  if (!load_ffmpeg(true, false)) {
    std::fprintf(stderr, "FFmpeg libraries missing\n");
    return 1;
  }
  avutil().av_log_set_level(AV_LOG_QUIET);
  register_own_components();
  const fs::path dir = fs::temp_directory_path() / ("zel_bench_engine_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf(
      "Playback engine at real speed: monotonic clock, null sound device, queued user-interface loop.\n");
  SoftwareEngine1080p(dir, true);
  SoftwareEngine1080p(dir, false);
  AvOffset(dir);
  SeekLatency(dir);
  fs::remove_all(dir);
  return 0;
}
