// The Qt side of the engine on the offscreen platform: the video widget, whose grab shows
// exactly the engine's back buffer, with events on Qt's event loop.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/gdi_preview_engine.h"
#include "engine/qt/qimage_picture.h"
#include "engine/qt/zel_video_widget.h"
#include "ffmpeg/loader.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "support/ffmpeg_test_support.h"
#include "support/layer_checks.h"
#include "support/playing_video_widget.h"

namespace zel {
namespace {

using test::TestApp;
using test::TPlayingWidget;

TEST(ZelVideoWidget, GrabShowsTheBackBuffer) {
  TPlayingWidget f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  f.Start();
  f.Play(10);

  const QImage grab = f.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(f.DifferingFromTheBackBuffer(grab), 0);
  // Letter box: the 16:9 picture fills the height, the bars are the pad colour.
  EXPECT_EQ(grab.pixel(2, 90) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(grab.pixel(397, 90) & 0xFFFFFF, 0xFF0000u);
  const QRgb middle = grab.pixel(200, 170);  // bottom half: black or white, never red
  EXPECT_EQ(qRed(middle), qBlue(middle));
}

// While only the picture changes, each new one repaints the picture alone and the pads on the
// screen stay as they are; a change of the pads repaints them, and the screen always shows
// the back buffer whole.
TEST(ZelVideoWidget, NewPicturesRepaintThePictureAloneAndTheScreenShowsTheBackBuffer) {
  TPlayingWidget f;
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  std::vector<QRect> painted;
  struct TPaints : QObject {
    std::vector<QRect>* rects;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) rects->push_back(static_cast<QPaintEvent*>(e)->region().boundingRect());
      return false;
    }
  } paints;
  paints.rects = &painted;
  f.widget->installEventFilter(&paints);
  f.Start();
  f.Play(3);
  EXPECT_EQ(f.DifferingFromTheBackBuffer(f.OnScreen()), 0);

  // 16:9 in 400 x 180: 320 x 180 in the middle.
  const QRect picture(40, 0, 320, 180);
  painted.clear();
  f.Play(5);
  ASSERT_FALSE(painted.empty());
  for (const QRect& r : painted) EXPECT_EQ(r, picture);
  EXPECT_EQ(f.DifferingFromTheBackBuffer(f.OnScreen()), 0);

  f.window->Setpad_color(0x00FF00);  // green
  f.Play(3);
  const QImage screen = f.OnScreen();
  EXPECT_EQ(f.DifferingFromTheBackBuffer(screen), 0);
  EXPECT_EQ(screen.pixel(2, 90) & 0xFFFFFF, 0x00FF00u);
  f.widget->removeEventFilter(&paints);
}

TEST(QImagePicture, BecomesAStraightAlphaBgraPicture) {
  struct TCase {
    const char* name;
    QImage::Format format;
    QRgb given;
    int b, g, r, a;  // bytes of the picture, within 1
  };
  const TCase cases[] = {
      {"straight alpha", QImage::Format_ARGB32, qRgba(10, 20, 30, 40), 30, 20, 10, 40},
      {"premultiplied alpha is divided out", QImage::Format_ARGB32_Premultiplied, qRgba(200, 100, 0, 128), 0,
       100, 200, 128},
      {"an opaque format gets alpha 255", QImage::Format_RGB888, qRgb(1, 2, 3), 3, 2, 1, 255},
  };
  for (const TCase& c : cases) {
    QImage image(5, 3, c.format);
    image.fill(Qt::black);
    image.setPixelColor(4, 2, QColor::fromRgba(c.given));
    const TZelPicture p = PictureFromQImage(image);
    ASSERT_EQ(p.pixel_format(), PFMT_BGRA32) << c.name;
    ASSERT_EQ(p.width(), 5);
    ASSERT_EQ(p.height(), 3);
    const test::TPixel px = test::TBgraView::Of(p.FPicture).At(4, 2);
    EXPECT_TRUE(test::Near(px, test::TPixel{c.b, c.g, c.r, c.a}, 1) && std::abs(px.A - c.a) <= 1)
        << c.name << ": " << px.Text() << " alpha " << px.A;
    EXPECT_EQ(test::TBgraView::Of(p.FPicture).At(0, 0).A, 255) << c.name;
  }
  EXPECT_TRUE(PictureFromQImage(QImage()).FPicture.is_empty());
}

// Stopped, the widget shows the logo letterboxed on its fill colour and the layers shown while
// stopped; the grab is what the user sees.
TEST(ZelVideoWidget, ShowsTheLogoAndLayersWhileStopped) {
  TestApp();
  auto window = std::make_unique<TBaseZelPreviewWindow>(std::make_shared<TQtUiDispatcher>());
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  TLogo& logo = window->logo();
  logo.Setimage(PictureFromQImage(red));
  logo.SetScale_Mode(smLetterBox);
  logo.Setfill_color(0x00FF00);  // green
  QImage half_blue(20, 10, QImage::Format_ARGB32);
  half_blue.fill(QColor(0, 0, 255, 128));
  TZelPreviewLayer& layer = window->layers().Add();
  layer.SetImage(PictureFromQImage(half_blue));
  layer.SetAlign_On_Video(true);
  TZelPreviewLayer& playing_only = window->layers().Add();
  playing_only.SetImage(PictureFromQImage(red));
  playing_only.SetScale_Mode(smStretch);
  playing_only.SetShow_When_Stopped(false);

  auto widget = std::make_unique<TZelVideoWidget>(*window);
  widget->resize(320, 100);
  widget->show();
  QCoreApplication::processEvents();
  const QImage grab = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const test::TBgraView v{grab.constBits(), grab.bytesPerLine(), grab.width(), grab.height()};
  ASSERT_EQ(v.width, 320);
  const TRect logo_rect{60, 0, 260, 100};
  EXPECT_EQ(logo.logo_Rect(), logo_rect);
  EXPECT_TRUE(test::BandsAre(v, v.Bounds(), logo_rect, test::Rgb(0, 255, 0)));
  // The layer in the middle of the logo, half over the red.
  EXPECT_TRUE(
      test::LayerBlendedAt(v, TRect{150, 45, 170, 55}, test::Rgb(255, 0, 0), test::Rgb(0, 0, 255), 128, 2));
  EXPECT_TRUE(test::AreaIs(v, TRect{60, 0, 148, 43}, test::Rgb(255, 0, 0)));
  widget.reset();
  window.reset();
}

}  // namespace
}  // namespace zel
