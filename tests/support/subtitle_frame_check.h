#pragma once
// Checks that a video engine shows a subtitle over the picture exactly while it is on. The
// clips of `make-fixtures subtitle-engine` carry their frame number in the top half (16 black
// or white columns, as the engine clips) and show one subtitle in the bottom half; each clip is
// played once with its subtitle track and once as the plain video, and the frames painted are
// kept by their number. The subtitle area must differ from the plain video's at on + 40 ms and
// off - 40 ms and equal it at on - 40 ms and off + 40 ms.
//
// Any engine can be checked: SubtitleEngineClips() makes the clips once per test run; collect the
// engine's frames with TNumberedFrames::Add (strided BGRA, as painted or read back) and call
// ExpectSubtitleShownFromTo. PlayNumberedFrames does the collecting for the software engine, on
// a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_clips.h"
#include "support/engine_test_support.h"
#include "support/state_wait.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"

namespace zel::test {

// The clips of `make-fixtures subtitle-engine`, made once per process into a temporary folder.
inline const TFixtureClips& SubtitleEngineClips() {
  static const TFixtureClips c("subtitle-engine", TempDir("subtitle_clips"));
  return c;
}

// The frame number the clips carry: 16 columns in the top half, most significant bit left.
inline int FrameNumberOf(const uint8_t* bgra, int stride, int width, int height) {
  int n = 0;
  for (int c = 0; c < 16; ++c)
    n = n * 2 + (bgra[size_t(height / 4) * stride + size_t((2 * c + 1) * width / 32) * 4 + 1] > 128 ? 1 : 0);
  return n;
}

// Painted frames by the number they carry; a frame painted again replaces the earlier paint.
struct TNumberedFrames {
  int width = 0, height = 0;
  std::map<int, std::vector<uint8_t>> frames;  // packed BGRA

  void Add(const uint8_t* bgra, int stride, int w, int h) {
    width = w, height = h;
    std::vector<uint8_t>& f = frames[FrameNumberOf(bgra, stride, w, h)];
    f.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      std::copy(bgra + size_t(y) * stride, bgra + size_t(y) * stride + size_t(w) * 4,
                f.begin() + ptrdiff_t(y) * w * 4);
  }
  // Pixels of area whose colour differs from other's frame of the same number by more than
  // 24 in a channel; -1 when either lacks the frame or the sizes differ.
  int DifferingPixels(const TNumberedFrames& other, int number, const TRect& area) const {
    const auto a = frames.find(number), b = other.frames.find(number);
    if (a == frames.end() || b == other.frames.end() || width != other.width || height != other.height)
      return -1;
    int n = 0;
    for (int y = std::max(0, area.Top); y < std::min(height, area.Bottom); ++y)
      for (int x = std::max(0, area.Left); x < std::min(width, area.Right); ++x) {
        const size_t i = (size_t(y) * width + x) * 4;
        for (int c = 0; c < 3; ++c)
          if (std::abs(int(a->second[i + c]) - int(b->second[i + c])) > 24) {
            ++n;
            break;
          }
      }
    return n;
  }
};

// on, off: the subtitle's times in seconds from the first frame; fps: the clip's rate; area:
// where the subtitle may appear, in painted pixels.
inline void ExpectSubtitleShownFromTo(const TNumberedFrames& with, const TNumberedFrames& plain, double on,
                                      double off, double fps, const TRect& area, const std::string& what) {
  struct TProbe {
    double at;
    bool shown;
  };
  const TProbe probes[] = {{on - 0.04, false}, {on + 0.04, true}, {off - 0.04, true}, {off + 0.04, false}};
  for (const TProbe& p : probes) {
    const int number = int(std::lround(p.at * fps));
    const int differing = with.DifferingPixels(plain, number, area);
    ASSERT_GE(differing, 0) << what << ": frame " << number << " was not painted in both plays";
    if (p.shown)
      EXPECT_GT(differing, 20) << what << ": no subtitle on frame " << number << " (" << p.at << " s)";
    else
      EXPECT_EQ(differing, 0) << what << ": something drawn on frame " << number << " (" << p.at << " s)";
  }
}

// The software engine's paints into a TNumberedFrames.
class TNumberedCanvas : public IVideoCanvas {
 public:
  explicit TNumberedCanvas(TNumberedFrames& out) : FOut(out) {}
  void DrawPicture(const TZelPictureBase& p) override {
    FOut.Add(p.data[0], p.linesize[0], p.width, p.height);
  }

 private:
  TNumberedFrames& FOut;
};

// Plays a media file whole through the software engine at the clip's size, the clock moved on
// 10 ms whenever the engine's queue is full or the media has ended.
inline void PlayNumberedFrames(const std::string& path, int width, int height, TNumberedFrames& out) {
  EnsureFFmpeg();
  register_own_components();
  TTestWindow t;
  TNumberedCanvas canvas(out);
  TBaseZelPreviewWindow& w = *t.w;
  w.SetReal_time(true);
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  w.Setvideo_refresh_rate(25);
  w.SetDisplaySize(width, height);
  w.RepaintCanvas = &canvas;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(path, 0);
  ASSERT_EQ(w.AddToPlayback(media), 0) << path;
  ASSERT_TRUE(w.Start());
  const auto full = [&] {
    const TSeekState s = w.SeekState();
    if (w.NextImagePending() || s == ssRequested || s == ssNotified) return false;
    return (w.VideoEngine().Active() && !t.Gdi().PostAllow().IsSet()) || media->state() == DECSTAT_END ||
           media->state() == DECSTAT_CRASH;
  };
  for (double s = 0; s < 30 && t.log.count(PBE_PLAYBACK_FINISHED) == 0; s += 0.01) {
    ASSERT_TRUE(WaitUntil(full)) << "the engine's queue did not fill";
    ASSERT_TRUE(t.clock->Advance(0.01));
    t.Process();
  }
  EXPECT_EQ(t.log.count(PBE_PLAYBACK_FINISHED), 1) << path;
  w.Stop_Immediate();
  w.RemoveFromPlayback(nullptr);
}

}  // namespace zel::test
