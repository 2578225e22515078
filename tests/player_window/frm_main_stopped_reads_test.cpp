// A stop ends the reads of a healthy file where they stand: inside a packet while it plays, in
// the middle of its header while it opens. FFmpeg, its reads cut short, finds a packet cut or
// no index, but neither the log nor the playlist holds that against the file. The reads are
// held at the gate (read_gate.h) exactly where the stop is to find them, whatever the
// machine's speed.

#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/records.h"
#include "foundation/termination_request.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/file_log.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainStoppedReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    FreshStore();
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
    Dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "stopped_reads";
    fs::create_directories(Dir);
  }
  // A failed test leaves no read waiting.
  void TearDown() override { TReadGate::Instance().Open(); }

  // A healthy MP4 of H.264 and AAC as ffmpeg writes it: its index after its media, or (first)
  // before it.
  std::string Mp4(const std::string& name, bool indexFirst) {
    const fs::path clip = Dir / name;
    EXPECT_TRUE(
        MakeWithFfmpeg("-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 -f lavfi -i "
                       "sine=duration=8 -c:v libx264 -preset ultrafast -c:a aac" +
                           std::string(indexFirst ? " -movflags +faststart" : ""),
                       clip));
    return clip.string();
  }

  fs::path Dir;
};

// The packets of a file as FFmpeg reads them: [first byte, end) each.
std::vector<std::pair<int64_t, int64_t>> Packets(const std::string& path) {
  std::vector<std::pair<int64_t, int64_t>> packets;
  AVFormatContext* ctx = nullptr;
  EXPECT_EQ(avformat_open_input_stream(&ctx, zelutf_name(path), {}, nullptr, nullptr, nullptr), 0);
  TAVPacket pkt;
  while (ctx && read_input_packet(ctx, pkt.get()) >= 0) {
    if (pkt->pos >= 0) packets.emplace_back(pkt->pos, pkt->pos + pkt->size);
    pkt.av_init();
  }
  avformat_close_input_stream(&ctx);
  return packets;
}

// Where the file's index (its "moov" box) begins; -1 when none was found.
int64_t IndexAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t at = bytes.find("moov");
  return at == std::string::npos || at < 4 ? -1 : int64_t(at - 4);
}

// The complaints of the log that speak of the file or come from FFmpeg ("[demuxer @ address]"),
// not of the test's surroundings (no sound device, no power manager).
std::vector<std::string> OfTheFile(const std::vector<std::string>& complaints, const std::string& clip) {
  std::vector<std::string> said;
  for (const std::string& line : complaints)
    if (line.find(fs::path(clip).filename().string()) != std::string::npos ||
        line.find(" @ 0x") != std::string::npos)
      said.push_back(line);
  return said;
}

// The dropped open, and the reads it left, have ended.
bool LeftWorkEnded() {
  return WaitUntil([] { return WaitForLeftWork(); });
}

// Stopped inside a packet while it plays (the read of the packet's next piece has not
// returned): the log holds no warning nor error, and the item is not marked.
TEST_F(FrmMainStoppedReads, AStopInsideAPacketWhileItPlaysLeavesNoComplaint) {
  const std::string clip = Mp4("playing.mp4", true);
  const std::vector<std::pair<int64_t, int64_t>> packets = Packets(clip);
  ASSERT_GT(packets.size(), 100u);
  // The first read past the middle of the file (far past what the open reads) that begins
  // inside a packet.
  const off_t middle = off_t(fs::file_size(clip) / 2);
  const auto insideAPacket = [packets, middle](off_t at) {
    if (at < middle) return false;
    for (const auto& [from, to] : packets)
      if (at > from && at < to) return true;
    return false;
  };
  TFileLog log((Dir / "playing.log").string(), "before the play");
  {
    TPlayerWindow w;
    TReadGate& gate = TReadGate::Instance();
    gate.Close(clip, insideAPacket);
    w.Play({clip});
    ASSERT_TRUE(gate.WaitForAHeldRead()) << "the playback never read inside a packet past the middle";
    w->StopPreview(STOP_STOPPED);
    gate.Open();
    EXPECT_FALSE(w.Item(0).Corrupted);
    EXPECT_NE(w.Item(0).Duration, -13);
  }
  EXPECT_TRUE(LeftWorkEnded());
  EXPECT_EQ(OfTheFile(log.SavedComplaints(), clip), std::vector<std::string>{});
}

// Stopped while it opens, its header read up to its index (held): the open is given up; the
// log holds no warning nor error (no "moov atom not found", no "can't open"), and the item is
// neither marked nor given a reason.
TEST_F(FrmMainStoppedReads, AStopInTheHeaderWhileItOpensLeavesNoComplaint) {
  const std::string clip = Mp4("opening.mp4", false);
  const int64_t index = IndexAt(clip);
  ASSERT_GT(index, 65536) << "the index lies after the media";
  TFileLog log((Dir / "opening.log").string(), "before the play");
  {
    TPlayerWindow w;
    TReadGate& gate = TReadGate::Instance();
    gate.Close(clip, [index](off_t at) { return at >= index; });
    // The stop, from the window's events while the open waits: for each open held (the load
    // starts the play, and the test's play starts it again once the first was given up).
    QTimer stop;
    int stopped = 0;
    QObject::connect(&stop, &QTimer::timeout, [&] {
      if (gate.Held() == stopped) return;
      stopped = gate.Held();
      w->StopPreview(STOP_STOPPED);
    });
    stop.start(5);
    w.Play({clip});
    EXPECT_GT(gate.Held(), 0) << "the open ended before it read the index";
    gate.Open();
    EXPECT_TRUE(LeftWorkEnded());
    EXPECT_FALSE(w.Item(0).Corrupted);
    EXPECT_NE(w.Item(0).Duration, -13);
    EXPECT_EQ(w.Item(0).FailReason, "");
  }
  EXPECT_EQ(OfTheFile(log.SavedComplaints(), clip), std::vector<std::string>{});
}

// The program asked to end while a file opens, its header read up to its index (held): the open
// fails, and the window takes its answer before it takes the close. The item is not marked
// invalid (the playlist saved by the close would keep the mark), and the log holds no warning
// nor error. In a process of its own: the request to end is never taken back.
TEST_F(FrmMainStoppedReads, AnEndAskedForInTheHeaderWhileItOpensMarksNothing) {
  const std::string clip = Mp4("ending.mp4", false);
  const int64_t index = IndexAt(clip);
  ASSERT_GT(index, 65536) << "the index lies after the media";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TFileLog log((Dir / "ending.log").string(), "before the play");
        TPlayerWindow w;
        TReadGate& gate = TReadGate::Instance();
        gate.Close(clip, [index](off_t at) { return at >= index; });
        QTimer end;
        QObject::connect(&end, &QTimer::timeout, [&] {
          if (gate.Held() == 0) return;
          end.stop();
          NoteTerminationRequest();
        });
        end.start(5);
        w.Play({clip});
        const TqarSimplePlayItem& item = w.Item(0);
        std::cerr << "held " << gate.Held() << ", marked " << item.Corrupted << ", invalid "
                  << (item.Duration == -13) << ", reason '" << item.FailReason << "'\n";
        for (const std::string& line : OfTheFile(log.SavedComplaints(), clip))
          std::cerr << "complaint: " << line << "\n";
        std::cerr << "end\n";
        std::_Exit(0);  // no destructors: the read held stays held
      },
      ::testing::ExitedWithCode(0), "held 1, marked 0, invalid 0, reason ''\nend");
}

}  // namespace
}  // namespace zel::test
