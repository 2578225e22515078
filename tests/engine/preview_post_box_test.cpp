// The post box through which a media hands the window units decoded elsewhere, and the
// conversions between client, video and back-buffer coordinates.

#include "engine/preview_post_box.h"

#include <gtest/gtest.h>

#include "support/engine_test_support.h"

namespace zel {
namespace {

using test::TTestWindow;

TPreviewParam GreyPicture(double ts) {
  TPreviewParam p;
  p.Init(AVMEDIA_TYPE_VIDEO);
  p.pict.alloc(16, 16, PFMT_YUV420P);
  p.pict.FillYUV(128, 128, 128, 255, false);
  p.pict.timestamp = ts;
  p.pkt_decoded = true;  // decoded by whoever posts it
  return p;
}

TEST(PreviewPostBox, StaticUnitsGoToTheWindowsStreamOfTheirKind) {
  test::EnsureFFmpeg();
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  TPreviewPostBox box(w);
  IMultimediaStreamPtr stream;
  // Not running: nothing is posted and no stream is made.
  EXPECT_FALSE(box.post_static(GreyPicture(0), stream));
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(w.streams()->items().empty());

  ASSERT_TRUE(w.Start());
  // The first unit makes the window's stream, which is selected as the first of its kind.
  ASSERT_TRUE(box.post_static(GreyPicture(0), stream));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(w.streams()->items().size(), 1u);
  EXPECT_EQ(w.VideoEngine().playback_stream(), stream);
  EXPECT_EQ(w.VideoEngine().Received_Frames(), 1);
  // The next goes into that stream: its block is replaced, no stream is added.
  IMultimediaStreamPtr again;
  TPreviewParam second = GreyPicture(0.04);
  second.pict.FillYUV(200, 128, 128, 255, false);
  ASSERT_TRUE(box.post_static(second, again));
  EXPECT_EQ(again, stream);
  EXPECT_EQ(w.streams()->items().size(), 1u);
  EXPECT_EQ(w.VideoEngine().Received_Frames(), 2);
  TPreviewParam* params = nullptr;
  stream->lock_params(params);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->pict.data[0][0], 200);
  stream->unlock_params();
  // A kind without a selected stream of the window posts nothing.
  TPreviewParam sound;
  sound.Init(AVMEDIA_TYPE_AUDIO);
  IMultimediaStreamPtr none;
  EXPECT_FALSE(box.post_static(sound, none));
  EXPECT_EQ(none, nullptr);
  w.Stop_Immediate();
}

TEST(PreviewPostBox, CoordinatesTable) {
  // A 640x360 window whose engine draws into a 1280x720 back buffer, the video letterboxed to
  // 1280x540 in it; and the same with a back buffer of the window's size.
  const TVideoGeometry big{640, 360, 1280, 720, 1280, 540};
  const TVideoGeometry same{640, 360, 640, 360, 640, 270};
  struct TCase {
    const char* name;
    TVideoGeometry g;
    TIntPoint client;
    TPointF video;
    TIntPoint buffer;
  };
  const TCase cases[] = {
      {"centre", big, {320, 180}, {0.5, 0.5}, {640, 360}},
      {"top of the video", big, {0, 45}, {0, 0}, {0, 90}},
      {"bottom right of the video", big, {640, 315}, {1, 1}, {1280, 630}},
      {"centre, buffer of the window's size", same, {320, 180}, {0.5, 0.5}, {320, 180}},
      {"above the video", same, {160, 0}, {0.25, -45.0 / 270}, {160, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TPointF v = ClientToVideo(c.g, c.client);
    EXPECT_NEAR(v.x, c.video.x, 1e-9);
    EXPECT_NEAR(v.y, c.video.y, 1e-9);
    EXPECT_EQ(VideoToClient(c.g, c.video), c.client);
    EXPECT_EQ(ClientToBackBuffer(c.g, c.client), c.buffer);
  }
  // Without sizes: the video's centre, the client origin, the point unchanged.
  const TVideoGeometry empty{640, 360, 0, 0, 0, 0};
  EXPECT_EQ(ClientToVideo(empty, {10, 10}), (TPointF{0.5, 0.5}));
  EXPECT_EQ(VideoToClient(empty, {0.5, 0.5}), (TIntPoint{0, 0}));
  EXPECT_EQ(ClientToBackBuffer(empty, {10, 20}), (TIntPoint{10, 20}));
}

}  // namespace
}  // namespace zel
