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
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/read_thread.h"
#include "ffmpeg/records.h"
#include "streams/zel_file_stream.h"
#include "support/ffmpeg_test_support.h"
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
// not answer.
class THeldFileStream : public TStream {
 public:
  struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;                       // reads standing at the gate
    std::vector<std::thread::id> freedOn;  // the threads the streams were freed on
  };
  THeldFileStream(std::unique_ptr<TStream> file, std::shared_ptr<TGate> gate)
      : FFile(std::move(file)), FGate(std::move(gate)) {}
  ~THeldFileStream() override {
    std::lock_guard l(FGate->lock);
    FGate->freedOn.push_back(std::this_thread::get_id());
  }
  int32_t Read(void* buffer, int32_t count) override {
    {
      std::unique_lock l(FGate->lock);
      ++FGate->waiting;
      FGate->changed.notify_all();
      FGate->changed.wait(l, [&] { return !FGate->held; });
      --FGate->waiting;
    }
    return FFile->Read(buffer, count);
  }
  int32_t Write(const void*, int32_t) override { return -1; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FFile->Seek(offset, origin); }
  int64_t GetSize() override { return FFile->GetSize(); }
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
    gate->held = false;  // released should the reader still wait
    gate->changed.notify_all();
  }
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

}  // namespace
}  // namespace zel
