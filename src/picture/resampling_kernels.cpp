/*
 * Turns one-dimensional kernels into banks of fixed-point filters that tell, for each destination
 * pixel along one direction, which source samples to add up and with what weights. BuildFilterBank
 * works in stages: FilterSupport settles how far a filter reaches, AppendFilter samples,
 * normalises and rounds the kernel for one pixel into a flat tap list, and FillBank sizes the bank
 * by the widest filter and lays the taps out. For stride 1 the run and shuffle forms are then
 * derived from the laid-out taps, so they have to come last. Kernel parameters travel to and from
 * text through the published properties, and the setters check them before storing. The rectangle
 * routines at the end carry clipping between source and destination through the scale.
 */
#include "picture/resampling_kernels.h"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/zel_query_performance_counter.h"
#include "picture/kernel_parameter_error.h"

namespace zel {

namespace {

constexpr float kPi = 3.14159265358979323846f;

float Sinc(float x) {
  // The quotient below would be 0/0 at the centre; its limit there is 1.
  if (x == 0.0f) return 1.0f;
  const float u = kPi * x;
  return std::sin(u) / u;
}

// Floats are written with "." and the shortest text that reads back as the same Single.
std::string FloatText(double v) {
  // The cast comes first because the shortest text of the double would expose the widening: 0.1f
  // held as a double prints as 0.10000000149011612, as a float it prints as 0.1.
  return fmt::format("{}", static_cast<float>(v));
}

// Accepts surrounding spaces and one leading "+", which from_chars itself refuses. The number must
// use up the whole text, so "1.5x" fails, as does text of spaces only.
bool ParseDouble(const std::string& s, double& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

// Same rules as ParseDouble; a value beyond 64 bits fails with an error code instead of wrapping.
bool ParseInt(const std::string& s, int64_t& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

// Needed even for parsed text, since from_chars reads "inf" and "nan" as valid floats. The setters
// call it before they store, so a refused value leaves the old one in place.
void RequireFinite(float v, const char* what) {
  if (!std::isfinite(v)) throw EKernelParameterError(fmt::format("{} must be a finite number", what));
}

}  // namespace

// --- Kernel base -------------------------------------------------------------------------

int64_t TZelKernelBase::AddBuildTime(int64_t Ts, int64_t Te) {
  // Adds to a running total. BuildFilterBank calls this while it holds the kernel's lock, which
  // keeps concurrent builds from losing each other's time.
  FBuild_Time += Te - Ts;
  return FBuild_Time;
}

const TStringList& TZelKernelBase::GetParameters() {
  // The returned reference is to this member, so a list obtained earlier changes when the method
  // is called again.
  FParameters.Clear();
  WriteProperties(ClassName() + ".", *this, FParameters);
  return FParameters;
}

// The prefix uses the class name of the actual object, so a TZelCubicKernel looks for
// "TZelCubicKernel.Coeff" and passes over lines written by another kernel class.
void TZelKernelBase::SetParameters(const TStringList* Value) {
  if (Value) ReadProperties(ClassName() + ".", *this, *Value);
}

// Walks the class's published properties and turns each value into text by its kind. A property
// whose text comes out empty, such as a set without members, gets no line, and ReadProperties then
// leaves that property as it is.
void TZelKernelBase::WriteProperties(const std::string& Prefix, const TPersistent& Instance,
                                     TStringList& List) {
  for (const TPropInfo& prop : Instance.ClassInfo().Properties()) {
    std::string text;
    switch (prop.Kind()) {
      case TPropertyKind::pkObject: {
        // A null nested object is skipped together with everything below it.
        if (const TPersistent* obj = GetObjectProp(Instance, prop))
          WriteProperties(Prefix + obj->ClassName() + ".", *obj, List);
        continue;
      }
      case TPropertyKind::pkCollection:
        continue;  // kernels publish none
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64:
        text = std::to_string(GetOrdProp(Instance, prop));
        break;
      case TPropertyKind::pkFloat:
        text = FloatText(GetFloatProp(Instance, prop));
        break;
      case TPropertyKind::pkBoolean:
      case TPropertyKind::pkEnumeration:
        text = prop.EnumInfo()->Name(GetOrdProp(Instance, prop));
        break;
      case TPropertyKind::pkString:
        text = GetStrProp(Instance, prop);
        break;
      case TPropertyKind::pkSet: {
        const int64_t bits = GetOrdProp(Instance, prop);
        for (int i = 0; i < prop.EnumInfo()->Count(); ++i) {
          // Bit i stands for enumeration value i, so bits 0 and 2 give the names of values 0 and 2
          // joined by a comma.
          if (!(bits & (int64_t{1} << i))) continue;
          if (!text.empty()) text += ",";
          text += prop.EnumInfo()->Name(i);
        }
        break;
      }
    }
    if (!text.empty()) List.Add(Prefix + prop.Name() + "=" + text);
  }
}

void TZelKernelBase::ReadProperties(const std::string& Prefix, TPersistent& Instance,
                                    const TStringList& List) {
  for (const TPropInfo& prop : Instance.ClassInfo().Properties()) {
    // Nested objects are handled before the read-only test below: reading fills the existing
    // object and does not replace it, so a read-only object property still has its contents read.
    if (prop.Kind() == TPropertyKind::pkObject) {
      if (TPersistent* obj = GetObjectProp(Instance, prop))
        ReadProperties(Prefix + obj->ClassName() + ".", *obj, List);
      continue;
    }
    if (prop.Kind() == TPropertyKind::pkCollection || prop.IsReadOnly()) continue;
    const std::string value = List.Values(Prefix + prop.Name());
    // A missing line and a line without a value look the same here, and both leave the property
    // alone.
    if (value.empty()) continue;
    try {
      switch (prop.Kind()) {
        case TPropertyKind::pkInteger:
        case TPropertyKind::pkInt64: {
          int64_t v;
          if (ParseInt(value, v)) SetOrdProp(Instance, prop, v);
          break;
        }
        case TPropertyKind::pkFloat: {
          double v;
          if (ParseDouble(value, v)) SetFloatProp(Instance, prop, v);
          break;
        }
        case TPropertyKind::pkBoolean:
        case TPropertyKind::pkEnumeration: {
          const int v = prop.EnumInfo()->Value(value);
          // A negative result means the name is not in the enumeration.
          if (v >= 0) SetOrdProp(Instance, prop, v);
          break;
        }
        case TPropertyKind::pkString:
          SetStrProp(Instance, prop, value);
          break;
        case TPropertyKind::pkSet: {
          int64_t bits = 0;
          size_t start = 0;
          // Ends after the last name because start then moves one past the size: "a,b" is cut at
          // 0..1 and 2..3, and start becomes 4. Names that are not in the enumeration add no bit.
          while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            const int v = prop.EnumInfo()->Value(value.substr(start, comma - start));
            if (v >= 0) bits |= int64_t{1} << v;
            start = comma + 1;
          }
          SetOrdProp(Instance, prop, bits);
          break;
        }
        default:
          break;
      }
    } catch (const EPropertyError& e) {
      // The handler sits inside the loop, so one refused property does not stop the ones after it
      // from being read.
      AddLogFormatted(LK_WARNING, "%s%s not changed: %s", {Prefix, prop.Name(), e.what()});
    }
  }
}

// --- Kernels -----------------------------------------------------------------------------

float TZelBoxKernel::Filter(float Value) const {
  // Both edges count as inside. A centre halfway between two samples therefore takes both with
  // value 1, and normalisation gives each one half.
  return (Value >= -0.5f && Value <= 0.5f) ? 1.0f : 0.0f;
}

float TZelLinearKernel::Filter(float Value) const {
  if (Value >= -1.0f && Value < 0.0f) return Value + 1.0f;
  if (Value >= 0.0f && Value < 1.0f) return 1.0f - Value;
  return 0.0f;
}

float TZelCosineKernel::Filter(float Value) const {
  // A raised cosine: 1 at the centre, 0.5 at distance 0.5 and 0 at distance 1, so it meets the
  // cut-off without a step.
  if (std::fabs(Value) < 1.0f) return (std::cos(kPi * Value) + 1.0f) / 2.0f;
  return 0.0f;
}

float TZelSplineKernel::Filter(float Value) const {
  const float x = std::fabs(Value);
  // The pieces meet at distance 1 with the value 1/6. The centre is only 2/3, so this kernel
  // smooths even where a destination pixel falls exactly on a source sample.
  if (x < 1.0f) {
    const float x2 = x * x;
    return 0.5f * x2 * x - x2 + 2.0f / 3.0f;
  }
  if (x < 2.0f) {
    const float t = 2.0f - x;
    return t * t * t / 6.0f;
  }
  return 0.0f;
}

float TZelMitchellKernel::Filter(float Value) const {
  const float x = std::fabs(Value);
  const float x2 = x * x;
  const float x3 = x2 * x;
  // The pieces give 8/9 at the centre, 1/18 at distance 1 from either side and 0 at distance 2, so
  // on whole samples the values sum to one.
  if (x < 1.0f) return (7.0f * x3 - 12.0f * x2 + 16.0f / 3.0f) / 6.0f;
  if (x < 2.0f) return (-7.0f / 3.0f * x3 + 12.0f * x2 - 20.0f * x + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

std::string TZelCubicKernel::GetName() const {
  return fmt::format("Bicubic Coeff = {:.1f}", FCoeff);
}

// Whatever the coefficient, the value is 1 at distance 0 and 0 at distances 1 and 2, so samples
// that are hit exactly pass through unchanged. The coefficient sets the depth of the outer lobe:
// -0.5 gives -0.0625 at distance 1.5.
float TZelCubicKernel::Filter(float Value) const {
  const float a = FCoeff;
  const float x = std::fabs(Value);
  const float x2 = x * x;
  const float x3 = x2 * x;
  if (x < 1.0f) return (a + 2.0f) * x3 - (a + 3.0f) * x2 + 1.0f;
  if (x < 2.0f) return (x3 - 5.0f * x2 + 8.0f * x - 4.0f) * a;
  return 0.0f;
}

void TZelCubicKernel::SetCoeff(float v) {
  RequireFinite(v, "Coeff");
  FCoeff = v;
}

std::string TZelHermiteKernel::GetName() const {
  return fmt::format("Hermite, Biais {:.1f}, Tension {:.1f}", FBias, FTension);
}

// Picks one of four unit-long pieces by the floor of the distance and evaluates it at the fraction
// t. m0 and m1 are the tangent polynomials, a0 and a1 the end point ones, and T1 and T2 weigh the
// two tangent parts by bias and tension. With both parameters 0, a distance of 0.5 gives 0.5 +
// 0.125 * 0.5 = 0.5625, the same as the cubic kernel at -0.5.
float TZelHermiteKernel::Filter(float Value) const {
  const float TC = (1.0f - FTension) * 0.5f;
  const float T1 = (1.0f + FBias) * TC;
  const float T2 = (1.0f - FBias) * TC;
  const float fi = std::floor(Value);
  // Written as a negated range test so that NaN is turned away too; converting NaN or a huge value
  // to int below would be undefined.
  if (!(fi >= -2.0f && fi <= 1.0f)) return 0.0f;
  const int i = static_cast<int>(fi);
  const float t = std::fabs(fi - Value);
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float m0 = t3 - 2.0f * t2 + t;
  const float m1 = t3 - t2;
  const float a0 = -2.0f * t3 + 3.0f * t2;
  const float a1 = 1.0f - a0;
  switch (i) {
    case -2:
      return m1 * T2;
    case -1:
      return m0 * T2 + a0 + (T1 - T2) * m1;
    case 0:
      return (T1 - T2) * m0 + a1 - m1 * T1;
    case 1:
      return -m0 * T1;
    default:
      return 0.0f;
  }
}

void TZelHermiteKernel::SetBias(float v) {
  RequireFinite(v, "Bias");
  FBias = v;
}

void TZelHermiteKernel::SetTension(float v) {
  RequireFinite(v, "Tension");
  FTension = v;
}

float TZelWindowedSincKernel::Filter(float Value) const {
  const float x = std::fabs(Value);
  // Window runs only for distances below FWidth. FWidth is therefore above 0 whenever a window
  // divides by it, and a width of 0 simply makes the kernel 0 everywhere.
  if (x < FWidth) return Window(x) * Sinc(x);
  return 0.0f;
}

void TZelWindowedSincKernel::SetWidth(float v) {
  RequireFinite(v, "Width");
  // Only the upper side is limited: 6 is stored as 4, while 2.5 stays 2.5.
  FWidth = std::min(v, 4.0f);
}

float TZelLanczosKernel::Window(float Value) const {
  // The window is the centre lobe of a sinc stretched to the width. It reaches 0 at FWidth, so the
  // cut-off in Filter leaves no step.
  return Sinc(Value / FWidth);
}

float TZelGaussianKernel::Window(float Value) const {
  // Sigma is the squared distance at which the window has dropped to one half: with 1.33 that is
  // at a distance of about 1.15. Unlike the Lanczos window it does not depend on FWidth, so it is
  // not 0 at the cut-off.
  return std::pow(2.0f, -(Value * Value) / FSigma);
}

void TZelGaussianKernel::SetSigma(float v) {
  // The negated comparison also refuses NaN, which a plain test for v <= 0 would let through.
  if (!(v > 0.0f) || !std::isfinite(v))
    throw EKernelParameterError("Sigma of a Gaussian kernel must be positive");
  FSigma = v;
}

float TZelBlackmanKernel::Window(float Value) const {
  const float u = kPi * Value / FWidth;
  // The terms give 0.42 + 0.5 + 0.08 = 1 at the centre and 0.42 - 0.5 + 0.08 = 0 at the width.
  return 0.42f + 0.5f * std::cos(u) + 0.08f * std::cos(2.0f * u);
}

float TZelHannKernel::Window(float Value) const {
  return 0.5f * std::cos(kPi * Value / FWidth) + 0.5f;
}

float TZelHammingKernel::Window(float Value) const {
  // Falls from 1 at the centre to 0.08 at the width, not to 0. With a whole-number width the sinc
  // factor is close to 0 there and hides the step; with a fractional width a small step remains.
  return 0.54f + 0.46f * std::cos(kPi * Value / FWidth);
}

float TZELSinshKernel::Filter(float Value) const {
  // Sine and hyperbolic sine are both 0 here, and the limit of the quotient is 1.
  if (Value == 0.0f) return 1.0f;
  // Worked in double because the hyperbolic sine grows exponentially and leaves the range of a
  // float much sooner. The sign of the coefficient does not matter, as it cancels between c and
  // the hyperbolic sine.
  const double c = FCoeff;
  const double v = Value;
  const double s = std::sinh(M_PI * c * v);
  if (!std::isfinite(s)) return 0.0f;  // far from the centre the value is 0 in Single
  return static_cast<float>(c * std::sin(M_PI * v) / s);
}

void TZELSinshKernel::SetCoeff(float v) {
  if (v == 0.0f || !std::isfinite(v))
    throw EKernelParameterError("Coeff of a hyperbolic sine kernel must be a number other than 0");
  FCoeff = v;
}

void TZELSinshKernel::SetWidth(float v) {
  RequireFinite(v, "Width");
  // There is no cap here as there is for the windowed sinc kernels; an excessive width is refused
  // later by FilterSupport, when a bank is built.
  FWidth = v;
}

// Returns a new kernel with default parameters, owned by the caller. Codes 1 and 3 use the same
// filters as 0 and 2 and differ in the tap limit set by their constructors. A kernel added here
// also needs ZEL_KERNEL_COUNT raised.
std::unique_ptr<TZelKernelBase> CreateZelKernel(int code) {
  switch (code) {
    case 0:
      return std::make_unique<TZelBoxKernel>();
    case 1:
      return std::make_unique<TZelFastBoxKernel>();
    case 2:
      return std::make_unique<TZelLinearKernel>();
    case 3:
      return std::make_unique<TZelFastLinearKernel>();
    case 4:
      return std::make_unique<TZelCosineKernel>();
    case 5:
      return std::make_unique<TZelSplineKernel>();
    case 6:
      return std::make_unique<TZelMitchellKernel>();
    case 7:
      return std::make_unique<TZelCubicKernel>();
    case 8:
      return std::make_unique<TZelHermiteKernel>();
    case 9:
      return std::make_unique<TZelLanczosKernel>();
    case 10:
      return std::make_unique<TZelGaussianKernel>();
    case 11:
      return std::make_unique<TZelBlackmanKernel>();
    case 12:
      return std::make_unique<TZelHannKernel>();
    case 13:
      return std::make_unique<TZelHammingKernel>();
    case 14:
      return std::make_unique<TZELSinshKernel>();
    default:
      return nullptr;
  }
}

// --- Filter bank -------------------------------------------------------------------------

TFilterBank::TFilterBank(TFilterBank&& o) noexcept {
  *this = std::move(o);
}

// Takes over the heap blocks without moving them, so the pointers inside the descriptors stay
// valid.
TFilterBank& TFilterBank::operator=(TFilterBank&& o) noexcept {
  if (this != &o) {
    free();
    desc_count = o.desc_count;
    filter_per_desc = o.filter_per_desc;
    filter_tap_count = o.filter_tap_count;
    desc_tap_count = o.desc_tap_count;
    alloc_size = o.alloc_size;
    filters = o.filters;
    FBlock = o.FBlock;
    FRuns = o.FRuns;
    FShuffle = o.FShuffle;
    // The source has to let go of its blocks before its own free() runs; that call then only
    // resets the counts, and the source ends up as an empty bank.
    o.FBlock = nullptr;
    o.FRuns = nullptr;
    o.FShuffle = nullptr;
    o.filters = nullptr;
    o.free();
  }
  return *this;
}

// Brings the bank back to its default state and may be called repeatedly. The std:: prefix is
// needed because the member's name hides the library function.
void TFilterBank::free() {
  std::free(FBlock);
  std::free(FRuns);
  std::free(FShuffle);
  FBlock = nullptr;
  FRuns = nullptr;
  FShuffle = nullptr;
  filters = nullptr;
  desc_count = filter_per_desc = filter_tap_count = desc_tap_count = 0;
  alloc_size = 0;
}

bool TFilterBank::alloc(int nb_pixels, int max_tap, int Fpd) {
  free();
  if (nb_pixels <= 0) return true;
  if (max_tap < 0) return false;
  const int64_t fpd = Fpd <= 0 ? 1 : Fpd;
  // Rounds up, so the last group may hold filters past the last pixel: 10 pixels in groups of 8
  // make 2 descriptors with 16 filters, the last 6 of which stay zero.
  const int64_t descs = (nb_pixels + fpd - 1) / fpd;
  const int64_t desc_taps = int64_t{max_tap} * fpd;
  // Tap arrays start on a 64-byte boundary after the descriptors; every tap block of a group
  // of 8 filters (8 positions, 8 weights) then stays 16-byte aligned.
  const int64_t head = (descs * static_cast<int64_t>(sizeof(TFilterDescriptor)) + 63) & ~int64_t{63};
  // Eight bytes per tap: a 32-bit position and a 32-bit weight.
  const int64_t size = head + descs * desc_taps * 8;
  // Half the 32-bit range is the limit because alloc_count stores twice desc_taps.
  if (desc_taps > std::numeric_limits<int32_t>::max() / 2 || size > (int64_t{1} << 30)) return false;
  // aligned_alloc expects a size that is a multiple of the alignment.
  const size_t rounded = static_cast<size_t>((size + 63) & ~int64_t{63});
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
  if (!block) return false;
  // The zeros matter: filters with fewer taps than the widest one, and those past the last pixel,
  // rely on them to read as position 0, weight 0.
  std::memset(block, 0, rounded);
  FBlock = block;
  desc_count = static_cast<int32_t>(descs);
  filter_per_desc = static_cast<int32_t>(fpd);
  filter_tap_count = max_tap;
  desc_tap_count = static_cast<int32_t>(desc_taps);
  alloc_size = size;
  filters = reinterpret_cast<TFilterDescriptor*>(block);
  auto* taps = reinterpret_cast<int32_t*>(block + head);
  for (int64_t d = 0; d < descs; ++d) {
    filters[d].alloc_count = static_cast<int32_t>(2 * desc_taps);
    filters[d].n_filter = filter_per_desc;
    filters[d].max_tap = 0;
    filters[d].run_len = 0;
    filters[d].pos_weight = taps + d * desc_taps * 2;
    filters[d].run_pos = nullptr;
    filters[d].run_weight = nullptr;
    filters[d].shuffle = nullptr;
  }
  return true;
}

// Finds the widest distance between a filter's first and last non-zero tap, then writes every
// filter as that many consecutive weights. It works once per allocation, because existing runs
// make it return false; alloc() clears them.
bool TFilterBank::build_runs(int lo, int hi) {
  if (!filters || FRuns) return false;
  const int F = filter_per_desc;
  const int count = desc_count * F;
  auto tap = [&](int i, int t, int k) { return filters[i / F].pos_weight[t * 2 * F + k * F + i % F]; };
  int span = 1;
  for (int i = 0; i < count; ++i) {
    const TFilterDescriptor& d = filters[i / F];
    int first = INT32_MAX, last = INT32_MIN;
    for (int t = 0; t < d.max_tap; ++t)
      if (tap(i, t, 1) != 0) first = std::min(first, tap(i, t, 0)), last = std::max(last, tap(i, t, 0));
    if (first <= last) span = std::max(span, last - first + 1);
  }
  // Rounded up to a multiple of 4, so a span of 5 gives runs of 8 weights whose tail is zero.
  const int len = (span + 3) & ~3;
  if (len > 64 || len > hi - lo + 1) return false;
  const size_t pos_bytes = (static_cast<size_t>(count) * 4 + 63) & ~size_t{63};
  const size_t size = pos_bytes + ((static_cast<size_t>(count) * len * 2 + 63) & ~size_t{63});
  FRuns = static_cast<uint8_t*>(std::aligned_alloc(64, size));
  if (!FRuns) return false;
  std::memset(FRuns, 0, size);
  auto* pos = reinterpret_cast<int32_t*>(FRuns);
  auto* weight = reinterpret_cast<int16_t*>(FRuns + pos_bytes);
  for (int i = 0; i < count; ++i) {
    const TFilterDescriptor& d = filters[i / F];
    int first = INT32_MAX;
    for (int t = 0; t < d.max_tap; ++t)
      if (tap(i, t, 1) != 0) first = std::min(first, tap(i, t, 0));
    // Filters without a non-zero tap, such as those past the last pixel, still need a start that
    // can be loaded from.
    if (first == INT32_MAX) first = lo;
    // Runs start early enough to end inside the source.
    first = std::max(lo, std::min(first, hi - len + 1));
    // With source 0..9 and runs of 4, a first tap at 8 gives a start of 6, and the tap's weight
    // goes to index 2 of the run.
    pos[i] = first;
    // Taps at the same position are added together. AppendFilter keeps the magnitudes of a
    // filter's weights within 32767 in total, so these 16-bit sums cannot wrap.
    for (int t = 0; t < d.max_tap; ++t)
      if (tap(i, t, 1) != 0)
        weight[static_cast<size_t>(i) * len + (tap(i, t, 0) - first)] += static_cast<int16_t>(tap(i, t, 1));
  }
  for (int g = 0; g < desc_count; ++g) {
    filters[g].run_len = len;
    filters[g].run_pos = pos;
    filters[g].run_weight = weight;
  }
  return true;
}

// Measures first and allocates only once the taps are known to fit a window, so a bank unsuited to
// this form is left as it was. The table is then written quad by quad, and the descriptors get the
// form only when it is complete.
bool TFilterBank::build_shuffles(int lo, int hi) {
  if (!filters || FShuffle) return false;
  const int F = filter_per_desc;
  const int count = desc_count * F;
  // Each filter's taps merged by position: its first and last position of non-zero weight.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> taps(static_cast<size_t>(count));
  // A filter without non-zero taps keeps first above last; the tests for first <= last below rely
  // on that to leave it out.
  std::vector<int32_t> first(static_cast<size_t>(count), INT32_MAX),
      last(static_cast<size_t>(count), INT32_MIN);
  int span = 1;
  for (int i = 0; i < count; ++i) {
    const TFilterDescriptor& d = filters[i / F];
    for (int t = 0; t < d.max_tap; ++t) {
      const int32_t p = d.pos_weight[t * 2 * F + i % F], w = d.pos_weight[t * 2 * F + F + i % F];
      if (w == 0) continue;
      if (p < lo || p > hi) return false;
      taps[i].push_back({p, w});
      first[i] = std::min(first[i], p);
      last[i] = std::max(last[i], p);
    }
    if (first[i] <= last[i]) span = std::max(span, last[i] - first[i] + 1);
  }
  // Rounded up to whole blocks of two quads: 4 filters give 2 quads and 12 filters give 4.
  const int quads = ((count + 7) / 8) * 2;
  int need = 1;
  for (int q = 0; q * 4 < count; ++q) {
    int32_t qlo = INT32_MAX, qhi = INT32_MIN;
    for (int i = 4 * q; i < std::min(count, 4 * q + 4); ++i)
      if (first[i] <= last[i]) qlo = std::min(qlo, first[i]), qhi = std::max(qhi, last[i]);
    if (qlo <= qhi) need = std::max(need, qhi - qlo + 1);
  }
  const int window = need <= 8 ? 8 : 16;
  // A source shorter than the window has no place from which a whole window could be loaded.
  if (need > 16 || hi - lo + 1 < window) return false;
  // An odd span gets a half-empty last pair: a span of 5 takes 3 pairs.
  const int pairs = (span + 1) / 2;
  const int entry = window == 16 ? 96 : 64;  // bytes per pair of one block
  const int block_bytes = pairs * entry;

  // Room for the TShuffleForm record, a whole 64 bytes so that the arrays after it stay aligned.
  const size_t head = 64;
  const size_t base_bytes = (static_cast<size_t>(quads) * 4 + 63) & ~size_t{63};
  const int blocks = quads / 2;
  const size_t repeat_bytes = (static_cast<size_t>(blocks) * 4 + 63) & ~size_t{63};
  const size_t size =
      head + base_bytes + repeat_bytes + static_cast<size_t>(blocks) * static_cast<size_t>(block_bytes);
  FShuffle = static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) & ~size_t{63}));
  if (!FShuffle) return false;
  std::memset(FShuffle, 0, size);
  auto* form = reinterpret_cast<TShuffleForm*>(FShuffle);
  auto* base = reinterpret_cast<int32_t*>(FShuffle + head);
  auto* repeat = reinterpret_cast<int32_t*>(FShuffle + head + base_bytes);
  uint8_t* table = FShuffle + head + base_bytes + repeat_bytes;
  // Whether every block's eight filters fit one window, so that its quads can share a base.
  bool shared = true;
  for (int b = 0; b * 8 < count && shared; ++b) {
    int32_t blo = INT32_MAX, bhi = INT32_MIN;
    for (int i = 8 * b; i < std::min(count, 8 * b + 8); ++i)
      if (first[i] <= last[i]) blo = std::min(blo, first[i]), bhi = std::max(bhi, last[i]);
    shared = blo > bhi || bhi - blo + 1 <= window;
  }
  for (int q = 0; q < quads; ++q) {
    int32_t qlo = INT32_MAX;
    // When blocks share a window, both quads search all eight filters and so arrive at the same
    // base: quads 2 and 3 both look at filters 8..15.
    const int from = shared ? 4 * (q & ~1) : 4 * q, to = shared ? from + 8 : from + 4;
    for (int i = from; i < std::min(count, to); ++i) qlo = std::min(qlo, first[i]);
    // The window starts at the quad's first sample, or early enough to end inside the source.
    base[q] = qlo == INT32_MAX ? lo : std::min(qlo, hi - window + 1);
    // The quads of a block are interleaved, the second one 16 bytes after the first in every
    // 32-byte part.
    uint8_t* block = table + static_cast<size_t>(q / 2) * block_bytes + (q % 2) * 16;
    for (int k = 0; k < pairs; ++k) {
      uint8_t* lo_shuffle = block + k * entry;
      uint8_t* hi_shuffle = window == 16 ? lo_shuffle + 32 : nullptr;
      // The weights are the last 32 bytes of an entry, whichever window size is used.
      auto* weights = reinterpret_cast<int16_t*>(lo_shuffle + entry - 32);
      for (int f = 0; f < 4; ++f) {
        const int i = 4 * q + f;
        for (int h = 0; h < 2; ++h) {
          int32_t w = 0;
          // Pairs are counted from the filter's own first tap, not from the window's base.
          // Positions between or beyond its taps find no match and get weight 0.
          const int32_t p = i < count && first[i] <= last[i] ? first[i] + 2 * k + h : -1;
          if (p >= 0)
            for (const auto& [tp, tw] : taps[i])
              if (tp == p) w += tw;
          // A byte offset, two bytes a sample. With base 10, position 19 gives 18, which lies past
          // the first 16 bytes: the low shuffle gets 0x80 and the high one gets bytes 2 and 3.
          const int b = 2 * (p - base[q]);
          for (int byte = 0; byte < 2; ++byte) {
            const int slot = f * 4 + h * 2 + byte;
            lo_shuffle[slot] = w != 0 && b < 16 ? static_cast<uint8_t>(b + byte) : 0x80;
            if (hi_shuffle) hi_shuffle[slot] = w != 0 && b >= 16 ? static_cast<uint8_t>(b - 16 + byte) : 0x80;
          }
          weights[f * 2 + h] = static_cast<int16_t>(w);
        }
      }
    }
  }
  // Runs backwards because each count builds on the one after it: tables A, A, B give 2, 1, 1.
  // Entries hold offsets from the base, so blocks at different places along the line can match.
  for (int b = blocks - 1; b >= 0; --b) {
    const uint8_t* t = table + static_cast<size_t>(b) * block_bytes;
    repeat[b] = b + 1 < blocks && std::memcmp(t, t + block_bytes, static_cast<size_t>(block_bytes)) == 0
                    ? repeat[b + 1] + 1
                    : 1;
  }
  form->window = window;
  form->pairs = pairs;
  form->block_bytes = block_bytes;
  form->quads = quads;
  form->shared = shared ? 1 : 0;
  form->base = base;
  form->table = table;
  form->repeat = repeat;
  for (int g = 0; g < desc_count; ++g) filters[g].shuffle = form;
  return true;
}

namespace {

// The taps of every filter of a bank before the bank is laid out: filter i at
// [Offsets[i], Offsets[i + 1]) of Taps. Computing them all first lets the bank hold exactly as
// many taps as the widest filter needs (a kernel not zero at its width's edge cannot overrun it).
struct TTapList {
  struct TTap {
    int32_t pos, weight;  // source offset (pixel times stride), weight in 1 << FracBits
  };
  std::vector<TTap> Taps;
  // Starts with a 0 pushed by BuildFilterBank; AppendFilter then adds the end of each filter,
  // which is also the start of the next.
  std::vector<int32_t> Offsets;
  int MaxTaps = 0;
};

// How far either side of its centre a filter reaches, in source pixels. When shrinking the
// kernel is stretched over 1/Scale source pixels; when enlarging it keeps its own width, so that
// sinc-like kernels keep their outer lobes. False for a width no line routine could run.
bool FilterSupport(TZelKernelBase& Kernel, float Scale, float& support) {
  const bool shrinking = Scale < 1.0f;
  // A kernel of width 2 at scale 0.25 reaches 8 source pixels to either side.
  support = shrinking ? Kernel.GetWidth() * (1.0f / Scale) : Kernel.GetWidth();
  if (!std::isfinite(support)) return false;
  if (shrinking) {
    const double taps = std::ceil(2.0 * support) + 1;
    // Half the limit less one, because the span from floor(center - support) to ceil(center +
    // support) adds up to two more samples: a limit of 6 gives a support of 2 and at most 6 taps.
    // A limit of 1 gives -0.5, which AppendFilter turns into a single tap.
    if (Kernel.GetWidth_Clip() > 0 && Kernel.GetWidth_Clip() < taps)
      support = static_cast<float>(Kernel.GetWidth_Clip()) / 2.0f - 1.0f;
  } else {
    const double taps = std::ceil(2.0 * support) + 2;
    if (Kernel.GetWidth_Clip() > 0) {
      // At least 2 when enlarging, so that the samples on both sides of the centre are looked at;
      // the kernel's values then decide which of them count.
      const int limit = std::max(Kernel.GetWidth_Clip(), 2);
      if (taps > limit) support = static_cast<float>(limit) / 2.0f - 1.0f;
    }
  }
  return support <= 65536.0f;
}

// Appends the filter centred on `center`: the kernel's values normalised to sum one before they
// are rounded (so the rounding is all that separates the weights from the exact filter), taps
// at one clamped position merged, the rounding error put on the middle tap. False when a weight
// or the sum of the weights' magnitudes leaves the line routines' 16-bit weights and 32-bit
// accumulators. `values` is working space.
bool AppendFilter(TTapList& list, std::vector<long double>& values, TZelKernelBase& Kernel, float center,
                  float support, float Scale, int SrcMin, int SrcMax, int Stride, int32_t one) {
  // On false the list may hold part of a filter with no closing offset, so the caller has to drop
  // the whole list.
  const bool shrinking = Scale < 1.0f;
  auto& taps = list.Taps;
  const int64_t first = static_cast<int64_t>(std::floor(center - support));
  int64_t last = static_cast<int64_t>(std::ceil(center + support));
  // Needed for the negative support of a one-tap limit: a centre of 3.5 gives first 4 and last 3,
  // and the loop would see no sample.
  if (shrinking) last = std::max(last, first);
  const size_t base = taps.size();
  values.clear();
  long double value_sum = 0;
  for (int64_t j = first; j <= last; ++j) {
    const long double v =
        shrinking ? static_cast<long double>(Kernel.Filter((center - static_cast<float>(j)) * Scale))
                  : static_cast<long double>(Kernel.Filter(center - static_cast<float>(j)));
    values.push_back(v);
    value_sum += v;
  }
  // A sum near 0 cannot be divided by, so the values are then scaled without normalising; when
  // shrinking, Scale makes up for the larger number of samples.
  const long double norm = std::fabs(value_sum) > 1e-6L ? one / value_sum : (shrinking ? one * Scale : one);
  // Starts at minus one whole, so after the loop it holds the sum of the weights less the target.
  // Three equal taps with 14 fraction bits round to 5461 each and leave -1, and the middle one
  // becomes 5462.
  int32_t err = -one;
  for (int64_t j = first; j <= last; ++j) {
    long double w = std::nearbyint(values[static_cast<size_t>(j - first)] * norm);
    // Written as a negated test so that a NaN from the kernel is refused as well.
    if (!(std::fabs(w) <= 32767.0L)) return false;
    const int32_t iw = static_cast<int32_t>(w);
    if (iw == 0) continue;
    // Samples outside the source take the edge pixel's position. Clamped positions stay in order
    // along j, so comparing with the last tap alone is enough to find equal ones.
    const int64_t pos = std::clamp<int64_t>(j, SrcMin, SrcMax) * Stride;
    if (pos > std::numeric_limits<int32_t>::max() || pos < std::numeric_limits<int32_t>::min()) return false;
    const int32_t p = static_cast<int32_t>(pos);
    if (taps.size() > base && taps.back().pos == p)
      taps.back().weight += iw;
    else
      taps.push_back({p, iw});
    err += iw;
  }
  int n = static_cast<int>(taps.size() - base);
  // No weight survived, as with a kernel that is 0 at every sample visited; the pixel then copies
  // the source sample at or below its centre at full weight.
  if (n == 0) {
    const int64_t src = std::clamp<int64_t>(static_cast<int64_t>(std::floor(center)), SrcMin, SrcMax);
    taps.push_back({static_cast<int32_t>(src * Stride), one});
    n = 1;
  } else if (err != 0) {
    const int k = (n - 1) / 2;
    taps[base + k].weight -= err;
    if (taps[base + k].weight == 0 && k == n - 1) {
      taps.pop_back();
      --n;
    }
  }
  int64_t abs_sum = 0;
  for (size_t t = base; t < taps.size(); ++t) abs_sum += std::abs(taps[t].weight);
  // Checked after the correction, since that can change the middle weight.
  if (abs_sum > 32767) return false;
  list.Offsets.push_back(static_cast<int32_t>(taps.size()));
  list.MaxTaps = std::max(list.MaxTaps, n);
  return true;
}

// Lays the filters' taps into the bank's descriptors: positions, then weights, F filters a
// descriptor.
bool FillBank(const TTapList& list, int Count, int Fpd, TFilterBank& Bank) {
  if (!Bank.alloc(Count, list.MaxTaps, Fpd)) return false;
  const int F = Bank.filter_per_desc;
  for (int i = 0; i < Count; ++i) {
    TFilterDescriptor& D = Bank.filters[i / F];
    const int f = i % F;
    const int n = list.Offsets[i + 1] - list.Offsets[i];
    for (int t = 0; t < n; ++t) {
      // With 4 filters a descriptor, tap 1 of filter 2 has its position in slot 10 and its weight
      // in slot 14.
      D.pos_weight[t * 2 * F + f] = list.Taps[list.Offsets[i] + t].pos;
      D.pos_weight[t * 2 * F + F + f] = list.Taps[list.Offsets[i] + t].weight;
    }
    // Kept per group, so a group of short filters can have a smaller count than the bank's
    // filter_tap_count.
    D.max_tap = std::max(D.max_tap, n);
  }
  return true;
}

}  // namespace

bool BuildFilterBank(int SrcMin, int SrcMax, int Count, float Scale, TZelKernelBase& Kernel, int Stride,
                     int Fpd, TFilterBank& Bank, uint8_t FracBits) {
  // Held to the end, since the build time added below is a plain field of the kernel.
  std::lock_guard guard(Kernel.Cs());
  IPerformanceCounter& clock = MonotonicPerformanceCounter();
  const int64_t start = clock.QueryCounter();
  const int32_t one = int32_t{1} << FracBits;

  if (Count <= 0) {
    Bank.free();
    return false;
  }
  if (SrcMax < SrcMin) std::swap(SrcMin, SrcMax);
  // With a single source sample, every pixel copies it at full weight. Neither the kernel nor
  // Scale is consulted, so this holds even for a scale of 0.
  if (SrcMax == SrcMin) {
    if (!Bank.alloc(Count, 1, Fpd)) return false;
    const int F = Bank.filter_per_desc;
    for (int i = 0; i < Count; ++i) {
      TFilterDescriptor& D = Bank.filters[i / F];
      D.pos_weight[i % F] = SrcMin * Stride;
      D.pos_weight[F + i % F] = one;
      D.max_tap = 1;
    }
    Kernel.AddBuildTime(start, clock.QueryCounter());
    return true;
  }
  if (Scale == 0.0f) {
    Bank.free();
    return true;
  }
  float support = 0;
  // The negated comparison refuses NaN along with negative scales.
  if (!(Scale > 0.0f) || !std::isfinite(Scale) || !FilterSupport(Kernel, Scale, support)) {
    Bank.free();
    return false;
  }

  const float inv = 1.0f / Scale;
  TTapList list;
  list.Offsets.reserve(static_cast<size_t>(Count) + 1);
  list.Offsets.push_back(0);
  std::vector<long double> values;  // one filter's kernel values
  for (int i = 0; i < Count; ++i) {
    // Maps pixel centre to pixel centre. At scale 2 from source 0, pixel 1 lands on 0.25, where
    // the linear kernel gives samples 0 and 1 the values 0.75 and 0.25, or 12288 and 4096 with 14
    // fraction bits. Pixel 0 lands on -0.25, and its taps at -1 and 0 merge into one full weight
    // on sample 0.
    const float center =
        static_cast<float>((static_cast<float>(i) + 0.5f) * inv + (static_cast<float>(SrcMin) - 0.5f));
    if (!AppendFilter(list, values, Kernel, center, support, Scale, SrcMin, SrcMax, Stride, one)) {
      Bank.free();
      return false;
    }
  }
  if (!FillBank(list, Count, Fpd, Bank)) return false;
  // The results are not checked because both forms are optional: without them run_len stays 0 or
  // shuffle stays null, and the plain taps remain usable.
  if (Stride == 1) {
    Bank.build_runs(SrcMin, SrcMax);
    Bank.build_shuffles(SrcMin, SrcMax);
  }
  Kernel.AddBuildTime(start, clock.QueryCounter());
  return true;
}

// --- Rectangles --------------------------------------------------------------------------

bool SizesDiffer(const TRect& A, const TRect& B) {
  return A.Width() != B.Width() || A.Height() != B.Height();
}

bool IntersectScaledRects(const TRect& Src, const TRect& Dst, TRect& SrcClip, TRect& DstClip, float& ScaleX,
                          float& ScaleY) {
  // The scales come from the whole rectangles, not the clipped ones, so clipping does not change
  // the magnification. A source side below 1 gives 0, which ends in two empty rectangles and
  // false.
  ScaleX = Src.Width() >= 1 ? static_cast<float>(Dst.Width()) / static_cast<float>(Src.Width()) : 0.0f;
  ScaleY = Src.Height() >= 1 ? static_cast<float>(Dst.Height()) / static_cast<float>(Src.Height()) : 0.0f;
  auto empty = [](TRect& r) {
    r.Right = r.Left;
    r.Bottom = r.Top;
  };
  if (ScaleX == 0.0f || ScaleY == 0.0f) {
    empty(SrcClip);
    empty(DstClip);
    return false;
  }
  SrcClip = IntersectRect(SrcClip, Src);
  TRect D = Dst;
  if (!(SrcClip == Src)) {
    // Each edge moves by the scaled distance its source edge was cut, with fractions dropped
    // toward zero. At scale 0.5, a cut of 10 on the left moves the edge by 5, and a cut of 5 moves
    // it by 2.
    D.Left += static_cast<int32_t>(std::trunc((SrcClip.Left - Src.Left) * ScaleX));
    D.Top += static_cast<int32_t>(std::trunc((SrcClip.Top - Src.Top) * ScaleY));
    D.Right += static_cast<int32_t>(std::trunc((SrcClip.Right - Src.Right) * ScaleX));
    D.Bottom += static_cast<int32_t>(std::trunc((SrcClip.Bottom - Src.Bottom) * ScaleY));
  }
  DstClip = IntersectRect(DstClip, D);
  if (!(DstClip == D)) {
    TRect S = Src;
    S.Left += static_cast<int32_t>(std::trunc((DstClip.Left - D.Left) / ScaleX));
    S.Top += static_cast<int32_t>(std::trunc((DstClip.Top - D.Top) / ScaleY));
    S.Right += static_cast<int32_t>(std::trunc((DstClip.Right - D.Right) / ScaleX));
    S.Bottom += static_cast<int32_t>(std::trunc((DstClip.Bottom - D.Bottom) / ScaleY));
    SrcClip = IntersectRect(SrcClip, S);
  }
  return !SrcClip.IsEmpty() && !DstClip.IsEmpty();
}

bool ClipScaledRects(TRect& SrcRect, TRect& DstRect, const TRect& SrcClip, const TRect& DstClip) {
  // Copied first because SrcRect and DstRect are overwritten with the clips, which the call below
  // both reads and updates.
  const TRect src = SrcRect;
  const TRect dst = DstRect;
  SrcRect = SrcClip;
  DstRect = DstClip;
  float sx, sy;
  return IntersectScaledRects(src, dst, SrcRect, DstRect, sx, sy);
}

}  // namespace zel
