// Subtitles drawn by the software engine while playing: SubRip and ASS tracks in Matroska
// (drawn by libass), DVD sub-picture tracks muxed by spumux into program streams (one of them
// far behind its pictures) and a PGS track from a hand-written .sup (bitmaps). Each clip shows
// its subtitle from 1.2 s to 2.4 s; the bottom half of each painted frame is compared with the
// plain video's.

#include <gtest/gtest.h>

#include "support/subtitle_frame_check.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class SubtitleClips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::SubtitleEngineClips().Missing()) GTEST_SKIP() << test::SubtitleEngineClips().Log();
    ASSERT_TRUE(fs::exists(test::SubtitleEngineClips().Path("dvd.mpg"))) << test::SubtitleEngineClips().Log();
  }
};

TEST_F(SubtitleClips, SoftwareEngineShowsEachSubtitleWhileItIsOn) {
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
      test::PlayNumberedFrames(test::SubtitleEngineClips().Path(c.plain), 320, 180, plain[c.plain]);
    test::TNumberedFrames with;
    test::PlayNumberedFrames(test::SubtitleEngineClips().Path(c.clip), 320, 180, with);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(with.frames.size(), 100u) << "every frame painted";
    test::ExpectSubtitleShownFromTo(with, plain[c.plain], 1.2, 2.4, 25, TRect{0, 90, 320, 180}, c.clip);
    // The top half, where the frame numbers are, is never drawn over.
    for (const auto& [number, frame] : with.frames)
      EXPECT_EQ(with.DifferingPixels(plain[c.plain], number, TRect{0, 0, 320, 90}), 0) << number;
  }
}

}  // namespace
}  // namespace zel
