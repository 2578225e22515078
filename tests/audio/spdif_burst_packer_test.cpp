/*
 * Checks TSpdifBurstPacker against ffmpeg: encoded AC-3, E-AC-3 and DTS streams go through the
 * packer, and the bursts are compared with those of ffmpeg's spdif muxer. Make runs the two ffmpeg
 * commands through the shell and loads both files from a temporary folder that the suite shares
 * and deletes at the end. The skip tests then edit header bits in such a stream and expect exactly
 * one burst to be absent. The noise test needs no ffmpeg; it relies on the buffer check inside
 * PackInPieces, which runs after every push.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/spdif_burst_packer.h"

namespace zel {
namespace {

// A file that cannot be opened yields an empty vector, not an error, so callers have to check for
// emptiness.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Streams made by ffmpeg's encoders and their bursts made by ffmpeg's spdif muxer, once.
class SpdifBurstPackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs that overlap in time out of each other's folder.
    Dir() = std::filesystem::temp_directory_path() / ("zel_spdif_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir());
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir()); }
  // The function-local static is built on first use and holds the one path that set-up, Make and
  // tear-down share.
  static std::filesystem::path& Dir() {
    static std::filesystem::path dir;
    return dir;
  }

  // The encoded stream and ffmpeg's bursts of it.
  static void Make(const std::string& name, const std::string& encode, const std::string& muxer,
                   std::vector<uint8_t>& stream, std::vector<uint8_t>& bursts) {
    // Both file names come from name, and -y overwrites, so each call needs a name of its own
    // within the suite.
    const auto es = Dir() / (name + "." + muxer);
    const auto sp = Dir() / (name + ".spdif");
    // Half a second of a 440 Hz tone at 48 kHz, made stereo by -ac 2; the quotes keep the shell
    // from splitting the filter text and the path.
    const std::string cmd1 = "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.5:r=48000' -ac 2 " + encode +
                             " -f " + muxer + " '" + es.string() + "'";
    // With -c copy the muxer wraps the very frames of the first file; encoding again would give
    // bursts that cannot be compared with the stream.
    const std::string cmd2 =
        "ffmpeg -v error -y -i '" + es.string() + "' -c copy -f spdif '" + sp.string() + "'";
    ASSERT_EQ(std::system(cmd1.c_str()), 0) << cmd1;
    ASSERT_EQ(std::system(cmd2.c_str()), 0) << cmd2;
    stream = ReadAll(es);
    bursts = ReadAll(sp);
    ASSERT_FALSE(stream.empty());
  }

  // Pushes the stream in random pieces (1 byte up to 5000).
  static std::vector<uint8_t> PackInPieces(TSpdifBurstPacker& packer, const std::vector<uint8_t>& stream,
                                           unsigned seed) {
    // The seed fixes the cut points, so a failing run can be repeated with the same standard
    // library.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at < stream.size()) {
      // At least one byte goes in per round, so the loop ends; the last piece is shortened to what
      // is left.
      const size_t n =
          std::min<size_t>(stream.size() - at, std::uniform_int_distribution<size_t>(1, 5000)(rng));
      packer.Push(stream.data() + at, n, out);
      EXPECT_LE(packer.buffered(), TSpdifBurstPacker::kMaxBuffered);
      at += n;
    }
    return out;
  }
};

// Two seeds cut the same stream at different places, so the output must not depend on how the
// input was divided.
TEST_F(SpdifBurstPackerTest, BurstsEqualFfmpegsSpdifMuxerByteForByte) {
  struct Case {
    const char* name;
    const char* encode;
    const char* muxer;
    TSpdifBurstPacker::TStreamKind kind;
    size_t period;  // bytes per burst
    int32_t rate;   // device rate
    uint16_t type;  // Pc's low byte
  };
  // At four bytes per stereo 16-bit sample, 6144 bytes are 1536 samples, or 32 ms at 48000 Hz. The
  // E-AC-3 burst is four times as large at four times the rate, so it also lasts 32 ms. Both
  // formats use skAc3, so the packer has to tell them apart by their headers.
  const Case cases[] = {
      {"ac3_448", "-c:a ac3 -b:a 448k", "ac3", TSpdifBurstPacker::skAc3, 6144, 48000, 1},
      {"ac3_640", "-c:a ac3 -b:a 640k", "ac3", TSpdifBurstPacker::skAc3, 6144, 48000, 1},
      {"eac3", "-c:a eac3 -b:a 192k", "eac3", TSpdifBurstPacker::skAc3, 24576, 192000, 21},
      {"dts", "-c:a dca -strict -2", "dts", TSpdifBurstPacker::skDts, 2048, 48000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream, theirs;
    Make(c.name, c.encode, c.muxer, stream, theirs);
    // A failed assertion inside Make returns from Make alone, so this check is what stops the test
    // when no bursts came back.
    ASSERT_FALSE(theirs.empty());
    for (unsigned seed : {1u, 2u}) {
      TSpdifBurstPacker packer(c.kind);
      const std::vector<uint8_t> ours = PackInPieces(packer, stream, seed);
      // Equal sizes must be certain first, because std::mismatch below is given no end for the
      // second range.
      ASSERT_EQ(ours.size(), theirs.size());
      EXPECT_TRUE(ours == theirs) << "first difference at byte "
                                  << std::mismatch(ours.begin(), ours.end(), theirs.begin()).first -
                                         ours.begin();
      EXPECT_EQ(packer.device_rate(), c.rate);
      EXPECT_EQ(packer.frames_skipped(), 0);
      EXPECT_EQ(ours.size() % c.period, 0u);
      // Pa and Pb take bytes 0 to 3, and words are stored low byte first, so Pc's low byte is at
      // 4.
      EXPECT_EQ(ours[4], c.type);
    }
  }
}

// At 640 kbit/s a 32 ms frame has 640000 * 0.032 / 8 = 2560 bytes, and its last word must still
// reach the burst.
TEST_F(SpdifBurstPackerTest, Ac3FrameOf640kbitIsNotCut) {
  std::vector<uint8_t> stream, theirs;
  Make("ac3_640_cut", "-c:a ac3 -b:a 640k", "ac3", stream, theirs);
  TSpdifBurstPacker packer(TSpdifBurstPacker::skAc3);
  std::vector<uint8_t> out;
  packer.Push(stream.data(), stream.size(), out);
  ASSERT_GE(out.size(), 6144u);
  // Pd: 2560 bytes in bits; the frame's last word, swapped, right before the zeros.
  EXPECT_EQ(out[6] | out[7] << 8, 2560 * 8);
  // Eight header bytes come first, so frame byte k belongs to out[8 + k], with the two bytes of
  // each pair exchanged.
  EXPECT_EQ(out[8 + 2558], stream[2559]);
  EXPECT_EQ(out[8 + 2559], stream[2558]);
}

TEST_F(SpdifBurstPackerTest, FramesNotCarriedAreSkippedAndTheStreamGoesOn) {
  std::vector<uint8_t> stream, theirs;
  Make("eac3_dep", "-c:a eac3 -b:a 192k", "eac3", stream, theirs);
  // The 11-bit size field counts 16-bit words minus one: a field of 383 gives 383 * 2 + 2 = 768
  // bytes.
  const size_t frame = (((stream[2] & 7) << 8) | stream[3]) * 2 + 2;
  // Equal frame lengths make frame the offset of the second header, and make the division below
  // the exact frame count.
  ASSERT_EQ(stream.size() % frame, 0u);
  // The second frame becomes a dependent substream: it is skipped, the rest still packed.
  std::vector<uint8_t> edited = stream;
  // The stream type is in the top two bits, where 01 means dependent. The mask keeps the low six
  // bits, which include the high part of the frame size, so the frame can still be stepped over.
  edited[frame + 2] = static_cast<uint8_t>((edited[frame + 2] & 0x3F) | 0x40);
  TSpdifBurstPacker packer(TSpdifBurstPacker::skAc3);
  std::vector<uint8_t> out;
  packer.Push(edited.data(), edited.size(), out);
  EXPECT_EQ(packer.frames_skipped(), 1);
  EXPECT_EQ(packer.frames_sent(), static_cast<int>(stream.size() / frame) - 1);
  EXPECT_LT(packer.buffered(), frame) << "nothing stalls behind the skipped frame";

  // AC-3 with a bit-stream identifier above 16 is dropped at its sync word.
  std::vector<uint8_t> ac3, ac3bursts;
  Make("ac3_bsid", "-c:a ac3 -b:a 448k", "ac3", ac3, ac3bursts);
  // The identifier is in the upper five bits; the lower three are kept. Only the first frame is
  // changed.
  ac3[5] = static_cast<uint8_t>((ac3[5] & 0x07) | (20 << 3));
  TSpdifBurstPacker p2(TSpdifBurstPacker::skAc3);
  // Push appends to out, so the bursts of the first packer have to go first.
  out.clear();
  p2.Push(ac3.data(), ac3.size(), out);
  EXPECT_EQ(out.size(), ac3bursts.size() - 6144) << "every frame but the first";
}

TEST_F(SpdifBurstPackerTest, DtsFramesWithoutTypeOrTooLargeAreSkipped) {
  std::vector<uint8_t> stream, theirs;
  Make("dts_edit", "-c:a dca -strict -2", "dts", stream, theirs);
  // The 14-bit size field spans three bytes and holds the length minus one: 0, 0x3F and 0xF give
  // 0x3FF, so 1024 bytes.
  const size_t frame = (((stream[5] & 3) << 12) | (stream[6] << 4) | (stream[7] >> 4)) + 1;
  ASSERT_EQ(stream.size() % frame, 0u);
  std::vector<uint8_t> edited = stream;
  // The first frame: 8 blocks (256 samples), which no burst type carries.
  edited[4] = static_cast<uint8_t>(edited[4] & 0xFE);
  // The 7-bit block count is split between the last bit of byte 4 and the top six bits of byte 5,
  // and holds the count minus one: 7 stands for 8 blocks of 32 samples. The low two bits belong to
  // the frame size and must stay.
  edited[5] = static_cast<uint8_t>((edited[5] & 0x03) | (7 << 2));
  TSpdifBurstPacker packer(TSpdifBurstPacker::skDts);
  std::vector<uint8_t> out;
  packer.Push(edited.data(), edited.size(), out);
  EXPECT_EQ(packer.frames_skipped(), 1);
  EXPECT_EQ(out.size(), theirs.size() - 2048);
  // The output starts with the second frame's burst: a skipped frame leaves no filler behind.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), theirs.begin() + 2048));
}

TEST_F(SpdifBurstPackerTest, RandomBytesKeepTheBufferBounded) {
  std::mt19937 rng(7);
  for (auto kind : {TSpdifBurstPacker::skAc3, TSpdifBurstPacker::skDts}) {
    TSpdifBurstPacker packer(kind);
    std::vector<uint8_t> noise(200000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    // Sync words sprinkled in, so headers are read.
    for (size_t i = 0; i + 4 < noise.size(); i += 997) {
      noise[i] = kind == TSpdifBurstPacker::skAc3 ? 0x0B : 0x7F;
      noise[i + 1] = kind == TSpdifBurstPacker::skAc3 ? 0x77 : 0xFE;
      // The DTS sync word has four bytes, AC-3's two; the loop bound leaves room for the longer
      // one.
      if (kind == TSpdifBurstPacker::skDts) noise[i + 2] = 0x80, noise[i + 3] = 0x01;
    }
    const std::vector<uint8_t> out = PackInPieces(packer, noise, 3);
    // 2048 also divides the AC-3 and E-AC-3 bursts (6144 and 24576), so one check serves both
    // kinds. No output at all passes too.
    EXPECT_EQ(out.size() % 2048, 0u) << "whole bursts only";
  }
}

}  // namespace
}  // namespace zel
