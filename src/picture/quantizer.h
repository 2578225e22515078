#pragma once
// Colour quantisers: turn a true-colour picture into a palette of at most 256 colours. The
// octree quantiser keeps the colours that cover the most pixels; the neural quantiser (after
// the published NeuQuant algorithm, in floating point) learns a palette from a sample of the
// pixels. Both keep transparent and opaque pixels apart, so that a subtitle's transparent
// background and its black outline never share an entry.
// A quantiser is used by one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/bgra.h"

namespace zel {

class TZelPictureBase;

class TQuantizer {
 public:
  explicit TQuantizer(int amax_colors);  // at most 256 colours, at least 1
  virtual ~TQuantizer() = default;

  int max_colors() const { return Fmax_colors; }
  virtual int nb_colors() const { return Fmax_colors; }
  // Learns from every pixel (octree) or a sample of them (neural) of an RGB, gray or
  // palette picture.
  virtual void ProcessPicture(const TZelPictureBase& src) = 0;
  // Writes the palette to P when it is not null; returns the number of colours.
  virtual int GetColors(TBGRA* P) const = 0;

 protected:
  int Fmax_colors;
};

class TOctreeQuantizer : public TQuantizer {
 public:
  explicit TOctreeQuantizer(int amax_colors);
  ~TOctreeQuantizer() override;

  int ColorBits() const { return FColorBits; }
  int nb_colors() const override { return FLeafCount; }
  void ProcessPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  void ProcessPicture(const TZelPictureBase& src) override;
  int GetColors(TBGRA* P) const override;

 private:
  struct TOctreeNode;
  void Reduce();

  // [0] pixels of alpha below 128, [1] the others; one tree when only one colour is wanted.
  std::array<std::unique_ptr<TOctreeNode>, 2> FTree;
  int FLeafCount = 0;
  std::array<TOctreeNode*, 8> FReducibleNodes{};  // most recent node first, per level
  int FColorBits = 8;                             // depth of the leaves
};

class TNeuronalQuantizer : public TQuantizer {
 public:
  explicit TNeuronalQuantizer(int amax_colors);

  double gamma() const { return Fgamma; }
  void set_gamma(double value);  // kept within 0.1 .. 2.5
  int sampling_factor() const { return Fsampling_factor; }
  void set_sampling_factor(int value);  // kept within 1 .. 30

  void ProcessPicture(const TZelPictureBase& src) override;
  int GetColors(TBGRA* P) const override;

 private:
  struct Tnq_pixel {
    double a, b, g, r, bias, freq;
  };
  void SetRadPower(double alpha, double radius);
  // The steps of ProcessPicture: the network spread over the grey ramp, its learning from
  // `samples` pixels taken `prime` apart, then a few rounds that settle each entry on the mean
  // of the sampled pixels nearest to it.
  void InitNetwork();
  void Learn(const std::vector<uint32_t>& pixels, bool palette, int64_t samples, int64_t prime);
  // The neuron whose distance less its bias is least; the nearest one gains frequency.
  int Contest(double ca, double cr, double cg, double cb);
  void Settle(const std::vector<uint32_t>& pixels, int64_t samples, int64_t prime);

  double Fgamma = 1.0;
  std::vector<Tnq_pixel> network;
  std::array<int, 32> radpower{};
  int rad = 0;
  std::array<uint8_t, 256> biaisvalues{};  // gamma correction per byte
  int Fsampling_factor = 8;
};

}  // namespace zel
