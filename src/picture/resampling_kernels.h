#pragma once
// The mathematical side of the picture resampler: one-dimensional kernels with published
// parameters, the filter bank that turns a kernel and a pair of sizes into integer taps and
// fixed-point weights for every destination pixel of one direction, and the rectangle
// routines used when a scaled copy is clipped.
//
// Threads: a kernel's Filter is a pure function of its parameters; BuildFilterBank holds the
// kernel's lock, so several threads may build banks from one kernel. Changing a kernel's
// parameters while another thread builds with it is not guarded. A built bank is read-only and
// may be read by any number of threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/persistent.h"
#include "foundation/rtl/rect.h"
#include "foundation/rtl/string_list.h"

namespace zel {

class TZelKernelBase : public TPersistent {
  ZEL_PERSISTENT(TZelKernelBase, TPersistent)

  TZelKernelBase() = default;

  // Largest tap count a filter may have; 0 = no limit (negative values store 0).
  int GetWidth_Clip() const { return FWidth_Clip; }
  virtual void SetWidth_Clip(int Value) { FWidth_Clip = Value > 0 ? Value : 0; }
  virtual bool GetRange_Check() const { return false; }
  // Support half-width in source pixels at scale 1.
  virtual float GetWidth() const = 0;
  virtual std::string GetName() const = 0;
  // The kernel's value at a signed distance in source pixels (scaled units when shrinking).
  virtual float Filter(float Value) const = 0;

  int64_t GetBuild_Time() const { return FBuild_Time; }  // monotonic-clock ns in BuildFilterBank
  int64_t AddBuildTime(int64_t Ts, int64_t Te);
  void ResetBuildTime() { FBuild_Time = 0; }
  // Held for the whole of each BuildFilterBank with this kernel.
  std::mutex& Cs() const { return FCs; }

  // One line per published property: class name, ".", property name, "=", value (floats
  // with "." whatever the locale). The list stays the kernel's and is refilled by each call.
  const TStringList& GetParameters();
  // Reads the lines named after this class; missing, empty or unparsable values, and values
  // the kernel refuses, leave the property unchanged. nullptr does nothing.
  void SetParameters(const TStringList* Value);

  // The published properties of Instance as lines Prefix + name + "=" + text; nested objects
  // recurse with Prefix + their class name + ".".
  static void WriteProperties(const std::string& Prefix, const TPersistent& Instance, TStringList& List);
  static void ReadProperties(const std::string& Prefix, TPersistent& Instance, const TStringList& List);

 protected:
  TStringList FParameters;
  int64_t FBuild_Time = 0;
  mutable std::mutex FCs;
  int FWidth_Clip = 0;
};

class TZelBoxKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelBoxKernel, TZelKernelBase)
  float GetWidth() const override { return 1.0f; }
  std::string GetName() const override { return "Box"; }
  float Filter(float Value) const override;
};

class TZelFastBoxKernel : public TZelBoxKernel {
  ZEL_PERSISTENT(TZelFastBoxKernel, TZelBoxKernel)
  TZelFastBoxKernel() { SetWidth_Clip(1); }
  std::string GetName() const override { return "Point"; }
};

class TZelLinearKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelLinearKernel, TZelKernelBase)
  float GetWidth() const override { return 1.0f; }
  std::string GetName() const override { return "Bilinear"; }
  float Filter(float Value) const override;
};

class TZelFastLinearKernel : public TZelLinearKernel {
  ZEL_PERSISTENT(TZelFastLinearKernel, TZelLinearKernel)
  TZelFastLinearKernel() { SetWidth_Clip(2); }
  std::string GetName() const override { return "Fast bilinear"; }
};

class TZelCosineKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelCosineKernel, TZelKernelBase)
  float GetWidth() const override { return 1.0f; }
  std::string GetName() const override { return "Cosine"; }
  float Filter(float Value) const override;
};

class TZelSplineKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelSplineKernel, TZelKernelBase)
  float GetWidth() const override { return 2.0f; }
  bool GetRange_Check() const override { return true; }
  std::string GetName() const override { return "B Spline"; }
  float Filter(float Value) const override;
};

// Mitchell-Netravali with B = C = 1/3.
class TZelMitchellKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelMitchellKernel, TZelKernelBase)
  float GetWidth() const override { return 2.0f; }
  bool GetRange_Check() const override { return true; }
  std::string GetName() const override { return "Mitchell"; }
  float Filter(float Value) const override;
};

class TZelCubicKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelCubicKernel, TZelKernelBase)
  static void Publish(TPublisher<TZelCubicKernel>& p) {
    p.Prop("Coeff", &TZelCubicKernel::FCoeff, &TZelCubicKernel::SetCoeff, -0.5f);
  }
  float GetWidth() const override { return 2.0f; }
  bool GetRange_Check() const override { return true; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  void SetCoeff(float v);
  float FCoeff = -0.5f;
};

class TZelHermiteKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelHermiteKernel, TZelKernelBase)
  static void Publish(TPublisher<TZelHermiteKernel>& p) {
    p.Prop("Bias", &TZelHermiteKernel::FBias, &TZelHermiteKernel::SetBias, 0.0f)
        .Prop("Tension", &TZelHermiteKernel::FTension, &TZelHermiteKernel::SetTension, 0.0f);
  }
  float GetWidth() const override { return 2.0f; }
  bool GetRange_Check() const override { return true; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  void SetBias(float v);
  void SetTension(float v);
  float FBias = 0.0f;
  float FTension = 0.0f;
};

class TZelWindowedSincKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZelWindowedSincKernel, TZelKernelBase)
  static void Publish(TPublisher<TZelWindowedSincKernel>& p) {
    p.Prop("Width", &TZelWindowedSincKernel::FWidth, &TZelWindowedSincKernel::SetWidth, 3.0f);
  }
  float GetWidth() const override { return FWidth; }
  bool GetRange_Check() const override { return true; }
  float Filter(float Value) const override;
  virtual float Window(float Value) const = 0;
  // Stores min(v, 4).
  void SetWidth(float v);
  float FWidth = 3.0f;
};

class TZelLanczosKernel : public TZelWindowedSincKernel {
  ZEL_PERSISTENT(TZelLanczosKernel, TZelWindowedSincKernel)
  std::string GetName() const override { return "Lanczos"; }
  float Window(float Value) const override;
};

class TZelGaussianKernel : public TZelWindowedSincKernel {
  ZEL_PERSISTENT(TZelGaussianKernel, TZelWindowedSincKernel)
  static void Publish(TPublisher<TZelGaussianKernel>& p) {
    p.Prop("Sigma", &TZelGaussianKernel::FSigma, &TZelGaussianKernel::SetSigma, 1.33f);
  }
  std::string GetName() const override { return "Gaussian"; }
  float Window(float Value) const override;
  // Refuses a sigma that is not positive.
  void SetSigma(float v);
  float FSigma = 1.33f;
};

class TZelBlackmanKernel : public TZelWindowedSincKernel {
  ZEL_PERSISTENT(TZelBlackmanKernel, TZelWindowedSincKernel)
  std::string GetName() const override { return "Blackman"; }
  float Window(float Value) const override;
};

class TZelHannKernel : public TZelWindowedSincKernel {
  ZEL_PERSISTENT(TZelHannKernel, TZelWindowedSincKernel)
  std::string GetName() const override { return "Hann"; }
  float Window(float Value) const override;
};

class TZelHammingKernel : public TZelWindowedSincKernel {
  ZEL_PERSISTENT(TZelHammingKernel, TZelWindowedSincKernel)
  std::string GetName() const override { return "Hamming"; }
  float Window(float Value) const override;
};

// c * sin(pi v) / sinh(pi c v); not zero beyond its width.
class TZELSinshKernel : public TZelKernelBase {
  ZEL_PERSISTENT(TZELSinshKernel, TZelKernelBase)
  static void Publish(TPublisher<TZELSinshKernel>& p) {
    p.Prop("Coeff", &TZELSinshKernel::FCoeff, &TZELSinshKernel::SetCoeff, 0.5f)
        .Prop("Width", &TZELSinshKernel::FWidth, &TZELSinshKernel::SetWidth, 3.0f);
  }
  float GetWidth() const override { return FWidth; }
  bool GetRange_Check() const override { return true; }
  std::string GetName() const override { return "Sinh"; }
  float Filter(float Value) const override;
  // Refuses 0 (the filter would divide 0 by 0).
  void SetCoeff(float v);
  void SetWidth(float v);
  float FCoeff = 0.5f;
  float FWidth = 3.0f;
};

// The own kernel classes by code (0 box .. 14 hyperbolic sine); nullptr outside 0..14.
constexpr int ZEL_KERNEL_COUNT = 15;
std::unique_ptr<TZelKernelBase> CreateZelKernel(int code);

// One group of n_filter interleaved filters (consecutive destination pixels). Tap t of
// filter f keeps its position at pos_weight[t * 2F + f] and its weight at
// pos_weight[t * 2F + F + f]; taps of a filter beyond its own count hold position 0, weight 0.
//
// Banks of stride 1 (width banks of planes) also hold each filter as a run: its first position
// and run_len 16-bit weights for the consecutive samples from there (zeros where it has no
// tap), so a vector routine reads a filter's samples with whole loads instead of gathering
// them. A run never reaches beyond the bank's source range.
//
// Such banks also hold a shuffle form when the taps of every four consecutive filters lie in
// a window of 8 or 16 samples (enlarging, mild shrinking): one load of the window, a byte
// shuffle per pair of taps that lays each filter's two samples side by side, and one
// multiply-add per pair, with no gather and no horizontal sum. See TShuffleForm.
struct TFilterDescriptor {
  int32_t alloc_count;                 // 32-bit slots in pos_weight
  int32_t n_filter;                    // filters in the group (the bank's filter_per_desc)
  int32_t max_tap;                     // largest tap count among the group's filters
  int32_t run_len;                     // weights per run, a multiple of 4; 0 = the bank has no runs
  int32_t* pos_weight;                 // borrowed from the bank's block
  const int32_t* run_pos;              // first position of each filter of the whole bank (index = pixel)
  const int16_t* run_weight;           // run_len weights per filter of the whole bank
  const struct TShuffleForm* shuffle;  // the bank's shuffle form, or null
};

// Filters taken four at a time (a quad: pixels 4q .. 4q + 3) and two quads to a block of
// eight pixels. Quad q loads `window` samples from base[q] (inside the bank's source range).
// For each pair k of the `pairs` tap pairs, a block keeps 32 bytes of shuffle for the samples
// loaded from base[q], then with a window of 16 another 32 bytes for the samples loaded from
// base[q] + 8, then 32 bytes of weights; bytes 0..15 are the block's first quad, 16..31 its
// second. In a quad's 16 bytes, dword f holds filter f's two samples (shuffle: their byte
// indices, 0x80 for none) and its two 16-bit weights. Quads past the bank's pixels have
// zero weights.
struct TShuffleForm {
  int32_t window;       // samples loaded per quad: 8 or 16
  int32_t pairs;        // tap pairs per filter
  int32_t block_bytes;  // bytes of one block's table: pairs * (window == 16 ? 96 : 64)
  int32_t quads;        // quads in base (an even count)
  // 1 when the eight filters of every block fit one window: both quads of a block then load
  // from the block's first sample (base[2b] == base[2b + 1]), so a form may load it once for both.
  int32_t shared;
  const int32_t* base;   // first sample loaded by each quad
  const uint8_t* table;  // 64-byte aligned
  // Per block: how many blocks from it on have its table byte for byte (at least 1). Scale
  // factors of small ratios (2/3, 8/3) repeat one block's table along the whole line, which a
  // form may then hold in registers instead of loading it for every block.
  const int32_t* repeat;
};

// The filters of one direction. Owns one 64-byte aligned block: the descriptors, then each
// descriptor's tap array. Positions are source offsets already multiplied by the builder's
// stride; weights have FracBits fraction bits and each filter's weights sum to exactly one.
class TFilterBank {
 public:
  TFilterBank() = default;
  ~TFilterBank() { free(); }
  TFilterBank(TFilterBank&& o) noexcept;
  TFilterBank& operator=(TFilterBank&& o) noexcept;
  TFilterBank(const TFilterBank&) = delete;
  TFilterBank& operator=(const TFilterBank&) = delete;

  int32_t desc_count = 0;        // ceil(pixels / filter_per_desc)
  int32_t filter_per_desc = 0;   // 1, 2, 4 or 8 in practice
  int32_t filter_tap_count = 0;  // taps allocated per filter
  int32_t desc_tap_count = 0;    // filter_tap_count * filter_per_desc
  int64_t alloc_size = 0;        // bytes of the block
  TFilterDescriptor* filters = nullptr;

  // Lays out a zeroed bank for nb_pixels filters of max_tap taps in groups of Fpd (1 when
  // Fpd <= 0), freeing what it held. nb_pixels 0 gives an empty bank and true; false when the
  // block cannot be had (or would exceed 1 GiB).
  bool alloc(int nb_pixels, int max_tap, int Fpd);
  void free();
  bool empty() const { return filters == nullptr; }
  // Adds the run form (stride 1 only) over source positions lo..hi; false when the runs would
  // be longer than 64 or than the source.
  bool build_runs(int lo, int hi);
  // Adds the shuffle form (stride 1 only) over source positions lo..hi; false when four
  // consecutive filters span more than 16 samples or the source is shorter than the window.
  bool build_shuffles(int lo, int hi);

 private:
  uint8_t* FBlock = nullptr;    // owned
  uint8_t* FRuns = nullptr;     // owned: run positions, then run weights
  uint8_t* FShuffle = nullptr;  // owned: the TShuffleForm record, quad bases, then the table
};

// Fills Bank with Count filters mapping destination pixels 0..Count-1 onto source indices
// SrcMin..SrcMax at Scale (destination size / source size). Each filter's kernel values are
// normalised to sum one, then rounded to FracBits fraction bits. False when Count <= 0, when
// the kernel's weights cannot be represented (a filter whose weights' magnitudes sum to 32768
// or more: 2 with the resampler's 14 fraction bits, a kernel whose negative lobes outweigh
// half its positive ones) or when the bank cannot be allocated; the bank is then empty.
// Scale 0 gives an empty bank and true. When enlarging, the kernel keeps its full width.
bool BuildFilterBank(int SrcMin, int SrcMax, int Count, float Scale, TZelKernelBase& Kernel, int Stride,
                     int Fpd, TFilterBank& Bank, uint8_t FracBits);

// Widths or heights differ.
bool SizesDiffer(const TRect& A, const TRect& B);
// Clips a scaled pair of rectangles: SrcClip and DstClip receive the mutually consistent
// clipped pair; false when either is empty.
bool IntersectScaledRects(const TRect& Src, const TRect& Dst, TRect& SrcClip, TRect& DstClip, float& ScaleX,
                          float& ScaleY);
// SrcRect and DstRect become the clipped pair; false when either is empty.
bool ClipScaledRects(TRect& SrcRect, TRect& DstRect, const TRect& SrcClip, const TRect& DstClip);

}  // namespace zel
