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

// The block joins the queue, and one resampler call makes every output whose window lies in
// it: one call per block leaves the resampler a single boundary to work around (its groups of
// outputs straddle it), where reading the block in place took two calls and two boundaries.
// The copy is cheap beside the filtering, and the queue keeps only what the next window needs.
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
  Fdst.clear();
  for (uint8_t* p : Fout_planes) Fdst.push_back(reinterpret_cast<float*>(p));

  int produced = 0;
  const bool ok = Fpending.add_samples(audio.buffers(), block);
  if (ok) {
    Fsrc.clear();
    for (uint8_t* const* p = Fpending.buffers(); p && *p; ++p)
      Fsrc.push_back(reinterpret_cast<const float*>(*p));
    int consumed = 0;
    produced = FResampler->resample_planes(Fsrc.data(), Fdst.data(), Fpending.channel_count,
                                           Fpending.sample_count, consumed, room);
    Fpending.delete_samples(consumed, true);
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
