// An input's open and reads answer the caller's stop at once: through our own streams (the
// open of each file, each read) and through FFmpeg's own protocols, which wait on the
// context's interrupt callback. Should one wait all the same, the test releases it once the
// wait's bound has passed, and fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/read_thread.h"
#include "ffmpeg/records.h"
#include "streams/zel_file_stream.h"
#include "support/ffmpeg_test_support.h"
#include "support/file_log.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class InputInterrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureFFmpeg(); }

  // 10 s of pictures in Matroska, several megabytes: far more than one read's buffer.
  static fs::path Clip() {
    const fs::path clip = test::TempDir("ffmpeg_input_interrupt") / "clip.mkv";
    if (!fs::exists(clip)) {
      EXPECT_TRUE(test::MakeWithFfmpeg(
          "-f lavfi -i testsrc=size=320x240:rate=25:duration=10 -c:v mpeg4 -q:v 2", clip));
    }
    return clip;
  }
};

TEST_F(InputInterrupt, AStoppedOpenOfAFileEndsAtOnce) {
  const fs::path clip = Clip();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "not stopped");
    const std::atomic<bool> stop{stopped};
    AVFormatContext* ctx = nullptr;
    const int r =
        avformat_open_input_stream(&ctx, zelutf_name(clip.string()), {}, nullptr, nullptr, nullptr, &stop);
    if (stopped) {
      EXPECT_LT(r, 0);
      EXPECT_EQ(ctx, nullptr);
    } else {
      EXPECT_EQ(r, 0);
    }
    avformat_close_input_stream(&ctx);
  }
}

// The reads of an open input: stopped, the next read that reaches the file fails, long before
// the file's end.
TEST_F(InputInterrupt, AStoppedReadEndsAtOnce) {
  const fs::path clip = Clip();
  int total = 0;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "not stopped");
    std::atomic<bool> stop{false};
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(
        avformat_open_input_stream(&ctx, zelutf_name(clip.string()), {}, nullptr, nullptr, nullptr, &stop),
        0);
    stop = stopped;
    TAVPacket pkt;
    int read = 0, last = 0;
    while ((last = read_input_packet(ctx, pkt.get())) >= 0) {
      ++read;
      pkt.av_init();
    }
    avformat_close_input_stream(&ctx);
    if (!stopped) {
      EXPECT_EQ(last, AVERROR_EOF);
      total = read;
      ASSERT_GT(total, 200);
    } else {
      EXPECT_NE(last, AVERROR_EOF);
      // What the demultiplexer held in its buffers still comes.
      EXPECT_LT(read, total / 4) << "the reads went on to the end";
    }
  }
}

// A TCP stream of FFmpeg's own protocol that sends nothing: its read waits on the input's
// interrupt callback, and a stop ends the open while it waits.
TEST_F(InputInterrupt, AStoppedOpenWaitingOnAnFFmpegProtocolEndsAtOnce) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  std::atomic<bool> stop{false};
  std::future<int> open = std::async(std::launch::async, [&] {
    AVFormatContext* ctx = nullptr;
    const int r = avformat_open_input_stream(&ctx, url, {}, nullptr, nullptr, nullptr, &stop);
    avformat_close_input_stream(&ctx);
    return r;
  });
  // Once FFmpeg is connected it waits for the stream's first bytes.
  int peer = -1;
  ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);
  EXPECT_TRUE(
      test::WaitUntil([&] { return (peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; },
                      std::chrono::milliseconds(5)));
  stop = true;
  const auto ended = [&] { return open.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  const bool answered = test::WaitUntil(ended);
  // Released by the stream's end should it still wait.
  if (peer >= 0) ::close(peer);
  ::close(listener);
  EXPECT_TRUE(answered) << "the open waited on in FFmpeg's protocol";
  EXPECT_EQ(open.get(), AVERROR_EXIT);
}

// A file whose reads, once held, wait until the test lets them go: a share or a disk that does
// not answer, every read or those past a place. The bytes read are counted, and past a budget
// the reads fail: a reading that goes on too far ends at once.
class THeldFileStream : public TStream {
 public:
  struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int64_t held_from = -1;  // bytes: reads of a byte from here on are held too; -1: none
    int waiting = 0;         // reads standing at the gate
    int64_t read = 0;        // bytes read
    int64_t budget = -1;     // bytes: reads fail once as many were read; -1: none
    // Lets every read go.
    void Release() {
      std::lock_guard l(lock);
      held = false;
      held_from = -1;
      changed.notify_all();
    }
    std::vector<std::thread::id> freedOn;                 // the threads the streams were freed on
    size_t through = std::numeric_limits<size_t>::max();  // reads let through before it holds
    std::vector<int64_t> reads;                           // bytes: where each read began
  };
  THeldFileStream(std::unique_ptr<TStream> file, std::shared_ptr<TGate> gate)
      : FFile(std::move(file)), FGate(std::move(gate)) {}
  ~THeldFileStream() override {
    std::lock_guard l(FGate->lock);
    FGate->freedOn.push_back(std::this_thread::get_id());
  }
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t at = FFile->Seek(0, TSeekOrigin::soCurrent);
    {
      std::unique_lock l(FGate->lock);
      FGate->reads.push_back(at);
      if (FGate->reads.size() > FGate->through) FGate->held = true;
      ++FGate->waiting;
      FGate->changed.notify_all();
      FGate->changed.wait(
          l, [&] { return !FGate->held && (FGate->held_from < 0 || at + count <= FGate->held_from); });
      --FGate->waiting;
      if (FGate->budget >= 0 && FGate->read >= FGate->budget) return -1;
    }
    const int32_t r = FFile->Read(buffer, count);
    std::lock_guard l(FGate->lock);
    FGate->read += std::max(r, 0);
    return r;
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FFile->Seek(offset, origin); }
  int64_t GetSize() override { return FFile->GetSize(); }
  int64_t DataFrom(int64_t offset) override { return FFile->DataFrom(offset); }
  int64_t DeviceId() override { return FFile->DeviceId(); }

 private:
  std::unique_ptr<TStream> FFile;
  std::shared_ptr<TGate> FGate;
};

// A read of the file that has not returned: the stop ends the reader's read at once all the same,
// while the file's read goes on by itself; once it has returned, the input reads again after the
// stop is taken back.
TEST_F(InputInterrupt, AStopEndsAReadThatHasNotReturned) {
  const fs::path clip = Clip();
  auto gate = std::make_shared<THeldFileStream::TGate>();
  std::unique_ptr<TStream> file = open_zelutf_stream(zelutf_name(clip.string()), false, nullptr);
  ASSERT_TRUE(file);
  std::atomic<bool> stop{false};
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(clip.string()), {}, nullptr, nullptr,
                                       std::make_unique<THeldFileStream>(std::move(file), gate), &stop),
            0);
  {
    std::lock_guard l(gate->lock);
    gate->held = true;
  }
  std::future<int> reading = std::async(std::launch::async, [&] {
    TAVPacket pkt;
    int r = 0;
    while ((r = read_input_packet(ctx, pkt.get())) >= 0) pkt.av_init();
    return r;
  });
  {
    std::unique_lock l(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(l, test::kStateDeadline, [&] { return gate->waiting > 0; }));
  }
  stop = true;
  const auto ended = [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  const bool answered = test::WaitUntil(ended);
  int stillWaiting;
  {
    std::lock_guard l(gate->lock);
    stillWaiting = gate->waiting;
  }
  gate->Release();  // should the reader still wait
  EXPECT_TRUE(answered) << "the stop waited for the file's read";
  EXPECT_EQ(stillWaiting, 1) << "the file's read did not stand at the gate while the stop ended the reader's";
  EXPECT_EQ(reading.get(), AVERROR_EXIT);

  // The stop taken back, the input reads on from where it is sought to.
  stop = false;
  ASSERT_GE(seek_input_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
  TAVPacket pkt;
  int packets = 0;
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    ++packets;
    pkt.av_init();
  }
  EXPECT_GT(packets, 200);
  avformat_close_input_stream(&ctx);
}

// A read left at a stop ends by itself later, its bytes dropped: the stream stands where the
// reader is, as the read never happened. FFmpeg, which never got those bytes, reads on from
// where it believes it is once the stop is taken back: a seek that lands in or near its buffer
// moves no stream, and reads on from it.
TEST_F(InputInterrupt, AReadLeftAtAStopLeavesTheStreamWhereTheReaderIs) {
  const fs::path clip = Clip();
  const std::vector<uint8_t> bytes = test::ReadWholeFile(clip);
  auto gate = std::make_shared<THeldFileStream::TGate>();
  std::unique_ptr<TStream> file = open_zelutf_stream(zelutf_name(clip.string()), false, nullptr);
  ASSERT_TRUE(file);
  const int64_t device = file->DeviceId();
  std::atomic<bool> stop{false};
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(clip.string()), {}, nullptr, nullptr,
                                       std::make_unique<THeldFileStream>(std::move(file), gate), &stop),
            0);
  AVIOContext* pb = ctx->pb;
  const int64_t at = int64_t(bytes.size() / 2);
  ASSERT_EQ(avformat().avio_seek(pb, at, SEEK_SET), at);
  {
    std::lock_guard l(gate->lock);
    gate->held = true;
  }
  std::future<int> held = std::async(std::launch::async, [&] {
    uint8_t b[16];
    return avformat().avio_read(pb, b, int(sizeof b));
  });
  {
    std::unique_lock l(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(l, test::kStateDeadline, [&] { return gate->waiting > 0; }));
  }
  stop = true;
  EXPECT_EQ(held.get(), AVERROR_EXIT);
  gate->Release();
  // The read left has returned: its bytes went nowhere.
  ASSERT_TRUE(test::WaitUntil([&] { return TReadThread::LeftReads(device) == 0; }));
  stop = false;
  ASSERT_EQ(avformat().avio_seek(pb, at, SEEK_SET), at);
  std::vector<uint8_t> got(4096);
  ASSERT_EQ(avformat().avio_read(pb, got.data(), int(got.size())), int(got.size()));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at))
      << "the reader's bytes came from past the place it stood at";
  avformat_close_input_stream(&ctx);
}

// ---- Stretches of zeros ----------------------------------------------------------------------

// The clip with a hole of gap bytes (zeros, nothing on disk) between its halves, and tail (its
// last bytes) after the whole of it: a download whose pieces came out of order.
struct THoledClip {
  fs::path file;
  int64_t cut = 0;  // bytes: where the hole begins
};
THoledClip HoledClip(const fs::path& clip, const std::string& name, bool split, int64_t gap, int64_t tail) {
  const std::vector<uint8_t> bytes = test::ReadWholeFile(clip);
  THoledClip holed{clip.parent_path() / name, split ? int64_t(bytes.size() / 2) : int64_t(bytes.size())};
  std::ofstream out(holed.file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(holed.cut));
  out.seekp(std::streamoff(holed.cut + gap));
  out.write(reinterpret_cast<const char*>(bytes.data() + holed.cut),
            std::streamsize(int64_t(bytes.size()) - holed.cut));
  const int64_t kept = std::min<int64_t>(tail, int64_t(bytes.size()));
  out.write(reinterpret_cast<const char*>(bytes.data() + bytes.size() - size_t(kept)), std::streamsize(kept));
  EXPECT_TRUE(out.good()) << "no holed clip written";
  return holed;
}

// A stretch of zeros with data after it, on a share whose reads past the stretch wait: the look
// for where the data begins again waits with them, and the stop ends the reader's read at once
// all the same. Once the share answers, the input reads past the zeros to the clip's end.
TEST_F(InputInterrupt, AStopEndsTheLookPastZerosThatHasNotReturned) {
  constexpr int64_t kGap = int64_t(40) << 20;
  const THoledClip holed = HoledClip(Clip(), "holed.mkv", true, kGap, 0);
  auto gate = std::make_shared<THeldFileStream::TGate>();
  std::unique_ptr<TStream> file = open_zelutf_stream(zelutf_name(holed.file.string()), false, nullptr);
  ASSERT_TRUE(file);
  std::atomic<bool> stop{false};
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(holed.file.string()), {}, nullptr, nullptr,
                                       std::make_unique<THeldFileStream>(std::move(file), gate), &stop),
            0);
  {
    std::lock_guard l(gate->lock);
    gate->held_from = holed.cut + kGap;  // the open has read what lies past the clip's end
  }
  std::future<int> reading = std::async(std::launch::async, [&] {
    TAVPacket pkt;
    int r = 0;
    while ((r = read_input_packet(ctx, pkt.get())) >= 0) pkt.av_init();
    return r;
  });
  {
    std::unique_lock l(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(l, test::kStateDeadline, [&] { return gate->waiting > 0; }))
        << "nothing read past the zeros";
  }
  stop = true;
  const bool answered =
      test::WaitUntil([&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  gate->Release();
  EXPECT_TRUE(answered) << "the stop waited for the look past the zeros";
  EXPECT_EQ(reading.get(), AVERROR_EXIT);

  stop = false;
  ASSERT_GE(seek_input_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
  TAVPacket pkt;
  int packets = 0;
  double latest = 0;  // seconds
  // The pictures the hole cut are lost; those after it are read to the clip's end (which comes
  // as the error the stop left with FFmpeg's context).
  while (read_input_packet(ctx, pkt.get()) >= 0) {
    ++packets;
    const AVRational tb = ctx->streams[pkt->stream_index]->time_base;
    latest = std::max(latest, double(pkt->pts) * tb.num / tb.den);
    pkt.av_init();
  }
  EXPECT_GT(packets, 200);
  EXPECT_GT(latest, 9.9) << "the clip was not read to its end";
  avformat_close_input_stream(&ctx);
}

// A download whose last piece came first: the clip, 20 GB not yet fetched (a hole: nothing on
// disk) and the clip's last MiB. The hole is passed by a seek to the piece after it: the clip is
// read to its end and the input ends, with a bounded count of bytes read. Read through, the
// zeros kept the play standing for minutes.
TEST_F(InputInterrupt, ALongStretchOfZerosIsPassedWithoutReadingIt) {
  constexpr int64_t kGap = int64_t(20) << 30, kTail = int64_t(1) << 20;
  const fs::path clip = Clip();
  const THoledClip holed = HoledClip(clip, "last_piece_first.mkv", false, kGap, kTail);
  auto gate = std::make_shared<THeldFileStream::TGate>();
  // The clip, the stretch read before it is judged, the looks and the last piece; not the hole.
  const int64_t pass = holed.cut + TZelIOContext::kZeroRunEnd +
                       int64_t(TZelIOContext::kDataLooks) * TZelIOContext::kDataLookSize + kTail +
                       (int64_t(8) << 20);
  gate->budget = 2 * pass;
  std::unique_ptr<TStream> file = open_zelutf_stream(zelutf_name(holed.file.string()), false, nullptr);
  ASSERT_TRUE(file);
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(holed.file.string()), {}, nullptr, nullptr,
                                       std::make_unique<THeldFileStream>(std::move(file), gate)),
            0);
  // Read through, then again after a seek back to the start, which comes to the same stretch.
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round == 1 ? "read through" : "read again after a seek back");
    if (round == 2) {
      ASSERT_GE(seek_input_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    }
    TAVPacket pkt;
    int last = 0;
    std::map<int64_t, int> pictures;  // by presentation time: times each was read
    while ((last = read_input_packet(ctx, pkt.get())) >= 0) {
      if (pkt->pts != AV_NOPTS_VALUE) ++pictures[pkt->pts];
      pkt.av_init();
    }
    EXPECT_EQ(last, AVERROR_EOF) << "the reading did not come to the file's end";
    EXPECT_EQ(pictures.size(), 250u) << "not every picture of the clip was read";
    EXPECT_LE(gate->read, round * pass);
    EXPECT_GT(zel::avio_tell(ctx->pb), holed.cut + kGap) << "the reading ended in the zeros";
  }
  avformat_close_input_stream(&ctx);
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The stream of a read thread goes on that thread, never on its owner's (which may be the
// window's, and the file's close may wait as its reads do): whether its reads ended or one was
// left running when the owner went.
TEST_F(InputInterrupt, AReadThreadsStreamIsFreedOnItsOwnThread) {
  const fs::path clip = Clip();
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left ? "a read left running" : "its reads ended");
    auto gate = std::make_shared<THeldFileStream::TGate>();
    gate->held = left;
    auto reads = std::make_unique<TReadThread>(std::make_unique<THeldFileStream>(
        open_zelutf_stream(zelutf_name(clip.string()), false, nullptr), gate));
    uint8_t buffer[4096];
    const int32_t r = reads->Read(buffer, sizeof buffer, [&] {
      std::lock_guard l(gate->lock);
      return left && gate->waiting > 0;
    });
    EXPECT_EQ(r, left ? TReadThread::kLeft : int32_t(sizeof buffer));
    reads.reset();
    {
      std::lock_guard l(gate->lock);
      gate->held = false;
      gate->changed.notify_all();
    }
    ASSERT_TRUE(test::WaitUntil([&] {
      std::lock_guard l(gate->lock);
      return !gate->freedOn.empty();
    })) << "the stream was not freed";
    std::lock_guard l(gate->lock);
    EXPECT_NE(gate->freedOn.front(), std::this_thread::get_id()) << "freed on its owner's thread";
  }
}

// A share that stopped answering, item after item: each item's read is left running when the
// user moves on. Those left on one file system keep a thread and a file each only up to a small
// bound: past it, a stream of that file system gets no thread and its read fails at once, while
// a stream of another file system reads as ever. Once the share answers, every read left ends,
// its thread with it, and every file is closed.
TEST_F(InputInterrupt, TheReadsLeftRunningOnAFileSystemAreBounded) {
  const fs::path clip = Clip();
  auto gate = std::make_shared<THeldFileStream::TGate>();
  gate->held = true;
  struct TOpenAtTheEnd {  // a failed test leaves nothing waiting
    std::shared_ptr<THeldFileStream::TGate> gate;
    ~TOpenAtTheEnd() {
      std::lock_guard l(gate->lock);
      gate->held = false;
      gate->changed.notify_all();
    }
  } openAtTheEnd{gate};
  const auto item = [&] {
    return std::make_unique<TReadThread>(std::make_unique<THeldFileStream>(
        open_zelutf_stream(zelutf_name(clip.string()), false, nullptr), gate));
  };
  const int64_t device = TZelFileStream::Create_to_read(clip.string())->DeviceId();
  ASSERT_GE(device, 0);
  ASSERT_EQ(TReadThread::LeftReads(device), 0);
  const int threads = ThreadCount();
  uint8_t buffer[4096];
  constexpr int kItems = TReadThread::kMaxLeftReads + 3;
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    const bool bounded = i >= TReadThread::kMaxLeftReads;
    // The user moves on once the item's read stands at the gate.
    const int32_t r = item()->Read(buffer, sizeof buffer, [&] {
      std::lock_guard l(gate->lock);
      return gate->waiting > i;
    });
    EXPECT_EQ(r, bounded ? TReadThread::kUnreachable : TReadThread::kLeft);
    EXPECT_EQ(TReadThread::LeftReads(device), std::min(i + 1, int(TReadThread::kMaxLeftReads)));
  }
  {
    std::lock_guard l(gate->lock);
    EXPECT_EQ(gate->waiting, TReadThread::kMaxLeftReads);
    // The items refused were freed at once, by their owner: they never had a thread.
    EXPECT_EQ(gate->freedOn.size(), size_t(kItems - TReadThread::kMaxLeftReads));
  }
  EXPECT_EQ(ThreadCount(), threads + TReadThread::kMaxLeftReads);
  // Another file system reads.
  TReadThread other(std::make_unique<TMemoryStream>(std::vector<uint8_t>(sizeof buffer, 7)));
  EXPECT_EQ(other.Read(buffer, sizeof buffer, [] { return false; }), int32_t(sizeof buffer));

  {
    std::lock_guard l(gate->lock);
    gate->held = false;
    gate->changed.notify_all();
  }
  EXPECT_TRUE(test::WaitUntil([&] {
    std::lock_guard l(gate->lock);
    return gate->freedOn.size() == size_t(kItems);
  })) << "a stream left was not freed";
  EXPECT_EQ(TReadThread::LeftReads(device), 0);
  // Once its thread has gone, past its last step: the count settles.
  EXPECT_TRUE(test::WaitUntil([&] { return ThreadCount() == threads + 1; }))
      << ThreadCount() << " threads, " << threads << " before";  // the other stream's, alive
  // The share answers again: its next item reads.
  EXPECT_EQ(item()->Read(buffer, sizeof buffer, [] { return false; }), int32_t(sizeof buffer));
}

// The user presses Next on such a share faster than a reader looks at its stop: each press
// stops the item whose read stands at the gate and opens the next item at once, before the
// stopped reader's next look. However fast the presses come, the file system holds no more
// reads than the bound; the items past it are refused at once, and the reads that return are
// no longer counted.
TEST_F(InputInterrupt, NextPressedFasterThanAReaderLooksAtItsStopKeepsTheBound) {
  const fs::path clip = Clip();
  auto gate = std::make_shared<THeldFileStream::TGate>();
  gate->held = true;
  const int64_t device = TZelFileStream::Create_to_read(clip.string())->DeviceId();
  ASSERT_GE(device, 0);
  ASSERT_EQ(TReadThread::LeftReads(device), 0);
  struct TItem {
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};  // at its stop, by the item's reader
    std::unique_ptr<TReadThread> reads;
    uint8_t buffer[4096];
    std::future<int32_t> read;  // joined first, the gate open by then
  };
  constexpr int kItems = TReadThread::kMaxLeftReads + 20;
  std::vector<TItem> items(kItems);
  struct TOpenAtTheEnd {  // a failed test leaves nothing waiting
    std::shared_ptr<THeldFileStream::TGate> gate;
    ~TOpenAtTheEnd() { gate->Release(); }
  } openAtTheEnd{gate};
  const auto held = [&] {
    std::lock_guard l(gate->lock);
    return gate->waiting;
  };
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    const int before = held();
    if (i > 0) {
      // The press comes just after the reader of the item waiting at the gate has looked at its
      // stop: the item stops and the next opens, with no wait between them.
      TItem& playing = items[size_t(i) - 1];
      const int looks = playing.looks;
      ASSERT_TRUE(test::WaitUntil([&] {
        return playing.looks > looks ||
               playing.read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }));
      playing.stop = true;
    }
    TItem& item = items[size_t(i)];
    item.reads = std::make_unique<TReadThread>(std::make_unique<THeldFileStream>(
        open_zelutf_stream(zelutf_name(clip.string()), false, nullptr), gate));
    item.read = std::async(std::launch::async, [&item] {
      return item.reads->Read(item.buffer, sizeof item.buffer, [&item] {
        ++item.looks;
        return item.stop.load();
      });
    });
    // The item stands at the gate, or failed at once.
    ASSERT_TRUE(test::WaitUntil([&] {
      return held() > before || item.read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_LE(held(), TReadThread::kMaxLeftReads) << "more reads held than the bound";
  }
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    TItem& item = items[size_t(i)];
    if (i < TReadThread::kMaxLeftReads) {
      EXPECT_EQ(item.read.get(), TReadThread::kLeft);
    } else {
      ASSERT_EQ(item.read.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "an item past the bound waits at the gate";
      EXPECT_EQ(item.read.get(), TReadThread::kUnreachable);
    }
  }
  EXPECT_EQ(held(), TReadThread::kMaxLeftReads);
  EXPECT_EQ(TReadThread::LeftReads(device), TReadThread::kMaxLeftReads);
  gate->Release();
  items.clear();
  EXPECT_TRUE(test::WaitUntil([&] {
    std::lock_guard l(gate->lock);
    return gate->freedOn.size() == size_t(kItems);
  })) << "a stream left was not freed";
  EXPECT_EQ(TReadThread::LeftReads(device), 0);
}

// A healthy MP4 as FFmpeg writes it, its index after its media: H.264 and AAC, several hundred
// kilobytes, far more than one read's buffer.
fs::path IndexAtTheEnd() {
  const fs::path clip = test::TempDir("ffmpeg_stop_complaints") / "clip.mp4";
  EXPECT_TRUE(
      test::MakeWithFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i "
                           "sine=duration=4 -c:v libx264 -preset ultrafast -c:a aac",
                           clip));
  return clip;
}

// An input over the held file, opened on a thread of its own: the open's result, and the input
// left to the test when it opened.
std::future<int> OpenHeld(const fs::path& clip, const std::shared_ptr<THeldFileStream::TGate>& gate,
                          const std::atomic<bool>& stop, AVFormatContext*& ctx) {
  return std::async(std::launch::async, [&clip, gate, &stop, &ctx] {
    std::unique_ptr<TStream> file = open_zelutf_stream(zelutf_name(clip.string()), false, nullptr);
    if (!file) return AVERROR(ENOENT);
    return avformat_open_input_stream(&ctx, zelutf_name(clip.string()), {}, nullptr, nullptr,
                                      std::make_unique<THeldFileStream>(std::move(file), gate), &stop);
  });
}

bool Ended(std::future<int>& f) {
  return test::WaitUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

// Lets every read held go, now and later.
void Release(THeldFileStream::TGate& gate) {
  std::lock_guard l(gate.lock);
  gate.through = std::numeric_limits<size_t>::max();
  gate.held = false;
  gate.changed.notify_all();
}

bool WaitForAHeldRead(THeldFileStream::TGate& gate) {
  std::unique_lock l(gate.lock);
  return gate.changed.wait_for(l, test::kStateDeadline, [&] { return gate.waiting > 0; });
}

// A stop while the open reads the header of a healthy file (its index, read after the media's
// first bytes): FFmpeg, its reads ended, finds no index, but the open answers the stop, and the
// log holds no word against the file.
TEST_F(InputInterrupt, AnOpenStoppedInTheHeaderIsNoFaultOfTheFile) {
  const fs::path clip = IndexAtTheEnd();
  const std::string logFile = (clip.parent_path() / "open.log").string();
  TFileLog log(logFile, "before the open");
  auto gate = std::make_shared<THeldFileStream::TGate>();
  gate->through = 1;  // the file's first bytes: its type, the start of its media
  std::atomic<bool> stop{false};
  AVFormatContext* ctx = nullptr;
  std::future<int> open = OpenHeld(clip, gate, stop, ctx);
  ASSERT_TRUE(WaitForAHeldRead(*gate));
  {
    std::lock_guard l(gate->lock);
    EXPECT_GT(gate->reads.back(), 0) << "the open was held before it read the file";
  }
  stop = true;
  const bool answered = Ended(open);
  Release(*gate);
  ASSERT_TRUE(answered) << "the open waited for the file's read";
  EXPECT_EQ(open.get(), AVERROR_EXIT);
  avformat_close_input_stream(&ctx);
  EXPECT_EQ(log.SavedComplaints(), std::vector<std::string>{});
}

// A stop while a packet is read in part (the read of its second piece has not returned): the
// read answers the stop and the packet cut short is never served; the log holds no word
// against the file. A first run finds a read that begins inside a packet; the second holds it.
TEST_F(InputInterrupt, AReadStoppedInsideAPacketIsNoFaultOfTheFile) {
  const fs::path clip = IndexAtTheEnd();
  std::vector<int64_t> dryReads;
  size_t packetsBefore = 0, heldRead = 0;
  {
    auto gate = std::make_shared<THeldFileStream::TGate>();
    const std::atomic<bool> stop{false};
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(OpenHeld(clip, gate, stop, ctx).get(), 0);
    TAVPacket pkt;
    bool found = false;
    // Past the first packets: the reading under way, not the open's.
    for (size_t n = 0; !found; ++n) {
      size_t readsBefore;
      {
        std::lock_guard l(gate->lock);
        readsBefore = gate->reads.size();
      }
      if (read_input_packet(ctx, pkt.get()) < 0) break;
      std::lock_guard l(gate->lock);
      for (size_t r = readsBefore; r < gate->reads.size() && n >= 10 && !found; ++r) {
        const int64_t at = gate->reads[r];
        if (at > pkt->pos && at < pkt->pos + pkt->size) {
          found = true;
          packetsBefore = n;
          heldRead = r;
        }
      }
      pkt.av_init();
    }
    {
      std::lock_guard l(gate->lock);
      dryReads = gate->reads;
    }
    avformat_close_input_stream(&ctx);
    ASSERT_TRUE(found) << "no read began inside a packet";
  }

  const std::string logFile = (clip.parent_path() / "read.log").string();
  TFileLog log(logFile, "before the reads");
  auto gate = std::make_shared<THeldFileStream::TGate>();
  std::atomic<bool> stop{false};
  AVFormatContext* ctx = nullptr;
  ASSERT_EQ(OpenHeld(clip, gate, stop, ctx).get(), 0);
  TAVPacket pkt;
  for (size_t n = 0; n < packetsBefore; ++n) {
    ASSERT_GE(read_input_packet(ctx, pkt.get()), 0);
    pkt.av_init();
  }
  {
    std::lock_guard l(gate->lock);
    gate->through = heldRead;
  }
  std::future<int> reading =
      std::async(std::launch::async, [&] { return read_input_packet(ctx, pkt.get()); });
  ASSERT_TRUE(WaitForAHeldRead(*gate));
  {
    std::lock_guard l(gate->lock);
    ASSERT_EQ(gate->reads.size(), heldRead + 1);
    EXPECT_EQ(gate->reads.back(), dryReads[heldRead]) << "the file was read otherwise than in the first run";
  }
  stop = true;
  const bool answered = Ended(reading);
  Release(*gate);
  ASSERT_TRUE(answered) << "the read waited for the file's read";
  EXPECT_EQ(reading.get(), AVERROR_EXIT);
  EXPECT_EQ(pkt->size, 0) << "a packet cut short was served";
  avformat_close_input_stream(&ctx);
  EXPECT_EQ(log.SavedComplaints(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel
