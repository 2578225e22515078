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

namespace {

// The planes of a planar float record from sample offset on (no allocation once the vector has
// grown to the channel count).
void PlanesFrom(const TAudioSampleBase& audio, int offset, std::vector<const float*>& planes) {
  planes.clear();
  uint8_t* const* p = audio.buffers();
  for (int c = 0; p && p[c]; ++c) planes.push_back(reinterpret_cast<const float*>(p[c]) + offset);
}

// Appends count samples from planes to the queue.
bool Append(TAudioSampleBase& queue, const std::vector<const float*>& planes, int count,
            std::vector<const uint8_t*>& bytes) {
  bytes.clear();
  for (const float* p : planes) bytes.push_back(reinterpret_cast<const uint8_t*>(p));
  return queue.add_samples(bytes.data(), count);
}

}  // namespace

// The block is read where it lies: only the window across the boundary with the queued input
// is copied. The queue takes the start of the block, the outputs whose windows reach into the
// queue are made from it, then the rest from the block itself, and what the next window still
// needs is queued.
Efilter_result Tresample_filter::execute(TAudioSampleBase& audio, void*) {
  if (audio.sample_count == 0) return prOk;
  const int in_rate = Fpending.sample_rate;
  const int out_rate = Fsample_rate;
  const int block = audio.sample_count;
  const int length = FResampler->filterbank_window_size();
  if (Fpending.sample_count == 0) Fpending.timestamp = audio.timestamp;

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
  Fdst.assign(Fout_planes.size(), nullptr);
  for (size_t c = 0; c < Fout_planes.size(); ++c) Fdst[c] = reinterpret_cast<float*>(Fout_planes[c]);
  const int channels = Fpending.channel_count;

  // Outputs from the queue with at most `take` samples of the block appended.
  int produced = 0;
  auto from_queue = [&](int take) {
    PlanesFrom(audio, 0, Fsrc);
    if (!Append(Fpending, Fsrc, take, Fbytes)) return false;
    PlanesFrom(Fpending, 0, Fsrc);
    int consumed = 0;
    const int made = FResampler->resample_planes(Fsrc.data(), Fdst.data(), channels, Fpending.sample_count,
                                                 consumed, room - produced);
    produced += made;
    for (float*& d : Fdst) d += made;
    Fpending.delete_samples(consumed, true);
    return true;
  };

  bool ok;
  if (block <= length) {
    ok = from_queue(block);
  } else {
    ok = from_queue(length);
    // The queue now ends at sample `length` of the block; the next window starts `start` in.
    const int start = length - Fpending.sample_count;
    if (ok && start >= 0) {
      const double queue_time = Fpending.timestamp;
      const bool timed = Fpending.has_timestamp();
      Fpending.delete_samples(-1, false);
      PlanesFrom(audio, start, Fsrc);
      int consumed = 0;
      const int made = FResampler->resample_planes(Fsrc.data(), Fdst.data(), channels, block - start,
                                                   consumed, room - produced);
      produced += made;
      for (const float*& p : Fsrc) p += consumed;
      ok = Append(Fpending, Fsrc, block - start - consumed, Fbytes);
      if (timed) Fpending.timestamp = queue_time + static_cast<double>(consumed) / in_rate;
    } else if (ok) {
      // Too little room for the outputs of the queue: the rest of the block waits in it too.
      PlanesFrom(audio, length, Fsrc);
      ok = Append(Fpending, Fsrc, block - length, Fbytes);
    }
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
