// The own audio frame parsers against FFmpeg's readings (ffprobe) of streams made by ffmpeg,
// fed in random slices as a demultiplexer feeds them.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "foundation/bits_utils.h"
#include "media/ac3_parser.h"
#include "media/dts_parser.h"
#include "media/mlp_parser.h"
#include "media/mpa_parser.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

using namespace zel::test;

struct TFrame {
  std::vector<uint8_t> bytes;
  int sample_rate;
  int channels;
  int frame_size;  // samples
  int64_t bit_rate;
  AVCodecID codec_id;
};

// Feeds the data in slices of 1..max_slice bytes (seeded), then an empty call; every frame
// handed out, with the codec context's fields after it.
std::vector<TFrame> ParseInSlices(IZelParser& parser, const std::vector<uint8_t>& data, unsigned seed,
                                  int max_slice, AVCodecContext* ctx) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(1, max_slice);
  std::vector<TFrame> frames;
  auto take = [&](const uint8_t* out, int out_size) {
    if (!out) return;
    frames.push_back({std::vector<uint8_t>(out, out + out_size), ctx->sample_rate, ctx->ch_layout.nb_channels,
                      ctx->frame_size, ctx->bit_rate, ctx->codec_id});
  };
  size_t pos = 0;
  int idle = 0;
  while (pos < data.size()) {
    // The slice is a copy of its own, so a frame pointing into it is read before it goes.
    std::vector<uint8_t> slice(data.begin() + pos, data.begin() + std::min(data.size(), pos + len(rng)));
    size_t used_total = 0;
    while (used_total < slice.size()) {
      const uint8_t* out = nullptr;
      int out_size = 0;
      int used = parser.parse(ctx, &out, &out_size, slice.data() + used_total, int(slice.size() - used_total),
                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
      EXPECT_GE(used, 0);
      EXPECT_LE(used, int(slice.size() - used_total));
      take(out, out_size);
      used_total += used;
      idle = used == 0 && !out ? idle + 1 : 0;
      if (idle > 4) {
        ADD_FAILURE() << "the parser makes no progress";
        return frames;
      }
    }
    pos += slice.size();
  }
  const uint8_t* out = nullptr;
  int out_size = 0;
  parser.parse(ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
  take(out, out_size);
  return frames;
}

struct TStreamCase {
  const char* name;
  const char* ffmpeg_args;  // after the source
  const TZelCodecParser& (*record)();
  AVCodecID codec_id;
};

const TStreamCase kStreams[] = {
    {"mp2", "-ac 2 -c:a mp2 -b:a 192k -f mp2", MpaParserRecord, AV_CODEC_ID_MP2},
    {"mp3", "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3", MpaParserRecord,
     AV_CODEC_ID_MP3},
    {"mp3_mono_22k", "-ac 1 -ar 22050 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3",
     MpaParserRecord, AV_CODEC_ID_MP3},
    {"ac3", "-ac 6 -c:a ac3 -b:a 448k -f ac3", Ac3ParserRecord, AV_CODEC_ID_AC3},
    {"ac3_44k", "-ac 2 -ar 44100 -c:a ac3 -b:a 96k -f ac3", Ac3ParserRecord, AV_CODEC_ID_AC3},
    {"eac3", "-ac 6 -c:a eac3 -b:a 384k -f eac3", Ac3ParserRecord, AV_CODEC_ID_EAC3},
    {"dts", "-ac 6 -c:a dca -strict -2 -b:a 1344k -f dts", DtsParserRecord, AV_CODEC_ID_DTS},
    {"dts_stereo", "-ac 2 -c:a dca -strict -2 -b:a 768k -f dts", DtsParserRecord, AV_CODEC_ID_DTS},
    {"mlp", "-ac 2 -c:a mlp -strict -2 -f mlp", MlpParserRecord, AV_CODEC_ID_MLP},
    {"truehd", "-ac 6 -c:a truehd -strict -2 -f truehd", MlpParserRecord, AV_CODEC_ID_TRUEHD},
};

struct TProbePacket {
  int size;
  double duration;
};

class AudioFrameParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    FDir = new std::filesystem::path(TempDir("media_parsers"));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*FDir);
    delete FDir;
  }

  static std::filesystem::path Make(const TStreamCase& c) {
    const auto path = *FDir / (std::string(c.name) + ".es");
    if (!std::filesystem::exists(path)) {
      EXPECT_TRUE(MakeWithFfmpeg(
          std::string("-f lavfi -i sine=f=440:d=1.5:sample_rate=48000 ") + c.ffmpeg_args, path))
          << c.name;
    }
    return path;
  }

  // ffprobe's packets of a stream; its answers are kept (the streams come out the same each run).
  static std::vector<TProbePacket> ProbePackets(const std::filesystem::path& file) {
    std::vector<TProbePacket> out;
    for (const std::string& line : KeptFfprobe("-show_entries packet=size,duration_time", file.string())) {
      auto f = CsvFields(line);  // duration_time,size
      if (f.size() == 2) out.push_back({std::stoi(f[1]), std::stod(f[0])});
    }
    return out;
  }

  struct TProbeStream {
    std::string sample_rate, channels, bit_rate;
  };
  static TProbeStream ProbeStream(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    const std::string out = KeptFfprobeOutput(
        "-show_entries stream=sample_rate,channels,bit_rate -of default=nw=1", file.string());
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos)
        values[line.substr(0, eq)] = line.substr(eq + 1);
    return {values["sample_rate"], values["channels"], values["bit_rate"]};
  }

  static std::filesystem::path* FDir;
};
std::filesystem::path* AudioFrameParserTest::FDir = nullptr;

// Frames, sizes and header fields as FFmpeg reads the same stream; the frames are the stream's
// own bytes in order, whatever the slicing.
TEST_F(AudioFrameParserTest, FramesAndFieldsEqualFfprobe) {
  for (const TStreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    const auto path = Make(c);
    const auto data = ReadWholeFile(path);
    ASSERT_FALSE(data.empty());
    const auto packets = ProbePackets(path);
    ASSERT_GT(packets.size(), 10u);
    const TProbeStream probed = ProbeStream(path);
    ASSERT_FALSE(probed.sample_rate.empty() || probed.channels.empty() || probed.bit_rate.empty());
    const int rate = std::stoi(probed.sample_rate);
    const int channels = std::stoi(probed.channels);
    const std::string& bit_rate = probed.bit_rate;

    for (unsigned seed : {1u, 2u, 3u}) {
      for (int max_slice : {7, 333, 5000}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " slices up to " << max_slice);
        auto parser = c.record().create();
        auto ctx = NewCodecContext();
        const auto frames = ParseInSlices(*parser, data, seed, max_slice, ctx.get());
        ASSERT_EQ(frames.size(), packets.size());
        size_t offset = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
          const TFrame& f = frames[i];
          ASSERT_EQ(int(f.bytes.size()), packets[i].size) << "frame " << i;
          ASSERT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), data.begin() + offset)) << "frame " << i;
          offset += f.bytes.size();
          EXPECT_EQ(f.codec_id, c.codec_id);
          EXPECT_EQ(f.sample_rate, rate);
          EXPECT_EQ(f.channels, channels);
          // ffprobe gives durations in 90 kHz ticks.
          EXPECT_NEAR(double(f.frame_size) / f.sample_rate, packets[i].duration, 1.2e-5) << "frame " << i;
          if (bit_rate != "N/A") {
            EXPECT_EQ(std::to_string(f.bit_rate), bit_rate);
          }
        }
        EXPECT_EQ(offset, data.size());
      }
    }
  }
}

// A stream made for the ffprobe comparison, with its packets.
struct TReference {
  std::vector<uint8_t> data;
  std::vector<TProbePacket> packets;
};

std::vector<uint8_t> SwapWords(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in);
  for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// The 14-bit form of 16-bit big-endian DTS frames: 14 bits a word, sign-extended into the top
// two bits, frame by frame.
std::vector<uint8_t> To14Bit(const std::vector<uint8_t>& in, const std::vector<TProbePacket>& packets) {
  std::vector<uint8_t> out;
  size_t offset = 0;
  for (const auto& p : packets) {
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < p.size; ++i) {
      acc = acc << 8 | in[offset + i];
      bits += 8;
      while (bits >= 14) {
        uint16_t w = (acc >> (bits - 14)) & 0x3FFF;
        if (w & 0x2000) w |= 0xC000;
        out.push_back(w >> 8);
        out.push_back(w & 0xFF);
        bits -= 14;
      }
    }
    EXPECT_EQ(bits, 0) << "frame sizes of the 14-bit test stream must be multiples of 7";
    offset += p.size;
  }
  return out;
}

TEST_F(AudioFrameParserTest, DtsInItsFourStoredForms) {
  const TStreamCase& c = kStreams[6];
  ASSERT_STREQ(c.name, "dts");
  const auto path = Make(c);
  const auto data = ReadWholeFile(path);
  const auto packets = ProbePackets(path);
  ASSERT_FALSE(packets.empty());
  const auto be14 = To14Bit(data, packets);
  struct TForm {
    const char* name;
    std::vector<uint8_t> bytes;
    int scale_num, scale_den;
  } forms[] = {{"16-bit little-endian", SwapWords(data), 1, 1},
               {"14-bit big-endian", be14, 16, 14},
               {"14-bit little-endian", SwapWords(be14), 16, 14}};
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.name);
    TDtsParser parser;
    auto ctx = NewCodecContext();
    const auto frames = ParseInSlices(parser, form.bytes, 5, 999, ctx.get());
    ASSERT_EQ(frames.size(), packets.size());
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(int(frames[i].bytes.size()), packets[i].size * form.scale_num / form.scale_den);
      EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(), form.bytes.begin() + offset));
      offset += frames[i].bytes.size();
      EXPECT_EQ(frames[i].sample_rate, 48000);
      EXPECT_EQ(frames[i].channels, 6);
      EXPECT_EQ(frames[i].frame_size, 512);
    }
    EXPECT_EQ(offset, form.bytes.size());
  }
}

// Splits a stream into its packets as ffprobe reads them.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& data,
                                        const std::vector<TProbePacket>& packets) {
  std::vector<std::vector<uint8_t>> out;
  size_t offset = 0;
  for (const auto& p : packets) {
    out.emplace_back(data.begin() + offset, data.begin() + offset + p.size);
    offset += p.size;
  }
  return out;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(AudioFrameParserTest, DtsHdExtensionSubstreamsAreConsumedNotHandedOut) {
  const auto path = Make(kStreams[7]);
  const auto frames = Split(ReadWholeFile(path), ProbePackets(path));
  ASSERT_GT(frames.size(), 4u);
  // An extension substream of 40 bytes (short form: header 16 bytes, frame 40 bytes) after each
  // core frame.
  std::vector<uint8_t> ext(40, 0);
  ext[0] = 0x64, ext[1] = 0x58, ext[2] = 0x20, ext[3] = 0x25;
  // user bits (8), index (2), short form (1), header size - 1 (8 bits: 15), frame size - 1 (16: 39)
  TBitWriter bw;
  bw.data = ext.data() + 4;
  bw.size = 8 * 8;
  bw.valid = true;
  bw.WriteBits(0, 8), bw.WriteBits(0, 2), bw.WriteBits(0, 1), bw.WriteBits(15, 8), bw.WriteBits(39, 16);
  std::vector<std::vector<uint8_t>> parts;
  for (const auto& f : frames) {
    parts.push_back(f);
    parts.push_back(ext);
  }
  TDtsParser parser;
  auto ctx = NewCodecContext();
  const auto got = ParseInSlices(parser, Join(parts), 9, 300, ctx.get());
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, frames[i]);
}

TEST_F(AudioFrameParserTest, MpegAudioKeepsTheFirstLayer) {
  const auto mp2 = Make(kStreams[0]);
  const auto mp3 = Make(kStreams[1]);
  const auto mp2_frames = ProbePackets(mp2);
  auto data = ReadWholeFile(mp2);
  const auto tail = ReadWholeFile(mp3);
  data.insert(data.end(), tail.begin(), tail.end());
  TMpaParser parser;
  auto ctx = NewCodecContext();
  const auto got = ParseInSlices(parser, data, 4, 700, ctx.get());
  // Layer III frames after layer II ones are not taken; a layer II look-alike inside their data
  // may be.
  ASSERT_GE(got.size(), mp2_frames.size());
  EXPECT_LT(got.size(), mp2_frames.size() + 5) << "of " << ProbePackets(mp3).size() << " layer III frames";
  for (const auto& f : got) EXPECT_EQ(f.codec_id, AV_CODEC_ID_MP2);
}

TEST_F(AudioFrameParserTest, MpegAudioPassesAc3ThroughUnparsed) {
  const auto mp2 = Make(kStreams[0]);
  const auto ac3 = Make(kStreams[3]);
  const auto mp2_frames = Split(ReadWholeFile(mp2), ProbePackets(mp2));
  // Three MPEG audio frames, AC-3, then MPEG audio again: once AC-3 is seen nothing is parsed.
  std::vector<std::vector<uint8_t>> parts(mp2_frames.begin(), mp2_frames.begin() + 3);
  parts.push_back(ReadWholeFile(ac3));
  parts.insert(parts.end(), mp2_frames.begin(), mp2_frames.end());
  TMpaParser parser;
  auto ctx = NewCodecContext();
  const auto got = ParseInSlices(parser, Join(parts), 4, 500, ctx.get());
  ASSERT_EQ(got.size(), 3u);
}

TEST_F(AudioFrameParserTest, MpegAudioFreeFormat) {
  // A 48 kHz layer II stream at 192 kbit/s has no padding: every frame is 576 bytes. With the
  // bit-rate index set to 0 it is a valid free-format stream of the same frames.
  const auto path = Make(kStreams[0]);
  auto frames = Split(ReadWholeFile(path), ProbePackets(path));
  for (auto& f : frames) {
    ASSERT_EQ(f.size(), 576u);
    f[2] &= 0x0F;
  }
  TMpaParser parser;
  auto ctx = NewCodecContext();
  const auto got = ParseInSlices(parser, Join(frames), 6, 800, ctx.get());
  ASSERT_EQ(got.size(), frames.size()) << "the last frame comes with the call without input";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes, frames[i]);
    EXPECT_EQ(got[i].bit_rate, 576 * 8 * 48000 / 1152);
  }
}

TEST_F(AudioFrameParserTest, Ac3AndEac3LockOnceFiveFramesWereSeen) {
  const auto ac3 = Make(kStreams[3]);
  const auto eac3 = Make(kStreams[5]);
  const auto ac3_frames = Split(ReadWholeFile(ac3), ProbePackets(ac3));
  const auto eac3_frames = Split(ReadWholeFile(eac3), ProbePackets(eac3));
  for (int lead : {5, 6}) {
    SCOPED_TRACE(lead);
    std::vector<std::vector<uint8_t>> parts(ac3_frames.begin(), ac3_frames.begin() + lead);
    parts.insert(parts.end(), eac3_frames.begin(), eac3_frames.begin() + 4);
    TAc3Parser parser;
    auto ctx = NewCodecContext();
    const auto got = ParseInSlices(parser, Join(parts), 8, 900, ctx.get());
    // After five AC-3 frames E-AC-3 still counts; after six it does not.
    EXPECT_EQ(got.size(), size_t(lead == 5 ? 9 : 6));
  }
}

TEST_F(AudioFrameParserTest, TrueHdWithABrokenMajorSyncWaitsForTheNextOne) {
  const auto path = Make(kStreams[9]);
  auto units = Split(ReadWholeFile(path), ProbePackets(path));
  // Major syncs come every few units; find the first two.
  std::vector<size_t> majors;
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].size() > 8 && units[i][4] == 0xF8 && units[i][5] == 0x72 && units[i][7] == 0xBA)
      majors.push_back(i);
  ASSERT_GE(majors.size(), 2u);
  ASSERT_EQ(majors[0], 0u);
  units[0][4 + 12] ^= 0x10;  // inside the checked bytes
  TMlpParser parser;
  auto ctx = NewCodecContext();
  const auto got = ParseInSlices(parser, Join(units), 2, 400, ctx.get());
  ASSERT_EQ(got.size(), units.size() - majors[1]);
  EXPECT_EQ(got[0].bytes, units[majors[1]]);
}

// Cut, zeroed and bit-flipped copies: every frame handed out is a whole frame with a valid
// header and lies within the input; the cut copy gives exactly the frames before the cut.
TEST_F(AudioFrameParserTest, DamagedStreamsGiveWholeFramesOnly) {
  for (const TStreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    const auto path = Make(c);
    const auto data = ReadWholeFile(path);
    const auto frames = Split(data, ProbePackets(path));
    // Cut inside the middle frame.
    size_t cut = 0, whole = frames.size() / 2;
    for (size_t i = 0; i < whole; ++i) cut += frames[i].size();
    std::vector<uint8_t> cut_data(data.begin(), data.begin() + cut + frames[whole].size() / 2);
    {
      auto parser = c.record().create();
      auto ctx = NewCodecContext();
      const auto got = ParseInSlices(*parser, cut_data, 3, 777, ctx.get());
      ASSERT_EQ(got.size(), whole);
      for (size_t i = 0; i < whole; ++i) EXPECT_EQ(got[i].bytes, frames[i]);
    }
    std::mt19937 rng(42);
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<uint8_t> bad = data;
      if (variant == 0) {
        std::fill(bad.begin() + bad.size() / 3, bad.begin() + bad.size() / 2, 0);
      } else {
        for (int k = 0; k < 200 * variant; ++k) bad[rng() % bad.size()] ^= uint8_t(1 << (rng() % 8));
      }
      auto parser = c.record().create();
      auto ctx = NewCodecContext();
      const auto got = ParseInSlices(*parser, bad, 7 + variant, 1500, ctx.get());
      size_t total = 0;
      for (const auto& f : got) {
        total += f.bytes.size();
        EXPECT_GT(f.sample_rate, 0);
        EXPECT_GT(f.frame_size, 0);
      }
      EXPECT_LE(total, bad.size());
    }
  }
}

}  // namespace
}  // namespace zel
