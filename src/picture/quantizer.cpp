/*
 * Builds palettes of up to 256 entries by two routes that share one line reader. The octree route
 * files pixels in trees by the bits of their colour and folds the deepest nodes together, and its
 * palette is the mean of each leaf. The neural route unpacks the picture, trains a row of entries
 * on spaced samples, then settles them on the means of those samples. In both, ProcessPicture
 * comes first and GetColors reads the state it left behind.
 */
#include "picture/quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "picture/rgb_line_reader.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

// Calls f(bgra) for the pixels of a picture, line by line; false when it cannot be read.
template <typename F>
bool ForEachLine(const TZelPictureBase& src, F f) {
  const TRgbLineReader reader(src.pixel_format);
  // Nothing is passed to f when the format is not readable or the picture is empty, so callers
  // keep the state they had before.
  if (!reader.Valid() || src.is_empty()) return false;
  std::vector<uint32_t> line(static_cast<size_t>(src.width));
  std::vector<uint8_t> scratch(static_cast<size_t>(TRgbLineReader::ScratchBytes(src.width)));
  for (int y = 0; y < src.height; ++y) {
    reader.Line(src, y, 0, src.width, line.data(), scratch.data());
    f(y, line.data());
  }
  return true;
}

}  // namespace

// A request of 0 becomes 1 and one of 1000 becomes 256, so later divisions by the colour count are
// defined.
TQuantizer::TQuantizer(int amax_colors) : Fmax_colors(std::clamp(amax_colors, 1, 256)) {}

// ---- Octree ----

struct TOctreeQuantizer::TOctreeNode {
  bool IsLeaf = false;
  int PixelCount = 0;
  int64_t RedSum = 0, GreenSum = 0, BlueSum = 0, Alphasum = 0;
  TOctreeNode* Next = nullptr;  // next reducible node of the same level
  std::array<std::unique_ptr<TOctreeNode>, 8> Child;
};

TOctreeQuantizer::TOctreeQuantizer(int amax_colors) : TQuantizer(amax_colors) {}

TOctreeQuantizer::~TOctreeQuantizer() = default;

void TOctreeQuantizer::ProcessPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The colour bytes of a fully transparent pixel carry nothing visible. Clearing them sends such
  // pixels down a single path instead of spreading them over many leaves.
  if (a == 0) r = g = b = 0;
  const int tree = Fmax_colors >= 2 && a >= 128 ? 1 : 0;
  auto make = [&](int level) {
    auto node = std::make_unique<TOctreeNode>();
    if (level == FColorBits) {
      node->IsLeaf = true;
      ++FLeafCount;
    } else {
      // Inner nodes go to the head of their level's list, where Reduce takes them first. Leaves
      // are counted instead and join no list.
      node->Next = FReducibleNodes[level];
      FReducibleNodes[level] = node.get();
    }
    return node;
  };
  if (!FTree[tree]) FTree[tree] = make(0);
  TOctreeNode* node = FTree[tree].get();
  for (int level = 0; !node->IsLeaf; ++level) {
    const int bit = 7 - level;
    // One bit of each channel picks the child, highest bit first. For r 200, g 100, b 50 the top
    // bits are 1, 0, 0, giving child 4; the next bits are 1, 1, 0, giving child 6. Nodes at level
    // 8 are leaves, so the shift stays at 0 or above.
    const int i = (((r >> bit) & 1) << 2) | (((g >> bit) & 1) << 1) | ((b >> bit) & 1);
    if (!node->Child[i]) node->Child[i] = make(level + 1);
    node = node->Child[i].get();
  }
  ++node->PixelCount;
  node->RedSum += r;
  node->GreenSum += g;
  node->BlueSum += b;
  node->Alphasum += a;
  while (FLeafCount > Fmax_colors) {
    const int before = FLeafCount;
    Reduce();
    if (FLeafCount == before) break;  // nothing left to merge
  }
}

// Folds the newest node of the deepest level that has one. Its children must all be leaves, since
// an inner child would stand in a deeper list, so adding up their sums loses no pixel.
void TOctreeQuantizer::Reduce() {
  int level = FColorBits - 1;
  while (level > 0 && !FReducibleNodes[level]) --level;
  TOctreeNode* node = FReducibleNodes[level];
  if (!node) return;
  // The node leaves the list before it becomes a leaf; left there, it would be picked again.
  FReducibleNodes[level] = node->Next;
  int children = 0;
  for (auto& c : node->Child) {
    if (!c) continue;
    node->PixelCount += c->PixelCount;
    node->RedSum += c->RedSum;
    node->GreenSum += c->GreenSum;
    node->BlueSum += c->BlueSum;
    node->Alphasum += c->Alphasum;
    c.reset();
    ++children;
  }
  node->IsLeaf = true;
  // The node itself now counts as a leaf: three children folded into it lower the count by 2.
  FLeafCount += 1 - children;
}

// Trees are not cleared here, so several pictures in turn add up to one palette.
void TOctreeQuantizer::ProcessPicture(const TZelPictureBase& src) {
  ForEachLine(src, [&](int, const uint32_t* line) {
    for (int x = 0; x < src.width; ++x) {
      const uint32_t p = line[x];
      ProcessPixel(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                   static_cast<uint8_t>(p >> 24));
    }
  });
}

// Walks the low-alpha tree first, then the other, and numbers the leaves in that order. With a
// null P it still counts them, so a caller can ask for the size first. Means are rounded down: a
// sum of 301 over 2 pixels gives 150.
int TOctreeQuantizer::GetColors(TBGRA* P) const {
  int n = 0;
  auto walk = [&](auto&& self, const TOctreeNode* node) -> void {
    if (node->IsLeaf) {
      if (P) {
        TBGRA c;
        if (node->PixelCount > 0)
          c.Set_RGBA(static_cast<uint8_t>(node->RedSum / node->PixelCount),
                     static_cast<uint8_t>(node->GreenSum / node->PixelCount),
                     static_cast<uint8_t>(node->BlueSum / node->PixelCount),
                     static_cast<uint8_t>(node->Alphasum / node->PixelCount));
        P[n] = c;
      }
      ++n;
      return;
    }
    for (const auto& c : node->Child)
      if (c) self(self, c.get());
  };
  for (const auto& t : FTree)
    if (t) walk(walk, t.get());
  return n;
}

// ---- Neural network ----

TNeuronalQuantizer::TNeuronalQuantizer(int amax_colors) : TQuantizer(amax_colors) {}

void TNeuronalQuantizer::set_gamma(double value) {
  // NaN is tested first because std::clamp would let it through.
  Fgamma = std::isnan(value) ? 1.0 : std::clamp(value, 0.1, 2.5);
}

void TNeuronalQuantizer::set_sampling_factor(int value) {
  Fsampling_factor = std::clamp(value, 1, 30);
}

void TNeuronalQuantizer::SetRadPower(double alpha, double radius) {
  rad = static_cast<int>(radius);
  // Below 2 the neighbours stop moving, and Learn then moves the winner alone.
  if (rad < 2) {
    rad = 0;
    return;
  }
  // The cap is the length of radpower. Factors fall off with the square of the distance: with
  // alpha 1024 and radius 32, entry 0 is 262144 and entry 16 is 196608, which Learn divides by
  // 262144 to get 1.0 and 0.75.
  rad = std::min(rad, 32);
  const double r2 = static_cast<double>(rad) * rad;
  for (int i = 0; i < rad; ++i)
    radpower[i] = static_cast<int>(std::floor(alpha * (r2 - double{1} * i * i) * 256 / r2));
}

void TNeuronalQuantizer::ProcessPicture(const TZelPictureBase& src) {
  // The network starts afresh on each call, so nothing learned from an earlier picture remains. If
  // the picture cannot be read, the grey ramp stays as the palette.
  InitNetwork();
  // The picture as 32-bit pixels, so that samples are taken by position and never from the
  // padding at the end of a line.
  std::vector<uint32_t> pixels;
  if (!src.is_empty()) pixels.reserve(static_cast<size_t>(src.width) * src.height);
  if (!ForEachLine(src,
                   [&](int, const uint32_t* line) { pixels.insert(pixels.end(), line, line + src.width); }))
    return;
  const bool palette = PixelFormatInfo(src.pixel_format).pixel_type == PT_PALETTE;
  const int64_t total = static_cast<int64_t>(pixels.size());
  const int64_t samples = std::max<int64_t>(1, total / Fsampling_factor);
  int64_t prime = 503;
  // The step must not divide the pixel count, or the walk would come back early. With 998 pixels a
  // step of 499 would visit positions 0 and 499 alone, so 491 is taken instead.
  for (int64_t p : {499, 491, 487})
    if (total % p != 0) {
      prime = p;
      break;
    }
  Learn(pixels, palette, samples, prime);
  Settle(pixels, samples, prime);
}

void TNeuronalQuantizer::InitNetwork() {
  const int n = Fmax_colors;
  for (int i = 0; i < 256; ++i)
    biaisvalues[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 1.0 / Fgamma)));
  network.assign(static_cast<size_t>(n), Tnq_pixel{});
  for (int i = 0; i < n; ++i) {
    Tnq_pixel& p = network[i];
    // With 4 colours and gamma 1 the greys are 0, 64, 128 and 192, and the alphas below are 0, 16,
    // 32 and 48.
    p.b = p.g = p.r = biaisvalues[std::min(255, 256 * i / n)];
    p.a = i <= 15 ? 16.0 * i : 255.0;
    p.freq = 1.0 / n;
    p.bias = 0;
  }
}

int TNeuronalQuantizer::Contest(double ca, double cr, double cg, double cb) {
  double bestd = 1e30, bestbiasd = 1e30;
  int best = 0, bestbias = 0;
  for (int i = 0; i < Fmax_colors; ++i) {
    Tnq_pixel& q = network[i];
    const double dist = std::abs(ca - q.a) + std::abs(cb - q.b) + std::abs(cg - q.g) + std::abs(cr - q.r);
    if (dist < bestd) {
      bestd = dist;
      best = i;
    }
    if (dist - q.bias < bestbiasd) {
      bestbiasd = dist - q.bias;
      bestbias = i;
    }
    // All entries lose a little frequency and gain that amount times 1024 as bias, while the
    // nearest one pays 1.0 back. With 4 entries at frequency 0.25, a loser gains 0.25 and the
    // winner ends 0.75 lower, so entries that seldom win become easier to choose.
    const double betafreq = q.freq / 1024;
    q.freq -= betafreq;
    q.bias += betafreq * 1024;
  }
  network[best].freq += 1.0 / 1024;
  network[best].bias -= 1.0;
  return bestbias;
}

void TNeuronalQuantizer::Learn(const std::vector<uint32_t>& pixels, bool palette, int64_t samples,
                               int64_t prime) {
  const int n = Fmax_colors;
  const int64_t total = static_cast<int64_t>(pixels.size());
  // About a hundred decay steps are spread over the samples: 800 samples give one every 8.
  const int64_t delta = std::max<int64_t>(1, samples / 100);
  double alpha = 1024.0, radius = 32.0;
  const double divisor = 30 + (Fsampling_factor - 1) / 3;
  SetRadPower(alpha, radius);

  int64_t pos = 0;
  for (int64_t s = 0; s < samples; ++s) {
    const uint32_t px = pixels[static_cast<size_t>(pos)];
    pos = (pos + prime) % total;
    double ca = px >> 24, cr = (px >> 16) & 0xFF, cg = (px >> 8) & 0xFF, cb = px & 0xFF;
    if (ca == 0) {
      cr = cg = cb = 0;
    } else if (!palette) {
      cr = biaisvalues[static_cast<int>(cr)];
      cg = biaisvalues[static_cast<int>(cg)];
      cb = biaisvalues[static_cast<int>(cb)];
    }
    // The winner moves towards the pixel, and its neighbours within the radius less and less.
    auto move = [&](Tnq_pixel& q, double f) {
      q.a -= (q.a - ca) * f;
      q.b -= (q.b - cb) * f;
      q.g -= (q.g - cg) * f;
      q.r -= (q.r - cr) * f;
    };
    const int j = Contest(ca, cr, cg, cb);
    // At the start alpha / 1024 is 1, so the first winner takes the pixel's values outright.
    move(network[j], alpha / 1024);
    if (rad >= 2) {
      const int hi = std::min(n - 1, j + rad), lo = std::max(0, j - rad);
      // The loop runs until both sides are used up, as a winner near one end has fewer neighbours
      // there.
      for (int k = 0; j + 1 + k <= hi || j - 1 - k >= lo; ++k) {
        const double f = radpower[k] / 262144.0;
        if (j + 1 + k <= hi) move(network[j + 1 + k], f);
        if (j - 1 - k >= lo) move(network[j - 1 - k], f);
      }
    }
    if ((s + 1) % delta == 0) {
      // With sampling factor 8 the divisor is 32, so alpha goes from 1024 to 992 while the radius
      // goes from 32 to about 30.9. After 82 steps the radius is below 2.
      alpha -= alpha / divisor;
      radius -= radius / 30;
      SetRadPower(alpha, radius);
    }
  }
}

// The network's decaying steps leave small palettes short of the colours that cover the
// picture (subtitle text keeps neither its outline nor its rim). A few rounds of moving each
// entry to the mean of the sampled pixels nearest to it, on premultiplied colours as the
// lookup compares them, settle it.
void TNeuronalQuantizer::Settle(const std::vector<uint32_t>& pixels, int64_t samples, int64_t prime) {
  const int n = Fmax_colors;
  const int64_t total = static_cast<int64_t>(pixels.size());
  std::vector<uint32_t> sample(static_cast<size_t>(samples));
  int64_t pos = 0;
  // Repeats the walk of Learn from position 0 with the same step, so the entries settle on the
  // pixels they were trained on.
  for (uint32_t& px : sample) {
    px = pixels[static_cast<size_t>(pos)];
    if ((px >> 24) == 0) px = 0;
    pos = (pos + prime) % total;
  }
  struct TSum {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied
    int64_t count = 0;
  };
  std::vector<TSum> sums(static_cast<size_t>(n));
  for (int round = 0; round < 4; ++round) {
    std::fill(sums.begin(), sums.end(), TSum{});
    for (uint32_t px : sample) {
      const double a = px >> 24;
      const double r = ((px >> 16) & 0xFF) * a / 255, g = ((px >> 8) & 0xFF) * a / 255,
                   b = (px & 0xFF) * a / 255;
      int best = 0;
      double bestd = 1e300;
      for (int i = 0; i < n; ++i) {
        const Tnq_pixel& q = network[i];
        const double qa = std::clamp(q.a, 0.0, 255.0) / 255;
        const double dr = r - q.r * qa, dg = g - q.g * qa, db = b - q.b * qa, da = a - q.a;
        const double d = dr * dr + dg * dg + db * db + da * da;
        if (d < bestd) {
          bestd = d;
          best = i;
        }
      }
      TSum& sum = sums[best];
      sum.r += r, sum.g += g, sum.b += b, sum.a += a;
      ++sum.count;
    }
    for (int i = 0; i < n; ++i) {
      const TSum& sum = sums[i];
      // An entry that won no pixel keeps its values; dividing by its count would be a division by
      // zero.
      if (sum.count == 0) continue;
      Tnq_pixel& q = network[i];
      q.a = sum.a / sum.count;
      if (sum.a > 0) {
        // Undoes the premultiplication, which yields a mean weighted by alpha. Red 200 at alpha
        // 255 with red 0 at alpha 85 sums to 200 over 340, so the entry gets 150 and not 100.
        q.r = sum.r * 255 / sum.a;
        q.g = sum.g * 255 / sum.a;
        q.b = sum.b * 255 / sum.a;
      } else {
        q.r = q.g = q.b = 0;
      }
    }
  }
}

int TNeuronalQuantizer::GetColors(TBGRA* P) const {
  if (P)
    for (int i = 0; i < Fmax_colors; ++i) {
      auto byte = [](double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); };
      // Before the first ProcessPicture the network is empty, and the entries are written as
      // zeros.
      const Tnq_pixel* q = i < static_cast<int>(network.size()) ? &network[i] : nullptr;
      P[i].Set_RGBA(q ? byte(q->r) : 0, q ? byte(q->g) : 0, q ? byte(q->b) : 0, q ? byte(q->a) : 0);
    }
  return Fmax_colors;
}

}  // namespace zel
