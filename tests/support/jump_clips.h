#pragma once
// Recordings whose clock jumps, made by ffmpeg at run time: two parts muxed with their clocks far
// apart and joined byte for byte, as a spliced recording is. Their containers keep no index, so
// FFmpeg claims the span between the first and the last timestamp: hours for seconds of media.
// A key picture every 0.4 s, so that a seek starts its pictures close to where it lands.
//   jump.ts   H.264 and AAC in MPEG-TS: 4 s with the clock at 50 s, then 2 s at 20000 s
//             (claimed 5:32:32);
//   jump.mpg  MPEG-2 video and MPEG audio in MPEG-PS: 3 s at 10 s, then 3 s at 3000 s
//             (claimed 0:49:53).

#include <filesystem>
#include <string>
#include <vector>

#include "support/media_test_support.h"

namespace zel::test {

struct TJumpClip {
  std::string name;  // the file's name
  std::string path;
  double length;   // seconds of media from the first picture or sound shown, as reading the
                   // whole file finds them
  double claimed;  // seconds the container claims, at least
};

// Makes both clips into dir (emptied first); none when ffmpeg failed.
inline std::vector<TJumpClip> MakeJumpClips(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string lavfi = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 ";
  struct TRecipe {
    const char* name;
    const char* codecs;
    const char* parts[2][2];  // duration, clock offset
    double length, claimed;
  } recipes[] = {
      {"jump.ts",
       "-c:v libx264 -preset veryfast -g 10 -pix_fmt yuv420p -c:a aac -f mpegts",
       {{"4", "50"}, {"2", "20000"}},
       6.12,
       19900},
      {"jump.mpg", "-c:v mpeg2video -g 10 -c:a mp2 -f mpeg", {{"3", "10"}, {"3", "3000"}}, 6.03, 2900},
  };
  std::vector<TJumpClip> clips;
  for (const TRecipe& r : recipes) {
    std::vector<uint8_t> joined;
    for (int i = 0; i < 2; ++i) {
      const fs::path part = dir / (std::to_string(i) + "_" + r.name);
      if (!MakeWithFfmpeg(
              lavfi + "-t " + r.parts[i][0] + " " + r.codecs + " -output_ts_offset " + r.parts[i][1], part))
        return {};
      const std::vector<uint8_t> bytes = ReadWholeFile(part);
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      fs::remove(part);
    }
    const fs::path path = dir / r.name;
    WriteWholeFile(path, joined);
    clips.push_back({r.name, path.string(), r.length, r.claimed});
  }
  return clips;
}

}  // namespace zel::test
