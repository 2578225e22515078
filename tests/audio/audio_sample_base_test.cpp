/*
 * Checks the audio sample record by giving it counting values, running one operation and comparing
 * the buffers with numbers worked out by hand. FillS16 builds the records and Plane reads them
 * back, so a wrong offset or a lost sample shows up as a wrong number. Much of it concerns
 * ownership: a record can hold its own samples or view those of another record or an AVFrame, and
 * the viewed memory has to outlive the view. The last two tests turn to the speaker texts and to
 * the format and layout tables, which are compared with a text file under ZEL_TEST_DATA.
 */
#include "audio/audio_sample_base.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace zel {
namespace {

// A planar or interleaved s16 record of the given samples per channel, counting up from start.
void FillS16(TAudioSampleBase& r, int32_t format, int channels, int count, int16_t start) {
  r.init();
  r.sample_format = format;
  r.sample_rate = 48000;
  r.channel_count = channels;
  // One run of numbers serves both layouts. With 2 channels, 4 samples and start 100, the planar
  // form gets 100 to 103 in plane 0 and 104 to 107 in plane 1, while the interleaved form has 100
  // and 101 as its first left and right pair.
  std::vector<int16_t> values(static_cast<size_t>(channels) * count);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(start + i);
  if (format == SAMPLE_FMT_S16) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(values.data());
    // A failing ASSERT returns from this helper only; the calling test carries on with the record
    // as it is.
    ASSERT_TRUE(r.add_samples(&p, count));
  } else {
    std::vector<const uint8_t*> planes;
    for (int c = 0; c < channels; ++c)
      planes.push_back(reinterpret_cast<const uint8_t*>(values.data() + c * count));
    // A count of 0 is a valid call here: the deletion test uses it and expects success with
    // nothing to copy.
    ASSERT_TRUE(r.add_samples(planes.data(), count));
  }
}

// The length is in 16-bit values, not samples per channel, so interleaved stereo needs twice its
// sample count. Nothing checks it against the record; the caller must stay within what is held.
std::vector<int16_t> Plane(const TAudioSampleBase& r, int plane, int values) {
  const auto* p = reinterpret_cast<const int16_t*>(r.buffers()[plane]);
  return std::vector<int16_t>(p, p + values);
}

struct FrameDeleter {
  // av_frame_free wants the address of a pointer so that it can clear it; here that is the local
  // copy.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr MakeFrame(AVSampleFormat fmt, const AVChannelLayout& layout, int rate, int samples) {
  FramePtr f(av_frame_alloc());
  // Format, sample count and channel layout must be set before av_frame_get_buffer, which works
  // out the plane sizes from them. The layout is copied, so the caller still owns the one it
  // passed. The sample contents are not set.
  f->format = fmt;
  f->sample_rate = rate;
  f->nb_samples = samples;
  EXPECT_EQ(av_channel_layout_copy(&f->ch_layout, &layout), 0);
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

TEST(AudioSampleBase, AppendingToAViewCopiesTheViewedSamplesFirst) {
  for (int32_t format : {SAMPLE_FMT_S16, SAMPLE_FMT_S16P}) {
    SCOPED_TRACE(format);
    TAudioSampleBase source;
    FillS16(source, format, 2, 4, 100);
    TAudioSampleBase view;
    EXPECT_FALSE(view.map(source, false));  // the formats differed before
    EXPECT_FALSE(view.own_buffer());
    EXPECT_EQ(view.buffers()[0], source.buffers()[0]);

    TAudioSampleBase more;
    FillS16(more, format, 2, 3, 500);
    // Borrowed memory cannot grow in place, so the view has to take its own buffer, copy its 4
    // samples there and then append the 3 new ones.
    ASSERT_TRUE(view.add(more));
    EXPECT_TRUE(view.own_buffer());
    EXPECT_NE(view.buffers()[0], source.buffers()[0]);
    EXPECT_EQ(view.sample_count, 7);
    if (format == SAMPLE_FMT_S16) {
      // 14 values are 7 samples of 2 channels.
      EXPECT_EQ(Plane(view, 0, 14),
                (std::vector<int16_t>{100, 101, 102, 103, 104, 105, 106, 107, 500, 501, 502, 503, 504, 505}));
    } else {
      EXPECT_EQ(Plane(view, 0, 7), (std::vector<int16_t>{100, 101, 102, 103, 500, 501, 502}));
      // The appended part of plane 1 starts at 503 because that record has 3 samples per channel,
      // 500 to 502 being in plane 0.
      EXPECT_EQ(Plane(view, 1, 7), (std::vector<int16_t>{104, 105, 106, 107, 503, 504, 505}));
    }
    // The source is untouched.
    EXPECT_EQ(Plane(source, 0, 4)[0], 100);
    EXPECT_EQ(source.sample_count, 4);
  }
}

TEST(AudioSampleBase, DeleteSamplesMovesTheTimestampByWhatWentAway) {
  // Asking for more than is held removes what there is, and -1 removes everything. The timestamp
  // follows the number removed, not the number asked: 1000 asked of 400 moves it by 400 / 48000 s.
  struct Case {
    int held, asked, removed;
  } cases[] = {{400, 100, 100}, {400, 1000, 400}, {400, -1, 400}, {400, 0, 0}, {0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " held, " << c.asked << " asked");
    TAudioSampleBase r;
    FillS16(r, SAMPLE_FMT_S16P, 1, c.held, 0);
    r.timestamp = 2.0;
    EXPECT_EQ(r.delete_samples(c.asked, true), c.removed);
    EXPECT_EQ(r.sample_count, c.held - c.removed);
    EXPECT_DOUBLE_EQ(r.timestamp, 2.0 + c.removed / 48000.0);
    if (r.sample_count > 0) {
      // The samples count up from 0, so the first one left equals the number removed.
      EXPECT_EQ(Plane(r, 0, 1)[0], c.removed);
    }
  }
  TAudioSampleBase unknown;
  FillS16(unknown, SAMPLE_FMT_S16, 1, 10, 0);
  // NaN stands for an unknown time, and adding a duration to NaN gives NaN, so the record must not
  // gain a timestamp by deletion.
  unknown.timestamp = std::numeric_limits<double>::quiet_NaN();
  unknown.delete_samples(5, true);
  EXPECT_FALSE(unknown.has_timestamp());
}

TEST(AudioSampleBase, DeletingFromAViewAdvancesItsOwnPointersOnly) {
  TAudioSampleBase source;
  FillS16(source, SAMPLE_FMT_S16, 2, 10, 0);
  uint8_t* const start = source.buffers()[0];
  TAudioSampleBase view;
  view.map(source, false);
  EXPECT_EQ(view.delete_samples(3, false), 3);
  // One interleaved stereo s16 sample takes 2 * 2 = 4 bytes, so 3 of them move the pointer by 12
  // bytes, and the next value is 3 * 2 = 6.
  EXPECT_EQ(view.buffers()[0], start + 3 * 4);
  EXPECT_EQ(Plane(view, 0, 2), (std::vector<int16_t>{6, 7}));
  EXPECT_EQ(source.buffers()[0], start);
  EXPECT_EQ(source.sample_count, 10);
  // Deleting the rest leaves the pointers where they were.
  view.delete_samples(-1, false);
  EXPECT_EQ(view.sample_count, 0);
  EXPECT_EQ(view.buffers()[0], start + 3 * 4);
}

TEST(AudioSampleBase, FillSilenceAppendsZerosUpToTheDuration) {
  TAudioSampleBase r;
  FillS16(r, SAMPLE_FMT_S16, 2, 480, 1);  // 10 ms
  // The argument is the total length wanted, not the amount to add. 5 ms is 240 samples, fewer
  // than the 480 held, so nothing is appended; the exact result may be zero or negative.
  EXPECT_LE(r.fill_silence(0.005), 0);
  EXPECT_EQ(r.fill_silence(0.010), 0);
  EXPECT_EQ(r.sample_count, 480);
  // 20 ms is 960 samples, of which 480 are missing.
  EXPECT_EQ(r.fill_silence(0.020), 480);
  EXPECT_EQ(r.sample_count, 960);
  const auto* p = reinterpret_cast<const int16_t*>(r.buffers()[0]);
  // The 480 original stereo samples are 960 values counting from 1, so the last is 960 at index
  // 959 and the silence starts at index 960.
  EXPECT_EQ(p[959], 960);
  for (int i = 960; i < 1920; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(AudioSampleBase, ReadSamplesMovesUpToTheDurationAndChecksTheFormat) {
  TAudioSampleBase empty_src;
  TAudioSampleBase dst;
  // An empty source gives 0, which callers can tell from the -1 of a format mismatch.
  EXPECT_EQ(dst.read_samples(empty_src, 1.0, false), 0);

  // Into an empty record: takes the format, keeps its own timestamp.
  TAudioSampleBase src;
  FillS16(src, SAMPLE_FMT_S16P, 2, 1000, 0);
  src.timestamp = 5.0;
  dst.timestamp = 1.0;
  EXPECT_EQ(dst.read_samples(src, 480 / 48000.0, false), 480);
  EXPECT_EQ(dst.sample_format, SAMPLE_FMT_S16P);
  EXPECT_EQ(dst.channel_count, 2);
  EXPECT_DOUBLE_EQ(dst.timestamp, 1.0);
  EXPECT_EQ(src.sample_count, 520);
  EXPECT_DOUBLE_EQ(src.timestamp, 5.0 + 0.01);
  // Plane 1 of the source began at 1000, after the 1000 values of plane 0; once 480 are moved out,
  // it goes on at 1480.
  EXPECT_EQ(Plane(dst, 1, 2), (std::vector<int16_t>{1000, 1001}));
  EXPECT_EQ(Plane(src, 1, 1)[0], 1480);

  // Another format: -1 and neither record changes.
  TAudioSampleBase other;
  FillS16(other, SAMPLE_FMT_S16, 2, 100, 0);
  // Same rate, width and channel count: interleaved against planar is enough for a mismatch.
  EXPECT_EQ(dst.read_samples(other, 1.0, false), -1);
  EXPECT_EQ(dst.sample_count, 480);
  EXPECT_EQ(other.sample_count, 100);
}

TEST(AudioSampleBase, ReadSamplesFillsGapsAndDropsOverlaps) {
  // Destination ends at 1.01 s; the source starts 5 ms later: 240 zero samples come between.
  TAudioSampleBase dst;
  FillS16(dst, SAMPLE_FMT_S16P, 1, 480, 1);
  dst.timestamp = 1.0;
  TAudioSampleBase src;
  FillS16(src, SAMPLE_FMT_S16P, 1, 480, 1000);
  src.timestamp = 1.015;
  // The result counts samples taken from the source, 480, and leaves out the 240 zeros put in
  // between.
  EXPECT_EQ(dst.read_samples(src, 1.0, true), 480);
  EXPECT_EQ(dst.sample_count, 480 + 240 + 480);
  const std::vector<int16_t> v = Plane(dst, 0, 1200);
  EXPECT_EQ(v[479], 480);
  EXPECT_EQ(v[480], 0);
  EXPECT_EQ(v[719], 0);
  EXPECT_EQ(v[720], 1000);

  // A source that starts 2 ms before the destination ends loses its first 96 samples.
  TAudioSampleBase dst2;
  FillS16(dst2, SAMPLE_FMT_S16P, 1, 480, 1);
  dst2.timestamp = 1.0;
  TAudioSampleBase src2;
  FillS16(src2, SAMPLE_FMT_S16P, 1, 480, 1000);
  src2.timestamp = 1.008;
  // 480 - 96 = 384 samples are left to append, and the first of them is 1000 + 96 = 1096.
  EXPECT_EQ(dst2.read_samples(src2, 1.0, true), 384);
  EXPECT_EQ(Plane(dst2, 0, 481)[480], 1096);
}

TEST(AudioSampleBase, ApplyGainScalesS16AndFloatOnly) {
  TAudioSampleBase s16;
  FillS16(s16, SAMPLE_FMT_S16, 1, 4, 0);
  int16_t* p = reinterpret_cast<int16_t*>(s16.buffers()[0]);
  p[0] = 1000;
  p[1] = -1000;
  p[2] = 20000;
  p[3] = 3;
  // This many decibels is a factor of 2.5. 20000 would become 50000 and is held at 32767, while 3
  // becomes 7.5 and is rounded to 8.
  EXPECT_TRUE(s16.apply_gain(20 * std::log10(2.5)));
  EXPECT_EQ(Plane(s16, 0, 4), (std::vector<int16_t>{2500, -2500, 32767, 8}));  // 7.5 rounds to even

  TAudioSampleBase planar;
  FillS16(planar, SAMPLE_FMT_S16P, 2, 3, 7);
  // Planar s16 is refused and left as it was, yet 0 dB below succeeds on the same record, since
  // there is nothing to scale.
  EXPECT_FALSE(planar.apply_gain(6));
  EXPECT_EQ(Plane(planar, 0, 3), (std::vector<int16_t>{7, 8, 9}));
  EXPECT_TRUE(planar.apply_gain(0));

  TAudioSampleBase flt;
  flt.sample_format = SAMPLE_FMT_FLT;
  flt.sample_rate = 48000;
  flt.channel_count = 2;
  const float values[4] = {0.9f, -0.9f, 0.25f, -0.1f};
  const uint8_t* vp = reinterpret_cast<const uint8_t*>(values);
  ASSERT_TRUE(flt.add_samples(&vp, 2));
  // 6 dB is a factor of 10^0.3, about 1.995: 0.9 would reach 1.796 and is clipped to 1, while 0.25
  // becomes 0.499.
  EXPECT_TRUE(flt.apply_gain(6));
  const float* f = reinterpret_cast<const float*>(flt.buffers()[0]);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_NEAR(f[2], 0.25 * std::pow(10, 0.3), 1e-6);
  EXPECT_NEAR(f[3], -0.1 * std::pow(10, 0.3), 1e-6);
}

TEST(AudioSampleBase, CompareAndMapLookAtTheFormatOnly) {
  TAudioSampleBase a, b;
  FillS16(a, SAMPLE_FMT_S16, 2, 4, 0);
  FillS16(b, SAMPLE_FMT_S16, 2, 9, 0);
  a.frame_size = 1024;
  b.frame_size = 1152;
  a.timestamp = 1;
  // Sample count, frame size and timestamp all differ here and do not matter; the channel layout
  // set next does.
  EXPECT_TRUE(a.compare(b));
  b.channel_layout = 3;
  EXPECT_FALSE(a.compare(b));

  // OnlyExtra: format fields only, an empty record at timestamp 0.
  TAudioSampleBase c;
  EXPECT_FALSE(c.map(a, true));
  EXPECT_EQ(c.sample_count, 0);
  EXPECT_EQ(c.buffers(), nullptr);
  EXPECT_EQ(c.timestamp, 0.0);
  EXPECT_TRUE(c.compare(a));
  // A full map over owned samples views the new ones (the old memory is released).
  TAudioSampleBase d;
  FillS16(d, SAMPLE_FMT_S16, 2, 4, 9);
  // True this time, because the two formats already matched. The view borrows from a, which is
  // declared earlier and so is destroyed later.
  EXPECT_TRUE(d.map(a, false));
  EXPECT_FALSE(d.own_buffer());
  EXPECT_EQ(d.buffers()[0], a.buffers()[0]);
  EXPECT_EQ(d.timestamp, 1.0);
}

TEST(AudioSampleBase, AppendingWhatCannotFitFailsAndKeepsTheRecord) {
  TAudioSampleBase r;
  FillS16(r, SAMPLE_FMT_S16, 2, 10, 0);
  std::vector<uint8_t*> d;
  // The 10 samples held plus the largest int32 would overflow the sample count, so the request
  // must fail before anything changes. The typed call below overflows too, by 5 less.
  EXPECT_FALSE(r.alloc_samples(d, std::numeric_limits<int32_t>::max()));
  EXPECT_FALSE(r.alloc_samples(d, -5));
  EXPECT_TRUE(r.alloc_samples_buffers<float>(std::numeric_limits<int32_t>::max() - 5).empty());
  EXPECT_EQ(r.sample_count, 10);
  EXPECT_EQ(Plane(r, 0, 20)[19], 19);
  // A record without a usable format cannot hold samples.
  TAudioSampleBase none;
  none.sample_format = SAMPLE_FMT_NONE;
  none.channel_count = 2;
  EXPECT_FALSE(none.alloc_samples(d, 4));
}

TEST(AudioSampleBase, MapsDecodedFramesWithoutCopying) {
  // The masks are FFmpeg's channel bits: 0x60F is the front pair, centre, low frequency and side
  // pair, and 0x63F adds the back pair.
  struct Case {
    AVSampleFormat fmt;
    AVChannelLayout layout;
    uint64_t mask;
  } cases[] = {
      {AV_SAMPLE_FMT_FLTP, AV_CHANNEL_LAYOUT_5POINT1, 0x60F},
      {AV_SAMPLE_FMT_S16, AV_CHANNEL_LAYOUT_STEREO, 0x3},
      {AV_SAMPLE_FMT_DBLP, AV_CHANNEL_LAYOUT_7POINT1, 0x63F},
      {AV_SAMPLE_FMT_U8, AV_CHANNEL_LAYOUT_MONO, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_sample_fmt_name(c.fmt));
    FramePtr frame = MakeFrame(c.fmt, c.layout, 44100, 100);
    TAudioSampleBase r;
    ASSERT_TRUE(r.map_frame(*frame));
    EXPECT_EQ(r.sample_format, c.fmt);
    EXPECT_EQ(r.sample_rate, 44100);
    EXPECT_EQ(r.channel_count, c.layout.nb_channels);
    EXPECT_EQ(r.channel_layout, c.mask);
    EXPECT_EQ(r.sample_count, 100);
    EXPECT_FALSE(r.has_timestamp());
    EXPECT_FALSE(r.own_buffer());
    // Packed formats keep all channels in one plane. The record's pointer list holds a null after
    // the last plane, which is checked below.
    const int planes = av_sample_fmt_is_planar(c.fmt) ? c.layout.nb_channels : 1;
    for (int i = 0; i < planes; ++i) EXPECT_EQ(r.buffers()[i], frame->extended_data[i]);
    EXPECT_EQ(r.buffers()[planes], nullptr);
    // Consuming the view leaves the frame's pointers alone.
    uint8_t* first = frame->extended_data[0];
    r.delete_samples(10, false);
    EXPECT_EQ(frame->extended_data[0], first);
  }

  // Unspecified order: no mask; a custom order in native sequence keeps its mask.
  AVChannelLayout unspec{};
  unspec.order = AV_CHANNEL_ORDER_UNSPEC;
  unspec.nb_channels = 3;
  FramePtr u = MakeFrame(AV_SAMPLE_FMT_S32, unspec, 48000, 8);
  TAudioSampleBase ru;
  ASSERT_TRUE(ru.map_frame(*u));
  EXPECT_EQ(ru.channel_layout, 0u);
  EXPECT_EQ(ru.channel_count, 3);

  AVChannelLayout custom{};
  custom.order = AV_CHANNEL_ORDER_CUSTOM;
  custom.nb_channels = 2;
  // av_channel_layout_uninit frees this map with FFmpeg's allocator, so it must come from
  // av_calloc. MakeFrame's copy has a map of its own, so freeing this one leaves the frame intact.
  custom.u.map = static_cast<AVChannelCustom*>(av_calloc(2, sizeof(AVChannelCustom)));
  custom.u.map[0].id = AV_CHAN_FRONT_LEFT;
  custom.u.map[1].id = AV_CHAN_LOW_FREQUENCY;
  FramePtr cf = MakeFrame(AV_SAMPLE_FMT_FLT, custom, 48000, 8);
  TAudioSampleBase rc;
  ASSERT_TRUE(rc.map_frame(*cf));
  // Channel numbers 0 and 3 give bits 0x1 and 0x8, together 0x9.
  EXPECT_EQ(rc.channel_layout, 0x9u);
  av_channel_layout_uninit(&custom);

  // Frames the record cannot describe.
  FramePtr bad = MakeFrame(AV_SAMPLE_FMT_S16, AV_CHANNEL_LAYOUT_STEREO, 48000, 8);
  TAudioSampleBase rb;
  // 12 lies just past FFmpeg's sample formats. Each field is put back before the next is spoiled,
  // so that one fault at a time is tested.
  bad->format = 12;
  EXPECT_FALSE(rb.map_frame(*bad));
  bad->format = AV_SAMPLE_FMT_S16;
  bad->sample_rate = 0;
  EXPECT_FALSE(rb.map_frame(*bad));
  bad->sample_rate = 48000;
  bad->nb_samples = -1;
  EXPECT_FALSE(rb.map_frame(*bad));
}

TEST(AudioSampleBase, SpeakerLayoutTexts) {
  // The channel count is the number of bits set over all 64, so 0x100000003 gives 3. Bits without
  // a text still count but add no name: 0x40000 leaves the list empty after the comma, and
  // 0x80000001 names one of its two channels.
  struct Case {
    bool long_text;
    uint64_t layout;
    const char* text;
  } cases[] = {
      {false, 0x60F, "5.1 Ch."},
      {true, 0x60F, "5.1 Channels, stereo + front center + sides + low frequency speakers"},
      {false, 0x7F, "7 Ch."},
      {true, 0x13, "3 Channels, front left, front right, back left"},
      {true, 0, ""},
      {false, 0x4, "Mono"},
      {true, 0x40000, "1 Channels, "},
      {false, 0x100000003, "3 Ch."},
      {true, 0x80000001, "2 Channels, front left"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeakerLayoutDescription(c.long_text, c.layout), c.text) << c.layout;
}

// The tables beside FFmpeg's own descriptions, against the committed reference text.
TEST(AudioSampleBase, TablesMatchFfmpegsDescriptors) {
  std::ostringstream text;
  text << "# format: ours name bits bytes planar alt | ffmpeg name bytes planar alt\n";
  // Starts at -1 to include the entry for no format, which has no FFmpeg side to print.
  for (int f = -1; f < SAMPLE_FMT_COUNT; ++f) {
    const TSampleFormatDescriptor& d = SampleFormatInfo(f);
    text << f << ": " << d.name << ' ' << int(d.bits) << ' ' << int(d.bytes) << ' ' << d.planar << ' '
         << d.alt;
    if (f >= 0) {
      const auto af = static_cast<AVSampleFormat>(f);
      // The counterpart in the other arrangement: packed for a planar format, planar for a packed
      // one.
      const AVSampleFormat alt =
          av_sample_fmt_is_planar(af) ? av_get_packed_sample_fmt(af) : av_get_planar_sample_fmt(af);
      text << " | " << av_get_sample_fmt_name(af) << ' ' << av_get_bytes_per_sample(af) << ' '
           << av_sample_fmt_is_planar(af) << ' ' << alt;
    }
    text << '\n';
  }
  text << "# layout: mask desc | ffmpeg's name\n";
  for (const TSpeakerLayoutDescriptor& row : SpeakerLayoutTable) {
    AVChannelLayout layout{};
    ASSERT_EQ(av_channel_layout_from_mask(&layout, row.layout), 0);
    char name[128];
    av_channel_layout_describe(&layout, name, sizeof(name));
    // std::hex stays in force on the stream, so std::dec has to follow the mask.
    text << std::hex << "0x" << row.layout << std::dec << ' ' << row.desc << " | " << name << '\n';
  }
  const std::string path = std::string(ZEL_TEST_DATA) + "/audio/sample_tables.txt";
  std::ifstream in(path);
  // When the reference is missing, the message prints the whole text it should contain.
  ASSERT_TRUE(in) << "missing " << path << "; it should read:\n" << text.str();
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text.str(), expected.str());
}

}  // namespace
}  // namespace zel
