// Overlay layers and the logo: placement by scale mode, alignment and margins, blending by the
// layer's opacity, the logo's bands, the mouse placement, what an empty image does, and the
// window's painting while playing (the software engine) and while stopped.

#include "engine/preview_layers.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "support/engine_test_support.h"
#include "support/layer_checks.h"

namespace zel {
namespace {

using test::AreaIs;
using test::BandsAre;
using test::BoundsOf;
using test::LayerBlendedAt;
using test::RectText;
using test::Rgb;
using test::TBgraView;
using test::TPixel;
using test::TTestWindow;

const TPixel kRed = Rgb(255, 0, 0), kBlue = Rgb(0, 0, 255), kGreen = Rgb(0, 255, 0), kGrey = Rgb(90, 90, 90);

TColor ColorOf(const TPixel& p) {
  return p.R | (p.G << 8) | (p.B << 16);
}

// A PFMT_BGRA32 picture of one colour and opacity.
TZelPicture Solid(int w, int h, const TPixel& c, uint8_t alpha = 255) {
  TZelPicture p;
  p.alloc(w, h, PFMT_BGRA32, false, false);
  p.FPicture.FillRGB(uint8_t(c.R), uint8_t(c.G), uint8_t(c.B), alpha);
  return p;
}

// Keeps a copy of every picture painted on it.
class TRecordCanvas : public IVideoCanvas {
 public:
  int draws = 0;
  TZelPicture last;
  void DrawPicture(const TZelPictureBase& bgra) override {
    ++draws;
    last.FPicture.copy(bgra);
  }
  TBgraView View() const { return TBgraView::Of(last.FPicture); }
};

// A back buffer of 320 x 240 in grey with the video (blue) at (40, 0, 280, 240).
struct TBackBuffer {
  TZelPicture buffer = Solid(320, 240, kGrey);
  const TRect video{40, 0, 280, 240};
  TBackBuffer() { buffer.FPicture.FillRGB(video, 0, 0, 255, 255); }
  TBgraView View() const { return TBgraView::Of(buffer.FPicture); }
};

TEST(PreviewLayer, PlacementByScaleAlignmentAndMargins) {
  struct TCase {
    const char* name;
    TScaleMode scale;
    TAlignMode align;
    bool on_video;
    int margin;
    TRect want;
  };
  const TCase cases[] = {
      {"none keeps the pixel size, centred in the video", smNone, amCentered, true, 0, {140, 110, 180, 130}},
      {"none, centred in the video minus margins", smNone, amCentered, true, 30, {140, 110, 180, 130}},
      {"none, bottom right of the video minus margins",
       smNone,
       amBottomRight,
       true,
       30,
       {210, 190, 250, 210}},
      {"none, top left of the whole buffer minus margins", smNone, amTopLeft, false, 30, {30, 30, 70, 50}},
      {"stretch on the video covers it minus margins", smStretch, amCentered, true, 30, {70, 30, 250, 210}},
      {"stretch on the buffer covers it minus margins", smStretch, amCentered, false, 10, {10, 10, 310, 230}},
      {"letterbox keeps the 2:1 shape in the video", smLetterBox, amCentered, true, 0, {40, 60, 280, 180}},
  };
  for (const TCase& c : cases) {
    TBackBuffer b;
    TZelPreviewLayer layer;
    layer.SetImage(Solid(40, 20, kRed));
    layer.SetScale_Mode(c.scale);
    layer.SetAlign_Mode(c.align);
    layer.SetAlign_On_Video(c.on_video);
    for (auto set :
         {&TZelMargin::Setleft, &TZelMargin::Settop, &TZelMargin::Setright, &TZelMargin::Setbottom})
      (layer.margin().*set)(c.margin);
    ASSERT_TRUE(layer.RenderToZelPicture(b.buffer.FPicture, b.video)) << c.name;
    EXPECT_EQ(BoundsOf(b.View(), kRed), c.want) << c.name << ": " << RectText(BoundsOf(b.View(), kRed));
    EXPECT_TRUE(AreaIs(b.View(), c.want, kRed)) << c.name;
    EXPECT_EQ(layer.CurPW(), 320) << c.name;
    EXPECT_EQ(layer.CurPH(), 240) << c.name;
    EXPECT_TRUE(layer.Preview_Started()) << c.name;

    // An engine that draws the layer itself is told the same spot.
    TLayerInformation info;
    info.viewport = b.buffer.BoundsRect();
    info.video = b.video;
    ASSERT_TRUE(layer.GetInformations(info)) << c.name;
    EXPECT_EQ(info.position, c.want) << c.name;
    EXPECT_EQ(info.source, (TRect{0, 0, 40, 20})) << c.name;
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 20);
  }
}

TEST(PreviewLayer, HalfOpacityBlendsHalfOverTheVideo) {
  TBackBuffer b;
  TZelPreviewLayer layer;
  layer.SetImage(Solid(40, 20, kRed));
  layer.SetAlign_On_Video(true);
  layer.margin().Setleft(30);
  layer.margin().Settop(30);
  layer.margin().Setright(30);
  layer.margin().Setbottom(30);
  layer.SetMain_Alpha(128);
  ASSERT_TRUE(layer.RenderToZelPicture(b.buffer.FPicture, b.video));
  EXPECT_TRUE(LayerBlendedAt(b.View(), TRect{140, 110, 180, 130}, kBlue, kRed, 128, 2));

  // The image's own alpha multiplies the layer's: half of half.
  TBackBuffer b2;
  layer.SetImage(Solid(40, 20, kRed, 128));
  ASSERT_TRUE(layer.RenderToZelPicture(b2.buffer.FPicture, b2.video));
  EXPECT_TRUE(LayerBlendedAt(b2.View(), TRect{140, 110, 180, 130}, kBlue, kRed, 64, 2));
}

TEST(PreviewLayer, AnEmptyImageIsNeverDrawnAndReportsNothing) {
  TZelPreviewLayer layer;
  for (int pass = 0; pass < 2; ++pass) {
    // First never given, then given and cleared by an empty picture.
    TBackBuffer b;
    const TZelPicture before = [&] {
      TZelPicture p;
      p.FPicture.copy(b.buffer.FPicture);
      return p;
    }();
    EXPECT_TRUE(layer.ImageEmpty());
    EXPECT_FALSE(layer.RenderToZelPicture(b.buffer.FPicture, b.video));
    EXPECT_FALSE(layer.RenderToCanvas(b.buffer.FPicture, b.buffer.BoundsRect(), b.video));
    EXPECT_TRUE(AreaIs(b.View(), b.video, kBlue));
    EXPECT_TRUE(AreaIs(b.View(), TRect{0, 0, 40, 240}, kGrey));
    TLayerInformation info;
    info.viewport = b.buffer.BoundsRect();
    EXPECT_FALSE(layer.GetInformations(info));
    EXPECT_EQ(info.width, 0);
    EXPECT_TRUE(info.position.IsEmpty());
    uint8_t bits[64];
    EXPECT_FALSE(layer.RenderToTexture(bits, 16, PFMT_BGRA32));
    EXPECT_FALSE(layer.Preview_Started());
    layer.SetImage(Solid(4, 4, kRed));
    EXPECT_FALSE(layer.ImageEmpty());
    layer.SetImage(TZelPicture{});
  }
}

TEST(PreviewLayer, WritingAlignRectSwitchesToCustom) {
  TTestWindow t;
  t.w->SetDisplaySize(400, 200);
  TZelPreviewLayer& layer = t.w->layers().Add();
  EXPECT_EQ(layer.Align_Mode(), amCentered);
  EXPECT_FLOAT_EQ(layer.Relative_Position_X(), 0.5f);
  layer.SetAlign_Rect(TRect{10, 20, 50, 60});
  EXPECT_EQ(layer.Align_Mode(), amCustom);
  EXPECT_EQ(layer.Align_Rect(), (TRect{10, 20, 50, 60}));
  EXPECT_FLOAT_EQ(layer.Relative_Position_X(), 60.0f / 800);
  EXPECT_FLOAT_EQ(layer.Relative_Position_Y(), 80.0f / 400);
  // The same rectangle again is no change: the mode chosen since stays.
  layer.SetAlign_Mode(amTopLeft);
  layer.SetAlign_Rect(TRect{10, 20, 50, 60});
  EXPECT_EQ(layer.Align_Mode(), amTopLeft);

  // Without a window size the relative position is the centre.
  TZelPreviewLayer alone;
  alone.SetAlign_Rect(TRect{10, 20, 50, 60});
  EXPECT_EQ(alone.Align_Mode(), amCustom);
  EXPECT_FLOAT_EQ(alone.Relative_Position_X(), 0.5f);
  EXPECT_FLOAT_EQ(alone.Relative_Position_Y(), 0.5f);
}

TEST(PreviewLayer, AlignOnMouse) {
  struct TCase {
    TAlignMode cursor;
    int x, y;
    TRect want;
    bool inside;
  };
  const TCase cases[] = {
      {amCentered, 100, 100, {80, 90, 120, 110}, true},
      {amTopLeft, 100, 100, {100, 100, 140, 120}, true},
      {amTopCenter, 100, 100, {80, 100, 120, 120}, true},
      {amCenterRight, 100, 100, {60, 90, 100, 110}, true},
      {amBottomRight, 100, 100, {60, 80, 100, 100}, true},
      {amBottomLeft, 100, 100, {100, 80, 140, 100}, true},
      {amCentered, 10, 10, {-10, 0, 30, 20}, false},         // past the left edge
      {amTopLeft, 280, 100, {280, 100, 320, 120}, false},    // Right reaches the width
      {amBottomCenter, 160, 19, {140, -1, 180, 19}, false},  // past the top
  };
  for (const TCase& c : cases) {
    TTestWindow t;
    t.w->SetDisplaySize(320, 240);
    TZelPreviewLayer& layer = t.w->layers().Add();
    layer.SetImage(Solid(40, 20, kRed));
    EXPECT_EQ(layer.AlignOnMouse(c.cursor, c.x, c.y), c.inside) << int(c.cursor) << " " << c.x;
    EXPECT_EQ(layer.Align_Rect(), c.want)
        << int(c.cursor) << " " << c.x << ": " << RectText(layer.Align_Rect());
    EXPECT_EQ(layer.Align_Mode(), amCustom);
    // amCustom moves nothing and reports on the rectangle as it stands.
    EXPECT_EQ(layer.AlignOnMouse(amCustom, 5, 5), c.inside);
    EXPECT_EQ(layer.Align_Rect(), c.want);
  }
}

TEST(PreviewLayer, TextureOfTheImageForAnEngineThatDrawsItself) {
  TZelPreviewLayer layer;
  TZelPicture image = Solid(3, 2, kRed, 200);
  image.FPicture.FillRGB(TRect{1, 1, 2, 2}, 10, 20, 30, 40);
  layer.SetImage(image);
  layer.SetMain_Alpha(128);
  TLayerInformation info;
  ASSERT_TRUE(layer.GetInformations(info));
  EXPECT_TRUE(info.image_changed);  // nothing fetched yet
  EXPECT_EQ(info.master_alpha, 128);
  EXPECT_TRUE(info.show_when_idle && info.show_when_running);

  // BGRA: the lines as they are, alpha untouched (the engine blends by master_alpha).
  uint8_t bits[2 * 16];
  std::fill(std::begin(bits), std::end(bits), 0xEE);
  ASSERT_TRUE(layer.RenderToTexture(bits, 16, PFMT_BGRA32));
  const TBgraView v{bits, 16, 3, 2};
  EXPECT_EQ(v.At(0, 0).R, 255);
  EXPECT_EQ(v.At(0, 0).A, 200);
  EXPECT_EQ(v.At(1, 1).B, 30);
  EXPECT_EQ(v.At(1, 1).A, 40);
  EXPECT_EQ(bits[12], 0xEE);  // past the line: untouched
  ASSERT_TRUE(layer.GetInformations(info));
  EXPECT_FALSE(info.image_changed);

  // AYUV: Main_Alpha folded into each alpha, a * (128 + 1) >> 8.
  ASSERT_TRUE(layer.RenderToTexture(bits, 16, PFMT_AYUV));
  const int a = Packed32AlphaByte(PixelFormatInfo(PFMT_AYUV));
  ASSERT_GE(a, 0);
  EXPECT_EQ(bits[a], (200 * 129) >> 8);
  EXPECT_EQ(bits[16 + 4 + a], (40 * 129) >> 8);

  EXPECT_FALSE(layer.RenderToTexture(bits, 16, PFMT_YUV420P));
  EXPECT_FALSE(layer.RenderToTexture(bits, 8, PFMT_BGRA32));  // pitch shorter than a line

  layer.SetImage(Solid(3, 2, kBlue));
  ASSERT_TRUE(layer.GetInformations(info));
  EXPECT_TRUE(info.image_changed);

  // The engine's storage lives with the layer.
  struct TTexture : ILayerStorage {};
  auto texture = std::make_shared<TTexture>();
  layer.SetLayer_storage(texture);
  EXPECT_EQ(layer.Layer_storage(), texture);
}

// An engine drawing on its own thread while the user-interface thread changes the layer sees
// each image whole: every texture is of one colour, of one of the sizes given.
TEST(PreviewLayer, AnEngineThreadReadsWhileTheImageChanges) {
  TZelPreviewLayers layers;
  TZelPreviewLayer& layer = layers.Add();
  layer.SetImage(Solid(8, 8, kRed));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, drawn{0};
  std::thread engine([&] {
    std::vector<uint8_t> bits(16 * 16 * 4);
    while (!done) {
      for (const auto& item : layers.Items()) {
        TLayerInformation info;
        info.viewport = info.video = TRect{0, 0, 64, 64};
        if (!item->GetInformations(info) || !item->RenderToTexture(bits.data(), 64, PFMT_BGRA32)) continue;
        const TBgraView v{bits.data(), 64, 8, 8};
        const int first = v.At(0, 0).R;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) torn += v.At(x, y).R != first;
        ++drawn;
      }
    }
  });
  // Changes go on until the engine has drawn a few hundred times meanwhile.
  for (int i = 0; drawn < 300; ++i) {
    layer.SetImage(Solid(8, 8, i % 2 ? kRed : kBlue));
    layer.SetMain_Alpha(uint8_t(i));
    if (i % 50 == 0 && i < 300) layers.Add().SetImage(Solid(8, 8, kGreen));
  }
  done = true;
  engine.join();
  EXPECT_EQ(torn, 0);
}

TEST(PreviewLayers, AssignCopiesTheLayers) {
  TZelPreviewLayers from, to;
  TZelPreviewLayer& a = from.Add();
  a.SetImage(Solid(8, 4, kRed));
  a.SetScale_Mode(smStretch);
  a.SetAlign_Rect(TRect{1, 2, 9, 6});
  a.SetAlign_Mode(amBottomLeft);
  a.SetShow_When_Playing(false);
  from.Add().SetShow_When_Stopped(false);
  to.Add();
  to.Add();
  to.Add();
  to.Assign(from);
  ASSERT_EQ(to.Count(), 2);
  const auto b = to.layer(0);
  EXPECT_EQ(b->ImageWidth(), 8);
  EXPECT_EQ(b->Scale_Mode(), smStretch);
  EXPECT_EQ(b->Align_Rect(), (TRect{1, 2, 9, 6}));
  EXPECT_EQ(b->Align_Mode(), amBottomLeft);
  EXPECT_FALSE(b->Show_When_Playing());
  EXPECT_TRUE(b->Show_When_Stopped());
  EXPECT_FALSE(to.layer(1)->Show_When_Stopped());
  EXPECT_EQ(to.layer(2), nullptr);

  // Started markers are cleared for a new sequence.
  TBackBuffer buf;
  b->RenderToZelPicture(buf.buffer.FPicture, buf.video);
  EXPECT_TRUE(b->Preview_Started());
  to.ResetLayerImages();
  EXPECT_FALSE(b->Preview_Started());
}

TEST(Logo, LetterBoxFillsTheBandsWithTheFillColour) {
  struct TCase {
    int w, h;
    TRect logo;
  };
  // A 2:1 logo in a wider window gets bands left and right, in a taller one above and below.
  const TCase cases[] = {{320, 100, {60, 0, 260, 100}}, {100, 200, {0, 75, 100, 125}}};
  for (const TCase& c : cases) {
    TLogo logo;
    logo.Setimage(Solid(40, 20, kRed));
    logo.SetScale_Mode(smLetterBox);
    logo.Setfill_color(ColorOf(kGreen));
    TZelPicture canvas = Solid(c.w, c.h, kGrey);
    ASSERT_TRUE(logo.PaintLogo(canvas.FPicture, canvas.BoundsRect()));
    EXPECT_EQ(logo.logo_Rect(), c.logo) << RectText(logo.logo_Rect());
    const TBgraView v = TBgraView::Of(canvas.FPicture);
    EXPECT_TRUE(BandsAre(v, canvas.BoundsRect(), c.logo, kGreen));
    EXPECT_TRUE(AreaIs(v, c.logo, kRed));
  }

  // Without an image the whole rectangle is filled.
  TLogo logo;
  logo.Setfill_color(ColorOf(kGreen));
  TZelPicture canvas = Solid(50, 30, kGrey);
  EXPECT_FALSE(logo.PaintLogo(canvas.FPicture, TRect{10, 0, 50, 30}));
  EXPECT_TRUE(AreaIs(TBgraView::Of(canvas.FPicture), TRect{10, 0, 50, 30}, kGreen));
  EXPECT_TRUE(AreaIs(TBgraView::Of(canvas.FPicture), TRect{0, 0, 10, 30}, kGrey));
}

TEST(Logo, ASharedPictureIsShownWithoutACopyAndNeverWrittenThrough) {
  const TZelPicture shared = Solid(40, 20, kRed, 200);
  TLogo logo;
  logo.Shareimage(shared);
  EXPECT_EQ(logo.image().picture()->data[0], shared.picture()->data[0]) << "the pixels are not copied";
  EXPECT_FALSE(logo.image().own_buffer());
  logo.SetScale_Mode(smLetterBox);
  logo.Setfill_color(ColorOf(kGreen));
  TZelPicture canvas = Solid(320, 100, kGrey);
  ASSERT_TRUE(logo.PaintLogo(canvas.FPicture, canvas.BoundsRect()));
  EXPECT_EQ(logo.logo_Rect(), (TRect{60, 0, 260, 100})) << RectText(logo.logo_Rect());
  EXPECT_TRUE(BandsAre(TBgraView::Of(canvas.FPicture), canvas.BoundsRect(), logo.logo_Rect(), kGreen));
  // The shown picture keeps the logo's blending of its own, not the shared record's.
  EXPECT_EQ(logo.image().picture()->blend_mode, BM_ALPHAOVER);

  // A picture of the same size set afterwards is copied into a block of the logo's own: the
  // shared picture stays red.
  logo.Setimage(Solid(40, 20, kBlue));
  EXPECT_TRUE(logo.image().own_buffer());
  EXPECT_NE(logo.image().picture()->data[0], shared.picture()->data[0]);
  EXPECT_TRUE(AreaIs(TBgraView::Of(shared.FPicture), shared.BoundsRect(), kRed));
  EXPECT_TRUE(AreaIs(TBgraView::Of(logo.image().FPicture), logo.image().BoundsRect(), kBlue));

  // A picture of another format is converted into a copy, as Setimage does.
  TZelPicture yuv;
  yuv.Assign(Solid(8, 8, kGreen), PFMT_YUV420P, false);
  logo.Shareimage(yuv);
  EXPECT_EQ(logo.image().pixel_format(), PFMT_BGRA32);
  EXPECT_TRUE(logo.image().own_buffer());
}

// ---- The window ------------------------------------------------------------------------------

// A window of 320 x 100 with a 2:1 red logo letterboxed on green.
struct TLogoWindow {
  TTestWindow t;
  TRecordCanvas canvas;
  IMultimediaStreamPtr stream = test::HandVideoStream();

  TLogoWindow() {
    TBaseZelPreviewWindow& w = *t.w;
    w.SetDisplaySize(320, 100);
    w.RepaintCanvas = &canvas;
    TLogo& logo = w.logo();
    logo.Setimage(Solid(40, 20, kRed));
    logo.SetScale_Mode(smLetterBox);
    logo.Setfill_color(ColorOf(kGreen));
    t.Process();
  }
  bool ShowsLogo() {
    return canvas.draws > 0 &&
           BandsAre(canvas.View(), TRect{0, 0, 320, 100}, TRect{60, 0, 260, 100}, kGreen) &&
           AreaIs(canvas.View(), TRect{100, 20, 260, 100}, kRed);
  }
  // Presents a blue picture of width x height at `at` on the started software engine. The
  // picture, the first in the queue, also wakes the pulse thread, which may present it first:
  // either way its repaint is asked for once that pulse has run, which this waits for.
  void Present(int width, int height, double at) {
    TGdiPreviewEngine& e = t.Gdi();
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_VIDEO);
    p.pict.alloc(width, height, PFMT_BGRA32);
    p.pict.FillRGB(0, 0, 255, 255);
    e.ClearPictures();
    ASSERT_TRUE(e.Queue(std::make_shared<TThreadSafeImageHolder>(e, at, stream, p)));
    ESyncSource sync = sync_none;
    double ts = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(e.DoPulse(sync, ts));
    ASSERT_TRUE(t.clock->WaitForSleeper()) << "the pulse thread woken by the picture";
  }
  // Plays one blue picture through the software engine and paints it.
  void ShowVideo() {
    TBaseZelPreviewWindow& w = *t.w;
    w.Setvideo_engine(VIDEO_ENGINE_GDI);
    ASSERT_TRUE(w.Start());
    t.Gdi().Setplayback_stream(stream);
    Present(16, 16, 1.0);
    t.Process();  // the repaint the new picture asked for
    ASSERT_TRUE(w.Paint(&canvas));
  }
};

TEST(PreviewWindowPainting, TheLayerBlendsOverTheVideoOnTheSoftwareEngine) {
  TLogoWindow f;
  TBaseZelPreviewWindow& w = *f.t.w;
  w.SetDisplaySize(320, 240);
  TZelPreviewLayer& layer = w.layers().Add();
  layer.SetImage(Solid(40, 20, kRed));
  layer.SetAlign_On_Video(true);
  for (auto set : {&TZelMargin::Setleft, &TZelMargin::Settop, &TZelMargin::Setright, &TZelMargin::Setbottom})
    (layer.margin().*set)(30);
  layer.SetMain_Alpha(128);
  TZelPreviewLayer& hidden = w.layers().Add();
  hidden.SetImage(Solid(320, 240, kGreen));
  hidden.SetShow_When_Playing(false);
  f.ShowVideo();
  EXPECT_EQ(f.t.Gdi().GetViewport(), (TRect{40, 0, 280, 240}));
  EXPECT_TRUE(LayerBlendedAt(f.canvas.View(), TRect{140, 110, 180, 130}, kBlue, kRed, 128, 2));
  EXPECT_TRUE(AreaIs(f.canvas.View(), TRect{0, 0, 40, 240}, Rgb(0, 0, 0)));  // padding, black
  EXPECT_EQ(layer.CurPW(), 320);
  w.Stop_Immediate();
}

TEST(PreviewWindowPainting, TheLogoIsShownWhileStoppedAndAtOnceAfterAStop) {
  TLogoWindow f;
  TBaseZelPreviewWindow& w = *f.t.w;
  ASSERT_TRUE(w.Paint(&f.canvas));
  EXPECT_TRUE(f.ShowsLogo());

  // A layer shown while stopped and aligned on the video sits on the logo's rectangle; one
  // shown only while playing is not drawn.
  TZelPreviewLayer& on_logo = w.layers().Add();
  on_logo.SetImage(Solid(20, 10, kBlue));
  on_logo.SetAlign_On_Video(true);
  on_logo.SetAlign_Mode(amTopLeft);
  TZelPreviewLayer& playing_only = w.layers().Add();
  playing_only.SetImage(Solid(320, 100, kGrey));
  playing_only.SetShow_When_Stopped(false);
  f.t.Process();  // the layers' changes repaint
  EXPECT_EQ(BoundsOf(f.canvas.View(), kBlue), (TRect{60, 0, 80, 10}));
  EXPECT_TRUE(AreaIs(f.canvas.View(), TRect{0, 0, 60, 100}, kGreen));
  // Without a logo picture, on the whole window.
  w.logo().Setimage(TZelPicture{});
  f.t.Process();
  EXPECT_EQ(BoundsOf(f.canvas.View(), kBlue), (TRect{0, 0, 20, 10}));
  EXPECT_TRUE(AreaIs(f.canvas.View(), TRect{20, 0, 320, 100}, kGreen));
  w.logo().Setimage(Solid(40, 20, kRed));

  f.ShowVideo();
  EXPECT_FALSE(f.ShowsLogo());
  const int draws = f.canvas.draws;
  ASSERT_TRUE(w.Stop_Immediate());
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws) << "no flag set: PBE_STOP repaints nothing";

  // With the flag the stop repaints at once, showing the logo.
  w.logo().Setshow_on_stop(true);
  f.t.Process();
  f.ShowVideo();
  EXPECT_FALSE(f.ShowsLogo());
  const int before = f.canvas.draws;
  ASSERT_TRUE(w.Stop_Immediate());
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, before + 1);
  EXPECT_TRUE(f.ShowsLogo());
  EXPECT_EQ(BoundsOf(f.canvas.View(), kBlue), (TRect{60, 0, 80, 10}));
}

// The video widget's repaint of a new picture covers the picture alone, leaving the pads on the
// screen as they are, only while nothing but the picture changed: anything else that changed
// (the pad colour, the picture's shape, a layer shown while playing) repaints the whole window.
TEST(PreviewWindowPainting, ANewPictureRepaintsItsAreaAloneWhileNothingElseChanged) {
  TLogoWindow f;
  TBaseZelPreviewWindow& w = *f.t.w;
  w.SetDisplaySize(320, 240);
  // As the widget does: asks which part to repaint, then paints.
  std::vector<TRect> asked;
  w.OnRepaint = [&] {
    asked.push_back(w.TakeRepaintArea());
    w.Paint(&f.canvas);
  };
  const TRect kNoRepaint{-1, -1, -1, -1};
  auto repaint = [&] {
    asked.clear();
    f.t.Process();
    return asked.size() == 1 ? asked[0] : kNoRepaint;
  };
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  ASSERT_TRUE(w.Start());
  TGdiPreviewEngine& e = f.t.Gdi();
  e.Setplayback_stream(f.stream);
  f.t.Process();
  double at = 1.0;
  // Plays a blue picture of width x height; returns the area its repaint asked for.
  auto show = [&](int width, int height) {
    f.Present(width, height, at);
    at += 0.04;
    return repaint();
  };
  const TRect kAll{}, kSquare{40, 0, 280, 240}, kWide{0, 40, 320, 200};

  EXPECT_EQ(show(16, 16), kAll) << "the first picture";
  EXPECT_EQ(show(16, 16), kSquare);
  EXPECT_EQ(show(16, 16), kSquare);
  w.Setpad_color(ColorOf(kGreen));
  EXPECT_EQ(repaint(), kAll);
  EXPECT_TRUE(AreaIs(f.canvas.View(), TRect{0, 0, 40, 240}, kGreen));
  EXPECT_EQ(show(16, 16), kSquare);
  EXPECT_EQ(show(32, 16), kAll) << "a picture of another shape lands elsewhere";
  EXPECT_EQ(show(32, 16), kWide);

  // A layer shown while playing may lie over the pads: every picture repaints all while it shows.
  TZelPreviewLayer& corner = w.layers().Add();
  corner.SetImage(Solid(20, 10, kRed));
  corner.SetAlign_Mode(amTopLeft);
  EXPECT_EQ(repaint(), kAll);
  EXPECT_EQ(BoundsOf(f.canvas.View(), kRed), (TRect{0, 0, 20, 10}));
  EXPECT_EQ(show(32, 16), kAll);
  corner.SetShow_When_Playing(false);
  EXPECT_EQ(repaint(), kAll);
  EXPECT_EQ(show(32, 16), kWide);

  // Stopped, the window paints the logo over all of it; the next picture repaints all again.
  ASSERT_TRUE(w.Stop_Immediate());
  w.Paint(&f.canvas);
  ASSERT_TRUE(w.Start());
  e.Setplayback_stream(f.stream);
  f.t.Process();
  EXPECT_EQ(show(32, 16), kAll);
  w.Stop_Immediate();
}

TEST(PreviewWindowPainting, EndAndErrorRepaintOnlyWithTheirFlag) {
  struct TCase {
    TPlaybackEvent event;
    void (TLogo::*flag)(bool);
  };
  const TCase cases[] = {{PBE_END, &TLogo::Setshow_on_end},
                         {PBE_ERROR, &TLogo::Setshow_on_error},
                         {PBE_STOP, &TLogo::Setshow_on_stop}};
  for (const TCase& c : cases) {
    for (const TCase& other : cases) {
      TLogoWindow f;
      (f.t.w->logo().*other.flag)(true);
      f.t.Process();
      const int draws = f.canvas.draws;
      f.t.w->TriggerNotifyEvent(c.event);
      f.t.Process();
      EXPECT_EQ(f.canvas.draws - draws, c.event == other.event ? 1 : 0)
          << int(c.event) << " " << int(other.event);
    }
  }
}

TEST(PreviewWindowPainting, ChangesOfTheLogoRepaintOnce) {
  TLogoWindow f;
  const int draws = f.canvas.draws;
  TLogo& logo = f.t.w->logo();
  logo.margin().Setleft(10);
  logo.margin().Setleft(10);
  logo.Setfill_color(ColorOf(kBlue));
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws + 1);  // coalesced
  // Margin 10 on the left: 310 x 100 letterboxed as 200 x 100 in the middle of it.
  EXPECT_TRUE(BandsAre(f.canvas.View(), TRect{0, 0, 320, 100}, TRect{65, 0, 265, 100}, kBlue));
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws + 1);
  logo.margin().Setleft(10);  // no change
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws + 1);
}

TEST(PreviewWindowPainting, AnUpdateOfTheLayersRepaintsOnceAtItsEnd) {
  TLogoWindow f;
  TZelPreviewLayers& layers = f.t.w->layers();
  TZelPreviewLayer& layer = layers.Add();
  f.t.Process();
  const int draws = f.canvas.draws;
  layers.BeginUpdate();
  layers.BeginUpdate();
  layer.SetImage(Solid(20, 10, kBlue));
  layer.SetMain_Alpha(200);
  f.t.Process();
  layers.EndUpdate();
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws) << "repainted inside the update";
  layers.EndUpdate();
  layers.EndUpdate();  // unbalanced: nothing
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws + 1);
  EXPECT_EQ(BoundsOf(f.canvas.View(), Rgb(0, 0, 255), 60), (TRect{150, 45, 170, 55}));
  layer.SetMain_Alpha(10);  // outside an update: at once
  f.t.Process();
  EXPECT_EQ(f.canvas.draws, draws + 2);
}

}  // namespace
}  // namespace zel
