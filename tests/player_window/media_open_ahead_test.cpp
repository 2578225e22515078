// The command line's media file opened ahead, while the main window builds, with its media and
// the first picture decoding: the play of that file (however its name is written) takes them, once; any
// other file or decoder thread count does not; a file that cannot be opened comes with its
// reason and no media, and what the open threw is thrown to the play that takes it. The window
// started with a file plays every picture of it once. The parts that play with a file open
// with it, into its media.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/base_zel_preview_window.h"
#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/multimedia_stream.h"
#include "player/main_window/media_open_ahead.h"
#include "player/playlist/sister_files.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/fixture_clips.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class MediaOpenAhead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    // The opens earlier tests dropped in the clips' folder have returned (on a busy machine they
    // may still run): the bound on opens left waiting there refuses none of this test's.
    const std::string clips =
        fs::absolute(PlayerClips().Path("a.mkv")).lexically_normal().parent_path().string();
    ASSERT_TRUE(WaitUntil([&] { return TMediaOpenAhead::LeftOpens(clips) == 0; }));
  }
};

std::string Garbage() {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "open_ahead";
  fs::create_directories(dir);
  const std::string path = (dir / "garbage.mkv").string();
  WriteNoiseFile(path, 5);
  return path;
}

TEST_F(MediaOpenAhead, ThePlayOfTheSameFileWithTheSameThreadsTakesItOnce) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  const fs::path dir = fs::path(a).parent_path();
  const std::string garbage = Garbage();
  struct TCase {
    const char* what;
    std::string opened_ahead, played;
    int threads;  // of the play; the open ahead had 2
    bool taken, opened;
  };
  const TCase cases[] = {
      {"the same file", a, a, 2, true, true},
      {"the same file by another name", a, (dir / "." / "a.mkv").string(), 2, true, true},
      {"the same file by a relative name", (dir / ".." / dir.filename() / "a.mkv").string(), a, 2, true,
       true},
      {"another file", a, b, 2, false, false},
      {"another thread count", a, a, 1, false, false},
      {"a file that cannot be opened", garbage, garbage, 2, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMediaOpenAhead ahead;
    ahead.Start(c.opened_ahead, 2);
    bool opened = !c.opened;
    std::shared_ptr<TFFmpegInputFileCluster> media;
    IMultimediaStreamPtr stream;
    const std::shared_ptr<TFFmpegInputFile> file = ahead.Take(c.played, c.threads, opened, media);
    EXPECT_EQ(file != nullptr, c.taken);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(media != nullptr, c.taken && c.opened);
    if (file && c.opened) {
      EXPECT_GT(file->duration(), 0);
      // The media holds the file, and its video decoder has the first picture ready.
      ASSERT_NE(media, nullptr);
      EXPECT_TRUE(media->streams()->find_stream(file->av_streams().at(0), stream));
      const IMultimediaStreamPtr video = media->streams()->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
      ASSERT_NE(video, nullptr);
      TMultimediaStream& decoding = *dynamic_cast<IMultimediaStreamRef&>(*video).GetObject();
      EXPECT_GT(decoding.frames_ahead(), 0);
      EXPECT_GT(decoding.packets_ahead(), 0);
      EXPECT_LE(decoding.packets_ahead(), TMediaOpenAhead::kMaxPacketsAhead);
    }
    if (file && !c.opened) {
      EXPECT_FALSE(file->open_error().empty());
    }
    // Once: the next play opens its own file.
    EXPECT_EQ(ahead.Take(c.played, c.threads, opened, media), nullptr);
    EXPECT_FALSE(opened);
  }
  TMediaOpenAhead none;
  bool opened = true;
  std::shared_ptr<TFFmpegInputFileCluster> media;
  EXPECT_EQ(none.Take(a, 2, opened, media), nullptr);
  EXPECT_FALSE(opened);
}

// A second Start drops the first open: only the last file started is taken.
TEST_F(MediaOpenAhead, ASecondStartReplacesTheFirst) {
  const std::string a = PlayerClips().Path("a.mkv"), b = PlayerClips().Path("b.mkv");
  TMediaOpenAhead ahead;
  ahead.Start(a, 2);
  ahead.Start(b, 2);
  bool opened = false;
  std::shared_ptr<TFFmpegInputFileCluster> media;
  EXPECT_EQ(ahead.Take(a, 2, opened, media), nullptr);
  ahead.Start(a, 2);
  ahead.Start(b, 2);
  const std::shared_ptr<TFFmpegInputFile> file = ahead.Take(b, 2, opened, media);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(opened);
}

// A film in two parts with a subtitle file: the media made ahead holds both parts, each in a
// block of its own, and the subtitle file beside the first; a play that asks for other parts
// (or none) does not take it.
TEST_F(MediaOpenAhead, ThePartsThatPlayWithAFileOpenIntoItsMedia) {
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "open_ahead_parts";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string one = (dir / "film CD1.mkv").string(), two = (dir / "film CD2.mkv").string();
  fs::copy_file(PlayerClips().Path("a.mkv"), one);
  fs::copy_file(PlayerClips().Path("b.mkv"), two);
  std::ofstream(dir / "film CD1.srt") << "1\n00:00:00,500 --> 00:00:01,500\nfirst part\n\n";
  const std::vector<TMediaPart> parts = PlayedParts(one, FindSubtitleFiles(one));
  ASSERT_EQ(parts, (std::vector<TMediaPart>{{two, 1}, {(dir / "film CD1.srt").string(), 0}}));
  struct TCase {
    const char* what;
    std::vector<TMediaPart> taken;
    bool same;
  };
  const TCase cases[] = {
      {"the same parts", parts, true},
      {"no parts", {}, false},
      {"the second part alone", {{two, 1}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMediaOpenAhead ahead;
    ahead.Start(one, 2, parts);
    bool opened = false;
    std::shared_ptr<TFFmpegInputFileCluster> media;
    const std::shared_ptr<TFFmpegInputFile> file = ahead.Take(one, 2, opened, media, {}, nullptr, c.taken);
    EXPECT_EQ(file != nullptr, c.same);
    if (!c.same) continue;
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->block_count(), 2);
    // Both films and the subtitle track.
    EXPECT_NE(media->streams()->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 0), nullptr);
    EXPECT_GT(media->duration(), 3.5);  // two clips of 2 s
  }
  // Looked for where the file opens: the same parts and the subtitle file found, taken by a play
  // that asks the same; a play with subtitle files of its own does not take them.
  const std::string srt = (dir / "film CD1.srt").string();
  for (const bool ownSubtitles : {false, true}) {
    SCOPED_TRACE(ownSubtitles ? "subtitle files of the play's own" : "found beside");
    TMediaOpenAhead ahead;
    ahead.Start(one, 2, TPlayedWith::FoundBeside({}));
    bool opened = false;
    std::shared_ptr<TFFmpegInputFileCluster> media;
    TPlayedFiles played;
    const TPlayedWith asked =
        TPlayedWith::FoundBeside(ownSubtitles ? std::vector<std::string>{srt} : std::vector<std::string>{});
    const std::shared_ptr<TFFmpegInputFile> file =
        ahead.Take(one, 2, opened, media, {}, nullptr, asked, nullptr, &played);
    EXPECT_EQ(file != nullptr, !ownSubtitles);
    if (ownSubtitles) continue;
    EXPECT_TRUE(opened);
    EXPECT_EQ(played.SttFiles, std::vector<std::string>{srt});
    EXPECT_EQ(played.Parts, parts);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->block_count(), 2);
  }
}

// Opens dropped while the looks at their files wait (a share that stopped answering) are let
// wait only up to a bound per folder: past it, a file of that folder is refused at once without
// a thread, while a file elsewhere opens. Once the share answers, the opens left end and the
// folder's files open again.
TEST_F(MediaOpenAhead, OpensLeftWaitingInAFolderAreBounded) {
  constexpr int kLeft = TMediaOpenAhead::kMaxLeftOpens;
  const fs::path share = fs::path(std::getenv("ZEL_TEST_ROOT")) / "open_ahead_left" / "share";
  fs::remove_all(share);
  fs::create_directories(share);
  std::vector<std::string> files;
  for (int i = 0; i < kLeft + 2; ++i) {
    files.push_back((share / ("item " + std::to_string(i) + ".mkv")).string());
    fs::copy_file(PlayerClips().Path("a.mkv"), files.back());
  }
  ASSERT_EQ(TMediaOpenAhead::LeftOpens(share.string()), 0) << "opens left by an earlier test";
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
  } openAtTheEnd;
  gate.CloseWithLooks(files);
  TMediaOpenAhead ahead;
  // Each open waits at the gate, then the next one drops it.
  for (int i = 0; i < kLeft; ++i) {
    ahead.Start(files[size_t(i)], 2);
    ASSERT_TRUE(WaitUntil([&] { return gate.Held() == i + 1; }))
        << "open " << i << " did not come to the gate";
  }
  ahead.Drop();
  EXPECT_EQ(TMediaOpenAhead::LeftOpens(share.string()), kLeft);

  // Refused at once, its file not looked at.
  ahead.Start(files[size_t(kLeft)], 2);
  bool opened = true;
  std::shared_ptr<TFFmpegInputFileCluster> media;
  // Should it wait at the gate as the others do, the wait is given up and the case fails.
  bool waited = false;
  std::shared_ptr<TFFmpegInputFile> file = ahead.Take(
      files[size_t(kLeft)], 2, opened, media, [&] { return gate.Held() > kLeft; }, &waited);
  EXPECT_FALSE(waited) << "the open waited as those left do";
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(opened);
  EXPECT_EQ(media, nullptr);
  EXPECT_EQ(file->open_error(), TFFmpegInputFile::kCannotBeReached);
  EXPECT_EQ(gate.Held(), kLeft);
  // Elsewhere, a file opens.
  ahead.Start(PlayerClips().Path("b.mkv"), 2);
  file = ahead.Take(PlayerClips().Path("b.mkv"), 2, opened, media);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(opened);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return TMediaOpenAhead::LeftOpens(share.string()) == 0; }));
  ahead.Start(files.back(), 2);
  file = ahead.Take(files.back(), 2, opened, media);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(opened) << file->open_error();
}

// The window started with one file on its command line plays it from the media made ahead:
// every picture of the clip once (drawn or skipped, as the engine's counters at its end say).
TEST_F(MediaOpenAhead, TheWindowStartedWithAFilePlaysEveryPictureOfItOnce) {
  FreshStore();
  Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  const std::string a = PlayerClips().Path("a.mkv");
  TLockedLog log;
  TMainWindowStart start;
  start.Arguments = {a};
  TPlayerWindow w(start);
  ASSERT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + a + "'", LK_INFO); }));
  std::string counters;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard g(log.lock);
    for (const auto& [kind, text] : log.lines)
      if (text.rfind("Video engine:", 0) == 0) counters = text;
    return !counters.empty();
  }));
  int drawn = -1, skipped = -1, late = -1;
  ASSERT_EQ(std::sscanf(counters.c_str(), "Video engine: %d pictures drawn, %d skipped, %d late", &drawn,
                        &skipped, &late),
            3)
      << counters;
  EXPECT_EQ(drawn + skipped, 50) << counters;  // 2 s at 25 a second
  EXPECT_GT(drawn, 0);
}

}  // namespace
}  // namespace zel::test
