// The own raw video decoder against FFmpeg's rawvideo decoder, on files made by ffmpeg and read
// by FFmpeg's demultiplexers through the binding.

#include <cstdlib>
#include <cstring>
#include <random>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/decoder.h"
#include "ffmpeg/records.h"
#include "media/raw_video_decoder.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;

// Compares the own raw video decoder with FFmpeg's rawvideo and then tests it alone on hand-made,
// short and damaged packets. The comparison generates small AVI and NUT files with ffmpeg, reads
// them through the binding and feeds each packet to both decoders. The hand-made tests use
// TRawSetup, which calls TRawVideoDecoder directly without the adapter. Frames are held in
// TFramePtr, whose deleter also drops the reference to the picture buffers.
struct TFrameDeleter {
  void operator()(AVFrame* f) const { avutil().av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

// The frame has no picture buffers yet; a decoder attaches them. It can be used again after
// av_frame_unref.
TFramePtr NewFrame() {
  return TFramePtr(avutil().av_frame_alloc());
}

// The visible bytes of every plane equal; the palette of a palettised picture too.
void ExpectSamePicture(const AVFrame& a, const AVFrame& b) {
  ASSERT_EQ(a.format, b.format);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  const auto fmt = AVPixelFormat(a.format);
  const AVPixFmtDescriptor* desc = avutil().av_pix_fmt_desc_get(fmt);
  uint8_t* none[4] = {};
  int bytes[4] = {};
  // With a null source only the line sizes are computed. An alignment of 1 gives the bytes that
  // hold pixels, such as 111 for 37 pixels of BGR24, so padding is left out of the comparison.
  ASSERT_GE(avutil().av_image_fill_arrays(none, bytes, nullptr, fmt, a.width, a.height, 1), 0);
  for (int p = 0; p < 4 && a.data[p]; ++p) {
    // Plane 1 of a palettised picture is no image but 256 colours of four bytes.
    if (fmt == AV_PIX_FMT_PAL8 && p == 1) {
      EXPECT_EQ(std::memcmp(a.data[1], b.data[1], 1024), 0) << "palette";
      continue;
    }
    // The double negation makes the shift round up: 21 lines halved give -((-21) >> 1) = 11, where
    // a plain shift would give 10 and skip the last chroma line.
    const int lines = (p == 1 || p == 2) ? -((-a.height) >> desc->log2_chroma_h) : a.height;
    for (int y = 0; y < lines; ++y)
      ASSERT_EQ(std::memcmp(a.data[p] + y * a.linesize[p], b.data[p] + y * b.linesize[p], bytes[p]), 0)
          << "plane " << p << " line " << y;
  }
}

struct TRawCase {
  // Also the file name in the shared directory, so it has to be unique for each extension.
  const char* name;
  const char* output;  // ffmpeg output options and the container's extension
  const char* ext;
};

// Widths of 37 and 31 make lines of 111 and 62 bytes, which are not multiples of four and so bring
// line padding into play. The noise case has to stay last, because QueuedFramesOwnTheirPictures
// picks it by position.
const TRawCase kCases[] = {
    {"avi_bgr24", "-s 64x48 -pix_fmt bgr24 -c:v rawvideo", "avi"},
    {"avi_bgr24_flipped", "-s 64x48 -vf vflip -pix_fmt bgr24 -c:v rawvideo", "avi"},
    {"avi_bgr24_odd", "-s 37x21 -pix_fmt bgr24 -c:v rawvideo", "avi"},
    {"avi_bgra", "-s 30x20 -pix_fmt bgra -c:v rawvideo", "avi"},
    {"avi_rgb555", "-s 31x20 -pix_fmt rgb555le -c:v rawvideo", "avi"},
    {"avi_pal8", "-s 32x24 -pix_fmt pal8 -c:v rawvideo", "avi"},
    {"avi_yuv420p", "-s 64x48 -pix_fmt yuv420p -c:v rawvideo", "avi"},
    {"avi_yv12", "-s 64x48 -pix_fmt yuv420p -c:v rawvideo -vtag YV12", "avi"},
    {"avi_yuyv422", "-s 64x48 -pix_fmt yuyv422 -c:v rawvideo", "avi"},
    {"avi_uyvy422", "-s 64x48 -pix_fmt uyvy422 -c:v rawvideo", "avi"},
    {"avi_gray", "-s 64x48 -pix_fmt gray -c:v rawvideo", "avi"},
    {"nut_rgb24", "-s 64x48 -pix_fmt rgb24 -c:v rawvideo", "nut"},
    {"nut_yuv422p", "-s 64x48 -pix_fmt yuv422p -c:v rawvideo", "nut"},
    {"nut_yuv411p", "-s 64x48 -pix_fmt yuv411p -c:v rawvideo", "nut"},
    {"nut_yuv410p", "-s 64x48 -pix_fmt yuv410p -c:v rawvideo", "nut"},
    {"nut_yuv444p", "-s 64x48 -pix_fmt yuv444p -c:v rawvideo", "nut"},
    // Noise that changes with every frame.
    {"avi_bgr24_noise", "-s 64x48 -vf noise=alls=60:allf=t -pix_fmt bgr24 -c:v rawvideo", "avi"},
};

class RawVideoDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    // One directory serves the whole suite, so that the tests can share the generated files.
    FDir = new std::filesystem::path(TempDir("media_rawvideo"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*FDir);
    delete FDir;
  }
  static std::filesystem::path Make(const TRawCase& c) {
    const auto path = *FDir / (std::string(c.name) + "." + c.ext);
    // The first test that needs a case makes the file and later ones reuse it, which keeps the
    // tests independent of their order.
    if (!std::filesystem::exists(path)) {
      // 0.12 seconds at 25 frames a second are 3 frames, the number the tests below expect. The -s
      // option of a case scales the picture when it isn't 64x48.
      EXPECT_TRUE(MakeWithFfmpeg(std::string("-f lavfi -i testsrc2=d=0.12:r=25:s=64x48 ") + c.output, path))
          << c.name;
    }
    return path;
  }
  static std::filesystem::path* FDir;
};
std::filesystem::path* RawVideoDecoderTest::FDir = nullptr;

const AVCodec* FfmpegRawvideo() {
  return avcodec().avcodec_find_decoder_by_name("rawvideo");
}

TEST_F(RawVideoDecoderTest, FramesEqualFfmpegsRawvideoDecoder) {
  for (const TRawCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = Make(c);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(path.string()), {}, nullptr, nullptr, nullptr), 0);
    AVStream* st = ctx->streams[0];
    // Both adapters are opened from the same stream parameters and get the same packets, so any
    // difference comes from the decoders.
    TDecodeAdapter ours, theirs;
    ASSERT_TRUE(ours.open(st->codecpar, st->time_base, {&RawVideoDecoderRecord(), nullptr}));
    ASSERT_TRUE(theirs.open(st->codecpar, st->time_base, {nullptr, FfmpegRawvideo()}));
    auto a = NewFrame(), b = NewFrame();
    TAVPacket pkt;
    int frames = 0;
    while (read_input_packet(ctx, pkt.get()) >= 0) {
      // Every packet must give its frame at once. A decoder that held frames back would fail here.
      ASSERT_EQ(ours.decode(pkt.get(), a.get()), DECSTAT_DATA);
      ASSERT_EQ(theirs.decode(pkt.get(), b.get()), DECSTAT_DATA);
      ExpectSamePicture(*a, *b);
      EXPECT_EQ(a->pts, b->pts);
      EXPECT_EQ(a->key_frame, 1);
      // Drops the pictures so that both frames can take the next ones.
      avutil().av_frame_unref(a.get());
      avutil().av_frame_unref(b.get());
      pkt.av_init();
      ++frames;
    }
    // Also fails when reading stops early, in which case the loop would have compared too little.
    EXPECT_EQ(frames, 3);
    avformat_close_input_stream(&ctx);
  }
}

// Frames stay valid after later packets: each has a buffer of its own.
TEST_F(RawVideoDecoderTest, QueuedFramesOwnTheirPictures) {
  // The noise case, whose pictures change with every frame.
  const auto path = Make(kCases[std::size(kCases) - 1]);
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(path.string()), {}, nullptr, nullptr, nullptr), 0);
  AVStream* st = ctx->streams[0];
  TDecodeAdapter dec;
  ASSERT_TRUE(dec.open(st->codecpar, st->time_base, {&RawVideoDecoderRecord(), nullptr}));
  std::vector<TFramePtr> kept;
  std::vector<std::vector<uint8_t>> planes;
  TAVPacket pkt;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    kept.push_back(NewFrame());
    ASSERT_EQ(dec.decode(pkt.get(), kept.back().get()), DECSTAT_DATA);
    // Without a buffer reference the frame would merely point at memory owned by someone else.
    ASSERT_NE(kept.back()->buf[0], nullptr) << "reference-counted";
    const AVFrame& k = *kept.back();
    // Copies the picture as it is right after decoding. BGR24 has a single plane, so plane 0 is
    // all of it.
    planes.emplace_back(k.data[0], k.data[0] + k.linesize[0] * k.height);
    pkt.av_init();
  }
  ASSERT_EQ(kept.size(), 3u);
  // With equal pictures, a decoder that reused one buffer for all frames would go unnoticed in the
  // comparison below.
  EXPECT_NE(planes[0], planes[2]) << "the pictures differ";
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(std::memcmp(kept[i]->data[0], planes[i].data(), planes[i].size()), 0);
  avformat_close_input_stream(&ctx);
}

// A hand-made codec context and packets.
struct TRawSetup {
  // Declared before the decoder so that it is destroyed after it.
  TCodecContextPtr ctx = NewCodecContext();
  TRawVideoDecoder dec;
  // Leaving fmt at its default makes the decoder choose the pixel format from tag and depth.
  // Passing one stands for a container that already knows it.
  int init(int w, int h, uint32_t tag, int bpp, AVPixelFormat fmt = AV_PIX_FMT_NONE) {
    ctx->width = w;
    ctx->height = h;
    ctx->codec_tag = tag;
    ctx->bits_per_coded_sample = bpp;
    ctx->pix_fmt = fmt;
    return dec.init(ctx.get());
  }
  // Decodes from a heap block of exactly the packet's size, so a read past it is caught.
  int decode(const std::vector<uint8_t>& bytes, AVFrame* frame, int* got) {
    // malloc may return null for a size of zero, so an empty packet still gets one byte.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    AVPacket pkt{};
    pkt.data = block;
    pkt.size = int(bytes.size());
    pkt.pts = pkt.dts = 7;
    int r = dec.decode(ctx.get(), frame, got, &pkt);
    // The packet is gone before the caller looks at the frame, so a frame that still pointed into
    // it would be reading freed memory.
    std::free(block);
    return r;
  }
};

// The first character sits in the lowest byte, as in FFmpeg's codec tags.
constexpr uint32_t kTOPD = 'T' | 'O' << 8 | 'P' << 16 | uint32_t('D') << 24;
constexpr uint32_t kTOPU = 'T' | 'O' << 8 | 'P' << 16 | uint32_t('U') << 24;

TEST_F(RawVideoDecoderTest, AviBitmapsBottomUpAndTopDown) {
  // 3 x 2 pixels of 24 bits: 9 bytes a line padded to a stride of 12.
  std::vector<uint8_t> packet(24, 0xEE);
  // The last three bytes of each stored line keep the filler 0xEE, which would show up in the
  // picture if the stride were taken as 9.
  for (int i = 0; i < 9; ++i) {
    packet[i] = uint8_t(10 + i);       // first stored line
    packet[12 + i] = uint8_t(50 + i);  // second stored line
  }
  for (uint32_t tag : {kTOPD, kTOPU}) {
    TRawSetup s;
    ASSERT_EQ(s.init(3, 2, tag, 24), 0);
    EXPECT_EQ(s.ctx->pix_fmt, AV_PIX_FMT_BGR24);
    auto f = NewFrame();
    int got = 0;
    // The return value is the number of bytes consumed, here the whole packet.
    ASSERT_EQ(s.decode(packet, f.get(), &got), 24);
    ASSERT_TRUE(got);
    // The same bytes are read both ways. TOPD stores the bottom line first, so the top line of the
    // picture is the second stored one and begins with 50; with TOPU it begins with 10.
    const uint8_t first = tag == kTOPD ? 50 : 10, second = tag == kTOPD ? 10 : 50;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(f->data[0][i], first + i);
      // Steps by the frame's own line size, which need not be the packet's stride of 12.
      EXPECT_EQ(f->data[0][f->linesize[0] + i], second + i);
    }
    EXPECT_EQ(f->pts, 7);
  }
}

TEST_F(RawVideoDecoderTest, PixelFormatFromTagAndDepth) {
  struct {
    uint32_t tag;
    int bpp;
    AVPixelFormat want;
  } cases[] = {
      {0, 8, AV_PIX_FMT_PAL8},
      {0, 16, AV_PIX_FMT_RGB555LE},
      {0, 24, AV_PIX_FMT_BGR24},
      {0, 32, AV_PIX_FMT_BGRA},
      {0, 12, AV_PIX_FMT_NONE},
      {'r' | 'a' << 8 | 'w' << 16 | uint32_t(' ') << 24, 24, AV_PIX_FMT_RGB24},
      {'r' | 'a' << 8 | 'w' << 16 | uint32_t(' ') << 24, 16, AV_PIX_FMT_BGR555LE},
      {'Y' | 'V' << 8 | '1' << 16 | uint32_t('2') << 24, 12, AV_PIX_FMT_YUV420P},
      {'Y' | '8' << 8 | '0' << 16 | uint32_t('0') << 24, 8, AV_PIX_FMT_GRAY8},
      {'B' | 'G' << 8 | 'R' << 16 | uint32_t(16) << 24, 16, AV_PIX_FMT_BGR565LE},
      {'H' | 'D' << 8 | 'Y' << 16 | uint32_t('C') << 24, 16, AV_PIX_FMT_UYVY422},
      {'X' | 'X' << 8 | 'X' << 16 | uint32_t('X') << 24, 24, AV_PIX_FMT_NONE},
  };
  // The depth matters even under the same tag: "raw " gives RGB24 at 24 bits and BGR555LE at 16.
  // An unknown tag or depth yields AV_PIX_FMT_NONE, not a guess.
  for (const auto& c : cases) EXPECT_EQ(RawVideoPixelFormat(c.tag, c.bpp), c.want) << std::hex << c.tag;
  TRawSetup unknown;
  EXPECT_LT(unknown.init(8, 8, 0, 12), 0) << "no pixel format: no decoder";
}

// Short packets are refused without reading past them; 4-bit palettised video is refused.
TEST_F(RawVideoDecoderTest, ShortPacketsAreRefused) {
  struct {
    int w, h;
    uint32_t tag;
    int bpp;
    AVPixelFormat fmt;
    // For 7 x 5 YUV422P this is 35 bytes of luma and two chroma planes of 4 x 5, as half of 7
    // rounds up, which makes 75.
    int size;  // bytes a picture needs
  } cases[] = {
      {3, 2, kTOPD, 24, AV_PIX_FMT_NONE, 12 + 9},  // the last line needs no padding
      {3, 2, kTOPU, 24, AV_PIX_FMT_NONE, 12 + 9},    {16, 8, 0, 0, AV_PIX_FMT_YUV420P, 16 * 8 * 3 / 2},
      {16, 8, 0, 0, AV_PIX_FMT_YUYV422, 16 * 8 * 2}, {7, 5, 0, 0, AV_PIX_FMT_YUV422P, 7 * 5 + 2 * 4 * 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.fmt);
    TRawSetup s;
    ASSERT_EQ(s.init(c.w, c.h, c.tag, c.bpp, c.fmt), 0);
    auto f = NewFrame();
    int got = 0;
    // For the 21 bytes of the first case these are 0, 1, 10 and 20. The last is the tightest, a
    // single byte short.
    for (int size : {0, 1, c.size / 2, c.size - 1}) {
      const int r = s.decode(std::vector<uint8_t>(size, 0x80), f.get(), &got);
      EXPECT_FALSE(got) << size;
      // For an empty packet only the absence of a frame is required; its return value is left
      // open.
      if (size > 0) {
        EXPECT_EQ(r, AVERROR_INVALIDDATA) << size;
      }
      avutil().av_frame_unref(f.get());
    }
    // Exactly the needed size must be accepted by the same decoder, so the earlier refusals may
    // leave no lasting state.
    EXPECT_EQ(s.decode(std::vector<uint8_t>(c.size, 0x80), f.get(), &got), c.size);
    EXPECT_TRUE(got);
  }
  TRawSetup four;
  // Four-bit video passes init and is refused only on decoding, so callers can't rely on init to
  // rule it out.
  ASSERT_EQ(four.init(8, 8, 0, 4), 0);
  auto f = NewFrame();
  int got = 0;
  EXPECT_EQ(four.decode(std::vector<uint8_t>(8 * 8, 1), f.get(), &got), AVERROR_PATCHWELCOME);
  EXPECT_FALSE(got);
}

// Packets cut anywhere or of any content: a frame or a clear error, never a read past them.
TEST_F(RawVideoDecoderTest, CutAndDamagedPackets) {
  std::mt19937 rng(11);
  for (const TRawCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = Make(c);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(path.string()), {}, nullptr, nullptr, nullptr), 0);
    AVStream* st = ctx->streams[0];
    TDecodeAdapter dec;
    ASSERT_TRUE(dec.open(st->codecpar, st->time_base, {&RawVideoDecoderRecord(), nullptr}));
    TAVPacket pkt;
    ASSERT_GE(read_input_packet(ctx, pkt.get()), 0);
    // Copied out, so that every round starts from the undamaged first packet.
    const std::vector<uint8_t> whole(pkt->data, pkt->data + pkt->size);
    auto f = NewFrame();
    for (int k = 0; k < 6; ++k) {
      // The length is below the full size by at least one byte, and may be zero. The fixed seed
      // repeats the same cuts for the same files.
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + rng() % whole.size());
      for (auto& b : bytes)
        if (rng() % 7 == 0) b ^= uint8_t(rng());
      uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
      if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
      AVPacket cut{};
      cut.data = block;
      cut.size = int(bytes.size());
      const EDecoderStatus s = dec.decode(&cut, f.get());
      if (bytes.empty()) {
        // An empty packet is no error for the adapter: it just reports that it is ready for more.
        EXPECT_EQ(s, DECSTAT_READY);
      } else {
        EXPECT_EQ(s, DECSTAT_ERROR);
        // The adapter's status only says that decoding failed; the FFmpeg error code behind it is
        // kept separately.
        EXPECT_EQ(dec.last_error(), AVERROR_INVALIDDATA);
      }
      std::free(block);
    }
    avformat_close_input_stream(&ctx);
  }
}

}  // namespace
}  // namespace zel
