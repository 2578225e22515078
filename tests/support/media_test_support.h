#pragma once
// Helpers of the media tests: streams made by the ffmpeg command-line tool, FFmpeg's own
// readings of them through ffprobe, and codec contexts from the loaded libraries.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/ffmpeg_test_support.h"
#include "ffmpeg/loader.h"

namespace zel::test {

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs ffmpeg quietly; true when it made the file.
inline bool MakeWithFfmpeg(const std::string& args, const std::filesystem::path& out) {
  int status = 0;
  RunCommand("ffmpeg -nostdin -v error -y " + args + " " + Quote(out.string()) + " 2>&1", &status);
  return status == 0 && std::filesystem::exists(out) && std::filesystem::file_size(out) > 0;
}

struct TCodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec().avcodec_free_context(&c); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;

inline TCodecContextPtr NewCodecContext() {
  return TCodecContextPtr(avcodec().avcodec_alloc_context3(nullptr));
}

// Splits a csv line of ffprobe.
inline std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace zel::test
