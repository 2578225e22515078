// The small decisions around one played media: seekable durations, the seek bar's span, the
// resume points a stop leaves and when they are used.
#include "player/playlist/playback_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zel {
namespace {

TEST(PlaybackRules, TheSeekRangeFallsBackToEveryLengthTagThenNinetyMinutesNeverZero) {
  const double noTimestamp = double(std::numeric_limits<int64_t>::min());
  const struct {
    double duration;
    std::vector<std::string> tags;
    double range;
  } cases[] = {
      {600, {"1000"}, 600},
      {0, {"125000"}, 125},
      {noTimestamp, {"125000"}, 125},
      {0, {"0", "", "abc", "-5", "90500"}, 90.5},  // the first usable one of any block
      {0, {}, kUnknownSeekRange},
      {0, {"0"}, kUnknownSeekRange},
      {std::numeric_limits<double>::quiet_NaN(), {}, kUnknownSeekRange},
  };
  for (const auto& c : cases) EXPECT_EQ(SeekRange(c.duration, c.tags), c.range) << c.duration;
  EXPECT_FALSE(IsKnownDuration(0));
  EXPECT_FALSE(IsKnownDuration(noTimestamp));
  EXPECT_TRUE(IsKnownDuration(0.04));
}

TEST(PlaybackRules, AStopLeavesAPointFourSecondsBackOnlyWithAMinuteOnBothSides) {
  const struct {
    double p, d;
    std::optional<float> point;
  } cases[] = {
      {125, 600, 121.0f},
      {60, 600, std::nullopt},  // within the first minute
      {60.5, 600, 56.5f},
      {540, 600, std::nullopt},  // within the last minute
      {539, 600, 535.0f},
      {125, 0, std::nullopt},  // unknown duration
      {125, double(std::numeric_limits<int64_t>::min()), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ResumePointAfterStop(c.p, c.d), c.point) << c.p << " of " << c.d;
}

TEST(PlaybackRules, ResumePointsApplyByModeAndKindAndOnlyBeforeTheEnd) {
  const struct {
    EAutoResumeMode mode;
    bool video, audio;
  } cases[] = {
      {armNone, false, false}, {armVideo, true, false}, {armAudio, false, true}, {armAll, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(AutoResumeApplies(c.mode, mkVideo), c.video) << int(c.mode);
    EXPECT_EQ(AutoResumeApplies(c.mode, mkAudio), c.audio) << int(c.mode);
  }
  EXPECT_TRUE(ResumePointUsable(121, 600));
  EXPECT_FALSE(ResumePointUsable(600, 600));
  EXPECT_FALSE(ResumePointUsable(700, 600));
  EXPECT_FALSE(ResumePointUsable(121, 0));  // a media of unknown duration never resumes
}

}  // namespace
}  // namespace zel
