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

void TMatrixMixer::BuildRouting(const TAudioIO& in, const TAudioIO& out) {
  for (auto& row : FR) row.fill(0.0f);
  const int fi = in.front_channel_count(), si = in.side_channel_count(), bi = in.back_channel_count();
  const int fo = out.front_channel_count(), so = out.side_channel_count(), bo = out.back_channel_count();
  const bool inEncoded = in.Frelation == CHR_DOLBY || in.Frelation == CHR_DOLBY2;
  const bool outEncoded = out.Frelation == CHR_DOLBY || out.Frelation == CHR_DOLBY2;
  const float side = Fside_level, back = Fback_level, center = Fcenter_level;

  // A lone front output takes what is sent to front left.
  int monoDef = CD_FL;
  if (fo == 1)
    for (int d : {CD_FL, CD_FR, CD_FC})
      if (out.have_channel(d)) monoDef = d;
  auto col = [&](int d) { return d == CD_FL && fo == 1 ? monoDef : d; };
  auto set = [&](int from, int to, float v) {
    FR[static_cast<size_t>(from)][static_cast<size_t>(col(to))] = v;
  };
  // The lone surround channel of a side (side left or right), front centre when there is none.
  auto loneSurround = [](const TAudioIO& io) {
    return io.have_channel(CD_SL) ? CD_SL : io.have_channel(CD_SR) ? CD_SR : CD_FC;
  };
  const int sIn = loneSurround(in), sOut = loneSurround(out);

  if (inEncoded && outEncoded) {
    set(CD_FL, CD_FL, 1);
    set(CD_FR, CD_FR, 1);
  } else if (outEncoded) {
    if (fi >= 2) {
      set(CD_FL, CD_FL, 1);
      set(CD_FR, CD_FR, 1);
    }
    if (fi != 2) {
      set(CD_FC, CD_FL, kMinus3dB * center);
      set(CD_FC, CD_FR, kMinus3dB * center);
    }
    if (si == 1) {
      set(sIn, CD_FL, -kMinus3dB * side);
      set(sIn, CD_FR, kMinus3dB * side);
    } else if (si == 2 && out.Frelation == CHR_DOLBY2) {
      set(CD_SL, CD_FL, -0.866f * side);
      set(CD_SR, CD_FL, -0.5f * side);
      set(CD_SL, CD_FR, 0.5f * side);
      set(CD_SR, CD_FR, 0.866f * side);
    } else if (si == 2) {
      set(CD_SL, CD_FL, -side);
      set(CD_SR, CD_FL, -side);
      set(CD_SL, CD_FR, side);
      set(CD_SR, CD_FR, side);
    }
  } else {
    const std::pair<int, float> selves[] = {{CD_FL, 1},    {CD_FR, 1},    {CD_FC, center}, {CD_SL, side},
                                            {CD_SR, side}, {CD_BL, back}, {CD_BR, back}};
    for (const auto& [d, level] : selves)
      if (in.have_channel(d) && out.have_channel(d)) set(d, d, level);
    if (fo == 1 && fi >= 2) {
      set(CD_FL, CD_FL, 1);
      set(CD_FR, CD_FL, 1);
    }
    if (fo == 2 && fi != 2) {
      set(CD_FC, CD_FL, kMinus3dB * center);
      set(CD_FC, CD_FR, kMinus3dB * center);
    }
    if (so == 0) {
      if (si == 1) {
        if (fo == 1) {
          set(sIn, CD_FL, center);
        } else {
          set(sIn, CD_FL, kMinus3dB * side);
          set(sIn, CD_FR, kMinus3dB * side);
        }
      } else if (si == 2) {
        if (fo == 1) {
          set(CD_SL, CD_FL, side);
          set(CD_SR, CD_FL, side);
        } else {
          set(CD_SL, CD_FL, side);
          set(CD_SR, CD_FR, side);
        }
      }
    }
    if (so == 1 && si == 2) {
      set(CD_SL, sOut, side);
      set(CD_SR, sOut, side);
    }
    if (so == 2 && si == 1) {
      set(sIn, CD_SL, kMinus3dB * side);
      set(sIn, CD_SR, kMinus3dB * side);
    }
    if (bi == 2 && bo == 0) {
      if (so == 2) {
        set(CD_BL, CD_SL, kMinus3dB * back);
        set(CD_BR, CD_SR, kMinus3dB * back);
      } else if (so == 1) {
        set(CD_BL, sOut, kMinus6dB * back);
        set(CD_BR, sOut, kMinus6dB * back);
      } else if (fo == 1) {
        // No surround output at all: the back pair joins the front.
        set(CD_BL, CD_FL, kMinus6dB * back);
        set(CD_BR, CD_FL, kMinus6dB * back);
      } else {
        set(CD_BL, CD_FL, kMinus3dB * back);
        set(CD_BR, CD_FR, kMinus3dB * back);
      }
    }
    if (bi == 2 && bo == 1) {
      set(CD_BL, CD_BL, kMinus3dB * back);
      set(CD_BR, CD_BL, kMinus3dB * back);
    }
    const bool voice = Fvoice_control && fi == 2;
    const bool expand = Fexpand_stereo && si == 0;
    if (voice || expand) {
      if (voice && fo != 2) {
        set(CD_FL, CD_FC, kMinus3dB * center);
        set(CD_FR, CD_FC, kMinus3dB * center);
      }
      if (expand && fi == 2) {
        if (so == 1) {
          set(CD_FL, CD_SL, side);
          set(CD_FR, CD_SL, -side);
        } else if (so == 2) {
          set(CD_FL, CD_SL, 0.5f * side);
          set(CD_FR, CD_SL, -0.5f * side);
          set(CD_FL, CD_SR, -0.5f * side);
          set(CD_FR, CD_SR, 0.5f * side);
        }
        if (bo == 1) {
          set(CD_FL, CD_BL, back);
          set(CD_FR, CD_BL, -back);
        } else if (bo == 2) {
          set(CD_FL, CD_BL, 0.66f * back);
          set(CD_FR, CD_BL, -0.66f * back);
          set(CD_FL, CD_BR, -0.66f * back);
          set(CD_FR, CD_BR, 0.66f * back);
        }
      }
      // The front pair of a stereo output (a mono output keeps the plain sum of both).
      if (fi != 1 && fo == 2) {
        float same, cross;
        if (voice && expand)
          same = (center + side) / 2, cross = (center - side) / 2;
        else if (expand)
          same = (side + 1) / 2, cross = (1 - side) / 2;
        else
          same = (center + 1) / 2, cross = (center - 1) / 2;
        set(CD_FL, CD_FL, same);
        set(CD_FR, CD_FR, same);
        set(CD_FR, CD_FL, cross);
        set(CD_FL, CD_FR, cross);
      }
    }
  }

  const bool lfeIn = in.have_channel(CD_LFE), lfeOut = out.have_channel(CD_LFE);
  if (lfeIn && lfeOut) {
    set(CD_LFE, CD_LFE, Flfe_level);
  } else if (lfeIn) {
    const float k = 1.0f / std::sqrt(static_cast<float>(out.Count()));
    for (int d : {CD_FL, CD_FR, CD_SL, CD_SR})
      if (out.have_channel(d)) set(CD_LFE, d, k * Flfe_level);
    if (out.have_channel(CD_FC) && fo == 1) set(CD_LFE, CD_FC, Flfe_level);
  } else if (lfeOut) {
    const float k = 1.0f / (2.0f * std::sqrt(static_cast<float>(in.Count())));
    for (int d : {CD_FL, CD_FR, CD_SL, CD_SR})
      if (in.have_channel(d)) set(d, CD_LFE, k * Flfe_level);
  }

  if (Fnormalize_matrix) {
    float largest = 0;
    for (int c = 0; c < CHANNEL_DEFINITION_COUNT; ++c) {
      float sum = 0;
      for (int r = 0; r < CHANNEL_DEFINITION_COUNT; ++r)
        sum += std::fabs(FR[static_cast<size_t>(r)][static_cast<size_t>(c)]);
      largest = std::max(largest, sum);
    }
    if (largest > 0)
      for (auto& row : FR)
        for (float& v : row) v *= 1.0f / largest;
  }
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
