/*
 * Drives the audio filters through TAudioProcessor: format conversion, reordering, frame chopping,
 * compression, matrix mixing and resampling. A processor is made by filter name, given its layouts
 * and parameters, and initialised; Submit_buffer on Audio_In then runs the filter before it
 * returns. Results are read from Audio_Out or taken in its PostData handler, and what a handler
 * leaves there affects what the filter does next. Input that a filter cannot use yet stays in
 * Audio_In, so several tests check the counts on both sides. The converter and the compressor also
 * run with and without vector instructions and must give equal results.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_compressor.h"
#include "audio/audio_processor_base.h"
#include "audio/audio_resampler.h"
#include "audio/audioformat_converter.h"
#include "audio/frame_chopper.h"
#include "audio/interleaved_audio_reorder.h"
#include "audio/matrix_mixer.h"
#include "signal_analysis.h"

namespace zel {
namespace {

class AudioProcessorTest : public ::testing::Test {
 protected:
  // Filters are looked up by name in a registry, so they are registered once before the first
  // test; without that MakeProcessor would get no filter.
  static void SetUpTestSuite() { RegisterAudioProcessorFilters(); }

  // A processor with the named filter and both sides' layouts set.
  static std::unique_ptr<TAudioProcessor> MakeProcessor(const std::string& filter, AUDIO_DATA_FORMAT inFormat,
                                                        uint32_t inMask, AUDIO_DATA_FORMAT outFormat,
                                                        uint32_t outMask, int rate = 48000) {
    // Init is left to the caller, so a test can still change a rate or format or set filter
    // parameters first. Both sides get the same rate here; the resampler test overrides the
    // output's.
    auto p = std::make_unique<TAudioProcessor>();
    p->Setfilter_name(filter);
    p->Audio_In().Setformat(inFormat);
    p->Audio_In().Setmask(inMask);
    p->Audio_In().Fsample_rate = rate;
    p->Audio_Out().Setformat(outFormat);
    p->Audio_Out().Setmask(outMask);
    p->Audio_Out().Fsample_rate = rate;
    return p;
  }

  // Planar float: channel c's n samples one after another.
  static std::vector<float> Planar(const std::vector<std::vector<float>>& channels) {
    std::vector<float> v;
    for (const auto& c : channels) v.insert(v.end(), c.begin(), c.end());
    return v;
  }

  // sample(0) is the oldest sample not yet consumed, so index 0 moves on after SetConsumedSamples.
  static const float* Plane(TAudioIO& io, int channel) {
    return reinterpret_cast<const float*>(io.channel(channel)->sample(0));
  }
};

std::vector<uint8_t> Definitions(const TAudioIO& io) {
  std::vector<uint8_t> d;
  for (int i = 0; i < io.Count(); ++i) d.push_back(io.channel(i)->fdefinition);
  return d;
}

TEST_F(AudioProcessorTest, FactoryFindsEveryFilterByItsClassNameInAnyCase) {
  for (const char* name : {"TAudioformatConverter", "TInterleavedAudioReorder", "TFrameChopper",
                           "TAudioCompressor", "TMatrixMixer", "TAudioResampler"}) {
    std::string lower = name, upper = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& asked : {std::string(name), lower, upper}) {
      auto filter = AudioFilterFactory().GetFilter(asked);
      ASSERT_NE(filter, nullptr) << asked;
      EXPECT_EQ(filter->ClassName(), name);
      EXPECT_TRUE(filter->GetByPass()) << "a new filter bypasses until Init";
    }
  }
  EXPECT_EQ(AudioFilterFactory().GetFilter("TNoSuchFilter"), nullptr);
  EXPECT_FALSE(AudioFilterFactory().have_filter(""));
  // Registering again adds nothing and keeps the first class.
  RegisterAudioProcessorFilters();
  EXPECT_EQ(AudioFilterFactory().GetFilterclass("tmatrixmixer"), &TMatrixMixer::StaticClassInfo());

  TAudioProcessor p;
  p.Setfilter_name("tframechopper");
  EXPECT_EQ(p.Getfilter_name(), "TFrameChopper");
  // An unknown name replaces the filter already set with none, and Init then fails instead of
  // running without one.
  p.Setfilter_name("nothing");
  EXPECT_EQ(p.filter(), nullptr);
  EXPECT_EQ(p.Getfilter_name(), "");
  EXPECT_FALSE(p.Init());
}

TEST_F(AudioProcessorTest, ParametersTextIsWrittenBackUnchanged) {
  struct Case {
    const char* filter;
    std::vector<std::string> lines;
  };
  // The lines stand in the order GetParameters writes them, and whole lists are compared, so order
  // and number format count: 2 is written without a decimal point, and booleans as False and True.
  // Filters without settings give an empty list. For the compressor the count line comes before
  // the knots, which are numbered from 1.
  const Case cases[] = {
      {"TFrameChopper", {"TFrameChopper.frame_size=4000"}},
      {"TMatrixMixer",
       {"TMatrixMixer.side_level=0.7", "TMatrixMixer.back_level=0.5", "TMatrixMixer.center_level=1.25",
        "TMatrixMixer.expand_stereo=False", "TMatrixMixer.lfe_level=0.1", "TMatrixMixer.voice_control=True",
        "TMatrixMixer.gain=2", "TMatrixMixer.normalize_matrix=False"}},
      {"TAudioCompressor",
       {"TAudioCompressor.use_original_gain=False", "TAudioCompressor.gain_decr_ratedB=2.5",
        "TAudioCompressor.original_gaindB=-3", "TAudioCompressor.max_gaindB=30",
        "TAudioCompressor.gain_incr_ratedB=4.75", "TAudioCompressor.window_duration=30000",
        "TAudioCompressor.freeze_belowdB=-50", "TAudioCompressor.TKnotArray.count=3",
        "TAudioCompressor.TKnotArray.1.GaindB=30", "TAudioCompressor.TKnotArray.1.LeveldB=-70",
        "TAudioCompressor.TKnotArray.2.GaindB=6", "TAudioCompressor.TKnotArray.2.LeveldB=-20",
        "TAudioCompressor.TKnotArray.3.GaindB=-12", "TAudioCompressor.TKnotArray.3.LeveldB=-0.5"}},
      {"TAudioformatConverter", {}},
      {"TInterleavedAudioReorder", {}},
      {"TAudioResampler", {}},
  };
  for (const Case& c : cases) {
    auto filter = AudioFilterFactory().GetFilter(c.filter);
    ASSERT_NE(filter, nullptr);
    filter->SetParameters(c.lines);
    EXPECT_EQ(filter->GetParameters(), c.lines) << c.filter;
  }

  // The default chopper's line; text that is no number keeps the value, names match in any case.
  TFrameChopper chopper;
  EXPECT_EQ(chopper.GetParameters(), std::vector<std::string>{"TFrameChopper.frame_size=1536"});
  chopper.SetParameters({"TFrameChopper.frame_size=12x"});
  EXPECT_EQ(chopper.Fframe_size, 1536);
  chopper.SetParameters({"tframechopper.FRAME_SIZE=99999999999"});
  EXPECT_EQ(chopper.Fframe_size, 1536) << "out of the property's range";
  chopper.SetParameters({"tframechopper.FRAME_SIZE=2048"});
  EXPECT_EQ(chopper.Fframe_size, 2048);

  // A compressor without a count line has no knots; a float property keeps bad text's value.
  TAudioCompressor compressor;
  compressor.SetParameters({"TAudioCompressor.max_gaindB=loud"});
  EXPECT_EQ(compressor.Fmax_gaindB, 40.0f);
  EXPECT_EQ(compressor.FKnots->Count(), 0);
}

TEST_F(AudioProcessorTest, ChannelMaskAndReorders) {
  TAudioIO io;
  io.Setmask(0x3F);
  // Bits become channels from the lowest up, so 0x3F gives six channels starting at front left,
  // and mask() rebuilds the same bits.
  EXPECT_EQ(Definitions(io), (std::vector<uint8_t>{CD_FL, CD_FR, CD_FC, CD_LFE, CD_BL, CD_BR}));
  const char* names[] = {"front left",    "front right", "front center",
                         "low frequency", "back left",   "back right"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(io.channel(i)->fname, names[i]);
  EXPECT_EQ(io.mask(), 0x3Fu);
  EXPECT_EQ(io.front_channel_count(), 3);
  EXPECT_EQ(io.back_channel_count(), 2);
  EXPECT_EQ(io.lfe_channel_count(), 1);
  EXPECT_EQ(io.side_channel_count(), 0);

  struct Case {
    std::vector<uint8_t> in;
    void (TAudioIO::*reorder)();
    std::vector<uint8_t> out;
  };
  // A reorder sorts by a fixed rank. The Ogg order puts the side pair before LFE and the back pair
  // after it, so LFE is last in the first case and fourth in the second. Definition 20 has no
  // place in the orders tried with it and goes to the end. DTS places the centre ahead of front
  // left, so that case stays as it is.
  const Case cases[] = {
      {{CD_FL, CD_FR, CD_FC, CD_LFE, CD_SL, CD_SR},
       &TAudioIO::OGG_Reorder,
       {CD_FL, CD_FC, CD_FR, CD_SL, CD_SR, CD_LFE}},
      {{CD_FL, CD_FR, CD_FC, CD_LFE, CD_BL, CD_BR},
       &TAudioIO::OGG_Reorder,
       {CD_FL, CD_FC, CD_FR, CD_LFE, CD_BL, CD_BR}},
      {{CD_FL, CD_FC, CD_FR, CD_SL, CD_SR, CD_LFE},
       &TAudioIO::AC3_Reorder,
       {CD_FL, CD_FR, CD_FC, CD_LFE, CD_SL, CD_SR}},
      {{CD_SR, 20, CD_FL, CD_LFE}, &TAudioIO::MCI_Reorder, {CD_FL, CD_LFE, CD_SR, 20}},
      {{20, CD_BL, CD_FL}, &TAudioIO::AC3_Reorder, {CD_FL, CD_BL, 20}},
      {{CD_FC, CD_FL}, &TAudioIO::DTS_Reorder, {CD_FC, CD_FL}},
  };
  for (const Case& c : cases) {
    TAudioIO set;
    set.Setformat(AD_PCM16LE);
    for (uint8_t d : c.in) set.AddChannel(d);
    // The buffer exists before the reorder, so the channels already have addresses that must
    // change: channel 3 has to end up at byte 6 of the 16-bit block.
    set.Setbuffer_size(4);
    (set.*c.reorder)();
    EXPECT_EQ(Definitions(set), c.out);
    // Rebound to the interleaved block in the new order.
    for (int i = 0; i < set.Count(); ++i)
      EXPECT_EQ(set.channel(i)->sample(0), set.interleaved_audio_data() + 2 * i);
  }
}

TEST_F(AudioProcessorTest, ConsumingKeepsTheRestAndRefusesBadCounts) {
  TAudioIO io;
  io.Setformat(AD_LINEAR32F);
  io.Setmask(0x3);
  io.Setown_buffer(true);
  const std::vector<float> data = Planar({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  io.Submit_buffer(nullptr, data.data(), 5);
  EXPECT_FALSE(io.SetConsumedSamples(0));
  EXPECT_FALSE(io.SetConsumedSamples(6));
  EXPECT_EQ(io.sample_count(), 5);
  EXPECT_TRUE(io.SetConsumedSamples(2));
  EXPECT_EQ(io.sample_count(), 3);
  EXPECT_EQ(std::vector<float>(Plane(io, 0), Plane(io, 0) + 3), (std::vector<float>{3, 4, 5}));
  EXPECT_EQ(std::vector<float>(Plane(io, 1), Plane(io, 1) + 3), (std::vector<float>{8, 9, 10}));
  EXPECT_EQ(io.FillSamples(2), 5);
  EXPECT_EQ(Plane(io, 1)[4], 0.0f);
}

TEST_F(AudioProcessorTest, ConverterEdgeValuesAndRefusedPairs) {
  uint8_t b[8];
  // 1.0 scales to 32768, which 16 bits cannot hold, so it clamps to 32767, while -1.0 fits
  // exactly.
  EncodePcmSample(AD_PCM16LE, 1.0f, b);
  EXPECT_EQ(int16_t(b[0] | b[1] << 8), 32767);
  EncodePcmSample(AD_PCM16LE, -1.0f, b);
  EXPECT_EQ(int16_t(b[0] | b[1] << 8), -32768);
  const uint8_t half = 0x80;
  EXPECT_EQ(DecodePcmSample(AD_PCM8U, &half), 0.0f);
  // 24-bit: little-endian least significant byte first, big-endian most significant first.
  EncodePcmSample(AD_PCM24LE, 0.25f, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{0x00, 0x00, 0x20}));
  EncodePcmSample(AD_PCM24BE, 0.25f, b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{0x20, 0x00, 0x00}));

  // A refused pair makes Init fail and leaves the bypass on. The same processor can then be given
  // another format and initialised again.
  auto p = MakeProcessor("TAudioformatConverter", AD_LINEAR32F, 0x3, AD_LINEAR16, 0x3);
  EXPECT_FALSE(p->Init());
  EXPECT_TRUE(p->filter()->GetByPass());
  p->Audio_Out().Setformat(AD_PCM24BE);
  EXPECT_TRUE(p->Init());
  EXPECT_FALSE(p->filter()->GetByPass());
}

struct TPcmCase {
  AUDIO_DATA_FORMAT format;
  const char* ffmpeg;  // the muxer and encoder name after "pcm_"
  bool isFloat;
};

const TPcmCase kPcmCases[] = {
    {AD_PCM8S, "s8", false},      {AD_PCM8U, "u8", false},      {AD_PCM16LE, "s16le", false},
    {AD_PCM16BE, "s16be", false}, {AD_PCM24LE, "s24le", false}, {AD_PCM24BE, "s24be", false},
    {AD_PCM32LE, "s32le", false}, {AD_PCM32BE, "s32be", false}, {AD_PCM32F, "f32le", true},
    {AD_PCM64F, "f64le", true},
};

// The integer a PCM sample holds (floats scaled to the 24-bit grid for comparison).
int64_t PcmValue(AUDIO_DATA_FORMAT f, const uint8_t* s) {
  switch (f) {
    case AD_PCM8S:
      return static_cast<int8_t>(s[0]);
    case AD_PCM8U:
      return s[0];
    case AD_PCM16LE:
      return static_cast<int16_t>(s[0] | s[1] << 8);
    case AD_PCM16BE:
      return static_cast<int16_t>(s[1] | s[0] << 8);
    case AD_PCM24LE:
      // The three bytes go into the top of the word and the shift by 8 brings the sign down: 00 00
      // 80 becomes 0x80000000 and then -8388608.
      return static_cast<int32_t>(static_cast<uint32_t>(s[0] << 8 | s[1] << 16 | s[2] << 24)) >> 8;
    case AD_PCM24BE:
      return static_cast<int32_t>(static_cast<uint32_t>(s[2] << 8 | s[1] << 16 | s[0] << 24)) >> 8;
    case AD_PCM32LE:
      return static_cast<int32_t>(uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 |
                                  uint32_t{s[3]} << 24);
    case AD_PCM32BE:
      return static_cast<int32_t>(uint32_t{s[3]} | uint32_t{s[2]} << 8 | uint32_t{s[1]} << 16 |
                                  uint32_t{s[0]} << 24);
    default:
      // 8388608 is 2^23, so a difference of 1 between float samples means one 24-bit step.
      return std::llround(DecodePcmSample(f, s) * 8388608.0);
  }
}

TEST_F(AudioProcessorTest, FloatSineThroughEveryPcmFormatEqualsFfmpegsEncoders) {
  const int n = 4800;
  // The second sine peaks at 1.2, so it passes full scale and the integer formats have to clip it
  // the way ffmpeg does.
  std::vector<std::vector<float>> channels = {test::Sine(997, 48000, n, 0.9), test::Sine(440, 48000, n, 1.2)};
  channels[1][7] = -1.0f;  // full scale and beyond, both ends
  channels[1][8] = 1.0f;
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("zel_audio_pcm_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Raw input for ffmpeg alternates left and right samples, while the converter under test is
    // given the two planes one after the other.
    std::vector<float> interleaved;
    for (int k = 0; k < n; ++k) interleaved.insert(interleaved.end(), {channels[0][k], channels[1][k]});
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before ffmpeg opens it.
    std::ofstream(dir / "in.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()),
               static_cast<std::streamsize>(interleaved.size() * 4));
  }
  for (const TPcmCase& c : kPcmCases) {
    SCOPED_TRACE(c.ffmpeg);
    const auto outPath = dir / (std::string(c.ffmpeg) + ".raw");
    // The same name picks the encoder and the raw muxer, so the output has no header and can be
    // compared from its first byte.
    const std::string cmd = "ffmpeg -v error -y -f f32le -ar 48000 -ac 2 -i '" + (dir / "in.f32").string() +
                            "' -c:a pcm_" + c.ffmpeg + " -f " + c.ffmpeg + " '" + outPath.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(outPath, std::ios::binary);
    // The extra parentheses around the first argument keep this a variable; without them it would
    // declare a function.
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    std::vector<uint8_t> ours[2];
    for (TSseSupport sse : {TSseSupport{0}, CpuInfo().SseSupport}) {
      auto p = MakeProcessor("TAudioformatConverter", AD_LINEAR32F, 0x3, c.format, 0x3);
      static_cast<TAudioformatConverter*>(p->filter())->SetInstructionSets(sse);
      ASSERT_TRUE(p->Init());
      const std::vector<float> planar = Planar(channels);
      p->Audio_In().Setown_buffer(true);
      p->Audio_In().Submit_buffer(nullptr, planar.data(), n);
      TAudioIO& out = p->Audio_Out();
      ASSERT_EQ(out.sample_count(), n);
      ours[sse == 0 ? 0 : 1].assign(out.interleaved_audio_data(),
                                    out.interleaved_audio_data() + out.sample_bytesize());
    }
    EXPECT_EQ(ours[0], ours[1]) << "the vector forms give the plain form's bytes";
    ASSERT_EQ(ours[0].size(), theirs.size());
    const int ss = FormatSampleSize(c.format);
    int64_t worst = 0;
    // Samples are compared as numbers, not bytes: 0x00FF and 0x0100 differ in both bytes but are
    // one step apart.
    for (size_t i = 0; i < theirs.size(); i += static_cast<size_t>(ss))
      worst = std::max<int64_t>(worst,
                                std::llabs(PcmValue(c.format, &ours[0][i]) - PcmValue(c.format, &theirs[i])));
    EXPECT_LE(worst, 1) << "one rounding step";

    // And back to float: within one step of the format.
    auto back = MakeProcessor("TAudioformatConverter", c.format, 0x3, AD_LINEAR32F, 0x3);
    ASSERT_TRUE(back->Init());
    back->Audio_In().Setown_buffer(true);
    back->Audio_In().Submit_buffer(nullptr, ours[0].data(), n);
    TAudioIO& flt = back->Audio_Out();
    ASSERT_EQ(flt.sample_count(), n);
    // The 8-bit test relies on the enum order: AD_PCM8S must not lie above AD_PCM8U, and the wider
    // integer formats must. The other steps follow from the sample size: 2 bytes give 1 / 2^15, 3
    // give 1 / 2^23 and 4 give 1 / 2^31.
    const double step = c.isFloat ? 1e-7
                                  : (c.format <= AD_PCM8U ? 1.0 / 128
                                     : ss == 2            ? 1.0 / 32768
                                     : ss == 3            ? 1.0 / 8388608
                                                          : 1.0 / 2147483648.0);
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < n; ++k) {
        const float x = channels[static_cast<size_t>(ch)][static_cast<size_t>(k)];
        // Integer formats clip, so a source sample of 1.2 comes back as 1.0; the float formats
        // carry it through unclipped.
        const float expected = c.isFloat ? x : std::clamp(x, -1.0f, 1.0f);
        // The added 1e-7 covers float rounding, which near 1.0 is about 6e-8 and far coarser than
        // a 32-bit step.
        ASSERT_NEAR(Plane(flt, ch)[k], expected, step + 1e-7) << "channel " << ch << " sample " << k;
      }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(AudioProcessorTest, ReorderWritesTheOutputsChannelOrder) {
  auto p = MakeProcessor("TInterleavedAudioReorder", AD_PCM16LE, 0x60F, AD_PCM16LE, 0x3);
  ASSERT_TRUE(p->Init());
  // Follows Init because the output has taken over the input's six channels by then, in place of
  // the 0x3 it was made with; reordering sooner would touch the two-channel layout.
  p->Audio_Out().OGG_Reorder();
  // FL FR FC LFE SL SR, each sample the channel's definition times 100 plus the frame.
  std::vector<int16_t> frames;
  const uint8_t defs[] = {CD_FL, CD_FR, CD_FC, CD_LFE, CD_SL, CD_SR};
  for (int k = 0; k < 3; ++k)
    for (uint8_t d : defs) frames.push_back(static_cast<int16_t>(d * 100 + k));
  p->Audio_In().Submit_buffer(nullptr, frames.data(), 3);
  TAudioIO& out = p->Audio_Out();
  ASSERT_EQ(out.sample_count(), 3);
  const auto* o = reinterpret_cast<const int16_t*>(out.interleaved_audio_data());
  const uint8_t order[] = {CD_FL, CD_FC, CD_FR, CD_SL, CD_SR, CD_LFE};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(o[k * 6 + c], order[c] * 100 + k);
  EXPECT_EQ(p->Audio_In().sample_count(), 0);
  EXPECT_FALSE(MakeProcessor("TInterleavedAudioReorder", AD_LINEAR32F, 0x3, AD_PCM16LE, 0x3)->Init());
}

TEST_F(AudioProcessorTest, ChopperCutsFramesAndFlushPads) {
  auto p = MakeProcessor("TFrameChopper", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x3);
  ASSERT_TRUE(p->Init());
  std::vector<std::vector<float>> posted;  // first channel of each frame
  TAudioIO& out = p->Audio_Out();
  // Emptying the output in the handler is what lets the chopper go on to the next frame in the
  // same call; the next test shows what happens otherwise.
  out.PostData = [&](TPersistent*, TAudioIO& data) {
    posted.emplace_back(Plane(data, 0), Plane(data, 0) + data.sample_count());
    data.SetConsumedSamples(data.sample_count());
  };
  std::vector<float> ramp(4000);
  for (int i = 0; i < 4000; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  const std::vector<float> in = Planar({ramp, ramp});
  p->Audio_In().Submit_buffer(nullptr, in.data(), 4000);
  // 4000 = 2 * 1536 + 928: two frames are posted, the second starting at ramp value 1537, and the
  // 928 left over wait in the output.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].front(), 1537.0f);
  EXPECT_EQ(out.sample_count(), 928);
  EXPECT_EQ(Plane(out, 1)[927], 4000.0f);
  p->filter()->Flush(p.get());
  ASSERT_EQ(posted.size(), 3u);
  ASSERT_EQ(posted[2].size(), 1536u);
  EXPECT_EQ(posted[2][927], 4000.0f);
  // Flush fills the frame up with 1536 - 928 = 608 zeros. The ramp starts at 1, so a zero can only
  // be padding.
  EXPECT_EQ(std::count(posted[2].begin() + 928, posted[2].end(), 0.0f), 608);
}

TEST_F(AudioProcessorTest, ChopperWhoseHandlerKeepsTheFrameKeepsItsInput) {
  auto p = MakeProcessor("TFrameChopper", AD_LINEAR32F, 0x1, AD_LINEAR32F, 0x1);
  p->filter()->SetParameters({"TFrameChopper.frame_size=100"});
  ASSERT_TRUE(p->Init());
  int posts = 0;
  p->Audio_Out().PostData = [&](TPersistent*, TAudioIO&) { ++posts; };  // leaves the frame
  p->Audio_In().Setown_buffer(true);
  std::vector<float> in(250);
  for (int i = 0; i < 250; ++i) in[static_cast<size_t>(i)] = static_cast<float>(i);
  p->Audio_In().Submit_buffer(nullptr, in.data(), 250);
  // The first 100 samples sit unclaimed in the output, so cutting stops after one post and 150
  // samples stay in the input, starting at value 100.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(p->Audio_In().sample_count(), 150);
  EXPECT_EQ(Plane(p->Audio_In(), 0)[0], 100.0f);
  // The handler now takes frames: the kept input is cut on the next call.
  p->Audio_Out().SetConsumedSamples(100);
  p->Audio_Out().PostData = [&](TPersistent*, TAudioIO& d) {
    ++posts;
    d.SetConsumedSamples(d.sample_count());
  };
  // No new data is submitted; the call cuts the 150 kept samples into one posted frame and a
  // remainder of 50.
  p->filter()->Filter(p.get());
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(p->Audio_In().sample_count(), 0);
  EXPECT_EQ(p->Audio_Out().sample_count(), 50);
  EXPECT_EQ(Plane(p->Audio_Out(), 0)[49], 249.0f);
}

TEST_F(AudioProcessorTest, CompressorWindowsAndGainMovement) {
  struct Case {
    int rate;
    int window;
    int64_t duration;
  };
  // The window is 20 ms: 960 samples at 48000 Hz. At 44100 Hz that would be 882, but 884, the next
  // multiple of 4, is used, and the duration in microseconds is set to match: 884 / 44100 s is
  // 20045.
  for (const Case& c : {Case{48000, 960, 20000}, Case{44100, 884, 20045}}) {
    auto p = MakeProcessor("TAudioCompressor", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x3, c.rate);
    ASSERT_TRUE(p->Init());
    auto* comp = static_cast<TAudioCompressor*>(p->filter());
    EXPECT_EQ(comp->window_samples(), c.window);
    EXPECT_EQ(comp->Fwindow_duration, c.duration);
    // Less than a window: nothing until Flush.
    int out = 0;
    p->Audio_Out().PostData = [&](TPersistent*, TAudioIO& d) {
      out += d.sample_count();
      d.Setsample_count(0);
    };
    std::vector<float> few(2 * 100, 0.1f);
    p->Audio_In().Submit_buffer(nullptr, few.data(), 100);
    EXPECT_EQ(out, 0);
    comp->Flush(p.get());
    EXPECT_EQ(out, c.window);
  }

  // A steady -30 dB (RMS) sine: target 40 + (-10 - 40) * 30 / 60 = 15 dB, reached at 4 dB/s.
  std::vector<float> results[2];
  for (int form = 0; form < 2; ++form) {
    auto p = MakeProcessor("TAudioCompressor", AD_LINEAR32F, 0x1, AD_LINEAR32F, 0x1);
    auto* comp = static_cast<TAudioCompressor*>(p->filter());
    comp->SetInstructionSets(form == 0 ? TSseSupport{0} : CpuInfo().SseSupport);
    ASSERT_TRUE(p->Init());
    std::vector<float> gains;
    p->Audio_Out().PostData = [&](TPersistent*, TAudioIO& d) {
      // Read inside the handler, which runs once per window, so gains[0] already includes the
      // first window's rise.
      gains.push_back(comp->current_gain());
      results[form].insert(results[form].end(), Plane(d, 0), Plane(d, 0) + d.sample_count());
      d.Setsample_count(0);
    };
    // An RMS of -30 dB needs a peak higher by the square root of 2. 960 samples hold exactly 20
    // cycles, so repeated blocks join without a jump and each window measures the same level.
    const auto sine = test::Sine(1000, 48000, 960, std::pow(10.0, -30.0 / 20) * std::sqrt(2.0));
    for (int w = 0; w < 250; ++w) p->Audio_In().Submit_buffer(nullptr, sine.data(), 960);  // 5 s
    ASSERT_EQ(gains.size(), 250u);
    // A window of 20 ms at 4 dB/s adds 0.08 dB, so 50 windows reach 4 dB and 181 reach 14.48. The
    // target of 15 is met after 188 windows, and the gain then has to hold there until the 250th.
    EXPECT_NEAR(gains[0], 0.08f, 1e-4) << "one window's rise";
    EXPECT_NEAR(gains[49], 4.0f, 1e-3) << "after one second";
    EXPECT_LT(gains[180], 15.0f);
    EXPECT_NEAR(gains[249], 15.0f, 0.01f);
  }
  EXPECT_EQ(results[0], results[1]) << "vector and plain forms agree";
}

// Layouts by channel mask: mono (front centre), stereo, 5.1 with side or back pair, 7.1.
struct TLayout {
  const char* name;
  uint32_t mask;
};
const TLayout kLayouts[] = {
    {"mono", 0x4}, {"stereo", 0x3}, {"5.1 side", 0x60F}, {"5.1 back", 0x3F}, {"7.1", 0x63F}};

TEST_F(AudioProcessorTest, MatrixMixerRoutesEveryInputChannel) {
  for (const TLayout& from : kLayouts) {
    for (const TLayout& to : kLayouts) {
      if (from.mask == to.mask || std::popcount(to.mask) == 8) continue;
      SCOPED_TRACE(std::string(from.name) + " to " + to.name);
      auto p = MakeProcessor("TMatrixMixer", AD_LINEAR32F, from.mask, AD_LINEAR32F, to.mask);
      ASSERT_TRUE(p->Init());
      auto* mixer = static_cast<TMatrixMixer*>(p->filter());
      TAudioIO& in = p->Audio_In();
      TAudioIO& out = p->Audio_Out();
      // Normalised: no output column sums above 1.
      for (int c = 0; c < CHANNEL_DEFINITION_COUNT; ++c) {
        float sum = 0;
        for (int r = 0; r < CHANNEL_DEFINITION_COUNT; ++r) sum += std::fabs(mixer->routing()[r][c]);
        EXPECT_LE(sum, 1.0f + 1e-6f);
      }
      // Each input channel alone reaches the outputs at its coefficients.
      for (int i = 0; i < in.Count(); ++i) {
        std::vector<std::vector<float>> planes(static_cast<size_t>(in.Count()), std::vector<float>(4, 0.0f));
        // The values 1 and -1 read the coefficient straight off the output and show that the sign
        // carries through the mix.
        planes[static_cast<size_t>(i)] = {1.0f, 0.5f, -1.0f, 0.0f};
        const std::vector<float> data = Planar(planes);
        in.Setown_buffer(true);
        in.Submit_buffer(nullptr, data.data(), 4);
        ASSERT_EQ(out.sample_count(), 4);
        float reached = 0;
        for (int j = 0; j < out.Count(); ++j) {
          EXPECT_FLOAT_EQ(Plane(out, j)[0], mixer->coefficient(i, j));
          EXPECT_FLOAT_EQ(Plane(out, j)[2], -mixer->coefficient(i, j));
          reached += std::fabs(Plane(out, j)[0]);
        }
        EXPECT_GT(reached, 0.05f) << "input channel " << in.channel(i)->fname << " is lost";
        // Nothing takes the output here, so it is emptied by hand; the count of 4 expected for the
        // next channel depends on it.
        out.Setsample_count(0);
      }
    }
  }
}

TEST_F(AudioProcessorTest, MatrixMixerRuleLevels) {
  struct Case {
    uint32_t in, out;
    uint8_t from, to;
    float level;  // R before scaling, with every level and gain 1 and no normalising
  };
  // These are -3 dB and -6 dB as factors: 10^(-3/20) and 10^(-6/20). 0.70795 is close to 1 /
  // sqrt(2), 0.70711, but EXPECT_FLOAT_EQ tells them apart, so the table must not swap one for the
  // other.
  const float m3 = 0.7079457843841379f, m6 = 0.5011872336272722f;
  const Case cases[] = {
      {0x3, 0x4, CD_FL, CD_FC, m3},   // stereo to mono: the voice rule
      {0x3F, 0x3, CD_BL, CD_FL, m3},  // back channels reach a stereo output
      {0x3F, 0x3, CD_BR, CD_FR, m3},
      {0x3F, 0x4, CD_BL, CD_FC, m6},     // and a mono one
      {0x63F, 0x60F, CD_BL, CD_SL, m3},  // 7.1 to 5.1 side: back into side
      {0x60F, 0x3, CD_FC, CD_FL, m3},    // centre into both fronts
      {0x60F, 0x3, CD_SL, CD_FL, 1.0f},
      {0x3F, 0x3, CD_LFE, CD_FL, 1.0f / std::sqrt(2.0f)},
      {0x3, 0x3F, CD_FL, CD_LFE, 1.0f / (2.0f * std::sqrt(2.0f))},
      {0x3, 0x3F, CD_FL, CD_BL, 0.66f},  // expand stereo into the back pair
      {0x20F, 0x3, CD_SL, CD_FL, m3},    // a lone surround from itself, not the centre
      {0x20F, 0x3, CD_FC, CD_FL, m3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out) + ": " + std::to_string(c.from) +
                 " to " + std::to_string(c.to));
    auto p = MakeProcessor("TMatrixMixer", AD_LINEAR32F, c.in, AD_LINEAR32F, c.out);
    // Has to come before Init, which builds the matrix; with normalising on, the levels could be
    // scaled down and miss the bare rules.
    p->filter()->SetParameters({"TMatrixMixer.normalize_matrix=False"});
    ASSERT_TRUE(p->Init());
    EXPECT_FLOAT_EQ(static_cast<TMatrixMixer*>(p->filter())->routing()[c.from][c.to], c.level);
  }
}

TEST_F(AudioProcessorTest, MatrixMixerBypassesEqualCountsAndRefusesNine) {
  auto p = MakeProcessor("TMatrixMixer", AD_LINEAR32F, 0x3F, AD_LINEAR32F, 0x3F);
  ASSERT_TRUE(p->Init());
  EXPECT_TRUE(p->filter()->GetByPass());
  std::vector<float> data(6 * 8);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
  int posts = 0;
  p->Audio_Out().PostData = [&](TPersistent*, TAudioIO&) { ++posts; };
  p->Audio_In().Submit_buffer(nullptr, data.data(), 8);
  // The handler does not take the block, so it is still there to read. In planar order, sample 7
  // of channel 5 is 5 * 8 + 7 = 47.
  ASSERT_EQ(p->Audio_Out().sample_count(), 8);
  EXPECT_EQ(Plane(p->Audio_Out(), 0)[3], 3.0f);
  EXPECT_EQ(Plane(p->Audio_Out(), 5)[7], 47.0f);
  EXPECT_EQ(posts, 1);
  // Six channels into six others are mixed: the back pair reaches the side outputs.
  auto sides = MakeProcessor("TMatrixMixer", AD_LINEAR32F, 0x3F, AD_LINEAR32F, 0x60F);
  ASSERT_TRUE(sides->Init());
  EXPECT_FALSE(sides->filter()->GetByPass());
  sides->Audio_In().Submit_buffer(nullptr, data.data(), 8);
  ASSERT_EQ(sides->Audio_Out().sample_count(), 8);
  EXPECT_GT(Plane(sides->Audio_Out(), 4)[7], 0.0f) << "side left from back left";
  // An empty block posts nothing.
  auto q = MakeProcessor("TMatrixMixer", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x4);
  ASSERT_TRUE(q->Init());
  int qposts = 0;
  q->Audio_Out().PostData = [&](TPersistent*, TAudioIO&) { ++qposts; };
  q->filter()->Filter(q.get());
  EXPECT_EQ(q->Audio_Out().sample_count(), 0);
  EXPECT_EQ(qposts, 0);

  EXPECT_FALSE(MakeProcessor("TMatrixMixer", AD_LINEAR32F, 0x1FF, AD_LINEAR32F, 0x3)->Init());
  EXPECT_FALSE(MakeProcessor("TMatrixMixer", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x1FF)->Init());
  EXPECT_FALSE(MakeProcessor("TMatrixMixer", AD_PCM16LE, 0x3, AD_LINEAR32F, 0x4)->Init());
}

TEST_F(AudioProcessorTest, ResamplerConvertsRatesAndBypassesEqualOnes) {
  auto p = MakeProcessor("TAudioResampler", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x3);
  p->Audio_Out().Fsample_rate = 44100;
  ASSERT_TRUE(p->Init());
  EXPECT_FALSE(p->filter()->GetByPass());
  const auto sine = test::Sine(1000, 48000, 4800, 0.5);
  const std::vector<float> data = Planar({sine, sine});
  p->Audio_In().Submit_buffer(nullptr, data.data(), 4800);
  TAudioIO& out = p->Audio_Out();
  // 4800 * 44100 / 48000 is 4410. Fewer may come out because the resampler holds back input whose
  // following samples have not arrived yet.
  EXPECT_GT(out.sample_count(), 4300);
  EXPECT_LE(out.sample_count(), 4410) << "room";
  EXPECT_GT(p->Audio_In().sample_count(), 0) << "the filter keeps what it still needs";
  EXPECT_LT(p->Audio_In().sample_count(), 64);
  // Both channels from the same position, and a clean 1 kHz at 44.1 kHz.
  for (int k = 0; k < out.sample_count(); ++k) ASSERT_EQ(Plane(out, 0)[k], Plane(out, 1)[k]);
  // Skips the first 200 samples, where the start of the signal disturbs the filter; 200 + 4000
  // stays within the 4300 checked above.
  const auto fit = test::FitSine(Plane(out, 0) + 200, 4000, 1000.0, 44100);
  EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
  EXPECT_LT(fit.thd_n_db(), -80);
  out.PostData = [&](TPersistent*, TAudioIO&) {};
  // Flush has to use up the input that was held back, so none of it is left waiting.
  p->filter()->Flush(p.get());
  EXPECT_EQ(p->Audio_In().sample_count(), 0);

  auto same = MakeProcessor("TAudioResampler", AD_LINEAR32F, 0x3, AD_LINEAR32F, 0x3);
  ASSERT_TRUE(same->Init());
  EXPECT_TRUE(same->filter()->GetByPass());
  same->Audio_In().Submit_buffer(nullptr, data.data(), 4800);
  ASSERT_EQ(same->Audio_Out().sample_count(), 4800);
  // An exact comparison: with equal rates the samples are passed on, not filtered.
  EXPECT_EQ(Plane(same->Audio_Out(), 1)[4799], sine[4799]);
}

}  // namespace
}  // namespace zel
