#pragma once
// Clips whose video stream carries a display matrix, made by ffmpeg at test time: a 16:9
// picture whose top-left quadrant is red and the rest blue, so that a painted picture tells
// how it was turned; and the reader of a painted BGRA picture: where the picture lies in it
// (what is not the black pad) and in which corner of it the red quadrant is.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/ffmpeg_test_support.h"
#include "support/media_test_support.h"

namespace zel::test {

// The clip's stream with its "rotate" tag set, which ffmpeg writes as the display matrix of a
// stream copy; empty when ffmpeg failed. pix_fmt: of the H.264 stream.
inline std::string MakeTurnedClip(const std::filesystem::path& dir, const std::string& tag,
                                  const std::string& pix_fmt = "yuv420p") {
  const std::filesystem::path upright = dir / ("upright_" + pix_fmt + ".mp4");
  if (!std::filesystem::exists(upright) &&
      !MakeWithFfmpeg("-f lavfi -i color=blue:size=320x180:rate=25:duration=2,"
                      "drawbox=x=0:y=0:w=160:h=90:color=red:t=fill "
                      "-c:v libx264 -preset veryfast -pix_fmt " + pix_fmt,
                      upright))
    return {};
  const std::filesystem::path out = dir / ("turned" + tag + "_" + pix_fmt + ".mp4");
  if (!MakeWithFfmpeg("-i " + Quote(upright.string()) + " -c copy -metadata:s:v:0 rotate=" + tag, out)) return {};
  return out.string();
}

// The angle of the stream's display matrix as ffprobe reports it, counter-clockwise degrees;
// 0 when it reports none.
inline int FfprobeRotation(const std::string& path) {
  const auto lines = Ffprobe("-select_streams v:0 -show_entries stream_side_data=rotation", path);
  return lines.empty() || lines[0].empty() ? 0 : std::stoi(lines[0]);
}

// The corner a picture's top-left corner goes to when turned counter-clockwise by degrees.
inline std::string CornerAfterTurn(int degrees) {
  switch (((degrees / 90) % 4 + 4) % 4) {
    case 1:
      return "bottom left";
    case 2:
      return "bottom right";
    case 3:
      return "top right";
    default:
      return "top left";
  }
}

struct TPaintedTurn {
  int left = 0, top = 0, width = 0, height = 0;  // the picture within the painted one
  std::string red;                               // the corner of the picture that is red
};

// Reads a painted BGRA picture of the clip.
inline TPaintedTurn ReadPaintedTurn(const uint8_t* bgra, int width, int height, size_t stride) {
  auto px = [&](int x, int y) { return bgra + size_t(y) * stride + size_t(x) * 4; };
  auto lit = [&](int x, int y) { return px(x, y)[0] > 64 || px(x, y)[2] > 64; };  // blue or red
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (lit(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  TPaintedTurn t;
  if (right < 0) return t;
  t.left = left, t.top = top, t.width = right - left + 1, t.height = bottom - top + 1;
  const struct {
    const char* name;
    int x, y;  // quarters of the picture
  } corners[] = {{"top left", 1, 1}, {"top right", 3, 1}, {"bottom left", 1, 3}, {"bottom right", 3, 3}};
  for (const auto& c : corners) {
    const uint8_t* p = px(left + c.x * t.width / 4, top + c.y * t.height / 4);
    if (p[2] > 160 && p[0] < 96) t.red += (t.red.empty() ? "" : ", ") + std::string(c.name);
  }
  return t;
}

}  // namespace zel::test
