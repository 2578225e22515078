// The OpenGL video engine under a real display (Xvfb with Mesa's llvmpipe): it plays the
// numbered clip in order and its frames, read back from the GPU, match the software engine's;
// both engines show limited-range video stretched to full range and full-range video as it is,
// both draw what the render-time processing hook hands them, and a clip whose display matrix
// turns it is shown turned. Without OpenGL on the engine's threads the software engine plays,
// with one log record saying why.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QScreen>
#include <QtTest/QTest>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "engine/preview_layers.h"
#include "engine/qt/opengl_preview_engine.h"
#include "engine/qt/opengl_video_window.h"
#include "engine/qt/zel_video_widget.h"
#include "engine/subtitle_engine.h"
#include "foundation/rtl/log_base.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/multimedia_stream.h"
#include "media/own_components.h"
#include "support/engine_test_support.h"
#include "support/ffmpeg_test_support.h"
#include "support/state_wait.h"
#include "support/subtitle_frame_check.h"
#include "support/turned_clips.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TTestWindow;

// Set in the child process that runs without OpenGL.
constexpr const char* kChildVariable = "ZEL_TEST_WITHOUT_GL";
// Set in a child process whose OpenGL probe ran on a thread of its own, as the player's runs:
// what is made first after it ("window", "off screen" or "nothing").
constexpr const char* kProbedVariable = "ZEL_TEST_PROBED_FIRST";

QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_engine_gl";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

const fs::path* ClipDir() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    test::EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
    fs::path d = test::TempDir("engine_gl_clips");
    int status = 0;
    const std::string log =
        test::RunCommand(test::Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " engine " +
                             test::Quote(d.string()) + " 2>&1",
                         &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s\n", log.c_str());
      return std::nullopt;
    }
    return d;
  }();
  return dir ? &*dir : nullptr;
}

// A BGRA frame, packed.
struct TFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* px(int x, int y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

TFrame Pack(const TZelPictureBase& p) {
  TFrame f{p.width, p.height, std::vector<uint8_t>(size_t(p.width) * p.height * 4)};
  for (int y = 0; y < p.height; ++y)
    std::copy_n(p.data[0] + size_t(y) * p.linesize[0], size_t(p.width) * 4, &f.bgra[size_t(y) * p.width * 4]);
  return f;
}

// The number a frame of the clip carries in the top half, 16 columns, most significant left.
int NumberOf(const TFrame& f) {
  int n = 0;
  for (int c = 0; c < 16; ++c) n = n * 2 + (f.px((2 * c + 1) * f.width / 32, f.height / 4)[1] > 128 ? 1 : 0);
  return n;
}

int MaxDifference(const TFrame& a, const TFrame& b) {
  if (a.width != b.width || a.height != b.height) return 256;
  int d = 0;
  for (size_t i = 0; i < a.bgra.size(); ++i)
    if (i % 4 != 3) d = std::max(d, std::abs(int(a.bgra[i]) - int(b.bgra[i])));
  return d;
}

// Frames drawn by an engine, in order, as they reached the screen or the canvas.
struct TRecorder : IVideoCanvas {
  std::mutex lock;
  std::vector<int> numbers;
  std::map<int, TFrame> frames;
  void Add(const TZelPictureBase& p) {
    TFrame f = Pack(p);
    const int n = NumberOf(f);
    std::lock_guard g(lock);
    numbers.push_back(n);
    frames.emplace(n, std::move(f));
  }
  void DrawPicture(const TZelPictureBase& p) override { Add(p); }
  size_t Count() {  // different frames
    std::lock_guard g(lock);
    return frames.size();
  }
};

// Plays the start of the clip in real time on a manual clock, moved on by 10 ms whenever the
// engine's queue is full, until `frames` frames are recorded. The clock waits for the queue
// however slowly the pictures come (a loaded machine, a sanitizer's build): moved on before, it
// would leave every picture late and so dropped.
void PlayClip(TTestWindow& t, TRecorder& rec, size_t frames, const std::function<void()>& before_stop = {}) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file((*ClipDir() / "video.mp4").string(), 0);
  ASSERT_EQ(t.w->AddToPlayback(media), 0);
  ASSERT_TRUE(t.w->VideoEngine().Active());
  ASSERT_TRUE(t.w->Start());
  auto& engine = static_cast<TGdiPreviewEngine&>(t.w->VideoEngine());
  const auto queued = [&] { return !engine.PostAllow().IsSet() || media->state() == DECSTAT_END; };
  for (int i = 0; i < 3000 && rec.Count() < frames; ++i) {
    ASSERT_TRUE(test::WaitUntil(queued)) << "the engine's queue did not fill";
    ASSERT_TRUE(t.clock->Advance(0.01));
    t.Process();
    QCoreApplication::processEvents();
  }
  if (before_stop) before_stop();
  t.w->Stop_Immediate();
  t.w->RemoveFromPlayback(nullptr);
  t.Process();
  QCoreApplication::processEvents();
}

// Either engine may show a frame again: the software engine repaints whenever the widget asks,
// the OpenGL engine when its window is exposed (a box gone, the window first shown).
void ExpectInOrder(const TRecorder& rec, size_t frames, const char* engine) {
  ASSERT_GE(rec.frames.size(), frames) << engine;
  for (size_t i = 1; i < rec.numbers.size(); ++i)
    EXPECT_LE(rec.numbers[i - 1], rec.numbers[i]) << engine << " frame " << i;
}

class OpenGLEngine : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the process with OpenGL";
    TestApp();
    ASSERT_EQ(TOpenGLPreviewEngine::Unavailable(), "");
  }
};

// The window playing in real time at 25 Hz through widget, shown at 320x180, with the OpenGL
// engine chosen once the widget is on the screen; null when that engine was not made.
TOpenGLPreviewEngine* ShowWithOpenGL(TTestWindow& t, TZelVideoWidget& widget) {
  t.w->SetReal_time(true);
  t.w->Setvideo_refresh_rate(25);
  widget.resize(320, 180);
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget, test::kStateDeadlineMs)) return nullptr;
  t.w->Setvideo_engine(VIDEO_ENGINE_OPENGL);
  return dynamic_cast<TOpenGLPreviewEngine*>(&t.w->VideoEngine());
}

TEST_F(OpenGLEngine, PlaysTheNumberedClipInOrderAsTheSoftwareEngineDraws) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  constexpr size_t kFrames = 40;
  TRecorder gl_frames, soft_frames;
  {
    TTestWindow t;
    TZelVideoWidget widget(*t.w);
    // 320x180: the picture at its own size.
    auto* gl = ShowWithOpenGL(t, widget);
    ASSERT_NE(gl, nullptr);
    gl->SetOnFrame([&](const TZelPictureBase& p) { gl_frames.Add(p); });
    // The engine's native window covers the widget while it plays, and only then.
    auto* surface = widget.findChild<QWidget*>();
    ASSERT_NE(surface, nullptr);
    // What the window shows on the screen is the last frame drawn, whole: the engine presents
    // every frame it draws.
    const auto on_screen = [&] {
      const QPoint at = widget.mapToGlobal(QPoint(0, 0));
      const QImage grab = widget.screen()
                              ->grabWindow(0, at.x(), at.y(), 320, 180)
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
      TFrame f{grab.width(), grab.height(), std::vector<uint8_t>(size_t(grab.width()) * grab.height() * 4)};
      for (int y = 0; y < grab.height(); ++y)
        std::copy_n(grab.constScanLine(y), size_t(grab.width()) * 4, &f.bgra[size_t(y) * grab.width() * 4]);
      return f;
    };
    PlayClip(t, gl_frames, kFrames, [&] {
      EXPECT_TRUE(surface->isVisible());
      TFrame last, shown;
      const bool same = test::WaitUntil(
          [&] {
            shown = on_screen();
            std::lock_guard g(gl_frames.lock);
            last = gl_frames.frames.at(gl_frames.numbers.back());
            return MaxDifference(shown, last) <= 2;
          },
          std::chrono::milliseconds(20));
      EXPECT_TRUE(same) << "the screen shows frame " << (shown.width ? NumberOf(shown) : -1)
                        << ", the last drawn is " << NumberOf(last);
    });
    EXPECT_FALSE(surface->isVisible());
    EXPECT_GE(gl->Played_Frames(), int(kFrames));
    EXPECT_EQ(gl->GetViewport(), (TRect{0, 0, 320, 180}));
  }
  {
    TTestWindow t;
    t.w->SetReal_time(true);
    t.w->Setvideo_refresh_rate(25);
    t.w->Setvideo_engine(VIDEO_ENGINE_GDI);
    t.w->SetDisplaySize(320, 180);
    t.w->RepaintCanvas = &soft_frames;
    PlayClip(t, soft_frames, kFrames);
  }
  ExpectInOrder(gl_frames, kFrames, "OpenGL");
  ExpectInOrder(soft_frames, kFrames, "software");
  EXPECT_EQ(gl_frames.numbers.front(), 0);
  int compared = 0;
  for (const auto& [n, frame] : gl_frames.frames) {
    auto it = soft_frames.frames.find(n);
    if (it == soft_frames.frames.end()) continue;
    ++compared;
    EXPECT_LE(MaxDifference(frame, it->second), 3) << "frame " << n;
  }
  EXPECT_GE(compared, int(kFrames) / 2);
}

// ---- Pictures made by hand, drawn by one pulse -------------------------------------------------

// One engine of either kind with a hand stream, the display the size of the pictures.
struct THandEngine {
  TTestWindow t;
  IMultimediaStreamPtr stream;
  TGdiPreviewEngine* e = nullptr;
  TRecorder rec;

  THandEngine(TVideoEngine kind, int width, int height, IMultimediaStreamPtr s = test::HandVideoStream())
      : stream(std::move(s)) {
    t.w->SetReal_time(true);
    t.w->SetDisplaySize(width, height);
    t.w->SetVideoEngineFactory(
        [](TBaseZelPreviewWindow& w, TVideoEngine k) -> std::unique_ptr<TBasePreviewEngine> {
          if (k != VIDEO_ENGINE_OPENGL) return nullptr;
          return std::make_unique<TOpenGLPreviewEngine>(w, nullptr);  // off screen
        });
    t.w->Setvideo_engine(kind);
    e = static_cast<TGdiPreviewEngine*>(&t.w->VideoEngine());
    if (auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(e))
      gl->SetOnFrame([this](const TZelPictureBase& p) { rec.Add(p); });
    e->Setplayback_stream(stream);
    EXPECT_TRUE(e->Start());
  }
  ~THandEngine() { e->Stop(true); }
  bool OpenGL() const { return dynamic_cast<const TOpenGLPreviewEngine*>(e) != nullptr; }

  // Queues the picture, pulses once and returns what was shown.
  TFrame Show(const TZelPictureBase& picture) {
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_VIDEO);
    p.pict.copy(picture);
    EXPECT_TRUE(e->Queue(std::make_shared<TThreadSafeImageHolder>(*e, 1.0, stream, p)));
    ESyncSource sync = sync_pulsethread;
    double ts = 1.0;
    EXPECT_TRUE(e->DoPulse(sync, ts));
    if (!OpenGL()) e->Paint(&rec);
    std::lock_guard g(rec.lock);
    EXPECT_FALSE(rec.numbers.empty());
    if (rec.numbers.empty()) return {};
    TFrame last = std::move(rec.frames.at(rec.numbers.back()));
    rec.numbers.clear();
    rec.frames.clear();
    return last;
  }
};

// Made on a shown widget, the engine makes its context and builds its programs at once, and its
// first start plays with them; the stop releases them and the next start makes its own. Off
// screen nothing is made ahead.
TEST_F(OpenGLEngine, ProgramsBuiltWithTheEngineServeItsFirstStart) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  constexpr size_t kFrames = 10;
  {
    TTestWindow t;
    TZelVideoWidget widget(*t.w);
    auto* gl = ShowWithOpenGL(t, widget);
    ASSERT_NE(gl, nullptr);
    EXPECT_TRUE(gl->ProgramsBuiltAhead());
    for (const char* start : {"first start", "second start"}) {
      TRecorder rec;
      gl->SetOnFrame([&](const TZelPictureBase& p) { rec.Add(p); });
      PlayClip(t, rec, kFrames);
      gl->SetOnFrame(nullptr);
      // On a shown widget an expose may have the engine draw its picture again.
      ExpectInOrder(rec, kFrames, start);
      ASSERT_FALSE(rec.numbers.empty());
      EXPECT_EQ(rec.numbers.front(), 0) << start;
      EXPECT_FALSE(gl->ProgramsBuiltAhead()) << start << ": released with the stop";
    }
  }
  THandEngine off(VIDEO_ENGINE_OPENGL, 32, 16);
  auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(off.e);
  ASSERT_NE(gl, nullptr);
  EXPECT_FALSE(gl->ProgramsBuiltAhead());
}

// A picture counts as drawn, and releases the held start (the clock and the sound), only once
// it has been presented on a shown window: drawn into one not shown yet, it would reach the
// screen only with a later draw, and the first pictures' time would run before they are seen.
// The window coming on the screen draws it at once: a frame period later is that much later.
TEST_F(OpenGLEngine, TheFirstPictureCountsOnlyOnceTheWindowShowsIt) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  TTestWindow t;
  TZelVideoWidget widget(*t.w);
  auto* gl = ShowWithOpenGL(t, widget);
  ASSERT_NE(gl, nullptr);
  TOpenGLVideoWindow* surface = nullptr;
  for (QWindow* w : QGuiApplication::allWindows())
    if (auto* v = dynamic_cast<TOpenGLVideoWindow*>(w)) surface = v;
  ASSERT_NE(surface, nullptr);
  widget.hide();
  ASSERT_TRUE(test::WaitUntil([&] {
    QCoreApplication::processEvents();
    return !surface->Exposed();
  }));

  TRecorder rec;
  gl->SetOnFrame([&](const TZelPictureBase& p) { rec.Add(p); });
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file((*ClipDir() / "video.mp4").string(), 0);
  ASSERT_EQ(t.w->AddToPlayback(media), 0);
  ASSERT_TRUE(t.w->Start());
  auto& engine = static_cast<TGdiPreviewEngine&>(t.w->VideoEngine());
  ASSERT_TRUE(test::WaitUntil([&] { return !engine.PostAllow().IsSet() || media->state() == DECSTAT_END; }))
      << "the engine's queue did not fill";
  // Pulses with the first picture ready: nothing is presented on the hidden window, and the
  // start stays held at that picture.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(t.clock->Advance(0.01));
    t.Process();
  }
  EXPECT_EQ(engine.Played_Frames(), 0);
  EXPECT_TRUE(t.w->StartHeld());
  EXPECT_EQ(rec.Count(), 0u);

  // Shown, the window gets the first picture at once, without the clock moving on to the next
  // pulse, and the start goes on from it.
  widget.show();
  ASSERT_TRUE(test::WaitUntil([&] {
    QCoreApplication::processEvents();
    t.Process();
    return rec.Count() >= 1;
  })) << "the first picture waited for the next pulse once the window was shown";
  EXPECT_TRUE(surface->Exposed());
  for (int i = 0; i < 3000 && rec.Count() < 3; ++i) {
    ASSERT_TRUE(t.clock->Advance(0.01));
    t.Process();
    QCoreApplication::processEvents();
  }
  gl->SetOnFrame(nullptr);
  t.w->Stop_Immediate();
  t.w->RemoveFromPlayback(nullptr);
  t.Process();
  ASSERT_FALSE(rec.numbers.empty());
  EXPECT_EQ(rec.numbers.front(), 0);
  EXPECT_GE(engine.Played_Frames(), 1);
  EXPECT_FALSE(t.w->StartHeld());
}

// A grey picture of vertical bands of the given luma values, 16 pixels each.
TZelPicture GreyBands(EPixelFormat format, std::initializer_list<uint8_t> lumas, int height = 16) {
  TZelPicture pic;
  const int width = int(lumas.size()) * 16;
  pic.alloc(width, height, format, false, false);
  TZelPictureBase& b = pic.FPicture;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    for (uint8_t l : lumas)
      for (int i = 0; i < 16; ++i) b.data[0][size_t(y) * b.linesize[0] + x++] = l;
  }
  const TPixelFormatInformation& info = b.infos();
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < height >> info.y_chroma_shift; ++y)
      std::fill_n(b.data[plane] + size_t(y) * b.linesize[plane], width >> info.x_chroma_shift, 128);
  b.timestamp = 1.0;
  return pic;
}

TEST_F(OpenGLEngine, LimitedRangeIsStretchedAndFullRangeKeptOnBothEngines) {
  struct TCase {
    EPixelFormat format;
    std::initializer_list<uint8_t> lumas;
    std::vector<int> want;  // grey shown for each band
  };
  const TCase cases[] = {
      {PFMT_YUV420P, {16, 235, 0, 255, 126}, {0, 255, 0, 255, 128}},
      {PFMT_YUVJ420P, {0, 255, 16, 235, 128}, {0, 255, 16, 235, 128}},
  };
  for (TVideoEngine kind : {VIDEO_ENGINE_GDI, VIDEO_ENGINE_OPENGL})
    for (const TCase& c : cases) {
      const TZelPicture pic = GreyBands(c.format, c.lumas);
      THandEngine h(kind, pic.width(), pic.height());
      ASSERT_EQ(h.OpenGL(), kind == VIDEO_ENGINE_OPENGL);
      const TFrame f = h.Show(pic.FPicture);
      ASSERT_EQ(f.width, pic.width());
      for (size_t band = 0; band < c.want.size(); ++band)
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(f.px(int(band) * 16 + 8, 8)[ch], c.want[band], 1)
              << (h.OpenGL() ? "OpenGL " : "software ") << PixelFormatInfo(c.format).name << " band " << band;
    }
}

// Vertical bands of 16 pixels, each of one (Y, U, V).
TZelPicture ColourBands(EPixelFormat format, const std::vector<std::array<uint8_t, 3>>& yuvs,
                        int height = 16) {
  TZelPicture pic;
  pic.alloc(int(yuvs.size()) * 16, height, format, false, false);
  TZelPictureBase& b = pic.FPicture;
  const TPixelFormatInformation& info = b.infos();
  for (int plane = 0; plane < 3; ++plane) {
    const int xs = plane ? info.x_chroma_shift : 0, ys = plane ? info.y_chroma_shift : 0;
    for (int y = 0; y < height >> ys; ++y)
      for (int x = 0; x < b.width >> xs; ++x)
        b.data[plane][size_t(y) * b.linesize[plane] + x] = yuvs[size_t((x << xs) / 16)][plane];
  }
  b.timestamp = 1.0;
  return pic;
}

// The chroma planes reach the shader as U and V, at every subsampling the shader takes, and the
// software conversion's at those it does not take (4:2:2 and 4:4:4 of limited range): each
// band shows the colour the software engine shows, its strongest channel the one its chroma
// points to.
TEST_F(OpenGLEngine, PlanarChromaShowsTheSoftwareEnginesColours) {
  // Red, green, blue, and U and V far apart the other way round from blue.
  const std::vector<std::array<uint8_t, 3>> bands = {
      {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {110, 70, 200}};
  const int strongest[] = {2, 1, 0, 2};  // BGRA: the channel of red, green, blue, red
  for (EPixelFormat format : {PFMT_YUV420P, PFMT_YUVJ422P, PFMT_YUV410P, PFMT_YUV422P, PFMT_YUV444P}) {
    SCOPED_TRACE(PixelFormatInfo(format).name);
    const TZelPicture pic = ColourBands(format, bands);
    TFrame shown[2];
    for (TVideoEngine kind : {VIDEO_ENGINE_GDI, VIDEO_ENGINE_OPENGL}) {
      THandEngine h(kind, pic.width(), pic.height());
      shown[h.OpenGL()] = h.Show(pic.FPicture);
      ASSERT_EQ(shown[h.OpenGL()].width, pic.width());
    }
    for (size_t band = 0; band < bands.size(); ++band) {
      const uint8_t* soft = shown[0].px(int(band) * 16 + 8, 8);
      const uint8_t* gl = shown[1].px(int(band) * 16 + 8, 8);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(gl[ch], soft[ch], 3) << "band " << band << " channel " << ch;
      const int s = strongest[band];
      EXPECT_GT(gl[s], gl[(s + 1) % 3] + 40) << "band " << band;
      EXPECT_GT(gl[s], gl[(s + 2) % 3] + 40) << "band " << band;
    }
  }
}

// Before its first picture, on the pulse after the one drawing its programs, the engine makes
// the video's textures at the size and format the stream declares; the first picture shows as
// the software engine shows it, also when it has another size or format than declared.
TEST_F(OpenGLEngine, TexturesMadeAheadForTheStreamTakeItsFirstPicture) {
  const std::vector<std::array<uint8_t, 3>> bands = {
      {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {110, 70, 200}};
  struct TCase {
    const char* what;
    EPixelFormat declared;
    int width, height;  // declared
    EPixelFormat shown;
  };
  const TCase cases[] = {
      {"as declared", PFMT_YUV420P, 64, 16, PFMT_YUV420P},
      {"smaller than declared", PFMT_YUV420P, 96, 48, PFMT_YUV420P},
      {"other chroma than declared", PFMT_YUV420P, 64, 16, PFMT_YUVJ422P},
      {"planar where packed was declared", PFMT_BGRA32, 64, 16, PFMT_YUV410P},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TZelPicture pic = ColourBands(c.shown, bands);
    TFrame shown[2];
    for (TVideoEngine kind : {VIDEO_ENGINE_GDI, VIDEO_ENGINE_OPENGL}) {
      TPreviewParam declared;
      declared.Init(AVMEDIA_TYPE_VIDEO);
      declared.pict.alloc(c.width, c.height, c.declared);
      THandEngine h(kind, pic.width(), pic.height(), std::make_shared<TMultimediaStream>(declared));
      ESyncSource sync = sync_pulsethread;
      double ts = 1.0;
      for (int pulse = 0; pulse < 2; ++pulse)  // the programs, then the textures
        EXPECT_FALSE(h.e->DoPulse(sync, ts)) << "nothing to draw yet";
      shown[h.OpenGL()] = h.Show(pic.FPicture);
      ASSERT_EQ(shown[h.OpenGL()].width, pic.width());
    }
    for (size_t band = 0; band < bands.size(); ++band) {
      const uint8_t* soft = shown[0].px(int(band) * 16 + 8, 8);
      const uint8_t* gl = shown[1].px(int(band) * 16 + 8, 8);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(gl[ch], soft[ch], 3) << "band " << band << " channel " << ch;
    }
  }
}

// A stream whose pixel format the shader does not take is accepted when the software conversion
// takes it to BGRA (Draw converts its pictures); refused, with the reason, when neither takes it
// or it is unknown.
TEST_F(OpenGLEngine, AcceptsTheStreamsItsShaderOrTheConversionTakes) {
  THandEngine h(VIDEO_ENGINE_OPENGL, 16, 16);
  auto& gl = dynamic_cast<TOpenGLPreviewEngine&>(*h.e);
  struct TCase {
    EPixelFormat format;
    int width, height;
    bool accepted;
  };
  const TCase cases[] = {
      {PFMT_YUV420P, 16, 16, true}, {PFMT_YUVJ420P, 16, 16, true},     {PFMT_YUVJ422P, 16, 16, true},
      {PFMT_YUV410P, 16, 16, true}, {PFMT_UYVY422, 16, 16, true},      {PFMT_RGB24, 16, 16, true},
      {PFMT_BGRA32, 16, 16, true},  {PFMT_BGR565BE, 16, 16, true},     {PFMT_YUV422P, 16, 16, true},
      {PFMT_NV12, 16, 16, true},    {PFMT_YUV420P10LE, 16, 16, false}, {PFMT_BGR565LE, 16, 16, true},
      {PFMT_YUV444P, 16, 16, true}, {PFMT_NONE, 16, 16, false},        {PFMT_YUV420P, 0, 0, false},
  };
  for (const TCase& c : cases) {
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_VIDEO);
    if (c.width > 0) p.pict.alloc(c.width, c.height, c.format);
    const IMultimediaStreamPtr stream = std::make_shared<TMultimediaStream>(p);
    EXPECT_EQ(gl.Accept(stream), c.accepted) << PixelFormatInfo(c.format).name << " " << c.width;
    EXPECT_EQ(gl.Refusal(stream).empty(), c.accepted) << gl.Refusal(stream);
    if (!c.accepted && c.width > 0) {
      EXPECT_EQ(gl.Refusal(stream), "neither its shader nor the colour conversion takes the pixel format " +
                                        std::string(PixelFormatInfo(c.format).name));
    }
  }
  TPreviewParam audio;
  audio.Init(AVMEDIA_TYPE_AUDIO);
  EXPECT_FALSE(gl.Accept(std::make_shared<TMultimediaStream>(audio)));
}

// Packed pictures go up whole (four bytes a pixel, reordered by the shader) or converted to
// BGRA first; each shows its colour.
TEST_F(OpenGLEngine, PackedPicturesShowTheirColour) {
  struct TCase {
    EPixelFormat format;
    std::vector<uint8_t> pixel;  // the bytes of one pixel (of two for uyvy)
    std::array<int, 3> want;     // R, G, B shown
  };
  const TCase cases[] = {
      {PFMT_RGB24, {200, 50, 20}, {200, 50, 20}},
      {PFMT_BGR24, {20, 50, 200}, {200, 50, 20}},
      {PFMT_RGBA32, {200, 50, 20, 255}, {200, 50, 20}},
      {PFMT_BGRA32, {20, 50, 200, 255}, {200, 50, 20}},
      {PFMT_ARGB32, {255, 200, 50, 20}, {200, 50, 20}},
      {PFMT_ABGR32, {255, 20, 50, 200}, {200, 50, 20}},
      {PFMT_UYVY422, {128, 126, 128, 126}, {128, 128, 128}},  // U Y V Y, limited range
  };
  for (const TCase& c : cases) {
    TZelPicture pic;
    pic.alloc(16, 16, c.format, false, false);
    TZelPictureBase& b = pic.FPicture;
    const size_t row_bytes = size_t(16 * b.infos().bpp / 8);
    for (int y = 0; y < 16; ++y)
      for (size_t x = 0; x + c.pixel.size() <= row_bytes; x += c.pixel.size())
        std::copy(c.pixel.begin(), c.pixel.end(), b.data[0] + size_t(y) * b.linesize[0] + x);
    b.timestamp = 1.0;
    THandEngine h(VIDEO_ENGINE_OPENGL, 16, 16);
    const TFrame f = h.Show(b);
    ASSERT_EQ(f.width, 16) << PixelFormatInfo(c.format).name;
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(f.px(8, 8)[2 - ch], c.want[ch], 2) << PixelFormatInfo(c.format).name << " channel " << ch;
  }
}

// The hook's picture replaces the decoded one on screen, also in a format the stream did not
// have (4:4:4 here, which the OpenGL engine's shader does not take and converts first).
TEST_F(OpenGLEngine, BothEnginesDrawWhatTheRenderTimeHookGives) {
  for (TVideoEngine kind : {VIDEO_ENGINE_GDI, VIDEO_ENGINE_OPENGL})
    for (EPixelFormat format : {PFMT_YUV420P, PFMT_YUV444P}) {
      const TZelPicture black = GreyBands(PFMT_YUV420P, {16, 16, 16, 16});
      THandEngine h(kind, black.width(), black.height());
      int post_calls = 0, render_calls = 0;
      TZelPicture half_white;
      h.t.w->OnVideoProcessing = [&](const IMultimediaStreamPtr&, const TZelPictureBase&,
                                     TZelPictureBase& dst, bool& render_time) {
        if (!render_time) {
          ++post_calls;
          return;  // the decoded picture is kept
        }
        ++render_calls;
        half_white = GreyBands(format, {235, 235, 16, 16});
        dst = half_white.FPicture.View();
      };
      const TFrame f = h.Show(black.FPicture);
      const std::string name =
          std::string(h.OpenGL() ? "OpenGL " : "software ") + PixelFormatInfo(format).name.data();
      EXPECT_EQ(post_calls, 1) << name;
      EXPECT_EQ(render_calls, 1) << name;
      ASSERT_EQ(f.width, 64) << name;
      EXPECT_NEAR(f.px(8, 8)[1], 255, 1) << name;
      EXPECT_NEAR(f.px(56, 8)[1], 0, 1) << name;
      EXPECT_EQ(h.e->Played_Frames(), 1) << name;
    }
}

TEST_F(OpenGLEngine, ResizeRedrawsThePictureAtTheNewSizeOnTheNextPulse) {
  const TZelPicture bands = GreyBands(PFMT_YUV420P, {16, 235, 16, 235});  // 64x16
  THandEngine h(VIDEO_ENGINE_OPENGL, 64, 16);
  ASSERT_EQ(h.Show(bands.FPicture).width, 64);
  int w = 0, hh = 0;
  h.t.w->SetDisplaySize(128, 32);
  h.e->GetBackBufferSize(w, hh);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(hh, 32);
  ESyncSource sync = sync_pulsethread;
  double ts = 1.0;
  ASSERT_TRUE(h.e->DoPulse(sync, ts));  // the same picture, drawn again
  std::lock_guard g(h.rec.lock);
  ASSERT_EQ(h.rec.numbers.size(), 1u);
  const TFrame& f = h.rec.frames.at(h.rec.numbers.back());
  ASSERT_EQ(f.width, 128);
  ASSERT_EQ(f.height, 32);
  EXPECT_NEAR(f.px(16, 16)[1], 0, 1);
  EXPECT_NEAR(f.px(48, 16)[1], 255, 1);
  EXPECT_NEAR(f.px(112, 16)[1], 255, 1);
  EXPECT_EQ(h.e->GetViewport(), (TRect{0, 0, 128, 32}));
  EXPECT_EQ(h.e->Played_Frames(), 1);  // drawn again, played once
}

// ---- Pictures turned by their file ---------------------------------------------------------------

// A clip whose display matrix turns it (see the software engine's playback test) is shown
// turned by the OpenGL engine too: at 320x180 a quarter-turned 16:9 clip is drawn 9:16, its
// red top-left quadrant in the corner ffprobe's angle (counter-clockwise) turns it to.
TEST_F(OpenGLEngine, AClipIsShownTurnedAsItsDisplayMatrixSays) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  const fs::path dir = test::TempDir("engine_gl_turned");
  for (const char* tag : {"90", "180", "270"}) {
    SCOPED_TRACE(std::string("rotate=") + tag);
    const std::string path = test::MakeTurnedClip(dir, tag);
    ASSERT_FALSE(path.empty());
    const int angle = test::FfprobeRotation(path);
    ASSERT_NE(angle, 0);
    std::mutex lock;  // the frames come from the engine's drawing
    TFrame last;
    int drawn = 0;
    const auto count = [&] {
      std::lock_guard g(lock);
      return drawn;
    };
    TTestWindow t;
    TZelVideoWidget widget(*t.w);
    auto* gl = ShowWithOpenGL(t, widget);
    ASSERT_NE(gl, nullptr);
    gl->SetOnFrame([&](const TZelPictureBase& p) {
      TFrame f = Pack(p);
      std::lock_guard g(lock);
      last = std::move(f);
      ++drawn;
    });
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file(path, 0);
    ASSERT_EQ(t.w->AddToPlayback(media), 0);
    ASSERT_TRUE(t.w->Start());
    const auto queued = [&] { return !gl->PostAllow().IsSet() || media->state() == DECSTAT_END; };
    for (int i = 0; i < 3000 && count() < 3; ++i) {
      ASSERT_TRUE(test::WaitUntil(queued)) << "the engine's queue did not fill";
      ASSERT_TRUE(t.clock->Advance(0.01));
      t.Process();
      QCoreApplication::processEvents();
    }
    t.w->Stop_Immediate();
    t.w->RemoveFromPlayback(nullptr);
    t.Process();
    QCoreApplication::processEvents();
    std::lock_guard g(lock);
    ASSERT_GE(drawn, 3);
    ASSERT_EQ(last.width, 320);
    ASSERT_EQ(last.height, 180);
    const test::TPaintedTurn turn =
        test::ReadPaintedTurn(last.bgra.data(), last.width, last.height, size_t(last.width) * 4);
    EXPECT_EQ(turn.red, test::CornerAfterTurn(angle));
    const bool quarter = angle % 180 != 0;
    EXPECT_NEAR(turn.width, quarter ? 101 : 320, 2) << "the picture is " << turn.width << "x" << turn.height;
    EXPECT_NEAR(turn.height, 180, 2) << "the picture is " << turn.width << "x" << turn.height;
  }
}

// ---- Pictures over the video ---------------------------------------------------------------------

TEST_F(OpenGLEngine, LayerOnTheVideoBlendsByItsMasterAlphaOnBothEngines) {
  for (TVideoEngine kind : {VIDEO_ENGINE_GDI, VIDEO_ENGINE_OPENGL}) {
    const TZelPicture black =
        GreyBands(PFMT_YUV420P, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}, 96);  // 160x96
    THandEngine h(kind, 240, 120);                                              // the video: 200x120 at x 20
    TZelPicture white;
    white.alloc(40, 10, PFMT_BGRA32, false, false);
    white.FPicture.FillColor(white.FPicture.BoundsRect(), 0xFFFFFF, 255);
    TZelPreviewLayer& layer = h.t.w->layers().Add();
    layer.SetImage(white);
    layer.SetAlign_On_Video(true);
    layer.SetScale_Mode(smNone);
    layer.SetAlign_Mode(amTopLeft);
    layer.SetMain_Alpha(128);
    for (auto set :
         {&TZelMargin::Setleft, &TZelMargin::Settop, &TZelMargin::Setright, &TZelMargin::Setbottom})
      (layer.margin().*set)(30);
    // On the video: at (50, 30), 30 inside the video's corner; on the window: at (30, 30).
    const TFrame on_video = h.Show(black.FPicture);
    layer.SetAlign_On_Video(false);
    const TFrame on_window = h.Show(black.FPicture);
    const char* name = h.OpenGL() ? "OpenGL" : "software";
    ASSERT_EQ(on_video.width, 240) << name;
    ASSERT_EQ(on_window.width, 240) << name;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(on_video.px(60, 35)[ch], 128, 2) << name;
      EXPECT_NEAR(on_window.px(35, 35)[ch], 128, 2) << name;
    }
    EXPECT_EQ(on_video.px(35, 35)[1], 0) << name;   // the video left of the layer
    EXPECT_EQ(on_video.px(60, 45)[1], 0) << name;   // under it
    EXPECT_EQ(on_window.px(75, 35)[1], 0) << name;  // right of it
  }
}

// Stands in for a subtitle holder: a surface of 64 x 32 whose lower half is white at 50 %
// coverage, premultiplied.
class TFakeSubtitle : public ISubtitleHolder {
 public:
  bool Rendered() const override { return false; }
  double source_ts() const override { return 0; }
  double relative_ts() const override { return 0; }
  int64_t RenderTick() const override { return 0; }
  uint32_t buffer_size() const override { return 0; }
  bool Cancel() const override { return false; }
  IMultimediaFilePtr media() const override { return nullptr; }
  bool seq_first() const override { return false; }
  void SetRendered(bool) override {}
  void Setsource_ts(double) override {}
  void Setrelative_ts(double) override {}
  void SetCancel(bool) override {}
  IMultimediaStreamPtr Getstream() const override { return nullptr; }
  double on_ts() const override { return 0; }
  double off_ts() const override { return 10; }
  int64_t UID() const override { return 7; }
  int width() const override { return 64; }
  int height() const override { return 32; }
  int renderbuf_width() const override { return 64; }
  int renderbuf_height() const override { return 32; }
  void Setoff_ts(double) override {}
  bool open_ended() const override { return false; }
  int ts_position(double) const override { return 0; }
  bool Render(const TSubtitleSource&, double, const TRect&, TZelPictureBase&) override { return false; }
  bool Pre_renderD3D(const TSubtitleSource&, double, bool& changed) override {
    changed = !built;
    return true;
  }
  bool build_surface(uint8_t* data, int stride, bool) override {
    ++built;
    for (int y = 16; y < 32; ++y) std::fill_n(data + size_t(y) * stride, 64 * 4, 128);
    return true;
  }
  int built = 0;
};

TEST_F(OpenGLEngine, SubtitleSurfaceCoversTheVideoAndGoesWithTheCurrentSubtitle) {
  const TZelPicture black = GreyBands(PFMT_YUV420P, {16, 16, 16, 16});  // 64x16
  THandEngine h(VIDEO_ENGINE_OPENGL, 64, 32);                           // the video: 64x16 at y 8
  auto stt = std::make_shared<TFakeSubtitle>();
  h.t.w->SetCurrentSubtitle(stt);
  const TFrame with = h.Show(black.FPicture);
  ASSERT_EQ(with.width, 64);
  EXPECT_EQ(with.px(32, 10)[1], 0);  // upper half of the video: the surface is clear there
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(with.px(32, 20)[ch], 128, 2);
  EXPECT_EQ(with.px(32, 28)[1], 0);  // the bar under the video
  EXPECT_EQ(stt->built, 1);

  // The same picture again with the subtitle unchanged: built once, drawn from the texture.
  h.t.w->SetCurrentSubtitle(nullptr);
  h.t.w->SetCurrentSubtitle(stt);
  const TFrame again = h.Show(black.FPicture);
  EXPECT_EQ(MaxDifference(again, with), 0);
  EXPECT_EQ(stt->built, 1);

  // The subtitle going is drawn on the next pulse, with no new picture.
  h.t.w->SetCurrentSubtitle(nullptr);
  ESyncSource sync = sync_pulsethread;
  double ts = 1.0;
  ASSERT_TRUE(h.e->DoPulse(sync, ts));
  std::lock_guard g(h.rec.lock);
  ASSERT_FALSE(h.rec.numbers.empty());
  EXPECT_EQ(h.rec.frames.at(h.rec.numbers.back()).px(32, 20)[1], 0);
}

// Plays a media file whole through the OpenGL engine (off screen) at the clip's size, frames
// read back as drawn, the clock moved on 10 ms whenever the queue is full or the media ended.
void PlayNumberedFramesOpenGL(const std::string& path, int width, int height, test::TNumberedFrames& out) {
  TTestWindow t;
  std::mutex lock;  // frames arrive on the pulse thread
  TBaseZelPreviewWindow& w = *t.w;
  w.SetReal_time(true);
  w.Setvideo_refresh_rate(25);
  w.SetDisplaySize(width, height);
  w.SetVideoEngineFactory(
      [](TBaseZelPreviewWindow& win, TVideoEngine) -> std::unique_ptr<TBasePreviewEngine> {
        return std::make_unique<TOpenGLPreviewEngine>(win, nullptr);
      });
  w.Setvideo_engine(VIDEO_ENGINE_OPENGL);
  auto& gl = dynamic_cast<TOpenGLPreviewEngine&>(w.VideoEngine());
  gl.SetOnFrame([&](const TZelPictureBase& p) {
    std::lock_guard g(lock);
    out.Add(p.data[0], p.linesize[0], p.width, p.height);
  });
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(path, 0);
  ASSERT_EQ(w.AddToPlayback(media), 0) << path;
  ASSERT_TRUE(w.Start());
  for (double s = 0; s < 30 && t.log.count(PBE_PLAYBACK_FINISHED) == 0; s += 0.01) {
    ASSERT_TRUE(test::WaitUntil([&] { return !gl.PostAllow().IsSet() || media->state() == DECSTAT_END; }))
        << "the engine's queue did not fill";
    ASSERT_TRUE(t.clock->Advance(0.01));
    t.Process();
  }
  EXPECT_EQ(t.log.count(PBE_PLAYBACK_FINISHED), 1) << path;
  w.Stop_Immediate();
  w.RemoveFromPlayback(nullptr);
}

TEST_F(OpenGLEngine, ShowsEachSubtitleWhileItIsOn) {
  if (test::SubtitleEngineClips().Missing()) GTEST_SKIP() << test::SubtitleEngineClips().Log();
  ASSERT_TRUE(fs::exists(test::SubtitleEngineClips().Path("dvd.mpg"))) << test::SubtitleEngineClips().Log();
  ASSERT_NE(ClipDir(), nullptr);  // FFmpeg loaded, own components registered
  struct TCase {
    const char* clip;
    const char* plain;  // the same video without subtitles
  };
  const TCase cases[] = {
      {"srt.mkv", "video.mkv"},
      {"ass.mkv", "video.mkv"},
      {"pgs.mkv", "video.mkv"},
      {"dvd.mpg", "video.mpg"},
      // Muxed about 1.4 s behind the pictures it covers: read ahead of their decoding.
      {"dvd_late.mpg", "video_late.mpg"},
  };
  std::map<std::string, test::TNumberedFrames> plain;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.clip);
    if (!plain.count(c.plain))
      PlayNumberedFramesOpenGL(test::SubtitleEngineClips().Path(c.plain), 320, 180, plain[c.plain]);
    test::TNumberedFrames with;
    PlayNumberedFramesOpenGL(test::SubtitleEngineClips().Path(c.clip), 320, 180, with);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(with.frames.size(), 100u) << "every frame drawn";
    test::ExpectSubtitleShownFromTo(with, plain[c.plain], 1.2, 2.4, 25, TRect{0, 90, 320, 180}, c.clip);
    for (const auto& [number, frame] : with.frames)
      EXPECT_EQ(with.DifferingPixels(plain[c.plain], number, TRect{0, 0, 320, 90}), 0) << number;
  }
}

// ---- Without OpenGL ----------------------------------------------------------------------------

struct TLogRecords : ILogTarget {
  std::mutex lock;
  std::vector<std::string> texts;
  void AddLog(TLog_Kind, const std::string& text) override {
    std::lock_guard g(lock);
    texts.push_back(text);
  }
  void AddException(const std::exception& e) override { AddLog(LK_ERROR, e.what()); }
};

// Runs in a child process started with the platform's OpenGL integration switched off (hence
// disabled in the parent's run).
TEST(OpenGLEngineWithoutGL, DISABLED_SoftwareEnginePlaysAndOneRecordSaysWhy) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child process";
  TestApp();
  ASSERT_NE(TOpenGLPreviewEngine::Unavailable(), "");
  ASSERT_NE(ClipDir(), nullptr);
  TLogRecords log;
  SetProcessLog(&log);
  TRecorder rec;
  {
    TTestWindow t;
    t.w->SetReal_time(true);
    t.w->SetDisplaySize(320, 180);
    TZelVideoWidget widget(*t.w);
    t.w->OnRepaint = nullptr;  // painted onto the recorder
    t.w->RepaintCanvas = &rec;
    t.w->Setvideo_engine(VIDEO_ENGINE_OPENGL);
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file((*ClipDir() / "video.mp4").string(), 0);
    ASSERT_EQ(t.w->AddToPlayback(media), 0);
    const IMultimediaStreamPtr stream = t.w->VideoEngine().playback_stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(t.w->EngineAcceptsStream(ekVideo, stream));
    EXPECT_EQ(ChooseVideoEngine(*t.w, stream), VIDEO_ENGINE_GDI);
    EXPECT_EQ(t.w->video_engine(), VIDEO_ENGINE_GDI);
    t.w->RemoveFromPlayback(nullptr);
    PlayClip(t, rec, 10);
  }
  ClearProcessLog(&log);
  ExpectInOrder(rec, 10, "software");
  std::vector<std::string> engine_records;  // the media's own records left aside
  for (const std::string& text : log.texts)
    if (text.find("OpenGL") != std::string::npos) engine_records.push_back(text);
  ASSERT_EQ(engine_records.size(), 1u) << testing::PrintToString(log.texts);
  EXPECT_EQ(engine_records[0], "OpenGL video engine not used: " + TOpenGLPreviewEngine::Unavailable() +
                                   "; the software engine plays the video");
}

// Runs in a child process of its own (the probe runs once a process). The first engine made on a
// window takes the probe's context and plays its first picture first with it; an engine off
// screen drops it, and a later one on a window makes its own; untaken, it is freed as the
// application ends, where the process must still end cleanly.
TEST(OpenGLProbedContext, DISABLED_TheFirstEngineTakesOrDropsTheProbesContext) {
  const char* env = std::getenv(kProbedVariable);
  if (!env) GTEST_SKIP() << "runs in a child process";
  const std::string first = env;
  TestApp();
  std::thread([] { TOpenGLPreviewEngine::Unavailable(); }).join();
  ASSERT_EQ(TOpenGLPreviewEngine::Unavailable(), "");
  if (first == "nothing") return;
  ASSERT_NE(ClipDir(), nullptr);
  if (first == "off screen") {
    THandEngine off(VIDEO_ENGINE_OPENGL, 32, 16);
    auto* gl = dynamic_cast<TOpenGLPreviewEngine*>(off.e);
    ASSERT_NE(gl, nullptr);
    EXPECT_FALSE(gl->ContextFromProbe());
  }
  TTestWindow t;
  TZelVideoWidget widget(*t.w);
  auto* gl = ShowWithOpenGL(t, widget);
  ASSERT_NE(gl, nullptr);
  EXPECT_EQ(gl->ContextFromProbe(), first == "window");
  EXPECT_TRUE(gl->ProgramsBuiltAhead());
  constexpr size_t kFrames = 10;
  TRecorder rec;
  gl->SetOnFrame([&](const TZelPictureBase& p) { rec.Add(p); });
  PlayClip(t, rec, kFrames);
  gl->SetOnFrame(nullptr);
  ExpectInOrder(rec, kFrames, first.c_str());
  ASSERT_FALSE(rec.numbers.empty());
  EXPECT_EQ(rec.numbers.front(), 0);
  EXPECT_FALSE(gl->ContextFromProbe()) << "released with the stop";
}

TEST_F(OpenGLEngine, TheProbesContextServesTheFirstEngineOnAWindowOnly) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  for (const char* first : {"window", "off screen", "nothing"}) {
    SCOPED_TRACE(first);
    int status = 0;
    const std::string out = test::RunCommand(
        std::string(kProbedVariable) + "=" + test::Quote(first) + " /proc/" + std::to_string(getpid()) +
            "/exe --gtest_also_run_disabled_tests --gtest_filter=OpenGLProbedContext.* 2>&1",
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  }
}

TEST_F(OpenGLEngine, WithoutGLIntegrationTheSoftwareEnginePlays) {
  if (!ClipDir()) GTEST_SKIP() << "no clips (ffmpeg missing)";
  int status = 0;
  const std::string out = test::RunCommand(
      std::string("QT_XCB_GL_INTEGRATION=none ") + kChildVariable + "=1 /proc/" + std::to_string(getpid()) +
          "/exe --gtest_also_run_disabled_tests --gtest_filter=OpenGLEngineWithoutGL.* 2>&1",
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
}  // namespace zel
