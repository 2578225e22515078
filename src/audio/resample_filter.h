#pragma once
// The audio filter that brings planar float blocks to one sample rate with the polyphase
// resampler, every channel from the same position. Each block is appended to the filter's own
// queue and resampled from there; what the next window still needs (the filter's look-ahead)
// stays queued, so a caller may hand in a fresh record each time.
//
// Threads: as every audio filter (see audio_filter_base.h).

#include <memory>
#include <vector>

#include "audio/audio_filter_base.h"
#include "audio/polyphase_resampler.h"

namespace zel {

class Tresample_filter : public Taudio_filter_base {
  ZEL_PERSISTENT(Tresample_filter, Taudio_filter_base)
  static void Publish(TPublisher<Tresample_filter>& p) {
    p.Prop("sample_rate", &Tresample_filter::Getsample_rate, &Tresample_filter::Setsample_rate, 48000);
  }

  // The filter the resampler is built with: 64 taps at a factor of 1, Kaiser window (beta 11),
  // cutoff 0.97 of the lower Nyquist frequency when going down, up to 1024 phases (exact ones
  // for the usual rate pairs).
  static constexpr int FILTER_SIZE = 64;
  static constexpr int PHASE_SHIFT = 10;
  static constexpr double CUTOFF = 0.97;
  static constexpr int KAISER_BETA = 11;

  Tresample_filter() = default;

  int32_t Getsample_rate() const;
  void Setsample_rate(int32_t value);
  void UnInit() override;
  // Input samples waiting in the filter for more to arrive.
  int queued() const;

 protected:
  Efilter_result prepare(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result execute(TAudioSampleBase& audio, void* extradata) override;

 private:
  int32_t Fsample_rate = 48000;
  std::unique_ptr<TPolyphaseResampler> FResampler;  // made when the format is known
  TAudioSampleBase Fpending;                        // input still needed, owned
  // Plane pointers of the block being resampled, kept so that blocks allocate nothing.
  std::vector<uint8_t*> Fout_planes;
  std::vector<const float*> Fsrc;
  std::vector<float*> Fdst;
  std::vector<const uint8_t*> Fblock_planes;  // the input block's planes from some sample on
};

}  // namespace zel
