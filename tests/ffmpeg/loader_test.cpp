/*
 * Exercises the run-time loading of the FFmpeg libraries: the function tables, the loaded flag,
 * the allocation slots, the log hook and the player started with and without the libraries. All of
 * these are state of the whole process, so a test that hides or unloads the libraries loads them
 * again before it ends, or later tests would meet empty tables. An environment variable naming a
 * directory that does not exist stands for a machine without FFmpeg. Log lines are captured to
 * tell how often a load was tried and what it reported.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/loader.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

using test::TCaptureLog;

// Hides the libraries from the loader for the lifetime of the object, then loads them again.
struct THiddenLibraries {
  THiddenLibraries() { setenv(kFFmpegLibraryDirVariable, "/nonexistent-zel-ffmpeg", 1); }
  ~THiddenLibraries() {
    // The variable must go before the load below, which would otherwise search the missing
    // directory again.
    unsetenv(kFFmpegLibraryDirVariable);
    load_ffmpeg(true, true);
  }
};

TEST(FFmpegLoader, LoadsEveryLibraryAndLogsItsVersion) {
  // The capture has to exist before the load, whose messages are part of what is checked.
  TCaptureLog log;
  ASSERT_TRUE(load_ffmpeg(true, true));
  EXPECT_TRUE(ffmpeg_loaded());
  struct {
    TFFmpegLib lib;
    const char* name;
    unsigned major;
  } const cases[] = {{TFFmpegLib::avutil, "libavutil", LIBAVUTIL_VERSION_MAJOR},
                     {TFFmpegLib::avcodec, "libavcodec", LIBAVCODEC_VERSION_MAJOR},
                     {TFFmpegLib::avformat, "libavformat", LIBAVFORMAT_VERSION_MAJOR},
                     {TFFmpegLib::swscale, "libswscale", LIBSWSCALE_VERSION_MAJOR},
                     {TFFmpegLib::swresample, "libswresample", LIBSWRESAMPLE_VERSION_MAJOR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ffmpeg_lib_loaded(c.lib));
    const unsigned version = ffmpeg_lib_state(c.lib).version;
    // FFmpeg packs a version as major<<16 | minor<<8 | micro, so 59.8.100 shifted right by 16
    // gives 59. It must equal the major number of the headers compiled in, because record layouts
    // may change between majors.
    EXPECT_EQ(version >> 16, c.major);
    EXPECT_TRUE(log.Contains(std::string("FFmpeg ") + c.name + " " + ffmpeg_version_text(version)));
  }
  EXPECT_EQ(log.Count(LK_ERROR) + log.Count(LK_WARNING), 0);
  // Every entry of the tables is bound.
  EXPECT_NE(avutil().av_channel_layout_describe, nullptr);
  EXPECT_NE(avcodec().av_parser_close, nullptr);
  EXPECT_NE(avformat().avio_write, nullptr);
  EXPECT_NE(swscale().sws_isSupportedOutput, nullptr);
  EXPECT_NE(swresample().swr_get_delay, nullptr);
}

TEST(FFmpegLoader, MissingLibrariesAreLoggedOnceAndMediaFailToOpen) {
  // Declared before the log, so it is destroyed after it and the lines of the reload in its
  // destructor are not captured.
  THiddenLibraries hidden;
  TCaptureLog log;
  EXPECT_FALSE(load_ffmpeg(true, true));
  EXPECT_FALSE(ffmpeg_lib_loaded(TFFmpegLib::avutil));
  // avutil failed: avcodec and avformat are not attempted.
  ASSERT_EQ(log.Count(LK_ERROR), 1);
  // rfind with position 0 can match only at the start, which makes this a "starts with" test. The
  // error also has to be the first line of any level.
  EXPECT_EQ(log.lines[0].second.rfind("libavutil failed to load - ", 0), 0u) << log.lines[0].second;
  EXPECT_FALSE(ffmpeg_lib_loaded(TFFmpegLib::avcodec));
  // The table can still be asked for, but its pointers are null, so callers must know the library
  // is loaded before they call through it.
  EXPECT_EQ(avcodec().avcodec_open2, nullptr);
  EXPECT_FALSE(allocation_slots_bound());

  AVFormatContext* ctx = nullptr;
  int r = avformat_open_input_stream(&ctx, zelutf_name(test::FixturePath("h264_bframes.mp4")), {}, nullptr,
                                     nullptr, nullptr);
  EXPECT_LT(r, 0);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_FALSE(find_decoder(AV_CODEC_ID_H264));
  // Memory for FFmpeg records still works through the system's routines.
  void* p = zel_av_mallocz(100);
  EXPECT_NE(p, nullptr);
  zel_av_freep(&p);
  EXPECT_EQ(p, nullptr);
}

// Forced or not, from loaded or unloaded libraries, with the libraries present or hidden.
TEST(FFmpegLoader, LoadsReloadsOrAnswersTheFlag) {
  // The flag and the libraries are tracked apart: a failed reload returns false and leaves no
  // library, yet the flag stays set. An unforced load goes by the flag, so it does nothing when
  // the flag is clear and reloads when it is set.
  struct {
    const char* what;
    bool loaded_before, force, hidden;
    bool result, flag_after, libraries_after;
    int loads_logged;  // "FFmpeg libavutil ... loaded" lines
  } const cases[] = {
      {"not forced, nothing loaded: loads nothing", false, false, false, false, false, false, 0},
      {"forced, nothing loaded: loads", false, true, false, true, true, true, 1},
      {"not forced while loaded: reloads", true, false, false, true, true, true, 1},
      {"forced while loaded: reloads", true, true, false, true, true, true, 1},
      {"failed reload keeps the flag", true, true, true, false, true, false, 0},
      {"failed first load leaves it clear", false, true, true, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the process to the row's starting state whatever the row before left. Unloading also
    // clears the flag.
    if (c.loaded_before)
      ASSERT_TRUE(load_ffmpeg(true, true));
    else
      ASSERT_TRUE(unload_ffmpeg_libraries());
    // Hidden only now, since the preparation above may itself need to load the libraries.
    if (c.hidden) setenv(kFFmpegLibraryDirVariable, "/nonexistent-zel-ffmpeg", 1);
    {
      // Opened after the preparation so that its load is not counted.
      TCaptureLog log;
      EXPECT_EQ(load_ffmpeg(c.force, true), c.result);
      int loads = 0;
      for (const auto& line : log.lines) loads += line.second.rfind("FFmpeg libavutil ", 0) == 0;
      EXPECT_EQ(loads, c.loads_logged);
    }
    // Must be unset before the retry below and before the next row prepares itself.
    unsetenv(kFFmpegLibraryDirVariable);
    EXPECT_EQ(ffmpeg_loaded(), c.flag_after);
    EXPECT_EQ(ffmpeg_lib_loaded(TFFmpegLib::avutil), c.libraries_after);
    EXPECT_EQ(ffmpeg_lib_loaded(TFFmpegLib::avformat), c.libraries_after);
    if (c.flag_after && !c.libraries_after) {
      // The kept flag lets a later reload retry, now with the libraries in place.
      EXPECT_TRUE(load_ffmpeg(false, true));
      EXPECT_TRUE(ffmpeg_lib_loaded(TFFmpegLib::avformat));
    }
  }
  // The last row ends with nothing loaded, so the libraries are put back for the tests that
  // follow.
  ASSERT_TRUE(load_ffmpeg(true, true));
}

TEST(FFmpegLoader, AllocationSlotsFollowTheLibrary) {
  test::EnsureFFmpeg();
  ASSERT_TRUE(allocation_slots_bound());
  // Both sides must use the very same allocator, otherwise a block could not pass from one to the
  // other to be freed.
  EXPECT_EQ(allocation_slots().malloc, avutil().av_malloc);
  // A block of ours is freed by FFmpeg, and FFmpeg's by us.
  void* ours = av_malloc_padded(10);
  ASSERT_NE(ours, nullptr);
  // Index 25 is the sixteenth byte after the 10 requested ones: the padding exists and is zeroed.
  EXPECT_EQ(static_cast<uint8_t*>(ours)[10 + 15], 0);
  avutil().av_free(ours);
  char* theirs = avutil().av_strdup("text");
  zel_av_freep(&theirs);
  EXPECT_EQ(theirs, nullptr);
  EXPECT_EQ(zel_av_strdup(""), nullptr);
  // A size of zero gives null, not a block made of padding alone.
  EXPECT_EQ(av_malloc_padded(0), nullptr);

  // Every block from FFmpeg's allocator has been freed above. After this the slots hold the
  // fallback routines, and a block must be taken and freed on the same side of the switch.
  unload_ffmpeg_libraries();
  EXPECT_FALSE(allocation_slots_bound());
  EXPECT_NE(allocation_slots().malloc, nullptr);
  void* p = zel_av_malloc(32);
  EXPECT_NE(p, nullptr);
  zel_av_free(p);
  ASSERT_TRUE(load_ffmpeg(true, true));
}

TEST(FFmpegLogHook, MessagesReachTheLogAsTheyStand) {
  test::EnsureFFmpeg();
  TCaptureLog log;
  av_log_hook(true);
  // The percent signs would be read as conversions with no arguments if the text were ever used as
  // a format.
  av_log_text(nullptr, AV_LOG_ERROR, "100% %s literal");
  EXPECT_TRUE(log.Contains("100% %s literal"));
  EXPECT_EQ(log.Count(LK_ERROR), 1);
  av_log_fmt(nullptr, AV_LOG_WARNING, "{} frames", 12);
  EXPECT_TRUE(log.Contains("12 frames"));
  av_log_fmt(nullptr, AV_LOG_WARNING, "{} {} broken format", 1);  // swallowed
  // Below the level: dropped.
  av_log_text(nullptr, AV_LOG_DEBUG, "not shown");
  EXPECT_FALSE(log.Contains("not shown"));
  // A long message is cut to the buffer.
  av_log_text(nullptr, AV_LOG_ERROR, std::string(40000, 'x'));
  EXPECT_EQ(av_log_hook_last_text().size(), kLogHookBufferSize - 1);
  av_log_hook(false);
  // Counts lines instead of searching for the text, so a line in any other wording would be
  // noticed too.
  size_t before = log.lines.size();
  av_log_text(nullptr, AV_LOG_ERROR, "after the hook");
  EXPECT_EQ(log.lines.size(), before);
}

#ifdef ZEL_PLAYER_EXE
// Loads the libraries in this process as well, since their version is compared with the one the
// player logs.
TEST(FFmpegLoader, PlayerLinksNoFFmpegLibraryAndStartsWithoutThem) {
  test::EnsureFFmpeg();
  const std::string exe = ZEL_PLAYER_EXE;
  int status = 0;
  std::string ldd = test::RunCommand("ldd " + test::Quote(exe), &status);
  ASSERT_EQ(status, 0);
  // Proves that the output is a real listing of libraries; without it the absence of the FFmpeg
  // names would mean nothing.
  ASSERT_NE(ldd.find("libc.so"), std::string::npos) << ldd;
  for (const char* lib : {"libavutil", "libavcodec", "libavformat", "libswscale", "libswresample"})
    EXPECT_EQ(ldd.find(lib), std::string::npos) << ldd;

  // The player closes its window at once when its standard input ends.
  std::string run =
      test::RunCommand(test::Quote(exe) + " --zel-test-hold --log-stderr </dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(
      run.find("FFmpeg libavformat " + ffmpeg_version_text(ffmpeg_lib_state(TFFmpegLib::avformat).version)),
      std::string::npos)
      << run;

  // The assignment stands in front of the command, so it holds for that one child process and this
  // process keeps its own environment.
  std::string hidden =
      test::RunCommand(std::string(kFFmpegLibraryDirVariable) + "=/nonexistent " + test::Quote(exe) +
                           " --zel-test-hold --log-stderr </dev/null 2>&1",
                       &status);
  EXPECT_EQ(status, 0) << hidden;
  EXPECT_NE(hidden.find("libavutil failed to load - "), std::string::npos) << hidden;
}
#endif

}  // namespace
}  // namespace zel
