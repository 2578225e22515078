// The subtitle engine with subtitles posted by hand and pulses on a manual clock: open subtitles
// closed by the next packet, zero-length ones dropped, reposts kept once, removal behind the
// clock, the newest of overlapping holders shown, the clock taken from a subtitle when nothing
// drives it; and a bitmap subtitle of unknown frame size drawn into a back buffer and into a
// surface of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "engine/preview_post_box.h"
#include "engine/subtitle_engine.h"
#include "support/engine_test_support.h"
#include "subtitles/ass_track.h"

namespace zel {
namespace {

using test::TTestWindow;

// A subtitle stream without input: each Next sets the packet's place and what decoding it
// gives.
class THandSubtitleStream : public TMultimediaStream {
 public:
  THandSubtitleStream() : TMultimediaStream(Params()) {}
  // A stream of an FFmpeg stream (which must outlive it): a SubRip stream gets a libass track.
  explicit THandSubtitleStream(AVStream* st) : TMultimediaStream(st) {}

  // A packet at ts whose subtitle shows from ts + start_ms for end_ms (kUntilNext: until the
  // next packet); text or a bitmap rectangle.
  void NextText(double ts, uint32_t start_ms, uint32_t end_ms, const char* text = "Hello") {
    AVSubtitleRect r{};
    r.type = SUBTITLE_TEXT;
    r.text = const_cast<char*>(text);
    Next(ts, start_ms, end_ms, r, 0, 0);
  }
  void NextBitmap(double ts, uint32_t end_ms, const AVSubtitleRect& r, int render_w, int render_h) {
    Next(ts, 0, end_ms, r, render_w, render_h);
  }
  EDecoderStatus decode_internal() override {
    return std::exchange(Fpending, false) ? DECSTAT_DATA : DECSTAT_READY;
  }

 private:
  static TPreviewParam Params() {
    test::EnsureFFmpeg();
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_SUBTITLE);
    return p;
  }
  void Next(double ts, uint32_t start_ms, uint32_t end_ms, const AVSubtitleRect& r, int w, int h) {
    Setzerobased_ts(ts);
    TPreviewParam* p = nullptr;
    lock_params(p);
    p->stt.init();
    p->stt.timestamp = ts;
    p->stt.sub.start_display_time = start_ms;
    p->stt.sub.end_display_time = end_ms;
    p->stt.render_width = w;
    p->stt.render_height = h;
    p->stt.add_rect(r);
    unlock_params();
    Fpending = true;
  }
  bool Fpending = false;
};

struct TEngineFixture {
  TTestWindow t;
  std::shared_ptr<THandSubtitleStream> stream = std::make_shared<THandSubtitleStream>();
  TSubtitlePreviewEngine& e = static_cast<TSubtitlePreviewEngine&>(t.w->SubtitleEngine());

  TEngineFixture() {
    e.Setplayback_stream(stream);
    e.Start();
  }
  std::vector<TSubTTHolderPtr> Held() {
    const TSubTTListPtr l = e.Subtitles().GetList(stream);
    return l ? l->snapshot() : std::vector<TSubTTHolderPtr>{};
  }
  // One pulse at ts with a clock; the current subtitle's UID, -1 for none.
  int64_t Shown(double ts, ESyncSource sync = sync_pulsethread) {
    e.DoPulse(sync, ts);
    const auto h = t.w->GetCurrentSubtitle();
    return h ? h->UID() : -1;
  }
};

constexpr uint32_t kOpen = TAVSubtitle::kUntilNext;

TEST(SubtitleEngine, OpenSubtitleIsClosedByTheNextPacket) {
  TEngineFixture f;
  f.stream->NextText(10, 0, kOpen);
  EXPECT_TRUE(f.e.Post(f.stream));
  ASSERT_EQ(f.Held().size(), 1u);
  EXPECT_TRUE(f.Held()[0]->open_ended());
  EXPECT_EQ(f.Held()[0]->ts_position(500), 0) << "open: shown for ever";

  f.stream->NextText(12, 0, kOpen, "World");
  EXPECT_TRUE(f.e.Post(f.stream));
  const auto held = f.Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_FALSE(held[0]->open_ended());
  EXPECT_DOUBLE_EQ(held[0]->on_ts(), 10.0);
  EXPECT_DOUBLE_EQ(held[0]->off_ts(), 12.0);
  EXPECT_EQ(held[0]->ts_position(9.99), -1);
  EXPECT_EQ(held[0]->ts_position(11.99), 0);
  EXPECT_EQ(held[0]->ts_position(12.01), 1);
  EXPECT_TRUE(held[1]->open_ended());
  EXPECT_FLOAT_EQ(f.e.Getbuffered_duration(), 2.0f) << "to the open one's start";
  EXPECT_EQ(f.Shown(11), held[0]->UID());
  EXPECT_EQ(f.Shown(13), held[1]->UID());
}

TEST(SubtitleEngine, SubtitleWithItsOwnEndIsNotClosedByTheNext) {
  TEngineFixture f;
  f.stream->NextText(10, 500, 1000);
  f.e.Post(f.stream);
  f.stream->NextText(20, 0, kOpen);
  f.e.Post(f.stream);
  const auto held = f.Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_DOUBLE_EQ(held[0]->on_ts(), 10.5);
  EXPECT_DOUBLE_EQ(held[0]->off_ts(), 11.0);
  EXPECT_EQ(f.Shown(10.4), -1);
  EXPECT_EQ(f.Shown(10.7), held[0]->UID());
  EXPECT_EQ(f.Shown(15), -1) << "nothing between subtitles";
}

TEST(SubtitleEngine, PacketAtTheOpenSubtitlesStartRemovesIt) {
  TEngineFixture f;
  f.stream->NextText(10, 0, kOpen, "first");
  f.e.Post(f.stream);
  f.stream->NextText(10, 0, kOpen, "second");
  f.e.Post(f.stream);
  const auto held = f.Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->UID(), 1) << "the zero-length first one went";
  EXPECT_STREQ(held[0]->subtitle().rects()[0]->text, "second");
}

TEST(SubtitleEngine, RepostAfterSeekKeepsOneHolder) {
  TEngineFixture f;
  for (int i = 0; i < 2; ++i) {
    f.stream->NextText(10, 0, 2000);
    EXPECT_TRUE(f.e.Post(f.stream)) << "decoding gave data";
  }
  ASSERT_EQ(f.Held().size(), 1u);
  EXPECT_EQ(f.Held()[0]->UID(), 0);
  // The next new one takes the next serial number: the repost did not use one.
  f.stream->NextText(15, 0, 2000);
  f.e.Post(f.stream);
  ASSERT_EQ(f.Held().size(), 2u);
  EXPECT_EQ(f.Held()[1]->UID(), 1);
}

TEST(SubtitleEngine, HoldersLongOffAreRemovedAtSelection) {
  TEngineFixture f;
  f.stream->NextText(38, 0, 1000);  // off at 39
  f.e.Post(f.stream);
  f.stream->NextText(40, 0, 1000);  // off at 41
  f.e.Post(f.stream);
  f.stream->NextText(99, 0, 5000);
  f.e.Post(f.stream);
  ASSERT_EQ(f.Held().size(), 3u);
  EXPECT_EQ(f.Shown(100), 2);
  const auto held = f.Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_DOUBLE_EQ(held[0]->off_ts(), 41.0);
  // An open one at the front holds the rest back.
  f.e.ClearSubtitles();
  f.stream->NextText(1, 0, kOpen);
  f.e.Post(f.stream);
  EXPECT_EQ(f.e.Subtitles().Remove_obsolete(1000), 0);
  EXPECT_EQ(f.Held().size(), 1u);
}

TEST(SubtitleEngine, LaterOfTwoCoveringHoldersIsShown) {
  TEngineFixture f;
  f.stream->NextText(10, 0, 5000, "long");
  f.e.Post(f.stream);
  f.stream->NextText(11, 0, 1000, "short");
  f.e.Post(f.stream);
  EXPECT_EQ(f.Shown(10.5), 0);
  EXPECT_EQ(f.Shown(11.5), 1);
  EXPECT_EQ(f.Shown(12.5), 0) << "the earlier one again once the later went off";
}

TEST(SubtitleEngine, WithoutClockTheFirstSubtitleNotDrawnSetsTheTime) {
  TEngineFixture f;
  f.stream->NextText(10, 0, 1000);
  f.e.Post(f.stream);
  f.stream->NextText(12, 0, 1000);
  f.e.Post(f.stream);
  ESyncSource sync = sync_none;
  double ts = 0;
  EXPECT_TRUE(f.e.DoPulse(sync, ts));
  EXPECT_EQ(sync, sync_subtitle);
  EXPECT_DOUBLE_EQ(ts, 10.0);
  f.t.w->GetCurrentSubtitle()->SetRendered(true);
  sync = sync_none;
  EXPECT_TRUE(f.e.DoPulse(sync, ts));
  EXPECT_DOUBLE_EQ(ts, 12.0);
  f.t.w->GetCurrentSubtitle()->SetRendered(true);
  sync = sync_none;
  ts = 3;
  EXPECT_FALSE(f.e.DoPulse(sync, ts)) << "every subtitle drawn";
  EXPECT_EQ(sync, sync_none);
  EXPECT_DOUBLE_EQ(ts, 3.0);
  EXPECT_EQ(f.t.w->GetCurrentSubtitle(), nullptr);
}

TEST(SubtitleEngine, InactiveEngineOrStopWithFlushShowsNothing) {
  TEngineFixture f;
  f.stream->NextText(10, 0, 1000);
  f.e.Post(f.stream);
  EXPECT_EQ(f.Shown(10.5), 0);
  EXPECT_GT(f.e.Getbuffered_size(), 0u);
  f.e.Setplayback_stream(nullptr);
  EXPECT_EQ(f.Shown(10.5), -1);
  f.e.Setplayback_stream(f.stream);
  EXPECT_EQ(f.Shown(10.5), 0);
  f.e.Stop(true);
  EXPECT_EQ(f.t.w->GetCurrentSubtitle(), nullptr);
  EXPECT_TRUE(f.Held().empty());
  EXPECT_EQ(f.e.Getbuffered_size(), 0u);
}

TEST(SubtitleEngine, StreamsKeepTheirOwnLists) {
  TEngineFixture f;
  auto other = std::make_shared<THandSubtitleStream>();
  f.stream->NextText(10, 0, 1000);
  f.e.Post(f.stream);
  other->NextText(10, 0, kOpen);
  f.e.Post(other);
  other->NextText(20, 0, kOpen);
  f.e.Post(other);
  EXPECT_EQ(f.Held().size(), 1u);
  EXPECT_EQ(f.e.Subtitles().GetList(other)->Count(), 2);
  EXPECT_EQ(f.Shown(15), -1) << "the shown stream's subtitle is off";
  f.e.Setplayback_stream(other);
  EXPECT_EQ(f.Shown(15), 1) << "the other stream's first, closed at 20";
}

// A 4-colour DVD rectangle: colour index 1 (opaque red) with a border of index 0 (clear).
struct TDvdRect {
  static constexpr int x = 360, y = 288, w = 36, h = 29;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(w) * h, 1);
  uint32_t palette[4] = {0x00000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};  // ARGB
  AVSubtitleRect rect{};

  TDvdRect() {
    for (int i = 0; i < w; ++i) pixels[i] = 0;  // the top row clear
    rect.type = SUBTITLE_BITMAP;
    rect.x = x, rect.y = y, rect.w = w, rect.h = h, rect.nb_colors = 4;
    rect.data[0] = pixels.data();
    rect.linesize[0] = w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[1] = 16;
  }
};

TEST(SubtitleEngine, DvdBitmapOfUnknownSizeIsLaidOutOnADvdFrame) {
  TEngineFixture f;
  TDvdRect dvd;
  f.stream->NextBitmap(10, 2000, dvd.rect, 0, 0);
  ASSERT_TRUE(f.e.Post(f.stream));
  const auto h = f.Held().at(0);
  EXPECT_FALSE(h->have_ass());
  EXPECT_EQ(h->width(), 0);

  // Into a back buffer: a 640x480 video shown at (10, 20) in 320x240.
  TZelPictureBase bb;
  ASSERT_TRUE(bb.alloc(400, 300, PFMT_BGRA32));
  bb.FillRGB(0, 0, 0, 255);
  const TRect view{10, 20, 330, 260};
  ASSERT_TRUE(h->Render(TSubtitleSource{640, 480, 4.0 / 3}, 10.5, view, bb));
  EXPECT_EQ(h->width(), 720);
  EXPECT_EQ(h->height(), 576);
  EXPECT_EQ(h->renderbuf_width(), 320);
  EXPECT_TRUE(h->Rendered());
  // (360, 288) to (396, 317) of 720x576 lands at (170, 140) to (186, 152); nothing else is
  // touched. Edges blend with the clear top row and the video.
  int red = 0;
  TRect box{400, 300, 0, 0};
  for (int y = 0; y < bb.height; ++y)
    for (int x = 0; x < bb.width; ++x) {
      const uint8_t* p = bb.data[0] + size_t(y) * bb.linesize[0] + size_t(x) * 4;
      if (p[2] > 200 && p[1] < 32 && p[0] < 32) ++red;
      if (p[0] || p[1] || p[2])
        box = TRect{std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                    std::max(box.Bottom, y + 1)};
    }
  EXPECT_GT(red, 14 * 10);
  EXPECT_NEAR(box.Left, 170, 1);
  EXPECT_NEAR(box.Right, 186, 1);
  EXPECT_NEAR(box.Top, 140, 1);
  EXPECT_NEAR(box.Bottom, 152, 1);

  // A surface of its own: the whole DVD frame, the rectangle at its place, premultiplied.
  bool changed = false;
  ASSERT_TRUE(h->Pre_renderD3D(TSubtitleSource{640, 480, 4.0 / 3}, 10.5, changed));
  EXPECT_EQ(h->renderbuf_width(), 720);
  EXPECT_EQ(h->renderbuf_height(), 576);
  const int stride = 720 * 4 + 64;
  std::vector<uint8_t> surface(size_t(stride) * 576, 0xAB);
  ASSERT_TRUE(h->build_surface(surface.data(), stride, false));
  auto px = [&](int x, int y) { return surface.data() + size_t(y) * stride + size_t(x) * 4; };
  EXPECT_EQ(std::memcmp(px(370, 300), "\x00\x00\xFF\xFF", 4), 0) << "opaque red inside";
  EXPECT_EQ(std::memcmp(px(370, 288), "\x00\x00\x00\x00", 4), 0) << "the clear top row";
  EXPECT_EQ(std::memcmp(px(0, 0), "\x00\x00\x00\x00", 4), 0) << "cleared outside";
  EXPECT_EQ(std::memcmp(px(396, 300), "\x00\x00\x00\x00", 4), 0) << "right of the rectangle";
}

TEST(SubtitleEngine, BitmapOfKnownSizeKeepsItAndClipsToTheSurface) {
  TEngineFixture f;
  TDvdRect dvd;
  dvd.rect.x = 1900;  // 20 columns past a 1920 frame's edge
  dvd.rect.y = 1000;
  f.stream->NextBitmap(10, 2000, dvd.rect, 1920, 1080);
  f.e.Post(f.stream);
  const auto h = f.Held().at(0);
  bool changed = false;
  ASSERT_TRUE(h->Pre_renderD3D(TSubtitleSource{1280, 720, 16.0 / 9}, 10, changed));
  EXPECT_TRUE(changed) << "not yet built";
  EXPECT_EQ(h->renderbuf_width(), 1920);
  EXPECT_EQ(h->renderbuf_height(), 1080);
  std::vector<uint8_t> surface(size_t(1920) * 4 * 1080, 0xAB);
  ASSERT_TRUE(h->build_surface(surface.data(), 1920 * 4, false));
  EXPECT_EQ(surface[(size_t(1010) * 1920 + 1919) * 4 + 3], 0xFF) << "the last column drawn";
  ASSERT_TRUE(h->Pre_renderD3D(TSubtitleSource{1280, 720, 16.0 / 9}, 10, changed));
  EXPECT_FALSE(changed) << "built once";
}

// Subtitles decoded elsewhere (a disc's navigation, say) reach the engine through the window's
// post box as the window's own stream; the post thread's order of things holds for them too.
TEST(SubtitleEngine, SubtitlesPostedThroughThePostBoxAreHeld) {
  test::EnsureFFmpeg();
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  TPreviewPostBox box(w);
  ASSERT_TRUE(w.Start());
  auto post = [&](double ts, uint32_t end_ms) {
    TPreviewParam p;
    p.Init(AVMEDIA_TYPE_SUBTITLE);
    TDvdRect dvd;
    p.stt.add_rect(dvd.rect);
    p.stt.timestamp = ts;
    p.stt.sub.end_display_time = end_ms;
    p.pkt_decoded = true;
    IMultimediaStreamPtr stream;
    EXPECT_TRUE(box.post_static(p, stream));
    return stream;
  };
  const IMultimediaStreamPtr stream = post(5, kOpen);
  ASSERT_NE(stream, nullptr);
  auto& e = static_cast<TSubtitlePreviewEngine&>(w.SubtitleEngine());
  EXPECT_EQ(e.playback_stream(), stream);
  post(7, 1000);
  const auto held = e.Subtitles().GetList(stream)->snapshot();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_DOUBLE_EQ(held[0]->off_ts(), 7.0) << "closed by the next";
  ESyncSource sync = sync_pulsethread;
  double ts = 6;
  EXPECT_TRUE(e.DoPulse(sync, ts));
  EXPECT_EQ(w.GetCurrentSubtitle(), held[0]);
  w.Stop_Immediate();
  EXPECT_EQ(w.GetCurrentSubtitle(), nullptr);
}

// A SubRip stream's holder draws what its libass track shows at the time asked: into the back
// buffer within the viewport, and into a surface of the picture's size.
TEST(SubtitleEngine, TextHolderIsDrawnByTheStreamsTrack) {
  test::EnsureFFmpeg();
  AVFormatContext* ctx = avformat().avformat_alloc_context();
  AVStream* st = avformat().avformat_new_stream(ctx, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
  st->time_base = {1, 1000};
  {
    TEngineFixture f;
    auto stream = std::make_shared<THandSubtitleStream>(st);
    ASSERT_NE(stream->ass_track(), nullptr);
    f.e.Setplayback_stream(stream);
    stream->ass_track()->process_text("Hello", 10000, 2000);
    stream->NextText(10, 0, 2000, "Hello");
    ASSERT_TRUE(f.e.Post(stream));
    const auto h = f.e.Subtitles().GetList(stream)->last();
    ASSERT_TRUE(h->have_ass());

    // Only the viewport's part of the back buffer is drawn on, and only the lower part of it.
    TZelPictureBase bb;
    ASSERT_TRUE(bb.alloc(400, 300, PFMT_BGRA32));
    bb.FillRGB(0, 0, 0, 255);
    const TRect view{40, 30, 360, 210};
    ASSERT_TRUE(h->Render(TSubtitleSource{320, 180, 16.0 / 9}, 11, view, bb));
    int lit = 0, outside = 0;
    for (int y = 0; y < bb.height; ++y)
      for (int x = 0; x < bb.width; ++x) {
        const uint8_t* p = bb.data[0] + size_t(y) * bb.linesize[0] + size_t(x) * 4;
        if (p[0] < 64) continue;
        ++lit;
        if (x < view.Left || x >= view.Right || y < view.Top + view.Height() / 2 || y >= view.Bottom)
          ++outside;
      }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(outside, 0);

    // A surface of the picture's size, cleared around the text.
    bool changed = false;
    ASSERT_TRUE(h->Pre_renderD3D(TSubtitleSource{320, 180, 16.0 / 9}, 11, changed));
    EXPECT_EQ(h->renderbuf_width(), 320);
    EXPECT_EQ(h->renderbuf_height(), 180);
    std::vector<uint8_t> surface(size_t(320) * 4 * 180, 0xAB);
    ASSERT_TRUE(h->build_surface(surface.data(), 320 * 4, false));
    int opaque = 0, premultiplied = 0;
    for (size_t i = 0; i < surface.size(); i += 4) {
      opaque += surface[i + 3] > 128;
      premultiplied += surface[i] <= surface[i + 3] && surface[i + 1] <= surface[i + 3] &&
                       surface[i + 2] <= surface[i + 3];
    }
    EXPECT_GT(opaque, 50);
    EXPECT_EQ(premultiplied, 320 * 180);
    EXPECT_EQ(surface[0], 0) << "cleared";
    EXPECT_FALSE(h->Pre_renderD3D(TSubtitleSource{320, 180, 16.0 / 9}, 13, changed)) << "the event is over";
  }
  avformat().avformat_free_context(ctx);
}

}  // namespace
}  // namespace zel
