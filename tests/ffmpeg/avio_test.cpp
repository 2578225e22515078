#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/records.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"
#include "test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string Ts(int64_t v) { return v == AV_NOPTS_VALUE ? "N/A" : std::to_string(v); }

// Every packet of an opened input as ffprobe prints it: stream_index,pts,dts,size,pos.
std::vector<std::string> ReadPackets(AVFormatContext* ctx) {
  std::vector<std::string> lines;
  TAVPacket pkt;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    lines.push_back(fmt::format("{},{},{},{},{}", pkt->stream_index, Ts(pkt->pts), Ts(pkt->dts), pkt->size,
                                pkt->pos < 0 ? "N/A" : std::to_string(pkt->pos)));
    pkt.av_init();
  }
  return lines;
}

std::vector<std::string> StreamsOf(AVFormatContext* ctx) {
  std::vector<std::string> out;
  for (AVStream* st : streams_of(ctx))
    out.push_back(fmt::format("{},{}", st->index, codec_id_to_name(st->codecpar->codec_id)));
  return out;
}

std::vector<std::string> FfprobeStreams(const std::string& file) {
  return test::Ffprobe("-show_entries stream=index,codec_name", file);
}

void SplitFile(const fs::path& src, const fs::path& a, const fs::path& b) {
  std::ifstream in(src, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  size_t half = data.size() / 2 + 17;  // not on any boundary of the format
  std::ofstream(a, std::ios::binary).write(data.data(), static_cast<std::streamsize>(half));
  std::ofstream(b, std::ios::binary).write(data.data() + half, static_cast<std::streamsize>(data.size() - half));
}

class CustomIO : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    ASSERT_TRUE(test::HaveFfprobe()) << "the ffmpeg package is installed by scripts/install-deps";
  }
};

TEST_P(CustomIO, Utf8NameAndClusterGiveFFmpegsPackets) {
  const std::string fixture = test::FixturePath(GetParam());
  const auto expected_packets = test::Ffprobe("-show_entries packet=stream_index,pts,dts,size,pos", fixture);
  const auto expected_streams = FfprobeStreams(fixture);
  ASSERT_FALSE(expected_packets.empty());

  fs::path dir = test::TempDir("avio");
  // A name outside ASCII, as UTF-8: "Fïlm — 日本.ext".
  fs::path utf8 = dir / fs::u8path(std::string("F\xC3\xAFlm \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC") +
                                   fs::path(fixture).extension().string());
  fs::copy_file(fixture, utf8);

  {
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(utf8.string()), {}, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ctx->flags & AVFMT_FLAG_CUSTOM_IO) << "read through our stream";
    ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_EQ(StreamsOf(ctx), expected_streams);
    EXPECT_EQ(ReadPackets(ctx), expected_packets);
    avformat_close_input_stream(&ctx);
    EXPECT_EQ(ctx, nullptr);
  }
  {
    // The same file in two members read as one stream.
    fs::path a = dir / "part1.bin", b = dir / "part2.bin";
    SplitFile(fixture, a, b);
    auto cluster = TFileCluster::CreateMultifileCluster(std::vector<std::string>{a.string(), b.string()});
    ASSERT_NE(cluster, nullptr);
    ASSERT_EQ(cluster->Count(), 2);
    auto stream = std::make_unique<TFileClusterReadOnlyStream>(cluster.release(), true);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(fixture), {}, nullptr, nullptr, std::move(stream)), 0);
    ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_EQ(StreamsOf(ctx), expected_streams);
    EXPECT_EQ(ReadPackets(ctx), expected_packets);
    avformat_close_input_stream(&ctx);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CustomIO, ::testing::Values("h264_bframes.mp4", "program_stream.mpg", "aac.m4a"));

TEST(ZelUtfProtocol, OpensExistingFilesOnly) {
  test::EnsureFFmpeg();
  fs::path dir = test::TempDir("protocol");
  int err = 1;
  EXPECT_EQ(open_zelutf_stream(zelutf_name((dir / "missing.mkv").string()), false, &err), nullptr);
  EXPECT_EQ(err, AVERROR(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "missing.mkv")) << "reading creates nothing";

  AVFormatContext* ctx = nullptr;
  EXPECT_EQ(avformat_open_input_stream(&ctx, zelutf_name((dir / "missing.mkv").string()), {}, nullptr, nullptr,
                                       nullptr),
            AVERROR(ENOENT));
  EXPECT_EQ(ctx, nullptr);

  // A file that is no media: FFmpeg's error, nothing left behind.
  std::ofstream(dir / "noise.bin") << std::string(3000, '\x5A');
  EXPECT_LT(avformat_open_input_stream(&ctx, zelutf_name((dir / "noise.bin").string()), {}, nullptr, nullptr,
                                       nullptr),
            0);
  EXPECT_EQ(ctx, nullptr);

  auto w = open_zelutf_stream(zelutf_name((dir / "sub" / "out.bin").string()), true, &err);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Write("abc", 3), 3);
  w.reset();
  EXPECT_EQ(fs::file_size(dir / "sub" / "out.bin"), 3u);
}

TEST(ZelUtfProtocol, OptionsNobodyTookAreLeft) {
  test::EnsureFFmpeg();
  TFFOptions given, left;
  given.add("probesize=100000");      // an option of the format context
  given.add("no_such_option=1");      // nobody's
  given.add("filter.deinterlace=1");  // ours, never FFmpeg's
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(test::FixturePath("h264_bframes.mp4")), {}, &left, &given,
                                       nullptr),
            0);
  EXPECT_EQ(ctx->probesize, 100000);
  ASSERT_EQ(left.lines.size(), 1u);
  EXPECT_EQ(left.lines[0].text, "no_such_option=1");
  EXPECT_GE(zel::avio_tell(ctx->pb), 0);
  avformat_close_input_stream(&ctx);
}

}  // namespace
}  // namespace zel
