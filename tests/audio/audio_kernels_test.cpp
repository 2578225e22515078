/*
 * Checks the audio sample kernels in two ways: the SSE forms against the plain forms, and both
 * against fixed numbers. CompareForms does the first: it fills a guarded input buffer from a
 * seeded generator, runs one lambda on the plain and the vector function tables, and compares the
 * output bytes. Forms that agree may still share a mistake, so the later tests pin clamping,
 * rounding, channel placement, levels and in-place gain to worked values.
 */
#include "audio/audio_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zel {
namespace {

// The instruction-set combinations this processor can run, each against the plain forms.
std::vector<std::pair<std::string, TSseSupport>> HostForms() {
  const TSseSupport host = CpuInfo().SseSupport;
  std::vector<std::pair<std::string, TSseSupport>> forms;
  TSseSupport acc = 0;
  // The sets add up in order, so a host with SSE4.1 yields SSE2, then SSE2 with SSSE3, then all
  // three. The loop stops at the first set the host lacks, so a later set never appears without
  // the earlier ones. A host without SSE2 gives an empty list, and CompareForms then compares
  // nothing.
  for (auto [name, bit] : {std::pair{"SSE2", sfSSE2}, {"SSSE3", sfSSSE3}, {"SSE4.1", sfSSE41}}) {
    if (!(host & SseBit(bit))) break;
    acc |= SseBit(bit);
    forms.emplace_back(name, acc);
  }
  return forms;
}

// Buffers with guard values around them, to catch writes past the count, and an offset of one
// element from the allocation's alignment when asked.
template <class T>
struct TGuarded {
  static constexpr int GUARD = 24;
  std::vector<T> store;
  int offset;
  // The extra element keeps the rear guard whole when the start is shifted: with n = 5 the store
  // has 54 elements and the data begins at 24 or 25, leaving 25 or 24 elements behind it.
  TGuarded(int n, bool unaligned, T fill)
      : store(static_cast<size_t>(n + 2 * GUARD + 1), fill), offset(GUARD + unaligned) {}
  T* data() { return store.data() + offset; }
};

struct TLane {
  std::mt19937 rng{1234};
  float Float() {
    // Mostly in range, some loud, some exactly at the edges and halfway points of s16.
    switch (rng() % 16) {
      case 0:
        return 1.0f;
      case 1:
        return -1.0f;
      case 2:
        return 2.5f;
      case 3:
        // The cast to int comes before the subtraction, since an unsigned value would wrap for
        // draws below 32768. A draw of 32769 gives 1.5 / 32768, which scales back to exactly 1.5
        // and shows how a form rounds halves.
        return (static_cast<int>(rng() % 65536) - 32768 + 0.5f) / 32768.0f;
      case 4:
        return -0.0f;
      default:
        return std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng);
    }
  }
  int16_t S16() { return static_cast<int16_t>(rng()); }
  int32_t S32() { return static_cast<int32_t>(rng()); }
  uint8_t U8() { return static_cast<uint8_t>(rng()); }
  double Dbl() { return std::uniform_real_distribution<double>(-1.5, 1.5)(rng); }
};

// Counts just below, at and above multiples of 4, 8, 16 and 32, so that vector steps run with and
// without a remainder, plus 0 for the empty call.
const int LENGTHS[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 100, 257};

// Runs fn(form tables) for plain and every host form on the same input and compares the bytes of
// everything written, guards included.
template <class In, class Out>
void CompareForms(
    const std::string& name, int in_per_unit, int out_per_unit, std::function<In(TLane&)> gen,
    std::function<void(const TAudioOutputConverters&, const TAudioKernels&, const In*, Out*, int)> run) {
  for (const auto& [form, sse] : HostForms()) {
    const TAudioOutputConverters po = MakeAudioOutputConverters(0), vo = MakeAudioOutputConverters(sse);
    const TAudioKernels pk = MakeAudioKernels(0), vk = MakeAudioKernels(sse);
    for (int n : LENGTHS) {
      for (bool unaligned : {false, true}) {
        SCOPED_TRACE(name + " " + form + " n=" + std::to_string(n) + (unaligned ? " unaligned" : ""));
        TLane lane;
        TGuarded<In> in(n * in_per_unit, unaligned, In{});
        for (int i = 0; i < n * in_per_unit; ++i) in.data()[i] = gen(lane);
        TGuarded<Out> a(n * out_per_unit, unaligned, Out(77)), b(n * out_per_unit, unaligned, Out(77));
        run(po, pk, in.data(), a.data(), n);
        run(vo, vk, in.data(), b.data(), n);
        // A byte comparison is stricter than ==: it tells -0.0 from 0.0 and accepts two NaNs only
        // with the same bits.
        ASSERT_EQ(std::memcmp(a.store.data(), b.store.data(), a.store.size() * sizeof(Out)), 0);
        // Two forms that overrun alike would pass the comparison above, so the guards are also
        // checked against their fill value.
        for (int i = 0; i < TGuarded<Out>::GUARD; ++i) ASSERT_EQ(b.store[i], Out(77));
        for (size_t i = static_cast<size_t>(b.offset + n * out_per_unit); i < b.store.size(); ++i)
          ASSERT_EQ(b.store[i], Out(77));
      }
    }
  }
}

// Planar buffers for the planar side: channels consecutive planes of one guarded buffer.
template <class T>
std::vector<T*> Planes(T* base, int channels, int n) {
  // The planes touch, with no guard between them, so a write past one plane lands in the next.
  // Their alignment follows n: with n = 5 floats the second plane starts 20 bytes after the first,
  // off a 16-byte boundary even if the base is on one.
  std::vector<T*> p;
  for (int c = 0; c < channels; ++c) p.push_back(base + static_cast<int64_t>(c) * n);
  return p;
}

TEST(AudioKernels, VectorFormsGiveThePlainResults) {
  using O = TAudioOutputConverters;
  using K = TAudioKernels;
  auto f = [](TLane& l) { return l.Float(); };
  CompareForms<float, int16_t>(
      "flt_to_s16", 1, 1, f,
      [](const O& o, const K&, const float* in, int16_t* out, int n) { o.flt_to_s16(in, out, n); });
  CompareForms<int32_t, int16_t>(
      "s32_to_s16", 1, 1, [](TLane& l) { return l.S32(); },
      [](const O& o, const K&, const int32_t* in, int16_t* out, int n) { o.s32_to_s16(in, out, n); });
  CompareForms<int32_t, float>(
      "s32_to_flt", 1, 1, [](TLane& l) { return l.S32(); },
      [](const O& o, const K&, const int32_t* in, float* out, int n) { o.s32_to_flt(in, out, n); });
  CompareForms<int16_t, float>(
      "s16_to_flt", 1, 1, [](TLane& l) { return l.S16(); },
      [](const O& o, const K&, const int16_t* in, float* out, int n) { o.s16_to_flt(in, out, n); });
  CompareForms<int32_t, int16_t>(
      "s32x6_to_s16_stereo", 6, 2, [](TLane& l) { return l.S32(); },
      [](const O& o, const K&, const int32_t* in, int16_t* out, int n) {
        o.s32x6_to_s16_stereo(in, out, n);
      });
  CompareForms<uint8_t, float>(
      "u8_to_flt", 1, 1, [](TLane& l) { return l.U8(); },
      [](const O&, const K& k, const uint8_t* in, float* out, int n) { k.u8_to_flt(in, out, n); });
  CompareForms<double, float>(
      "dbl_to_flt", 1, 1, [](TLane& l) { return l.Dbl(); },
      [](const O&, const K& k, const double* in, float* out, int n) { k.dbl_to_flt(in, out, n); });

  // Interleaved to planar: the output buffer holds the planes one after another.
  struct ToPlanar {
    const char* name;
    int channels;
    void (*K::*entry)(const int16_t*, float* const*, int, int);
  };
  for (const ToPlanar& t : {ToPlanar{"s16_to_fltp_mono", 1, &K::s16_to_fltp_mono},
                            ToPlanar{"s16_to_fltp_stereo", 2, &K::s16_to_fltp_stereo},
                            ToPlanar{"s16_to_fltp_6ch", 6, &K::s16_to_fltp_6ch}}) {
    const int ch = t.channels;
    CompareForms<int16_t, float>(
        t.name, ch, ch, [](TLane& l) { return l.S16(); },
        [&](const O&, const K& k, const int16_t* in, float* out, int n) {
          auto p = Planes(out, ch, n);
          (k.*t.entry)(in, p.data(), n, ch);
        });
  }
  for (int ch : {2, 6}) {
    CompareForms<float, float>("flt_to_fltp " + std::to_string(ch), ch, ch, f,
                               [ch](const O&, const K& k, const float* in, float* out, int n) {
                                 auto p = Planes(out, ch, n);
                                 (ch == 2 ? k.flt2_to_fltp : k.flt6_to_fltp)(in, p.data(), n, ch);
                               });
    CompareForms<float, int16_t>("fltp_to_s16 " + std::to_string(ch), ch, ch, f,
                                 [ch](const O&, const K& k, const float* in, int16_t* out, int n) {
                                   auto p = Planes(const_cast<float*>(in), ch, n);
                                   (ch == 2 ? k.fltp2_to_s16 : k.fltp6_to_s16)(p.data(), out, n, ch);
                                 });
    CompareForms<float, float>("fltp_to_flt " + std::to_string(ch), ch, ch, f,
                               [ch](const O&, const K& k, const float* in, float* out, int n) {
                                 auto p = Planes(const_cast<float*>(in), ch, n);
                                 (ch == 2 ? k.fltp2_to_flt : k.fltp6_to_flt)(p.data(), out, n, ch);
                               });
  }
  // Level, peak and gain over three planes.
  CompareForms<float, double>("rms_level", 3, 1, f,
                              [](const O&, const K& k, const float* in, double* out, int n) {
                                // With no samples the output buffer has no element, and storing
                                // the result would hit the rear guard.
                                if (n == 0) return;
                                auto p = Planes(const_cast<float*>(in), 3, n);
                                std::fill(out, out + n, 0.0);
                                // The level comes back as one double and is compared bit for bit,
                                // so a vector form has to round exactly as the plain one does.
                                out[0] = k.rms_level(p.data(), n, 3, 0.5);
                              });
  CompareForms<float, float>("peak_level", 3, 1, f,
                             [](const O&, const K& k, const float* in, float* out, int n) {
                               if (n == 0) return;
                               auto p = Planes(const_cast<float*>(in), 3, n);
                               std::fill(out, out + n, 0.0f);
                               out[0] = k.peak_level(p.data(), n, 3);
                             });
  CompareForms<float, float>("gain_planes", 3, 3, f,
                             [](const O&, const K& k, const float* in, float* out, int n) {
                               auto s = Planes(const_cast<float*>(in), 3, n);
                               auto d = Planes(out, 3, n);
                               k.gain_planes(s.data(), d.data(), n, 3.7, 3);
                             });
}

TEST(AudioKernels, ConversionRules) {
  for (const auto& [form, sse] :
       std::vector<std::pair<std::string, TSseSupport>>{{"plain", 0}, {"host", CpuInfo().SseSupport}}) {
    SCOPED_TRACE(form);
    const TAudioOutputConverters o = MakeAudioOutputConverters(sse);
    const TAudioKernels k = MakeAudioKernels(sse);
    // Enough values that the vector steps see them too.
    const float fin[] = {1.0f,          -1.0f,        0.5f,
                         2.0f,          -2.0f,        0.0f,
                         1.5f / 32768,  2.5f / 32768, std::numeric_limits<float>::quiet_NaN(),
                         -0.5f / 32768, 1e30f,        -1e30f};
    // Scaling is by 32768 with clamping, so 1.0 would be 32768 and becomes 32767. Halves go to the
    // even neighbour: 1.5 and 2.5 both give 2, and -0.5 gives 0. NaN has to end at the lower
    // limit, -32768, in both forms, which constrains the order of the clamping steps.
    const int16_t fexp[] = {32767, -32768, 16384, 32767, -32768, 0, 2, 2, -32768, 0, 32767, -32768};
    std::vector<float> many;
    std::vector<int16_t> many_exp;
    for (int r = 0; r < 4; ++r) {
      many.insert(many.end(), std::begin(fin), std::end(fin));
      many_exp.insert(many_exp.end(), std::begin(fexp), std::end(fexp));
    }
    std::vector<int16_t> s(many.size());
    o.flt_to_s16(many.data(), s.data(), static_cast<int>(many.size()));
    EXPECT_EQ(s, many_exp);

    std::vector<int16_t> s16(40, -32768);
    std::vector<float> fl(40);
    o.s16_to_flt(s16.data(), fl.data(), 40);
    for (float v : fl) EXPECT_EQ(v, -1.0f);

    std::vector<int32_t> s32(40, 0x7FFFFFFF);
    // -1 must stay -1: the upper 16 bits are kept, as an arithmetic shift does, where a division
    // by 65536 would give 0.
    s32[33] = -1;
    std::vector<int16_t> out(40);
    o.s32_to_s16(s32.data(), out.data(), 40);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[33], -1);

    // A lone centre at full scale reaches both sides equally at about 2/7 of it: 32768 * 2 / 7 is
    // 9362.3, stored as 9362.
    const std::vector<float> center = {0, 0, 1.0f, 0, 0, 0};
    int16_t lr[2];
    o.flt6_to_s16_stereo(center.data(), lr, 1);
    EXPECT_EQ(lr[0], 9362);
    EXPECT_EQ(lr[1], 9362);

    // Unsigned 8-bit is centred on 128 and divided by 128: 255 gives 127 / 128, so +1.0 is not
    // reached, and 64 gives -64 / 128.
    std::vector<uint8_t> u8 = {0, 128, 255, 64};
    float uf[4];
    k.u8_to_flt(u8.data(), uf, 4);
    EXPECT_EQ(uf[0], -1.0f);
    EXPECT_EQ(uf[1], 0.0f);
    EXPECT_EQ(uf[2], 127.0f / 128);
    EXPECT_EQ(uf[3], -0.5f);
  }
}

// Each mix of one frame: the inputs per channel and the outputs expected per channel.
TEST(AudioKernels, MixesPlaceEveryChannel) {
  const TAudioKernels& k = AudioKernels();
  using Mix = void (*)(const float* const*, float* const*, int);
  // The expected values fix the scaling as well as the routing. For example, 8 to 6 passes the
  // first four channels through and folds the other four in pairs, 0.1 + 0.3 and 0.2 + 0.4, while
  // 6 to 1 yields 4, so that mix neither averages nor clamps.
  struct Case {
    const char* name;
    Mix mix;
    std::vector<float> in;
    std::vector<float> out;
  } cases[] = {
      {"1 to 2", k.mix_1_to_2, {0.8f}, {0.8f, 0.8f}},
      {"1 to 6", k.mix_1_to_6, {0.8f}, {0.2f, 0.2f, 0.4f, 0, 0, 0}},
      {"2 to 1", k.mix_2_to_1, {1, -1}, {0}},
      {"2 to 6", k.mix_2_to_6, {0.8f, 0.4f}, {0.4f, 0.2f, 0.6f, 0.15f, 0.15f, -0.075f}},
      {"6 to 1", k.mix_6_to_1, {1, 1, 1, 0, 0, 0}, {4}},
      // The centre in phase on both sides; LFE alike on both; each rear channel on its side.
      {"6 to 2 centre", k.mix_6_to_2, {0, 0, 0.6f, 0, 0, 0}, {0.4f, 0.4f}},
      {"6 to 2 lfe", k.mix_6_to_2, {0, 0, 0, 0.6f, 0, 0}, {0.2f, 0.2f}},
      {"6 to 2 fronts", k.mix_6_to_2, {0.6f, -0.3f, 0, 0, 0, 0}, {0.4f, -0.2f}},
      {"6 to 2 rears", k.mix_6_to_2, {0, 0, 0, 0, 0.6f, -0.3f}, {0.2f, -0.1f}},
      {"8 to 1", k.mix_8_to_1, {1, 1, 1, 1, 1, 1, 1, 1}, {1}},
      {"8 to 2", k.mix_8_to_2, {0.3f, 0, 0, 0, 0.6f, 0, 0, 0.6f}, {0.2f, 0.1f}},
      {"8 to 6", k.mix_8_to_6, {1, 2, 3, 4, 0.1f, 0.2f, 0.3f, 0.4f}, {1, 2, 3, 4, 0.4f, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two frames are mixed but the planes hold three samples, so the 99 in the third shows a write
    // past the frame count.
    std::vector<std::vector<float>> in(c.in.size()), out(c.out.size(), std::vector<float>(3, 99.0f));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (size_t i = 0; i < c.in.size(); ++i) {
      in[i] = {c.in[i], c.in[i], c.in[i]};
      ip.push_back(in[i].data());
    }
    for (auto& o : out) op.push_back(o.data());
    c.mix(ip.data(), op.data(), 2);
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_NEAR(out[i][0], c.out[i], 1e-6) << "channel " << i;
      EXPECT_NEAR(out[i][1], c.out[i], 1e-6) << "channel " << i;
      EXPECT_EQ(out[i][2], 99.0f) << "written past the frames";
    }
    // Nothing is written for no frames.
    std::vector<std::vector<float>> untouched(c.out.size(), std::vector<float>(1, 5.0f));
    std::vector<float*> up;
    for (auto& o : untouched) up.push_back(o.data());
    c.mix(ip.data(), up.data(), 0);
    for (auto& o : untouched) EXPECT_EQ(o[0], 5.0f);
  }
  // Fewer inputs than outputs repeat them; more inputs keep the first ones.
  std::vector<float> a = {1}, b = {2}, c = {3};
  std::vector<std::vector<float>> o(4, std::vector<float>(1));
  const float* in[] = {a.data(), b.data(), c.data()};
  float* op[] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
  // The last two arguments are the output count and then the input count: 4 outputs from 3 inputs
  // wrap round, so output 3 takes input 0 again.
  k.mix_any(in, op, 1, 4, 3);
  EXPECT_EQ((std::vector<float>{o[0][0], o[1][0], o[2][0], o[3][0]}), (std::vector<float>{1, 2, 3, 1}));
  k.mix_any(in, op, 1, 2, 3);
  EXPECT_EQ(o[1][0], 2.0f);
}

TEST(AudioKernels, LevelOfASineAndGainInPlace) {
  const TAudioKernels& k = AudioKernels();
  std::vector<float> s(4801);
  // 48 samples make one cycle, so the 4800 samples measured below are 100 whole cycles and the RMS
  // is the amplitude over the square root of 2, with no part cycle to skew it.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(2 * 3.14159265358979 * 1000 * i / 48000.0);
  const float* p[] = {s.data(), s.data()};
  EXPECT_NEAR(k.rms_level(p, 4800, 2, 1.0), 0.5 / std::sqrt(2.0), 1e-6);
  // The last argument divides the level: 0.354 / 0.5 is 0.707.
  EXPECT_NEAR(k.rms_level(p, 4800, 1, 0.5), 1.0 / std::sqrt(2.0), 1e-6);
  // No samples must give 0.0, where a plain mean would be 0 / 0.
  EXPECT_EQ(k.rms_level(p, 0, 2, 1.0), 0.0);
  float* d[] = {s.data()};
  // Source and destination are the same plane. The gain is a linear factor, so the peak of 0.5,
  // met at sample 12, becomes 1.0.
  k.gain_planes(p, d, 4801, 2.0, 1);
  EXPECT_NEAR(k.peak_level(p, 4801, 1), 1.0f, 1e-4);
}

}  // namespace
}  // namespace zel
