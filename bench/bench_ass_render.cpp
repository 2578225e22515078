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

#include "bench_common.h"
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

// Our side: the track with every event, rendered by our renderer at the frame size.
struct TOurs {
  bool fonts = (PrivateFonts(), true);  // before the library
  zel::Tass_lib& lib = zel::ass_get_lib();
  zel::Tass_renderer renderer{lib};
  zel::Tass_track track{lib};
  TOurs() {
    renderer.Setwidth(kW);
    renderer.Setheight(kH);
    track.process_extradata(kScript.data(), static_cast<int>(kScript.size()));
    for (int i = 0; i < kEvents; ++i) track.process_data(Dialogue(i));
  }
  const zel::TZelPicture* Render(int frame, bool& changed, zel::TRect& rect) {
    return track.render_zel(changed, &renderer, rect, (frame % kEvents) * 0.04 + 0.02);
  }
};

void BM_Ours(benchmark::State& state) {
  TOurs ours;
  int i = 0;
  long changedFrames = 0;
  for (auto _ : state) {
    bool changed;
    zel::TRect rect;
    benchmark::DoNotOptimize(ours.Render(i++, changed, rect));
    changedFrames += changed;
  }
  if (changedFrames != static_cast<long>(state.iterations())) state.SkipWithError("a frame did not change");
  zel::bench::CountRate(state, "frames/s");
}

void Quiet(int, const char*, va_list, void*) {}

// libass alone over the same script and fonts.
struct TLibass {
  ASS_Library* lib = ass_library_init();
  ASS_Renderer* r = nullptr;
  ASS_Track* track = nullptr;
  TLibass() {
    PrivateFonts();
    ass_set_message_cb(lib, Quiet, nullptr);
    ass_set_fonts_dir(lib, "/usr/share/fonts/truetype/dejavu");
    r = ass_renderer_init(lib);
    ass_set_frame_size(r, kW, kH);
    ass_set_hinting(r, ASS_HINTING_LIGHT);  // as our renderer sets it
    ass_set_fonts(r, nullptr, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 1);
    track = ass_new_track(lib);
    std::string script = kScript;
    ass_process_codec_private(track, script.data(), static_cast<int>(script.size()));
    for (int i = 0; i < kEvents; ++i) {
      std::string d = Dialogue(i);
      ass_process_data(track, d.data(), static_cast<int>(d.size()));
    }
  }
  ~TLibass() {
    ass_free_track(track);
    ass_renderer_done(r);
    ass_library_done(lib);
  }
  ASS_Image* Render(int frame) {
    int changed = 0;
    return ass_render_frame(r, track, (frame % kEvents) * 40 + 20, &changed);
  }
};

void BM_Libass(benchmark::State& state) {
  TLibass libass;
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(libass.Render(i++));
  zel::bench::CountRate(state, "frames/s");
}

// The exact picture of a frame: libass's images laid "over" one another in double precision
// into premultiplied B, G, R, A of the whole frame.
std::vector<double> ExactFrame(ASS_Image* img) {
  std::vector<double> out(size_t(kW) * kH * 4, 0.0);
  for (; img; img = img->next) {
    const double colour[3] = {double((img->color >> 8) & 0xFF), double((img->color >> 16) & 0xFF),
                              double(img->color >> 24)};
    const double opacity = (255 - double(img->color & 0xFF)) / 255;
    for (int y = 0; y < img->h; ++y)
      for (int x = 0; x < img->w; ++x) {
        const double a = img->bitmap[ptrdiff_t(y) * img->stride + x] / 255.0 * opacity;
        double* px = &out[(size_t(img->dst_y + y) * kW + size_t(img->dst_x + x)) * 4];
        for (int c = 0; c < 3; ++c) px[c] = px[c] * (1 - a) + colour[c] * a;
        px[3] = px[3] * (1 - a) + 255 * a;
      }
  }
  return out;
}

// The largest difference, in steps of 255, between our frame (its picture at its rectangle,
// transparent elsewhere) and the exact one.
double LargestDifference(const zel::TZelPicture* ours, const zel::TRect& rect, const std::vector<double>& exact) {
  double worst = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside = ours && x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom;
      const uint8_t* px =
          inside ? ours->FPicture.data[0] + ptrdiff_t(y - rect.Top) * ours->FPicture.linesize[0] + ptrdiff_t(x - rect.Left) * 4
                 : nullptr;
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::fabs((px ? px[c] : 0) - exact[(size_t(y) * kW + x) * 4 + c]));
    }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRepetitions = 5;
  constexpr double kLimit = 1.5;  // steps of 255: our blend rounds to whole steps
  // Before timing: a few frames of ours against the exact composite of libass's images.
  double worst = 0;
  {
    TOurs ours;
    TLibass libass;
    for (int frame : {0, 1, 777, kEvents - 1}) {
      bool changed;
      zel::TRect rect;
      const zel::TZelPicture* p = ours.Render(frame, changed, rect);
      worst = std::max(worst, p ? LargestDifference(p, rect, ExactFrame(libass.Render(frame))) : 255.0);
    }
  }
  const bool ok = worst <= kLimit;
  for (auto [name, fn] : {std::pair{"ours", &BM_Ours}, std::pair{"libass", &BM_Libass}})
    benchmark::RegisterBenchmark(name, fn)->MinTime(0.5)->Repetitions(kRepetitions)->UseRealTime();
  zel::bench::TRateReporter reporter("frames/s");
  const zel::bench::TRunLoad load = zel::bench::RunInterleaved(argc, argv, reporter, ok);
  std::printf(
      "ASS rendering: a two-line event with outline and shadow on a 1920x1080 frame, a new text every frame.\n"
      "Quality: the largest difference per channel of our premultiplied BGRA picture from the exact\n"
      "double-precision composite of libass's images of the same frame, in steps of 255 (check: <= %.1f).\n"
      "Rates: median of %d repetitions. Load average before %s, after %s\n",
      kLimit, kRepetitions, load.before.c_str(), load.after.c_str());
  zel::bench::TRow r;
  r.name = "ass_two_line_event_1080p";
  r.ours = reporter.Rate("ours");
  r.ffmpeg = reporter.Rate("libass");
  r.unit = "frames/s";
  r.spread = "ours " + reporter.Spread("ours") + ", libass " + reporter.Spread("libass");
  r.flags = "(libass in FFmpeg's place) ass_render_frame alone, the images not composed";
  r.threads = 1;
  r.from_memory = false;
  r.quality = "largest difference ours " + zel::bench::Fixed(worst, 2) + ", libass's images are the reference";
  r.quality_ok = ok;
  r.note = "differs: ours also lays the images into one picture, which is the work this line prices";
  PrintRow(r);
  return ok ? 0 : 1;
}
