// The stream parameter block: filled from streams of clips made by ffmpeg, updated by frames
// with and without timestamps, compared for format changes, described for menus.

#include <cmath>
#include <cstring>
#include <functional>

#include "audio/audio_sample_base.h"
#include "media/stream_parameter_block.h"
#include "media_model_support.h"

namespace zel {
namespace {

using namespace zel::test;

// Fills stream parameter blocks from clips and from bare AVStreams built in memory, then feeds
// hand-made frames through Update and reads back times, durations and data. The small owner
// structs hold the FFmpeg objects for the length of a test, and the two frame makers give them
// buffers and one timestamp. Update works on what the block already holds: a frame without a time
// is placed by the time before it, so the calls in the timestamp tests depend on their order.
// Other tests fill blocks by hand to check descriptions, format comparison and copying.
class StreamParameterBlockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureMediaModel();
    MediaModelFixtures();
  }
};

// A context with one stream of the kind, for blocks that need an AVStream.
struct TOneStream {
  // The time base of 1/1000 makes timestamps milliseconds: 2000 reads as 2.0 seconds.
  explicit TOneStream(AVMediaType type) {
    ctx = avformat().avformat_alloc_context();
    st = avformat().avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = type;
    st->time_base = {1, 1000};
  }
  // The stream belongs to the context, so freeing the context frees both.
  ~TOneStream() { avformat().avformat_free_context(ctx); }
  AVFormatContext* ctx;
  AVStream* st;
};

// Owns one AVFrame; av_frame_free also drops the references to its buffers.
struct TFrame {
  TFrame() { f = avutil().av_frame_alloc(); }
  ~TFrame() { avutil().av_frame_free(&f); }
  AVFrame* f;
};

// Size and format have to be set before av_frame_get_buffer, which computes the planes from them.
// All three time fields get the same value, so AV_NOPTS_VALUE leaves the frame with no time to
// fall back on.
void MakeVideoFrame(AVFrame* f, int64_t t) {
  f->width = 16;
  f->height = 8;
  f->format = AV_PIX_FMT_YUV420P;
  ASSERT_GE(avutil().av_frame_get_buffer(f, 0), 0);
  f->best_effort_timestamp = f->pts = f->pkt_dts = t;
}

// 100 samples at 1000 Hz make a block of 0.1 seconds. As with video, format, sample count and
// channel layout must precede the buffer allocation.
void MakeAudioFrame(AVFrame* f, int64_t t) {
  f->format = AV_SAMPLE_FMT_FLTP;
  f->sample_rate = 1000;
  f->nb_samples = 100;
  avutil().av_channel_layout_default(&f->ch_layout, 2);
  ASSERT_GE(avutil().av_frame_get_buffer(f, 0), 0);
  f->best_effort_timestamp = f->pts = f->pkt_dts = t;
}

TEST_F(StreamParameterBlockTest, FilledFromStreamsOfClips) {
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  TPreviewParam video, audio;
  video.Init(in.stream(0));
  audio.Init(in.stream(1));
  EXPECT_EQ(video.codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(video.pict.width, 160);
  EXPECT_EQ(video.pict.height, 120);
  EXPECT_EQ(video.pict.pixel_format, PixelFormatFromAv(AV_PIX_FMT_YUV420P));
  EXPECT_NEAR(video.duration, 0.04, 1e-9) << "25 frames a second";
  // No frame has been seen yet, and NaN stands for a time that is not known.
  EXPECT_TRUE(std::isnan(video.frame_ts()));
  EXPECT_GT(video.extradata_size, 0);
  EXPECT_EQ(audio.codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(audio.aud.sample_rate, 44100);
  EXPECT_EQ(audio.aud.channel_count, 1);
  // One AAC frame carries 1024 samples, about 23.2 ms at 44100 Hz.
  EXPECT_NEAR(audio.duration, 1024.0 / 44100, 1e-9);
  // MP4 marks the language undetermined ("und"): no row of the table, the code as it is.
  EXPECT_EQ(video.lang_rec, nullptr);
  EXPECT_EQ(video.desc(), "#0 - h264 video, 160x120, " +
                              std::string(PixelFormatInfo(video.pict.pixel_format).name) + ", 1.33 [und]");
  // A search limited to position 0 tests the beginning only; the rest of the text is left open.
  EXPECT_EQ(audio.desc().rfind("#1 - aac main audio, 44 kHz, ", 0), 0u) << audio.desc();

  TOpenInput subs(MediaClip("subs.mkv"));
  ASSERT_GE(subs.result, 0);
  TPreviewParam srt;
  srt.Init(subs.stream(1));
  // The description shows the language's name, while lang_text keeps the code of the file.
  EXPECT_EQ(srt.desc(), "#1 - subrip subtitle [English]");
  EXPECT_EQ(srt.lang_text(), "eng");
}

TEST_F(StreamParameterBlockTest, DescriptionsTable) {
  struct TCase {
    AVMediaType type;
    int index;
    AVCodecID codec;
    const char* codec_name;
    int rate, channels;
    uint64_t layout;
    int service, bitrate;
    int w, h;
    const char* lang;
    std::string expected;
  };
  // Taken from the function itself, so the table pins where the layout text stands and not its
  // wording.
  const std::string stereo = SpeakerLayoutDescription(false, 0x3);
  // The audio rows show the fallbacks: without a layout the channel count is printed, an unknown
  // service leaves its word out, a set codec name replaces that of the id. Numbers are cut to
  // whole thousands, so 22050 gives 22 kHz and 999 gives 0 kbps, while a bitrate of 0 is not
  // printed.
  const TCase cases[] = {
      {AVMEDIA_TYPE_AUDIO, 1, AV_CODEC_ID_AC3, nullptr, 48000, 2, 0x3, 0, 192000, 0, 0, "",
       "#1 - ac3 main audio, 48 kHz, " + stereo + ", 192 kbps"},
      {AVMEDIA_TYPE_AUDIO, 2, AV_CODEC_ID_MP2, nullptr, 22050, 3, 0, 5, 0, 0, 0, "",
       "#2 - mp2 commentary audio, 22 kHz, 3 Ch."},
      {AVMEDIA_TYPE_AUDIO, 0, AV_CODEC_ID_AAC, "my aac", 8000, 1, 0, 42, 999, 0, 0, "",
       "#0 - my aac audio, 8 kHz, 1 Ch., 0 kbps"},
      {AVMEDIA_TYPE_SUBTITLE, 3, AV_CODEC_ID_DVD_SUBTITLE, nullptr, 0, 0, 0, 0, 0, 0, 0, "xx-klingon",
       "#3 - dvd_subtitle subtitle [xx-klingon]"},
      {AVMEDIA_TYPE_SUBTITLE, 4, AV_CODEC_ID_HDMV_PGS_SUBTITLE, nullptr, 0, 0, 0, 0, 0, 1920, 1080, "",
       "#4 - hdmv_pgs_subtitle subtitle, 1920x1080"},
      {AVMEDIA_TYPE_DATA, 5, AV_CODEC_ID_BIN_DATA, nullptr, 0, 0, 0, 0, 0, 0, 0, "", "#5 - bin_data data"},
      {AVMEDIA_TYPE_ATTACHMENT, 6, AV_CODEC_ID_TTF, nullptr, 0, 0, 0, 0, 0, 0, 0, "",
       "#6 - ttf attachment, 0 bytes"},
      {AVMEDIA_TYPE_UNKNOWN, 7, AV_CODEC_ID_NONE, nullptr, 0, 0, 0, 0, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    TPreviewParam p;
    p.Init(c.type);
    p.index = c.index;
    p.codec_id = c.codec;
    p.codec_name = c.codec_name;
    p.aud.sample_rate = c.rate;
    p.aud.channel_count = c.channels;
    p.aud.channel_layout = c.layout;
    p.aud.service = c.service;
    p.bitrate = c.bitrate;
    p.stt.render_width = c.w;
    p.stt.render_height = c.h;
    p.set_lang_name(c.lang);
    EXPECT_EQ(p.desc(), c.expected);
  }
}

TEST_F(StreamParameterBlockTest, VideoTimestampsFromFramesOrFollowingThePrevious) {
  TOneStream s(AVMEDIA_TYPE_VIDEO);
  // 25 frames a second give the 0.04 second duration expected below.
  s.st->avg_frame_rate = {25, 1};
  TPreviewParam p;
  p.Init(s.st);
  // Without any time right after Init the picture follows from NaN and stays NaN.
  TFrame a;
  MakeVideoFrame(a.f, AV_NOPTS_VALUE);
  p.Update(s.st, nullptr, a.f, true, AV_NOPTS_VALUE);
  EXPECT_TRUE(p.generated_pts);
  EXPECT_TRUE(std::isnan(p.frame_ts()));
  // The first 16x8 picture differs from what Init left, so it counts as a format change; the next
  // one of the same size does not.
  EXPECT_TRUE(p.changed);
  TFrame b;
  MakeVideoFrame(b.f, 2000);
  p.Update(s.st, nullptr, b.f, true, AV_NOPTS_VALUE);
  EXPECT_FALSE(p.generated_pts);
  EXPECT_DOUBLE_EQ(p.frame_ts(), 2.0);
  EXPECT_DOUBLE_EQ(p.duration, 0.04);
  EXPECT_FALSE(p.changed);
  TFrame c;
  MakeVideoFrame(c.f, AV_NOPTS_VALUE);
  c.f->repeat_pict = 1;
  p.Update(s.st, nullptr, c.f, true, AV_NOPTS_VALUE);
  EXPECT_TRUE(p.generated_pts);
  // The new time is the previous time plus the previous duration, 2.0 + 0.04; this frame's own
  // longer duration counts only for the one after it.
  EXPECT_DOUBLE_EQ(p.frame_ts(), 2.04);
  EXPECT_DOUBLE_EQ(p.duration, 0.06) << "a repeated field lengthens the frame by half";
  // The block holds its own reference: the frame may go, the picture stays.
  uint8_t* plane = c.f->data[0];
  avutil().av_frame_unref(c.f);
  EXPECT_EQ(p.pict.data[0], plane);
  EXPECT_EQ(p.pict.width, 16);
  p.pict.data[0][0] = 77;  // still the block's memory (the sanitizer build checks)
  // Not ready: the picture goes.
  p.Update(s.st, nullptr, b.f, false, AV_NOPTS_VALUE);
  // The frame passed in has a picture, but the false flag decides and the block is emptied.
  EXPECT_TRUE(p.pict.is_empty());
}

TEST_F(StreamParameterBlockTest, AudioTimestampsKeepThePreviousOrStartAtZero) {
  TOneStream s(AVMEDIA_TYPE_AUDIO);
  s.st->codecpar->sample_rate = 1000;
  TPreviewParam p;
  p.Init(s.st);
  EXPECT_TRUE(std::isnan(p.frame_ts()));
  TFrame a;
  MakeAudioFrame(a.f, AV_NOPTS_VALUE);
  p.Update(s.st, nullptr, a.f, true, AV_NOPTS_VALUE);
  EXPECT_TRUE(p.generated_pts);
  // Audio without any earlier time starts at 0, where video stays at NaN.
  EXPECT_DOUBLE_EQ(p.frame_ts(), 0.0);
  EXPECT_EQ(p.aud.sample_count, 100);
  EXPECT_DOUBLE_EQ(p.duration, 0.1);
  TFrame b;
  MakeAudioFrame(b.f, 1500);
  p.Update(s.st, nullptr, b.f, true, AV_NOPTS_VALUE);
  EXPECT_DOUBLE_EQ(p.frame_ts(), 1.5);
  p.Update(s.st, nullptr, a.f, true, AV_NOPTS_VALUE);
  // The time is not moved on by the earlier block's 0.1 seconds either.
  EXPECT_DOUBLE_EQ(p.frame_ts(), 1.5) << "a block without a time keeps the previous one";
  // No frame, a packet time: samples released, time from the packet.
  p.Update(s.st, nullptr, static_cast<const AVFrame*>(nullptr), false, 2500);
  // The packet time 2500 becomes 2.5 seconds, and with no samples the duration is 0.
  EXPECT_EQ(p.aud.sample_count, 0);
  EXPECT_DOUBLE_EQ(p.frame_ts(), 2.5);
  EXPECT_DOUBLE_EQ(p.duration, 0.0);
}

TEST_F(StreamParameterBlockTest, FormatChangesByKind) {
  struct TCase {
    AVMediaType type;
    std::function<void(TPreviewParam&)> change;
    bool changed;
  };
  // Only the fields of the block's own kind count: a new sample rate is no change for video or
  // subtitles, and data and attachments do not react to the fields altered here.
  const TCase cases[] = {
      {AVMEDIA_TYPE_VIDEO, [](TPreviewParam&) {}, false},
      {AVMEDIA_TYPE_VIDEO, [](TPreviewParam& p) { p.pict.width = 33; }, true},
      {AVMEDIA_TYPE_VIDEO, [](TPreviewParam& p) { p.pict.sample_aspect_ratio = 2; }, true},
      {AVMEDIA_TYPE_VIDEO, [](TPreviewParam& p) { p.aud.sample_rate = 5; }, false},
      {AVMEDIA_TYPE_AUDIO, [](TPreviewParam& p) { p.aud.channel_layout = 0x7; }, true},
      {AVMEDIA_TYPE_AUDIO, [](TPreviewParam& p) { p.aud.sample_format = 1; }, true},
      {AVMEDIA_TYPE_AUDIO, [](TPreviewParam& p) { p.pict.width = 1; }, false},
      {AVMEDIA_TYPE_SUBTITLE, [](TPreviewParam& p) { p.stt.render_height = 576; }, true},
      {AVMEDIA_TYPE_SUBTITLE, [](TPreviewParam& p) { p.aud.sample_rate = 5; }, false},
      {AVMEDIA_TYPE_DATA, [](TPreviewParam& p) { p.pict.width = 1; }, false},
      {AVMEDIA_TYPE_ATTACHMENT, [](TPreviewParam& p) { p.aud.channel_count = 9; }, false},
  };
  for (const auto& c : cases) {
    TPreviewParam a, b;
    // Both blocks get equal values for all kinds, so the case's one edit is the only difference.
    for (TPreviewParam* p : {&a, &b}) {
      p->Init(c.type);
      p->pict.width = 32;
      p->pict.height = 16;
      p->pict.sample_aspect_ratio = 1;
      p->aud.sample_rate = 48000;
      p->aud.channel_count = 2;
      p->aud.channel_layout = 0x3;
      p->stt.render_width = 720;
      p->stt.render_height = 480;
    }
    c.change(b);
    // The result is stored in the block the method is called on, hence the check of b.
    b.is_changed(a);
    EXPECT_EQ(b.changed, c.changed) << "kind " << c.type;
  }
}

TEST_F(StreamParameterBlockTest, CopiesShareTheFrameAndOwnTheSubtitle) {
  TOneStream s(AVMEDIA_TYPE_SUBTITLE);
  TPreviewParam p;
  p.Init(s.st);
  AVSubtitleRect* r = p.stt.new_rect();
  ASSERT_NE(r, nullptr);
  r->type = SUBTITLE_ASS;
  // FFmpeg's allocator is used because FFmpeg frees rectangle texts with its own function; 8 bytes
  // hold seven letters and the terminator.
  r->ass = static_cast<char*>(avutil().av_malloc(8));
  std::memcpy(r->ass, "abcdefg", 8);
  TPreviewParam copy(p);
  // The source is freed before the copy is read, so a shared text pointer would show up here.
  p.stt.free_rect();
  ASSERT_EQ(copy.stt.sub.num_rects, 1u);
  EXPECT_STREQ(copy.stt.sub.rects[0]->ass, "abcdefg");
  TPreviewParam assigned;
  assigned = copy;
  // Init drops the subtitle of the second block, and the assigned one has to keep its own.
  copy.Init(AVMEDIA_TYPE_DATA);
  EXPECT_STREQ(assigned.stt.sub.rects[0]->ass, "abcdefg");
}

}  // namespace
}  // namespace zel
