/*
 * Passes blocks of audio through filters that each append to an output queue of their own. For
 * each block an enabled filter runs prepare, which looks at the format and accepts or skips, then
 * execute, which appends output and deletes the input it used. The chain hands one record pointer
 * from filter to filter, and a filter redirects it to its own queue when it succeeds. The format
 * filter picks a conversion method when the input format or its settings change and reuses it for
 * the blocks that follow.
 */
#include "audio/audio_filter_base.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/audio_kernels.h"

namespace zel {

// --- Taudio_filter_base

Efilter_result Taudio_filter_base::process(TAudioSampleBase*& audio_io, void* extradata) {
  // Held for the whole block, so a setting that takes the same lock changes between blocks and not
  // between prepare and execute.
  std::lock_guard g(FLock);
  Efilter_result r = prDisabled;
  if (FEnabled) {
    r = prepare(*audio_io, extradata);
    if (r == prOk) {
      // Cleared only once prepare has accepted the block. After a skip the flag stays set, and the
      // next prepare still sees that settings changed.
      FDirty = false;
      const auto start = std::chrono::steady_clock::now();
      r = execute(*audio_io, extradata);
      // On any other result the caller keeps the record it passed in, so the next filter reads the
      // same input.
      if (r == prOk) audio_io = &Faudio_out;
      FTicks += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                    .count();
    }
    // Counts results of enabled runs only; the time above covers execute without prepare.
    ++FStats[r];
  } else if (pass_queued(*audio_io)) {
    // The result stays prDisabled although the record has changed, so callers must go by the
    // pointer and not by the result.
    audio_io = &Faudio_out;
  }
  return r;
}

bool Taudio_filter_base::pass_queued(TAudioSampleBase&) {
  return false;
}

void Taudio_filter_base::UnInit() {
  // The lock keeps the records from being emptied while a block is being processed.
  std::lock_guard g(FLock);
  Faudio_in.free(true);
  Faudio_out.free(true);
}

void Taudio_filter_base::note_input(const TAudioSampleBase& audio) {
  FChanged = !Faudio_in.map(audio, true);
}

void Taudio_filter_base::stamp_output(const TAudioSampleBase& audio) {
  // Samples already queued have a timestamp that belongs to the first of them, so only an empty
  // queue is stamped. For this reason the call must come before the samples are appended.
  if (Faudio_out.sample_count != 0) return;
  if (audio.has_timestamp())
    Faudio_out.timestamp = audio.timestamp;
  else
    Faudio_out.timestamp += audio.duration();
}

Efilter_result Taudio_filter_base::prepare(TAudioSampleBase& audio, void*) {
  note_input(audio);
  // The output takes over the input's layout only on a change; otherwise the queue keeps its
  // format and its samples.
  if (FChanged || FDirty) Faudio_out.map(audio, true);
  return prOk;
}

Efilter_result Taudio_filter_base::execute(TAudioSampleBase& audio, void*) {
  // An empty block still counts as prOk, so process points the caller at the output queue, where
  // earlier samples may be waiting.
  if (audio.sample_count == 0) return prOk;
  stamp_output(audio);
  // Returning before the delete keeps the input whole when appending fails.
  if (!Faudio_out.add(audio)) return prError;
  audio.delete_samples(-1, true);
  return prOk;
}

// --- Taudio_filter_Chain

TAudioSampleBase* Taudio_filter_Chain::process(TAudioSampleBase& audio_in, void* extradata) {
  std::lock_guard g(ListLock());
  TAudioSampleBase* current = &audio_in;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    // Entries of the list that are not audio filters are passed over.
    auto* filter = dynamic_cast<Taudio_filter_base*>(getfilter(i));
    if (!filter) continue;
    // Only prFail ends the run. Whatever record the earlier filters reached is returned, so their
    // output is not lost.
    if (filter->process(current, extradata) == prFail) break;
  }
  return current;
}

Tfilter_pool* Taudio_filter_Chain::pool() const {
  return &AudioFilterPool();
}

Tfilter_pool& AudioFilterPool() {
  // Built on the first call and shared by every chain; the language makes this initialization safe
  // when threads race for it.
  static Tfilter_pool pool;
  return pool;
}

// --- Taudioformat_filter

namespace {

// Interleaved input is converted to float in chunks of this many frames, then split.
constexpr int CHUNK_FRAMES = 1024;

// Interleaved float to planes, through the kernels of the usual channel counts.
void Deinterleave(const TAudioKernels& k, const float* src, float* const* dst, int frames, int channels) {
  // One channel has nothing to separate and is copied. Two and six have kernel slots of their own,
  // and the default takes any count.
  switch (channels) {
    case 1:
      std::memcpy(dst[0], src, static_cast<size_t>(frames) * sizeof(float));
      break;
    case 2:
      k.flt2_to_fltp(src, dst, frames, 2);
      break;
    case 6:
      k.flt6_to_fltp(src, dst, frames, 6);
      break;
    default:
      k.flt_to_fltp(src, dst, frames, channels);
  }
}

}  // namespace

int32_t Taudioformat_filter::Getsample_fmt() const {
  std::lock_guard g(FLock);
  return FFormat;
}

void Taudioformat_filter::Setsample_fmt(int32_t value) {
  // An out-of-range value becomes SAMPLE_FMT_NONE, for which prepare finds no conversion, so
  // blocks pass through unchanged.
  if (value < SAMPLE_FMT_NONE || value >= SAMPLE_FMT_COUNT) value = SAMPLE_FMT_NONE;
  WriteSetting(FFormat, value);
}

Efilter_result Taudioformat_filter::prepare(TAudioSampleBase& audio, void*) {
  note_input(audio);
  // Equal formats need no work. The test follows note_input so that the format is remembered for
  // skipped blocks too.
  if (audio.sample_format == FFormat) return prSkip;
  if (FChanged || FDirty) {
    // Reset before the choice, so that a pair without a conversion ends in prSkip instead of
    // running the previous pair's method.
    FConvert = nullptr;
    Faudio_out.map(audio, true);
    // Must follow map, which brings in the input's description; here only the sample format is
    // replaced by the target.
    Faudio_out.sample_format = FFormat;
    // Float planes accept any usable input at this point, and to_fltp itself refuses formats it
    // can't read. The two interleaved targets are reached only from float planes.
    const bool usable = audio.plane_count() > 0 && audio.sample_rate > 0;
    if (usable && FFormat == SAMPLE_FMT_FLTP)
      FConvert = &Taudioformat_filter::to_fltp;
    else if (usable && audio.sample_format == SAMPLE_FMT_FLTP && FFormat == SAMPLE_FMT_S16)
      FConvert = &Taudioformat_filter::fltp_to_s16;
    else if (usable && audio.sample_format == SAMPLE_FMT_FLTP && FFormat == SAMPLE_FMT_FLT)
      FConvert = &Taudioformat_filter::fltp_to_flt;
  }
  return FConvert ? prOk : prSkip;
}

Efilter_result Taudioformat_filter::execute(TAudioSampleBase& audio, void*) {
  if (audio.sample_count == 0) return prOk;
  if (!FConvert || !audio.buffers()) return prSkip;
  // Stamping comes before the conversion, which makes the queue non-empty. The input is deleted
  // only after the conversion succeeds.
  stamp_output(audio);
  if (!(this->*FConvert)(audio)) return prError;
  audio.delete_samples(-1, true);
  return prOk;
}

// Every format a decoder gives, interleaved or planar, to float planes.
bool Taudioformat_filter::to_fltp(TAudioSampleBase& audio) {
  const int frames = audio.sample_count;
  const int channels = audio.channel_count;
  const TBufferArray<float> dst = Faudio_out.alloc_samples_buffers<float>(frames);
  if (dst.empty()) return false;
  const TAudioKernels& k = AudioKernels();
  const TAudioOutputConverters& o = AudioOutputConverters();
  uint8_t* const* src = audio.buffers();

  // Planar input converts plane by plane. Float planes need no case here, because prepare has
  // already skipped input that equals the target.
  if (audio.is_planar()) {
    for (int c = 0; c < channels; ++c) {
      switch (audio.sample_format) {
        case SAMPLE_FMT_U8P:
          k.u8_to_flt(src[c], dst[c], frames);
          break;
        case SAMPLE_FMT_S16P:
          o.s16_to_flt(reinterpret_cast<const int16_t*>(src[c]), dst[c], frames);
          break;
        case SAMPLE_FMT_S32P:
          o.s32_to_flt(reinterpret_cast<const int32_t*>(src[c]), dst[c], frames);
          break;
        case SAMPLE_FMT_DBLP:
          k.dbl_to_flt(reinterpret_cast<const double*>(src[c]), dst[c], frames);
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // Interleaved input has all its channels in the first buffer.
  const uint8_t* in = src[0];
  switch (audio.sample_format) {
    case SAMPLE_FMT_S16: {
      // One, two and six channels go straight to planes; other counts leave the switch and take
      // the chunked path below.
      const auto* s = reinterpret_cast<const int16_t*>(in);
      if (channels == 1) return k.s16_to_fltp_mono(s, dst.data(), frames, 1), true;
      if (channels == 2) return k.s16_to_fltp_stereo(s, dst.data(), frames, 2), true;
      if (channels == 6) return k.s16_to_fltp_6ch(s, dst.data(), frames, 6), true;
      break;
    }
    case SAMPLE_FMT_S32:
      k.s32_to_fltp(reinterpret_cast<const int32_t*>(in), dst.data(), frames, channels);
      return true;
    case SAMPLE_FMT_FLT:
      Deinterleave(k, reinterpret_cast<const float*>(in), dst.data(), frames, channels);
      return true;
    case SAMPLE_FMT_U8:
    case SAMPLE_FMT_DBL:
      break;
    default:
      return false;
  }
  // The rest: a chunk of values to float, then apart.
  Ftemp.resize(static_cast<size_t>(CHUNK_FRAMES) * channels);
  std::vector<float*> part(dst.begin(), dst.end());
  const int bytes = audio.frame_bytesize();
  for (int f = 0; f < frames; f += CHUNK_FRAMES) {
    // The last chunk may be short: 2500 frames run as 1024, 1024 and 452.
    const int n = std::min(CHUNK_FRAMES, frames - f);
    const uint8_t* chunk = in + static_cast<int64_t>(f) * bytes;
    const int values = n * channels;
    if (audio.sample_format == SAMPLE_FMT_S16)
      o.s16_to_flt(reinterpret_cast<const int16_t*>(chunk), Ftemp.data(), values);
    else if (audio.sample_format == SAMPLE_FMT_U8)
      k.u8_to_flt(chunk, Ftemp.data(), values);
    else
      k.dbl_to_flt(reinterpret_cast<const double*>(chunk), Ftemp.data(), values);
    // Planes advance by frames, not by values: the second chunk starts at dst[c] + 1024 whatever
    // the channel count. dst keeps the plane starts, and part holds the moved pointers.
    for (int c = 0; c < channels; ++c) part[c] = dst[c] + f;
    Deinterleave(k, Ftemp.data(), part.data(), n, channels);
  }
  return true;
}

bool Taudioformat_filter::fltp_to_s16(TAudioSampleBase& audio) {
  const int frames = audio.sample_count;
  const int channels = audio.channel_count;
  const TBufferArray<uint8_t> dst = Faudio_out.alloc_samples_buffers<uint8_t>(frames);
  if (dst.empty()) return false;
  const TBufferArray<float> src = audio.get_samples_buffers<float>();
  // The target is interleaved, so everything goes into buffer 0.
  auto* out = reinterpret_cast<int16_t*>(dst[0]);
  const TAudioKernels& k = AudioKernels();
  if (channels == 2) {
    k.fltp2_to_s16(src.data(), out, frames, 2);
  } else if (channels == 6) {
    k.fltp6_to_s16(src.data(), out, frames, 6);
  } else {
    // Frames form the outer loop because the output order is all channels of one frame, then the
    // next frame.
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c) *out++ = FloatToS16(src[c][f]);
  }
  return true;
}

bool Taudioformat_filter::fltp_to_flt(TAudioSampleBase& audio) {
  const int frames = audio.sample_count;
  const int channels = audio.channel_count;
  const TBufferArray<float> dst = Faudio_out.alloc_samples_buffers<float>(frames);
  if (dst.empty()) return false;
  const TBufferArray<float> src = audio.get_samples_buffers<float>();
  const TAudioKernels& k = AudioKernels();
  // In the general case the position is frame times channels plus channel: with 3 channels, frame
  // 2 of channel 1 lands at index 7.
  if (channels == 2)
    k.fltp2_to_flt(src.data(), dst[0], frames, 2);
  else if (channels == 6)
    k.fltp6_to_flt(src.data(), dst[0], frames, 6);
  else
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c) dst[0][static_cast<int64_t>(f) * channels + c] = src[c][f];
  return true;
}

}  // namespace zel
