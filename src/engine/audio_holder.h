#pragma once
// One block of the audio engine: up to 64 ms of samples converted into the sound device's
// format, filled by the post thread and sent whole to the device by the engine's feeder. A
// block counts itself in its media's outstanding units from creation until it is destroyed
// (played, or dropped by a flush), so a media has finished only after its last block.
//
// Threads: filled on the post thread under the engine's list lock; read by the feeder and the
// device's thread once full. The flags are atomic.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/gp_holder.h"

namespace zel {

// The block's audio.
struct TPcmFrame {
  uint8_t* Samples = nullptr;   // interleaved, owned by the holder
  int32_t sample_count = 0;     // frames held
  int32_t sample_capacity = 0;  // frames
  int32_t sample_rate = 0;
  int32_t channel_count = 0;
  bool seq_first = false;    // first block of a new format or stream
  int64_t layout = 0;        // channel mask of the source
  int64_t sample_start = 0;  // frames posted since the device was last reset
  double source_ts = std::numeric_limits<double>::quiet_NaN();  // seconds, of the first frame
};

class TThreadSafeAudioHolder : public IGpHolder {
 public:
  // Counts one more outstanding unit in media; capacity 64 ms rounded up to 32 frames. Raises
  // "Can't allocate %d bytes in Audio holder" when the memory is not there.
  TThreadSafeAudioHolder(IMultimediaFilePtr media, int64_t layout, int channels, int sample_rate,
                         bool float_output);
  ~TThreadSafeAudioHolder() override;

  static int CapacityFor(int sample_rate) { return (sample_rate * 64 / 1000 + 31) / 32 * 32; }

  // Converts what fits from input (in_frame_bytes per frame) after the held frames; a set
  // changed flag on a block that already holds frames only marks it full (a new format starts
  // a new block). Advances input, byte_count, input_sample and ts (unless NaN) by what it took.
  // False when the input cannot be converted into this block.
  bool post_samples(const uint8_t*& input, int64_t& byte_count, int64_t& input_sample, double& ts,
                    bool& changed, int32_t in_format, int in_channels);

  const TPcmFrame& Frame() const { return FFrame; }
  bool Full() const { return FFull.load(); }
  // True when it became full now.
  bool SetFull();
  bool float_output() const { return FFloat; }
  double duration() const;  // seconds held
  uint32_t byte_size() const;

  // IGpHolder
  bool Rendered() const override { return FRendered.load(); }
  double source_ts() const override { return FFrame.source_ts; }
  double relative_ts() const override;
  int64_t RenderTick() const override { return FRenderTick.load(); }
  uint32_t buffer_size() const override { return byte_size(); }
  bool Cancel() const override { return FCancelled.load(); }
  IMultimediaFilePtr media() const override { return Fmedia; }
  bool seq_first() const override { return FFrame.seq_first; }
  // Only a flag here: a block leaves its media's count when it is destroyed.
  void SetRendered(bool flag) override { FRendered = flag; }
  void Setsource_ts(double value) override { FFrame.source_ts = value; }
  void Setrelative_ts(double value) override;
  void SetCancel(bool value) override { FCancelled = value; }
  void SetRenderTick(int64_t value) { FRenderTick = value; }

 private:
  const bool FFloat;  // 32-bit float samples, else signed 16-bit
  TPcmFrame FFrame;
  std::vector<uint8_t> FMemory;
  std::atomic<bool> FFull{false};
  std::atomic<int64_t> FRenderTick{0};
  std::atomic<bool> FCancelled{false};
  std::atomic<bool> FRendered{false};
  const IMultimediaFilePtr Fmedia;  // counted
};

using TAudioHolderPtr = std::shared_ptr<TThreadSafeAudioHolder>;

}  // namespace zel
