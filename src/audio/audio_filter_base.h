#pragma once
// Audio filters on the filter framework: a filter takes a TAudioSampleBase, appends what it
// produces to its own output record and deletes from its input what it consumed, so each
// filter's output is a queue for the next one. A chain runs its filters in order and hands back
// the record to read from. Also the format filter, which converts between sample formats and
// between interleaved and planar layouts.
//
// Threads: chains run on the engine's post thread (or a sound-player thread) while their
// settings are written from the user-interface thread; each filter takes its own lock for every
// block and every setting, the chain its list lock for every run (chain first, then filter).

#include <vector>

#include "audio/audio_sample_base.h"
#include "foundation/filter_base.h"

namespace zel {

class Taudio_filter_base : public Tfilter_base {
  ZEL_PERSISTENT(Taudio_filter_base, Tfilter_base)

  Taudio_filter_base() = default;

  // Runs the filter on *audio_io under its lock; on prOk audio_io points to audio_out.
  // Anything else leaves audio_io as it was, so the record goes on unchanged; except that a
  // disabled filter still holding input it queued passes that on first (pass_queued).
  Efilter_result process(TAudioSampleBase*& audio_io, void* extradata);
  // The filter's output queue: read it and delete what you used.
  TAudioSampleBase* audio_out() { return &Faudio_out; }
  // Empties both records; the next block starts afresh.
  void UnInit() override;

 protected:
  // prSkip when the filter has nothing to do for this format, prOk otherwise. The default
  // notes the format and accepts everything.
  virtual Efilter_result prepare(TAudioSampleBase& audio, void* extradata);
  // Appends output and deletes the used input. The default appends the whole input.
  virtual Efilter_result execute(TAudioSampleBase& audio, void* extradata);

  // Called instead of prepare and execute while the filter is disabled. A filter that keeps
  // input of its own appends it to audio_out, followed by the block, and returns true: nothing
  // is lost and nothing comes out of order. The default keeps nothing and returns false.
  virtual bool pass_queued(TAudioSampleBase& audio);

  // Sets FChanged when the format differs from the last block's, and remembers it.
  void note_input(const TAudioSampleBase& audio);
  // Before appending to an empty output: its timestamp from the input, or (without one)
  // moved on by the input's duration.
  void stamp_output(const TAudioSampleBase& audio);

  TAudioSampleBase Faudio_in;   // the format of the last block (no samples)
  TAudioSampleBase Faudio_out;  // owned output queue
};

class Taudio_filter_Chain : public Tfilter_chain {
  ZEL_PERSISTENT(Taudio_filter_Chain, Tfilter_chain)

  Taudio_filter_Chain() = default;

  // Runs every filter in order on audio_in (which the filters consume) and returns the record
  // to read from: the last producing filter's output, or audio_in itself when every filter
  // passed it on. Stops after a filter that returns prFail.
  TAudioSampleBase* process(TAudioSampleBase& audio_in, void* extradata = nullptr);

  Tfilter_pool* pool() const override;
};

// The audio filter classes for text configuration; none are registered, chains are built in code.
Tfilter_pool& AudioFilterPool();

class Taudioformat_filter : public Taudio_filter_base {
  ZEL_PERSISTENT(Taudioformat_filter, Taudio_filter_base)
  static void Publish(TPublisher<Taudioformat_filter>& p) {
    p.Prop("sample_fmt", &Taudioformat_filter::Getsample_fmt, &Taudioformat_filter::Setsample_fmt,
           SAMPLE_FMT_S16);
  }

  Taudioformat_filter() = default;

  int32_t Getsample_fmt() const;
  // Values outside -1 .. 9 are stored as -1.
  void Setsample_fmt(int32_t value);

 protected:
  Efilter_result prepare(TAudioSampleBase& audio, void* extradata) override;
  Efilter_result execute(TAudioSampleBase& audio, void* extradata) override;

 private:
  using TConvert = bool (Taudioformat_filter::*)(TAudioSampleBase& audio);
  bool to_fltp(TAudioSampleBase& audio);
  bool fltp_to_s16(TAudioSampleBase& audio);
  bool fltp_to_flt(TAudioSampleBase& audio);

  int32_t FFormat = SAMPLE_FMT_S16;  // target, FFmpeg numbering
  TConvert FConvert = nullptr;       // chosen by prepare
  std::vector<float> Ftemp;          // one chunk of interleaved float
};

}  // namespace zel
