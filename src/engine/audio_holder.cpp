/*
 * Fills one block of device-format audio from an input cursor that the caller owns. The
 * constructor fixes the format and allocates the whole buffer; post_samples then appends converted
 * frames and moves the cursor until the block is full. Durations, sizes and relative times are
 * derived from the frame counts and the rate, not stored.
 */
#include "engine/audio_holder.h"

#include <algorithm>
#include <new>

#include "engine/audio_block_conversion.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"

namespace zel {

TThreadSafeAudioHolder::TThreadSafeAudioHolder(IMultimediaFilePtr media, int64_t layout, int channels,
                                               int sample_rate, bool float_output)
    : FFloat(float_output), Fmedia(std::move(media)) {
  FFrame.layout = layout;
  FFrame.channel_count = channels;
  FFrame.sample_rate = sample_rate;
  FFrame.sample_capacity = CapacityFor(sample_rate);
  // 44100 Hz gives 2822 frames, rounded up to 2848; as stereo float that is 2848 * 2 * 4 + 16 =
  // 22800 bytes.
  const int64_t bytes = int64_t(FFrame.sample_capacity) * channels * (float_output ? 4 : 2) + 16;
  try {
    FMemory.resize(size_t(bytes));
  } catch (const std::bad_alloc&) {
    Raise<EZelException>(Format("Can't allocate %d bytes in Audio holder", {bytes}));
  }
  FFrame.Samples = FMemory.data();
  // Counted last: when the allocation above raises, the destructor does not run, so a unit counted
  // earlier would never be given back.
  if (Fmedia) Fmedia->inc_outstanding();
}

TThreadSafeAudioHolder::~TThreadSafeAudioHolder() {
  if (Fmedia) Fmedia->dec_outstanding();
}

bool TThreadSafeAudioHolder::SetFull() {
  // exchange returns the old flag, so among several calls just the first gets true.
  return !FFull.exchange(true);
}

double TThreadSafeAudioHolder::duration() const {
  return FFrame.sample_rate > 0 ? double(FFrame.sample_count) / FFrame.sample_rate : 0;
}

uint32_t TThreadSafeAudioHolder::byte_size() const {
  return uint32_t(FFrame.sample_count) * uint32_t(FFrame.channel_count) * (FFloat ? 4u : 2u);
}

double TThreadSafeAudioHolder::relative_ts() const {
  return FFrame.sample_rate > 0 ? double(FFrame.sample_start) / FFrame.sample_rate : 0;
}

void TThreadSafeAudioHolder::Setrelative_ts(double value) {
  // Rounded to the nearest frame, so a time read from relative_ts and set again lands on the same
  // frame despite floating-point error.
  FFrame.sample_start = std::llround(double(FFrame.sample_rate) * value);
}

bool TThreadSafeAudioHolder::post_samples(const uint8_t*& input, int64_t& byte_count, int64_t& input_sample,
                                          double& ts, bool& changed, int32_t in_format, int in_channels) {
  const TBlockConversion convert = FindBlockConversion(in_format, in_channels, FFloat, FFrame.channel_count);
  const int in_frame_bytes = BlockInputSampleBytes(in_format) * in_channels;
  if (!convert || in_frame_bytes <= 0) return false;
  // changed stays set and the cursor stays put, so the same input can open the next block; true
  // here does not mean that frames were taken.
  if (changed && FFrame.sample_count > 0) {
    SetFull();
    return true;
  }
  const double rate = FFrame.sample_rate;
  // An empty block takes its start from the input, even a NaN ts; a NaN start makes the gap test
  // below false.
  if (FFrame.sample_count == 0) {
    FFrame.seq_first = changed;
    changed = false;
    FFrame.source_ts = ts;
    FFrame.sample_start = input_sample;
  } else if (!std::isnan(ts) && FFrame.source_ts + FFrame.sample_count / rate < ts) {
    // A gap in the input: the block is re-anchored so that its end meets the new time.
    FFrame.source_ts = ts - FFrame.sample_count / rate;
  }
  // Whole frames that are both present and fit: 10 bytes of 4-byte frames give at most 2, and the
  // other 2 bytes stay in byte_count.
  const int n =
      int(std::min<int64_t>(byte_count / in_frame_bytes, FFrame.sample_capacity - FFrame.sample_count));
  const int out_frame_bytes = FFrame.channel_count * (FFloat ? 4 : 2);
  convert(input, FFrame.Samples + size_t(FFrame.sample_count) * out_frame_bytes, n, in_channels,
          FFrame.channel_count);
  input += size_t(n) * in_frame_bytes;
  byte_count -= int64_t(n) * in_frame_bytes;
  input_sample += n;
  if (!std::isnan(ts)) ts += n / rate;
  FFrame.sample_count += n;
  if (FFrame.sample_count >= FFrame.sample_capacity) SetFull();
  // Input too short for one frame cannot be taken; it is dropped so the caller does not loop.
  if (n == 0 && byte_count < in_frame_bytes) byte_count = 0;
  return true;
}

}  // namespace zel
