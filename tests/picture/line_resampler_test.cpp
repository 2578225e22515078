#include "picture/line_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace zel {
namespace {

constexpr uint8_t kGuard = 0xA5;

std::vector<ESimdForm> VectorForms() {
  std::vector<ESimdForm> forms;
  for (ESimdForm f :
       {ESimdForm::SSE2, ESimdForm::SSSE3, ESimdForm::SSE41, ESimdForm::AVX2, ESimdForm::AVX512})
    if (SimdFormSupported(f)) forms.push_back(f);
  return forms;
}

// A random weight of a filter of `taps` taps: negative lobes included, and the magnitudes of a
// filter's weights summing to under 2 in the banks' fixed point, as BuildFilterBank keeps them.
int RandomWeight(int taps, std::mt19937& gen) {
  return (static_cast<int>(gen() % 121) - 40) * std::max(1, 32767 / (80 * taps));
}

// An intermediate line of `n` samples with overshoot on both sides, fractions included.
std::vector<int16_t> RandomLine(int n, std::mt19937& gen) {
  std::vector<int16_t> line(n);
  for (auto& s : line) s = static_cast<int16_t>((static_cast<int>(gen() % 700) - 200) * 64 + gen() % 64);
  return line;
}

// A width bank of `width` filters of `taps` random taps each over `line` source pixels of S
// samples.
TFilterBank RandomWidthBank(int width, int taps, int F, int line, int S, std::mt19937& gen) {
  TFilterBank bank;
  EXPECT_TRUE(bank.alloc(width, taps, F));
  for (int i = 0; i < width; ++i) {
    TFilterDescriptor& d = bank.filters[i / F];
    const int own = 1 + static_cast<int>(gen() % taps);  // filters of a group differ in length
    for (int t = 0; t < own; ++t) {
      d.pos_weight[t * 2 * F + i % F] = static_cast<int>(gen() % line) * S;
      d.pos_weight[t * 2 * F + F + i % F] = RandomWeight(taps, gen);
    }
    d.max_tap = std::max(d.max_tap, own);
  }
  return bank;
}

// A height bank descriptor of `taps` rows of a plane of `rows` lines.
TFilterBank RandomHeightBank(int taps, int rows, int stride, std::mt19937& gen) {
  TFilterBank bank;
  EXPECT_TRUE(bank.alloc(1, taps, 1));
  for (int t = 0; t < taps; ++t) {
    bank.filters[0].pos_weight[2 * t] = static_cast<int>(gen() % rows) * stride;
    bank.filters[0].pos_weight[2 * t + 1] = RandomWeight(taps, gen);
  }
  bank.filters[0].max_tap = taps;
  return bank;
}

// The AVX-512 form is offered exactly where the processor has its four extensions and the
// system saves their registers (the compiler's own check reads both), so that the build
// still runs, on its AVX2 form, where they are missing.
TEST(LineResampler, AVX512FormIsOfferedWhereItRuns) {
  const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512vnni");
  EXPECT_EQ(SimdFormSupported(ESimdForm::AVX512), runs);
  const TLineResampleProcs avx2 = LineResampleProcsFor(ESimdForm::AVX2);
  const TLineResampleProcs best = LineResampleProcs();
  if (runs)
    EXPECT_NE(best.HProc_Planar2, avx2.HProc_Planar2);
  else
    EXPECT_EQ(best.HProc_Planar2, avx2.HProc_Planar2);
}

// Every vector form writes the plain form's bytes, for tap counts 1..48 and widths 1..40.
TEST(LineResampler, VectorFormsWriteThePlainBytes) {
  const TLineResampleProcs plain = LineResampleProcsFor(ESimdForm::Plain);
  std::mt19937 gen(7);
  for (ESimdForm form : VectorForms()) {
    const TLineResampleProcs v = LineResampleProcsFor(form);
    for (int taps = 1; taps <= 48; taps += (taps < 18 ? 1 : 5)) {
      for (int width = 1; width <= 40; ++width) {
        SCOPED_TRACE(fmt::format("{} taps {} width {}", SimdFormName(form), taps, width));
        // Height passes: planar, 3-byte, 4-byte, 5-5-5 over a plane of random bytes.
        const int rows = 9, stride = 4 * 48 + 16;
        std::vector<uint8_t> plane(static_cast<size_t>(rows) * stride);
        for (auto& b : plane) b = static_cast<uint8_t>(gen());
        TFilterBank hb = RandomHeightBank(taps, rows, stride, gen);
        const struct {
          THLineProc p, q;
          int samples;
        } hs[] = {{plain.HProc_Planar, v.HProc_Planar, 1},
                  {plain.HProc_Packed3, v.HProc_Packed3, 3},
                  {plain.HProc_Packed4, v.HProc_Packed4, 4},
                  {plain.HProc_RGB555, v.HProc_RGB555, 3}};
        for (const auto& h : hs) {
          std::vector<int16_t> a(4 * 48 + 16, 77), b(4 * 48 + 16, 77);
          h.p(plane.data(), a.data(), width, hb.filters);
          h.q(plane.data(), b.data(), width, hb.filters);
          ASSERT_EQ(a, b) << "height pass, " << h.samples << " samples";
        }
        // Width passes and copies from an intermediate line with overshoot.
        const int line = 64;
        const std::vector<int16_t> inter = RandomLine(4 * line + 16, gen);
        const struct {
          TVLineProc p, q, cp, cq;
          int samples, F;
          int lo, hi;
        } ws[] = {{plain.VProc_Planar, v.VProc_Planar, plain.VCopy_Planar, v.VCopy_Planar, 1, v.Fpd_Planar,
                   16, 235},
                  {plain.VProc_Planar, v.VProc_Planar, plain.VCopy_Planar, v.VCopy_Planar, 1, v.Fpd_Planar,
                   -20, 300},
                  {plain.VProc_Packed3, v.VProc_Packed3, plain.VCopy_Packed3, v.VCopy_Packed3, 3,
                   v.Fpd_Packed3, 0, 255},
                  {plain.VProc_Packed4, v.VProc_Packed4, plain.VCopy_Packed4, v.VCopy_Packed4, 4,
                   v.Fpd_Packed4, 0, 255},
                  {plain.VProc_RGB555, v.VProc_RGB555, plain.VCopy_RGB555, v.VCopy_RGB555, 3, 1, 0, 255}};
        for (const auto& w : ws) {
          TFilterBank wb = RandomWidthBank(width, taps, w.F, line, w.samples, gen);
          std::vector<uint8_t> a(4 * 40 + 16, kGuard), b(4 * 40 + 16, kGuard);
          w.p(inter.data(), a.data(), width, wb.filters, w.lo, w.hi);
          w.q(inter.data(), b.data(), width, wb.filters, w.lo, w.hi);
          ASSERT_EQ(a, b) << "width pass, " << w.samples << " samples, clip " << w.lo << ".." << w.hi;
          std::fill(a.begin(), a.end(), kGuard);
          std::fill(b.begin(), b.end(), kGuard);
          w.cp(inter.data(), a.data(), width, nullptr, w.lo, w.hi);
          w.cq(inter.data(), b.data(), width, nullptr, w.lo, w.hi);
          ASSERT_EQ(a, b) << "copy, " << w.samples << " samples";
        }
      }
    }
  }
}

// The two-line height pass writes the bytes of two single plain passes: consecutive lines of
// kernel-built banks (shared rows, rows shifted by one or two), and random pairs of
// descriptors that share some rows, none, or read one row twice, over widths around the
// vector step; nothing is written past either line.
TEST(LineResampler, TwoLineHeightPassGivesThePlainBytes) {
  const TLineResampleProcs plain = LineResampleProcsFor(ESimdForm::Plain);
  std::vector<ESimdForm> forms = VectorForms();
  forms.insert(forms.begin(), ESimdForm::Plain);
  std::mt19937 gen(13);
  const int rows = 40, stride = 112;
  std::vector<uint8_t> plane(static_cast<size_t>(rows) * stride);
  for (auto& b : plane) b = static_cast<uint8_t>(gen());
  auto check = [&](const TLineResampleProcs& v, const TFilterDescriptor* c0, const TFilterDescriptor* c1,
                   int width) {
    std::vector<int16_t> a0(stride + 16, 77), a1(stride + 16, 77), b0(stride + 16, 77), b1(stride + 16, 77);
    plain.HProc_Planar(plane.data(), a0.data(), width, c0);
    plain.HProc_Planar(plane.data(), a1.data(), width, c1);
    v.HProc_Planar2(plane.data(), b0.data(), b1.data(), width, c0, c1);
    ASSERT_EQ(a0, b0) << "line 0, width " << width;
    ASSERT_EQ(a1, b1) << "line 1, width " << width;
  };
  for (ESimdForm form : forms) {
    SCOPED_TRACE(SimdFormName(form));
    const TLineResampleProcs v = LineResampleProcsFor(form);
    for (int code : {7, 9}) {  // cubic and Lanczos: enlarging and reducing
      auto kernel = CreateZelKernel(code);
      for (auto [src, dst] : {std::pair{36, 20}, std::pair{18, 34}, std::pair{40, 10}}) {
        TFilterBank bank;
        ASSERT_TRUE(BuildFilterBank(0, src - 1, dst, float(dst) / float(src), *kernel, stride, 1, bank,
                                    kLineWeightBits));
        for (int y = 0; y + 1 < dst; ++y)
          for (int width : {1, 31, 32, 33, 100}) check(v, &bank.filters[y], &bank.filters[y + 1], width);
      }
    }
    for (int round = 0; round < 200; ++round) {
      const int n0 = 1 + static_cast<int>(gen() % 17), n1 = 1 + static_cast<int>(gen() % 17);
      TFilterBank h0 = RandomHeightBank(n0, rows, stride, gen), h1 = RandomHeightBank(n1, rows, stride, gen);
      // Line 1 takes some of line 0's rows, shifted along its taps, as neighbouring lines do.
      const int shift = static_cast<int>(gen() % 3);
      for (int t = 0; t + shift < std::min(n0, n1); ++t)
        if (gen() % 4) h1.filters[0].pos_weight[2 * t] = h0.filters[0].pos_weight[2 * (t + shift)];
      if (round % 10 == 0) h0.filters[0].pos_weight[0] = h0.filters[0].pos_weight[2 * (n0 - 1)];
      check(v, h0.filters, h1.filters, 1 + static_cast<int>(gen() % 100));
    }
  }
}

// A plane width bank whose filters keep their taps near their own pixel, as enlarging and
// mild shrinking give: filter i has `taps` taps (odd filters up to that many) from i / step
// on, so four consecutive filters fit a window of 8 or 16 samples and the bank gets a
// shuffle form. Taps may repeat a position (the edges do) and weights may be 0 or negative.
TFilterBank LocalWidthBank(int width, int taps, double step, int line, std::mt19937& gen) {
  TFilterBank bank;
  EXPECT_TRUE(bank.alloc(width, taps, 8));
  for (int i = 0; i < width; ++i) {
    TFilterDescriptor& d = bank.filters[i / 8];
    const int own = i % 2 ? 1 + static_cast<int>(gen() % taps) : taps;
    const int start = static_cast<int>(i / step);
    for (int t = 0; t < own; ++t) {
      const int p = std::clamp(start + t + (gen() % 5 == 0 ? -1 : 0), 0, line - 1);
      d.pos_weight[t * 16 + i % 8] = p;
      d.pos_weight[t * 16 + 8 + i % 8] =
          (static_cast<int>(gen() % 161) - 60) * std::max(1, 32767 / (100 * taps));
    }
    d.max_tap = std::max(d.max_tap, own);
  }
  return bank;
}

// The shuffle form of the width pass: windows of 8 and 16 samples, one to eight tap pairs,
// partial last blocks, sources just as long as the window, and intermediate samples over
// the whole 16-bit range (sums far outside 0..255 on both sides). Same bytes as the plain
// form in every vector form.
TEST(LineResampler, ShuffleFormGivesThePlainBytes) {
  const TLineResampleProcs plain = LineResampleProcsFor(ESimdForm::Plain);
  std::mt19937 gen(5);
  struct TCase {
    int width, taps;
    double step;  // destination pixels per source sample
    int window;   // the form the bank must get
  };
  const TCase cases[] = {{1920, 4, 2.67, 8}, {37, 5, 1.9, 8},  {9, 2, 4.0, 8},      {100, 9, 8.0, 16},
                         {61, 6, 0.5, 16},   {23, 9, 1.0, 16}, {640, 14, 16.0, 16}, {1, 3, 1.0, 8},
                         {64, 11, 1.0, 16},  {48, 12, 2.0, 16}};
  for (ESimdForm form : VectorForms()) {
    const TLineResampleProcs v = LineResampleProcsFor(form);
    for (const TCase& c : cases) {
      for (bool extreme : {false, true}) {
        SCOPED_TRACE(fmt::format("{} width {} taps {} step {}", SimdFormName(form), c.width, c.taps, c.step));
        const int line = std::max(static_cast<int>(c.width / c.step) + c.taps + 1, c.window);
        TFilterBank bank = LocalWidthBank(c.width, c.taps, c.step, line, gen);
        ASSERT_TRUE(bank.build_shuffles(0, line - 1));
        const TShuffleForm& s = *bank.filters[0].shuffle;
        ASSERT_EQ(s.window, c.window);
        for (int q = 0; q < s.quads; ++q) {
          ASSERT_GE(s.base[q], 0);
          ASSERT_LE(s.base[q] + s.window, line) << "quad " << q << " loads beyond the source";
        }
        // The line holds exactly the source's samples: anything read beyond shows under ASan.
        std::vector<int16_t> src(line);
        for (auto& x : src)
          x = extreme ? static_cast<int16_t>(gen())
                      : static_cast<int16_t>((static_cast<int>(gen() % 600) - 170) * 64 + gen() % 64);
        for (auto [lo, hi] : {std::pair{16, 235}, std::pair{0, 255}, std::pair{-40, 400}}) {
          std::vector<uint8_t> a(c.width + 16, kGuard), b(c.width + 16, kGuard);
          plain.VProc_Planar(src.data(), a.data(), c.width, bank.filters, lo, hi);
          v.VProc_Planar(src.data(), b.data(), c.width, bank.filters, lo, hi);
          ASSERT_EQ(a, b) << "clip " << lo << ".." << hi;
        }
      }
    }
  }
}

// Four filters whose taps span 17 samples cannot be shuffled; the forms then use the runs or
// gathers and still write the plain bytes.
TEST(LineResampler, TooWideForTheShuffleForm) {
  TFilterBank bank;
  ASSERT_TRUE(bank.alloc(4, 2, 8));
  for (int i = 0; i < 4; ++i) {
    bank.filters[0].pos_weight[i] = i;
    bank.filters[0].pos_weight[8 + i] = 1 << (kLineWeightBits - 1);
    bank.filters[0].pos_weight[16 + i] = i + 13;
    bank.filters[0].pos_weight[24 + i] = 1 << (kLineWeightBits - 1);
  }
  bank.filters[0].max_tap = 2;
  EXPECT_FALSE(bank.build_shuffles(0, 40));
  EXPECT_EQ(bank.filters[0].shuffle, nullptr);
  std::vector<int16_t> src(41);
  for (int x = 0; x < 41; ++x) src[x] = static_cast<int16_t>((x * 6 << kLineSampleBits) + kLineSampleBias);
  for (ESimdForm form : VectorForms()) {
    std::vector<uint8_t> out(8, kGuard);
    LineResampleProcsFor(form).VProc_Planar(src.data(), out.data(), 4, bank.filters, 0, 255);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(out[i], (i * 6 + (i + 13) * 6 + 1) / 2) << SimdFormName(form) << " " << i;
    EXPECT_EQ(out[4], kGuard);
  }
}

// Kernel-built plane banks carry runs and, when enlarging or mildly shrinking, a shuffle
// form, which the vector forms read with whole loads; both stay inside the source even at
// its right edge. Same bytes as the plain form.
TEST(LineResampler, RunsOfKernelBanksGiveThePlainBytes) {
  const TLineResampleProcs plain = LineResampleProcsFor(ESimdForm::Plain);
  std::mt19937 gen(11);
  for (ESimdForm form : VectorForms()) {
    const TLineResampleProcs v = LineResampleProcsFor(form);
    for (int code = 0; code < ZEL_KERNEL_COUNT; ++code) {
      auto kernel = CreateZelKernel(code);
      for (auto [src, dst] : {std::pair{1920, 1280}, std::pair{720, 1920}, std::pair{37, 11},
                              std::pair{11, 37}, std::pair{200, 41}, std::pair{7, 5}}) {
        SCOPED_TRACE(fmt::format("{} {} {}->{}", SimdFormName(form), kernel->GetName(), src, dst));
        TFilterBank bank;
        ASSERT_TRUE(BuildFilterBank(0, src - 1, dst, float(dst) / float(src), *kernel, 1, v.Fpd_Planar, bank,
                                    kLineWeightBits));
        if (bank.filters[0].run_len > 0) {
          for (int i = 0; i < dst; ++i) {
            ASSERT_GE(bank.filters[0].run_pos[i], 0);
            ASSERT_LE(bank.filters[0].run_pos[i] + bank.filters[0].run_len, src);
          }
        }
        // The two benchmark enlargements must take the shuffle form, or this test would not
        // reach it.
        if (src == 720 && (code == 7 || code == 9)) {
          ASSERT_NE(bank.filters[0].shuffle, nullptr);
        }
        // Runs of blocks with one table: each run's tables are equal and end where the next
        // block's differs. The benchmark sizes repeat one table along the line away from the
        // edges, so the forms that hold a run's table in registers are reached here too.
        if (const TShuffleForm* s = bank.filters[0].shuffle) {
          const int blocks = s->quads / 2;
          auto table = [&](int b) { return s->table + static_cast<ptrdiff_t>(b) * s->block_bytes; };
          for (int b = 0; b < blocks; ++b) {
            const int r = s->repeat[b];
            ASSERT_GE(r, 1);
            ASSERT_LE(b + r, blocks);
            for (int k = b + 1; k < b + r; ++k)
              ASSERT_EQ(std::memcmp(table(b), table(k), static_cast<size_t>(s->block_bytes)), 0)
                  << b << " " << k;
            if (b + r < blocks) {
              ASSERT_NE(std::memcmp(table(b), table(b + r), static_cast<size_t>(s->block_bytes)), 0) << b;
            }
          }
          if ((src == 1920 || src == 720) && (code == 7 || code == 9)) {
            EXPECT_GE(s->repeat[2], blocks / 2);
          }
          // Both quads of a block load one window when its eight filters fit one (the cubic
          // enlargement of the benchmark), which the AVX2 form loads once for both.
          if (src == 720 && code == 7) {
            EXPECT_EQ(s->shared, 1);
          }
          for (int q = 0; s->shared && q < s->quads; q += 2) {
            ASSERT_EQ(s->base[q], s->base[q + 1]) << q;
          }
        }
        // The line holds exactly the source's samples: anything read beyond shows under ASan.
        std::vector<int16_t> line(src);
        for (auto& x : line)
          x = static_cast<int16_t>((static_cast<int>(gen() % 500) - 120) * 64 + gen() % 64);
        std::vector<uint8_t> a(dst + 16, kGuard), b(dst + 16, kGuard);
        plain.VProc_Planar(line.data(), a.data(), dst, bank.filters, 16, 235);
        v.VProc_Planar(line.data(), b.data(), dst, bank.filters, 16, 235);
        ASSERT_EQ(a, b);
      }
    }
  }
}

// The one rounding and clamping rule, on hand-computed lines, in every form.
TEST(LineResampler, RoundingAndClampingRule) {
  std::vector<ESimdForm> forms = VectorForms();
  forms.insert(forms.begin(), ESimdForm::Plain);
  for (ESimdForm form : forms) {
    SCOPED_TRACE(SimdFormName(form));
    const TLineResampleProcs p = LineResampleProcsFor(form);
    // Height pass of two rows weighted half and half over 17 samples: (a + b) / 2 in samples
    // of 6 fraction bits, exactly, each with the half unit every sample carries.
    const int stride = 32;
    const int half = 1 << (kLineWeightBits - 1), one = 1 << kLineWeightBits;
    std::vector<uint8_t> plane(2 * stride);
    for (int x = 0; x < 17; ++x) plane[x] = 10, plane[stride + x] = static_cast<uint8_t>(20 + (x & 1));
    TFilterBank hb;
    ASSERT_TRUE(hb.alloc(1, 2, 1));
    hb.filters[0].pos_weight[0] = 0, hb.filters[0].pos_weight[1] = half;
    hb.filters[0].pos_weight[2] = stride, hb.filters[0].pos_weight[3] = half;
    hb.filters[0].max_tap = 2;
    std::vector<int16_t> inter(64, -1);
    p.HProc_Planar(plane.data(), inter.data(), 17, hb.filters);
    for (int x = 0; x < 17; ++x)
      EXPECT_EQ(inter[x], (x & 1 ? 992 : 960) + kLineSampleBias) << x;  // 15.5 and 15.0
    EXPECT_EQ(inter[17], -1) << "nothing past the width";
    // Below the samples' fraction: 2 * 64 / 2^8 = 0.5 rounds up, 2 * 63 / 2^8 stays 0.
    for (int x = 0; x < 17; ++x) plane[x] = static_cast<uint8_t>(63 + (x & 1)), plane[stride + x] = 0;
    hb.filters[0].pos_weight[1] = 2, hb.filters[0].pos_weight[3] = one - 2;
    p.HProc_Planar(plane.data(), inter.data(), 17, hb.filters);
    for (int x = 0; x < 17; ++x) EXPECT_EQ(inter[x], (x & 1) + kLineSampleBias) << x;

    // With no taps the height pass writes nothing.
    hb.filters[0].max_tap = 0;
    std::fill(inter.begin(), inter.end(), -1);
    p.HProc_Planar(plane.data(), inter.data(), 17, hb.filters);
    EXPECT_EQ(inter, std::vector<int16_t>(64, -1));

    // One-tap width pass and copy: each sample (with its half unit) rounded half up to a
    // whole value and clamped; overshoot of 250 in studio range gives 235, undershoot gives
    // ClipL.
    std::vector<int16_t> line(48);
    for (int x = 0; x < 24; ++x)
      line[x] = static_cast<int16_t>(kLineSampleBias + (x % 3 == 0   ? 250 * 64
                                                        : x % 3 == 1 ? -7 * 64
                                                                     : (100 + x) * 64 + (x % 2 ? 32 : 31)));
    TFilterBank wb;
    ASSERT_TRUE(wb.alloc(24, 1, p.Fpd_Planar));
    for (int i = 0; i < 24; ++i) {
      TFilterDescriptor& d = wb.filters[i / p.Fpd_Planar];
      d.pos_weight[i % p.Fpd_Planar] = i;
      d.pos_weight[p.Fpd_Planar + i % p.Fpd_Planar] = one;
      d.max_tap = 1;
    }
    std::vector<uint8_t> out(32, kGuard), copy(32, kGuard);
    p.VProc_Planar(line.data(), out.data(), 24, wb.filters, 16, 235);
    p.VCopy_Planar(line.data(), copy.data(), 24, nullptr, 16, 235);
    for (int x = 0; x < 24; ++x) {
      const int want = x % 3 == 0 ? 235 : x % 3 == 1 ? 16 : 100 + x + x % 2;
      EXPECT_EQ(out[x], want) << x;
      EXPECT_EQ(copy[x], want) << x;
    }
    EXPECT_EQ(out[24], kGuard);

    // Width 0 writes nothing anywhere.
    std::vector<uint8_t> none(64, kGuard);
    for (TVLineProc r : {p.VProc_Planar, p.VCopy_Planar, p.VCopy_Packed3, p.VCopy_Packed4, p.VCopy_RGB555})
      r(line.data(), none.data(), 0, wb.filters, 0, 255);
    EXPECT_EQ(none, std::vector<uint8_t>(64, kGuard));

    // The 3-byte copy of n pixels writes 3n bytes.
    std::vector<uint8_t> rgb(32, kGuard);
    p.VCopy_Packed3(line.data(), rgb.data(), 5, nullptr, 0, 255);
    EXPECT_NE(rgb[14], kGuard);
    EXPECT_EQ(rgb[15], kGuard);

    // 5-5-5 pixels always have bit 15 set.
    std::vector<int16_t> chan = {31, 0, 31, 0, 0, 0, 40, -3, 15};
    std::vector<uint8_t> px(6);
    p.VCopy_RGB555(chan.data(), px.data(), 3, nullptr, 0, 255);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(px[2 * i + 1] & 0x80) << i;
    EXPECT_EQ(px[0] | (px[1] << 8), 0x8000 | (31 << 10) | 31);
    EXPECT_EQ(px[4] | (px[5] << 8), 0x8000 | (31 << 10) | 15);
  }
}

}  // namespace
}  // namespace zel
