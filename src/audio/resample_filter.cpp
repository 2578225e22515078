#include "audio/resample_filter.h"

namespace zel {

namespace {

// Rates outside this range are passed on untouched rather than given absurd filters.
constexpr int MIN_RATE = 1000;
constexpr int MAX_RATE = 768000;

bool UsableRate(int rate) {
  return rate >= MIN_RATE && rate <= MAX_RATE;
}

}  // namespace

int32_t Tresample_filter::Getsample_rate() const {
  std::lock_guard g(FLock);
  return Fsample_rate;
}

void Tresample_filter::Setsample_rate(int32_t value) {
  WriteSetting(Fsample_rate, value);
}

void Tresample_filter::UnInit() {
  std::lock_guard g(FLock);
  Taudio_filter_base::UnInit();
  FResampler.reset();
  Fpending.free(true);
}

Efilter_result Tresample_filter::prepare(TAudioSampleBase& audio, void*) {
  note_input(audio);
  if (audio.sample_format != SAMPLE_FMT_FLTP || audio.channel_count <= 0) return prSkip;
  if (audio.sample_rate == Fsample_rate || !UsableRate(audio.sample_rate) || !UsableRate(Fsample_rate))
    return prSkip;
  if (FChanged || FDirty || !FResampler) {
    Faudio_out.map(audio, true);
    Faudio_out.sample_rate = Fsample_rate;
    Fpending.map(audio, true);
    FResampler = std::make_unique<TPolyphaseResampler>();
    FResampler->init(Fsample_rate, audio.sample_rate, FILTER_SIZE, PHASE_SHIFT, false, CUTOFF, KAISER_BETA);
  }
  return prOk;
}

// The windows that start in the queue (what the last block left) are resampled from the queue
// with the head of the block appended; every later window is read from the block in place, and
// only the block's tail, which the next window still needs, is queued. So each block is copied
// only at its ends: a whole-block copy would read the block from memory before any filtering
// could overlap that wait.
Efilter_result Tresample_filter::execute(TAudioSampleBase& audio, void*) {
  if (audio.sample_count == 0) return prOk;
  const int in_rate = Fpending.sample_rate;
  const int out_rate = Fsample_rate;
  const int block = audio.sample_count;
  const int length = FResampler->filterbank_window_size();
  if (Fpending.sample_count == 0) Fpending.timestamp = audio.timestamp;
  // The time of the block's first sample on the queue's clock.
  const double block_time = Fpending.timestamp + static_cast<double>(Fpending.sample_count) / in_rate;

  // The most the queue and the block can give, in whole groups of 64.
  const int64_t reach = static_cast<int64_t>(Fpending.sample_count) + block + length;
  const int room = static_cast<int>((reach * out_rate / in_rate + 64 + 63) & ~int64_t{63});

  if (Faudio_out.sample_count == 0) {
    if (Fpending.has_timestamp())
      Faudio_out.timestamp = Fpending.timestamp + FResampler->next_position() / in_rate;
    else
      Faudio_out.timestamp += static_cast<double>(block) / in_rate;
  }
  const int held = Faudio_out.sample_count;
  if (!Faudio_out.alloc_samples(Fout_planes, room)) return prError;
  Fdst.clear();
  for (uint8_t* p : Fout_planes) Fdst.push_back(reinterpret_cast<float*>(p));

  const int channels = Fpending.channel_count;
  int produced = 0;
  // Resamples count inputs from the planes at `from` into the output, after what is made.
  auto resample = [&](const uint8_t* const* planes, int from, int count) {
    Fsrc.clear();
    for (int c = 0; c < channels; ++c) Fsrc.push_back(reinterpret_cast<const float*>(planes[c]) + from);
    for (int c = 0; c < channels; ++c) Fdst[c] = reinterpret_cast<float*>(Fout_planes[c]) + produced;
    int consumed = 0;
    produced +=
        FResampler->resample_planes(Fsrc.data(), Fdst.data(), channels, count, consumed, room - produced);
    return consumed;
  };

  // The block's planes from sample `at` on.
  auto planes_at = [&](int at) {
    Fblock_planes.clear();
    for (int c = 0; c < channels; ++c)
      Fblock_planes.push_back(audio.buffers()[c] + static_cast<size_t>(at) * sizeof(float));
    return Fblock_planes.data();
  };
  bool ok = true;
  int first = 0;  // the block's first sample not yet queued
  if (Fpending.sample_count > 0) {
    first = std::min(block, length);
    ok = Fpending.add_samples(planes_at(0), first);
    if (ok) Fpending.delete_samples(resample(Fpending.buffers(), 0, Fpending.sample_count), true);
    // Windows still starting in the queue (a short block, or the start of the input, which is
    // read mirrored): the rest of the block joins the queue too.
    if (ok && Fpending.sample_count > first) {
      ok = Fpending.add_samples(planes_at(first), block - first);
      if (ok) Fpending.delete_samples(resample(Fpending.buffers(), 0, Fpending.sample_count), true);
      first = block;
    }
  }
  if (ok && first < block) {
    // The next window starts in the block, where the queue begins.
    const int from = first - Fpending.sample_count;
    Fpending.delete_samples(-1, false);
    const int tail = from + resample(audio.buffers(), from, block - from);
    ok = Fpending.add_samples(planes_at(tail), block - tail);
    Fpending.timestamp = block_time + static_cast<double>(tail) / in_rate;
  }
  audio.delete_samples(-1, true);
  Faudio_out.sample_count = held + produced;
  return ok ? prOk : prError;
}

int Tresample_filter::queued() const {
  std::lock_guard g(FLock);
  return Fpending.sample_count;
}

}  // namespace zel
