// A changing two-line event on a 1920x1080 frame: the track's render into a premultiplied
// BGRA picture (libass's layout and rasterising plus our blend) against ass_render_frame alone
// over the same script, each frame a new text. libass stands where FFmpeg stands in the other
// benchmarks: the ratio says what our picture costs on top of the library.

#include <benchmark/benchmark.h>

#include <ass/ass.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"
#include "subtitles/font_cache.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kEvents = 2000;  // 40 ms each: every rendered frame shows another text

const std::string kScript =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nScaledBorderAndShadow: yes\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu "
    "Sans,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,2,2,40,40,"
    "60,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Dialogue(int i) {
  char start[32], end[32];
  auto t = [](char* out, int ms) {
    std::snprintf(out, 32, "%d:%02d:%02d.%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms / 10 % 100);
  };
  t(start, i * 40);
  t(end, i * 40 + 40);
  return std::string("Dialogue: 0,") + start + "," + end + ",Default,,0,0,0,,Frame " + std::to_string(i) +
         ": the quick brown fox\\Njumps over the lazy dog " + std::to_string(i * 7919 % 10007);
}

// The process-wide font cache over the DejaVu folder, kept in a temporary folder.
void PrivateFonts() {
  static bool done = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/zel-bench-fonts.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    auto cache = std::make_unique<zel::TFont_Cache>(
        dir + "/font.cache", std::vector<std::string>{"/usr/share/fonts/truetype/dejavu"});
    cache->Open();
    cache->Setdefault_family("DejaVu Sans");
    zel::TFont_Cache::SetGlobal(std::move(cache));
    return true;
  }();
  (void)done;
}

void BM_Ours(benchmark::State& state) {
  PrivateFonts();
  zel::Tass_lib& lib = zel::ass_get_lib();
  zel::Tass_renderer renderer(lib);
  renderer.Setwidth(kW);
  renderer.Setheight(kH);
  zel::Tass_track track(lib);
  track.process_extradata(kScript.data(), static_cast<int>(kScript.size()));
  for (int i = 0; i < kEvents; ++i) track.process_data(Dialogue(i));
  int i = 0;
  long changedFrames = 0;
  for (auto _ : state) {
    bool changed;
    zel::TRect rect;
    const zel::TZelPicture* p = track.render_zel(changed, &renderer, rect, (i++ % kEvents) * 0.04 + 0.02);
    changedFrames += changed;
    benchmark::DoNotOptimize(p);
  }
  if (changedFrames != static_cast<long>(state.iterations())) state.SkipWithError("a frame did not change");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Quiet(int, const char*, va_list, void*) {}

void BM_Libass(benchmark::State& state) {
  PrivateFonts();
  ASS_Library* lib = ass_library_init();
  ass_set_message_cb(lib, Quiet, nullptr);
  ass_set_fonts_dir(lib, "/usr/share/fonts/truetype/dejavu");
  ASS_Renderer* r = ass_renderer_init(lib);
  ass_set_frame_size(r, kW, kH);
  ass_set_fonts(r, nullptr, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 1);
  ASS_Track* track = ass_new_track(lib);
  std::string script = kScript;
  ass_process_codec_private(track, script.data(), static_cast<int>(script.size()));
  for (int i = 0; i < kEvents; ++i) {
    std::string d = Dialogue(i);
    ass_process_data(track, d.data(), static_cast<int>(d.size()));
  }
  int i = 0;
  for (auto _ : state) {
    int changed = 0;
    ASS_Image* img = ass_render_frame(r, track, (i++ % kEvents) * 40 + 20, &changed);
    benchmark::DoNotOptimize(img);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ass_free_track(track);
  ass_renderer_done(r);
  ass_library_done(lib);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Libass)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

class TRateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("frames/s");
      if (it != r.counters.end())
        rates[r.benchmark_name().substr(0, r.benchmark_name().find("/min_time"))] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_Ours"];
  const double theirs = reporter.rates["BM_Libass"];
  std::printf(
      "ass_two_line_event_1080p (changed frames; libass in FFmpeg's place): ours %.1f frames/s, ffmpeg %.1f "
      "frames/s, ratio %.2f\n",
      ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
