/*
 * Evens out the loudness of planar float audio, one window at a time. execute queues input in
 * Fpending and cuts it into whole windows; ApplyWindow measures each one's level in dB, looks up a
 * target gain on the knot curve, moves the running gain towards it at a limited rate and writes
 * the scaled samples to Faudio_out. The gain carries over from window to window, so windows must
 * be processed in order. FlushPending processes a remainder early when a setting changes, and
 * pass_queued hands the queue on unprocessed. prepare must have given both queues the input's
 * format first.
 */
#include "audio/compressor_filter.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_kernels.h"

namespace zel {

// --- TKnot, TKnotArray

void TKnot::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const TKnot*>(&source);
  if (!src) return TCollectionItem::Assign(source);
  FGainDb = src->FGainDb;
  FlevelDb = src->FlevelDb;
}

// Too few gains leave the curve as it was; surplus gains are ignored. The levels may come in any
// order, as Sort puts them in the ascending order target_gain needs.
void TKnotArray::build(const std::vector<float>& levels, const std::vector<float>& gains) {
  if (gains.size() < levels.size()) return;
  BeginUpdate();
  Clear();
  for (size_t i = 0; i < levels.size(); ++i) {
    TKnot* k = Add();
    k->FlevelDb = levels[i];
    k->FGainDb = gains[i];
  }
  Sort();
  EndUpdate();
}

// Nothing is sorted here, so the lowest level must be passed first.
void TKnotArray::build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest,
                              float gain_at_highest) {
  BeginUpdate();
  Clear();
  TKnot* low = Add();
  low->FlevelDb = src_lowest_level;
  low->FGainDb = gain_at_lowest;
  TKnot* high = Add();
  high->FlevelDb = src_highest_level;
  high->FGainDb = gain_at_highest;
  EndUpdate();
}

void TKnotArray::Sort() {
  // Insertion by moving items: the curve has a handful of knots.
  for (int i = 1; i < Count(); ++i) {
    // Knots before i are already in order. The strict comparison keeps knots of equal level in
    // their existing order.
    int j = i;
    while (j > 0 && Knots(j - 1)->FlevelDb > Knots(i)->FlevelDb) --j;
    if (j != i) Move(i, j);
  }
}

// Interpolates linearly between the knots around level and stays flat beyond the ends. With knots
// (-60, 40) and (-20, 14), level -40 gives 40 - 26 * 20 / 40 = 27 dB. Knot b is the first one
// above level, so it lies above a and the divisor is not zero, even with duplicate levels.
float TKnotArray::target_gain(float level) const {
  const int n = Count();
  if (n == 0) return 0.0f;
  if (n == 1) return Knots(0)->FGainDb;
  int i = 0;
  while (i < n && !(Knots(i)->FlevelDb > level)) ++i;
  if (i == 0) return Knots(0)->FGainDb;
  if (i == n) return Knots(n - 1)->FGainDb;
  const TKnot* a = Knots(i - 1);
  const TKnot* b = Knots(i);
  if (level == a->FlevelDb) return a->FGainDb;
  return a->FGainDb + (b->FGainDb - a->FGainDb) * (level - a->FlevelDb) / (b->FlevelDb - a->FlevelDb);
}

// --- Tcompressor_filter

void DefaultCompressionRange(Tcompressor_filter& filter, const std::vector<double>& values) {
  if (values.size() != 1) return;
  // Maps 1 .. 100 to -30 .. -3 dB, the gain at full scale. A value of 1 gives gains of 15 dB at
  // -60 and -30 dB at 0; 100 gives 55.5 and -3.
  const double x = (values[0] - 1.0) * 27.0 / 99.0 - 30.0;
  filter.GetKnots()->build_linear(-60.0f, 0.0f, static_cast<float>(1.5 * x + 60.0), static_cast<float>(x));
}

Tcompressor_filter::Tcompressor_filter()
    : FKnots(std::make_unique<TKnotArray>(this)), FCompressionRangeFunction(DefaultCompressionRange) {
  // Before rate and peak limits, this curve brings -60 dB to -20, and both -20 and 0 dB to -6.
  FKnots->build({-60.0f, -20.0f, 0.0f}, {40.0f, 14.0f, -6.0f});
}

#define ZEL_COMPRESSOR_GETTER(type, name, field) \
  type Tcompressor_filter::Get##name() const {   \
    std::lock_guard g(FLock);                    \
    return field;                                \
  }
ZEL_COMPRESSOR_GETTER(bool, soft_start, Fsoft_start)
ZEL_COMPRESSOR_GETTER(double, gain_decr_ratedB, Fgain_decr_ratedB)
ZEL_COMPRESSOR_GETTER(double, start_gaindB, Fstart_gaindB)
ZEL_COMPRESSOR_GETTER(double, max_gaindB, Fmax_gaindB)
ZEL_COMPRESSOR_GETTER(double, gain_incr_ratedB, Fgain_incr_ratedB)
ZEL_COMPRESSOR_GETTER(double, window_duration, Fwindow_duration)
ZEL_COMPRESSOR_GETTER(double, freeze_belowdB, Ffreeze_below)
ZEL_COMPRESSOR_GETTER(int32_t, max_control_channel, Fmax_control_channel)
#undef ZEL_COMPRESSOR_GETTER

template <class V>
void Tcompressor_filter::ChangeSetting(V& field, const V& value) {
  std::lock_guard g(FLock);
  // An unchanged value must not cut the queue short. Otherwise the flush comes before the
  // assignment, so samples already queued are processed under the old setting.
  if (field == value) return;
  if (FEnabled) FlushPending();  // while disabled the queue goes on unprocessed
  field = value;
  FDirty = true;
}

// Settings that change how windows are cut or how fast the gain moves; the others take effect
// at the next window.
void Tcompressor_filter::Setgain_decr_ratedB(double value) {
  ChangeSetting(Fgain_decr_ratedB, value);
}
void Tcompressor_filter::Setmax_gaindB(double value) {
  ChangeSetting(Fmax_gaindB, value);
}
void Tcompressor_filter::Setgain_incr_ratedB(double value) {
  ChangeSetting(Fgain_incr_ratedB, value);
}
void Tcompressor_filter::Setwindow_duration(double value) {
  ChangeSetting(Fwindow_duration, value);
}
void Tcompressor_filter::Setfreeze_belowdB(double value) {
  ChangeSetting(Ffreeze_below, value);
}
void Tcompressor_filter::Setsoft_start(bool value) {
  std::lock_guard g(FLock);
  Fsoft_start = value;
}
// Used by UnInit and by a first window without soft start; a gain already running is not moved.
void Tcompressor_filter::Setstart_gaindB(double value) {
  std::lock_guard g(FLock);
  Fstart_gaindB = value;
}
// Stored as given; ApplyWindow limits it to 1 .. channel count, so 0 acts as 1.
void Tcompressor_filter::Setmax_control_channel(int32_t value) {
  std::lock_guard g(FLock);
  Fmax_control_channel = value;
}

void Tcompressor_filter::SetKnots(const TKnotArray& value) {
  std::lock_guard g(FLock);
  if (&value != FKnots.get()) FKnots->Assign(value);
}

void Tcompressor_filter::CompressRange(const std::vector<double>& values) {
  std::lock_guard g(FLock);
  if (FCompressionRangeFunction) FCompressionRangeFunction(*this, values);
}

TCompressionRange Tcompressor_filter::GetCompressionRangeFunction() const {
  std::lock_guard g(FLock);
  return FCompressionRangeFunction;
}

void Tcompressor_filter::SetCompressionRangeFunction(TCompressionRange value) {
  std::lock_guard g(FLock);
  // An empty function is ignored and the current one stays.
  if (value) FCompressionRangeFunction = std::move(value);
}

float Tcompressor_filter::current_gain() const {
  std::lock_guard g(FLock);
  return FCurrent_Gain;
}

void Tcompressor_filter::UnInit() {
  std::lock_guard g(FLock);
  Taudio_filter_base::UnInit();
  // Drops queued samples unprocessed. The zeroed sample rate also makes the next prepare set up
  // both queues again.
  Fpending.free(true);
  FStarted = false;
  FCurrent_Gain = static_cast<float>(Fstart_gaindB);
}

// Interleaved float has one plane for all channels; only planar float is measured and scaled.
Efilter_result Tcompressor_filter::prepare(TAudioSampleBase& audio, void*) {
  note_input(audio);
  if (audio.sample_format != SAMPLE_FMT_FLTP || audio.channel_count <= 0 || audio.sample_rate <= 0)
    return prSkip;
  // A new format starts both queues afresh; a change of settings keeps them (the setter has
  // processed what was queued).
  if (FChanged || Fpending.sample_rate <= 0) {
    // Both queues are emptied and take the same format, which appending to them and the comparison
    // in FlushPending depend on.
    Faudio_out.map(audio, true);
    Fpending.map(audio, true);
  }
  return prOk;
}

void Tcompressor_filter::ApplyWindow(const float* const* src, float* const* dst, int frames) {
  const TAudioKernels& k = AudioKernels();
  const int channels = Fpending.channel_count;
  const int control = std::clamp(Fmax_control_channel, 1, channels);
  const float dt = static_cast<float>(frames) / static_cast<float>(Fpending.sample_rate);
  const double level = k.rms_level(src, frames, control, 1.0);
  // Silence has no logarithm, so it counts as -160 dB.
  const float L = level > 0 ? static_cast<float>(20.0 * std::log10(level)) : -160.0f;
  // A window below the freeze level leaves the gain where it was, but is still scaled by it.
  if (L >= Ffreeze_below) {
    const float target = FKnots->target_gain(L);
    if (FStarted || !Fsoft_start) {
      // Without soft start the first window moves from the start gain at the limited rate; with
      // it, that window takes the target at once.
      if (!FStarted) FCurrent_Gain = static_cast<float>(Fstart_gaindB);
      const float lo = FCurrent_Gain - dt * static_cast<float>(Fgain_decr_ratedB);
      const float hi = FCurrent_Gain + dt * static_cast<float>(Fgain_incr_ratedB);
      // At 10 dB per second, a window of 4800 samples at 48000 Hz moves the gain by at most 1 dB.
      // Ordering the bounds keeps std::clamp defined if a rate is negative.
      FCurrent_Gain = std::clamp(target, std::min(lo, hi), std::max(lo, hi));
    } else {
      FCurrent_Gain = target;
    }
    FCurrent_Gain = std::min(FCurrent_Gain, static_cast<float>(Fmax_gaindB));
    FStarted = true;
  }
  double g = std::pow(10.0, FCurrent_Gain / 20.0);
  if (g > 1.0) {
    // A boost stops where the window's peak reaches full scale, and never turns into a cut.
    const float peak = k.peak_level(src, frames, channels);
    // With g = 4 a peak of 0.5 lowers g to 2; a peak of 1.25 gives 1, not 0.8. FCurrent_Gain is
    // not changed by this.
    if (peak > 0 && g * peak > 1.0) g = std::max(1.0, 1.0 / peak);
  }
  k.gain_planes(src, dst, frames, g, channels);
}

Efilter_result Tcompressor_filter::execute(TAudioSampleBase& audio, void*) {
  if (audio.sample_count == 0) return prOk;
  if (Fpending.sample_count == 0) Fpending.timestamp = audio.timestamp;
  if (!Fpending.add(audio)) return prError;
  audio.delete_samples(-1, true);

  const int rate = Fpending.sample_rate;
  const int channels = Fpending.channel_count;
  // Without a window duration, everything queued forms one window.
  int window = Fpending.sample_count;
  if (Fwindow_duration > 0) {
    const double w = std::nearbyint(std::min(Fwindow_duration, 60.0) * rate);
    // Rounded up to a multiple of 16, at least 16: 0.01 s at 44100 Hz is 441 samples, so 448.
    window = std::max(16, (static_cast<int>(w) + 15) & ~15);
  }

  const int windows = Fpending.sample_count / window;
  if (windows == 0) return prOk;
  // Must precede the allocation, after which the output no longer counts as empty.
  if (Faudio_out.sample_count == 0 && Fpending.has_timestamp()) Faudio_out.timestamp = Fpending.timestamp;
  const TBufferArray<float> out = Faudio_out.alloc_samples_buffers<float>(windows * window);
  if (out.empty()) return prError;
  const TBufferArray<float> planes = Fpending.get_samples_buffers<float>();
  std::vector<const float*> src(static_cast<size_t>(channels));
  std::vector<float*> dst(static_cast<size_t>(channels));
  int pos = 0;
  for (int w = 0; w < windows; ++w, pos += window) {
    for (int c = 0; c < channels; ++c) {
      src[c] = planes[c] + pos;
      dst[c] = out[c] + pos;
    }
    ApplyWindow(src.data(), dst.data(), window);
  }
  // The incomplete window stays queued with its timestamp moved on: of 1000 samples in windows of
  // 448, 104 remain.
  Fpending.delete_samples(pos, true);
  return prOk;
}

// Treats the remainder as one window of whatever length; the gain step follows its real duration.
// If the output cannot take it, the samples stay queued.
void Tcompressor_filter::FlushPending() {
  const int frames = Fpending.sample_count;
  if (frames == 0 || Fpending.sample_rate <= 0 || !Faudio_out.compare(Fpending)) return;
  if (Faudio_out.sample_count == 0 && Fpending.has_timestamp()) Faudio_out.timestamp = Fpending.timestamp;
  const TBufferArray<float> out = Faudio_out.alloc_samples_buffers<float>(frames);
  if (out.empty()) return;
  const TBufferArray<float> planes = Fpending.get_samples_buffers<float>();
  ApplyWindow(planes.data(), out.data(), frames);
  Fpending.delete_samples(frames, true);
}

bool Tcompressor_filter::pass_queued(TAudioSampleBase& audio) {
  if (Fpending.sample_count == 0 && Faudio_out.sample_count == 0) return false;
  // The queue and the block continue one another only in one format.
  if (!Faudio_out.compare(audio) || !Fpending.compare(audio)) return false;
  if (Faudio_out.sample_count == 0)
    Faudio_out.timestamp = Fpending.sample_count > 0 ? Fpending.timestamp : audio.timestamp;
  if (!Faudio_out.add(Fpending) || !Faudio_out.add(audio)) return false;
  // Both sources are emptied only after the output holds the queue followed by the block.
  Fpending.delete_samples(-1, true);
  audio.delete_samples(-1, true);
  return true;
}

// Counts samples still waiting for a window, not those finished in Faudio_out.
int Tcompressor_filter::queued() const {
  std::lock_guard g(FLock);
  return Fpending.sample_count;
}

}  // namespace zel
