#pragma once
// Processor filter: the channel mixer. Init builds a mixing matrix from the input and output
// layouts and the levels and switches below, then planar float is mixed by the routine for the
// pair of channel counts (1 to 8 each). The same channels on both sides pass through unchanged.
//
// Routing beyond the plain "each channel to itself": a lone front output (mono) takes what the
// rules send to front left; back channels reach stereo and mono outputs when the output has
// neither back nor side channels; a lone surround channel is routed from and to itself.

#include <array>

#include "audio/audio_processor_base.h"

namespace zel {

using TMixMatrix = std::array<std::array<float, CHANNEL_DEFINITION_COUNT>, CHANNEL_DEFINITION_COUNT>;

class TMatrixMixer : public TAudioFilterBase {
  ZEL_PERSISTENT(TMatrixMixer, TAudioFilterBase)
  static void Publish(TPublisher<TMatrixMixer>& p) {
    using T = TMatrixMixer;
    p.Prop("side_level", &T::Fside_level, 1.0f)
        .Prop("back_level", &T::Fback_level, 1.0f)
        .Prop("center_level", &T::Fcenter_level, 1.0f)
        .Prop("expand_stereo", &T::Fexpand_stereo, true)
        .Prop("lfe_level", &T::Flfe_level, 1.0f)
        .Prop("voice_control", &T::Fvoice_control, true)
        .Prop("gain", &T::Fgain, 1.0f)
        .Prop("normalize_matrix", &T::Fnormalize_matrix, true);
  }

  TMatrixMixer();

  // Float planar on both sides, 1 to 8 channels each; false otherwise.
  bool Init(TAudioProcessor& processor) override;
  void Filter(TPersistent* sender) override;

  // Per channel definition.
  float input_gains(int definition) const { return finput_gains.at(static_cast<size_t>(definition)); }
  void Setinput_gains(int definition, float value) {
    finput_gains.at(static_cast<size_t>(definition)) = value;
  }
  float output_gains(int definition) const { return foutput_gains.at(static_cast<size_t>(definition)); }
  void Setoutput_gains(int definition, float value) {
    foutput_gains.at(static_cast<size_t>(definition)) = value;
  }

  // The routing over channel definitions (row input, column output) Init built, normalised.
  const TMixMatrix& routing() const { return FR; }
  // Coefficient of input channel i into output channel j.
  float coefficient(int i, int j) const { return M[static_cast<size_t>(i)][static_cast<size_t>(j)]; }

  float Fside_level = 1.0f;
  float Fback_level = 1.0f;
  float Fcenter_level = 1.0f;
  bool Fexpand_stereo = true;
  float Flfe_level = 1.0f;
  bool Fvoice_control = true;
  float Fgain = 1.0f;
  bool Fnormalize_matrix = true;

  using TMixRoutine = void (*)(const float* const* in, float* const* out, const float (*m)[8], int n);

 private:
  void BuildRouting(const TAudioIO& in, const TAudioIO& out);

  std::array<float, CHANNEL_DEFINITION_COUNT> finput_gains;
  std::array<float, CHANNEL_DEFINITION_COUNT> foutput_gains;
  TMixMatrix FR{};
  float M[8][8] = {};
  TMixRoutine Fconverter = nullptr;
};

}  // namespace zel
