// The monotonic section map: splitting at timestamp jumps by the thresholds, zero-based times
// laid end to end, seeking back into file time, and the sections file with its corruption cases.

#include "media/monotonizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace zel {
namespace {

constexpr int kVideo = 0, kAudio = 1, kSubtitle = 2;

// Feeds a video stream of 25 frames per second from start for n frames; positions grow by 1000.
void FeedVideo(TMonotonizer& m, double start, int n, int64_t& pos, TMonotonicSection** last = nullptr) {
  for (int i = 0; i < n; ++i) {
    TMonotonicSection* s = m.update_ts(kVideo, true, 1000, pos, 0.04, start + i * 0.04);
    pos += 1000;
    if (last) *last = s;
  }
}

TEST(MonotonizerTest, ThresholdsDecideWhetherAPacketStaysInTheSection) {
  struct Case {
    double jump;  // seconds after (or before) the stream's current timestamp
    int sections;
  } cases[] = {{20, 1},   {24.9, 1}, {30, 2},   {-0.04, 1}, {-0.4, 1},
               {-0.6, 2}, {-2, 2},   {-2.9, 2}, {-4, 2},    {-3600, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump);
    TMonotonizer m;
    m.SetDiscont(true);
    int64_t pos = 100;
    FeedVideo(m, 10.0, 50, pos);
    const double cur = m.getcurrent_section(kVideo)->Getts_cur(kVideo);
    m.update_ts(kVideo, true, 1000, pos, 0.04, cur + c.jump);
    EXPECT_EQ(m.Count(), c.sections);
  }
}

TEST(MonotonizerTest, WithoutDiscontinuitiesEveryTimestampStaysInOneSection) {
  TMonotonizer m;
  int64_t pos = 100;
  FeedVideo(m, 3600, 10, pos);
  FeedVideo(m, 0, 10, pos);
  EXPECT_EQ(m.Count(), 1);
}

// Two spliced recordings: the second starts an hour earlier. Video and audio both jump.
TEST(MonotonizerTest, AJumpBackStartsASectionThatContinuesTheTimeLine) {
  TMonotonizer m;
  m.SetDiscont(true);
  int64_t pos = 188;
  double last_video = -1, last_audio = -1;
  auto feed = [&](double base, int n) {
    for (int i = 0; i < n; ++i) {
      TMonotonicSection* v = m.update_ts(kVideo, true, 500, pos, 0.04, base + i * 0.04);
      const double zv = v->getzerobased_ts(kVideo);
      EXPECT_GE(zv, last_video);
      last_video = zv;
      pos += 500;
      TMonotonicSection* a = m.update_ts(kAudio, true, 200, pos, 0.04, base + 0.01 + i * 0.04);
      const double za = a->getzerobased_ts(kAudio);
      EXPECT_GE(za, last_audio);
      last_audio = za;
      pos += 200;
    }
  };
  feed(7200, 100);  // 4 s
  const double first_duration = m.First()->ts_duration();
  TMonotonicSection* s = m.update_ts(kVideo, true, 500, pos, 0.04, 3600);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_NEAR(s->getzerobased_ts(kVideo), first_duration, 1e-9);
  feed(3600.04, 99);
  EXPECT_EQ(m.Count(), 2) << "audio joins the video's new section";
  EXPECT_TRUE(m.First()->bounds()[kVideo].complete);
  EXPECT_TRUE(m.First()->bounds()[kAudio].complete);
  EXPECT_TRUE(m.have_regressing_section());
  m.mark_complete();
  EXPECT_TRUE(m.Completed());
  EXPECT_NEAR(m.ts_duration(), 8.02, 1e-6);  // two sections of 4.01 s (audio ends last)
  EXPECT_NEAR(m.quick_duration(), m.ts_duration(), 1e-12);

  // Seeking 1 s into the second recording: the second section is chosen and its file time told.
  const double t = m.Find_Section(false, first_duration + 1.0);
  EXPECT_NEAR(t, 3601.0, 1e-9);
  EXPECT_EQ(m.Selected(), m.Last());
  EXPECT_EQ(m.getcurrent_section(kAudio), m.Last());
  EXPECT_GT(m.Last()->pos_cur(), m.Last()->pos_min());
  EXPECT_LT(m.Last()->pos_cur(), m.Last()->pos_max());
  // Beyond the end of a complete map there is no file time.
  EXPECT_TRUE(std::isnan(m.Find_Section(false, 100)));
}

// A sound track known only by the start its container told, first read half a minute in: one
// chosen while the film plays, while the map still grows or once the walk of the whole file
// (which never read it) completed it. Its frames, stamped or not (a parser splits a packet of a
// transport stream into frames that carry no position), stay in the file's one section on the
// video's line, and the length stays the file's.
TEST(MonotonizerTest, AStreamFirstReadLateStaysOnTheLineOfItsSection) {
  constexpr double kStart = 1.4, kLength = 60;
  for (const bool walked : {false, true}) {
    SCOPED_TRACE(walked ? "the map complete" : "the map growing");
    TMonotonizer m;
    m.avinit(true, 100'000'000, std::llround(kLength * 1e6), std::llround(kStart * 1e6));
    TMonotonicSection* first = m.Add();
    first->init_ts(kVideo, true, kStart);
    first->init_ts(kAudio, true, kStart);
    int64_t pos = 100;
    const double chosen = 30;  // seconds into the film
    FeedVideo(m, kStart, int((walked ? kLength : chosen + 1) / 0.04), pos);
    if (walked) m.mark_complete();
    int64_t at = walked ? 15'000'000 : pos;
    for (int i = 0; i < 50; ++i) {
      const double ts = kStart + chosen + i * 0.032;
      TMonotonicSection* s = m.update_ts(kAudio, true, 256, i % 4 == 0 ? at : -1, 0.032, ts);
      at += 256;
      ASSERT_EQ(m.Count(), 1) << "frame " << i;
      EXPECT_NEAR(s->getzerobased_ts(kAudio), ts - kStart, 1e-6);
    }
    if (walked) {
      EXPECT_NEAR(m.ts_duration(), kLength, 0.05);
    }
  }
}

TEST(MonotonizerTest, ReadersWithoutTimes) {
  TMonotonizer m;
  int64_t pos = 100;
  FeedVideo(m, 5, 3, pos);
  TMonotonicSection* s = m.First();
  EXPECT_TRUE(std::isnan(s->getzerobased_ts(kAudio)));
  EXPECT_TRUE(std::isnan(s->Getts_cur(-1)));
  EXPECT_FALSE(s->complete());
  EXPECT_TRUE(m.Add()->empty());
  EXPECT_TRUE(std::isnan(m.Last()->ts_max()));
  EXPECT_EQ(m.Last()->ts_min(), 0);
  EXPECT_EQ(m.find_position(0), nullptr);
  EXPECT_EQ(m.find_position(150), s);
  EXPECT_EQ(m.First()->name(), "Section #1");
  EXPECT_EQ(m.Last()->name(), "Section #2");
}

TEST(MonotonizerTest, IncompleteDurationKeepsTheAnnouncedOneLessTheGaps) {
  TMonotonizer m;
  m.avinit(true, 1000000, 60 * 1000000LL, 2 * 1000000LL);
  EXPECT_EQ(m.start_ts(), 2.0);
  int64_t pos = 100;
  FeedVideo(m, 0, 25, pos);  // 1 s read so far
  EXPECT_NEAR(m.ts_duration(), 60.0, 1e-9);
  // A jump to 40 s starts a second section and leaves a gap of 39 s.
  m.update_ts(kVideo, true, 1000, pos, 0.04, 40);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_NEAR(m.total_ts_gaps(), 40 - 1.0, 1e-9);
  EXPECT_NEAR(m.ts_duration(), std::max(m.total_ts_duration(), 60.0 - m.total_ts_gaps()), 1e-9);
  m.Setts_duration(90);
  EXPECT_EQ(m.quick_duration(), 90);
  m.mark_complete();
  m.Setts_duration(500);
  EXPECT_NEAR(m.ts_duration(), m.total_ts_duration(), 1e-12);
}

TEST(MonotonizerTest, SubtitlesFollowTheSectionWithoutWideningIt) {
  TMonotonizer m;
  m.SetDiscont(true);
  int64_t pos = 100;
  FeedVideo(m, 100, 25, pos);
  // A subtitle far ahead of the video stays in the section: only continuous streams split.
  TMonotonicSection* s = m.update_ts(kSubtitle, false, 50, pos, 3.0, 400);
  EXPECT_EQ(m.Count(), 1);
  EXPECT_EQ(s, m.First());
  EXPECT_EQ(s->ts_min(), 100);
}

// The zero-based line begins where the first picture is shown, not where the first is decoded,
// and reaches where the last is shown. B-frames are decoded before they are shown: by two
// pictures in x264's films, by two stills (ten seconds) in its slide show of a still every five
// seconds. Matroska tells no decoding time for the first pictures (FFmpeg guesses the others
// from the fourth on); its start is not told either.
TEST(MonotonizerTest, TheLineBeginsAtTheFirstPictureShown) {
  constexpr double kNone = TMonotonicSection::kNoTime;
  struct TPacket {
    double dts, pts;  // seconds, in decoding order
  };
  struct TCase {
    const char* name;
    double start;     // the streams' first presentation time, kNone when not told
    double max_lead;  // seconds
    double period;    // seconds each picture shows
    std::vector<TPacket> packets;
    double origin;  // the file time where the line begins
    double first;   // the first packet's decoding time on the line
    double length;  // seconds
  };
  const double f = 0.04;
  const TCase cases[] = {
      {"film.mp4",
       0,
       0.12,
       f,
       {{-2 * f, 0}, {-f, 3 * f}, {0, f}, {f, 2 * f}, {2 * f, 6 * f}, {3 * f, 4 * f}, {4 * f, 5 * f}},
       0,
       -2 * f,
       7 * f},
      {"slides.mp4",
       0,
       15,
       5,
       {{-10, 0}, {-5, 20}, {0, 10}, {5, 5}, {10, 15}, {15, 35}, {20, 25}, {25, 30}},
       0,
       -10,
       40},
      {"slides.mp4 at 100 s",
       100,
       15,
       5,
       {{90, 100}, {95, 120}, {100, 110}, {105, 105}, {110, 115}, {115, 135}, {120, 125}, {125, 130}},
       100,
       -10,
       40},
      {"quiet.mkv",
       kNone,
       0,
       2,
       {{kNone, 0},
        {kNone, 2},
        {kNone, 4},
        {kNone, 6},
        {8, 8},
        {10, 10},
        {12, 12},
        {14, 14},
        {16, 16},
        {18, 18}},
       0,
       0,
       20},
      {"slides.mkv",
       kNone,
       0,
       5,
       {{kNone, 0}, {kNone, 20}, {kNone, 10}, {5, 5}, {10, 15}, {15, 35}, {20, 25}, {25, 30}},
       0,
       0,
       40},
      // A start farther from the first decoding time than a lead can be: the line begins there.
      {"a start past the lead", 30, 15, 5, {{-10, 0}, {-5, 20}, {0, 10}, {5, 5}}, -10, 0, 35},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool discont : {false, true}) {
      SCOPED_TRACE(discont ? "with discontinuities" : "without");
      TMonotonizer m;
      m.set_max_lead(c.max_lead);
      m.avinit(discont, 1000000, 0, std::isnan(c.start) ? INT64_MIN : std::llround(c.start * 1e6));
      int64_t pos = 100;
      double first = kNone;
      for (const TPacket& k : c.packets) {
        TMonotonicSection* s = m.update_ts(kVideo, true, 1000, pos, c.period, k.dts, k.pts);
        pos += 1000;
        if (std::isnan(first)) first = s->getzerobased_ts(kVideo);
      }
      EXPECT_EQ(m.Count(), 1);
      EXPECT_NEAR(first, c.first, 1e-9);
      m.mark_complete();
      EXPECT_NEAR(m.ts_duration(), c.length, 1e-9);
      // A seek to 1.5 periods looks for the picture shown then.
      EXPECT_NEAR(m.Find_Section(false, 1.5 * c.period), c.origin + 1.5 * c.period, 1e-9);
    }
  }
}

// ---- Sections file ---------------------------------------------------------------------------

TMemoryStream SavedMap(TMonotonizer& m) {
  TMemoryStream out;
  EXPECT_TRUE(m.SaveToStream(out));
  out.SetPosition(0);
  return out;
}

void BuildTwoSections(TMonotonizer& m) {
  m.avinit(true, 123456, 0, 0);
  int64_t pos = 100;
  FeedVideo(m, 50, 30, pos);
  FeedVideo(m, 10, 30, pos);
  m.update_ts(kAudio, true, 10, pos, 0.02, 10.5);
  m.mark_complete();
  m.First()->Setname("Ünïcode name");
}

TEST(MonotonizerTest, SectionsFileRoundTrip) {
  TMonotonizer m;
  BuildTwoSections(m);
  ASSERT_EQ(m.Count(), 2);
  TMemoryStream file = SavedMap(m);
  EXPECT_EQ(std::memcmp(file.Data().data(), "MONOTONIC SECTIONS\0\3", 20), 0);
  int32_t complete_word = 0;
  std::memcpy(&complete_word, file.Data().data() + 60, 4);
  EXPECT_EQ(complete_word, -1);

  TMonotonizer back;
  back.set_file_size(123456);
  ASSERT_TRUE(back.LoadFromStream(file));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Selected(), back.First());
  EXPECT_TRUE(back.Completed());
  EXPECT_EQ(back.First()->name(), "Ünïcode name");
  EXPECT_DOUBLE_EQ(back.ts_duration(), m.ts_duration());
  EXPECT_EQ(back.Last()->bounds().size(), 2u);
  EXPECT_EQ(back.Last()->pos_max(), m.Last()->pos_max());
  // Written again, it is the same file.
  EXPECT_EQ(SavedMap(back).Data(), file.Data());
}

// Damaged copies are ignored whole: the answer is false and the map keeps what it held.
TEST(MonotonizerTest, SectionsFileCorruptionTable) {
  TMonotonizer m;
  BuildTwoSections(m);
  const std::vector<uint8_t> good = SavedMap(m).Data();
  const size_t first_section = TMonotonizer::kHeaderSize;
  int32_t name_length = 0;
  std::memcpy(&name_length, good.data() + first_section, 4);
  const size_t bound_size_at = first_section + 4 + name_length + 4;

  auto put32 = [](std::vector<uint8_t>& d, size_t at, int32_t v) { std::memcpy(d.data() + at, &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"2^31-1 sections", [&](auto& d) { put32(d, 20, INT32_MAX); }},
      {"a negative section count", [&](auto& d) { put32(d, 20, -1); }},
      {"one section more than written", [&](auto& d) { put32(d, 20, 3); }},
      {"a negative name length", [&](auto& d) { put32(d, first_section, -5); }},
      {"a name longer than the file", [&](auto& d) { put32(d, first_section, 1 << 30); }},
      {"a bound size of 32", [&](auto& d) { put32(d, bound_size_at, 32); }},
      {"2^31-1 bounds", [&](auto& d) { put32(d, bound_size_at - 4, INT32_MAX); }},
      {"cut inside the second section", [&](auto& d) { d.resize(d.size() - 30); }},
      {"cut inside the header", [&](auto& d) { d.resize(40); }},
      {"another media size", [&](auto& d) { d[48] ^= 1; }},
      {"a foreign signature", [&](auto& d) { d[0] = 'X'; }},
      {"a map of the first version, begun at the first decoding time", [&](auto& d) { d[19] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    TMonotonizer target;
    target.set_file_size(123456);
    int64_t pos = 100;
    FeedVideo(target, 0, 5, pos);
    TMemoryStream in(bad);
    EXPECT_FALSE(target.LoadFromStream(in));
    ASSERT_EQ(target.Count(), 1);
    EXPECT_NEAR(target.First()->ts_max(), 0.2, 1e-9);
    EXPECT_EQ(target.First()->bounds().size(), 1u);
  }
}

}  // namespace
}  // namespace zel
