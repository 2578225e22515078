#pragma once
// The walk that finds an input's true length while it plays. A container that keeps no index
// (transport and program streams) claims the span between its first and last timestamps, which
// is hours for minutes of media once its clock has jumped; one with no claim at all is guessed
// from its bit rate. The walk opens the input a second time on a thread of its own, reads every
// packet without decoding (TFFmpegInputFile::parse_sections, which also writes the sections file,
// so that later openings know the length at once), and keeps the complete section map for the
// playing file to take on its reading thread. It gives up after kTimeLimit, or when cancelled.
//
// Threads: Start, Cancel, Ready and Take from the owner's threads (under a lock of its own); the
// walk reads on its own thread and touches nothing of the owner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg/component_registry.h"
#include "ffmpeg/options.h"

namespace zel {

class TFileCluster;
class TMonotonizer;

class TLengthWalk {
 public:
  static constexpr double kTimeLimit = 60;  // seconds of walking before the walk gives up

  TLengthWalk() = default;
  ~TLengthWalk();
  TLengthWalk(const TLengthWalk&) = delete;
  TLengthWalk& operator=(const TLengthWalk&) = delete;

  // Walks a second opening of the input (same files, options and format). Nothing when a walk
  // runs or has run since the last Cancel.
  void Start(const TFileCluster& cluster, const TFFOptions& options, TInputFormatRef format);
  // Stops the walk, waits for its thread and forgets its result; a later Start walks again.
  void Cancel();
  bool Started();
  // The walk has ended with a complete map that was not taken yet.
  bool Ready() const { return FReady.load(std::memory_order_acquire); }
  // Moves the complete map into monotonizer (whose file_size must be the input's); false when
  // there is none or it does not load. Once: the map is given up with the first take.
  bool Take(TMonotonizer& monotonizer);

 private:
  std::mutex FLock;
  std::thread FThread;
  // The walk's reads end at it as well: one read may take minutes (a missing stretch of the
  // file searched through), and Cancel waits for the thread. A new one each Start.
  std::shared_ptr<std::atomic<bool>> FCancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> FReady{false};
  bool FStarted = false;
  std::vector<uint8_t> FMap;  // the sections file's bytes of the complete map
};

}  // namespace zel
