#pragma once
// The engine's fixture clip playing in the software engine's video widget on a manual clock,
// and the application the widget needs, made once per test program and deleted at its end.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/gdi_preview_engine.h"
#include "engine/qt/zel_video_widget.h"
#include "ffmpeg/loader.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "support/ffmpeg_test_support.h"
#include "support/state_wait.h"

namespace zel::test {

inline QApplication* app = nullptr;

class TQtEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    delete app;
    app = nullptr;
  }
};
[[maybe_unused]] inline testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TQtEnvironment);

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_engine_widget";
  static char* argv[] = {name, nullptr};
  if (!app) app = new QApplication(argc, argv);
  return *app;
}

// The engine's fixture clip playing in the video widget on a manual clock, red pads beside it.
struct TPlayingWidget {
  std::filesystem::path dir = test::TempDir("engine_qt_clips");
  std::string skip;  // the fixtures could not be made: why
  std::shared_ptr<TManualPulseClock> clock = std::make_shared<TManualPulseClock>(0);
  std::unique_ptr<TBaseZelPreviewWindow> window;
  std::unique_ptr<TZelVideoWidget> widget;

  // parent: a shown widget, made before the fixture, to place the video widget in; none, the
  // widget is a window.
  explicit TPlayingWidget(QWidget* parent = nullptr) {
    TestApp();
    test::EnsureFFmpeg();
    avutil().av_log_set_level(AV_LOG_ERROR);
    register_own_components();
    int status = 0;
    const std::string log =
        test::RunCommand(test::Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " engine " +
                             test::Quote(dir.string()) + " 2>&1",
                         &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) skip = log;
    EXPECT_EQ(status, skip.empty() ? 0 : status) << log;
    window = std::make_unique<TBaseZelPreviewWindow>(std::make_shared<TQtUiDispatcher>(), clock);
    window->SetReal_time(true);
    window->Setvideo_engine(VIDEO_ENGINE_GDI);
    window->Setvideo_scale(smLetterBox);
    window->Setpad_color(0x0000FF);  // red bars beside the picture
    widget = std::make_unique<TZelVideoWidget>(*window, parent);
    widget->resize(400, 180);
    widget->show();
  }
  ~TPlayingWidget() {
    window->Stop_Immediate();
    window->RemoveFromPlayback(nullptr);
    widget.reset();
    window.reset();
  }
  TGdiPreviewEngine& Engine() { return static_cast<TGdiPreviewEngine&>(window->VideoEngine()); }
  void Start() {
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    media->Add_file((dir / "video.mp4").string(), 0);
    ASSERT_EQ(window->AddToPlayback(media), 0);
    ASSERT_TRUE(window->Start());
  }
  // Plays until count more pictures were drawn, each repaint done.
  void Play(int count) {
    const int until = Engine().Played_Frames() + count;
    for (int i = 0; i < 2000 && Engine().Played_Frames() < until; ++i) {
      // The queue fills before the clock moves on, however slowly the pictures come.
      ASSERT_TRUE(test::WaitUntil([&] { return !Engine().PostAllow().IsSet(); }))
          << "the engine's queue did not fill";
      ASSERT_TRUE(clock->Advance(0.01));
      QCoreApplication::processEvents();
    }
    ASSERT_GE(Engine().Played_Frames(), until);
    QCoreApplication::processEvents();
  }
  // Pixels of image (the widget's size) whose colour differs from the engine's back buffer.
  int DifferingFromTheBackBuffer(const QImage& image) {
    const TZelPictureBase& back = Engine().BackBuffer().FPicture;
    EXPECT_EQ(image.width(), back.width);
    EXPECT_EQ(image.height(), back.height);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < std::min(back.height, rgb.height()); ++y) {
      const auto* g = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
      const auto* b = reinterpret_cast<const uint32_t*>(back.data[0] + size_t(y) * back.linesize[0]);
      for (int x = 0; x < std::min(back.width, rgb.width()); ++x)
        differing += (g[x] & 0xFFFFFF) != (b[x] & 0xFFFFFF);
    }
    return differing;
  }
  // What the window system shows of the widget, read from its window.
  QImage OnScreen() {
    const QPoint at = widget->mapTo(widget->window(), QPoint());
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage();
  }
};

}  // namespace zel::test
