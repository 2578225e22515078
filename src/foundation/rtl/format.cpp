#include "foundation/rtl/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Widths and precisions above this are treated as a broken format rather than honoured:
// a translator's typo must not allocate gigabytes.
constexpr int64_t kMaxWidth = 65536;
// Significant digits a double can carry; larger precisions are cut to it.
constexpr int kMaxFloatDigits = 18;

[[noreturn]] void InvalidFormat(std::string_view specifier) {
  Raise<EConvertError>("Format '" + std::string(specifier) + "' invalid or incompatible with argument");
}

[[noreturn]] void MissingArgument(std::string_view specifier) {
  Raise<EConvertError>("No argument for format '" + std::string(specifier) + "'");
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `count` code points of s.
std::string_view LeadingCodePoints(std::string_view s, size_t count) {
  size_t i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == 0) break;
      --count;
    }
    ++i;
  }
  return s.substr(0, i);
}

void AppendUnsigned(std::string& out, uint64_t v, int base, int64_t minDigits) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  const int64_t len = res.ptr - buf;
  if (minDigits > len) out.append(static_cast<size_t>(minDigits - len), '0');
  for (const char* p = buf; p < res.ptr; ++p)
    out.push_back(*p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p);
}

// A finite value as decimal digits: value = 0.D1D2D3... x 10^Exponent. No digits means
// zero. Rounding works on the 17 significant digits that tell doubles apart and goes half
// away from zero, as the class library does (2.5 with no decimals gives 3).
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;

  bool IsZero() const { return Digits.empty(); }
  char At(int i) const { return i >= 0 && i < static_cast<int>(Digits.size()) ? Digits[i] : '0'; }
};

TDecimal Decompose(double v) {
  TDecimal d;
  d.Negative = std::signbit(v);
  if (v == 0) return d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 16);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') d.Digits.push_back(s[i]);
  int exp10 = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  d.Exponent = exp10 + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Keeps `keep` significant digits (none or fewer: the value rounds to zero or to one unit
// of the last kept place).
void RoundAt(TDecimal& d, int keep) {
  if (d.IsZero() || keep >= static_cast<int>(d.Digits.size())) return;
  if (keep < 0) {
    d.Digits.clear();
    return;
  }
  const bool up = d.Digits[keep] >= '5';
  d.Digits.resize(keep);
  if (!up) {
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    return;
  }
  int i = keep - 1;
  while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
  if (i < 0) {
    d.Digits.insert(d.Digits.begin(), '1');
    ++d.Exponent;
  } else {
    ++d.Digits[i];
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

void AppendExponent(std::string& out, int exponent, int minDigits, bool plusSign) {
  out.push_back('E');
  if (exponent < 0) {
    out.push_back('-');
  } else if (plusSign) {
    out.push_back('+');
  }
  AppendUnsigned(out, static_cast<uint64_t>(exponent < 0 ? -exponent : exponent), 10, minDigits);
}

bool AppendNonFinite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NAN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}

// "-d.dddE+ddd" with `precision` digits in all.
std::string FormatExponent(double v, int precision) {
  std::string out;
  if (AppendNonFinite(out, v)) return out;
  TDecimal d = Decompose(v);
  RoundAt(d, precision);
  if (d.Negative && !d.IsZero()) out.push_back('-');
  out.push_back(d.IsZero() ? '0' : d.At(0));
  if (precision > 1) out.push_back('.');
  for (int i = 1; i < precision; ++i) out.push_back(d.At(i));
  AppendExponent(out, d.IsZero() ? 0 : d.Exponent - 1, 3, true);
  return out;
}

// The shortest of fixed and scientific with `precision` significant digits, trailing zeros
// removed; scientific when the value has more integer digits than the precision or is
// below 0.0001.
std::string FormatGeneral(double v, int precision, int expDigits, bool expPlus) {
  std::string out;
  if (AppendNonFinite(out, v)) return out;
  TDecimal d = Decompose(v);
  RoundAt(d, precision);
  if (d.IsZero()) return "0";
  if (d.Negative) out.push_back('-');
  const int digits = static_cast<int>(d.Digits.size());
  if (d.Exponent > precision || d.Exponent < -3) {
    out.push_back(d.Digits[0]);
    if (digits > 1) {
      out.push_back('.');
      out.append(d.Digits, 1, std::string::npos);
    }
    AppendExponent(out, d.Exponent - 1, expDigits, expPlus);
  } else if (d.Exponent <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.Exponent), '0');
    out += d.Digits;
  } else {
    for (int i = 0; i < std::max(digits, d.Exponent); ++i) {
      if (i == d.Exponent) out.push_back('.');
      out.push_back(d.At(i));
    }
  }
  return out;
}

// Fixed point with `decimals` digits after the point, thousands separators and the dollar
// sign when asked. Values of more than 18 integer digits fall back to the general form.
std::string FormatFixed(double v, int decimals, bool thousands, bool currency) {
  std::string out;
  if (AppendNonFinite(out, v)) return out;
  if (std::fabs(v) >= 1e18) return FormatGeneral(v, 15, 3, true);
  TDecimal d = Decompose(v);
  RoundAt(d, d.Exponent + decimals);
  std::string intPart;
  for (int i = 0; i < d.Exponent; ++i) intPart.push_back(d.At(i));
  if (intPart.empty()) intPart = "0";
  if (thousands) {
    std::string grouped;
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && (n - i) % 3 == 0) grouped.push_back(',');
      grouped.push_back(intPart[i]);
    }
    intPart.swap(grouped);
  }
  if (d.Negative && !d.IsZero()) out.push_back('-');
  if (currency) out.push_back('$');
  out += intPart;
  if (decimals > 0) {
    out.push_back('.');
    for (int i = 0; i < decimals; ++i) out.push_back(d.At(d.Exponent + i));
  }
  return out;
}

// Reads the parts of one specifier; every read is bounded by the format and the arguments.
class TSpecParser {
 public:
  TSpecParser(std::string_view fmt, size_t start, std::span<const TVarRec> args, size_t& argIndex)
      : FFmt(fmt), FStart(start), FPos(start + 1), FArgs(args), FArgIndex(argIndex) {}

  std::string_view Specifier() const { return FFmt.substr(FStart, std::min(FPos + 1, FFmt.size()) - FStart); }
  bool AtEnd() const { return FPos >= FFmt.size(); }
  char Peek() const { return AtEnd() ? '\0' : FFmt[FPos]; }
  void Skip() { ++FPos; }
  size_t Pos() const { return FPos; }

  // A number, "*" (from the arguments) or nothing (nullopt).
  std::optional<int64_t> Number() {
    if (Peek() == '*') {
      ++FPos;
      const TVarRec& a = Next();
      if (a.Kind() == TVarRec::vkSigned) {
        if (a.AsSigned() < -kMaxWidth || a.AsSigned() > kMaxWidth) InvalidFormat(Specifier());
        return a.AsSigned();
      }
      if (a.Kind() == TVarRec::vkUnsigned) {
        if (a.AsUnsigned() > static_cast<uint64_t>(kMaxWidth)) InvalidFormat(Specifier());
        return static_cast<int64_t>(a.AsUnsigned());
      }
      InvalidFormat(Specifier());
    }
    if (Peek() < '0' || Peek() > '9') return std::nullopt;
    int64_t v = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (Peek() - '0');
      if (v > kMaxWidth) InvalidFormat(Specifier());
      ++FPos;
    }
    return v;
  }

  const TVarRec& Next() {
    if (FArgIndex >= FArgs.size()) MissingArgument(Specifier());
    return FArgs[FArgIndex++];
  }

  void SetArgIndex(int64_t index) { FArgIndex = static_cast<size_t>(index); }

 private:
  std::string_view FFmt;
  size_t FStart;  // index of the "%"
  size_t FPos;
  std::span<const TVarRec> FArgs;
  size_t& FArgIndex;
};

// The value of an integer argument for "d"; false when the argument is no integer.
bool SignedValue(const TVarRec& a, bool& negative, uint64_t& magnitude) {
  switch (a.Kind()) {
    case TVarRec::vkSigned:
    case TVarRec::vkBool:
      negative = a.AsSigned() < 0;
      magnitude = negative ? 0 - static_cast<uint64_t>(a.AsSigned()) : static_cast<uint64_t>(a.AsSigned());
      return true;
    case TVarRec::vkUnsigned:
      negative = false;
      magnitude = a.AsUnsigned();
      return true;
    default:
      return false;
  }
}

// For "u" and "x" a negative value is read as the unsigned value of the same bits, 32-bit
// for the integer types up to 32 bits.
bool UnsignedValue(const TVarRec& a, uint64_t& v) {
  switch (a.Kind()) {
    case TVarRec::vkSigned:
      v = a.Bytes() <= 4 ? static_cast<uint32_t>(a.AsSigned()) : static_cast<uint64_t>(a.AsSigned());
      return true;
    case TVarRec::vkBool:
    case TVarRec::vkUnsigned:
      v = a.AsUnsigned();
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Format(std::string_view fmt, std::span<const TVarRec> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argIndex = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    const size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    if (pct + 1 < fmt.size() && fmt[pct + 1] == '%') {
      out.push_back('%');
      i = pct + 2;
      continue;
    }

    TSpecParser p(fmt, pct, args, argIndex);
    std::optional<int64_t> width = p.Number();
    if (p.Peek() == ':') {
      if (!width || *width < 0) InvalidFormat(p.Specifier());
      p.SetArgIndex(*width);
      p.Skip();
      width.reset();
    }
    bool left = false;
    if (!width) {
      if (p.Peek() == '-') {
        left = true;
        p.Skip();
      }
      width = p.Number();
    }
    if (width && *width < 0) {  // a negative width from "*" means left alignment
      left = true;
      width = -*width;
    }
    int64_t prec = -1;  // none
    if (p.Peek() == '.') {
      p.Skip();
      prec = p.Number().value_or(0);  // a negative one from "*" means none
    }
    if (p.AtEnd()) InvalidFormat(p.Specifier());
    char type = p.Peek();
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    const TVarRec& a = p.Next();

    std::string text;
    switch (type) {
      case 'd': {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!SignedValue(a, negative, magnitude)) InvalidFormat(p.Specifier());
        if (negative) text.push_back('-');
        AppendUnsigned(text, magnitude, 10, std::max<int64_t>(prec, 0));
        break;
      }
      case 'u':
      case 'x': {
        uint64_t v = 0;
        if (!UnsignedValue(a, v)) InvalidFormat(p.Specifier());
        AppendUnsigned(text, v, type == 'u' ? 10 : 16, std::max<int64_t>(prec, 0));
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        if (a.Kind() != TVarRec::vkFloat) InvalidFormat(p.Specifier());
        const double v = a.AsFloat();
        if (type == 'e' || type == 'g') {
          const int digits = static_cast<int>(std::clamp<int64_t>(prec >= 0 ? prec : 15, 1, kMaxFloatDigits));
          text = type == 'e' ? FormatExponent(v, digits) : FormatGeneral(v, digits, 3, true);
        } else {
          const int decimals = static_cast<int>(std::min<int64_t>(prec >= 0 ? prec : 2, kMaxFloatDigits));
          text = FormatFixed(v, decimals, type != 'f', type == 'm');
        }
        break;
      }
      case 'c':  // one character: a char, or an integer taken as a code point
        if (a.Kind() == TVarRec::vkChar) {
          text.push_back(a.AsChar());
        } else if (a.Kind() == TVarRec::vkSigned || a.Kind() == TVarRec::vkUnsigned) {
          if (a.AsUnsigned() > 0x10FFFF) InvalidFormat(p.Specifier());
          AppendUtf8(text, static_cast<char32_t>(a.AsUnsigned()));
        } else {
          InvalidFormat(p.Specifier());
        }
        break;
      case 'p':
        if (a.Kind() != TVarRec::vkPointer) InvalidFormat(p.Specifier());
        AppendUnsigned(text, reinterpret_cast<uintptr_t>(a.AsPointer()), 16, 2 * sizeof(void*));
        break;
      case 's': {
        std::string_view s;
        char c = 0;
        switch (a.Kind()) {
          case TVarRec::vkString:
            s = a.AsText();
            break;
          case TVarRec::vkChar:
            c = a.AsChar();
            s = std::string_view(&c, 1);
            break;
          case TVarRec::vkBool:
            s = a.AsSigned() ? "True" : "False";
            break;
          default:
            InvalidFormat(p.Specifier());
        }
        if (prec >= 0) s = LeadingCodePoints(s, static_cast<size_t>(prec));
        text.assign(s);
        break;
      }
      default:
        InvalidFormat(p.Specifier());
    }

    const size_t shown = CodePointCount(text);
    const size_t pad = width && static_cast<size_t>(*width) > shown ? static_cast<size_t>(*width) - shown : 0;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
    i = p.Pos() + 1;
  }
  return out;
}

std::string FloatToStrUS(double value) {
  std::string text = FormatGeneral(value, 15, 0, false);
  // Rounded to 15 digits the largest doubles pass the largest double, and such a text would
  // not read back: those few take the 17 digits that name them exactly.
  double back = 0;
  if (std::isfinite(value) && !TryStrToFloatUS(text, back)) text = FormatGeneral(value, 17, 0, false);
  return text;
}

bool TryStrToFloatUS(std::string_view text, double& value) {
  std::string_view s = Trim(text, kBlanks);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  value = v;
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  std::string_view s = Trim(text, kBlanks);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  if (base == 16) {
    // Hexadecimal texts give the bits of the value, so "$FFFFFFFFFFFFFFFF" is -1.
    const int64_t bits = static_cast<int64_t>(magnitude);
    value = negative ? static_cast<int64_t>(0 - magnitude) : bits;
    return true;
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) return false;
  std::string_view s = Trim(text, kBlanks);
  const bool hex = s.find_first_of("$xX") != std::string_view::npos;
  if (hex && v >= 0 && v <= 0xFFFFFFFFll) {  // "$FFFFFFFF" is -1 as a 32-bit value
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : fallback;
}

}  // namespace zel
