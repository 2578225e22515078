#include "picture/kernel_parameter_error.h"
#include "picture/resampling_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace zel {
namespace {

struct TTap {
  int pos, weight;
};

// Taps of destination pixel i of a bank.
std::vector<TTap> FilterTaps(const TFilterBank& bank, int i) {
  const int F = bank.filter_per_desc;
  const TFilterDescriptor& d = bank.filters[i / F];
  std::vector<TTap> taps;
  for (int t = 0; t < d.max_tap; ++t) {
    const int w = d.pos_weight[t * 2 * F + F + i % F];
    const int p = d.pos_weight[t * 2 * F + i % F];
    if (w != 0 || t == 0) taps.push_back({p, w});
  }
  return taps;
}

TEST(Kernels, NamesWidthsAndValuesOfEveryClass) {
  struct TCase {
    int code;
    const char* name;
    float width;
    float at0, at05, at1;  // Filter(0), Filter(0.5), Filter(1)
  };
  const TCase cases[] = {
      {0, "Box", 1, 1, 1, 0},
      {1, "Point", 1, 1, 1, 0},
      {2, "Bilinear", 1, 1, 0.5f, 0},
      {3, "Fast bilinear", 1, 1, 0.5f, 0},
      {4, "Cosine", 1, 1, 0.5f, 0},
      {5, "B Spline", 2, 2.0f / 3, 0.4791667f, 1.0f / 6},
      {6, "Mitchell", 2, 8.0f / 9, 0.5347222f, 1.0f / 18},
      {7, "Bicubic Coeff = -0.5", 2, 1, 0.5625f, 0},
      {8, "Hermite, Biais 0.0, Tension 0.0", 2, 1, 0.5625f, 0},
      {9, "Lanczos", 3, 1, 0.6079271f, 0},
      {10, "Gaussian", 3, 1, 0.5588549f, 0},
      {11, "Blackman", 3, 1, 0.5685089f, 0},
      {12, "Hann", 3, 1, 0.9330127f * 0.6366198f, 0},
      {13, "Hamming", 3, 1, 0.9383717f * 0.6366198f, 0},
      {14, "Sinh", 3, 1, 0.5f / std::sinh(3.14159265f * 0.25f), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = CreateZelKernel(c.code);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetName(), c.name);
    EXPECT_FLOAT_EQ(k->GetWidth(), c.width);
    EXPECT_NEAR(k->Filter(0), c.at0, 1e-5);
    EXPECT_NEAR(k->Filter(1), c.at1, 1e-5);
    EXPECT_NEAR(k->Filter(0.5f), c.at05, 2e-4);
    EXPECT_NEAR(k->Filter(-0.5f), k->Filter(0.5f), 1e-6) << "kernels are even";
  }
  EXPECT_EQ(CreateZelKernel(15), nullptr);
  EXPECT_EQ(CreateZelKernel(-1), nullptr);
}

TEST(Kernels, RefusedParametersKeepTheKernelUsable) {
  TZELSinshKernel sinh;
  EXPECT_THROW(sinh.SetCoeff(0), EKernelParameterError);
  EXPECT_FLOAT_EQ(sinh.FCoeff, 0.5f);
  EXPECT_TRUE(std::isfinite(sinh.Filter(0.3f)));

  TZelGaussianKernel gauss;
  for (float bad : {0.0f, -1.0f, NAN}) EXPECT_THROW(gauss.SetSigma(bad), EKernelParameterError);
  EXPECT_FLOAT_EQ(gauss.FSigma, 1.33f);

  // A negative bicubic coefficient is the ordinary one.
  TZelCubicKernel cubic;
  cubic.SetCoeff(-0.75f);
  EXPECT_FLOAT_EQ(cubic.FCoeff, -0.75f);

  TZelLanczosKernel lanczos;
  lanczos.SetWidth(6);
  EXPECT_FLOAT_EQ(lanczos.GetWidth(), 4.0f);
}

TEST(Kernels, ParametersAsTextRoundTrip) {
  TZelCubicKernel cubic;
  ASSERT_EQ(cubic.GetParameters().Count(), 1);
  EXPECT_EQ(cubic.GetParameters()[0], "TZelCubicKernel.Coeff=-0.5");

  TStringList list;
  list.Add("TZelCubicKernel.Coeff=-0.75");
  list.Add("TZelHermiteKernel.Bias=9");  // another class's line is not read
  cubic.SetParameters(&list);
  EXPECT_FLOAT_EQ(cubic.FCoeff, -0.75f);

  TZELSinshKernel sinh;
  TStringList sl;
  sl.Add("TZELSinshKernel.Coeff=0");    // refused: kept
  sl.Add("TZELSinshKernel.Width=2,5");  // unparsable: kept
  sinh.SetParameters(&sl);
  EXPECT_FLOAT_EQ(sinh.FCoeff, 0.5f);
  EXPECT_FLOAT_EQ(sinh.FWidth, 3.0f);

  TZelGaussianKernel g;
  g.SetSigma(2.5f);
  g.SetWidth(3.5f);
  TZelGaussianKernel copy;
  copy.SetParameters(&g.GetParameters());
  EXPECT_FLOAT_EQ(copy.FSigma, 2.5f);
  EXPECT_FLOAT_EQ(copy.FWidth, 3.5f);
  EXPECT_EQ(g.GetParameters().ToVector(),
            (std::vector<std::string>{"TZelGaussianKernel.Width=3.5", "TZelGaussianKernel.Sigma=2.5"}));
}

TEST(FilterBank, ScaleOneTapsAndTheSplineThatDoesNotInterpolate) {
  for (int code : {2, 7, 9}) {
    auto k = CreateZelKernel(code);
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(0, 9, 10, 1.0f, *k, 1, 1, bank, 6));
    for (int i = 0; i < 10; ++i) {
      auto taps = FilterTaps(bank, i);
      ASSERT_EQ(taps.size(), 1u) << k->GetName() << " pixel " << i;
      EXPECT_EQ(taps[0].pos, i);
      EXPECT_EQ(taps[0].weight, 64);
    }
  }
  TZelSplineKernel spline;
  TFilterBank bank;
  ASSERT_TRUE(BuildFilterBank(0, 9, 10, 1.0f, spline, 1, 1, bank, 6));
  auto taps = FilterTaps(bank, 5);
  ASSERT_EQ(taps.size(), 3u);
  EXPECT_EQ(taps[0].weight, 11);
  EXPECT_EQ(taps[1].weight, 42);
  EXPECT_EQ(taps[2].weight, 11);
}

// Every kernel at several scales: weights sum to one, positions are clamped source indices
// times the stride, and no filter holds more taps than the bank allocated.
TEST(FilterBank, WeightsSumToOneAndPositionsStayInRange) {
  const struct {
    int src, dst;
  } sizes[] = {{1920, 1280}, {720, 1920}, {17, 5}, {5, 17}, {100, 3}, {3, 100}, {64, 64}};
  for (int code = 0; code < ZEL_KERNEL_COUNT; ++code) {
    auto k = CreateZelKernel(code);
    for (auto s : sizes) {
      for (int fpd : {1, 2, 8}) {
        SCOPED_TRACE(fmt::format("{} {}->{} fpd {}", k->GetName(), s.src, s.dst, fpd));
        TFilterBank bank;
        const int stride = 3, lo = 4;
        ASSERT_TRUE(BuildFilterBank(lo, lo + s.src - 1, s.dst, float(s.dst) / float(s.src), *k, stride, fpd,
                                    bank, 6));
        EXPECT_EQ(bank.desc_count, (s.dst + fpd - 1) / fpd);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bank.filters) % 16, 0u);
        for (int i = 0; i < s.dst; ++i) {
          const TFilterDescriptor& d = bank.filters[i / fpd];
          ASSERT_LE(d.max_tap, bank.filter_tap_count);
          int sum = 0;
          for (int t = 0; t < d.max_tap; ++t) {
            const int p = d.pos_weight[t * 2 * fpd + i % fpd], w = d.pos_weight[t * 2 * fpd + fpd + i % fpd];
            sum += w;
            if (w == 0) continue;
            EXPECT_EQ(p % stride, 0);
            EXPECT_GE(p / stride, lo);
            EXPECT_LE(p / stride, lo + s.src - 1);
          }
          ASSERT_EQ(sum, 64) << "pixel " << i;
        }
      }
    }
  }
}

TEST(FilterBank, EdgeCasesOfTheGeometry) {
  TZelLanczosKernel lanczos;
  {  // one source pixel: one tap at SrcMin * Stride
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(7, 7, 5, 5.0f, lanczos, 4, 1, bank, 6));
    for (int i = 0; i < 5; ++i) {
      auto taps = FilterTaps(bank, i);
      ASSERT_EQ(taps.size(), 1u);
      EXPECT_EQ(taps[0].pos, 28);
      EXPECT_EQ(taps[0].weight, 64);
    }
  }
  {  // border taps merge: fewer taps at the first pixel of an enlargement
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(0, 99, 250, 2.5f, lanczos, 1, 1, bank, 6));
    EXPECT_LT(FilterTaps(bank, 0).size(), FilterTaps(bank, 125).size());
    // The enlargement keeps the kernel's full width: six lobes' worth of taps in the middle.
    EXPECT_GE(FilterTaps(bank, 125).size(), 6u);
  }
  {  // 5 pixels in groups of 4: the second group holds one real filter
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(0, 9, 5, 0.5f, lanczos, 1, 4, bank, 6));
    ASSERT_EQ(bank.desc_count, 2);
    const TFilterDescriptor& d = bank.filters[1];
    EXPECT_EQ(d.n_filter, 4);
    EXPECT_GT(d.max_tap, 0);
    for (int t = 0; t < d.max_tap; ++t)
      for (int f = 1; f < 4; ++f) EXPECT_EQ(d.pos_weight[t * 8 + 4 + f], 0);
  }
  {  // "Point" shrinking by 2: one tap at the nearest source index, weight 64
    TZelFastBoxKernel point;
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(0, 9, 5, 0.5f, point, 1, 1, bank, 6));
    for (int i = 0; i < 5; ++i) {
      auto taps = FilterTaps(bank, i);
      ASSERT_EQ(taps.size(), 1u);
      EXPECT_EQ(taps[0].pos, 2 * i + 1);  // centre 2i + 0.5 rounds half up
      EXPECT_EQ(taps[0].weight, 64);
    }
  }
  {  // Width_Clip 1 enlarging: at most two taps
    TZelCubicKernel cubic;
    cubic.SetWidth_Clip(1);
    TFilterBank bank;
    ASSERT_TRUE(BuildFilterBank(0, 9, 33, 3.3f, cubic, 1, 1, bank, 6));
    EXPECT_LE(bank.filter_tap_count, 2);
  }
  {  // nothing to build
    TFilterBank bank;
    EXPECT_FALSE(BuildFilterBank(0, 9, 0, 1.0f, lanczos, 1, 1, bank, 6));
    EXPECT_TRUE(bank.empty());
    EXPECT_TRUE(BuildFilterBank(0, 9, 4, 0.0f, lanczos, 1, 1, bank, 6));
    EXPECT_TRUE(bank.empty());
  }
}

// The hyperbolic sine is not zero beyond its width; shrinking with it, the bank is sized to
// the widest filter instead of overrunning its allocation.
TEST(FilterBank, SinhShrinkStaysInsideItsTaps) {
  TZELSinshKernel sinh;
  sinh.SetWidth(1.2f);
  TFilterBank bank;
  ASSERT_TRUE(BuildFilterBank(0, 999, 301, 301.0f / 1000.0f, sinh, 1, 1, bank, 6));
  for (int i = 0; i < 301; ++i) EXPECT_LE(bank.filters[i].max_tap, bank.filter_tap_count);
}

// Weights that cannot be held by the line routines refuse the bank.
TEST(FilterBank, OverlargeWeightsAreRefused) {
  TZelCubicKernel cubic;
  cubic.SetCoeff(1e6f);
  TFilterBank bank;
  EXPECT_FALSE(BuildFilterBank(0, 99, 150, 1.5f, cubic, 1, 1, bank, 6));
  EXPECT_TRUE(bank.empty());
}

TEST(ScaledRects, ClippingKeepsTheScale) {
  // 100x100 scaled to 200x200 at (0,0); the destination clip keeps only its right half.
  TRect src{0, 0, 100, 100}, dst{0, 0, 200, 200};
  ASSERT_TRUE(ClipScaledRects(src, dst, TRect{0, 0, 100, 100}, TRect{100, 0, 300, 200}));
  EXPECT_EQ(dst, (TRect{100, 0, 200, 200}));
  EXPECT_EQ(src, (TRect{50, 0, 100, 100}));

  // A source clip moves the destination by the scale.
  TRect s2{0, 0, 100, 50}, d2{10, 10, 210, 110};
  ASSERT_TRUE(ClipScaledRects(s2, d2, TRect{20, 0, 100, 50}, TRect{0, 0, 1000, 1000}));
  EXPECT_EQ(d2, (TRect{50, 10, 210, 110}));

  TRect s3{0, 0, 100, 100}, d3{0, 0, 50, 50};
  EXPECT_FALSE(ClipScaledRects(s3, d3, TRect{0, 0, 100, 100}, TRect{60, 60, 90, 90}));
  TRect s4{0, 0, 0, 100}, d4{0, 0, 50, 50};
  EXPECT_FALSE(ClipScaledRects(s4, d4, TRect{0, 0, 100, 100}, TRect{0, 0, 90, 90}));

  EXPECT_TRUE(SizesDiffer(TRect{0, 0, 10, 10}, TRect{5, 5, 15, 16}));
  EXPECT_FALSE(SizesDiffer(TRect{0, 0, 10, 10}, TRect{5, 5, 15, 15}));
}

}  // namespace
}  // namespace zel
