/*
 * Converts between timestamps, rationals and text, and looks up codec names. Rational products,
 * quotients and doubles all end in av_reduce, which shrinks a 64-bit ratio until both terms fit a
 * limit. Text is parsed either as one number through av_d2q or as two separate terms. The 64-bit
 * timestamp operators turn AV_NOPTS_VALUE into NaN and back. Nothing here keeps state between
 * calls.
 */
#include "ffmpeg/constants.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "ffmpeg/loader.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"

namespace zel {

std::string codec_id_to_name(int id) {
  for (const auto& row : kOwnCodecIds)
    if (row.v == id) return row.s;
  const TAvcodecApi& c = avcodec();
  if (c.avcodec_descriptor_get) {
    if (const AVCodecDescriptor* d = c.avcodec_descriptor_get(static_cast<AVCodecID>(id))) return d->name;
  }
  return "Unknown";
}

// Euclid's algorithm: 12 and 18 go through (18, 12) and (12, 6) to 6. Two zeros give 0, so test
// the result before dividing by it.
int64_t av_gcd(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Walks the continued fraction of n/d: a1/b1 is the newest convergent, a0/b0 the one before. A
// ratio that already fits skips the loop. The sign goes back on the numerator, so den is never
// negative.
bool av_reduce(int& num, int& den, int64_t n, int64_t d, int64_t max) {
  int64_t a0 = 0, a1 = 1, b0 = 1, b1 = 0;
  const bool negative = (n < 0) != (d < 0);
  // |INT64_MIN| does not fit: such inputs are halved first, which keeps the ratio.
  if (n == std::numeric_limits<int64_t>::min() || d == std::numeric_limits<int64_t>::min()) {
    n /= 2;
    d /= 2;
  }
  n = std::llabs(n);
  d = std::llabs(d);
  int64_t g = av_gcd(n, d);
  if (g != 0) {
    n /= g;
    d /= g;
  }
  if (n <= max && d <= max) {
    a1 = n;
    b1 = d;
    d = 0;
  }
  while (d != 0) {
    int64_t x = n / d;
    int64_t next_d = n - d * x;
    __int128 a2 = static_cast<__int128>(x) * a1 + a0;
    __int128 b2 = static_cast<__int128>(x) * b1 + b0;
    // The next convergent is too large, so x is cut to the largest step that fits, and that
    // fraction is taken only if it is closer than a1/b1. For 29.97 with max 256, 989/33 is cut to
    // 239/8, which is further off than 30/1, so 30/1 stays.
    if (a2 > max || b2 > max) {
      if (a1 != 0) x = (max - a0) / a1;
      if (b1 != 0) x = std::min(x, (max - b0) / b1);
      if (static_cast<__int128>(d) * (2 * static_cast<__int128>(x) * b1 + b0) >
          static_cast<__int128>(n) * b1) {
        int64_t na = a0 + x * a1, nb = b0 + x * b1;
        a1 = na;
        b1 = nb;
      }
      break;
    }
    a0 = a1;
    b0 = b1;
    a1 = static_cast<int64_t>(a2);
    b1 = static_cast<int64_t>(b2);
    n = d;
    d = next_d;
  }
  ZEL_ASSERT(av_gcd(a1, b1) <= 1, "Reduced rational is not in lowest terms");
  num = static_cast<int>(negative ? -a1 : a1);
  den = static_cast<int>(b1);
  return d == 0;
}

AVRational av_mul_q(AVRational b, AVRational c) {
  AVRational r;
  av_reduce(r.num, r.den, static_cast<int64_t>(b.num) * c.num, static_cast<int64_t>(b.den) * c.den,
            0x7FFFFFFF);
  return r;
}

AVRational av_div_q(AVRational b, AVRational c) {
  // The zel:: is needed because the AVRational argument also brings FFmpeg's global av_mul_q into
  // the lookup.
  return zel::av_mul_q(b, {c.den, c.num});
}

AVRational av_d2q(double x, int max) {
  if (std::isnan(x)) return {0, 0};
  // Beyond the 32-bit range no fraction can hold it (and the scaling below would overflow).
  if (std::fabs(x) > 2147483647.0 + 3.0) return {x < 0 ? -1 : 1, 0};
  // The 1e-20 keeps log2 finite for x = 0. The exponent sizes the denominator so that scaled fits
  // 64 bits: 25 gives e = 4 and 25 * 2^57 over 2^57.
  int e = static_cast<int>(std::log2(std::fabs(x) + 1e-20));
  if (e < 0) e = 0;
  const int64_t den = int64_t{1} << (61 - e);
  const int64_t scaled = static_cast<int64_t>(x * static_cast<double>(den) + 0.5);
  AVRational r;
  av_reduce(r.num, r.den, scaled, den, max);
  return r;
}

std::string rational_to_text(AVRational r) {
  if (rational_empty(r)) return "";
  if (r.den == 1) return std::to_string(r.num);
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

namespace {

// Reads a whole text as a decimal number; false when it is not one.
bool ParseDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

bool ParseInt(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  v = std::strtoll(s.c_str(), &end, 10);
  return end && *end == 0 && errno == 0 && v >= std::numeric_limits<int>::min() &&
         v <= std::numeric_limits<int>::max();
}

// Removes the decimal point of a part and answers the number of digits after it.
size_t TakePoint(std::string& part) {
  size_t p = part.find('.');
  if (p == std::string::npos) return 0;
  size_t k = part.size() - p - 1;
  part.erase(p, 1);
  return k;
}

}  // namespace

AVRational rational_from_text(const std::string& text) {
  std::string t(Trim(text));
  if (t.empty()) return kRationalUnset;
  for (char& c : t)
    if (c == ',') c = '.';
  size_t colon = t.find(':');
  if (colon != std::string::npos) t[colon] = '/';
  size_t slash = t.find('/');
  if (slash == std::string::npos) {
    double v;
    if (!ParseDouble(t, v)) v = -1;
    // -1 doubles as the failure mark, so the text "-1" also reads as unset.
    if (v == -1) return kRationalUnset;
    return zel::av_d2q(v, 256);
  }
  std::string n(Trim(std::string_view(t).substr(0, slash)));
  std::string d(Trim(std::string_view(t).substr(slash + 1)));
  size_t k = TakePoint(n);
  size_t m = TakePoint(d);
  // Each side gains as many zeros as the other had decimals: "2.5/1.25" becomes 2500/1250, left
  // unreduced.
  n.append(m, '0');
  d.append(k, '0');
  int64_t nv, dv;
  if (!ParseInt(n, nv)) nv = 0;
  if (!ParseInt(d, dv)) dv = 1;
  return {static_cast<int>(nv), static_cast<int>(dv)};
}

double rational_to_double(AVRational r) {
  if (r.den == 0) return r.num != 0 ? std::numeric_limits<double>::infinity() : std::nan("");
  return static_cast<double>(r.num) / r.den;
}

namespace {

// The bounds are -2^63 and 2^63, outside which the cast would be undefined. -2^63 itself passes
// and equals AV_NOPTS_VALUE.
int64_t RoundToTs(double v) {
  // Beyond the 64-bit range there is no timestamp to give.
  if (std::isnan(v) || v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) return AV_NOPTS_VALUE;
  return static_cast<int64_t>(std::nearbyint(v));
}

constexpr double kNoPtsDouble = static_cast<double>(AV_NOPTS_VALUE);

}  // namespace

double operator*(int64_t a, AVRational r) {
  if (a == AV_NOPTS_VALUE) return std::nan("");
  // A 64-bit time multiplied by a 32-bit term can exceed 64 bits, hence the 128-bit product.
  return static_cast<double>(static_cast<__int128>(a) * r.num) / r.den;
}
double operator*(int32_t a, AVRational r) {
  return static_cast<double>(int64_t{a} * r.num) / r.den;
}
int64_t operator*(double x, AVRational r) {
  if (x == kNoPtsDouble) return AV_NOPTS_VALUE;
  return RoundToTs(x * r.num / r.den);
}
double operator/(int64_t a, AVRational r) {
  if (a == AV_NOPTS_VALUE) return std::nan("");
  return static_cast<double>(static_cast<__int128>(a) * r.den) / r.num;
}
double operator/(int32_t a, AVRational r) {
  return static_cast<double>(int64_t{a} * r.den) / r.num;
}
int64_t operator/(double x, AVRational r) {
  if (x == kNoPtsDouble) return AV_NOPTS_VALUE;
  // 1.5 seconds over a 1/90000 time base gives 1.5 * 90000 / 1 = 135000.
  return RoundToTs(x * r.den / r.num);
}

}  // namespace zel
