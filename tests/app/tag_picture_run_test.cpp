// Songs whose ID3v2 tag holds a huge attached picture: 250 MB of it (holes on disc, so the file
// takes a few kilobytes), and 1.6 MB of zlib stream that declares and inflates to 1.5 GB. The
// window read the whole tag on its own thread when the song was added (seconds, a gigabyte), and
// the second song never played. In the real window each song plays within bounded memory, and a
// termination signal ends the player as a clean close does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player_run.h"
#include "support/memory_bound.h"
#include "support/state_wait.h"
#include "support/tag_bytes.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using zel_test::Be32;
using zel_test::Bytes;
using zel_test::Frame23;
using zel_test::Frame24;
using zel_test::Safe32;

// The head of a front cover's frame body: encoding, MIME type, picture type, description.
const Bytes kCoverHead = Bytes("\0image/jpeg\0\x03\0", 14);

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header of a tag of that version, a title frame, then one frame of frameBytes bytes (its
// header included) whose first bytes are head, then the audio after the tag. Only what is given
// is written: the rest of the frame stays holes.
void WriteTaggedSong(const fs::path& file, int version, const Bytes& head, uint32_t frameBytes,
                     const Bytes& audio) {
  const Bytes text("\0Huge picture", 13);
  const Bytes title = version == 3 ? Frame23("TIT2", text) : Frame24("TIT2", text);
  const uint32_t tagBody = uint32_t(title.size()) + frameBytes;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << Bytes("ID3") << char(version) << Bytes(2, '\0') << Safe32(tagBody) << title << head;
  out.seekp(std::streamoff(10 + tagBody));
  out << audio;
}

// A front cover of pictureBytes: its frame header and head, the picture's first marker, holes.
Bytes SparseCoverFrameHead(uint32_t pictureBytes) {
  return Bytes("APIC", 4) + Be32(uint32_t(kCoverHead.size()) + pictureBytes) + Bytes(2, '\0') + kCoverHead +
         "\xFF\xD8\xFF\xE0";
}

// A compressed front cover of version 2.4 whose body inflates to inflated bytes of zeros after
// its head. Its data length field holds that size as a plain number, as FFmpeg reads it (as the
// synch-safe number of the format, 192 MB of it for 1.5 GB).
Bytes CompressedCoverFrame(uint32_t inflated) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  Bytes packed;
  std::vector<unsigned char> chunk(1 << 20);
  const std::vector<unsigned char> zeros(1 << 20);
  uint64_t left = inflated - kCoverHead.size();
  auto feed = [&](const unsigned char* p, size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(p);
    z.avail_in = uInt(n);
    do {
      z.next_out = chunk.data();
      z.avail_out = uInt(chunk.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(reinterpret_cast<const unsigned char*>(kCoverHead.data()), kCoverHead.size(), Z_NO_FLUSH);
  while (left > 0) {
    const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    feed(zeros.data(), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  return Bytes("APIC", 4) + Safe32(uint32_t(4 + packed.size())) + Bytes("\0\x09", 2) + Be32(inflated) +
         packed;
}

struct TPictureCase {
  const char* Name;
  bool Compressed;
  uint32_t Bytes;  // of the picture: on disc, or once inflated
};

class HugeTagPictureRun : public ::testing::TestWithParam<TPictureCase> {};

TEST_P(HugeTagPictureRun, TheSongPlaysWithinBoundedMemoryAndASignalEndsThePlayer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const TPictureCase& c = GetParam();
  const fs::path dir = RunFolder("huge_tag_picture") / c.Name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path plain = dir / "plain.mp3";
  int made = 0;
  const std::string out =
      RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=30 -c:a libmp3lame " +
                     Quote(plain.string()) + " 2>&1",
                 &made);
  ASSERT_EQ(made, 0) << out;
  const fs::path song = dir / "song.mp3";
  if (c.Compressed) {
    const Bytes frame = CompressedCoverFrame(c.Bytes);
    WriteTaggedSong(song, 4, frame, uint32_t(frame.size()), ReadBytes(plain));
  } else {
    WriteTaggedSong(song, 3, SparseCoverFrameHead(c.Bytes), 10 + uint32_t(kCoverHead.size()) + c.Bytes,
                    ReadBytes(plain));
  }

  fs::remove_all(LogFolder());
  const auto started = std::chrono::steady_clock::now();
  TRun run = StartHeld({song.string()}, kNoBuses);
  ASSERT_NE(run.pid, -1);
  // The window says it is ready once its first activation took the command line and added the
  // song: the time to then is the time the add held the window.
  const double ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool playing = WaitForLogLine(run, "Playing file: '" + song.string() + "'");
  const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const TSignalledEnd end = EndBySignal(run);
  // Printed, not bound: the times depend on the machine's load.
  std::printf("%s: ready %.2f s, playing %.2f s, ended %.2f s after the signal, peak %ld MB\n", c.Name, ready,
              played, end.seconds, end.peak_kib / 1024);
  EXPECT_TRUE(playing) << "the song did not play";
  ExpectCleanEndWithin(end, 400);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(fs::exists(CrashLog(run))) << "a crash log was left";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(TagPictureRun, HugeTagPictureRun,
                         ::testing::Values(TPictureCase{"SparseCover250MB", false, 250u << 20},
                                           TPictureCase{"CompressedCover1500MB", true, 1536u << 20}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zel::test
