/*
 * Checks the block-based sound output against a device that records what it is sent, and at the
 * end against ALSA writing to a file. Written bytes gather into device blocks; a full block is
 * sent at once, a partial one waits for more data, SendLast or a close, and a writer blocks while
 * the whole ring is queued. Most tests hold time still: a block comes back once the clock has been
 * moved and Service has run. The output owns the device, so the plain dev pointer is good only
 * while the output lives.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/mci_out.h"
#include "foundation/rtl/log_base.h"
#include "platform/posix/alsa_audio_device.h"
#include "platform/posix/capture_audio_device.h"
#include "support/state_wait.h"

namespace zel {
namespace {

// A clock that moves only when the test moves it (seconds).
struct TManualClock {
  // Atomic because the output's own calls may read it on a writer or closer thread while the test
  // moves it.
  std::atomic<double> now{100.0};
  // The returned function keeps a pointer to this clock, so the clock must outlive the device; the
  // tests declare it first.
  TNullAudioDevice::TClock fn() {
    return [this] { return now.load(); };
  }
};

// i * 7 alone would repeat after 256 bytes. The i / 251 term shifts it, so byte 0 is 0 but byte
// 16384 is 65, and a lost or swapped block shows. The seed tells one write from another.
std::vector<uint8_t> Bytes(int n, int seed = 0) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return v;
}

struct TLogRecords : ILogTarget {
  std::vector<std::string> lines;
  // Messages and exceptions go into one list and the kind is dropped, so the list's size counts
  // both.
  void AddLog(TLog_Kind kind, const std::string& text) override { lines.push_back(text); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

// The event sounds' settings: 48000 Hz, 2 channels, 16-bit, 4096 frames a block, 8 blocks.
constexpr uint32_t kRate = 48000, kFramesPerBlock = 4096;
constexpr double kBlockSeconds = double(kFramesPerBlock) / kRate;

TEST(MciOutTest, BlocksOfTheRingAndTheTail) {
  TManualClock clock;
  auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
  // Taken before the move below, after which the unique_ptr is empty.
  TCaptureAudioDevice* dev = device.get();
  TMCI_Out out(std::move(device));
  EXPECT_EQ(out.rawwrite("x", 1), 0) << "closed: nothing";
  out.rawclose();
  ASSERT_TRUE(out.open(kRate, 2, 16, kFramesPerBlock, 8, 0x1377, false));
  // 4096 frames of 2 channels at 2 bytes each.
  EXPECT_EQ(out.blklen(), 16384);
  ASSERT_EQ(dev->Opens().size(), 1u);
  EXPECT_EQ(dev->Opens()[0], (TAudioDeviceFormat{48000, 2, false}));

  const std::vector<uint8_t> data = Bytes(20000);
  out.rawwrite(data.data(), 20000);
  EXPECT_EQ(dev->Recorded(), std::vector<uint8_t>(data.begin(), data.begin() + 16384)) << "one block sent";
  // 20000 bytes are 5000 frames, including the part not yet sent; none has played, so all of them
  // are still ahead.
  EXPECT_EQ(out.PlaybackOffsetInSamples(), 5000);
  out.SendLast();
  EXPECT_EQ(dev->Recorded(), data) << "the 3616 bytes kept, then sent by SendLast";
  EXPECT_EQ(dev->QueuedBlocks(), 2);
  // One second is well past the 5000 / 48000 s, about 104 ms, that were queued, so both blocks
  // come back.
  clock.now = clock.now + 1.0;
  dev->Service();
  EXPECT_FALSE(out.StillPlaying());
  // In microseconds, rounded down: 104166.
  EXPECT_EQ(out.AvPlaybackPosition(), 5000 * 1000000LL / 48000);
  EXPECT_EQ(out.PlaybackOffsetInSamples(), 0);
  EXPECT_EQ(TMCI_Out::TranslateChannelMask(0x1377), 0x63Fu);
  EXPECT_FALSE(out.open(kRate, 2, 24, kFramesPerBlock, 8, 0, false)) << "only 16-bit and float";
}

TEST(MciOutTest, WriterWaitsWhileEightBlocksAreQueued) {
  TManualClock clock;
  auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
  TCaptureAudioDevice* dev = device.get();
  TMCI_Out out(std::move(device));
  ASSERT_TRUE(out.open(kRate, 2, 16, kFramesPerBlock, 8, 0x3, false));
  const std::vector<uint8_t> eight = Bytes(8 * 16384);
  // Exactly fills the ring, so this call returns although the clock stands still.
  out.rawwrite(eight.data(), static_cast<int>(eight.size()));
  EXPECT_EQ(dev->QueuedBlocks(), 8);

  std::atomic<bool> written{false};
  const std::vector<uint8_t> ninth = Bytes(16384, 3);
  // The ninth block needs its own thread, since the call does not return until a block is free.
  std::thread writer([&] {
    out.rawwrite(ninth.data(), 16384);
    written = true;
  });
  // Gives a writer that wrongly does not wait time to finish. A slow machine can hide such an
  // error here but cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load()) << "no free block: the writer waits";
  clock.now = clock.now + kBlockSeconds;  // the first block has played
  // One block's time has passed, so exactly one comes back, which is just enough for the writer.
  EXPECT_EQ(dev->Service(), 1);
  writer.join();
  EXPECT_TRUE(written.load());
  std::vector<uint8_t> expected = eight;
  expected.insert(expected.end(), ninth.begin(), ninth.end());
  EXPECT_EQ(dev->Recorded(), expected);
  // The clock no longer moves, so the queued blocks are dropped rather than left to play out.
  out.flush();
}

TEST(MciOutTest, FlushDropsThePartlyFilledBlockToo) {
  TManualClock clock;
  auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
  TCaptureAudioDevice* dev = device.get();
  TMCI_Out out(std::move(device));
  ASSERT_TRUE(out.open(kRate, 2, 16, kFramesPerBlock, 8, 0x3, false));
  // One full block, which is sent, and 1000 bytes that stay behind in the next.
  const std::vector<uint8_t> stale = Bytes(16384 + 1000, 1);
  out.rawwrite(stale.data(), static_cast<int>(stale.size()));
  out.flush();
  EXPECT_EQ(dev->QueuedBlocks(), 0);
  EXPECT_EQ(out.PlaybackOffsetInSamples(), 0);
  // The recorder still holds the stale block that had gone out before the flush.
  dev->ClearRecorded();
  const std::vector<uint8_t> fresh = Bytes(16384, 9);
  out.rawwrite(fresh.data(), 16384);
  EXPECT_EQ(dev->Recorded(), fresh) << "the next block holds only new bytes";
  // Every block is usable again: eight more fit without waiting.
  const std::vector<uint8_t> seven = Bytes(7 * 16384, 2);
  // With the fresh block this makes eight. Had the flush lost a block, this write would wait for
  // good on the held clock.
  out.rawwrite(seven.data(), static_cast<int>(seven.size()));
  EXPECT_EQ(dev->QueuedBlocks(), 8);
  out.flush();
}

TEST(MciOutTest, CloseDeliversTheTailAndEndsOnADeviceThatNeverReturnsBlocks) {
  {
    // A device at real speed: every byte, the tail included, and then closed.
    auto device = std::make_unique<TCaptureAudioDevice>();
    TCaptureAudioDevice* dev = device.get();
    TMCI_Out out(std::move(device));
    // Blocks of 1024 frames are 4096 bytes, so the 20002 bytes below end in a partly filled fifth
    // block.
    ASSERT_TRUE(out.open(kRate, 2, 16, 1024, 8, 0x3, false));
    const std::vector<uint8_t> data = Bytes(20002);  // a lone half frame at the end
    out.rawwrite(data.data(), static_cast<int>(data.size()));
    out.rawclose();
    EXPECT_FALSE(out.is_open());
    std::vector<uint8_t> expected = data;
    // 20002 bytes are 5000 frames and a half; two zero bytes complete frame 5001.
    expected.resize(20004, 0);  // the last frame completed with silence
    EXPECT_EQ(dev->Recorded(), expected);
    EXPECT_FALSE(dev->IsOpen());
  }
  {
    // A clock that never moves: no block ever returns; the deadline ends the wait.
    TManualClock clock;
    auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
    TCaptureAudioDevice* dev = device.get();
    TMCI_Out out(std::move(device));
    ASSERT_TRUE(out.open(kRate, 2, 16, 1024, 8, 0x3, false));
    out.SetCloseDeadline(std::chrono::milliseconds(100));
    // One full block of 4096 bytes and a tail of 904.
    const std::vector<uint8_t> data = Bytes(5000);
    out.rawwrite(data.data(), 5000);
    TLogRecords log;
    // Set before the closer starts and cleared after it has joined, because the target is a local
    // object and the close writes to it from the other thread.
    SetProcessLog(&log);
    // The close runs beside the test, which holds the clock while it waits for the close's end.
    // A close that waited for the blocks is let go by moving the clock past them (so that it is
    // reported, not hung).
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      out.rawclose();
      closed = true;
    });
    const bool ended = test::WaitUntil([&] { return closed.load(); });
    if (!ended) test::WaitUntil([&] {
      clock.now = clock.now + 1.0;
      dev->Service();
      return closed.load();
    });
    closer.join();
    ClearProcessLog(&log);
    EXPECT_TRUE(ended) << "the close waited for blocks the held clock never returned";
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("null did not return its blocks in 100 ms"), std::string::npos)
        << log.lines[0];
    // The tail was sent before the wait began, so giving up on the wait loses no bytes from the
    // recording.
    EXPECT_EQ(dev->Recorded(), data);
    EXPECT_FALSE(dev->IsOpen());
    EXPECT_EQ(dev->QueuedBlocks(), 0);
  }
}

TEST(MciOutTest, PassThroughBurstsSpanDeviceBlocks) {
  // Five AC-3-like frames of 1792 bytes; bursts of 6144 bytes fill one block each.
  std::vector<uint8_t> ac3;
  for (int f = 0; f < 5; ++f) {
    std::vector<uint8_t> frame = Bytes(1792, f);
    // The first two bytes are the AC-3 sync word. At 448 kbit/s a frame of 1536 samples lasts 32
    // ms, which gives the 1792 bytes.
    frame[0] = 0x0B, frame[1] = 0x77, frame[4] = 0x1E, frame[5] = 0x40;  // 48 kHz, 448 kbit/s, bsid 8
    // Starts after the real sync word, so that one is kept.
    for (size_t i = 2; i + 1 < frame.size(); ++i)
      if (frame[i] == 0x0B && frame[i + 1] == 0x77) frame[i + 1] = 0x78;  // no false syncs
    ac3.insert(ac3.end(), frame.begin(), frame.end());
  }
  TManualClock clock;
  auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
  TCaptureAudioDevice* dev = device.get();
  TMCI_Out out(std::move(device));
  ASSERT_TRUE(out.openAC3ToSpdif());
  ASSERT_EQ(dev->Opens().size(), 1u);
  EXPECT_TRUE(dev->Opens()[0].passthrough);
  EXPECT_EQ(dev->Opens()[0].sample_rate, 48000);
  // Pieces of 1000 bytes do not line up with frames of 1792, so the output has to join frames
  // across calls.
  for (size_t at = 0; at < ac3.size(); at += 1000)
    out.writeAC3(ac3.data() + at, static_cast<int>(std::min<size_t>(1000, ac3.size() - at)));
  std::vector<uint8_t> expected;
  TSpdifBurstPacker packer(TSpdifBurstPacker::skAc3);
  // The reference comes from the same packer fed in one go, so the comparison is about the
  // splitting into writes and blocks, not the burst format.
  packer.Push(ac3.data(), ac3.size(), expected);
  ASSERT_EQ(expected.size(), 5u * 6144);
  EXPECT_EQ(dev->Recorded(), expected);
  // Bytes 6 and 7 of a burst hold the payload length in bits, low byte first: 14336.
  EXPECT_EQ(expected[6] | expected[7] << 8, 1792 * 8);
  out.flush();
}

TEST(MciOutTest, EnhancedAc3ReopensTheDeviceAtFourTimesTheRate) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zel_mci_eac3_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto es = dir / "a.eac3", sp = dir / "a.spdif";
  // Needs the ffmpeg program: it encodes a short tone, then wraps the same stream for S/PDIF as
  // the reference.
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.3:r=48000' -ac 2 -c:a eac3 -f eac3 '" + es.string() +
      "' && ffmpeg -v error -y -i '" + es.string() + "' -c copy -f spdif '" + sp.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto readAll = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  // Both files are read into memory before the directory is removed.
  const std::vector<uint8_t> stream = readAll(es), theirs = readAll(sp);
  std::filesystem::remove_all(dir);

  TManualClock clock;
  auto device = std::make_unique<TCaptureAudioDevice>(clock.fn());
  TCaptureAudioDevice* dev = device.get();
  TMCI_Out out(std::move(device));
  ASSERT_TRUE(out.openAC3ToSpdif());
  // 24576-byte bursts across 6144-byte blocks; the ring holds eight, so play as they go.
  for (size_t at = 0; at < stream.size(); at += 700) {
    out.writeAC3(stream.data() + at, static_cast<int>(std::min<size_t>(700, stream.size() - at)));
    clock.now = clock.now + 1.0;
    dev->Service();
  }
  // The first open was at the plain AC-3 rate of 48000; the second, at 4 * 48000, comes once the
  // stream turns out to be Enhanced AC-3.
  ASSERT_EQ(dev->Opens().size(), 2u);
  EXPECT_EQ(dev->Opens()[1].sample_rate, 192000);
  EXPECT_TRUE(dev->Opens()[1].passthrough);
  EXPECT_EQ(out.sample_rate(), 192000);
  // Compared as a bool so that a failure prints the two sizes and not the bytes.
  EXPECT_TRUE(dev->Recorded() == theirs) << "recorded " << dev->Recorded().size() << " of " << theirs.size();
}

// ALSA with a private configuration whose default PCM is the file plugin over null.
TEST(MciOutTest, AlsaFilePluginReceivesEveryByte) {
  // ALSA reads .asoundrc from the home directory, so HOME points here while the device is in use.
  const auto home = std::filesystem::temp_directory_path() / ("zel_alsa_home_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const auto file = home / "out.raw";
  {
    std::ofstream rc(home / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << file.string()
       << "\"\n  format \"raw\"\n}\n";
  }
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  std::string error;
  if (!TAlsaAudioDevice::CanOpen("default", error)) {
    if (oldHome) ::setenv("HOME", saved.c_str(), 1);
    std::filesystem::remove_all(home);
    GTEST_SKIP() << "ALSA's default PCM does not open here: " << error;
  }
  const std::vector<uint8_t> data = Bytes(20000);
  {
    // The inner scope destroys the output, and its device with it, before the file is read.
    TMCI_Out out(std::make_unique<TAlsaAudioDevice>("default"));
    ASSERT_TRUE(out.open(kRate, 2, 16, kFramesPerBlock, 8, 0x3, false));
    out.rawwrite(data.data(), 20000);
    out.rawclose();
  }
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  std::ifstream f(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file may be longer than the data, so only its first 20000 bytes are compared.
  ASSERT_GE(written.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin())) << "the tail included";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zel
