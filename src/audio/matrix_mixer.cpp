#include "audio/matrix_mixer.h"

#include <cmath>
#include <utility>

namespace zel {

namespace {

constexpr float kMinus3dB = 0.7079457843841379f;
constexpr float kMinus6dB = 0.5011872336272722f;

template <int I, int O>
void MixRoutine(const float* const* in, float* const* out, const float (*m)[8], int n) {
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < O; ++j) {
      float s = 0;
      for (int i = 0; i < I; ++i) s += m[i][j] * in[i][k];
      out[j][k] = s;
    }
  }
}

template <int I, int... O>
constexpr std::array<TMatrixMixer::TMixRoutine, 8> RoutineRow(std::integer_sequence<int, O...>) {
  return {&MixRoutine<I, O + 1>...};
}

template <int... I>
constexpr std::array<std::array<TMatrixMixer::TMixRoutine, 8>, 8> RoutineTable(
    std::integer_sequence<int, I...>) {
  return {RoutineRow<I + 1>(std::make_integer_sequence<int, 8>{})...};
}

// One routine per pair of channel counts, [in - 1][out - 1].
constexpr auto kRoutines = RoutineTable(std::make_integer_sequence<int, 8>{});

}  // namespace

TMatrixMixer::TMatrixMixer() {
  finput_gains.fill(1.0f);
  foutput_gains.fill(1.0f);
}

namespace {

// What the stages of the routing share: the two layouts with their channel counts, the
// levels, and the matrix they fill.
struct TRoutingPlan {
  TRoutingPlan(TMixMatrix& matrix, const TAudioIO& in, const TAudioIO& out, float side, float back,
               float center)
      : FR(matrix), In(in), Out(out), Side(side), Back(back), Center(center) {
    // A lone front output takes what is sent to front left.
    if (fo == 1)
      for (int d : {CD_FL, CD_FR, CD_FC})
        if (out.have_channel(d)) MonoDef = d;
  }

  TMixMatrix& FR;
  const TAudioIO& In;
  const TAudioIO& Out;
  const float Side, Back, Center;
  const int fi = In.front_channel_count(), si = In.side_channel_count(), bi = In.back_channel_count();
  const int fo = Out.front_channel_count(), so = Out.side_channel_count(), bo = Out.back_channel_count();
  // The lone surround channel of a side (side left or right), front centre when there is none.
  static int LoneSurround(const TAudioIO& io) {
    return io.have_channel(CD_SL) ? CD_SL : io.have_channel(CD_SR) ? CD_SR : CD_FC;
  }
  const int sIn = LoneSurround(In), sOut = LoneSurround(Out);
  int MonoDef = CD_FL;

  void Set(int from, int to, float v) {
    const int column = to == CD_FL && fo == 1 ? MonoDef : to;
    FR[static_cast<size_t>(from)][static_cast<size_t>(column)] = v;
  }

  // A matrix-encoded (Dolby Surround) output: fronts as they are, centre at -3 dB into both,
  // the surrounds out of phase into the pair.
  void ToEncoded(bool prologic2) {
    if (fi >= 2) {
      Set(CD_FL, CD_FL, 1);
      Set(CD_FR, CD_FR, 1);
    }
    if (fi != 2) {
      Set(CD_FC, CD_FL, kMinus3dB * Center);
      Set(CD_FC, CD_FR, kMinus3dB * Center);
    }
    if (si == 1) {
      Set(sIn, CD_FL, -kMinus3dB * Side);
      Set(sIn, CD_FR, kMinus3dB * Side);
    } else if (si == 2 && prologic2) {
      Set(CD_SL, CD_FL, -0.866f * Side);
      Set(CD_SR, CD_FL, -0.5f * Side);
      Set(CD_SL, CD_FR, 0.5f * Side);
      Set(CD_SR, CD_FR, 0.866f * Side);
    } else if (si == 2) {
      Set(CD_SL, CD_FL, -Side);
      Set(CD_SR, CD_FL, -Side);
      Set(CD_SL, CD_FR, Side);
      Set(CD_SR, CD_FR, Side);
    }
  }

  // Discrete layouts: each channel to itself, then the fronts, sides and backs that the output
  // lacks folded into what it has.
  void Discrete() {
    const std::pair<int, float> selves[] = {{CD_FL, 1},    {CD_FR, 1},    {CD_FC, Center}, {CD_SL, Side},
                                            {CD_SR, Side}, {CD_BL, Back}, {CD_BR, Back}};
    for (const auto& [d, level] : selves)
      if (In.have_channel(d) && Out.have_channel(d)) Set(d, d, level);
    if (fo == 1 && fi >= 2) {
      Set(CD_FL, CD_FL, 1);
      Set(CD_FR, CD_FL, 1);
    }
    if (fo == 2 && fi != 2) {
      Set(CD_FC, CD_FL, kMinus3dB * Center);
      Set(CD_FC, CD_FR, kMinus3dB * Center);
    }
    FoldSides();
    FoldBacks();
  }

  void FoldSides() {
    if (so == 0) {
      if (si == 1) {
        if (fo == 1) {
          Set(sIn, CD_FL, Center);
        } else {
          Set(sIn, CD_FL, kMinus3dB * Side);
          Set(sIn, CD_FR, kMinus3dB * Side);
        }
      } else if (si == 2) {
        if (fo == 1) {
          Set(CD_SL, CD_FL, Side);
          Set(CD_SR, CD_FL, Side);
        } else {
          Set(CD_SL, CD_FL, Side);
          Set(CD_SR, CD_FR, Side);
        }
      }
    }
    if (so == 1 && si == 2) {
      Set(CD_SL, sOut, Side);
      Set(CD_SR, sOut, Side);
    }
    if (so == 2 && si == 1) {
      Set(sIn, CD_SL, kMinus3dB * Side);
      Set(sIn, CD_SR, kMinus3dB * Side);
    }
  }

  void FoldBacks() {
    if (bi == 2 && bo == 0) {
      if (so == 2) {
        Set(CD_BL, CD_SL, kMinus3dB * Back);
        Set(CD_BR, CD_SR, kMinus3dB * Back);
      } else if (so == 1) {
        Set(CD_BL, sOut, kMinus6dB * Back);
        Set(CD_BR, sOut, kMinus6dB * Back);
      } else if (fo == 1) {
        // No surround output at all: the back pair joins the front.
        Set(CD_BL, CD_FL, kMinus6dB * Back);
        Set(CD_BR, CD_FL, kMinus6dB * Back);
      } else {
        Set(CD_BL, CD_FL, kMinus3dB * Back);
        Set(CD_BR, CD_FR, kMinus3dB * Back);
      }
    }
    if (bi == 2 && bo == 1) {
      Set(CD_BL, CD_BL, kMinus3dB * Back);
      Set(CD_BR, CD_BL, kMinus3dB * Back);
    }
  }

  // Voice control (a stereo input's common part to the centre) and stereo expansion (its
  // difference to the surrounds), with the front pair that remains.
  void VoiceAndExpansion(bool voice, bool expand) {
    if (voice && fo != 2) {
      Set(CD_FL, CD_FC, kMinus3dB * Center);
      Set(CD_FR, CD_FC, kMinus3dB * Center);
    }
    if (expand && fi == 2) ExpandStereo();
    // The front pair of a stereo output (a mono output keeps the plain sum of both).
    if (fi != 1 && fo == 2) {
      float same, cross;
      if (voice && expand)
        same = (Center + Side) / 2, cross = (Center - Side) / 2;
      else if (expand)
        same = (Side + 1) / 2, cross = (1 - Side) / 2;
      else
        same = (Center + 1) / 2, cross = (Center - 1) / 2;
      Set(CD_FL, CD_FL, same);
      Set(CD_FR, CD_FR, same);
      Set(CD_FR, CD_FL, cross);
      Set(CD_FL, CD_FR, cross);
    }
  }

  void ExpandStereo() {
    if (so == 1) {
      Set(CD_FL, CD_SL, Side);
      Set(CD_FR, CD_SL, -Side);
    } else if (so == 2) {
      Set(CD_FL, CD_SL, 0.5f * Side);
      Set(CD_FR, CD_SL, -0.5f * Side);
      Set(CD_FL, CD_SR, -0.5f * Side);
      Set(CD_FR, CD_SR, 0.5f * Side);
    }
    if (bo == 1) {
      Set(CD_FL, CD_BL, Back);
      Set(CD_FR, CD_BL, -Back);
    } else if (bo == 2) {
      Set(CD_FL, CD_BL, 0.66f * Back);
      Set(CD_FR, CD_BL, -0.66f * Back);
      Set(CD_FL, CD_BR, -0.66f * Back);
      Set(CD_FR, CD_BR, 0.66f * Back);
    }
  }

  // The low-frequency channel to itself, spread over the output's mains when it has none, or
  // made from the input's mains when only the output has one.
  void Lfe(float level) {
    const bool lfeIn = In.have_channel(CD_LFE), lfeOut = Out.have_channel(CD_LFE);
    if (lfeIn && lfeOut) {
      Set(CD_LFE, CD_LFE, level);
    } else if (lfeIn) {
      const float k = 1.0f / std::sqrt(static_cast<float>(Out.Count()));
      for (int d : {CD_FL, CD_FR, CD_SL, CD_SR})
        if (Out.have_channel(d)) Set(CD_LFE, d, k * level);
      if (Out.have_channel(CD_FC) && fo == 1) Set(CD_LFE, CD_FC, level);
    } else if (lfeOut) {
      const float k = 1.0f / (2.0f * std::sqrt(static_cast<float>(In.Count())));
      for (int d : {CD_FL, CD_FR, CD_SL, CD_SR})
        if (In.have_channel(d)) Set(d, CD_LFE, k * level);
    }
  }
};

// Scales the matrix so that no output column sums to more than 1 in magnitude.
void Normalize(TMixMatrix& matrix) {
  float largest = 0;
  for (int c = 0; c < CHANNEL_DEFINITION_COUNT; ++c) {
    float sum = 0;
    for (int r = 0; r < CHANNEL_DEFINITION_COUNT; ++r)
      sum += std::fabs(matrix[static_cast<size_t>(r)][static_cast<size_t>(c)]);
    largest = std::max(largest, sum);
  }
  if (largest > 0)
    for (auto& row : matrix)
      for (float& v : row) v *= 1.0f / largest;
}

}  // namespace

void TMatrixMixer::BuildRouting(const TAudioIO& in, const TAudioIO& out) {
  for (auto& row : FR) row.fill(0.0f);
  const bool inEncoded = in.Frelation == CHR_DOLBY || in.Frelation == CHR_DOLBY2;
  const bool outEncoded = out.Frelation == CHR_DOLBY || out.Frelation == CHR_DOLBY2;
  TRoutingPlan plan(FR, in, out, Fside_level, Fback_level, Fcenter_level);
  if (inEncoded && outEncoded) {
    plan.Set(CD_FL, CD_FL, 1);
    plan.Set(CD_FR, CD_FR, 1);
  } else if (outEncoded) {
    plan.ToEncoded(out.Frelation == CHR_DOLBY2);
  } else {
    plan.Discrete();
    const bool voice = Fvoice_control && plan.fi == 2;
    const bool expand = Fexpand_stereo && plan.si == 0;
    if (voice || expand) plan.VoiceAndExpansion(voice, expand);
  }
  plan.Lfe(Flfe_level);
  if (Fnormalize_matrix) Normalize(FR);
}

bool TMatrixMixer::Init(TAudioProcessor& processor) {
  TAudioIO& in = processor.Audio_In();
  TAudioIO& out = processor.Audio_Out();
  if (in.Fformat != AD_LINEAR32F || out.Fformat != AD_LINEAR32F) return false;
  const int ni = in.Count(), no = out.Count();
  if (ni < 1 || ni > 8 || no < 1 || no > 8) return false;
  TAudioFilterBase::Init(processor);
  out.Fsample_rate = in.Fsample_rate;
  // The same channels on both sides pass unchanged; six back-pair channels into six side-pair
  // ones are mixed, since passing them would leave the side outputs without data.
  if (ni == no && in.mask() == out.mask()) {
    SetByPass(true);
    out.Setown_buffer(false);
    return true;
  }
  out.Setown_buffer(true);
  out.Grow(std::max(in.buffer_size(), 1));
  BuildRouting(in, out);
  for (int i = 0; i < ni; ++i) {
    const int di = in.channel(i)->fdefinition;
    for (int j = 0; j < no; ++j) {
      const int dj = out.channel(j)->fdefinition;
      M[i][j] = finput_gains[static_cast<size_t>(di)] * FR[static_cast<size_t>(di)][static_cast<size_t>(dj)] *
                foutput_gains[static_cast<size_t>(dj)] * Fgain;
    }
  }
  Fconverter = kRoutines[static_cast<size_t>(ni - 1)][static_cast<size_t>(no - 1)];
  SetByPass(false);
  return true;
}

void TMatrixMixer::Filter(TPersistent* sender) {
  if (!Fin_audio || !Fout_audio || !Fconverter) return;
  TAudioIO& in = *Fin_audio;
  TAudioIO& out = *Fout_audio;
  const int n = in.sample_count();
  out.Grow(n);
  const float* ip[8] = {};
  float* op[8] = {};
  for (int i = 0; i < in.Count() && i < 8; ++i)
    ip[i] = reinterpret_cast<const float*>(in.channel(i)->sample(0));
  for (int j = 0; j < out.Count() && j < 8; ++j) op[j] = reinterpret_cast<float*>(out.channel(j)->sample(0));
  if (n > 0) Fconverter(ip, op, M, n);
  out.Setsample_count(n);
  in.Setsample_count(0);
  out.Post(this);
}

}  // namespace zel
