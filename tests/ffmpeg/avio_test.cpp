/*
 * Opens media through the program's own streams and checks that FFmpeg delivers from them what
 * ffprobe prints for the same file. Packets and streams are turned into ffprobe's comma-separated
 * lines, so a plain comparison of string lists shows any difference. Inputs come by UTF-8 name, as
 * a stream over two part files, or through a demultiplexer registered by the test. Further tests
 * cover failed opens, options left over, and picture formats learnt by reading ahead. An input is
 * opened, analysed where the test needs stream information, read to its end or sought, then
 * closed, which nulls the context pointer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/records.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"
#include "support/ffmpeg_test_support.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// ffprobe writes N/A for a missing timestamp; the sentinel printed as a number would never match
// its lines.
std::string Ts(int64_t v) {
  return v == AV_NOPTS_VALUE ? "N/A" : std::to_string(v);
}

// Every packet of an opened input as ffprobe prints it: stream_index,pts,dts,size,pos.
std::vector<std::string> ReadPackets(AVFormatContext* ctx) {
  // A read error ends the loop just as the end of the file does; it shows up as a list shorter
  // than the expected one.
  std::vector<std::string> lines;
  TAVPacket pkt;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    lines.push_back(fmt::format("{},{},{},{},{}", pkt->stream_index, Ts(pkt->pts), Ts(pkt->dts), pkt->size,
                                pkt->pos < 0 ? "N/A" : std::to_string(pkt->pos)));
    // One packet record serves every read, so it is reset before the next.
    pkt.av_init();
  }
  return lines;
}

// Gives lines such as "0,h264", the form FfprobeStreams returns, so the two lists compare
// directly.
std::vector<std::string> StreamsOf(AVFormatContext* ctx) {
  std::vector<std::string> out;
  for (AVStream* st : streams_of(ctx))
    out.push_back(fmt::format("{},{}", st->index, codec_id_to_name(st->codecpar->codec_id)));
  return out;
}

std::vector<std::string> FfprobeStreams(const std::string& file) {
  return test::Ffprobe("-show_entries stream=index,codec_name", file);
}

// The parts joined in order a, b give the source byte for byte: 1000 bytes become 517 and 483. The
// source must hold at least 33 bytes, or the first part would reach past its end.
void SplitFile(const fs::path& src, const fs::path& a, const fs::path& b) {
  std::ifstream in(src, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  size_t half = data.size() / 2 + 17;  // not on any boundary of the format
  // Both output streams are temporaries, closed and flushed at the end of their statements, so the
  // parts are complete on return.
  std::ofstream(a, std::ios::binary).write(data.data(), static_cast<std::streamsize>(half));
  std::ofstream(b, std::ios::binary)
      .write(data.data() + half, static_cast<std::streamsize>(data.size() - half));
}

class CustomIO : public ::testing::TestWithParam<const char*> {
 protected:
  // A fatal failure here keeps the test body from running, so a missing ffprobe is reported once
  // instead of as differing packets.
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
    // FFmpeg sets this flag when the caller supplies the I/O context; without it the equal packets
    // below would only show FFmpeg's own file access at work.
    EXPECT_TRUE(ctx->flags & AVFMT_FLAG_CUSTOM_IO) << "read through our stream";
    ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_EQ(StreamsOf(ctx), expected_streams);
    // The stream analysis has already read packets by now; FFmpeg keeps them and serves them
    // first, so the list still starts at the first packet.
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
    // Checked before the next statement moves the cluster into the stream, after which the pointer
    // is empty.
    ASSERT_EQ(cluster->Count(), 2);
    auto stream = std::make_unique<TFileClusterReadOnlyStream>(Owning(std::move(cluster)));
    AVFormatContext* ctx = nullptr;
    // The name is the whole fixture's, but the bytes come from the stream over the two parts,
    // whose ownership passes to the call.
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(fixture), {}, nullptr, nullptr, std::move(stream)),
              0);
    ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    EXPECT_EQ(StreamsOf(ctx), expected_streams);
    EXPECT_EQ(ReadPackets(ctx), expected_packets);
    avformat_close_input_stream(&ctx);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CustomIO,
                         ::testing::Values("h264_bframes.mp4", "program_stream.mpg", "aac.m4a"));

TEST(ZelUtfProtocol, OpensExistingFilesOnly) {
  test::EnsureFFmpeg();
  fs::path dir = test::TempDir("protocol");
  // FFmpeg's error codes are negative, so a 1 still standing after the call would show that no
  // error was reported.
  int err = 1;
  EXPECT_EQ(open_zelutf_stream(zelutf_name((dir / "missing.mkv").string()), false, &err), nullptr);
  EXPECT_EQ(err, AVERROR(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "missing.mkv")) << "reading creates nothing";

  AVFormatContext* ctx = nullptr;
  EXPECT_EQ(avformat_open_input_stream(&ctx, zelutf_name((dir / "missing.mkv").string()), {}, nullptr,
                                       nullptr, nullptr),
            AVERROR(ENOENT));
  EXPECT_EQ(ctx, nullptr);

  // A file that is no media: FFmpeg's error, nothing left behind.
  std::ofstream(dir / "noise.bin") << std::string(3000, '\x5A');
  // Which error FFmpeg picks for such bytes doesn't matter, only that it is negative and the
  // context stays null.
  EXPECT_LT(avformat_open_input_stream(&ctx, zelutf_name((dir / "noise.bin").string()), {}, nullptr, nullptr,
                                       nullptr),
            0);
  EXPECT_EQ(ctx, nullptr);

  // Nothing in this test makes the folder "sub", so a successful open for writing has to create it
  // along with the file.
  auto w = open_zelutf_stream(zelutf_name((dir / "sub" / "out.bin").string()), true, &err);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Write("abc", 3), 3);
  // Destroying the stream closes the file, so its size is read only after the three bytes are out.
  w.reset();
  EXPECT_EQ(fs::file_size(dir / "sub" / "out.bin"), 3u);
}

// Three options meet three fates: one is applied to the context, one comes back in left, and the
// one with the filter prefix appears in neither place.
TEST(ZelUtfProtocol, OptionsNobodyTookAreLeft) {
  test::EnsureFFmpeg();
  TFFOptions given, left;
  given.add("probesize=100000");      // an option of the format context
  given.add("no_such_option=1");      // nobody's
  given.add("filter.deinterlace=1");  // ours, never FFmpeg's
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(test::FixturePath("h264_bframes.mp4")), {}, &left,
                                       &given, nullptr),
            0);
  EXPECT_EQ(ctx->probesize, 100000);
  ASSERT_EQ(left.lines.size(), 1u);
  EXPECT_EQ(left.lines[0].text, "no_such_option=1");
  EXPECT_GE(zel::avio_tell(ctx->pb), 0);
  avformat_close_input_stream(&ctx);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// An own demultiplexer of "ZELX" files: a 4-byte magic, then one packet per byte.
class TZelxDemuxer : public IZelDemuxer {
 public:
  // Makes a single data stream with a time base of a tenth of a second, so a packet byte of 5
  // stands for 0.5 s. The reader must be at the start of the file, since the magic is skipped from
  // there.
  int read_header(AVFormatContext* s, const TFFOptions& options) override {
    AVStream* st = avformat().avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->time_base = {1, 10};
    label_ = options.object<TLabel>("label");
    return avformat().avio_skip(s->pb, 4) < 0 ? AVERROR_INVALIDDATA : 0;
  }
  int read_packet(AVFormatContext* s, AVPacket* pkt) override {
    int b = avformat().avio_r8(s->pb);
    // The end shows only after a read has run into it, and avio_r8 then returns 0. Without this
    // check a false packet with timestamp 0 would follow the last byte.
    if (avformat().avio_feof(s->pb)) return AVERROR_EOF;
    int r = avcodec().av_new_packet(pkt, 1);
    if (r < 0) return r;
    pkt->data[0] = static_cast<uint8_t>(b);
    pkt->pts = b;
    return 0;
  }
  // An option value that is an object instead of text; the test checks that the very same object
  // reaches read_header.
  struct TLabel : IFFObject {
    std::string ClassName() const override { return "TLabel"; }
  };
  // Static, so the test reads it without the instance the factory made. It holds a reference until
  // it is reset.
  static std::shared_ptr<TLabel> label_;
};
std::shared_ptr<TZelxDemuxer::TLabel> TZelxDemuxer::label_;

// The size is tested first, so memcmp never reads past a short buffer. A match gives the highest
// score, anything else 0.
int ProbeZelx(const AVProbeData* p) {
  return p->buf_size >= 4 && std::memcmp(p->buf, "ZELX", 4) == 0 ? AVPROBE_SCORE_MAX : 0;
}

TEST(OwnDemuxer, FillsTheContextShell) {
  test::EnsureFFmpeg();
  // Static because it is registered by address and so stays valid beyond this test's scope.
  static const TZelInputFormat zelx{"ZELX",    "test input",
                                    0,         "zelx",
                                    ProbeZelx, [] { return std::unique_ptr<IZelDemuxer>(new TZelxDemuxer); }};
  // Starts from an empty registry and empties it again at the end, so the test input neither meets
  // other registered items nor claims files in later tests.
  clear_registered_items();
  register_demuxer(&zelx, true);
  fs::path dir = test::TempDir("own");
  std::ofstream(dir / "clip.bin", std::ios::binary) << "ZELX" << '\x03' << '\x05' << '\x07';
  TFFOptions given;
  auto label = std::make_shared<TZelxDemuxer::TLabel>();
  given.add("label", label);
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name((dir / "clip.bin").string()), {}, nullptr, &given,
                                       nullptr),
            0);
  ASSERT_NE(own_demuxer(ctx), nullptr) << "probed as ours";
  EXPECT_EQ(TZelxDemuxer::label_, label);
  ASSERT_EQ(ctx->nb_streams, 1u);
  TAVPacket pkt;
  std::vector<int64_t> pts;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    pts.push_back(pkt->pts);
    pkt.av_init();
  }
  // The three bytes after the magic return as timestamps in file order; a 0 at the end would mean
  // the end was noticed too late.
  EXPECT_EQ(pts, (std::vector<int64_t>{3, 5, 7}));
  avformat_close_input_stream(&ctx);
  EXPECT_EQ(ctx, nullptr);
  TZelxDemuxer::label_.reset();
  clear_registered_items();
}

// Stills every 3 s in H.264 with sound, in Matroska: the encoder's delay puts the pictures after
// many seconds of sound, past FFmpeg's analysis time, and its stream information names no pixel
// format. The input learns it from the first picture, whatever the packets before it, and
// serves every packet as a plain reading does, ffprobe's; after a seek, the packets a plain
// reading gives there, none of those read ahead. Formats FFmpeg knows cost no reading.
TEST(PictureFormats, AnFFmpegInputLearnsWhatItsStreamInformationLeftUnknown) {
  test::EnsureFFmpeg();
  ASSERT_TRUE(test::HaveFfprobe()) << "the ffmpeg package is installed by scripts/install-deps";
  const fs::path dir = test::TempDir("picture_formats");
  const struct {
    const char* file;
    const char* make;
    // Whether FFmpeg's analysis leaves the pixel format unknown, so that find_picture_formats has
    // to supply it.
    bool learnt;
    double seek;  // seconds
  } cases[] = {
      {"slides.mkv", "-f lavfi -i color=c=navy:s=320x180:r=1/3:d=30 -f lavfi -i sine=d=30 -c:v libx264 -r 1/3 -c:a aac",
       true, 12.5},
      // The first picture after more than 4000 packets of sound.
      {"two minutes.mkv",
       "-f lavfi -i color=c=navy:s=320x180:r=1/3:d=120 -f lavfi -i sine=d=120 -c:v libx264 -r 1/3 -c:a aac", true,
       60},
      {"known.mkv", "-f lavfi -i color=c=navy:s=320x180:r=25:d=2 -f lavfi -i sine=d=2 -c:v libx264 -g 25 -c:a aac",
       false, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (dir / c.file).string();
    ASSERT_TRUE(test::MakeWithFfmpeg(c.make, file));
    const auto expected = test::Ffprobe("-show_entries packet=stream_index,pts,dts,size,pos", file);
    ASSERT_FALSE(expected.empty());
    // learn: as the media opens its inputs; otherwise FFmpeg's stream information alone.
    auto open = [&](AVFormatContext*& ctx, bool learn) {
      // An ASSERT inside the lambda leaves only the lambda, so the callers check the context
      // pointer themselves afterwards.
      ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(file), {}, nullptr, nullptr, nullptr), 0);
      ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
      ASSERT_EQ(ctx->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
      // Checks the premise of the case: if FFmpeg already knew the format of a slides file,
      // nothing would be left to learn.
      EXPECT_EQ(ctx->streams[0]->codecpar->format == AV_PIX_FMT_NONE, c.learnt) << "FFmpeg's own reading";
      if (!learn) return;
      EXPECT_EQ(find_picture_formats(ctx), c.learnt ? 1 : 0);
      EXPECT_EQ(ctx->streams[0]->codecpar->format, AV_PIX_FMT_YUV420P);
      EXPECT_EQ(ctx->streams[0]->codecpar->width, 320);
    };
    AVFormatContext* ctx = nullptr;
    open(ctx, true);
    ASSERT_NE(ctx, nullptr);
    // Learning the format read packets ahead; the full list shows that they are served again, in
    // order and without duplicates.
    EXPECT_EQ(ReadPackets(ctx), expected);
    avformat_close_input_stream(&ctx);

    AVFormatContext* plain = nullptr;
    open(plain, false);
    open(ctx, true);
    ASSERT_TRUE(plain && ctx);
    // With stream index -1 the seek target counts in AV_TIME_BASE units, microseconds: 12.5 s
    // becomes 12500000.
    const int64_t to = std::llround(c.seek * AV_TIME_BASE);
    ASSERT_GE(seek_input_frame(plain, -1, to, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_GE(seek_input_frame(ctx, -1, to, AVSEEK_FLAG_BACKWARD), 0);
    // Decoding times FFmpeg guesses where the container has none from what it read before, so
    // they are left out.
    const auto without_dts = [](std::vector<std::string> lines) {
      for (std::string& l : lines) {
        // a is the second comma and b the third, so the erased piece is the decoding time with its
        // leading comma: "0,3000,2000,512,99" becomes "0,3000,512,99".
        const size_t a = l.find(',', l.find(',') + 1), b = l.find(',', a + 1);
        l.erase(a, b - a);
      }
      return lines;
    };
    const std::vector<std::string> sought = without_dts(ReadPackets(plain));
    // Were both seeks to do nothing, the two lists would still agree; fewer packets than the whole
    // file proves that they moved.
    EXPECT_LT(sought.size(), expected.size()) << "the seek went nowhere";
    EXPECT_EQ(without_dts(ReadPackets(ctx)), sought);
    avformat_close_input_stream(&plain);
    avformat_close_input_stream(&ctx);
  }
}

}  // namespace
}  // namespace zel
