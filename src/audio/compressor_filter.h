#pragma once
// Automatic gain control for planar float audio, used as the player's volume boost: the level
// of each short window (20·log10 of its RMS, in dB) picks a target gain on a curve of knots, the
// current gain moves toward it at limited rates and is capped, and every channel of the window
// is multiplied by it. A boost never lifts a window's peak past full scale.
//
// Threads: as every audio filter (see audio_filter_base.h); CompressRange and the knots are
// written under the filter's lock too.

#include <functional>
#include <vector>

#include "audio/audio_filter_base.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TKnot : public TCollectionItem {
  ZEL_PERSISTENT(TKnot, TCollectionItem)
  static void Publish(TPublisher<TKnot>& p) {
    p.Prop("GaindB", &TKnot::FGainDb).Prop("LeveldB", &TKnot::FlevelDb);
  }

  TKnot() = default;
  void Assign(const TPersistent& source) override;

  float FGainDb = 0;   // dB
  float FlevelDb = 0;  // dB
};

class TKnotArray : public TOwnedCollection {
  ZEL_PERSISTENT(TKnotArray, TOwnedCollection)
  static void Publish(TPublisher<TKnotArray>& p) { p.Items<TKnot>(); }

  explicit TKnotArray(TPersistent* aOwner = nullptr) : TOwnedCollection(aOwner, TKnot::StaticClassInfo()) {}

  TKnot* Add() { return static_cast<TKnot*>(TCollection::Add()); }
  TKnot* Knots(int index) const { return static_cast<TKnot*>(GetItem(index)); }
  // One knot per level with the gain of the same index, sorted; nothing when gains is shorter.
  void build(const std::vector<float>& levels, const std::vector<float>& gains);
  void build_linear(float src_lowest_level, float src_highest_level, float gain_at_lowest,
                    float gain_at_highest);
  // Ascending by level.
  void Sort();
  // The gain for a level: the curve between knots, flat beyond the ends; 0 without knots.
  float target_gain(float level) const;
};

class Tcompressor_filter;
using TCompressionRange = std::function<void(Tcompressor_filter& filter, const std::vector<double>& values)>;

class Tcompressor_filter : public Taudio_filter_base {
  ZEL_PERSISTENT(Tcompressor_filter, Taudio_filter_base)
  static void Publish(TPublisher<Tcompressor_filter>& p) {
    using T = Tcompressor_filter;
    p.Prop("soft_start", &T::Getsoft_start, &T::Setsoft_start, false)
        .Prop("gain_decr_ratedB", &T::Getgain_decr_ratedB, &T::Setgain_decr_ratedB, 6.0)
        .Prop("start_gaindB", &T::Getstart_gaindB, &T::Setstart_gaindB, 0.0)
        .Prop("max_gaindB", &T::Getmax_gaindB, &T::Setmax_gaindB, 40.0)
        .Prop("gain_incr_ratedB", &T::Getgain_incr_ratedB, &T::Setgain_incr_ratedB, 3.0)
        .Prop("window_duration", &T::Getwindow_duration, &T::Setwindow_duration, 0.02)
        .Prop("freeze_belowdB", &T::Getfreeze_belowdB, &T::Setfreeze_belowdB, -60.0)
        .Prop("Knots", &T::GetKnots)
        .Prop("max_control_channel", &T::Getmax_control_channel, &T::Setmax_control_channel, 3);
  }

  Tcompressor_filter();

  bool Getsoft_start() const;
  void Setsoft_start(bool value);
  double Getgain_decr_ratedB() const;  // dB per second
  void Setgain_decr_ratedB(double value);
  double Getstart_gaindB() const;
  void Setstart_gaindB(double value);
  double Getmax_gaindB() const;
  void Setmax_gaindB(double value);
  double Getgain_incr_ratedB() const;  // dB per second
  void Setgain_incr_ratedB(double value);
  double Getwindow_duration() const;  // seconds
  void Setwindow_duration(double value);
  double Getfreeze_belowdB() const;
  void Setfreeze_belowdB(double value);
  int32_t Getmax_control_channel() const;
  void Setmax_control_channel(int32_t value);
  // The curve; the text reader fills it under the filter's lock.
  TKnotArray* GetKnots() const { return FKnots.get(); }
  // Copies value's knots.
  void SetKnots(const TKnotArray& value);

  // Hands values to the range routine (by default: one value 1 .. 100 shapes a two-knot curve).
  void CompressRange(const std::vector<double>& values);
  TCompressionRange GetCompressionRangeFunction() const;
  // An empty routine is ignored.
  void SetCompressionRangeFunction(TCompressionRange value);

  // The gain now applied, dB.
  float current_gain() const;
  // Empties both records, forgets the gain (back to start_gaindB).
  void UnInit() override;
  // Input samples waiting in the filter for more to arrive.
  int queued() const;

 protected:
  Efilter_result prepare(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result execute(TAudioSampleBase& audio, void* extradata) override;
  // Switched off: the unfinished window goes on unprocessed, ahead of the block.
  bool pass_queued(TAudioSampleBase& audio) override;

 private:
  // Writes a setting that changes how windows are cut or how the gain moves: what is queued
  // is processed first, with the settings it arrived under.
  template <class V>
  void ChangeSetting(V& field, const V& value);
  // Measures frames of src, moves the gain and writes src * gain to dst (frames of one window).
  void ApplyWindow(const float* const* src, float* const* dst, int frames);
  // Processes the queued frames as one short window onto the output.
  void FlushPending();

  bool Fsoft_start = false;
  double Fgain_decr_ratedB = 6.0;
  double Fstart_gaindB = 0.0;
  double Fmax_gaindB = 40.0;
  double Fgain_incr_ratedB = 3.0;
  double Fwindow_duration = 0.02;
  double Ffreeze_below = -60.0;
  std::unique_ptr<TKnotArray> FKnots;
  float FCurrent_Gain = 0;  // dB
  bool FStarted = false;    // a window has set the gain since the last reset
  int32_t Fmax_control_channel = 3;
  TCompressionRange FCompressionRangeFunction;
  TAudioSampleBase Fpending;  // input shorter than a window, owned
};

// The default range routine: one value v gives the knots (-60 dB: 1.5 x + 60) and (0 dB: x)
// with x = (v - 1) * 27 / 99 - 30; any other count of values changes nothing.
void DefaultCompressionRange(Tcompressor_filter& filter, const std::vector<double>& values);

}  // namespace zel
