/*
 * Measures an input on a worker thread and passes the result back as bytes. Start prepares a
 * second input object and hands it to the worker, which parses it, serialises its section map into
 * FMap and then raises FReady; Take loads those bytes into the caller's monotonizer. FLock guards
 * the thread handle, the started flag and the bytes, while the cancel flag is atomic and reaches
 * the worker without the lock. A walk that fails leaves FStarted set, so another attempt needs
 * Cancel first.
 */
#include "media/length_walk.h"

#include <chrono>
#include <filesystem>

#include "foundation/log_file.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/stream.h"
#include "media/ffmpeg_input_file.h"
#include "media/monotonizer.h"

namespace zel {

namespace {
// Ends the walk once cancelled or past its time.
class TWalkBound : public ISectionParseNotify {
 public:
  // The time limit counts from here, after the input has opened, on a clock that system time
  // changes do not move.
  explicit TWalkBound(const std::atomic<bool>& cancel)
      : FCancel(cancel),
        FDeadline(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(TLengthWalk::kTimeLimit))) {}
  void parse_progress(IFFmpegInputFile&, bool& cancel, double, double, int64_t, int64_t) override {
    cancel = FCancel.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > FDeadline;
  }
  void parse_new_section(IFFmpegInputFile&, TMonotonizer&, TMonotonicSection&) override {}
  void parse_done(IFFmpegInputFile&, TMonotonizer&, bool&) override {}

 private:
  const std::atomic<bool>& FCancel;
  std::chrono::steady_clock::time_point FDeadline;
};
}  // namespace

TLengthWalk::~TLengthWalk() {
  Cancel();
}

bool TLengthWalk::Started() {
  std::lock_guard g(FLock);
  return FStarted;
}

void TLengthWalk::Start(const TFileCluster& cluster, const TFFOptions& options, TInputFormatRef format) {
  std::lock_guard g(FLock);
  if (FStarted) return;
  FStarted = true;
  // Cancel leaves the old flag true, which would end a new walk at once.
  FCancel = std::make_shared<std::atomic<bool>>(false);
  FReady = false;
  FMap.clear();
  auto file = std::make_shared<TFFmpegInputFile>();
  file->Setcluster(cluster);
  file->Setoptions(options);
  file->Setopen_stop(FCancel);
  // The captured pointer keeps the flag alive for TWalkBound, which holds just a reference.
  FThread = std::thread([this, file = std::move(file), format, cancel = FCancel] {
    InstallCrashStack();
    try {
      if (!file->open(0, format)) return;
      TWalkBound bound(*cancel);
      file->parse_sections(&bound);  // false too when the sections file cannot be written
      TMonotonizer& map = file->monotonizer();
      if (*cancel || !map.Completed()) return;
      TMemoryStream bytes;
      if (!map.SaveToStream(bytes)) return;
      {
        std::lock_guard g(FLock);
        FMap = bytes.Data();
      }
      FReady.store(true, std::memory_order_release);
      // Once the map waits to be taken: a reader of the log may count on it from here.
      AddLogFormatted(LK_INFO, "AV LOADER: File \"%s\" read through: its length is %.2f s",
                      {std::filesystem::path(file->filename()).filename().string(), map.ts_duration()});
    } catch (const std::exception& e) {
      AddLogException(e);
    }
  });
}

void TLengthWalk::Cancel() {
  std::thread thread;
  {
    std::lock_guard g(FLock);
    *FCancel = true;
    // The handle is moved out so that the join runs unlocked: the worker takes FLock to store its
    // map, and joining under it could deadlock.
    thread = std::move(FThread);
  }
  if (thread.joinable()) thread.join();
  // Reset after the join, since a worker past its last cancel check can still publish a map.
  std::lock_guard g(FLock);
  FStarted = false;
  FReady = false;
  FMap.clear();
}

bool TLengthWalk::Take(TMonotonizer& monotonizer) {
  if (!Ready()) return false;
  std::vector<uint8_t> bytes;
  {
    std::lock_guard g(FLock);
    // The swap keeps the lock short; parsing happens on the local bytes.
    bytes.swap(FMap);
    FReady = false;
  }
  TMemoryStream stream(std::move(bytes));
  return monotonizer.LoadFromStream(stream);
}

}  // namespace zel
