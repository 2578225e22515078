#pragma once
// Test signals and their measurement: sines, sweeps, a least-squares sine fit (level, THD+N,
// frequency) and a windowed spectrum for finding spurious components.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace zel::test {

inline std::vector<float> Sine(double freq, int rate, int n, double amp, double phase = 0.0) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] =
        static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase));
  return v;
}

// A linear sweep from f0 to f1 Hz over n samples.
inline std::vector<float> Sweep(double f0, double f1, int rate, int n, double amp) {
  std::vector<float> v(static_cast<size_t>(n));
  const double T = static_cast<double>(n) / rate;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase = 2.0 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2.0 * T));
    v[static_cast<size_t>(i)] = static_cast<float>(amp * std::sin(phase));
  }
  return v;
}

struct TSineFit {
  double amplitude = 0;     // of the fitted sine
  double residual_rms = 0;  // everything else (DC removed too)
  double phase = 0;         // radians at the first sample
  // THD+N in dB: residual against the fitted sine, both as RMS.
  double thd_n_db() const { return 20.0 * std::log10(residual_rms / (amplitude / std::sqrt(2.0))); }
};

// Least-squares fit of a sin + b cos + c at a known frequency.
inline TSineFit FitSine(const float* x, int n, double freq, int rate) {
  const double w = 2.0 * std::numbers::pi * freq / rate;
  double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
  for (int i = 0; i < n; ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i), v = x[i];
    ss += s * s;
    sc += s * c;
    cc += c * c;
    s1 += s;
    c1 += c;
    xs += v * s;
    xc += v * c;
    x1 += v;
  }
  // Normal equations [ss sc s1; sc cc c1; s1 c1 n] [a b c] = [xs xc x1], by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, static_cast<double>(n)}};
  const double r[3] = {xs, xc, x1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double sol[3];
  for (int k = 0; k < 3; ++k) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
    sol[k] = det(t) / d;
  }
  double res = 0;
  for (int i = 0; i < n; ++i) {
    const double e = x[i] - (sol[0] * std::sin(w * i) + sol[1] * std::cos(w * i) + sol[2]);
    res += e * e;
  }
  TSineFit fit;
  fit.amplitude = std::hypot(sol[0], sol[1]);
  fit.residual_rms = std::sqrt(res / n);
  fit.phase = std::atan2(sol[1], sol[0]);
  return fit;
}

// The frequency of a steady sine, from the phase drift between the two halves of the signal.
inline double MeasureFrequency(const float* x, int n, double guess, int rate) {
  const int half = n / 2;
  const TSineFit a = FitSine(x, half, guess, rate);
  const TSineFit b = FitSine(x + half, half, guess, rate);
  // The second half starts half samples later: at the guessed frequency its phase would be
  // a.phase + w * half; the difference is the drift.
  const double w = 2.0 * std::numbers::pi * guess / rate;
  double drift = b.phase - (a.phase + w * half);
  drift = std::remainder(drift, 2.0 * std::numbers::pi);
  return guess + drift * rate / (2.0 * std::numbers::pi * half);
}

// In-place radix-2 FFT; the size is a power of two.
inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Magnitude spectrum (bins 0 .. n/2) of n samples under a 4-term Blackman-Harris window
// (side lobes below -92 dB), in dB relative to a full-scale sine of amplitude 1.
inline std::vector<double> SpectrumDb(const float* x, int n) {
  std::vector<std::complex<double>> a(static_cast<size_t>(n));
  double wsum = 0;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * i / n;
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    wsum += w;
    a[static_cast<size_t>(i)] = x[i] * w;
  }
  Fft(a);
  std::vector<double> db(static_cast<size_t>(n / 2 + 1));
  for (size_t k = 0; k < db.size(); ++k)
    db[k] = 20.0 * std::log10(std::max(2.0 * std::abs(a[k]) / wsum, 1e-20));
  return db;
}

// The strongest component of a sweep's frames that lies away from the sweep itself: each frame
// of frame samples, hop apart, is searched outside guard bins either side of its peak. In dB
// against full scale.
inline double WorstSpurDb(const std::vector<float>& x, int frame, int hop, int guard, int skip_edges) {
  double worst = -400;
  for (int start = skip_edges; start + frame + skip_edges <= static_cast<int>(x.size()); start += hop) {
    const std::vector<double> db = SpectrumDb(x.data() + start, frame);
    const auto peak = std::max_element(db.begin(), db.end()) - db.begin();
    for (int k = 1; k < static_cast<int>(db.size()); ++k)
      if (std::abs(k - peak) > guard) worst = std::max(worst, db[static_cast<size_t>(k)]);
  }
  return worst;
}

}  // namespace zel::test
