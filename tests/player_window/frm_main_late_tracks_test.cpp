// A film of more sound tracks than FFmpeg's probe of a file looks at, each a copy of the same
// tone: in a transport stream, whose tables name only each track's codec, and in Matroska,
// whose header tells each track's rate and channels. A track past the probed ones, chosen in
// the sound menu, is listed as the first track is, plays, and the film keeps its length and
// ends at its end.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "media/multimedia_stream.h"
#include "media/stream_info_probe.h"
#include "player_window.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 10;
static_assert(kTracks > kMaxProbedStreams + 1, "the tracks chosen lie past the probed ones");

class FrmMainLateTracks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
};

// The film: 4 s of pictures and kTracks copies of one tone in codec, written as ext.
fs::path Film(const fs::path& dir, const std::string& codec, const std::string& ext) {
  const fs::path film = dir / ("tracks_" + codec + "." + ext);
  if (fs::exists(film)) return film;
  std::string maps = "-map 0:v";
  for (int i = 0; i < kTracks; ++i) maps += " -map 1:a";
  MakeWithFfmpeg(
      "-f lavfi -i testsrc2=size=160x90:rate=25:duration=4 -f lavfi -i sine=duration=4:sample_rate=48000 " +
          maps + " -c:v mpeg2video -q:v 8 -c:a " + codec + " -ac 2 -b:a 128k",
      film);
  return film;
}

// The caption without its stream number ("#3 - ").
std::string WithoutNumber(const std::string& caption) {
  const size_t dash = caption.find(" - ");
  return dash == std::string::npos ? caption : caption.substr(dash + 3);
}

TEST_F(FrmMainLateTracks, ATrackPastTheProbedOnesIsListedTrulyAndPlaysToTheFilmsEnd) {
  const struct {
    const char* codec;
    const char* ext;
    int track;  // among the sound tracks, from 1
  } cases[] = {{"ac3", "ts", 10}, {"ac3", "ts", 9}, {"mp2", "ts", 10}, {"aac", "ts", 10}, {"ac3", "mkv", 10}};
  const fs::path dir = RunFolder("late_tracks");
  fs::create_directories(dir);
  for (const auto& c : cases) {
    const fs::path film = Film(dir, c.codec, c.ext);
    SCOPED_TRACE(film.filename().string() + ", track " + std::to_string(c.track));
    ASSERT_TRUE(fs::exists(film)) << "ffmpeg did not make the film";
    const std::vector<std::string> length = Ffprobe("-show_entries format=duration", film.string());
    // FFmpeg's reading of the track, every track probed: rate, channels.
    const std::vector<std::string> told = Ffprobe(
        "-select_streams a:" + std::to_string(c.track - 1) + " -show_entries stream=sample_rate,channels",
        film.string());
    ASSERT_EQ(length.size(), 1u);
    ASSERT_FALSE(told.empty());  // a transport stream's track is listed again under its program
    const std::vector<std::string> rate_channels = CsvFields(told[0]);
    ASSERT_EQ(rate_channels.size(), 2u) << told[0];
    const double seconds = std::stod(length[0]);

    TLockedLog log;
    TPlayerWindow w;
    w.Play({film.string()});
    QMenu* menu = w->mainPopUpMenu()->findChild<QMenu*>("mnAudioTrack");
    ASSERT_NE(menu, nullptr);
    // " Disable", then a line for each track.
    ASSERT_TRUE(
        WaitFor([&] { return menu->actions().size() == kTracks + 1 || w->PlayerStatus() == psStopped; }));
    ASSERT_EQ(menu->actions().size(), kTracks + 1);
    const std::string first = menu->actions()[1]->text().toStdString();
    QAction* entry = menu->actions()[c.track];
    const std::string chosen = entry->text().toStdString();
    // Its codec, rate and channels as the first track's, which the probe saw.
    const std::string told_rate = " " + std::to_string(std::stoi(rate_channels[0]) / 1000) + " kHz, ";
    EXPECT_NE(chosen.find(told_rate), std::string::npos) << chosen;
    EXPECT_NE(first.find(told_rate), std::string::npos) << first;
    const std::string codec = WithoutNumber(first).substr(0, WithoutNumber(first).find(','));
    EXPECT_EQ(WithoutNumber(chosen).substr(0, codec.size() + 1), codec + ",") << chosen;
    EXPECT_TRUE(chosen.find(" " + rate_channels[1] + " Ch.") != std::string::npos ||
                (rate_channels[1] == "2" && chosen.find(", Stereo") != std::string::npos))
        << chosen;

    entry->trigger();
    const IMultimediaFilePtr media = w->MainMultiMediaFile();
    ASSERT_NE(media, nullptr);
    std::shared_ptr<TMultimediaStream> track;
    for (const IMultimediaStreamPtr& s : media->streams()->items())
      if (s->Tag() == entry->data().toInt()) track = std::dynamic_pointer_cast<TMultimediaStream>(s);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->selected());
    // It plays: its sound is decoded while the film plays on.
    ASSERT_TRUE(WaitFor([&] { return track->nb_decoded_frames() > 0 || w->PlayerStatus() == psStopped; }));
    EXPECT_GT(track->nb_decoded_frames(), 0) << "the track chosen was not decoded";

    double at = -1, of = -1;
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard g(log.lock);
      for (const auto& [kind, text] : log.lines)
        if (std::sscanf(text.c_str(), "Media played to %lf s of %lf s", &at, &of) == 2) return true;
      return false;
    })) << "the film did not end";
    std::printf("%s, track %d: played to %.2f s of %.2f s, the file %.2f s\n", film.filename().c_str(),
                c.track, at, of, seconds);
    EXPECT_NEAR(of, seconds, 0.1) << "the length shown";
    EXPECT_LE(at, seconds + 0.1) << "played past the film's end";
    EXPECT_GE(at, seconds - 0.5) << "ended before the film's end";
  }
}

}  // namespace
}  // namespace zel::test
