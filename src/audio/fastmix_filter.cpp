/*
 * Changes the channel count of planar float blocks, by a speaker matrix where MixesByMatrix allows
 * it and otherwise by a routine from ChooseMix. prepare makes that choice when FChanged or FDirty
 * is set and leaves at most one of FMatrix and FConvert filled; execute uses whichever it finds,
 * block after block, until the next choice. A block that needs no mixing, or whose pair of counts
 * has no routine, is answered with prSkip.
 */
#include "audio/fastmix_filter.h"

#include "audio/audio_kernels.h"

namespace zel {

namespace {

// The fixed mixes take no counts; each is reached through its table entry.
template <void (*TAudioKernels::*Entry)(const float* const*, float* const*, int)>
void Fixed(const float* const* src, float* const* dst, int frames, int, int) {
  (AudioKernels().*Entry)(src, dst, frames);
}

void Any(const float* const* src, float* const* dst, int frames, int out_channels, int in_channels) {
  AudioKernels().mix_any(src, dst, frames, out_channels, in_channels);
}

// Rows: 1, 2 and 6 outputs; columns: 1, 2, 6 and 8 inputs.
constexpr int FIXED_OUTPUTS[3] = {1, 2, 6};
constexpr int FIXED_INPUTS[4] = {1, 2, 6, 8};
// The null entries are the pairs with equal counts. Rows and columns must keep the order of
// FIXED_OUTPUTS and FIXED_INPUTS, since ChooseMix uses the positions found there as indexes here.
constexpr TChannelCountConvertProc FIXED_MIXES[3][4] = {
    {nullptr, Fixed<&TAudioKernels::mix_2_to_1>, Fixed<&TAudioKernels::mix_6_to_1>,
     Fixed<&TAudioKernels::mix_8_to_1>},
    {Fixed<&TAudioKernels::mix_1_to_2>, nullptr, Fixed<&TAudioKernels::mix_6_to_2>,
     Fixed<&TAudioKernels::mix_8_to_2>},
    {Fixed<&TAudioKernels::mix_1_to_6>, Fixed<&TAudioKernels::mix_2_to_6>, nullptr,
     Fixed<&TAudioKernels::mix_8_to_6>},
};

}  // namespace

TChannelCountConvertProc Tfastmix_filter::ChooseMix(int out_channels, int in_channels) {
  if (out_channels <= 0 || in_channels <= 0 || out_channels == in_channels) return nullptr;
  for (int o = 0; o < 3; ++o) {
    if (FIXED_OUTPUTS[o] != out_channels) continue;
    for (int i = 0; i < 4; ++i)
      if (FIXED_INPUTS[i] == in_channels) return FIXED_MIXES[o][i];
    // An output of 1, 2 or 6 channels does not fall through to Any: 3 inputs to 2 outputs has no
    // fixed mix and ends here.
    return nullptr;
  }
  return Any;
}

bool Tfastmix_filter::MixesByMatrix(int out_channels, int in_channels) {
  if (OutputSpeakerLayout(out_channels) == 0 || in_channels <= 0) return false;
  // 6 to 2 and 4 to 6 go by matrix; 1 to 2 and 2 to 6 do not and are left to ChooseMix.
  return in_channels > out_channels || (out_channels == 6 && in_channels >= 3);
}

uint64_t Tfastmix_filter::OutputSpeakerLayout(int out_channels) {
  switch (out_channels) {
    case 1:
      return SPEAKER_FC;
    case 2:
      return SPEAKER_FL | SPEAKER_FR;
    case 6:
      return DefaultSpeakerLayout(6);
    default:
      return 0;
  }
}

int32_t Tfastmix_filter::Getoutput_channels() const {
  std::lock_guard g(FLock);
  return Foutput_channels;
}

void Tfastmix_filter::Setoutput_channels(int32_t value) {
  WriteSetting(Foutput_channels, value);
}

Efilter_result Tfastmix_filter::prepare(TAudioSampleBase& audio, void*) {
  note_input(audio);
  if (audio.sample_format != SAMPLE_FMT_FLTP || Foutput_channels <= 0 ||
      audio.channel_count == Foutput_channels)
    return prSkip;
  if (FChanged || FDirty) {
    // Both are cleared first, so that an earlier choice cannot outlive its input when the new pair
    // has no routine.
    FMatrix.reset();
    FConvert = nullptr;
    const uint64_t in_layout = SpeakerLayoutOf(audio.channel_layout, audio.channel_count);
    if (MixesByMatrix(Foutput_channels, audio.channel_count) && in_layout != 0)
      FMatrix.emplace(in_layout, OutputSpeakerLayout(Foutput_channels));
    else
      FConvert = ChooseMix(Foutput_channels, audio.channel_count);
    Faudio_out.map(audio, true);
    Faudio_out.channel_count = Foutput_channels;
    // One low bit per channel: 6 gives 0x3F. Shifting a 64-bit value by 64 is undefined, so 64
    // channels or more take the full mask.
    Faudio_out.channel_layout = Foutput_channels >= 64 ? ~uint64_t{0} : (uint64_t{1} << Foutput_channels) - 1;
  }
  return FConvert || FMatrix ? prOk : prSkip;
}

Efilter_result Tfastmix_filter::execute(TAudioSampleBase& audio, void*) {
  if (!FConvert && !FMatrix) return prSkip;
  if (audio.sample_count == 0) return prOk;
  stamp_output(audio);
  const int frames = audio.sample_count;
  const TBufferArray<float> dst = Faudio_out.alloc_samples_buffers<float>(frames);
  if (dst.empty()) return prError;
  const TBufferArray<float> src = audio.get_samples_buffers<float>();
  if (FMatrix)
    FMatrix->Mix(src.data(), dst.data(), frames);
  else
    FConvert(src.data(), dst.data(), frames, Faudio_out.channel_count, audio.channel_count);
  // Must follow the mix, which reads the source planes; a failed allocation returns before this.
  audio.delete_samples(-1, true);
  return prOk;
}

}  // namespace zel
